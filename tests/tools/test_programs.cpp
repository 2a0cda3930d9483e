// The tools as a user runs them: help and version, refusals of bad arguments and of outputs that
// cannot be written (missing folder, a full disk), and what a full disk leaves behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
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

// A tool as a command (through the emulator of a cross build).
std::string Tool(const std::string& name) { return IMGPROC_TEST_RUNNER IMAGER_TOOLS_DIR "/" + name; }

bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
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
        const ProgramRun help = Shell(dir, program + " --help");
        EXPECT_EQ(help.status, 0) << program;
        EXPECT_EQ(help.out.rfind("Usage: ", 0), 0u) << program << ": " << help.out;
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
        {"imager_record", "--virtual --frames 12abc out.tirec", "--frames needs a whole number"},
        {"imager_record", "--virtual --frames 0 out.tirec", "--frames needs a whole number"},
        {"imager_record", "--virtual --frames 99999999999 out.tirec", "--frames needs a whole number"},
        {"imager_record", "--virtual --seconds -1 out.tirec", "--seconds needs a positive number"},
        {"imager_record", "--virtual --seconds 2", "no output file"},
        {"imager_record", "--virtual out.tirec", "give --frames N or --seconds S"},
        {"imager_record", "--frames 3 out.tirec", "needs --config"},
        {"imager_record", "--virtual --colour --frames 3 out.tirec", "unknown option or missing value: --colour"},
        {"imager_play", "in.tirec --frame -1 --csv out.csv", "--frame needs a frame number"},
        {"imager_play", "in.tirec --frame x --csv out.csv", "--frame needs a frame number"},
        {"imager_play", "in.tirec", "nothing to write"},
        {"imager_play", "--tiff out.tiff", "no recording given"},
        {"imager_snapshot", "--virtual --warmup ten --csv out.csv", "--warmup needs a number"},
        {"imager_snapshot", "--virtual", "nothing to write"},
        {"imager_snapshot", "--virtual --csv", "unknown argument or missing value: --csv"},
        {"imager_info", "--list", "unknown argument: --list"},
    };
    for (const auto& c : cases) {
        const ProgramRun r = Shell(dir, Tool(c.tool) + " " + c.arguments);
        EXPECT_EQ(r.status, 2) << c.tool << " " << c.arguments;
        EXPECT_EQ(r.err.rfind(std::string(c.tool) + ": ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.tool << " " << c.arguments << ": " << r.err;
        EXPECT_FALSE(Exists(dir.File("out.tirec")) || Exists(dir.File("out.csv")) || Exists(dir.File("out.tiff")));
    }
}

TEST(ToolPrograms, OutputsThatCannotBeWrittenAreFailures) {
    TempDir dir;
    const struct {
        const char* command;
        const char* message;
    } cases[] = {
        {"imager_record --virtual --frames 3 missing/out.tirec", "cannot create the recording"},
        {"imager_record --virtual --frames 3 .", "cannot create the recording"},
        {"imager_record --virtual --frames 3 /dev/null", "a recording must be a regular file"},
        {"imager_snapshot --virtual --warmup 0 --csv missing/out.csv", "missing/out.csv: cannot write"},
        {"imager_play missing.tirec --csv out.csv", "missing.tirec: cannot open"},
        {"imager_play /dev/null --csv out.csv", "not a regular file"},
    };
    for (const auto& c : cases) {
        const ProgramRun r = Shell(dir, Tool(c.command));
        EXPECT_EQ(r.status, 1) << c.command;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.command << ": " << r.err;
    }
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
// that would end the program is ignored. The other outputs go through the kit's atomic writer,
// whose own tests cover short writes.
TEST(ToolPrograms, AFullDiskEndsTheRecordingWithAnErrorAndKeepsItsCompleteFrames) {
    TempDir dir;
    // bash, whose ulimit counts KiB.
    const ProgramRun record = Shell(dir, "bash -c \"trap '' XFSZ; ulimit -f 400; exec " + Tool("imager_record") +
                                             " --virtual --frames 100 full.tirec\"");
    EXPECT_EQ(record.status, 1);
    EXPECT_NE(record.err.find("cannot write frame"), std::string::npos) << record.err;
    EXPECT_NE(record.err.find("the recording holds the"), std::string::npos) << record.err;
    // 400 KiB hold the header and ten frames of 160 x 121 pixels (and the virtual camera's files).
    const ProgramRun play = Shell(dir, Tool("imager_play") + " full.tirec --csv full.csv");
    EXPECT_EQ(play.status, 0) << play.err;
    EXPECT_NE(play.out.find("played 10 frames"), std::string::npos) << play.out;
    EXPECT_NE(play.err.find("cut short"), std::string::npos) << play.err;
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
    EXPECT_NE(all.out.find("played 4 frames, wrote 4"), std::string::npos) << all.out;
    EXPECT_NE(all.err.find("1 damaged frame was skipped"), std::string::npos) << all.err;
    EXPECT_TRUE(Exists(dir.File("all.csv")));

    const ProgramRun chosen = Shell(dir, Tool("imager_play") + " five.tirec --frame 2 --csv two.csv");
    EXPECT_EQ(chosen.status, 1);
    EXPECT_NE(chosen.err.find("frame 2 is damaged"), std::string::npos) << chosen.err;
    const ProgramRun later = Shell(dir, Tool("imager_play") + " five.tirec --frame 4 --csv four.csv");
    EXPECT_EQ(later.status, 0) << later.err;
}

// Ctrl+C while the camera warms up: status 1 and no recording file.
TEST(ToolPrograms, CtrlCDuringTheWarmUpLeavesNoRecording) {
    TempDir dir;
    const ProgramRun r = Shell(dir, "(" + Tool("imager_record") + " --virtual --warmup 20 --frames 5 out.tirec & pid=$!; " +
                                        "sleep 1; kill -INT $pid; wait $pid; echo status $?)");
    EXPECT_NE(r.out.find("status 1"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.err.find("nothing was recorded"), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(dir.File("out.tirec")));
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
                                            Tool("imager_snapshot") + " --virtual --warmup 0 --csv out.csv --config-dir state");
        EXPECT_EQ(r.status, 0) << c.make << ": " << r.err;
        const std::string message = "state/Flag-10001.dat is not saved: ";
        const size_t at = r.err.find(message);
        EXPECT_NE(at, std::string::npos) << c.make << ": " << r.err;
        EXPECT_EQ(r.err.find(message, at + 1), std::string::npos) << "said once: " << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.make << ": " << r.err;
    }
    EXPECT_EQ(ReadFile(dir.File("notes.txt")), "my notes");
}

// --cali-dir is where the calibration is read from, --config-dir where the camera's state goes;
// the help says so.
TEST(ToolPrograms, CalibrationAndStateFoldersAreWhatTheHelpSays) {
    TempDir dir;
    for (const char* tool : {"imager_record", "imager_snapshot"}) {
        const ProgramRun help = Shell(dir, Tool(tool) + " --help");
        EXPECT_NE(help.out.find("--cali-dir DIR     the camera's calibration: Cali-<serial>.xml"), std::string::npos)
            << help.out;
        EXPECT_NE(help.out.find("--config-dir DIR   where the camera's state is kept"), std::string::npos) << help.out;
    }
    const ProgramRun snapshot =
        Shell(dir, "mkdir state && " + Tool("imager_snapshot") + " --virtual --warmup 0 --csv out.csv --config-dir state");
    EXPECT_EQ(snapshot.status, 0) << snapshot.err;
    EXPECT_TRUE(Exists(dir.File("state/Flag-10001.dat")));
    const ProgramRun noCalibration =
        Shell(dir, "mkdir empty && " + Tool("imager_snapshot") + " --virtual --warmup 0 --csv out.csv --cali-dir empty");
    EXPECT_EQ(noCalibration.status, 1);
    EXPECT_NE(noCalibration.err.find("empty"), std::string::npos) << noCalibration.err;
}
