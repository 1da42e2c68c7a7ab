#!/usr/bin/env bash
# Two drives scanned at once by one CLI (scan --api A --api B) against each
# drive scanned alone, beside fio doing the same (one job, then two jobs at
# once) in the same run.
#
# Two loop devices over images kept in the page cache, each given a read
# limit of its own (the block throttle of a cgroup the runs are put in), so
# that each device is its own bottleneck as two real disks are: the target
# is that each drive scanned beside the other keeps at least 0.9 of its
# speed alone. Without a block throttle the devices share the CPU and the
# memory bandwidth instead; fio's own ratio (two jobs at once against one
# alone) then shows how much the machine lets two readers keep, and each of
# our drives must keep 0.9 of that.
#
# Each drive's speed is the one its results line shows (the JSON summary's
# bytes_per_s: from the Start to the end of its scan); the CLI's wall time,
# start-up included, is printed beside it.
#
# Usage: bench/parallel-scans.sh [PATH/TO/tessaron-cli]   (default build/tessaron-cli)
#   BENCH_IMAGE_MIB  size of each image (default 1024)
#   BENCH_ROUNDS     rounds (default 5); the medians are compared
#   BENCH_MBPS       each device's read limit in MB/s (default 150; 0: none)
# Exit: 0 target met, 1 missed, 2 could not run, 77 skipped (needs root, fio).
set -uo pipefail
cd "$(dirname "$0")/.."

cli=${1:-build/tessaron-cli}
mib=${BENCH_IMAGE_MIB:-1024}
rounds=${BENCH_ROUNDS:-5}
mbps=${BENCH_MBPS:-150}
target=0.90

[ "$(id -u)" -eq 0 ] || { echo "# parallel-scans: skipped, loop devices need root"; exit 77; }
command -v fio >/dev/null || { echo "# parallel-scans: skipped, fio is not installed"; exit 77; }
command -v losetup >/dev/null || { echo "# parallel-scans: skipped, losetup is not installed"; exit 77; }
command -v python3 >/dev/null || { echo "# parallel-scans: skipped, python3 is not installed"; exit 77; }
[ -x "$cli" ] || { echo "parallel-scans: no program at $cli" >&2; exit 2; }
cli=$(cd "$(dirname "$cli")" && pwd)/$(basename "$cli")

work=$(mktemp -d "${TMPDIR:-/tmp}/tsn-parallel-XXXXXX") || exit 2
devs=()
cgroup=
cleanup() {
  for d in "${devs[@]}"; do losetup -d "$d" 2>/dev/null; done
  [ -n "$cgroup" ] && rmdir "$cgroup" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

for i in 0 1; do
  dd if=/dev/zero of="$work/d$i.img" bs=1M count="$mib" status=none || { echo "parallel-scans: cannot write the images" >&2; exit 2; }
  cat "$work/d$i.img" >/dev/null
  d=$(losetup --find --show --read-only "$work/d$i.img") || { echo "parallel-scans: cannot attach a loop device" >&2; exit 2; }
  devs+=("$d")
done
a=${devs[0]#/dev/} b=${devs[1]#/dev/}

# The read limits: cgroup v1's blkio throttle, or v2's io.max.
limited=no
if [ "$mbps" -gt 0 ]; then
  bps=$((mbps * 1000000))
  if [ -w /sys/fs/cgroup/blkio ]; then
    cgroup=$(mktemp -d /sys/fs/cgroup/blkio/tsn-parallel-XXXXXX 2>/dev/null) || cgroup=
    if [ -n "$cgroup" ]; then
      limited=yes
      for d in "${devs[@]}"; do
        echo "$(lsblk -dno MAJ:MIN "$d" | tr -d ' ') $bps" >"$cgroup/blkio.throttle.read_bps_device" || limited=no
      done
    fi
  elif grep -qw io /sys/fs/cgroup/cgroup.controllers 2>/dev/null; then
    cgroup=$(mktemp -d /sys/fs/cgroup/tsn-parallel-XXXXXX 2>/dev/null) || cgroup=
    if [ -n "$cgroup" ] && [ -e "$cgroup/io.max" ]; then
      limited=yes
      for d in "${devs[@]}"; do
        echo "$(lsblk -dno MAJ:MIN "$d" | tr -d ' ') rbps=$bps" >"$cgroup/io.max" || limited=no
      done
    fi
  fi
fi
# Runs a command inside the limits (as is, without them).
limited_run() {
  if [ "$limited" = yes ]; then
    (echo "$BASHPID" >"$cgroup/cgroup.procs" && exec "$@")
  else
    "$@"
  fi
}

# bytes_per_s of each summary object the CLI printed, by drive ("-" alone).
summary_speeds() {
  python3 -c '
import json, sys
for line in sys.stdin:
    o = json.loads(line)
    if "started" in o:
        print(o.get("drive", "-"), o["bytes_per_s"])
'
}

# fio's read rate in bytes/s of each job, in the order of the jobs.
fio_speeds() {
  local args=() i=0
  for d in "$@"; do
    args+=(--name="j$i" --filename="$d" --rw=read --bs=128k --ioengine=psync --direct=1 --size="${mib}M")
    i=$((i + 1))
  done
  limited_run fio --output-format=json "${args[@]}" 2>/dev/null |
    python3 -c 'import json,sys; [print(j["read"]["bw_bytes"]) for j in json.load(sys.stdin)["jobs"]]'
}

now() { date +%s.%N; }

rows=$work/rows.txt
: >"$rows"
if [ "$limited" = yes ]; then
  echo "# parallel-scans: two loop devices of ${mib} MiB in the page cache, each read at most $mbps MB/s, read scans, $rounds rounds"
else
  echo "# parallel-scans: two loop devices of ${mib} MiB in the page cache, no read limit (no block throttle here), read scans, $rounds rounds"
fi
for r in $(seq 1 "$rounds"); do
  # fio alone and together.
  fa=$(fio_speeds "/dev/$a") fb=$(fio_speeds "/dev/$b")
  read -r fpa fpb <<<"$(fio_speeds "/dev/$a" "/dev/$b" | tr '\n' ' ')"
  # The CLI alone on each, then on both at once.
  t0=$(now)
  sa=$(limited_run "$cli" --no-settings --dir "$work" -q --api "$a" scan --mode read --json | summary_speeds | awk '{print $2}')
  t1=$(now)
  sb=$(limited_run "$cli" --no-settings --dir "$work" -q --api "$b" scan --mode read --json | summary_speeds | awk '{print $2}')
  t2=$(now)
  both=$(limited_run "$cli" --no-settings --dir "$work" -q --api "$a" --api "$b" scan --mode read --json | summary_speeds)
  t3=$(now)
  pa=$(awk -v d="$a" '$1 == d {print $2}' <<<"$both")
  pb=$(awk -v d="$b" '$1 == d {print $2}' <<<"$both")
  if [ -z "$sa" ] || [ -z "$sb" ] || [ -z "$pa" ] || [ -z "$pb" ] || [ -z "$fa" ] || [ -z "$fpa" ]; then
    echo "parallel-scans: a run gave no figure (round $r)" >&2
    exit 2
  fi
  echo "$sa $sb $pa $pb $fa $fb $fpa $fpb $t0 $t1 $t2 $t3" >>"$rows"
  awk -v r="$r" '{printf "round %d: alone %.0f / %.0f MB/s (%.2f / %.2f s), together %.0f / %.0f MB/s (%.2f s); fio alone %.0f / %.0f, together %.0f / %.0f MB/s\n",
      r, $1/1e6, $2/1e6, $10-$9, $11-$10, $3/1e6, $4/1e6, $12-$11, $5/1e6, $6/1e6, $7/1e6, $8/1e6}' <<<"$(tail -1 "$rows")"
done

python3 - "$rows" "$target" "$limited" <<'EOF'
import statistics, sys
rows = [list(map(float, l.split())) for l in open(sys.argv[1]) if l.strip()]
target = float(sys.argv[2])
limited = sys.argv[3] == "yes"
med = lambda i: statistics.median(r[i] for r in rows)
ours = [med(2) / med(0), med(3) / med(1)]
fio = [med(6) / med(4), med(7) / med(5)]
need = [target if limited else target * min(1.0, f) for f in fio]
ok = all(o >= n for o, n in zip(ours, need))
for k, name in enumerate("AB"):
    print("drive %s: together %.0f MB/s, alone %.0f MB/s: ratio %.3f; fio keeps %.3f; target %.3f %s"
          % (name, med(2 + k) / 1e6, med(k) / 1e6, ours[k], fio[k], need[k], "met" if ours[k] >= need[k] else "MISSED"))
print("parallel scans: %s" % ("target met" if ok else "target missed"))
sys.exit(0 if ok else 1)
EOF
