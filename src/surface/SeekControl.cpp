/*
 * Runs the seek test and the acoustic level commands from the form's side. A click on the seek
 * button checks the drive, the range and the method, fills the shared record s_ and starts a
 * SeekEngine; the worker then reports through queue_, and drain() turns its reports into captions,
 * temperature checks and the end of the test. The test counts as running from start() until
 * handleEnd() or StopSeekTest() clears active_. Commands sent to the drive beside a running test
 * stand between PauseWorkers and ResumeWorkers.
 */
#include "surface/SeekControl.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "device/Api.h"
#include "device/Ata.h"
#include "device/AtaPath.h"
#include "forms/Selection.h"
#include "forms/PassportForm.h"
#include "forms/PassportView.h"
#include "driveinfo/Smart.h"
#include "protocol/Ata.h"
#include "service/DriveControl.h"
#include "service/Security.h"
#include "shell/Format.h"
#include "shell/Shell.h"
#include "shell/Speaker.h"

namespace tsn {

namespace {

constexpr int kStandardPage = 0;
constexpr const char* kBadItemLost = "User data will be lost!";

}  // namespace

// The App's hooks capture this object, so the destructor has to take them back. The method and the
// limit are seeded from the form here; later the edit and the radio group write them on each
// change.
SeekControl::SeekControl(App& a) : a_(a) {
    // The outer onPosted is looked up at each report, so it may be set or replaced after
    // construction.
    queue_.onPosted = [this] {
        if (onPosted) onPosted();
    };
    // A break restores the button at once but leaves active_ set: the test is over when drain()
    // meets the worker's SeekEnd. Until then another click is a break again, not a new start.
    a_.onBreakSeek = [this] {
        if (active_) RestoreSeekButton();
    };
    a_.stopSeekForScan = [this] { return StopSeekTest(); };
    s_.method = std::clamp(a_.fm.SeekModeGrp.itemIndex, 0, 3);
    s_.limitMs = a_.fm.SeekTioEdit.value;
}

// The hooks go first, so that no break or scan start can call into a half-destroyed object; the
// engine goes next, while s_ and queue_, which it was given by reference, still exist.
SeekControl::~SeekControl() {
    a_.onBreakSeek = nullptr;
    a_.stopSeekForScan = nullptr;
    if (engine_) engine_->stop();
    engine_.reset();
}

void SeekControl::focusOnStandardPage(const char* control) {
    if (a_.fm.PageIndex == kStandardPage) a_.fm.FocusWanted = control;
}

// ---------------------------------------------------------------- controls

void SeekControl::Button2Click() {
    a_.fm.SeekStartLbaEdit.text = "0";
    focusOnStandardPage("SeekBtn");
    a_.notifyChanged();
}

void SeekControl::Button4Click() {
    a_.fm.SeekEndLbaEdit.text = std::to_string(a_.id.maxLba);
    focusOnStandardPage("SeekBtn");
    a_.notifyChanged();
}

void ShowSeekMethod(App& a) {
    auto& g = a.fm.SeekModeGrp;
    g.highlight = g.itemIndex == int(SeekMethod::bader) ? kRed : kNavy;
}

// Writes the caption for the unticked case alone; a ticked box leaves the last temperature
// standing.
void ShowThermoBox(App& a) {
    if (!a.fm.TermoCtrlBox.checked) a.fm.SeekTmprtLed.caption = "n/a";
}

void SeekControl::SeekModeGrpClick() {
    ShowSeekMethod(a_);
    // A running test takes the new method at its next seek.
    s_.method = std::clamp(a_.fm.SeekModeGrp.itemIndex, 0, 3);
    a_.notifyChanged();
}

void SeekControl::TermoCtrlBoxClick() {
    auto& f = a_.fm;
    ShowThermoBox(a_);
    // Ticking the box during a test takes effect only if that test read a temperature at its
    // start. With startTemperature at -1 the flag stays false however often the box is clicked.
    s_.thermo = f.TermoCtrlBox.checked && a_.id.smartSupported && s_.startTemperature >= 0;
    a_.notifyChanged();
}

void SeekControl::SeekTioEditChange() {
    // Taken over at the next 64-seek average.
    s_.limitMs = std::clamp(a_.fm.SeekTioEdit.value, 1, 100000);
}

void SeekControl::DriveSeekExecute() {
    a_.fm.PageIndex = kStandardPage;
    SeekBtnClick();
}

// Used on every way out of a running test. The BAD'er item comes back only on the ports and with
// the non-destructive box off, the same two conditions start() checks again.
void SeekControl::RestoreSeekButton() {
    auto& f = a_.fm;
    f.SeekBtn.caption = "Seek";
    f.SeekBtn.fontColor = kBlue;
    f.SeekBtn.enabled = true;
    f.SeekModeGrp.setItemEnabled(size_t(SeekMethod::bader),
                                 a_.ctx.pioMode && !f.NonDestrChk.checked);
    a_.notifyChanged();
}

// The worker changes these counters meanwhile. Relaxed loads are enough because the two numbers
// are only displayed and need not belong to the same seek.
void SeekControl::showProgress() {
    if (!active_) return;
    a_.fm.SeekLbaOut.caption = " " + std::to_string(s_.curLba.load(std::memory_order_relaxed));
    a_.fm.SeekCntOut.caption = " " + std::to_string(s_.seekCounter.load(std::memory_order_relaxed));
}

// ---------------------------------------------------------------- start

void SeekControl::SeekBtnClick() {
    // While a test runs the button is "Stop": Break All.
    if (active_) {
        BreakAll(a_);
        return;
    }
    auto& f = a_.fm;
    f.SeekBtn.enabled = false;
    BeginCommand(a_);
    if (a_.stopScanForSeek && a_.stopScanForSeek())
        LogEvent(a_, "Scan was terminated by Seek!", LogLine::add, LogAlert);
    // A refusal can come after the device was opened, so the handle is released here for all of
    // start()'s failure returns. On success start() has already turned the button into an enabled
    // "Stop".
    if (!start()) {
        s_.deviceHandle.reset();
        f.SeekBtn.enabled = true;
    }
    a_.notifyChanged();
}

// Goes through the refusals first and commits last: active_ is set and the engine made only after
// every check has passed, so a false return leaves no test running. The old worker is dropped
// before anything else because the checks below send commands to the drive and rewrite s_.
bool SeekControl::start() {
    auto& f = a_.fm;
    auto& c = a_.ctx;
    dropWorker();
    // A pause or stop of an earlier test must not hold the new worker.
    a_.seekGate.resume();

    if (!GetDrivePassport(a_, true, true)) return false;
    if (RefuseLockedDrive(a_)) return false;
    std::string error;
    auto startLba = ParseLbaEntry(a_, f.SeekStartLbaEdit.text, &error);
    // The end is parsed only when the start was good, so that the error logged below is the one
    // for the first wrong field.
    auto endLba = startLba ? ParseLbaEntry(a_, f.SeekEndLbaEdit.text, &error) : std::nullopt;
    if (!startLba || !endLba) {
        LogEvent(a_, error, LogLine::add, LogAlert);
        return false;
    }
    if (!a_.id.lbaSupported) {
        LogEvent(a_, "This drive not support LBA, seek terminated", LogLine::replace, LogAlert);
        return false;
    }
    // Example: the edit holds "0", the passport read replaces it with the drive's last LBA, and
    // the second parse picks that up. If the text is still below 2, the range clamp further down
    // deals with it.
    if (*endLba < 2) {
        // A drive seen for the first time puts its last LBA into the edit.
        GetDrivePassport(a_, true, true);
        endLba = ParseLbaEntry(a_, f.SeekEndLbaEdit.text, &error);
        if (!endLba) {
            LogEvent(a_, error, LogLine::add, LogAlert);
            return false;
        }
    }
    if (a_.id.smartSupported) f.TermoCtrlBox.enabled = true;
    s_.useTscTimer = f.RTChk.itemIndex == 0;
    s_.limitMs = std::clamp(f.SeekTioEdit.value, 1, 100000);
    Recalibrate(a_);

    // Thermocontrol: the temperature at the start.
    s_.startTemperature = -1;
    temperature_ = -1;
    if (a_.id.smartSupported && f.TermoCtrlBox.checked) {
        const int32_t t = ReadDriveTemperature(a_);
        s_.startTemperature = t;
        // The shown temperature folds every failure code into -1: a reading of -2 gives -1 here,
        // while startTemperature keeps the -2. Both mean no temperature.
        temperature_ = std::max(t, -1);
        if (t < 0) {
            LogEvent(a_, "SMART: HDA temperature sensor not detected!", LogLine::replace, LogAlert);
            f.TermoCtrlBox.enabled = false;
            f.SeekTmprtLed.caption = "n/a";
        } else {
            const std::string text = TemperatureText(static_cast<uint8_t>(t));
            f.SeekTmprtLed.caption = text;
            LogEvent(a_, "HDA temperature = " + text, LogLine::add, LogNote);
            f.TermoCtrlBox.enabled = true;
        }
    }
    // Has to follow the reading above: startTemperature was reset to -1, so an unticked box, a
    // drive without SMART or a silent sensor all leave the control off.
    s_.thermo = f.TermoCtrlBox.checked && a_.id.smartSupported && s_.startTemperature >= 0;

    const int method = std::clamp(f.SeekModeGrp.itemIndex, 0, 3);
    if (!c.pioMode && a_.id.nonAta && method == int(SeekMethod::seek)) {
        LogEvent(a_, "The device speaks no ATA and has no SEEK; use Verify or Read", LogLine::add, LogAlert);
        return false;
    }
    // The clamped range stays in r for now. The edits are rewritten only after the last refusal,
    // so a refused test leaves the user's entries as typed.
    const SeekRange r = ClampSeekRange(*startLba, *endLba, a_.id.lbaCount);
    // The range's far end must fit the method's commands (BAD'er goes 28-bit
    // whatever the box says).
    const bool ext = !c.pioMode || (c.lba48 && method != int(SeekMethod::bader));
    if (!SeekReaches(static_cast<SeekMethod>(method), r.end, ext)) {
        LogEvent(a_, "Seek test refused: " + SeekBeyondText(static_cast<SeekMethod>(method), r.end),
                 LogLine::add, LogAlert);
        return false;
    }
    if (!c.pioMode) {
        s_.deviceHandle = OpenPhysicalDrive(a_, c.apiDrive, c.apiLetter);
        if (!s_.deviceHandle) {
            LogEvent(a_, UnableToOpenText(a_), LogLine::add, LogAlert);
            return false;
        }
    }
    if (method == int(SeekMethod::bader)) {
        // BAD'er makes readable sectors unreadable: the guard and the
        // ports' rule hold whatever chose the item.
        if (f.NonDestrChk.checked || !c.pioMode) {
            LogEvent(a_,
                     c.pioMode ? "BAD'er refused: \"" + f.NonDestrChk.caption + "\" is on"
                               : "BAD'er runs on the IDE ports only",
                     LogLine::add, LogAlert);
            return false;
        }
        // Without a dialog provider nobody can agree to the loss of data, so that counts as a no.
        if (!a_.dialogs || !a_.dialogs->askYesNo(kBadItemLost, MsgIcon::warning)) return false;
    }

    if (r.startChanged) f.SeekStartLbaEdit.text = std::to_string(r.start);
    if (r.endChanged) f.SeekEndLbaEdit.text = std::to_string(r.end);
    if (method == int(SeekMethod::bader) && f.biglbaChk.checked) {
        // WRITE LONG has no 48-bit form.
        f.biglbaChk.checked = false;
        biglbaChkClick(a_);
    }
    LogEvent(a_, SeekStartLine(r.start, r.end, method, f.SeekTioEdit.value), LogLine::add, LogInfo);

    f.SeekBtn.caption = "Stop";
    f.SeekBtn.fontColor = kRed;
    f.SeekBtn.enabled = true;
    f.SeekTimeLed.caption = "0.0 ms";
    f.SeekCntOut.caption = " 0";
    f.SeekHistogram.visible = false;
    ++f.SeekHistogram.revision;

    // The engine works on s_ by reference, so the range, method and counters must be in place
    // before it starts.
    s_.startLba = r.start;
    s_.endLba = r.end;
    s_.method = method;
    s_.curLba = r.start;
    s_.seekCounter = 0;
    // SeekModeGrpClick hands a new method to a running test without asking. Blocking the item
    // keeps the user from switching to BAD'er past the checks and the question above.
    f.SeekModeGrp.setItemEnabled(size_t(SeekMethod::bader), false);
    SetSelectionControlsEnabled(a_, false);
    s_.active = true;
    active_ = true;
    engine_ = std::make_unique<SeekEngine>(a_, s_, queue_);
    engine_->start();
    return true;
}

// ---------------------------------------------------------------- stop

void SeekControl::dropWorker() {
    if (engine_) {
        engine_->stop();
        a_.seekGate.requestStop();
        engine_.reset();
    }
    queue_.take(pending_);
    pending_.clear();
}

// Returns true only if a test was really running. Its SeekEnd is discarded with the queue, so
// handleEnd() does not run: there is no result report, no histogram and no onSeekEnded call.
bool SeekControl::StopSeekTest() {
    if (!active_) return false;
    if (engine_) engine_->stop();
    a_.clock->sleepMs(50);
    dropWorker();
    active_ = false;
    RestoreSeekButton();
    LogEvent(a_, "Seek was terminated by Scan!", LogLine::add, LogAlert);
    return true;
}

// ---------------------------------------------------------------- worker reports

size_t SeekControl::drain() {
    queue_.take(pending_);
    const size_t n = pending_.size();
    for (auto& e : pending_) {
        if (auto* avg = std::get_if<SeekQueue::Average>(&e)) {
            a_.fm.SeekTimeLed.caption = avg->text + " ms";
            if (onAverage) onAverage(avg->text);
        } else if (auto* t = std::get_if<SeekQueue::ThermoDue>(&e)) {
            thermoCheck(t->averageText);
        } else {
            handleEnd(std::get<SeekEnd>(e));
        }
    }
    pending_.clear();
    if (n) {
        showProgress();
        a_.notifyChanged();
    }
    return n;
}

// Has to drain by itself, since active_ falls only when the end report is handled. A negative
// timeout waits without limit; 0 makes one pass and tells whether the test has ended.
bool SeekControl::waitIdle(int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (active_) {
        if (drain() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= until) return !active_;
    }
    return true;
}

void SeekControl::thermoCheck(const std::string& averageText) {
    auto& f = a_.fm;
    // The worker holds at its gate (or has gone) while the drive is asked.
    PauseWorkers(a_);
    // The request may have waited in the queue while the test ended or the box was unticked, so
    // both are checked again before the drive is asked.
    if (active_ && s_.thermo) {
        const int32_t t = ReadDriveTemperature(a_);
        // A failed reading leaves the last good temperature in temperature_, although the control
        // is switched off below.
        if (t >= 0) temperature_ = t;
        if (t < 0) {
            LogEvent(a_,
                     t == -1 ? "SMART Error, termocontrol disabled"
                             : "Temperature sensor not found, termocontrol disabled",
                     LogLine::replace, LogAlert);
            f.TermoCtrlBox.checked = false;
            s_.thermo = false;
            f.SeekTmprtLed.caption = "n/a";
        } else {
            const std::string text = TemperatureText(static_cast<uint8_t>(t));
            f.SeekTmprtLed.caption = text;
            LogEvent(a_, "HDA temperature = " + text, LogLine::add, LogInfo);
        }
        LogEvent(a_, "Average seek time = " + averageText + " ms", LogLine::add, LogInfo);
    }
    ResumeWorkers(a_);
}

// Joins the worker first, so that the values read from s_ are final. The report e is used up to
// the histogram and only then moved into last_, which onSeekEnded receives.
void SeekControl::handleEnd(SeekEnd& e) {
    auto& f = a_.fm;
    if (engine_) engine_->join();
    engine_.reset();
    active_ = false;
    f.SeekLbaOut.caption = " " + std::to_string(s_.curLba.load());
    f.SeekCntOut.caption = " " + std::to_string(e.seeks);
    if (e.seekRefused) {
        // The Seek item goes, as where the kernel offers no way to send it.
        a_.ctx.seekRefusedBy = a_.id.model + "/" + a_.id.serial;
        f.SeekModeGrp.setItemEnabled(size_t(SeekMethod::seek), false);
        f.SeekModeGrp.itemIndex = int(SeekMethod::read);
        // Called by hand so that s_.method and the group's highlight follow the new item.
        SeekModeGrpClick();
        LogEvent(a_, PassThroughRefusedText("SEEK") + "; use Verify or Read", LogLine::add, LogAlert);
    }
    // An empty text means there is nothing to report: no log line, no melody, and the spindle
    // keeps turning.
    const std::string report = SeekErrorText(e);
    if (e.error == 3) {
        // Refused here, not the drive's failure: no alarm, the spindle turns on.
        LogEvent(a_, report, LogLine::add, LogAlert);
    } else if (!report.empty()) {
        PlayEndMelody(a_);
        LogEvent(a_, report, LogLine::add, LogAlert);
        if (a_.ctx.pioMode) AtaWaitBusyClear(a_);
        // A test that failed leaves the drive spun down.
        StopSpindle(a_);
    }
    RestoreSeekButton();
    SetSelectionControlsEnabled(a_, true);
    showHistogram(e.histogram);
    last_ = std::move(e);
    if (onSeekEnded) onSeekEnded(last_);
    a_.notifyChanged();
}

// Shows only the bins between the fastest and the slowest seek. There is one edge more than there
// are counts: bins 3 to 5 give three counts and four edges.
void SeekControl::showHistogram(const AccessHistogram& h) {
    auto& v = a_.fm.SeekHistogram;
    v.counts.clear();
    v.edges.clear();
    if (h.count() > 0) {
        int first = AccessHistogram::BinOf(h.min());
        int last = AccessHistogram::BinOf(h.max());
        for (int i = first; i <= last; ++i) {
            v.counts.push_back(h.bin(i));
            v.edges.push_back(AccessHistogram::BinLow(i));
        }
        // The last edge is cut to just past the slowest seek: with a maximum of 150 in a bin that
        // reaches to 200, it is 151.
        v.edges.push_back(std::min(AccessHistogram::BinHigh(last), h.max() + 1));
    }
    v.summary = std::to_string(h.count()) + " seeks: " + AccessSummaryText(h);
    v.visible = h.count() > 0;
    ++v.revision;
}

// ---------------------------------------------------------------- acoustic management

void SeekControl::AAMTrackChange() {
    auto& f = a_.fm;
    f.AAMLed.caption = AamLevelText(f.AAMTrack.position, a_.id.aamValue);
    a_.notifyChanged();
}

// The line is logged before the command goes out. On the ports true means that the command reached
// the drive, whatever it answered; elsewhere it means that the command succeeded.
bool SeekControl::sendAam(uint8_t features, uint8_t count, const std::string& line, LogKind kind) {
    LogEvent(a_, line, LogLine::add, kind);
    const AtaResult r = RunAta(a_, NonDataCommand(ata::kSetFeatures, features, count));
    if (a_.ctx.pioMode) {
        AtaWaitBusyClear(a_);
        return r.reached;
    }
    if (!r.ok()) {
        // Said plainly: the device or its bridge refused the pass-through.
        LogEvent(a_, "AAM command not taken" + ErrorRegisterText(r.code), LogLine::add, LogAlert);
        return false;
    }
    return true;
}

void SeekControl::ApplyAamLevel() {
    auto& f = a_.fm;
    const int level = f.AAMTrack.position;
    PauseWorkers(a_);
    const std::string line = "Adjusting AAM, set value=" + std::to_string(level);
    if (a_.id.nonAta) {
        LogEvent(a_, "Non-ATA drive not support AAM", LogLine::add, LogAlert);
    } else if (a_.ctx.pioMode) {
        // The tests run from left to right and stop at the first failure, so the command goes out
        // only to a drive that became ready in time. Otherwise the slider is disabled.
        if (AtaWaitReadyTimed(a_, 300) && AtaProbeDevice(a_) && AtaIsReady(a_)) {
            sendAam(ata::kFeatureEnableAam, static_cast<uint8_t>(level), line, LogPlain);
            // The slider stays where the user left it.
            a_.psp.AamRereadFlag = true;
            GetDrivePassport(a_, false, true);
            a_.psp.AamRereadFlag = false;
        } else {
            f.AAMTrack.enabled = false;
            LogEvent(a_, "AAM blocked, because drive not ready >300 ms. Press 'PASSPORT' to try again",
                     LogLine::add, LogAlert);
        }
    } else if (sendAam(ata::kFeatureEnableAam, static_cast<uint8_t>(level), line, LogPlain)) {
        // What the drive took is in IDENTIFY word 94.
        a_.psp.AamRereadFlag = true;
        if (GetDrivePassport(a_, false, true))
            LogEvent(a_, "The drive reports AAM " + AamLedText(a_.id), LogLine::add, LogInfo);
        a_.psp.AamRereadFlag = false;
    }
    ResumeWorkers(a_);
    a_.notifyChanged();
}

// Shared by the two preset buttons. Unlike ApplyAamLevel() it leaves AamRereadFlag alone, so the
// passport read may move the slider away from the 128 set here.
void SeekControl::aamPreset(uint8_t features, uint8_t count, const std::string& line) {
    auto& f = a_.fm;
    PauseWorkers(a_);
    f.AAMTrack.position = 128;
    AAMTrackChange();
    // On the ports a drive that is not ready gets nothing, and no line.
    const bool ports = a_.ctx.pioMode;
    if (!ports || (AtaWaitBusyClear(a_) != -1 && AtaProbeDevice(a_) && AtaIsReady(a_))) {
        if (sendAam(features, count, line, LogInfo)) {
            // The read moves the slider to the drive's new value.
            GetDrivePassport(a_, false, true);
            if (!ports) LogEvent(a_, "The drive reports AAM " + AamLedText(a_.id), LogLine::add, LogInfo);
        }
    }
    focusOnStandardPage("AAMTrack");
    ResumeWorkers(a_);
    a_.notifyChanged();
}

void SeekControl::AAMOffBtnClick() { aamPreset(ata::kFeatureDisableAam, 0, "AAM OFF command"); }

void SeekControl::AAMMinBtnClick() {
    aamPreset(ata::kFeatureEnableAam, ata::kAamMinimum, "AAM minimum set (val=128)");
}

}  // namespace tsn
