/*
 * Writes 16-bit temperature pages through libtiff. Open starts a file on a duplicated descriptor
 * after closing an earlier one, AddPage writes one complete page per call, and Close lets libtiff
 * finish and release its copy.
 */
#include "RadiometricTiff.h"

#include <tiffio.h>
#include <unistd.h>

#include <cerrno>

namespace {

// libtiff's own messages would go to standard error beside the program's; the program says what
// failed.
void SilenceLibtiff(const char*, const char*, va_list) {}

}  // namespace

bool RadiometricTiff::Open(int fd, const std::string& name, bool big) {
    Close();
    // The handlers are global to libtiff, so they affect its other uses in the process too.
    TIFFSetErrorHandler(SilenceLibtiff);
    TIFFSetWarningHandler(SilenceLibtiff);
    // libtiff closes the descriptor it is given.
    errno = 0;
    const int copy = dup(fd);
    m_tiff = copy >= 0 ? TIFFFdOpen(copy, name.c_str(), big ? "w8" : "w") : nullptr;
    // When TIFFFdOpen fails it has not taken over the copy, which would otherwise leak.
    if (m_tiff == nullptr && copy >= 0) close(copy);
    return m_tiff != nullptr;
}

bool RadiometricTiff::AddPage(const uint16_t* centikelvin, uint32_t width, uint32_t height) {
    TIFF* t = m_tiff;
    errno = 0;
    // The tags are set anew for each page and before its first row. The chain stops at the first
    // failure, and the whole image forms one strip.
    bool ok = t != nullptr && TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width) && TIFFSetField(t, TIFFTAG_IMAGELENGTH, height) &&
              TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16) && TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1) &&
              TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) &&
              TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK) &&
              TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE) && TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, height) &&
              TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, "temperature in 0.01 K") &&
              TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    for (uint32_t y = 0; ok && y < height; ++y)
        ok = TIFFWriteScanline(t, const_cast<uint16_t*>(centikelvin + static_cast<size_t>(y) * width), y, 0) == 1;
    // Finishes this page and leaves libtiff with a fresh directory for the next one.
    return ok && TIFFWriteDirectory(t);
}

void RadiometricTiff::Close() {
    if (m_tiff != nullptr) TIFFClose(m_tiff);
    // Makes a repeated Close, such as the destructor's, do nothing.
    m_tiff = nullptr;
}
