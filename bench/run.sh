#!/usr/bin/env bash
# Builds the benchmarks (Release) and runs them. Prints every figure with its
# target and ratio on one line, and exits non-zero when a target is missed.
#   BENCH_BUILD_DIR  build folder (default build-bench)
#   BENCH_VIA        engine | control (default control: the display attached)
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh g++ cmake ninja-build libbenchmark-dev fio nlohmann-json3-dev || exit 2
build=${BENCH_BUILD_DIR:-build-bench}
via=${BENCH_VIA:-control}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSARON_BENCH=ON \
  -DTESSARON_TESTS=OFF -DTESSARON_UI=OFF -DTESSARON_STATIC_CLI=OFF >/dev/null || exit 2
cmake --build "$build" --target tessaron-scan-bench tessaron-micro-bench tessaron-cli || exit 2

# The loop benchmark keeps its image here; whatever happens, the folder and
# any loop device still bound to a file in it go.
work=$(mktemp -d "${TMPDIR:-/tmp}/tsn-bench-XXXXXX") || exit 2
# The CLI-against-fio run drops to an unprivileged user, who must be able to
# pass through to the folders it is given (not list this one).
chmod 711 "$work"
cleanup() {
  if command -v losetup >/dev/null && [ "$(id -u)" -eq 0 ]; then
    for f in "$work"/*.img; do
      [ -e "$f" ] || continue
      losetup -j "$f" 2>/dev/null | cut -d: -f1 | while read -r dev; do losetup -d "$dev"; done
    done
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
export TMPDIR=$work

figures=$work/figures.txt
: >"$figures"
status=0
# Raised priority (where allowed) for the scans and the fio runs they start
# alike, so that other jobs on the machine disturb the comparison less.
bench() {
  local rc
  nice -n -10 "$build/bench/tessaron-scan-bench" "$@" --via "$via" 2>&1 | tee -a "$figures"
  rc=${PIPESTATUS[0]}
  case $rc in
    0) ;;
    77) echo "$1: skipped" >>"$figures" ;;
    1) status=1 ;;
    *) echo "$1: could not run (exit $rc)" >>"$figures"; status=1 ;;
  esac
}

echo "== Micro-benchmarks (per block, instant lab drive)"
"$build/bench/tessaron-micro-bench" --benchmark_min_time=0.2 || status=1
# The read-back compare of one 256-sector block, against its target.
compare_ns=$("$build/bench/tessaron-micro-bench" --benchmark_filter='^BM_DistortionCompare$' \
  --benchmark_min_time=0.5 --benchmark_format=csv 2>/dev/null | awk -F, '/^"?BM_DistortionCompare/ { print $3 }')
if [ -n "$compare_ns" ]; then
  awk -v n="$compare_ns" 'BEGIN {
    printf "%-52s %12.3f %-8s target <= %10.2f %-8s  %s\n", "Read-back compare of a 256-sector block", n / 1000, "us", 10, "us",
      (n / 1000 <= 10 ? "ok" : "MISSED") }' | tee -a "$figures"
  awk -v n="$compare_ns" 'BEGIN { exit !(n / 1000 <= 10) }' || status=1
else
  echo "Read-back compare: could not run" | tee -a "$figures"
  status=1
fi

# A full PCI bus scan (11 x 32 x 8 functions) on the lab's bus, against its target.
pci_ms=$("$build/bench/tessaron-micro-bench" --benchmark_filter='^BM_PciFullScan$' \
  --benchmark_min_time=0.5 --benchmark_format=csv 2>/dev/null | awk -F, '/^"?BM_PciFullScan/ { print $3 }')
if [ -n "$pci_ms" ]; then
  awk -v n="$pci_ms" 'BEGIN {
    printf "%-52s %12.3f %-8s target <= %10.2f %-8s  %s\n", "Full PCI scan, 11 x 32 x 8 functions", n, "ms", 50, "ms",
      (n <= 50 ? "ok" : "MISSED") }' | tee -a "$figures"
  awk -v n="$pci_ms" 'BEGIN { exit !(n <= 50) }' || status=1
else
  echo "Full PCI scan: could not run" | tee -a "$figures"
  status=1
fi

echo "== Whole scans"
bench lab --access api
bench lab --access pio
bench loop
bench scale

echo "== The CLI against fio, whole runs"
for kind in read write ddd; do
  BENCH_KIND=$kind bench/cli-vs-fio.sh "$build/tessaron-cli" 2>&1 | tee -a "$figures"
  case ${PIPESTATUS[0]} in
    0) ;;
    77) echo "cli-vs-fio ($kind): skipped" >>"$figures" ;;
    1) status=1 ;;
    *) echo "cli-vs-fio ($kind): could not run" >>"$figures"; status=1 ;;
  esac
done

echo "== Several drives at once"
bench/parallel-scans.sh "$build/tessaron-cli" 2>&1 | tee -a "$figures"
case ${PIPESTATUS[0]} in
  0) ;;
  77) echo "parallel-scans: skipped" >>"$figures" ;;
  1) status=1 ;;
  *) echo "parallel-scans: could not run" >>"$figures"; status=1 ;;
esac

echo "== The seek test"
bench/seek.sh "$build/tessaron-cli" 2>&1 | tee -a "$figures"
case ${PIPESTATUS[0]} in
  0) ;;
  1) status=1 ;;
  *) echo "seek: could not run" >>"$figures"; status=1 ;;
esac

echo "== Figures"
grep -v '^#' "$figures"
exit $status
