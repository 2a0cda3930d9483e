// Class to colour: YUV 4:2:2 painting with slot 0, palette slots with the built-in fallback, the
// effective palette with isotherm regions, and refused slots and indices.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "OpCl2C.h"
#include "SingleOpChain.h"
#include "support/TempDir.h"

namespace {

// Feeds class images through the colour operation and compares the painted bytes with palette
// entries. A pair of pixels takes four bytes: the first pixel's Y, a shared U, the second pixel's
// Y and a shared V. Palettes are the built-in one or text files that LoadSlot writes to a
// temporary directory and loads into one of four slots. Painting uses slot 0. The effective
// palette, queried with a negative slot number, is assembled from the slots, the isotherm limits
// and the extended colour modes, and does not change the painted frames.
constexpr int32_t kWidth = 8;
constexpr int32_t kHeight = 4;

// A palette file of count RGB entries given by colour(i).
std::string PaletteText(const char* name, int count, const std::function<TRGBPixel(int)>& colour) {
    // The Count line has to match the number of data lines that the loop below appends.
    std::string s = std::string("Name: ") + name + "\nFCC: RGB\nID: 0123456789abcdef0123456789abcdef\nCount: " +
                    std::to_string(count) + "\nData:\n";
    for (int i = 0; i < count; ++i) {
        const TRGBPixel c = colour(i);
        s += std::to_string(c.R) + ";" + std::to_string(c.G) + ";" + std::to_string(c.B) + "\n";
    }
    return s;
}

// Distinct colours: entry i of a 240-entry ramp.
TRGBPixel Ramp(int i) { return RGBPIXEL(static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i / 2)); }

struct Chain : SingleOpChain<OpClass2Color> {
    explicit Chain(int32_t w = kWidth, int32_t h = kHeight) : SingleOpChain(w, h, opCl2C) {}
    const uint8_t* Out() const { return op->Buffer->data; }
    // Uses EXPECT because a function that returns a value cannot use ASSERT. On failure the -1
    // comes back, which is no packed colour.
    int32_t Rgb(int16_t slot, int index) {
        int32_t v = -1;
        EXPECT_EQ(op->GetPaletteRGBColor(slot, index, &v), 0);
        return v;
    }
    // Reads the effective entry directly, since the packed RGB value compared in these tests has
    // no opacity in it.
    int32_t Alpha(int index) const { return op->EffectivePalette[index].A; }
    // A failed ASSERT leaves only this helper, so the calling test carries on with the slot's
    // former palette.
    void LoadSlot(int16_t slot, const std::string& text) {
        const std::string path = dir.Write("slot" + std::to_string(slot) + ".pal", text);
        ASSERT_EQ(op->SetPaletteFilename(slot, PathToWide(path.c_str()).c_str()), 0);
    }
    TempDir dir;
};

// Red ends up in bits 16 to 23 and alpha is dropped: Ramp(3) is (3, 252, 1) and packs to 0x03FC01.
int32_t Pack(TRGBPixel c) { return c.R << 16 | c.G << 8 | c.B; }

}  // namespace

TEST(OpClass2Color, PaintsPairsWithSharedChroma) {
    // Classes are limited to the last entry before they are averaged. For 500 and 100 that gives
    // (239 + 100) / 2 = 169, whereas averaging first would give 300 and so entry 239.
    struct Case {
        const char* name;
        uint16_t c0, c1;
        TYUVPixel y0, y1, chroma;
    } cases[] = {
        {"all 0 is black", 0, 0, acDefaultPalette[0], acDefaultPalette[0], acDefaultPalette[0]},
        {"all 239 is white", 239, 239, acDefaultPalette[239], acDefaultPalette[239], acDefaultPalette[239]},
        {"0 and 2 share the chroma of 1", 0, 2, acDefaultPalette[0], acDefaultPalette[2], acDefaultPalette[1]},
        {"the invalid marker takes the last entry", 0x8000, 0x8000, acDefaultPalette[239], acDefaultPalette[239],
         acDefaultPalette[239]},
        {"classes beyond the palette take the last entry", 500, 100, acDefaultPalette[239], acDefaultPalette[100],
         acDefaultPalette[169]},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Chain chain;
        // Viewed as unsigned, the marker 0x8000 is a large class beyond the palette, not a
        // negative number.
        auto* px = reinterpret_cast<uint16_t*>(chain.Pixels());
        for (int32_t i = 0; i < kWidth * kHeight; i += 2) {
            px[i] = c.c0;
            px[i + 1] = c.c1;
        }
        // An arbitrary value that must reappear in the output, showing that the metadata travels
        // with the image.
        chain.input->metadata->Counter = 4711;
        ASSERT_EQ(chain.Process(), 0);
        EXPECT_EQ(chain.op->Buffer->config->DataType, ipdtColor);
        EXPECT_EQ(chain.op->Buffer->metadata->Counter, 4711u);
        for (int32_t p = 0; p < kWidth * kHeight / 2; ++p) {
            const uint8_t* q = chain.Out() + 4 * p;
            ASSERT_EQ(q[0], c.y0.Y) << p;
            ASSERT_EQ(q[1], c.chroma.U) << p;
            ASSERT_EQ(q[2], c.y1.Y) << p;
            ASSERT_EQ(q[3], c.chroma.V) << p;
        }
    }
    // The loop above compares with the table itself, so these fixed values anchor its ends: black
    // at Y 16 and white at Y 235, with neutral chroma for black.
    const TYUVPixel black = acDefaultPalette[0];
    EXPECT_EQ(black.Y, 16);
    EXPECT_EQ(black.U, 128);
    EXPECT_EQ(black.V, 128);
    EXPECT_EQ(acDefaultPalette[239].Y, 235);
}

TEST(OpClass2Color, SlotsFallBackToIron) {
    Chain chain;
    // All four slots hold the built-in palette before anything is loaded.
    for (int16_t slot = 0; slot < 4; ++slot) {
        wchar_t name[32];
        ASSERT_EQ(chain.op->GetPaletteFriendlyName(slot, name, 32), 0);
        EXPECT_STREQ(name, L"Iron");
        EXPECT_EQ(chain.op->Palettes[slot].ID, GUID_DEFAULTPALETTE);
    }
    // A 16-entry palette in slot 0 paints every class from 15 on with entry 15.
    chain.LoadSlot(0, PaletteText("Sixteen", 16, Ramp));
    int32_t count = 0;
    ASSERT_EQ(chain.op->GetPaletteCount(0, &count), 0);
    EXPECT_EQ(count, 16);
    auto* px = reinterpret_cast<uint16_t*>(chain.Pixels());
    // Pixel 0 has class 14, pixel 1 class 15 and the rest 16 to 45, all beyond the 16 entries.
    for (int32_t i = 0; i < kWidth * kHeight; ++i) px[i] = static_cast<uint16_t>(14 + i);
    chain.Process();
    const TYUVPixel e14 = RGB2YUV(Ramp(14)), e15 = RGB2YUV(Ramp(15));
    EXPECT_EQ(chain.Out()[0], e14.Y);
    EXPECT_EQ(chain.Out()[2], e15.Y);
    // The luma of pixel i is at byte 2 * i; the odd bytes hold chroma.
    for (int32_t i = 1; i < kWidth * kHeight; ++i) EXPECT_EQ(chain.Out()[2 * i], e15.Y) << i;
    EXPECT_EQ(chain.Out()[5], e15.U) << "the pair (16, 17) has the chroma of entry 15";

    wchar_t name[8];
    // The length of 5 includes the terminating null, which leaves four characters.
    ASSERT_EQ(chain.op->GetPaletteFriendlyName(0, name, 5), 0);
    EXPECT_STREQ(name, L"Sixt") << "cut to the buffer";
    const TYUVPixel yuv = RGB2YUV(Ramp(3));
    int32_t v = 0;
    ASSERT_EQ(chain.op->GetPaletteYUVColor(0, 3, &v), 0);
    EXPECT_EQ(v, yuv.Y << 16 | yuv.U << 8 | yuv.V);
    // The query converts the stored YUV entry back to RGB, so rounding can make it differ from the
    // colour in the file.
    EXPECT_EQ(chain.Rgb(0, 3), Pack(YUV2RGB(yuv))) << "RGB through the YUV entry";

    // A file that does not load is no error: the slot holds Iron again.
    const std::wstring missing = chain.dir.WideFile("missing.pal");
    EXPECT_EQ(chain.op->SetPaletteFilename(0, missing.c_str()), 0);
    ASSERT_EQ(chain.op->GetPaletteCount(0, &count), 0);
    EXPECT_EQ(count, 240);
    wchar_t file[IMGPROC_DIR_LENGTH];
    // The name is kept even though nothing was loaded from it, which lets LoadPalette try again
    // below.
    ASSERT_EQ(chain.op->GetPaletteFilename(0, file), 0);
    EXPECT_EQ(std::wstring(file), missing);
    chain.Process();
    // The input still holds classes 14 and 15, now painted from the built-in palette.
    EXPECT_EQ(chain.Out()[0], acDefaultPalette[14].Y);
    EXPECT_EQ(chain.Out()[2], acDefaultPalette[15].Y);

    // LoadPalette rereads the stored name.
    chain.dir.Write("missing.pal", PaletteText("Later", 2, Ramp));
    ASSERT_EQ(chain.op->LoadPalette(0), 0);
    ASSERT_EQ(chain.op->GetPaletteCount(0, &count), 0);
    EXPECT_EQ(count, 2);
}

TEST(OpClass2Color, EffectivePalette) {
    {
        SCOPED_TRACE("defaults: slot 0 with full opacity");
        Chain chain;
        for (int j = 0; j < 240; ++j) {
            EXPECT_EQ(chain.Rgb(-1, j), chain.Rgb(0, j) & 0xFFFFFF) << j;
            EXPECT_EQ(chain.Alpha(j), 255);
        }
        wchar_t name[32];
        // Together with the -1 used elsewhere, this shows that the effective palette is not tied
        // to one negative number.
        ASSERT_EQ(chain.op->GetPaletteFriendlyName(-3, name, 32), 0);
        EXPECT_STREQ(name, L"EffectiveColors");
        int32_t count = 0;
        ASSERT_EQ(chain.op->GetPaletteCount(-1, &count), 0);
        EXPECT_EQ(count, 240);
        int32_t yuv = 0;
        ASSERT_EQ(chain.op->GetPaletteYUVColor(-1, 239, &yuv), 0);
        EXPECT_EQ(yuv, 235 << 16 | 128 << 8 | 128);
    }
    {
        SCOPED_TRACE("isotherm 80..160 in a fixed colour");
        Chain chain;
        // The upper limit comes first. Slot 1 governs the classes above it, slot 2 those between
        // the limits and slot 3 those below the lower one.
        ASSERT_EQ(chain.op->SetIsothermClasses(160, 80), 0);
        ASSERT_EQ(chain.op->SetExtendedColorsMode(2, ecmColor), 0);
        ASSERT_EQ(chain.op->SetExtendedColor(2, 0x00FF0000), 0);
        for (int j = 0; j < 240; ++j) {
            // Both limits belong to the middle region, so 80 and 160 are red as well.
            const int32_t expected = j >= 80 && j <= 160 ? 0xFF0000 : Pack(YUV2RGB(acDefaultPalette[j]));
            EXPECT_EQ(chain.Rgb(-1, j), expected) << j;
        }
        // The frames keep slot 0's colours.
        chain.Fill(120);
        chain.Process();
        EXPECT_EQ(chain.Out()[0], acDefaultPalette[120].Y);
    }
    {
        SCOPED_TRACE("slot 1 stretched over the classes above 120");
        Chain chain;
        chain.LoadSlot(1, PaletteText("Ramp", 240, Ramp));
        ASSERT_EQ(chain.op->SetExtendedColorsMode(1, ecmExtPaletteRange), 0);
        ASSERT_EQ(chain.op->SetIsothermClasses(120, 0), 0);
        // An entry is (j - 120) * 240 / (240 - 120), so class 121 takes entry 2 and class 239
        // takes entry 238. The expected colours are the file's own RGB values, without the trip
        // through YUV that a slot query makes.
        for (int j = 121; j < 240; ++j) EXPECT_EQ(chain.Rgb(-1, j), Pack(Ramp(2 * (j - 120)))) << j;
        // The limit itself is still in the middle region, which keeps slot 0's colours.
        EXPECT_EQ(chain.Rgb(-1, 120), Pack(YUV2RGB(acDefaultPalette[120])));
        // A region of 139 classes still reaches the end of the section: 239 -> 139 * 240 / 140.
        ASSERT_EQ(chain.op->SetIsothermClasses(100, 0), 0);
        EXPECT_EQ(chain.Rgb(-1, 239), Pack(Ramp(238)));
        // Half of the palette, from 50 to 100 percent.
        ASSERT_EQ(chain.op->SetExtendedPaletteRangeMin(1, 50), 0);
        ASSERT_EQ(chain.op->SetIsothermClasses(120, 0), 0);
        // The section now starts at entry 120 and spans 120 entries: class 121 gives 120 + 1 * 120
        // / 120 = 121, and class 239 gives 239.
        EXPECT_EQ(chain.Rgb(-1, 121), Pack(Ramp(121)));
        EXPECT_EQ(chain.Rgb(-1, 239), Pack(Ramp(239)));
        // Absurd bounds stay inside the palette.
        ASSERT_EQ(chain.op->SetExtendedPaletteRangeMax(1, 2147483647), 0);
        // Written as a subtraction because 2147483648 does not fit in an int literal.
        ASSERT_EQ(chain.op->SetExtendedPaletteRangeMin(1, -2147483647 - 1), 0);
        EXPECT_EQ(chain.Rgb(-1, 239), Pack(Ramp(239)));
    }
    {
        SCOPED_TRACE("slot 3 with its own palette below, alpha");
        Chain chain;
        chain.LoadSlot(3, PaletteText("Short", 10, Ramp));
        ASSERT_EQ(chain.op->SetExtendedColorsMode(3, ecmExtPalette), 0);
        ASSERT_EQ(chain.op->SetIsothermClasses(200, 40), 0);
        ASSERT_EQ(chain.op->SetExtendedPaletteAlpha(3, 0.5), 0);
        // This mode uses the class directly as the entry number without stretching, so class 5
        // takes entry 5 and class 39 is held at the last entry, 9.
        EXPECT_EQ(chain.Rgb(-1, 5), Pack(Ramp(5)));
        EXPECT_EQ(chain.Rgb(-1, 39), Pack(Ramp(9))) << "beyond its last entry";
        // 0.5 * 255 = 127.5, cut to 127. Class 39 is the last one below the lower limit of 40, so
        // class 40 keeps full opacity.
        EXPECT_EQ(chain.Alpha(39), 127);
        EXPECT_EQ(chain.Alpha(40), 255);
        ASSERT_EQ(chain.op->SetExtendedPaletteAlpha(0, 0.25), 0);
        // 0.25 * 255 = 63.75, cut to 63.
        EXPECT_EQ(chain.Alpha(40), 63) << "mode 0 regions take slot 0's alpha";
    }
}

TEST(OpClass2Color, SettersAndGetters) {
    Chain chain;
    int32_t colour = 0;
    ASSERT_EQ(chain.op->SetExtendedColor(1, 0x00102030), 0);
    ASSERT_EQ(chain.op->GetExtendedColor(1, &colour), 0);
    // The colour is set as 0x00RRGGBB but read back in the opposite byte order, blue in the top
    // byte and a full alpha of 0xFF in the lowest.
    EXPECT_EQ(static_cast<uint32_t>(colour), 0x302010FFu);
    TExtColorsMode mode = ecmPalette;
    ASSERT_EQ(chain.op->SetExtendedColorsMode(3, ecmExtPalette), 0);
    ASSERT_EQ(chain.op->GetExtendedColorsMode(3, &mode), 0);
    EXPECT_EQ(mode, ecmExtPalette);
    double alpha = 0;
    ASSERT_EQ(chain.op->GetExtendedPaletteAlpha(2, &alpha), 0);
    EXPECT_EQ(alpha, 1.0);
    int32_t percent = 0;
    ASSERT_EQ(chain.op->GetExtendedPaletteRangeMax(2, &percent), 0);
    EXPECT_EQ(percent, 100);
    int16_t high = 0, low = 0;
    ASSERT_EQ(chain.op->GetIsothermClasses(&high, &low), 0);
    // The default limits of 16383 and 0 put every class of a 240-entry palette in the middle
    // region.
    EXPECT_EQ(high, 16383);
    EXPECT_EQ(low, 0);
    bool process = false;
    ASSERT_EQ(chain.op->GetProcessFrames(&process), 0);
    EXPECT_TRUE(process);
    ASSERT_EQ(chain.op->SetConfigDirectory(std::wstring(400, L'd').c_str()), 0);
    // The 400 characters are cut to 259, which leaves room for the terminating null in 260.
    EXPECT_EQ(std::wstring(chain.op->ConfigDirectory).size(), 259u);

    // Refused: slots outside 0..3 (negative only for the queries that allow it), entries outside the
    // palette, unknown modes, opacities outside 0..1, null pointers. Nothing changes.
    const double nan = std::nan("");
    wchar_t name[IMGPROC_DIR_LENGTH];
    struct Case {
        const char* name;
        // The calls are stored and run later in the loop. They capture by reference, so the
        // variables above must outlive the table.
        std::function<int32_t()> call;
        int32_t result;
    } cases[] = {
        {"filename slot 4", [&] { return chain.op->SetPaletteFilename(4, L"x"); }, E_INVALIDARG},
        {"filename slot -1", [&] { return chain.op->SetPaletteFilename(-1, L"x"); }, E_INVALIDARG},
        {"filename null", [&] { return chain.op->SetPaletteFilename(0, nullptr); }, E_POINTER},
        {"get filename slot 4", [&] { return chain.op->GetPaletteFilename(4, name); }, E_INVALIDARG},
        {"load slot -1", [&] { return chain.op->LoadPalette(-1); }, E_INVALIDARG},
        {"count slot 4", [&] { return chain.op->GetPaletteCount(4, &percent); }, E_INVALIDARG},
        {"count null", [&] { return chain.op->GetPaletteCount(0, nullptr); }, E_POINTER},
        {"name slot 7", [&] { return chain.op->GetPaletteFriendlyName(7, name, 32); }, E_INVALIDARG},
        {"entry 240", [&] { return chain.op->GetPaletteRGBColor(0, 240, &colour); }, E_INVALIDARG},
        {"entry -1", [&] { return chain.op->GetPaletteYUVColor(0, -1, &colour); }, E_INVALIDARG},
        {"effective entry 240", [&] { return chain.op->GetPaletteYUVColor(-1, 240, &colour); }, E_INVALIDARG},
        {"colour slot 4", [&] { return chain.op->GetPaletteRGBColor(4, 0, &colour); }, E_INVALIDARG},
        {"colour null", [&] { return chain.op->GetPaletteRGBColor(0, 0, nullptr); }, E_POINTER},
        {"mode 4", [&] { return chain.op->SetExtendedColorsMode(1, static_cast<TExtColorsMode>(4)); }, E_INVALIDARG},
        {"mode slot -1", [&] { return chain.op->SetExtendedColorsMode(-1, ecmColor); }, E_INVALIDARG},
        {"alpha 1.5", [&] { return chain.op->SetExtendedPaletteAlpha(1, 1.5); }, E_INVALIDARG},
        {"alpha NaN", [&] { return chain.op->SetExtendedPaletteAlpha(1, nan); }, E_INVALIDARG},
        {"alpha slot 4", [&] { return chain.op->SetExtendedPaletteAlpha(4, 0.5); }, E_INVALIDARG},
        {"colour slot 4 set", [&] { return chain.op->SetExtendedColor(4, 0); }, E_INVALIDARG},
        {"get colour null", [&] { return chain.op->GetExtendedColor(1, nullptr); }, E_POINTER},
        {"range slot 5", [&] { return chain.op->SetExtendedPaletteRangeMin(5, 10); }, E_INVALIDARG},
        {"get range slot -2", [&] { return chain.op->GetExtendedPaletteRangeMax(-2, &percent); }, E_INVALIDARG},
        {"isotherm null", [&] { return chain.op->GetIsothermClasses(&high, nullptr); }, E_POINTER},
        {"directory null", [&] { return chain.op->SetConfigDirectory(nullptr); }, E_POINTER},
    };
    // EXPECT lets the remaining cases run after one fails, and the name tells which it was.
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.result) << c.name;
    // Slot 1 was the target of the refused opacities 1.5 and NaN and of the unknown mode, so its
    // defaults must still be in place.
    ASSERT_EQ(chain.op->GetExtendedPaletteAlpha(1, &alpha), 0);
    EXPECT_EQ(alpha, 1.0);
    ASSERT_EQ(chain.op->GetExtendedColorsMode(1, &mode), 0);
    EXPECT_EQ(mode, ecmPalette);
}

// Palettes up to 256 entries are painted from a table of every pair of entries, larger ones from
// the palette itself; both give each pair its two lumas and the chroma halfway between them.
TEST(OpClass2Color, EveryPairOfClassesOfSmallAndLargePalettes) {
    // 256 and 257 sit on either side of the switch between the two ways of painting.
    for (const int count : {2, 240, 256, 257, 1000}) {
        SCOPED_TRACE(count);
        Chain chain(64, 32);
        chain.LoadSlot(0, PaletteText("many", count, [](int i) {
            return RGBPIXEL(static_cast<uint8_t>(i * 7), static_cast<uint8_t>(255 - i * 3), static_cast<uint8_t>(i / 4));
        }));
        auto* px = reinterpret_cast<uint16_t*>(chain.Pixels());
        // A fixed seed gives the same classes on each run, so a failure can be repeated. The
        // unsigned arithmetic wraps around by definition.
        uint32_t seed = 12345;
        for (int32_t i = 0; i < 64 * 32; ++i) {
            seed = seed * 1664525u + 1013904223u;
            // The upper 16 bits are reduced to 0 up to count + 39. With 2 entries, for example,
            // classes run to 41 and most are limited to entry 1.
            px[i] = static_cast<uint16_t>(seed >> 16) % (count + 40);  // some beyond the palette
        }
        // Pixel 5 is the second of its pair, so the marker is also averaged with an ordinary
        // class.
        px[5] = 0x8000;
        ASSERT_EQ(chain.Process(), 0);
        // Fetches the expected entry through the public query, packed as Y, U and V from the top
        // byte down.
        const auto yuv = [&](uint32_t c) {
            int32_t v = -1;
            EXPECT_EQ(chain.op->GetPaletteYUVColor(0, static_cast<int32_t>(std::min<uint32_t>(c, count - 1)), &v), 0);
            return v;
        };
        for (int32_t p = 0; p < 64 * 32 / 2; ++p) {
            // Limited first and averaged afterwards, the order in which the operation has to work
            // too.
            const uint32_t c0 = std::min<uint32_t>(px[2 * p], count - 1);
            const uint32_t c1 = std::min<uint32_t>(px[2 * p + 1], count - 1);
            const int32_t chroma = yuv((c0 + c1) / 2);
            const uint8_t* q = chain.Out() + 4 * p;
            ASSERT_EQ(q[0], yuv(c0) >> 16) << p;
            ASSERT_EQ(q[1], (chroma >> 8) & 0xFF) << p;
            ASSERT_EQ(q[2], yuv(c1) >> 16) << p;
            ASSERT_EQ(q[3], chroma & 0xFF) << p;
        }
    }
}

TEST(OpClass2Color, OddPixelCountPaintsTheLastPixel) {
    SingleOpChain<OpClass2Color> chain(3, 3, opCl2C);
    auto* px = reinterpret_cast<uint16_t*>(chain.Pixels());
    // Classes are 0, 20 and so on up to 160 for pixel 8, which has no partner.
    for (int i = 0; i < 9; ++i) px[i] = static_cast<uint16_t>(20 * i);
    ASSERT_EQ(chain.Process(), 0);
    const uint8_t* out = chain.op->Buffer->data;
    // Four pairs fill bytes 0 to 15, so the ninth pixel starts at byte 16 and takes the chroma of
    // its own class.
    EXPECT_EQ(out[16], acDefaultPalette[160].Y);
    EXPECT_EQ(out[17], acDefaultPalette[160].U);
    EXPECT_EQ(out[14], acDefaultPalette[140].Y);
    // Byte 13 is the U of the fourth pair, whose classes 120 and 140 average to 130.
    EXPECT_EQ(out[13], acDefaultPalette[130].U) << "pixels 6 and 7 share the chroma of class 130";
}

TEST(OpClass2Color, PalettesReplacedWhileFramesFlow) {
    // Each frame sees one complete palette: every pixel painted from Iron or from the file, never
    // from a table half replaced (a fault shows as a mixed frame or, under the sanitizers, a read
    // of freed memory).
    constexpr int32_t w = 320, h = 240;
    Chain chain(w, h);
    const std::string grey = PaletteText("Grey", 240, [](int) { return RGBPIXEL(128, 128, 128); });
    const std::wstring path = PathToWide(chain.dir.Write("grey.pal", grey).c_str());
    const uint8_t greyY = RGB2YUV(RGBPIXEL(128, 128, 128)).Y;
    // One class for the whole image means that a frame painted from a single palette has the same
    // luma everywhere.
    chain.Fill(200);
    // Atomic because the switching thread sets it while the main loop polls it.
    std::atomic<bool> done{false};
    std::thread switcher([&] {
        for (int i = 0; i < 1000; ++i) chain.op->SetPaletteFilename(0, i % 2 == 0 ? path.c_str() : L"");
        done = true;
    });
    int mixed = 0, frames = 0;
    // At least ten frames are painted even if the switching thread finishes early.
    while (!done || frames < 10) {
        ASSERT_EQ(chain.Process(), 0);
        ++frames;
        const uint8_t first = chain.Out()[0];
        // The first pixel must match one of the two palettes, and the loop below holds every other
        // pixel's luma to the first.
        if (first != greyY && first != acDefaultPalette[200].Y) ++mixed;
        for (int32_t i = 1; i < w * h; ++i) mixed += chain.Out()[2 * i] != first;
    }
    switcher.join();
    EXPECT_EQ(mixed, 0);
}
