#!/usr/bin/env bash
# Runs a table of tessaron-cli commands with two builds of the program and
# compares what they print: standard output, standard error and the exit
# status must be the same byte for byte once the figures that change from
# one run to the next (clock times, measured times and speeds, the spindle
# speed, the CPU frequency, random seeks) are masked in both.
#
#   tests/cli/compare-old-new.sh OLD-BINARY NEW-BINARY [CASE-REGEX]
#
# CASE-REGEX runs only the cases whose names match it (grep -E).
# Everything runs on the virtual lab, in a temporary folder that is removed
# at the end: the log folder (--dir), HOME, TMPDIR (the lab's PCI tree),
# maps, lab state files and the files the commands read or write all live
# there. Each case starts in an
# empty folder of the same path for both programs, so paths in the output
# agree. Exit status: 0 all cases agree, 1 some differ, 2 usage.
set -uo pipefail

if [ $# -lt 2 ] || [ $# -gt 3 ] || [ ! -x "$1" ] || [ ! -x "$2" ]; then
  echo "usage: $0 OLD-BINARY NEW-BINARY [CASE-REGEX]" >&2
  exit 2
fi
only=${3:-}
old=$(realpath "$1")
new=$(realpath "$2")
src=$(cd "$(dirname "$0")/../.." && pwd)
res="$src/resources"
work=$(mktemp -d "${TMPDIR:-/tmp}/tsn-compare-XXXXXX")
trap 'rm -rf "$work"' EXIT
fixtures="$work/fixtures"
mkdir -p "$fixtures"

# Files the commands read: a passport and a SMART block whose text fields
# hold control characters and bytes above 7Fh, a short file, a file whose
# name does (the JSON escaping of errors), a sector to write, a password.
python3 - "$fixtures" <<'EOF'
import sys
d = sys.argv[1]
ident = bytearray(512)
ident[0:2] = (0x0040).to_bytes(2, "little")
ident[2:4] = (16383).to_bytes(2, "little")      # cylinders
ident[6:8] = (16).to_bytes(2, "little")         # heads
ident[12:14] = (63).to_bytes(2, "little")       # sectors per track
model = b'Od\x01d "q\\t\x08\x0c\x1f\x7f\xc3\xa9\xff\xfe\x80 DRIVE\t'
model = model.ljust(40, b" ")
# IDENTIFY strings swap the bytes of each word.
sw = bytearray()
for i in range(0, 40, 2):
    sw += bytes([model[i + 1], model[i]])
ident[54:94] = sw
serial = b"SN\x1b[31m\xe2\x82\xac".ljust(20, b" ")
ident[20:40] = b"".join(bytes([serial[i + 1], serial[i]]) for i in range(0, 20, 2))
ident[98:100] = (0x0300).to_bytes(2, "little")  # LBA and DMA
ident[120:124] = (2000000).to_bytes(4, "little")
open(f"{d}/passport.bin", "wb").write(bytes(ident))
smart = bytearray(512)
smart[0:2] = (16).to_bytes(2, "little")
for n, (aid, cur, raw) in enumerate([(1, 100, 0), (5, 90, 7), (194, 100, 41), (9, 80, 12345)]):
    o = 2 + 12 * n
    smart[o] = aid
    smart[o + 1:o + 3] = (0x0033).to_bytes(2, "little")
    smart[o + 3] = cur
    smart[o + 4] = cur
    smart[o + 5:o + 11] = raw.to_bytes(6, "little")
open(f"{d}/smart.bin", "wb").write(bytes(smart))
open(f"{d}/short.bin", "wb").write(b"\x00" * 100)
open(f"{d}/sector.bin", "wb").write(bytes((i * 7 + 3) & 0xFF for i in range(512)))
open(f"{d}/pw.txt", "w").write("hunter2\n")
open(f"{d}/wrong.txt", "w").write("letmein\n")
# A name with control characters and bytes that are no UTF-8, as errors print it.
open(d.encode() + b"/weird\x01\x08\x0c\xff\xfename.bin", "wb").write(b"\x00" * 10)
EOF
# The default drive, with an erase that takes two seconds, not minutes.
{ cat "$res/default-drive.profile"; echo "security_erase = 2s"; } >"$fixtures/quick-erase.profile"

names=()
scripts=()
flags=()
# add NAME SCRIPT [FLAGS]: SCRIPT runs in an empty folder; `cli` is the
# program with the log folder and HOME in the temporary folder and no
# settings file. FLAGS: "sorted" compares the lines in sorted order (drives
# scanned at once write in the order they come), "seeks" masks the number
# of accesses (BAD'er stops when the timing says so).
add() {
  names+=("$1")
  scripts+=("$2")
  flags+=("${3:-}")
}

# Help, version and usage errors: the parser's one-line messages.
add help-long '"$BIN" --help'
add help-short '"$BIN" -h'
add help-word '"$BIN" help'
add no-arguments '"$BIN"'
add version '"$BIN" --version'
for c in passport devices smart scan control seek aam hpa security lab regs pci power sector partitions mbr compare; do
  add "help-$c" "\"\$BIN\" $c --help"
done
add help-before '"$BIN" --help scan'
add help-word-command '"$BIN" help seek'
add help-after-options '"$BIN" --lab -q sector -h'
usage_errors=(
  "bogus" "passport --bogus" "passport extra" "--api" "--api '' passport" "--pio --api 0 passport"
  "--api 0 --api 1 passport" "--base 170 passport" "--map x passport" "--end 5 passport"
  "--timer rdtsc aam" "--count 5 scan" "--min hpa" "--set 200 passport" "--native aam" "--all passport"
  "--labels scan" "--master passport" "--in x passport" "--yes passport" "--erase-system-disk seek --count 1"
  "--file x scan" "--file x devices" "--file x hpa" "--file x power" "--test short passport"
  "smart --test bogus" "smart --test short --file x" "--lab --api 1 regs" "--api 0 power status"
  "seek" "seek --count 1 --time 0:01" "seek --count 0" "seek --time 24:00" "seek --limit 0 --count 1"
  "seek --method fly --count 1" "--api 0 seek --method bader --count 1" "seek --timer x --count 1"
  "scan --mode x" "scan --order x" "scan --block 0" "scan --timeout 1234567" "scan --random-time 1:00"
  "scan --order random --random-time 0:00" "scan --timer x" "scan --end-action x" "scan --loops 0"
  "scan --loops 2" "scan --erase-system-disk" "scan --action x" "scan --mode write --action remap"
  "scan --defectoscope --mode read" "--api 0 scan --defectoscope" "scan --ddd" "--api 0 scan --ddd --lba-stamp --mode write"
  "scan --long-write" "--api 0 scan --end-action power-off" "--api 0 scan --end-action shutdown"
  "scan --resume" "scan --map m --resume --order reverse" "scan --force" "scan --narrow-failed --mode write"
  "scan --slow-ms 5" "scan --map m --slow-ms 0" "scan --start x" "scan --end 5X" "scan --end 1234567890123456789"
  "control" "control fly" "control write-cache" "control write-cache maybe" "control sleep now"
  "--api 0 control reset" "lab" "lab fly" "lab power-cycle now" "lab power-cycle" "--api 1 lab power-cycle"
  "power" "power fly" "power on off" "sector" "sector fly" "sector read" "sector read 1 2"
  "sector read 0 --in x" "sector read 0 --out x --hex" "sector write 0 --hex" "sector write 0" "sector write 0 --in x"
  "sector read x" "aam --set 5" "aam --min --off" "hpa --native --set 5" "hpa --volatile" "hpa --set 5"
  "hpa --set x --yes" "hpa --set 0% --yes" "security" "security fly" "security lock hunter2" "security lock --yes"
  "security lock --password-stdin" "security lock --password-stdin --password-file x --yes"
  "security status --yes" "security lock --password-stdin --level x --yes" "security unlock --password-stdin --level max --yes"
  "security lock --password-stdin --erase-system-disk --yes" "mbr" "mbr fly" "mbr on off" "mbr on"
  "compare" "compare a" "compare a b c" "--lab compare a b" "--json bogus" "--json passport --bogus"
  "--json scan --mode x" "--json --api 0 --api 1 scan --map m --map m" "--dir"
)
n=0
for u in "${usage_errors[@]}"; do
  n=$((n + 1))
  add "usage-$n" "cli $u"
done

# Information.
for j in "" " --json"; do
  t=${j:+-json}
  add "passport$t" "cli passport$j"
  add "passport-file$t" "cli passport --file \$F/passport.bin$j"
  add "passport-short-file$t" "cli passport --file \$F/short.bin$j"
  add "passport-missing-file$t" "cli passport --file \$F/none.bin$j"
  add "passport-weird-name$t" "cli passport --file \"\$F/weird\$(printf '\\001\\010\\014\\377\\376')name.bin\"$j"
  add "passport-api$t" "cli --lab --api 1 passport$j"
  add "passport-removable$t" "cli --lab --api lab3p1 passport$j"
  add "passport-no-drive$t" "cli --lab --api 7 passport$j"
  add "devices$t" "cli devices$j"
  add "devices-api$t" "cli --lab --api 0 devices$j"
  add "smart$t" "cli smart$j"
  add "smart-file$t" "cli smart --file \$F/smart.bin$j"
  add "smart-short-file$t" "cli smart --file \$F/short.bin$j"
  add "smart-test-short$t" "cli smart --test short$j"
  add "smart-test-conveyance$t" "cli smart --test conveyance$j"
  add "smart-test-abort$t" "cli smart --test abort$j"
  add "smart-api$t" "cli --lab --api 1 smart$j"
  add "smart-no-smart$t" "cli --lab --api 3 smart$j"
  add "trace-passport$t" "cli --trace passport$j"
  add "quiet-passport$t" "cli -q passport$j"
  add "pio-no-access$t" "cli --pio --base 1F0 --alt 3F6 --primary passport$j"
done

# Scans: small ranges.
for j in "" " --json"; do
  t=${j:+-json}
  add "scan$t" "cli scan --end 4095$j"
  add "scan-quiet$t" "cli -q scan --end 4095$j"
  add "scan-range$t" "cli scan --start 1M --end 2M --block 128 --order reverse$j"
  add "scan-bad-block$t" "cli scan --start 1048576 --end 1048831$j"
  add "scan-bad-narrow$t" "cli scan --start 1048576 --end 1048831 --narrow-failed --block 64$j"
  add "scan-slow$t" "cli scan --start 9437184 --end 9439231 --timeout 500$j"
  add "scan-defectoscope$t" "cli scan --start 1048576 --end 1048831 --defectoscope$j"
  add "scan-remap-no-yes$t" "cli scan --start 1048576 --end 1048831 --action remap$j"
  add "scan-remap$t" "cli scan --start 1048576 --end 1048831 --action remap --yes$j"
  add "scan-erase-action$t" "cli scan --start 1048576 --end 1048831 --action erase --yes$j"
  add "scan-write-refused$t" "cli scan --end 255 --mode write$j"
  add "scan-write$t" "cli scan --end 255 --mode write --yes$j"
  add "scan-long-write$t" "cli scan --end 255 --mode write --long-write --yes$j"
  add "scan-api-write-ddd$t" "cli --lab --api 1 scan --start 3145728 --end 3146239 --mode write --ddd --yes$j"
  add "scan-api-stamp$t" "cli --lab --api 1 scan --end 511 --mode write --lba-stamp --yes$j"
  add "scan-system-disk$t" "cli --lab --api 0 scan --end 511 --mode write --yes$j"
  add "scan-butterfly$t" "cli scan --end 2047 --order butterfly --timer rdtsc$j"
  add "scan-loops$t" "cli scan --end 1023 --end-action loop --loops 2$j"
  add "scan-stop-spindle$t" "cli scan --end 511 --end-action stop-spindle$j"
  add "scan-shutdown$t" "cli scan --end 511 --end-action shutdown$j"
  add "scan-power-off$t" "cli scan --end 511 --end-action power-off$j"
  add "scan-beyond$t" "cli scan --end 200%$j"
  add "scan-beyond-lba$t" "cli scan --start 100 --end 99999999$j"
  add "scan-start-after-end$t" "cli scan --start 2M --end 1M$j"
  add "scan-map$t" "cli scan --end 4095 --map m.map$j; cat m.map | grep -v '^#'; sed 's/\"time_us\": [0-9]*/\"time_us\": N/' m.map.jsonl"
  add "scan-map-exists$t" "cli -q scan --end 1023 --map m.map >/dev/null 2>&1; cli scan --end 1023 --map m.map$j"
  add "scan-map-force$t" "cli -q scan --end 1023 --map m.map >/dev/null 2>&1; cli scan --end 2047 --map m.map --force$j"
  add "scan-map-resume-done$t" "cli -q scan --end 1023 --map m.map >/dev/null 2>&1; cli scan --map m.map --resume$j"
  add "scan-map-resume-differs$t" "cli -q scan --end 1023 --map m.map >/dev/null 2>&1; cli scan --map m.map --resume --block 64$j"
  add "scan-api-several$t" "cli --lab --api 1 --api 3 scan --end 1023 --map 'm-{drive}.map'$j; ls" sorted
  add "scan-api-several-same$t" "cli --lab --api 1 --api 1 scan --end 1023$j"
  add "scan-api-several-bad$t" "cli --lab --api 1 --api 7 scan --end 1023$j" sorted
  add "scan-api-several-map$t" "cli --lab --api 1 --api 3 scan --end 1023 --map m.map$j; ls" sorted
  # The maps' time classes are set by hand: measured ones vary.
  maps="cli -q scan --start 1040000 --end 1048831 --block 256 --map a.map >/dev/null 2>&1; cli -q scan --start 1040000 --end 1048831 --block 256 --map b.map --action remap --yes >/dev/null 2>&1"
  classes="sed -i -E 's/\"class\": [0-9]+/\"class\": 1/' a.map.jsonl b.map.jsonl; sed -i -E '/\"lba\": 1040128,/ s/\"class\": 1/\"class\": 4/' b.map.jsonl"
  add "compare$t" "$maps; $classes; cli compare a.map b.map$j; cli compare b.map a.map$j"
  add "compare-no-sidecars$t" "$maps; rm a.map.jsonl b.map.jsonl; cli compare a.map b.map$j; cli compare b.map a.map$j"
  add "compare-missing$t" "cli compare none.map other.map$j"
  add "compare-other-size$t" "cli -q scan --end 1023 --map a.map >/dev/null 2>&1; cli -q --profile \$R/mbr-disk.profile scan --end 1023 --map b.map >/dev/null 2>&1; cli compare a.map b.map$j"
done

# Seek: random accesses, so their times and positions are masked.
for j in "" " --json"; do
  t=${j:+-json}
  add "seek$t" "cli seek --count 100$j"
  add "seek-verify$t" "cli seek --count 50 --method verify --start 1000 --end 1000 --no-thermo$j"
  add "seek-read-api$t" "cli --lab --api 1 seek --count 20 --start 1M --end 2M$j"
  add "seek-seek-api$t" "cli --lab --api 3 seek --count 20 --method seek$j"
  add "seek-bader-no-yes$t" "cli seek --start 5000 --end 5004 --method bader --count 10$j"
  add "seek-bader$t" "cli seek --start 5000 --end 5004 --method bader --count 10 --yes$j" seeks
  add "seek-timeout$t" "cli seek --start 8000000 --end 8000000 --count 3 --limit 100$j"
  add "seek-bad$t" "cli seek --start 1048577 --end 1048577 --count 3 --method read$j"
  add "seek-beyond$t" "cli seek --count 3 --end 101%$j"
done

# The drive's settings.
for j in "" " --json"; do
  t=${j:+-json}
  for w in sleep recalibrate reset "write-cache on" "write-cache off" "look-ahead on" "look-ahead off"; do
    add "control-${w// /-}$t" "cli control $w$j"
  done
  add "control-rpm$t" "cli control rpm$j"
  add "control-api-sleep$t" "cli --lab --api 1 control sleep$j"
  add "control-api-recalibrate$t" "cli --lab --api 3 control recalibrate$j"
  add "control-api-rpm$t" "cli --lab --api 3 control rpm$j"
  add "aam$t" "cli aam$j"
  add "aam-set$t" "cli aam --set 200$j"
  add "aam-min$t" "cli aam --min$j"
  add "aam-off$t" "cli aam --off$j"
  add "aam-none$t" "cli --lab --api 3 aam$j"
  add "hpa$t" "cli hpa$j"
  add "hpa-native$t" "cli hpa --native$j"
  add "hpa-set$t" "cli hpa --set 50% --volatile --yes$j"
  add "hpa-set-size$t" "cli hpa --set '100 Mb' --yes$j"
  add "hpa-set-same$t" "cli hpa --set 100% --yes$j"
  add "hpa-set-too-big$t" "cli hpa --set 100000000000 --yes$j"
  add "hpa-set-part-sector$t" "cli hpa --set 1K --yes$j"
  add "hpa-set-kept$t" "S=\"--lab-state st\"; cli \$S -q hpa --set 102400 --yes >/dev/null 2>&1; cli \$S lab power-cycle >/dev/null 2>&1; cli \$S hpa --set 5000 --yes$j; cli \$S hpa$j"
  add "hpa-api$t" "cli --lab --api 3 hpa$j"
  add "power-status$t" "cli power status$j"
  add "power-off$t" "cli power off$j"
  add "power-on$t" "cli power on$j"
  add "power-primary$t" "cli --primary power status$j; cli --primary power off$j"
  add "security-status$t" "cli security status$j"
  add "security-status-none$t" "cli --lab --api 3 security status$j"
  add "security-lock$t" "cli security lock --password-file \$F/pw.txt --yes$j"
  add "security-missing-password$t" "cli security lock --password-file \$F/none.txt --yes$j"
  add "security-cycle$t" "S=\"--lab-state st\"; cli \$S security lock --password-file \$F/pw.txt --yes$j; cli \$S lab power-cycle$j; cli \$S security status$j; cli \$S scan --end 255$j; cli \$S security unlock --password-file \$F/wrong.txt --yes$j; cli \$S --api 1 security unlock --password-stdin --yes$j < \$F/pw.txt; cli \$S -q security status$j"
  add "security-max$t" "S=\"--lab-state st\"; cli \$S security lock --level max --password-file \$F/pw.txt --yes$j; cli \$S lab power-cycle >/dev/null 2>&1; cli \$S security unlock --master --password-file \$F/pw.txt --yes$j; cli \$S security erase --master --password-file \$F/wrong.txt --yes$j"
  add "security-disable$t" "S=\"--lab-state st\"; cli \$S -q security lock --password-file \$F/pw.txt --yes >/dev/null 2>&1; cli \$S security disable --password-file \$F/pw.txt --yes$j"
  add "security-erase$t" "S=\"--profile \$F/quick-erase.profile --lab-state st\"; cli \$S security erase --password-file \$F/pw.txt --yes$j; cli \$S sector read 0$j"
  add "lab-cycle$t" "cli --lab-state st lab power-cycle$j; cli --lab-state st lab power-cycle$j"
  add "lab-state-other$t" "cli --lab-state st -q passport >/dev/null 2>&1; cli --profile \$R/gpt-disk.profile --lab-state st passport$j"
  add "lab-state-damaged$t" "echo junk > st; cli --lab-state st passport$j"
  add "profile-missing$t" "cli --profile none.profile passport$j"
done

# The channel, the bus, sectors and partitions.
for j in "" " --json"; do
  t=${j:+-json}
  add "regs$t" "cli regs$j"
  add "regs-slave$t" "cli --slave regs$j"
  add "regs-after-error$t" "cli -q sector read 1048577 >/dev/null 2>&1; cli regs$j"
  add "pci$t" "cli pci$j"
  add "pci-all$t" "cli pci --all --multifunction$j"
  add "pci-api$t" "cli --lab --api x pci$j"
  add "sector-read$t" "cli sector read 0$j"
  add "sector-read-share$t" "cli sector read 50% --hex$j"
  add "sector-read-size$t" "cli sector read 1M$j"
  add "sector-read-inside$t" "cli sector read 1000B$j"
  add "sector-read-beyond$t" "cli sector read 15728640$j"
  add "sector-read-bad$t" "cli sector read 1048577$j"
  add "sector-read-out$t" "cli sector read 2048 --out s.bin$j; od -An -tx1 s.bin | head -3"
  add "sector-write$t" "cli sector write 5 --in \$F/sector.bin --yes$j; cli sector read 5$j"
  add "sector-write-short$t" "cli sector write 5 --in \$F/short.bin --yes$j"
  add "sector-write-missing$t" "cli sector write 5 --in \$F/none.bin --yes$j"
  add "sector-write-system$t" "cli --lab --api 0 sector write 5 --in \$F/sector.bin --yes$j; cli --lab --api 0 sector write 5 --in \$F/sector.bin --yes --erase-system-disk$j"
  for p in mbr gpt damaged-chain unsigned; do
    add "partitions-$p$t" "cli --profile \$R/$p-disk.profile partitions$j"
    add "partitions-$p-labels$t" "cli --profile \$R/$p-disk.profile partitions --labels$j"
    add "partitions-$p-no-passport$t" "cli --profile \$R/$p-disk.profile partitions --no-passport$j"
  done
  add "partitions-blank$t" "cli partitions$j"
  add "mbr$t" "S=\"--profile \$R/mbr-disk.profile --lab-state st\"; cli \$S mbr off --yes$j; cli \$S mbr off --yes$j; cli \$S partitions$j; cli \$S mbr on --yes$j"
  add "mbr-blank$t" "cli mbr on --yes$j"
  add "mbr-system$t" "cli --lab --api 0 mbr off --yes$j; cli --lab --api 0 mbr off --yes --erase-system-disk$j"
done

# The settings file: "Only non-destructive functions".
ini='mkdir -p "$HOME/.config/tessaron"; printf "[Setup]\nNonDestr=1\n" > "$HOME/.config/tessaron/tsn40.ini"'
for j in "" " --json"; do
  t=${j:+-json}
  add "nondestructive-scan$t" "$ini; cli_ini scan --end 255 --mode write --yes$j"
  add "nondestructive-remap$t" "$ini; cli_ini scan --end 255 --action remap --yes$j"
  add "nondestructive-hpa$t" "$ini; cli_ini hpa --set 50% --yes$j"
  add "nondestructive-sector$t" "$ini; cli_ini sector write 5 --in \$F/sector.bin --yes$j"
  add "nondestructive-security$t" "$ini; cli_ini security lock --password-file \$F/pw.txt --yes$j"
  add "nondestructive-mbr$t" "$ini; cli_ini --profile \$R/mbr-disk.profile mbr off --yes$j"
  add "nondestructive-seek$t" "$ini; cli_ini seek --method bader --count 1 --yes$j"
done

# What changes from one run to the next.
mask() {
  sed -E \
    -e 's/^[0-9]{2}:[0-9]{2}:[0-9]{2} : /T : /' \
    -e 's/(: |\[|, )[0-9]{2}:[0-9]{2}:[0-9]{2} : /\1T : /g' \
    -e 's/"time": "[0-9:]*"/"time": "T"/g' \
    -e 's/CPU frequency: [0-9.]+ MHz/CPU frequency: F MHz/g' \
    -e 's/\([0-9.]+ s, [0-9.]+ MB\/s average\)/(S s, V MB\/s average)/g' \
    -e 's/\([0-9]+:[0-9]{2}:[0-9]{2}, [0-9.]+ MB\/s average\)/(S, V MB\/s average)/g' \
    -e 's/"(time_us|elapsed_s|bytes_per_s|average_ms|min_us|mean_us|p50_us|p99_us|max_us)": [0-9.]+/"\1": N/g' \
    -e 's/"histogram": \[(\[[0-9]+, [0-9]+\](, )?)*\]/"histogram": H/g' \
    -e 's/(min|mean|p50|p99|max) [0-9.]+ (ms|µs|us|s)/\1 X/g' \
    -e 's/(average of the last 64: |Average seek time = )[0-9.]+/\1X/g' \
    -e 's/(Seek timeout error: )[0-9]+ ms/\1X ms/g' \
    -e 's/^(ata .*) [0-9.]+ ms$/\1 X ms/' \
    -e 's/started [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8}/started D/g' \
    -e 's/tessaron-pci\.[A-Za-z0-9]{6}/tessaron-pci.X/g' \
    -e 's/[0-9]+ RPM/R RPM/g; s/"rpm": [0-9]+/"rpm": R/g'
}

# The masked text of one stream of one case.
masked() {  # FILE FLAGS
  if [[ $2 == *seeks* ]]; then
    mask <"$1" | sed -E 's/"seeks": [0-9]+/"seeks": N/g; s/^[0-9]+ seeks/N seeks/'
  elif [[ $2 == *sorted* ]]; then
    mask <"$1" | LC_ALL=C sort
  else
    mask <"$1"
  fi
}

run_case() {  # BIN SCRIPT OUTDIR
  local dir="$work/run"
  rm -rf "$dir"
  mkdir -p "$dir/home" "$dir/tmp"
  (
    cd "$dir" || exit 99
    export BIN="$1" F="$fixtures" R="$res" HOME="$dir/home" TMPDIR="$dir/tmp"
    cli() { "$BIN" --dir "$PWD/logs" --no-settings "$@"; }
    cli_ini() { "$BIN" --dir "$PWD/logs" "$@"; }
    eval "$2"
  ) >"$3.out" 2>"$3.err" </dev/null
  echo $? >"$3.status"
}

failed=0
compared=0
for i in "${!names[@]}"; do
  name=${names[$i]}
  if [ -n "$only" ] && ! grep -qE -- "$only" <<<"$name"; then continue; fi
  compared=$((compared + 1))
  mkdir -p "$work/old" "$work/new"
  run_case "$old" "${scripts[$i]}" "$work/old/$name"
  run_case "$new" "${scripts[$i]}" "$work/new/$name"
  same=1
  for part in status out err; do
    a="$work/old/$name.$part" b="$work/new/$name.$part" f=${flags[$i]}
    if ! cmp -s <(masked "$a" "$f") <(masked "$b" "$f"); then
      [ $same -eq 1 ] && echo "DIFFERS: $name: ${scripts[$i]}"
      same=0
      diff <(masked "$a" "$f") <(masked "$b" "$f") | head -20 | sed "s/^/  $part: /"
    fi
  done
  [ $same -eq 1 ] || failed=$((failed + 1))
done
echo "$compared cases compared, $failed differ"
[ $failed -eq 0 ]
