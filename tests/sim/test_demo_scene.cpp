// The demo's scene and the scene pieces it is made of: known temperatures at known places; and
// the folders of demos that ended without removing theirs.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <string>

#include "Scene.h"
#include "VirtualDemo.h"

namespace {

// Checks a scene's temperatures at chosen pixels of a 160 x 120 image, then what happens to a
// demo's folder when its process ends. The scene tests build small scenes or take the demo's, and
// compare single pixels with values worked out by hand. The folder test forks real processes,
// because only a killed process leaves its folder behind. Two pipes order it: one brings each
// child's folder to the parent, the other keeps a child alive until the parent closes it.
constexpr int32_t kW = 160, kH = 120;

// The pixel whose centre is nearest to fractions (u, v) of the image.
ScenePoint At(double u, double v, double seconds = 0.0) {
    // The cast cuts off the fraction, so 0.98 of the width, 156.8, gives column 156, whose centre
    // is at 156.5. Fractions must stay below 1: 1.0 would give column 160, outside the image.
    return {static_cast<int32_t>(u * kW), static_cast<int32_t>(v * kH), kW, kH, seconds};
}

}  // namespace

TEST(Scene, VerticalGradientBoxAndSwingingSpot) {
    const Scene wall = Scene::VerticalGradient(30.0, 20.0);
    EXPECT_DOUBLE_EQ(wall.Temperature({5, 0, kW, kH, 0}), 30.0);
    EXPECT_DOUBLE_EQ(wall.Temperature({5, kH - 1, kW, kH, 0}), 20.0);
    // Integer division picks row 59, half a row above the middle: 30 - 10 * 59 / 119 is 25 + 5 /
    // 119.
    EXPECT_NEAR(wall.Temperature({100, 119 / 2, kW, kH, 0}), 25.0 + 10.0 * 0.5 / 119, 1e-9);

    // A box of 40 at its top edge and 60 at its bottom edge over the rows 30 .. 89.
    const Scene box = wall.WithBox({0.25, 0.25, 0.75, 0.75}, 40.0, 60.0);
    // Pixels are sampled at their centres: that of row 30 lies half a row below the box's edge,
    // which makes 40.17 and not 40.
    EXPECT_NEAR(box.Temperature({80, 30, kW, kH, 0}), 40.0 + 20.0 * (0.5 / kH) / 0.5, 1e-9);
    EXPECT_NEAR(box.Temperature({80, 89, kW, kH, 0}), 60.0 - 20.0 * (0.5 / kH) / 0.5, 1e-9);
    EXPECT_DOUBLE_EQ(box.Temperature({39, 60, kW, kH, 0}), wall.Temperature({39, 60, kW, kH, 0})) << "left of it";
    EXPECT_DOUBLE_EQ(box.Temperature({80, 90, kW, kH, 0}), wall.Temperature({80, 90, kW, kH, 0})) << "below it";

    // A disc of radius 0.1 (12 rows) around (0.5 + 0.2 sin(2 pi t / 4), 0.5).
    const Scene::Spot spot{0.5, 0.5, 0.1, 70.0};
    const Scene swing = wall.WithSwingingSpot(spot, 0.2, 4.0);
    EXPECT_DOUBLE_EQ(Scene::SwingCentre(spot, 0.2, 4.0, 1.0), 0.7);
    EXPECT_NEAR(Scene::SwingCentre(spot, 0.2, 4.0, 3.0), 0.3, 1e-12);
    EXPECT_DOUBLE_EQ(swing.Temperature({112, 60, kW, kH, 1.0}), 70.0) << "centre at t = 1 s";
    // Distances count from pixel centres: 11 columns on is 11.5 from the disc's centre at 112.0,
    // 13 columns on is 13.5, and the radius is 12.
    EXPECT_DOUBLE_EQ(swing.Temperature({112 + 11, 60, kW, kH, 1.0}), 70.0) << "inside the radius";
    EXPECT_NE(swing.Temperature({112 + 13, 60, kW, kH, 1.0}), 70.0) << "outside the radius";
    EXPECT_NE(swing.Temperature({112, 60, kW, kH, 3.0}), 70.0) << "swung to the other side";
}

TEST(DemoScene, ObjectsAtTheirPlacesMugHottestDrinkColdest) {
    const Scene scene = VirtualDemo::DemoScene();
    struct Place {
        const char* what;
        double u, v, lo, hi;
    } places[] = {
        {"ceiling", 0.5, 0.0, 27.9, 28.0},    {"floor", 0.98, 0.99, 21.0, 21.2},
        {"window", 0.15, 0.3, 6.0, 10.0},     {"radiator", 0.15, 0.64, 48.0, 52.0},
        {"face", 0.41, 0.36, 34.0, 34.0},     {"clothes", 0.41, 0.9, 28.0, 30.0},
        {"device", 0.84, 0.4, 40.0, 45.0},    {"desk", 0.95, 0.76, VirtualDemo::Background, VirtualDemo::Background},
    };
    for (const Place& p : places) {
        const double t = scene.Temperature(At(p.u, p.v));
        EXPECT_GE(t, p.lo) << p.what;
        EXPECT_LE(t, p.hi) << p.what;
    }
    for (double seconds : {0.0, 1.7, 4.4, 7.5}) {
        SCOPED_TRACE(seconds);
        const VirtualDemo::Swing& mug = VirtualDemo::Mug;
        const VirtualDemo::Swing& drink = VirtualDemo::Drink;
        const double mugU = Scene::SwingCentre(mug.spot, mug.amplitude, mug.period, seconds);
        const double drinkU = Scene::SwingCentre(drink.spot, drink.amplitude, drink.period, seconds);
        // Exact equality holds only while nothing covers the disc's centre.
        EXPECT_EQ(scene.Temperature(At(mugU, mug.spot.cy, seconds)), VirtualDemo::HotObject);
        EXPECT_EQ(scene.Temperature(At(drinkU, drink.spot.cy, seconds)), VirtualDemo::ColdObject);
        double lo = 1e9, hi = -1e9;
        for (int32_t y = 0; y < kH; ++y)
            for (int32_t x = 0; x < kW; ++x) {
                const double t = scene.Temperature({x, y, kW, kH, seconds});
                lo = std::min(lo, t);
                hi = std::max(hi, t);
            }
        EXPECT_EQ(hi, VirtualDemo::HotObject);
        EXPECT_EQ(lo, VirtualDemo::ColdObject);
    }
}

namespace {

bool FolderExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A child process with a prepared demo: it reports the demo's folder, then is killed with SIGKILL
// (nothing removes the folder) or waits until the parent closes the pipe `hold` and ends as a
// program does.
struct DemoChild {
    pid_t pid = -1;
    std::string folder;
};

DemoChild StartDemoChild(bool killed, const int hold[2]) {
    int ready[2];
    if (pipe(ready) != 0) return {};
    // Output still buffered here would be copied into the child and could appear twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        // While the child held this write end itself, its read of the pipe below would never see
        // the end.
        close(hold[1]);
        {
            // The inner scope destroys the demo before _exit, which runs no destructors of locals.
            VirtualDemo demo;
            if (!demo.Prepare(false)) _exit(2);
            const std::string folder = demo.Setup().configDirectory;
            if (write(ready[1], folder.c_str(), folder.size()) != static_cast<ssize_t>(folder.size())) _exit(3);
            close(ready[1]);
            if (killed) raise(SIGKILL);
            char c;
            while (read(hold[0], &c, 1) > 0) {
            }
        }
        _exit(0);
    }
    // The loop below ends only when no write end is left open, so the parent gives up its own.
    close(ready[1]);
    DemoChild child{pid, ""};
    char buffer[256];
    ssize_t n;
    while ((n = read(ready[0], buffer, sizeof buffer)) > 0) child.folder.append(buffer, static_cast<size_t>(n));
    close(ready[0]);
    return child;
}

}  // namespace

TEST(VirtualDemo, FoldersOfKilledProgramsGoAtTheNextStartThoseOfRunningOnesStay) {
    int hold[2];
    ASSERT_EQ(pipe(hold), 0);
    // The running child comes first: started second, its Prepare could already remove the killed
    // one's folder.
    const DemoChild running = StartDemoChild(false, hold);
    const DemoChild killed = StartDemoChild(true, hold);
    close(hold[0]);
    int status = 0;
    // Waiting makes sure that the process is gone before the next demo looks for leftovers.
    ASSERT_EQ(waitpid(killed.pid, &status, 0), killed.pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_FALSE(killed.folder.empty());
    ASSERT_FALSE(running.folder.empty());
    EXPECT_TRUE(FolderExists(killed.folder)) << "SIGKILL leaves it";

    VirtualDemo next;
    ASSERT_TRUE(next.Prepare(false));
    EXPECT_FALSE(FolderExists(killed.folder)) << killed.folder;
    EXPECT_TRUE(FolderExists(running.folder)) << running.folder;
    EXPECT_TRUE(FolderExists(next.Setup().configDirectory));

    // This closes the last write end, so the running child's read returns 0 and it ends normally.
    close(hold[1]);
    ASSERT_EQ(waitpid(running.pid, &status, 0), running.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(FolderExists(running.folder)) << "removed by its own program at the end";
}
