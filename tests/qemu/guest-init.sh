#!/bin/sh
# /init of the test guest. Runs as PID 1 from the initramfs, writes every
# result to the second serial port (ttyS1) in marked sections, then powers
# the guest off. Kernel messages stay on the console (ttyS0).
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
# Two runs plus the boot must fit in the host's guard (100 s).
LIMIT=40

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

{
    echo "@@GUEST $(uname -r)"
    # Proof that no kernel driver owns the IDE channel the program drives.
    section ioports cat /proc/ioports
    section pcidrivers ls -1 /sys/bus/pci/drivers
    section blockdevs ls /sys/class/block
    section modules cat /proc/modules

    section json timeout -s KILL "$LIMIT" /bin/tessaron-cli --pio passport --json
    # The plain-text run only if the first one did not hang.
    case $rc in
    124 | 137 | 143) ;;
    *) section text timeout -s KILL "$LIMIT" /bin/tessaron-cli --pio passport ;;
    esac
    echo "@@DONE"
} >"$OUT" 2>&1

sync
poweroff -f
