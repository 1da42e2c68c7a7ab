#!/usr/bin/env bash
# The CLI's scan through the kernel against fio on the same loop device:
# a read scan against fio reading (BENCH_KIND=read, the default), a write
# scan of zeros against fio writing (write), or a write scan that reads every
# block back and compares it (ddd) against fio writing and then reading, the
# two fio times added up.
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
#   BENCH_KIND       read, write or ddd (default read)
#   BENCH_IMAGE_MIB  image size (default 8192 for read, 2048 for the others;
#                    those images are kept in /dev/shm where it exists)
#   BENCH_ROUNDS     CLI runs (default 7)
#   BENCH_USER       user that runs fio and the CLI when this script runs as
#                    root (default nobody): neither needs privileges to read a
#                    device it may open, and unprivileged neither can reach
#                    another disk of this machine
# Exit: 0 target met, 1 missed, 2 could not run, 77 skipped (needs root, fio).
set -uo pipefail
cd "$(dirname "$0")/.."

kind=${BENCH_KIND:-read}
cli=${1:-build/tessaron-cli}
case $kind in
  read) target=0.97 mib=${BENCH_IMAGE_MIB:-8192} ;;
  write) target=0.95 mib=${BENCH_IMAGE_MIB:-2048} ;;
  ddd) target=0.90 mib=${BENCH_IMAGE_MIB:-2048} ;;
  *) echo "cli-vs-fio: unknown BENCH_KIND $kind (read, write or ddd)" >&2; exit 2 ;;
esac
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
  [ -n "${imagedir:-}" ] && [ "$imagedir" != "$work" ] && rm -rf "$imagedir"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

as_user=()
if [ -n "$user" ] && id "$user" >/dev/null 2>&1 && command -v setpriv >/dev/null; then
  as_user=(setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups)
fi

# Real data, so that the image's pages are in the page cache, not holes.
# Images that get written live in memory (/dev/shm where there is one):
# writing back dirty pages to a disk would time the disk, not the two
# programs.
imagedir=$work
if [ "$kind" != read ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  imagedir=$(mktemp -d /dev/shm/tsn-cli-fio-XXXXXX) || exit 2
fi
image=$imagedir/scan.img
dd if=/dev/zero of="$image" bs=1M count="$mib" status=none || { echo "cli-vs-fio: cannot write $image" >&2; exit 2; }
sync "$image"
cat "$image" >/dev/null
ro=(--read-only)
[ "$kind" = read ] || ro=()
dev=$(losetup --find --show "${ro[@]}" "$image") || { echo "cli-vs-fio: cannot attach a loop device" >&2; exit 2; }
name=${dev#/dev/}
bytes=$((mib << 20))
logs=$work/logs
mkdir -p "$logs"
if [ ${#as_user[@]} -gt 0 ]; then
  chown "$user" "$dev" "$logs"
  chmod 711 "$work"
fi

now() { echo "${EPOCHREALTIME/,/.}"; }

# One fio pass over the whole device: prints its seconds start to exit and
# writes its own transfer figure (bytes per second) to $work/fio.own.
fio_pass() {
  local rw=$1 t0 t1 out extra=()
  [ "$rw" = read ] && extra=(--readonly)
  t0=$(now)
  out=$(nice -n -10 "${as_user[@]}" fio --name="seq$rw" --filename="$dev" "${extra[@]}" --direct=1 \
    --rw="$rw" --bs=128k --ioengine=psync --numjobs=1 --output-format=json 2>&1) || {
    echo "cli-vs-fio: fio failed: ${out:0:400}" >&2
    return 1
  }
  t1=$(now)
  # The job's figure of its own direction (the other reads 0).
  printf '%s\n' "$out" | grep '"bw_bytes"' | tr -dc '0-9\n' | sort -n | tail -n 1 >"$work/fio.own"
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }'
}

# Seconds of fio's passes for the kind; $work/fio.own gets the rate that
# stands against the CLI's (for ddd the bytes over the two times added up).
run_fio() {
  case $kind in
    read) fio_pass read ;;
    write) fio_pass write ;;
    ddd)
      local w r bw br
      w=$(fio_pass write) || return 1
      bw=$(cat "$work/fio.own")
      r=$(fio_pass read) || return 1
      br=$(cat "$work/fio.own")
      awk -v a="$bw" -v b="$br" 'BEGIN { printf "%.0f\n", 1 / (1 / a + 1 / b) }' >"$work/fio.own"
      awk -v a="$w" -v b="$r" 'BEGIN { printf "%.4f", a + b }'
      ;;
  esac
}

# Seconds of one CLI scan of the whole device, start to exit.
case $kind in
  read) scan_args=(--mode read) ;;
  write) scan_args=(--mode write --yes) ;;
  ddd) scan_args=(--mode write --ddd --yes) ;;
esac
run_cli() {
  local t0 t1 rc
  t0=$(now)
  nice -n -10 "${as_user[@]}" "$cli" -q --dir "$logs" --api "$name" scan "${scan_args[@]}" --block 256 \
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
echo "# cli-vs-fio ($kind): $dev over a $mib MiB page-cached image, $rounds rounds, 256-sector (128 KiB) blocks, run as $runner"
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
awk -v m="$median" -v t="$target" -v k="$kind" 'BEGIN {
  printf "%-52s %12.3f %-8s target >= %10.2f %-8s  %s\n", "CLI " k " scan of a loop device, whole run, share of fio", m, "x fio", t,
    "x fio", (m >= t ? "ok" : "MISSED") }'
awk -v m="$median" -v t="$target" 'BEGIN { exit !(m >= t) }'
