#!/usr/bin/env bash
# The seek test's own cost, measured on the CLI as a user runs it:
#  1. the loop's cost per access in API mode, on an instant lab drive: two
#     runs of different lengths, so that start-up and the passport drop out
#     (target below 2 us);
#  2. the processor time the program takes while the 1-ms timer waits for a
#     drive that stays busy 20 ms per access, as a share of one core
#     (target below 5 %);
#  3. random single-sector reads on a loop device over an image in memory,
#     beside fio doing the same (accesses per second; target at least 0.8 of
#     fio's: fio issues the same reads and times nothing per access).
# Prints one line per figure with its target; exits 1 when a target is missed.
# Usage: bench/seek.sh [PATH/TO/tessaron-cli]   (default build/tessaron-cli)
#   BENCH_ROUNDS  runs per figure, the median counts (default 5)
set -uo pipefail
cd "$(dirname "$0")/.."
cli=${1:-build/tessaron-cli}
rounds=${BENCH_ROUNDS:-5}
[ -x "$cli" ] || { echo "seek bench: no program at $cli" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tsn-seek-XXXXXX") || exit 2
dev=
cleanup() {
  [ -n "$dev" ] && losetup -d "$dev" 2>/dev/null
  [ -n "${shm:-}" ] && rm -rf "$shm"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# An instant drive: no seek, no rotation, transfers at 1 TB/s.
cat >"$work/zero.profile" <<'P'
model = BENCH INSTANT DRIVE
sectors = 1000000
features = smart
rpm = 0
overhead = 0ms
seek_track = 0ms
seek_full = 0ms
rate_outer = 1000000
rate_inner = 1000000
retry = 0ms
reset = 0ms
P
{ cat "$work/zero.profile"; echo "defect = busy 0-999999 20ms"; } >"$work/busy.profile"

now() { echo "${EPOCHREALTIME/,/.}"; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
status=0
report() {  # name value unit target-op target
  awk -v n="$1" -v v="$2" -v u="$3" -v op="$4" -v t="$5" 'BEGIN {
    ok = (op == "<") ? v < t : v >= t
    printf "%-52s %12.3f %-8s target %s %10.2f %-8s  %s\n", n, v, u, (op == "<" ? "< " : ">="), t, u, ok ? "ok" : "MISSED"
    exit !ok }' || status=1
}

# 1. The loop's cost per access.
seconds() {  # count
  local t0 t1
  t0=$(now)
  "$cli" --profile "$work/zero.profile" --api 1 seek --method verify --count "$1" --no-thermo -q >/dev/null ||
    { echo "seek bench: the CLI failed" >&2; exit 2; }
  t1=$(now)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f\n", b - a }'
}
short=2000 long=1002000
for _ in $(seq "$rounds"); do
  a=$(seconds $short)
  b=$(seconds $long)
  awk -v a="$a" -v b="$b" -v n=$((long - short)) 'BEGIN { printf "%.4f\n", (b - a) / n * 1e6 }'
done >"$work/loop.txt"
report "Seek loop, API mode, instant lab drive (per access)" "$(median <"$work/loop.txt")" us "<" 2

# 2. Processor share while the timer waits.
for _ in $(seq "$rounds"); do
  # bash's own clock of its children: user and system seconds.
  s0=$(now); read -r u0 s0c < <(awk '{ print $14, $15 }' /proc/$$/stat)
  "$cli" --profile "$work/busy.profile" seek --method verify --timer mmtimer --count 100 --no-thermo -q >/dev/null
  s1=$(now)
  times >"$work/times.txt"
  awk -v a="$s0" -v b="$s1" 'NR == 2 {
      split($1, u, "m"); split($2, s, "m")
      cpu = u[1] * 60 + u[2] + s[1] * 60 + s[2]
      print cpu, b - a }' "$work/times.txt" >>"$work/cpu-raw.txt"
done
# Children's times accumulate: the share of each run is its increment.
awk 'NR == 1 { print $1 / $2 * 100; prev = $1; next } { print ($1 - prev) / $2 * 100; prev = $1 }' \
  "$work/cpu-raw.txt" >"$work/cpu.txt"
report "Seek test, 1-ms timer, 20 ms accesses (one core)" "$(median <"$work/cpu.txt")" "%" "<" 5

# 3. Random reads beside fio on a loop device (root and fio needed).
if [ "$(id -u)" -ne 0 ] || ! command -v fio >/dev/null || ! command -v losetup >/dev/null; then
  echo "Random reads beside fio: skipped (needs root, fio and losetup)"
  exit $status
fi
shm=$(mktemp -d /dev/shm/tsn-seek-XXXXXX 2>/dev/null) || shm=$(mktemp -d "$work/img-XXXXXX")
dd if=/dev/zero of="$shm/seek.img" bs=1M count=512 status=none
dev=$(losetup --find --show --read-only "$shm/seek.img") || { echo "seek bench: no loop device" >&2; exit 2; }
n=200000
for _ in $(seq "$rounds"); do
  out=$(fio --name=rr --filename="$dev" --readonly --direct=1 --rw=randread --bs=512 --ioengine=psync \
    --number_ios=$n --size=512m --output-format=json 2>/dev/null) || { echo "seek bench: fio failed" >&2; exit 2; }
  fio_iops=$(printf '%s\n' "$out" | grep -m1 '"iops"' | tr -dc '0-9.\n')
  t0=$(now)
  "$cli" --api "${dev#/dev/}" seek --method read --count $((n + 2000)) --no-thermo -q >/dev/null
  t1=$(now)
  t2=$(now)
  "$cli" --api "${dev#/dev/}" seek --method read --count 2000 --no-thermo -q >/dev/null
  t3=$(now)
  awk -v a="$t0" -v b="$t1" -v c="$t2" -v d="$t3" -v n=$n -v f="$fio_iops" \
    'BEGIN { cli = n / ((b - a) - (d - c)); printf "%.4f %.0f %.0f\n", cli / f, cli, f }'
done >"$work/fio.txt"
cat "$work/fio.txt" | while read -r r c f; do echo "  round: CLI $c/s, fio $f/s, ratio $r"; done
report "Random 512-byte reads, CLI against fio (ratio)" "$(cut -d' ' -f1 "$work/fio.txt" | median)" "x" ">=" 0.8
exit $status
