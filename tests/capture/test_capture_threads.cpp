// The capture library's cameras used from several threads: a close while a read is inside, two
// readers of one camera, cameras opened at the same time, and the unplug fault asked for twice
// at once. Every wait is bounded, so that a hang fails the test instead of stalling it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "CaptureClient.h"
#include "VirtualDemo.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kBound = std::chrono::seconds(10);

// Runs fn on a thread of its own; its result, or `hung` when it has not returned in time (the
// thread is then left behind, and the test has failed).
template <typename Fn>
int Bounded(Fn fn, int hung = 12345) {
    std::packaged_task<int()> task(fn);
    std::future<int> result = task.get_future();
    std::thread(std::move(task)).detach();
    return result.wait_for(kBound) == std::future_status::ready ? result.get() : hung;
}

// What the alarm callback of the closing test shares with the test.
struct Inside {
    tcap_camera* camera = nullptr;
    std::mutex lock;
    std::condition_variable changed;
    bool reading = false;
    bool sawClosing = false;
};

}  // namespace

// The read is held inside the library by its own alarm callback until the close has begun: the
// read then ends with TCAP_E_CLOSED, and the close returns once it has.
TEST(CaptureThreads, CloseDuringReadEndsTheRead) {
    Inside inside;
    const tcap_options options = VirtualOptions();
    ASSERT_EQ(tcap_open(&options, &inside.camera), TCAP_OK) << tcap_error_message(nullptr);
    tcap_area area;
    tcap_default_area(&area);
    area.rect = {0, 0, 10, 10};
    area.alarm_above = -50.0f;  // raised by the first measurement
    int32_t id = -1;
    ASSERT_EQ(tcap_add_area(inside.camera, &area, &id), TCAP_OK);
    const auto callback = [](void* user, const tcap_alarm_event*) {
        auto* in = static_cast<Inside*>(user);
        {
            std::lock_guard<std::mutex> lock(in->lock);
            in->reading = true;
        }
        in->changed.notify_all();
        // Every call of the camera answers TCAP_E_CLOSED once the close has begun.
        const Clock::time_point until = Clock::now() + std::chrono::seconds(5);
        tcap_area_value v;
        while (Clock::now() < until && !in->sawClosing) {
            in->sawClosing = tcap_get_area(in->camera, 0, &v) == TCAP_E_CLOSED;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    ASSERT_EQ(tcap_set_alarm_callback(inside.camera, callback, &inside), TCAP_OK);
    std::vector<uint16_t> frame(static_cast<size_t>(tcap_width(inside.camera)) * tcap_height(inside.camera));
    std::future<int> read = std::async(std::launch::async, [&] {
        return tcap_read(inside.camera, 5000, nullptr, frame.data(), nullptr, nullptr, nullptr);
    });
    {
        std::unique_lock<std::mutex> lock(inside.lock);
        ASSERT_TRUE(inside.changed.wait_for(lock, kBound, [&] { return inside.reading; })) << "the read never got there";
    }
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(Bounded([&] {
                  tcap_close(inside.camera);
                  return 0;
              }),
              0)
        << "the close did not return";
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(6));
    ASSERT_EQ(read.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(read.get(), TCAP_E_CLOSED);
    EXPECT_TRUE(inside.sawClosing);
}

// Two threads reading one camera each get whole frames of their own, never an empty one.
TEST(CaptureThreads, TwoReadersGetWholeFrames) {
    Camera c(VirtualOptions(true));
    ASSERT_EQ(c.result, TCAP_OK) << tcap_error_message(nullptr);
    const size_t pixels = static_cast<size_t>(tcap_width(c.camera)) * tcap_height(c.camera);
    const auto reader = [&](std::vector<uint32_t>* counters) {
        std::vector<float> celsius(pixels);
        for (int i = 0; i < 40; ++i) {
            std::fill(celsius.begin(), celsius.end(), NAN);
            tcap_frame_info info{};
            const int result = tcap_read(c.camera, 2000, celsius.data(), nullptr, nullptr, nullptr, &info);
            if (result != TCAP_OK) return result;
            double sum = 0;
            for (float t : celsius) sum += t;
            // A frame of the room, not one left empty (NaN) or zero.
            if (!(sum / static_cast<double>(pixels) > 15.0 && sum / static_cast<double>(pixels) < 40.0)) return -100;
            counters->push_back(info.counter);
        }
        return TCAP_OK;
    };
    std::vector<uint32_t> a, b;
    std::future<int> first = std::async(std::launch::async, reader, &a);
    std::future<int> second = std::async(std::launch::async, reader, &b);
    ASSERT_EQ(first.wait_for(kBound), std::future_status::ready);
    ASSERT_EQ(second.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(first.get(), TCAP_OK);
    EXPECT_EQ(second.get(), TCAP_OK);
    std::set<uint32_t> all(a.begin(), a.end());
    all.insert(b.begin(), b.end());
    EXPECT_EQ(all.size(), a.size() + b.size()) << "a frame was handed to both";
    EXPECT_TRUE(std::is_sorted(a.begin(), a.end()));
    EXPECT_TRUE(std::is_sorted(b.begin(), b.end()));
}

// Four virtual cameras opened at the same moment get four serials; unplugging one leaves the
// others streaming.
TEST(CaptureThreads, CamerasOpenedAtOnceHaveSerialsOfTheirOwn) {
    constexpr int kCameras = 4;
    std::vector<tcap_camera*> cameras(kCameras, nullptr);
    std::atomic<int> ready{0};
    std::vector<std::future<int>> opens;
    for (int i = 0; i < kCameras; ++i)
        opens.push_back(std::async(std::launch::async, [&, i] {
            ++ready;
            while (ready < kCameras) std::this_thread::yield();
            const tcap_options o = VirtualOptions();
            return tcap_open(&o, &cameras[static_cast<size_t>(i)]);
        }));
    for (auto& open : opens) {
        ASSERT_EQ(open.wait_for(kBound), std::future_status::ready);
        EXPECT_EQ(open.get(), TCAP_OK);
    }
    std::set<uint32_t> serials;
    for (tcap_camera* camera : cameras) serials.insert(tcap_serial(camera));
    EXPECT_EQ(serials.size(), static_cast<size_t>(kCameras));
    EXPECT_EQ(serials.count(0), 0u);
    ASSERT_EQ(tcap_virtual_unplug_after(cameras[0], 0.0), TCAP_OK);
    int result = TCAP_OK;
    for (int i = 0; i < 1000 && result == TCAP_OK; ++i)
        result = tcap_read(cameras[0], 500, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(result, TCAP_E_UNPLUGGED);
    for (int i = 1; i < kCameras; ++i)
        EXPECT_EQ(tcap_read(cameras[static_cast<size_t>(i)], 1000, nullptr, nullptr, nullptr, nullptr, nullptr), TCAP_OK)
            << "camera " << i;
    for (tcap_camera* camera : cameras) tcap_close(camera);
}

// Two threads ask for the unplug at once: one is taken, the other refused, and the camera is
// unplugged once.
TEST(CaptureThreads, UnplugAskedTwiceAtOnceIsTakenOnce) {
    Camera c(VirtualOptions(true));
    ASSERT_EQ(c.result, TCAP_OK) << tcap_error_message(nullptr);
    std::atomic<int> ready{0};
    const auto unplug = [&] {
        ++ready;
        while (ready < 2) std::this_thread::yield();
        return tcap_virtual_unplug_after(c.camera, 0.1);
    };
    std::future<int> first = std::async(std::launch::async, unplug);
    std::future<int> second = std::async(std::launch::async, unplug);
    ASSERT_EQ(first.wait_for(kBound), std::future_status::ready);
    ASSERT_EQ(second.wait_for(kBound), std::future_status::ready);
    const std::multiset<int> results{first.get(), second.get()};
    EXPECT_EQ(results, (std::multiset<int>{TCAP_OK, TCAP_E_BUSY}));
    int result = TCAP_OK;
    for (int i = 0; i < 1000 && result == TCAP_OK; ++i)
        result = tcap_read(c.camera, 500, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(result, TCAP_E_UNPLUGGED);
}
