// Frames fed on one thread while other threads call setters and the timer thread ticks: built
// with -DIMGPROC_TSAN=ON this is the data-race check of the manager's locking.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ImgProc.h"

namespace {
// Atomic, so that the count holds on whichever thread the manager calls back.
std::atomic<int> g_tempFrames{0};
void CountTemp(uint16_t, FrameBuffer*) { ++g_tempFrames; }
}  // namespace

TEST(ManagerThreads, FramesWhileSettersRun) {
    ImageProcessing ip;
    ImgProcConfig config{};
    config.OnFrame[ipdtTemp] = CountTemp;
    // The interval is in units of 100 ns: 83333 is about 120 frames per second. The feeding loop
    // advances its timestamp by the same amount.
    FrameConfig frame{64, 48, 16, 83333};
    void* input = nullptr;
    ASSERT_EQ(ip.Create(0, nullptr, &config, &frame, &input, 0x000), S_OK);
    ASSERT_EQ(ip.Init(), S_OK);
    g_tempFrames = 0;

    std::atomic<bool> done{false};
    std::thread setters([&] {
        // The moduli 2, 3 and 5 make mode, rate and freeze meet in changing combinations, which
        // repeat only after 30 rounds.
        for (int i = 0; !done; ++i) {
            ip.SetReduceMode(0, i % 2 == 0 ? rmSkip : rmAvg);
            ip.SetFramerate(0, i % 3 == 0 ? 30.0 : 60.0);
            ip.SetFreezeImage(i % 5 == 0);
            ip.SetTestData(static_cast<uint32_t>(i), static_cast<uint16_t>(i % 120));
            float share = 0;
            ip.GetOperationsTimeShare(opE2T, &share);
            tagSIZE size{};
            ip.GetResolutionIR(&size);
            std::this_thread::yield();
        }
    });
    std::thread playrate([&] {
        for (int i = 0; !done; ++i) {
            // Alternating keeps successive calls from repeating a value, and a thread of its own
            // lets the change land in the middle of the other setters.
            ip.SetPlayrate(i % 2 == 0 ? 1.0 : 2.0);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });

    auto* pixels = static_cast<uint16_t*>(input);
    int64_t ts = 0, media = 0;
    NewFrameBuffer nf{input, &ts, &media};
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    int frames = 0;
    while (std::chrono::steady_clock::now() < until) {
        // One pixel changes per frame, and the index wraps after 3072 pixels to stay inside the
        // image.
        pixels[frames % (64 * 48)] = static_cast<uint16_t>(frames);
        ts += 83333;
        ++media;
        ASSERT_EQ(ip.NewFrame(&nf), S_OK);
        ++frames;
    }
    // This must come before the joins, because both loops end only once they see the flag.
    done = true;
    setters.join();
    playrate.join();
    EXPECT_GT(frames, 0);
    EXPECT_GT(g_tempFrames.load(), 0);  // the reducer let frames through while being reconfigured
    EXPECT_LE(g_tempFrames.load(), frames);
}
