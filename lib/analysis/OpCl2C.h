// Class image to colour image: paints the 240 classes with the palette of slot 0 into packed YUV
// 4:2:2 (one chroma sample per pixel pair, from the pair's mean class). Slots 1 to 3 with the
// isotherm bounds build the effective palette, which callers read through a negative slot.
#ifndef IMGPROC_OPCL2C_H
#define IMGPROC_OPCL2C_H

#include <vector>

#include "OpBase.h"
#include "palette.h"

enum TExtColorsMode : int32_t { ecmPalette = 0, ecmColor = 1, ecmExtPalette = 2, ecmExtPaletteRange = 3 };

class OpClass2Color : public OpBase {
public:
    static constexpr int16_t SlotCount = 4;
    static constexpr int32_t ClassCount = 240;

    OpClass2Color(OpBase* prev, IPOperation op, const wchar_t* name, GlobalVars* global);
    ~OpClass2Color() override;

    int32_t Init(OpBase* prev) override;
    int32_t Processing() override;

    // Slots are 0 to 3; the queries that say so take a negative slot for the effective palette.
    // Any other slot, or an entry index outside the palette, gives E_INVALIDARG.
    int32_t SetPaletteFilename(int16_t slot, const wchar_t* name);
    int32_t GetPaletteFilename(int16_t slot, wchar_t* name);
    int32_t LoadPalette(int16_t slot);
    int32_t GetPaletteCount(int16_t slot, int32_t* count);                          // negative slot
    int32_t GetPaletteFriendlyName(int16_t slot, wchar_t* name, int32_t size);      // negative slot
    int32_t GetPaletteYUVColor(int16_t slot, int32_t index, int32_t* yuv);          // negative slot
    int32_t GetPaletteRGBColor(int16_t slot, int32_t index, int32_t* rgb);          // negative slot
    int32_t SetExtendedColorsMode(int16_t slot, TExtColorsMode mode);
    int32_t GetExtendedColorsMode(int16_t slot, TExtColorsMode* mode);
    // Opacity 0.0 to 1.0; anything else (NaN too) gives E_INVALIDARG.
    int32_t SetExtendedPaletteAlpha(int16_t slot, double alpha);
    int32_t GetExtendedPaletteAlpha(int16_t slot, double* alpha);
    int32_t SetExtendedColor(int16_t slot, int32_t rgb);
    // blue << 24 | green << 16 | red << 8 | 0xFF.
    int32_t GetExtendedColor(int16_t slot, int32_t* color);
    int32_t SetExtendedPaletteRangeMin(int16_t slot, int32_t percent);
    int32_t GetExtendedPaletteRangeMin(int16_t slot, int32_t* percent);
    int32_t SetExtendedPaletteRangeMax(int16_t slot, int32_t percent);
    int32_t GetExtendedPaletteRangeMax(int16_t slot, int32_t* percent);
    int32_t SetIsothermClasses(int16_t high, int16_t low);
    int32_t GetIsothermClasses(int16_t* high, int16_t* low);
    int32_t SetProcessFrames(bool process);
    int32_t GetProcessFrames(bool* process);
    int32_t SetConfigDirectory(const wchar_t* dir);

    // The colour image's four bytes for a pair of classes below PairSide (Y0, U, Y1, V).
    static constexpr int32_t PairSide = 256;
    struct PairBytes {
        uint8_t bytes[4];
    };

    TYUVPalette Palettes[SlotCount];
    TARGBPixel* EffectivePalette = nullptr;
    TExtColorsMode ExtColorsMode[SlotCount] = {};
    TRGBPixel ExtendedColor[SlotCount] = {};
    int32_t ExtendedPaletteRangeMin[SlotCount] = {};
    int32_t ExtendedPaletteRangeMax[SlotCount] = {100, 100, 100, 100};
    double ExtendedPaletteAlpha[SlotCount] = {1.0, 1.0, 1.0, 1.0};
    wchar_t PaletteFilename[SlotCount][IMGPROC_DIR_LENGTH] = {};
    bool ProcessFrames = true;
    wchar_t ConfigDirectory[IMGPROC_DIR_LENGTH] = {};
    int16_t IsothermClassHigh = 16383;
    int16_t IsothermClassLow = 0;

private:
    static bool IsSlot(int16_t slot) { return slot >= 0 && slot < SlotCount; }
    // Loads the slot from its file name, or the built-in palette when that fails.
    void LoadSlot(int16_t slot);
    void BuildEffectivePalette();
    // The colour bytes of every pair of slot 0's entries, for palettes of at most PairSide.
    void BuildPairTables();
    // The effective colour of class j in the region of slot k; stretched: its index for mode 3.
    TRGBPixel RegionColor(int32_t j, int32_t k, float stretched) const;
    template <class Setter>
    int32_t SetExtended(int16_t slot, Setter set);
    template <class T>
    int32_t GetExtended(int16_t slot, T* out, const T (&field)[SlotCount]);

    std::vector<PairBytes> m_pairs;
};

#endif
