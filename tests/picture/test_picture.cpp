// Colouring, crosshairs, overlay texts, the window-less canvas and the PNG writer.
#include <gtest/gtest.h>

#include <png.h>

#include <cmath>
#include <string>
#include <vector>

#include "ImageBuilder.h"
#include "Palette.h"
#include "PngWriter.h"
#include "SnapshotCanvas.h"
#include "ViewerPicture.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using calorix::ImageBuilder;
using calorix::Iron;

namespace {

// The match is exact, so a pixel blended with the picture beneath it does not count as green. The
// crosshair and text tests rely on this to tell drawn pixels from image pixels.
bool IsGreen(const uint8_t* p) { return p[0] == 0 && p[1] == 255 && p[2] == 0; }

// The index is not checked here, so callers must pass one from 0 to 239, the first and last
// entries used in these tests.
bool IsEntry(const uint8_t* p, int index) {
    return p[0] == Iron[index][0] && p[1] == Iron[index][1] && p[2] == Iron[index][2];
}

}  // namespace

// Compares fixed sample rows, one every 32 entries plus the last, with literal colours, then
// bounds the step between neighbours so that a wrong entry between two samples shows up as a jump.
TEST(Palette, CheckRows) {
    struct Row {
        int index;
        uint8_t r, g, b;
    } rows[] = {{0, 0, 0, 46},       {32, 15, 0, 119},     {64, 130, 0, 157},
                {96, 202, 18, 134},  {128, 236, 84, 9},    {160, 251, 150, 0},
                {192, 254, 219, 19}, {224, 255, 248, 197}, {239, 255, 248, 223}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.index);
        EXPECT_EQ(Iron[r.index][0], r.r);
        EXPECT_EQ(Iron[r.index][1], r.g);
        EXPECT_EQ(Iron[r.index][2], r.b);
    }
    // Between the rows the palette moves in small steps: no jumps, no repeated neighbours bands.
    for (int i = 1; i < calorix::PaletteSize; ++i)
        for (int c = 0; c < 3; ++c) EXPECT_LE(std::abs(Iron[i][c] - Iron[i - 1][c]), 8) << i << " channel " << c;
}

// Values outside the range are clamped to the ends, and the result is cut down rather than
// rounded: 1000 lies halfway between 800 and 1200, and half of 239 is 119.5, which gives 119.
TEST(ImageBuilder, ChangeScale) {
    struct Case {
        float v, lo, hi;
        int expected;
    } cases[] = {
        {1300, 800, 1200, 239}, {700, 800, 1200, 0}, {800, 800, 1200, 0}, {1200, 800, 1200, 239},
        {1000, 800, 1200, 119}, {1000, 1000, 1000, 0},  // lower = upper: the first entry
    };
    for (const Case& c : cases) EXPECT_EQ(ImageBuilder::changeScale(c.v, c.lo, c.hi, 0, 239), c.expected) << c.v;
}

TEST(ImageBuilder, FixedRangeAndBackFromDynamic) {
    ImageBuilder b;
    EXPECT_EQ(b.getLowerBound(), 800);
    EXPECT_EQ(b.getUpperBound(), 1200);
    // Temperatures are held as tenths of a degree with 1000 added: -20.5 becomes -205 + 1000 =
    // 795, and 100 becomes 1000 + 1000 = 2000. The default bounds of 800 and 1200 are therefore
    // -20 and 20 degrees.
    b.setTemperatureRange(-20.5f, 100.0f);
    EXPECT_EQ(b.getLowerBound(), 795);
    EXPECT_EQ(b.getUpperBound(), 2000);
    b.setSize(4, 4);
    std::vector<uint16_t> temps(16, 1200);
    temps[0] = 1000;
    std::vector<uint8_t> rgb(4 * 4 * 3);
    // Under dynamic scaling the bounds come from the converted image, here its one pixel of 1000
    // and the rest at 1200, so those two values must land on the first and last palette entries.
    b.setDynamicScaling(true);
    b.convertTemperatureToPalette(temps.data(), rgb.data());
    EXPECT_EQ(b.getLowerBound(), 1000);
    EXPECT_EQ(b.getUpperBound(), 1200);
    EXPECT_TRUE(IsEntry(&rgb[0], 0));
    EXPECT_TRUE(IsEntry(&rgb[3], 239));
    // The fixed range has to survive the dynamic phase: switching back restores 795 and 2000
    // without another call to setTemperatureRange and without converting an image.
    b.setDynamicScaling(false);
    EXPECT_EQ(b.getLowerBound(), 795);
    EXPECT_EQ(b.getUpperBound(), 2000);
}

// With all pixels at 1234 the lower and upper bounds coincide, the case in which a plain scaling
// would divide by zero. The buffer starts at 7, which is no part of entry 0, so a pixel left
// unwritten fails too.
TEST(ImageBuilder, UniformImageUnderDynamicScalingIsFirstEntry) {
    ImageBuilder b;
    b.setSize(8, 6);
    b.setDynamicScaling(true);
    std::vector<uint16_t> temps(48, 1234);
    std::vector<uint8_t> rgb(8 * 6 * 3, 7);
    b.convertTemperatureToPalette(temps.data(), rgb.data());
    for (size_t i = 0; i < 48; ++i) ASSERT_TRUE(IsEntry(&rgb[3 * i], 0)) << i;
}

// 0x8000 marks a pixel without a valid temperature: the dynamic scale spans the others only, and
// an image of nothing else leaves it where it was.
TEST(ImageBuilder, DynamicScaleLeavesOutInvalidPixels) {
    ImageBuilder b;
    b.setSize(4, 1);
    b.setDynamicScaling(true);
    std::vector<uint8_t> rgb(4 * 3);
    // As a number 0x8000 is 32768, so counting it would lift the upper bound far above 1300 and
    // press both valid pixels into the lowest colours.
    const uint16_t temps[4] = {0x8000, 1100, 1300, 0x8000};
    b.convertTemperatureToPalette(temps, rgb.data());
    EXPECT_EQ(b.getLowerBound(), 1100);
    EXPECT_EQ(b.getUpperBound(), 1300);
    EXPECT_TRUE(IsEntry(&rgb[3], 0));
    EXPECT_TRUE(IsEntry(&rgb[6], 239));
    // With no valid pixel there is no minimum or maximum to take, so the bounds of the previous
    // image, 1100 and 1300, must stay.
    const uint16_t none[4] = {0x8000, 0x8000, 0x8000, 0x8000};
    b.convertTemperatureToPalette(none, rgb.data());
    EXPECT_EQ(b.getLowerBound(), 1100);
    EXPECT_EQ(b.getUpperBound(), 1300);
}

TEST(ImageBuilder, RowsAreStridePixelsApartAndPaddingUntouched) {
    ImageBuilder b;
    b.setSize(162, 3);
    b.setDynamicScaling(true);
    // The output stride is the width rounded up to a multiple of 4 pixels, 162 to 164, while the
    // temperatures stay packed at 162 per row. Buffers for the colours must be sized by the
    // stride, not by the width.
    ASSERT_EQ(b.getStride(), 164u);
    std::vector<uint16_t> temps(162 * 3);
    // Each row repeats the same ramp from 800 to 800 + 161 * 2 = 1122. A row read or written at
    // the wrong offset would therefore not begin with entry 0 and end with entry 239.
    for (size_t i = 0; i < temps.size(); ++i) temps[i] = static_cast<uint16_t>(800 + (i % 162) * 2);
    std::vector<uint8_t> rgb(164 * 3 * 3, 0x5A);
    b.convertTemperatureToPalette(temps.data(), rgb.data());
    for (uint32_t y = 0; y < 3; ++y) {
        const uint8_t* row = &rgb[y * 164 * 3];
        EXPECT_TRUE(IsEntry(row, 0));
        EXPECT_TRUE(IsEntry(row + 161 * 3, 239));
        // The two padding pixels are bytes 486 to 491 of the row and must keep the 0x5A they were
        // filled with.
        for (int k = 162 * 3; k < 164 * 3; ++k) EXPECT_EQ(row[k], 0x5A) << "padding of row " << y;
    }
}

TEST(ImageBuilder, CrosshairIsThirteenGreenPixels) {
    ImageBuilder b;
    b.setSize(20, 20);
    std::vector<uint8_t> rgb(20 * 20 * 3, 0);
    b.drawCrosshair(rgb.data(), 10, 8);
    int green = 0;
    for (uint32_t y = 0; y < 20; ++y)
        for (uint32_t x = 0; x < 20; ++x) {
            // Each arm reaches 3 pixels to both sides of the centre, making two lines of 7 that
            // share one pixel: 7 + 7 - 1 = 13.
            const bool onCross = (y == 8 && x >= 7 && x <= 13) || (x == 10 && y >= 5 && y <= 11);
            EXPECT_EQ(IsGreen(&rgb[(y * 20 + x) * 3]), onCross) << x << "," << y;
            green += onCross;
        }
    EXPECT_EQ(green, 13);
}

TEST(ImageBuilder, CrosshairAtTheEdgeStaysInsideTheImage) {
    ImageBuilder b;
    b.setSize(6, 5);  // stride 8
    const size_t size = 8 * 5 * 3;
    // The image takes 8 * 5 * 3 = 120 bytes and sits between two guards of 100 bytes each, so a
    // write just outside it is seen instead of damaging other memory.
    std::vector<uint8_t> buffer(size + 200, 0x11);
    uint8_t* rgb = buffer.data() + 100;
    b.drawCrosshair(rgb, 0, 0);
    // The crosshairs are centred on the first and the last pixel. Unclipped, the arms of the first
    // would reach to negative coordinates and those of the second past the last row and column.
    b.drawCrosshair(rgb, 5, 4);
    for (size_t i = 0; i < 100; ++i) {
        ASSERT_EQ(buffer[i], 0x11) << "before the image";
        ASSERT_EQ(buffer[100 + size + i], 0x11) << "after the image";
    }
    EXPECT_TRUE(IsGreen(rgb));
    EXPECT_TRUE(IsGreen(rgb + (4 * 8 + 5) * 3));
    EXPECT_FALSE(IsGreen(rgb + (0 * 8 + 6) * 3)) << "padding column";
}

TEST(Canvas, TextsAreLimitedCutAndReplaced) {
    vizor::SnapshotCanvas c(96, 60);
    // The canvas holds ten texts, so the eleventh is dropped and the last one kept is "9".
    for (int i = 0; i < 11; ++i) c.addText(std::to_string(i).c_str(), i, i);
    ASSERT_EQ(c.textCount(), 10);
    EXPECT_STREQ(c.text(9).text, "9");
    c.clearText();
    EXPECT_EQ(c.textCount(), 0);
    // A longer text goes in before the shorter one, so that characters left over from "-100.0"
    // would show up behind "1.5".
    c.addText("-100.0", 1, 2);
    c.clearText();
    c.addText("1.5", 3, 4);
    EXPECT_STREQ(c.text(0).text, "1.5");
    EXPECT_EQ(c.text(0).x, 3u);
    EXPECT_EQ(c.text(0).y, 4u);
    // A text is cut to 255 characters. It has index 1 because "1.5" is still in place, and
    // building a std::string from it requires the cut text to end with a zero.
    const std::string longText(300, '7');
    c.addText(longText.c_str(), 0, 0);
    EXPECT_EQ(std::string(c.text(1).text), longText.substr(0, 255));
}

TEST(SnapshotCanvas, ImageFillsTheViewAndTextsAreGreen) {
    vizor::SnapshotCanvas c(960, 600);
    // The rows follow one another without padding, top row first. Stretched to 960 x 600, each of
    // the four pixels covers 480 x 300, and no colour among them is the pure green of the texts.
    const uint8_t image[2 * 2 * 3] = {255, 0, 0, 0, 0, 255, 10, 20, 30, 200, 200, 200};
    // Texts are collected first and put on the picture by draw, so this call has to come before
    // it.
    c.addText("25.5", 100, 100);
    c.draw(image, 2, 2, 3);
    ASSERT_TRUE(c.hasPicture());
    const std::vector<uint8_t>& p = c.picture();
    auto at = [&](uint32_t x, uint32_t y) { return &p[(static_cast<size_t>(y) * 960 + x) * 3]; };
    EXPECT_EQ(at(0, 0)[0], 255);
    EXPECT_EQ(at(959, 0)[2], 255);
    EXPECT_EQ(at(0, 599)[1], 20);
    EXPECT_EQ(at(959, 599)[0], 200);
    // These two neighbours lie on either side of the point where the four blocks meet. They keep
    // the plain colours of the first and last pixel, so the image is enlarged without blending.
    EXPECT_EQ(at(479, 299)[0], 255);
    EXPECT_EQ(at(480, 300)[0], 200);
    // The text stands on its base line 100 pixels above the bottom, from x = 100 on.
    int inside = 0, outside = 0;
    for (uint32_t y = 0; y < 600; ++y)
        for (uint32_t x = 0; x < 960; ++x) {
            if (!IsGreen(at(x, y))) continue;
            // The text's y counts from the bottom, so its base line is row 599 - 100 = 499. Four
            // characters of 12 pixels span columns 100 to 147, and the glyphs may use rows 484 to
            // 499.
            const bool box = x >= 100 && x < 100 + 4 * 12 && y <= 599 - 100 && y >= 599 - 100 - 15;
            (box ? inside : outside)++;
        }
    EXPECT_GT(inside, 40);
    EXPECT_EQ(outside, 0);
}

TEST(SnapshotCanvas, UnsupportedChannelsDrawNoImage) {
    vizor::SnapshotCanvas c(96, 60);
    const uint8_t image[4] = {255, 255, 255, 255};
    // The capture has to exist before draw is called, since the warning is logged during that
    // call.
    LogCapture log;
    testing::internal::CaptureStdout();
    c.draw(image, 1, 2, 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "a library leaves standard output alone";
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0].level, llWarning);
    EXPECT_EQ(log.Lines()[0].text, "a picture of 2 channels is not drawn (1 or 3 are)");
    for (uint8_t b : c.picture()) ASSERT_EQ(b, 0);
    // The same four bytes now serve as a 2 x 2 image of one channel, and the canvas must still
    // draw after the refused picture.
    c.draw(image, 2, 2, 1);
    EXPECT_EQ(c.picture()[0], 255) << "one channel draws as grey";
}

TEST(PngWriter, WritesWhatIsReadBack) {
    TempDir dir;
    const std::string path = dir.File("picture.png");
    // A row is 7 * 3 = 21 bytes, not a multiple of 4, so a writer that assumed padded rows would
    // shift the picture. The values wrap at 256, as 37 * 7 = 259 becomes 3.
    std::vector<uint8_t> rgb(7 * 5 * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 7);
    ASSERT_TRUE(WritePng(path, rgb.data(), 7, 5));
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
    // The format must be set before PNG_IMAGE_SIZE and the final read, because both use it to work
    // out the size and layout of the decoded rows.
    image.format = PNG_FORMAT_RGB;
    EXPECT_EQ(image.width, 7u);
    EXPECT_EQ(image.height, 5u);
    std::vector<uint8_t> back(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, back.data(), 0, nullptr));
    EXPECT_EQ(back, rgb);
    // Failures are reported by the return value: first a directory that does not exist, then a
    // width of zero.
    EXPECT_FALSE(WritePng(dir.File("no/such/dir.png"), rgb.data(), 7, 5));
    EXPECT_FALSE(WritePng(path, rgb.data(), 0, 5));
}

TEST(ImageBuilder, DynamicScaleWidensAtOnceNarrowsGraduallyAndLocks) {
    ImageBuilder b;
    b.setSize(2, 1);
    std::vector<uint8_t> rgb(4 * 3);
    b.setDynamicScaling(true);
    // The factor is the share of the remaining distance that a bound moves inwards with each
    // image.
    b.setScaleFollowing(0.25f);
    auto frame = [&](uint16_t lo, uint16_t hi) {
        const uint16_t temps[2] = {lo, hi};
        b.convertTemperatureToPalette(temps, rgb.data());
    };
    frame(1000, 1400);  // the first image is taken as it is
    EXPECT_EQ(b.getLowerBound(), 1000);
    EXPECT_EQ(b.getUpperBound(), 1400);
    // The lower bound goes from 1000 to 1000 + 0.25 * 100 = 1025, the upper from 1400 to 1400 -
    // 0.25 * 100 = 1375.
    frame(1100, 1300);  // narrows a quarter of the way
    EXPECT_EQ(b.getLowerBound(), 1025);
    EXPECT_EQ(b.getUpperBound(), 1375);
    frame(900, 1500);  // widens at once
    EXPECT_EQ(b.getLowerBound(), 900);
    EXPECT_EQ(b.getUpperBound(), 1500);
    EXPECT_TRUE(IsEntry(&rgb[0], 0));
    EXPECT_TRUE(IsEntry(&rgb[3], 239));
    // While locked, the bounds ignore the image but still colour it: 1200 lies halfway between 900
    // and 1500 and gets entry 119.
    b.lockRange(true);
    frame(1200, 1250);
    EXPECT_EQ(b.getLowerBound(), 900);
    EXPECT_EQ(b.getUpperBound(), 1500);
    EXPECT_TRUE(IsEntry(&rgb[0], ImageBuilder::changeScale(1200, 900, 1500, 0, 239)));
    b.lockRange(false);
    // Following resumes from the locked bounds: 900 + 0.25 * 300 = 975, and 1500 - 0.25 * 250 =
    // 1437.5, which is reported rounded as 1438.
    frame(1200, 1250);
    EXPECT_EQ(b.getLowerBound(), 975);
    EXPECT_EQ(b.getUpperBound(), 1438);
    // Switching dynamic scaling on again starts from the next image.
    b.setDynamicScaling(true);
    frame(1200, 1250);
    EXPECT_EQ(b.getLowerBound(), 1200);
    EXPECT_EQ(b.getUpperBound(), 1250);
}

TEST(ImageBuilder, PaletteIsChosen) {
    ImageBuilder b;
    b.setSize(2, 1);
    // This range is 1000 to 1100 in raw values, so the two pixels sit exactly on the bounds and
    // take the first and last entries.
    b.setTemperatureRange(0.0f, 10.0f);
    const uint16_t temps[2] = {1000, 1100};
    std::vector<uint8_t> rgb(4 * 3);
    b.setPalette(calorix::Palettes[2].rgb);
    b.convertTemperatureToPalette(temps, rgb.data());
    EXPECT_STREQ(calorix::Palettes[2].name, "grey");
    EXPECT_EQ(rgb[0], 0);
    EXPECT_EQ(rgb[3], 239);
    EXPECT_EQ(rgb[4], 239);
    // Every palette runs in small steps from dark to bright.
    for (const calorix::NamedPalette& p : calorix::Palettes) {
        const auto brightness = [&](int i) { return p.rgb[i][0] + p.rgb[i][1] + p.rgb[i][2]; };
        EXPECT_LT(brightness(0), brightness(239)) << p.name;
        for (int i = 1; i < calorix::PaletteSize; ++i)
            for (int c = 0; c < 3; ++c) ASSERT_LE(std::abs(p.rgb[i][c] - p.rgb[i - 1][c]), 8) << p.name << " " << i;
    }
}

TEST(ViewerPicture, ImageKeepsItsAspectRatioBesideTheBar) {
    struct Case {
        uint32_t w, h;
        vizor::ViewerPicture::Area area;
    } cases[] = {
        {160, 120, {0, 0, 800, 600}},    // 4:3 fills the height
        {382, 288, {0, 0, 796, 600}},
        {640, 120, {0, 225, 800, 150}},  // a wide image fills the width, centred vertically
    };
    // The image gets at most 800 x 600 of the view and keeps one scale for both directions. For
    // 382 x 288 the height decides: 382 * 600 / 288 = 795.8, rounded to 796. For 640 x 120 the
    // width decides: 800 / 640 = 1.25 gives a height of 150, and (600 - 150) / 2 = 225 rows stay
    // free above.
    for (const Case& c : cases) {
        vizor::ViewerPicture p;
        p.setImageSize(c.w, c.h);
        const auto& a = p.imageArea();
        EXPECT_EQ(a.x, c.area.x) << c.w;
        EXPECT_EQ(a.y, c.area.y) << c.w;
        EXPECT_EQ(a.width, c.area.width) << c.w;
        EXPECT_EQ(a.height, c.area.height) << c.w;
        EXPECT_LE(a.x + a.width, p.barArea().x) << "the image stays left of the bar";
    }
    // Image pixel centres: 5 x 5 view pixels each for 160 x 120.
    vizor::ViewerPicture p;
    p.setImageSize(160, 120);
    // Pixel 0 covers view columns 0 to 4 with its centre at 2, and row 119 has its centre at 119 *
    // 5 + 2 = 597.
    EXPECT_EQ(p.viewX(0), 2u);
    EXPECT_EQ(p.viewY(119), 597u);
    std::vector<uint8_t> image(160 * 120 * 3, 0);
    image[(119 * 160 + 159) * 3] = 200;  // the last pixel
    p.drawImage(image.data(), 160);
    // The last image pixel covers columns 795 to 799 and rows 595 to 599. This is its far corner,
    // so the next three bytes already belong to column 800, outside the image.
    const uint8_t* last = p.data() + (static_cast<size_t>(599) * 960 + 799) * 3;
    EXPECT_EQ(last[0], 200);
    EXPECT_EQ(last[3], 0) << "the side column stays clear";
}

TEST(ViewerPicture, ColourBarRisesAndLabelsHaveDarkBackings) {
    vizor::ViewerPicture p;
    p.setImageSize(160, 120);
    p.drawColourBar(Iron, -5.0f, 70.0f);
    const auto& bar = p.barArea();
    auto at = [&](uint32_t x, uint32_t y) { return p.data() + (static_cast<size_t>(y) * 960 + x) * 3; };
    EXPECT_TRUE(IsEntry(at(bar.x + 3, bar.y + bar.height - 1), 0));
    EXPECT_TRUE(IsEntry(at(bar.x + 3, bar.y), 239));
    EXPECT_TRUE(IsEntry(at(bar.x + 3, bar.y + bar.height / 2), 119));
    // A tick every 10 degrees from 0 to 70, each labelled in white: the 0 tick lies 5/75 of the
    // bar above its bottom.
    const uint32_t zero = bar.y + bar.height - 1 - static_cast<uint32_t>(std::lround(5.0 / 75.0 * (bar.height - 1)));
    const uint8_t* tick = at(bar.x + bar.width + 2, zero);
    EXPECT_EQ(tick[0], 255);
    EXPECT_EQ(tick[1], 255);
    EXPECT_EQ(tick[2], 255);
    int white = 0;
    // The label is searched for within 10 rows of its tick, starting 12 pixels right of the bar so
    // that the tick itself is not counted.
    for (uint32_t y = zero - 10; y <= zero + 10; ++y)
        for (uint32_t x = bar.x + bar.width + 12; x < 960; ++x) white += at(x, y)[0] == 255 && at(x, y)[1] == 255;
    // The literal is split because a hexadecimal escape takes in as many hex digits as follow, and
    // C is one.
    EXPECT_GT(white, 30) << "the label 0\xB0" "C";

    // A label on a white image stays readable: black around white glyphs.
    vizor::ViewerPicture q;
    q.setImageSize(2, 2);
    const std::vector<uint8_t> image(2 * 2 * 3, 255);
    q.drawImage(image.data(), 2);
    q.drawLabel("24.0\xB0" "C", 100, 100);
    int black = 0, bright = 0;
    // The searched box is the label's six characters of 12 pixels with a margin of 3 on each side,
    // columns 97 to 174, and rows 97 to 116. On a white image the black pixels in it can come from
    // the backing alone.
    for (uint32_t y = 97; y < 117; ++y)
        for (uint32_t x = 97; x < 100 + 6 * 12 + 3; ++x) {
            const uint8_t* px = q.data() + (static_cast<size_t>(y) * 960 + x) * 3;
            (px[0] == 0 ? black : bright)++;
        }
    EXPECT_GT(black, 600);
    EXPECT_GT(bright, 60);
    EXPECT_EQ(q.data()[(static_cast<size_t>(96) * 960 + 100) * 3], 255) << "the backing ends at the label";
}
