// The floor that the benchmarks report their stages against: the time of a plain memcpy, measured
// in the same run.
#ifndef IMGPROC_BENCH_MEMCPYTIME_H
#define IMGPROC_BENCH_MEMCPYTIME_H

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

// Mean seconds of one memcpy of `bytes`, over at least `minimum` seconds.
inline double MemcpySeconds(size_t bytes, double minimum = 0.2) {
    std::vector<uint8_t> src(bytes, 0x5A);
    std::vector<uint8_t> dst(bytes, 0);
    std::memcpy(dst.data(), src.data(), bytes);
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    double elapsed = 0;
    int64_t copies = 0;
    do {
        for (int i = 0; i < 16; ++i) {
            std::memcpy(dst.data(), src.data(), bytes);
            benchmark::ClobberMemory();
        }
        copies += 16;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < minimum);
    benchmark::DoNotOptimize(dst.data());
    return elapsed / static_cast<double>(copies);
}

#endif
