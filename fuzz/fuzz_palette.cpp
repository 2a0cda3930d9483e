// Palette files as a user may hand them over: any content must load without a fault, and a load
// either fails with no tables or yields a palette that keeps every promise of the record.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "palette.h"
#include "../tests/support/FuzzInputFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzInputFile file("fuzz.pal");
    file.Write(data, size);
    TYUVPalette p;
    const int32_t result = p.LoadPaletteFromFile(file.WidePath().c_str());
    if (std::memchr(p.Name, 0, sizeof p.Name) == nullptr || std::memchr(p.Group, 0, sizeof p.Group) == nullptr) abort();
    if (result != S_OK) {
        if (result != PALETTE_LOAD_FAILED || p.YUV != nullptr || p.RGB != nullptr) abort();
        return 0;
    }
    if (p.YUV == nullptr || p.RGB == nullptr || p.Count <= 0 || p.Count > TYUVPalette::MaxCount) abort();
    if (p.Name[0] == '\0' || p.ID.Data1 == 0) abort();
    for (int32_t i = 0; i < p.Count; ++i) {
        // One table was read, the other computed from it.
        const TRGBPixel rgb = YUV2RGB(p.YUV[i]);
        const TYUVPixel yuv = RGB2YUV(p.RGB[i]);
        const bool fromYuv = rgb.R == p.RGB[i].R && rgb.G == p.RGB[i].G && rgb.B == p.RGB[i].B;
        const bool fromRgb = yuv.Y == p.YUV[i].Y && yuv.U == p.YUV[i].U && yuv.V == p.YUV[i].V;
        if (!fromYuv && !fromRgb) abort();
    }
    return 0;
}
