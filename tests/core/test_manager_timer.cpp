// The process's one timer for all managers: one thread however many managers there are, each
// manager's skim check on its own time even while another manager is busy, and managers made and
// destroyed while the timer runs (built with -DIMGPROC_TSAN=ON this is also its data-race check).
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ImgProc.h"
#include "ImagerHID.h"
#include "ManagerTimer.h"
#include "VirtualCameraRegistry.h"
#include "support/InChild.h"
#include "support/TempDir.h"

#if defined(__SANITIZE_THREAD__)
#define UNDER_THREAD_SANITIZER
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define UNDER_THREAD_SANITIZER
#endif
#endif

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

size_t ThreadsOfThisProcess() {
    size_t count = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return 0;
    while (const dirent* entry = readdir(tasks))
        if (entry->d_name[0] != '.') ++count;
    closedir(tasks);
    return count;
}

// Polls until done() or the limit has passed; done()'s last answer.
bool WaitFor(const std::function<bool()>& done, Clock::duration limit) {
    const Clock::time_point end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(milliseconds(10));
    }
    return true;
}

constexpr uint16_t kRangeSkim = 1500;
constexpr uint16_t kWrongSkim = 1400;

std::string CaliXml(uint32_t serial) {
    return "<CaliData>\n<Main><FlagCycles>6</FlagCycles></Main>\n<Temperature><Optics>\n<OpticsDef><FOV>23</FOV><SerNo>" +
           std::to_string(serial) + "</SerNo><TempRanges>\n<TemperatureRange><Fid>2100</Fid><Skim>" +
           std::to_string(kRangeSkim) +
           "</Skim><TempLo>-20</TempLo><TempHi>100</TempHi><Decimal>1</Decimal>\n<TableParams><T1>20</T1><T3>100</T3>"
           "<E1>1000</E1><E3>3000</E3><Lambda>9.7</Lambda></TableParams></TemperatureRange>\n</TempRanges></OpticsDef>\n"
           "</Optics></Temperature></CaliData>\n";
}

// A live chain on a virtual camera with the -20..100 range selected, the bias on and the camera's
// skim away from the range's, which the manager's periodic skim check puts right.
struct CameraManager {
    CameraManager(uint32_t serial, const TempDir& dir, fpOnFrame onInput = nullptr)
        : camera(serial, 20, 2300) {
        dir.Write("Cali-" + std::to_string(serial) + ".xml", CaliXml(serial));
        const std::wstring wide = dir.WidePath();
        wcsncpy(config.CaliDirectory, wide.c_str(), IMGPROC_DIR_LENGTH - 1);
        wcsncpy(config.ConfigDirectory, wide.c_str(), IMGPROC_DIR_LENGTH - 1);
        config.SerialNumber = static_cast<int32_t>(serial);
        config.OnFrame[ipdtNone] = onInput;
        ready = hid.Init(0x0403, 0xDE37, serial) == 0 && ip.Create(0, &hid, &config, &frame, &input, 0x001) == S_OK &&
                ip.Init() == S_OK && ip.SetOpticsAndTemprange(23, -20, 100) == S_OK && ip.SetBiasEnable(true) == S_OK &&
                ip.SetSkim(kWrongSkim) == S_OK;
    }

    uint16_t Skim() {
        uint16_t skim = 0;
        ip.GetSkim(&skim);
        return skim;
    }

    ScopedVirtualCamera camera;
    ImagerHID hid;
    ImageProcessing ip;
    ImgProcConfig config{};
    FrameConfig frame{32, 24, 16, 400000};
    void* input = nullptr;
    bool ready = false;
};

// The input callback of the busy manager: holds its frame, and with it the manager's lock, until
// the test lets it go.
std::mutex g_holdMutex;
std::condition_variable g_holdChanged;
bool g_holding = false;
bool g_release = false;

void HoldTheFrame(uint16_t, FrameBuffer*) {
    std::unique_lock<std::mutex> lock(g_holdMutex);
    g_holding = true;
    g_holdChanged.notify_all();
    g_holdChanged.wait(lock, [] { return g_release; });
}

}  // namespace

TEST(ManagerTimer, ManyManagersAreTickedByOneThreadThatEndsWithTheLast) {
#ifdef IMGPROC_UNDER_EMULATION
    GTEST_SKIP() << "under qemu's user-mode emulation the emulator's own threads count as the process's";
#endif
    ASSERT_EQ(ManagerTimer::Process().Managers(), 0u);
    // A sanitizer's runtime starts a thread of its own with the first thread of the program.
    { ImageProcessing first; }
    const size_t before = ThreadsOfThisProcess();
    ASSERT_GT(before, 0u);
    {
        std::vector<std::unique_ptr<ImageProcessing>> managers(500);
        for (auto& m : managers) m = std::make_unique<ImageProcessing>();
        EXPECT_EQ(ManagerTimer::Process().Managers(), 500u);
        EXPECT_EQ(ThreadsOfThisProcess(), before + 1);
        // A manager given up in the middle leaves the others served.
        managers[250].reset();
        EXPECT_EQ(ManagerTimer::Process().Managers(), 499u);
        EXPECT_EQ(ThreadsOfThisProcess(), before + 1);
    }
    EXPECT_EQ(ManagerTimer::Process().Managers(), 0u);
    EXPECT_EQ(ThreadsOfThisProcess(), before);
    // And a new manager has its timer again.
    ImageProcessing again;
    EXPECT_EQ(ThreadsOfThisProcess(), before + 1);
}

// A process forked while managers exist has no timer thread: a manager made there starts one, and
// the last one there ends it, instead of waiting for the parent's thread.
TEST(ManagerTimer, AForkedProcessGetsATimerOfItsOwn) {
#ifdef UNDER_THREAD_SANITIZER
    GTEST_SKIP() << "ThreadSanitizer does not start threads in a child of a process with threads";
#endif
#ifdef IMGPROC_UNDER_EMULATION
    GTEST_SKIP() << "under qemu's user-mode emulation the emulator's own threads count in a forked child";
#endif
    ImageProcessing inherited;
    const size_t parentThreads = ThreadsOfThisProcess();
    const std::string result = RunInChild([] {
        const size_t alone = ThreadsOfThisProcess();
        bool ok = alone == 1;
        {
            ImageProcessing made;
            ok = ok && ThreadsOfThisProcess() == alone + 1 && ManagerTimer::Process().Managers() == 2;
        }
        return ok && ManagerTimer::Process().Managers() == 1 && ThreadsOfThisProcess() == alone + 1;
    });
    EXPECT_EQ(result, "passed");
    EXPECT_EQ(ThreadsOfThisProcess(), parentThreads);
}

TEST(ManagerTimer, EachManagersSkimCheckRunsOnItsTimeWhileAnotherHoldsItsLock) {
    TempDir dir;
    const Clock::time_point start = Clock::now();
    CameraManager busy(4801, dir, HoldTheFrame);
    CameraManager first(4802, dir);
    CameraManager second(4803, dir);
    ASSERT_TRUE(busy.ready && first.ready && second.ready);
    {
        std::lock_guard<std::mutex> lock(g_holdMutex);
        g_holding = g_release = false;
    }

    // From before its check is due until well after, the busy manager's lock is held by a frame.
    std::atomic<uint16_t> skimRightAfterTheFrame{0};
    std::thread feeder([&] {
        std::this_thread::sleep_until(start + milliseconds(4000));
        int64_t time = 0;
        NewFrameBuffer frame{busy.input, &time, &time};
        busy.ip.NewFrame(&frame);
        skimRightAfterTheFrame = busy.Skim();
    });
    {
        std::unique_lock<std::mutex> lock(g_holdMutex);
        ASSERT_TRUE(g_holdChanged.wait_for(lock, std::chrono::seconds(30), [] { return g_holding; }));
    }

    // Checks every 5 s from each manager's construction, on the 50th tick of 100 ms.
    for (CameraManager* m : {&first, &second}) {
        EXPECT_TRUE(WaitFor([m] { return m->Skim() == kRangeSkim; }, std::chrono::seconds(30)));
        const auto ms = std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
        EXPECT_GE(ms, 4950) << "the check ran before its time";
    }
    {
        std::lock_guard<std::mutex> lock(g_holdMutex);
        EXPECT_TRUE(g_holding) << "the busy manager's frame ended before the other checks ran";
        g_release = true;
    }
    g_holdChanged.notify_all();
    feeder.join();
    // The check that fell due during the frame ran when the frame was done.
    EXPECT_EQ(skimRightAfterTheFrame.load(), kRangeSkim);
}

TEST(ManagerTimer, ManagersComeAndGoWhileTheTimerTicksAndFramesRun) {
    const size_t before = ThreadsOfThisProcess();
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    auto feed = [&](ImageProcessing& ip, void* input, int frames) {
        int64_t time = 0;
        NewFrameBuffer frame{input, &time, &time};
        for (int i = 0; i < frames; ++i) {
            time += 400000;
            if (ip.NewFrame(&frame) != S_OK) ++failures;
        }
    };
    auto chain = [&](ImageProcessing& ip, void** input) {
        ImgProcConfig config{};
        FrameConfig frame{32, 24, 16, 400000};
        if (ip.Create(0, nullptr, &config, &frame, input, 0x000) != S_OK || ip.Init() != S_OK) ++failures;
    };
    // Two managers that live past their first skim check, fed all the time, and four threads that
    // make, feed and destroy managers meanwhile.
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
            ImageProcessing ip;
            void* input = nullptr;
            chain(ip, &input);
            const Clock::time_point end = Clock::now() + milliseconds(5600);
            while (Clock::now() < end) feed(ip, input, 1);
        });
    }
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            while (!done) {
                auto ip = std::make_unique<ImageProcessing>();
                void* input = nullptr;
                chain(*ip, &input);
                feed(*ip, input, 3);
                ip->OnTimer();
            }
        });
    }
    threads[0].join();
    threads[1].join();
    done = true;
    for (size_t t = 2; t < threads.size(); ++t) threads[t].join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(ManagerTimer::Process().Managers(), 0u);
#ifndef IMGPROC_UNDER_EMULATION
    // Under qemu's user-mode emulation the emulator's own threads count as the process's.
    EXPECT_EQ(ThreadsOfThisProcess(), before);
#endif
}
