#!/usr/bin/env python3
"""Check what the test guest reported against what its disk was given.

    check_guest.py --name NAME --mode pio|api --results RESULTS \
        --console CONSOLE --model M --serial S --firmware F --sectors N \
        --chs C/H/S [--scan all|FIRST-LAST] [--lba48 0|1] [--modules A,B,...] \
        [--hdparm yes] [--smartctl yes]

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
Prints one line per finding; exit status 0 when everything matched.
"""
import argparse
import json
import re
import sys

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
    pos, gaps = first, []
    for b in blocks:
        if b.get("lba") != pos:
            gaps.append((pos, b.get("lba")))
        pos = int(b.get("lba", 0)) + int(b.get("sectors", 0))
    r.expect(blocks and not gaps and pos == last + 1,
             "%s: %d blocks cover LBA %d..%d end to end" % (what, len(blocks), first, last),
             "gaps (expected, got) %s; covered up to %d" % (gaps[:5], pos - 1))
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

    if args.mode == "api":
        check_api(r, sections, args)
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

    check_smart(r, sections, args, "--pio smart --json")
    check_scan(r, sections, args, "--pio scan --json")

    if r.failures:
        print("  %s: %d failure(s)" % (args.name, r.failures))
        for name in ("json", "smart", "smartctl"):
            if name in sections:
                print("  %s: %s" % (name, sections[name][0].strip()[:2000]))
    return 1 if r.failures else 0


if __name__ == "__main__":
    sys.exit(main())
