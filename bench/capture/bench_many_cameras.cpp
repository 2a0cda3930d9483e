// Many virtual cameras in one process through the capture library, each read by a thread of its
// own as a program of many cameras would: for each count of cameras, the frames per second each
// reader gets, the frames lost (by the camera's frame counter and by the time the frames took),
// the CPU, memory and threads each camera costs. The cameras run in load mode (a loop of frames
// rendered once and streamed on the camera's clock), so that what is measured is the kit and not
// the simulation; --live renders the room afresh for every frame instead, to show what the
// simulation itself costs.
//
// Each count runs in a child process of its own, so that memory and threads are those of that
// many cameras alone. The child opens its cameras one after the other from its main thread and
// starts each one's reader at once; once all are open and a warm-up has passed, it measures for
// the given time:
// - frames/s: each reader's frames over the time from its first to its last frame;
// - lost (counter): the frames the capture library reports lost (tcap_frames_lost);
// - lost (time): the frames that the camera's rate says came between a reader's first and last
//   frame but were neither read nor reported lost, summed over the readers; a reader more than
//   half a frame interval late at either end of the window shows as one such frame;
// - longest gap: the longest time between two frames of any reader;
// - CPU per camera: the process's CPU time (user and system) over the window, per camera, as a
//   share of one core; per frame, and against a memcpy of the live chain's traffic of a frame
//   (30 bytes a pixel) timed in the same run;
// - RSS per camera: the growth of the resident set from before the first open, per camera,
//   including the reader's own buffer for the frame's temperatures (4 bytes a pixel); beside it
//   the growth of what the allocator has handed out (pages allocated but never written count
//   there and not in the resident set, pages freed but kept by the allocator the other way);
// - threads per camera: the growth of the thread count, per camera.
//
// taskset -c A,B many_cameras_bench [--cameras 1,4,16,32,64] [--seconds 10] [--warmup 3]
//     [--width 382] [--loop 2] [--live]
#include <getopt.h>
#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../MemcpyTime.h"
#include "thermal_capture.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kChainBytesPerPixel = 30;
constexpr int kReadTimeoutMs = 2000;

struct Settings {
    std::vector<int> counts{1, 4, 16, 32, 64};
    double seconds = 10;
    double warmup = 3;
    uint32_t width = 382;
    uint32_t loop = 2;
    bool live = false;
};

// What one reader saw inside the window.
struct Reader {
    tcap_camera* camera = nullptr;
    std::thread thread;
    double rate = 0;
    std::vector<float> celsius;
    int64_t frames = 0;
    Clock::time_point first, last;
    double longestGap = 0;
    uint64_t lostAtFirst = 0, lostAtLast = 0;
    int failures = 0;
};

// The window, shared by the readers: before `start` nothing is counted, after `stop` they end.
struct Window {
    std::atomic<int64_t> start{INT64_MAX};
    std::atomic<int64_t> stop{INT64_MAX};
    std::atomic<bool> quit{false};
};

int64_t Ticks(Clock::time_point t) { return t.time_since_epoch().count(); }

uint64_t LostTotal(tcap_camera* camera) {
    uint64_t total = 0;
    tcap_frames_lost(camera, nullptr, &total);
    return total;
}

void Read(Reader& r, Window& w) {
    while (!w.quit) {
        if (tcap_read(r.camera, kReadTimeoutMs, r.celsius.data(), nullptr, nullptr, nullptr, nullptr) != TCAP_OK) {
            ++r.failures;
            if (r.failures > 3) return;
            continue;
        }
        const Clock::time_point now = Clock::now();
        const int64_t t = Ticks(now);
        if (t < w.start) continue;
        if (t >= w.stop) return;
        if (r.frames == 0) {
            r.first = now;
            r.lostAtFirst = LostTotal(r.camera);
        } else {
            r.longestGap = std::max(r.longestGap, std::chrono::duration<double>(now - r.last).count());
        }
        r.last = now;
        r.lostAtLast = LostTotal(r.camera);
        ++r.frames;
    }
}

// A field of /proc/self/status ("VmRSS", "Threads") as a number.
long Status(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.compare(0, key.size(), key) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
    return -1;
}

// Bytes the process's allocator has handed out and not taken back, from its main arena and in
// blocks mapped for them alone (the arenas of other threads are not counted).
double HeapBytes() {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<double>(m.uordblks + m.hblkhd);
}

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

int Open(const Settings& s, tcap_camera** camera) {
    tcap_options options;
    tcap_default_options(&options);
    options.virtual_camera = 1;
    options.virtual_width = s.width;
    return s.live ? tcap_open(&options, camera) : tcap_open_virtual_loop(&options, s.loop, camera);
}

// One count of cameras; prints its row and returns 0, or 1 with the reason on standard error.
// Memory and threads are taken halfway through the window, while every reader runs.
int RunCount(const Settings& s, int count) {
    const long rssBefore = Status("VmRSS");
    const long threadsBefore = Status("Threads");
    const double heapBefore = HeapBytes();
    Window window;
    std::vector<std::unique_ptr<Reader>> readers;
    const auto end = [&] {
        window.quit = true;
        for (auto& r : readers) r->thread.join();
        for (auto& r : readers) tcap_close(r->camera);
    };
    for (int i = 0; i < count; ++i) {
        auto r = std::make_unique<Reader>();
        if (Open(s, &r->camera) != TCAP_OK) {
            std::fprintf(stderr, "many_cameras_bench: camera %d of %d: %s\n", i + 1, count, tcap_error_message(nullptr));
            end();
            return 1;
        }
        r->rate = tcap_frame_rate(r->camera);
        r->celsius.resize(static_cast<size_t>(tcap_width(r->camera)) * tcap_height(r->camera));
        Reader* reader = r.get();
        r->thread = std::thread([reader, &window] { Read(*reader, window); });
        readers.push_back(std::move(r));
    }
    const Clock::time_point start = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                       std::chrono::duration<double>(s.warmup));
    const Clock::time_point stop =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s.seconds));
    window.start = Ticks(start);
    window.stop = Ticks(stop);
    std::this_thread::sleep_until(start);
    const double cpuStart = CpuSeconds();
    std::this_thread::sleep_until(start + (stop - start) / 2);
    const long rss = Status("VmRSS");
    const long threads = Status("Threads");
    const double heap = HeapBytes();
    std::this_thread::sleep_until(stop);
    const double cpu = CpuSeconds() - cpuStart;
    const size_t pixels = readers.front()->celsius.size();
    end();

    double minFps = 1e9, sumFps = 0, longestGap = 0;
    int64_t lostCounter = 0, lostTime = 0, frames = 0, failures = 0;
    for (auto& r : readers) {
        failures += r->failures;
        frames += r->frames;
        if (r->frames < 2) {
            minFps = 0;
            continue;
        }
        const double span = std::chrono::duration<double>(r->last - r->first).count();
        const double fps = static_cast<double>(r->frames - 1) / span;
        minFps = std::min(minFps, fps);
        sumFps += fps;
        longestGap = std::max(longestGap, r->longestGap);
        const int64_t lost = static_cast<int64_t>(r->lostAtLast - r->lostAtFirst);
        const int64_t made = std::llround(span * r->rate) + 1;
        lostCounter += lost;
        lostTime += std::max<int64_t>(0, made - r->frames - lost);
    }
    const double copy = MemcpySeconds(kChainBytesPerPixel * pixels / 2);
    const double cpuPerFrame = frames > 0 ? cpu / static_cast<double>(frames) : 0;
    std::printf("%7d %8.1f %8.1f %9lld %9lld %7.1f %9.2f %9.1f %10.1f %10.2f %11.2f %7ld %7.2f %6d\n", count, minFps,
                sumFps / count, static_cast<long long>(lostCounter), static_cast<long long>(lostTime),
                longestGap * 1e3, 100.0 * cpu / s.seconds / count, cpuPerFrame * 1e6, cpuPerFrame / copy,
                static_cast<double>(rss - rssBefore) / 1024.0 / count, (heap - heapBefore) / 1048576.0 / count,
                threads, static_cast<double>(threads - threadsBefore) / count, static_cast<int>(failures));
    std::fflush(stdout);
    return 0;
}

std::vector<int> Counts(const char* text) {
    std::vector<int> counts;
    std::stringstream list(text);
    std::string item;
    while (std::getline(list, item, ',')) {
        char* end = nullptr;
        const long n = std::strtol(item.c_str(), &end, 10);
        if (item.empty() || *end != '\0' || n < 1 || n > 256) return {};
        counts.push_back(static_cast<int>(n));
    }
    return counts;
}

bool Positive(const char* text, double* value) {
    char* end = nullptr;
    *value = std::strtod(text, &end);
    return *end == '\0' && *value > 0 && *value < 3600;
}

constexpr const char* kUsage =
    "usage: many_cameras_bench [--cameras 1,4,16,32,64] [--seconds 10] [--warmup 3] [--width 160|382|640] "
    "[--loop FRAMES] [--live]\n";

int Usage(const char* why) {
    std::fprintf(stderr, "many_cameras_bench: %s\n%s", why, kUsage);
    return 2;
}

// The cores this process may run on.
int Cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    Settings s;
    static const option longOptions[] = {{"cameras", required_argument, nullptr, 'c'},
                                         {"seconds", required_argument, nullptr, 's'},
                                         {"warmup", required_argument, nullptr, 'w'},
                                         {"width", required_argument, nullptr, 'x'},
                                         {"loop", required_argument, nullptr, 'l'},
                                         {"live", no_argument, nullptr, 'L'},
                                         {"help", no_argument, nullptr, 'h'},
                                         {nullptr, 0, nullptr, 0}};
    for (int c; (c = getopt_long(argc, argv, "h", longOptions, nullptr)) != -1;) {
        double loop = 0;
        switch (c) {
            case 'c':
                s.counts = Counts(optarg);
                if (s.counts.empty()) return Usage("--cameras takes a list of counts from 1 to 256");
                break;
            case 's':
                if (!Positive(optarg, &s.seconds)) return Usage("--seconds takes a time above 0");
                break;
            case 'w':
                if (!Positive(optarg, &s.warmup)) return Usage("--warmup takes a time above 0");
                break;
            case 'x':
                s.width = static_cast<uint32_t>(std::strtoul(optarg, nullptr, 10));
                if (s.width != 160 && s.width != 382 && s.width != 640) return Usage("--width is 160, 382 or 640");
                break;
            case 'l':
                if (!Positive(optarg, &loop) || loop != static_cast<uint32_t>(loop) || loop > TCAP_MAX_LOOP_FRAMES)
                    return Usage("--loop takes a number of frames from 1 to 1000");
                s.loop = static_cast<uint32_t>(loop);
                break;
            case 'L': s.live = true; break;
            case 'h': std::printf("%s", kUsage); return 0;
            default: return Usage("unknown option");
        }
    }
    if (optind != argc) return Usage("no arguments besides the options");
    const std::string mode = s.live ? "the room rendered live" : "load mode, a loop of " + std::to_string(s.loop) + " frames";
    std::printf("%u pixels wide, %s, %g s each after %g s of warm-up, on %d cores\n", s.width, mode.c_str(),
                s.seconds, s.warmup, Cores());
    std::printf("cameras  fps_min fps_mean lost_cntr lost_time  gap_ms cpu_%%/cam cpu_us/fr cpu/memcpy "
                "rss_MB/cam heap_MB/cam threads thr/cam errors\n");
    std::fflush(stdout);
    int result = 0;
    for (int count : s.counts) {
        const pid_t child = fork();
        if (child < 0) return Usage("cannot start a child process");
        if (child == 0) _exit(RunCount(s, count));
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) result = 1;
    }
    return result;
}
