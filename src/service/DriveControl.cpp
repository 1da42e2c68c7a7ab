#include "service/DriveControl.h"

#include "device/Api.h"
#include "device/Ata.h"
#include "device/AtaPath.h"
#include "shell/Shell.h"

namespace tsn {

namespace {

constexpr uint8_t kStandbyImmediate = 0xE2, kRecalibrate = 0x10;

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

void StopSpindle(App& a) {
    IdleAfter idle(a);
    BeginCommand(a);
    // The ports are waited on until the drive is ready; a device of the
    // kernel's is not, and falls back to SCSI where ATA fails.
    const bool ports = SelectedAtaCaps(a).registerPolling;
    if (ports && !AtaWaitDriveReady(a)) return;
    // It takes the place of the readiness line of the PIO wait; in API mode
    // there is none, and the line before is someone else's (a scan's results).
    LogEvent(a, "Stopping drive...", ports ? 1 : 0, LogInfo);
    a.pumpEvents();
    a.clock->sleepMs(100);

    if ((ports || !a.id.nonAta) && NonData(a, kStandbyImmediate)) {
        if (ports) a.clock->sleepMs(200);
        LogEvent(a, "Stopping ATA drive... HD Spindle is stopped", 1, LogOk);
        return;
    }
    if (ports) {
        LogEvent(a, "Stopping ATA drive... Error", 1, LogAlert);
        return;
    }
    // A device without ATA, or one whose pass-through failed: the SCSI stop.
    const uint8_t r = ApiStopUnit(a);
    if (r == 255) return;  // it could not open the device and said so
    if (r == 1)
        LogEvent(a, "Stopping SCSI drive... HD Spindle is stopped", 1, LogOk);
    else if (a.id.nonAta)
        LogEvent(a, "Stopping SCSI drive... Error", 1, LogAlert);
    else
        LogEvent(a, "Stopping drive... Error", 1, LogAlert);
}

void Recalibrate(App& a) {
    IdleAfter idle(a);
    BeginCommand(a);
    const bool ports = SelectedAtaCaps(a).registerPolling;
    if (ports && !AtaWaitDriveReady(a)) return;
    LogEvent(a, "Recallibration...", 0, LogInfo);
    a.pumpEvents();

    if (!ports && a.ctx.settlePauses) a.clock->sleepMs(30);
    bool ok = (ports || !a.id.nonAta) && NonData(a, kRecalibrate);
    // Reading the first sector brings the heads home as well.
    if (!ok && !ports) ok = ReadSectorToBuffer(a, 0);
    if (ok)
        LogEvent(a, "Recallibration... OK", 1, LogOk);
    else
        LogEvent(a, "Recallibration... Error!", 1, LogAlert);
}

void ShutdownComputer(App& a) {
    std::string reason = "no system to ask";
    const PowerOffResult r = a.sys ? a.sys->powerOff(reason) : PowerOffResult::failed;
    switch (r) {
        case PowerOffResult::requested:
            LogEvent(a, "Shutdown PC: the system was asked to power off", 0, LogInfo);
            break;
        case PowerOffResult::recorded:
            LogEvent(a, "Shutdown PC: power-off recorded by the virtual lab, not executed", 0,
                     LogInfo);
            break;
        case PowerOffResult::failed:
            LogEvent(a, "Shutdown PC failed: " + reason, 0, LogAlert);
            break;
    }
}

}  // namespace tsn
