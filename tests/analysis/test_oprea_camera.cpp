// The geometric corrections on the calibrated virtual camera through the manager: a scene of known
// temperatures seen through the virtual lens in, the same temperatures at the right places out.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Lens.h"
#include "OpREA_RadDistCorr.h"
#include "OpREA_Rotate.h"
#include "OpREA_UserDef.h"
#include "OpREA_Zoom.h"
#include "OpSrc.h"
#include "support/CalibratedCamera.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kBackground = 25.0;

const VirtualLayout& Small() {
    const VirtualLayout* layout = FormatFileWriter::Find(160, 121, 120);
    if (layout == nullptr) throw std::runtime_error("no such virtual layout");
    return *layout;
}

// A camera set up in its middle range after a flag cycle, looking at the scene.
struct Camera : CalibratedCamera {
    explicit Camera(const ::Scene& scene) : CalibratedCamera(Small()) {
        sensor.SetScene(scene);
        if (SetUp(-20.0f, 100.0f) != 0 || !FlagCycle()) throw std::runtime_error("camera set-up failed");
    }
    template <class T>
    T* Op(IPOperation op) {
        T* found = dynamic_cast<T*>(ip.Operations[op]);
        if (found == nullptr) throw std::runtime_error("no such operation in the chain");
        return found;
    }
    // The temperature image as the temperature stage publishes it, of whatever size.
    std::vector<double> Image(int32_t* w, int32_t* h) {
        OpBase* e2t = ip.Operations[opE2T];
        *w = e2t->Width;
        *h = e2t->Height;
        const auto* raw = reinterpret_cast<const int16_t*>(e2t->Buffer->data);
        std::vector<double> t(static_cast<size_t>(e2t->Size));
        for (size_t i = 0; i < t.size(); ++i) t[i] = OpBase::FromINTCond(raw[i], ip.Global.TempRangeDecimal);
        return t;
    }
};

std::vector<Lens::Point> DotGrid() {
    std::vector<Lens::Point> dots;
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 7; ++i) dots.push_back(Lens::Point{20.3 + 20.0 * i, 15.6 + 22.0 * j});
    return dots;
}

// The centroid of the heat above the background within 5 pixels of a point.
Lens::Point Centroid(const std::vector<double>& t, int32_t w, Lens::Point near) {
    double sx = 0, sy = 0, sum = 0;
    const int32_t cx = static_cast<int32_t>(std::lround(near.x));
    const int32_t cy = static_cast<int32_t>(std::lround(near.y));
    for (int32_t y = cy - 5; y <= cy + 5; ++y) {
        for (int32_t x = cx - 5; x <= cx + 5; ++x) {
            const double heat = t[static_cast<size_t>(y * w + x)] - kBackground;
            if (heat <= 0.5) continue;
            sx += heat * x;
            sy += heat * y;
            sum += heat;
        }
    }
    return sum > 0 ? Lens::Point{sx / sum, sy / sum} : Lens::Point{-1e9, -1e9};
}

double Distance(Lens::Point a, Lens::Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

}  // namespace

// The virtual lens itself: a perfect lens for k = 0, its reference points kept, and the scene
// point it finds for a sensor point imaged back onto that sensor point.
TEST(OpREACameraTest, VirtualLensInvertsItsOwnImage) {
    struct Case {
        double k;
        Lens::Point fixed;  // a scene point that stays where it is
    } cases[] = {{0.0, {13.0, 7.0}}, {2e-5, {0.0, 0.0}}, {-1.5e-5, {0.0, 60.0}}, {-1.5e-5, {80.0, 0.0}}};
    for (const Case& c : cases) {
        const Lens lens(c.k, 160, 120);
        const Lens::Point q = lens.SensorPoint(c.fixed);
        EXPECT_NEAR(q.x, c.fixed.x, 1e-9) << c.k;
        EXPECT_NEAR(q.y, c.fixed.y, 1e-9) << c.k;
        for (double x = 0; x < 160; x += 13.7) {
            for (double y = 0; y < 120; y += 9.3) {
                const Lens::Point back = lens.SensorPoint(lens.ScenePoint(Lens::Point{x, y}));
                ASSERT_NEAR(back.x, x, 1e-9) << c.k;
                ASSERT_NEAR(back.y, y, 1e-9) << c.k;
            }
        }
    }
}

TEST(OpREACameraTest, DistortionCorrectionPutsEveryDotBackInPlace) {
    for (double k : {2e-5, -1.5e-5}) {
        const std::vector<Lens::Point> dots = DotGrid();
        const Lens lens(k, 160, 120);
        Camera c(lens.View(Lens::Dots(kBackground, 30.0, 1.2, dots)));
        int32_t w = 0, h = 0;
        std::vector<double> t = c.Image(&w, &h);
        double worstSeen = 0;
        for (const Lens::Point& p : dots) worstSeen = std::max(worstSeen, Distance(Centroid(t, w, lens.SensorPoint(p)), p));
        EXPECT_GT(worstSeen, 2.0) << "the lens moves the outer dots visibly (k " << k << ")";

        ASSERT_EQ(c.Op<OpREA_RadDistCorr>(opREA_RadDistCorr)->SetRadialDistortionCorrFact1(k), S_OK);
        ASSERT_EQ(c.ip.Init(), S_OK);
        c.Feed();
        t = c.Image(&w, &h);
        ASSERT_EQ(w, 160);
        for (const Lens::Point& p : dots) {
            const Lens::Point found = Centroid(t, w, p);
            EXPECT_LT(Distance(found, p), 0.5) << "k " << k << ": dot at " << p.x << "," << p.y << " found at "
                                               << found.x << "," << found.y;
        }
    }
}

// Rotated by an angle in the chain's rotation and back by a user table of the opposite angle.
TEST(OpREACameraTest, RotationThereAndBackKeepsASmoothScene) {
    const Scene smooth([](const ScenePoint& p) { return 15.0 + 20.0 * p.x / p.width + 10.0 * p.y / p.height; });
    Camera c(smooth);
    const double a = 0.1;
    // Where the rotation puts the image's origin (the top-left of its bounding rectangle), so that
    // the table can cut the rotated-back image out at the same place.
    const double s = std::sin(a), co = std::cos(a);
    const double left = 0, top = -std::trunc(s * 160);
    const long x0 = std::lround(-(co * left - s * top));
    const long y0 = std::lround(-(s * left + co * top));
    char line[128];
    std::snprintf(line, sizeof line, "%ld;%ld;160;120;%.9f;0;0\n", x0, y0, -a * 180.0 / kPi);
    const std::string table = c.dir.Write("back.txt", std::string("160;120;4\nmode=arrangerectangles\n") + line);

    ASSERT_EQ(c.Op<OpREA_Rotate>(opREA_Rotate)->SetRotateAngle(a), S_OK);
    ASSERT_EQ(c.Op<OpREA_UserDef>(opREA_UserDef)->SetArrangeTableFilename(PathToWide(table.c_str()).c_str()), S_OK);
    ASSERT_EQ(c.ip.Init(), S_OK);
    EXPECT_EQ(c.Op<OpREA_Rotate>(opREA_Rotate)->Width, 172);
    c.Feed();
    int32_t w = 0, h = 0;
    const std::vector<double> t = c.Image(&w, &h);
    ASSERT_EQ(w, 160);
    ASSERT_EQ(h, 120);
    double worst = 0;
    for (int32_t y = 12; y < h - 12; ++y)
        for (int32_t x = 12; x < w - 12; ++x) worst = std::max(worst, std::fabs(t[static_cast<size_t>(y * w + x)] - c.Scene(x, y)));
    EXPECT_LT(worst, 0.2);
}

TEST(OpREACameraTest, ZoomGivesTheRectangleAndTheSourceComputesOnlyThatRegion) {
    Camera c(Scene::Gradient(10.0, 60.0).WithSpot(Scene::Spot{0.5, 0.5, 0.1, 80.0}));
    const tagRECT rect{40, 30, 120, 90};
    ASSERT_EQ(c.Op<OpREA_Zoom>(opREA_Zoom)->SetZoomRect(rect), S_OK);
    ASSERT_EQ(c.ip.Init(), S_OK);
    c.Feed();
    int32_t w = 0, h = 0;
    const std::vector<double> t = c.Image(&w, &h);
    ASSERT_EQ(w, 80);
    ASSERT_EQ(h, 60);
    // Exactly the rectangle's pixels of the stage before the zoom.
    OpBase* zoom = c.ip.Operations[opREA_Zoom];
    const auto* out = reinterpret_cast<const int16_t*>(zoom->Buffer->data);
    const auto* in = reinterpret_cast<const int16_t*>(zoom->Prev->Buffer->data);
    for (int32_t y = 0; y < 60; ++y)
        for (int32_t x = 0; x < 80; ++x) ASSERT_EQ(out[y * 80 + x], in[(30 + y) * 160 + 40 + x]) << x << "," << y;
    double worst = 0;
    for (int32_t y = 0; y < 60; ++y)
        for (int32_t x = 0; x < 80; ++x)
            if (!c.set.IsDead(static_cast<size_t>((30 + y) * 160 + 40 + x)))
                worst = std::max(worst, std::fabs(t[static_cast<size_t>(y * 80 + x)] - c.Scene(40 + x, 30 + y)));
    EXPECT_LT(worst, 0.2);
    // The clip rectangle reached the raw source and every stage on the way.
    for (IPOperation op : {opSrcIR, opMD, opFlag, opCorr, opTestPattern, opREA_RadDistCorr, opREA_Rotate}) {
        const OpBase* o = c.ip.Operations[op];
        ASSERT_NE(o, nullptr) << op;
        EXPECT_TRUE(o->Clipping) << op;
        EXPECT_EQ(o->ClipRect.left, 40) << op;
        EXPECT_EQ(o->ClipRect.bottom, 90) << op;
    }
}

// Neutral settings cost nothing in the standard chain: all four rearrangements publish the
// buffer of the stage before them, and the temperatures are the scene's.
TEST(OpREACameraTest, NeutralRearrangementsPublishTheBufferBeforeThem) {
    Camera c(Scene::Gradient(10.0, 60.0));
    const ProcessingBuffer* before = c.ip.Operations[opTestPattern]->Buffer;
    for (IPOperation op : {opREA_RadDistCorr, opREA_Rotate, opREA_Zoom, opREA_UserDef}) {
        const auto* rea = c.Op<OpREA>(op);
        EXPECT_TRUE(rea->Bypass) << op;
        EXPECT_EQ(rea->Buffer, before) << op;
        EXPECT_FALSE(rea->OwnerOfBuffer) << op;
    }
    c.Feed();
    int32_t w = 0, h = 0;
    const std::vector<double> t = c.Image(&w, &h);
    ASSERT_EQ(w, 160);
    EXPECT_NEAR(t[60 * 160 + 80], c.Scene(80, 60), 0.2);
}
