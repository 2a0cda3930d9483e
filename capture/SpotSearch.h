// The hot and cold spots of a camera's picture, on the chain's spot search: the hottest and the
// coldest square of a size by the mean of its pixels, with rectangles excluded and a temperature
// window. The stage reports a spot when it moves; its temperature is measured here in each frame
// delivered. Used under its camera's lock, between frames (the stage's reports come from inside
// a frame of the same thread).
#ifndef THERMAL_CAPTURE_SPOTSEARCH_H
#define THERMAL_CAPTURE_SPOTSEARCH_H

#include <cstdint>
#include <string>
#include <vector>

#include "OpSpot.h"
#include "TemperatureCodes.h"
#include "thermal_capture.h"

class SpotSearch {
public:
    static constexpr int32_t MaxExcludes = 64;

    void Attach(OpSpot* stage) { m_stage = stage; }

    // TCAP_OK or a code, with the words in *why; nothing changes on a failure. The picture is
    // width x height pixels.
    int SetSize(uint32_t size, uint32_t width, uint32_t height, std::string* why);
    int SetWindow(float low, float high, std::string* why);
    int SetExcludes(const tcap_rect* rects, int32_t count, uint32_t width, uint32_t height, std::string* why);
    // After an initialisation of the chain, which forgets the excluded rectangles: sets them again
    // and forgets the spots, which were found in another picture.
    void Restart();

    uint32_t Size() const { return m_size; }
    // A report of the stage: a spot found at its centre (x, y).
    void Found(bool hot, int32_t x, int32_t y);
    // The spots' temperatures in the frame of these codes.
    void Measure(const int16_t* codes, uint32_t width, uint32_t height, const TemperatureCodes& table);
    const tcap_spot& Hot() const { return m_hot; }
    const tcap_spot& Cold() const { return m_cold; }

private:
    void Forget();
    void ApplyExcludes();
    float MeanAround(const tcap_spot& spot, const int16_t* codes, uint32_t width, uint32_t height,
                     const TemperatureCodes& table) const;

    OpSpot* m_stage = nullptr;
    uint32_t m_size = 0;
    std::vector<tcap_rect> m_excludes;
    tcap_spot m_hot{};
    tcap_spot m_cold{};
};

#endif
