#include "cli/Cli.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <signal.h>
#include <cstdio>
#include <functional>
#include <mutex>
#include <sstream>

#include "app/Platform.h"
#include "app/Startup.h"
#include "device/Selection.h"
#include "driveinfo/Passport.h"
#include "driveinfo/PassportView.h"
#include "driveinfo/Smart.h"
#include "driveinfo/SmartControl.h"
#include "shell/Format.h"
#include "shell/Shell.h"
#include "surface/ScanControl.h"

namespace tsn {

namespace {

constexpr const char* kUsage =
    "usage: tessaron-cli [options] passport [--json] [--file PASSPORT.bin]\n"
    "       tessaron-cli [options] devices [--json]\n"
    "       tessaron-cli [options] smart [--json] [--file SMART.bin]\n"
    "       tessaron-cli [options] smart --test short|extended|offline|conveyance|\n"
    "                    short-captive|extended-captive|abort [--json]\n"
    "       tessaron-cli [options] scan [--start LBA] [--end LBA] [--block N]\n"
    "                    [--mode verify|read|write] [--yes]\n"
    "                    [--order forward|reverse|random|butterfly] [--random-time H:MM]\n"
    "                    [--timeout MS|never] [--timer rdtsc|mmtimer]\n"
    "                    [--end-action end|stop-spindle|loop|shutdown] [--loops N] [--json]\n"
    "options:\n"
    "  --lab               the virtual lab (default unless --pio or --api is given)\n"
    "  --profile FILE      the virtual lab with the drive described in FILE\n"
    "  --pio               IDE ports (needs root): secondary channel 170h/376h\n"
    "  --api N|NAME        a drive through the kernel: physical drive N of the\n"
    "                      'devices' list, or a logical drive (partition) NAME\n"
    "  --base HEX --alt HEX  a custom channel for --pio\n"
    "  --primary           allow the primary channel 1F0h/3F6h\n"
    "  --slave             the slave device of the channel\n"
    "  --lba48             tick \"48 bit\": 48-bit LBA commands in PIO mode (the\n"
    "                      passport ticks it by itself only on drives with HPA)\n"
    "  --dir DIR           folder for the log folder (default: the program's folder)\n"
    "scan options (the \" Tests \" page):\n"
    "  --start, --end LBA  range (default 0 .. the last LBA); also 100M, 20G, 50%\n"
    "  --block N           sectors per block (default 256)\n"
    "  --mode M            verify (default), read, or write (erases the range;\n"
    "                      asks for confirmation, answered only by --yes)\n"
    "  --order O           block order (default forward)\n"
    "  --random-time H:MM  length of a random scan (default 0:10)\n"
    "  --timeout MS|never  block time-out (default 10000)\n"
    "  --timer T           PIO block timing: rdtsc (0.1 ms) or mmtimer (1 ms, default)\n"
    "  --end-action A      at the end: end (default), stop-spindle, loop (again until\n"
    "                      Ctrl-C or --loops passes), shutdown (lab only: recorded)\n"
    "  --json              one JSON object per block, then a summary object\n"
    "  Ctrl-C stops the scan (Break All). Exit status: 0 no warnings and no errors,\n"
    "  1 warnings, errors, stopped or refused, 2 usage.\n";

struct Options {
    bool lab = false;
    bool pio = false;
    std::string api;
    std::string profile;
    std::string base, alt;
    bool primary = false;
    bool slave = false;
    bool lba48 = false;
    std::string dir;
    std::string command;
    bool json = false;
    std::string file;
    std::string test;  // smart --test
    // scan
    std::string start, end, block, mode, order, timeout, randomTime, endAction, timer;
    int loops = 0;  // 0: a loop test runs until stopped
    bool yes = false;
};

// Values of the scan options, by the item index of their control.
constexpr const char* kScanModes[] = {"verify", "read", "write"};
constexpr const char* kScanOrders[] = {"forward", "reverse", "random", "butterfly"};
// EndScanVarBox items; "HD power off" needs the power adapter and is not offered.
struct CliEndAction {
    const char* name;
    int item;
};
constexpr CliEndAction kEndActions[] = {{"end", 0}, {"stop-spindle", 1}, {"loop", 2}, {"shutdown", 4}};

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

std::string JsonString(const std::string& s) {
    std::string o = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': o += "\\\""; break;
            case '\\': o += "\\\\"; break;
            case '\n': o += "\\n"; break;
            case '\r': o += "\\r"; break;
            case '\t': o += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    o += buf;
                } else {
                    o += static_cast<char>(c);
                }
        }
    }
    return o + "\"";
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

// What the scan's edits and lists can take; the range is checked once the
// drive is known (its size gives 50% its meaning).
bool ParseScanArgs(const Options& o, std::string& error) {
    if (!o.mode.empty() && IndexOf(kScanModes, o.mode) < 0) {
        error = "unknown scan mode: " + o.mode + " (verify, read or write)";
        return false;
    }
    if (!o.order.empty() && IndexOf(kScanOrders, o.order) < 0) {
        error = "unknown block order: " + o.order + " (forward, reverse, random or butterfly)";
        return false;
    }
    // The block size box takes at most 4 characters.
    if (!o.block.empty() && (!AllDigits(o.block) || o.block.size() > 4)) {
        error = "--block takes a number of sectors (at most 4 digits): " + o.block;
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
    if (!o.timer.empty() && o.timer != "rdtsc" && o.timer != "mmtimer") {
        error = "unknown scan timer: " + o.timer + " (rdtsc or mmtimer)";
        return false;
    }
    const int action = o.endAction.empty() ? 0 : EndActionItem(o.endAction);
    if (action < 0) {
        error = "unknown end action: " + o.endAction + " (end, stop-spindle, loop or shutdown)";
        return false;
    }
    if (o.loops > 0 && action != 2) {
        error = "--loops goes with --end-action loop";
        return false;
    }
    // The real machine is never shut down from here.
    const bool lab = o.lab || (!o.pio && o.api.empty());
    if (action == 4 && !lab) {
        error = "--end-action shutdown is for the lab only";
        return false;
    }
    return true;
}

bool ParseArgs(const std::vector<std::string>& args, Options& o, std::string& error) {
    std::string scanOption;  // the last scan-only option seen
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
        else if (s == "--api") { if (!value(o.api)) return false; }
        else if (s == "--profile") { if (!value(o.profile)) return false; o.lab = true; }
        else if (s == "--base") { if (!value(o.base)) return false; }
        else if (s == "--alt") { if (!value(o.alt)) return false; }
        else if (s == "--primary") o.primary = true;
        else if (s == "--slave") o.slave = true;
        else if (s == "--lba48") o.lba48 = true;
        else if (s == "--dir") { if (!value(o.dir)) return false; }
        else if (s == "--json") o.json = true;
        else if (s == "--file") { if (!value(o.file)) return false; }
        else if (s == "--test") { if (!value(o.test)) return false; }
        else if (s == "--start") { if (!value(o.start)) return false; scanOption = s; }
        else if (s == "--end") { if (!value(o.end)) return false; scanOption = s; }
        else if (s == "--block") { if (!value(o.block)) return false; scanOption = s; }
        else if (s == "--mode") { if (!value(o.mode)) return false; scanOption = s; }
        else if (s == "--order") { if (!value(o.order)) return false; scanOption = s; }
        else if (s == "--timeout") { if (!value(o.timeout)) return false; scanOption = s; }
        else if (s == "--random-time") { if (!value(o.randomTime)) return false; scanOption = s; }
        else if (s == "--end-action") { if (!value(o.endAction)) return false; scanOption = s; }
        else if (s == "--timer") { if (!value(o.timer)) return false; scanOption = s; }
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
        else if (s == "--yes") { o.yes = true; scanOption = s; }
        else if (s == "-h" || s == "--help") { o.command = "help"; return true; }
        else if (!s.empty() && s[0] != '-' && o.command.empty()) o.command = s;
        else {
            error = "unknown argument: " + s;
            return false;
        }
    }
    if (o.command.empty()) {
        error = "no command given (try: passport)";
        return false;
    }
    if (o.command != "passport" && o.command != "devices" && o.command != "smart" &&
        o.command != "scan" && o.command != "help") {
        error = "unknown command: " + o.command;
        return false;
    }
    if (o.pio && !o.api.empty()) {
        error = "--pio and --api exclude each other";
        return false;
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
    if (o.command != "scan" && o.command != "help" && !scanOption.empty()) {
        error = scanOption + " goes with scan";
        return false;
    }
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

// Picks physical drive N of the list, or the logical drive NAME.
bool SelectApiDevice(App& a, const std::string& which, std::string& error) {
    const auto& rows = a.fm.ApiList.rows;
    bool numeric = !which.empty() && which.find_first_not_of("0123456789") == std::string::npos;
    if (numeric) {
        long n = which.size() > 3 ? 1000 : std::stol(which);
        if (n > a.fm.maxApiDevice || n >= long(rows.size()) || rows.empty()) {
            error = "no physical drive #" + which + " (see 'devices')";
            return false;
        }
        a.ctx.apiDrive = static_cast<uint8_t>(n);
        a.fm.ApiNumEdit.value = int(n);
        return true;
    }
    std::string name = which.rfind("/dev/", 0) == 0 ? which.substr(5) : which;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].cells[1] == name && rows[i].cells[4] == "2") {
            a.ctx.apiDrive = 0xFF;
            a.ctx.apiLetter = name;
            return true;
        }
    }
    // A partition that the list leaves out (fixed ones are not listed).
    if (a.catalog) {
        for (const auto& l : a.catalog->logicalDrives()) {
            if (l.name == name) {
                a.ctx.apiDrive = 0xFF;
                a.ctx.apiLetter = name;
                return true;
            }
        }
        auto drives = a.catalog->physicalDrives();
        for (size_t i = 0; i < drives.size() && i < rows.size(); ++i) {
            if (drives[i].name == name) {
                a.ctx.apiDrive = static_cast<uint8_t>(i);
                return true;
            }
        }
    }
    error = "no drive named " + which + " (see 'devices')";
    return false;
}

void PrintDevices(App& a, bool json, std::ostream& out) {
    const auto& rows = a.fm.ApiList.rows;
    if (json) {
        out << "[";
        for (size_t i = 0; i < rows.size(); ++i) {
            const auto& c = rows[i].cells;
            out << (i ? ", " : "") << "{\"drive\": " << JsonString(c[1]) << ", \"size\": "
                << JsonString(c[2]) << ", \"note\": " << JsonString(c[3])
                << ", \"marker\": " << JsonString(c[4]) << "}";
        }
        out << "]\n";
        return;
    }
    out << PadRight(8, "No") << PadRight(12, "Size") << PadRight(46, "Note") << "Kind\n";
    for (const auto& r : rows) {
        const auto& c = r.cells;
        const char* kind = c[4] == "1" ? "ATA" : c[4] == "0" ? "other" : c[4] == "2" ? "logical" : "unusable";
        out << PadRight(8, c[1]) << PadRight(12, c[2]) << PadRight(46, c[3]) << kind << "\n";
    }
}

std::string HexBytes(const std::array<uint8_t, 512>& b) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string s;
    for (uint8_t v : b) {
        s += kHex[v >> 4];
        s += kHex[v & 15];
    }
    return s;
}

// "smart": Get SMART (or a raw file) and the lists of the SMART page; with
// --test, a routine started or aborted first.
int RunSmart(App& a, const Options& o, bool api, std::ostream& out, std::ostream& err) {
    std::string error;
    bool ok = true, accepted = true;
    int32_t t = -1;
    if (!o.file.empty()) {
        t = ReadSmart(a, 194, true, o.file);
        ok = !a.fm.SmartTestList.rows.empty();
        if (!ok) error = "cannot load the SMART file " + o.file;
    } else if (!api && !a.ctx.pioMode) {
        error = "port access not granted; run as root or use --lab";
        ok = false;
    } else {
        if (!o.test.empty()) {
            if (o.test == "abort") {
                accepted = RzBitBtn29Click(a);
            } else {
                const CliSmartTest* pick = FindCliSmartTest(o.test);
                a.fm.SmScanBox.itemIndex = pick->choice;
                SmScanBoxChange(a);
                if (pick->choice == kVendorSpecificChoice) a.fm.SmVSTestEdit.value = pick->vendorSubcommand;
                accepted = RzBitBtn13Click(a);
            }
            if (!accepted) error = "the drive refused the SMART command";
        }
        t = SmartBtnClick(a);
        // After a test command the exit status tells whether the drive took it;
        // a captive routine keeps the drive busy, so the read may well fail.
        if (t == -1 && o.test.empty()) {
            ok = false;
            error = "SMART read failed";
        }
    }
    const std::string& label = a.fm.SmrtStLabel.caption;
    const uint8_t status = label == "GOOD" ? 1 : label == "BAD!" ? 0 : 0xFF;
    const auto& tests = a.fm.SmartTestList.rows;

    if (o.json) {
        const auto data = SectorBytes(a.buf->SectorBuffer.data());
        const auto thr = SectorBytes(a.buf->SecondSectorBuffer.data());
        const SmartDataBlock d = SmartDataFromWords(a.buf->SectorBuffer.data());
        const SmartThresholdBlock th = SmartThresholdsFromWords(a.buf->SecondSectorBuffer.data());
        out << "{\"ok\": " << (ok && accepted ? "true" : "false");
        if (!error.empty()) out << ", \"error\": " << JsonString(error);
        if (!o.test.empty()) out << ", \"test\": " << JsonString(o.test) << ", \"accepted\": " << (accepted ? "true" : "false");
        out << ", \"status\": " << JsonString(SmartStatusName(status)) << ", \"statusCode\": " << int(status)
            << ", \"temperature\": " << (t >= 0 ? std::to_string(int(int8_t(t))) : "null");
        out << ", \"log\": [";
        bool first = true;
        for (const auto& it : a.fm.StringLog.items) {
            out << (first ? "" : ", ") << "{\"time\": " << JsonString(it.time) << ", \"kind\": " << int(it.kind)
                << ", \"text\": " << JsonString(it.text) << "}";
            first = false;
        }
        out << "], \"attributes\": [";
        const auto& rows = a.fm.SmartList.rows;
        for (size_t i = 0; i < rows.size() && i < 30; ++i) {
            const SmartAttributeEntry& e = d.entries[i];
            char raw[13];
            std::snprintf(raw, sizeof raw, "%02x%02x%02x%02x%02x%02x", e.raw[0], e.raw[1], e.raw[2],
                          e.raw[3], e.raw[4], e.raw[5]);
            const auto& c = rows[i].cells;
            out << (i ? ", " : "") << "{\"id\": " << int(e.id) << ", \"name\": " << JsonString(c[1])
                << ", \"flags\": " << e.flagWord() << ", \"preFailure\": " << (e.preFailure() ? "true" : "false")
                << ", \"current\": " << int(e.current) << ", \"worst\": " << int(e.worst)
                << ", \"threshold\": " << int(th.entries[i].threshold) << ", \"raw\": \"" << raw << "\""
                << ", \"rawShown\": " << JsonString(c[5]) << ", \"health\": " << (c[6].size() - 1) / 3 << "}";
        }
        out << "], \"tests\": [";
        for (size_t i = 0; i < tests.size(); ++i)
            out << (i ? ", " : "") << "{\"text\": " << JsonString(tests[i].cells[0])
                << ", \"value\": " << JsonString(tests[i].cells[1]) << "}";
        out << "], \"offlineStatus\": " << int(d.offlineStatus) << ", \"selfTestStatus\": " << int(d.selfTestStatus)
            << ", \"meter\": " << a.fm.SmtMeter.position << ", \"data\": \"" << HexBytes(data)
            << "\", \"thresholds\": \"" << HexBytes(thr) << "\"}\n";
    } else {
        if (o.test.empty() && ok) out << SmartCopyAll(a) << "\n";
        for (const auto& r : tests) out << PadRight(68, r.cells[0]) << "  " << r.cells[1] << "\n";
        out << "SMART status: " << SmartStatusName(status) << "\n";
    }
    if (!ok || !accepted) {
        err << "tessaron-cli: " << error << "\n";
        return 1;
    }
    return 0;
}

// Ctrl-C (and a polite kill) during a scan: Break All, so that the results
// line is still written. A second one ends the program as usual.
std::atomic<bool> gInterrupted{false};

void OnInterrupt(int) { gInterrupted = true; }

class InterruptGuard {
public:
    InterruptGuard() {
        gInterrupted = false;
        struct sigaction sa {};
        sa.sa_handler = OnInterrupt;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESETHAND;
        sigaction(SIGINT, &sa, &oldInt_);
        sigaction(SIGTERM, &sa, &oldTerm_);
    }
    ~InterruptGuard() {
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGTERM, &oldTerm_, nullptr);
    }
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

private:
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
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

std::string JsonLog(const App& a) {
    std::string s = "[";
    bool first = true;
    for (const auto& it : a.fm.StringLog.items) {
        s += (first ? "" : ", ") + std::string("{\"time\": ") + JsonString(it.time) +
             ", \"kind\": " + std::to_string(int(it.kind)) + ", \"text\": " + JsonString(it.text) + "}";
        first = false;
    }
    return s + "]";
}

// "scan": the " Tests " page's controls set from the options, then its
// Start button; the window's checks, questions and log lines all apply.
int RunScan(App& a, ScriptedDialogs& dialogs, const Options& o, bool api, std::ostream& out,
            std::ostream& err) {
    auto& f = a.fm;
    auto refuse = [&](int status, const std::string& why) {
        if (o.json)
            out << "{\"started\": false, \"error\": " << JsonString(why) << ", \"log\": " << JsonLog(a)
                << "}\n";
        err << "tessaron-cli: " << why << "\n";
        return status;
    };
    if (!api && !a.ctx.pioMode) return refuse(1, "port access not granted; run as root or use --lab");

    // The passport first, as a user reads it before choosing the range: a
    // drive seen for the first time resets the end LBA to its last sector.
    PASSBtnClick(a);
    if (f.HDPn1 == "Passport error!")
        return refuse(1, f.StringLog.items.empty() ? "passport read failed" : f.StringLog.items.back().text);

    ScanControl sc(a);
    for (const auto* entry : {&o.start, &o.end}) {
        std::string why;
        if (!entry->empty() && !ParseLbaEntry(a, *entry, &why))
            return refuse(2, (entry == &o.start ? "--start: " : "--end: ") + why);
    }
    if (o.start.empty())
        sc.Button3Click();
    else
        f.StartLbaEdit.text = o.start;
    if (o.end.empty())
        sc.MaxLbaButtonClick();
    else
        f.EndLbaEdit.text = o.end;
    if (!o.block.empty()) f.ScBlockSizeBox.text = o.block;
    const int mode = o.mode.empty() ? 0 : IndexOf(kScanModes, o.mode);
    if (mode == 2 && !f.ScanRWGrp.itemOn(2))
        return refuse(1, "write scans are switched off (\"" + f.NonDestrChk.caption + "\")");
    f.ScanRWGrp.itemIndex = mode;
    if (!o.order.empty()) sc.ImgMouseDown(static_cast<ScanDirection>(IndexOf(kScanOrders, o.order)));
    if (!o.timeout.empty()) {
        f.ScanTimeEdit.text = o.timeout;
        sc.ScanTimeEditChange();
    }
    if (!o.randomTime.empty()) {
        f.RndScTimeEdit.minutes = ParseHoursMinutes(o.randomTime);
        sc.RndScTimeEditClick();
    }
    if (!o.timer.empty()) {
        f.RTChk.itemIndex = o.timer == "rdtsc" ? 0 : 1;
        sc.RTChkClick();
    }
    auto chooseEndAction = [&](int item) {
        f.EndScanVarBox.itemIndex = item;
        f.EndScanVarBox.text = f.EndScanVarBox.items[size_t(item)];
        sc.EndScanVarBoxChange();
    };
    chooseEndAction(o.endAction.empty() ? 0 : EndActionItem(o.endAction));

    // Write scans ask before they erase; only --yes answers Yes.
    dialogs.yesAnswer = o.yes;
    bool regionAsked = false;
    dialogs.writeWarnScript = [&] {
        regionAsked = true;
        return o.yes;
    };
    const int questionsBefore = dialogs.messages;

    std::mutex m;
    std::condition_variable cv;
    bool posted = false;
    sc.onPosted = [&] {
        {
            std::lock_guard lk(m);
            posted = true;
        }
        cv.notify_one();
    };
    int64_t blocks = 0;
    sc.onBlockShown = [&](const BlockResult& r) {
        ++blocks;
        if (!o.json) return;
        out << "{\"lba\": " << r.lba << ", \"sectors\": " << r.sectors
            << ", \"time_us\": " << BlockMicros(r, sc.state().timeFactor)
            << ", \"class\": " << (r.timeClass ? std::to_string(r.timeClass) : "null")
            << ", \"status\": " << r.status << ", \"mark\": " << JsonString(std::string(1, r.cellMark))
            << "}\n";
    };
    ScanSummary summary;
    bool ended = false;
    sc.onScanEnded = [&](const ScanSummary& s) {
        summary = s;
        ended = true;
    };
    // The last pass of a bounded loop test ends with "End of test", as if the
    // user chose it while that pass runs.
    auto boundLoops = [&] {
        if (o.loops > 0 && f.EndScanVarBox.itemIndex == 2 && sc.loopTry() >= o.loops) chooseEndAction(0);
    };

    InterruptGuard guard;
    sc.ScanBtnClick();
    if (!sc.running()) {
        std::string why = "the scan did not start";
        if (mode == 2 && regionAsked && !o.yes) {
            why = "write scan refused: the region to erase was not confirmed (add --yes)";
        } else if (mode == 2 && dialogs.messages > questionsBefore && !o.yes) {
            std::string q = dialogs.lastMessage.substr(0, dialogs.lastMessage.find('\r'));
            why = "write scan refused: \"" + q + "\" was not answered Yes (add --yes)";
        } else if (!f.StringLog.items.empty() && f.StringLog.items.back().kind == LogAlert) {
            why = f.StringLog.items.back().text;
        }
        return refuse(1, why);
    }
    boundLoops();
    bool stopped = false;
    while (sc.running()) {
        {
            std::unique_lock lk(m);
            // The time-out only bounds how late Ctrl-C is seen.
            cv.wait_for(lk, std::chrono::milliseconds(20), [&] { return posted || gInterrupted; });
            posted = false;
        }
        if (gInterrupted && !stopped) {
            stopped = true;
            BreakAll(a);
        }
        sc.drain();
        out.flush();
        boundLoops();
    }

    // The summary and the classes are totals over every pass of a loop test.
    const auto& totals = sc.totals();
    const bool broken = !ended || summary.broken || stopped;
    if (o.json) {
        out << "{\"started\": true, \"broken\": " << (broken ? "true" : "false")
            << ", \"results\": " << JsonString(summary.resultsText) << ", \"warnings\": " << summary.warningCount
            << ", \"errors\": " << summary.errorCount << ", \"classes\": [";
        for (size_t c = 1; c <= 6; ++c) out << (c > 1 ? ", " : "") << totals.classCount[c];
        out << "], \"blocks\": " << blocks << ", \"passes\": " << sc.loopTry() << ", \"log\": " << JsonLog(a)
            << "}\n";
    }
    out.flush();
    const bool clean = !broken && summary.warningCount == 0 && summary.errorCount == 0;
    return clean ? 0 : 1;
}

}  // namespace

int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    Options o;
    std::string error;
    if (!ParseArgs(args, o, error)) {
        err << "tessaron-cli: " << error << "\n" << kUsage;
        return 2;
    }
    if (o.command == "help") {
        out << kUsage;
        return 0;
    }

    Platform platform;
    if (!o.lab && (o.pio || !o.api.empty())) {
        platform = MakeLinuxPlatform();
    } else if (!MakeLabPlatform(platform, o.profile, error)) {
        err << "tessaron-cli: " << error << "\n";
        return 2;
    }

    App a;
    ScriptedDialogs dialogs;
    a.dialogs = &dialogs;
    AttachPlatform(a, platform);
    if (!o.json) {
        a.logEcho = [&](const LogItem& item, bool) { out << item.time << " : " << item.text << "\n"; };
    }
    if (!o.base.empty()) {
        uint16_t base = 0, alt = 0;
        if (!ParseHexPort(o.base, base) || !ParseHexPort(o.alt, alt)) {
            err << "tessaron-cli: --base and --alt take hexadecimal port numbers\n";
            return 2;
        }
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
    RunStartup(a, so);
    if (o.slave) {
        a.fm.slavechk.checked = true;
        slavechkClick(a);
    }
    if (o.lba48) {
        a.fm.biglbaChk.checked = true;
        biglbaChkClick(a);
    }

    const bool wantApi = !o.api.empty() || o.command == "devices";
    if (wantApi) {
        if (!a.ctx.ntFound) {
            err << "tessaron-cli: block devices are not available here (no /sys/block)\n";
            return 1;
        }
        // The access-mode switch without its window work.
        a.ctx.pioMode = false;
        a.fm.APIRg.itemIndex = 0;
        EnumerateApiDevices(a);
        if (!o.api.empty() && !SelectApiDevice(a, o.api, error)) {
            err << "tessaron-cli: " << error << "\n";
            return 1;
        }
        LogEvent(a, "API access enabled, device #" + std::to_string(int(int8_t(a.ctx.apiDrive))), 0,
                 LogInfo);
    }

    if (o.command == "devices") {
        PrintDevices(a, o.json, out);
        return 0;
    }
    if (o.command == "smart") return RunSmart(a, o, wantApi, out, err);
    if (o.command == "scan") return RunScan(a, dialogs, o, wantApi, out, err);

    bool ok = false;
    if (!o.file.empty()) {
        ok = ReadPassport(a, true, o.file) >= 0;
        if (!ok) error = "cannot load the passport file " + o.file;
    } else if (!wantApi && !a.ctx.pioMode) {
        error = "port access not granted; run as root or use --lab";
    } else {
        PASSBtnClick(a);
        ok = a.fm.HDPn1 != "Passport error!";
        if (!ok) error = a.fm.StringLog.items.empty() ? "passport read failed"
                                                       : a.fm.StringLog.items.back().text;
    }

    if (o.json) {
        out << "{\"ok\": " << (ok ? "true" : "false");
        if (!ok) out << ", \"error\": " << JsonString(error);
        out << ", \"log\": [";
        bool first = true;
        for (const auto& it : a.fm.StringLog.items) {
            out << (first ? "" : ", ") << "{\"time\": " << JsonString(it.time)
                << ", \"kind\": " << int(it.kind) << ", \"text\": " << JsonString(it.text)
                << "}";
            first = false;
        }
        out << "], \"identity\": {";
        first = true;
        for (const auto& [k, v] : IdentityFields(a.id)) {
            out << (first ? "" : ", ") << JsonString(k) << ": " << v;
            first = false;
        }
        out << "}, \"rows\": [";
        first = true;
        for (const auto& r : a.fm.Psp.rows) {
            out << (first ? "[" : ", [");
            for (size_t c = 1; c < r.cells.size(); ++c)
                out << (c > 1 ? ", " : "") << JsonString(r.cells[c]);
            out << "]";
            first = false;
        }
        out << "]}\n";
    } else if (ok) {
        // The passport list as "Copy ALL" puts it on the clipboard.
        out << PassportCopyText(a.fm.Psp);
    }
    if (!ok) {
        err << "tessaron-cli: " << error << "\n";
        return 1;
    }
    return 0;
}

}  // namespace tsn
