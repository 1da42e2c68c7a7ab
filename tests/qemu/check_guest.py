#!/usr/bin/env python3
"""Check what the test guest reported against what its disk was given.

    check_guest.py --name NAME --results RESULTS --console CONSOLE \
        --model M --serial S --firmware F --sectors N --chs C/H/S

RESULTS is the guest's second serial port: sections written by
guest-init.sh ("@@BEGIN name" ... "@@END name rc=N", then "@@DONE").
CONSOLE is the kernel console log, shown when the guest did not finish.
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


def check_identity(r, ident, args):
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
        # Non-data commands the emulated disk answers: SET FEATURES (set
        # transfer mode) succeeds, CHECK POWER MODE returns FFh in the
        # sector count register.
        ("transferModeProbe", "passed"),
        ("powerModeProbe", "active"),
    ]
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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--name", required=True)
    ap.add_argument("--results", required=True)
    ap.add_argument("--console", required=True)
    ap.add_argument("--model", required=True)
    ap.add_argument("--serial", required=True)
    ap.add_argument("--firmware", required=True)
    ap.add_argument("--sectors", type=int, required=True)
    ap.add_argument("--chs", required=True)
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

    channel_free = check_no_driver(r, sections)

    for name in sorted(sections):
        if name.endswith(".stderr") and sections[name][0].strip():
            print("  note: %s:" % name)
            for line in sections[name][0].strip().splitlines()[:20]:
                print("  | " + line)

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

    if r.failures:
        print("  %s: %d failure(s)" % (args.name, r.failures))
        print("  json: " + sections["json"][0].strip()[:2000])
    return 1 if r.failures else 0


if __name__ == "__main__":
    sys.exit(main())
