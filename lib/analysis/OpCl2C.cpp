/*
 * Turns a frame of class numbers from the previous operation into a YUV 4:2:2 image, using only
 * the palette in slot 0. The other slots never reach the image: with slot 0, the isotherm limits
 * and the extended settings they feed a separate ARGB table, EffectivePalette, which callers read
 * through the getters by passing a negative slot. Loading slot 0 also rebuilds the pair table that
 * the frame path reads, and the setters of extended settings and limits rebuild the ARGB table
 * before they return. Frames and palette settings share g_mtx, so a change lands between two
 * frames.
 */
#include "OpCl2C.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>

namespace {

// Copies at most 259 characters and the terminator.
void CopyName(wchar_t (&dst)[IMGPROC_DIR_LENGTH], const wchar_t* src) {
    std::wcsncpy(dst, src, IMGPROC_DIR_LENGTH - 1);
    // wcsncpy writes no terminator when the source fills the whole count, so the last element is
    // set by hand.
    dst[IMGPROC_DIR_LENGTH - 1] = L'\0';
}

// R lands in bits 16 to 23, G in 8 to 15, B in 0 to 7: (255, 128, 0) becomes 0xFF8000.
int32_t PackRGB(TRGBPixel p) { return p.R << 16 | p.G << 8 | p.B; }

int32_t PackYUV(TYUVPixel p) { return p.Y << 16 | p.U << 8 | p.V; }

// YUV 4:2:2 for each pair of classes: the luma of each, the chroma (U, V) of the class halfway
// between them, from a table of the four bytes of every pair of palette entries. Classes beyond
// the palette take its last entry.
void ColourPairs(const uint16_t* __restrict classes, const OpClass2Color::PairBytes* __restrict pairs,
                 uint32_t last, int32_t count, uint8_t* __restrict out) {
    for (int32_t p = 0; p < count; ++p) {
        const uint32_t c0 = std::min<uint32_t>(classes[2 * p], last);
        const uint32_t c1 = std::min<uint32_t>(classes[2 * p + 1], last);
        // The key must match the one in BuildPairTables. Classes 10 and 20 read entry 10 * 256 +
        // 20 = 2580, which holds Y of 10, U of 15, Y of 20, V of 15. The second class must fit in
        // 8 bits, which is why Processing takes this overload only for palettes of up to PairSide
        // entries.
        std::memcpy(out + 4 * p, pairs[c0 << 8 | c1].bytes, 4);
    }
}

// The same from the palette itself, for palettes of more entries than the table covers.
void ColourPairs(const uint16_t* __restrict classes, const TYUVPixel* __restrict yuv, uint32_t last, int32_t count,
                 uint8_t* __restrict out) {
    for (int32_t p = 0; p < count; ++p) {
        const uint32_t c0 = std::min<uint32_t>(classes[2 * p], last);
        const uint32_t c1 = std::min<uint32_t>(classes[2 * p + 1], last);
        // The halfway class is rounded down, as in the table: classes 10 and 13 share the chroma
        // of 11.
        const TYUVPixel& chroma = yuv[(c0 + c1) / 2];
        out[4 * p] = yuv[c0].Y;
        out[4 * p + 1] = chroma.U;
        out[4 * p + 2] = yuv[c1].Y;
        out[4 * p + 3] = chroma.V;
    }
}

// Width factor of an isotherm region: 240 over its width, 1 for a region of width 0.
float RegionFactor(int32_t width) { return width == 0 ? 1.0f : 240.0f / static_cast<float>(width); }

}  // namespace

OpClass2Color::OpClass2Color(OpBase* prev, IPOperation op, const wchar_t* name, GlobalVars* global)
    : OpBase(prev, op, name, global) {
    // All slots are loaded before BuildEffectivePalette runs, because RegionColor may read any of
    // them.
    for (int16_t slot = 0; slot < SlotCount; ++slot) LoadSlot(slot);
    EffectivePalette = new TARGBPixel[ClassCount];
    BuildEffectivePalette();
}

OpClass2Color::~OpClass2Color() {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    delete[] EffectivePalette;
    for (TYUVPalette& p : Palettes) p.Release();
}

// The format comes from the previous operation's buffer, not from the argument, so that operation
// must have its buffer set up first.
int32_t OpClass2Color::Init(OpBase*) { return InitOwnBuffer(*Prev->Buffer->config, ipdtColor); }

int32_t OpClass2Color::Processing() {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    *Buffer->metadata = *Prev->Buffer->metadata;
    const TYUVPalette& palette = Palettes[0];
    // Highest valid palette index, used as the clamp. It relies on Count being at least 1: a count
    // of 0 would wrap to the largest unsigned value and clamp nothing.
    const auto last = static_cast<uint32_t>(palette.Count - 1);
    const auto* classes = reinterpret_cast<const uint16_t*>(Prev->Buffer->data);
    if (palette.Count <= PairSide)
        ColourPairs(classes, m_pairs.data(), last, Size / 2, Buffer->data);
    else
        ColourPairs(classes, palette.YUV, last, Size / 2, Buffer->data);
    if (Size % 2 != 0) {
        // An odd pixel count leaves one pixel without a partner: its own chroma.
        const TYUVPixel& e = palette.YUV[std::min<uint32_t>(classes[Size - 1], last)];
        // Two bytes are written per pixel, so the last one has room for Y and U but no V. With 5
        // pixels, the two pairs fill bytes 0 to 7 and this one takes bytes 8 and 9.
        Buffer->data[2 * (Size - 1)] = e.Y;
        Buffer->data[2 * (Size - 1) + 1] = e.U;
    }
    return 0;
}

void OpClass2Color::LoadSlot(int16_t slot) {
    TYUVPalette& p = Palettes[slot];
    // A file that fails to load is replaced by the default palette, so the caller gets no error
    // and the stored file name stays as it was requested.
    if (p.LoadPaletteFromFile(PaletteFilename[slot]) != S_OK) p.LoadDefault();
    if (slot == 0) BuildPairTables();
}

void OpClass2Color::BuildPairTables() {
    const TYUVPalette& p = Palettes[0];
    const int32_t n = p.Count;
    // A larger palette leaves the old table in place. Processing makes the same comparison and
    // then reads the palette directly, so the two conditions must stay alike.
    if (n > PairSide) return;
    m_pairs.resize(static_cast<size_t>(PairSide) * PairSide);
    for (int32_t a = 0; a < n; ++a)
        for (int32_t b = 0; b < n; ++b) {
            const TYUVPixel& chroma = p.YUV[(a + b) / 2];
            m_pairs[static_cast<size_t>(a << 8 | b)] = {{p.YUV[a].Y, chroma.U, p.YUV[b].Y, chroma.V}};
        }
}

// Gives the colour of class j in region k according to that slot's mode. The stretched position
// matters only for ecmExtPaletteRange; the other modes use j itself or a fixed colour. Indices
// past the end of a short palette take its last entry.
TRGBPixel OpClass2Color::RegionColor(int32_t j, int32_t k, float stretched) const {
    const TYUVPalette& own = Palettes[k];
    switch (ExtColorsMode[k]) {
        case ecmColor:
            return ExtendedColor[k];
        case ecmExtPalette:
            return own.RGB[std::min(j, own.Count - 1)];
        case ecmExtPaletteRange: {
            // Clamped as a float, so that no setting can overflow the conversion to an index.
            const auto i = static_cast<int32_t>(std::min(std::max(stretched, 0.0f), 239.0f));
            // The stretch assumes 240 positions whatever the palette holds, hence the second clamp
            // to its real length.
            return own.RGB[std::min(i, own.Count - 1)];
        }
        // Includes ecmPalette: the region looks like the main palette, as if it had no colours of
        // its own.
        default:
            return Palettes[0].RGB[std::min(j, Palettes[0].Count - 1)];
    }
}

void OpClass2Color::BuildEffectivePalette() {
    uint8_t alpha[SlotCount];
    // The fraction is cut off, not rounded: an alpha of 0.5 gives 127.
    for (int k = 0; k < SlotCount; ++k) alpha[k] = static_cast<uint8_t>(255.0 * ExtendedPaletteAlpha[k]);
    // Floating division, so that each region is stretched over the whole section of its palette.
    const float width[SlotCount] = {1.0f, RegionFactor(240 - IsothermClassHigh),
                                    RegionFactor(IsothermClassHigh - IsothermClassLow), RegionFactor(IsothermClassLow)};
    float scale[SlotCount] = {};
    float offset[SlotCount] = {};
    // Maps each region linearly onto the section Min to Max (in percent) of its palette. With
    // limits 60 and 180, slot 1 spans 60 classes and has factor 4; a section of 50 to 100 gives
    // scale 4 * 50 / 100 = 2 and offset 120, so class 200 reads position 20 * 2 + 120 = 160. Slot
    // 0 is never a region and keeps zeros.
    for (int k = 1; k < SlotCount; ++k) {
        // The percentages are stored without a range check, so the difference is taken in 64 bits
        // to keep it from overflowing.
        const auto section = static_cast<float>(static_cast<int64_t>(ExtendedPaletteRangeMax[k]) - ExtendedPaletteRangeMin[k]);
        scale[k] = width[k] * section / 100.0f;
        offset[k] = static_cast<float>(ExtendedPaletteRangeMin[k]) * 240.0f / 100.0f;
    }
    for (int32_t j = 0; j < ClassCount; ++j) {
        // Above the isotherm slot 1, inside slot 2, below slot 3; the test for below comes first.
        int32_t k = 1;
        int32_t start = IsothermClassHigh;
        // Both limits belong to slot 2: with 60 and 180, class 59 goes to slot 3, classes 60 and
        // 180 to slot 2, class 181 to slot 1. If low is set above high, slot 2 gets no class at
        // all.
        if (j < IsothermClassLow) {
            k = 3;
            start = 0;
        } else if (j <= IsothermClassHigh) {
            k = 2;
            start = IsothermClassLow;
        }
        // A region that borrows the colours of slot 0 takes its alpha from there too.
        const uint8_t a = alpha[ExtColorsMode[k] == ecmPalette ? 0 : k];
        EffectivePalette[j] = ARGBPIXEL(a, RegionColor(j, k, static_cast<float>(j - start) * scale[k] + offset[k]));
    }
}

int32_t OpClass2Color::SetPaletteFilename(int16_t slot, const wchar_t* name) {
    if (name == nullptr) return E_POINTER;
    if (!IsSlot(slot)) return E_INVALIDARG;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    // The name has to be stored first, since LoadSlot reads it from PaletteFilename.
    CopyName(PaletteFilename[slot], name);
    LoadSlot(slot);
    BuildEffectivePalette();
    return S_OK;
}

int32_t OpClass2Color::GetPaletteFilename(int16_t slot, wchar_t* name) {
    if (name == nullptr) return E_POINTER;
    if (!IsSlot(slot)) return E_INVALIDARG;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    // No size is passed, so the caller's buffer must hold IMGPROC_DIR_LENGTH characters, enough
    // for the longest stored name and its terminator.
    std::wcscpy(name, PaletteFilename[slot]);
    return S_OK;
}

int32_t OpClass2Color::LoadPalette(int16_t slot) {
    if (!IsSlot(slot)) return E_INVALIDARG;
    // Under the lock all the same: a frame must never see a palette half replaced.
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    LoadSlot(slot);
    return S_OK;
}

int32_t OpClass2Color::GetPaletteCount(int16_t slot, int32_t* count) {
    if (count == nullptr) return E_POINTER;
    if (slot >= SlotCount) return E_INVALIDARG;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    *count = slot < 0 ? ClassCount : Palettes[slot].Count;
    return S_OK;
}

int32_t OpClass2Color::GetPaletteFriendlyName(int16_t slot, wchar_t* name, int32_t size) {
    if (name == nullptr) return E_POINTER;
    if (slot >= SlotCount) return E_INVALIDARG;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (size <= 0) return S_OK;
    const char* text = slot < 0 ? "EffectiveColors" : Palettes[slot].Name;
    // At most 31 characters and a terminator are written, fewer if size is smaller: a size of 10
    // yields "Effective" for a negative slot. The cast through unsigned char below keeps bytes
    // above 127 from turning negative.
    const size_t room = static_cast<size_t>(std::min(size, 32)) - 1;
    size_t n = 0;
    for (; n < room && text[n] != '\0'; ++n) name[n] = static_cast<wchar_t>(static_cast<unsigned char>(text[n]));
    name[n] = L'\0';
    return S_OK;
}

int32_t OpClass2Color::GetPaletteYUVColor(int16_t slot, int32_t index, int32_t* yuv) {
    if (yuv == nullptr) return E_POINTER;
    if (slot >= SlotCount) return E_INVALIDARG;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    const int32_t count = slot < 0 ? ClassCount : Palettes[slot].Count;
    // Checked under the lock, because the count can change when a palette is reloaded.
    if (index < 0 || index >= count) return E_INVALIDARG;
    *yuv = PackYUV(slot < 0 ? ARGB2YUV(EffectivePalette[index]) : Palettes[slot].YUV[index]);
    return S_OK;
}

// For a real slot the colour is converted back from the YUV entry that the image uses, not taken
// from the RGB entry that RegionColor reads.
int32_t OpClass2Color::GetPaletteRGBColor(int16_t slot, int32_t index, int32_t* rgb) {
    if (rgb == nullptr) return E_POINTER;
    if (slot >= SlotCount) return E_INVALIDARG;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    const int32_t count = slot < 0 ? ClassCount : Palettes[slot].Count;
    if (index < 0 || index >= count) return E_INVALIDARG;
    *rgb = PackRGB(slot < 0 ? RGBPIXEL(EffectivePalette[index]) : YUV2RGB(Palettes[slot].YUV[index]));
    return S_OK;
}

template <class Setter>
int32_t OpClass2Color::SetExtended(int16_t slot, Setter set) {
    // The slot is checked before the setter runs, so the lambdas passed in can index their arrays
    // without a test of their own.
    if (!IsSlot(slot)) return E_INVALIDARG;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    set();
    BuildEffectivePalette();
    return S_OK;
}

template <class T>
int32_t OpClass2Color::GetExtended(int16_t slot, T* out, const T (&field)[SlotCount]) {
    if (out == nullptr) return E_POINTER;
    if (!IsSlot(slot)) return E_INVALIDARG;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    *out = field[slot];
    return S_OK;
}

int32_t OpClass2Color::SetExtendedColorsMode(int16_t slot, TExtColorsMode mode) {
    // The enum order matters here: every mode must lie between ecmPalette and ecmExtPaletteRange.
    if (mode < ecmPalette || mode > ecmExtPaletteRange) return E_INVALIDARG;
    return SetExtended(slot, [&] { ExtColorsMode[slot] = mode; });
}

int32_t OpClass2Color::GetExtendedColorsMode(int16_t slot, TExtColorsMode* mode) {
    return GetExtended(slot, mode, ExtColorsMode);
}

int32_t OpClass2Color::SetExtendedPaletteAlpha(int16_t slot, double alpha) {
    // Written as a negated range test so that NaN, which fails every comparison, is refused as
    // well.
    if (!(alpha >= 0.0 && alpha <= 1.0)) return E_INVALIDARG;
    return SetExtended(slot, [&] { ExtendedPaletteAlpha[slot] = alpha; });
}

int32_t OpClass2Color::GetExtendedPaletteAlpha(int16_t slot, double* alpha) {
    return GetExtended(slot, alpha, ExtendedPaletteAlpha);
}

int32_t OpClass2Color::SetExtendedColor(int16_t slot, int32_t rgb) {
    // Takes the layout of PackRGB; the top byte of rgb is ignored.
    const auto r = static_cast<uint8_t>(rgb >> 16), g = static_cast<uint8_t>(rgb >> 8), b = static_cast<uint8_t>(rgb);
    return SetExtended(slot, [&] { ExtendedColor[slot] = RGBPIXEL(r, g, b); });
}

// Packs B, G, R and 0xFF from the top byte down, unlike the layout SetExtendedColor takes: R 0x11,
// G 0x22, B 0x33 gives 0x332211FF. B is shifted as unsigned because values from 128 up would reach
// the sign bit.
int32_t OpClass2Color::GetExtendedColor(int16_t slot, int32_t* color) {
    if (color == nullptr) return E_POINTER;
    TRGBPixel c{};
    const int32_t result = GetExtended(slot, &c, ExtendedColor);
    if (result != S_OK) return result;
    *color = static_cast<int32_t>(static_cast<uint32_t>(c.B) << 24 | c.G << 16 | c.R << 8 | 0xFF);
    return S_OK;
}

int32_t OpClass2Color::SetExtendedPaletteRangeMin(int16_t slot, int32_t percent) {
    return SetExtended(slot, [&] { ExtendedPaletteRangeMin[slot] = percent; });
}

int32_t OpClass2Color::GetExtendedPaletteRangeMin(int16_t slot, int32_t* percent) {
    return GetExtended(slot, percent, ExtendedPaletteRangeMin);
}

int32_t OpClass2Color::SetExtendedPaletteRangeMax(int16_t slot, int32_t percent) {
    return SetExtended(slot, [&] { ExtendedPaletteRangeMax[slot] = percent; });
}

int32_t OpClass2Color::GetExtendedPaletteRangeMax(int16_t slot, int32_t* percent) {
    return GetExtended(slot, percent, ExtendedPaletteRangeMax);
}

// The upper limit comes first. Both are stored under one lock and followed by a single rebuild, so
// no reader of the table sees one new limit paired with an old one.
int32_t OpClass2Color::SetIsothermClasses(int16_t high, int16_t low) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    IsothermClassHigh = high;
    IsothermClassLow = low;
    BuildEffectivePalette();
    return S_OK;
}

int32_t OpClass2Color::GetIsothermClasses(int16_t* high, int16_t* low) {
    if (high == nullptr || low == nullptr) return E_POINTER;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    *high = IsothermClassHigh;
    *low = IsothermClassLow;
    return S_OK;
}

int32_t OpClass2Color::SetProcessFrames(bool process) { return SetBool(process, &ProcessFrames); }

int32_t OpClass2Color::GetProcessFrames(bool* process) { return GetBool(process, &ProcessFrames); }

// Only stores the directory; palettes already loaded stay as they are.
int32_t OpClass2Color::SetConfigDirectory(const wchar_t* dir) {
    if (dir == nullptr) return E_POINTER;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    CopyName(ConfigDirectory, dir);
    return S_OK;
}
