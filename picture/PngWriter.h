// Writes 8-bit RGB pictures as PNG files (libpng): a regular file is replaced atomically, a device
// or FIFO (/dev/null, a pipe) gets the picture as it is.
#ifndef IMGPROC_PICTURE_PNGWRITER_H
#define IMGPROC_PICTURE_PNGWRITER_H

#include <cstdint>
#include <string>
#include <vector>

// rgb holds height rows of width x 3 bytes.
// The PNG file's bytes into out; false when the picture cannot be encoded.
bool EncodePng(std::vector<uint8_t>* out, const uint8_t* rgb, uint32_t width, uint32_t height);
// False when the picture cannot be encoded or written.
bool WritePng(const std::string& path, const uint8_t* rgb, uint32_t width, uint32_t height);

#endif
