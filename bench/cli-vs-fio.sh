#!/usr/bin/env bash
# The CLI's read scan through the kernel against fio on the same loop device.
# The CLI runs as a user runs it and is timed whole, from start to exit
# (start-up, passport, the scan, the end); it is set against the transfer
# rate fio reports for itself, which leaves fio's own start-up out.
#
# Makes an image (default 8 GiB) that stays in the page cache, attaches it
# read-only to a loop device, then runs fio and the CLI in turn, fio first
# and last, so that each CLI run is set against the mean of the two fio runs
# around it and the drifting load of the machine weighs on both alike.
# Prints every round and the median ratio with its target; the loop device
# and the image go whatever happens.
#
# Usage: bench/cli-vs-fio.sh [PATH/TO/tessaron-cli]   (default build/tessaron-cli)
#   BENCH_IMAGE_MIB  image size (default 8192)
#   BENCH_ROUNDS     CLI runs (default 7)
#   BENCH_USER       user that runs fio and the CLI when this script runs as
#                    root (default nobody): neither needs privileges to read a
#                    device it may open, and unprivileged neither can reach
#                    another disk of this machine
# Exit: 0 target met, 1 missed, 2 could not run, 77 skipped (needs root, fio).
set -uo pipefail
cd "$(dirname "$0")/.."

target=0.97
cli=${1:-build/tessaron-cli}
mib=${BENCH_IMAGE_MIB:-8192}
rounds=${BENCH_ROUNDS:-7}
user=${BENCH_USER:-nobody}

[ "$(id -u)" -eq 0 ] || { echo "# cli-vs-fio: skipped, loop devices need root"; exit 77; }
command -v fio >/dev/null || { echo "# cli-vs-fio: skipped, fio is not installed"; exit 77; }
command -v losetup >/dev/null || { echo "# cli-vs-fio: skipped, losetup is not installed"; exit 77; }
[ -x "$cli" ] || { echo "cli-vs-fio: no program at $cli" >&2; exit 2; }
cli=$(cd "$(dirname "$cli")" && pwd)/$(basename "$cli")

work=$(mktemp -d "${TMPDIR:-/tmp}/tsn-cli-fio-XXXXXX") || exit 2
dev=
cleanup() {
  [ -n "$dev" ] && losetup -d "$dev" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

as_user=()
if [ -n "$user" ] && id "$user" >/dev/null 2>&1 && command -v setpriv >/dev/null; then
  as_user=(setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups)
fi

# Real data, so that the image's pages are in the page cache, not holes.
image=$work/scan.img
dd if=/dev/zero of="$image" bs=1M count="$mib" status=none || { echo "cli-vs-fio: cannot write $image" >&2; exit 2; }
sync "$image"
cat "$image" >/dev/null
dev=$(losetup --find --show --read-only "$image") || { echo "cli-vs-fio: cannot attach a loop device" >&2; exit 2; }
name=${dev#/dev/}
bytes=$((mib << 20))
logs=$work/logs
mkdir -p "$logs"
if [ ${#as_user[@]} -gt 0 ]; then
  chown "$user" "$dev" "$logs"
  chmod 711 "$work"
fi

now() { echo "${EPOCHREALTIME/,/.}"; }

# Seconds of one fio pass over the whole device, start to exit; its own
# figure for the transfer alone (bytes per second) goes to $work/fio.own.
run_fio() {
  local t0 t1 out
  t0=$(now)
  out=$(nice -n -10 "${as_user[@]}" fio --name=seqread --filename="$dev" --readonly --direct=1 \
    --rw=read --bs=128k --ioengine=psync --numjobs=1 --output-format=json 2>&1) || {
    echo "cli-vs-fio: fio failed: ${out:0:400}" >&2
    return 1
  }
  t1=$(now)
  printf '%s\n' "$out" | grep -m1 '"bw_bytes"' | tr -dc '0-9' >"$work/fio.own"
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }'
}

# Seconds of one CLI read scan of the whole device, start to exit.
run_cli() {
  local t0 t1 rc
  t0=$(now)
  nice -n -10 "${as_user[@]}" "$cli" -q --dir "$logs" --api "$name" scan --mode read --block 256 \
    >"$work/cli.out" 2>"$work/cli.err"
  rc=$?
  t1=$(now)
  if [ $rc -ne 0 ]; then
    echo "cli-vs-fio: the scan ended with status $rc: $(tail -n 3 "$work/cli.err")" >&2
    return 1
  fi
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }'
}

runner=$(id -un)
[ ${#as_user[@]} -gt 0 ] && runner=$user
echo "# cli-vs-fio: $dev over a $mib MiB page-cached image, $rounds rounds, 256-sector (128 KiB) blocks, run as $runner"
fio_before=$(run_fio) || exit 2
own_before=$(cat "$work/fio.own")
ratios=()
for i in $(seq "$rounds"); do
  cli_s=$(run_cli) || exit 2
  fio_after=$(run_fio) || exit 2
  own_after=$(cat "$work/fio.own")
  ratio=$(awk -v c="$cli_s" -v n="$bytes" -v o1="$own_before" -v o2="$own_after" \
    'BEGIN { printf "%.4f", n / c / ((o1 + o2) / 2) }')
  ratios+=("$ratio")
  awk -v i="$i" -v c="$cli_s" -v a="$fio_before" -v b="$fio_after" -v n="$bytes" -v o1="$own_before" \
    -v o2="$own_after" -v r="$ratio" 'BEGIN {
      printf "# round %d: cli %.3f s start to exit (%.0f MB/s); fio around it %.0f MB/s by its own count (%.3f and %.3f s start to exit); ratio %.3f\n",
        i, c, n / c / 1e6, (o1 + o2) / 2 / 1e6, a, b, r }'
  fio_before=$fio_after
  own_before=$own_after
done

median=$(printf '%s\n' "${ratios[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
awk -v m="$median" -v t="$target" 'BEGIN {
  printf "%-52s %12.3f %-8s target >= %10.2f %-8s  %s\n", "CLI read scan of a loop device, whole run, share of fio", m, "x fio", t,
    "x fio", (m >= t ? "ok" : "MISSED") }'
awk -v m="$median" -v t="$target" 'BEGIN { exit !(m >= t) }'
