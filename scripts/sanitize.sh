#!/usr/bin/env bash
# Builds with clang, AddressSanitizer and UndefinedBehaviorSanitizer (and the fuzz targets), runs
# every test, then each fuzz target for a short while: sanitize.sh [seconds per fuzz target]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
scripts/install-deps.sh
CC=clang CXX=clang++ scripts/build.sh build-san -DCMAKE_BUILD_TYPE=Debug -DIMGPROC_SANITIZE=ON \
  -DIMGPROC_FUZZ=ON -DIMGPROC_BENCH=OFF
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build-san -j "$(nproc)" --output-on-failure
scripts/fuzz.sh build-san "$seconds"
