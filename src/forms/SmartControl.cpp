#include "forms/SmartControl.h"

#include <algorithm>
#include <string>

#include "device/Api.h"
#include "device/Ata.h"
#include "device/AtaPath.h"
#include "forms/PassportForm.h"
#include "driveinfo/Smart.h"
#include "protocol/Ata.h"
#include "shell/Shell.h"

namespace tsn {

namespace {

constexpr Rgb kTimerOnColor = 0xFFC437;
constexpr int kTestPanelShown = 110;
constexpr int kStartCheckMs = 100;

constexpr SmartTestChoice kChoices[kSmartTestChoices] = {
    {"Off-line data collect", ata::kSmartOfflineRoutine, "Off-line routine"},
    {"Off-line short test", ata::kSmartShortSelfTest, "Off-line short"},
    {"Ext. off-line routine", ata::kSmartExtendedSelfTest, "Ext off-line routine"},
    {"Selective routine", ata::kSmartSelectiveSelfTest, "Selective routine"},
    {"Short test (captive)", ata::kSmartCaptive | ata::kSmartShortSelfTest, "Short (captive)"},
    {"Ext. test (captive)", ata::kSmartCaptive | ata::kSmartExtendedSelfTest, "Ext. (captive)"},
    {"Selective test (captive)", ata::kSmartCaptive | ata::kSmartSelectiveSelfTest, "Selective (captive)"},
    {"Vendor specific", 0x00, "Vendor specific"},
    {"Conveyance test", ata::kSmartConveyanceSelfTest, "Conveyance"},
};

// A non-data SMART command; the result is only examined by some callers.
bool SendSmart(App& a, uint8_t features, uint8_t count = 0, uint8_t lbaLow = 0) {
    return RunSmartCommand(a, SmartNonData(features, count, lbaLow)).ok();
}

// The ON button's work, for handlers that already hold the workers.
void SmartOnSteps(App& a) {
    LogEvent(a, "SMART ON command", LogLine::add, LogInfo);
    SendSmart(a, ata::kSmartEnableOperations);
    GetDrivePassport(a, false, true);
}

void AutosaveSteps(App& a, bool on) {
    LogEvent(a, on ? "SMART Attribute Autosave ON command" : "SMART Attribute Autosave OFF command",
             LogLine::add, LogInfo);
    SmartOnSteps(a);
    SendSmart(a, ata::kSmartAttributeAutosave,
              on ? ata::kSmartAutosaveEnable : ata::kSmartDisableValue);
}

template <class F>
auto AsCommand(App& a, F&& steps) {
    BeginCommand(a);
    PauseWorkers(a);
    auto r = steps();
    ResumeWorkers(a);
    a.notifyChanged();
    return r;
}

}  // namespace

const SmartTestChoice& SmartTestChoiceAt(int index) {
    return kChoices[std::clamp(index, 0, kSmartTestChoices - 1)];
}

void SmartOnBtnClick(App& a) {
    AsCommand(a, [&] { return SmartOnSteps(a), true; });
}

void SmartOFFBtnClick(App& a) {
    AsCommand(a, [&] {
        LogEvent(a, "SMART OFF command", LogLine::add, LogInfo);
        SendSmart(a, ata::kSmartDisableOperations);
        GetDrivePassport(a, false, true);
        return true;
    });
}

void SmartAtsOnBtnClick(App& a) {
    AsCommand(a, [&] { return AutosaveSteps(a, true), true; });
}

void SmartAtsOFFBtnClick(App& a) {
    AsCommand(a, [&] { return AutosaveSteps(a, false), true; });
}

void SmScanBoxChange(App& a) {
    auto& f = a.fm;
    const int i = std::clamp(f.SmScanBox.itemIndex, 0, kSmartTestChoices - 1);
    f.SmScanBox.text = kChoices[i].item;
    if (i == kVendorSpecificChoice) {
        // The user types the subcommand; the edit keeps what it showed.
        f.SmVSTestEdit.enabled = true;
        f.SmVSTestEditFocused = true;
    } else {
        f.SmVSTestEdit.enabled = false;
        f.SmVSTestEditFocused = false;
        f.SmVSTestEdit.value = kChoices[i].subcommand;
    }
    a.notifyChanged();
}

bool StartSmartTest(App& a, uint8_t sub, const std::string& name) {
    return AsCommand(a, [&] {
        SmartOnSteps(a);
        const std::string tag = " SMART Test (" + std::to_string(sub) + ")";
        LogEvent(a, "Starting " + name + tag, LogLine::add, LogInfo);
        bool accepted = true;
        const bool ports = SelectedAtaCaps(a).registerPolling;
        if (ports) {
            if (!AtaWaitDriveReady(a)) return false;
            const AtaCommand start = SmartNonData(ata::kSmartExecuteOfflineImmediate, 0, sub);
            const uint64_t t0 = a.clock->readTsc();
            TaskFilePath(a).issue(start.regs);
            // A captive routine keeps the drive busy for its whole run, so the
            // wait is short: long enough for a refusal to show, and a drive
            // still busy after it has taken the command.
            const uint64_t until = a.clock->readTsc() + uint64_t(kStartCheckMs) * a.ctx.ticksPerMs;
            while (AtaIsBusy(a) && a.clock->readTsc() < until) {
            }
            const bool busy = AtaIsBusy(a);
            const uint8_t err = busy ? 0 : AtaCheckError(a);
            accepted = busy || err == 0;
            // Issued past the path, which would wait the captive routine out:
            // its trace line is put together here.
            AtaResult out;
            out.reached = true;
            out.completed = accepted;
            out.regs.error = err;
            out.code = err;
            TraceIssued(a, start, 0, out, a.clock->readTsc() - t0);
        } else {
            if (a.id.nonAta) {
                LogEvent(a, "Non-ATA device unsupport SMART test's", LogLine::add, LogAlert);
                return false;
            }
            accepted = SendSmart(a, ata::kSmartExecuteOfflineImmediate, 0, sub);
        }
        if (!accepted) LogEvent(a, name + tag + " error!", LogLine::add, LogAlert);
        if (!ports) a.clock->sleepMs(2000);
        return accepted;
    });
}

bool AbortSmartTest(App& a) {
    return AsCommand(a, [&] {
        ResetDrive(a);
        SmartOnSteps(a);
        LogEvent(a, "Aborting offline SMART Test", LogLine::add, LogPlain);
        // The request going through is not the drive taking it: a refusal
        // comes back as ERR in the returned status.
        const bool ok =
            SendSmart(a, ata::kSmartExecuteOfflineImmediate, 0, ata::kSmartAbortSelfTest);
        if (!ok) LogEvent(a, "Error after command!", LogLine::add, LogAlert);
        LogEvent(a, "Send abort SMART test command", LogLine::add, LogInfo);
        return ok;
    });
}

bool RzBitBtn13Click(App& a) {
    auto& f = a.fm;
    f.SmartTestPanelHeight = kTestPanelShown;
    const int i = std::clamp(f.SmScanBox.itemIndex, 0, kSmartTestChoices - 1);
    const uint8_t sub = i == kVendorSpecificChoice
                            ? static_cast<uint8_t>(std::clamp(f.SmVSTestEdit.value, 0, 255))
                            : kChoices[i].subcommand;
    f.SmVSTestEdit.value = sub;
    return StartSmartTest(a, sub, kChoices[i].logName);
}

bool RzBitBtn29Click(App& a) {
    a.fm.SmartTestPanelHeight = kTestPanelShown;
    a.fm.SmVSTestEdit.value = ata::kSmartAbortSelfTest;
    return AbortSmartTest(a);
}

void SmTimerChkClick(App& a) {
    auto& f = a.fm;
    if (f.SmTimerChk.checked) {
        f.SmTimerLED.color = kTimerOnColor;
        f.SmartTimer.intervalMs = std::clamp(f.NumberEdit8.value, 1, 777) * 1000;
        f.SmartTimer.enabled = true;
    } else {
        f.SmartTimer.enabled = false;
        f.SmTimerLED.color = kGray;
    }
    a.notifyChanged();
}

bool SmTimerTick(App& a) {
    auto& f = a.fm;
    if (!f.SmTimerChk.checked || !f.SmartTimer.enabled) {
        // Unticked elsewhere (device change): the timer goes with it.
        f.SmartTimer.enabled = false;
        f.SmTimerLED.color = kGray;
        a.notifyChanged();
        return false;
    }
    // A tick that arrives while a read runs (its waits pump events) is dropped.
    if (!f.SmartBtn.enabled) return false;
    f.SmartBtn.enabled = false;
    BeginCommand(a);
    a.pumpEvents();
    if (!f.SmTimerChk.checked) {
        f.SmartBtn.enabled = true;
        return SmTimerTick(a);
    }
    // A changed period applies from the next tick.
    f.SmartTimer.intervalMs = std::clamp(f.NumberEdit8.value, 1, 777) * 1000;
    RunGetSmart(a);
    f.SmartBtn.enabled = true;
    a.notifyChanged();
    return true;
}

}  // namespace tsn
