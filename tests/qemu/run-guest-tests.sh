#!/bin/bash
# Boots a small Linux guest in QEMU with an emulated IDE disk on the PIIX
# secondary channel (ports 170h/376h, master) and checks what the program
# reports against what the disk was given. Two scenarios per disk, one
# guest boot each (all run side by side):
#   pio  no kernel driver; tessaron-cli --pio passport/smart --json drive
#        the ports themselves; then the guest loads the driver modules and
#        smartctl -A -H /dev/sda must agree with the program's SMART read
#   api  the guest loads ata_piix, sd_mod and sg from the kernel package;
#        tessaron-cli --api 0 devices/passport/smart --json go through the
#        kernel (SG_IO ATA pass-through), and hdparm -I and smartctl -A -H
#        /dev/sda must agree
# In both, tessaron-cli scan --json verifies the disk (the small one whole,
# the big one over a range across LBA 2^32) and must find it clean; then
# hpa reads the native size (hdparm -N must agree through the kernel) and
# tries a smaller one, which QEMU aborts, and each security command is
# refused (QEMU's disk has no ATA security). The image's contents must be
# the same after the guest as before it, but where other checks write.
# The small disk's guests then switch the write cache and the look-ahead
# off and on (read back by the passport on the ports, by hdparm through the
# kernel), send STANDBY IMMEDIATE and RECALIBRATE; the pio guest runs a
# long-write scan over a pattern the host wrote, which must stay as it was;
# the api guest makes faults with the kernel (device-mapper error and
# flakey targets, a scsi_debug disk with medium errors) and runs the defect
# actions and the distortion check on them. Both run the seek test's
# methods and read and set the acoustic level; the api guest also runs the
# seek test over a device-mapper delay target against its time limit.
# Both disks get a partition table from sfdisk, the small one an MBR (and
# FAT labels from mkfs.vfat), the big one a GPT: every guest lists it (it
# must equal sfdisk --json). The small disk's guests switch the MBR off and
# on, read LBA 0 with the sector editor after each, and write a sector with
# the editor that the kernel must read back the same; its pio guest finds
# no power adapter at base + 16h.
# Two disks:
#   small  64 MiB image, odd-length strings with inner spaces, CHS 260/8/63
#   big    sparse image above 2 TiB (sector count above 2^32, so only the
#          48-bit words 100-103 hold it), full-length strings
#
# Usage: run-guest-tests.sh PATH/TO/tessaron-cli
# Exit: 0 pass, 77 skip (one-line reason on stdout), anything else fail.
#
# Environment:
#   TESSARON_QEMU_KEEP=1     keep the work directory (images, logs)
#   TESSARON_QEMU_KERNEL=F   guest kernel (default: newest /boot/vmlinuz-*)
#   TESSARON_QEMU_CASES="small big"   which disks to run
#   TESSARON_QEMU_MODES="pio api"     which scenarios to run

set -u

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }

[ $# -eq 1 ] || { echo "usage: $0 PATH/TO/tessaron-cli" >&2; exit 2; }
CLI=$1
[ -f "$CLI" ] || fail "no program at $CLI"

# --- What the host must have ------------------------------------------------
QEMU=$(command -v qemu-system-x86_64) || skip "qemu-system-x86_64 not installed (package qemu-system-x86)"
command -v python3 >/dev/null || skip "python3 not installed"
command -v timeout >/dev/null || skip "timeout (coreutils) not installed"

KERNEL=${TESSARON_QEMU_KERNEL:-}
if [ -z "$KERNEL" ]; then
    KERNEL=$(find /boot -maxdepth 1 -name 'vmlinuz-*' 2>/dev/null | sort -V | tail -n 1)
fi
if [ -z "$KERNEL" ] || [ ! -f "$KERNEL" ]; then
    skip "no guest kernel in /boot (package linux-image-amd64)"
fi
[ -r "$KERNEL" ] || skip "guest kernel $KERNEL not readable by this user"

# The guest must come up without a kernel driver on the IDE controller: the
# program drives the task-file registers itself. A distribution kernel has
# these as modules, and the pio guest loads none (the api guest loads them
# itself).
KVER=${KERNEL##*/vmlinuz-}
CONFIG=/boot/config-$KVER
if [ -r "$CONFIG" ]; then
    builtin=$(grep -E '^CONFIG_(ATA_PIIX|ATA_GENERIC|PATA_LEGACY|PATA_OLDPIIX|PATA_MPIIX|IDE)=y' "$CONFIG" | tr '\n' ' ')
    [ -z "$builtin" ] || skip "guest kernel $KVER has an IDE/ATA driver built in: $builtin"
fi

BUSYBOX=
for b in /bin/busybox /usr/bin/busybox /usr/lib/initramfs-tools/bin/busybox; do
    if [ -x "$b" ] && python3 "$HERE/mkinitramfs.py" --check-static "$b" 2>/dev/null; then
        BUSYBOX=$b
        break
    fi
done
[ -n "$BUSYBOX" ] || skip "no static busybox (package busybox-static)"

# A dynamic program cannot run in the guest: that is a build fault, not a skip.
python3 "$HERE/mkinitramfs.py" --check-static "$CLI" ||
    fail "$CLI is not statically linked (configure with -DTESSARON_STATIC_CLI=ON)"

ACCEL=tcg
# Use KVM only if a machine really starts with it (quits at once through
# the monitor); otherwise software emulation.
if [ -r /dev/kvm ] && [ -w /dev/kvm ] &&
   echo quit | timeout 20 "$QEMU" -accel kvm -machine pc -display none \
       -monitor stdio -serial none -parallel none -nic none >/dev/null 2>&1; then
    ACCEL=kvm
fi

# --- Work directory ---------------------------------------------------------
WORK=$(mktemp -d /tmp/tessaron-qemu.XXXXXX) || fail "mktemp failed"
# shellcheck disable=SC2317  # called through the trap
cleanup() {
    if [ "${TESSARON_QEMU_KEEP:-0}" = 1 ]; then
        echo "work directory kept: $WORK"
    else
        rm -rf "$WORK"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

MODES=${TESSARON_QEMU_MODES:-pio api}
# The kernel modules (dependencies are resolved from modules.dep) and the
# reference tools. The api guest loads the modules before its runs, the pio
# guest after its own runs (for smartctl). A module missing from the kernel
# package skips the api scenario and the pio guest's smartctl comparison; a
# missing hdparm or smartctl skips only the comparison with it.
MODULES=ata_piix,libata,scsi_mod,sd_mod,sg
MODDIR=/lib/modules/$KVER
extra=()
SMARTCTL=$(PATH=$PATH:/usr/sbin:/sbin command -v smartctl || true)
if [ -n "$SMARTCTL" ]; then
    extra+=(--dynamic "$SMARTCTL")
else
    echo "note: smartctl not installed (package smartmontools): SMART runs without the comparison"
fi
# hdparm: the api scenario's IDENTIFY comparison and, in both, the reader
# of the cache switches through the kernel.
HDPARM=$(PATH=$PATH:/usr/sbin:/sbin command -v hdparm || true)
if [ -n "$HDPARM" ]; then
    extra+=(--dynamic "$HDPARM")
else
    echo "note: hdparm not installed (package hdparm): no comparison with it"
fi
no_modules() {
    [[ " $MODES " == *" api "* ]] && echo "SKIP api scenario: $1"
    [ -n "$SMARTCTL" ] && [[ " $MODES " == *" pio "* ]] &&
        echo "SKIP smartctl comparison in the pio scenario: $1"
    [ -n "$HDPARM" ] && [[ " $MODES " == *" pio "* ]] &&
        echo "SKIP hdparm's reading of the write cache in the pio scenario: $1"
    MODES=${MODES//api/}
    SMARTCTL=
    HDPARM=
}
if [[ " $MODES " == *" api "* ]] || [ -n "$SMARTCTL" ] || [ -n "$HDPARM" ]; then
    [ -r "$MODDIR/modules.dep" ] || no_modules "no $MODDIR/modules.dep (package linux-image-$KVER)"
fi

# The api guest's faults made by the kernel, each only where the kernel
# package has its modules (and dmsetup is installed for the device-mapper
# ones); the small disk only. Sectors of the small disk (131072):
#   LONGWRITE  pio: long-write scan range, a pattern the scan must keep
#   DMERROR    BASE,SIZE,OFF,LEN: a device-mapper disk of SIZE sectors over
#              sda from BASE (a pattern), sectors OFF..OFF+LEN-1 failing
#   DMFLAKEY   the same with dm-flakey corrupting writes there, at the end
#              of the disk: dm-flakey changes the writer's own buffer in
#              place, and the distortion check writes one pattern buffer for
#              every block, so each block after it would read back changed
#   SDEBUG     START,COUNT: medium errors of the scsi_debug disk
#   DMDELAY    BASE,SIZE,OFF,LEN,MS: a device-mapper disk like DMERROR's,
#              sectors OFF..OFF+LEN-1 read MS ms late (dm-delay)
# and, in both guests, the range of the seek tests (SEEK, START-END: the
# accesses go to START..END-1).
LONGWRITE=65536-65583
ERROR_BASE=98304
ERROR_SIZE=128
DMERROR=$ERROR_BASE,$ERROR_SIZE,70,8
DMFLAKEY=100352,48,40,8
SDEBUG=1000,2
DMDELAY=102400,8192,4096,1024,300
SEEK=2048-129024
# The disks' partition tables (sfdisk's input). The small disk: an MBR, a
# FAT32 primary and an extended partition with two logical drives, free
# space after it, and FAT file systems in them (NUMBER|START|SECTORS|FAT
# BITS|LABEL), so that the labels sit at both boot-sector offsets. Its
# tables, boot sectors and FATs stay clear of every range above that is
# written; the sector editor writes EDIT, in the free space, which no other
# check uses. The big disk: a GPT (its backup header at the last sector,
# above 2^32) with one partition ending right below LBA 2^32 and one from
# there, free space after it.
MBR_TABLE='label: dos
label-id: 0x54534e31
start=2048, size=69632, type=c
start=73728, size=49152, type=5
start=75776, size=20480, type=6
start=112640, size=8192, type=1'
FATS=("1|2048|69632|32|TSN FAT32" "5|75776|20480|16|TSNFAT16" "6|112640|8192|12|TSN12")
GPT_TABLE='label: gpt
label-id: 54534E31-0000-4000-8000-000000000042
start=2048, size=4294965248, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4, uuid=54534E31-0001-4000-8000-000000000001, name="Tessaron below 2^32"
start=4294967296, size=204800000, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, uuid=54534E31-0002-4000-8000-000000000002, name="TSN data"'
EDIT=124999
SFDISK=$(PATH=$PATH:/usr/sbin:/sbin command -v sfdisk || true)
MKFSVFAT=$(PATH=$PATH:/usr/sbin:/sbin command -v mkfs.vfat || true)
LABELS=
if [ -z "$SFDISK" ]; then
    echo "SKIP partition list and MBR switch checks: sfdisk not installed (package fdisk)"
elif [[ " ${TESSARON_QEMU_CASES:-small big} " == *" small "* ]]; then
    if [ -z "$MKFSVFAT" ]; then
        echo "SKIP partition labels: mkfs.vfat not installed (package dosfstools)"
    else
        for f in "${FATS[@]}"; do
            LABELS+=${LABELS:+,}$(cut -d'|' -f1 <<<"$f"):$(cut -d'|' -f5 <<<"$f")
        done
    fi
fi
LATE=
DMSETUP=
have_modules() {
    python3 "$HERE/mkinitramfs.py" --modules-dir "$MODDIR" --check-modules "$1" 2>&1
}
if [[ " $MODES " == *" api "* ]] && [[ " ${TESSARON_QEMU_CASES:-small big} " == *" small "* ]] &&
   [ -r "$MODDIR/modules.dep" ]; then
    DMSETUP=$(PATH=$PATH:/usr/sbin:/sbin command -v dmsetup || true)
    if [ -z "$DMSETUP" ]; then
        echo "SKIP device-mapper checks: dmsetup not installed (package dmsetup)"
        DMERROR='' DMFLAKEY='' DMDELAY=''
    elif ! why=$(have_modules dm_mod); then
        echo "SKIP device-mapper checks: $why"
        DMERROR='' DMFLAKEY='' DMDELAY='' DMSETUP=''
    else
        extra+=(--dynamic "$DMSETUP")
        LATE=dm_mod
        if why=$(have_modules dm_flakey); then
            LATE+=,dm_flakey
        else
            echo "SKIP dm-flakey distortion check: $why"
            DMFLAKEY=
        fi
        if why=$(have_modules dm_delay); then
            LATE+=,dm_delay
        else
            echo "SKIP dm-delay seek time-out check: $why"
            DMDELAY=
        fi
    fi
    if why=$(have_modules scsi_debug); then
        LATE+=${LATE:+,}scsi_debug
    else
        echo "SKIP scsi_debug medium-error checks: $why"
        SDEBUG=
    fi
else
    DMERROR='' DMFLAKEY='' DMDELAY='' SDEBUG=''
fi

build_initramfs() {
    python3 "$HERE/mkinitramfs.py" "$WORK/initramfs.cpio" \
        --init "$HERE/guest-init.sh" --busybox "$BUSYBOX" --program "$CLI" "$@"
}
if [[ " $MODES " == *" api "* ]] || [ -n "$SMARTCTL" ] || [ -n "$HDPARM" ]; then
    build_initramfs --modules-dir "$MODDIR" --modules "$MODULES" ${LATE:+--late-modules "$LATE"} \
        "${extra[@]}" 2>"$WORK/mkinitramfs.err"
    st=$?
    if [ $st = 3 ]; then
        no_modules "$(cat "$WORK/mkinitramfs.err")"
        build_initramfs || fail "building the initramfs failed"
    elif [ $st != 0 ]; then
        cat "$WORK/mkinitramfs.err"
        fail "building the initramfs failed"
    fi
else
    build_initramfs || fail "building the initramfs failed"
fi
[ -n "${MODES// /}" ] || skip "no scenario left to run"

echo "kernel $KERNEL, accel $ACCEL, busybox $BUSYBOX${HDPARM:+, hdparm $HDPARM}${SMARTCTL:+, smartctl $SMARTCTL}${DMSETUP:+, dmsetup $DMSETUP}"

# --- Disks ------------------------------------------------------------------
# name | image size | model | serial | firmware | cylinders/heads/sectors |
# scan | lba48 | extra
# Strings: odd lengths and inner spaces (small), exactly 40/20/8 (big), so a
# byte-order slip, a lost last character or a wrong trim shows. Scan: "all"
# or FIRST-LAST; a whole scan of the big disk would take hours under
# emulation, so it gets 32768 sectors on both sides of LBA 2^32, where the
# 48-bit address needs its high bytes. lba48: 1 when the port-mode scan
# needs "48 bit" ticked (--lba48; the passport ticks it by itself only on
# drives with HPA, which the emulated disk lacks), so the small disk is
# scanned with 28-bit commands and the big one with 48-bit ones. extra: 1
# for the further checks (seek test, acoustic level, cache, sleep,
# recalibrate, long write, faults).
CASES=${TESSARON_QEMU_CASES:-small big}
case_params() {
    case $1 in
    small) echo "64M|Tessaron Small Disk 64MiB A|TSN 00064 X|T1.2a|260/8/63|all|0|1" ;;
    big) echo "2200G|TESSARON-BIG-SPARSE-DISK-2200G-48BIT-XYZ|TSNBIG2200G000000042|FW2200ZZ|16383/16/63|4294934528-4295000063|1|0" ;;
    *) return 1 ;;
    esac
}

# Guest wall-time guard (software emulation boots in ~10 s).
GUEST_TIMEOUT=${TESSARON_QEMU_TIMEOUT:-100}

# The kernel command line's words for the further checks of a guest.
extra_args() {
    local mode=$1
    echo -n " tessaron.extra=1 tessaron.seek=$SEEK"
    echo -n " tessaron.edit=$EDIT"
    if [ "$mode" = pio ]; then
        echo -n " tessaron.longwrite=$LONGWRITE tessaron.power=1"
    else
        echo -n "${DMERROR:+ tessaron.dmerror=$DMERROR}${DMFLAKEY:+ tessaron.dmflakey=$DMFLAKEY}"
        echo -n "${SDEBUG:+ tessaron.sdebug=$SDEBUG}${DMDELAY:+ tessaron.dmdelay=$DMDELAY}"
    fi
}

# The sfdisk script of a disk's partition table (none without sfdisk).
partition_table() {
    [ -n "$SFDISK" ] || return 0
    case $1 in
    small) echo "$MBR_TABLE" ;;
    big) echo "$GPT_TABLE" ;;
    esac
}

# The new user size the HPA check tries: half the image's sectors.
hpa_size() {
    echo $(($(stat -c %s "$1") / 1024))
}

# The sectors the checks of a guest write on purpose ($1 scenario, $2 1 for
# the further checks), as FIRST-LAST,...: the sector editor's, and the api
# guest's device-mapper error and flakey disks. Everything else of the image
# must be the same after the guest as before it (the MBR switch puts the
# signature back).
written_ranges() {
    local ranges=
    [ "$2" = 1 ] && ranges=$EDIT-$EDIT
    if [ "$1" = api ] && [ "$2" = 1 ]; then
        [ -z "$DMERROR" ] || ranges+=${ranges:+,}$ERROR_BASE-$((ERROR_BASE + ERROR_SIZE - 1))
        if [ -n "$DMFLAKEY" ]; then
            local base=${DMFLAKEY%%,*} rest=${DMFLAKEY#*,}
            ranges+=${ranges:+,}$base-$((base + ${rest%%,*} - 1))
        fi
    fi
    echo "$ranges"
}

# One guest per disk and scenario, each with an image of its own (sparse,
# so a copy costs nothing; QEMU locks an image against a second writer).
boot_guest() {
    local name=$1 mode=$2 dir=$WORK/$1-$2 size model serial fw chs scan lba48 more cyls heads secs
    local args=
    IFS='|' read -r size model serial fw chs scan lba48 more <<<"$(case_params "$name")"
    IFS=/ read -r cyls heads secs <<<"$chs"
    mkdir -p "$dir"
    truncate -s "$size" "$dir/disk.img" || return 1
    # The HPA check tries half the disk as the new user size.
    args=" tessaron.hpa=$(hpa_size "$dir/disk.img")"
    # The partition table (the kind on the kernel command line) and, where
    # labels are checked, the FAT file systems (mkfs.vfat takes KiB).
    local table
    table=$(partition_table "$name")
    if [ -n "$table" ]; then
        args+=" tessaron.part=$(sed -n 's/^label: //p' <<<"$table" | sed 's/dos/mbr/')"
        "$SFDISK" -q "$dir/disk.img" <<<"$table" >"$dir/sfdisk.log" 2>&1 || {
            cat "$dir/sfdisk.log"
            return 1
        }
    fi
    if [ -n "$table" ] && [ "$name" = small ] && [ -n "$LABELS" ]; then
        local f first count bits label
        for f in "${FATS[@]}"; do
            IFS='|' read -r _ first count bits label <<<"$f"
            "$MKFSVFAT" -F "$bits" -n "$label" --offset "$first" "$dir/disk.img" $((count / 2)) \
                >>"$dir/mkfs.log" 2>&1 || { cat "$dir/mkfs.log"; return 1; }
        done
    fi
    if [ "$more" = 1 ]; then
        args+=$(extra_args "$mode")
        # A known pattern where the long write and the error table are.
        python3 "$HERE/disk_pattern.py" fill "$dir/disk.img" "${LONGWRITE%-*}" \
            $((${LONGWRITE#*-} - ${LONGWRITE%-*} + 1)) || return 1
        python3 "$HERE/disk_pattern.py" fill "$dir/disk.img" "$ERROR_BASE" "$ERROR_SIZE" || return 1
    fi
    # What the disk holds before the boot, but where other checks write.
    python3 "$HERE/disk_pattern.py" digest "$dir/disk.img" "$(written_ranges "$mode" "$more")" \
        >"$dir/digest.before" || return 1
    # QEMU's -device option syntax: a comma inside a value is written ",,".
    # The RAID controller is a second storage controller for the PCI scan;
    # no driver of the guest takes it.
    timeout --kill-after=5 "$GUEST_TIMEOUT" "$QEMU" \
        -accel "$ACCEL" -machine pc -m 256 \
        -display none -no-reboot -nic none -monitor none -parallel none \
        -kernel "$KERNEL" -initrd "$WORK/initramfs.cpio" \
        -append "console=ttyS0 rdinit=/init panic=-1 loglevel=5 mitigations=off tessaron.mode=$mode tessaron.scan=$scan tessaron.lba48=$lba48$args" \
        -serial "file:$dir/console.log" \
        -serial "file:$dir/results.txt" \
        -drive "if=none,id=d0,file=$dir/disk.img,format=raw" \
        -device "ide-hd,drive=d0,bus=ide.1,unit=0,model=$model,serial=$serial,ver=$fw,cyls=$cyls,heads=$heads,secs=$secs" \
        -device megasas,id=raid0 \
        </dev/null >"$dir/qemu.log" 2>&1
    echo $? >"$dir/qemu.rc"
}

check_guest() {
    local name=$1 mode=$2 dir=$WORK/$1-$2 size model serial fw chs scan lba48 more bytes
    IFS='|' read -r size model serial fw chs scan lba48 more <<<"$(case_params "$name")"
    bytes=$(stat -c %s "$dir/disk.img")
    echo "=== $name/$mode: $size image, $((bytes / 512)) sectors, secondary master"
    local rc
    rc=$(cat "$dir/qemu.rc" 2>/dev/null || echo "?")
    if [ "$rc" != 0 ]; then
        echo "FAIL: $name: QEMU exit status $rc (124 = guest did not power off within ${GUEST_TIMEOUT}s)"
        sed 's/^/  qemu: /' "$dir/qemu.log" | tail -n 20
    fi
    python3 "$HERE/check_guest.py" --name "$name/$mode" --mode "$mode" \
        --modules "$MODULES" --hdparm "${HDPARM:+yes}" --smartctl "${SMARTCTL:+yes}" \
        --results "$dir/results.txt" --console "$dir/console.log" \
        --model "$model" --serial "$serial" --firmware "$fw" \
        --sectors $((bytes / 512)) --chs "$chs" --scan "$scan" --lba48 "$lba48" \
        --extra "$more" --image "$dir/disk.img" --longwrite "$LONGWRITE" --dmerror "$DMERROR" \
        --dmflakey "$DMFLAKEY" --sdebug "$SDEBUG" --seek "$SEEK" --dmdelay "$DMDELAY" \
        --hpa "$(hpa_size "$dir/disk.img")" --digest-before "$dir/digest.before" \
        --sfdisk "$([ -n "$(partition_table "$name")" ] && echo "$SFDISK")" \
        --labels "$([ "$name" = small ] && echo "$LABELS")" \
        --edit "$([ "$more" = 1 ] && echo "$EDIT")" --power "$([ "$more" = 1 ] && [ "$mode" = pio ] && echo 1)" \
        --digest-skip "$(written_ranges "$mode" "$more")" &&
        [ "$rc" = 0 ]
}

start=$(date +%s)
pids=()
for c in $CASES; do
    case_params "$c" >/dev/null || fail "unknown case $c"
    for m in $MODES; do
        case $m in pio | api) ;; *) fail "unknown scenario $m" ;; esac
        boot_guest "$c" "$m" &
        pids+=($!)
    done
done
for p in "${pids[@]}"; do wait "$p"; done
echo "guests finished in $(( $(date +%s) - start )) s"

status=0
for c in $CASES; do
    for m in $MODES; do
        check_guest "$c" "$m" || status=1
    done
done
[ $status = 0 ] && echo "PASS" || echo "FAIL"
exit $status
