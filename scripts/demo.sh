#!/usr/bin/env bash
# Installs what is missing, builds, and runs the kit's main program, the viewer, on the built-in
# virtual camera: in a window when there is a display, otherwise headless into a PNG picture.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# Only the demo program and what it links: the tests and benchmarks are scripts/test.sh's.
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target imager_virtual
if [[ -n "${DISPLAY:-}" ]]; then
  echo "Showing the virtual camera in a window; close it or press Ctrl+C to end."
  build/example/imager_virtual
else
  picture=build/imager_virtual.png
  build/example/imager_virtual --frames 900 --snapshot "$picture" --force
  echo "No display: the picture of the last frame is in $(pwd)/$picture"
fi
