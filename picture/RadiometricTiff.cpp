#include "RadiometricTiff.h"

#include <tiffio.h>

#include <cstdio>
#include <cstring>

namespace {

void SilenceLibtiff(const char*, const char*, va_list) {}

tmsize_t ReadNothing(thandle_t, void*, tmsize_t) { return 0; }
int CloseNothing(thandle_t) { return 0; }
int MapNothing(thandle_t, void**, toff_t*) { return 0; }
void UnmapNothing(thandle_t, void*, toff_t) {}

}  // namespace

RadiometricTiff::RadiometricTiff() {
    // The kit's messages go through its own channels, not libtiff's default printing.
    TIFFSetErrorHandler(SilenceLibtiff);
    TIFFSetWarningHandler(SilenceLibtiff);
    m_tiff = TIFFClientOpen(
        "memory", "w", static_cast<thandle_t>(this), ReadNothing,
        [](thandle_t h, void* data, tmsize_t size) -> tmsize_t { return Write(h, data, size); },
        [](thandle_t h, toff_t offset, int whence) -> toff_t { return Seek(h, offset, whence); }, CloseNothing,
        [](thandle_t h) -> toff_t { return Self(h).m_bytes.size(); }, MapNothing, UnmapNothing);
}

RadiometricTiff::~RadiometricTiff() { Finish(); }

int64_t RadiometricTiff::Write(void* handle, void* data, int64_t size) {
    RadiometricTiff& t = Self(handle);
    const size_t end = t.m_position + static_cast<size_t>(size);
    if (end > t.m_bytes.size()) t.m_bytes.resize(end);
    std::memcpy(t.m_bytes.data() + t.m_position, data, static_cast<size_t>(size));
    t.m_position = end;
    return size;
}

uint64_t RadiometricTiff::Seek(void* handle, uint64_t offset, int whence) {
    RadiometricTiff& t = Self(handle);
    const int64_t base = whence == SEEK_CUR ? static_cast<int64_t>(t.m_position)
                         : whence == SEEK_END ? static_cast<int64_t>(t.m_bytes.size())
                                              : 0;
    const int64_t position = base + static_cast<int64_t>(offset);
    if (position < 0) return static_cast<uint64_t>(-1);
    t.m_position = static_cast<size_t>(position);
    return static_cast<uint64_t>(position);
}

bool RadiometricTiff::AddPage(const uint16_t* centikelvin, uint32_t width, uint32_t height) {
    TIFF* tiff = m_tiff;
    bool ok = tiff != nullptr && TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width) &&
              TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height) && TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16) &&
              TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1) &&
              TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) &&
              TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK) &&
              TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE) &&
              TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height) &&
              TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, "temperature in 0.01 K") &&
              TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    for (uint32_t y = 0; ok && y < height; ++y)
        ok = TIFFWriteScanline(tiff, const_cast<uint16_t*>(centikelvin + static_cast<size_t>(y) * width), y, 0) == 1;
    m_ok = m_ok && ok && TIFFWriteDirectory(tiff);
    return m_ok;
}

const std::vector<uint8_t>* RadiometricTiff::Finish() {
    if (m_tiff != nullptr) TIFFClose(m_tiff);
    m_tiff = nullptr;
    return m_ok ? &m_bytes : nullptr;
}
