#!/bin/sh
# /init of the test guest. Runs as PID 1 from the initramfs, writes every
# result to the second serial port (ttyS1) in marked sections, then powers
# the guest off. Kernel messages stay on the console (ttyS0).
#
# The kernel command line picks the scenario:
#   tessaron.mode=pio  (default) no driver at all; the program drives the
#                      IDE ports itself (passport, SMART); then the ATA/SCSI
#                      modules are loaded and smartctl reads the same disk's
#                      SMART data through the kernel for comparison
#   tessaron.mode=api  load the ATA/SCSI modules listed in /etc/modules.load,
#                      wait for the disk, run the program through the kernel
#                      and the distribution's hdparm and smartctl for
#                      comparison
# and the range of the verify scan in both scenarios:
#   tessaron.scan=all          (default) the whole disk
#   tessaron.scan=FIRST-LAST   LBAs FIRST to LAST
#   tessaron.lba48=1           the port-mode scan ticks "48 bit" (--lba48)
#
# Section format, one per command:
#   @@BEGIN <name>
#   ...command output...
#   @@END <name> rc=<exit status>
# and a final "@@DONE" once everything ran.

export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /tmp
mount -t tmpfs tmpfs /tmp

OUT=/dev/ttyS1
# Raw line discipline: no CR/LF translation of the program output.
stty -F "$OUT" raw -echo 2>/dev/null

# Seconds one program run may take before it is killed: a hang becomes
# rc=137 in the results instead of a host-side timeout with no result.
# The port-mode runs plus the boot must fit in the host's guard (100 s).
LIMIT=40

# SMART attributes with the plain 48-bit raw value for every ID (smartctl
# otherwise decodes some raw values per attribute, e.g. temperature as
# "31 (Min/Max 31/31)"); -A the attribute table, -H SMART RETURN STATUS.
SMARTCTL_ARGS="-A -H -v N,raw48"

section() {
    name=$1
    shift
    echo "@@BEGIN $name"
    "$@" 2>/tmp/stderr
    rc=$?
    echo
    echo "@@END $name rc=$rc"
    if [ -s /tmp/stderr ]; then
        echo "@@BEGIN $name.stderr"
        cat /tmp/stderr
        echo
        echo "@@END $name.stderr rc=0"
    fi
}

MODE=pio
SCAN=all
LBA48=0
read -r cmdline </proc/cmdline
for arg in $cmdline; do
    case $arg in
    tessaron.mode=*) MODE=${arg#tessaron.mode=} ;;
    tessaron.scan=*) SCAN=${arg#tessaron.scan=} ;;
    tessaron.lba48=*) LBA48=${arg#tessaron.lba48=} ;;
    esac
done
# The scan options for that range (none: the whole disk).
SCAN_RANGE=
case $SCAN in
*-*) SCAN_RANGE="--start ${SCAN%-*} --end ${SCAN#*-}" ;;
esac
PIO_SCAN=
[ "$LBA48" = 1 ] && PIO_SCAN=--lba48

load_modules() {
    [ -s /etc/modules.load ] || { echo "no /etc/modules.load in the initramfs"; return 1; }
    failed=0
    while read -r m; do
        insmod "/lib/modules/$m.ko" || { echo "insmod $m failed"; failed=1; }
    done </etc/modules.load
    return $failed
}

# The disk shows up after the driver's (asynchronous) port probe and the
# SCSI scan; polls /sys/block for up to 30 s.
wait_disk() {
    i=0
    while [ $i -lt 150 ]; do
        for d in /sys/block/sd*; do
            [ -e "$d" ] && [ -e "/dev/${d##*/}" ] && { echo "${d##*/} after $((i / 5)) s"; return 0; }
        done
        sleep 0.2
        i=$((i + 1))
    done
    echo "no /sys/block/sd* after 30 s"
    return 1
}

run_api() {
    # Each run takes well under a second; a hang must not eat the host's guard.
    LIMIT=20
    section insmod load_modules
    section modules cat /proc/modules
    section waitdisk wait_disk
    section blockdevs ls /sys/block
    section sysfs_size cat /sys/block/sda/size
    section devices timeout -s KILL "$LIMIT" /bin/tessaron-cli -q --api 0 devices --json
    section json timeout -s KILL "$LIMIT" /bin/tessaron-cli -q --api 0 passport --json
    section json_byname timeout -s KILL "$LIMIT" /bin/tessaron-cli -q --api sda passport --json
    section hdparm timeout -s KILL "$LIMIT" /bin/hdparm -I /dev/sda
    section smart timeout -s KILL "$LIMIT" /bin/tessaron-cli -q --trace --api 0 smart --json
    # shellcheck disable=SC2086  # the range options are words
    section scan timeout -s KILL "$LIMIT" /bin/tessaron-cli -q --api 0 scan --json $SCAN_RANGE
    # shellcheck disable=SC2086  # the options are words
    [ -x /bin/smartctl ] && section smartctl timeout -s KILL "$LIMIT" /bin/smartctl $SMARTCTL_ARGS /dev/sda
}

run_pio() {
    # Proof that no kernel driver owns the IDE channel the program drives.
    section ioports cat /proc/ioports
    section pcidrivers ls -1 /sys/bus/pci/drivers
    section blockdevs ls /sys/class/block
    section modules cat /proc/modules

    section json timeout -s KILL "$LIMIT" /bin/tessaron-cli -q --pio passport --json
    # The other runs only if the first one did not hang.
    case $rc in
    124 | 137 | 143) return ;;
    esac
    section text timeout -s KILL "$LIMIT" /bin/tessaron-cli --pio passport
    section smart timeout -s KILL "$LIMIT" /bin/tessaron-cli -q --trace --pio smart --json
    # shellcheck disable=SC2086  # the range options are words
    section scan timeout -s KILL "$LIMIT" /bin/tessaron-cli -q --pio $PIO_SCAN scan --json $SCAN_RANGE

    # Then the kernel's driver on the same disk, and smartctl through it.
    if [ -x /bin/smartctl ] && [ -s /etc/modules.load ]; then
        LIMIT=20
        section insmod load_modules
        section waitdisk wait_disk
        # shellcheck disable=SC2086
        section smartctl timeout -s KILL "$LIMIT" /bin/smartctl $SMARTCTL_ARGS /dev/sda
    fi
}

{
    echo "@@GUEST $(uname -r) mode=$MODE"
    case $MODE in
    api) run_api ;;
    *) run_pio ;;
    esac
    echo "@@DONE"
} >"$OUT" 2>&1

sync
poweroff -f
