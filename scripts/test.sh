#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh g++ cmake ninja-build qt6-base-dev libgl1-mesa-dev libsodium-dev zlib1g-dev nlohmann-json3-dev libgtest-dev libgmock-dev \
  libbenchmark-dev qemu-system-x86 linux-image-amd64 busybox-static cpio hdparm smartmontools dmsetup fdisk dosfstools gddrescue
source scripts/options.sh
cmake -S . -B build -G Ninja "${TEST_OPTIONS[@]}" >/dev/null
cmake --build build
cd build
QT_QPA_PLATFORM=offscreen ctest "${CTEST_ARGS[@]}"
