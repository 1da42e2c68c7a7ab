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
# and the further checks of the small disk (none on the big one):
#   tessaron.extra=1           cache switches, sleep and recalibrate, read
#                              back by the passport (pio) or hdparm (api)
#   tessaron.longwrite=A-B     pio: a long-write scan of LBAs A to B
#   tessaron.dmerror=BASE,SIZE,OFF,LEN    api: a device-mapper disk of SIZE
#                              sectors over sda from BASE, with LEN failing
#                              sectors at OFF (the error target)
#   tessaron.dmflakey=BASE,SIZE,OFF,LEN   api: the same with dm-flakey over
#                              the LEN sectors at OFF, corrupting every write
#   tessaron.sdebug=START,COUNT           api: a scsi_debug disk with COUNT
#                              medium errors from START
#   tessaron.seek=START-END    the seek test's three methods and the
#                              acoustic level (read, set) on the disk
#   tessaron.dmdelay=BASE,SIZE,OFF,LEN,MS api: a device-mapper disk like
#                              the error one, its LEN sectors at OFF read
#                              MS milliseconds late (dm-delay), for the
#                              seek test's time limit
#   tessaron.part=mbr|gpt      the disk has a partition table: the
#                              partition list; on an MBR also the switch
#                              off and on, each read back by the sector
#                              editor and the kernel's partition scan
#   tessaron.edit=LBA          the sector editor writes a known pattern to
#                              LBA; the kernel reads it back
#   tessaron.power=1           pio: the power adapter's port read and
#                              switched off (QEMU has no adapter)
# and, on every disk:
#   tessaron.hpa=SIZE          the native size read, a smaller user size of
#                              SIZE sectors tried, and every security
#                              command; none of them may change the disk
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
EXTRA=0
LONGWRITE=
DMERROR=
DMFLAKEY=
SDEBUG=
SEEK=
DMDELAY=
HPA=
PART=
EDIT=
POWER=0
read -r cmdline </proc/cmdline
for arg in $cmdline; do
    case $arg in
    tessaron.mode=*) MODE=${arg#tessaron.mode=} ;;
    tessaron.scan=*) SCAN=${arg#tessaron.scan=} ;;
    tessaron.lba48=*) LBA48=${arg#tessaron.lba48=} ;;
    tessaron.extra=*) EXTRA=${arg#tessaron.extra=} ;;
    tessaron.longwrite=*) LONGWRITE=${arg#tessaron.longwrite=} ;;
    tessaron.dmerror=*) DMERROR=${arg#tessaron.dmerror=} ;;
    tessaron.dmflakey=*) DMFLAKEY=${arg#tessaron.dmflakey=} ;;
    tessaron.sdebug=*) SDEBUG=${arg#tessaron.sdebug=} ;;
    tessaron.seek=*) SEEK=${arg#tessaron.seek=} ;;
    tessaron.dmdelay=*) DMDELAY=${arg#tessaron.dmdelay=} ;;
    tessaron.hpa=*) HPA=${arg#tessaron.hpa=} ;;
    tessaron.part=*) PART=${arg#tessaron.part=} ;;
    tessaron.edit=*) EDIT=${arg#tessaron.edit=} ;;
    tessaron.power=*) POWER=${arg#tessaron.power=} ;;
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
# SCSI scan; polls /sys/block for up to 30 s. $1: the disk (default: any
# sd* disk).
wait_disk() {
    i=0
    while [ $i -lt 150 ]; do
        for d in /sys/block/${1:-sd*}; do
            [ -e "$d" ] && [ -e "/dev/${d##*/}" ] && { echo "${d##*/} after $((i / 5)) s"; return 0; }
        done
        sleep 0.2
        i=$((i + 1))
    done
    echo "no /sys/block/${1:-sd*} after 30 s"
    return 1
}

# The modules of the defect checks, after the ones above; scsi_debug with
# its medium errors (opts=2), no response delay and a 1 MiB disk.
load_late() {
    failed=0
    while read -r m; do
        params=
        [ "$m" = scsi_debug ] &&
            params="dev_size_mb=1 delay=0 opts=2 medium_error_start=${SDEBUG%,*} medium_error_count=${SDEBUG#*,}"
        # shellcheck disable=SC2086  # the parameters are words
        insmod "/lib/modules/$m.ko" $params || { echo "insmod $m failed"; failed=1; }
    done </etc/modules.late
    return $failed
}

# Cache switches both ways, each read back by an independent reader, then
# recalibrate and sleep: $1 how the program reaches the drive, $2 the
# reader's command line (none: no reading back).
cache_checks() {
    for what in write-cache look-ahead; do
        for state in off on; do
            # shellcheck disable=SC2086  # the options are words
            section "ctl.$what.$state" timeout -s KILL "$LIMIT" /bin/tessaron-cli -q $1 control $what $state --json
            # shellcheck disable=SC2086
            [ -z "$2" ] || section "read.$what.$state" timeout -s KILL "$LIMIT" $2
        done
    done
    # --trace: the registers the drive answered with.
    # shellcheck disable=SC2086
    section ctl.recalibrate timeout -s KILL "$LIMIT" /bin/tessaron-cli -q --trace $1 control recalibrate --json
    # shellcheck disable=SC2086
    section ctl.sleep timeout -s KILL "$LIMIT" /bin/tessaron-cli -q --trace $1 control sleep --json
}

# "LBA md5" for each run of 16 sectors of the COUNT from FIRST on DEV. The
# program writes to this disk through a device-mapper one, past its page
# cache, so that cache is dropped first (busybox dd gives up iflag=direct
# on a buffer that is not aligned).
block_sums() {
    echo 1 >/proc/sys/vm/drop_caches
    dd if="$1" of=/tmp/sectors bs=512 skip="$2" count="$3" 2>/dev/null || return 1
    i=0
    while [ $i -lt "$3" ]; do
        sum=$(dd if=/tmp/sectors bs=8k skip=$((i / 16)) count=1 2>/dev/null | md5sum)
        echo "$(($2 + i)) ${sum%% *}"
        i=$((i + 16))
    done
}

# The kernel's name (dm-N) of the device-mapper disk called $1.
dm_disk() {
    for d in /sys/block/dm-*; do
        [ "$(cat "$d/dm/name" 2>/dev/null)" = "$1" ] && { echo "${d##*/}"; return 0; }
    done
    echo "no device-mapper disk $1" >&2
    return 1
}

# Splits BASE,SIZE,OFF,LEN[,MS] into $base $size $off $len $ms.
dm_spec() {
    old=$IFS
    IFS=,
    # shellcheck disable=SC2086  # split on the commas
    set -- $1
    IFS=$old
    base=$1 size=$2 off=$3 len=$4 ms=${5:-}
}

# Creates the device-mapper disk $1 over sda: linear, then the target line
# $3 over the LEN sectors at OFF, then linear again ($2: BASE,SIZE,OFF,LEN).
# No udev in the guest: the library makes its nodes itself.
dm_create() {
    dm_spec "$2"
    rest=$((size - off - len))
    {
        echo "0 $off linear /dev/sda $base"
        echo "$off $len $3"
        [ $rest -eq 0 ] || echo "$((off + len)) $rest linear /dev/sda $((base + off + len))"
    } | DM_DISABLE_UDEV=1 dmsetup create "$1" && dmsetup table "$1" && dm_disk "$1"
}

# The seek test's runs: the time limit far above what one access takes under
# emulation, so that the runs must reach their count (check_guest.py has the
# same numbers).
SEEK_RUN="seek --limit 2000 --count 200 --no-thermo --json"

# The password of the security commands (check_guest.py has the same).
PASSWORD=tsn-qemu-secret-7

# The seek test's methods over the range in $SEEK, then the acoustic level
# read, set to its minimum and to 200, and read again; $1 how the program
# reaches the drive. --trace on SEEK: what the drive answered to each.
seek_checks() {
    range="--start ${SEEK%-*} --end ${SEEK#*-}"
    # shellcheck disable=SC2086  # the options are words
    section seek.seek timeout -s KILL "$LIMIT" /bin/tessaron-cli -q --trace $1 $SEEK_RUN --method seek $range
    for method in verify read; do
        # shellcheck disable=SC2086
        section "seek.$method" timeout -s KILL "$LIMIT" /bin/tessaron-cli -q $1 $SEEK_RUN --method $method $range
    done
    # The ports' other way of waiting: polling on the time-stamp counter.
    # shellcheck disable=SC2086
    [ "$1" = --pio ] && section seek.rdtsc timeout -s KILL "$LIMIT" /bin/tessaron-cli -q $1 $SEEK_RUN \
        --method seek --timer rdtsc $range
    # shellcheck disable=SC2086
    section aam.read timeout -s KILL "$LIMIT" /bin/tessaron-cli -q $1 aam --json
    # shellcheck disable=SC2086
    section aam.min timeout -s KILL "$LIMIT" /bin/tessaron-cli -q $1 aam --min --json
    # shellcheck disable=SC2086
    section aam.set timeout -s KILL "$LIMIT" /bin/tessaron-cli -q $1 aam --set 200 --json
    # shellcheck disable=SC2086
    section aam.after timeout -s KILL "$LIMIT" /bin/tessaron-cli -q $1 aam --json
}

# The host protected area and ATA security, $1 how the program reaches the
# drive: the sizes, the native one alone, SET MAX ADDRESS to $HPA sectors and
# the sizes again; then the security state, each command that changes it
# (the password on standard input) and the state again. --trace: which
# commands went to the drive and what it answered.
hpa_security_checks() {
    # shellcheck disable=SC2086  # the options are words
    section hpa.read timeout -s KILL "$LIMIT" /bin/tessaron-cli -q $1 hpa --json
    # shellcheck disable=SC2086
    section hpa.native timeout -s KILL "$LIMIT" /bin/tessaron-cli -q --trace $1 hpa --native --json
    # shellcheck disable=SC2086
    section hpa.set timeout -s KILL "$LIMIT" /bin/tessaron-cli -q --trace $1 hpa --set "$HPA" --yes --json
    # QEMU aborts the permanent SET MAX: what the registers hold after it.
    case $1 in
    --pio*) section regs.abort timeout -s KILL "$LIMIT" /bin/tessaron-cli -q --pio regs --json ;;
    esac
    # QEMU leaves DSC clear after it aborts a command, and the program waits
    # for DSC before each command on the ports: a reset wakes the drive.
    case $1 in
    --pio*) section hpa.reset timeout -s KILL "$LIMIT" /bin/tessaron-cli -q --pio control reset --json ;;
    esac
    # shellcheck disable=SC2086
    section hpa.after timeout -s KILL "$LIMIT" /bin/tessaron-cli -q $1 hpa --json
    # shellcheck disable=SC2086
    section sec.status timeout -s KILL "$LIMIT" /bin/tessaron-cli -q $1 security status --json
    # check_guest.py looks for this text in every output: it must never show.
    echo "$PASSWORD" >/tmp/password
    for what in lock unlock disable erase; do
        # shellcheck disable=SC2086
        section "sec.$what" timeout -s KILL "$LIMIT" /bin/tessaron-cli -q --trace $1 \
            security $what --password-stdin --yes --json </tmp/password
    done
    # shellcheck disable=SC2086
    section sec.after timeout -s KILL "$LIMIT" /bin/tessaron-cli -q $1 security status --json
}

# The scans of the defect checks: small blocks, so that a few sectors are a
# few blocks, and a time-out far above what a block takes under emulation,
# so that only the faults made by the kernel are errors.
DEFECT_SCAN="scan --json --block 16 --timeout 5000"

run_defects() {
    [ -s /etc/modules.late ] || return
    section insmod.late load_late
    section modules.late cat /proc/modules
    if [ -n "$DMERROR" ]; then
        dm_spec "$DMERROR"
        section dmerror.create dm_create tsnerr "$DMERROR" error
        dev=$(dm_disk tsnerr) || dev=missing-tsnerr
        section dmerror.sums.before block_sums /dev/sda "$base" "$size"
        # A verify scan keeping its map, before anything writes: the host
        # lists the map's bad sectors with the rescue tools' own reader.
        # shellcheck disable=SC2086
        section dmerror.map timeout -s KILL "$LIMIT" /bin/tessaron-cli -q --api "$dev" $DEFECT_SCAN --map /tmp/dmerror.map
        section dmerror.mapfile cat /tmp/dmerror.map
        # shellcheck disable=SC2086  # the options are words
        section dmerror.remap timeout -s KILL "$LIMIT" /bin/tessaron-cli -q --api "$dev" $DEFECT_SCAN --action remap --yes
        section dmerror.sums.remap block_sums /dev/sda "$base" "$size"
        # shellcheck disable=SC2086
        section dmerror.erase timeout -s KILL "$LIMIT" /bin/tessaron-cli -q --api "$dev" $DEFECT_SCAN --action erase --yes
        section dmerror.sums.erase block_sums /dev/sda "$base" "$size"
    fi
    if [ -n "$DMFLAKEY" ]; then
        dm_spec "$DMFLAKEY"
        # Always "down" (up 0 s, down 1 s): every write has its 29th byte set
        # to 17 (11h) on its way to the disk; reads pass unchanged.
        section dmflakey.create dm_create tsnflakey "$DMFLAKEY" \
            "flakey /dev/sda $((base + off)) 0 1 5 corrupt_bio_byte 29 w 17 0"
        dev=$(dm_disk tsnflakey) || dev=missing-tsnflakey
        # shellcheck disable=SC2086
        section dmflakey.ddd timeout -s KILL "$LIMIT" /bin/tessaron-cli -q --api "$dev" $DEFECT_SCAN --mode write --ddd --yes
    fi
    if [ -n "$DMDELAY" ]; then
        dm_spec "$DMDELAY"
        # Reads and writes of the LEN sectors wait MS ms in the kernel.
        section dmdelay.create dm_create tsndelay "$DMDELAY" "delay /dev/sda $((base + off)) $ms"
        dev=$(dm_disk tsndelay) || dev=missing-tsndelay
        # Random reads over the delayed sectors alone: a limit below the
        # delay ends the test at the first access, one above lets it run.
        delayed="--start $off --end $((off + len)) --count 10 --no-thermo --json"
        # shellcheck disable=SC2086
        section dmdelay.short timeout -s KILL "$LIMIT" /bin/tessaron-cli -q --api "$dev" seek --method read --limit 100 $delayed
        # shellcheck disable=SC2086
        section dmdelay.long timeout -s KILL "$LIMIT" /bin/tessaron-cli -q --api "$dev" seek --method read --limit 2000 $delayed
        # No ATA behind a device-mapper disk: SEEK is refused before the start.
        # shellcheck disable=SC2086
        section dmdelay.seek timeout -s KILL "$LIMIT" /bin/tessaron-cli -q --api "$dev" seek --method seek --limit 2000 $delayed
    fi
    if [ -n "$SDEBUG" ]; then
        section sdebug.wait wait_disk sdb
        # shellcheck disable=SC2086
        section sdebug.read timeout -s KILL "$LIMIT" /bin/tessaron-cli -q --api sdb $DEFECT_SCAN --mode read --map /tmp/sdebug.map
        section sdebug.mapfile cat /tmp/sdebug.map
        # shellcheck disable=SC2086
        section sdebug.verify timeout -s KILL "$LIMIT" /bin/tessaron-cli -q --api sdb $DEFECT_SCAN
        # shellcheck disable=SC2086
        section sdebug.remap timeout -s KILL "$LIMIT" /bin/tessaron-cli -q --api sdb $DEFECT_SCAN --mode read --action remap --yes
        # shellcheck disable=SC2086
        section sdebug.reread timeout -s KILL "$LIMIT" /bin/tessaron-cli -q --api sdb $DEFECT_SCAN --mode read
    fi
    section devices.defects timeout -s KILL "$LIMIT" /bin/tessaron-cli -q --api 0 devices --json
}

# The 512 bytes the sector editor writes to LBA $1: "SEC nnnnnnnnnnn\n"
# 16 times, then every byte value once (check_guest.py builds the same).
edit_pattern() {
    i=0
    while [ $i -lt 16 ]; do
        printf 'SEC %011d\n' "$1"
        i=$((i + 1))
    done
    i=0
    while [ $i -lt 256 ]; do
        # shellcheck disable=SC2059  # the format is the octal escape
        printf "\\$(printf %03o $i)"
        i=$((i + 1))
    done
}

# The partitions the kernel knows on sda, "NAME START SIZE" a line; with
# $1 = reread it reads the table anew first.
kernel_parts() {
    if [ "${1:-}" = reread ]; then
        blockdev --rereadpt /dev/sda || return 1
    fi
    for p in /sys/block/sda/sda*; do
        [ -e "$p/start" ] && echo "${p##*/} $(cat "$p/start") $(cat "$p/size")"
    done
    return 0
}

# The md5 of the sector at LBA $1 as the kernel reads it from sda, past
# its page cache (the program writes around it).
kernel_sector_md5() {
    echo 1 >/proc/sys/vm/drop_caches
    dd if=/dev/sda bs=512 skip="$1" count=1 2>/dev/null | md5sum
}

# The partition list (with the FAT labels), on an MBR the switch off and on
# with the sector editor's reading of LBA 0 after each, then one sector written
# with the editor; $1 how the program reaches the drive. Through the kernel
# (api) its partition scan reads the table after each switch and dd the
# written sector; the pio guest does both once its driver is loaded.
editor_checks() {
    # shellcheck disable=SC2086  # the options are words
    [ -n "$PART" ] && section part.list timeout -s KILL "$LIMIT" /bin/tessaron-cli -q $1 \
        partitions --labels --json
    if [ "$PART" = mbr ]; then
        # shellcheck disable=SC2086
        section mbr.off timeout -s KILL "$LIMIT" /bin/tessaron-cli -q $1 mbr off --yes --json
        # shellcheck disable=SC2086
        section mbr.off.read timeout -s KILL "$LIMIT" /bin/tessaron-cli -q $1 sector read 0 --json
        [ "$MODE" = api ] && section kernel.off kernel_parts reread
        # shellcheck disable=SC2086
        section mbr.on timeout -s KILL "$LIMIT" /bin/tessaron-cli -q $1 mbr on --yes --json
        # shellcheck disable=SC2086
        section mbr.on.read timeout -s KILL "$LIMIT" /bin/tessaron-cli -q $1 sector read 0 --json
        [ "$MODE" = api ] && section kernel.on kernel_parts reread
    fi
    if [ -n "$EDIT" ]; then
        edit_pattern "$EDIT" >/tmp/edit.bin
        # shellcheck disable=SC2086
        section edit.write timeout -s KILL "$LIMIT" /bin/tessaron-cli -q $1 sector write "$EDIT" \
            --in /tmp/edit.bin --yes --json
        [ "$MODE" = api ] && section edit.kernel kernel_sector_md5 "$EDIT"
    fi
    return 0
}

# The power adapter's port (base + 16h) on the ports: QEMU has none there,
# the port reads FFh like any empty ISA port, so switching off must find no
# adapter and change nothing.
power_checks() {
    section power.status timeout -s KILL "$LIMIT" /bin/tessaron-cli -q --pio power status --json
    section power.off timeout -s KILL "$LIMIT" /bin/tessaron-cli -q --pio power off --json
    section power.after timeout -s KILL "$LIMIT" /bin/tessaron-cli -q --pio power status --json
}

# The PCI bus scan: through the ports (PIO guest only) and through the
# kernel's sysfs files, storage controllers and then every function.
pci_checks() {
    if [ "$MODE" != api ]; then
        section pci.ports timeout -s KILL "$LIMIT" /bin/tessaron-cli -q --pio pci --json
        section pci.ports.all timeout -s KILL "$LIMIT" /bin/tessaron-cli -q --pio pci --all --multifunction --json
    fi
    section pci.sysfs timeout -s KILL "$LIMIT" /bin/tessaron-cli -q --api 0 pci --json
    section pci.sysfs.all timeout -s KILL "$LIMIT" /bin/tessaron-cli -q --api 0 pci --all --multifunction --json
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
    pci_checks
    section json timeout -s KILL "$LIMIT" /bin/tessaron-cli -q --api 0 passport --json
    section json_byname timeout -s KILL "$LIMIT" /bin/tessaron-cli -q --api sda passport --json
    section hdparm timeout -s KILL "$LIMIT" /bin/hdparm -I /dev/sda
    section smart timeout -s KILL "$LIMIT" /bin/tessaron-cli -q --trace --api 0 smart --json
    # shellcheck disable=SC2086  # the range options are words
    section scan timeout -s KILL "$LIMIT" /bin/tessaron-cli -q --api 0 scan --json $SCAN_RANGE
    # shellcheck disable=SC2086  # the options are words
    [ -x /bin/smartctl ] && section smartctl timeout -s KILL "$LIMIT" /bin/smartctl $SMARTCTL_ARGS /dev/sda
    if [ -n "$HPA" ]; then
        hpa_security_checks "--api 0"
        # READ NATIVE MAX ADDRESS through the kernel by another reader.
        [ -x /bin/hdparm ] && section hdparm.native timeout -s KILL "$LIMIT" /bin/hdparm -N /dev/sda
    fi
    editor_checks "--api 0"
    if [ "$EXTRA" = 1 ]; then
        # hdparm reads IDENTIFY anew: word 85 bits 5 and 6.
        reader=
        [ -x /bin/hdparm ] && reader="/bin/hdparm -W -A -I /dev/sda"
        [ -n "$SEEK" ] && seek_checks "--api 0"
        cache_checks "--api 0" "$reader"
        run_defects
    fi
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
    # The registers as the passport left them, then the PCI bus through
    # CF8h/CFCh and through the kernel's files, and the passport on the
    # ports of the secondary channel's row.
    section regs.passport timeout -s KILL "$LIMIT" /bin/tessaron-cli -q --pio regs --json
    pci_checks
    section pci.row timeout -s KILL "$LIMIT" /bin/tessaron-cli -q --pio --base 170 --alt 376 passport --json
    section smart timeout -s KILL "$LIMIT" /bin/tessaron-cli -q --trace --pio smart --json
    # shellcheck disable=SC2086  # the range options are words
    section scan timeout -s KILL "$LIMIT" /bin/tessaron-cli -q --pio $PIO_SCAN scan --json $SCAN_RANGE
    # With the scan's --lba48 on the big disk: the native size is above
    # what the 28-bit command can return.
    [ -n "$HPA" ] && hpa_security_checks "--pio $PIO_SCAN"
    editor_checks "--pio $PIO_SCAN"
    [ "$POWER" = 1 ] && power_checks

    if [ "$EXTRA" = 1 ]; then
        # Before the cache checks: their STANDBY IMMEDIATE leaves DSC clear.
        [ -n "$SEEK" ] && seek_checks --pio
        cache_checks --pio "/bin/tessaron-cli -q --pio passport --json"
        # QEMU answers STANDBY IMMEDIATE without DSC, and the program waits
        # for DSC before every command on the ports: a reset wakes the drive.
        section ctl.reset timeout -s KILL "$LIMIT" /bin/tessaron-cli -q --pio control reset --json
        # QEMU aborts READ LONG, and leaves DSC clear after an abort: the
        # block after an aborted one waits for the ready state up to its
        # time-out (then the drive is reset), so the time-out is short.
        [ -n "$LONGWRITE" ] && section longwrite timeout -s KILL "$LIMIT" /bin/tessaron-cli -q --pio \
            scan --json --block 16 --timeout 500 --mode write --long-write --yes \
            --start "${LONGWRITE%-*}" --end "${LONGWRITE#*-}"
        # Left off for hdparm to read through the kernel below.
        section ctl.write-cache.last timeout -s KILL "$LIMIT" /bin/tessaron-cli -q --pio control write-cache off --json
    fi

    # Then the kernel's driver on the same disk, and smartctl (and hdparm)
    # through it.
    if { [ -x /bin/smartctl ] || [ "$EXTRA" = 1 ] || [ "$PART" = mbr ] || [ -n "$EDIT" ]; } &&
        [ -s /etc/modules.load ]; then
        LIMIT=20
        section insmod load_modules
        section waitdisk wait_disk
        # shellcheck disable=SC2086
        [ -x /bin/smartctl ] && section smartctl timeout -s KILL "$LIMIT" /bin/smartctl $SMARTCTL_ARGS /dev/sda
        # What the driver's partition scan found after the MBR switch, and
        # the sector the editor wrote, through the kernel.
        [ "$PART" = mbr ] && section kernel.parts kernel_parts
        [ -n "$EDIT" ] && section edit.kernel kernel_sector_md5 "$EDIT"
        [ "$EXTRA" = 1 ] && [ -x /bin/hdparm ] &&
            section hdparm.last timeout -s KILL "$LIMIT" /bin/hdparm -W -A -I /dev/sda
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
