// The two programs as a user runs them: imager_example's messages, and the demo on the virtual
// camera headless, in a window on a virtual X display, and with the camera unplugged.
#include <gtest/gtest.h>

#include <png.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "support/PictureCheck.h"
#include "VirtualDemo.h"
#include "support/TempDir.h"

namespace {

struct ProgramRun {
    int status = -1;       // exit status, or -1 when the program did not exit normally
    std::string out;       // standard output
    double seconds = 0;    // wall-clock time
    double cpuSeconds = 0; // processor time of everything the command started
};

double ChildCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

ProgramRun RunCommand(const std::string& command) {
    ProgramRun r;
    const double cpu = ChildCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return r;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) r.out.append(buffer, n);
    const int status = pclose(pipe);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.cpuSeconds = ChildCpuSeconds() - cpu;
    if (status != -1 && WIFEXITED(status)) r.status = WEXITSTATUS(status);
    return r;
}

bool ReadPng(const std::string& path, Picture* picture) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    picture->width = image.width;
    picture->height = image.height;
    picture->rgb.resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, picture->rgb.data(), 0, nullptr) != 0;
}

uint32_t BigEndian32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// An X window dump of a 24-bit TrueColor screen with 32 bits per pixel, as Xvfb keeps its
// frame buffer in -fbdir.
bool ReadXwd(const std::string& path, Picture* picture) {
    std::ifstream file(path, std::ios::binary);
    const std::string d((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (d.size() < 100) return false;
    const auto* h = reinterpret_cast<const unsigned char*>(d.data());
    const uint32_t headerSize = BigEndian32(h), width = BigEndian32(h + 16), height = BigEndian32(h + 20);
    const uint32_t byteOrder = BigEndian32(h + 28), bitsPerPixel = BigEndian32(h + 44);
    const uint32_t bytesPerLine = BigEndian32(h + 48), colours = BigEndian32(h + 76);
    const uint32_t redMask = BigEndian32(h + 56), greenMask = BigEndian32(h + 60), blueMask = BigEndian32(h + 64);
    const size_t offset = headerSize + static_cast<size_t>(colours) * 12;
    if (bitsPerPixel != 32 || redMask != 0xFF0000 || greenMask != 0xFF00 || blueMask != 0xFF ||
        d.size() < offset + static_cast<size_t>(bytesPerLine) * height)
        return false;
    picture->width = width;
    picture->height = height;
    picture->rgb.resize(static_cast<size_t>(width) * height * 3);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const auto* q = h + offset + static_cast<size_t>(y) * bytesPerLine + x * 4;
            const uint32_t v = byteOrder == 0 ? (q[0] | q[1] << 8 | q[2] << 16 | static_cast<uint32_t>(q[3]) << 24)
                                              : BigEndian32(q);
            uint8_t* out = &picture->rgb[(static_cast<size_t>(y) * width + x) * 3];
            out[0] = static_cast<uint8_t>(v >> 16);
            out[1] = static_cast<uint8_t>(v >> 8);
            out[2] = static_cast<uint8_t>(v);
        }
    return true;
}

// The programs as commands (through the emulator of a cross build), and the path by which the
// viewer names itself.
const std::string kExample = IMGPROC_TEST_RUNNER IMAGER_EXAMPLE_PATH;
const std::string kExamplePath = IMAGER_EXAMPLE_PATH;
#ifdef IMAGER_VIRTUAL_PATH
const std::string kDemo = IMGPROC_TEST_RUNNER IMAGER_VIRTUAL_PATH;
#endif

}  // namespace

TEST(ImagerExample, WithoutArgumentsPrintsUsage) {
    const ProgramRun r = RunCommand(kExample);
    EXPECT_EQ(r.out, "usage: " + kExamplePath + " <xml configuration file>\n");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(RunCommand(kExample + " a.xml b.xml").status, 255);
}

TEST(ImagerExample, WithoutCameraReportsIt) {
    TempDir dir;
    const std::string config = dir.Write("imager.xml",
                                         "<imager>\n<fov>23</fov>\n<temperature><min>-20</min><max>100</max></temperature>\n"
                                         "</imager>\n");
    const ProgramRun r = RunCommand("env -u DISPLAY " + kExample + " " + config);
    EXPECT_EQ(r.out, "Error finding imager device\n");
    EXPECT_EQ(r.status, 255);
}

// The configuration is checked before any camera is searched, with a message that says what is wrong.
TEST(ImagerExample, UnusableConfigurationIsReportedBeforeTheCameraSearch) {
    TempDir dir;
    struct Case {
        std::string path;
        std::string message;
    } cases[] = {
        {dir.File("missing.xml"), "Error: configuration file " + dir.File("missing.xml") + ": No such file or directory\n"},
        {dir.Write("oneline.xml", "<imager><fov>23</fov><temperature><min>-20</min><max>100</max></temperature></imager>\n"),
         "Error: configuration file " + dir.File("oneline.xml") +
             " needs <imager> with <fov> and <temperature> with <min> and <max>, each element on a line of its own "
             "after <imager>\n"},
        {dir.Write("norange.xml", "<imager>\n<fov>23</fov>\n</imager>\n"),
         "Error: configuration file " + dir.File("norange.xml") +
             " needs <imager> with <fov> and <temperature> with <min> and <max>, each element on a line of its own "
             "after <imager>\n"},
    };
    for (const Case& k : cases) {
        const ProgramRun r = RunCommand("env -u DISPLAY " + kExample + " " + k.path + " 2>/dev/null");
        EXPECT_EQ(r.out, k.message);
        EXPECT_EQ(r.status, 255);
    }
}

TEST(ImagerExample, HelpExitsZero) {
    const ProgramRun r = RunCommand(kExample + " --help");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Usage: imager_example CONFIG.xml"), std::string::npos) << r.out;
}

#ifdef IMAGER_VIRTUAL_PATH

TEST(Demo, HeadlessWritesThePicture) {
    TempDir dir;
    const std::string png = dir.File("demo.png");
    const ProgramRun r = RunCommand("env -u DISPLAY " + kDemo + " --frames 900 --snapshot " + png);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Snapshot written to " + png + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Exiting application\n"), std::string::npos) << r.out;
    Picture picture;
    ASSERT_TRUE(ReadPng(png, &picture));
    EXPECT_EQ(picture.width, 960u);
    EXPECT_EQ(picture.height, 600u);
    ExpectDemoPicture(picture);
    // The markers read the scene's known temperatures: the mug and the drink are flat discs.
    float hot = 0, cold = 0;
    int hx = 0, hy = 0, cx = 0, cy = 0;
    const size_t at = r.out.find("Hottest spot");
    ASSERT_NE(at, std::string::npos) << r.out;
    ASSERT_EQ(std::sscanf(r.out.c_str() + at, "Hottest spot %f \u00b0C at %d,%d; coldest spot %f \u00b0C at %d,%d", &hot,
                          &hx, &hy, &cold, &cx, &cy),
              6)
        << r.out;
    EXPECT_NEAR(hot, VirtualDemo::HotObject, 0.2);
    EXPECT_NEAR(cold, VirtualDemo::ColdObject, 0.2);
}

TEST(Demo, WindowOnVirtualDisplayShowsTheScene) {
    if (RunCommand("command -v xvfb-run").status != 0) GTEST_SKIP() << "xvfb-run is not installed";
    TempDir dir;
    // The screen shot is Xvfb's own frame buffer, taken while the demo runs; then the demo is
    // asked to end as a user would. The software GL driver, loaded and unloaded by the GL
    // library, keeps a few allocations to the end that a leak checker cannot name: the headless
    // test checks the same program for leaks without it. The driver's rendering threads race
    // among themselves (ThreadSanitizer sees it; no code of ours is involved): it renders on the
    // calling thread instead.
    const std::string script = "LP_NUM_THREADS=0 ASAN_OPTIONS=detect_leaks=0 " + kDemo + " & p=$!; sleep 8; cp " + dir.File("Xvfb_screen0") + " " +
                               dir.File("shot.xwd") + "; kill -TERM $p; wait $p";
    const ProgramRun r = RunCommand("xvfb-run -a -s '-screen 0 1024x768x24 -fbdir " + dir.Path() + "' sh -c '" + script + "'");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Signal raised. Initiate program termination...\nExiting application\n"), std::string::npos)
        << r.out;
    Picture picture;
    ASSERT_TRUE(ReadXwd(dir.File("shot.xwd"), &picture));
    ExpectDemoPicture(picture);
}

// For the first five seconds there is no image: the window says so in a status line. The shot is
// taken half a second after the window first changes the screen, which on a slow or busy machine
// (an emulated one) may take a few seconds.
TEST(Demo, WindowSaysWhileWarmingUp) {
    if (RunCommand("command -v xvfb-run").status != 0) GTEST_SKIP() << "xvfb-run is not installed";
    TempDir dir;
    const std::string screen = dir.File("Xvfb_screen0");
    const std::string shot = dir.File("shot.xwd");
    const std::string blank = dir.File("blank.xwd");
    const std::string script = "cp " + screen + " " + blank + "; LP_NUM_THREADS=0 ASAN_OPTIONS=detect_leaks=0 " + kDemo +
                               " & p=$!; i=0; while [ $i -lt 16 ] && cmp -s " + screen + " " + blank +
                               "; do sleep 0.25; i=$((i+1)); done; sleep 0.5; cp " + screen + " " + shot +
                               "; kill -TERM $p; wait $p";
    const ProgramRun r = RunCommand("xvfb-run -a -s '-screen 0 1024x768x24 -fbdir " + dir.Path() + "' sh -c '" + script + "'");
    EXPECT_EQ(r.status, 0) << r.out;
    Picture picture;
    ASSERT_TRUE(ReadXwd(shot, &picture));
    // White text at the top of the image area, black everywhere else.
    int top = 0, elsewhere = 0;
    for (uint32_t y = 0; y < 600; ++y)
        for (uint32_t x = 0; x < 960; ++x) {
            const uint8_t* p = picture.At(x, y);
            if (p[0] == 0 && p[1] == 0 && p[2] == 0) continue;
            (y < 30 && x < 800 ? top : elsewhere)++;
        }
    EXPECT_GT(top, 300) << "the status line";
    EXPECT_EQ(elsewhere, 0);
}

// "--snapshot /dev/null" is how a user says "no picture": the device must stay a device. Where
// this user may make device nodes (as root, where a fault would damage the system's /dev/null),
// the run writes to a node like it in a scratch directory.
TEST(Demo, SnapshotToTheNullDeviceLeavesADevice) {
    TempDir dir;
    std::string null = dir.File("null");
    if (mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) null = "/dev/null";
    const ProgramRun r = RunCommand("env -u DISPLAY " + kDemo + " --frames 700 --snapshot " + null);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Snapshot written to " + null + "\n"), std::string::npos) << r.out;
    struct stat st {};
    ASSERT_EQ(lstat(null.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << null << " is no longer a character device";
    EXPECT_EQ(st.st_rdev, makedev(1, 3));
}

TEST(Demo, UnpluggedCameraEndsWithMessage) {
    const ProgramRun r = RunCommand("env -u DISPLAY " + kDemo + " --frames 100000 --snapshot /dev/null --unplug-after 3");
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find("Error: no frame from the imager device for 2 seconds, ending\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Exiting application"), std::string::npos) << r.out;
    EXPECT_LT(r.seconds, 9.0) << "ends about two seconds after the unplug";
    // Waiting for a camera that is gone costs next to no processor time.
    EXPECT_LT(r.cpuSeconds, 0.6 * r.seconds) << "cpu " << r.cpuSeconds << " s in " << r.seconds << " s";
}

// A camera that keeps sending its last frame is as good as gone: the viewer says so and ends.
TEST(Demo, FrozenStreamEndsWithMessage) {
    const ProgramRun r =
        RunCommand("env -u DISPLAY " + kDemo + " --frames 100000 --snapshot /dev/null --freeze-after 60");
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find("Error: the imager reports error 256 (its stream is frozen)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Error: the imager device's stream is frozen, ending\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Exiting application"), std::string::npos) << r.out;
    // 100000 frames would take 14 minutes: it ends at the freeze (slower under sanitizers).
    EXPECT_LT(r.seconds, 120.0);
}

// A run that ends before warm-up is over waits for the first picture and says so.
TEST(Demo, ShortRunWaitsForTheFirstPicture) {
    TempDir dir;
    const std::string png = dir.File("short.png");
    const ProgramRun r = RunCommand("env -u DISPLAY " + kDemo + " --frames 1 --snapshot " + png);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("no picture yet: warm-up takes 5 s; waiting for the first picture\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Snapshot written to " + png + "\n"), std::string::npos) << r.out;
    Picture picture;
    EXPECT_TRUE(ReadPng(png, &picture));
}

TEST(Demo, SnapshotThatCannotBeWrittenSaysWhy) {
    TempDir dir;
    const std::string png = dir.File("no/such/folder/x.png");
    const ProgramRun r = RunCommand("env -u DISPLAY " + kDemo + " --frames 1 --snapshot " + png);
    EXPECT_EQ(r.status, 255) << r.out;
    EXPECT_NE(r.out.find("Error writing the snapshot " + png + ": No such file or directory\n"), std::string::npos)
        << r.out;
}

// Counts must be positive whole numbers; anything else is refused with the argument named.
TEST(Demo, ArgumentsThatAreNotPositiveWholeNumbersAreRefused) {
    const char* const refused[][2] = {
        {"--frames", "1.5"}, {"--frames", "0x10"}, {"--frames", "0"}, {"--frames", "-3"},
        {"--unplug-after", "0"}, {"--unplug-after", "2.5"}, {"--freeze-after", "1e3"}, {"--frames", ""},
    };
    for (const auto& a : refused) {
        // The inner redirection keeps the message, which goes to standard error.
        const ProgramRun r = RunCommand("(env -u DISPLAY " + kDemo + " " + a[0] + " '" + a[1] + "' 2>&1)");
        EXPECT_EQ(r.status, 255) << a[0] << " " << a[1];
        EXPECT_NE(r.out.find(std::string(a[0]) + " needs a positive whole number, not \"" + a[1] + "\""),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("usage: "), std::string::npos) << r.out;
    }
    const ProgramRun r = RunCommand("(env -u DISPLAY " + kDemo + " --frames 2 --unplug-after 60 2>&1)");
    EXPECT_NE(r.out.find("running 2 frames headless"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("usage: "), std::string::npos) << r.out;
}

#endif
