/*
 * Checks the small helpers that other code builds on: bounded queues, millisecond clocks, path
 * conversion, configuration paths, atomic writes and the lock guard. The queue and text tests work
 * on fixed values, while the clock tests compare each reading with CLOCK_MONOTONIC sampled around
 * it. ConfigPathTest moves the whole process into a fresh directory before each test and back
 * afterwards, because the default configuration path depends on the working directory. That
 * directory is shared by all threads, so these tests must not run beside threads that use relative
 * paths.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "Linux_IO.h"
#include "Queue.h"
#include "Timer.h"
#include "compat_linux.h"

TEST(Queue, CapacityIsLimited) {
    // Capacities are clamped to 1 to 1000: 0 and -3 become 1, 5000 becomes 1000. SetLength keeps
    // the same upper bound.
    EXPECT_EQ(FloatQueue(0).GetCapacity(), 1);
    EXPECT_EQ(FloatQueue(-3).GetCapacity(), 1);
    EXPECT_EQ(FloatQueue(5000).GetCapacity(), 1000);
    IntQueue q(7);
    q.SetLength(2000);
    EXPECT_EQ(q.GetCapacity(), 1000);
}

TEST(Queue, FullQueueOverwritesOldest) {
    FloatQueue q(2);
    q.Enqueue(1, 1.0f);
    q.Enqueue(2, 2.0f);
    // The queue holds two entries, so this third one pushes out time 1. The count stays at 2, and
    // 2 and 3 come out before Dequeue fails.
    q.Enqueue(FloatEntry{3, 3.0f});
    EXPECT_EQ(q.GetCount(), 2);
    int64_t t = 0;
    float v = 0;
    ASSERT_TRUE(q.Dequeue(&t, &v));
    EXPECT_EQ(t, 2);
    EXPECT_EQ(v, 2.0f);
    FloatEntry e{};
    ASSERT_TRUE(q.Dequeue(&e));
    EXPECT_EQ(e.time, 3);
    EXPECT_FALSE(q.Dequeue(&t, &v));
}

TEST(Queue, WrapsAroundManyTimesInOrder) {
    UInt16Queue q(3);
    // Ten values through three slots leave 7, 8 and 9. Taking out two and adding 10 and 11 fills
    // the queue again with 9 as its oldest entry.
    for (uint16_t i = 0; i < 10; ++i) q.Enqueue(i, i);
    for (uint16_t expected : {7, 8}) {
        uint16_t v = 0;
        ASSERT_TRUE(q.Dequeue(nullptr, &v));
        EXPECT_EQ(v, expected);
    }
    q.Enqueue(10, 10);
    q.Enqueue(11, 11);
    uint16_t v = 0;
    ASSERT_TRUE(q.Peek(nullptr, &v));
    EXPECT_EQ(v, 9);
    q.Enqueue(12, 12);  // full: overwrites 9
    ASSERT_TRUE(q.Peek(nullptr, &v));
    EXPECT_EQ(v, 10);
    EXPECT_EQ(q.GetCount(), 3);
}

TEST(Queue, PeekOnEmptyLeavesOutputs) {
    FloatQueue q(4);
    // Preset to recognisable values, so that a failed Peek writing to its outputs would show.
    int64_t t = 42;
    float v = 1.5f;
    EXPECT_FALSE(q.Peek(&t, &v));
    EXPECT_EQ(t, 42);
    EXPECT_EQ(v, 1.5f);
    q.Enqueue(5, 6.0f);
    q.Clear();
    EXPECT_EQ(q.GetCount(), 0);
    EXPECT_FALSE(q.Dequeue(&t, &v));
    IntQueue iq(2);
    iq.Enqueue(-9);
    int32_t i = 0;
    ASSERT_TRUE(iq.Peek(&i));
    EXPECT_EQ(i, -9);
    EXPECT_EQ(iq.GetCount(), 1);
    // Changing the length discards the contents, even when the queue grows as here from 2 to 5.
    iq.SetLength(5);
    EXPECT_EQ(iq.GetCount(), 0);
}

TEST(Helpers, StrlwrKeepsDigitsAndPunctuation) {
    char text[] = "Mode=ROTATE(90), X_Offset:12;";
    _strlwr_s(text, sizeof text);
    EXPECT_STREQ(text, "mode=rotate(90), x_offset:12;");
    char limited[] = "ABCD";
    // The size limits how many characters are converted: 2 changes A and B and leaves C and D as
    // they are.
    _strlwr_s(limited, 2);
    EXPECT_STREQ(limited, "abCD");
}

TEST(Helpers, TimeGetTimeDifferences) {
    uint32_t a = timeGetTime();
    Sleep(100);
    uint32_t b = timeGetTime();
    EXPECT_GE(TimeDiff(b, a), 99);
    EXPECT_LE(TimeDiff(b, a), 150);  // a loose bound: this only proves the unit is milliseconds
    // Across the 32-bit wrap.
    EXPECT_EQ(TimeDiff(50u, 0xFFFFFFF2u), 64);
    // 0xFFFFFFF2 lies 14 ms before the wrap, so 50 comes 14 + 50 = 64 ms after it. The swapped
    // arguments give the same distance with a negative sign.
    EXPECT_EQ(TimeDiff(0xFFFFFFF2u, 50u), -64);
}

// Time-outs and intervals must not move with the wall clock: the millisecond clock and the
// stopwatch follow the monotonic clock, not the time of day.
TEST(Helpers, MillisecondClocksAreMonotonic) {
    auto monotonicMs = [] {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    };
    // The reading is taken between two samples of the monotonic clock and must fall between them,
    // with 1 ms of slack at the upper end.
    const int64_t before = monotonicMs();
    const uint32_t reading = timeGetTime();
    const int64_t after = monotonicMs();
    EXPECT_GE(TimeDiff(reading, static_cast<uint32_t>(before)), 0);
    EXPECT_LE(TimeDiff(reading, static_cast<uint32_t>(after)), 1);

    // The stopwatch starts just before start is sampled, so it may measure slightly more than the
    // difference; the 2 ms of slack below cover this and the truncation to whole milliseconds.
    calorix::Timer stopwatch;
    const int64_t start = monotonicMs();
    Sleep(20);
    const long double measured = stopwatch.getTime();
    EXPECT_GE(measured, 19.0L);
    EXPECT_LE(measured, static_cast<long double>(monotonicMs() - start) + 2.0L);
    EXPECT_NEAR(static_cast<double>(stopwatch.getCurrentTime()), static_cast<double>(monotonicMs()), 2.0);
}

TEST(Helpers, WidePathRoundTrip) {
    // The characters need two, three and four bytes in UTF-8, so each multi-byte length is
    // converted in both directions.
    const wchar_t* wide = L"/tmp/Kalibrierung-\u00e4\u00df-\u6e29\u5ea6-\U0001F321";
    std::string narrow = WideToPath(wide);
    EXPECT_EQ(narrow, "/tmp/Kalibrierung-\xc3\xa4\xc3\x9f-\xe6\xb8\xa9\xe5\xba\xa6-\xf0\x9f\x8c\xa1");
    EXPECT_EQ(PathToWide(narrow.c_str()), std::wstring(wide));
    // A byte that cannot start a UTF-8 sequence becomes U+FFFD. The next case shows one
    // replacement for each rejected sequence, not for each of its bytes.
    EXPECT_EQ(PathToWide("bad\xff"), std::wstring(L"bad\uFFFD"));
    EXPECT_EQ(PathToWide("\xc0\x80\xed\xa0\x80"), std::wstring(L"\uFFFD\uFFFD"));  // overlong, surrogate
}

class ConfigPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this must be a writable array, and dir is
        // copied only afterwards.
        char tmpl[] = "/tmp/imgproc_pathXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ASSERT_NE(getcwd(oldCwd, sizeof oldCwd), nullptr);
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }
    void TearDown() override {
        // The process has to leave the directory before it is removed, or later tests would start
        // in one that no longer exists.
        ASSERT_EQ(chdir(oldCwd), 0);
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    std::string dir;
    char oldCwd[4096];
};

TEST_F(ConfigPathTest, EmptyDirectoryUsesImagerBelowWorkingDirectory) {
    wchar_t out[260];
    ASSERT_TRUE(CreateConfigFilepath(out, L"", 260, L"Flag", L".dat"));
    EXPECT_EQ(WideToPath(out), dir + "/Imager/Flag.dat");
    struct stat st {};
    ASSERT_EQ(stat((dir + "/Imager").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    wchar_t cwd[260];
    ASSERT_NE(GetFolderPath(cwd, 260), nullptr);
    EXPECT_EQ(WideToPath(cwd), dir);
    EXPECT_EQ(GetFolderPath(cwd, 3), nullptr);
}

TEST_F(ConfigPathTest, GivenDirectoryAndTooSmallBuffer) {
    std::wstring given = PathToWide((dir + "/cfg").c_str());
    wchar_t out[260];
    ASSERT_TRUE(CreateConfigFilepath(out, given.c_str(), 260, L"Formats", L".def"));
    EXPECT_EQ(WideToPath(out), dir + "/cfg/Formats.def");
    EXPECT_EQ(access((dir + "/cfg").c_str(), F_OK), 0);
    // The path needs 12 characters for "/Formats.def" and one for the terminator after the
    // directory, so room for 5 must be refused.
    EXPECT_FALSE(CreateConfigFilepath(out, given.c_str(), static_cast<int16_t>(given.size() + 5), L"Formats", L".def"));
}

TEST_F(ConfigPathTest, AtomicWriteReplacesWholeFile) {
    std::string path = dir + "/data.bin";
    ASSERT_TRUE(WriteFileAtomic(path, "old contents", 12));
    // Shorter than the first contents on purpose: writing three bytes over the old file in place
    // would leave "new contents".
    ASSERT_TRUE(WriteFileAtomic(path, "new", 3));
    std::ifstream in(path, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "new");
    // A missing parent directory makes the write fail; it is not created.
    EXPECT_FALSE(WriteFileAtomic(dir + "/missing/data.bin", "x", 1));
    std::string cmd = "ls '" + dir + "' | wc -l";
    FILE* ls = popen(cmd.c_str(), "r");
    int entries = -1;
    ASSERT_EQ(fscanf(ls, "%d", &entries), 1);
    pclose(ls);
    EXPECT_EQ(entries, 1);  // no temporary file left behind
}

TEST(Helpers, AutoGuardSerialises) {
    ThreadMutex mutex;
    int counter = 0;
    auto work = [&] {
        for (int i = 0; i < 10000; ++i) {
            // The guard holds the mutex for one increment. Without it the two threads could lose
            // updates and end below 20000.
            CAutoGuard<ThreadMutex> guard(mutex);
            ++counter;
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 20000);
}
