// A radiometric TIFF composed in memory, so that it is written in one piece by the atomic writer:
// 16-bit grey, one page per image, each pixel the temperature in hundredths of a kelvin (0 where
// there is no valid temperature), described as "temperature in 0.01 K".
#ifndef IMGPROC_PICTURE_RADIOMETRICTIFF_H
#define IMGPROC_PICTURE_RADIOMETRICTIFF_H

#include <cstddef>
#include <cstdint>
#include <vector>

typedef struct tiff TIFF;

class RadiometricTiff {
public:
    RadiometricTiff();
    ~RadiometricTiff();
    RadiometricTiff(const RadiometricTiff&) = delete;
    RadiometricTiff& operator=(const RadiometricTiff&) = delete;

    // One page of width x height temperatures, row after row; false when it cannot be encoded.
    bool AddPage(const uint16_t* centikelvin, uint32_t width, uint32_t height);
    // The bytes so far.
    size_t Size() const { return m_bytes.size(); }
    // Completes the file: its bytes, or null when encoding failed.
    const std::vector<uint8_t>* Finish();

private:
    static RadiometricTiff& Self(void* handle) { return *static_cast<RadiometricTiff*>(handle); }
    static int64_t Write(void* handle, void* data, int64_t size);
    static uint64_t Seek(void* handle, uint64_t offset, int whence);

    TIFF* m_tiff = nullptr;
    bool m_ok = true;
    std::vector<uint8_t> m_bytes;
    size_t m_position = 0;
};

#endif
