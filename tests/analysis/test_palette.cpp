// Pixel conversions, the built-in palette and the palette file reader.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>

#include "palette.h"
#include "support/TempDir.h"

namespace {

// Values must stay in 0..255: ToYuv and ToRgb cast them to 8 bits, and 256 would silently become
// 0.
struct Rgb {
    int r, g, b;
};
struct Yuv {
    int y, u, v;
};

Yuv ToYuv(Rgb c) {
    const TYUVPixel p = RGB2YUV(RGBPIXEL(static_cast<uint8_t>(c.r), static_cast<uint8_t>(c.g), static_cast<uint8_t>(c.b)));
    return {p.Y, p.U, p.V};
}

Rgb ToRgb(Yuv c) {
    const TRGBPixel p = YUV2RGB(YUVPIXEL(static_cast<uint8_t>(c.y), static_cast<uint8_t>(c.u), static_cast<uint8_t>(c.v)));
    return {p.R, p.G, p.B};
}

// A palette file: header lines, then "Data:" and the entries.
std::string File(const std::string& header, const std::string& entries) { return header + "Data:\n" + entries; }

// Ends with a newline because File appends "Data:" directly and some tests add further header
// lines. Its Count of 3 has to match kEntries; a different number makes the load fail.
const std::string kHeader =
    "# test palette\nName: Ramp\nGroup: Tests\nFCC: RGB\nID: {01234567-89AB-CDEF-0123-456789ABCDEF}\nCount: 3\n";
const std::string kEntries = "10;20;30\n40;50;60\n70;80;90\n";

}  // namespace

TEST(YUVPalette, PixelLayouts) {
    const TRGBPixel rgb = RGBPIXEL(1, 2, 3);
    // Reading the object as bytes checks the order in memory, which the named members cannot show:
    // blue is the first byte and red the third, although RGBPIXEL takes red first.
    const auto* b = reinterpret_cast<const uint8_t*>(&rgb);
    EXPECT_EQ(b[0], 3);
    EXPECT_EQ(b[2], 1);
    const TARGBPixel argb = ARGBPIXEL(0x40, 0x30, 0x20, 0x10);
    uint32_t word = 0;
    // memcpy copies the four bytes without breaking the aliasing rules. On a little-endian machine
    // 0x40302010 means the bytes 10 20 30 40, which is blue, green, red, alpha.
    std::memcpy(&word, &argb, 4);
    EXPECT_EQ(word, 0x40302010u);
    const TRGBPixel back = RGBPIXEL(argb);
    EXPECT_EQ(back.R, 0x30);
    EXPECT_EQ(back.B, 0x10);
    EXPECT_EQ(ARGBPIXEL(9, back).A, 9);
    EXPECT_EQ(clip(-1), 0);
    EXPECT_EQ(clip(256), 255);
    EXPECT_EQ(clip(77), 77);
}

// Each row goes to YUV and back, and the way back starts from the computed YUV value, not from the
// table. The returned colour has its own column because 8-bit rounding loses something: 255,0,0
// becomes 82,90,240 and returns as 255,1,0.
TEST(YUVPalette, ConversionExamples) {
    struct Case {
        Rgb rgb;
        Yuv yuv;
        Rgb back;
    } cases[] = {
        {{255, 255, 255}, {235, 128, 128}, {255, 255, 255}},
        {{0, 0, 0}, {16, 128, 128}, {0, 0, 0}},
        {{255, 0, 0}, {82, 90, 240}, {255, 1, 0}},
    };
    for (const Case& c : cases) {
        const Yuv y = ToYuv(c.rgb);
        EXPECT_EQ(y.y, c.yuv.y);
        EXPECT_EQ(y.u, c.yuv.u);
        EXPECT_EQ(y.v, c.yuv.v);
        const Rgb r = ToRgb(y);
        EXPECT_EQ(r.r, c.back.r);
        EXPECT_EQ(r.g, c.back.g);
        EXPECT_EQ(r.b, c.back.b);
    }
    // Out of the studio range YUV2RGB clamps.
    const Rgb black = ToRgb({0, 128, 128});
    // Luma 16 and 235 already give 0 and 255 in the table above, so luma 0 and 255 lie beyond both
    // ends. Without clamping, the channels would wrap when stored in a byte.
    const Rgb white = ToRgb({255, 128, 128});
    EXPECT_EQ(black.r + black.g + black.b, 0);
    EXPECT_EQ(white.r + white.g + white.b, 3 * 255);
    // Alpha is dropped on the way to YUV and full on the way back.
    const TYUVPixel red = ARGB2YUV(ARGBPIXEL(3, 255, 0, 0));
    EXPECT_EQ(red.Y, 82);
    EXPECT_EQ(YUV2ARGB(red).A, 255);
}

TEST(YUVPalette, BuiltInIron) {
    struct Row {
        int entry;
        Yuv yuv;
        Rgb rgb;
    } rows[] = {
        {0, {16, 128, 128}, {0, 0, 0}},          {16, {30, 177, 126}, {13, 0, 115}},
        {48, {60, 180, 165}, {110, 1, 156}},     {80, {81, 163, 198}, {188, 5, 146}},
        {112, {107, 103, 202}, {224, 56, 56}},   {144, {136, 61, 193}, {244, 113, 5}},
        {176, {170, 40, 175}, {254, 175, 2}},    {208, {202, 47, 152}, {255, 229, 53}},
        {224, {221, 92, 138}, {255, 245, 166}},  {239, {235, 128, 128}, {255, 255, 255}},
    };
    TYUVPalette p;
    std::strcpy(p.Group, "kept");
    p.LoadDefault();
    // Has to be an ASSERT: the rows index p.RGB up to entry 239, which would be out of bounds in a
    // shorter table.
    ASSERT_EQ(p.Count, 240);
    EXPECT_STREQ(p.Name, "Iron");
    EXPECT_STREQ(p.Group, "kept");
    EXPECT_EQ(p.ID, GUID_DEFAULTPALETTE);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.entry);
        EXPECT_EQ(acDefaultPalette[r.entry].Y, r.yuv.y);
        EXPECT_EQ(acDefaultPalette[r.entry].U, r.yuv.u);
        EXPECT_EQ(acDefaultPalette[r.entry].V, r.yuv.v);
        EXPECT_EQ(p.RGB[r.entry].R, r.rgb.r);
        EXPECT_EQ(p.RGB[r.entry].G, r.rgb.g);
        EXPECT_EQ(p.RGB[r.entry].B, r.rgb.b);
    }
    // Brightness never falls from black to white.
    for (int i = 1; i < 240; ++i) EXPECT_GE(acDefaultPalette[i].Y, acDefaultPalette[i - 1].Y) << i;
}

// Where it can, the table tries a limit from both sides: a header line of '#' and 78 further
// characters loads, while one more makes 80 and fails. Too few and too many entries both fail, but
// text after a blank or overlong line behind the third entry no longer counts.
TEST(YUVPalette, FileRules) {
    const std::string idLine = "ID: {01234567-89AB-CDEF-0123-456789ABCDEF}\n";
    struct Case {
        const char* name;
        std::string text;
        bool loads;
        int count;  // entries of a palette that loads
    } cases[] = {
        {"well formed", File(kHeader, kEntries), true, 3},
        {"header keywords in any order",
         File("Count: 3\n" + idLine + "FCC: RGB\nName: Ramp\n", kEntries), true, 3},
        {"blanks between FCC: and RGB", File("Name: a\nFCC:   \tRGB\nCount: 3\n" + idLine, kEntries), true, 3},
        {"a character after YUV", File("Name: a\nFCC: YUVx\nCount: 3\n" + idLine, kEntries), false, 0},
        {"carriage-return line ends", "Name: a\r\nFCC: RGB\r\nCount: 3\r\n" + idLine + "Data:\r\n" + kEntries, false,
         0},
        {"identity without braces", File("Name: a\nFCC: RGB\nCount: 3\nID: 0123456789ABCDEF0123456789ABCDEF\n", kEntries),
         true, 3},
        {"no ID line", File("Name: a\nFCC: RGB\nCount: 3\n", kEntries), false, 0},
        {"ID with zero Data1", File("Name: a\nFCC: RGB\nCount: 3\nID: 00000000-0000-0000-0000-000000000001\n", kEntries),
         false, 0},
        {"count 0x10 means 16",
         File("Name: a\nFCC: YUV\nCount: 0x10\n" + idLine, [] {
             // Sixteen entries, so the case loads only if the count is read as hexadecimal. Read
             // as decimal, 0x10 would stop at the x and give 0, which another case shows to be
             // refused.
             std::string s;
             for (int i = 0; i < 16; ++i) s += "16;128;128\n";
             return s;
         }()),
         true, 16},
        {"count in octal", File("Name: a\nFCC: RGB\nCount: 03\n" + idLine, kEntries), true, 3},
        {"blank line after the entries", File(kHeader, kEntries + "\nnot an entry\n"), true, 3},
        {"no newline at the end", File(kHeader, "10;20;30\n40;50;60\n70;80;90"), true, 3},
        {"a fourth entry", File(kHeader, kEntries + "1;2;3\n"), false, 0},
        {"too few entries", File(kHeader, "10;20;30\n40;50;60\n"), false, 0},
        {"comment between entries", File(kHeader, "10;20;30\n# not counted\n40;50;60\n70;80;90\n"), true, 3},
        {"missing name", File("FCC: RGB\nCount: 3\n" + idLine, kEntries), false, 0},
        {"empty name ends the header", File("Name:   \nFCC: RGB\nCount: 3\n" + idLine, kEntries), false, 0},
        {"missing format", File("Name: a\nCount: 3\n" + idLine, kEntries), false, 0},
        {"zero count", File("Name: a\nFCC: RGB\nCount: 0\n" + idLine, ""), false, 0},
        {"negative count", File("Name: a\nFCC: RGB\nCount: -3\n" + idLine, kEntries), false, 0},
        {"count beyond 16-bit classes", File("Name: a\nFCC: RGB\nCount: 0x7fffffff\n" + idLine, kEntries), false, 0},
        {"no Data: line", "Name: a\nFCC: RGB\nCount: 3\n" + idLine + kEntries, false, 0},
        {"header line of 80 characters", File(kHeader + "#" + std::string(79, 'x') + "\n", kEntries), false, 0},
        {"header line of 79 characters", File(kHeader + "#" + std::string(78, 'x') + "\n", kEntries), true, 3},
        {"a long line ends the entries", File(kHeader, kEntries + std::string(100, '1') + "\n"), true, 3},
        {"values cut to 8 bits", File(kHeader, "266;-1;0x1FF\n40;50;60\n70;80;90\n"), true, 3},
        {"empty file", "", false, 0},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new palette for every case: the null checks for a refused file would otherwise depend
        // on whether the tables of the previous case were still there.
        TYUVPalette p;
        const std::string path = dir.Write("p.pal", c.text);
        const int32_t result = p.LoadPaletteFromFile(PathToWide(path.c_str()).c_str());
        EXPECT_EQ(result, c.loads ? 0 : PALETTE_LOAD_FAILED);
        if (c.loads) {
            ASSERT_NE(p.YUV, nullptr);
            ASSERT_NE(p.RGB, nullptr);
            EXPECT_EQ(p.Count, c.count);
        } else {
            EXPECT_EQ(p.YUV, nullptr);
            EXPECT_EQ(p.RGB, nullptr);
        }
    }
}

// One palette takes all four files in turn, and the order matters: b.pal has no Group line and
// relies on the group from a.pal, and c.pal has no ID line and follows files that had one.
TEST(YUVPalette, WhatALoadKeeps) {
    TempDir dir;
    TYUVPalette p;
    std::string path = dir.Write("a.pal", File(kHeader, kEntries));
    ASSERT_EQ(p.LoadPaletteFromFile(PathToWide(path.c_str()).c_str()), 0);
    EXPECT_STREQ(p.Name, "Ramp");
    EXPECT_STREQ(p.Group, "Tests");
    EXPECT_EQ(p.ID.Data1, 0x01234567u);
    EXPECT_EQ(p.ID.Data2, 0x89ABu);
    EXPECT_EQ(p.ID.Data3, 0xCDEFu);
    // The last sixteen hex digits fill Data4 byte by byte in the order of the text, across the
    // dash: 0123-456789ABCDEF gives 01 first and EF last.
    EXPECT_EQ(p.ID.Data4[0], 0x01);
    EXPECT_EQ(p.ID.Data4[7], 0xEF);
    // RGB entries fill the RGB table; the YUV table is computed from them.
    EXPECT_EQ(p.RGB[1].R, 40);
    EXPECT_EQ(p.RGB[1].G, 50);
    EXPECT_EQ(p.RGB[1].B, 60);
    const TYUVPixel yuv = RGB2YUV(RGBPIXEL(40, 50, 60));
    EXPECT_EQ(p.YUV[1].Y, yuv.Y);
    EXPECT_EQ(p.YUV[1].V, yuv.V);

    // YUV entries the other way round.
    path = dir.Write("b.pal", File("Name: y\nFCC: YUV\nCount: 1\nID: 11111111222233334444555555555555\n", "82;90;240\n"));
    ASSERT_EQ(p.LoadPaletteFromFile(PathToWide(path.c_str()).c_str()), 0);
    EXPECT_EQ(p.YUV[0].V, 240);
    EXPECT_EQ(p.RGB[0].R, 255);
    EXPECT_EQ(p.RGB[0].G, 1);
    EXPECT_STREQ(p.Group, "Tests") << "a file without Group: keeps the old group";

    // A failed load keeps what it read, without tables; a name longer than the field is cut to 31.
    path = dir.Write("c.pal", File("Name: " + std::string(40, 'n') + "\nFCC: RGB\nCount: 2\n", kEntries));
    EXPECT_EQ(p.LoadPaletteFromFile(PathToWide(path.c_str()).c_str()), PALETTE_LOAD_FAILED);
    EXPECT_EQ(std::string(p.Name), std::string(31, 'n'));
    // Count holds the 2 from the header although the load failed, so a caller has to go by the
    // result, not by Count. The ID, in contrast, is zeroed rather than left over from b.pal.
    EXPECT_EQ(p.Count, 2);
    EXPECT_EQ(p.ID.Data1, 0u);

    // A value after the values of an entry is ignored, as "%i;%i;%i" ignores it.
    path = dir.Write("d.pal", File(kHeader, "1;2;3 trailing\n4;5;6;7\n7;8;9\n"));
    EXPECT_EQ(p.LoadPaletteFromFile(PathToWide(path.c_str()).c_str()), 0);
}

TEST(YUVPalette, FilesThatAreNotPaletteFiles) {
    TempDir dir;
    TYUVPalette p;
    EXPECT_EQ(p.LoadPaletteFromFile(dir.WideFile("missing.pal").c_str()), PALETTE_LOAD_FAILED);
    EXPECT_EQ(p.LoadPaletteFromFile(dir.WidePath().c_str()), PALETTE_LOAD_FAILED) << "a directory";
    EXPECT_EQ(p.LoadPaletteFromFile(nullptr), PALETTE_LOAD_FAILED);

    // A FIFO in the palette's place: refused at once, no writer needed.
    const std::string fifo = dir.File("fifo.pal");
    // Opening a FIFO for reading normally blocks until someone opens it for writing. Nobody does
    // here, so a loader that simply opened the path would hang the test instead of failing it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(p.LoadPaletteFromFile(PathToWide(fifo.c_str()).c_str()), PALETTE_LOAD_FAILED);

    // A file larger than any palette is not read.
    std::string big = File(kHeader, kEntries);
    // The text starts as a valid palette, and a long line after the entries is otherwise accepted,
    // so size is the only reason to refuse it. Header and entries come on top of MaxFileSize,
    // which puts the file over the limit.
    big += std::string(static_cast<size_t>(TYUVPalette::MaxFileSize), '#');
    const std::string path = dir.Write("big.pal", big);
    EXPECT_EQ(p.LoadPaletteFromFile(PathToWide(path.c_str()).c_str()), PALETTE_LOAD_FAILED);
    // The big file begins with a name, so an empty Name shows that the header was not parsed. This
    // works only while no earlier call in this test loads a name into p.
    EXPECT_EQ(p.Name[0], '\0');
}
