// One camera of the capture library: a camera session (real or virtual) whose calibrated frames
// are handed out as temperatures, hundredths of a kelvin, raw words and false colour. It keeps the
// shutter flag's closed frames out of the picture, as the viewer does, and with the automatic
// flag runs a flag cycle when the camera's temperatures move. Its first frames come after a
// first flag cycle, which it starts when it opens: before that the flag offsets are stale.
#ifndef THERMAL_CAPTURE_CAPTURECAMERA_H
#define THERMAL_CAPTURE_CAPTURECAMERA_H

#include <cstdint>
#include <string>
#include <vector>

#include "CameraSession.h"
#include "ImageBuilder.h"
#include "thermal_capture.h"

class CaptureCamera {
public:
    // The caller's buffers for one frame; null: not wanted.
    struct Outputs {
        float* celsius;
        uint16_t* centikelvin;
        uint16_t* raw;
        uint8_t* rgb;
        tcap_frame_info* info;
    };

    CaptureCamera() = default;
    CaptureCamera(const CaptureCamera&) = delete;
    CaptureCamera& operator=(const CaptureCamera&) = delete;

    // TCAP_OK or a failure code, with the words in Error(). UnplugAfter may be called from any
    // thread and sets no words.
    int Open(const tcap_options& options, uint32_t freezeAfterFrames);
    int Read(int timeoutMs, const Outputs& out);
    int FlagCycle();
    int UnplugAfter(double seconds);

    uint32_t Width() const { return m_width; }
    uint32_t Height() const { return m_height; }
    double FrameRate() const { return m_camera.Frequency(); }
    const std::string& Error() const { return m_error; }

private:
    int Fail(int code, const std::string& message);
    int Failed(CameraSession::Frame frame);
    void Deliver(const int16_t* temps, const FrameMetadata& meta);
    // Whether the first flag cycle is over, given the flag state of the next frame.
    bool Calibrated(TFlagState state);

    static void OnTempFrame(uint16_t imgIndex, FrameBuffer* frame);

    CameraSession m_camera;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint16_t m_decimal = 0;
    // The frame being read: where it goes, and whether the chain delivered it.
    Outputs m_out{};
    bool m_delivered = false;
    bool m_calibrated = false;
    bool m_flagClosed = false;
    uint32_t m_framesOpen = 0;
    uint32_t m_framesBeforeFlag = 0;
    // The raw source's output: the image's sensor words of the frame in the chain.
    const OpBase* m_source = nullptr;
    // A camera that failed for good answers with this code from then on.
    int m_ended = TCAP_OK;
    calorix::ImageBuilder m_colours;
    // Frames in degrees C when the caller wants none, and in the colouring's tenths.
    std::vector<float> m_celsius;
    std::vector<uint16_t> m_tenths;
    std::vector<uint8_t> m_rgbRows;
    std::string m_error;
};

#endif
