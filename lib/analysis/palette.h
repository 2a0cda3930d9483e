// Colour vocabulary of the colouring stage: pixel types, integer RGB/YUV conversions (BT.601,
// studio range), the palette record with its text file reader and the built-in palette "Iron".
#ifndef IMGPROC_PALETTE_H
#define IMGPROC_PALETTE_H

#include <cstdint>
#include <string>

#include "OpSrc.h"

#pragma pack(push, 1)
// Bytes in memory order: Y, U, V.
struct TYUVPixel {
    uint8_t Y;
    uint8_t U;
    uint8_t V;
};
// Bytes in memory order: B, G, R.
struct TRGBPixel {
    uint8_t B;
    uint8_t G;
    uint8_t R;
};
// Bytes in memory order: B, G, R, A; as a little-endian word 0xAARRGGBB.
struct TARGBPixel {
    uint8_t B;
    uint8_t G;
    uint8_t R;
    uint8_t A;
};
#pragma pack(pop)
static_assert(sizeof(TYUVPixel) == 3 && sizeof(TRGBPixel) == 3 && sizeof(TARGBPixel) == 4, "packed pixels");

inline int32_t clip(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

inline TYUVPixel YUVPIXEL(uint8_t y, uint8_t u, uint8_t v) { return TYUVPixel{y, u, v}; }
inline TRGBPixel RGBPIXEL(uint8_t r, uint8_t g, uint8_t b) { return TRGBPixel{b, g, r}; }
inline TARGBPixel ARGBPIXEL(uint8_t a, uint8_t r, uint8_t g, uint8_t b) { return TARGBPixel{b, g, r, a}; }
inline TRGBPixel RGBPIXEL(TARGBPixel p) { return TRGBPixel{p.B, p.G, p.R}; }
inline TARGBPixel ARGBPIXEL(uint8_t a, TRGBPixel p) { return TARGBPixel{p.B, p.G, p.R, a}; }

// Each component is cut to its low 8 bits, not clamped: every RGB input stays inside 16..240.
inline TYUVPixel RGB2YUV(TRGBPixel p) {
    const int32_t r = p.R, g = p.G, b = p.B;
    return TYUVPixel{static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16),
                     static_cast<uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128),
                     static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128)};
}

inline TRGBPixel YUV2RGB(TYUVPixel p) {
    const int32_t c = p.Y - 16, d = p.U - 128, e = p.V - 128;
    return RGBPIXEL(static_cast<uint8_t>(clip((298 * c + 409 * e + 128) >> 8)),
                    static_cast<uint8_t>(clip((298 * c - 100 * d - 208 * e + 128) >> 8)),
                    static_cast<uint8_t>(clip((298 * c + 516 * d + 128) >> 8)));
}

inline TYUVPixel ARGB2YUV(TARGBPixel p) { return RGB2YUV(RGBPIXEL(p)); }
inline TARGBPixel YUV2ARGB(TYUVPixel p) { return ARGBPIXEL(255, YUV2RGB(p)); }

extern const _GUID GUID_DEFAULTPALETTE;

constexpr int32_t DefaultPaletteCount = 240;
extern const TYUVPixel acDefaultPalette[DefaultPaletteCount];

// Result of a palette load that failed.
constexpr int32_t PALETTE_LOAD_FAILED = 11;

struct TYUVPalette {
    // Palette files above this size are refused unread.
    static constexpr int64_t MaxFileSize = 1 << 20;
    // Entries beyond 65536 could never be shown: class images hold 16-bit values.
    static constexpr int32_t MaxCount = 65536;

    TYUVPalette() = default;
    ~TYUVPalette() { Release(); }
    TYUVPalette(const TYUVPalette&) = delete;
    TYUVPalette& operator=(const TYUVPalette&) = delete;

    // 0 on success; PALETTE_LOAD_FAILED for any defect of the file, with both tables null.
    int32_t LoadPaletteFromFile(const wchar_t* path);
    // Parses the text of a palette file (the part of LoadPaletteFromFile after reading the file).
    int32_t LoadPaletteFromText(const std::string& text);
    // The built-in "Iron"; Group keeps what it held.
    void LoadDefault();
    // Frees both tables.
    void Release();

    char Name[32] = {};
    char Group[32] = {};
    int32_t Count = 0;
    TYUVPixel* YUV = nullptr;
    TRGBPixel* RGB = nullptr;
    _GUID ID{};
};

#endif
