#include "service/DriveControl.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string>

#include "device/Api.h"
#include "device/Ata.h"
#include "device/AtaPath.h"
#include "forms/PassportForm.h"
#include "forms/PassportView.h"
#include "protocol/Ata.h"
#include "shell/Shell.h"

namespace tsn {

namespace {

// A non-data command. The request itself may go through while the drive
// refused the command: that counts as a failure. A device that will not open
// is left for the fallback to report.
bool NonData(App& a, uint8_t command) {
    return RunAta(a, NonDataCommand(command), OpenFailure::quiet).ok();
}

// Run from the idle state (the stop flag set), a command leaves that state
// as it found it, whichever way it ends; run inside another operation (a
// scan's start), it leaves the flag to that operation.
class IdleAfter {
public:
    explicit IdleAfter(App& a) : a_(a), idle_(a.ctx.BreakFlag) {}
    ~IdleAfter() {
        if (idle_) EndCommand(a_);
    }
    IdleAfter(const IdleAfter&) = delete;
    IdleAfter& operator=(const IdleAfter&) = delete;

private:
    App& a_;
    bool idle_;
};

}  // namespace

// The passport's spindle row, read when the passport was, follows a
// command that stopped or started the spindle since.
static void ShowSpindle(App& a, PowerProbe state) {
    if (a.id.powerModeProbe == PowerProbe::notProbed || a.id.powerModeProbe == state) return;
    a.id.powerModeProbe = state;
    bool shown = false;
    for (ListRow& r : a.fm.Psp.rows) {
        if (r.cells.size() > 2 && r.cells[1] == "Spindle:") {
            r.cells[2] = state == PowerProbe::standby ? "Standby" : "Active";
            shown = true;
        }
    }
    if (!shown) return;
    PaintPassportColors(a);
    ++a.fm.Psp.revision;
}

bool StopSpindle(App& a) {
    IdleAfter idle(a);
    BeginCommand(a);
    // The ports are waited on until the drive is ready; a device of the
    // kernel's is not, and falls back to SCSI where ATA fails.
    const bool ports = SelectedAtaCaps(a).registerPolling;
    if (ports && !AtaWaitDriveReady(a)) return false;
    // It takes the place of the readiness line of the PIO wait; in API mode
    // there is none, and the line before is someone else's (a scan's results).
    LogEvent(a, "Stopping drive...", ports ? LogLine::replace : LogLine::add, LogInfo);
    a.pumpEvents();
    a.clock->sleepMs(100);

    if ((ports || !a.id.nonAta) && NonData(a, ata::kStandby)) {
        if (ports) a.clock->sleepMs(200);
        LogEvent(a, "Stopping ATA drive... HD Spindle is stopped", LogLine::replace, LogOk);
        ShowSpindle(a, PowerProbe::standby);
        return true;
    }
    if (ports) {
        LogEvent(a, "Stopping ATA drive... Error", LogLine::replace, LogAlert);
        return false;
    }
    // A device without ATA, or one whose pass-through failed: the SCSI stop.
    const uint8_t r = ApiStopUnit(a);
    if (r == 255) return false;  // it could not open the device and said so
    if (r == 1) {
        LogEvent(a, "Stopping SCSI drive... HD Spindle is stopped", LogLine::replace, LogOk);
        ShowSpindle(a, PowerProbe::standby);
    } else if (a.id.nonAta) {
        LogEvent(a, "Stopping SCSI drive... Error", LogLine::replace, LogAlert);
    } else {
        LogEvent(a, "Stopping drive... Error", LogLine::replace, LogAlert);
    }
    return r == 1;
}

bool Recalibrate(App& a) {
    IdleAfter idle(a);
    BeginCommand(a);
    const bool ports = SelectedAtaCaps(a).registerPolling;
    if (ports && !AtaWaitDriveReady(a)) return false;
    LogEvent(a, "Recallibration...", LogLine::add, LogInfo);
    a.pumpEvents();

    if (!ports && a.ctx.settlePauses) a.clock->sleepMs(30);
    bool ok = (ports || !a.id.nonAta) && NonData(a, ata::kRecalibrate);
    // Reading the first sector brings the heads home as well.
    if (!ok && !ports) ok = ReadSectorToBuffer(a, 0);
    if (ok) {
        LogEvent(a, "Recallibration... OK", LogLine::replace, LogOk);
        ShowSpindle(a, PowerProbe::active);  // the seek spun it up
    } else {
        LogEvent(a, "Recallibration... Error!", LogLine::replace, LogAlert);
    }
    return ok;
}

void ShutdownComputer(App& a) {
    std::string reason = "no system to ask";
    const PowerOffResult r = a.sys ? a.sys->powerOff(reason) : PowerOffResult::failed;
    switch (r) {
        case PowerOffResult::requested:
            LogEvent(a, "Shutdown PC: the system was asked to power off", LogLine::add, LogInfo);
            break;
        case PowerOffResult::recorded:
            LogEvent(a, "Shutdown PC: power-off recorded by the virtual lab, not executed", LogLine::add,
                     LogInfo);
            break;
        case PowerOffResult::failed:
            LogEvent(a, "Shutdown PC failed: " + reason, LogLine::add, LogAlert);
            break;
    }
}

namespace {

// SET FEATURES with subcommand `sub`. A device that gave no ATA passport
// through the kernel is not sent ATA commands: it has no such switches.
bool SetFeatures(App& a, uint8_t sub) {
    if (!SelectedAtaCaps(a).registerPolling && a.id.nonAta) return false;
    return RunAta(a, NonDataCommand(ata::kSetFeatures, sub), OpenFailure::quiet).ok();
}

const char* CacheLogText(CacheSwitch which) {
    switch (which) {
        case CacheSwitch::writeCacheOn: return "Write cache ON command...";
        case CacheSwitch::writeCacheOff: return "Write cache OFF command...";
        case CacheSwitch::lookAheadOn: return "Look ahead ON command...";
        case CacheSwitch::lookAheadOff: return "Look ahead OFF command...";
    }
    return "";
}

// The measuring time, in units of 100 us, and the meter's steps over it.
constexpr uint64_t kRpmWindow100us = 37390;
constexpr int kRpmMeterSteps = 50;
constexpr int kRpmPerRead = 16;  // 60 s / 3.739 s, near enough

// The thread at the highest priority it may get while it lives.
class RaisedPriority {
public:
    explicit RaisedPriority(Clock& c) : clock_(c), saved_(c.raisePriority()) {}
    ~RaisedPriority() { clock_.restorePriority(saved_); }
    RaisedPriority(const RaisedPriority&) = delete;
    RaisedPriority& operator=(const RaisedPriority&) = delete;
    const PriorityState& state() const { return saved_; }

private:
    Clock& clock_;
    PriorityState saved_;
};

// How the counting ended.
struct Counted {
    int reads = 0;  // 0: broken off, or a read failed
    bool readError = false;
};

// Single-sector reads of consecutive LBAs until the window has passed. It
// runs on a thread of its own: nothing else happens between two reads (a
// repaint there would make a read miss its sector's revolution and halve the
// figure). `realTime`: the thread runs at real-time priority, which the
// kernel takes away for the rest of a second once it has kept the processor
// for most of it (95% by default); a millisecond's pause after each read
// keeps it well below that. It costs no revolution: the next sector has just
// passed the head when a read ends. `started` receives the first tick.
Counted CountRevolutions(App& a, bool realTime, std::atomic<uint64_t>& started) {
    const uint64_t duration = kRpmWindow100us * a.ctx.ticksPer100us;
    const uint64_t t0 = a.clock->readTsc();
    started = t0 ? t0 : 1;
    const uint64_t deadline = t0 + duration;
    int64_t lba = 1;
    int count = 1;
    for (;;) {
        const uint64_t now = a.clock->readTsc();
        if (a.ctx.BreakFlag) return {};
        if (!ReadSectorToBuffer(a, lba)) return {0, true};
        ++lba;
        ++count;
        if (realTime) a.clock->sleepMs(1);
        if (now > deadline) return {count, false};
    }
}

}  // namespace

bool SwitchCache(App& a, CacheSwitch which) {
    IdleAfter idle(a);
    BeginCommand(a);
    WorkersPaused held(a);
    const std::string text = CacheLogText(which);
    LogEvent(a, text, LogLine::add, LogInfo);
    const bool ok = SetFeatures(a, static_cast<uint8_t>(which));
    if (ok)
        LogEvent(a, text + " OK", LogLine::replace, LogInfo);
    else
        LogEvent(a, text + " Error", LogLine::replace, LogAlert);
    // The passport list shows the cache state the drive reports now. Through
    // the kernel that read is left to the user.
    if (SelectedAtaCaps(a).registerPolling) GetDrivePassport(a, false, true);
    a.notifyChanged();
    return ok;
}

RpmMeasurement MeasureRpm(App& a) {
    auto& f = a.fm;
    RpmMeasurement m;
    IdleAfter idle(a);
    BeginCommand(a);
    WorkersPaused held(a);
    f.RpmMeter.position = 0;
    f.RpmLED.color = kYellow;
    f.RpmLED.caption = "Wait";
    a.notifyChanged();

    [&] {
        if (SelectedAtaCaps(a).registerPolling && !AtaWaitDriveReady(a)) return;
        if (ReadPassport(a, false, {}) <= 0) {
            LogEvent(a, "Drive is corrupted! Process aborted", LogLine::add, LogAlert);
            return;
        }
        // Without the look-ahead every read waits for its sector to come
        // round: one read per revolution.
        LogEvent(a, "Disable cache...", LogLine::add, LogInfo);
        if (!SetFeatures(a, static_cast<uint8_t>(CacheSwitch::lookAheadOff))) {
            LogEvent(a, "Disable cache... Error, process terminated", LogLine::replace, LogAlert);
            return;
        }
        LogEvent(a, "Disable cache... OK", LogLine::replace, LogInfo);

        // Recalibrate begins a command of its own; a Break All before it
        // still ends the measurement.
        const bool broken = a.ctx.BreakFlag;
        Recalibrate(a);
        if (broken) a.ctx.BreakFlag = true;
        {
            // The counting thread raises its own priority and gives it back
            // however the counting ends; it begins once the lines are written.
            std::promise<PriorityState> raisedTo;
            std::future<PriorityState> raisedState = raisedTo.get_future();
            std::promise<void> go;
            std::future<void> begin = go.get_future();
            std::atomic<uint64_t> started{0};
            std::future<Counted> counting = std::async(std::launch::async, [&] {
                const RaisedPriority raised(*a.clock);
                raisedTo.set_value(raised.state());
                begin.wait();
                a.clock->sleepMs(10);
                return CountRevolutions(a, raised.state().raised, started);
            });
            const PriorityState raised = raisedState.get();
            // A process that may not take real-time priority measures at
            // what it has; the figure may then scatter more.
            if (!raised.raised)
                LogEvent(a,
                         raised.niceRaised
                             ? "Detecting RPM at raised priority: real-time priority not permitted"
                             : "Detecting RPM at normal priority: real-time priority not permitted",
                         LogLine::add, LogNote);
            LogEvent(a, "Detecting RPM...", LogLine::add, LogInfo);
            go.set_value();
            // The meter follows the time while the thread counts.
            const uint64_t duration = kRpmWindow100us * a.ctx.ticksPer100us;
            const uint64_t meterStep = std::max<uint64_t>(duration / kRpmMeterSteps, 1);
            while (counting.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
                a.pumpEvents();
                const uint64_t t0 = started.load();
                if (!t0) continue;
                const uint64_t now = a.clock->readTsc();
                const int meter =
                    std::min<int>(int(std::min<uint64_t>((now > t0 ? now - t0 : 0) / meterStep, 1000)),
                                  f.RpmMeter.max);
                if (meter != f.RpmMeter.position) {
                    f.RpmMeter.position = meter;
                    a.notifyChanged();
                }
            }
            const Counted c = counting.get();
            if (c.readError) {
                LogEvent(a, "Detecting RPM... read error! Process aborted", LogLine::replace, LogAlert);
                f.RpmLED.color = kRed;
                f.RpmLED.caption = "Error";
            } else if (c.reads > 0) {
                m.rpm = c.reads * kRpmPerRead;
                f.RpmLED.color = kGreen;
                f.RpmLED.caption = std::to_string(m.rpm);
                LogEvent(a, "Detecting RPM... " + std::to_string(m.rpm) + " RPM", LogLine::replace, LogOk);
            }
            f.RpmMeter.position = 0;
        }
        LogEvent(a, "Enable cache...", LogLine::add, LogInfo);
        if (SetFeatures(a, static_cast<uint8_t>(CacheSwitch::lookAheadOn))) {
            LogEvent(a, "Enable cache... OK", LogLine::replace, LogInfo);
        } else {
            LogEvent(a, "Enable cache... Error", LogLine::replace, LogAlert);
            m.lookAheadLeftOff = true;
        }
    }();

    // A measurement that gave no figure and no error does not go on saying "Wait".
    if (f.RpmLED.caption == "Wait") {
        f.RpmLED.caption = "0";
        f.RpmLED.color = kGreen;
    }
    a.notifyChanged();
    return m;
}

bool StopBtnClick(App& a) {
    WorkersPaused held(a);
    const bool ok = StopSpindle(a);
    a.notifyChanged();
    return ok;
}

bool RecBtnClick(App& a) {
    WorkersPaused held(a);
    const bool ok = Recalibrate(a);
    a.notifyChanged();
    return ok;
}

bool ResetBtnClick(App& a) {
    WorkersPaused held(a);
    const bool ok = ResetDrive(a);
    a.notifyChanged();
    return ok;
}

bool DriveResetExecute(App& a) {
    // The soft reset is a port sequence: through the kernel there is none.
    if (!a.ctx.pioMode) return false;
    ResetBtnClick(a);
    return true;
}

bool RzBitBtn41Click(App& a) { return SwitchCache(a, CacheSwitch::writeCacheOn); }
bool RzBitBtn40Click(App& a) { return SwitchCache(a, CacheSwitch::writeCacheOff); }
bool RzBitBtn45Click(App& a) { return SwitchCache(a, CacheSwitch::lookAheadOn); }
bool RzBitBtn46Click(App& a) { return SwitchCache(a, CacheSwitch::lookAheadOff); }
RpmMeasurement RzBitBtn43Click(App& a) { return MeasureRpm(a); }

}  // namespace tsn
