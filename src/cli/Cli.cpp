#include "cli/Cli.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>

#include "app/Platform.h"
#include "app/Startup.h"
#include "device/Api.h"
#include "device/Ata.h"
#include "device/AtaPath.h"
#include "forms/PciScan.h"
#include "forms/Selection.h"
#include "forms/PassportForm.h"
#include "forms/PassportView.h"
#include "driveinfo/Smart.h"
#include "forms/SmartControl.h"
#include "lab/Lab.h"
#include "lab/LabState.h"
#include "platform/RegularFile.h"
#include "service/DriveControl.h"
#include "service/Hpa.h"
#include "service/PowerAdapter.h"
#include "service/SectorEditor.h"
#include "service/Partitions.h"
#include "service/Security.h"
#include "shell/Format.h"
#include "shell/IniFile.h"
#include "shell/OemCodePage.h"
#include "shell/RegisterLeds.h"
#include "shell/Secret.h"
#include "shell/Shell.h"
#include "surface/MapCompare.h"
#include "surface/ScanControl.h"
#include "surface/ScanMap.h"
#include "surface/SeekControl.h"

#ifndef TESSARON_VERSION
#define TESSARON_VERSION "unknown"
#endif

namespace tsn {

namespace {

constexpr const char* kCommands[] = {"passport", "devices", "smart", "scan",     "control",
                                     "seek",     "aam",     "hpa",   "security", "lab",
                                     "regs",     "pci",     "power", "sector",
                                     "partitions", "mbr", "compare"};

constexpr const char* kHelp =
    "usage: tessaron-cli [options] COMMAND [command options]\n"
    "\n"
    "Tests a hard drive through its ATA commands: its identity (the passport),\n"
    "its SMART data and self-tests, and a timed scan of its surface. Without\n"
    "--api or --pio it works on a virtual drive, so nothing on this machine is\n"
    "touched.\n"
    "\n"
    "commands:\n"
    "  passport            read and decode the drive's IDENTIFY data\n"
    "  devices             list the drives that --api can name\n"
    "  smart               read SMART attributes and status, or start a self-test\n"
    "  scan                scan the surface block by block, timing every block\n"
    "  control WHAT        sleep, recalibrate, reset, switch the write cache or the\n"
    "                      look-ahead on or off, or measure the spindle speed\n"
    "  seek                time random accesses in a range (seek, verify or read),\n"
    "                      or make sectors unreadable on purpose (bader)\n"
    "  aam                 read or set the drive's acoustic management level\n"
    "  hpa                 read the native size, or hide sectors above a new size\n"
    "  security WHAT       the drive's ATA password: status, lock, unlock,\n"
    "                      disable or erase\n"
    "  lab power-cycle     switch the virtual drive off and on (with --lab-state)\n"
    "  regs                read the channel's seven task-file registers once (not\n"
    "                      with --api)\n"
    "  pci                 list the ATA/SATA/RAID controllers on the PCI bus with\n"
    "                      the ports of their channels\n"
    "  power on|off|status switch the drive's external power adapter (ports only)\n"
    "  sector read|write   read one sector as a hex dump or into a file, or write\n"
    "                      one from a file of 512 bytes\n"
    "  partitions          list the partitions of the MBR and its extended boot\n"
    "                      records, or of the GUID partition table\n"
    "  mbr on|off          switch the MBR's boot signature on (55h AAh) or off\n"
    "  compare OLD NEW     compare two scan maps of a drive: blocks that became\n"
    "                      bad, slower or recovered\n"
    "  'tessaron-cli COMMAND --help' describes a command and its options.\n"
    "\n"
    "which drive:\n"
    "  --lab               the virtual drive (the default without --api or --pio)\n"
    "  --profile FILE      the virtual drive described in FILE\n"
    "  --lab-state FILE    the virtual drive keeps its state in FILE from one run\n"
    "                      to the next (made by the first run; see 'lab --help')\n"
    "  --api N|NAME        a drive through the kernel: number N as 'devices' lists\n"
    "                      it, or a device name (sdb, /dev/sdb, sdb1); with --lab,\n"
    "                      the virtual drive through its kernel-like interface;\n"
    "                      scan takes several (--api sdb --api sdc) and scans\n"
    "                      them at once\n"
    "  --pio               the IDE channel's ports directly (needs root); the\n"
    "                      secondary channel 170h/376h unless told otherwise\n"
    "  --base HEX --alt HEX  another channel for --pio: command and control ports\n"
    "  --primary           allow the primary channel 1F0h/3F6h with --pio\n"
    "  --slave             the slave device of the channel (--pio)\n"
    "  --lba48             48-bit LBA commands with --pio (needed above 128 GiB on\n"
    "                      drives without a host protected area)\n"
    "\n"
    "general options:\n"
    "  --json              print one JSON object on standard output (scan: one\n"
    "                      per block, then a summary); errors are objects too\n"
    "  -q, --quiet         no log lines and no progress line on standard error\n"
    "  --trace             one line per ATA command on standard error: registers in\n"
    "                      and out, time (also with -q)\n"
    "  --dir DIR           keep the log folder (LOGS) in DIR; DIR must be writable\n"
    "                      (default: the program's folder)\n"
    "  --no-settings       do not read the settings file (tsn40.ini, next to the\n"
    "                      program or in ~/.config/tessaron)\n"
    "  -h, --help          this help\n"
    "  --version           the program's version\n"
    "\n"
    "Data (tables, JSON) go to standard output; log lines, trace lines, the\n"
    "progress line and errors to standard error.\n"
    "Exit status: 0 done (a scan without warnings or errors), 1 failed or found\n"
    "warnings or errors, 2 usage error, 130 stopped by Ctrl-C.\n";

constexpr const char* kPassportHelp =
    "usage: tessaron-cli [options] passport [--file FILE] [--json]\n"
    "\n"
    "Reads the drive's IDENTIFY data and prints it decoded: model, serial number,\n"
    "firmware, capacity, geometry and features.\n"
    "\n"
    "  --file FILE         decode a saved raw passport (512 bytes) instead\n"
    "  --json              one object: \"ok\", \"log\", \"identity\" (every decoded\n"
    "                      field) and \"rows\" (the printed list)\n"
    "Options that pick the drive: see 'tessaron-cli --help'.\n";

constexpr const char* kDevicesHelp =
    "usage: tessaron-cli [options] devices [--json]\n"
    "\n"
    "Lists the drives, numbered as --api N takes them, with their size, model\n"
    "and kind (ATA, other, logical or unusable): the kernel's drives with --api\n"
    "(tessaron-cli --api 0 devices), else the virtual ones.\n"
    "\n"
    "  --json              one object: {\"ok\", \"devices\": [{\"drive\", \"name\",\n"
    "                      \"kind\", \"bytes\", \"sectors\", \"sectorBytes\",\n"
    "                      \"sizeText\", \"note\"}]}\n";

constexpr const char* kSmartHelp =
    "usage: tessaron-cli [options] smart [--file FILE] [--json]\n"
    "       tessaron-cli [options] smart --test NAME [--json]\n"
    "\n"
    "Reads the SMART attributes, thresholds, test states and SMART RETURN STATUS.\n"
    "\n"
    "  --file FILE         decode a saved raw SMART block (512 bytes) instead\n"
    "  --test NAME         start a self-test first: short, extended, offline,\n"
    "                      conveyance, short-captive or extended-captive; or\n"
    "                      abort the running one; the exit status says whether\n"
    "                      the drive took the command\n"
    "  --json              one object with the attributes, the test states, the\n"
    "                      status and the raw blocks\n"
    "A drive without SMART gives status Unknown and exit status 1.\n"
    "Options that pick the drive: see 'tessaron-cli --help'.\n";

constexpr const char* kScanHelp =
    "usage: tessaron-cli [options] scan [scan options]\n"
    "\n"
    "Scans the drive from --start to --end block by block, times every block and\n"
    "sorts good blocks into six time classes (1 fastest to 6 slowest); bad blocks\n"
    "are logged and counted as errors, blocks of class 5 and 6 as warnings.\n"
    "\n"
    "scan options:\n"
    "  --start LBA         first sector (default 0)\n"
    "  --end LBA           last sector, inclusive (default the drive's last one)\n"
    "                      LBA is a sector number, a size (K, M, G, T for KiB,\n"
    "                      MiB, GiB, TiB: 100M, 100MB and 100MiB alike) or a share\n"
    "                      of the drive (50%). --start 1M begins at the sector at\n"
    "                      1 MiB; --end 1M ends at the last sector below 1 MiB,\n"
    "                      --end 100% at the drive's last sector. A range beyond\n"
    "                      the drive is an error.\n"
    "  --block N           sectors per block (default 256)\n"
    "  --mode M            verify (default: the drive checks its sectors, no data\n"
    "                      is moved), read, or write (erases the range)\n"
    "  --yes               answer Yes to \"User data will be lost!\"; a write scan\n"
    "                      without it is refused and nothing is written\n"
    "  --erase-system-disk answer Yes to \"!!! SYSTEM DISK ERASING !!!\", asked\n"
    "                      before a write scan of a system disk (never implied\n"
    "                      by --yes); a device in use is refused either way\n"
    "  --action A          what a bad block gets in a verify or read scan: ignore\n"
    "                      (default), remap (its first unreadable sector is\n"
    "                      overwritten with a marker so that the drive reassigns\n"
    "                      it; the scan goes on after it), erase (the block is\n"
    "                      overwritten with zeros and verified) or restore (as\n"
    "                      ignore). Each sets its time-out (1000, 200, 250 ms)\n"
    "                      unless --timeout is given; remap and erase need --yes\n"
    "  --defectoscope      verify scans on the ports: a bad block is read sector\n"
    "                      by sector and the bad or slow sector is reported\n"
    "                      (time-out 250 ms unless --timeout is given)\n"
    "  --ddd               write scans through --api: write 55AAh words, read\n"
    "                      them back and report a block whose data came back\n"
    "                      changed (mark D)\n"
    "  --lba-stamp         write scans through --api: each sector starts with\n"
    "                      its LBA, the time and the date\n"
    "  --long-write        write scans on the ports: every sector is read and\n"
    "                      rewritten as it stands with READ LONG and WRITE LONG\n"
    "                      (28-bit); a drive that refuses them gets nothing\n"
    "                      written and its blocks count as errors\n"
    "  --order O           forward (default), reverse, random or butterfly (from\n"
    "                      both ends towards the middle)\n"
    "  --random-time H:MM  how long a random scan runs (default 0:10); goes with\n"
    "                      --order random only\n"
    "  --timeout MS|never  a block not done within MS milliseconds is counted as\n"
    "                      a time-out, an error (default 10000); with --pio the\n"
    "                      command is also abandoned and the drive reset, with\n"
    "                      --api the kernel finishes it first\n"
    "  --timer T           block timing with --pio: rdtsc (0.1 ms steps) or\n"
    "                      mmtimer (1 ms steps, the default)\n"
    "  --end-action A      after the last block: end (default), stop-spindle,\n"
    "                      loop (scan again until Ctrl-C or --loops passes),\n"
    "                      power-off (the drive's external power adapter, ports\n"
    "                      only), or shutdown (the virtual machine only, where\n"
    "                      it is recorded, never done)\n"
    "  --loops N           with --end-action loop: stop after N passes\n"
    "  --json              one object per block: {\"lba\", \"sectors\", \"time_us\",\n"
    "                      \"class\", \"status\", \"mark\"}, then a summary object\n"
    "                      (several drives: each object also has \"drive\")\n"
    "  --map FILE          keep a map of the scan in FILE, in the rescue tools'\n"
    "                      mapfile format (\"pos size status\" in hexadecimal bytes;\n"
    "                      ? not tried, + read, * a failed block, - a bad\n"
    "                      sector), written atomically every 30 s and at the\n"
    "                      end, and the block objects of --json (their times:\n"
    "                      which blocks were slow) in FILE.jsonl. An existing\n"
    "                      FILE is refused without --resume or --force. With\n"
    "                      several drives FILE names each drive's map: {drive}\n"
    "                      in it is replaced by the drive's name, else -NAME\n"
    "                      goes before the extension\n"
    "  --resume            continue the scan of --map FILE: its range, block size\n"
    "                      and mode are used and only what it left untried is\n"
    "                      scanned, forward; options given again must agree\n"
    "                      with the map; a map of another drive (model,\n"
    "                      serial or size) is refused\n"
    "  --force             with --map: replace an existing map and its sidecar\n"
    "  --narrow-failed     verify and read scans: after a block that fails, its\n"
    "                      sectors are tried one by one, once, so that the map\n"
    "                      marks the bad sectors (-) and the others read (+)\n"
    "  --slow-ms MS        with --map: a block that read in MS milliseconds or\n"
    "                      more is slow in the sidecar and the log (default:\n"
    "                      time class 5 and 6)\n"
    "\n"
    "Log lines go to standard error as they come; on a terminal a progress line\n"
    "(percent, position, speed, elapsed and remaining time, errors) follows the\n"
    "scan there too. The results line ends with the elapsed time and the average\n"
    "speed. Ctrl-C stops the scan; its results line is still written.\n"
    "Several drives (--api sdb --api sdc) are scanned at once, one worker each:\n"
    "one progress line per drive on a terminal, one results line and map each.\n"
    "Exit status: 0 no warnings and no errors, 1 warnings, errors or a refused\n"
    "start (on any drive), 2 usage error (a range beyond the drive included),\n"
    "130 Ctrl-C.\n"
    "Options that pick the drive: see 'tessaron-cli --help'.\n";

constexpr const char* kCompareHelp =
    "usage: tessaron-cli compare OLD NEW [--json]\n"
    "\n"
    "Compares two scan maps of a drive (made by 'scan --map'), the older first:\n"
    "the ranges that became bad, the blocks that became slower by a time class\n"
    "or more (by the maps' sidecars, OLD.jsonl and NEW.jsonl; without them, good\n"
    "ranges that turned slow), and the ranges that recovered, with totals.\n"
    "Maps of drives of different sizes are refused; maps that name different\n"
    "drives get a warning. Maps of other tools in the same format are read too.\n"
    "  --json              one object: \"became_bad\", \"slower\", \"recovered\"\n"
    "                      (lists of {\"lba\", \"sectors\", \"from\", \"to\"}),\n"
    "                      \"totals\", \"warning\"\n"
    "Exit status: 0 nothing became bad or slower, 1 something did, 2 a map\n"
    "that cannot be read or compared.\n";

constexpr const char* kControlHelp =
    "usage: tessaron-cli [options] control WHAT [--json]\n"
    "\n"
    "Sends one drive control command and logs its result, as the buttons of the\n"
    "window's drive control group do. WHAT is one of:\n"
    "  sleep               STANDBY IMMEDIATE: spin the drive down (a device without\n"
    "                      ATA gets the SCSI stop)\n"
    "  recalibrate         RECALIBRATE (10h), or a read of LBA 0 where the\n"
    "                      kernel's path cannot send it\n"
    "  reset               a soft reset of the IDE channel's device; only on the\n"
    "                      ports (--pio, or the lab without --api): with --api it\n"
    "                      is a usage error\n"
    "  write-cache on|off  SET FEATURES 02h / 82h\n"
    "  look-ahead on|off   SET FEATURES AAh / 55h (the read cache)\n"
    "  rpm                 measure the spindle speed: single-sector reads with\n"
    "                      the look-ahead off for 3.7 s; the look-ahead is switched\n"
    "                      on again afterwards, also after a failed read or\n"
    "                      Ctrl-C. Prints the figure (\"7200 RPM\")\n"
    "\n"
    "On the ports the passport is read again after a cache command, so that the\n"
    "log shows the drive as it is now.\n"
    "  --json              one object: \"command\", \"ok\", \"error\" (when not ok),\n"
    "                      \"rpm\" (rpm only: the figure or null) and \"log\"\n"
    "Exit status: 0 done, 1 the drive refused or failed (rpm: also when the\n"
    "look-ahead could not be switched on again), 2 usage error, 130 Ctrl-C.\n"
    "Options that pick the drive: see 'tessaron-cli --help'.\n";

constexpr const char* kSeekHelp =
    "usage: tessaron-cli [options] seek --count N|--time H:MM [seek options]\n"
    "\n"
    "Sends one command after another to random sectors between --start and\n"
    "--end and times how long the drive takes to become ready after each: the\n"
    "access time. Every 64 accesses the average is logged; every 4000 the\n"
    "temperature (SMART attribute 194) is read and logged. The test stops after\n"
    "--count accesses or --time, or at the first access that takes longer than\n"
    "--limit or that the drive fails; then the drive is spun down, as the window's\n"
    "test does.\n"
    "\n"
    "seek options:\n"
    "  --start LBA         first sector of the range (default 0)\n"
    "  --end LBA           last sector (default the drive's last one); the forms\n"
    "                      of 'scan --help'. Accesses go to --start .. --end - 1,\n"
    "                      or to --start alone when the two are equal\n"
    "  --method M          seek (SEEK, 70h: the heads move, no data; through --api\n"
    "                      as ATA pass-through where the device takes it), verify\n"
    "                      (READ VERIFY of one sector), read (READ SECTORS of one\n"
    "                      sector), or bader (the ports only: each sector is read\n"
    "                      and written back with WRITE LONG and a wrong ECC, so it\n"
    "                      becomes unreadable; needs --yes). Default: seek on the\n"
    "                      ports, read through --api\n"
    "  --limit MS          the longest access allowed, 1 to 100000 ms (default 250)\n"
    "  --count N           stop after N accesses\n"
    "  --time H:MM         stop after this time (0:01 to 23:59)\n"
    "  --no-thermo         do not read the temperature\n"
    "  --timer T           waiting on the ports: rdtsc (polls in 0.1 ms steps) or\n"
    "                      mmtimer (1 ms timer; the default)\n"
    "  --yes               answer Yes to \"User data will be lost!\" (bader)\n"
    "  --json              one summary object: \"seeks\", \"average_ms\" (the last\n"
    "                      64-access average), \"min_us\", \"mean_us\", \"p50_us\",\n"
    "                      \"p99_us\", \"max_us\", \"histogram\" ([from_us, count]\n"
    "                      per bin, bins 1/16 of a power of two wide),\n"
    "                      \"temperature\", \"error\" (null or {\"kind\", \"lba\",\n"
    "                      \"text\"}) and \"log\"\n"
    "\n"
    "Without --json a summary follows on standard output: the number of accesses,\n"
    "min, mean, median (p50), p99 and max access time, the temperature, and the\n"
    "error with its LBA. Percentiles are exact to one bin (6.25 %).\n"
    "Exit status: 0 done without error, 1 a time-out, a drive error or a refused\n"
    "start, 2 usage error, 130 Ctrl-C.\n"
    "Options that pick the drive: see 'tessaron-cli --help'.\n";

constexpr const char* kAamHelp =
    "usage: tessaron-cli [options] aam [--set N|--min|--off] [--json]\n"
    "\n"
    "Reads the drive's automatic acoustic management level from its passport, or\n"
    "sets it with SET FEATURES and reads it back:\n"
    "  --set N             level N, 128 (quietest, slowest seeks) to 254 (fastest)\n"
    "  --min               the quietest level, 128\n"
    "  --off               switch acoustic management off (the drive's fastest)\n"
    "Prints the level as the drive reports it (\"MIN\", \"MAX\", \"OFF\" or the\n"
    "number). --json: one object with \"supported\", \"value\", \"text\", \"ok\" and\n"
    "\"log\".\n"
    "Exit status: 0 done, 1 the drive has no acoustic management or refused the\n"
    "level, 2 usage error.\n"
    "Options that pick the drive: see 'tessaron-cli --help'.\n";

constexpr const char* kHpaHelp =
    "usage: tessaron-cli [options] hpa [--native] [--set SIZE [--volatile] --yes] [--json]\n"
    "\n"
    "Reads the drive's user size (its passport) and its native size (READ NATIVE\n"
    "MAX ADDRESS): the sectors between them are the host protected area.\n"
    "  --native            print the native size only\n"
    "  --set SIZE          make SIZE sectors the user size (SET MAX ADDRESS, always\n"
    "                      right after READ NATIVE MAX ADDRESS); SIZE is sectors\n"
    "                      (131072134), a size (100M, 204G) or a share of the\n"
    "                      native size (17%; 100% removes the hidden area)\n"
    "  --volatile          only until the drive is next switched off (default: kept)\n"
    "  --yes               needed with --set: it changes what the system can use\n"
    "A size above the native one, or without the 48-bit setting (--lba48 on the\n"
    "ports) above 268435456 sectors, is a usage error: nothing is sent. A drive\n"
    "takes one kept SET MAX per power cycle. The first line gives the user size\n"
    "before and after, or says it did not change. Refused under \"Only\n"
    "non-destructive functions\" of the settings file.\n"
    "--json: one object with \"user_sectors\", \"user_sectors_before\" (--set),\n"
    "\"native_sectors\", \"hidden_sectors\", \"ok\" and \"log\".\n"
    "Exit status: 0 done, 1 the drive refused or has no HPA, 2 usage error.\n"
    "Options that pick the drive: see 'tessaron-cli --help'.\n";

constexpr const char* kSecurityHelp =
    "usage: tessaron-cli [options] security status|lock|unlock|disable|erase\n"
    "                    [--password-file FILE|--password-stdin] [--master]\n"
    "                    [--level high|max] [--yes] [--erase-system-disk] [--json]\n"
    "\n"
    "The drive's ATA security:\n"
    "  status              supported, enabled, locked, frozen, attempts expired,\n"
    "                      level and the erase time, from the passport\n"
    "  lock                set the password (SECURITY SET PASSWORD); the drive locks\n"
    "                      at its next power-on\n"
    "  unlock              unlock with the password, then remove it (SECURITY UNLOCK\n"
    "                      and DISABLE PASSWORD)\n"
    "  disable             remove the password (SECURITY DISABLE PASSWORD)\n"
    "  erase               erase every user sector: sets the given password as\n"
    "                      Master and as User at level Maximum, then SECURITY ERASE\n"
    "                      UNIT with it; waits until the drive has finished\n"
    "  erase --master      erase a drive locked at level Maximum with its Master\n"
    "                      password\n"
    "The password is never taken on the command line: --password-file FILE reads\n"
    "the first line of FILE, --password-stdin the first line of the standard input\n"
    "(at most 32 bytes; the line end is not part of it). It is sent as the 32-byte\n"
    "password field, padded with zeros, and never printed or logged.\n"
    "  --master            the Master password (default: User)\n"
    "  --level high|max    the security level of lock (default: high)\n"
    "  --yes               needed by every command but status\n"
    "  --erase-system-disk answer Yes to \"!!! SYSTEM DISK ERASING !!!\"\n"
    "lock, unlock, disable and erase are refused under \"Only non-destructive\n"
    "functions\" of the settings file.\n"
    "--json: one object with \"ok\", the state after the command and \"log\".\n"
    "Exit status: 0 done, 1 refused or failed, 2 usage error.\n"
    "Options that pick the drive: see 'tessaron-cli --help'.\n";

constexpr const char* kPciHelp =
    "usage: tessaron-cli [options] pci [--all] [--multifunction] [--json]\n"
    "\n"
    "Scans PCI buses 0-10 for storage controllers (IDE, RAID and other mass\n"
    "storage) and lists each controller's two channels with their command-block\n"
    "base port and alternate-status port, the ports --base and --alt take. An\n"
    "IDE controller in compatibility mode shows the legacy channels 1F0/3F6 and\n"
    "170/376. Nothing is written to the bus.\n"
    "\n"
    "Without --api or --pio the virtual machine's bus is scanned. With --pio\n"
    "configuration space is read through ports CF8h/CFCh (root only); with\n"
    "--api, or when port access is refused, it is read from the kernel's files\n"
    "under /sys/bus/pci/devices (no root needed; --api names no drive here, any\n"
    "value will do). The output says which of the two was read.\n"
    "\n"
    "options:\n"
    "  --all               list every PCI function, not only storage controllers\n"
    "  --multifunction     look at all eight functions of every device, also of\n"
    "                      one whose header says it has only one\n"
    "  --json              print the result as a JSON object\n";

constexpr const char* kLabHelp =
    "usage: tessaron-cli [options] --lab-state FILE lab power-cycle [--json]\n"
    "\n"
    "With --lab-state FILE the virtual drive lives on from one run to the next:\n"
    "each run loads its state from FILE (a new FILE is made at the end of the\n"
    "first run) and saves it back at the end of the command, also after a\n"
    "failure or Ctrl-C. FILE keeps the media, the defects, the host protected\n"
    "area, the security state and passwords, and SMART; it is readable by its\n"
    "owner only and belongs to the drive profile it was made with. Between runs\n"
    "the drive counts as switched on: what does not survive a power-off (a\n"
    "volatile max address, an unlocked drive, the write cache and look-ahead\n"
    "settings) stays as the last run left it, until:\n"
    "  power-cycle         switch the drive off and on: a volatile max address is\n"
    "                      lost, a drive with a user password comes up locked,\n"
    "                      the settings go back to their power-on values, an\n"
    "                      erase still running is lost. Prints \"The lab drive was\n"
    "                      switched off and on.\"\n"
    "  --json              one object: {\"ok\": true, \"command\": \"power-cycle\"}\n"
    "Exit status: 0 done, 1 the state could not be saved, 2 usage error or a\n"
    "state file that cannot be used (damaged, or of another drive).\n";

constexpr const char* kRegsHelp =
    "usage: tessaron-cli [options] regs [--json]\n"
    "\n"
    "Reads the seven task-file registers of the selected channel once, base + 1\n"
    "to base + 7: error, sector count, LBA low, LBA mid, LBA high, device and\n"
    "status, in hexadecimal, with the names of the status bits that are set and,\n"
    "when the status has ERR, those of the error register. Nothing is written\n"
    "to the drive; reading the status register\n"
    "acknowledges a pending interrupt. While BUSY is set the drive owns the\n"
    "registers and only the status means anything. Works on the ports only (the\n"
    "lab's, or with --pio the machine's); with --api it is a usage error.\n"
    "  --json              one object: {\"ok\", \"base\", \"busy\", \"registers\":\n"
    "                      {\"error\", \"count\", \"lbaLow\", \"lbaMid\", \"lbaHigh\",\n"
    "                      \"device\", \"status\"} as numbers, \"statusBits\",\n"
    "                      \"errorBits\"}\n"
    "Exit status: 0 read, 1 no port access, 2 usage error.\n"
    "Options that pick the channel: see 'tessaron-cli --help'.\n";

constexpr const char* kPowerHelp =
    "usage: tessaron-cli [options] power on|off|status [--json]\n"
    "\n"
    "Switches the drive's supply through an external power adapter on the port\n"
    "at the channel's base + 16h (186h on the secondary channel): 01h written\n"
    "switches it on, 00h off, and the port is read back. A port that does not\n"
    "read back what was written has no adapter behind it (\"Adaptor PC3000 not\n"
    "found\"). status reads the port only: 00h is off, any other value on (an\n"
    "empty port reads FFh). Ports only: the lab's, or with --pio the machine's;\n"
    "with --api the adapter is not reached.\n"
    "  --json              one object: {\"ok\", \"port\", \"value\", \"power\":\n"
    "                      \"on\" or \"off\"} (status), {\"ok\", \"power\",\n"
    "                      \"error\", \"log\"} (on, off)\n"
    "Exit status: 0 done, 1 no adapter answered or no port access, 2 usage\n"
    "error.\n";

constexpr const char* kSectorHelp =
    "usage: tessaron-cli [options] sector read LBA [--out FILE | --hex] [--json]\n"
    "       tessaron-cli [options] sector write LBA --in FILE --yes\n"
    "\n"
    "read: reads one 512-byte sector and prints it as a hex dump (16 bytes a\n"
    "line: offset, bytes, and the characters in the DOS code page) or writes it\n"
    "to FILE. write: writes FILE, which must hold exactly 512 bytes, to the\n"
    "sector, reads it back and compares. LBA is a sector number, a size (100M:\n"
    "the sector at 100 MiB) or a share of the drive (17%); anything else, or a\n"
    "sector beyond the drive, is a usage error.\n"
    "\n"
    "options:\n"
    "  --out FILE          read: the sector's bytes into FILE (replaced whole)\n"
    "  --hex               read: the hex dump (the default without --out)\n"
    "  --in FILE           write: the 512 bytes to write\n"
    "  --yes               write: confirm the write (nothing is written without it)\n"
    "  --erase-system-disk write: also when the drive holds the running system\n"
    "  --json              one object: {\"ok\", \"lba\", \"hex\" (read), \"written\"\n"
    "                      (write), \"error\", \"log\"}\n"
    "The write is refused while \"Only non-destructive functions\" is on in the\n"
    "settings file.\n"
    "Exit status: 0 done, 1 the sector could not be read or written, or read\n"
    "back different, 2 usage error.\n";

constexpr const char* kPartitionsHelp =
    "usage: tessaron-cli [options] partitions [--json] [--labels] [--no-passport]\n"
    "\n"
    "Reads the master boot record (LBA 0) and follows the chain of extended boot\n"
    "records, listing every partition with its number, boot flag, type, first\n"
    "and last LBA and size; extended entries are followed, not listed. When the\n"
    "MBR is protective (type EEh) the GUID partition table is read instead: the\n"
    "header at LBA 1 and its backup at the last LBA, both CRC32s checked; the\n"
    "log says which copy was used and where the two disagree. A chain that\n"
    "leads back to a table already read or beyond the disk ends there, with a\n"
    "log line; the partitions found so far are kept. Nothing is written.\n"
    "\n"
    "  --labels            read each partition's FAT volume label into the Name\n"
    "                      column (GPT: the entry's own name when it has one)\n"
    "  --no-passport       do not read the passport first: no free-space row, and\n"
    "                      no check against the disk's size\n"
    "  --json              one object: \"ok\", \"scheme\" (\"mbr\", \"gpt\" or null),\n"
    "                      \"signature\" (the MBR's word at byte 510, hex),\n"
    "                      \"gpt\" (\"copy\", \"diskGuid\") or null, \"partitions\"\n"
    "                      ({\"n\", \"boot\", \"system\", \"type\", \"typeGuid\",\n"
    "                      \"start\", \"end\", \"sectors\", \"size\", \"name\",\n"
    "                      \"free\"} per row; \"name\" is null for none), and\n"
    "                      \"log\"\n"
    "Without --json the list is printed as \"Copy to clipboard\" puts it: the free-\n"
    "space row (after the partition that ends highest, up to the last LBA, or on\n"
    "a GPT disk the last usable LBA) ends it. Partitions that overlap are a\n"
    "damaged table.\n"
    "Exit status: 0 listed, 1 no partition found, a read error or a damaged\n"
    "table (the log says what; the rows found are still printed), 2 usage error.\n"
    "Options that pick the drive: see 'tessaron-cli --help'.\n";

constexpr const char* kMbrHelp =
    "usage: tessaron-cli [options] mbr on|off --yes [--erase-system-disk] [--json]\n"
    "\n"
    "Switches the boot signature of the master boot record (the word at byte 510\n"
    "of LBA 0): off writes 00h 00h, so that a system sees the disk as not\n"
    "partitioned; on writes 55h AAh back. Nothing else of the disk changes. The\n"
    "passport is read first; a signature already at its target is not written.\n"
    "  --yes               needed: the command writes to the drive\n"
    "  --erase-system-disk answer Yes to the question asked before the MBR of a\n"
    "                      system disk is changed (\"!!! WARNING! DEACTIVATED\n"
    "                      SYSTEM DISK ???\"); never implied by --yes\n"
    "  --json              one object: \"ok\", \"command\", \"before\" and \"after\"\n"
    "                      (the signature, hex), \"written\" and \"log\"\n"
    "Refused under \"Only non-destructive functions\" of the settings file.\n"
    "Exit status: 0 done, 1 refused or failed, 2 usage error.\n"
    "Options that pick the drive: see 'tessaron-cli --help'.\n";

const char* HelpFor(const std::string& command) {
    if (command == "power") return kPowerHelp;
    if (command == "sector") return kSectorHelp;
    if (command == "partitions") return kPartitionsHelp;
    if (command == "mbr") return kMbrHelp;
    if (command == "compare") return kCompareHelp;
    if (command == "regs") return kRegsHelp;
    if (command == "passport") return kPassportHelp;
    if (command == "devices") return kDevicesHelp;
    if (command == "smart") return kSmartHelp;
    if (command == "scan") return kScanHelp;
    if (command == "control") return kControlHelp;
    if (command == "seek") return kSeekHelp;
    if (command == "aam") return kAamHelp;
    if (command == "hpa") return kHpaHelp;
    if (command == "security") return kSecurityHelp;
    if (command == "lab") return kLabHelp;
    if (command == "pci") return kPciHelp;
    return kHelp;
}

bool IsCommand(const std::string& word) {
    return std::find_if(std::begin(kCommands), std::end(kCommands),
                        [&](const char* c) { return word == c; }) != std::end(kCommands);
}

struct Options {
    bool lab = false;
    bool pio = false;
    bool apiGiven = false;  // --api, even with an empty value
    std::string api;
    std::vector<std::string> apis;  // every --api, in order
    std::string commandLine;  // as given, for the map's header
    std::string profile;
    std::string labState;
    std::string base, alt;
    bool primary = false;
    bool slave = false;
    bool lba48 = false;
    std::string dir;
    bool noSettings = false;
    std::string command;
    bool json = false;
    bool quiet = false;
    bool trace = false;
    bool help = false;
    bool version = false;
    std::string file;
    std::string test;  // smart --test
    // scan
    std::string start, end, block, mode, order, timeout, randomTime, endAction, timer;
    int loops = 0;  // 0: a loop test runs until stopped
    bool yes = false;
    bool eraseSystemDisk = false;
    std::string action;  // defect action
    bool defectoscope = false, ddd = false, lbaStamp = false, longWrite = false;
    std::string map, slowMs;
    bool resume = false, force = false, narrowFailed = false;
    std::vector<std::string> words;  // control WHAT [on|off], lab WHAT
    // seek
    std::string method, limit, count, time;
    bool noThermo = false;
    // aam, hpa
    std::string setValue;  // --set: aam's level, hpa's size
    bool aamMin = false, aamOff = false;
    bool native = false, volatileSize = false;
    // security
    std::string passwordFile;
    bool passwordStdin = false, master = false;
    std::string level;
    // pci
    bool pciAll = false, pciMultiFunction = false;
    // sector
    std::string inFile, outFile;
    bool hexDump = false;
    // partitions
    bool labels = false, noPassport = false;
};

// Values of the scan options, by the item index of their control.
constexpr const auto& kScanModes = kScanModeNames;
constexpr const char* kScanOrders[] = {"forward", "reverse", "random", "butterfly"};
constexpr const char* kDefectActions[] = {"ignore", "remap", "erase", "restore"};
// EndScanVarBox items.
struct CliEndAction {
    const char* name;
    int item;
};
constexpr CliEndAction kEndActions[] = {
    {"end", 0}, {"stop-spindle", 1}, {"loop", 2}, {"power-off", 3}, {"shutdown", 4}};

template <size_t N>
int IndexOf(const char* const (&names)[N], const std::string& value) {
    for (size_t i = 0; i < N; ++i)
        if (value == names[i]) return int(i);
    return -1;
}

int EndActionItem(const std::string& name) {
    for (const auto& e : kEndActions)
        if (name == e.name) return e.item;
    return -1;
}

bool AllDigits(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// "H:MM" of the random-scan time picker (1 minute to 23:59); minutes or -1.
int ParseHoursMinutes(const std::string& text) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return -1;
    const std::string h = text.substr(0, colon), m = text.substr(colon + 1);
    if (!AllDigits(h) || h.size() > 2 || !AllDigits(m) || m.size() != 2) return -1;
    const int hours = std::stoi(h), minutes = std::stoi(m);
    if (hours > 23 || minutes > 59 || hours * 60 + minutes == 0) return -1;
    return hours * 60 + minutes;
}

// smart --test NAME: the SmScanBox item (or the vendor subcommand) it starts.
struct CliSmartTest {
    const char* name;
    int choice;
    int vendorSubcommand;
};
constexpr CliSmartTest kCliSmartTests[] = {
    {"offline", 0, 0},       {"short", 1, 0},          {"extended", 2, 0},
    {"conveyance", kVendorSpecificChoice, 3},          {"short-captive", 4, 0},
    {"extended-captive", 5, 0},
};

const CliSmartTest* FindCliSmartTest(const std::string& name) {
    for (const auto& c : kCliSmartTests)
        if (name == c.name) return &c;
    return nullptr;
}

// Why a command for the ports cannot run: the reason the start was given.
std::string NoPortAccess(const App& a) {
    const std::string& why = a.ctx.portAccessRefusal;
    if (why.empty()) return "port access not granted; run as root or use --lab";
    return "port access not granted: " + why + "; --lab works on the virtual drive";
}

std::string JsonLog(const App& a) {
    std::string s = "[";
    bool first = true;
    for (const auto& it : a.fm.StringLog.items) {
        s += (first ? "" : ", ") + std::string("{\"time\": ") + JsonString(it.time) +
             ", \"kind\": " + std::to_string(int(it.kind)) + ", \"text\": " + JsonString(it.text) +
             "}";
        first = false;
    }
    return s + "]";
}

const char* ProbeText(ProbeResult p) {
    switch (p) {
        case ProbeResult::passed: return "passed";
        case ProbeResult::failed: return "failed";
        default: return "notProbed";
    }
}

const char* PowerText(PowerProbe p) {
    switch (p) {
        case PowerProbe::standby: return "standby";
        case PowerProbe::active: return "active";
        case PowerProbe::unknown: return "unknown";
        default: return "notProbed";
    }
}

// Every decoded field as (name, JSON value) pairs, in a stable order.
std::vector<std::pair<std::string, std::string>> IdentityFields(const DriveIdentity& id) {
    auto b = [](bool v) { return std::string(v ? "true" : "false"); };
    auto n = [](auto v) { return std::to_string(v); };
    return {
        {"model", JsonString(id.model)},
        {"serial", JsonString(id.serial)},
        {"firmware", JsonString(id.firmware)},
        {"nonAta", b(id.nonAta)},
        {"lbaCount", n(id.lbaCount)},
        {"maxLba", n(id.maxLba)},
        {"cylinders", n(id.cylinders)},
        {"heads", n(id.heads)},
        {"sectorsPerTrack", n(id.sectorsPerTrack)},
        {"chsCount", n(id.chsCount)},
        {"nativeCount", n(id.nativeCount)},
        {"hpaCurrentCount", n(id.hpaCurrentCount)},
        {"hpaStep", n(id.hpaStep)},
        {"lbaSupported", b(id.lbaSupported)},
        {"lba48Supported", b(id.lba48Supported)},
        {"dmaSupported", b(id.dmaSupported)},
        {"udmaMode", n(id.udmaMode)},
        {"sataDevice", b(id.sataDevice)},
        {"bufferKb", n(id.bufferKb)},
        {"smartSupported", b(id.smartSupported)},
        {"smartEnabled", b(id.smartEnabled)},
        {"smartErrorLog", b(id.smartErrorLog)},
        {"smartSelfTest", b(id.smartSelfTest)},
        {"hpaSupported", b(id.hpaSupported)},
        {"dlmSupported", b(id.dlmSupported)},
        {"apmSupported", b(id.apmSupported)},
        {"apmValue", n(id.apmValue)},
        {"aamSupported", b(id.aamSupported)},
        {"aamValue", n(id.aamValue)},
        {"writeCacheEnabled", b(id.writeCacheEnabled)},
        {"lookAheadEnabled", b(id.lookAheadEnabled)},
        {"securitySupported", b(id.securitySupported)},
        {"securityEnabled", b(id.securityEnabled)},
        {"securityLocked", b(id.securityLocked)},
        {"securityFrozen", b(id.securityFrozen)},
        {"securityExpired", b(id.securityExpired)},
        {"securityLevelMax", b(id.securityLevelMax)},
        {"eraseMinutes", n(id.eraseMinutes)},
        {"driveFamily", n(id.driveFamily)},
        {"blockTimeBase", n(id.blockTimeBase)},
        {"transferModeProbe", JsonString(ProbeText(id.transferModeProbe))},
        {"powerModeProbe", JsonString(PowerText(id.powerModeProbe))},
    };
}

// An LBA option as typed: a sector number, a size (digits, then K, M, G or
// T, optionally followed by B or iB) or a share of the drive (digits and %).
// The window's fields drop whatever is not a digit ("-5" is 5); here
// anything else is an error.
struct LbaArg {
    uint64_t number = 0;
    char unit = 0;  // 0, 'K', 'M', 'G', 'T' or '%'
};

std::string ParseLbaArg(const std::string& option, const std::string& text, LbaArg& v) {
    const std::string forms =
        option + " takes a sector number, a size such as 100M or a share such as 50%: " + text;
    size_t i = 0;
    const size_t n = text.size();
    auto blanks = [&] {
        while (i < n && text[i] == ' ') ++i;
    };
    blanks();
    size_t digits = 0;
    v = {};
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (++digits > 18) return option + ": " + text + " is too large";
        v.number = v.number * 10 + uint64_t(text[i] - '0');
    }
    if (digits == 0) return forms;
    blanks();
    if (i < n) {
        const char u = char(std::toupper(static_cast<unsigned char>(text[i])));
        if (u != 'K' && u != 'M' && u != 'G' && u != 'T' && u != '%') return forms;
        v.unit = u;
        ++i;
        // 100M, 100MB and 100MiB all mean mebibytes.
        if (u != '%' && i + 1 < n && (text[i] == 'i' || text[i] == 'I') &&
            (text[i + 1] == 'B' || text[i + 1] == 'b'))
            i += 2;
        else if (u != '%' && i < n && (text[i] == 'B' || text[i] == 'b'))
            ++i;
    }
    blanks();
    return i == n ? std::string() : forms;
}

// The sector an LBA option names on a drive of lbaCount sectors. A size or
// a share names a boundary: --start takes the first sector at or after it,
// --end the last sector before it (--end 1M stops at 2047, --end 100% at the
// last sector). Sizes are in the drive's own sectors.
int64_t ResolveLba(const LbaArg& v, bool isEnd, int64_t lbaCount, int64_t sectorsPerMiB) {
    if (v.unit == 0) return int64_t(v.number);
    // The boundary in sectors is num / den.
    __int128 num = 0, den = 1;
    if (v.unit == '%') {
        num = __int128(lbaCount) * v.number;
        den = 100;
    } else {
        const int shift = v.unit == 'K' ? 0 : v.unit == 'M' ? 10 : v.unit == 'G' ? 20 : 30;
        num = (__int128(v.number) << shift) * std::max<int64_t>(sectorsPerMiB, 1);
        den = 1024;
    }
    __int128 first = (num + den - 1) / den;
    if (isEnd) --first;
    return first > INT64_MAX ? INT64_MAX : int64_t(first);
}

// A size with its unit (K, M, G, T) in the drive's sectors; none when it
// ends inside a sector, which a command naming one sector cannot guess.
std::optional<int64_t> WholeSectors(const LbaArg& v, int64_t sectorsPerMiB) {
    const int shift = v.unit == 'K' ? 0 : v.unit == 'M' ? 10 : v.unit == 'G' ? 20 : 30;
    const __int128 scaled = (__int128(v.number) << shift) * std::max<int64_t>(sectorsPerMiB, 1);
    if (scaled % 1024 != 0) return std::nullopt;
    return scaled / 1024 > INT64_MAX ? INT64_MAX : int64_t(scaled / 1024);
}

std::string SectorBytesText(int64_t sectorsPerMiB) {
    return std::to_string(1048576 / std::max<int64_t>(sectorsPerMiB, 1)) + "-byte sectors";
}

// What the scan's edits and lists can take; the range is checked once the
// drive is known (its size gives 50% its meaning).
// --start and --end, of scan and seek: each a sector, a size or a share.
bool ParseRangeArgs(const Options& o, std::string& error) {
    for (const auto& [option, text] :
         {std::pair{"--start", &o.start}, std::pair{"--end", &o.end}}) {
        LbaArg v;
        if (!text->empty() && !(error = ParseLbaArg(option, *text, v)).empty()) return false;
    }
    return true;
}

bool ParseScanArgs(const Options& o, std::string& error) {
    if (!ParseRangeArgs(o, error)) return false;
    if (o.resume && o.map.empty()) {
        error = "--resume needs --map FILE (the map to continue)";
        return false;
    }
    // The first run's own options may be given again; the map's values are
    // checked once it is read. What is left is always scanned forward.
    if (o.resume && !o.order.empty() && o.order != "forward") {
        error = "--order " + o.order + " does not go with --resume: what the map left is scanned forward";
        return false;
    }
    if (o.force && (o.map.empty() || o.resume)) {
        error = o.map.empty() ? "--force goes with --map (the map to replace)"
                              : "--force and --resume exclude each other";
        return false;
    }
    if (o.narrowFailed && o.mode == "write") {
        error = "--narrow-failed goes with verify and read scans";
        return false;
    }
    if (!o.slowMs.empty() && (o.map.empty() || !AllDigits(o.slowMs) || o.slowMs.size() > 7 ||
                              std::stol(o.slowMs) == 0)) {
        error = o.map.empty() ? "--slow-ms goes with --map"
                              : "--slow-ms takes milliseconds from 1 (at most 7 digits): " + o.slowMs;
        return false;
    }

    if (!o.mode.empty() && IndexOf(kScanModes, o.mode) < 0) {
        error = "unknown scan mode: " + o.mode + " (verify, read or write)";
        return false;
    }
    if (!o.order.empty() && IndexOf(kScanOrders, o.order) < 0) {
        error = "unknown block order: " + o.order + " (forward, reverse, random or butterfly)";
        return false;
    }
    // The block size box takes at most 4 characters.
    if (!o.block.empty() &&
        (!AllDigits(o.block) || o.block.size() > 4 || std::stoi(o.block) == 0)) {
        error = "--block takes a number of sectors from 1 (at most 4 digits): " + o.block;
        return false;
    }
    // The time-out box takes at most 6 characters.
    if (!o.timeout.empty() && o.timeout != "never" && (!AllDigits(o.timeout) || o.timeout.size() > 6)) {
        error = "--timeout takes milliseconds (at most 6 digits) or never: " + o.timeout;
        return false;
    }
    if (!o.randomTime.empty() && ParseHoursMinutes(o.randomTime) < 0) {
        error = "--random-time takes H:MM from 0:01 to 23:59: " + o.randomTime;
        return false;
    }
    // Only a random scan ends by time; any other order would ignore it.
    if (!o.randomTime.empty() && o.order != "random") {
        error = "--random-time goes with --order random";
        return false;
    }
    if (!o.timer.empty() && o.timer != "rdtsc" && o.timer != "mmtimer") {
        error = "unknown scan timer: " + o.timer + " (rdtsc or mmtimer)";
        return false;
    }
    const int action = o.endAction.empty() ? 0 : EndActionItem(o.endAction);
    if (action < 0) {
        error = "unknown end action: " + o.endAction + " (end, stop-spindle, loop, power-off or shutdown)";
        return false;
    }
    if (o.eraseSystemDisk && o.mode != "write") {
        error = "--erase-system-disk goes with --mode write";
        return false;
    }
    // The options of the defect actions and write patterns, by the rules of
    // the page: what it would hide or grey out is a usage error here.
    const int defect = o.action.empty() ? 0 : IndexOf(kDefectActions, o.action);
    const bool api = o.apiGiven;
    const int mode = o.mode.empty() ? 0 : IndexOf(kScanModes, o.mode);
    if (defect < 0) {
        error = "unknown defect action: " + o.action + " (ignore, remap, erase or restore)";
        return false;
    }
    if (defect != 0 && mode == 2) {
        error = "--action goes with verify and read scans (a write scan takes no action)";
        return false;
    }
    if (o.defectoscope && mode != 0) {
        error = "--defectoscope goes with verify scans, not with --mode " + o.mode;
        return false;
    }
    if (o.defectoscope && api) {
        error = "--defectoscope goes with scans on the ports, not with --api";
        return false;
    }
    if (o.defectoscope && defect != 0) {
        error = "--defectoscope goes with --action ignore only";
        return false;
    }
    for (const auto& [given, name] : {std::pair{o.ddd, "--ddd"}, std::pair{o.lbaStamp, "--lba-stamp"}}) {
        if (given && (!api || mode != 2)) {
            error = std::string(name) + " goes with write scans through --api";
            return false;
        }
    }
    if (o.ddd && o.lbaStamp) {
        error = "--ddd and --lba-stamp exclude each other";
        return false;
    }
    if (o.longWrite && (api || mode != 2)) {
        error = "--long-write goes with write scans on the ports (not with --api)";
        return false;
    }
    if (o.loops > 0 && action != 2) {
        error = "--loops goes with --end-action loop";
        return false;
    }
    if (action == 3 && api) {
        error = "--end-action power-off needs the ports: the adapter is not reached with --api";
        return false;
    }
    // The real machine is never shut down from here.
    const bool lab = o.lab || (!o.pio && !o.apiGiven);
    if (action == 4 && !lab) {
        error = "--end-action shutdown is for the lab only";
        return false;
    }
    return true;
}

// control WHAT: whether it takes on or off.
struct CliControl {
    const char* name;
    bool takesSwitch;
};
constexpr CliControl kCliControls[] = {{"sleep", false},     {"recalibrate", false},
                                       {"reset", false},     {"write-cache", true},
                                       {"look-ahead", true}, {"rpm", false}};
constexpr const char* kControlChoices =
    "sleep, recalibrate, reset, write-cache on|off, look-ahead on|off or rpm";

bool ParseControlArgs(const Options& o, std::string& error) {
    if (o.words.empty()) {
        error = std::string("control needs what to do: ") + kControlChoices;
        return false;
    }
    const std::string& what = o.words[0];
    const CliControl* c = nullptr;
    for (const auto& k : kCliControls)
        if (what == k.name) c = &k;
    if (!c) {
        error = "unknown control command: " + what + " (" + kControlChoices + ")";
        return false;
    }
    size_t used = 1;
    if (c->takesSwitch) {
        if (o.words.size() < 2 || (o.words[1] != "on" && o.words[1] != "off")) {
            error = "control " + what + " takes on or off" +
                    (o.words.size() < 2 ? std::string() : ": " + o.words[1]);
            return false;
        }
        used = 2;
    }
    if (o.words.size() > used) {
        error = "unexpected argument: " + o.words[used];
        return false;
    }
    // The soft reset is a write to the channel's control port: the kernel's
    // path has no such thing.
    if (what == "reset" && o.apiGiven) {
        error = "control reset is a soft reset on the IDE ports and does not go with --api";
        return false;
    }
    return true;
}

constexpr const char* kSeekMethods[] = {"seek", "verify", "read", "bader"};

bool ParseSeekArgs(const Options& o, std::string& error) {
    if (!ParseRangeArgs(o, error)) return false;
    if (!o.method.empty() && IndexOf(kSeekMethods, o.method) < 0) {
        error = "unknown seek method: " + o.method + " (seek, verify, read or bader)";
        return false;
    }
    if (o.method == "bader" && o.apiGiven) {
        error = "--method bader writes long sectors on the ports and does not go with --api";
        return false;
    }
    if (!o.limit.empty() &&
        (!AllDigits(o.limit) || o.limit.size() > 6 || std::stoi(o.limit) < 1 ||
         std::stoi(o.limit) > 100000)) {
        error = "--limit takes milliseconds from 1 to 100000: " + o.limit;
        return false;
    }
    if (o.count.empty() == o.time.empty()) {
        error = o.count.empty() ? "seek needs --count N or --time H:MM (it stops there)"
                                : "--count and --time exclude each other";
        return false;
    }
    if (!o.count.empty() && (!AllDigits(o.count) || o.count.size() > 9 || std::stoll(o.count) < 1)) {
        error = "--count takes a number of accesses, 1 or more: " + o.count;
        return false;
    }
    if (!o.time.empty() && ParseHoursMinutes(o.time) < 0) {
        error = "--time takes H:MM from 0:01 to 23:59: " + o.time;
        return false;
    }
    if (!o.timer.empty() && o.timer != "rdtsc" && o.timer != "mmtimer") {
        error = "unknown timer: " + o.timer + " (rdtsc or mmtimer)";
        return false;
    }
    return true;
}

bool ParseLabArgs(const Options& o, std::string& error) {
    if (o.words.empty() || o.words[0] != "power-cycle") {
        error = o.words.empty() ? "lab needs what to do: power-cycle"
                                : "unknown lab command: " + o.words[0] + " (power-cycle)";
        return false;
    }
    if (o.words.size() > 1) {
        error = "unexpected argument: " + o.words[1];
        return false;
    }
    // Only the lab has a power switch: the real machine's drives are not switched here.
    if (!o.lab && (o.apiGiven || o.pio)) {
        error = "lab power-cycle is for the virtual drive only (not with --api or --pio without --lab)";
        return false;
    }
    if (o.labState.empty()) {
        error = "lab power-cycle needs --lab-state FILE";
        return false;
    }
    return true;
}

bool ParsePowerArgs(const Options& o, std::string& error) {
    static constexpr const char* kChoices = "on, off or status";
    if (o.words.empty() || (o.words[0] != "on" && o.words[0] != "off" && o.words[0] != "status")) {
        error = o.words.empty() ? std::string("power needs what to do: ") + kChoices
                                : "unknown power command: " + o.words[0] + " (" + kChoices + ")";
        return false;
    }
    if (o.words.size() > 1) {
        error = "unexpected argument: " + o.words[1];
        return false;
    }
    if (o.apiGiven) {
        error = "power switches the adapter on the channel's ports and does not go with --api";
        return false;
    }
    return true;
}

bool ParseSectorArgs(const Options& o, std::string& error) {
    if (o.words.empty() || (o.words[0] != "read" && o.words[0] != "write")) {
        error = o.words.empty() ? "sector needs what to do: read or write"
                                : "unknown sector command: " + o.words[0] + " (read or write)";
        return false;
    }
    if (o.words.size() < 2) {
        error = "sector " + o.words[0] + " needs an LBA";
        return false;
    }
    if (o.words.size() > 2) {
        error = "unexpected argument: " + o.words[2];
        return false;
    }
    const bool read = o.words[0] == "read";
    if (read && (!o.inFile.empty() || o.yes || o.eraseSystemDisk)) {
        error = std::string(!o.inFile.empty() ? "--in" : o.yes ? "--yes" : "--erase-system-disk") +
                " goes with sector write";
        return false;
    }
    if (read && !o.outFile.empty() && o.hexDump) {
        error = "--out and --hex exclude each other";
        return false;
    }
    if (!read && (!o.outFile.empty() || o.hexDump)) {
        error = std::string(o.hexDump ? "--hex" : "--out") + " goes with sector read";
        return false;
    }
    if (!read && o.inFile.empty()) {
        error = "sector write needs --in FILE (512 bytes)";
        return false;
    }
    if (!read && !o.yes) {
        error = "sector write writes to the drive: add --yes to confirm";
        return false;
    }
    LbaArg v;
    if (const std::string why = ParseLbaArg("sector " + o.words[0] + " LBA", o.words[1], v); !why.empty()) {
        error = why;
        return false;
    }
    return true;
}

bool ParseAamArgs(const Options& o, std::string& error) {
    if (int(!o.setValue.empty()) + int(o.aamMin) + int(o.aamOff) > 1) {
        error = "--set, --min and --off exclude each other";
        return false;
    }
    if (!o.setValue.empty() &&
        (!AllDigits(o.setValue) || o.setValue.size() > 3 || std::stoi(o.setValue) < 128 ||
         std::stoi(o.setValue) > 254)) {
        error = "--set takes a level from 128 (quietest) to 254 (fastest): " + o.setValue;
        return false;
    }
    return true;
}

bool ParseHpaArgs(const Options& o, std::string& error) {
    if (o.native && !o.setValue.empty()) {
        error = "--native and --set exclude each other";
        return false;
    }
    if (o.volatileSize && o.setValue.empty()) {
        error = "--volatile goes with --set";
        return false;
    }
    if (!o.setValue.empty() && !o.yes) {
        error = "hpa --set changes the size the system sees: add --yes";
        return false;
    }
    LbaArg v;
    if (!o.setValue.empty() && !ParseLbaArg("--set", o.setValue, v).empty()) {
        error = "--set: \"" + o.setValue +
                "\" is no size (a number of sectors, a size such as 100M, or a share of the native size such as 50%)";
        return false;
    }
    if (!o.setValue.empty() && v.unit == '%' && (v.number == 0 || v.number > 100)) {
        error = "--set " + o.setValue + ": a share of the native size is from 1% to 100%";
        return false;
    }
    return true;
}

constexpr const char* kSecurityActions[] = {"status", "lock", "unlock", "disable", "erase"};

bool ParseSecurityArgs(const Options& o, std::string& error) {
    if (o.words.empty() || IndexOf(kSecurityActions, o.words[0]) < 0) {
        error = o.words.empty() ? "security needs what to do: status, lock, unlock, disable or erase"
                                : "unknown security command: " + o.words[0] +
                                      " (status, lock, unlock, disable or erase)";
        return false;
    }
    if (o.words.size() > 1) {
        // A password typed here would stay in the shell's history.
        error = "unexpected argument: " + o.words[1] +
                " (a password is read with --password-file or --password-stdin)";
        return false;
    }
    const std::string& what = o.words[0];
    const bool sources = !o.passwordFile.empty() || o.passwordStdin;
    if (what == "status") {
        if (sources || o.master || !o.level.empty() || o.yes || o.eraseSystemDisk) {
            error = "security status takes no password and changes nothing";
            return false;
        }
        return true;
    }
    if (!o.passwordFile.empty() && o.passwordStdin) {
        error = "--password-file and --password-stdin exclude each other";
        return false;
    }
    if (!sources) {
        error = "security " + what + " needs the password: --password-file FILE or --password-stdin";
        return false;
    }
    if (!o.level.empty() && o.level != "high" && o.level != "max") {
        error = "--level takes high or max: " + o.level;
        return false;
    }
    if (!o.level.empty() && what != "lock") {
        error = "--level goes with security lock";
        return false;
    }
    if (o.eraseSystemDisk && what != "erase") {
        error = "--erase-system-disk goes with security erase";
        return false;
    }
    if (!o.yes) {
        error = "security " + what + " changes the drive's security: add --yes";
        return false;
    }
    return true;
}

bool ParseMbrArgs(const Options& o, std::string& error) {
    if (o.words.empty() || (o.words[0] != "on" && o.words[0] != "off")) {
        error = o.words.empty() ? "mbr needs on or off" : "mbr takes on or off: " + o.words[0];
        return false;
    }
    if (o.words.size() > 1) {
        error = "unexpected argument: " + o.words[1];
        return false;
    }
    if (!o.yes) {
        error = "mbr " + o.words[0] + " writes the MBR's boot signature: add --yes";
        return false;
    }
    return true;
}

bool ParseArgs(const std::vector<std::string>& args, Options& o, std::string& error) {
    std::string scanOption;  // the last scan-only option seen
    std::string rangeOption;  // ... of those of scan and seek
    std::string seekOption, aamOption, setOption, hpaOption, securityOption, pciOption, sectorOption;
    std::string partitionsOption;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& s = args[i];
        auto value = [&](std::string& dst) {
            if (i + 1 >= args.size()) {
                error = s + " needs a value";
                return false;
            }
            dst = args[++i];
            return true;
        };
        if (s == "--lab") o.lab = true;
        else if (s == "--pio") o.pio = true;
        else if (s == "--api") {
            if (!value(o.api)) return false;
            o.apiGiven = true;
            o.apis.push_back(o.api);
        }
        else if (s == "--map") { if (!value(o.map)) return false; scanOption = s; }
        else if (s == "--slow-ms") { if (!value(o.slowMs)) return false; scanOption = s; }
        else if (s == "--resume") { o.resume = true; scanOption = s; }
        else if (s == "--force") { o.force = true; scanOption = s; }
        else if (s == "--narrow-failed") { o.narrowFailed = true; scanOption = s; }
        else if (s == "--profile") { if (!value(o.profile)) return false; o.lab = true; }
        else if (s == "--lab-state") { if (!value(o.labState)) return false; o.lab = true; }
        else if (s == "--base") { if (!value(o.base)) return false; }
        else if (s == "--alt") { if (!value(o.alt)) return false; }
        else if (s == "--primary") o.primary = true;
        else if (s == "--slave") o.slave = true;
        else if (s == "--lba48") o.lba48 = true;
        else if (s == "--dir") { if (!value(o.dir)) return false; }
        else if (s == "--no-settings") o.noSettings = true;
        else if (s == "--json") o.json = true;
        else if (s == "-q" || s == "--quiet") o.quiet = true;
        else if (s == "--trace") o.trace = true;
        else if (s == "--file") { if (!value(o.file)) return false; }
        else if (s == "--test") { if (!value(o.test)) return false; }
        else if (s == "--start") { if (!value(o.start)) return false; rangeOption = s; }
        else if (s == "--end") { if (!value(o.end)) return false; rangeOption = s; }
        else if (s == "--method") { if (!value(o.method)) return false; seekOption = s; }
        else if (s == "--limit") { if (!value(o.limit)) return false; seekOption = s; }
        else if (s == "--count") { if (!value(o.count)) return false; seekOption = s; }
        else if (s == "--time") { if (!value(o.time)) return false; seekOption = s; }
        else if (s == "--no-thermo") { o.noThermo = true; seekOption = s; }
        else if (s == "--set") { if (!value(o.setValue)) return false; setOption = s; }
        else if (s == "--native") { o.native = true; hpaOption = s; }
        else if (s == "--volatile") { o.volatileSize = true; hpaOption = s; }
        else if (s == "--password-file") { if (!value(o.passwordFile)) return false; securityOption = s; }
        else if (s == "--password-stdin") { o.passwordStdin = true; securityOption = s; }
        else if (s == "--master") { o.master = true; securityOption = s; }
        else if (s == "--level") { if (!value(o.level)) return false; securityOption = s; }
        else if (s == "--all") { o.pciAll = true; pciOption = s; }
        else if (s == "--labels") { o.labels = true; partitionsOption = s; }
        else if (s == "--no-passport") { o.noPassport = true; partitionsOption = s; }
        else if (s == "--multifunction") { o.pciMultiFunction = true; pciOption = s; }
        else if (s == "--min") { o.aamMin = true; aamOption = s; }
        else if (s == "--off") { o.aamOff = true; aamOption = s; }
        else if (s == "--block") { if (!value(o.block)) return false; scanOption = s; }
        else if (s == "--mode") { if (!value(o.mode)) return false; scanOption = s; }
        else if (s == "--order") { if (!value(o.order)) return false; scanOption = s; }
        else if (s == "--timeout") { if (!value(o.timeout)) return false; scanOption = s; }
        else if (s == "--random-time") { if (!value(o.randomTime)) return false; scanOption = s; }
        else if (s == "--end-action") { if (!value(o.endAction)) return false; scanOption = s; }
        else if (s == "--timer") { if (!value(o.timer)) return false; rangeOption = s; }
        else if (s == "--loops") {
            std::string n;
            if (!value(n)) return false;
            if (!AllDigits(n) || n.size() > 9 || std::stoi(n) < 1) {
                error = "--loops takes a number of passes, 1 or more";
                return false;
            }
            o.loops = std::stoi(n);
            scanOption = s;
        }
        else if (s == "--yes") o.yes = true;
        else if (s == "--in") { if (!value(o.inFile)) return false; sectorOption = s; }
        else if (s == "--out") { if (!value(o.outFile)) return false; sectorOption = s; }
        else if (s == "--hex") { o.hexDump = true; sectorOption = s; }
        else if (s == "--erase-system-disk") o.eraseSystemDisk = true;
        else if (s == "--action") { if (!value(o.action)) return false; scanOption = s; }
        else if (s == "--defectoscope") { o.defectoscope = true; scanOption = s; }
        else if (s == "--ddd") { o.ddd = true; scanOption = s; }
        else if (s == "--lba-stamp") { o.lbaStamp = true; scanOption = s; }
        else if (s == "--long-write") { o.longWrite = true; scanOption = s; }
        else if (s == "--version") { o.version = true; return true; }
        else if (s == "-h" || s == "--help") {
            // Help on the command given before or right after it.
            o.help = true;
            if (o.command.empty() && i + 1 < args.size() && IsCommand(args[i + 1]))
                o.command = args[i + 1];
            return true;
        }
        else if (o.command == "help" && IsCommand(s)) { o.help = true; o.command = s; return true; }
        else if (!s.empty() && s[0] != '-' && o.command.empty()) o.command = s;
        else if (!s.empty() && s[0] != '-' &&
                 (o.command == "control" || o.command == "security" || o.command == "lab" ||
                  o.command == "power" || o.command == "sector" ||
                  o.command == "mbr" || o.command == "compare"))
            o.words.push_back(s);
        else if (!s.empty() && s[0] != '-') {
            error = "unexpected argument: " + s;
            return false;
        }
        else {
            error = "unknown option: " + s;
            return false;
        }
    }
    if (o.command == "help") {
        o.help = true;
        o.command.clear();
        return true;
    }
    if (o.command.empty()) {
        error = "no command given (passport, devices, smart, scan, control, seek, aam, hpa, security, lab, regs, pci, power, sector, partitions, mbr or compare)";
        return false;
    }
    if (!IsCommand(o.command)) {
        error = "unknown command: " + o.command;
        o.command.clear();
        return false;
    }
    if (o.pio && o.apiGiven) {
        error = "--pio and --api exclude each other";
        return false;
    }
    if (o.apiGiven && std::any_of(o.apis.begin(), o.apis.end(), [](const std::string& x) { return x.empty(); })) {
        error = "--api needs a drive number or a device name (see 'devices')";
        return false;
    }
    if (o.apis.size() > 1 && o.command != "scan") {
        error = "several --api go with scan only";
        return false;
    }
    if (o.command == "compare") {
        if (o.words.size() != 2) {
            error = o.words.size() < 2 ? "compare needs two maps: OLD NEW" : "unexpected argument: " + o.words[2];
            return false;
        }
        if (o.lab || o.pio || o.apiGiven || !o.file.empty()) {
            error = "compare reads two map files and names no drive";
            return false;
        }
    }
    if (!o.base.empty() != !o.alt.empty()) {
        error = "--base and --alt go together";
        return false;
    }
    if (!o.test.empty() && (o.command != "smart" || !o.file.empty())) {
        error = "--test goes with smart, without --file";
        return false;
    }
    if (!o.test.empty() && o.test != "abort" && !FindCliSmartTest(o.test)) {
        error = "unknown SMART test: " + o.test;
        return false;
    }
    if (o.command == "scan" && !o.file.empty()) {
        error = "--file does not go with scan";
        return false;
    }
    if ((o.command == "devices" || o.command == "control" || o.command == "lab") && !o.file.empty()) {
        error = "--file does not go with " + o.command;
        return false;
    }
    if (o.command != "scan" && !scanOption.empty()) {
        error = scanOption + " goes with scan";
        return false;
    }
    if (o.command != "scan" && o.command != "seek" && !rangeOption.empty()) {
        error = rangeOption + " goes with scan or seek";
        return false;
    }
    if (o.command != "seek" && !seekOption.empty()) {
        error = seekOption + " goes with seek";
        return false;
    }
    if (o.command != "aam" && !aamOption.empty()) {
        error = aamOption + " goes with aam";
        return false;
    }
    if (o.command != "aam" && o.command != "hpa" && !setOption.empty()) {
        error = setOption + " goes with aam or hpa";
        return false;
    }
    if (o.command != "hpa" && !hpaOption.empty()) {
        error = hpaOption + " goes with hpa";
        return false;
    }
    if (o.command != "pci" && !pciOption.empty()) {
        error = pciOption + " goes with pci";
        return false;
    }
    if (o.command == "pci" && !o.file.empty()) {
        error = "--file does not go with pci";
        return false;
    }
    if (o.command != "partitions" && !partitionsOption.empty()) {
        error = partitionsOption + " goes with partitions";
        return false;
    }
    if (o.command != "security" && !securityOption.empty()) {
        error = securityOption + " goes with security";
        return false;
    }
    if (o.command != "sector" && !sectorOption.empty()) {
        error = sectorOption + " goes with sector";
        return false;
    }
    // Only what writes asks for --yes.
    if (o.yes && o.command != "scan" && o.command != "seek" && o.command != "hpa" &&
        o.command != "security" && o.command != "sector" && o.command != "mbr") {
        error = "--yes goes with scan, seek, hpa, security, sector write or mbr";
        return false;
    }
    if (o.eraseSystemDisk && o.command != "scan" && o.command != "security" && o.command != "sector" &&
        o.command != "mbr") {
        error = "--erase-system-disk goes with scan, security erase, sector write or mbr";
        return false;
    }
    if ((o.command == "power" || o.command == "sector") && !o.file.empty()) {
        error = "--file does not go with " + o.command;
        return false;
    }
    if ((o.command == "seek" || o.command == "aam" || o.command == "hpa" || o.command == "security" ||
         o.command == "partitions" || o.command == "mbr") &&
        !o.file.empty()) {
        error = "--file does not go with " + o.command;
        return false;
    }
    if (o.command == "regs" && (o.apiGiven || !o.file.empty())) {
        error = o.apiGiven ? "regs reads the task-file ports and does not go with --api"
                           : "--file does not go with regs";
        return false;
    }
    if (o.command == "control") return ParseControlArgs(o, error);
    if (o.command == "lab") return ParseLabArgs(o, error);
    if (o.command == "seek") return ParseSeekArgs(o, error);
    if (o.command == "aam") return ParseAamArgs(o, error);
    if (o.command == "hpa") return ParseHpaArgs(o, error);
    if (o.command == "security") return ParseSecurityArgs(o, error);
    if (o.command == "power") return ParsePowerArgs(o, error);
    if (o.command == "sector") return ParseSectorArgs(o, error);
    if (o.command == "mbr") return ParseMbrArgs(o, error);
    return o.command != "scan" || ParseScanArgs(o, error);
}

bool ParseHexPort(const std::string& text, uint16_t& port) {
    std::string t = text;
    if (!t.empty() && (t.back() == 'h' || t.back() == 'H')) t.pop_back();
    if (t.rfind("0x", 0) == 0 || t.rfind("0X", 0) == 0) t = t.substr(2);
    if (t.empty() || t.size() > 4) return false;
    unsigned v = 0;
    for (char c : t) {
        int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                            : -1;
        if (d < 0) return false;
        v = v * 16 + static_cast<unsigned>(d);
    }
    port = static_cast<uint16_t>(v);
    return true;
}

// Picks physical drive N (as the 'devices' list numbers them), a disk by
// its name, or the logical drive NAME. Only the catalog's names are read: no
// device is opened here.
bool SelectApiDevice(App& a, const std::string& which, std::string& error) {
    const std::vector<PhysicalDrive> drives =
        a.catalog ? a.catalog->physicalDrives() : std::vector<PhysicalDrive>{};
    // The spinner's range, as a listing would leave it.
    a.fm.maxApiDevice = drives.empty() ? 0 : int(std::min<size_t>(drives.size(), 25)) - 1;
    a.fm.ApiNumEdit.max = a.fm.maxApiDevice;
    auto pickPhysical = [&](size_t n) {
        a.ctx.apiDrive = static_cast<uint8_t>(n);
        a.fm.ApiNumEdit.value = int(n);
        return true;
    };
    bool numeric = !which.empty() && which.find_first_not_of("0123456789") == std::string::npos;
    if (numeric) {
        long n = which.size() > 3 ? 1000 : std::stol(which);
        if (n >= long(drives.size()) || n > a.fm.maxApiDevice) {
            error = "no physical drive #" + which + " (see 'devices')";
            return false;
        }
        return pickPhysical(size_t(n));
    }
    std::string name = which.rfind("/dev/", 0) == 0 ? which.substr(5) : which;
    if (a.catalog) {
        for (const auto& l : a.catalog->logicalDrives()) {
            if (l.name == name) {
                a.ctx.apiDrive = 0xFF;
                a.ctx.apiLetter = name;
                return true;
            }
        }
        for (size_t i = 0; i < drives.size() && i < 0xFF; ++i)
            if (drives[i].name == name) return pickPhysical(i);
    }
    error = "no drive named " + which + " (see 'devices')";
    return false;
}

void PrintDevices(const std::vector<ApiDevice>& devices, bool json, std::ostream& out) {
    if (json) {
        out << "{\"ok\": true, \"devices\": [";
        for (size_t i = 0; i < devices.size(); ++i) {
            const ApiDevice& d = devices[i];
            std::string kind = ApiDeviceKindName(KindOf(d));
            std::transform(kind.begin(), kind.end(), kind.begin(), ::tolower);
            // "name": the kernel's name, as --api also takes it.
            out << (i ? ", " : "") << "{\"drive\": " << JsonString(d.drive)
                << ", \"name\": " << JsonString(d.name) << ", \"kind\": " << JsonString(kind)
                << ", \"bytes\": " << d.sectors * int64_t(d.sectorBytes)
                << ", \"sectors\": " << d.sectors << ", \"sectorBytes\": " << d.sectorBytes
                << ", \"sizeText\": " << JsonString(ApiDeviceSizeText(d))
                << ", \"note\": " << JsonString(ApiDeviceNote(d)) << "}";
        }
        out << "]}\n";
        return;
    }
    out << PadRight(8, "No") << PadRight(12, "Size") << PadRight(46, "Note") << "Kind\n";
    for (const ApiDevice& d : devices)
        out << PadRight(8, d.drive) << PadRight(12, ApiDeviceSizeText(d))
            << PadRight(46, ApiDeviceNote(d)) << ApiDeviceKindName(KindOf(d)) << "\n";
}

std::string HexBytes(const void* data, size_t size) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t v = static_cast<const uint8_t*>(data)[i];
        s += kHex[v >> 4];
        s += kHex[v & 15];
    }
    return s;
}

// "smart": Get SMART (or a raw file), printed from what the read decoded;
// with --test, a routine started or aborted first.
int RunSmart(App& a, const Options& o, bool api, std::ostream& out, std::ostream& err) {
    std::string error;
    bool ok = true, accepted = true;
    SmartData d;
    uint8_t status = 0xFF;
    if (!o.file.empty()) {
        // A file that is missing or no regular file was refused at the start.
        d = ReadSmartData(a, 194, true, o.file);
        ok = d.read;
        if (!ok) error = "cannot load the SMART file " + o.file + ": shorter than 512 bytes";
    } else if (!api && !a.ctx.pioMode) {
        error = NoPortAccess(a);
        ok = false;
    } else {
        if (!o.test.empty()) {
            if (o.test == "abort") {
                accepted = AbortSmartTest(a);
            } else {
                const CliSmartTest* pick = FindCliSmartTest(o.test);
                const SmartTestChoice& choice = SmartTestChoiceAt(pick->choice);
                accepted = StartSmartTest(a,
                                          pick->choice == kVendorSpecificChoice
                                              ? uint8_t(pick->vendorSubcommand)
                                              : choice.subcommand,
                                          choice.logName);
            }
            if (!accepted) error = "the drive refused the SMART command";
        }
        BeginCommand(a);
        const SmartReading r = GetSmart(a, false);
        d = r.smart;
        if (r.statusAsked) status = r.status;
        // After a test command the exit status tells whether the drive took it;
        // a captive routine keeps the drive busy, so the read may well fail.
        if (!d.read && o.test.empty()) {
            ok = false;
            error = "SMART read failed";
        }
    }
    const int32_t t = d.result;
    // Without a SMART block read there is nothing to show but the status.
    const bool haveData = d.read;
    const std::vector<SmartTestLine> tests =
        haveData ? SmartTestLines(d.data) : std::vector<SmartTestLine>{};

    if (o.json) {
        out << "{\"ok\": " << (ok && accepted ? "true" : "false");
        if (!error.empty()) out << ", \"error\": " << JsonString(error);
        if (!o.test.empty()) out << ", \"test\": " << JsonString(o.test) << ", \"accepted\": " << (accepted ? "true" : "false");
        out << ", \"status\": " << JsonString(SmartStatusName(status)) << ", \"statusCode\": " << int(status)
            << ", \"temperature\": " << (t >= 0 ? std::to_string(int(int8_t(t))) : "null");
        out << ", \"log\": " << JsonLog(a) << ", \"attributes\": [";
        for (size_t i = 0; i < d.attributes.size(); ++i) {
            const SmartAttribute& s = d.attributes[i];
            const SmartAttributeEntry& e = s.entry;
            out << (i ? ", " : "") << "{\"id\": " << int(e.id) << ", \"name\": " << JsonString(s.name)
                << ", \"flags\": " << e.flagWord() << ", \"preFailure\": " << (e.preFailure() ? "true" : "false")
                << ", \"current\": " << int(e.current) << ", \"worst\": " << int(e.worst)
                << ", \"threshold\": " << int(s.threshold) << ", \"raw\": \"" << HexBytes(e.raw, sizeof e.raw)
                << "\", \"rawShown\": " << JsonString(s.rawText) << ", \"health\": " << s.health << "}";
        }
        out << "], \"tests\": [";
        for (size_t i = 0; i < tests.size(); ++i)
            out << (i ? ", " : "") << "{\"text\": " << JsonString(tests[i].text)
                << ", \"value\": " << JsonString(tests[i].value) << "}";
        out << "], ";
        if (haveData)
            out << "\"offlineStatus\": " << int(d.data.offlineStatus)
                << ", \"selfTestStatus\": " << int(d.data.selfTestStatus)
                << ", \"meter\": " << SmtMeterPosition(d.data.selfTestStatus) << ", \"data\": \""
                << HexBytes(&d.data, sizeof d.data) << "\", \"thresholds\": \""
                << HexBytes(&d.thresholds, sizeof d.thresholds) << "\"}\n";
        else
            out << "\"offlineStatus\": null, \"selfTestStatus\": null, \"meter\": null, "
                   "\"data\": null, \"thresholds\": null}\n";
    } else {
        if (o.test.empty() && ok && haveData) out << SmartCopyText(d.attributes) << "\n";
        for (const auto& l : tests) out << PadRight(68, l.text) << "  " << l.value << "\n";
        out << "SMART status: " << SmartStatusName(status) << "\n";
    }
    if (!ok || !accepted) {
        err << "tessaron-cli: " << error << "\n";
        return 1;
    }
    return 0;
}

// Where the CLI writes: data on standard output; log lines, trace lines,
// the progress line and errors on standard error. Each write is one call
// under one lock: a scan's worker traces its blocks while this thread logs
// and draws the progress line, and their lines must not interleave.
struct Console {
    Console(std::ostream& o, std::ostream& e) : out(o), err(e) {}
    std::ostream& out;
    std::ostream& err;
    bool quiet = false;
    bool json = false;
    std::string command;
    CliTerminal term;
    int shown = 0;  // progress lines standing on the terminal
    // Text added to the echo of a log line (the scan's figures on its results line).
    std::function<std::string(const LogItem&)> suffix;

    void write(std::ostream& s, const std::string& text) {
        std::lock_guard lk(mutex);
        put(s, text);
    }
    void log(const LogItem& item) {
        if (quiet) return;
        std::string line = item.time + " : " + item.text;
        if (suffix) line += suffix(item);
        line_(line);
    }
    // One ATA command; asked for, so -q does not silence it.
    void trace(const AtaTraceEntry& e) { line_(AtaTraceLine(e)); }
    bool progressWanted() const { return term.progress && !quiet && !json; }
    void progress(std::string text) { progressLines({std::move(text)}); }
    // One line per drive, redrawn in place.
    void progressLines(std::vector<std::string> lines) {
        const size_t width = size_t(std::max(term.columns, 20)) - 1;
        std::string text;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].size() > width) lines[i].resize(width);
            text += (i ? "\n" : "") + lines[i] + "\033[K";
        }
        std::lock_guard lk(mutex);
        // One line is redrawn over itself; more go back to their first.
        put(err, (shown > 1 ? erase() : std::string("\r")) + text);
        shown = int(lines.size());
    }
    void wipe() {
        std::lock_guard lk(mutex);
        if (shown) put(err, erase());
        shown = 0;
    }
    // A line of its own on standard error, over the progress lines if they stand.
    void line(const std::string& text) { line_(text); }
    // A failure: one line on standard error and, with --json, one object
    // on standard output. A usage error also points to the help.
    int usage(const std::string& why) { return fail(2, why, nullptr, true); }
    int fail(int status, const std::string& why, const App* a = nullptr, bool pointToHelp = false) {
        wipe();
        if (json) {
            std::string o = "{\"ok\": false";
            if (command == "scan") o += ", \"started\": false";
            o += ", \"error\": " + JsonString(why) + ", \"exitStatus\": " + std::to_string(status);
            if (a) o += ", \"log\": " + JsonLog(*a);
            write(out, o + "}\n");
        }
        std::string text = "tessaron-cli: " + why + "\n";
        if (pointToHelp)
            text += "Try 'tessaron-cli " + (command.empty() ? std::string() : command + " ") +
                    "--help' for more information.\n";
        write(err, text);
        return status;
    }

private:
    std::mutex mutex;
    static void put(std::ostream& s, const std::string& text) {
        s.write(text.data(), std::streamsize(text.size()));
        s.flush();
    }
    // A line of its own on standard error, over a progress line if one stands.
    void line_(const std::string& text) {
        std::lock_guard lk(mutex);
        put(err, erase() + text + "\n");
        shown = 0;
    }
    // Back to the first progress line, everything below it cleared.
    std::string erase() const {
        if (shown == 0) return "";
        if (shown == 1) return "\r\033[K";
        return "\r\033[" + std::to_string(shown - 1) + "A\033[J";
    }
};

// Ctrl-C (and a polite kill or a hang-up) during a command: Break All, so
// that the results line is still written and whatever the command switched
// off is switched on again. Further signals change nothing: the restore is
// what they would cut short. The first one's number is kept for the status.
std::atomic<int> gInterrupt{0};

void OnInterrupt(int sig) {
    int none = 0;
    gInterrupt.compare_exchange_strong(none, sig);
}

class InterruptGuard {
public:
    InterruptGuard() {
        gInterrupt = 0;
        struct sigaction sa {};
        sa.sa_handler = OnInterrupt;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;
        for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &sa, &old_[i]);
    }
    ~InterruptGuard() {
        for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &old_[i], nullptr);
    }
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction old_[std::size(kSignals)] {};
};

// Wakes the front end's loop when a worker posted, and at the latest after
// 50 ms, which bounds how late Ctrl-C is seen.
class Wakeup {
public:
    void post() {
        {
            std::lock_guard lk(m_);
            posted_ = true;
        }
        cv_.notify_one();
    }
    // Waits; true when Ctrl-C came and was not seen before (`stopped` is
    // then set): the caller does Break All.
    bool wait(bool& stopped) {
        {
            std::unique_lock lk(m_);
            cv_.wait_for(lk, std::chrono::milliseconds(50),
                         [&] { return posted_ || (gInterrupt && !stopped); });
            posted_ = false;
        }
        if (!gInterrupt || stopped) return false;
        stopped = true;
        return true;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool posted_ = false;
};

// The block's measured time in microseconds; from the block time and its
// unit where the engine gives no finer measure.
template <class R>
int64_t BlockMicros(const R& r, uint16_t timeFactor) {
    if constexpr (requires { r.timeUs; })
        return int64_t(r.timeUs);
    else
        return int64_t(r.blockTime) * 1000 / std::max<uint16_t>(timeFactor, 1);
}

using Steady = std::chrono::steady_clock;

double SecondsSince(Steady::time_point t) {
    return std::chrono::duration<double>(Steady::now() - t).count();
}

// "1:02:03", or "12.3 s" under a minute.
std::string DurationText(double seconds, bool tenths) {
    char buf[40];
    if (seconds < 0) seconds = 0;
    if (tenths && seconds < 60) {
        std::snprintf(buf, sizeof buf, "%.1f s", seconds);
    } else {
        const long long t = (long long)(seconds + 0.5);
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", t / 3600, t / 60 % 60, t % 60);
    }
    return buf;
}

std::string SpeedText(double bytesPerSecond) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.1f MB/s", bytesPerSecond / 1e6);
    return buf;
}

// What a scan has done so far, for the progress line and the results line.
struct ScanMeter {
    Steady::time_point start = Steady::now();  // the Start button
    Steady::time_point passStart = start;
    int64_t sectorBytes = 512;
    int64_t bytes = 0;         // all passes
    int64_t passSectors = 0;   // this pass
    int64_t resumedSectors = 0;  // of passSectors: done by the run a resume continues
    int64_t position = 0;      // the last sector of the last block
    Steady::time_point end{};  // the last results line; unset before it
    // The speed shown, smoothed between two redraws.
    Steady::time_point drawn{};
    int64_t bytesDrawn = 0;
    double speed = 0;

    void block(int64_t lba, int64_t sectors) {
        bytes += sectors * sectorBytes;
        passSectors += sectors;
        position = lba + sectors - 1;
    }
    void newPass() {
        passStart = Steady::now();
        passSectors = 0;
        resumedSectors = 0;
    }
    // The scan's end: the first call counts (the results line, or the end
    // when no results line is echoed).
    void finish() {
        if (end == Steady::time_point{}) end = Steady::now();
    }
    double seconds() const {
        return std::chrono::duration<double>((end == Steady::time_point{} ? Steady::now() : end) -
                                             start)
            .count();
    }
    double average() const {
        const double t = seconds();
        return t > 0 ? double(bytes) / t : 0;
    }
    // " (12.3 s, 512.0 MB/s average)"
    std::string figures() const {
        return " (" + DurationText(seconds(), true) + ", " + SpeedText(average()) + " average)";
    }
};

std::string ProgressText(ScanMeter& m, const ScanState& st, bool randomOrder, int randomMinutes,
                         int pass, bool loop) {
    const auto now = Steady::now();
    if (m.drawn == Steady::time_point{}) {
        m.speed = m.average();
    } else {
        const double dt = std::chrono::duration<double>(now - m.drawn).count();
        const double inst = dt > 0 ? double(m.bytes - m.bytesDrawn) / dt : 0;
        m.speed = 0.6 * m.speed + 0.4 * inst;
    }
    m.drawn = now;
    m.bytesDrawn = m.bytes;
    const double passTime = SecondsSince(m.passStart);
    double done = 0, left = -1;
    if (randomOrder) {
        const double total = randomMinutes * 60.0;
        done = total > 0 ? passTime / total : 0;
        left = total - passTime;
    } else {
        const double range = double(std::max<int64_t>(st.endLba - st.startLba + 1, 1));
        done = double(m.passSectors) / range;
        // The time left from this run's own pace: what an earlier run did
        // took none of its time.
        const double ran = double(m.passSectors - m.resumedSectors);
        if (ran > 0 && ran / range > 0.001) left = passTime * (range - double(m.passSectors)) / ran;
    }
    done = std::clamp(done, 0.0, 1.0);
    char pct[16];
    std::snprintf(pct, sizeof pct, "%5.1f%%", done * 100);
    std::string t = loop ? "pass " + std::to_string(pass) + "  " : "";
    t += std::string(pct) + "  LBA " + std::to_string(m.position) + "  " + SpeedText(m.speed) +
         "  " + DurationText(SecondsSince(m.start), false) + " elapsed  " +
         (left >= 0 ? DurationText(std::min(left, 359999.0), false) : std::string("-:--:--")) +
         " left  " + std::to_string(st.errorCount.load()) + " errors  " +
         std::to_string(st.warningCount.load()) + " warnings";
    return t;
}

// --start and --end as sectors of the drive just read: what lies beyond it
// is a usage error, not cut to fit. 0, or the exit status of the refusal.
int ResolveRange(App& a, const Options& o, Console& con, int64_t& startLba, int64_t& endLba) {
    auto refuse = [&](int status, const std::string& why) {
        return con.fail(status, why, &a, status == 2);
    };
    const int64_t lbaCount = int64_t(a.id.lbaCount), lastLba = lbaCount - 1;
    const std::string last = "the drive's last LBA is " + std::to_string(lastLba);
    startLba = 0;
    endLba = lastLba;
    for (const auto* entry : {&o.start, &o.end}) {
        if (entry->empty()) continue;
        const bool isEnd = entry == &o.end;
        const std::string option = isEnd ? "--end " : "--start ";
        LbaArg v;
        ParseLbaArg(option, *entry, v);
        if (v.unit == '%' && v.number > 100)
            return refuse(2, option + *entry + " is more than the whole drive; " + last);
        const int64_t lba = ResolveLba(v, isEnd, lbaCount, a.ctx.sectorsPerMiB);
        const std::string named =
            option + *entry + (v.unit ? " (LBA " + std::to_string(lba) + ")" : "");
        if (lba < 0) return refuse(2, option + *entry + " ends before the first sector; " + last);
        if (lba > lastLba) return refuse(2, named + " is beyond the drive: " + last);
        (isEnd ? endLba : startLba) = lba;
    }
    if (startLba > endLba)
        return refuse(2, "--start " + (o.start.empty() ? "0" : o.start) + " (LBA " +
                             std::to_string(startLba) + ") lies after --end " + o.end + " (LBA " +
                             std::to_string(endLba) + "); " + last);
    return 0;
}

// "scan": the scan page's controls set from the options, then its Start
// button; the window's checks, questions and log lines all apply. One run
// per drive; several run side by side, driven from one thread.
class CliScanRun {
public:
    // `drive`: the drive's name in output lines when several are scanned
    // (empty for one); `mapPath`: this drive's map file (may be empty).
    CliScanRun(App& a, ScriptedDialogs& dialogs, const Options& o, bool api, Console& con, Wakeup& wake,
               std::string drive, std::string mapPath)
        : a_(a), dialogs_(dialogs), o_(o), api_(api), con_(con), wake_(wake), drive_(std::move(drive)),
          mapPath_(std::move(mapPath)) {}
    // The scan page goes first: its last log lines may still ask this run
    // for the results line's figures.
    ~CliScanRun() { sc_.reset(); }
    CliScanRun(const CliScanRun&) = delete;
    CliScanRun& operator=(const CliScanRun&) = delete;

    // 0 when the scan runs, else the exit status of its refusal.
    int start();
    bool running() const { return sc_ && sc_->running(); }
    // Takes what the worker posted; block objects are written at once.
    void step();
    std::string progressText();
    bool hasBlocks() const { return blocks_ > 0; }
    void breakAll() { BreakAll(a_); }
    // The summary object and the exit status.
    int finish(bool stopped);
    // The results line's figures.
    std::string suffix(const LogItem& item) {
        if (item.text.rfind("***** Scan results", 0) != 0) return std::string();
        meter_.finish();
        return meter_.figures();
    }

private:
    int refuse(int status, const std::string& why) {
        return con_.fail(status, (drive_.empty() ? "" : drive_ + ": ") + why, &a_, status == 2);
    }
    void chooseEndAction(int item) {
        auto& f = a_.fm;
        f.EndScanVarBox.itemIndex = item;
        f.EndScanVarBox.text = f.EndScanVarBox.items[size_t(item)];
        sc_->EndScanVarBoxChange();
    }
    // The last pass of a bounded loop test ends with "End of test", as if the
    // user chose it while that pass runs.
    void boundLoops() {
        if (o_.loops > 0 && a_.fm.EndScanVarBox.itemIndex == 2 && sc_->loopTry() >= o_.loops) chooseEndAction(0);
    }
    std::string tagged(std::string json) const {
        if (!drive_.empty()) json.insert(1, "\"drive\": " + JsonString(drive_) + ", ");
        return json;
    }

    App& a_;
    ScriptedDialogs& dialogs_;
    const Options& o_;
    bool api_;
    Console& con_;
    Wakeup& wake_;
    std::string drive_, mapPath_;
    std::unique_ptr<ScanControl> sc_;
    ScanMeter meter_;
    int64_t blocks_ = 0;
    std::string jsonLines_;  // the block lines of one drain, written at once
    ScanSummary summary_;
    bool ended_ = false;
    int mode_ = 0;
};

int CliScanRun::start() {
    auto& f = a_.fm;
    if (!api_ && !a_.ctx.pioMode) return refuse(1, NoPortAccess(a_));

    // The passport first, as a user reads it before choosing the range: a
    // drive seen for the first time resets the end LBA to its last sector.
    if (const PassportReading p = ReadDrivePassport(a_); !p.ok) return refuse(1, p.error);

    int64_t startLba = 0, endLba = 0;
    if (const int status = ResolveRange(a_, o_, con_, startLba, endLba); status != 0) return status;

    // A map is never written over something that is not one, nor over
    // the history of an earlier scan unless asked to.
    if (!mapPath_.empty()) {
        for (const std::string& p : {mapPath_, SidecarPath(mapPath_)})
            if (const std::string why = ReplaceableFileProblem(p); !why.empty())
                return refuse(1, "cannot write the map to " + p + ": " + why);
        if (!o_.resume && !o_.force)
            for (const std::string& p : {mapPath_, SidecarPath(mapPath_)})
                if (struct stat st {}; ::lstat(p.c_str(), &st) == 0)
                    return refuse(1, p + " exists: add --resume to continue its scan or --force to replace it");
    }

    // A resume of a map with nothing left is done before it starts.
    int64_t resumedSectors = 0;
    std::string resumeMode;  // the map's
    if (o_.resume) {
        ScanMap m;
        MapDrive d;
        if (const std::string why = LoadMapFile(mapPath_, m, d); !why.empty()) return refuse(1, why);
        if (const std::string why = MapResumeMismatch(d, a_.id.model, a_.id.serial, a_.id.lbaCount,
                                                      a_.ctx.sectorSize ? a_.ctx.sectorSize : 512);
            !why.empty())
            return refuse(1, "cannot resume " + mapPath_ + ": " + why);
        // Options given again must say what the map says.
        auto differs = [&](const std::string& option, const std::string& given, const std::string& mapped) {
            return refuse(2, option + " " + given + " does not agree with " + mapPath_ + ", whose scan has " +
                                 option + " " + mapped);
        };
        auto lbaText = [](const std::string& text, int64_t lba) {
            return text == std::to_string(lba) ? text : text + " (LBA " + std::to_string(lba) + ")";
        };
        if (!o_.start.empty() && startLba != d.startLba)
            return differs("--start", lbaText(o_.start, startLba), std::to_string(d.startLba));
        if (!o_.end.empty() && endLba != d.endLba)
            return differs("--end", lbaText(o_.end, endLba), std::to_string(d.endLba));
        if (!o_.block.empty() && std::stoll(o_.block) != int64_t(d.blockSize))
            return differs("--block", o_.block, std::to_string(d.blockSize));
        if (!o_.mode.empty() && o_.mode != d.mode) return differs("--mode", o_.mode, d.mode);
        if (!o_.slowMs.empty() && std::stoll(o_.slowMs) * 1000 != d.slowUs)
            return differs("--slow-ms", o_.slowMs,
                           d.slowUs ? std::to_string(d.slowUs / 1000) : "none (time classes 5 and 6)");
        resumeMode = d.mode;
        const int64_t left = m.countIn(MapState::untried, d.startLba, d.endLba);
        if (left == 0) {
            con_.write(con_.err, (drive_.empty() ? "" : drive_ + ": ") + std::string("nothing left to scan: ") +
                                     mapPath_ + " has no untried sectors\n");
            return -1;
        }
        resumedSectors = d.endLba - d.startLba + 1 - left;
    }

    sc_ = std::make_unique<ScanControl>(a_);
    ScanControl& sc = *sc_;
    if (!mapPath_.empty()) {
        ScanControl::MapOptions m;
        m.path = mapPath_;
        m.resume = o_.resume;
        m.commandLine = o_.commandLine;
        m.creator = "tessaron-cli";
        m.slowUs = o_.slowMs.empty() ? 0 : std::stol(o_.slowMs) * 1000;
        m.replay = false;
        sc.setMapOptions(m);
    }
    if (o_.start.empty())
        sc.Button3Click();
    else
        f.StartLbaEdit.text = std::to_string(startLba);
    if (o_.end.empty())
        sc.MaxLbaButtonClick();
    else
        f.EndLbaEdit.text = std::to_string(endLba);
    if (!o_.block.empty()) f.ScBlockSizeBox.text = o_.block;
    mode_ = !resumeMode.empty() ? std::max(0, IndexOf(kScanModes, resumeMode))
            : o_.mode.empty()    ? 0
                                 : IndexOf(kScanModes, o_.mode);
    if (mode_ == 2 && !f.ScanRWGrp.itemOn(2))
        return refuse(1, "write scans are switched off (\"" + f.NonDestrChk.caption + "\")");
    f.ScanRWGrp.itemIndex = mode_;
    sc.ScanRWGrpClick();
    const int defect = o_.action.empty() ? 0 : IndexOf(kDefectActions, o_.action);
    if (defect != 0) {
        if (!f.ScRemapGroup.itemOn(size_t(defect)))
            return refuse(1, "--action " + o_.action + " writes to the drive and is switched off (\"" +
                                 f.NonDestrChk.caption + "\")");
        // Remap and Erase write to the drive: only --yes lets them.
        if ((defect == 1 || defect == 2) && !o_.yes)
            return refuse(1, "--action " + o_.action + " writes to the drive: add --yes");
        f.ScRemapGroup.itemIndex = defect;
        sc.ScRemapGroupClick();
    }
    auto tick = [&](bool given, CheckBox& box, void (ScanControl::*click)()) {
        if (!given) return;
        box.checked = true;
        (sc.*click)();
    };
    tick(o_.defectoscope, f.ScDftChk, &ScanControl::ScDftChkClick);
    tick(o_.ddd, f.DDDChk, &ScanControl::DDDChkClick);
    tick(o_.lbaStamp, f.ScNumLbaChk, &ScanControl::ScNumLbaChkClick);
    tick(o_.longWrite, f.EnLwChk, &ScanControl::EnLwChkClick);
    if (o_.narrowFailed) f.NarrowFailedChk.checked = true;
    if (!o_.order.empty()) sc.ImgMouseDown(static_cast<ScanDirection>(IndexOf(kScanOrders, o_.order)));
    if (!o_.timeout.empty()) {
        f.ScanTimeEdit.text = o_.timeout;
        sc.ScanTimeEditChange();
    }
    if (!o_.randomTime.empty()) {
        f.RndScTimeEdit.minutes = ParseHoursMinutes(o_.randomTime);
        sc.RndScTimeEditClick();
    }
    if (!o_.timer.empty()) {
        f.RTChk.itemIndex = o_.timer == "rdtsc" ? 0 : 1;
        sc.RTChkClick();
    }
    chooseEndAction(o_.endAction.empty() ? 0 : EndActionItem(o_.endAction));

    // Write scans ask before they erase; only --yes answers Yes, and only
    // --erase-system-disk the question about a system disk.
    dialogs_.yesAnswer = o_.yes;
    dialogs_.systemDiskAnswer = o_.eraseSystemDisk;
    bool regionAsked = false;
    dialogs_.writeWarnScript = [this, &regionAsked] {
        regionAsked = true;
        return o_.yes;
    };
    const int questionsBefore = dialogs_.messages;

    sc.onPosted = [this] { wake_.post(); };
    // Nothing here shows a block as it comes: the worker wakes this thread
    // for blocks a few times a second, not a thousand.
    sc.setBlockWakeInterval(std::chrono::milliseconds(50));
    sc.onBlockShown = [this](const BlockResult& r) {
        ++blocks_;
        meter_.block(r.lba, r.sectors);
        if (!o_.json) return;
        jsonLines_ += tagged(BlockJson(BlockLineOf(r, BlockMicros(r, sc_->state().timeFactor))));
    };
    sc.onScanEnded = [this](const ScanSummary& s) {
        summary_ = s;
        ended_ = true;
        meter_.finish();
    };
    // The meter follows the pass that runs.
    sc.onLoopRestart = [this](int) { meter_.newPass(); };

    meter_ = ScanMeter{};
    meter_.sectorBytes = a_.ctx.sectorSize ? a_.ctx.sectorSize : 512;
    meter_.passSectors = meter_.resumedSectors = resumedSectors;
    sc.ScanBtnClick();
    dialogs_.writeWarnScript = nullptr;
    if (!sc.running()) {
        std::string why = "the scan did not start";
        if (resumeMode == "write" && !o_.yes && (regionAsked || dialogs_.messages > questionsBefore)) {
            why = "write scan refused: " + mapPath_ + " is the map of a write scan, and resuming it writes (add --yes)";
        } else if (mode_ == 2 && regionAsked && !o_.yes) {
            why = "write scan refused: the region to erase was not confirmed (add --yes)";
        } else if (mode_ == 2 && dialogs_.systemDiskAsked && !o_.eraseSystemDisk) {
            why = "write scan refused: " + DeviceName(a_, a_.ctx.apiDrive, a_.ctx.apiLetter) +
                  " is a system disk and \"!!! SYSTEM DISK ERASING !!!\" was not answered Yes "
                  "(add --erase-system-disk)";
        } else if (mode_ == 2 && dialogs_.messages > questionsBefore && !o_.yes) {
            std::string q = dialogs_.lastMessage.substr(0, dialogs_.lastMessage.find('\r'));
            why = "write scan refused: \"" + q + "\" was not answered Yes (add --yes)";
        } else if (!f.StringLog.items.empty() && f.StringLog.items.back().kind == LogAlert) {
            why = f.StringLog.items.back().text;
        }
        return refuse(1, why);
    }
    boundLoops();
    return 0;
}

void CliScanRun::step() {
    sc_->drain();
    if (!jsonLines_.empty()) {
        con_.write(con_.out, jsonLines_);
        jsonLines_.clear();
    }
    boundLoops();
}

std::string CliScanRun::progressText() {
    const auto& f = a_.fm;
    std::string t = ProgressText(meter_, sc_->state(), o_.order == "random", f.RndScTimeEdit.minutes, sc_->loopTry(),
                                 f.EndScanVarBox.itemIndex == 2);
    return drive_.empty() ? t : drive_ + "  " + t;
}

int CliScanRun::finish(bool stopped) {
    // The summary and the classes are totals over every pass of a loop test.
    const auto& totals = sc_->totals();
    const bool broken = !ended_ || summary_.broken || stopped;
    if (o_.json) {
        std::ostringstream j;
        char rate[64];
        if (meter_.end == Steady::time_point{}) meter_.finish();  // no results line was printed (-q)
        std::snprintf(rate, sizeof rate, ", \"elapsed_s\": %.3f, \"bytes_per_s\": %.0f", meter_.seconds(),
                      meter_.average());
        j << "{\"started\": true, \"broken\": " << (broken ? "true" : "false")
          << ", \"results\": " << JsonString(summary_.resultsText) << ", \"warnings\": " << summary_.warningCount
          << ", \"errors\": " << summary_.errorCount << ", \"classes\": [";
        for (size_t c = 1; c <= 6; ++c) j << (c > 1 ? ", " : "") << totals.classCount[c];
        j << "], \"blocks\": " << blocks_ << ", \"bytes\": " << meter_.bytes << rate
          << ", \"passes\": " << sc_->loopTry() << ", \"log\": " << JsonLog(a_) << "}\n";
        con_.write(con_.out, tagged(j.str()));
    }
    // Stopped by a signal: the shell's status for it, after the results.
    if (stopped) return 128 + gInterrupt.load();
    const bool clean = !broken && summary_.warningCount == 0 && summary_.errorCount == 0;
    return clean ? 0 : 1;
}

// This drive's map file: the name given, or for one of several drives the
// name with the drive's in it.
std::string MapPathFor(const Options& o, const std::string& drive) {
    if (o.map.empty() || o.apis.size() < 2) return o.map;
    std::string name = drive;
    if (const size_t slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
    std::string path = o.map;
    if (const size_t at = path.find("{drive}"); at != std::string::npos) return path.replace(at, 7, name);
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1)
        return path + "-" + name;
    return path.substr(0, dot) + "-" + name + path.substr(dot);
}

int RunScan(App& a, ScriptedDialogs& dialogs, const Options& o, bool api, Console& con) {
    Wakeup wake;
    CliScanRun run(a, dialogs, o, api, con, wake, "", o.map);
    InterruptGuard guard;
    const int refused = run.start();
    if (refused != 0) return refused < 0 ? 0 : refused;
    // The results line gains the run's elapsed time and average speed.
    con.suffix = [&](const LogItem& item) { return run.suffix(item); };
    const bool showProgress = con.progressWanted();
    bool stopped = false;
    auto nextDraw = Steady::now();
    while (run.running()) {
        // Log lines and the end wake this thread at once.
        if (wake.wait(stopped)) run.breakAll();
        run.step();
        if (showProgress && run.running() && run.hasBlocks() && Steady::now() >= nextDraw) {
            con.progress(run.progressText());
            nextDraw = Steady::now() + std::chrono::milliseconds(250);
        }
    }
    con.wipe();
    const int status = run.finish(stopped);
    con.suffix = nullptr;
    return status;
}

// "control": one of the drive control group's buttons.
int RunControl(App& a, const Options& o, bool api, Console& con) {
    if (!api && !a.ctx.pioMode)
        return con.fail(1, NoPortAccess(a), &a);
    const std::string& what = o.words[0];
    const bool on = o.words.size() > 1 && o.words[1] == "on";
    std::string command = what;
    if (o.words.size() > 1) command += " " + o.words[1];

    bool ok = false;
    std::optional<int> rpm;
    bool stopped = false;
    if (what == "sleep") {
        ok = StopBtnClick(a);
    } else if (what == "recalibrate") {
        ok = RecBtnClick(a);
    } else if (what == "reset") {
        ok = ResetBtnClick(a);
    } else if (what == "write-cache") {
        ok = on ? RzBitBtn41Click(a) : RzBitBtn40Click(a);
    } else if (what == "look-ahead") {
        ok = on ? RzBitBtn45Click(a) : RzBitBtn46Click(a);
    } else {
        // Ctrl-C is Break All: the measurement stops and the look-ahead is
        // switched on again before the program ends.
        InterruptGuard guard;
        a.processEvents = [&] {
            if (gInterrupt && !stopped) {
                stopped = true;
                BreakAll(a);
            }
        };
        const RpmMeasurement m = RzBitBtn43Click(a);
        a.processEvents = nullptr;
        if (m.rpm > 0) rpm = m.rpm;
        ok = m.rpm > 0 && !m.lookAheadLeftOff && !stopped;
    }

    std::string error;
    if (!ok) {
        // The reason is the command's last alert line.
        const auto& items = a.fm.StringLog.items;
        for (auto it = items.rbegin(); it != items.rend() && error.empty(); ++it)
            if (it->kind == LogAlert) error = it->text;
        if (error.empty()) error = "control " + command + " failed";
    }
    if (o.json) {
        std::string j =
            "{\"command\": " + JsonString(command) + ", \"ok\": " + (ok ? "true" : "false");
        if (!ok) j += ", \"error\": " + JsonString(error);
        if (what == "rpm") j += ", \"rpm\": " + (rpm ? std::to_string(*rpm) : std::string("null"));
        j += ", \"log\": " + JsonLog(a) + "}\n";
        con.write(con.out, j);
    } else if (rpm) {
        con.write(con.out, std::to_string(*rpm) + " RPM\n");
    }
    if (stopped) return 128 + gInterrupt.load();
    if (!ok) {
        con.write(con.err, "tessaron-cli: " + error + "\n");
        return 1;
    }
    return 0;
}

// The reason a command failed: its last alert line.
std::string LastAlert(const App& a, const std::string& otherwise) {
    const auto& items = a.fm.StringLog.items;
    for (auto it = items.rbegin(); it != items.rend(); ++it)
        if (it->kind == LogAlert) return it->text;
    return otherwise;
}

// "seek": the seek group's controls set from the options, then its button;
// the window's checks, questions and log lines all apply.
int RunSeek(App& a, ScriptedDialogs& dialogs, const Options& o, bool api, Console& con) {
    auto& f = a.fm;
    auto refuse = [&](const std::string& why) { return con.fail(1, why, &a); };
    if (!api && !a.ctx.pioMode) return refuse(NoPortAccess(a));
    if (const PassportReading p = ReadDrivePassport(a); !p.ok) return refuse(p.error);
    int64_t startLba = 0, endLba = 0;
    if (const int status = ResolveRange(a, o, con, startLba, endLba); status != 0) return status;

    SeekControl sk(a);
    f.SeekStartLbaEdit.text = std::to_string(startLba);
    f.SeekEndLbaEdit.text = std::to_string(endLba);
    const int method = o.method.empty() ? f.SeekModeGrp.itemIndex : IndexOf(kSeekMethods, o.method);
    if (!f.SeekModeGrp.itemOn(size_t(method))) {
        if (method == 0)
            return refuse("--method seek: this device does not take SEEK through ATA pass-through; "
                          "use verify or read");
        return refuse("--method bader writes to the drive and is switched off (\"" +
                      f.NonDestrChk.caption + "\")");
    }
    if (method == 3 && !o.yes)
        return refuse("--method bader makes every sector it reaches unreadable: add --yes");
    f.SeekModeGrp.itemIndex = method;
    sk.SeekModeGrpClick();
    f.SeekTioEdit.value = o.limit.empty() ? 250 : std::stoi(o.limit);
    sk.SeekTioEditChange();
    if (o.noThermo) {
        f.TermoCtrlBox.checked = false;
        sk.TermoCtrlBoxClick();
    }
    if (!o.timer.empty()) f.RTChk.itemIndex = o.timer == "rdtsc" ? 0 : 1;
    dialogs.yesAnswer = o.yes;
    auto& st = sk.state();
    if (!o.count.empty()) st.seekLimit = std::stoull(o.count);

    Wakeup wake;
    sk.onPosted = [&] { wake.post(); };
    InterruptGuard guard;
    const auto started = Steady::now();
    // The time bound counts from the start, as the user's clock does.
    if (!o.time.empty()) st.deadline = started + std::chrono::minutes(ParseHoursMinutes(o.time));
    sk.SeekBtnClick();
    if (!sk.running()) return refuse(LastAlert(a, "the seek test did not start"));
    bool stopped = false;
    const bool showProgress = con.progressWanted();
    auto nextDraw = Steady::now();
    while (sk.running()) {
        if (wake.wait(stopped)) BreakAll(a);
        sk.drain();
        if (showProgress && sk.running() && Steady::now() >= nextDraw) {
            con.progress(std::to_string(st.seekCounter.load()) + " seeks  LBA " +
                         std::to_string(st.curLba.load()) + "  average " +
                         f.SeekTimeLed.caption + "  " +
                         DurationText(SecondsSince(started), false) + " elapsed");
            nextDraw = Steady::now() + std::chrono::milliseconds(250);
        }
    }
    con.wipe();

    const SeekEnd& e = sk.lastEnd();
    const AccessHistogram& h = e.histogram;
    const std::string errorText = e.seekRefused ? LastAlert(a, "SEEK refused") : SeekErrorText(e);
    const int t = sk.temperature();
    const std::string temperature = t >= 0 ? TemperatureText(static_cast<uint8_t>(t)) : "n/a";
    if (o.json) {
        std::ostringstream j;
        j << "{\"ok\": " << (errorText.empty() && !stopped ? "true" : "false")
          << ", \"broken\": " << (stopped ? "true" : "false") << ", \"seeks\": " << h.count()
          << ", \"average_ms\": " << e.averageText << ", \"min_us\": " << h.min()
          << ", \"mean_us\": " << uint64_t(h.mean() + 0.5) << ", \"p50_us\": " << h.percentile(0.5)
          << ", \"p99_us\": " << h.percentile(0.99) << ", \"max_us\": " << h.max()
          << ", \"histogram\": [";
        bool first = true;
        for (int i = 0; i < AccessHistogram::kBins; ++i) {
            if (h.bin(i) == 0) continue;
            j << (first ? "" : ", ") << "[" << AccessHistogram::BinLow(i) << ", " << h.bin(i) << "]";
            first = false;
        }
        j << "], \"temperature\": " << (t >= 0 ? std::to_string(t) : std::string("null"))
          << ", \"error\": ";
        if (errorText.empty())
            j << "null";
        else
            j << "{\"kind\": "
              << JsonString(e.seekRefused  ? "refused"
                                    : e.error == 1 ? "timeout"
                                    : e.error == 3 ? "address"
                                                   : "drive")
              << ", \"lba\": " << e.lba << ", \"text\": " << JsonString(errorText) << "}";
        j << ", \"log\": " << JsonLog(a) << "}\n";
        con.write(con.out, j.str());
    } else {
        std::string text = std::to_string(h.count()) + " seeks";
        if (h.count() > 0) text += ": " + AccessSummaryText(h);
        text += "\naverage of the last 64: " + e.averageText + " ms\ntemperature: " + temperature + "\n";
        if (!errorText.empty()) text += "error: " + errorText + "\n";
        con.write(con.out, text);
    }
    if (stopped) return 128 + gInterrupt.load();
    return errorText.empty() ? 0 : 1;
}

// "aam": the level as the passport gives it, or one of the slider's settings.
int RunAam(App& a, const Options& o, bool api, Console& con) {
    auto& f = a.fm;
    if (!api && !a.ctx.pioMode)
        return con.fail(1, NoPortAccess(a), &a);
    if (const PassportReading p = ReadDrivePassport(a); !p.ok) return con.fail(1, p.error, &a);
    const bool setting = !o.setValue.empty() || o.aamMin || o.aamOff;
    bool ok = true;
    std::string error;
    if (!a.id.aamSupported || a.id.nonAta) {
        // Reading a level that does not exist fails too: scripts test the status.
        ok = false;
        error = "the drive has no acoustic management";
    } else if (setting) {
        SeekControl sk(a);
        std::string wanted;
        if (!o.setValue.empty()) {
            f.AAMTrack.position = std::stoi(o.setValue);
            sk.AAMTrackChange();
            sk.ApplyAamLevel();
            wanted = AamLevelText(f.AAMTrack.position, uint8_t(f.AAMTrack.position));
        } else if (o.aamMin) {
            sk.AAMMinBtnClick();
            wanted = "MIN";
        } else {
            sk.AAMOffBtnClick();
            wanted = "OFF";
        }
        // The passport was read again after the command: what the drive took.
        if (AamLedText(a.id) != wanted) {
            ok = false;
            error = LastAlert(a, "the drive reports AAM " + AamLedText(a.id) + ", not " + wanted);
            if (error.rfind("AAM command not taken", 0) != 0 && error.rfind("AAM blocked", 0) != 0)
                error = "the drive reports AAM " + AamLedText(a.id) + ", not " + wanted;
        }
    }
    const std::string text = a.id.aamSupported && !a.id.nonAta ? AamLedText(a.id) : "not supported";
    if (o.json) {
        std::string j = "{\"ok\": " + std::string(ok ? "true" : "false") +
                         ", \"supported\": " + (a.id.aamSupported && !a.id.nonAta ? "true" : "false") +
                         ", \"value\": " + std::to_string(a.id.aamValue) +
                         ", \"text\": " + JsonString(text);
        if (!ok) j += ", \"error\": " + JsonString(error);
        j += ", \"log\": " + JsonLog(a) + "}\n";
        con.write(con.out, j);
    } else {
        con.write(con.out, "AAM " + text + "\n");
    }
    if (!ok) {
        con.write(con.err, "tessaron-cli: " + error + "\n");
        return 1;
    }
    return 0;
}

// "regs": one look at the task-file registers, as the register monitor takes it.
int RunRegs(App& a, const Options& o, Console& con) {
    if (!a.ctx.pioMode || !a.ctx.portAccessReady)
        return con.fail(1, NoPortAccess(a), &a);
    static constexpr const char* kNames[7] = {"error",   "count",  "lbaLow", "lbaMid",
                                              "lbaHigh", "device", "status"};
    static constexpr const char* kLabels[7] = {"error", "count", "LBA low", "LBA mid",
                                               "LBA high", "device", "status"};
    const std::array<uint8_t, 7> r = ReadTaskFileRegisters(a);
    const uint8_t status = r[6], error = r[0];
    const bool busy = status & 0x80;
    const std::vector<std::string> statusBits = StatusBitNames(status);
    // The error register speaks only when the status has ERR (after a reset
    // it holds the diagnostic code).
    const bool errorValid = !busy && (status & 0x01);
    const std::vector<std::string> errorBits =
        errorValid ? ErrorBitNames(error) : std::vector<std::string>{};
    auto join = [](const std::vector<std::string>& v, const char* sep, bool quoted) {
        std::string s;
        for (const std::string& x : v) s += (s.empty() ? "" : sep) + (quoted ? JsonString(x) : x);
        return s;
    };
    if (o.json) {
        std::string j = "{\"ok\": true, \"base\": " + JsonString(HexText(a.ctx.basePort)) +
                        ", \"busy\": " + (busy ? "true" : "false") + ", \"registers\": {";
        for (size_t n = 0; n < r.size(); ++n)
            j += std::string(n ? ", " : "") + "\"" + kNames[n] + "\": " + std::to_string(r[n]);
        j += "}, \"statusBits\": [" + join(statusBits, ", ", true) + "], \"errorBits\": [" +
             join(errorBits, ", ", true) + "]}\n";
        con.write(con.out, j);
        return 0;
    }
    std::string text = "Task-file registers at " + HexText(a.ctx.basePort) + "h" +
                       (busy ? " (busy: only the status holds)" : "") + "\n";
    for (size_t n = 0; n < r.size(); ++n) {
        char line[64];
        std::snprintf(line, sizeof line, "  %-9s %02X", kLabels[n], r[n]);
        text += line;
        const std::vector<std::string>& bits = n == 6 ? statusBits : n == 0 ? errorBits : std::vector<std::string>{};
        if (!bits.empty()) text += "  " + join(bits, " ", false);
        text += "\n";
    }
    con.write(con.out, text);
    return 0;
}

// "power": the external adapter on the channel's base + 16h.
int RunPower(App& a, const Options& o, Console& con) {
    if (!a.ctx.pioMode || !a.ctx.portAccessReady)
        return con.fail(1, NoPortAccess(a), &a);
    const std::string& what = o.words[0];
    const uint16_t port = static_cast<uint16_t>(a.ctx.basePort + kPowerAdapterOffset);
    if (what == "status") {
        std::string reason;
        if (a.sys && !a.sys->grantPortAccess(port, 1, reason))
            return con.fail(1, "no access to port " + HexText(port) + "h (" + reason + ")", &a);
        const uint8_t v = a.ports->inb(port);
        const char* state = v == 0x00 ? "off" : "on";
        if (o.json) {
            con.write(con.out, "{\"ok\": true, \"port\": " + JsonString(HexText(port)) + ", \"value\": " +
                                   std::to_string(v) + ", \"power\": \"" + state + "\"}\n");
        } else {
            con.write(con.out, "Power adapter at " + HexText(port) + "h: " + state + " (the port reads " +
                                   HexText(v) + "h" + (v == 0xFF ? ", as an empty port does" : "") + ")\n");
        }
        return 0;
    }
    const bool on = what == "on";
    const bool ok = SetAdapterPower(a, on);
    const std::string error = ok ? "" : LastAlert(a, "the adapter did not switch");
    if (o.json) {
        std::string j = "{\"ok\": " + std::string(ok ? "true" : "false") + ", \"power\": \"" +
                        (on ? "on" : "off") + "\"";
        if (!ok) j += ", \"error\": " + JsonString(error);
        con.write(con.out, j + ", \"log\": " + JsonLog(a) + "}\n");
    } else if (ok) {
        con.write(con.out, std::string("Drive power ") + (on ? "on" : "off") + " (adapter at " + HexText(port) +
                               "h)\n");
    }
    if (!ok && !o.json) con.write(con.err, "tessaron-cli: " + error + "\n");
    return ok ? 0 : 1;
}

// The sector as a hex dump: offset, 16 bytes, and their characters.
std::string SectorDump(const std::array<uint8_t, 512>& bytes) {
    std::string text;
    char line[96];
    for (size_t row = 0; row < bytes.size(); row += 16) {
        int n = std::snprintf(line, sizeof line, "%03zu:", row);
        for (size_t i = 0; i < 16; ++i) n += std::snprintf(line + n, sizeof line - size_t(n), " %02X", bytes[row + i]);
        text += line;
        text += "  " + OemDisplayUtf8(std::span<const uint8_t>(bytes.data() + row, 16));
        text += "\n";
    }
    return text;
}

std::string HexBytes(const std::array<uint8_t, 512>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string s;
    s.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        s += kDigits[b >> 4];
        s += kDigits[b & 15];
    }
    return s;
}

// "sector": one sector read or written through the editor's handlers.
int RunSector(App& a, const Options& o, bool api, ScriptedDialogs& dialogs, Console& con) {
    if (!api && !a.ctx.pioMode)
        return con.fail(1, NoPortAccess(a), &a);
    const bool write = o.words[0] == "write";
    std::string bytes;
    if (write) {
        bool whole = false;
        const std::string why = ReadRegularFile(o.inFile, 513, bytes, &whole);
        if (!why.empty()) return con.fail(1, "cannot read " + o.inFile + ": " + why, &a);
        if (bytes.size() != 512)
            return con.usage(o.inFile + " holds " + (whole ? std::to_string(bytes.size()) : "more than 512") +
                             " bytes; a sector is exactly 512");
    }
    if (const PassportReading p = ReadDrivePassport(a); !p.ok) return con.fail(1, p.error, &a);
    // The sector named exactly: one beyond the drive is not cut to its last.
    LbaArg v;
    ParseLbaArg("LBA", o.words[1], v);
    const int64_t lastLba = int64_t(a.id.lbaCount) - 1;
    const int64_t wanted = ResolveLba(v, false, int64_t(a.id.lbaCount), a.ctx.sectorsPerMiB);
    if (v.unit && v.unit != '%' && !WholeSectors(v, a.ctx.sectorsPerMiB))
        return con.fail(2, "sector " + o.words[0] + " " + o.words[1] + " lies inside a sector: the drive has " +
                               SectorBytesText(a.ctx.sectorsPerMiB), &a, true);
    if (wanted > lastLba)
        return con.fail(2,
                        "sector " + o.words[0] + " " + o.words[1] +
                            (v.unit ? " (LBA " + std::to_string(wanted) + ")" : "") +
                            " is beyond the drive: its last LBA is " + std::to_string(lastLba),
                        &a, true);
    a.fm.HexeditIn.text = std::to_string(wanted);
    std::string why;
    const std::optional<int64_t> lba = HexEditorLba(a, &why);
    if (!lba || *lba != wanted) return con.fail(1, "LBA " + std::to_string(wanted) + ": " + why, &a);
    // Checked before the drive is read: the sector would go nowhere.
    if (!write && !o.outFile.empty())
        if (const std::string bad = ReplaceableFileProblem(o.outFile); !bad.empty())
            return con.fail(1, "cannot write " + o.outFile + ": " + bad, &a);
    bool ok = false;
    if (write) {
        dialogs.systemDiskAnswer = o.eraseSystemDisk;
        std::memcpy(a.fm.HexE.data(), bytes.data(), 512);
        ok = HexESaveBtnClick(a);
        if (!ok && dialogs.systemDiskAsked && !o.eraseSystemDisk)
            return con.fail(1, "the drive holds the running system; add --erase-system-disk to write to it", &a);
    } else {
        ok = HexeditInChange(a);
    }
    const std::string error =
        ok ? "" : LastAlert(a, write ? "the sector did not read back as written" : "the sector could not be read");
    if (ok && !write && !o.outFile.empty()) {
        const std::string failed = WriteFileAtomically(
            o.outFile, std::string_view(reinterpret_cast<const char*>(a.fm.HexE.data()), a.fm.HexE.size()));
        if (!failed.empty()) return con.fail(1, "cannot write " + o.outFile + ": " + failed, &a);
    }
    if (o.json) {
        std::string j = "{\"ok\": " + std::string(ok ? "true" : "false") + ", \"lba\": " + std::to_string(*lba);
        if (!write && ok) j += ", \"hex\": \"" + HexBytes(a.fm.HexE) + "\"";
        if (write) j += ", \"written\": " + std::string(ok ? "true" : "false");
        if (!ok) j += ", \"error\": " + JsonString(error);
        con.write(con.out, j + ", \"log\": " + JsonLog(a) + "}\n");
        return ok ? 0 : 1;
    }
    if (!ok) return con.fail(1, "sector " + std::to_string(*lba) + ": " + error, &a);
    if (write)
        con.write(con.out, "Sector " + std::to_string(*lba) + " written and read back the same\n");
    else if (o.outFile.empty())
        con.write(con.out, "Sector " + std::to_string(*lba) + "\n" + SectorDump(a.fm.HexE));
    return 0;
}

// "hpa": the user and native sizes, or a new user size.
int RunHpa(App& a, const Options& o, bool api, Console& con) {
    auto& f = a.fm;
    if (!api && !a.ctx.pioMode)
        return con.fail(1, NoPortAccess(a), &a);
    if (const PassportReading p = ReadDrivePassport(a); !p.ok) return con.fail(1, p.error, &a);
    if (a.id.nonAta) return con.fail(1, "the drive has no host protected area (not an ATA drive)", &a);
    bool ok = true;
    std::string error;
    std::optional<int64_t> native;
    const int64_t before = a.id.lbaCount;
    int64_t asked = 0;
    if (!o.setValue.empty()) {
        if (f.NonDestrChk.checked)
            return con.fail(1, "hpa --set changes the drive's size and is switched off (\"" +
                                   f.NonDestrChk.caption + "\")", &a);
        // A share is of the native size, so it is read first.
        native = ReadNativeSize(a);
        if (!native) return con.fail(1, LastAlert(a, "the drive did not answer READ NATIVE MAX ADDRESS"), &a);
        LbaArg v;
        ParseLbaArg("--set", o.setValue, v);
        if (v.unit == '%') {
            asked = int64_t(__int128(*native) * v.number / 100);
        } else if (v.unit) {
            const std::optional<int64_t> whole = WholeSectors(v, a.ctx.sectorsPerMiB);
            if (!whole)
                return con.fail(2, "--set " + o.setValue + " is no whole number of " +
                                       SectorBytesText(a.ctx.sectorsPerMiB), &a, true);
            asked = *whole;
        } else {
            asked = int64_t(v.number);
        }
        const std::string named = "--set " + o.setValue + (v.unit ? " (" + std::to_string(asked) + " sectors)" : "");
        if (asked < 1) return con.fail(2, named + " is less than one sector", &a, true);
        if (asked > *native)
            return con.fail(2, named + " is more than the native size, " + std::to_string(*native) +
                                   " sectors (last LBA " + std::to_string(*native - 1) + ")", &a, true);
        const bool ext = a.ctx.pioMode ? a.ctx.lba48 : a.id.lba48Supported;
        if (!ext && asked - 1 > 0x0FFFFFFF)
            return con.fail(2, named + " needs 48-bit commands" +
                                   std::string(a.ctx.pioMode ? " (--lba48)" : ", which the drive lacks"), &a, true);
        f.L1.text = std::to_string(asked);
        f.HPATpChk.checked = o.volatileSize;
        ok = SetHostProtectedArea(a);
        if (!ok) error = LastAlert(a, "the drive did not take the new size");
        if (ok && int64_t(a.id.lbaCount) != asked) {
            ok = false;
            error = "the drive reports " + std::to_string(a.id.lbaCount) + " sectors after SET MAX ADDRESS, not the " +
                    std::to_string(asked) + " asked for";
        }
    }
    if (ok) {
        native = ReadNativeSize(a);
        if (!native) {
            ok = false;
            error = LastAlert(a, "the drive did not answer READ NATIVE MAX ADDRESS");
        }
    }
    const int64_t user = a.id.lbaCount;
    const int64_t hidden = native && *native > user ? *native - user : 0;
    auto sizeText = [&](int64_t n) {
        return std::to_string(n) + " sectors (" + PassportSizeText(a.ctx, n) + ")";
    };
    if (o.json) {
        std::string j = "{\"ok\": " + std::string(ok ? "true" : "false") +
                        ", \"user_sectors\": " + std::to_string(user) +
                        (o.setValue.empty() ? std::string() : ", \"user_sectors_before\": " + std::to_string(before)) +
                        ", \"native_sectors\": " +
                        (native ? std::to_string(*native) : "null") +
                        ", \"hidden_sectors\": " + (native ? std::to_string(hidden) : "null");
        if (!ok) j += ", \"error\": " + JsonString(error);
        j += ", \"log\": " + JsonLog(a) + "}\n";
        con.write(con.out, j);
    } else if (native && o.native) {
        con.write(con.out, std::to_string(*native) + "\n");
    } else if (native) {
        std::string userLine = "user size: " + sizeText(user);
        // After --set: what it was and whether anything changed.
        if (!o.setValue.empty())
            userLine = user == before ? "user size: " + sizeText(user) + ", unchanged (it was this size before)"
                                      : "user size: " + sizeText(before) + " before, " + sizeText(user) + " now";
        con.write(con.out, userLine + "\nnative size: " + sizeText(*native) +
                               "\nhidden: " + std::to_string(hidden) + " sectors\n");
    }
    if (!ok) {
        con.write(con.err, "tessaron-cli: " + error + "\n");
        return 1;
    }
    return 0;
}

// The password of --password-file or --password-stdin: the first line, its
// end not included.
bool ReadCliPassword(const Options& o, const CliTerminal& term, std::string& password,
                     std::string& error) {
    std::string bytes;
    constexpr size_t kLimit = 4096;
    if (!o.passwordFile.empty()) {
        const std::string why = ReadRegularFile(o.passwordFile, kLimit, bytes);
        if (!why.empty()) {
            error = "cannot read the password file " + o.passwordFile + ": " + why;
            return false;
        }
    } else {
        std::istream& in = term.input ? *term.input : std::cin;
        char c = 0;
        while (bytes.size() < kLimit && in.get(c) && c != '\n') bytes.push_back(c);
    }
    const size_t end = bytes.find('\n');
    password.assign(bytes, 0, end == std::string::npos ? bytes.size() : end);
    WipeString(bytes);
    if (!password.empty() && password.back() == '\r') password.pop_back();
    if (password.empty()) {
        error = "the password is empty";
        return false;
    }
    if (password.size() > kMaxPasswordChars) {
        WipeString(password);
        error = "the password is longer than 32 bytes";
        return false;
    }
    return true;
}

std::string SecurityStateJson(const DriveIdentity& id) {
    auto b = [](bool v) { return std::string(v ? "true" : "false"); };
    std::string j = "{\"supported\": " + b(id.securitySupported) + ", \"enabled\": " +
                    b(id.securityEnabled) + ", \"locked\": " + b(id.securityLocked) +
                    ", \"frozen\": " + b(id.securityFrozen) + ", \"expired\": " +
                    b(id.securityExpired) + ", \"level\": ";
    j += id.securityEnabled ? JsonString(id.securityLevelMax ? "max" : "high") : "null";
    return j + ", \"erase_minutes\": " + std::to_string(id.eraseMinutes) + "}";
}

std::string SecurityStateText(const DriveIdentity& id) {
    if (!id.securitySupported) return "security: not supported\n";
    auto yn = [](bool v) { return std::string(v ? "yes" : "no"); };
    std::string t = "security: supported\nenabled: " + yn(id.securityEnabled) +
                    "\nlocked: " + yn(id.securityLocked) + "\nfrozen: " + yn(id.securityFrozen) +
                    "\nattempts expired: " + yn(id.securityExpired) + "\n";
    if (id.securityEnabled) t += std::string("level: ") + (id.securityLevelMax ? "max" : "high") + "\n";
    if (id.eraseMinutes > 0) t += "erase time: ~" + std::to_string(id.eraseMinutes) + " minutes\n";
    return t;
}

// "security": the password commands of the security manager.
int RunSecurity(App& a, ScriptedDialogs& dialogs, const Options& o, bool api, Console& con,
                const CliTerminal& term) {
    auto& f = a.fm;
    // The password is in this process's memory for a moment.
    ExcludeFromCoreDumps();
    const std::string& what = o.words[0];
    std::string password, error;
    if (what != "status" && !ReadCliPassword(o, term, password, error)) return con.fail(1, error, &a);
    struct Wipe {
        std::string& text;
        ~Wipe() { WipeString(text); }
    } wipePassword{password}, wipeBox{f.PwdEdit.text};
    if (!api && !a.ctx.pioMode)
        return con.fail(1, NoPortAccess(a), &a);
    if (const PassportReading p = ReadDrivePassport(a); !p.ok) return con.fail(1, p.error, &a);
    // Whether a drive has security at all is its status.
    if ((a.id.nonAta || !a.id.securitySupported) && what != "status")
        return con.fail(1, "the drive has no ATA security", &a);

    SecurityResult r = SecurityResult::done;
    f.PwdTypeGrp.itemIndex = o.master ? 0 : 1;
    f.PwdLevGrp.itemIndex = o.level == "max" ? 1 : 0;
    PwdTypeGrpClick(a);
    f.PwdEdit.text = password;
    dialogs.yesAnswer = true;  // --yes
    dialogs.systemDiskAnswer = o.eraseSystemDisk;
    if (what == "lock") {
        r = LockBtnClick(a);
    } else if (what == "unlock") {
        // At level Maximum the Master password only erases: never as a side
        // effect of unlock.
        if (o.master && a.id.securityLevelMax)
            return con.fail(1,
                            "the drive is at level Maximum: its Master password only erases it "
                            "(security erase --master)",
                            &a);
        r = UnlockBtnClick(a);
    } else if (what == "disable") {
        r = DisablePassword(a);
    } else if (what == "erase") {
        // Whether the erase's end has been logged already.
        bool reported = false;
        if (o.master) {
            if (!a.id.securityLevelMax)
                return con.fail(1, "erase --master is for a drive at level Maximum; without --master "
                                   "the erase sets its own password first",
                                &a);
            r = UnlockBtnClick(a);
        } else {
            const std::string kept = a.ctx.erasePassword;
            a.ctx.erasePassword = password;
            r = PwdEraseBtnClick(a);
            WipeString(a.ctx.erasePassword);
            a.ctx.erasePassword = kept;
            reported = true;
        }
        if (r == SecurityResult::done && a.ctx.pioMode && AtaIsBusy(a)) {
            // The drive erases on its own; its end shows in the status.
            InterruptGuard guard;
            LogEvent(a, "Erasing... the drive is busy until it has finished", LogLine::add, LogInfo);
            const Steady::time_point t0 = Steady::now();
            while (AtaIsBusy(a) && !gInterrupt) {
                if (con.progressWanted()) {
                    const int s = int(SecondsSince(t0));
                    char text[96];
                    std::snprintf(text, sizeof text, "erasing: %d:%02d of about %d minutes", s / 60,
                                  s % 60, a.id.eraseMinutes);
                    con.progress(text);
                }
                a.clock->sleepMs(200);
            }
            con.wipe();
            if (gInterrupt)
                return con.fail(130,
                                "interrupted: the drive goes on erasing and stays locked until it "
                                "has finished",
                                &a);
            reported = false;
        }
        if (r == SecurityResult::done) {
            const bool finished = reported ? !a.id.securityEnabled : ReportEraseEnd(a);
            if (!finished) r = SecurityResult::failed;
        }
    }
    const bool ok = r == SecurityResult::done;
    if (!ok)
        error = r == SecurityResult::cancelled ? LastAlert(a, "cancelled")
                                               : LastAlert(a, "the drive did not take the command");
    if (o.json) {
        std::string j = "{\"ok\": " + std::string(ok ? "true" : "false") +
                        ", \"command\": " + JsonString(what) + ", \"state\": " + SecurityStateJson(a.id);
        if (!ok) j += ", \"error\": " + JsonString(error);
        j += ", \"log\": " + JsonLog(a) + "}\n";
        con.write(con.out, j);
    } else {
        con.write(con.out, SecurityStateText(a.id));
    }
    if (!ok) {
        con.write(con.err, "tessaron-cli: " + error + "\n");
        return 1;
    }
    return 0;
}

std::string Hex4Text(unsigned v);

// "partitions": "View part data", printed as "Copy to clipboard" puts it.
int RunPartitions(App& a, const Options& o, bool api, Console& con) {
    auto& f = a.fm;
    if (!api && !a.ctx.pioMode)
        return con.fail(1, NoPortAccess(a), &a);
    f.PartAnalPassChk.checked = !o.noPassport;
    f.PartGetNameChk.checked = o.labels;
    const PartitionAnalysis s = AnalyzePartitions(a);
    const bool ok = s.found > 0 && s.alerts == 0 && !s.readError;
    const std::string error = ok ? std::string() : LastAlert(a, "the partition table could not be read");
    if (o.json) {
        std::ostringstream j;
        j << "{\"ok\": " << (ok ? "true" : "false");
        if (!ok) j << ", \"error\": " << JsonString(error);
        j << ", \"scheme\": "
          << (s.gptUsed ? "\"gpt\"" : s.found > 0 ? "\"mbr\"" : "null") << ", \"signature\": "
          << (s.mbrRead ? JsonString(Hex4Text(s.signature)) : "null") << ", \"gpt\": ";
        if (s.gptUsed)
            j << "{\"copy\": " << JsonString(s.gptCopy) << ", \"diskGuid\": " << JsonString(s.diskGuid)
              << "}";
        else
            j << "null";
        j << ", \"partitions\": [";
        const auto& rows = f.PartList.rows;
        for (size_t i = 0; i < s.records.size() && i < rows.size(); ++i) {
            const PartitionRecord& r = s.records[i];
            const auto& c = rows[i].cells;
            j << (i ? ", " : "") << "{\"n\": " << JsonString(c[kPartNCol])
              << ", \"boot\": " << JsonString(c[kPartBootCol])
              << ", \"system\": " << JsonString(c[kPartSystemCol]) << ", \"type\": "
              << (r.gpt || r.freeSpace ? std::string("null") : std::to_string(r.type))
              << ", \"typeGuid\": " << (r.gpt ? JsonString(r.typeGuid) : "null")
              << ", \"start\": " << r.start << ", \"end\": " << r.end << ", \"sectors\": " << r.sectors
              << ", \"size\": " << JsonString(c[kPartSizeCol]) << ", \"name\": " << (c[kPartNameCol] == " -" ? "null" : JsonString(c[kPartNameCol]))
              << ", \"free\": " << (r.freeSpace ? "true" : "false") << "}";
        }
        j << "], \"log\": " << JsonLog(a) << "}\n";
        con.write(con.out, j.str());
    } else if (!f.PartList.rows.empty()) {
        con.write(con.out, PartListCopyText(f.PartList));
    }
    if (!ok) {
        con.write(con.err, "tessaron-cli: " + error + "\n");
        return 1;
    }
    return 0;
}

// "mbr on|off": "MBR ON" or "MBR OFF".
int RunMbr(App& a, ScriptedDialogs& dialogs, const Options& o, bool api, Console& con) {
    if (!api && !a.ctx.pioMode)
        return con.fail(1, NoPortAccess(a), &a);
    const bool on = o.words[0] == "on";
    // Only --erase-system-disk answers the system-disk question.
    dialogs.systemDiskAnswer = o.eraseSystemDisk;
    const MbrSwitchResult r = on ? RzBitBtn30Click(a) : RzBitBtn12Click(a);
    std::string error;
    if (r.cancelled)
        error = "mbr " + o.words[0] + " refused: " + DeviceName(a, a.ctx.apiDrive, a.ctx.apiLetter) +
                " is a system disk and \"" + dialogs.lastMessage +
                "\" was not answered Yes (add --erase-system-disk)";
    else if (!r.ok)
        error = LastAlert(a, "the MBR signature was not switched");
    const uint16_t target = on ? 0xAA55 : 0x0000;
    if (o.json) {
        std::string j = "{\"ok\": " + std::string(r.ok ? "true" : "false") +
                        ", \"command\": " + JsonString(o.words[0]);
        if (!r.ok) j += ", \"error\": " + JsonString(error);
        j += ", \"before\": " + (r.ok || r.written || r.cancelled ? JsonString(Hex4Text(r.before)) : "null") +
             ", \"after\": " + (r.ok ? JsonString(Hex4Text(target)) : "null") +
             ", \"written\": " + (r.written ? "true" : "false") + ", \"log\": " + JsonLog(a) + "}\n";
        con.write(con.out, j);
    } else if (r.ok) {
        con.write(con.out, "MBR signature " + Hex4Text(target) + "h" +
                               (r.written ? " (was " + Hex4Text(r.before) + "h)" : " (unchanged)") + "\n");
    }
    if (!r.ok) {
        con.write(con.err, "tessaron-cli: " + error + "\n");
        return 1;
    }
    return 0;
}

// The time-stamp counter's rate against the monotonic clock. Each end of
// the 5 ms window is taken from the tightest of a few counter reads around
// one clock read, which gives the rate to some parts in 100000: as fine as
// the half-second sleep of the window's start, without its wait.
double QuickCpuMhz(Clock& clock) {
    auto sample = [&](uint64_t& tsc, Steady::time_point& at) {
        uint64_t best = UINT64_MAX;
        for (int i = 0; i < 16; ++i) {
            const uint64_t t0 = clock.readTsc();
            const auto now = Steady::now();
            const uint64_t t1 = clock.readTsc();
            if (t1 - t0 < best) {
                best = t1 - t0;
                tsc = t0 + (t1 - t0) / 2;
                at = now;
            }
        }
    };
    uint64_t tsc1 = 0, tsc2 = 0;
    Steady::time_point at1, at2;
    sample(tsc1, at1);
    clock.sleepMs(5);
    sample(tsc2, at2);
    const double us = std::chrono::duration<double, std::micro>(at2 - at1).count();
    return us > 1000 && tsc2 > tsc1 ? double(tsc2 - tsc1) / us : 0;
}

// "lab power-cycle": the drive is switched off and on; the state is saved by the caller.

std::string Hex4Text(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04X", v & 0xFFFF);
    return b;
}

int RunPci(App& a, const Options& o, lab::Lab* lab, Console& con) {
    a.fm.PCIAllDevChk.checked = o.pciAll;
    a.fm.MFDevChk.checked = o.pciMultiFunction;
    const PciScanRun run = ScanPciBus(a);
    if (!run.ran) return con.fail(1, "PCI bus scan: " + run.error, &a);
    // The lab's tree is a temporary folder: name the place it stands for.
    const std::string folder =
        run.sysfsFolder.empty() ? "" : lab ? std::string("/sys/bus/pci/devices (the lab's)") : run.sysfsFolder;
    const auto& rows = run.result.rows;
    std::ostringstream s;
    if (o.json) {
        s << "{\"ok\": true, \"source\": " << JsonString(run.source);
        if (!folder.empty()) s << ", \"folder\": " << JsonString(folder);
        s << ", \"stopped\": " << (run.result.stopped ? "true" : "false") << ", \"log\": " << JsonLog(a)
          << ", \"rows\": [";
        for (size_t i = 0; i < rows.size(); ++i) {
            const auto& r = rows[i];
            s << (i ? ", " : "") << "{\"vendor\": " << JsonString(PciVendorName(r.fn.vendor))
              << ", \"name\": " << JsonString(PciDeviceName(r.fn.deviceId))
              << ", \"class\": " << JsonString(PciClassName(r.fn.classWord))
              << ", \"base\": " << JsonString(Hex4Text(r.base)) << ", \"alt\": " << JsonString(Hex4Text(r.alt))
              << ", \"vendorId\": " << JsonString(Hex4Text(r.fn.vendor))
              << ", \"deviceId\": " << JsonString(Hex4Text(r.fn.deviceId))
              << ", \"classWord\": " << JsonString(Hex4Text(r.fn.classWord)) << ", \"bus\": " << int(r.fn.bus)
              << ", \"device\": " << int(r.fn.device) << ", \"function\": " << int(r.fn.function)
              << ", \"multiFunction\": " << (r.fn.multiFunction ? "true" : "false")
              << ", \"channel\": " << r.channel << "}";
        }
        s << "]}\n";
    } else {
        s << "Source: " << (folder.empty() ? "ports CF8h/CFCh" : folder) << "\n";
        if (rows.empty()) {
            s << (o.pciAll ? "No PCI device answered.\n" : "No storage controller found (--all lists every device).\n");
        } else {
            char line[128];
            std::snprintf(line, sizeof line, "%-10s %-13s %-9s %-4s %-4s %s\n", "Vendor", "Name/ID", "Class", "Base",
                          "Alt", "Bus/Dev/Fun");
            s << line;
            for (const auto& r : rows) {
                std::snprintf(line, sizeof line, "%-10s %-13s %-9s %-4s %-4s %d/%d/%d%s\n",
                              PciVendorName(r.fn.vendor).c_str(), PciDeviceName(r.fn.deviceId).c_str(),
                              PciClassName(r.fn.classWord).c_str(), Hex4Text(r.base).c_str(), Hex4Text(r.alt).c_str(),
                              r.fn.bus, r.fn.device, r.fn.function, r.fn.multiFunction ? " M" : "");
                s << line;
            }
        }
    }
    con.write(con.out, s.str());
    return 0;
}

int RunLab(lab::Lab& lab, const Options& o, Console& con) {
    lab.powerCycle();
    con.write(con.out, o.json ? "{\"ok\": true, \"command\": \"power-cycle\"}\n"
                              : "The lab drive was switched off and on.\n");
    return 0;
}

// The program as the window starts it, for one drive of the command.
// -1 when ready, else the exit status of the failure.
int SetUpApp(App& a, ScriptedDialogs& dialogs, Platform& platform, const Options& o, Console& con,
             std::function<void(const LogItem&)> echo) {
    a.dialogs = &dialogs;
    AttachPlatform(a, platform);
    a.logEcho = [echo = std::move(echo)](const LogItem& item, bool) { echo(item); };
    if (o.trace) a.ataTrace = [&con](const AtaTraceEntry& e) { con.trace(e); };
    if (!o.base.empty()) {
        uint16_t base = 0, alt = 0;
        if (!ParseHexPort(o.base, base) || !ParseHexPort(o.alt, alt))
            return con.usage("--base and --alt take hexadecimal port numbers");
        a.fm.PortBox.itemIndex = 2;
        a.ctx.customBase = base;
        a.ctx.customAlt = alt;
    }
    if (o.primary) {
        a.ctx.primaryEnabled = true;
        a.ctx.primaryGate = true;
        a.fm.PortBox.itemIndex = 0;
    }
    StartupOptions so;
    so.homeDir = o.dir;
    so.readSettings = !o.noSettings;
    so.fixedCpuMhz = QuickCpuMhz(*a.clock);
    // The pause for the port driver matters only where ports are driven.
    if (!o.pio || o.lab) so.portSettleMs = 0;
    // Through the kernel only: no ports, and no drive but the one named.
    so.apiOnly = o.apiGiven || o.command == "devices";
    // The command line alone names the drive, whatever the window left in the settings.
    so.deviceFromCaller = true;
    RunStartup(a, so);
    if (!o.dir.empty() && a.ctx.WriteAllowed && ::access(a.ctx.logDir.c_str(), W_OK | X_OK) != 0)
        return con.fail(2, "--dir " + o.dir + ": cannot write the log folder " + a.ctx.logDir +
                               ": " + std::strerror(errno));
    if (o.slave) {
        a.fm.slavechk.checked = true;
        slavechkClick(a);
    }
    if (o.lba48) {
        a.fm.biglbaChk.checked = true;
        biglbaChkClick(a);
    }
    return -1;
}

// The drive named by --api (or the list of them for 'devices'). -1 when
// selected or not wanted, else the exit status of the failure.
int SelectApi(App& a, const Options& o, const std::string& api, Console& con, std::vector<ApiDevice>& devices) {
    if (!o.apiGiven && o.command != "devices") return -1;
    if (!a.ctx.ntFound) return con.fail(1, "block devices are not available here (no /sys/block)", &a);
    // Nothing here waits for a drive to settle: the kernel orders the
    // commands, and a scan's start is part of the time it takes.
    a.ctx.settlePauses = false;
    // Only the list looks at every drive.
    if (o.command == "devices") devices = ListApiDevices(a, ApiListOptionsOf(a.fm));
    std::string error;
    if (o.apiGiven && !SelectApiDevice(a, api, error)) return con.fail(1, error, &a);
    LogEvent(a, "API access enabled, device #" + std::to_string(int(int8_t(a.ctx.apiDrive))), LogLine::add, LogInfo);
    return -1;
}

// "compare OLD NEW": two maps of a drive, side by side.
int RunCompare(const Options& o, Console& con) {
    MapComparison c;
    if (const std::string why = CompareMaps(o.words[0], o.words[1], c); !why.empty()) return con.fail(2, why);
    if (o.json) {
        con.write(con.out, ComparisonJson(c));
    } else {
        if (!c.warning.empty()) con.write(con.err, "tessaron-cli: warning: " + c.warning + "\n");
        con.write(con.out, ComparisonText(c));
    }
    return c.worse() ? 1 : 0;
}

// "scan --api A --api B ...": one scan per drive, each with its own worker,
// driven from this thread; one progress line per drive on a terminal.
int RunParallelScans(Platform& platform, const Options& o, Console& con) {
    struct Drive {
        App a;
        ScriptedDialogs dialogs;
        std::unique_ptr<CliScanRun> run;
        int status = -1;  // -1 running or not yet started
        bool selected = false;
    };
    // The names must differ: two scans of one drive would race each other.
    for (size_t i = 0; i < o.apis.size(); ++i)
        for (size_t k = 0; k < i; ++k)
            if (o.apis[i] == o.apis[k]) return con.usage("--api " + o.apis[i] + " is given twice");
    std::vector<std::unique_ptr<Drive>> drives;
    std::vector<std::string> maps;
    for (const std::string& name : o.apis) {
        const std::string path = MapPathFor(o, name);
        if (!path.empty() && std::find(maps.begin(), maps.end(), path) != maps.end())
            return con.usage("two drives would share the map " + path + " (put {drive} in --map)");
        maps.push_back(path);
    }
    Wakeup wake;
    InterruptGuard guard;
    for (size_t i = 0; i < o.apis.size(); ++i) {
        auto d = std::make_unique<Drive>();
        const std::string name = o.apis[i];
        Drive* self = d.get();
        auto echo = [&con, name, self](const LogItem& item) {
            if (con.quiet) return;
            con.line(name + ": " + item.time + " : " + item.text + (self->run ? self->run->suffix(item) : ""));
        };
        if (const int status = SetUpApp(d->a, d->dialogs, platform, o, con, echo); status >= 0) return status;
        std::vector<ApiDevice> none;
        if (const int status = SelectApi(d->a, o, name, con, none); status >= 0) {
            d->status = status;
        } else {
            d->run = std::make_unique<CliScanRun>(d->a, d->dialogs, o, true, con, wake, name, maps[i]);
        }
        drives.push_back(std::move(d));
    }
    // Each drive starts in turn; the first ones already run meanwhile.
    for (auto& d : drives) {
        if (!d->run) continue;
        const int refused = d->run->start();
        if (refused != 0) d->status = refused < 0 ? 0 : refused;
    }
    const bool showProgress = con.progressWanted();
    bool stopped = false;
    auto nextDraw = Steady::now();
    auto anyRunning = [&] {
        return std::any_of(drives.begin(), drives.end(), [](const auto& d) { return d->run && d->run->running(); });
    };
    while (anyRunning()) {
        if (wake.wait(stopped))
            for (auto& d : drives)
                if (d->run && d->run->running()) d->run->breakAll();
        for (auto& d : drives)
            if (d->run && d->status < 0) d->run->step();
        if (showProgress && Steady::now() >= nextDraw) {
            std::vector<std::string> lines;
            for (auto& d : drives)
                if (d->run && d->status < 0)
                    lines.push_back(!d->run->running()     ? o.apis[size_t(&d - &drives[0])] + "  done"
                                    : d->run->hasBlocks() ? d->run->progressText()
                                                          : o.apis[size_t(&d - &drives[0])] + "  starting");
            con.progressLines(lines);
            nextDraw = Steady::now() + std::chrono::milliseconds(250);
        }
    }
    con.wipe();
    int status = 0;
    for (auto& d : drives) {
        if (d->run && d->status < 0) d->status = d->run->finish(stopped);
        if (d->status > status) status = d->status;
    }
    // A usage error of one drive is no reason to hide what the others found.
    return stopped ? 128 + gInterrupt.load() : status == 2 ? 2 : status;
}

// The command on the platform it builds; RunCli keeps the platform and the
// lab state for the save that follows.
int RunCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               const CliTerminal& term, Platform& platform, lab::LabStateFile& state) {
    Options o;
    std::string error;
    Console con(out, err);
    con.term = term;
    // Known before the arguments are understood, so that a usage error is a
    // JSON object too.
    con.json = std::find(args.begin(), args.end(), "--json") != args.end();
    if (!ParseArgs(args, o, error)) {
        con.command = o.command;
        return con.usage(error);
    }
    con.command = o.command;
    con.json = o.json;  // an option's value that reads "--json" is no --json
    o.commandLine = "tessaron-cli";
    for (const std::string& w : args) o.commandLine += " " + w;
    con.quiet = o.quiet;
    if (o.version) {
        con.write(out, std::string("tessaron-cli ") + TESSARON_VERSION + "\n");
        return 0;
    }
    if (o.help) {
        con.write(out, HelpFor(o.command));
        return 0;
    }
    if (!o.file.empty()) {
        // Refused before anything starts: a missing file, a FIFO or a device.
        std::string bytes;
        const std::string why = ReadRegularFile(o.file, 0, bytes);
        if (!why.empty())
            return con.fail(1,
                            std::string(o.command == "smart" ? "cannot load the SMART file "
                                                             : "cannot load the passport file ") +
                                o.file + ": " + why);
    }

    if (!o.lab && (o.pio || o.apiGiven)) {
        platform = MakeLinuxPlatform();
    } else if (!MakeLabPlatform(platform, o.profile, error)) {
        return con.fail(2, error);
    }
    if (!o.labState.empty()) {
        if (const std::string why = state.open(*platform.lab, o.labState); !why.empty())
            return con.fail(2, why);
    }
    if (o.command == "lab") return RunLab(*platform.lab, o, con);

    if (o.command == "compare") return RunCompare(o, con);
    if (o.command == "scan" && o.apis.size() > 1) return RunParallelScans(platform, o, con);

    App a;
    ScriptedDialogs dialogs;
    if (const int status = SetUpApp(a, dialogs, platform, o, con, [&](const LogItem& item) { con.log(item); });
        status >= 0)
        return status;
    const bool wantApi = o.apiGiven || o.command == "devices";

    // The bus scan names no drive.
    if (o.command == "pci") return RunPci(a, o, o.lab || (!o.pio && !o.apiGiven) ? platform.lab.get() : nullptr, con);

    std::vector<ApiDevice> devices;
    if (const int status = SelectApi(a, o, o.api, con, devices); status >= 0) return status;

    if (o.command == "devices") {
        PrintDevices(devices, o.json, out);
        return 0;
    }
    if (o.command == "smart") return RunSmart(a, o, wantApi, out, err);
    if (o.command == "scan") return RunScan(a, dialogs, o, wantApi, con);
    if (o.command == "control") return RunControl(a, o, wantApi, con);
    if (o.command == "seek") return RunSeek(a, dialogs, o, wantApi, con);
    if (o.command == "aam") return RunAam(a, o, wantApi, con);
    if (o.command == "hpa") return RunHpa(a, o, wantApi, con);
    if (o.command == "regs") return RunRegs(a, o, con);
    if (o.command == "power") return RunPower(a, o, con);
    if (o.command == "sector") return RunSector(a, o, wantApi, dialogs, con);
    if (o.command == "security") return RunSecurity(a, dialogs, o, wantApi, con, term);
    if (o.command == "partitions") return RunPartitions(a, o, wantApi, con);
    if (o.command == "mbr") return RunMbr(a, dialogs, o, wantApi, con);

    PassportReading p;
    if (!o.file.empty()) {
        p = LoadPassportFile(a, o.file);
        // A file of the wrong length says so; one that decodes to an
        // impossible size gives that reason.
        std::string why = "shorter than 512 bytes";
        if (a.id.sizeInvalid)
            why = p.error.rfind("Error! ", 0) == 0 ? p.error.substr(7) : p.error;
        if (!p.ok) p.error = "cannot load the passport file " + o.file + ": " + why;
    } else if (!wantApi && !a.ctx.pioMode) {
        p.error = NoPortAccess(a);
    } else {
        p = ReadDrivePassport(a);
    }
    const bool ok = p.ok;

    if (o.json) {
        out << "{\"ok\": " << (ok ? "true" : "false");
        if (!ok) out << ", \"error\": " << JsonString(p.error);
        out << ", \"log\": " << JsonLog(a) << ", \"identity\": {";
        bool first = true;
        for (const auto& [k, v] : IdentityFields(a.id)) {
            out << (first ? "" : ", ") << JsonString(k) << ": " << v;
            first = false;
        }
        out << "}, \"rows\": [";
        first = true;
        for (const PassportRow& r : p.rows) {
            out << (first ? "[" : ", [") << JsonString(r.label) << ", " << JsonString(r.value)
                << ", " << JsonString(r.note) << "]";
            first = false;
        }
        out << "]}\n";
    } else if (ok) {
        // The passport list as "Copy ALL" puts it on the clipboard.
        out << PassportCopyText(p.rows);
    }
    out.flush();
    if (!ok) {
        err << "tessaron-cli: " << p.error << "\n";
        return 1;
    }
    return 0;
}

}  // namespace

int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
           const CliTerminal& term) {
    Platform platform;
    lab::LabStateFile state;
    const int status = RunCommand(args, out, err, term, platform, state);
    // After every command that ran, a failed or stopped one too.
    if (!state.isOpen()) return status;
    const std::string why = state.save(*platform.lab);
    if (why.empty()) return status;
    err << "tessaron-cli: " << why << "\n" << std::flush;
    return status == 0 ? 1 : status;
}

}  // namespace tsn
