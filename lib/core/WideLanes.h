// Per-pixel loops that gain from wider registers are compiled twice, for the x86-64 baseline
// and for AVX2, and the build that fits the processor is chosen when the program is loaded. Any
// x86-64 runs every build of the kit; elsewhere the loops are compiled once. Only GCC builds
// them twice: the sanitizer builds use clang, whose instrumented resolvers would run before the
// sanitizer's runtime is up.
#ifndef IMGPROC_WIDELANES_H
#define IMGPROC_WIDELANES_H

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define IMGPROC_WIDE_LANES __attribute__((target_clones("avx2", "default")))
#else
#define IMGPROC_WIDE_LANES
#endif

#endif
