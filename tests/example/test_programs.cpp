// The two programs as a user runs them: imager_example's messages and exit statuses, and the demo
// on the virtual camera headless, in a window on a virtual X display, and with the camera
// unplugged. Their messages go to standard error, standard output stays free for a snapshot.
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
    std::string err;       // standard error
    double seconds = 0;    // wall-clock time
    double cpuSeconds = 0; // processor time of everything the command started
};

double ChildCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

ProgramRun RunCommand(const std::string& command) {
    ProgramRun r;
    TempDir scratch;
    const std::string err = scratch.File("stderr.txt");
    const double cpu = ChildCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    FILE* pipe = popen(("(" + command + ") 2>'" + err + "'").c_str(), "r");
    if (pipe == nullptr) return r;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) r.out.append(buffer, n);
    const int status = pclose(pipe);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.cpuSeconds = ChildCpuSeconds() - cpu;
    if (status != -1 && WIFEXITED(status)) r.status = WEXITSTATUS(status);
    r.err = ReadFile(err);
    return r;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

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
#ifdef IMAGER_VIRTUAL_PATH
const std::string kDemo = IMGPROC_TEST_RUNNER IMAGER_VIRTUAL_PATH;
#endif

}  // namespace

// The viewer's command line is the tools': a usage error is status 2 with a message and a pointer
// to --help on standard error.
TEST(ImagerExample, WrongArgumentsAreStatusTwo) {
    for (const char* arguments : {"", " a.xml b.xml", " --colour a.xml"}) {
        const ProgramRun r = RunCommand(kExample + arguments);
        EXPECT_EQ(r.status, 2) << arguments;
        EXPECT_EQ(r.out, "") << arguments;
        EXPECT_EQ(r.err.rfind("imager_example: ", 0), 0u) << r.err;
        EXPECT_TRUE(Contains(r.err, "Try 'imager_example --help'.")) << r.err;
    }
    EXPECT_TRUE(Contains(RunCommand(kExample).err, "give one argument, the XML configuration file"));
}

// A configuration written on one line is read as one written line by line: the viewer goes on to
// the camera search, and says in the tools' words that there is none.
TEST(ImagerExample, WithoutCameraReportsIt) {
    TempDir dir;
    for (const char* text : {"<imager>\n<fov>23</fov>\n<temperature><min>-20</min><max>100</max></temperature>\n</imager>\n",
                             "<imager><fov>23</fov><temperature><min>-20</min><max>100</max></temperature></imager>\n"}) {
        const ProgramRun r = RunCommand("env -u DISPLAY " + kExample + " " + dir.Write("imager.xml", text));
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "imager_example: no camera found (USB vendor 0403, product de37); is it plugged in?\n") << text;
        EXPECT_EQ(r.status, 1);
    }
}

// The configuration is checked before any camera is searched, with a message that says what is wrong.
TEST(ImagerExample, UnusableConfigurationIsReportedBeforeTheCameraSearch) {
    TempDir dir;
    const std::string needs = " needs <imager> with <fov> and <temperature> with <min> and <max>\n";
    struct Case {
        std::string path;
        std::string message;
    } cases[] = {
        {dir.File("missing.xml"), "imager_example: configuration file " + dir.File("missing.xml") + ": No such file or directory\n"},
        {dir.Write("norange.xml", "<imager>\n<fov>23</fov>\n</imager>\n"),
         "imgproc error: configuration file " + dir.File("norange.xml") + ": temperature is missing\n" +
             "imager_example: configuration file " + dir.File("norange.xml") + needs},
        {dir.Write("noroot.xml", "<fov>23</fov>\n"),
         "imgproc error: configuration file " + dir.File("noroot.xml") + ": fov is missing\n" +
             "imager_example: configuration file " + dir.File("noroot.xml") + needs},
    };
    for (const Case& k : cases) {
        const ProgramRun r = RunCommand("env -u DISPLAY " + kExample + " " + k.path);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, k.message);
        EXPECT_EQ(r.status, 1);
    }
}

TEST(ImagerExample, HelpExitsZero) {
    const ProgramRun r = RunCommand(kExample + " --help");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Usage: imager_example CONFIG.xml"), std::string::npos) << r.out;
}

#ifdef IMAGER_VIRTUAL_PATH

// Over a picture that is there, with --force.
TEST(Demo, HeadlessWritesThePicture) {
    TempDir dir;
    const std::string png = dir.Write("demo.png", "an older picture");
    const ProgramRun r = RunCommand("env -u DISPLAY " + kDemo + " --frames 900 --force --snapshot " + png);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(Contains(r.err, "Snapshot written to " + png + "\n")) << r.err;
    EXPECT_TRUE(Contains(r.err, "Exiting application\n")) << r.err;
    Picture picture;
    ASSERT_TRUE(ReadPng(png, &picture));
    EXPECT_EQ(picture.width, 960u);
    EXPECT_EQ(picture.height, 600u);
    ExpectDemoPicture(picture);
    // The markers read the scene's known temperatures: the mug and the drink are flat discs.
    float hot = 0, cold = 0;
    int hx = 0, hy = 0, cx = 0, cy = 0;
    const size_t at = r.err.find("Hottest spot");
    ASSERT_NE(at, std::string::npos) << r.err;
    ASSERT_EQ(std::sscanf(r.err.c_str() + at, "Hottest spot %f \u00b0C at %d,%d; coldest spot %f \u00b0C at %d,%d", &hot,
                          &hx, &hy, &cold, &cx, &cy),
              6)
        << r.err;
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
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(r.err, "Signal raised. Initiate program termination...\nExiting application\n")) << r.err;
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
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(r.err, "Snapshot written to " + null + "\n")) << r.err;
    struct stat st {};
    ASSERT_EQ(lstat(null.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << null << " is no longer a character device";
    EXPECT_EQ(st.st_rdev, makedev(1, 3));
}

TEST(Demo, UnpluggedCameraEndsWithMessage) {
    const ProgramRun r = RunCommand("env -u DISPLAY " + kDemo + " --frames 100000 --snapshot /dev/null --unplug-after 3");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.err, "imager_virtual: no frame from the camera for 2 seconds; ending\n")) << r.err;
    EXPECT_FALSE(Contains(r.err, "Exiting application")) << r.err;
    EXPECT_LT(r.seconds, 9.0) << "ends about two seconds after the unplug";
    // Waiting for a camera that is gone costs next to no processor time.
    EXPECT_LT(r.cpuSeconds, 0.6 * r.seconds) << "cpu " << r.cpuSeconds << " s in " << r.seconds << " s";
}

// A camera that keeps sending its last frame is as good as gone: the viewer says so and ends.
TEST(Demo, FrozenStreamEndsWithMessage) {
    const ProgramRun r =
        RunCommand("env -u DISPLAY " + kDemo + " --frames 100000 --snapshot /dev/null --freeze-after 60");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.err, "imgproc error: camera error 256: the raw stream is frozen\n")) << r.err;
    EXPECT_TRUE(Contains(r.err, "imager_virtual: the camera's stream is frozen; ending\n")) << r.err;
    EXPECT_FALSE(Contains(r.err, "Exiting application")) << r.err;
    // 100000 frames would take 14 minutes: it ends at the freeze (slower under sanitizers).
    EXPECT_LT(r.seconds, 120.0);
}

// A run that ends before warm-up is over waits for the first picture and says so; "-" sends the
// picture to standard output.
TEST(Demo, ShortRunWaitsForTheFirstPicture) {
    TempDir dir;
    const std::string png = dir.File("short.png");
    const ProgramRun r = RunCommand("env -u DISPLAY " + kDemo + " --frames 1 --snapshot - > " + png);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(r.err, "no picture yet: warm-up takes 5 s; waiting for the first picture\n")) << r.err;
    EXPECT_TRUE(Contains(r.err, "Snapshot written to standard output\n")) << r.err;
    Picture picture;
    ASSERT_TRUE(ReadPng(png, &picture));
    EXPECT_EQ(picture.width, 960u);
}

// A snapshot that cannot be written is refused before the camera is plugged in; one that is there
// is not replaced without --force.
TEST(Demo, SnapshotThatCannotBeWrittenSaysWhy) {
    TempDir dir;
    const std::string mine = dir.Write("mine.png", "my picture");
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {dir.File("no/such/folder/x.png"), dir.File("no/such/folder/x.png") + ": its folder " + dir.File("no/such/folder") +
                                               " does not exist\n"},
        {mine, mine + ": it exists (--force replaces it)\n"},
        {dir.Path(), dir.Path() + ": it is a folder\n"},
    };
    for (const auto& c : cases) {
        const ProgramRun r = RunCommand("env -u DISPLAY " + kDemo + " --frames 1 --snapshot " + c.path);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err, "imager_virtual: " + c.message);
    }
    EXPECT_EQ(ReadFile(mine), "my picture");
}

// Counts must be positive whole numbers; anything else is refused with the argument named.
TEST(Demo, ArgumentsThatAreNotPositiveWholeNumbersAreRefused) {
    const char* const refused[][2] = {
        {"--frames", "1.5"}, {"--frames", "0x10"}, {"--frames", "0"}, {"--frames", "-3"},
        {"--unplug-after", "0"}, {"--unplug-after", "2.5"}, {"--freeze-after", "1e3"}, {"--frames", ""},
    };
    for (const auto& a : refused) {
        const ProgramRun r = RunCommand("env -u DISPLAY " + kDemo + " " + a[0] + " '" + a[1] + "'");
        EXPECT_EQ(r.status, 2) << a[0] << " " << a[1];
        EXPECT_EQ(r.err, "imager_virtual: " + std::string(a[0]) + " needs a positive whole number, not \"" + a[1] +
                             "\"\nTry 'imager_virtual --help'.\n");
    }
    // getopt's forms: --name=value.
    const ProgramRun r = RunCommand("env -u DISPLAY " + kDemo + " --frames=2 --unplug-after 60 --snapshot /dev/null");
    EXPECT_TRUE(Contains(r.err, "running 2 frames headless")) << r.err;
    EXPECT_FALSE(Contains(r.err, "Try ")) << r.err;
}

#endif
