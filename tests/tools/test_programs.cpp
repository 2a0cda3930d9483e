// The tools as a user runs them: help and version, the command line's conventions (getopt's forms,
// "-" for standard output, frame ranges, --force), refusals of bad arguments, configurations and
// outputs before any camera is searched, outputs that cannot be written (missing folder, a full
// disk), what an interruption leaves, and what the tools say on a terminal.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace {

struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs a shell command line in a scratch directory.
ProgramRun Shell(const TempDir& dir, const std::string& command) {
    ProgramRun r;
    const std::string err = dir.File("stderr.txt");
    FILE* pipe = popen(("cd '" + dir.Path() + "' && " + command + " 2>'" + err + "'").c_str(), "r");
    if (pipe == nullptr) return r;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) r.out.append(buffer, n);
    const int status = pclose(pipe);
    if (status != -1 && WIFEXITED(status)) r.status = WEXITSTATUS(status);
    r.err = ReadFile(err);
    return r;
}

// Runs a command on a terminal of its own (script(1) gives it one); what the terminal showed,
// standard output and error together, and the command's status.
ProgramRun OnTerminal(const TempDir& dir, const std::string& command) {
    return Shell(dir, "script -qec \"" + command + "\" /dev/null");
}

// A tool as a command (through the emulator of a cross build).
std::string Tool(const std::string& name) { return IMGPROC_TEST_RUNNER IMAGER_TOOLS_DIR "/" + name; }

bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A configuration as a real camera needs it: this machine has no camera, so a tool that got past
// its checks says so.
constexpr const char* kConfiguration =
    "<imager>\n<fov>23</fov>\n<temperature><min>-20</min><max>100</max></temperature>\n</imager>\n";
constexpr const char* kNoCamera = "no camera found (USB vendor 0403, product de37); is it plugged in?";

// The largest resident size of a program run to its end, KiB. Under AddressSanitizer without its
// quarantine, which keeps freed memory for a while.
long PeakKiB(const TempDir& dir, const std::string& program, const std::vector<std::string>& arguments) {
    std::fflush(nullptr);
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string options = std::string(asan != nullptr ? asan : "") + ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(dir.Path().c_str()) != 0 || setenv("ASAN_OPTIONS", options.c_str(), 1) != 0) _exit(127);
        // Through the shell, which execs the program (through the emulator of a cross build) in
        // its place, so that the usage waited for is the program's.
        std::string command = "exec " + program;
        for (const std::string& a : arguments) command += " '" + a + "'";
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return usage.ru_maxrss;
}

}  // namespace

TEST(ToolPrograms, EveryProgramAnswersHelpAndVersion) {
    TempDir dir;
    std::vector<std::string> programs = {Tool("imager_info"), Tool("imager_record"), Tool("imager_play"),
                                         Tool("imager_snapshot")};
#ifdef IMAGER_VIEWER_PROGRAMS
    for (const char* p : {IMAGER_VIEWER_PROGRAMS}) programs.push_back(IMGPROC_TEST_RUNNER + std::string(p));
#endif
    for (const std::string& program : programs) {
        for (const char* help : {" --help", " -h"}) {
            const ProgramRun r = Shell(dir, program + help);
            EXPECT_EQ(r.status, 0) << program << help;
            EXPECT_EQ(r.out.rfind("Usage: ", 0), 0u) << program << help << ": " << r.out;
        }
        const ProgramRun version = Shell(dir, program + " --version");
        EXPECT_EQ(version.status, 0) << program;
        EXPECT_NE(version.out.find(" " KIT_VERSION "\n"), std::string::npos) << program << ": " << version.out;
    }
}

TEST(ToolPrograms, BadArgumentsGiveAMessageAndStatusTwo) {
    TempDir dir;
    const struct {
        const char* tool;
        const char* arguments;
        const char* message;
    } cases[] = {
        {"imager_record", "--virtual --frames -5 out.tirec", "--frames needs a whole number"},
        {"imager_record", "--virtual --frames=12abc out.tirec", "--frames needs a whole number"},
        {"imager_record", "--virtual --frames 0 out.tirec", "--frames needs a whole number"},
        {"imager_record", "--virtual --frames 99999999999 out.tirec", "--frames needs a whole number"},
        {"imager_record", "--virtual --seconds -1 out.tirec", "--seconds needs a positive number"},
        {"imager_record", "--virtual --seconds 2", "no output file"},
        {"imager_record", "--virtual out.tirec", "give --frames N or --seconds S"},
        {"imager_record", "--virtual --frames 3 --seconds 2 out.tirec", "give --frames N or --seconds S, not both"},
        {"imager_record", "--virtual --frames 3 --fps 0 out.tirec", "--fps needs a whole number"},
        {"imager_record", "--virtual --frames 3 --fps 2.5 out.tirec", "--fps needs a whole number"},
        {"imager_record", "--frames 3 out.tirec", "needs --config"},
        {"imager_record", "--virtual --config imager.xml --frames 3 out.tirec", "--config is for a real camera"},
        {"imager_record", "--virtual --colour --frames 3 out.tirec", "unknown option --colour"},
        {"imager_record", "--virtual --frames 3 out.tirec --warmup", "--warmup needs a value"},
        {"imager_play", "in.tirec --frame -1 --csv out.csv", "--frame needs a frame number"},
        {"imager_play", "in.tirec --frame x --csv out.csv", "--frame needs a frame number"},
        {"imager_play", "in.tirec --frame 5-3 --csv out.csv", "--frame needs a frame number from 0, or a range"},
        {"imager_play", "in.tirec --frame 3- --csv out.csv", "--frame needs a frame number from 0, or a range"},
        {"imager_play", "in.tirec --all --frame 2 --csv out.csv", "--all and --frame exclude each other"},
        {"imager_play", "in.tirec", "nothing to write"},
        {"imager_play", "--tiff out.tiff", "no recording given"},
        {"imager_play", "in.tirec --tiff - --csv -", "only one output can go to standard output"},
        {"imager_play", "in.tirec --tiff out.tiff --png out.tiff", "out.tiff is given for two outputs"},
        {"imager_play", "in.tirec --csv ./in.tirec --force", "./in.tirec is the recording itself"},
        {"imager_snapshot", "--virtual --warmup ten --csv out.csv", "--warmup needs a number"},
        {"imager_snapshot", "--virtual", "nothing to write"},
        {"imager_snapshot", "--virtual --csv", "--csv needs a value"},
        {"imager_snapshot", "--virtual --csv out.csv extra", "unexpected argument: extra"},
        {"imager_info", "--list", "unknown option --list"},
        {"imager_info", "--json=yes", "--json takes no value"},
    };
    dir.Write("imager.xml", kConfiguration);
    dir.Write("in.tirec", "a recording");
    for (const auto& c : cases) {
        const ProgramRun r = Shell(dir, Tool(c.tool) + " " + c.arguments);
        EXPECT_EQ(r.status, 2) << c.tool << " " << c.arguments;
        EXPECT_EQ(r.err.rfind(std::string(c.tool) + ": ", 0), 0u) << r.err;
        EXPECT_TRUE(Contains(r.err, c.message)) << c.tool << " " << c.arguments << ": " << r.err;
        EXPECT_TRUE(Contains(r.err, "Try '" + std::string(c.tool) + " --help'.")) << r.err;
        EXPECT_FALSE(Exists(dir.File("out.tirec")) || Exists(dir.File("out.csv")) || Exists(dir.File("out.tiff")));
    }
}

// Every argument, output and configuration is checked before the camera is searched: with a valid
// configuration for a real camera, of which this machine has none, a tool that searched would say
// there is no camera; with the virtual camera and a long warm-up it would take its time.
TEST(ToolPrograms, OutputsAndConfigurationsAreCheckedBeforeTheCameraSearch) {
    TempDir dir;
    dir.Write("imager.xml", kConfiguration);
    dir.Write("notes.txt", "my notes");
    dir.Write("bad.xml", "<imager>\n<fov>0x17</fov>\n<temperature><min>-20</min><max>100</max></temperature>\n</imager>\n");
    const std::string real = " --config imager.xml";
    const struct {
        std::string command;
        std::string message;
    } cases[] = {
        {"imager_record" + real + " --frames 3 missing/out.tirec", "missing/out.tirec: its folder missing does not exist"},
        {"imager_record" + real + " --frames 3 notes.txt/out.tirec", "notes.txt is not a folder"},
        {"imager_record" + real + " --frames 3 .", ".: it is a folder"},
        {"imager_record" + real + " --frames 3 /dev/null", "/dev/null: a recording must be a regular file"},
        {"imager_record" + real + " --frames 3 notes.txt", "notes.txt: it exists (--force replaces it)"},
        {"imager_record --virtual --warmup 30 --frames 3 missing/out.tirec", "its folder missing does not exist"},
        {"imager_record --config missing.xml --frames 3 out.tirec", "configuration file missing.xml: No such file"},
        {"imager_record --config bad.xml --frames 3 out.tirec", "fov \"0x17\" is not a whole number"},
        {"imager_record --virtual --cali-dir nowhere --frames 3 out.tirec", "--cali-dir nowhere: no such folder"},
        {"imager_snapshot" + real + " --csv missing/out.csv", "missing/out.csv: its folder missing does not exist"},
        {"imager_snapshot" + real + " --png out.png --tiff notes.txt", "notes.txt: it exists"},
        {"imager_snapshot --virtual --warmup 30 --csv missing/out.csv", "its folder missing does not exist"},
        {"imager_snapshot --config missing.xml --csv out.csv", "configuration file missing.xml: No such file"},
        {"imager_play missing.tirec --csv missing/out.csv", "missing/out.csv: its folder missing does not exist"},
        {"imager_play missing.tirec --csv out.csv", "missing.tirec: cannot open"},
        {"imager_play /dev/null --csv out.csv", "not a regular file"},
    };
    for (const auto& c : cases) {
        const ProgramRun r = Shell(dir, "timeout 20 " + Tool(c.command));
        EXPECT_EQ(r.status, 1) << c.command << ": " << r.err;
        EXPECT_TRUE(Contains(r.err, c.message)) << c.command << ": " << r.err;
        EXPECT_FALSE(Contains(r.err, kNoCamera)) << c.command << ": " << r.err;
    }
    EXPECT_EQ(ReadFile(dir.File("notes.txt")), "my notes");
    EXPECT_FALSE(Exists(dir.File("out.tirec")) || Exists(dir.File("out.csv")) || Exists(dir.File("out.png")));
    // Past its checks, the tool searches the camera.
    const ProgramRun searched = Shell(dir, Tool("imager_snapshot") + real + " --csv out.csv");
    EXPECT_EQ(searched.status, 1);
    EXPECT_TRUE(Contains(searched.err, kNoCamera)) << searched.err;
}

// An output the user names that is a FIFO (or a device such as /dev/stdout) gets the data written
// into it; it is never replaced by a regular file.
TEST(ToolPrograms, AnOutputThatIsAFifoGetsTheDataAndStaysAFifo) {
    TempDir dir;
    const ProgramRun r = Shell(dir, "mkfifo out.csv && (timeout 20 cat out.csv > got.csv &) && " + Tool("imager_snapshot") +
                                        " --virtual --warmup 0 --csv out.csv && sleep 0.2");
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(lstat(dir.File("out.csv").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    const std::string csv = ReadFile(dir.File("got.csv"));
    EXPECT_GT(std::count(csv.begin(), csv.end(), '\n'), 100) << "the reader got the whole table";
}

// A file size limit stands in for a full disk: writes beyond it fail (EFBIG) once the signal
// that would end the program is ignored.
TEST(ToolPrograms, AFullDiskEndsTheRecordingWithAnErrorAndKeepsItsCompleteFrames) {
    TempDir dir;
    // bash, whose ulimit counts KiB.
    const ProgramRun record = Shell(dir, "bash -c \"trap '' XFSZ; ulimit -f 400; exec " + Tool("imager_record") +
                                             " --virtual --frames 100 full.tirec\"");
    EXPECT_EQ(record.status, 1);
    EXPECT_TRUE(Contains(record.err, "cannot write frame")) << record.err;
    EXPECT_TRUE(Contains(record.err, "the recording holds the")) << record.err;
    // 400 KiB hold the header and ten frames of 160 x 121 pixels (and the virtual camera's files).
    const ProgramRun play = Shell(dir, Tool("imager_play") + " full.tirec --csv full.csv");
    EXPECT_EQ(play.status, 0) << play.err;
    EXPECT_TRUE(Contains(play.out, "played 10 frames")) << play.out;
    EXPECT_TRUE(Contains(play.err, "cut short")) << play.err;
    // A TIFF that does not fit: the error names it, and neither it nor a part of it is left.
    const ProgramRun tiff = Shell(dir, "bash -c \"trap '' XFSZ; ulimit -f 200; exec " + Tool("imager_play") +
                                           " full.tirec --tiff full.tiff\"");
    EXPECT_EQ(tiff.status, 1);
    EXPECT_TRUE(Contains(tiff.err, "full.tiff: cannot write page")) << tiff.err;
    EXPECT_EQ(Shell(dir, "ls").out.find("full.tiff"), std::string::npos) << Shell(dir, "ls").out;
}

// A recording with one damaged frame plays the frames around it and says what it lost.
TEST(ToolPrograms, PlaybackSkipsADamagedFrameAndEndsWithStatusOne) {
    TempDir dir;
    ASSERT_EQ(Shell(dir, Tool("imager_record") + " --virtual --frames 5 five.tirec").status, 0);
    std::string bytes = ReadFile(dir.File("five.tirec"));
    // Header of 128 bytes, then records of a 16-byte marker and 160 x 121 pixels.
    const size_t record = 16 + 160 * 121 * 2;
    ASSERT_EQ(bytes.size(), 128 + 5 * record);
    bytes[128 + 2 * record + 1] = '?';
    dir.Write("five.tirec", bytes);

    const ProgramRun all = Shell(dir, Tool("imager_play") + " five.tirec --csv all.csv");
    EXPECT_EQ(all.status, 1);
    EXPECT_TRUE(Contains(all.out, "played 4 frames, wrote 4")) << all.out;
    EXPECT_TRUE(Contains(all.err, "1 damaged frame was skipped")) << all.err;
    EXPECT_TRUE(Exists(dir.File("all.csv")));

    const ProgramRun range = Shell(dir, Tool("imager_play") + " five.tirec --frame 1-3 --csv range.csv");
    EXPECT_EQ(range.status, 1);
    EXPECT_TRUE(Contains(range.out, "played 3 frames, wrote 2")) << range.out;
    EXPECT_TRUE(Contains(range.err, "1 damaged frame was skipped")) << range.err;

    const ProgramRun chosen = Shell(dir, Tool("imager_play") + " five.tirec --frame 2 --csv two.csv");
    EXPECT_EQ(chosen.status, 1);
    EXPECT_TRUE(Contains(chosen.err, "frame 2 is damaged")) << chosen.err;
    const ProgramRun later = Shell(dir, Tool("imager_play") + " five.tirec --frame 4 --csv four.csv");
    EXPECT_EQ(later.status, 0) << later.err;
}

// Ctrl+C while the camera warms up: status 1 and no recording file. Ctrl+C while it records: the
// frames so far are a complete recording, and the status (130, as for a program the signal
// ended) and the message say that it was cut short.
TEST(ToolPrograms, CtrlCEndsARecordingWithAStatusOfItsOwn) {
    TempDir dir;
    const ProgramRun warm = Shell(dir, "(" + Tool("imager_record") + " --virtual --warmup 20 --frames 5 out.tirec & pid=$!; " +
                                           "sleep 1; kill -INT $pid; wait $pid; echo status $?)");
    EXPECT_TRUE(Contains(warm.out, "status 1")) << warm.out << warm.err;
    EXPECT_TRUE(Contains(warm.err, "nothing was recorded")) << warm.err;
    EXPECT_FALSE(Exists(dir.File("out.tirec")));

    // The recording has begun once its file has its first frame.
    const ProgramRun cut = Shell(dir, "(" + Tool("imager_record") + " --virtual --seconds 60 cut.tirec & pid=$!; " +
                                          "while [ $(stat -c %s cut.tirec 2>/dev/null || echo 0) -lt 200000 ]; do sleep 0.1; done; " +
                                          "kill -INT $pid; wait $pid; echo status $?)");
    EXPECT_TRUE(Contains(cut.out, "status 130")) << cut.out << cut.err;
    EXPECT_TRUE(Contains(cut.out, " of 7200 frames, 0 dropped; stopped early by Ctrl+C")) << cut.out;
    const ProgramRun play = Shell(dir, Tool("imager_play") + " cut.tirec --png cut.png");
    EXPECT_EQ(play.status, 0) << play.err;
    EXPECT_FALSE(Contains(play.err, "cut short")) << play.err;
}

// An existing output is kept unless --force says to replace it.
TEST(ToolPrograms, AnExistingOutputIsReplacedOnlyWithForce) {
    TempDir dir;
    ASSERT_EQ(Shell(dir, Tool("imager_record") + " --virtual --frames 2 two.tirec").status, 0);
    for (const char* name : {"run.tirec", "out.csv", "out.png", "linked.csv"}) dir.Write(name, "mine");
    ASSERT_EQ(symlink("linked.csv", dir.File("link.csv").c_str()), 0);
    const char* refused[] = {"imager_record --virtual --frames 2 run.tirec", "imager_play two.tirec --csv out.csv",
                             "imager_play two.tirec --csv link.csv", "imager_snapshot --virtual --warmup 0 --png out.png"};
    for (const char* command : refused) {
        const ProgramRun r = Shell(dir, Tool(command));
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_TRUE(Contains(r.err, ": it exists (--force replaces it)")) << command << ": " << r.err;
    }
    for (const char* name : {"run.tirec", "out.csv", "out.png", "linked.csv"}) EXPECT_EQ(ReadFile(dir.File(name)), "mine") << name;

    for (const char* command : refused) EXPECT_EQ(Shell(dir, Tool(command) + " --force").status, 0) << command;
    EXPECT_EQ(ReadFile(dir.File("run.tirec")).substr(0, 8), "THIMGREC");
    EXPECT_EQ(ReadFile(dir.File("out.csv")).substr(0, 10), "# frame 0\n");
    EXPECT_EQ(ReadFile(dir.File("out.png")).substr(1, 3), "PNG");
    // The link stays; the file it names is replaced.
    char target[64] = {};
    EXPECT_GT(readlink(dir.File("link.csv").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "linked.csv");
    EXPECT_EQ(ReadFile(dir.File("linked.csv")).substr(0, 10), "# frame 0\n");
}

// "-" is standard output: the data goes there, the tool's report to standard error.
TEST(ToolPrograms, DashIsStandardOutput) {
    TempDir dir;
    const ProgramRun record = Shell(dir, "(" + Tool("imager_record") + " --virtual --frames 4 - | cat > piped.tirec)");
    EXPECT_EQ(record.status, 0) << record.err;
    EXPECT_TRUE(Contains(record.err, "-: 4 frames, 0 dropped")) << record.err;
    const ProgramRun csv = Shell(dir, Tool("imager_play") + " piped.tirec --frame 1-2 --csv -");
    EXPECT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.out.rfind("# frame 1\n", 0), 0u) << csv.out.substr(0, 100);
    EXPECT_TRUE(Contains(csv.out, "# frame 2\n"));
    EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 2 * 121) << "two blocks of a heading and 120 rows";
    EXPECT_TRUE(Contains(csv.err, "piped.tirec: played 3 frames, wrote 2")) << csv.err;
    // A TIFF through a pipe, whose pages libtiff links back and forth.
    const ProgramRun tiff = Shell(dir, "(" + Tool("imager_play") + " piped.tirec --tiff - | cat > piped.tiff)");
    EXPECT_EQ(tiff.status, 0) << tiff.err;
    EXPECT_EQ(ReadFile(dir.File("piped.tiff")).substr(0, 4), std::string("II*\0", 4));
    const ProgramRun png = Shell(dir, Tool("imager_snapshot") + " --virtual --warmup 0 --png - --csv snap.csv");
    EXPECT_EQ(png.status, 0) << png.err;
    EXPECT_EQ(png.out.substr(1, 3), "PNG");
    EXPECT_TRUE(Contains(png.err, "wrote snap.csv, standard output: 160 x 120 pixels, ")) << png.err;
}

// Every frame of a recording into one TIFF, one page per frame, as an independent reader
// (tifffile, which shares no code with libtiff) opens it: the pages' temperatures are those of
// the CSV written beside it.
TEST(ToolPrograms, EveryFrameIntoAMultiPageTiff) {
    TempDir dir;
    if (Shell(dir, "/usr/bin/python3 -c 'import tifffile'").status != 0) GTEST_SKIP() << "python3-tifffile is not installed";
    ASSERT_EQ(Shell(dir, Tool("imager_record") + " --virtual --frames 12 run.tirec").status, 0);
    const ProgramRun play = Shell(dir, Tool("imager_play") + " run.tirec --tiff all.tiff --csv all.csv");
    ASSERT_EQ(play.status, 0) << play.err;
    const char* oracle =
        "import sys, tifffile\n"
        "frames = open('all.csv').read().split('# frame ')[1:]\n"
        "with tifffile.TiffFile('all.tiff') as tiff:\n"
        "    print('pages', len(tiff.pages))\n"
        "    worst = 0\n"
        "    for page, block in zip(tiff.pages, frames):\n"
        "        rows = block.strip().split('\\n')[1:]\n"
        "        kelvin = page.asarray()\n"
        "        assert page.shape == (120, 160) and kelvin.dtype == 'uint16', page.shape\n"
        "        for y, row in enumerate(rows):\n"
        "            for x, cell in enumerate(row.split(',')):\n"
        "                worst = max(worst, abs(kelvin[y, x] / 100 - 273.15 - float(cell)))\n"
        "    print('worst %.4f' % worst)\n";
    dir.Write("oracle.py", oracle);
    const ProgramRun read = Shell(dir, "/usr/bin/python3 oracle.py");
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_TRUE(Contains(read.out, "pages 12\n")) << read.out;
    double worst = 1;
    ASSERT_EQ(std::sscanf(read.out.c_str() + read.out.find("worst"), "worst %lf", &worst), 1) << read.out;
    EXPECT_LE(worst, 0.0051);
}

// imager_play writes frame by frame: a recording a hundred times longer costs no more memory.
TEST(ToolPrograms, PlaybackMemoryDoesNotGrowWithTheRecording) {
    TempDir dir;
    ASSERT_EQ(Shell(dir, Tool("imager_record") + " --virtual --frames 3 short.tirec").status, 0);
    ASSERT_EQ(Shell(dir, Tool("imager_record") + " --virtual --seconds 3 long.tirec").status, 0);
    const long shortRun = PeakKiB(dir, Tool("imager_play"), {"short.tirec", "--tiff", "s.tiff", "--csv", "s.csv"});
    const long longRun = PeakKiB(dir, Tool("imager_play"), {"long.tirec", "--tiff", "l.tiff", "--csv", "l.csv"});
    ASSERT_GT(shortRun, 0);
    ASSERT_GT(longRun, 0);
    // 360 frames are 14 MB of TIFF and 40 MB of CSV.
    EXPECT_LT(longRun - shortRun, 8 * 1024) << shortRun << " KiB, then " << longRun << " KiB";
}

// On a terminal the tools say what they wait for and how far they are, with the total.
TEST(ToolPrograms, OnATerminalTheToolsShowTheirProgress) {
    TempDir dir;
    const ProgramRun record =
        OnTerminal(dir, Tool("imager_record") + " --virtual --warmup 1.5 --frames=30 --fps 30 run.tirec");
    EXPECT_EQ(record.status, 0) << record.out;
    EXPECT_TRUE(Contains(record.out, "warming up: 2 s to the flag cycle that starts the recording")) << record.out;
    EXPECT_TRUE(Contains(record.out, "flag cycle: waiting for the shutter flag to close and open again")) << record.out;
    EXPECT_TRUE(Contains(record.out, "recorded 30 of 30 frames, 1.0 s, 0 dropped")) << record.out;
    const ProgramRun play = OnTerminal(dir, Tool("imager_play") + " run.tirec --csv run.csv");
    EXPECT_EQ(play.status, 0) << play.out;
    EXPECT_TRUE(Contains(play.out, "played 30 of 30 frames")) << play.out;
    // Off a terminal, only the result.
    const ProgramRun quiet = Shell(dir, Tool("imager_play") + " run.tirec --csv run.csv --force");
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.out, "run.tirec: played 30 frames, wrote 30\n");
}

// The flag offsets kept for the camera cannot be saved where the state folder holds something
// else than a regular file under their name: the tool says so once and leaves it as it is.
TEST(ToolPrograms, StateThatCannotBeSavedIsSaidOnce) {
    TempDir dir;
    dir.Write("notes.txt", "my notes");
    const struct {
        const char* make;
        const char* reason;
    } cases[] = {
        {"ln -s ../notes.txt state/Flag-10001.dat", "it is a symbolic link"},
        {"ln -s Flag-10001.dat state/Flag-10001.dat", "it is a symbolic link"},
        {"mkdir state/Flag-10001.dat", "it is a folder"},
        {"mkfifo state/Flag-10001.dat", "it is not a regular file"},
    };
    for (const auto& c : cases) {
        const ProgramRun r = Shell(dir, std::string("rm -rf state && mkdir state && ") + c.make + " && " +
                                            Tool("imager_snapshot") +
                                            " --virtual --warmup 0 --csv out.csv --force --config-dir state");
        EXPECT_EQ(r.status, 0) << c.make << ": " << r.err;
        const std::string message = "state/Flag-10001.dat is not saved: ";
        const size_t at = r.err.find(message);
        EXPECT_NE(at, std::string::npos) << c.make << ": " << r.err;
        EXPECT_EQ(r.err.find(message, at + 1), std::string::npos) << "said once: " << r.err;
        EXPECT_TRUE(Contains(r.err, c.reason)) << c.make << ": " << r.err;
    }
    EXPECT_EQ(ReadFile(dir.File("notes.txt")), "my notes");
}

// --cali-dir is where the calibration is read from, --config-dir where the camera's state goes;
// the help says so. imager_snapshot says what it wrote.
TEST(ToolPrograms, CalibrationAndStateFoldersAreWhatTheHelpSays) {
    TempDir dir;
    for (const char* tool : {"imager_record", "imager_snapshot"}) {
        const ProgramRun help = Shell(dir, Tool(tool) + " --help");
        EXPECT_TRUE(Contains(help.out, "--cali-dir DIR     the camera's calibration: Cali-<serial>.xml")) << help.out;
        EXPECT_TRUE(Contains(help.out, "--config-dir DIR   where the camera's state is kept")) << help.out;
    }
    const ProgramRun snapshot =
        Shell(dir, "mkdir state && " + Tool("imager_snapshot") + " --virtual --warmup 0 --csv out.csv --config-dir state");
    EXPECT_EQ(snapshot.status, 0) << snapshot.err;
    EXPECT_TRUE(Exists(dir.File("state/Flag-10001.dat")));
    EXPECT_EQ(snapshot.out.rfind("wrote out.csv: 160 x 120 pixels, ", 0), 0u) << snapshot.out;
    const ProgramRun noCalibration = Shell(
        dir, "mkdir empty && " + Tool("imager_snapshot") + " --virtual --warmup 0 --csv other.csv --cali-dir empty");
    EXPECT_EQ(noCalibration.status, 1);
    EXPECT_TRUE(Contains(noCalibration.err, "empty")) << noCalibration.err;
}
