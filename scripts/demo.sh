#!/usr/bin/env bash
# Installs what is missing, builds, and runs the kit's main program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build
# Until the viewer lands, the main program is the smoke program: frames through a chain.
build/tests/smoke/imgproc_smoke 500
