#!/usr/bin/env python3
"""Check what the test guest reported against what its disk was given.

    check_guest.py --name NAME --mode pio|api --results RESULTS \
        --console CONSOLE --model M --serial S --firmware F --sectors N \
        --chs C/H/S [--scan all|FIRST-LAST] [--lba48 0|1] [--modules A,B,...] \
        [--hdparm yes] [--smartctl yes] [--extra 1 [--image IMAGE]
        [--longwrite FIRST-LAST] [--dmerror B,S,O,L] [--dmflakey B,S,O,L]
        [--sdebug START,COUNT] [--seek START-END] [--dmdelay B,S,O,L,MS]]
        [--hpa SIZE] [--digest-before FILE [--digest-skip A-B,...]]
        [--sfdisk PATH [--labels N:LABEL,...]] [--edit LBA] [--power 1]

RESULTS is the guest's second serial port: sections written by
guest-init.sh ("@@BEGIN name" ... "@@END name rc=N", then "@@DONE").
CONSOLE is the kernel console log, shown when the guest did not finish.
--modules names the kernel modules the api guest loaded (must be in
/proc/modules); --hdparm yes means hdparm was in the guest and its
identify output must agree with the program and the disk; --smartctl yes
means smartctl ran in the guest (in both scenarios, through the kernel) and
its attribute table and health verdict must agree with the program's
"smart --json". --scan is the range the guest's "scan --json" verified
(all: the whole disk); every block of it must be good. --lba48 1: the
port-mode scan ran with --lba48, so its log must say 48-bit access is on.
--extra 1: the guest also switched the caches, recalibrated, slept and (pio)
long-wrote LBA FIRST-LAST of IMAGE, whose pattern (disk_pattern.py) must be
unchanged; (api) ran the defect actions on the kernel-made faults the other
options describe (run-guest-tests.sh explains them; empty: not run); with
--seek, both ran the seek test over START..END-1 and read and set the
acoustic level, and with --dmdelay (api) the seek test over a dm-delay range.
--hpa SIZE: the guest read the native size, tried SIZE sectors as the user
size and ran every security command; none of it may change the disk.
--digest-before: the digest (disk_pattern.py digest) of IMAGE before the
boot, which IMAGE must still have, the sectors of --digest-skip left out.
--sfdisk: IMAGE has the partition table sfdisk wrote (PATH runs on the
host); the guest listed it, with the FAT labels of --labels (partition
number: label), and on an MBR switched it off and on, reading LBA 0 after
each.
--edit LBA: the guest's sector editor wrote a known pattern to LBA, and
the kernel read it back. --power 1: the pio guest read the power adapter's
port and switched it off (QEMU has no adapter).
Prints one line per finding; exit status 0 when everything matched.
"""
import argparse
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import disk_pattern  # noqa: E402

PCI_ADDRESS = re.compile(r"^[0-9a-f]{4}:[0-9a-f]{2}:[0-9a-f]{2}\.[0-7]$")
# The secondary channel's task-file block and its control register.
CHANNEL_PORTS = (range(0x170, 0x178), range(0x376, 0x377))
LOG_TIME = re.compile(r"^\d\d:\d\d:\d\d$")


def parse_sections(text):
    """Returns ({name: (body, rc)}, done)."""
    sections = {}
    name, body = None, []
    done = False
    for line in text.replace("\r", "").split("\n"):
        if name is None:
            m = re.match(r"^@@BEGIN (\S+)$", line)
            if m:
                name, body = m.group(1), []
            elif line == "@@DONE":
                done = True
            continue
        m = re.match(r"^@@END (\S+) rc=(\d+)$", line)
        if m and m.group(1) == name:
            sections[name] = ("\n".join(body), int(m.group(2)))
            name = None
        else:
            body.append(line)
    if name is not None:
        sections[name] = ("\n".join(body), None)  # cut off: no end marker
    return sections, done


class Report:
    def __init__(self, name):
        self.name = name
        self.failures = 0

    def ok(self, what):
        print("  ok: %s" % what)

    def fail(self, what):
        self.failures += 1
        print("  FAIL: %s: %s" % (self.name, what))

    def expect(self, cond, what, detail=""):
        if cond:
            self.ok(what)
        else:
            self.fail(what + (" (%s)" % detail if detail else ""))
        return cond


def check_no_driver(r, sections):
    """No kernel driver may own the channel the program drives by itself."""
    body, _ = sections.get("ioports", ("", None))
    owners = []
    for line in body.splitlines():
        m = re.match(r"^\s*([0-9a-f]+)-([0-9a-f]+) : (.*)$", line)
        if not m:
            continue
        lo, hi, owner = int(m.group(1), 16), int(m.group(2), 16), m.group(3)
        if owner.startswith("PCI Bus") or PCI_ADDRESS.match(owner):
            continue  # the controller's own resource, not a driver
        if any(lo <= p.stop - 1 and p.start <= hi for p in CHANNEL_PORTS):
            owners.append(line.strip())
    free = r.expect("ioports" in sections and not owners,
                    "no kernel driver holds ports 170h-177h/376h",
                    "; ".join(owners) or "no ioports section")
    body, _ = sections.get("pcidrivers", ("", None))
    ata = [d for d in body.split() if re.search(r"ata|ahci|ide", d)]
    r.expect(not ata, "no ATA driver registered in the guest", " ".join(ata))
    body, _ = sections.get("blockdevs", ("", None))
    r.expect(not body.split(), "guest kernel sees no block device",
             body.strip())
    return free


def check_identity(r, ident, args, probes=True):
    cyls, heads, secs = (int(v) for v in args.chs.split("/"))
    expect = [
        ("model", args.model),
        ("serial", args.serial),
        ("firmware", args.firmware),
        ("lbaCount", args.sectors),
        ("cylinders", cyls),
        ("heads", heads),
        ("sectorsPerTrack", secs),
        # The emulated disk always announces the 48-bit feature set; above
        # 2^28 sectors only the 48-bit words can hold the size anyway.
        ("lba48Supported", True),
        ("lbaSupported", True),
        ("chsCount", cyls * heads * secs),
        ("nonAta", False),
    ]
    if probes:
        # Non-data commands the emulated disk answers in port mode: SET
        # FEATURES (set transfer mode) succeeds, CHECK POWER MODE returns
        # FFh in the sector count register.
        expect += [("transferModeProbe", "passed"), ("powerModeProbe", "active")]
    for key, want in expect:
        if key not in ident:
            r.fail("identity.%s missing" % key)
            continue
        got = ident[key]
        r.expect(got == want and type(got) is type(want),
                 "identity.%s = %s" % (key, json.dumps(want)),
                 "got %s" % json.dumps(got))
    if "maxLba" in ident:
        r.expect(ident["maxLba"] == args.sectors - 1,
                 "identity.maxLba = %d (last addressable sector)"
                 % (args.sectors - 1), "got %s" % json.dumps(ident["maxLba"]))


def check_log(r, log, channel_free):
    if not r.expect(isinstance(log, list) and log, "log is a non-empty list",
                    "got %s" % json.dumps(log)[:200]):
        return
    bad = [e for e in log
           if not (isinstance(e, dict)
                   and isinstance(e.get("time"), str)
                   and LOG_TIME.match(e["time"])
                   and type(e.get("kind")) is int and 0 <= e["kind"] <= 4
                   and isinstance(e.get("text"), str))]
    r.expect(not bad, "every log entry has time hh:mm:ss, kind 0..4, text",
             "bad: %s" % json.dumps(bad[:3]))
    texts = [e.get("text", "") for e in log if isinstance(e, dict)]
    if channel_free:
        # The guest showed no driver on the channel: a warning that one
        # holds it would be a false alarm (the controller's own PCI
        # resource, "0000:00:01.1", is not a driver).
        claims = [t for t in texts if "claimed by" in t]
        r.expect(not claims, "no false warning that a driver holds the ports",
                 json.dumps(claims))
    r.expect(any("Get passport... OK" in t for t in texts),
             'log contains "Get passport... OK"',
             "log texts: %s" % json.dumps(texts)[:400])


def size_text(sectors):
    """The size column of the device list for a disk of 512-byte sectors."""
    if sectors <= 20480:
        return "%d kB" % (sectors * 512 // 1024)
    if sectors <= 20480000:
        return "%d MB" % (sectors // 2048)
    return "%d GB" % (sectors // 2048 // 1024)


def parse_hdparm(text):
    """Model, serial, firmware and the 48-bit sector count from hdparm -I."""
    fields = {}
    for key, label in (("model", "Model Number"), ("serial", "Serial Number"),
                       ("firmware", "Firmware Revision")):
        m = re.search(r"^\s*%s:[ \t]*(.*?)\s*$" % label, text, re.M)
        if m:
            fields[key] = m.group(1)
    m = re.search(r"^\s*LBA48\s+user addressable sectors:\s*(\d+)\s*$", text, re.M)
    if m:
        fields["lbaCount"] = int(m.group(1))
    # "Logical max current" table: the default geometry is the max column.
    for key, label in (("cylinders", "cylinders"), ("heads", "heads"),
                       ("sectorsPerTrack", "sectors/track")):
        m = re.search(r"^\s*%s\s+(\d+)\s+\d+\s*$" % re.escape(label), text, re.M)
        if m:
            fields[key] = int(m.group(1))
    m = re.search(r"^\s*cache/buffer size\s*=\s*(\d+) KBytes", text, re.M)
    if m:
        fields["bufferKb"] = int(m.group(1))
    m = re.search(r"^\s*DMA:(.*)$", text, re.M)
    if m:
        modes = [int(u) for u in re.findall(r"\budma(\d)\b", m.group(1))]
        fields["udmaMode"] = max(modes) if modes else 0
    # "Commands/features:" table, one feature a line, "*" when enabled.
    features = {}
    body = text.split("Commands/features:", 1)
    for line in (body[1].splitlines() if len(body) == 2 else []):
        if line and not line.startswith("\t"):
            break
        f = re.match(r"^\t\s*(\*?)\s*\t(.*\S)\s*$", line)
        if f:
            features[f.group(2)] = f.group(1) == "*"
    fields["features"] = features
    return fields


# Passport flags and the hdparm feature line that shows them: (field,
# feature name, True = the flag means "enabled" (a "*"), False = "listed").
HDPARM_FLAGS = [
    ("lba48Supported", "48-bit Address feature set", False),
    ("smartSupported", "SMART feature set", False),
    ("smartEnabled", "SMART feature set", True),
    ("smartErrorLog", "SMART error logging", False),
    ("smartSelfTest", "SMART self-test", False),
    ("writeCacheEnabled", "Write cache", True),
    ("lookAheadEnabled", "Look-ahead", True),
    ("apmSupported", "Advanced Power Management feature set", False),
    ("aamSupported", "Automatic Acoustic Management feature set", False),
    ("securitySupported", "Security Mode feature set", False),
]


def load_json(r, sections, name, what):
    """The JSON a program run printed, or None (with a failure noted)."""
    if name not in sections:
        r.fail("%s did not run (no %s section)" % (what, name))
        return None
    body, rc = sections[name]
    r.expect(rc == 0, "%s: exit status 0" % what,
             "rc=%s%s" % (rc, " (killed after the guest's time limit)"
                          if rc in (124, 137, 143) else ""))
    try:
        return json.loads(body)
    except ValueError as e:
        r.fail("%s: stdout is not one JSON value: %s; stdout: %r"
               % (what, e, body[:500]))
        return None


def check_passport_report(r, report, args, what, probes):
    if not r.expect(isinstance(report, dict), "%s: stdout is a JSON object" % what):
        return None
    r.expect(report.get("ok") is True, "%s: ok = true" % what,
             "ok=%s error=%s" % (json.dumps(report.get("ok")),
                                 json.dumps(report.get("error"))))
    r.expect(not report.get("error"), "%s: error is empty" % what,
             json.dumps(report.get("error")))
    check_log(r, report.get("log"), channel_free=probes)
    ident = report.get("identity")
    if r.expect(isinstance(ident, dict), "%s: identity is an object" % what):
        check_identity(r, ident, args, probes)
        return ident
    return None


# smartctl -A -v N,raw48: one attribute a line,
# "ID# ATTRIBUTE_NAME FLAG VALUE WORST THRESH TYPE UPDATED WHEN_FAILED RAW_VALUE".
SMARTCTL_ROW = re.compile(
    r"^\s*(\d+)\s+(\S+)\s+0x([0-9a-f]{4})\s+(\d+)\s+(\d+)\s+(\d+|---)\s+"
    r"(Pre-fail|Old_age)\s+(\S+)\s+(\S+)\s+(\d+)\s*$")


def parse_smartctl(text):
    """({id: row} in table order as a list, health "PASSED"/"FAILED!"/None)."""
    rows = []
    for line in text.splitlines():
        m = SMARTCTL_ROW.match(line)
        if m:
            rows.append({"id": int(m.group(1)), "flags": int(m.group(3), 16),
                         "current": int(m.group(4)), "worst": int(m.group(5)),
                         "threshold": None if m.group(6) == "---" else int(m.group(6)),
                         "preFailure": m.group(7) == "Pre-fail",
                         "raw": int(m.group(10))})
    m = re.search(r"^SMART overall-health self-assessment test result:\s*(\S+)",
                  text, re.M)
    return rows, (m.group(1) if m else None)


def block_bytes(r, report, key, what):
    """The 512-byte block the JSON holds as hex, or None."""
    text = report.get(key)
    try:
        b = bytes.fromhex(text) if isinstance(text, str) else b""
    except ValueError:
        b = b""
    if not r.expect(len(b) == 512, "%s: %s is 512 bytes of hex" % (what, key),
                    "got %r" % (text[:80] if isinstance(text, str) else text)):
        return None
    # The disk's checksum byte makes the block sum to 0 modulo 256: a lost,
    # doubled or garbled word in the transfer shows here.
    r.expect(sum(b) % 256 == 0, "%s: %s block checksum (sum of bytes = 0 mod 256)"
             % (what, key), "sum %% 256 = %d" % (sum(b) % 256))
    return b


def check_smart(r, sections, args, what):
    """smart --json against its own raw blocks, and against smartctl."""
    report = load_json(r, sections, "smart", what)
    if report is None or not r.expect(isinstance(report, dict),
                                      "%s: stdout is a JSON object" % what):
        return
    r.expect(report.get("ok") is True and not report.get("error"),
             "%s: ok = true, no error" % what,
             "ok=%s error=%s" % (json.dumps(report.get("ok")),
                                 json.dumps(report.get("error"))))
    log = report.get("log")
    texts = [e.get("text", "") for e in log if isinstance(e, dict)] \
        if isinstance(log, list) else []
    r.expect(any("Get S.M.A.R.T. command... OK" in t for t in texts),
             '%s: log contains "Get S.M.A.R.T. command... OK"' % what,
             "log texts: %s" % json.dumps(texts)[:400])
    # --trace: one line per ATA command on standard error, with the
    # registers the drive (through libata, or on the ports) gave back.
    trace = [l for l in sections.get("smart.stderr", ("", 0))[0].splitlines()
             if l.startswith("ata ")]
    r.expect(any(l.startswith("ata B0 fea=D0 ") and " pio-in 512 -> " in l
                 for l in trace),
             "%s --trace: a SMART READ DATA line (B0h/D0h, pio-in 512)" % what,
             json.dumps(trace[:8]))
    status = [l for l in trace if l.startswith("ata B0 fea=DA ")]
    r.expect(bool(status) and " -> st=" in status[-1]
             and " lba=C2:4F:" in status[-1].split(" -> ")[1],
             "%s --trace: SMART RETURN STATUS returns its registers "
             "(LBA high/mid C2h/4Fh)" % what, json.dumps(status))
    data = block_bytes(r, report, "data", what)
    thr = block_bytes(r, report, "thresholds", what)
    attrs = report.get("attributes")
    if not r.expect(isinstance(attrs, list) and attrs
                    and all(isinstance(a, dict) for a in attrs),
                    "%s: attributes is a non-empty list of objects" % what,
                    json.dumps(attrs)[:300]):
        return
    # The emulated disk answers SMART RETURN STATUS with "no threshold
    # exceeded" (4Fh/C2h in LBA mid/high).
    r.expect(report.get("status") == "GOOD" and report.get("statusCode") == 1,
             "%s: status GOOD (SMART RETURN STATUS, 4Fh/C2h)" % what,
             "status=%s statusCode=%s" % (json.dumps(report.get("status")),
                                          json.dumps(report.get("statusCode"))))

    mine = []
    for a in attrs:
        raw = a.get("raw")
        try:
            rawb = bytes.fromhex(raw) if isinstance(raw, str) else b""
        except ValueError:
            rawb = b""
        if not r.expect(len(rawb) == 6, "%s: attribute %s raw is 6 bytes of hex"
                        % (what, a.get("id")), "got %r" % raw):
            return
        mine.append({"id": a.get("id"), "flags": a.get("flags"),
                     "current": a.get("current"), "worst": a.get("worst"),
                     "threshold": a.get("threshold"),
                     "preFailure": a.get("preFailure"),
                     "raw": int.from_bytes(rawb, "little")})

    if data is not None and thr is not None:
        # The table is the data block's entries up to the first ID 0, each
        # with the threshold entry at the same index (which must carry the
        # same ID: the program pairs them by position).
        want = []
        for i in range(30):
            e = data[2 + 12 * i:14 + 12 * i]
            if e[0] == 0:
                break
            want.append({"id": e[0], "flags": e[1] | e[2] << 8, "current": e[3],
                         "worst": e[4], "threshold": thr[3 + 12 * i],
                         "preFailure": bool(e[1] & 1),
                         "raw": int.from_bytes(e[5:11], "little")})
            t_id = thr[2 + 12 * i]
            r.expect(t_id == e[0], "%s: threshold entry %d has the ID of data "
                     "entry %d (%d)" % (what, i, i, e[0]), "threshold ID %d" % t_id)
        r.expect(mine == want, "%s: attribute table = the data/threshold blocks' "
                 "entries (%d)" % (what, len(want)),
                 "table %s, blocks %s" % (json.dumps(mine), json.dumps(want)))
        # Self-test/off-line rows: decoded from the data block's bytes
        # 362 (off-line status), 363 (self-test status), 364-365 (off-line
        # time), 372/373 (short/extended polling minutes).
        tests = report.get("tests")
        want_values = [str(data[364] | data[365] << 8), str(data[372]),
                       str(data[373]), "%02Xh" % data[362], str(data[363] >> 4)]
        got_values = [t.get("value") if isinstance(t, dict) else None
                      for t in tests] if isinstance(tests, list) else tests
        r.expect(got_values == want_values, "%s: test rows (off-line time, "
                 "short/extended polling, off-line status, self-test status) "
                 "= %s" % (what, want_values), "got %s" % json.dumps(got_values))
        r.expect(report.get("offlineStatus") == data[362]
                 and report.get("selfTestStatus") == data[363],
                 "%s: offlineStatus/selfTestStatus = data bytes 362/363" % what,
                 "got %s/%s" % (report.get("offlineStatus"),
                                report.get("selfTestStatus")))

    if args.smartctl != "yes":
        print("  SKIP: %s: smartctl not in the guest (package smartmontools "
              "or kernel modules missing), no comparison with it" % r.name)
        return
    body, rc = sections.get("smartctl", ("", None))
    # smartctl's exit status is a bit mask: bits 0-2 are usage, open and
    # command failures; bit 3 "disk failing" (SMART RETURN STATUS).
    r.expect(rc is not None and rc & 7 == 0,
             "smartctl -A -H /dev/sda: no usage/open/command failure (exit bits 0-2)",
             "rc=%s; output: %s" % (rc, body.strip()[-600:]))
    theirs, health = parse_smartctl(body)
    if not r.expect(theirs, "smartctl printed an attribute table",
                    body.strip()[-600:]):
        return
    r.expect(health in ("PASSED", "FAILED!"), "smartctl printed a health verdict",
             "got %r" % health)
    r.expect((report.get("status") == "GOOD") == (health == "PASSED")
             and (report.get("status") == "BAD") == (health == "FAILED!"),
             "%s: status %s agrees with smartctl -H (%s)"
             % (what, report.get("status"), health))
    r.expect(rc is not None and bool(rc & 8) == (health == "FAILED!"),
             "smartctl exit bit 3 agrees with its verdict", "rc=%s" % rc)
    r.expect([a["id"] for a in mine] == [a["id"] for a in theirs],
             "%s: attribute IDs = smartctl's %s" % (what, [a["id"] for a in theirs]),
             "program %s" % [a["id"] for a in mine])
    by_id = {a["id"]: a for a in theirs}
    for a in mine:
        t = by_id.get(a["id"])
        if t is None:
            continue
        diff = [k for k in ("flags", "current", "worst", "threshold", "preFailure", "raw")
                if a[k] != t[k]]
        r.expect(not diff, "%s: attribute %d: flags %04xh, value %d, worst %d, "
                 "threshold %s, raw %d = smartctl's"
                 % (what, a["id"], t["flags"], t["current"], t["worst"],
                    t["threshold"], t["raw"]),
                 "; ".join("%s: program %s, smartctl %s" % (k, a[k], t[k]) for k in diff))


def check_scan(r, sections, args, what):
    """A forward verify scan of a disk without defects: one JSON object per
    block, then the summary; every block good, the blocks end to end over
    the range, and the results line of a clean scan."""
    if args.scan == "all":
        first, last = 0, args.sectors - 1
    else:
        first, last = (int(v) for v in args.scan.split("-"))
    if "scan" not in sections:
        r.fail("%s did not run (no scan section)" % what)
        return
    body, rc = sections["scan"]
    r.expect(rc == 0, "%s: exit status 0 (clean scan)" % what,
             "rc=%s%s" % (rc, " (killed after the guest's time limit)"
                          if rc in (124, 137, 143) else ""))
    try:
        lines = [json.loads(l) for l in body.splitlines() if l.strip()]
    except ValueError as e:
        r.fail("%s: a line is not JSON: %s; stdout: %r" % (what, e, body[-500:]))
        return
    if not r.expect(lines and all(isinstance(l, dict) for l in lines)
                    and "results" in lines[-1],
                    "%s: JSON objects, the last one the summary" % what,
                    body[-500:]):
        return
    blocks, summary = lines[:-1], lines[-1]
    log = summary.get("log")
    texts = [e.get("text", "") for e in log if isinstance(e, dict)] \
        if isinstance(log, list) else []
    start_line = ("Starting surface scan, LBA=%d..%d, sequential access, "
                  "timeout 10000ms" % (first, last))
    r.expect(start_line in texts, '%s: log has "%s"' % (what, start_line),
             "log texts: %s" % json.dumps(texts)[-600:])
    if args.mode == "pio" and args.lba48 == "1":
        r.expect("48bit access enabled" in texts,
                 '%s: --lba48 logged "48bit access enabled"' % what,
                 "log texts: %s" % json.dumps(texts)[:600])
    results = "***** Scan results: no warnings, no errors *****"
    r.expect(texts and texts[-1] == results,
             '%s: the log ends with "%s"' % (what, results),
             "log tail: %s" % json.dumps(texts[-4:]))
    r.expect(summary.get("started") is True and summary.get("broken") is False
             and summary.get("warnings") == 0 and summary.get("errors") == 0,
             "%s: summary started, not broken, 0 warnings, 0 errors" % what,
             json.dumps({k: v for k, v in summary.items() if k != "log"}))
    bad = [b for b in blocks
           if b.get("status") != 0 or b.get("class") not in range(1, 7)
           or b.get("mark") != str(b.get("class"))]
    r.expect(not bad, "%s: every block good (status 0, class 1..6, its mark)"
             % what, json.dumps(bad[:5]))
    # Forward order: each block starts where the one before ended.
    check_blocks_end_to_end(r, blocks, first, last, what)
    r.expect(summary.get("blocks") == len(blocks)
             and sum(summary.get("classes") or []) == len(blocks),
             "%s: summary counts every block in its class" % what,
             "blocks %s, classes %s" % (summary.get("blocks"), summary.get("classes")))


def check_api(r, sections, args):
    """The guest with the kernel's PIIX driver: the program through SG_IO,
    and hdparm's view of the same disk."""
    body, rc = sections.get("insmod", ("", None))
    r.expect(rc == 0, "all modules loaded (insmod)", body.strip() or "rc=%s" % rc)
    loaded = {l.split()[0] for l in sections.get("modules", ("", 0))[0].splitlines()
              if l.strip()}
    want = [m.replace("-", "_") for m in args.modules.split(",") if m]
    missing = [m for m in want if m not in loaded]
    r.expect(not missing, "modules in /proc/modules: %s" % ", ".join(want),
             "missing: %s" % " ".join(missing))
    body, rc = sections.get("waitdisk", ("", None))
    if not r.expect(rc == 0, "the kernel found the disk (%s)" % body.strip(),
                    body.strip() or "no waitdisk section"):
        return
    disks = sections.get("blockdevs", ("", 0))[0].split()
    r.expect(disks == ["sda"], "the only block device is sda",
             "got %s" % " ".join(disks))
    body, _ = sections.get("sysfs_size", ("", None))
    r.expect(body.strip() == str(args.sectors),
             "the kernel sees %d sectors" % args.sectors, "got %r" % body.strip())

    report = load_json(r, sections, "devices", "devices --json")
    rows = report.get("devices") if isinstance(report, dict) else None
    if rows is not None and r.expect(
            isinstance(rows, list) and len(rows) == 1 and isinstance(rows[0], dict),
            "devices: one row", "got %s" % json.dumps(rows)[:400]):
        row = rows[0]
        for key, val, why in (
                ("drive", "0", "physical drive number"),
                ("name", "sda", "the kernel's name"),
                ("kind", "ata", "answered ATA IDENTIFY"),
                ("note", args.model, "model from IDENTIFY"),
                ("sectors", args.sectors, "size in sectors"),
                ("bytes", args.sectors * 512, "size in bytes"),
                ("sizeText", size_text(args.sectors), "size of %d sectors" % args.sectors)):
            r.expect(row.get(key) == val, "devices: %s = %s (%s)"
                     % (key, json.dumps(val), why), "got %s" % json.dumps(row.get(key)))

    check_smart(r, sections, args, "--api 0 smart --json")
    check_scan(r, sections, args, "--api 0 scan --json")

    report = load_json(r, sections, "json", "--api 0 passport --json")
    ident = None
    if report is not None:
        ident = check_passport_report(r, report, args, "--api 0", probes=False)
    report2 = load_json(r, sections, "json_byname", "--api sda passport --json")
    if report2 is not None and r.expect(isinstance(report2, dict), "--api sda: a JSON object"):
        r.expect(report2.get("ok") is True and ident is not None
                 and report2.get("identity") == ident,
                 "--api sda gives the same identity as --api 0",
                 "ok=%s identity=%s" % (json.dumps(report2.get("ok")),
                                        json.dumps(report2.get("identity"))[:400]))

    if args.hdparm != "yes":
        print("  SKIP: %s: hdparm not installed on the host (package hdparm), "
              "no comparison with it" % r.name)
        return
    body, rc = sections.get("hdparm", ("", None))
    r.expect(rc == 0, "hdparm -I /dev/sda: exit status 0", "rc=%s" % rc)
    hd = parse_hdparm(body)
    given = {"model": args.model, "serial": args.serial,
             "firmware": args.firmware, "lbaCount": args.sectors}
    for key in ("model", "serial", "firmware", "lbaCount"):
        label = "LBA48 sectors" if key == "lbaCount" else key
        if key not in hd:
            r.fail("hdparm printed no %s" % label)
            continue
        r.expect(hd[key] == given[key], "hdparm %s = %s (as given)"
                 % (label, json.dumps(given[key])), "got %s" % json.dumps(hd[key]))
        if ident is not None:
            r.expect(ident.get(key) == hd[key], "passport %s = hdparm's" % key,
                     "passport %s, hdparm %s" % (json.dumps(ident.get(key)),
                                                 json.dumps(hd[key])))
    if ident is None:
        return
    # The rest of what both decode from the same IDENTIFY data.
    for key in ("cylinders", "heads", "sectorsPerTrack", "bufferKb", "udmaMode"):
        if key not in hd:
            r.fail("hdparm printed no %s" % key)
            continue
        r.expect(ident.get(key) == hd[key], "passport %s = hdparm's (%s)"
                 % (key, hd[key]), "passport %s" % json.dumps(ident.get(key)))
    feats = hd["features"]
    if not r.expect(feats, "hdparm printed a Commands/features table"):
        return
    for key, feature, enabled in HDPARM_FLAGS:
        want = feats.get(feature, False) if enabled else feature in feats
        r.expect(ident.get(key) is want, "passport %s = %s (hdparm: %s %s)"
                 % (key, json.dumps(want), feature,
                    "enabled" if feats.get(feature) else
                    "listed" if feature in feats else "not listed"),
                 "passport %s" % json.dumps(ident.get(key)))


# ---- the small disk's further checks ---------------------------------------

# Sectors per block of the guest's defect scans (DEFECT_SCAN in guest-init.sh).
BLOCK = 16


def log_texts(report):
    log = report.get("log") if isinstance(report, dict) else None
    return [e.get("text", "") for e in log if isinstance(e, dict)] \
        if isinstance(log, list) else []


def check_control(r, sections, name, what, want_line):
    """A "control ... --json" run: exit 0, ok, and its result line."""
    report = load_json(r, sections, name, what)
    if report is None or not r.expect(isinstance(report, dict),
                                      "%s: stdout is a JSON object" % what):
        return None
    r.expect(report.get("ok") is True, "%s: ok = true" % what,
             "ok=%s error=%s" % (json.dumps(report.get("ok")),
                                 json.dumps(report.get("error"))))
    texts = log_texts(report)
    r.expect(want_line in texts, '%s: log has "%s"' % (what, want_line),
             "log texts: %s" % json.dumps(texts)[-600:])
    return report


def parse_hdparm_switches(text):
    """hdparm -W and -A: {"write-caching": "0 (off)", "look-ahead": ...}."""
    return {m.group(1): m.group(2).strip()
            for m in re.finditer(r"^\s*(write-caching|look-ahead)\s*=\s*(.*)$", text, re.M)}


def check_cache(r, sections, args):
    """Write cache and look-ahead off and on, each read back by a reader
    independent of the command: on the ports a new passport read, through
    the kernel hdparm (-W, -A and the features table of -I)."""
    via = "--pio" if args.mode == "pio" else "--api 0"
    if args.mode == "api" and args.hdparm != "yes":
        print("  SKIP: %s: hdparm not in the guest, the cache switches are not "
              "read back" % r.name)
    for what, caption, field in (("write-cache", "Write cache", "writeCacheEnabled"),
                                 ("look-ahead", "Look ahead", "lookAheadEnabled")):
        for state in ("off", "on"):
            check_control(r, sections, "ctl.%s.%s" % (what, state),
                          "%s control %s %s" % (via, what, state),
                          "%s %s command... OK" % (caption, state.upper()))
            # QEMU takes SET FEATURES AAh/55h without changing anything: its
            # IDENTIFY neither lists nor enables the look-ahead (word 82/85
            # bit 6), so only the write cache follows the switch.
            want = state == "on" if what == "write-cache" else False
            reader = "read.%s.%s" % (what, state)
            if args.mode == "pio":
                report = load_json(r, sections, reader, "--pio passport after %s %s"
                                   % (what, state))
                ident = report.get("identity") if isinstance(report, dict) else None
                got = ident.get(field) if isinstance(ident, dict) else None
                r.expect(got is want, "passport after %s %s: %s = %s"
                         % (what, state, field, json.dumps(want)), "got %s" % json.dumps(got))
                continue
            if args.hdparm != "yes":
                continue
            body, rc = sections.get(reader, ("", None))
            r.expect(rc == 0, "hdparm -W -A -I after %s %s: exit status 0" % (what, state),
                     "rc=%s" % rc)
            check_hdparm_cache(r, body, "after %s %s" % (what, state),
                               write_cache=state == "on" if what == "write-cache" else True)


def check_hdparm_cache(r, text, when, write_cache):
    switches = parse_hdparm_switches(text)
    want = "1 (on)" if write_cache else "0 (off)"
    r.expect(switches.get("write-caching") == want,
             "hdparm -W %s: write-caching = %s" % (when, want),
             "got %r" % switches.get("write-caching"))
    feats = parse_hdparm(text)["features"]
    r.expect(feats.get("Write cache") is write_cache,
             'hdparm -I %s: "Write cache" %s' % (when, "enabled (*)" if write_cache
                                                 else "listed without *"),
             "features %s" % json.dumps(feats))
    # The emulated disk does not support the look-ahead feature at all.
    r.expect(switches.get("look-ahead") == "not supported"
             and "Look-ahead" not in feats,
             "hdparm %s: look-ahead not supported, no Look-ahead line in -I" % when,
             "-A %r, features %s" % (switches.get("look-ahead"), json.dumps(feats)))


def trace_lines(sections, name, command):
    """The --trace lines of one ATA command, e.g. "E2"."""
    return [l for l in sections.get(name + ".stderr", ("", 0))[0].splitlines()
            if l.startswith("ata %s " % command)]


def check_power(r, sections, args):
    """RECALIBRATE and STANDBY IMMEDIATE: what QEMU answers to each; on the
    ports then the soft reset that wakes the drive."""
    via = "--pio" if args.mode == "pio" else "--api 0"
    # QEMU completes RECALIBRATE (10h) at once, status 50h (DRDY, DSC), on
    # the ports and through libata.
    check_control(r, sections, "ctl.recalibrate", "%s control recalibrate" % via,
                  "Recallibration... OK")
    rc10 = trace_lines(sections, "ctl.recalibrate", "10")
    r.expect(len(rc10) == 1 and " -> st=50 err=00 " in rc10[0],
             "%s control recalibrate --trace: 10h sent once, answered st=50 err=00" % via,
             json.dumps(rc10))
    # STANDBY IMMEDIATE (E2h) completes too, but with status 40h: DRDY
    # without DSC.
    check_control(r, sections, "ctl.sleep", "%s control sleep" % via,
                  "Stopping ATA drive... HD Spindle is stopped")
    e2 = trace_lines(sections, "ctl.sleep", "E2")
    r.expect(len(e2) == 1 and " -> st=40 err=00 " in e2[0],
             "%s control sleep --trace: E2h sent once, answered st=40 err=00" % via,
             json.dumps(e2))
    if args.mode == "pio":
        # The program waits for DSC before a command on the ports; the reset
        # brings it back (the guest's later runs need it).
        check_control(r, sections, "ctl.reset", "--pio control reset", "Reset OK")


def load_scan(r, sections, name, what, want_rc):
    """(blocks, summary, log texts) of a "scan --json" run, or None."""
    if name not in sections:
        r.fail("%s did not run (no %s section)" % (what, name))
        return None
    body, rc = sections[name]
    r.expect(rc == want_rc, "%s: exit status %d" % (what, want_rc), "rc=%s" % rc)
    try:
        lines = [json.loads(l) for l in body.splitlines() if l.strip()]
    except ValueError as e:
        r.fail("%s: a line is not JSON: %s; stdout: %r" % (what, e, body[-500:]))
        return None
    if not r.expect(lines and all(isinstance(l, dict) for l in lines)
                    and "results" in lines[-1],
                    "%s: JSON objects, the last one the summary" % what, body[-500:]):
        return None
    return lines[:-1], lines[-1], log_texts(lines[-1])


def span(first_last):
    first, last = (int(v) for v in first_last.split("-"))
    return first, last


def covers(block, lba):
    return block["lba"] <= lba < block["lba"] + block["sectors"]


def check_blocks_end_to_end(r, blocks, first, last, what):
    pos, gaps = first, []
    for b in blocks:
        if b.get("lba") != pos:
            gaps.append((pos, b.get("lba")))
        pos = int(b.get("lba", 0)) + int(b.get("sectors", 0))
    r.expect(blocks and not gaps and pos == last + 1,
             "%s: %d blocks cover LBA %d..%d end to end" % (what, len(blocks), first, last),
             "gaps (expected, got) %s; covered up to %d" % (gaps[:5], pos - 1))


def check_long_write(r, sections, args):
    """A long-write scan on a drive without READ LONG / WRITE LONG: every
    block an error, and the host finds the pattern it wrote unchanged."""
    first, last = span(args.longwrite)
    what = "--pio scan --mode write --long-write"
    got = load_scan(r, sections, "longwrite", what, 1)
    if got is not None:
        blocks, summary, texts = got
        start = "Starting Long-Writing, LBA=%d..%d, sequential access" % (first, last)
        r.expect(start in texts, '%s: log has "%s"' % (what, start),
                 "log texts: %s" % json.dumps(texts)[-600:])
        check_blocks_end_to_end(r, blocks, first, last, what)
        # READ LONG (22h) is aborted: ABRT (status 04h, mark "!"). QEMU
        # leaves DSC clear after an abort, so the block after an aborted one
        # waits for the ready state until its time-out (status 0, mark "T");
        # the reset after a time-out makes the next block reach READ LONG.
        kinds = ["abrt" if b.get("status") == 4 and b.get("mark") == "!"
                 else "timeout" if b.get("status") == 0 and b.get("mark") == "T"
                 else "other" for b in blocks]
        r.expect(blocks and kinds[0] == "abrt" and "other" not in kinds
                 and "timeout timeout" not in " ".join(kinds),
                 "%s: every block an error: ABRT, or a time-out waiting after one" % what,
                 json.dumps(blocks))
        want = ["Block %d Error: ABRT" % b["lba"] if k == "abrt" else "Block %d Timeout" % b["lba"]
                for b, k in zip(blocks, kinds) if k != "other"]
        r.expect([t for t in texts if t.startswith("Block ")] == want,
                 "%s: one error line per block (%s...)" % (what, want[0] if want else ""),
                 "log texts: %s" % json.dumps(texts)[-600:])
        r.expect(summary.get("errors") == len(blocks) and summary.get("warnings") == 0,
                 "%s: summary counts every block as an error" % what,
                 json.dumps({k: v for k, v in summary.items() if k != "log"}))
    if not args.image:
        return
    try:
        changed = disk_pattern.changed(args.image, first, last - first + 1)
    except OSError as e:
        r.fail("cannot read the image: %s" % e)
        return
    r.expect(not changed, "image: LBA %d..%d still hold the pattern written before "
             "the guest booted (nothing written)" % (first, last),
             "changed: %s" % ", ".join("LBA %d now %r" % c for c in changed[:8]))


def dm_spec(text):
    base, size, off, length = (int(v) for v in text.split(","))
    return base, size, off, length


def ranges_text(lbas):
    """{1, 2, 3, 7} -> "1..3, 7"."""
    out, run = [], []
    for l in sorted(lbas):
        if run and l != run[-1] + 1:
            out.append(run)
            run = []
        run.append(l)
    if run:
        out.append(run)
    return ", ".join("%d..%d" % (r[0], r[-1]) if len(r) > 1 else "%d" % r[0] for r in out)


def check_sums(r, sections, name, base, size, zeroed, what):
    """Checksums of sda the guest printed, one per 16 sectors: the pattern,
    except zeros where the program was to erase (dm-disk LBAs in ZEROED)."""
    body, rc = sections.get(name, ("", None))
    got = {}
    for line in body.splitlines():
        m = re.match(r"^(\d+) ([0-9a-f]{32})$", line.strip())
        if m:
            got[int(m.group(1))] = m.group(2)
    runs = range(0, size, 16)
    if not r.expect(rc == 0 and sorted(got) == [base + i for i in runs],
                    "%s: checksums of sda %d..%d" % (what, base, base + size - 1),
                    "rc=%s, sums of %s" % (rc, sorted(got))):
        return
    bad = []
    for i in runs:
        lbas = range(i, min(i + 16, size))
        want = b"".join(bytes(disk_pattern.SECTOR) if l in zeroed
                        else disk_pattern.sector(base + l) for l in lbas)
        if got[base + i] != hashlib.md5(want).hexdigest():
            pattern = b"".join(disk_pattern.sector(base + l) for l in lbas)
            bad.append("%d..%d (dm %d..%d): %s" % (
                base + lbas[0], base + lbas[-1], lbas[0], lbas[-1],
                "still the pattern" if got[base + i] == hashlib.md5(pattern).hexdigest()
                else "other data"))
    r.expect(not bad, "%s: sda %d..%d hold %s" % (
        what, base, base + size - 1,
        "the pattern" if not zeroed else
        "zeros at dm %s (the erased block's writable sectors), the pattern elsewhere"
        % ranges_text(zeroed)), "; ".join(bad[:8]))


def check_map_listing(r, sections, scan_name, map_name, bad, what):
    """The scan's map, read on the host by the rescue tools' own log reader:
    `ddrescuelog --list-blocks=-*` lists exactly the sectors of the blocks
    the scan found bad ('*': not tried sector by sector), and those hold
    every sector the kernel failed."""
    got = load_scan(r, sections, scan_name, what, 1)
    if got is None:
        return
    blocks = got[0]
    found = sorted(l for b in blocks if b.get("status") != 0
                   for l in range(b["lba"], b["lba"] + b["sectors"]))
    body, rc = sections.get(map_name, ("", None))
    if not r.expect(rc == 0 and "current_pos" in body, "%s: the map file was written" % what,
                    body[-500:]):
        return
    tool = shutil.which("ddrescuelog")
    if tool is None:
        print("SKIP %s: ddrescuelog not installed (package gddrescue)" % what)
        return
    with tempfile.NamedTemporaryFile("w", suffix=".map", delete=False) as f:
        f.write(body.strip("\n") + "\n")
        path = f.name
    try:
        out = subprocess.run([tool, "--list-blocks=-*", path], capture_output=True, text=True)
    finally:
        os.unlink(path)
    listed = [int(v) for v in out.stdout.split()]
    r.expect(out.returncode == 0 and listed == found and set(bad) <= set(listed),
             "%s: ddrescuelog lists exactly the bad blocks' sectors (%d), the failing ones among them"
             % (what, len(found)),
             "rc=%s listed=%s found=%s stderr=%s" % (out.returncode, listed[:40], found[:40],
                                                      out.stderr[-300:]))


def check_dm_error(r, sections, args):
    """Remap and Erase on a device-mapper disk whose error target fails
    every read and write of LEN sectors."""
    base, size, off, length = dm_spec(args.dmerror)
    bad = range(off, off + length)
    body, rc = sections.get("dmerror.create", ("", None))
    if not r.expect(rc == 0, "dmsetup made the error table", body.strip()
                    + sections.get("dmerror.create.stderr", ("", 0))[0].strip()):
        return
    check_sums(r, sections, "dmerror.sums.before", base, size, set(),
               "before the scans")
    check_map_listing(r, sections, "dmerror.map", "dmerror.mapfile", bad,
                      "dm error disk: scan --map")

    what = "dm error disk: scan --action remap"
    got = load_scan(r, sections, "dmerror.remap", what, 1)
    if got is not None:
        blocks, summary, texts = got
        # The marker cannot be written into the error target either; the
        # scan goes on after each sector, so each bad one gets its attempt.
        want = ["LBA %d try REMAP... Error" % l for l in bad]
        r.expect([t for t in texts if "try REMA" in t] == want,
                 '%s: "LBA %d try REMAP... Error" for the range\'s first sector, '
                 "then each next one" % (what, off),
                 "log texts: %s" % json.dumps(texts)[-800:])
        marked = [b for b in blocks if b.get("mark") == "R"]
        r.expect([b["lba"] for b in marked] == [(off // BLOCK) * BLOCK] + list(bad)[1:]
                 and all(b.get("status") not in (0, None) for b in marked),
                 "%s: mark R on the block holding LBA %d and on each block the "
                 "scan went on with" % (what, off), json.dumps(marked))
        good = [b for b in blocks if b.get("mark") != "R"]
        r.expect(all(b.get("status") == 0 and not any(covers(b, l) for l in bad)
                     for b in good),
                 "%s: every other block good" % what, json.dumps(good))
    # A failed write leaves the disk below as it was.
    check_sums(r, sections, "dmerror.sums.remap", base, size, set(), "after remap")

    what = "dm error disk: scan --action erase"
    got = load_scan(r, sections, "dmerror.erase", what, 1)
    if got is not None:
        blocks, summary, texts = got
        first = (off // BLOCK) * BLOCK
        line = "Block %d try Erase %d sectors(%d..%d)... Fail" % (
            first, BLOCK, first, first + BLOCK - 1)
        r.expect([t for t in texts if "try Erase" in t] == [line],
                 '%s: "%s" and no other erase' % (what, line),
                 "log texts: %s" % json.dumps(texts)[-800:])
        r.expect([(b["lba"], b.get("mark")) for b in blocks if b.get("status") != 0]
                 == [(first, "x")],
                 "%s: the block at %d marked x, every other block good" % (what, first),
                 json.dumps([b for b in blocks if b.get("status") != 0]))
        # Zeros on the block's sectors outside the error range, nothing else.
        zeroed = {l for l in range(first, min(first + BLOCK, size)) if l not in bad}
        check_sums(r, sections, "dmerror.sums.erase", base, size, zeroed, "after erase")


def check_dm_flakey(r, sections, args):
    """The distortion check on a device-mapper disk whose dm-flakey range
    changes byte 29 of every write to 17 (11h)."""
    base, size, off, length = dm_spec(args.dmflakey)
    body, rc = sections.get("dmflakey.create", ("", None))
    if not r.expect(rc == 0, "dmsetup made the flakey table", body.strip()
                    + sections.get("dmflakey.create.stderr", ("", 0))[0].strip()):
        return
    what = "dm flakey disk: scan --mode write --ddd"
    got = load_scan(r, sections, "dmflakey.ddd", what, 1)
    if got is None:
        return
    blocks, summary, texts = got
    check_blocks_end_to_end(r, blocks, 0, size - 1, what)
    hit = [b["lba"] for b in blocks if any(covers(b, l) for l in range(off, off + length))]
    marked = [b["lba"] for b in blocks if b.get("mark") == "D"]
    r.expect(hit and marked == hit
             and all(b.get("status") == 0x81 for b in blocks if b["lba"] in hit)
             and all(b.get("status") == 0 for b in blocks if b["lba"] not in hit),
             "%s: mark D (status 81h) on the blocks over LBA %d..%d (%s) and on no other"
             % (what, off, off + length - 1, hit), json.dumps(blocks))
    # Byte 29 is the first of the eighth word: AA 55 AA 55 becomes 11 55 AA 55.
    want = ["Block %d - data distortion! Writen 55AAh, read 5511h" % l for l in hit]
    r.expect([t for t in texts if "distortion" in t] == want,
             '%s: "%s"' % (what, want[0] if want else ""),
             "log texts: %s" % json.dumps(texts)[-800:])


def check_sdebug(r, sections, args):
    """A scsi_debug disk that answers reads of COUNT sectors from START with
    MEDIUM ERROR, whatever is written there."""
    start, count = (int(v) for v in args.sdebug.split(","))
    bad = range(start, start + count)
    body, rc = sections.get("sdebug.wait", ("", None))
    if not r.expect(rc == 0, "the kernel made the scsi_debug disk sdb", body.strip()):
        return
    first = (start // BLOCK) * BLOCK
    for name, what in (("sdebug.read", "scsi_debug: scan --mode read"),
                       ("sdebug.reread", "scsi_debug: scan --mode read after the remap")):
        got = load_scan(r, sections, name, what, 1)
        if got is None:
            continue
        blocks, summary, texts = got
        # MEDIUM ERROR is an uncorrectable sector: UNC (40h), mark "x".
        r.expect([(b["lba"], b.get("status"), b.get("mark")) for b in blocks
                  if b.get("status") != 0] == [(first, 0x40, "x")],
                 "%s: the block at %d (holding LBA %d) UNC, mark x; every other good"
                 % (what, first, start),
                 json.dumps([b for b in blocks if b.get("status") != 0]))
        r.expect("Block %d Error: UNCR" % first in texts,
                 '%s: log has "Block %d Error: UNCR"' % (what, first),
                 "log texts: %s" % json.dumps(texts)[-600:])
    check_map_listing(r, sections, "sdebug.read", "sdebug.mapfile", bad,
                      "scsi_debug: scan --mode read --map")
    # scsi_debug answers VERIFY without a byte check as good without looking
    # at its medium errors: the verify scan is clean.
    got = load_scan(r, sections, "sdebug.verify", "scsi_debug: verify scan", 0)
    if got is not None:
        r.expect(got[1].get("errors") == 0, "scsi_debug: verify scan finds no error",
                 json.dumps({k: v for k, v in got[1].items() if k != "log"}))
    what = "scsi_debug: scan --mode read --action remap"
    got = load_scan(r, sections, "sdebug.remap", what, 1)
    if got is not None:
        blocks, summary, texts = got
        # The marker is written (scsi_debug takes every write) and the next
        # read scan still finds the medium error.
        want = ["LBA %d try REMAP... complete" % l for l in bad]
        r.expect([t for t in texts if "try REMA" in t] == want,
                 '%s: "%s" for each bad sector' % (what, want[0]),
                 "log texts: %s" % json.dumps(texts)[-800:])
        r.expect([b["lba"] for b in blocks if b.get("mark") == "R"]
                 == [first] + list(bad)[1:],
                 "%s: mark R on the block holding LBA %d and on each block the "
                 "scan went on with" % (what, start), json.dumps(blocks[60:70]))


def check_defect_devices(r, sections, args):
    """The device list with the kernel-made disks: each a whole disk."""
    report = load_json(r, sections, "devices.defects", "devices --json with the fault disks")
    rows = report.get("devices") if isinstance(report, dict) else None
    if not isinstance(rows, list):
        return
    by_name = {row.get("name"): row for row in rows if isinstance(row, dict)}
    names = sorted(n for n in by_name if n and n.startswith("dm-"))
    dm_sizes = sorted(int(s.split(",")[1]) for s in (args.dmerror, args.dmflakey, args.dmdelay)
                      if s)
    r.expect(sorted(by_name[n].get("sectors") for n in names) == dm_sizes,
             "devices: a row per device-mapper disk (%s) with its size" % ", ".join(names),
             json.dumps(rows))
    if args.sdebug:
        row = by_name.get("sdb", {})
        r.expect(row.get("sectors") == 2048 and "scsi_debug" in str(row.get("note")),
                 "devices: sdb, 2048 sectors, scsi_debug's inquiry model",
                 json.dumps(row))
    if names:
        note = str(by_name.get("sda", {}).get("note"))
        r.expect("held by dm-" in note, "devices: sda is noted as held by a dm disk",
                 "note %r" % note)


# ---- the seek test and the acoustic level ----------------------------------

# The seek runs' count and time limit (SEEK_RUN in guest-init.sh), and those
# of the runs over the dm-delay range (run_defects there).
SEEK_COUNT = 200
SEEK_LIMIT = 2000
DELAY_COUNT = 10
DELAY_SHORT = 100
DELAY_LONG = 2000
SEEK_TEXTS = {"seek": "", "verify": ", verify", "read": ", reading"}
SEEK_TIMEOUT = re.compile(r"^Seek timeout error: (\d+) ms! \(LBA (\d+)\)$")


def load_report(r, sections, name, what, want_rc):
    """The one JSON object a run printed (exit status WANT_RC), or None."""
    if name not in sections:
        r.fail("%s did not run (no %s section)" % (what, name))
        return None
    body, rc = sections[name]
    r.expect(rc == want_rc, "%s: exit status %d" % (what, want_rc),
             "rc=%s%s; stdout %s" % (rc, " (killed after the guest's time limit)"
                                     if rc in (124, 137, 143) else "", body.strip()[:300]))
    try:
        report = json.loads(body)
    except ValueError as e:
        r.fail("%s: stdout is not one JSON value: %s; stdout: %r" % (what, e, body[:500]))
        return None
    if not r.expect(isinstance(report, dict), "%s: stdout is a JSON object" % what):
        return None
    return report


def seek_summary(report):
    return json.dumps({k: v for k, v in report.items() if k != "log"})


def check_seek_run(r, report, what, count, start_line):
    """A seek run that reached its count: no error, every access in the
    histogram and the statistics in order."""
    r.expect(report.get("ok") is True and report.get("error") is None
             and report.get("broken") is False,
             "%s: ok true, error null, not broken" % what, seek_summary(report))
    r.expect(report.get("seeks") == count, "%s: ran to its count, seeks = %d" % (what, count),
             "seeks %s" % json.dumps(report.get("seeks")))
    hist = report.get("histogram")
    r.expect(isinstance(hist, list) and all(isinstance(b, list) and len(b) == 2 for b in hist)
             and sum(b[1] for b in hist) == report.get("seeks")
             and [b[0] for b in hist] == sorted({b[0] for b in hist}),
             "%s: histogram bins ascending, counts adding up to seeks" % what, json.dumps(hist))
    stats = [report.get(k) for k in ("min_us", "p50_us", "p99_us", "max_us")]
    r.expect(all(type(v) is int for v in stats) and stats == sorted(stats)
             and type(report.get("mean_us")) is int
             and stats[0] <= report["mean_us"] <= stats[3],
             "%s: min <= p50 <= p99 <= max, mean within" % what, seek_summary(report))
    r.expect(report.get("temperature") is None, "%s: --no-thermo: temperature null" % what,
             json.dumps(report.get("temperature")))
    texts = log_texts(report)
    r.expect(start_line in texts, '%s: log has "%s"' % (what, start_line),
             "log texts: %s" % json.dumps(texts)[-600:])


def trace_lba28(line):
    """The 28-bit LBA of an "ata 70 ... lba=HH:MM:LL dev=DD" trace line."""
    m = re.search(r" lba=([0-9A-F]{2}):([0-9A-F]{2}):([0-9A-F]{2}) dev=([0-9A-F]{2}) ", line)
    if not m:
        return None
    high, mid, low, dev = (int(v, 16) for v in m.groups())
    return (dev & 0x0F) << 24 | high << 16 | mid << 8 | low


def check_seek_method(r, sections, args, via):
    """SEEK (70h): on the ports QEMU takes it; through libata as ATA
    PASS-THROUGH the disk either takes it (the run reaches its count) or
    refuses the first one (error kind "refused"), and the output says which."""
    first, end = span(args.seek)
    what = "%s seek --method seek" % via
    start_line = "Starting seek test: %d...%d LBA, Timeout = %dms" % (first, end, SEEK_LIMIT)
    trace = trace_lines(sections, "seek.seek", "70")
    refused = False
    if args.mode == "api":
        body, rc = sections.get("seek.seek", ("", None))
        try:
            report = json.loads(body)
        except ValueError:
            report = None
        error = report.get("error") if isinstance(report, dict) else None
        refused = isinstance(error, dict) and error.get("kind") == "refused"
    report = load_report(r, sections, "seek.seek", what, 1 if refused else 0)
    if report is None:
        return
    if refused:
        # The device would not take the first SEEK: nothing timed, no drive
        # error, and that one command was all that went.
        print("  note: %s: QEMU's disk through libata refused SEEK (70h): %s; trace %s"
              % (r.name, report["error"].get("text"), json.dumps(trace[:2])))
        r.expect(report.get("ok") is False and report.get("seeks") == 0
                 and bool(report["error"].get("text")) and len(trace) == 1,
                 "%s: refused at the first SEEK: ok false, 0 seeks, one 70h sent, "
                 "the reason in the error" % what, seek_summary(report))
        return
    if args.mode == "api":
        print("  note: %s: QEMU's disk through libata took SEEK (70h) as ATA "
              "pass-through: %s seeks; first answer %s"
              % (r.name, report.get("seeks"), json.dumps(trace[:1])))
    check_seek_run(r, report, what, SEEK_COUNT, start_line)
    # --trace: one 70h per access, each to a sector of the range.
    lbas = [trace_lba28(l) for l in trace]
    outside = [l for l in lbas if l is None or not first <= l < end]
    r.expect(len(trace) == SEEK_COUNT and not outside,
             "%s --trace: %d SEEK commands, each to a sector in %d..%d"
             % (what, SEEK_COUNT, first, end - 1),
             "%d lines; outside: %s; first lines %s" % (len(trace), outside[:5],
                                                          json.dumps(trace[:3])))
    if args.mode == "api":
        # Through libata every command comes back with its registers.
        bad = [l for l in trace if " -> st=50 err=00 " not in l]
        r.expect(not bad, "%s --trace: QEMU answered every SEEK with st=50 err=00" % what,
                 json.dumps(bad[:3]))


def check_seek(r, sections, args):
    """The seek test's methods over the range: SEEK, READ VERIFY and READ
    SECTORS of single sectors, each with a limit far above an emulated
    access, so each must reach its count."""
    first, end = span(args.seek)
    via = "--pio" if args.mode == "pio" else "--api 0"
    check_seek_method(r, sections, args, via)
    runs = [("seek.verify", "verify", ""), ("seek.read", "read", "")]
    if args.mode == "pio":
        runs.append(("seek.rdtsc", "seek", " --timer rdtsc"))
    for name, method, extra in runs:
        what = "%s seek --method %s%s" % (via, method, extra)
        report = load_report(r, sections, name, what, 0)
        if report is not None:
            check_seek_run(r, report, what, SEEK_COUNT,
                           "Starting seek test: %d...%d LBA%s, Timeout = %dms"
                           % (first, end, SEEK_TEXTS[method], SEEK_LIMIT))


def check_aam(r, sections, args):
    """Acoustic management: whatever QEMU's IDENTIFY says, the program
    reports it consistently: without it a level is refused and nothing is
    sent; with it the level the drive took is what it reports."""
    via = "--pio" if args.mode == "pio" else "--api 0"
    # A drive without acoustic management is a failure of the read (exit 1).
    read_rc = sections.get("aam.read", ("", None))[1]
    read = load_report(r, sections, "aam.read", "%s aam" % via, 0 if read_rc == 0 else 1)
    if read is None:
        return
    supported = read.get("supported")
    print("  note: %s: QEMU's disk and AAM: %s" % (r.name, json.dumps(
        {k: v for k, v in read.items() if k != "log"})))
    r.expect(type(supported) is bool and read.get("ok") is supported and (read_rc == 0) == supported
             and type(read.get("value")) is int and isinstance(read.get("text"), str),
             "%s aam: exit 0 and ok true exactly when supported; value and text" % via,
             json.dumps(read)[:400])
    # The passport the guest read before decodes the same IDENTIFY words.
    passport = sections.get("json", ("", None))[0]
    try:
        ident = json.loads(passport).get("identity") or {}
    except (ValueError, AttributeError):
        ident = {}
    r.expect(supported == ident.get("aamSupported") and read.get("value") == ident.get("aamValue"),
             "%s aam: supported %s, value %s as the passport's aamSupported/aamValue"
             % (via, json.dumps(supported), json.dumps(read.get("value"))),
             "passport %s/%s" % (ident.get("aamSupported"), ident.get("aamValue")))
    if supported is False:
        r.expect(read.get("text") == "not supported", '%s aam: text "not supported"' % via,
                 json.dumps(read.get("text")))
        for name, option in (("aam.min", "--min"), ("aam.set", "--set 200")):
            what = "%s aam %s" % (via, option)
            report = load_report(r, sections, name, what, 1)
            if report is None:
                continue
            r.expect(report.get("ok") is False and report.get("supported") is False
                     and report.get("error") == "the drive has no acoustic management",
                     '%s: refused, "the drive has no acoustic management"' % what,
                     json.dumps({k: v for k, v in report.items() if k != "log"}))
            sent = [t for t in log_texts(report) if "AAM" in t]
            r.expect(not sent, "%s: no AAM command sent" % what, json.dumps(sent))
        after = load_report(r, sections, "aam.after", "%s aam afterwards" % via, 1)
        if after is not None:
            r.expect(after.get("supported") is False and after.get("value") == read.get("value"),
                     "%s aam afterwards: still not supported, value unchanged" % via,
                     json.dumps({k: v for k, v in after.items() if k != "log"}))
        return
    # Supported: each setting exits 0 exactly when the drive reports the
    # level asked for; a new read shows what the last one reported.
    last = None
    for name, option, want in (("aam.min", "--min", "MIN"), ("aam.set", "--set 200", "200")):
        what = "%s aam %s" % (via, option)
        rc = sections.get(name, ("", None))[1]
        report = load_report(r, sections, name, what, 0 if rc == 0 else 1)
        if report is None:
            continue
        print("  note: %s: %s: %s" % (r.name, what, json.dumps(
            {k: v for k, v in report.items() if k != "log"})))
        took = report.get("text") == want
        r.expect(report.get("supported") is True and (rc == 0) == took
                 and report.get("ok") is took and (took or bool(report.get("error"))),
                 "%s: exit 0 and ok exactly when the drive reports %s" % (what, want),
                 "rc=%s %s" % (rc, json.dumps({k: v for k, v in report.items() if k != "log"})))
        last = report
    after = load_report(r, sections, "aam.after", "%s aam afterwards" % via, 0)
    if after is not None and last is not None:
        r.expect(after.get("value") == last.get("value") and after.get("text") == last.get("text"),
                 "%s aam afterwards: the level --set 200 reported (%s)" % (via, last.get("text")),
                 json.dumps({k: v for k, v in after.items() if k != "log"}))


def dm_delay_spec(text):
    base, size, off, length, ms = (int(v) for v in text.split(","))
    return base, size, off, length, ms


def check_dm_delay(r, sections, args):
    """The seek test through a device-mapper disk whose delay target holds
    every read of its range for MS ms: a lower limit ends the test at the
    first access with the time-out line, a higher one lets it run."""
    base, size, off, length, ms = dm_delay_spec(args.dmdelay)
    body, rc = sections.get("dmdelay.create", ("", None))
    if not r.expect(rc == 0, "dmsetup made the delay table", body.strip()
                    + sections.get("dmdelay.create.stderr", ("", 0))[0].strip()):
        return
    first, last = off, off + length - 1
    # dm-delay counts in jiffies: an access may come a tick short of MS.
    least_ms = ms * 9 // 10
    what = "dm delay disk: seek --method read --limit %d" % DELAY_SHORT
    report = load_report(r, sections, "dmdelay.short", what, 1)
    if report is not None:
        error = report.get("error") if isinstance(report.get("error"), dict) else {}
        text = error.get("text") or ""
        m = SEEK_TIMEOUT.match(text)
        waited, lba = (int(m.group(1)), int(m.group(2))) if m else (None, None)
        r.expect(report.get("ok") is False and error.get("kind") == "timeout" and m is not None,
                 '%s: error kind "timeout", "%s"' % (what, text),
                 seek_summary(report))
        if m:
            r.expect(waited >= DELAY_SHORT and lba == error.get("lba") and first <= lba <= last,
                     "%s: waited %d ms >= the limit %d, at LBA %d in the delayed %d..%d"
                     % (what, waited, DELAY_SHORT, lba, first, last), seek_summary(report))
            r.expect(waited >= least_ms, "%s: the wait is the delay's (%d ms >= %d)"
                     % (what, waited, least_ms), seek_summary(report))
        # Every sector of the range is slow: the first access ends it.
        r.expect(report.get("seeks") == 0, "%s: stopped at the first access" % what,
                 "seeks %s" % json.dumps(report.get("seeks")))
        r.expect(text in log_texts(report), "%s: the time-out line is in the log" % what,
                 "log texts: %s" % json.dumps(log_texts(report))[-600:])
    what = "dm delay disk: seek --method read --limit %d" % DELAY_LONG
    report = load_report(r, sections, "dmdelay.long", what, 0)
    if report is not None:
        check_seek_run(r, report, what, DELAY_COUNT,
                       "Starting seek test: %d...%d LBA, reading, Timeout = %dms"
                       % (off, off + length, DELAY_LONG))
        r.expect(type(report.get("min_us")) is int and report["min_us"] >= least_ms * 1000,
                 "%s: every access took the delay (min %s us >= %d ms)"
                 % (what, report.get("min_us"), least_ms), seek_summary(report))
    what = "dm delay disk: seek --method seek"
    report = load_report(r, sections, "dmdelay.seek", what, 1)
    if report is not None:
        r.expect(report.get("ok") is False
                 and "does not take SEEK through ATA pass-through" in str(report.get("error")),
                 "%s: refused before the start, no ATA behind the device" % what,
                 json.dumps({k: v for k, v in report.items() if k != "log"}))


def check_extra(r, sections, args):
    if args.seek:
        check_seek(r, sections, args)
        check_aam(r, sections, args)
    check_cache(r, sections, args)
    check_power(r, sections, args)
    if args.mode == "pio":
        if args.longwrite:
            check_long_write(r, sections, args)
        # The write cache was left off before the driver loaded: hdparm
        # reads it through the kernel.
        check_control(r, sections, "ctl.write-cache.last", "--pio control write-cache off",
                      "Write cache OFF command... OK")
        if args.hdparm != "yes":
            print("  SKIP: %s: hdparm not in the guest, the write cache is not read "
                  "through the kernel" % r.name)
        else:
            body, rc = sections.get("hdparm.last", ("", None))
            r.expect(rc == 0, "hdparm -W -A -I after the ports' write-cache off: exit 0",
                     "rc=%s" % rc)
            check_hdparm_cache(r, body, "after the ports' write-cache off", False)
        return
    if not (args.dmerror or args.dmflakey or args.sdebug or args.dmdelay):
        return
    body, rc = sections.get("insmod.late", ("", None))
    r.expect(rc == 0, "the fault modules loaded (insmod)", body.strip() or "rc=%s" % rc)
    if args.dmerror:
        check_dm_error(r, sections, args)
    if args.dmflakey:
        check_dm_flakey(r, sections, args)
    if args.sdebug:
        check_sdebug(r, sections, args)
    if args.dmdelay:
        check_dm_delay(r, sections, args)
    check_defect_devices(r, sections, args)


# ---- partition list, MBR switch, sector editor, power adapter --------------

# MBR types of extended partitions: followed by the program, not listed.
EXTENDED_TYPES = (0x05, 0x0F, 0x85)


def edit_pattern(lba):
    """What the guest's sector editor writes to LBA (edit_pattern in
    guest-init.sh): a text naming the sector, then every byte value."""
    return b"SEC %011d\n" % lba * 16 + bytes(range(256))


def image_sector(path, lba):
    with open(path, "rb") as f:
        f.seek(lba * disk_pattern.SECTOR)
        return f.read(disk_pattern.SECTOR)


def sfdisk_json(sfdisk, path):
    """(sfdisk --json's partition table or None, what sfdisk said)."""
    try:
        p = subprocess.run([sfdisk, "--json", path], capture_output=True, text=True, timeout=60)
    except (OSError, subprocess.SubprocessError) as e:
        return None, str(e)
    said = (p.stdout + p.stderr).strip()
    if p.returncode != 0:
        return None, said
    try:
        return json.loads(p.stdout).get("partitiontable"), said
    except (ValueError, AttributeError):
        return None, said


def table_key(table):
    """What sfdisk says of a table but the file's name."""
    return (table.get("label"), table.get("id"), [
        (p.get("start"), p.get("size"), p.get("type"), p.get("bootable"))
        for p in table.get("partitions", [])])


def sfdisk_with_lba0(sfdisk, image, lba0):
    """sfdisk --json of a copy of IMAGE whose LBA 0 holds LBA0 (sparse)."""
    with tempfile.TemporaryDirectory(prefix="tessaron-mbr.") as tmp:
        copy = os.path.join(tmp, "copy.img")
        with open(image, "rb") as src, open(copy, "wb") as dst:
            size = os.fstat(src.fileno()).st_size
            dst.truncate(size)
            for start, length in disk_pattern.data_extents(src, size):
                src.seek(start)
                dst.seek(start)
                dst.write(src.read(length))
            dst.seek(0)
            dst.write(lba0)
        return sfdisk_json(sfdisk, copy)


def sector_hex(r, sections, name, what):
    """The 512 bytes of a "sector read --json", or None."""
    report = load_report(r, sections, name, what, 0)
    if report is None:
        return None
    text = report.get("hex")
    try:
        data = bytes.fromhex(text) if isinstance(text, str) else b""
    except ValueError:
        data = b""
    if not r.expect(report.get("ok") is True and report.get("lba") == 0 and len(data) == 512,
                    "%s: ok, lba 0, 512 bytes of hex" % what,
                    json.dumps({k: v for k, v in report.items() if k != "log"})[:300]):
        return None
    return data


def kernel_parts(r, sections, name, what):
    """{"sda1": (start, size), ...} the guest's kernel listed, or None."""
    body, rc = sections.get(name, ("", None))
    got = {}
    for line in body.splitlines():
        m = re.match(r"^(sda\d+) (\d+) (\d+)$", line.strip())
        if m:
            got[m.group(1)] = (int(m.group(2)), int(m.group(3)))
    if not r.expect(rc == 0, "%s: exit status 0" % what, "rc=%s: %s" % (rc, body.strip()[-300:])):
        return None
    return got


def check_kernel_parts(r, got, table, what):
    """The kernel's partitions against sfdisk's table: the same numbers and
    starts, the same sizes but the extended entry's (the kernel gives it
    one or two sectors, enough for its table)."""
    want = {}
    for p in table.get("partitions", []):
        num = re.search(r"(\d+)$", p.get("node", ""))
        if num:
            extended = int(p.get("type", "0"), 16) in EXTENDED_TYPES
            want["sda" + num.group(1)] = (p["start"], None if extended else p["size"])
    same = sorted(got) == sorted(want) and all(
        got[n][0] == want[n][0] and want[n][1] in (None, got[n][1]) for n in want)
    r.expect(same, "%s: the kernel's partitions = sfdisk's (%s)" % (what, " ".join(sorted(want))),
             "kernel %s, sfdisk %s" % (json.dumps(got, sort_keys=True), json.dumps(want, sort_keys=True)))


def check_partition_list(r, sections, args, via, table):
    """partitions --labels --json against sfdisk --json of the image: the
    same entries in the same order (on an MBR the extended ones followed,
    not listed), each with sfdisk's start, size and type (and, on a GPT, its
    name), the FAT labels mkfs.vfat wrote, and the free space after the
    last one."""
    gpt = table.get("label") == "gpt"
    what = "%s partitions --labels --json" % via
    report = load_report(r, sections, "part.list", what, 0)
    if report is None:
        return
    rows = report.get("partitions")
    scheme = "gpt" if gpt else "mbr"
    if not r.expect(report.get("ok") is True and report.get("scheme") == scheme
                    and report.get("signature") == "AA55" and isinstance(rows, list)
                    and all(isinstance(p, dict) for p in rows),
                    '%s: ok, scheme "%s", signature AA55, a list of rows' % (what, scheme),
                    json.dumps({k: v for k, v in report.items() if k != "log"})[:600]):
        return
    # Nothing is wrong with the table: a damaged chain, a CRC or a header
    # the program finds at fault would be an alert in the log.
    alerts = [e.get("text") for e in report.get("log") or [] if isinstance(e, dict) and e.get("kind") == 4]
    r.expect(not alerts, "%s: no alert in the log" % what, json.dumps(alerts))
    listed = [p for p in rows if p.get("free") is False]
    free = [p for p in rows if p.get("free") is True]
    if gpt:
        # Both headers and entry arrays are intact: the primary copy is used.
        r.expect(report.get("gpt") == {"copy": "primary", "diskGuid": table.get("id")},
                 "%s: the primary GPT copy, disk GUID %s" % (what, table.get("id")),
                 json.dumps(report.get("gpt")))
        entries = table.get("partitions", [])
        mine = [(p.get("start"), p.get("end"), p.get("sectors"), p.get("type"),
                 str(p.get("typeGuid")).upper(), p.get("name")) for p in listed]
        theirs = [(p["start"], p["start"] + p["size"] - 1, p["size"], None, p["type"].upper(),
                   p.get("name", "")) for p in entries]
        r.expect(mine == theirs, "%s: (start, end, sectors, type GUID, name) = sfdisk --json's %s"
                 % (what, theirs), "program %s" % mine)
    else:
        entries = [p for p in table.get("partitions", [])
                   if int(p.get("type", "0"), 16) not in EXTENDED_TYPES]
        mine = [(p.get("start"), p.get("end"), p.get("sectors"), p.get("type")) for p in listed]
        theirs = [(p["start"], p["start"] + p["size"] - 1, p["size"], int(p["type"], 16))
                  for p in entries]
        r.expect(mine == theirs, "%s: (start, end, sectors, type) = sfdisk --json's %s"
                 % (what, theirs), "program %s" % mine)
        labels = dict(l.split(":", 1) for l in args.labels.split(",") if ":" in l)
        if labels:
            want = [labels.get(re.search(r"(\d*)$", p.get("node", "")).group(1))
                    for p in entries]
            got = [p.get("name") for p in listed]
            r.expect(got == want, "%s: names = the FAT labels mkfs.vfat wrote %s"
                     % (what, json.dumps(want)), "got %s" % json.dumps(got))
    # The free-space row: after the highest end, up to the last sector (on a
    # GPT the last usable one: the backup copy lies behind it).
    last = max((p[1] for p in theirs), default=-1)
    end = table.get("lastlba", args.sectors - 1) if gpt else args.sectors - 1
    r.expect(len(free) == 1 and rows[-1] is free[0] and free[0].get("start") == last + 1
             and free[0].get("end") == end,
             "%s: the last row is the free space %d..%d" % (what, last + 1, end),
             json.dumps(free))


def check_mbr_switch(r, sections, args, via, table):
    """mbr off and on, LBA 0 read by the sector editor after each: only the
    signature bytes change; sfdisk finds no table with the OFF sector and
    the same table with the ON one (the image's, checked unchanged by the
    digest); through the kernel (api) its partition scan agrees."""
    original = image_sector(args.image, 0)
    for state, before, after in (("off", "AA55", "0000"), ("on", "0000", "AA55")):
        what = "%s mbr %s --yes" % (via, state)
        report = load_report(r, sections, "mbr." + state, what, 0)
        if report is not None:
            r.expect(report.get("ok") is True and report.get("command") == state
                     and report.get("before") == before and report.get("after") == after
                     and report.get("written") is True,
                     "%s: ok, signature %s -> %s, written" % (what, before, after),
                     json.dumps({k: v for k, v in report.items() if k != "log"}))
        what = "%s sector read 0 after mbr %s" % (via, state)
        data = sector_hex(r, sections, "mbr.%s.read" % state, what)
        if data is None:
            continue
        signature = b"\x00\x00" if state == "off" else b"\x55\xaa"
        r.expect(data[510:] == signature and data[:510] == original[:510],
                 "%s: bytes 510/511 %s, bytes 0-509 as the image holds them"
                 % (what, signature.hex(" ").upper()),
                 "bytes 510/511 %s; %d other bytes differ" % (
                     data[510:].hex(" "), sum(a != b for a, b in zip(data[:510], original))))
        theirs, said = sfdisk_with_lba0(args.sfdisk, args.image, data)
        if state == "off":
            r.expect(theirs is None, "sfdisk --json of the image with that LBA 0: no partition table",
                     said[-300:])
        else:
            r.expect(theirs is not None and table_key(theirs) == table_key(table),
                     "sfdisk --json of the image with that LBA 0: the image's table", said[-300:])
    if args.mode != "api":
        return
    got = kernel_parts(r, sections, "kernel.off", "blockdev --rereadpt after mbr off")
    if got is not None:
        r.expect(not got, "the kernel finds no partition after mbr off", json.dumps(got))
    got = kernel_parts(r, sections, "kernel.on", "blockdev --rereadpt after mbr on")
    if got is not None:
        check_kernel_parts(r, got, table, "after mbr on")


def check_sector_write(r, sections, args, via):
    """sector write of a known pattern: written and read back by the
    program, read back the same by the kernel, and in the image after the
    guest."""
    lba = int(args.edit)
    pattern = edit_pattern(lba)
    what = "%s sector write %d --in FILE --yes" % (via, lba)
    report = load_report(r, sections, "edit.write", what, 0)
    if report is not None:
        r.expect(report.get("ok") is True and report.get("written") is True
                 and report.get("lba") == lba and not report.get("error"),
                 "%s: ok, written, lba %d" % (what, lba),
                 json.dumps({k: v for k, v in report.items() if k != "log"}))
    body, rc = sections.get("edit.kernel", ("", None))
    want = hashlib.md5(pattern).hexdigest()
    r.expect(rc == 0 and body.split()[:1] == [want],
             "the kernel reads LBA %d back as written (md5 %s)" % (lba, want),
             "rc=%s: %s" % (rc, body.strip()[:200]))
    try:
        held = image_sector(args.image, lba)
    except OSError as e:
        r.fail("cannot read the image: %s" % e)
        return
    r.expect(held == pattern, "image: LBA %d holds the pattern the editor wrote" % lba,
             "holds %r..." % held[:32])


def check_power_adapter(r, sections):
    """No power adapter in QEMU: the port at base + 16h (186h) reads FFh as
    an empty port does; switching off finds no adapter and changes nothing
    (the image's digest covers the disk)."""
    for name, when in (("power.status", "before"), ("power.after", "after power off")):
        what = "--pio power status (%s)" % when
        report = load_report(r, sections, name, what, 0)
        if report is not None:
            r.expect(report.get("ok") is True and report.get("port") == "186"
                     and report.get("value") == 255 and report.get("power") == "on",
                     '%s: port 186h reads 255 (FFh), power "on"' % what, json.dumps(report))
    what = "--pio power off"
    report = load_report(r, sections, "power.off", what, 1)
    if report is not None:
        nf = "Adaptor PC3000 not found"
        texts = log_texts(report)
        r.expect(report.get("ok") is False and report.get("power") == "off"
                 and report.get("error") == nf,
                 '%s: ok false, error "%s"' % (what, nf),
                 json.dumps({k: v for k, v in report.items() if k != "log"}))
        # The line that the adapter did not answer takes the place of the
        # "Adaptor Power OFF" line before it.
        log = report.get("log") if isinstance(report.get("log"), list) else []
        r.expect(texts[-1:] == [nf] and isinstance(log[-1], dict) and log[-1].get("kind") == 4
                 and "Adaptor Power OFF" not in texts,
                 '%s: the log ends with the alert "%s" in place of "Adaptor Power OFF"' % (what, nf),
                 json.dumps(log[-3:]))


def check_editor(r, sections, args):
    via = "--pio" if args.mode == "pio" else "--api 0"
    if args.sfdisk:
        table, said = sfdisk_json(args.sfdisk, args.image)
        if r.expect(table is not None and table.get("label") in ("dos", "gpt"),
                    "sfdisk --json of the image after the guest: an MBR or a GPT", said[-300:]):
            check_partition_list(r, sections, args, via, table)
        if table is not None and table.get("label") == "dos":
            check_mbr_switch(r, sections, args, via, table)
            if args.mode == "pio":
                # The driver's partition scan, after the switch off and on.
                got = kernel_parts(r, sections, "kernel.parts", "the kernel's partitions")
                if got is not None:
                    check_kernel_parts(r, got, table, "once the driver is loaded")
    elif args.extra == "1":
        print("  SKIP: %s: sfdisk not on the host, no partition list or MBR switch" % r.name)
    if args.edit:
        check_sector_write(r, sections, args, via)
    if args.power == "1":
        check_power_adapter(r, sections)


# ---- PCI bus scan and the register LEDs -------------------------------------

# QEMU's PIIX3 IDE function in compatibility mode, and the RAID controller
# the host adds as a second storage controller (megasas, LSI 1078).
PIIX_IDE = ("8086", "7010", "0101")
SECOND_CONTROLLER = ("1000", "0060", "0104")


def row_key(row):
    return (row.get("vendorId"), row.get("deviceId"), row.get("classWord"))


def load_pci(r, sections, name, what):
    report = load_report(r, sections, name, what, 0)
    if report is None:
        return None
    rows = report.get("rows")
    if not r.expect(report.get("ok") is True and isinstance(rows, list) and not report.get("stopped"),
                    "%s: ok true, a list of rows, not stopped" % what, json.dumps(report)[:300]):
        return None
    return report


def check_pci_list(r, report, what, source):
    rows = report["rows"]
    r.expect(report.get("source") == source, "%s: read from %s" % (what, source),
             json.dumps(report.get("source")))
    ide = [(x.get("channel"), x.get("base"), x.get("alt")) for x in rows if row_key(x) == PIIX_IDE]
    r.expect(ide == [(1, "01F0", "03F6"), (2, "0170", "0376")],
             "%s: IDE 8086h/7010h class 0101h, compatibility mode: rows 01F0/03F6 and 0170/0376" % what,
             json.dumps(ide))
    raid = [x for x in rows if row_key(x) == SECOND_CONTROLLER]
    r.expect(len(raid) == 2 and [x.get("channel") for x in raid] == [1, 2]
             and all(x.get("class") == "RAID" for x in raid),
             "%s: the second controller (1000h/0060h, class 0104h) as two RAID rows" % what,
             json.dumps(raid))
    others = [row_key(x) for x in rows if row_key(x) not in (PIIX_IDE, SECOND_CONTROLLER)]
    r.expect(not others, "%s: no other storage controller" % what, json.dumps(others))


def check_pci(r, sections, args):
    """The PCI scan: QEMU's IDE controller and the added RAID controller,
    through CF8h/CFCh (PIO guest) and through sysfs; both sources give the
    same rows, also with every function listed."""
    sysfs = load_pci(r, sections, "pci.sysfs", "--api 0 pci --json")
    if sysfs is not None:
        check_pci_list(r, sysfs, "--api 0 pci --json", "sysfs")
    every = load_pci(r, sections, "pci.sysfs.all", "--api 0 pci --all --multifunction --json")
    if every is not None and sysfs is not None:
        r.expect(len(every["rows"]) > len(sysfs["rows"])
                 and any(row_key(x)[:2] == ("8086", "7000") for x in every["rows"]),
                 "--all --multifunction (sysfs): more rows, the ISA bridge 8086h/7000h among them",
                 "%d rows" % len(every["rows"]))
    if args.mode != "pio":
        return
    ports = load_pci(r, sections, "pci.ports", "--pio pci --json")
    if ports is not None:
        check_pci_list(r, ports, "--pio pci --json", "ports")
        if sysfs is not None:
            r.expect(ports["rows"] == sysfs["rows"], "--pio pci and --api 0 pci: the same rows",
                     json.dumps([ports["rows"], sysfs["rows"]])[:600])
    ports_all = load_pci(r, sections, "pci.ports.all", "--pio pci --all --multifunction --json")
    if ports_all is not None and every is not None:
        r.expect(ports_all["rows"] == every["rows"],
                 "--all --multifunction: the same %d rows from the ports and from sysfs" % len(every["rows"]),
                 json.dumps([ports_all["rows"], every["rows"]])[:600])
    # The passport on the ports of the secondary channel's row.
    report = load_report(r, sections, "pci.row", "--pio --base 170 --alt 376 passport --json", 0)
    if report is not None:
        ident = report.get("identity") or {}
        r.expect(report.get("ok") is True and ident.get("model") == args.model
                 and ident.get("serial") == args.serial,
                 "passport on the 0170/0376 row identifies the emulated disk",
                 json.dumps([ident.get("model"), ident.get("serial")]))


def check_regs(r, sections, args):
    """The task-file registers as the LEDs show them: DRDY and DSC after a
    passport, ERR with ABRT after the SET MAX ADDRESS QEMU aborts."""
    report = load_report(r, sections, "regs.passport", "--pio regs --json after a passport", 0)
    if report is not None:
        regs = report.get("registers") or {}
        bits = report.get("statusBits") or []
        r.expect("DRDY" in bits and "DRSC" in bits and "ERR" not in bits and "BUSY" not in bits
                 and regs.get("status") == 0x50,
                 "regs after a passport: status 50h, DRDY and DSC lit, no ERR", json.dumps(report)[:300])
    if not args.hpa:
        return
    report = load_report(r, sections, "regs.abort", "--pio regs --json after an aborted command", 0)
    if report is not None:
        regs = report.get("registers") or {}
        r.expect("ERR" in (report.get("statusBits") or []) and report.get("errorBits") == ["ABRT"]
                 and regs.get("error") == 0x04,
                 "regs after QEMU's abort: ERR lit, error 04h with ABRT lit", json.dumps(report)[:300])


# ---- host protected area and ATA security ----------------------------------

# The password of the guest's security commands (PASSWORD in guest-init.sh).
PASSWORD = "tsn-qemu-secret-7"
# The security commands that send a password, each a section "sec.NAME".
SECURITY_WRITES = ("lock", "unlock", "disable", "erase")
# SECURITY SET PASSWORD, UNLOCK, ERASE PREPARE, ERASE UNIT, FREEZE LOCK,
# DISABLE PASSWORD.
SECURITY_OPCODES = ("F1", "F2", "F3", "F4", "F5", "F6")
TRACE_IN28 = re.compile(r"^ata ([0-9A-F]{2}) fea=[0-9A-F]{2} cnt=([0-9A-F]{2}) "
                        r"lba=([0-9A-F]{2}):([0-9A-F]{2}):([0-9A-F]{2}) dev=([0-9A-F]{2}) ")
TRACE_IN48 = re.compile(r"^ata ([0-9A-F]{2}) fea=[0-9A-F]{4} cnt=([0-9A-F]{4}) "
                        r"lba=([0-9A-F]{12}) dev=([0-9A-F]{2}) ")
TRACE_OUT = re.compile(r" -> st=([0-9A-F]{2}) err=([0-9A-F]{2}) cnt=[0-9A-F]+ "
                       r"lba=([0-9A-F:]+) dev=([0-9A-F]{2}) ")


def lba_field(text, dev):
    """The LBA of a trace line's "lba=" field: 48-bit hex, or HH:MM:LL with
    the device register's low nibble above them."""
    if ":" not in text:
        return int(text, 16)
    high, mid, low = (int(v, 16) for v in text.split(":"))
    return (dev & 0x0F) << 24 | high << 16 | mid << 8 | low


def parse_trace(line):
    """An "ata ..." trace line as {command, count, lba, answer}: answer the
    returned {status, error, lba}, or None when no registers came back."""
    m = TRACE_IN48.match(line)
    if m:
        command, count, lba = m.group(1), int(m.group(2), 16), int(m.group(3), 16)
    else:
        m = TRACE_IN28.match(line)
        if not m:
            return None
        command, count = m.group(1), int(m.group(2), 16)
        lba = lba_field("%s:%s:%s" % m.group(3, 4, 5), int(m.group(6), 16))
    out = TRACE_OUT.search(line)
    answer = None
    if out:
        answer = {"status": int(out.group(1), 16), "error": int(out.group(2), 16),
                  "lba": lba_field(out.group(3), int(out.group(4), 16))}
    return {"command": command, "count": count, "lba": lba, "answer": answer, "line": line}


def ata_trace(sections, name):
    """Every ATA command a --trace run sent, parsed, in order."""
    lines = sections.get(name + ".stderr", ("", 0))[0].splitlines()
    return [t for t in (parse_trace(l) for l in lines if l.startswith("ata ")) if t]


def check_hpa_report(r, report, what, args):
    """hpa --json on a disk without a hidden area: both sizes the image's."""
    r.expect(report.get("ok") is True and not report.get("error"),
             "%s: ok true, no error" % what, hpa_summary(report))
    r.expect(report.get("user_sectors") == args.sectors
             and report.get("native_sectors") == args.sectors
             and report.get("hidden_sectors") == 0,
             "%s: user and native size %d sectors (the image's), none hidden"
             % (what, args.sectors), hpa_summary(report))
    line = "Get native size...OK, %d LBAs (%d Mb)" % (args.sectors, args.sectors // 2048)
    r.expect(line in log_texts(report), '%s: log has "%s"' % (what, line),
             "log texts: %s" % json.dumps(log_texts(report))[-600:])


def hpa_summary(report):
    return json.dumps({k: v for k, v in report.items() if k != "log"})


def check_hpa(r, sections, args):
    """READ NATIVE MAX ADDRESS, which QEMU answers with its last sector, and
    SET MAX ADDRESS, which it aborts: the sizes stay as they were."""
    via = "--pio" if args.mode == "pio" else "--api 0"
    # On the ports the 48-bit forms go with --lba48; through the kernel
    # whenever the drive has them (QEMU's always has).
    ext = args.mode == "api" or args.lba48 == "1"
    native_op, set_op = ("27", "37") if ext else ("F8", "F9")
    report = load_report(r, sections, "hpa.read", "%s hpa" % via, 0)
    if report is not None:
        check_hpa_report(r, report, "%s hpa" % via, args)
    what = "%s hpa --native" % via
    report = load_report(r, sections, "hpa.native", what, 0)
    native = None
    if report is not None:
        check_hpa_report(r, report, what, args)
        native = report.get("native_sectors")
    trace = ata_trace(sections, "hpa.native")
    reads = [t for t in trace if t["command"] == native_op]
    print("  note: %s: %s: native_sectors %s; %s" % (
        r.name, what, json.dumps(native), reads[0]["line"] if reads else "no %sh sent" % native_op))
    r.expect(len(reads) == 1 and reads[0]["answer"] is not None
             and not reads[0]["answer"]["status"] & 0x01
             and reads[0]["answer"]["lba"] + 1 == args.sectors,
             "%s --trace: one READ NATIVE MAX ADDRESS (%sh), answered with max address %d"
             % (what, native_op, args.sectors - 1), json.dumps([t["line"] for t in trace]))
    r.expect(not [t for t in trace if t["command"] in ("F9", "37")],
             "%s --trace: no SET MAX ADDRESS sent" % what, json.dumps([t["line"] for t in trace]))

    what = "%s hpa --set %d --yes" % (via, args.hpa)
    report = load_report(r, sections, "hpa.set", what, 1)
    trace = ata_trace(sections, "hpa.set")
    sets = [i for i, t in enumerate(trace) if t["command"] in ("F9", "37")]
    print("  note: %s: %s: %s; error %s" % (
        r.name, what, trace[sets[0]]["line"] if sets else "no SET MAX ADDRESS sent",
        json.dumps(report.get("error") if report else None)))
    # READ NATIVE MAX ADDRESS right before SET MAX ADDRESS, nothing between,
    # and nothing after the abort (no passport read of a changed size).
    r.expect(len(sets) == 1 and sets[0] == len(trace) - 1 and sets[0] >= 1
             and trace[sets[0] - 1]["command"] == native_op and trace[sets[0]]["command"] == set_op
             and trace[sets[0] - 1]["answer"] is not None
             and not trace[sets[0] - 1]["answer"]["status"] & 0x01,
             "%s --trace: %sh answered, then at once %sh, the last command" % (what, native_op, set_op),
             json.dumps([t["line"] for t in trace]))
    if not sets or report is None:
        return
    sent = trace[sets[0]]
    r.expect(sent["lba"] == args.hpa - 1 and sent["count"] == 1,
             "%s --trace: SET MAX ADDRESS to max address %d, permanent (count 1)"
             % (what, args.hpa - 1), sent["line"])
    answer = sent["answer"]
    error = str(report.get("error"))
    alert = error.startswith("HPA Error!") or error.startswith("HPA error!")
    wanted = 'the error "HPA Error! ..."'
    if answer is not None or args.mode == "pio":
        r.expect(answer is not None and answer["status"] & 0x01 and answer["error"] == 0x04,
                 "%s: QEMU aborts SET MAX ADDRESS (ERR, error register 04h ABRT)" % what, sent["line"])
    else:
        # Through libata the kernel may hand the aborted command's registers
        # back where they are not read: the abort shows as ABRT's code, and
        # as the drive's abort (ABORTED COMMAND), not a refused pass-through.
        r.expect(" failed (no registers) code=04 " in sent["line"],
                 "%s: QEMU aborts SET MAX ADDRESS (failed, code 04h ABRT)" % what, sent["line"])
    r.expect(report.get("ok") is False and alert and error in log_texts(report),
             "%s: ok false, %s (also in the log)" % (what, wanted), hpa_summary(report))
    # The native size is the one read before SET MAX (the size is checked
    # against it), never one read after the abort.
    r.expect(report.get("user_sectors") == args.sectors and report.get("user_sectors_before") == args.sectors
             and report.get("native_sectors") in (None, args.sectors),
             "%s: user size still %d, no native size read after the failure" % (what, args.sectors),
             hpa_summary(report))
    if args.mode == "pio":
        # QEMU leaves DSC clear after the abort: the guest resets the drive.
        check_control(r, sections, "hpa.reset", "--pio control reset", "Reset OK")
    report = load_report(r, sections, "hpa.after", "%s hpa after the refused --set" % via, 0)
    if report is not None:
        check_hpa_report(r, report, "%s hpa after the refused --set" % via, args)

    if args.mode != "api":
        return
    if args.hdparm != "yes":
        print("  SKIP: %s: hdparm not in the guest, no hdparm -N comparison" % r.name)
        return
    body, rc = sections.get("hdparm.native", ("", None))
    m = re.search(r"^\s*max sectors\s*=\s*(\d+)/(\d+), HPA is (\w+)", body, re.M)
    print("  note: %s: hdparm -N: %s" % (r.name, m.group(0).strip() if m else body.strip()))
    # hdparm prints "max sectors = CURRENT/NATIVE" as sector counts (its
    # native number is the answer of READ NATIVE MAX ADDRESS plus one).
    if r.expect(rc == 0 and m is not None, "hdparm -N /dev/sda: exit 0, a max sectors line",
                "rc=%s: %s" % (rc, body.strip()[-300:])):
        r.expect(int(m.group(2)) == args.sectors and native == int(m.group(2))
                 and int(m.group(1)) == args.sectors and m.group(3) == "disabled",
                 "hdparm -N: %s/%s, HPA disabled; native = the program's (%s)"
                 % (m.group(1), m.group(2), native), m.group(0))


def check_security(r, sections, args):
    """The security commands on QEMU's disk, which has no ATA security in
    its IDENTIFY data: each command that changes something is refused
    before a security command is sent; the state stays as it was."""
    via = "--pio" if args.mode == "pio" else "--api 0"
    passport = sections.get("json", ("", None))[0]
    try:
        supported = (json.loads(passport).get("identity") or {}).get("securitySupported")
    except (ValueError, AttributeError):
        supported = None
    r.expect(type(supported) is bool, "passport: securitySupported is given",
             json.dumps(supported))
    none = "the drive has no ATA security"

    def status(name, what):
        """The state a "security status" run reports: ("none",) or the state."""
        body, rc = sections.get(name, ("", None))
        report = load_report(r, sections, name, what, 0 if rc == 0 else 1)
        if report is None:
            return None
        summary = json.dumps({k: v for k, v in report.items() if k != "log"})
        print("  note: %s: %s: exit %s %s" % (r.name, what, rc, summary))
        if supported is False:
            r.expect(rc == 0 and report.get("ok") is True
                     and (report.get("state") or {}).get("supported") is False,
                     "%s: exit 0, supported false" % what, summary)
        else:
            r.expect(rc == 0 and report.get("ok") is True
                     and (report.get("state") or {}).get("supported") is True,
                     "%s: exit 0, supported true" % what, summary)
        return (rc, report.get("error"), report.get("state"))

    before = status("sec.status", "%s security status" % via)
    for what_ in SECURITY_WRITES:
        name = "sec." + what_
        what = "%s security %s --password-stdin --yes" % (via, what_)
        report = load_report(r, sections, name, what, 1)
        trace = ata_trace(sections, name)
        if report is None:
            continue
        summary = json.dumps({k: v for k, v in report.items() if k != "log"})
        texts = log_texts(report)
        if supported is False:
            r.expect(report.get("ok") is False and report.get("error") == none,
                     '%s: ok false, "%s"' % (what, none), summary)
            sent = [t["line"] for t in trace if t["command"] in SECURITY_OPCODES]
            r.expect(not sent and not [t for t in texts if t.startswith("Send password")],
                     "%s: no password or security command sent" % what,
                     "%s %s" % (json.dumps(sent), json.dumps(texts[-3:])))
        else:
            # A drive with security that refuses the command: the failure
            # line of the command, never success.
            failures = ("Pwd error", "Error after PWD", "Error after DISPWD",
                        "Need MAX security level", "The device does not take")
            r.expect(report.get("ok") is False
                     and any(t.startswith(failures) for t in texts + [str(report.get("error"))]),
                     "%s: ok false with its failure line" % what,
                     "%s; log %s" % (summary, json.dumps(texts[-4:])))
    after = status("sec.after", "%s security status afterwards" % via)
    if before is not None and after is not None:
        r.expect(after == before, "%s security status afterwards: as before" % via,
                 "before %s, after %s" % (json.dumps(before), json.dumps(after)))


def check_no_password(r, sections):
    """The password the guest typed is in no output and no log."""
    shown = sorted(n for n, (body, _) in sections.items() if PASSWORD in body)
    r.expect(not shown, "the security password shows in no output", " ".join(shown))


def check_image_digest(r, args):
    """The image holds what it held before the guest, outside the sectors
    other checks write on purpose."""
    try:
        with open(args.digest_before) as f:
            before = f.read().strip()
        after = disk_pattern.digest(args.image, disk_pattern.parse_ranges(args.digest_skip))
    except (OSError, ValueError) as e:
        r.fail("image digest: %s" % e)
        return
    r.expect(before and after == before,
             "image: contents unchanged by the guest%s"
             % (" (but sectors %s, written by other checks)" % args.digest_skip
                if args.digest_skip else ""),
             "before %s, after %s" % (before[:16], after[:16]))


def check_hpa_security(r, sections, args):
    check_hpa(r, sections, args)
    check_security(r, sections, args)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--name", required=True)
    ap.add_argument("--mode", choices=("pio", "api"), default="pio")
    ap.add_argument("--modules", default="")
    ap.add_argument("--hdparm", default="")
    ap.add_argument("--smartctl", default="")
    ap.add_argument("--results", required=True)
    ap.add_argument("--console", required=True)
    ap.add_argument("--model", required=True)
    ap.add_argument("--serial", required=True)
    ap.add_argument("--firmware", required=True)
    ap.add_argument("--sectors", type=int, required=True)
    ap.add_argument("--chs", required=True)
    ap.add_argument("--scan", default="all")
    ap.add_argument("--lba48", default="0")
    ap.add_argument("--extra", default="0")
    ap.add_argument("--image", default="")
    ap.add_argument("--longwrite", default="")
    ap.add_argument("--dmerror", default="")
    ap.add_argument("--dmflakey", default="")
    ap.add_argument("--sdebug", default="")
    ap.add_argument("--seek", default="")
    ap.add_argument("--dmdelay", default="")
    ap.add_argument("--hpa", type=int, default=0)
    ap.add_argument("--digest-before", default="")
    ap.add_argument("--digest-skip", default="")
    ap.add_argument("--sfdisk", default="")
    ap.add_argument("--labels", default="")
    ap.add_argument("--edit", default="")
    ap.add_argument("--power", default="")
    args = ap.parse_args()
    r = Report(args.name)

    try:
        with open(args.results, errors="replace") as f:
            text = f.read()
    except OSError as e:
        text = ""
        r.fail("no guest results: %s" % e)
    sections, done = parse_sections(text)

    if not r.expect(done, "guest ran its init script to the end"):
        print("  --- guest results (tail) ---")
        for line in text.replace("\r", "").splitlines()[-30:]:
            print("  | " + line)
        print("  --- kernel console (tail) ---")
        try:
            with open(args.console, errors="replace") as f:
                for line in f.read().replace("\r", "").splitlines()[-30:]:
                    print("  | " + line)
        except OSError:
            print("  | (no console log)")

    for name in sorted(sections):
        if name.endswith(".stderr") and sections[name][0].strip():
            print("  note: %s:" % name)
            for line in sections[name][0].strip().splitlines()[:20]:
                print("  | " + line)

    check_no_password(r, sections)
    if args.digest_before and args.image:
        check_image_digest(r, args)
    check_pci(r, sections, args)
    if args.mode == "api":
        check_api(r, sections, args)
        if args.hpa:
            check_hpa_security(r, sections, args)
        check_editor(r, sections, args)
        if args.extra == "1":
            check_extra(r, sections, args)
        if r.failures:
            print("  %s: %d failure(s)" % (args.name, r.failures))
            for name in ("devices", "json", "hdparm", "smart", "smartctl"):
                if name in sections:
                    print("  %s: %s" % (name, sections[name][0].strip()[:2000]))
        return 1 if r.failures else 0

    channel_free = check_no_driver(r, sections)
    if "json" not in sections:
        r.fail("the program did not run (no json section)")
        return 1
    body, rc = sections["json"]
    r.expect(rc == 0, "--json run exit status 0",
             "rc=%s%s" % (rc, " (killed after the guest's time limit)" if rc in (124, 137, 143) else ""))
    try:
        report = json.loads(body)
    except ValueError as e:
        r.fail("stdout is not one JSON object: %s; stdout: %r"
               % (e, body[:500]))
        return 1
    if not r.expect(isinstance(report, dict), "stdout is a JSON object"):
        return 1
    r.expect(report.get("ok") is True, "ok = true",
             "ok=%s error=%s" % (json.dumps(report.get("ok")),
                                 json.dumps(report.get("error"))))
    r.expect(not report.get("error"), "error is empty",
             json.dumps(report.get("error")))
    check_log(r, report.get("log"), channel_free)
    ident = report.get("identity")
    if r.expect(isinstance(ident, dict), "identity is an object"):
        check_identity(r, ident, args)

    body, rc = sections.get("text", ("", None))
    r.expect(rc == 0 and body.strip(), "plain-text run exit status 0 with output",
             "rc=%s" % rc)

    check_regs(r, sections, args)
    check_smart(r, sections, args, "--pio smart --json")
    check_scan(r, sections, args, "--pio scan --json")
    if args.hpa:
        check_hpa_security(r, sections, args)
    check_editor(r, sections, args)
    if args.extra == "1":
        check_extra(r, sections, args)

    if r.failures:
        print("  %s: %d failure(s)" % (args.name, r.failures))
        for name in ("json", "smart", "smartctl"):
            if name in sections:
                print("  %s: %s" % (name, sections[name][0].strip()[:2000]))
    return 1 if r.failures else 0


if __name__ == "__main__":
    sys.exit(main())
