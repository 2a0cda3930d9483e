// What a camera of the monitoring service costs: CPU time per camera at 382 x 288 and 80 Hz with
// four areas with alarms, two points and the spot search, publishing to a real broker twice a
// second, without and with its two RTSP streams watched by a client each (gst-launch-1.0 in a
// process of its own, so that only the service is measured). The virtual cameras run in load mode,
// so that their rendering is not what is measured. Reported per camera: the CPU of its own thread
// and of the whole process, in per cent of a core, and the frames it processed per second.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ConfigReader.h"
#include "MonitorService.h"

namespace {

constexpr double kWarmUpSeconds = 2.0;
constexpr double kMeasuredSeconds = 5.0;

pid_t Spawn(const std::vector<std::string>& argv) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

void End(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

double ProcessSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

std::string Config(int cameras, bool rtsp, int brokerPort, int rtspPort) {
    std::string text = "topic_prefix = \"bench\"\npublish_interval = 0.5\n[broker]\nhost = \"127.0.0.1\"\nport = " +
                       std::to_string(brokerPort) + "\n";
    if (rtsp) text += "[rtsp]\naddress = \"127.0.0.1\"\nport = " + std::to_string(rtspPort) + "\n";
    for (int c = 0; c < cameras; ++c) {
        text += "[[cameras]]\nname = \"c" + std::to_string(c) + "\"\nvirtual = true\nwidth = 382\nloop_frames = 80\n";
        text += std::string("rtsp = ") + (rtsp ? "true" : "false") + "\n[cameras.spots]\nsize = 3\n";
        text += "[[cameras.points]]\nname = \"p0\"\nx = 100.5\ny = 100.0\n[[cameras.points]]\nname = \"p1\"\nx = 300.0\ny = 200.5\n";
        for (int a = 0; a < 4; ++a)
            text += "[[cameras.areas]]\nname = \"a" + std::to_string(a) + "\"\nrect = [" + std::to_string(20 + 80 * a) +
                    ", 40, " + std::to_string(90 + 80 * a) + ", 240]\nmode = \"max\"\nalarm = { above = 35.0, hysteresis = 1.0 }\n";
    }
    return text;
}

int Port(int offset) { return 20000 + (getpid() * 7 + offset) % 20000; }

void BM_MonitorCamera(benchmark::State& state) {
    const int cameras = static_cast<int>(state.range(0));
    const bool rtsp = state.range(1) != 0;
    const int brokerPort = Port(0), rtspPort = Port(1);
    const std::string brokerConfig = "/tmp/monitor_bench_" + std::to_string(getpid()) + ".conf";
    FILE* f = fopen(brokerConfig.c_str(), "w");
    if (f == nullptr) return state.SkipWithError("cannot write the broker's configuration");
    fprintf(f, "listener %d 127.0.0.1\nallow_anonymous true\n", brokerPort);
    fclose(f);
    const pid_t broker = Spawn({"/usr/sbin/mosquitto", "-c", brokerConfig});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    MonitorConfig config;
    std::string error;
    if (!ConfigReader::Parse(Config(cameras, rtsp, brokerPort, rtspPort), "bench.toml", &config, &error))
        return state.SkipWithError(error.c_str());
    for (auto _ : state) {
        MonitorService service;
        if (!service.Start(config, &error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        // The streams are mounted once their cameras are open.
        const auto open = [&] {
            for (const auto& w : service.Workers())
                if (w->Frames() == 0) return false;
            return true;
        };
        for (int i = 0; i < 500 && !open(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::vector<pid_t> clients;
        for (int c = 0; rtsp && c < cameras; ++c)
            for (const char* mount : {"", "/radiometric"})
                clients.push_back(Spawn({"gst-launch-1.0", "-q", "rtspsrc",
                                         "location=rtsp://127.0.0.1:" + std::to_string(rtspPort) + "/c" +
                                             std::to_string(c) + mount,
                                         "protocols=tcp", "!", "fakesink", "sync=false"}));
        std::this_thread::sleep_for(std::chrono::duration<double>(kWarmUpSeconds));
        std::vector<double> threads;
        uint64_t frames = 0, streamed = 0;
        for (const auto& w : service.Workers()) {
            threads.push_back(w->CpuSeconds());
            frames += w->Frames();
            streamed += w->FramesStreamed();
        }
        const double process = ProcessSeconds();
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(kMeasuredSeconds));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double thread = 0.0;
        uint64_t framesAfter = 0, streamedAfter = 0;
        for (size_t i = 0; i < service.Workers().size(); ++i) {
            thread += service.Workers()[i]->CpuSeconds() - threads[i];
            framesAfter += service.Workers()[i]->Frames();
            streamedAfter += service.Workers()[i]->FramesStreamed();
        }
        state.SetIterationTime(wall);
        state.counters["camera_thread_pct"] = 100.0 * thread / wall / cameras;
        state.counters["process_pct_per_camera"] = 100.0 * (ProcessSeconds() - process) / wall / cameras;
        state.counters["fps_per_camera"] = static_cast<double>(framesAfter - frames) / wall / cameras;
        // Both streams' frames: twice the rate while both are watched.
        state.counters["streamed_fps_per_camera"] = static_cast<double>(streamedAfter - streamed) / wall / cameras;
        for (pid_t c : clients) End(c);
        service.Stop("the benchmark ended");
    }
    End(broker);
    unlink(brokerConfig.c_str());
}

}  // namespace

BENCHMARK(BM_MonitorCamera)
    ->ArgNames({"cameras", "rtsp"})
    ->Args({1, 0})
    ->Args({4, 0})
    ->Args({1, 1})
    ->Args({4, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
