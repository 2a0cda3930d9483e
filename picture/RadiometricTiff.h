// A radiometric TIFF written page by page to a file the caller opened: 16-bit grey, one page per
// image, each pixel the temperature in hundredths of a kelvin (0 where there is no valid
// temperature), described as "temperature in 0.01 K". A BigTIFF when asked for, for pages that
// would not fit the 4 GiB of a classic TIFF. The tools' recordings and the monitoring service's
// snapshots are written with it.
#ifndef IMGPROC_PICTURE_RADIOMETRICTIFF_H
#define IMGPROC_PICTURE_RADIOMETRICTIFF_H

#include <cstdint>
#include <string>

// libtiff's file, as its header names it.
struct tiff;

class RadiometricTiff {
public:
    RadiometricTiff() = default;
    ~RadiometricTiff() { Close(); }
    RadiometricTiff(const RadiometricTiff&) = delete;
    RadiometricTiff& operator=(const RadiometricTiff&) = delete;

    // Begins the TIFF on a copy of the descriptor (the caller's stays open; a TIFF moves about in
    // its file, so it must be seekable). False with errno set.
    bool Open(int fd, const std::string& name, bool big);
    // One page of width x height temperatures, row after row; false with errno set.
    bool AddPage(const uint16_t* centikelvin, uint32_t width, uint32_t height);
    // Writes what libtiff still holds and closes; a failure there shows in the file's size.
    void Close();
    bool IsOpen() const { return m_tiff != nullptr; }

private:
    tiff* m_tiff = nullptr;
};

#endif
