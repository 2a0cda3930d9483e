// The outputs the tools write: a file is put in place only when complete, and never over a file
// that appeared while it was written unless replacing was allowed.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "OutputFile.h"
#include "support/TempDir.h"

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The names in the folder, but for "." and "..".
int Entries(const std::string& folder) {
    int count = 0;
    DIR* dir = opendir(folder.c_str());
    while (dir != nullptr && readdir(dir) != nullptr) ++count;
    if (dir != nullptr) closedir(dir);
    return count - 2;
}

}  // namespace

TEST(OutputFile, AFileIsInPlaceOnlyWhenCompleteAndNeverOverOneThatAppeared) {
    TempDir dir;
    const std::string path = dir.File("out.csv");
    OutputFile file;
    ASSERT_TRUE(file.Open(path, false, false)) << file.Error();
    ASSERT_TRUE(file.Write("1,2\n", 4));
    EXPECT_EQ(access(path.c_str(), F_OK), -1) << "not there before it is complete";
    // Another program makes the file meanwhile: it is kept.
    dir.Write("out.csv", "theirs");
    EXPECT_FALSE(file.Commit());
    EXPECT_EQ(file.Error(), path + ": it exists (--force replaces it)");
    EXPECT_EQ(ReadFile(path), "theirs");
    EXPECT_EQ(Entries(dir.Path()), 1) << "no file of ours is left beside it";

    // Allowed to replace it, a complete file takes its place; one that is discarded leaves it.
    OutputFile replacing;
    ASSERT_TRUE(replacing.Open(path, true, false) && replacing.Write("3,4\n", 4) && replacing.Commit()) << replacing.Error();
    EXPECT_EQ(ReadFile(path), "3,4\n");
    {
        OutputFile interrupted;
        ASSERT_TRUE(interrupted.Open(path, true, true) && interrupted.Write("5,6\n", 4));
    }
    EXPECT_EQ(ReadFile(path), "3,4\n");
    EXPECT_EQ(Entries(dir.Path()), 1);
    EXPECT_EQ(OutputFile::WriteWhole(dir.File("new.csv"), "7\n", 2, false), "");
    EXPECT_EQ(ReadFile(dir.File("new.csv")), "7\n");
}

// A FIFO that nothing reads is refused at once instead of holding the program.
TEST(OutputFile, AFifoWithoutAReaderIsRefused) {
    TempDir dir;
    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(OutputFile::Check(fifo, false), "") << "a FIFO is written into, not replaced";
    EXPECT_EQ(OutputFile::WriteWhole(fifo, "x", 1, false), fifo + ": nothing reads from it");
}
