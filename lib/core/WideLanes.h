// Per-pixel loops that gain from wider registers are compiled twice, for the x86-64 baseline
// and for AVX2, and the build that fits the processor is chosen when the program is loaded. Any
// x86-64 runs every build of the kit. Only GCC builds them twice: the sanitizer builds use clang,
// whose instrumented resolvers would run before the sanitizer's runtime is up.
//
// IMGPROC_WIDEST_LANES adds a third build for AVX-512 (x86-64-v4), for the loops that it makes
// markedly faster (measure first: on some processors the wider registers cost more than they
// give). That level has fused multiply-add, which the compiler could put in place of a product
// and a sum; the build turns that off for the whole kit (-ffp-contract=off), so that every build
// rounds as the baseline does.
//
// Choosing at run time is a matter of x86 alone: on other processors (aarch64, whose baseline
// has NEON) the loops are compiled once, for the baseline, with no x86 attribute.
#ifndef IMGPROC_WIDELANES_H
#define IMGPROC_WIDELANES_H

//
// A build configured with IMGPROC_LANES=avx2 or IMGPROC_LANES=baseline compiles every such loop
// once, for that level alone, so that the tests can check each build against the same reference
// on a processor that would otherwise only ever run its widest one.
#if defined(IMGPROC_LANES_AVX2) && !defined(__x86_64__)
#error "IMGPROC_LANES=avx2 is an x86-64 level"
#elif defined(IMGPROC_LANES_AVX2)
#define IMGPROC_WIDE_LANES __attribute__((target("avx2")))
#define IMGPROC_WIDEST_LANES __attribute__((target("avx2")))
#elif defined(IMGPROC_LANES_BASELINE)
#define IMGPROC_WIDE_LANES
#define IMGPROC_WIDEST_LANES
#elif defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define IMGPROC_WIDE_LANES __attribute__((target_clones("avx2", "default")))
#define IMGPROC_WIDEST_LANES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define IMGPROC_WIDE_LANES
#define IMGPROC_WIDEST_LANES
#endif

#endif
