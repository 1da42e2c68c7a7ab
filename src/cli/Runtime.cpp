#include "cli/Runtime.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/Startup.h"
#include "cli/Console.h"
#include "cli/Options.h"
#include "device/Api.h"
#include "device/AtaPath.h"
#include "forms/PassportForm.h"
#include "shell/App.h"
#include "shell/Shell.h"

namespace tsn::cli {

std::atomic<int> gInterrupt{0};

namespace {

void OnInterrupt(int sig) {
    int none = 0;
    gInterrupt.compare_exchange_strong(none, sig);
}

}  // namespace

InterruptGuard::InterruptGuard() {
    gInterrupt = 0;
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &sa, &old_[i]);
}

InterruptGuard::~InterruptGuard() {
    for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &old_[i], nullptr);
}

double SecondsSince(Steady::time_point t) {
    return std::chrono::duration<double>(Steady::now() - t).count();
}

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

std::string Hex4Text(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04X", v & 0xFFFF);
    return b;
}

std::string NoPortAccess(const App& a) {
    const std::string& why = a.ctx.portAccessRefusal;
    if (why.empty()) return "port access not granted; run as root or use --lab";
    return "port access not granted: " + why + "; --lab works on the virtual drive";
}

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

namespace {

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

}  // namespace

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

}  // namespace tsn::cli
