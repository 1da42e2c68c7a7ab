#!/usr/bin/env bash
# Builds Tessaron and starts it on the virtual lab: the window when a display
# is there, otherwise the headless front end's passport of the lab drive.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh g++ cmake ninja-build qt6-base-dev libgl1-mesa-dev libsodium-dev zlib1g-dev nlohmann-json3-dev
source scripts/options.sh
cmake -S . -B build -G Ninja "${RUN_OPTIONS[@]}" >/dev/null
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  cmake --build build --target tessaron
  exec build/tessaron "$@"
else
  cmake --build build --target tessaron-cli
  exec build/tessaron-cli --lab passport "$@"
fi
