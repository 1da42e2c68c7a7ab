#!/usr/bin/env bash
# Builds Tessaron and starts it on the virtual lab: the window when a display
# is there, otherwise the headless front end's passport of the lab drive.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh g++ cmake ninja-build qt6-base-dev libgl1-mesa-dev
cmake -S . -B build -G Ninja -DTESSARON_TESTS=OFF >/dev/null
cmake --build build
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec build/tessaron "$@"
else
  exec build/tessaron-cli --lab passport "$@"
fi
