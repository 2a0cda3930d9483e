#!/usr/bin/env bash
# Installs what is missing (also the tools of the arm64 cross build, scripts/cross-arm64.sh),
# builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --arm64
scripts/build.sh build
ctest --test-dir build -j "$(nproc)" --output-on-failure
