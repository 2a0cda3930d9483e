#!/usr/bin/env bash
# Builds the vector loops for one level each (AVX2, and the x86-64 baseline) instead of choosing
# at run time, and runs the tests that compare the frame path with its reference loops: on a
# processor with AVX-512 the default build would only ever run the AVX-512 loops.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
suites=(test_core test_acquisition test_calibration test_analysis)
levels=(baseline)
if grep -qw avx2 /proc/cpuinfo; then levels+=(avx2); fi
for level in "${levels[@]}"; do
  dir=build-lanes-$level
  cmake -S . -B "$dir" -G Ninja -DIMGPROC_LANES="$level" -DIMGPROC_BENCH=OFF -DIMGPROC_EXAMPLE=OFF \
    -DIMGPROC_TOOLS=OFF -DIMGPROC_INSTALL=OFF >/dev/null
  cmake --build "$dir" -j "$(nproc)" --target "${suites[@]}"
  for suite in "${suites[@]}"; do
    (cd "$dir/tests" && "./$suite" --gtest_brief=1)
  done
done
