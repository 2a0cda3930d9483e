// Files next to what is not a regular file. Writing: symbolic links, FIFOs and devices are never
// replaced by a regular file, and a failed write leaves the old file and no temporary file.
// Reading: only a regular file of bounded size is read, and nothing blocks or reads for ever.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <dirent.h>
#include <dlfcn.h>

#include "CameraFiles.h"
#include "Linux_IO.h"
#include "OperationTypes.h"
#include "support/InChild.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

// The calls that make a replaced file durable, as this program sees them: each call of fsync
// (on a file or a folder, with the inode synced) and of rename (with the name renamed to).
struct DurabilityCall {
    std::string call;
    ino_t inode;
    std::string to;
};
std::vector<DurabilityCall>* g_durabilityCalls = nullptr;

}  // namespace

// Interposed for this test program: every fsync and rename of the kit's code here passes through
// them, and is noted while a test listens.
extern "C" int fsync(int fd) {
    static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    if (g_durabilityCalls != nullptr) {
        struct stat st {};
        fstat(fd, &st);
        g_durabilityCalls->push_back({S_ISDIR(st.st_mode) ? "fsync folder" : "fsync file", st.st_ino, ""});
    }
    return real(fd);
}

extern "C" int rename(const char* from, const char* to) {
    static const auto real = reinterpret_cast<int (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "rename"));
    if (g_durabilityCalls != nullptr) {
        struct stat st {};
        lstat(from, &st);
        g_durabilityCalls->push_back({"rename", st.st_ino, to});
    }
    return real(from, to);
}

namespace {

// A stream that failed to open yields no characters, so a missing file reads as an empty string.
// Comparing with non-empty text therefore also proves that the file is there.
std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Entries that start with a dot are left out, which drops "." and ".."; the sort is needed because
// readdir promises no order. A directory that cannot be opened gives an empty list.
std::vector<std::string> Names(const std::string& directory) {
    std::vector<std::string> names;
    if (DIR* d = opendir(directory.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Uses lstat, so a symbolic link is reported as S_IFLNK and not as the type of its target. A path
// that does not exist gives 0, which matches none of the types compared here.
mode_t TypeOf(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

bool Write(const std::string& path, const std::string& data, WriteTarget target) {
    return WriteFileAtomic(path, data.data(), data.size(), target);
}

}  // namespace

TEST(WriteFileAtomic, AUserOutputThatIsASymbolicLinkStaysAndTheFileItPointsToIsReplaced) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.File("data").c_str(), 0755), 0);
    dir.Write("data/picture.png", "old");
    // A relative link to an absolute one: the chain is followed to its end.
    ASSERT_EQ(symlink(dir.File("data/picture.png").c_str(), dir.File("data/latest").c_str()), 0);
    ASSERT_EQ(symlink("data/latest", dir.File("shot.png").c_str()), 0);
    ASSERT_TRUE(Write(dir.File("shot.png"), "user", WriteTarget::UserOutput));
    EXPECT_EQ(TypeOf(dir.File("shot.png")), S_IFLNK);
    EXPECT_EQ(TypeOf(dir.File("data/latest")), S_IFLNK);
    EXPECT_EQ(Contents(dir.File("data/picture.png")), "user");
    EXPECT_EQ(Names(dir.File("data")), (std::vector<std::string>{"latest", "picture.png"}));
}

// The kit's own files (flag offsets, difference images) are written only as regular files in
// their folder. Anything else is left as it is, and a warning names the file and the reason,
// once while the file stays unsaved.
TEST(WriteFileAtomic, AnOwnFileThatCannotBeSavedIsLeftAndSaidOnce) {
    TempDir dir;
    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    const std::string users = dir.Write("users-notes.txt", "my notes");
    ASSERT_EQ(mkdir(dir.File("locked").c_str(), 0555), 0);
    const struct {
        const char* name;
        const char* reason;
        std::function<void(const std::string&)> make;
    } cases[] = {
        {"Flag-1.dat", "symbolic link", [&](const std::string& p) { ASSERT_EQ(symlink(users.c_str(), p.c_str()), 0); }},
        {"Flag-2.dat", "symbolic link", [](const std::string& p) { ASSERT_EQ(symlink("nowhere", p.c_str()), 0); }},
        {"Flag-3.dat", "symbolic link", [](const std::string& p) { ASSERT_EQ(symlink("Flag-3.dat", p.c_str()), 0); }},
        {"Flag-4.dat", "it is a folder", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); }},
        {"Flag-5.dat", "not a regular file", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
        {"locked/Flag-6.dat", "cannot create a file in its folder", [](const std::string&) {}},
    };
    for (const auto& c : cases) {
        const std::string path = dir.File(c.name);
        c.make(path);
        // In a child, so that the folder that may not be written to holds for root too.
        const std::string result = RunInChild([&] {
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return false;
            LogCapture log;
            const bool refused = !Write(path, "offsets", WriteTarget::OwnFile) && !Write(path, "again", WriteTarget::OwnFile);
            return refused && log.Lines().size() == 1 && log.Lines()[0].level == llWarning &&
                   log.Contains(path + " is not saved: ") && log.Contains(c.reason);
        });
        EXPECT_EQ(result, "passed") << c.name;
    }
    EXPECT_EQ(Contents(users), "my notes");
    EXPECT_EQ(TypeOf(dir.File("Flag-1.dat")), S_IFLNK);
    EXPECT_EQ(TypeOf(dir.File("Flag-2.dat")), S_IFLNK);
    EXPECT_EQ(TypeOf(dir.File("nowhere")), 0u);
    EXPECT_EQ(TypeOf(dir.File("Flag-5.dat")), S_IFIFO);
    EXPECT_EQ(Names(dir.File("locked")), std::vector<std::string>{});

    // Saved again after the link is gone, it is said again when it next fails.
    LogCapture log;
    EXPECT_FALSE(Write(dir.File("Flag-1.dat"), "offsets", WriteTarget::OwnFile));
    ASSERT_EQ(unlink(dir.File("Flag-1.dat").c_str()), 0);
    EXPECT_TRUE(Write(dir.File("Flag-1.dat"), "offsets", WriteTarget::OwnFile));
    EXPECT_EQ(Contents(dir.File("Flag-1.dat")), "offsets");
    ASSERT_EQ(unlink(dir.File("Flag-1.dat").c_str()), 0);
    ASSERT_EQ(symlink(users.c_str(), dir.File("Flag-1.dat").c_str()), 0);
    EXPECT_FALSE(Write(dir.File("Flag-1.dat"), "offsets", WriteTarget::OwnFile));
    EXPECT_EQ(log.Lines().size(), 2u) << log.Text();
    EXPECT_EQ(Contents(users), "my notes");
}

// The new contents reach the disk before they take the file's name, and the name before the
// writer returns: fsync of the new file, rename over the old name, fsync of the folder.
TEST(WriteFileAtomic, SyncsTheNewFileBeforeTheRenameAndTheFolderAfterIt) {
    TempDir dir;
    const std::string path = dir.File("Flag-7.dat");
    for (const bool existing : {false, true}) {
        std::vector<DurabilityCall> calls;
        g_durabilityCalls = &calls;
        const bool written = Write(path, existing ? "newer" : "new", WriteTarget::OwnFile);
        g_durabilityCalls = nullptr;
        ASSERT_TRUE(written);
        struct stat file {}, folder {};
        ASSERT_EQ(stat(path.c_str(), &file), 0);
        ASSERT_EQ(stat(dir.Path().c_str(), &folder), 0);
        ASSERT_EQ(calls.size(), 3u) << existing;
        EXPECT_EQ(calls[0].call, "fsync file");
        EXPECT_EQ(calls[0].inode, file.st_ino) << "the file synced is the one that takes the name";
        EXPECT_EQ(calls[1].call, "rename");
        EXPECT_EQ(calls[1].inode, file.st_ino);
        EXPECT_EQ(calls[1].to, path);
        EXPECT_EQ(calls[2].call, "fsync folder");
        EXPECT_EQ(calls[2].inode, folder.st_ino);
    }
    EXPECT_EQ(Contents(path), "newer");
}

// Read back, a symbolic link in place of a camera's state file is not followed either.
TEST(CameraFileToRead, ASymbolicLinkIsNotFollowed) {
    TempDir dir;
    const std::string notes = dir.Write("notes.txt", "my notes");
    wchar_t path[512];
    const auto read = [&] { return CameraFileToRead(path, dir.WidePath().c_str(), 512, L"Flag", 7, L".dat"); };
    ASSERT_TRUE(read());
    EXPECT_EQ(WideToPath(path), dir.File("Flag-7.dat")) << "none there: the camera's own name";

    ASSERT_EQ(symlink(notes.c_str(), dir.File("Flag.dat").c_str()), 0);
    ASSERT_TRUE(read());
    EXPECT_EQ(WideToPath(path), dir.File("Flag-7.dat")) << "a shared file that is a link is passed over";
    ASSERT_EQ(unlink(dir.File("Flag.dat").c_str()), 0);
    dir.Write("Flag.dat", "older");
    ASSERT_TRUE(read());
    EXPECT_EQ(WideToPath(path), dir.File("Flag.dat"));

    ASSERT_EQ(symlink(notes.c_str(), dir.File("Flag-7.dat").c_str()), 0);
    EXPECT_FALSE(read()) << "the camera's own file is a link: nothing to read";
    ASSERT_EQ(unlink(dir.File("Flag-7.dat").c_str()), 0);
    dir.Write("Flag-7.dat", "own");
    ASSERT_TRUE(read());
    EXPECT_EQ(WideToPath(path), dir.File("Flag-7.dat"));
}

TEST(WriteFileAtomic, ADanglingLinkGetsTheFileItNames) {
    TempDir dir;
    // target.png does not exist yet: the write has to create it beside the link instead of putting
    // a file in the link's place.
    ASSERT_EQ(symlink("target.png", dir.File("shot.png").c_str()), 0);
    ASSERT_TRUE(Write(dir.File("shot.png"), "new", WriteTarget::UserOutput));
    EXPECT_EQ(TypeOf(dir.File("shot.png")), S_IFLNK);
    EXPECT_EQ(Contents(dir.File("target.png")), "new");
}

TEST(WriteFileAtomic, ALinkLoopIsRefused) {
    TempDir dir;
    ASSERT_EQ(symlink("b", dir.File("a").c_str()), 0);
    ASSERT_EQ(symlink("a", dir.File("b").c_str()), 0);
    // a leads to b and b back to a, so there is no final file to write. Both links must survive
    // the refusal.
    EXPECT_FALSE(Write(dir.File("a"), "x", WriteTarget::UserOutput));
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"a", "b"}));
}

TEST(WriteFileAtomic, AnExistingFileKeepsItsPermissions) {
    TempDir dir;
    const std::string file = dir.Write("Flag.dat", "old");
    // The mode is set with chmod because that is not subject to the umask. A replacement created
    // as a new file would get a mode of its own unless the old one is carried over.
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    ASSERT_TRUE(Write(file, "new", WriteTarget::OwnFile));
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The mask drops the file type and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(Contents(file), "new");
}

TEST(WriteFileAtomic, AFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
    TempDir dir;
    const std::string file = dir.Write("DiffImg.dat", "old contents");
    // The child may write no file larger than 100 bytes: the write of the temporary file fails.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Going over RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default. With the
        // signal ignored the write call returns an error instead, and Write can report it.
        signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limit are both 100 bytes, well below the 1000 written. The limit is set in
        // the child, so the parent and later tests keep theirs.
        const rlimit limit{100, 100};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
        // Exit code 0 means the write failed as wanted, 1 that it succeeded and 2 that the limit
        // could not be set. _exit leaves without running destructors or flushing stdio buffers
        // copied from the parent.
        _exit(Write(file, std::string(1000, 'x'), WriteTarget::OwnFile) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write must fail";
    EXPECT_EQ(Contents(file), "old contents");
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"DiffImg.dat"});
}

// A FIFO with its reader, as a user's pipe to another program.
class FifoTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir.File("pipe");
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    }
    void OpenReader() {
        // Without O_NONBLOCK this open would wait for a writer, which only comes later on this
        // same thread.
        reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
    }
    // Runs after each test of the fixture, so accepted and refused writes alike must leave the
    // FIFO in place and nothing beside it.
    void TearDown() override {
        if (reader >= 0) close(reader);
        EXPECT_EQ(TypeOf(path), S_IFIFO) << "the FIFO is left as it was";
        EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"pipe"});
    }
    // Makes a single read of up to 256 bytes, enough for the short texts used here. An empty pipe
    // gives 0 or an error from read, and both become an empty string.
    std::string Drain() {
        char buffer[256];
        const ssize_t n = read(reader, buffer, sizeof buffer);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }
    TempDir dir;
    std::string path;
    int reader = -1;
};

TEST_F(FifoTest, AUserOutputIsWrittenIntoIt) {
    OpenReader();
    ASSERT_TRUE(Write(path, "picture", WriteTarget::UserOutput));
    EXPECT_EQ(Drain(), "picture");
}

TEST_F(FifoTest, WithoutAReaderAUserOutputFailsAtOnce) {
    // With nobody reading, a blocking open for writing would wait for ever. The steady clock keeps
    // the measurement independent of changes to the time of day.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Write(path, "picture", WriteTarget::UserOutput));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(FifoTest, AStateFileIsRefused) {
    // The reader is attached, so the refusal cannot come from a missing one; the empty Drain shows
    // that nothing was sent before it.
    OpenReader();
    EXPECT_FALSE(Write(path, "offsets", WriteTarget::OwnFile));
    EXPECT_EQ(Drain(), "");
}

// A character device made like /dev/null (1, 3), where this user may make one.
class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir.File("null");
        if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
            GTEST_SKIP() << "mknod is not allowed here (" << strerror(errno) << "): device cases skipped";
    }
    void TearDown() override {
        // TearDown also runs after a skip in SetUp, when there is no device to check.
        if (IsSkipped()) return;
        EXPECT_EQ(TypeOf(path), S_IFCHR) << "the device is left as it was";
        EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"null"});
    }
    TempDir dir;
    std::string path;
};

TEST_F(DeviceTest, AUserOutputIsWrittenIntoIt) { EXPECT_TRUE(Write(path, "picture", WriteTarget::UserOutput)); }

TEST_F(DeviceTest, AStateFileIsRefused) { EXPECT_FALSE(Write(path, "offsets", WriteTarget::OwnFile)); }

TEST(WriteFileAtomic, ADirectoryIsNeverReplaced) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.File("out").c_str(), 0755), 0);
    for (const WriteTarget target : {WriteTarget::UserOutput, WriteTarget::OwnFile})
        EXPECT_FALSE(Write(dir.File("out"), "x", target));
    EXPECT_EQ(TypeOf(dir.File("out")), S_IFDIR);
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"out"});
}

TEST(ReadFileBounded, ReadsARegularFileUpToItsBound) {
    TempDir dir;
    const std::string file = dir.Write("Formats.def", "0123456789");
    std::string text;
    // The bound is inclusive: 10 bytes fit a bound of 10, while the same file fails with a bound
    // of 9.
    EXPECT_EQ(ReadFileBounded(file, 10, &text), S_OK);
    EXPECT_EQ(text, "0123456789");
    // Filled beforehand, so that the check below shows a failed read empties the output.
    std::vector<uint8_t> bytes{1, 2, 3};
    EXPECT_EQ(ReadFileBounded(file, 9, &bytes), E_FAIL) << "one byte over the bound";
    EXPECT_TRUE(bytes.empty());
    // An empty file satisfies even a bound of 0. text still holds the ten digits from the first
    // read, so the next check proves that it was replaced.
    EXPECT_EQ(ReadFileBounded(dir.Write("empty", ""), 0, &text), S_OK);
    EXPECT_EQ(text, "");
}

TEST(ReadFileBounded, RefusesWhatIsNotARegularFile) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.File("directory").c_str(), 0755), 0);
    // The link leads to a device whose contents never end, so the type of the target has to be
    // judged and not only that of the link.
    ASSERT_EQ(symlink("/dev/zero", dir.File("zero").c_str()), 0);
    const std::string paths[] = {dir.File("missing"), dir.File("directory"), dir.File("zero"), "/dev/null"};
    for (const std::string& path : paths) {
        std::string text = "old";
        EXPECT_EQ(ReadFileBounded(path, 1 << 20, &text), E_ACCESSDENIED) << path;
        EXPECT_EQ(text, "") << path;
    }
}

TEST(ReadFileBounded, AFifoWithoutAWriterIsRefusedAtOnce) {
    TempDir dir;
    const std::string fifo = dir.File("Cali-1.xml");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so the
    // call goes through RunInChild instead of running directly in the test.
    EXPECT_EQ(RunInChild([&] {
                  std::string text;
                  return ReadFileBounded(fifo, 1 << 20, &text) == E_ACCESSDENIED;
              }),
              "passed");
}

// Files of the proc file system tell a size of 0 and have contents: the read goes by what is there.
TEST(ReadFileBounded, ReadsBeyondTheSizeAFileTellsButNotBeyondTheBound) {
    std::string text;
    ASSERT_EQ(ReadFileBounded("/proc/self/status", 1 << 20, &text), S_OK);
    EXPECT_NE(text.find("Name:"), std::string::npos);
    // The bound holds against the bytes actually read: the reported size of 0 would pass a bound
    // of 16.
    EXPECT_EQ(ReadFileBounded("/proc/self/status", 16, &text), E_FAIL);
}
