// Reports a stage's time per frame against the memcpy yardstick of the same run.
#ifndef IMGPROC_BENCH_MEMCPYREFERENCE_H
#define IMGPROC_BENCH_MEMCPYREFERENCE_H

#include <benchmark/benchmark.h>

#include <cstddef>

#include "MemcpyTime.h"

// Seconds per frame against a memcpy that reads and writes `traffic` bytes in all.
inline void ReportAgainstMemcpy(benchmark::State& state, double secondsPerFrame, size_t traffic) {
    const double copy = MemcpySeconds(traffic / 2);
    state.counters["bytes/frame"] = static_cast<double>(traffic);
    state.counters["memcpy_us"] = copy * 1e6;
    state.counters["op/memcpy"] = secondsPerFrame / copy;
}

#endif
