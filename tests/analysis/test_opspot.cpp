// Hot and cold spot search on synthetic temperature images: positions, exclude areas, invalid
// pixels, the temperature window, the stage sequence and refused sizes.
#include <gtest/gtest.h>

#include <vector>

#include "OpSpot.h"
#include "SingleOpChain.h"

namespace {

struct Report {
    uint16_t imager;
    int32_t x, y;
};
std::vector<Report> g_hot;
std::vector<Report> g_cold;

void OnHot(uint16_t imager, int32_t x, int32_t y) { g_hot.push_back({imager, x, y}); }
void OnCold(uint16_t imager, int32_t x, int32_t y) { g_cold.push_back({imager, x, y}); }

constexpr int16_t kBackground = 1200;  // 20 degrees in tenths with offset

struct Chain : SingleOpChain<OpSpot> {
    explicit Chain(int32_t w = 32, int32_t h = 24) : SingleOpChain(w, h, opSpot) {
        g_hot.clear();
        g_cold.clear();
        global.ImgIndex = 3;
        global.TempRangeDecimal = 1;
        Fill(kBackground);
        EXPECT_EQ(op->SetCallback_OnHotspot(OnHot), 0);
        EXPECT_EQ(op->SetCallback_OnColdspot(OnCold), 0);
    }
    // A 3 x 3 block centred at (x, y).
    void Block(int32_t x, int32_t y, int16_t value) {
        for (int32_t dy = -1; dy <= 1; ++dy)
            for (int32_t dx = -1; dx <= 1; ++dx) At(x + dx, y + dy) = value;
    }
    // Frames until one search of each enabled kind has run (three stages each).
    void Search(int frames = 3) {
        for (int i = 0; i < frames; ++i) ASSERT_EQ(Process(), 0);
    }
};

void ExpectLast(const std::vector<Report>& reports, int32_t x, int32_t y) {
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().imager, 3);
    EXPECT_EQ(reports.back().x, x);
    EXPECT_EQ(reports.back().y, y);
}

}  // namespace

TEST(OpSpot, HotAreaPositions) {
    struct Case {
        const char* name;
        tagSIZE size;
        std::vector<tagPOINT> warm;  // pixels at 30 degrees
        tagPOINT hottest;            // the pixel at 40 degrees
        tagPOINT spot;
    } cases[] = {
        {"a single pixel with 1 x 1", {1, 1}, {}, {17, 9}, {17, 9}},
        {"3 x 3: top-left corner plus (1, 1)", {3, 3}, {{11, 5}, {12, 5}, {13, 5}, {11, 7}, {12, 7}, {13, 7}}, {12, 6},
         {12, 6}},
        {"3 x 3: among equal areas the first in row order", {3, 3}, {}, {12, 6}, {11, 5}},
        {"3 x 3 at the image's corner", {3, 3}, {}, {31, 23}, {30, 22}},
        {"2 x 2: top-left corner plus (1, 1)", {2, 2}, {{5, 5}}, {6, 6}, {6, 6}},
        {"5 x 3 at the top-left edge", {5, 3}, {}, {0, 0}, {2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Chain chain;
        for (const tagPOINT& p : c.warm) chain.At(p.x, p.y) = 1300;
        chain.At(c.hottest.x, c.hottest.y) = 1400;
        ASSERT_EQ(chain.op->SetHotSpotPickerSize(c.size), 0);
        chain.Search();
        ASSERT_EQ(g_hot.size(), 1u);
        ExpectLast(g_hot, c.spot.x, c.spot.y);
        EXPECT_EQ(chain.op->HotSpot.x, c.spot.x);
        EXPECT_TRUE(g_cold.empty());
    }
}

TEST(OpSpot, ReportsOnlyChanges) {
    Chain chain;
    ASSERT_EQ(chain.op->SetHotSpotPickerSize({3, 3}), 0);
    chain.Search(30);
    ASSERT_EQ(g_hot.size(), 1u) << "a uniform image: the first area, once";
    ExpectLast(g_hot, 1, 1);

    Chain single;
    ASSERT_EQ(single.op->SetHotSpotPickerSize({1, 1}), 0);
    single.Search(30);
    EXPECT_TRUE(g_hot.empty()) << "(0, 0) is where the search starts";

    // Without a callback the search runs and remembers nothing.
    Chain silent;
    silent.op->OnHotspot = nullptr;
    silent.At(4, 4) = 1500;
    ASSERT_EQ(silent.op->SetHotSpotPickerSize({1, 1}), 0);
    silent.Search();
    EXPECT_EQ(silent.op->HotSpot.x, 0);
    EXPECT_EQ(silent.op->SetCallback_OnHotspot(nullptr), E_POINTER);
    EXPECT_EQ(silent.op->SetCallback_OnColdspot(nullptr), E_POINTER);
}

TEST(OpSpot, AreasThatDoNotCount) {
    {
        SCOPED_TRACE("an exclude rectangle over the hot spot");
        Chain chain;
        chain.Block(20, 10, 1500);
        chain.Block(5, 15, 1400);
        ASSERT_EQ(chain.op->SetHotSpotPickerSize({3, 3}), 0);
        chain.Search();
        ExpectLast(g_hot, 20, 10);
        const tagRECT over{20, 10, 20, 10};
        ASSERT_EQ(chain.op->SetSpotExcludeAreas(1, &over), 0);
        chain.Search();
        ExpectLast(g_hot, 5, 15);
        // Cleared again: back to the hottest.
        ASSERT_EQ(chain.op->SetSpotExcludeAreas(0, nullptr), 0);
        chain.Search();
        ExpectLast(g_hot, 20, 10);
        // Rectangles partly outside the image are clipped; a null list with a count clears the mask.
        const tagRECT outside[] = {{-100, -100, 21, 11}, {40, 40, 1000, 1000}};
        ASSERT_EQ(chain.op->SetSpotExcludeAreas(2, outside), 0);
        chain.Search();
        ExpectLast(g_hot, 5, 15);
        EXPECT_EQ(chain.op->SetSpotExcludeAreas(1, nullptr), E_POINTER);
        chain.Search();
        ExpectLast(g_hot, 20, 10);
        EXPECT_EQ(chain.op->SetSpotExcludeAreas(-1, outside), E_INVALIDARG);
    }
    {
        SCOPED_TRACE("an invalid pixel");
        Chain chain;
        chain.At(20, 10) = 1500;
        chain.At(21, 10) = static_cast<int16_t>(0x8000);
        chain.At(5, 15) = 1400;
        ASSERT_EQ(chain.op->SetHotSpotPickerSize({2, 2}), 0);
        chain.Search();
        // Both 2 x 2 areas with (20, 10) and without (21, 10) lie left of it.
        ExpectLast(g_hot, 20, 10);
        chain.At(19, 10) = static_cast<int16_t>(0x8000);
        chain.At(20, 11) = static_cast<int16_t>(0x8000);
        chain.Search();
        ExpectLast(g_hot, 5, 15);
    }
    {
        SCOPED_TRACE("the temperature window");
        Chain chain;
        chain.At(20, 10) = 1500;  // 50 degrees
        chain.At(5, 15) = 1400;   // 40 degrees
        chain.At(8, 3) = 1000;    // 0 degrees
        ASSERT_EQ(chain.op->SetHotSpotPickerSize({1, 1}), 0);
        ASSERT_EQ(chain.op->SetColdSpotPickerSize({1, 1}), 0);
        ASSERT_EQ(chain.op->SetRelativeTemps(10.0f, 45.0f, 0x04 | 0x08), 0);
        EXPECT_EQ(chain.op->SpotTempLow, 1100);
        EXPECT_EQ(chain.op->SpotTempHigh, 1450);
        chain.Search(6);
        ExpectLast(g_hot, 5, 15);
        // Inside the window the coldest is the background, first at (0, 0): where the search starts.
        EXPECT_TRUE(g_cold.empty());
        ASSERT_EQ(chain.op->SetRelativeTemps(10.0f, 45.0f, 0x04 | 0x01 | 0x02 | 0x10 | 0x20), 0);
        EXPECT_EQ(chain.op->SpotTempHigh, 2147483647);
        chain.Search(6);
        ExpectLast(g_hot, 20, 10);
        ASSERT_EQ(chain.op->SetRelativeTemps(10.0f, 45.0f, 0), 0);
        EXPECT_EQ(chain.op->SpotTempLow, -2147483647 - 1);
        chain.Search(6);
        ExpectLast(g_cold, 8, 3);
        // A bound above what tenths hold is their highest code, 32767 (3176.7 degrees), and so
        // still above every pixel: a wrapped code would have shut every area out.
        ASSERT_EQ(chain.op->SetRelativeTemps(-500.0f, 5000.0f, 0x04 | 0x08), 0);
        EXPECT_EQ(chain.op->SpotTempLow, 0);
        EXPECT_EQ(chain.op->SpotTempHigh, 32767);
        chain.At(20, 10) = 1600;
        chain.Search(6);
        ExpectLast(g_hot, 20, 10);
    }
}

TEST(OpSpot, AreaSumsBeyond32Bits) {
    // 260 x 260 areas of 31767: the sum of the left area just fits into 32 bits, the right one's
    // brighter column takes it beyond.
    Chain chain(261, 260);
    chain.Fill(31767);
    for (int32_t y = 0; y < 260; ++y) chain.At(260, y) = 32767;
    ASSERT_EQ(chain.op->SetHotSpotPickerSize({260, 260}), 0);
    chain.Search();
    ExpectLast(g_hot, 131, 130);
}

TEST(OpSpot, StagesSpreadOverFrames) {
    Chain chain;
    chain.At(20, 10) = 1500;
    chain.At(3, 4) = 900;
    ASSERT_EQ(chain.op->SetHotSpotPickerSize({1, 1}), 0);
    EXPECT_EQ(chain.op->Stage, 1);
    ASSERT_EQ(chain.op->SetColdSpotPickerSize({1, 1}), 0);
    EXPECT_EQ(chain.op->Stage, 1);
    chain.Search(2);
    EXPECT_TRUE(g_hot.empty()) << "two frames: the hot search is in its last stage";
    chain.Search(1);
    ASSERT_EQ(g_hot.size(), 1u);
    EXPECT_EQ(chain.op->Stage, 4);
    chain.Search(2);
    EXPECT_TRUE(g_cold.empty());
    chain.Search(1);
    ExpectLast(g_cold, 3, 4);
    EXPECT_EQ(chain.op->Stage, 1);

    // The three stages describe the frame of the first: a change after it shows one search later.
    chain.At(20, 10) = kBackground;
    chain.At(25, 20) = 1500;
    chain.Search(1);
    chain.At(25, 20) = kBackground;
    chain.At(10, 10) = 1600;
    chain.Search(2);
    ExpectLast(g_hot, 25, 20);

    // The image is untouched and published in place.
    EXPECT_EQ(chain.op->Buffer, chain.device->Buffer);
    EXPECT_EQ(chain.At(10, 10), 1600);

    // Switching the hot search off in its second stage moves on to the cold search.
    chain.Search(3);  // cold search done, hot in stage 1
    chain.Search(1);
    EXPECT_EQ(chain.op->Stage, 2);
    ASSERT_EQ(chain.op->SetHotSpotPickerSize({0, 4}), 0);
    EXPECT_EQ(chain.op->Stage, 4);
    ASSERT_EQ(chain.op->SetColdSpotPickerSize({0, 0}), 0);
    EXPECT_EQ(chain.op->Stage, 0);
    ASSERT_EQ(chain.op->SetColdSpotPickerSize({2, 2}), 0);
    EXPECT_EQ(chain.op->Stage, 4);
    ASSERT_EQ(chain.op->SetHotSpotPickerSize({2, 2}), 0);
    EXPECT_EQ(chain.op->Stage, 4);
    ASSERT_EQ(chain.op->SetColdSpotPickerSize({0, 0}), 0);
    EXPECT_EQ(chain.op->Stage, 1);
}

TEST(OpSpot, AllStagesInOneFrameAtFullRate) {
    for (int32_t width : {200, 240}) {
        SCOPED_TRACE(width);
        // 200 x 240 = 48000 pixels are small enough; 240 x 240 = 57600 are not.
        Chain chain(width, 240);
        chain.global.FullRateMeasurement = true;
        chain.At(150, 100) = 1500;
        chain.At(7, 9) = 900;
        ASSERT_EQ(chain.op->SetHotSpotPickerSize({1, 1}), 0);
        ASSERT_EQ(chain.op->SetColdSpotPickerSize({1, 1}), 0);
        chain.Search(1);
        if (width == 200) {
            ExpectLast(g_hot, 150, 100);
            ExpectLast(g_cold, 7, 9);
            EXPECT_EQ(chain.op->Stage, 1);
        } else {
            EXPECT_TRUE(g_hot.empty());
            EXPECT_EQ(chain.op->Stage, 2);
        }
    }
}

TEST(OpSpot, SizesAndReinitialisation) {
    Chain chain;
    chain.At(20, 10) = 1500;
    // Negative sizes are refused and change nothing; larger than the image finds nothing.
    EXPECT_EQ(chain.op->SetHotSpotPickerSize({-1, 3}), E_INVALIDARG);
    EXPECT_EQ(chain.op->SetColdSpotPickerSize({3, -3}), E_INVALIDARG);
    EXPECT_EQ(chain.op->Stage, 0);
    EXPECT_FALSE(chain.op->HotEnabled);
    ASSERT_EQ(chain.op->SetHotSpotPickerSize({33, 1}), 0);
    chain.Search(9);
    EXPECT_TRUE(g_hot.empty());
    ASSERT_EQ(chain.op->SetHotSpotPickerSize({32, 24}), 0);
    chain.Search(3);
    ExpectLast(g_hot, 16, 12);
    ASSERT_EQ(chain.op->SetHotSpotPickerSize({2147483647, 2147483647}), 0);
    chain.Search(3);
    EXPECT_EQ(g_hot.size(), 1u);
    tagSIZE size{};
    ASSERT_EQ(chain.op->GetHotSpotPickerSize(&size), 0);
    EXPECT_EQ(size.cx, 2147483647);
    EXPECT_EQ(chain.op->GetColdSpotPickerSize(nullptr), E_POINTER);

    // Exclude areas are forgotten when the chain is initialised again; sizes and callbacks stay.
    ASSERT_EQ(chain.op->SetHotSpotPickerSize({1, 1}), 0);
    const tagRECT over{20, 10, 20, 10};
    ASSERT_EQ(chain.op->SetSpotExcludeAreas(1, &over), 0);
    chain.At(3, 3) = 1400;
    chain.Search(3);
    ExpectLast(g_hot, 3, 3);
    ASSERT_EQ(chain.device->InitStart(&chain.input), 0);
    chain.Search(3);
    ExpectLast(g_hot, 20, 10);
}

TEST(OpSpot, ArraysOnlyWhileASearchOrAnExcludeAreaNeedsThem) {
    Chain chain;
    chain.At(20, 10) = 1500;
    chain.At(3, 3) = 1400;
    const auto none = [&] {
        return chain.op->RowSums.empty() && chain.op->BoxSums.empty() && chain.op->ExcludeMask.empty();
    };
    EXPECT_TRUE(none());
    chain.Search();
    EXPECT_TRUE(g_hot.empty());
    // An exclude area set before any search is on holds for the search switched on after it.
    const tagRECT over{20, 10, 20, 10};
    ASSERT_EQ(chain.op->SetSpotExcludeAreas(1, &over), 0);
    EXPECT_EQ(chain.op->ExcludeMask.size(), 32u * 24u);
    ASSERT_EQ(chain.op->SetHotSpotPickerSize({1, 1}), 0);
    chain.Search();
    ExpectLast(g_hot, 3, 3);
    // Switched off and initialised again, the stage keeps no arrays; switched on, it searches anew.
    ASSERT_EQ(chain.op->SetHotSpotPickerSize({0, 0}), 0);
    ASSERT_EQ(chain.device->InitStart(&chain.input), 0);
    EXPECT_TRUE(none());
    ASSERT_EQ(chain.op->SetColdSpotPickerSize({1, 1}), 0);
    ASSERT_EQ(chain.op->SetHotSpotPickerSize({1, 1}), 0);
    chain.Search(6);
    ExpectLast(g_hot, 20, 10);
}
