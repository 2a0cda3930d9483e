// The yardstick of the benchmarks: the time of a memcpy of a given number of bytes, measured in
// the same run as the stage it is compared with.
#ifndef IMGPROC_BENCH_MEMCPYTIME_H
#define IMGPROC_BENCH_MEMCPYTIME_H

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

// Mean seconds of one memcpy of `bytes`, over at least `minSeconds`.
inline double MemcpySeconds(size_t bytes, double minSeconds = 0.2) {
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
    } while (elapsed < minSeconds);
    benchmark::DoNotOptimize(dst.data());
    return elapsed / static_cast<double>(copies);
}

#endif
