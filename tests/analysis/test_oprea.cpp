// The rearrangement base and the geometric rearrangements on small images of known pixels.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <thread>

#include "OpREATestSupport.h"
#include "OpREA_RadDistCorr.h"
#include "OpREA_Rotate.h"
#include "OpREA_UserDef.h"
#include "OpREA_Zoom.h"

namespace {

// Checks how operations in a frame chain pick their source pixels: the map builders are called
// directly, and whole chains are run frame by frame. Each operation is constructed on its parent,
// settings are made, Init sizes the chain, and Process carries a painted frame from the root down
// to the operation whose pixels are read. A map has one ArrangeArray entry per output pixel, whose
// First and Count select its source points in ArrangePoints. Settings also travel the other way: a
// zoom rectangle goes up the chain as a clip rectangle, so that the operations before it compute
// only what the zoom shows.
constexpr double kPi = 3.14159265358979323846;

bool SameRect(const tagRECT& a, const tagRECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// A map built by hand: a zoom of the top-left w x h pixels of the input gives an output of that
// size, whose map the test then replaces.
struct HandMap {
    HandMap(int32_t inW, int32_t inH, int32_t w, int32_t h)
        : root(inW, inH), op(&root.device, opREA_Zoom, L"# Zoom", &root.global) {
        EXPECT_EQ(op.SetZoomRect(tagRECT{0, 0, w, h}), S_OK);
        EXPECT_EQ(root.Init(), S_OK);
        root.PaintIndex();
    }
    ReaRoot root;
    OpREA_Zoom op;
};

}  // namespace

// The cases cover three rules: reversed edges are swapped, an odd width grows to an even one, and
// a side of length zero becomes 2. The last case is ordered and 80 wide, so it must come back
// unchanged.
TEST(OpREATest, AdjustRectExamples) {
    struct Case {
        tagRECT in;
        tagRECT out;
    } cases[] = {
        {{5, 0, 5, 4}, {3, 0, 5, 4}},      // equal columns from 3 on: left moves back by 2
        {{1, 0, 1, 4}, {1, 0, 3, 4}},      // equal columns below 3: right moves on by 2
        {{10, 0, 3, 4}, {3, 0, 11, 4}},    // swapped, then width 7 made even
        {{0, 8, 4, 2}, {0, 2, 4, 8}},      // rows swapped
        {{0, 5, 4, 5}, {0, 3, 4, 5}},      // equal rows above 2: top moves up by 2
        {{0, 2, 4, 2}, {0, 2, 4, 4}},      // equal rows from 2 down: bottom moves by 2
        {{40, 30, 120, 90}, {40, 30, 120, 90}},
    };
    for (const Case& c : cases) {
        // AdjustRect rewrites its argument in place, so it gets a copy and the message can still
        // print the input.
        tagRECT r = c.in;
        OpREA::AdjustRect(&r);
        EXPECT_TRUE(SameRect(r, c.out)) << c.in.left << "," << c.in.top << "," << c.in.right << "," << c.in.bottom
                                        << " gave " << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    }
}

// A width of -4 at column 10 covers the same columns 10 to 13 as a width of 4, but reads them from
// right to left: output 0 takes column 13 and output 3 takes column 10. In row 0 the source index
// equals the column, so both are 13 - i.
TEST(OpREATest, RectangleMapMirrorsANegativeWidth) {
    ReaRoot root(16, 2);
    OpREA_Zoom op(&root.device, opREA_Zoom, L"# Zoom", &root.global);
    op.CreateArrangeFixedArray(4, 1, 1);
    op.CreateRectanglePoints(16, 2, 10, 0, -4, 1, 0, 0);
    EXPECT_EQ(op.ArrangeMode, OpREA::amNearest);
    for (int i = 0; i < 4; ++i) {
        const ArrangeEntry& e = op.ArrangeArray[i];
        ASSERT_TRUE(e.Valid);
        ASSERT_EQ(e.Count, 1);
        EXPECT_EQ(op.ArrangePoints[e.First].x, 13 - i);
        EXPECT_EQ(op.ArrangePoints[e.First].SrcIndex, 13 - i);
    }
    // A rectangle reaching outside the source leaves those pixels invalid.
    op.CreateRectanglePoints(16, 2, 14, 0, 4, 1, 0, 0);
    // Columns 14 and 15 are the last of a source 16 wide, so outputs 0 and 1 have a source pixel
    // while outputs 2 and 3 would need columns 16 and 17.
    EXPECT_TRUE(op.ArrangeArray[1].Valid);
    EXPECT_FALSE(op.ArrangeArray[2].Valid);
    EXPECT_FALSE(op.ArrangeArray[3].Valid);
}

// The map has room for 4 points per output pixel, but without a turn each output pixel falls
// exactly on one source pixel. Each entry must then hold that single point at full weight, with no
// neighbours of weight zero, and output i reads source i.
TEST(OpREATest, RotatedMapAtAngleZeroTakesEachPixelWhole) {
    ReaRoot root(8, 6);
    OpREA_Zoom op(&root.device, opREA_Zoom, L"# Zoom", &root.global);
    op.CreateArrangeFixedArray(8, 6, 4);
    op.CreateRotatedRectanglePoints(8, 6, 0, 0, 8, 6, 0.0, 0, 0);
    EXPECT_EQ(op.ArrangeMode, OpREA::amWeighted);
    for (int i = 0; i < 48; ++i) {
        const ArrangeEntry& e = op.ArrangeArray[i];
        ASSERT_TRUE(e.Valid);
        ASSERT_EQ(e.Count, 1) << i;
        EXPECT_EQ(op.ArrangePoints[e.First].SrcIndex, i);
        EXPECT_EQ(op.ArrangePoints[e.First].Weight, OpREA::FullWeight);
    }
}

TEST(OpREATest, WeightedEntryDividesByItsWeights) {
    ReaRoot root(4, 2);
    OpREA_Zoom op(&root.device, opREA_Zoom, L"# Zoom", &root.global);
    ASSERT_EQ(op.SetZoomRect(tagRECT{0, 0, 2, 1}), S_OK);
    ASSERT_EQ(root.Init(), S_OK);
    // The map is written by hand after Init, so that Process works with these points. Entry 0
    // mixes three pixels of 100, 200 and 300: (100 * 5000 + 200 * 3000 + 300 * 2000) / 10000 =
    // 170. Entry 1 is left as created, without points, and must give the invalid value.
    op.CreateArrangeFixedArray(2, 1, 4);
    op.ArrangeMode = OpREA::amWeighted;
    const uint16_t weights[3] = {5000, 3000, 2000};
    for (int k = 0; k < 3; ++k) {
        op.ArrangePoints[k] = ArrangePoint{static_cast<int16_t>(k), 0, k, weights[k]};
        root.At(k, 0) = static_cast<int16_t>(100 * (k + 1));
    }
    op.ArrangeArray[0].Count = 3;
    op.ArrangeArray[0].Valid = true;
    ASSERT_EQ(root.device.Process(), S_OK);
    EXPECT_EQ(PixelOf(op, 0, 0), 170);
    EXPECT_EQ(PixelOf(op, 1, 0), OpREA::InvalidValue);  // no valid points
}

// The weighted mode sums over all points of an entry; an entry of a variable map may have more
// than four (found by an independent check: the frame loop took only the first four).
TEST(OpREATest, VariableMapEntryOfMoreThanFourPoints) {
    HandMap m(8, 2, 2, 1);
    ReaRoot& root = m.root;
    OpREA_Zoom& op = m.op;
    for (int32_t k = 0; k < 6; ++k) root.At(k, 0) = static_cast<int16_t>(100 * (k + 1));
    op.CreateArrangeArray(2, 1, 9);
    EXPECT_EQ(op.PointsPerPixel, 0);
    EXPECT_EQ(op.PointCount, 9);
    EXPECT_EQ(op.ArrangeMode, OpREA::amCopy);
    EXPECT_FALSE(op.ArrangeArray[0].Valid);
    EXPECT_EQ(op.ArrangeArray[1].Count, 0);
    // Entry 0: six points weighing 1000 to 6000 over 100 to 600; entry 1: points 6 and 7, the
    // second one beyond the source (matched to column 0 of its row).
    for (int32_t k = 0; k < 6; ++k)
        op.ArrangePoints[k] = ArrangePoint{static_cast<int16_t>(k), 0, 0, static_cast<uint16_t>(1000 * (k + 1))};
    op.ArrangePoints[6] = ArrangePoint{7, 1, 0, 5000};
    op.ArrangePoints[7] = ArrangePoint{8, 1, 0, 5000};
    op.ArrangeArray[0] = ArrangeEntry{0, 6, true};
    op.ArrangeArray[1] = ArrangeEntry{6, 2, true};
    op.ArrangeMode = OpREA::amWeighted;
    ASSERT_EQ(root.device.Process(), S_OK);
    // (1000 x 100 + 2000 x 200 + ... + 6000 x 600) / 21000 = 9100000 / 21000.
    EXPECT_EQ(PixelOf(op, 0, 0), 9100000 / 21000);
    EXPECT_EQ(PixelOf(op, 1, 0), (root.At(7, 1) + root.At(0, 1)) / 2);
    // An entry that names points past the map's has only those it has; one without is invalid.
    op.ArrangeArray[1] = ArrangeEntry{7, 200, true};
    op.PointsChecked = false;
    ASSERT_EQ(root.device.Process(), S_OK);
    EXPECT_EQ(PixelOf(op, 1, 0), root.At(0, 1));
    op.ArrangeArray[1] = ArrangeEntry{9, 3, true};
    op.PointsChecked = false;
    ASSERT_EQ(root.device.Process(), S_OK);
    EXPECT_EQ(PixelOf(op, 1, 0), OpREA::InvalidValue);
    // Nearest: the first point of each entry.
    op.ArrangeArray[1] = ArrangeEntry{6, 2, true};
    op.ArrangeMode = OpREA::amNearest;
    op.PointsChecked = false;
    ASSERT_EQ(root.device.Process(), S_OK);
    EXPECT_EQ(PixelOf(op, 0, 0), 100);
    EXPECT_EQ(PixelOf(op, 1, 0), root.At(7, 1));
    // A variable map of another size makes its arrays anew.
    op.CreateArrangeArray(2, 1, 0);
    EXPECT_EQ(op.PointCount, 0);
    op.Reset_ArrangeConfig();  // no points to reset
    ASSERT_EQ(root.device.Process(), S_OK);
}

// Reset_ArrangeConfig gives each entry's first point its own position at the whole
// weight, and leaves counts and validity: with them set, the map shows the input as it is.
TEST(OpREATest, ResetArrangeConfigPointsEachEntryAtItsOwnPixel) {
    HandMap m(4, 2, 4, 2);
    ReaRoot& root = m.root;
    OpREA_Zoom& op = m.op;
    op.CreateArrangeFixedArray(4, 2, 4);
    op.Reset_ArrangeConfig();
    for (int32_t i = 0; i < 8; ++i) {
        const ArrangeEntry& e = op.ArrangeArray[i];
        EXPECT_EQ(e.Count, 0);
        EXPECT_FALSE(e.Valid);
        EXPECT_EQ(op.ArrangePoints[e.First].x, i % 4);
        EXPECT_EQ(op.ArrangePoints[e.First].y, i / 4);
        EXPECT_EQ(op.ArrangePoints[e.First].Weight, OpREA::FullWeight);
    }
    EXPECT_EQ(op.ArrangeMode, OpREA::amCopy);
    for (int32_t i = 0; i < 8; ++i) op.ArrangeArray[i] = ArrangeEntry{i * 4, 1, true};
    for (const int32_t mode : {OpREA::amNearest, OpREA::amWeighted}) {
        op.ArrangeMode = mode;
        op.PointsChecked = false;
        ASSERT_EQ(root.device.Process(), S_OK);
        EXPECT_EQ(ImageOf(op), std::vector<int16_t>(root.Pixels(), root.Pixels() + 8)) << mode;
    }
    // Over part of the map: the first row only.
    op.CreateArrangeFixedArray(4, 2, 1);
    op.Reset_ArrangeConfig(4, 1);
    EXPECT_EQ(op.ArrangePoints[5].x, 0);
    EXPECT_EQ(op.ArrangePoints[5].Weight, 0);
    EXPECT_EQ(op.ArrangePoints[3].x, 3);
}

// A point at a column equal to the input width is matched to column 0 of its row (and
// a row equal to the height to row 0), never read past the row's end.
TEST(OpREATest, APointAtTheInputsWidthIsMatchedToColumnZero) {
    HandMap m(4, 3, 4, 1);
    ReaRoot& root = m.root;
    OpREA_Zoom& op = m.op;
    op.CreateArrangeFixedArray(4, 1, 1);
    const int16_t points[4][2] = {{4, 1}, {3, 3}, {4, 3}, {2, 2}};
    for (int32_t i = 0; i < 4; ++i) {
        op.ArrangePoints[i] = ArrangePoint{points[i][0], points[i][1], 0, OpREA::FullWeight};
        op.ArrangeArray[i] = ArrangeEntry{i, 1, true};
    }
    op.ArrangeMode = OpREA::amNearest;
    ASSERT_EQ(root.device.Process(), S_OK);
    EXPECT_EQ(PixelOf(op, 0, 0), root.At(0, 1));
    EXPECT_EQ(PixelOf(op, 1, 0), root.At(3, 0));
    EXPECT_EQ(PixelOf(op, 2, 0), root.At(0, 0));
    EXPECT_EQ(PixelOf(op, 3, 0), root.At(2, 2));
    EXPECT_EQ(op.ArrangePoints[0].SrcIndex, 4);
}

TEST(OpREATest, ClippingComputesOnlyTheClipRectangle) {
    ReaRoot root(40, 30);
    OpREA_RadDistCorr op(&root.device, opREA_RadDistCorr, L"# Rad. Dist. Corr", &root.global);
    // The coefficient must not be 0, because a neutral operation hands on its parent's buffer and
    // then every pixel would follow the frame, clip rectangle or not.
    ASSERT_EQ(op.SetRadialDistortionCorrFact1(1e-4), S_OK);
    ASSERT_EQ(root.Init(), S_OK);
    op.SetClipRect(tagRECT{10, 10, 20, 20}, true, false);
    root.Paint([](int32_t, int32_t) { return int16_t{100}; });
    ASSERT_EQ(root.device.Process(), S_OK);
    const std::vector<int16_t> before = ImageOf(op);
    root.Paint([](int32_t, int32_t) { return int16_t{200}; });
    ASSERT_EQ(root.device.Process(), S_OK);
    const std::vector<int16_t> after = ImageOf(op);
    int changed = 0;
    for (int32_t y = 0; y < 30; ++y) {
        for (int32_t x = 0; x < 40; ++x) {
            // Right and bottom of the clip rectangle are exclusive, so 10 x 10 = 100 pixels take
            // the second frame's 200. The others are not computed and keep what the first frame
            // left there.
            const bool inside = x >= 10 && x < 20 && y >= 10 && y < 20;
            const bool differs = before[y * 40 + x] != after[y * 40 + x];
            EXPECT_EQ(differs, inside) << x << "," << y;
            changed += differs;
        }
    }
    EXPECT_EQ(changed, 100);
}

TEST(OpREATest, GetTestDataHandsOut32BitValues) {
    ReaRoot root(4, 2);
    OpREA_Zoom op(&root.device, opREA_Zoom, L"# Zoom", &root.global);
    uint32_t* data = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(op.GetTestData(&data, &count), S_OK);
    // The caller gets a pointer to the operation's own array, not a copy, so it must not free it
    // and must not use it after the operation is gone.
    EXPECT_EQ(data, op.TestData);
    EXPECT_EQ(count, 120u);
    static_assert(sizeof(*data) == 4, "32-bit test values");
    EXPECT_EQ(op.GetTestData(nullptr, &count), E_POINTER);
    EXPECT_EQ(op.GetTestData(&data, nullptr), E_POINTER);
}

// Neutral settings cost nothing: the operation publishes its parent's buffer itself.
TEST(OpREATest, NeutralSettingsPublishTheParentsBuffer) {
    ReaRoot root(16, 8);
    OpREA_RadDistCorr dist(&root.device, opREA_RadDistCorr, L"# Rad. Dist. Corr", &root.global);
    OpREA_Rotate rotate(&dist, opREA_Rotate, L"# Rotate", &root.global);
    OpREA_Zoom zoom(&rotate, opREA_Zoom, L"# Zoom", &root.global);
    OpREA_UserDef user(&zoom, opREA_UserDef, L"# REA User def.", &root.global);
    ASSERT_EQ(root.Init(), S_OK);
    // The casts give the list a single element type, which the braces need because the four
    // operations are of different classes. Every one must publish the root's input, so the same
    // pointer is handed down through the whole chain.
    for (const OpREA* op : {static_cast<const OpREA*>(&dist), static_cast<const OpREA*>(&rotate),
                            static_cast<const OpREA*>(&zoom), static_cast<const OpREA*>(&user)}) {
        EXPECT_EQ(op->Buffer, root.input);
        EXPECT_TRUE(op->Bypass);
        EXPECT_FALSE(op->OwnerOfBuffer);
    }
    root.PaintIndex();
    ASSERT_EQ(root.device.Process(), S_OK);
    EXPECT_EQ(PixelOf(user, 3, 2), root.At(3, 2));
}

// Switching between adopting the parent's buffer and owning one, any number of times, never
// frees the parent's buffer (the sanitizer build sees a double free at once).
TEST(OpREATest, BypassAndOwnBufferAlternateSafely) {
    ReaRoot root(16, 8);
    OpREA_Zoom parent(&root.device, opREA_Zoom, L"# Zoom", &root.global);
    OpREA_Rotate rotate(&parent, opREA_Rotate, L"# Rotate", &root.global);
    // This rectangle makes the parent's output 12 wide instead of 16, so the parent has a buffer
    // apart from the root's input, and that is the one the rotation adopts and lets go.
    ASSERT_EQ(parent.SetZoomRect(tagRECT{2, 2, 14, 8}), S_OK);
    // The zeros between the other angles make the rotation go from its own buffer to the adopted
    // one and back twice, once by way of a half turn.
    for (double angle : {0.1, 0.0, kPi, 0.0, 0.3}) {
        ASSERT_EQ(rotate.SetRotateAngle(angle), S_OK);
        ASSERT_EQ(root.Init(), S_OK);
        EXPECT_EQ(rotate.Buffer == parent.Buffer, angle == 0.0) << angle;
        EXPECT_EQ(rotate.OwnerOfBuffer, angle != 0.0);
        root.PaintIndex();
        ASSERT_EQ(root.device.Process(), S_OK);
        EXPECT_EQ(parent.Buffer->config->Width, 12);  // the parent's buffer is intact
    }
}

TEST(OpREATest, RadialDistortionMaps) {
    ReaRoot root(160, 120);
    OpREA_RadDistCorr op(&root.device, opREA_RadDistCorr, L"# Rad. Dist. Corr", &root.global);
    root.PaintIndex();
    ASSERT_EQ(root.Init(), S_OK);
    EXPECT_EQ(op.Buffer, root.input) << "k = 0 passes the frames on unchanged";

    // Once the operation has a map, a k of 0 copies.
    ASSERT_EQ(op.SetRadialDistortionCorrFact1(1e-5), S_OK);
    ASSERT_EQ(root.Init(), S_OK);
    // There is no Init after this call: the operation keeps the buffer it has and the next frame
    // is copied into it. Going back to the parent's buffer would take an Init.
    ASSERT_EQ(op.SetRadialDistortionCorrFact1(0.0), S_OK);
    ASSERT_EQ(root.device.Process(), S_OK);
    EXPECT_EQ(ImageOf(op), std::vector<int16_t>(root.Pixels(), root.Pixels() + 160 * 120)) << "k = 0 copies";

    for (double k : {2e-5, -2e-5}) {
        ASSERT_EQ(op.SetRadialDistortionCorrFact1(k), S_OK);
        ASSERT_EQ(op.ArrangeMode, OpREA::amWeighted) << "4 points per pixel up to 40000 pixels";
        for (int32_t i = 0; i < 160 * 120; ++i) {
            const ArrangeEntry& e = op.ArrangeArray[i];
            int sum = 0;
            for (int n = 0; n < e.Count; ++n) {
                const ArrangePoint& p = op.ArrangePoints[e.First + n];
                ASSERT_TRUE(p.x >= 0 && p.x < 160 && p.y >= 0 && p.y < 120) << k << " reads outside at " << i;
                sum += p.Weight;
            }
            // Weights are whole numbers, so the sum of up to four of them may miss 10000 slightly
            // through rounding.
            EXPECT_NEAR(sum, 10000, 2) << i;
        }
    }
    // A small positive k takes the corners from the image corners and pulls the rest towards
    // the centre.
    ASSERT_EQ(op.SetRadialDistortionCorrFact1(2e-5), S_OK);
    const ArrangeEntry& corner = op.ArrangeArray[0];
    EXPECT_EQ(op.ArrangePoints[corner.First].SrcIndex, 0);
    EXPECT_EQ(op.ArrangePoints[corner.First].Weight, 10000);
    // The scale is the reciprocal of L at the corner's radius, which makes the corner map onto
    // itself. Columns 40 and 120 lie on either side of the centre at 80, and both must read from a
    // column nearer to it.
    EXPECT_GT(op.CorrX(40, 60, 1.0 / op.L(op.Radius(0, 0)), false), 40.0);
    EXPECT_LT(op.CorrX(120, 60, 1.0 / op.L(op.Radius(0, 0)), false), 120.0);
}

TEST(OpREATest, DistortionCoefficientsThatFoldOrAreNotFiniteAreRefused) {
    ReaRoot root(160, 120);
    OpREA_RadDistCorr op(&root.device, opREA_RadDistCorr, L"# Rad. Dist. Corr", &root.global);
    // Before the chain has a size the coefficient is only stored; the map comes with Init.
    ASSERT_EQ(op.SetRadialDistortionCorrFact1(1e-5), S_OK);
    EXPECT_EQ(op.ArrangeArray, nullptr);
    ASSERT_EQ(root.Init(), S_OK);
    EXPECT_EQ(op.ArrangeMode, OpREA::amWeighted);
    // NAN and INFINITY are float macros, so they are converted to give the list one type. Every
    // refused value must leave the stored 1e-5 in place. For this image size the folding limit
    // lies between -3.4e-5, refused here, and -3.2e-5, accepted below.
    for (double k : {double(NAN), double(INFINITY), -double(INFINITY), -1.0, -3.4e-5, 1e300}) {
        EXPECT_EQ(op.SetRadialDistortionCorrFact1(k), E_INVALIDARG) << k;
        double kept = 0;
        EXPECT_EQ(op.GetRadialDistortionCorrFact1(&kept), S_OK);
        EXPECT_EQ(kept, 1e-5);
    }
    EXPECT_EQ(op.SetRadialDistortionCorrFact1(-3.2e-5), S_OK) << "just short of folding";
    EXPECT_EQ(op.GetRadialDistortionCorrFact1(nullptr), E_POINTER);
}

// A positive quarter turn is counter-clockwise on the screen: output (0, 0) reads input column 5,
// row 0, the top right corner. The negative one reads column 0, row 3, the bottom left corner.
// Quarter turns swap width and height, so 6 x 4 becomes 4 x 6.
TEST(OpREATest, QuarterAndHalfTurns) {
    struct Case {
        double angle;
        int32_t width, height;
        // Expected input (column, row) of output (x, y) on a W x H = 6 x 4 input.
        int32_t (*col)(int32_t x, int32_t y);
        int32_t (*row)(int32_t x, int32_t y);
    } cases[] = {
        {kPi / 2, 4, 6, [](int32_t, int32_t y) { return 5 - y; }, [](int32_t x, int32_t) { return x; }},
        {-kPi / 2, 4, 6, [](int32_t, int32_t y) { return y; }, [](int32_t x, int32_t) { return 3 - x; }},
        {kPi, 6, 4, [](int32_t x, int32_t) { return 5 - x; }, [](int32_t, int32_t y) { return 3 - y; }},
    };
    for (const Case& c : cases) {
        ReaRoot root(6, 4);
        OpREA_Rotate op(&root.device, opREA_Rotate, L"# Rotate", &root.global);
        ASSERT_EQ(op.SetRotateAngle(c.angle), S_OK);
        ASSERT_EQ(root.Init(), S_OK);
        ASSERT_EQ(op.Width, c.width);
        ASSERT_EQ(op.Height, c.height);
        EXPECT_EQ(op.ArrangeArray, nullptr) << "turns need no map";
        root.PaintIndex();
        ASSERT_EQ(root.device.Process(), S_OK);
        for (int32_t y = 0; y < c.height; ++y)
            for (int32_t x = 0; x < c.width; ++x)
                ASSERT_EQ(PixelOf(op, x, y), root.At(c.col(x, y), c.row(x, y))) << c.angle << " at " << x << "," << y;
    }
}

TEST(OpREATest, AnyAngleRotatesIntoTheBoundingRectangle) {
    ReaRoot root(160, 120);
    OpREA_Rotate op(&root.device, opREA_Rotate, L"# Rotate", &root.global);
    ASSERT_EQ(op.SetRotateAngle(0.1), S_OK);
    root.Paint([](int32_t, int32_t) { return int16_t{500}; });
    ASSERT_EQ(root.Init(), S_OK);
    EXPECT_EQ(op.Width, 172);
    EXPECT_EQ(op.Height, 134);
    ASSERT_EQ(root.device.Process(), S_OK);
    // The turned image does not reach the corners of its bounding rectangle, so these have no
    // source and must be marked invalid, while the middle keeps the painted 500.
    EXPECT_EQ(PixelOf(op, 0, 0), OpREA::InvalidValue);
    EXPECT_EQ(PixelOf(op, 171, 133), OpREA::InvalidValue);
    EXPECT_EQ(PixelOf(op, 86, 67), 500);
    for (double bad : {double(NAN), double(INFINITY)}) EXPECT_EQ(op.SetRotateAngle(bad), E_INVALIDARG);
    double kept = 0;
    EXPECT_EQ(op.GetRotateAngle(&kept), S_OK);
    EXPECT_EQ(kept, 0.1);
    // Angles beyond a quarter turn: the bounding rectangle still holds the whole image.
    for (double angle : {2.0, 2.5, -2.0, 4.0}) {
        ASSERT_EQ(op.SetRotateAngle(angle), S_OK);
        ASSERT_EQ(root.Init(), S_OK);
        ASSERT_EQ(root.device.Process(), S_OK);
        int valid = 0;
        for (int16_t v : ImageOf(op)) valid += v == 500;
        // Turning keeps the area, so about 160 * 120 = 19200 pixels must be valid, give or take
        // 384 along the edges. At these angles the cosine is negative (cos 2.0 is about -0.42); a
        // rectangle sized with its sign would be too small and cut the image off.
        EXPECT_NEAR(valid, 160 * 120, 160 * 120 / 50) << angle;
    }
}

TEST(OpREATest, ZoomCutsOutTheRectangle) {
    struct Case {
        tagRECT rect;
        tagRECT expected;
    } cases[] = {
        {{40, 30, 120, 90}, {40, 30, 120, 90}},
        {{40, 30, 119, 90}, {40, 30, 120, 90}},    // widened to an even width
        {{100, 30, 40, 90}, {40, 30, 100, 90}},    // reversed corners swapped
        {{150, 100, 400, 300}, {150, 100, 160, 120}},  // limited to the image
    };
    for (const Case& c : cases) {
        ReaRoot root(160, 120);
        OpREA_Rotate rotate(&root.device, opREA_Rotate, L"# Rotate", &root.global);
        OpREA_Zoom op(&rotate, opREA_Zoom, L"# Zoom", &root.global);
        // The setter accepts a rectangle that reaches beyond the image; after Init it is cut down,
        // so {150, 100, 400, 300} leaves 10 x 20 pixels.
        ASSERT_EQ(op.SetZoomRect(c.rect), S_OK);
        root.PaintIndex();
        ASSERT_EQ(root.Init(), S_OK);
        const int32_t w = c.expected.right - c.expected.left;
        const int32_t h = c.expected.bottom - c.expected.top;
        ASSERT_EQ(op.Width, w);
        ASSERT_EQ(op.Height, h);
        ASSERT_EQ(root.device.Process(), S_OK);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                ASSERT_EQ(PixelOf(op, x, y), root.At(c.expected.left + x, c.expected.top + y));
        // Through the neutral rotation the rectangle reaches the root of the chain.
        EXPECT_TRUE(root.device.Clipping);
        EXPECT_TRUE(SameRect(root.device.ClipRect, c.expected));
    }
    ReaRoot root(160, 120);
    OpREA_Zoom op(&root.device, opREA_Zoom, L"# Zoom", &root.global);
    for (tagRECT bad : {tagRECT{-1, 0, 10, 10}, tagRECT{0, -5, 10, 10}, tagRECT{0, 0, -10, 10}})
        EXPECT_EQ(op.SetZoomRect(bad), E_INVALIDARG);
    // Starts with ones so that the getter has to write the zeros: refused rectangles must not have
    // been stored.
    tagRECT kept{1, 1, 1, 1};
    EXPECT_EQ(op.GetZoomRect(&kept), S_OK);
    EXPECT_TRUE(SameRect(kept, tagRECT{0, 0, 0, 0}));
    EXPECT_EQ(op.GetZoomRect(nullptr), E_POINTER);
}

TEST(OpREATest, MovedZoomRectangleFollowsFromTheNextFrame) {
    ReaRoot root(40, 30);
    OpREA_RadDistCorr dist(&root.device, opREA_RadDistCorr, L"# Rad. Dist. Corr", &root.global);
    OpREA_Zoom op(&dist, opREA_Zoom, L"# Zoom", &root.global);
    // At this size 1e-9 is too small to change a pixel, so the output can be compared exactly with
    // the input.
    ASSERT_EQ(dist.SetRadialDistortionCorrFact1(1e-9), S_OK);  // a map that honours the clip rectangle
    ASSERT_EQ(op.SetZoomRect(tagRECT{0, 0, 10, 10}), S_OK);
    ASSERT_EQ(root.Init(), S_OK);
    root.PaintIndex();
    ASSERT_EQ(root.device.Process(), S_OK);
    // The new rectangle is again 10 x 10, so the buffers still fit and no Init is needed. The
    // distortion before the zoom fills only its clip rectangle, so the zoom may not cut at the new
    // place until a frame has been computed for it.
    ASSERT_EQ(op.SetZoomRect(tagRECT{20, 10, 30, 20}), S_OK);
    ASSERT_EQ(root.device.Process(), S_OK);
    EXPECT_EQ(PixelOf(op, 0, 0), root.At(0, 0)) << "the frame in flight keeps the old rectangle";
    ASSERT_EQ(root.device.Process(), S_OK);
    for (int32_t y = 0; y < 10; ++y)
        for (int32_t x = 0; x < 10; ++x) ASSERT_EQ(PixelOf(op, x, y), root.At(20 + x, 10 + y)) << x << "," << y;
    EXPECT_TRUE(SameRect(dist.ClipRect, tagRECT{20, 10, 30, 20}));
    // An empty zoom passes frames on and clears the rectangle of the operations before it.
    ASSERT_EQ(op.SetZoomRect(tagRECT{5, 5, 5, 9}), S_OK);
    ASSERT_EQ(root.Init(), S_OK);
    EXPECT_EQ(op.Buffer, dist.Buffer);
    EXPECT_FALSE(dist.Clipping);
    EXPECT_FALSE(root.device.Clipping);
}

// The zoom sends its rectangle up while the rotation above it is being initialised: that must
// neither deadlock on the rotation's lock nor lose the rectangle.
TEST(OpREATest, ZoomUnderAnInitialisingRotationNeitherDeadlocksNorLosesTheRectangle) {
    ReaRoot root(320, 240);  // above 40000 pixels: without a clip rectangle one point per pixel
    OpREA_Rotate rotate(&root.device, opREA_Rotate, L"# Rotate", &root.global);
    OpREA_Zoom zoom(&rotate, opREA_Zoom, L"# Zoom", &root.global);
    ASSERT_EQ(rotate.SetRotateAngle(0.1), S_OK);
    ASSERT_EQ(zoom.SetZoomRect(tagRECT{20, 20, 60, 50}), S_OK);
    // The promise is shared with the detached thread, so it lives until both sides have finished
    // with it.
    auto done = std::make_shared<std::promise<int32_t>>();
    std::future<int32_t> result = done->get_future();
    std::thread([&root, done] { done->set_value(root.Init()); }).detach();
    if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "Init deadlocked";
        // A stuck thread cannot be joined and still uses the root and the operations on this
        // stack, so the process ends here without returning and destroying them.
        std::_Exit(1);
    }
    ASSERT_EQ(result.get(), S_OK);
    EXPECT_TRUE(rotate.Clipping);
    EXPECT_TRUE(SameRect(rotate.ClipRect, tagRECT{20, 20, 60, 50}));
    EXPECT_EQ(rotate.ArrangeMode, OpREA::amWeighted) << "the small clip area is sampled at 4 points";
    EXPECT_FALSE(root.device.Clipping) << "rotated coordinates do not apply above the rotation";
    EXPECT_EQ(zoom.Width, 40);
    EXPECT_EQ(zoom.Height, 30);
    // An empty rectangle must also take back the clip rectangle sent up earlier, or the rotation
    // would go on computing only that part.
    ASSERT_EQ(zoom.SetZoomRect(tagRECT{0, 0, 0, 0}), S_OK);
    ASSERT_EQ(root.Init(), S_OK);
    EXPECT_FALSE(rotate.Clipping);
    EXPECT_EQ(rotate.ArrangeMode, OpREA::amNearest) << "the whole image at 1 point";
}

// Found by an independent check: a neutral rotation forwards the zoom's rectangle to
// the distortion correction before it; once the rotation turns, it stopped forwarding but left
// what it had forwarded, so the distortion correction kept computing only the old rectangle.
// After any sequence of settings the chain must compute what one built fresh with the final
// settings computes.
TEST(OpREATest, AClipRectangleEndsWithTheStageThatForwardedIt) {
    struct Chain {
        Chain()
            : dist(&root.device, opREA_RadDistCorr, L"# Rad. Dist. Corr", &root.global),
              rotate(&dist, opREA_Rotate, L"# Rotate", &root.global),
              zoom(&rotate, opREA_Zoom, L"# Zoom", &root.global) {}
        ReaRoot root{160, 120};
        OpREA_RadDistCorr dist;
        OpREA_Rotate rotate;
        OpREA_Zoom zoom;
    };
    Chain used;
    ASSERT_EQ(used.dist.SetRadialDistortionCorrFact1(1e-5), S_OK);
    ASSERT_EQ(used.zoom.SetZoomRect(tagRECT{40, 30, 120, 90}), S_OK);
    ASSERT_EQ(used.root.Init(), S_OK);
    used.root.Paint([](int32_t, int32_t) { return int16_t{1000}; });
    ASSERT_EQ(used.root.device.Process(), S_OK);
    ASSERT_EQ(used.rotate.SetRotateAngle(0.1), S_OK);
    ASSERT_EQ(used.root.Init(), S_OK);
    used.root.Paint([](int32_t, int32_t) { return int16_t{2000}; });
    ASSERT_EQ(used.root.device.Process(), S_OK);
    EXPECT_FALSE(used.dist.Clipping) << "the rotation needs all of its input";
    EXPECT_EQ(ImageOf(used.dist), std::vector<int16_t>(160 * 120, 2000));
    for (const int16_t v : ImageOf(used.zoom)) ASSERT_TRUE(v == 2000 || v == OpREA::InvalidValue) << v;

    Chain fresh;
    ASSERT_EQ(fresh.dist.SetRadialDistortionCorrFact1(1e-5), S_OK);
    ASSERT_EQ(fresh.rotate.SetRotateAngle(0.1), S_OK);
    ASSERT_EQ(fresh.zoom.SetZoomRect(tagRECT{40, 30, 120, 90}), S_OK);
    ASSERT_EQ(fresh.root.Init(), S_OK);
    for (Chain* c : {&used, &fresh}) {
        c->root.PaintIndex();
        ASSERT_EQ(c->root.device.Process(), S_OK);
    }
    EXPECT_EQ(ImageOf(used.dist), ImageOf(fresh.dist));
    // The rotation computes the zoom's rectangle only; outside it, it keeps earlier frames.
    ASSERT_TRUE(used.rotate.Clipping && fresh.rotate.Clipping);
    const tagRECT r = fresh.rotate.ClipRect;
    ASSERT_TRUE(SameRect(used.rotate.ClipRect, r));
    for (int32_t y = r.top; y < r.bottom; ++y)
        for (int32_t x = r.left; x < r.right; ++x)
            ASSERT_EQ(PixelOf(used.rotate, x, y), PixelOf(fresh.rotate, x, y)) << x << "," << y;
    EXPECT_EQ(ImageOf(used.zoom), ImageOf(fresh.zoom));
    // And back: the neutral rotation forwards the rectangle again.
    ASSERT_EQ(used.rotate.SetRotateAngle(0.0), S_OK);
    ASSERT_EQ(used.root.Init(), S_OK);
    EXPECT_TRUE(used.dist.Clipping);
    EXPECT_TRUE(SameRect(used.dist.ClipRect, tagRECT{40, 30, 120, 90}));
}

// Settings changed from another thread while frames and re-initialisations run on the frame
// thread: every frame sees a whole map (the sanitizer build sees any read outside a buffer).
TEST(OpREATest, SettersFromAnotherThreadWhileFramesRun) {
    ReaRoot root(64, 48);
    OpREA_RadDistCorr dist(&root.device, opREA_RadDistCorr, L"# Rad. Dist. Corr", &root.global);
    OpREA_Rotate rotate(&dist, opREA_Rotate, L"# Rotate", &root.global);
    OpREA_Zoom zoom(&rotate, opREA_Zoom, L"# Zoom", &root.global);
    root.PaintIndex();
    ASSERT_EQ(root.Init(), S_OK);
    std::atomic<bool> stop{false};
    std::thread setter([&] {
        for (int i = 0; !stop; ++i) {
            // The settings keep switching between neutral and not: the coefficient stays within
            // -2e-5 to 2e-5, which this size accepts, and the angle within 0 to 0.3. The zoom
            // rectangle moves but is always 30 x 20 and inside 64 x 48.
            dist.SetRadialDistortionCorrFact1(i % 3 == 0 ? 0.0 : 1e-5 * (i % 5) - 2e-5);
            rotate.SetRotateAngle(i % 4 == 0 ? 0.0 : 0.05 * (i % 7));
            zoom.SetZoomRect(tagRECT{i % 20, i % 10, 30 + i % 20, 20 + i % 10});
        }
    });
    for (int frame = 0; frame < 300; ++frame) {
        if (frame % 25 == 0) {
            ASSERT_EQ(root.Init(), S_OK);
        }
        ASSERT_EQ(root.device.Process(), S_OK);
        // A setter may run at any moment, but the size an operation reports must keep matching its
        // buffer until Init, here every 25 frames, renews both.
        ASSERT_EQ(zoom.Width * zoom.Height, zoom.Buffer->config->Size);
    }
    stop = true;
    // The thread holds references to the operations, so it must have ended before they are
    // destroyed at the end of the test.
    setter.join();
}
