/*
 * Encodes RGB rows to PNG in memory with libpng and then passes the complete bytes to the file
 * writer, so a failed encoding leaves the target path alone.
 */
#include "PngWriter.h"

#include <csetjmp>
#include <vector>

#include <png.h>

#include "Linux_IO.h"

namespace {

// Adds to the end of the vector, so bytes already in it stay in front of the picture.
void Append(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Passed in place of null, for which libpng would use its own stdio flush.
void Flush(png_structp) {}

}  // namespace

bool EncodePng(std::vector<uint8_t>* out, const uint8_t* rgb, uint32_t width, uint32_t height) {
    if (rgb == nullptr || width == 0 || height == 0) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to this setjmp, which then returns non-zero. The
    // structures are released here, and out may already hold part of a picture.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
        return false;
    }
    png_set_write_fn(png, out, Append, Flush);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < height; ++y)
        png_write_row(png, const_cast<png_bytep>(rgb + static_cast<size_t>(y) * width * 3));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool WritePng(const std::string& path, const uint8_t* rgb, uint32_t width, uint32_t height) {
    std::vector<uint8_t> encoded;
    if (!EncodePng(&encoded, rgb, width, height)) return false;
    return WriteFileAtomic(path, encoded.data(), encoded.size(), WriteTarget::UserOutput);
}
