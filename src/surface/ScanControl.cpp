/*
 * Drives a surface scan from the form: it turns the controls into the scan state s_, starts a
 * worker engine and turns what the worker reports into display, log and map updates. The worker
 * posts events into ScanQueue; drain() takes them in batches, and a summary event leads through
 * handleEnd() to the end of the scan or to the next loop test pass. The worker reads s_ while it
 * runs, so changes to its position, direction or time-out go through withWorkerHeld(). startScan()
 * makes its checks in a fixed order, and a false result must be followed by abortStart(). The last
 * part names, resumes, closes and replays scan maps.
 */
#include "surface/ScanControl.h"
#include "session/Timing.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <chrono>

#include "device/Api.h"
#include "device/Ata.h"
#include "forms/Selection.h"
#include "forms/WriteGuard.h"
#include "forms/PassportForm.h"
#include "protocol/Ata.h"
#include "service/DriveControl.h"
#include "service/PowerAdapter.h"
#include "service/Security.h"
#include "shell/Format.h"
#include "shell/Shell.h"
#include "shell/Speaker.h"
#include "shell/ScanOptions.h"

namespace tsn {

// ---------------------------------------------------------------- queue

void ScanQueue::post(Event e) {
    const bool block = std::holds_alternative<BlockResult>(e) || std::holds_alternative<Sector>(e);
    bool wake = false;
    {
        std::unique_lock lk(m_);
        // Only a display that has stalled holds the worker back; a pause
        // request must still reach the worker's checkpoint.
        while (events_.size() >= limit && !gate_.paused())
            cv_.wait_for(lk, std::chrono::milliseconds(1));
        events_.push_back(std::move(e));
        // One wake-up per millisecond at most: a wake per instant block costs
        // more than the block. Log lines and the end wake at once; blocks
        // left waiting are taken by the consumer's own periodic drain.
        const auto now = std::chrono::steady_clock::now();
        // wakeSent_ stays set until take() clears it, so one wake-up covers whatever is posted
        // before the consumer comes, log lines included.
        if (!wakeSent_ && (!block || now - lastWake_ >= blockWakeInterval)) {
            wake = true;
            wakeSent_ = true;
            lastWake_ = now;
        }
    }
    if (wake) {
        // Signalled after the lock is released: a callback that went straight to take() would
        // otherwise block on m_.
        cv_.notify_all();
        if (onPosted) onPosted();
    }
}

void ScanQueue::onBlock(const BlockResult& r) { post(r); }

void ScanQueue::onLog(const std::string& text, bool replaceLast, LogKind kind) {
    post(Log{text, replaceLast, kind});
}

void ScanQueue::onEnd(const ScanSummary& s) { post(s); }

void ScanQueue::onSector(int position, int64_t lba) { post(Sector{position, lba}); }

// Hands over the whole queue in posting order and discards what was in `out`. The lock is held
// just for the swap, so the worker is not kept waiting while the batch is shown.
void ScanQueue::take(std::vector<Event>& out) {
    out.clear();
    {
        std::lock_guard lk(m_);
        // The emptied vector goes back to the worker with its capacity.
        events_.swap(out);
        // Cleared under the same lock as the swap. Were it done later, an event posted in between
        // would find the flag still set and send no wake-up.
        wakeSent_ = false;
    }
    // Lets a worker go on that waits in post() for the queue to fall below its limit.
    cv_.notify_all();
}

// Returns true at once when events are already queued and false when `ms` runs out. It takes
// nothing, so the caller still has to drain.
bool ScanQueue::wait(int ms) {
    std::unique_lock lk(m_);
    return cv_.wait_for(lk, std::chrono::milliseconds(ms), [this] { return !events_.empty(); });
}

// ---------------------------------------------------------------- control

namespace {

constexpr const char* kReadOnlyScan =
    "The scan opened the device for reading only: stop it to choose an action that writes";
constexpr Rgb kSensingGreen = 0x38C75C;
constexpr Rgb kTeal = 0x008080;
constexpr Rgb kLbaOut1Grey = 0xC5C4BE;

const char* const kBitmapNames[4][2] = {
    {"FWD_ON", "FWD_OFF"}, {"REV_ON", "REV_OFF"}, {"RND_ON", "RND_OFF"}, {"BTF_ON", "BTF_OFF"}};

const char* const kDirectionLog[4] = {
    "Direction changed to FORVARD scan", "Direction changed to REVERSE scan",
    "Direction changed to RANDOM scan", "Direction changed to BUTTERFLY scan"};

const char* const kOrderText[4] = {", sequential access", ", reverse access", ", random access",
                                   ", butterfly"};

// The moment a random scan is to stop: with 5 in the edit, five minutes from now. A negative entry
// counts as 0, which gives the present moment.
std::chrono::system_clock::time_point RandomEnd(const App& a) {
    return std::chrono::system_clock::now() +
           std::chrono::minutes(std::max(a.fm.RndScTimeEdit.minutes, 0));
}

// A plain decimal number from an edit; nothing when it holds no digits.
std::optional<int64_t> PlainNumber(const std::string& text) {
    const std::string digits = DigitsOnly(text);
    // Eighteen digits always fit into int64_t, whose largest value has nineteen, so stoll below
    // cannot throw. Longer input gives nothing instead of a wrong number.
    if (digits.empty() || digits.size() > 18) return std::nullopt;
    return std::stoll(digits);
}

}  // namespace

// Hooks this object into the App's callbacks, which capture `this`; the destructor has to clear
// them again. The timer choice is stored before SetScanDirection(), because that call computes the
// class bounds from it.
ScanControl::ScanControl(App& a) : a_(a), queue_(a.scanGate) {
    queue_.onPosted = [this] {
        if (onPosted) onPosted();
    };
    a_.onBreakWorkers = [this] { breakScan(); };
    a_.onBlockTimeBaseChanged = [this] { computeClassBounds(); };
    a_.onScanOptionsChanged = [this] { syncOptions(); };
    a_.stopScanForSeek = [this] { return stopForSeek(); };
    s_.useTscTimer = a_.fm.RTChk.itemIndex == 0;
    // 5 is accepted as another code for forward, the same as 0.
    SetScanDirection(5);
    parseScanTimeout();
    DrawGraphBackground(a_, d_);
    RedrawSpeedGraph(a_, d_, a_.fm.GfMasEdit.value);
}

// The order matters: the callbacks go first so that nothing calls into a half-destroyed object,
// then the worker, then the map. Events still in the queue are not marked in the map, so a later
// resume scans those blocks again.
ScanControl::~ScanControl() {
    a_.onBreakWorkers = nullptr;
    a_.onBlockTimeBaseChanged = nullptr;
    a_.onScanOptionsChanged = nullptr;
    a_.stopScanForSeek = nullptr;
    if (engine_) {
        // The worker must not outlive the state it writes.
        a_.ctx.BreakFlag = true;
        a_.scanGate.requestStop();
        engine_.reset();
    }
    // What the display took is kept: a closed window leaves its map resumable.
    closeMap(false, nullptr);
}

// Waits for the worker to finish by itself; it asks for no stop, so callers that need one request
// it first. Without an engine it does nothing, and repeated calls do no harm.
void ScanControl::joinWorker() {
    if (engine_) engine_->join();
    engine_.reset();
}

// Runs `change` with the worker stopped at its checkpoint, or directly when no worker runs, so
// callers need not ask which is the case.
template <class F>
void ScanControl::withWorkerHeld(F&& change) {
    // The worker reads these values between blocks; it is held at its
    // checkpoint while they change.
    const bool hold = engine_ && a_.scanGate.running();
    if (hold) a_.scanGate.pause();
    change();
    // A pause made by the user, or one counted in workerPauseDepth, must outlast this short hold,
    // so the gate is reopened only when neither is in force.
    if (hold && !a_.scanPaused && a_.workerPauseDepth == 0) a_.scanGate.resume();
}

// Copies the option controls into the state the worker reads. A box that is ticked but hidden
// counts as off, and an action index of -1 (nothing chosen) becomes 0. Handlers call this after
// changing controls, since what they set takes effect through here.
void ScanControl::syncOptions() {
    const auto& f = a_.fm;
    s_.defectAction = static_cast<DefectAction>(std::clamp(f.ScRemapGroup.itemIndex, 0, 3));
    s_.compareWrites = f.DDDChk.checked && f.DDDChk.visible;
    s_.writeLbaNumbers = f.ScNumLbaChk.checked && f.ScNumLbaChk.visible;
    s_.longWriting = f.EnLwChk.checked && a_.ctx.pioMode;
    s_.narrowFailed = f.NarrowFailedChk.checked;
}

void ScanControl::ScanRWGrpClick() {
    ApplyScanModeOptions(a_.fm, !a_.ctx.pioMode, a_.fm.NonDestrChk.checked);
    syncOptions();
    a_.notifyChanged();
}

void ScanControl::ScRemapGroupClick() {
    auto& g = a_.fm.ScRemapGroup;
    if (readOnlyHandle_ && (g.itemIndex == 1 || g.itemIndex == 2)) {
        // Its writes could not reach the drive through this scan's handle.
        LogEvent(a_, kReadOnlyScan, LogLine::add, LogAlert);
        // Puts the selector back to the action the worker is using. syncOptions() has not run yet,
        // so s_ still holds the old choice.
        g.itemIndex = int(s_.defectAction.load());
        a_.notifyChanged();
        return;
    }
    ApplyDefectActionChoice(a_.fm);
    parseScanTimeout();
    syncOptions();
    focusPad();
    a_.notifyChanged();
}

void ScanControl::ScDftChkClick() {
    // The new time-out is read at the next start; the action at once.
    ApplyDefectoscopeChoice(a_.fm);
    syncOptions();
    focusPad();
    a_.notifyChanged();
}

// Comparing writes and writing LBA numbers exclude each other: ticking this box clears the other,
// as ScNumLbaChkClick() does the opposite way, before both are copied to s_.
void ScanControl::DDDChkClick() {
    if (a_.fm.DDDChk.checked) a_.fm.ScNumLbaChk.checked = false;
    syncOptions();
    a_.notifyChanged();
}

void ScanControl::ScNumLbaChkClick() {
    // The buffer is cleared by the worker before its next write: it may be
    // writing from it now.
    if (a_.fm.ScNumLbaChk.checked) a_.fm.DDDChk.checked = false;
    syncOptions();
    a_.notifyChanged();
}

void ScanControl::EnLwChkClick() {
    syncOptions();
    a_.notifyChanged();
}

// Page 2 is the one DriveScanExecute() switches to; on another page the focus stays where it is.
void ScanControl::focusPad() {
    if (a_.fm.PageIndex == 2) a_.fm.QnFocused = true;
}

// Recomputes the limits between time classes and shows them. It has to run again whenever the time
// base, the timer choice or the direction changes, as its callers do. A base of 0 means none is
// known, and 5 is used.
void ScanControl::computeClassBounds() {
    const uint16_t base = a_.id.blockTimeBase ? a_.id.blockTimeBase : 5;
    ComputeClassBounds(s_, base, SelectedAtaCaps(a_).registerPolling, s_.useTscTimer,
                       a_.id.udmaMode);
    ShowClassBounds(a_, s_);
}

// "never" gives -1; otherwise the digits are used, so "250" gives 250 ms. Empty text or "0"
// becomes 1, and the box is corrected to match. Each step is capped at INT32_MAX, so a very long
// number ends there instead of overflowing.
void ScanControl::parseScanTimeout() {
    auto& box = a_.fm.ScanTimeEdit;
    int32_t t;
    if (box.text == "never") {
        t = -1;
    } else {
        const std::string digits = DigitsOnly(box.text);
        int64_t v = 0;
        for (char c : digits) v = std::min<int64_t>(v * 10 + (c - '0'), INT32_MAX);
        if (v == 0) {
            v = 1;
            box.text = "1";
        }
        t = static_cast<int32_t>(v);
    }
    withWorkerHeld([&] { s_.timeoutMs = t; });
}

// ---------------------------------------------------------------- start

void ScanControl::ScanBtnClick() {
    // The same button stops a running scan. A failed startScan() leaves controls disabled or half
    // set, so abortStart() must follow it.
    if (active_ && !restarting_) {
        BreakAll(a_);
        return;
    }
    if (!startScan()) abortStart();
    a_.notifyChanged();
}

void ScanControl::DriveScanExecute() {
    a_.fm.PageIndex = 2;
    ScanBtnClick();
}

// Brings the form back to idle after startScan() returned false, whichever step refused.
// restarting_ is cleared so that the next click is a fresh start with its checks and questions,
// not a loop test pass.
void ScanControl::abortStart() {
    restarting_ = false;
    active_ = false;
    restoreControls();
    SetSelectionControlsEnabled(a_, true);
    // Nothing runs: the stop flag as in the idle state.
    a_.ctx.BreakFlag = true;
}

// Logs the refusal and gives the counters, speed, progress and graph the look of a form that has
// not scanned. It always returns false, so startScan() can return its result directly.
bool ScanControl::declineWrite(const std::string& why) {
    auto& f = a_.fm;
    LogEvent(a_, "Write scan cancelled: " + why, LogLine::add, LogInfo);
    if (auto v = ParseLbaEntry(a_, f.StartLbaEdit.text)) f.LbaOut.text = std::to_string(*v);
    // The map was emptied for this start; the rest of the last scan goes too.
    ScanClrListBtnClick();
    f.SpeedLed.caption = " 0";
    f.ScanMbLed.caption = " 0";
    f.ScanPercentLed.caption = " 0";
    f.ScTimeLed.caption = "00:00:00";
    f.TrackBar.position = 0;
    f.LbaOut1.text = "0";
    d_.graphPoints.fill(0);
    d_.graphX = 0;
    DrawGraphBackground(a_, d_);
    return false;
}

// Builds the log line from mode, range, order and failure action. A forward read of 0 to 999 with
// action 0 and "250" gives "Starting Reading, LBA=0..999, sequential access, timeout 250ms". A
// loop test adds ". Try 2" on its second pass. Long writing leaves out action and time-out.
std::string ScanControl::startLine() const {
    const auto& f = a_.fm;
    const bool longWriting = s_.mode == ScanMode::Write && f.EnLwChk.checked;
    std::string head;
    switch (s_.mode) {
        case ScanMode::Verify: head = "Starting surface scan, LBA="; break;
        case ScanMode::Read:
            head = a_.ctx.pioMode ? "Starting PIO-Reading, LBA=" : "Starting Reading, LBA=";
            break;
        case ScanMode::Write:
            head = longWriting ? "Starting Long-Writing, LBA=" : "Starting ERASING, LBA=";
            break;
    }
    std::string text = head + std::to_string(s_.startLba) + ".." + std::to_string(s_.endLba) +
                       kOrderText[size_t(s_.direction)];
    if (!longWriting) {
        const std::string& t = f.ScanTimeEdit.text;
        switch (f.ScRemapGroup.itemIndex) {
            case 1: text += " w. REMAP, tio " + t + "ms"; break;
            case 2: text += " w. ERASE block, tio " + t + "ms"; break;
            case 3:
                text += a_.ctx.pioMode ? " w. RESTORE data, tio " + t + "ms" : ", tio " + t + "ms";
                break;
            default: text += ", timeout " + t + "ms"; break;
        }
    }
    if (loopTest_) text += ". Try " + std::to_string(loopTry_);
    return text;
}

// True means the start has to be refused, and the reason is already in the log. With the box
// ticked, a write scan is refused, and so is another mode combined with action 1 or 2.
bool ScanControl::writeGuarded() {
    // Checked at the start as well as by the controls the guard disables:
    // a mode set by other means, or a loop test's next pass, does not go
    // through them.
    if (!a_.fm.NonDestrChk.checked) return false;
    if (s_.mode == ScanMode::Write) {
        LogEvent(a_, "Write scan refused: \"" + a_.fm.NonDestrChk.caption + "\" is on", LogLine::add,
                 LogAlert);
        return true;
    }
    if (!actionWrites()) return false;
    LogEvent(a_,
             "Scan refused: \"" + a_.fm.ScRemapGroup.items[size_t(a_.fm.ScRemapGroup.itemIndex)] +
                 "\" writes to the drive and \"" + a_.fm.NonDestrChk.caption + "\" is on",
             LogLine::add, LogAlert);
    return true;
}

void ScanControl::lockWritingActions(bool lock) {
    auto& g = a_.fm.ScRemapGroup;
    // The hints are indexed in parallel with the items, so the list is brought to the same length
    // before the loop writes to entries 1 and 2.
    g.itemHints.resize(g.items.size());
    for (size_t i : {size_t(1), size_t(2)}) {
        if (lock) {
            g.setItemEnabled(i, false);
            g.itemHints[i] = kReadOnlyScan;
        } else if (g.itemHints[i] == kReadOnlyScan) {
            // Only the hint this method set is removed; another text on the item stays. Whether
            // the items may be chosen again is then left to the guard call below.
            g.itemHints[i].clear();
        }
    }
    if (!lock) ApplyDefectActionGuard(a_.fm, a_.fm.NonDestrChk.checked);
}

// Tells whether the failure action makes a scan write that otherwise would not. It is false in
// Write mode, so callers who need to know about writing of either kind test the mode as well.
bool ScanControl::actionWrites() const {
    const int action = a_.fm.ScRemapGroup.itemIndex;
    return s_.mode != ScanMode::Write && (action == 1 || action == 2);
}

// A fresh start goes through the long branch: passport, range, guard, questions, scale. A loop
// pass arrives with restarting_ set and skips that. Both then open the device, check the block
// size, set up the walk and start the engine. Questions come before the device is opened for
// writing, and the map is opened last before the scan is announced. Each false return relies on
// the caller to run abortStart().
bool ScanControl::startScan() {
    auto& f = a_.fm;
    auto& c = a_.ctx;
    // Much of s_ is rewritten below, so no worker may still be reading it.
    joinWorker();
    // A pause or stop of the previous scan must not hold the new worker.
    a_.scanGate.resume();

    breakRequested_ = false;
    if (!restarting_) {
        f.ScanStartBtn.enabled = false;
        if (a_.stopSeekForScan) a_.stopSeekForScan();
        loopTry_ = 1;
        totals_ = {};
        a_.psp.DriveChangedFlag = false;
        d_.mapDirection = s_.direction;
        d_.mapNonLinear = false;
        f.PauseBtn.caption = "Pause";
        a_.scanPaused = false;
        BeginCommand(a_);
        SetSelectionControlsEnabled(a_, false);
        d_.mbRefresh = 1;
        d_.speedBlocks = 250;
        s_.jumpedForward = false;
        s_.jumpedBack = false;
        resuming_ = false;
        map_.reset();
        // An automatic map is named after the drive, so its path has to wait until the passport is
        // read. A path given by the user is known now, and its map is loaded at once for a resume;
        // applyResume() later checks it against the drive.
        mapPath_ = mapOptions_.automatic ? std::string() : mapOptions_.path;
        if (mapOptions_.resume && !mapOptions_.automatic) {
            if (std::string why = LoadMapFile(mapPath_, resumeMap_, resumeDrive_); !why.empty()) {
                LogEvent(a_, why, LogLine::add, LogAlert);
                return false;
            }
            resuming_ = true;
            // What is left is scanned forward, on the grid of the first run.
            SetScanDirection(0);
            d_.mapDirection = s_.direction;
        }

        if (c.pioMode && !AtaWaitDriveReady(a_)) return false;
        std::string error;
        // Unreadable text is refused here, before the passport is read. The end is parsed only if
        // the start was good, so `error` describes the first edit that failed. The values are
        // provisional and are read again further down.
        auto start = ParseLbaEntry(a_, f.StartLbaEdit.text, &error);
        auto end = start ? ParseLbaEntry(a_, f.EndLbaEdit.text, &error) : std::nullopt;
        if (!start || !end) {
            LogEvent(a_, error, LogLine::add, LogAlert);
            return false;
        }
        int64_t startLba = *start, endLba = *end;
        if (s_.direction == ScanDirection::Random || s_.direction == ScanDirection::Butterfly)
            d_.mapNonLinear = true;
        FitGridColumns(a_, d_, false);
        f.Grid.cells.clear();
        // A non-ATA passport proposes its device's block size; the size the
        // user chose for the device already read stays the size scanned.
        const std::string chosenBlockSize = f.ScBlockSizeBox.text;
        // The flag works once: a passport read just before this start spares one reading, and the
        // start after that reads again.
        const bool readAgain = !passportJustRead_;
        passportJustRead_ = false;
        if (readAgain && !GetDrivePassport(a_, true, true)) return false;
        if (RefuseLockedDrive(a_)) return false;
        if (a_.id.nonAta && !a_.psp.DriveChangedFlag) f.ScBlockSizeBox.text = chosenBlockSize;
        // The range as the drive just read gives it: a drive seen for the
        // first time has had its last LBA put into End LBA, and percentages
        // are of the drive now selected. (The first scan of a fresh window
        // so covers the whole drive, not the sector of the edit's "1".)
        if (mapOptions_.automatic) {
            // Comes after the passport, since both the file name and the check for a resumable map
            // need the model and serial just read.
            mapPath_ = automaticMapPath();
            offerResume();
        }
        // Writes the map's range, block size and mode into the controls. It must come before the
        // lines below, which read those controls back.
        if (resuming_ && !applyResume()) return false;
        // Text that does not parse now leaves the value parsed earlier in force.
        if (auto v = ParseLbaEntry(a_, f.StartLbaEdit.text)) startLba = *v;
        if (auto v = ParseLbaEntry(a_, f.EndLbaEdit.text)) endLba = *v;
        if (c.pioMode && !AtaProbeDevice(a_)) {
            LogEvent(a_, "Port " + HexText(c.basePort, 2) + "h error, scan failed", LogLine::replace, LogAlert);
            SpeakerBeep(a_, 500, 200);
            return false;
        }
        // Read only now because a resume may have changed the selection. writeGuarded() looks at
        // s_.mode, so the mode has to be stored before it is called.
        s_.mode = static_cast<ScanMode>(std::clamp(f.ScanRWGrp.itemIndex, 0, 2));
        if (writeGuarded()) return false;
        if ((s_.mode == ScanMode::Write || actionWrites()) && !c.pioMode) {
            // Nothing is asked about a device the system is using.
            const std::string inUse = DeviceInUse(a_, c.apiDrive, c.apiLetter);
            if (!inUse.empty()) {
                LogEvent(a_, inUse, LogLine::add, LogAlert);
                SpeakerBeep(a_, 500, 200);
                return false;
            }
        }
        // The flag was cleared at the beginning of this start, so it stands for a drive change
        // noticed since then. In that case the region must be confirmed before the erase question
        // is asked.
        if (s_.mode == ScanMode::Write && a_.psp.DriveChangedFlag) {
            a_.scanStartLba = startLba;
            a_.scanEndLba = endLba;
            if (!ConfirmWriteRegion(a_))
                return declineWrite("the region to erase was not confirmed");
            // The dialog is where the region gets corrected.
            if (auto v = ParseLbaEntry(a_, f.StartLbaEdit.text)) startLba = *v;
            if (auto v = ParseLbaEntry(a_, f.EndLbaEdit.text)) endLba = *v;
        }
        const int64_t maxLba = a_.id.maxLba;
        // Brings the range onto the drive. With a last LBA of 999, 2000-5000 becomes 999-999, and
        // 500-100 becomes 500-500: a reversed range shrinks to its start sector and is not
        // swapped. The edits are rewritten to show what will be scanned.
        if (startLba >= maxLba) startLba = maxLba;
        if (endLba > maxLba) endLba = maxLba;
        if (startLba >= endLba) {
            endLba = startLba;
            f.EndLbaEdit.text = std::to_string(endLba);
        }
        f.StartLbaEdit.text = std::to_string(startLba);
        f.EndLbaEdit.text = std::to_string(endLba);
        f.LbaOut.text = f.LbaOut1.text = std::to_string(startLba);
        if (c.pioMode && !a_.id.lbaSupported) {
            LogEvent(a_, "This drive not support LBA, scan terminated", LogLine::replace, LogAlert);
            SpeakerBeep(a_, 500, 200);
            return false;
        }
        if (s_.mode == ScanMode::Write) {
            // Also takes back the end action and the loop test, so that a shutdown or a repeat
            // chosen for this erase does not stay set for the next scan.
            auto refuse = [&](const std::string& question) {
                f.EndScanVarBox.itemIndex = 0;
                f.EndScanVarBox.text = f.EndScanVarBox.items[0];
                loopTest_ = false;
                return declineWrite("\"" + question + "\" was not answered Yes");
            };
            const std::string text = "User data will be lost!\r\n" + a_.id.model + "\r\nLBA " +
                                     std::to_string(startLba) + "-" + std::to_string(endLba);
            // Without a dialog service the answer counts as No, so nothing is erased unasked. Past
            // this point a_.dialogs is known to exist, and the questions below use it without
            // testing.
            if (!a_.dialogs || !a_.dialogs->askYesNo(text, MsgIcon::warning))
                return refuse("User data will be lost!");
            if (IsSystemDisk(a_)) {
                // Its own question, answered apart from the one above; the
                // answer stays in the log.
                const bool yes = a_.dialogs->confirmSystemDiskErase("!!! SYSTEM DISK ERASING !!!");
                const std::string disk = DeviceName(a_, c.apiDrive, c.apiLetter);
                LogEvent(a_,
                         "System disk " + disk +
                             (yes ? ": erasing confirmed" : ": erasing not confirmed"),
                         LogLine::add, LogAlert);
                if (!yes) return refuse("!!! SYSTEM DISK ERASING !!!");
            }
            if (c.pioMode && f.EnLwChk.checked) {
                const std::string risk =
                    "Long writing rewrites every sector of the range with WRITE LONG!\r\n"
                    "Each sector is read, then written back with the ECC bytes the drive "
                    "reads out for it with READ LONG. A drive that refuses either command "
                    "gets nothing written; a drive that handles them in its own way may "
                    "lose the sector.\r\nContinue?";
                // A refusal quotes just the first line of this long text, up to the first carriage
                // return, in the log.
                if (!a_.dialogs->askYesNo(risk, MsgIcon::warning))
                    return refuse(risk.substr(0, risk.find('\r')));
            }
        }
        Recalibrate(a_);
        f.SpeedLed.caption = " sensing";
        f.SpeedLed.color = kSensingGreen;
        s_.startLba = startLba;
        s_.endLba = endLba;
        // The distance between the ends, not the sector count: 0-999 gives 999. It is at least 1,
        // so a one-sector range does not scale by zero.
        s_.rangeLen = std::max<int64_t>(endLba - startLba, 1);
        showRangeScale();
        // Depends on the mode settled above and has to precede computeClassBounds(), which reads
        // it.
        a_.id.blockTimeBase =
            ScanBlockTimeBase(a_.id, c.pioMode, s_.mode, f.CorrTimHDDChk.checked);
        SetDirectionFactor(s_);
        computeClassBounds();
        if (SelectedAtaCaps(a_).longSectors && s_.mode == ScanMode::Write && f.EnLwChk.checked &&
            f.biglbaChk.checked) {
            // WRITE LONG exists only in the 28-bit form.
            f.biglbaChk.checked = false;
            biglbaChkClick(a_);
        }
        f.ScanMenu.items[0].enabled = f.ScanMenu.items[1].enabled = true;
        f.AdjScaleLabel.caption = a_.id.model;
    } else {
        // A loop pass keeps the range restartLoopTest() stored and repeats none of the questions,
        // but the guard is tested again because it may have been switched on since.
        f.ScanStartBtn.enabled = false;
        if (writeGuarded()) return false;
    }

    // The loop test's next pass joins here.
    d_.speedValid = false;
    if (!c.pioMode) {
        // A device about to be written is held exclusively for the pass; one
        // only read is opened for reading.
        std::string why;
        // Remap and Erase write through the scan's own handle.
        s_.deviceHandle = s_.mode == ScanMode::Write || actionWrites()
                              ? OpenForWriting(a_, c.apiDrive, c.apiLetter, why)
                              : OpenPhysicalDrive(a_, c.apiDrive, c.apiLetter, OpenMode::readOnly);
        // A reason in `why` comes from OpenForWriting(); the read-only path leaves it empty and
        // gets the general text below.
        if (!s_.deviceHandle && !why.empty()) {
            LogEvent(a_, why, LogLine::add, LogAlert);
            SpeakerBeep(a_, 500, 200);
            return false;
        }
        if (!s_.deviceHandle) {
            LogEvent(a_, UnableToOpenText(a_), LogLine::add, LogAlert);
            SpeakerBeep(a_, 500, 200);
            return false;
        }
        // Remembered so that ScRemapGroupClick() can turn down a writing action during the scan
        // and restoreControls() can lift the lock afterwards.
        readOnlyHandle_ = !(s_.mode == ScanMode::Write || actionWrites());
        lockWritingActions(readOnlyHandle_);
    }
    // Clears the transfer buffer before a write pass, so that no data from an earlier command is
    // left in it.
    if (s_.mode == ScanMode::Write) {
        if (c.pioMode)
            ClearDwordBuffer(a_);
        else
            a_.buf->ApiBlockBuffer.fill(0);
    }

    // Block size: a number that one command of this access mode carries.
    const std::string sizeText = f.ScBlockSizeBox.text;
    // Five digits at most, which std::stoi converts without overflow. Signs, spaces and an empty
    // box are refused.
    const bool numeric = !sizeText.empty() && sizeText.size() <= 5 &&
                         std::all_of(sizeText.begin(), sizeText.end(),
                                     [](char ch) { return ch >= '0' && ch <= '9'; });
    if (!numeric) {
        LogEvent(a_, "Block size \"" + sizeText + "\" is not a number of sectors", LogLine::add, LogAlert);
        // The device is already open at this point, so refusing the start also has to release it.
        s_.deviceHandle.reset();
        return false;
    }
    int blockSizeSet = std::stoi(sizeText);
    if (blockSizeSet == 0) {
        blockSizeSet = 1;
        f.ScBlockSizeBox.text = "1";
    }
    // The cap keeps the cast from wrapping: 70000 would otherwise be checked as 4464. The second
    // test below then refuses such a number by itself.
    const std::string why = CheckBlockSize(a_, static_cast<uint16_t>(std::min(blockSizeSet, 65535)));
    if (!why.empty() || blockSizeSet > 65535) {
        LogEvent(a_, why, LogLine::add, LogAlert);
        s_.deviceHandle.reset();
        return false;
    }

    // A resume visits only what its map left untried, and only in its first pass.
    s_.todo.clear();
    if (resuming_ && !restarting_) {
        // Runs hold a start and a length, while the walk takes first and last sector: a run at 100
        // of 50 sectors becomes 100-149.
        for (const MapRun& r : resumeMap_.runsOf(MapState::untried, s_.startLba, s_.endLba))
            s_.todo.push_back({r.lba, r.lba + r.sectors - 1});
        if (s_.todo.empty()) {
            LogEvent(a_, "Nothing left to scan: the map " + mapPath_ + " has no untried sectors in LBA " +
                             std::to_string(s_.startLba) + "-" + std::to_string(s_.endLba),
                     LogLine::add, LogInfo);
            s_.deviceHandle.reset();
            return false;
        }
    }
    // Comes after the spans are filled in, because the walk is set up from the state that holds
    // them, and before the calls below that use the block size it sets.
    StartWalk(s_, s_.startLba, s_.endLba, static_cast<uint16_t>(blockSizeSet), s_.direction);
    ResetScanMap(a_, d_, s_);
    s_.randomEndTime = RandomEnd(a_);
    d_.clockSample = std::chrono::system_clock::now();
    s_.defectoscope = f.ScDftChk.checked && c.pioMode && s_.mode == ScanMode::Verify;
    syncOptions();
    f.ScanStartBtn.caption = "Stop";
    f.ScanStartBtn.fontColor = kRed;
    f.ScanStartBtn.enabled = true;
    focusPad();
    f.ScBlockSizeBox.enabled = false;
    f.ScanRWGrp.enabled = false;
    parseScanTimeout();
    f.DftMeter.max = blockSizeSet;
    f.DftMeter.position = 0;
    s_.logOptions = {f.ErLogBx50.checked, f.ErLogBx200.checked, f.ErLogBx600.checked,
                     f.ErLogBxbig.checked, f.ErLogBxErr.checked};
    // The map is there before the scan starts: a scan whose map cannot be
    // written does not run.
    if (!restarting_ && !openMap()) {
        s_.deviceHandle.reset();
        restoreControls();
        return false;
    }
    LogEvent(a_, startLine(), LogLine::add, LogOk);
    f.Grid.defaultDrawing = false;
    f.Grid.enabled = false;
    d_.scanStartText = a_.clock ? a_.clock->timeText() : "";
    // The steps of the jump pad: for a range of 1,000,000 they are 20,000 and 1,000 sectors. The
    // jump methods compare their argument with these values to tell a coarse jump from a fine one.
    jumpCoarse_ = s_.rangeLen / 50;
    jumpFine_ = s_.rangeLen / 1000;
    resetSpeedDisplay();
    d_.mapDirection = s_.direction;
    f.ScanPercentLed.caption = " 0";
    f.AdjScaleLabel.caption = "Adjusting scale...";
    f.AdjScaleLabel.visible = !f.DisGridChk.checked;
    // Place and size of the block shown last, from which a pause works out the LBA to display.
    // They start at the first block in case the pause comes before any result.
    shownLba_ = s_.curLba;
    shownSize_ = s_.blockSize;
    // The old blocks are drawn before the worker exists, so that new ones follow them in the grid
    // and nothing else touches the display state meanwhile.
    if (!restarting_ && resuming_ && map_ && mapOptions_.replay) replayMap(*map_);

    restarting_ = false;
    engine_ = std::make_unique<ScanEngine>(a_, s_, queue_);
    // Gives each worker its own number, by which drain() tells the one it saw leave from one
    // started since.
    ++generation_;
    active_ = true;
    // Log lines the engine may have posted are still shown. active_ stays set here; the caller's
    // abortStart() clears it.
    if (!engine_->start()) {
        engine_.reset();
        drain();
        return false;
    }
    SetSelectionControlsEnabled(a_, false);
    return true;
}

// ---------------------------------------------------------------- events

size_t ScanControl::drain() {
    // A worker that has left posted everything it had before leaving; one
    // that left without an end was dropped while paused (Break All).
    const uint64_t goneGeneration =
        engine_ && !a_.scanGate.running() ? generation_ : 0;
    // Taken after the test above, not before. A worker seen gone has posted its last event, so
    // this batch holds them all; with the order reversed, events posted in between would be missed
    // and the scan closed without them.
    queue_.take(pending_);
    for (auto& e : pending_) {
        if (auto* r = std::get_if<BlockResult>(&e)) {
            if (r->nonLinear) d_.mapNonLinear = true;
            // Time class 0 stands for a block that failed; the other classes start at 1.
            if (r->timeClass == 0 && !s_.defectoscope) MarkGraphError(a_, d_);
            ShowBlock(a_, d_, s_, *r);
            shownLba_ = r->lba;
            shownSize_ = r->sectors;
            if (onBlockShown) onBlockShown(*r);
            if (map_ && map_->isOpen()) {
                map_->block(*r, r->timeUs);
                // The first failure to write the map is logged and later ones stay silent. The
                // scan itself goes on.
                if (std::string why = map_->saveIfDue(r->lba); !why.empty() && !mapFailed_) {
                    mapFailed_ = true;
                    LogEvent(a_, "Scan map: " + why, LogLine::add, LogAlert);
                }
            }
        } else if (auto* l = std::get_if<ScanQueue::Log>(&e)) {
            LogEvent(a_, l->text, l->replaceLast ? LogLine::replace : LogLine::add, l->kind);
        } else if (auto* p = std::get_if<ScanQueue::Sector>(&e)) {
            // A negative LBA means that only the meter moves and the number shown stays.
            a_.fm.DftMeter.position = p->position;
            if (p->lba >= 0) a_.fm.LbaOut.text = std::to_string(p->lba);
        } else {
            // The counters are shown first, because handleEnd() may start another pass, which sets
            // them back to zero.
            ShowCounters(a_, s_);
            handleEnd(std::get<ScanSummary>(e));
        }
    }
    const size_t n = pending_.size();
    if (n) ShowCounters(a_, s_);
    // A worker that left without a summary is cleaned up here. If the batch did hold one,
    // handleEnd() has either cleared active_ or started a pass with a new number, for example 4
    // where 3 was noted, and that pass must not be closed.
    if (goneGeneration != 0 && goneGeneration == generation_ && active_) {
        joinWorker();
        closeMap(false, nullptr);
        active_ = false;
        SetSelectionControlsEnabled(a_, true);
        a_.notifyChanged();
    }
    return n;
}

// Handles events on the caller's thread until the scan is over; false means the time ran out
// first. A negative time-out waits without limit. The short wait returns even without an event, so
// a worker that left silently is still noticed.
bool ScanControl::waitIdle(int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        drain();
        if (!active_) return true;
        if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= until) return false;
        queue_.wait(5);
    }
}

// Must run after the worker is joined and before the next pass starts, because the class counts
// come from s_, which each pass clears. Entry 0 is left out: failed blocks are counted as errors.
void ScanControl::addPass(const ScanSummary& sum) {
    ++totals_.passes;
    totals_.warnings += sum.warningCount;
    totals_.errors += sum.errorCount;
    for (size_t c = 1; c <= 6; ++c) totals_.classCount[c] += s_.classCount[c];
}

// The last pass's summary with the counts of all passes put in. Three passes with 10 errors each
// give 30 errors and ", passes - 3"; a single pass gets no such suffix. Totals are kept in 64 bits
// and capped for the narrower fields.
ScanSummary ScanControl::totalSummary(const ScanSummary& last) const {
    ScanSummary t = last;
    t.warningCount = static_cast<int32_t>(std::min<int64_t>(totals_.warnings, INT32_MAX));
    t.errorCount = static_cast<int32_t>(std::min<int64_t>(totals_.errors, INT32_MAX));
    t.resultsText = ResultsText(totals_.warnings, totals_.errors);
    if (totals_.passes > 1) t.resultsText += ", passes - " + std::to_string(totals_.passes);
    return t;
}

// Decides what follows a pass. A break leads straight to the results. Action 2 starts the next
// loop pass and returns before results are shown or the map is closed. Other actions run first,
// except the shutdown, which waits until the results are logged and the map is written.
void ScanControl::handleEnd(const ScanSummary& sum) {
    joinWorker();
    // A Break All that reached the worker between two blocks still counts
    // as a break: no end action, no melody. (The stop flag alone does not
    // tell: a command run during the scan may have set it at its end.)
    const bool broken = sum.broken || breakRequested_;
    // -1 matches none of the actions below, so a broken scan stops no spindle, cuts no power and
    // shuts nothing down.
    const int action = broken ? -1 : a_.fm.EndScanVarBox.itemIndex;
    addPass(sum);
    // Each pass of a loop test reports what it found before the counters
    // start again.
    const std::string passLine =
        "***** Pass " + std::to_string(loopTry_) + " results: " + sum.resultsText + " *****";
    if (!broken) {
        ShowScanEnd(a_);
        if (action == 2) {
            LogEvent(a_, passLine, LogLine::add, LogInfo);
            restartLoopTest();
            return;
        }
        // The scan is over: the idle state's stop flag, which the commands
        // of the end action leave as they find it.
        a_.ctx.BreakFlag = true;
        switch (action) {
            case 1:
                StopSpindle(a_);
                PlayEndMelody(a_);
                break;
            case 3:
                // Off, whatever the button showed: a toggle could switch a
                // drive on at the end of "HD power off".
                SetAdapterPower(a_, false);
                PlayEndMelody(a_);
                break;
            default: PlayEndMelody(a_); break;
        }
    }
    // For a single pass this line would only repeat the results line that follows.
    if (totals_.passes > 1) LogEvent(a_, passLine, LogLine::add, LogInfo);
    const ScanSummary total = totalSummary(sum);
    showResults(total);
    closeMap(!broken, &total);
    // Comes after closeMap(), so the map is complete on disk before the computer goes down.
    if (action == 4) {
        StopSpindle(a_);
        ShutdownComputer(a_);
    }
    if (onScanEnded) onScanEnded(total);
}

void ScanControl::showResults(const ScanSummary& sum) {
    auto& f = a_.fm;
    f.AdjScaleLabel.visible = true;
    f.AdjScaleLabel.caption = a_.id.model;
    int64_t pos = s_.curLba;
    switch (s_.direction) {
        // Going forward, curLba already stands at the next block: at 1000 the last sector done is
        // 999.
        case ScanDirection::Forward: pos = s_.curLba - 1; break;
        case ScanDirection::Reverse: pos = s_.startLba; break;
        case ScanDirection::Random:
            pos = s_.startLba == s_.endLba ? s_.endLba : s_.curLba + s_.blockSize;
            break;
        case ScanDirection::Butterfly: pos = s_.curLba; break;
    }
    f.LbaOut.text = std::to_string(pos);
    LogEvent(a_, "***** Scan results: " + sum.resultsText + " *****", LogLine::add, LogInfo);
    // Still "sensing" means that no speed was measured before the end.
    if (f.SpeedLed.caption == " sensing") f.SpeedLed.caption = " ?";
    restoreControls();
    SetSelectionControlsEnabled(a_, true);
    f.AniTimer.enabled = false;
    f.PauseLed.color = kSilver;
    f.Grid.defaultDrawing = true;
    f.Grid.enabled = true;
    d_.mapDirection = s_.direction;
    a_.scanPaused = false;
    active_ = false;
    a_.notifyChanged();
}

// May run twice for one scan, from breakScan() and again from showResults(), so it sets fixed
// values and toggles nothing. The read-only lock is lifted the first time only.
void ScanControl::restoreControls() {
    auto& f = a_.fm;
    if (readOnlyHandle_) {
        readOnlyHandle_ = false;
        lockWritingActions(false);
    }
    f.ScanStartBtn.caption = "Start";
    f.ScanStartBtn.fontColor = kBlue;
    f.ScanStartBtn.enabled = true;
    f.ScBlockSizeBox.enabled = true;
    f.ScanRWGrp.enabled = true;
    // A guard switched on while the scan ran takes back its write mode now.
    if (f.NonDestrChk.checked) ApplyWriteGuard(a_);
}

void ScanControl::restartLoopTest() {
    auto& f = a_.fm;
    // The range is read again from the edits at every pass.
    if (auto v = PlainNumber(f.StartLbaEdit.text)) s_.startLba = *v;
    if (auto v = PlainNumber(f.EndLbaEdit.text)) s_.endLba = *v;
    f.LbaOut.text = f.LbaOut1.text = std::to_string(s_.startLba);
    f.ScanStartBtn.caption = "Start";
    f.ScanStartBtn.fontColor = kBlue;
    f.ScBlockSizeBox.enabled = true;
    if (f.ResBetwLoopScanChk.checked) AtaPulseSoftReset(a_);
    f.PauseBtn.caption = "Pause";
    a_.scanPaused = false;
    f.AniTimer.enabled = false;
    if (a_.clock) a_.clock->sleepMs(200);
    ++loopTry_;
    if (onLoopRestart) onLoopRestart(loopTry_);
    // Makes startScan() take its short branch. The map is then neither closed nor created anew: it
    // stays open and further passes go on marking it.
    restarting_ = true;
    if (!startScan()) {
        // The next pass could not start: the loop ends here, with what the
        // passes so far found.
        abortStart();
        ScanSummary last;
        // No pass stands behind this summary, so it is marked broken and totalSummary() fills in
        // the counts from the passes that did run.
        last.broken = true;
        last.lastLba = s_.curLba;
        const ScanSummary total = totalSummary(last);
        showResults(total);
        closeMap(false, &total);
        if (onScanEnded) onScanEnded(total);
    }
}

bool ScanControl::stopForSeek() {
    // What the worker did so far is shown; then it is dropped at its next
    // block boundary, without a results line or an end action.
    drain();
    // False when there was nothing to stop, which includes a scan whose end was handled by the
    // drain just above.
    if (!active_) return false;
    if (engine_) {
        a_.scanGate.requestStop();
        s_.waitingForTimer = false;
        // Gives the worker time to reach its checkpoint and leave before the engine is destroyed.
        a_.clock->sleepMs(50);
        engine_.reset();
    }
    // Results that arrived since the drain are thrown away. They were not passed to the map, so
    // those blocks remain untried and a resume reads them again.
    queue_.take(pending_);
    pending_.clear();
    closeMap(false, nullptr);
    active_ = false;
    restoreControls();
    auto& f = a_.fm;
    f.AniTimer.enabled = false;
    f.PauseLed.color = kSilver;
    f.PauseBtn.caption = "Pause";
    a_.scanPaused = false;
    a_.scanGate.resume();
    a_.notifyChanged();
    return true;
}

// Puts the controls back at once but leaves active_ set: the worker may still be busy with a
// block. drain() ends the scan when the summary arrives or the worker is found gone, and
// breakRequested_ makes handleEnd() treat it as broken.
void ScanControl::breakScan() {
    if (!active_) return;
    breakRequested_ = true;
    auto& f = a_.fm;
    s_.workerAlive = false;
    restoreControls();
    f.Grid.defaultDrawing = true;
    f.AniTimer.enabled = false;
    f.PauseLed.color = kSilver;
    f.PauseBtn.caption = "Pause";
    a_.scanPaused = false;
}

// ---------------------------------------------------------------- pause

void ScanControl::PauseBtnClick() {
    auto& f = a_.fm;
    if (a_.ctx.BreakFlag || !active_) return;
    // The button's caption is the switch between pausing and continuing, so code that ends a scan
    // has to put it back to "Pause".
    if (f.PauseBtn.caption == "Pause") {
        f.PauseBtn.caption = "Continue";
        a_.scanPaused = true;
        // Held at the next block boundary: the block in flight completes.
        a_.scanGate.requestPause();
        // Shows where the scan will go on: after a block at 1000 of 256 sectors, 1256.
        f.LbaOut.text = std::to_string(shownLba_ + shownSize_);
        if (!f.DontBlinkChk.checked) f.AniTimer.enabled = true;
        LogEvent(a_, "Surface scan paused", LogLine::add, LogInfo);
        if (++a_.scanPauseCount > 4 && f.RussianChk.checked) {
            LogEvent(a_, "[Offtop] Затрахал своими паузами!", LogLine::add, LogAlert);
            a_.scanPauseCount = 0;
        }
        f.Grid.enabled = true;
        f.Grid.defaultDrawing = true;
    } else {
        // The paused time must not lower the next speed.
        d_.lastSpeedTsc = ReadTsc(a_) - d_.lastInterval / 2;
        f.PauseBtn.caption = "Pause";
        a_.scanPaused = false;
        // With workerPauseDepth above zero something else still needs the worker held, so the gate
        // stays closed for now.
        if (a_.workerPauseDepth == 0) a_.scanGate.resume();
        f.AniTimer.enabled = false;
        f.PauseLed.color = kSilver;
        LogEvent(a_, "Surface scan resumption", LogLine::add, LogInfo);
        f.Grid.enabled = false;
        f.Grid.defaultDrawing = false;
        focusPad();
    }
    a_.notifyChanged();
}

void ScanControl::AniTimerTimer() {
    auto& f = a_.fm;
    // Blinks by toggling at each tick rather than sleeping on the GUI thread.
    if (a_.scanPaused)
        f.PauseLed.color = f.PauseLed.color == kBlue ? kSilver : kBlue;
    else
        f.PauseLed.color = kSilver;
}

// ---------------------------------------------------------------- jumps

void ScanControl::JumpForward(int64_t d) {
    // After a jump the cells no longer follow the range in order, so ScanMenuPopup() stops
    // offering them as range bounds.
    if (active_) d_.mapNonLinear = true;
    if (a_.scanPaused) PauseBtnClick();
    withWorkerHeld([&] {
        // With fronts at 1000 and 9000, a step of 500 and blocks of 256, 1500 is not above 8500 +
        // 255, so both move. At 4800 and 5200, 5300 exceeds 4700 + 255 and both stay.
        if (s_.direction == ScanDirection::Butterfly && d == jumpCoarse_) {
            // Both fronts move in; never past each other.
            if (s_.fwdLba + d <= s_.backLba - d + int64_t(std::max<uint16_t>(s_.blockSizeSet, 1)) - 1) {
                s_.fwdLba += d;
                s_.backLba -= d;
                s_.jumpedForward = true;
            }
        } else if (s_.curLba + d + s_.blockSize <= s_.endLba) {
            // Reached only when a whole block still fits behind the jump: at 900 with a step of
            // 50, blocks of 64 and an end of 999, 1014 is too far and the position stays.
            s_.curLba += d;
            s_.jumpedForward = true;
        } else if (d == jumpFine_ && d != jumpCoarse_) {
            // A fine jump marks the map even where it cannot move.
            s_.jumpedForward = true;
        }
        if (a_.fm.RstAftJmpChk.checked && active_) AtaPulseSoftReset(a_);
    });
}

void ScanControl::JumpBack(int64_t d) {
    if (active_) d_.mapNonLinear = true;
    if (a_.scanPaused) PauseBtnClick();
    withWorkerHeld([&] {
        if (s_.direction == ScanDirection::Butterfly && d == jumpCoarse_) {
            // The fronts move apart again, but only while the forward one stays beyond the start:
            // from 400 in a range starting at 0, a step of 500 is not made.
            if (s_.startLba + d < s_.fwdLba) {
                s_.fwdLba -= d;
                s_.backLba += d;
            }
        } else if (s_.curLba - d - s_.blockSize < s_.startLba) {
            // Unlike a forward jump, one that would go too far is not dropped but ends at the
            // start of the range.
            s_.curLba = s_.startLba;
        } else {
            s_.curLba -= d;
        }
        s_.jumpedBack = true;
        if (a_.fm.RstAftJmpChk.checked && active_) AtaPulseSoftReset(a_);
    });
}

// 8 and 4 are the coarse jumps forward and back, 1 and 2 the fine ones. The swap option exchanges
// the fine pair and leaves the coarse pair alone.
void ScanControl::QnClick(int code) {
    const bool swap = a_.fm.SwapUpDnkeysChk.checked;
    switch (code) {
        case 8: JumpForward(jumpCoarse_); break;
        case 4: JumpBack(jumpCoarse_); break;
        case 1: swap ? JumpBack(jumpFine_) : JumpForward(jumpFine_); break;
        case 2: swap ? JumpForward(jumpFine_) : JumpBack(jumpFine_); break;
        default: break;
    }
}

// Remembers the button for the timer and for the release. With auto-repeat the timer makes the
// jumps while the button is held and the release merely stops it; without it the release makes a
// single jump.
void ScanControl::QnMouseDown(int code) {
    repeatCode_ = code;
    if (active_ && a_.fm.AutoRepQnChk.checked) {
        repeatOn_ = true;
        a_.fm.BtnTimer.enabled = true;
    }
}

void ScanControl::QnMouseUp() {
    a_.fm.BtnTimer.enabled = false;
    repeatOn_ = false;
    if (!a_.fm.AutoRepQnChk.checked) QnClick(repeatCode_);
}

void ScanControl::BtnTimerTimer() {
    if (repeatOn_ && a_.fm.AutoRepQnChk.checked) QnClick(repeatCode_);
}

void ScanControl::QnRepTimeBoxChange() {
    a_.fm.BtnTimer.intervalMs = std::clamp(a_.fm.QnRepTimeBox.value, 20, 900);
}

void ScanControl::AutoRepQnChkClick() { a_.fm.QnRepTimeBox.enabled = a_.fm.AutoRepQnChk.checked; }

// ---------------------------------------------------------------- direction

void ScanControl::SetScanDirection(int d) {
    auto& f = a_.fm;
    // Once set, the mark stays: a change of direction during a scan breaks the order of the cells
    // for the rest of that map.
    d_.mapNonLinear = d_.mapNonLinear || active_;
    const int dir = d == 5 ? 0 : std::clamp(d, 0, 3);
    Image* images[] = {&f.ImgFWD, &f.ImgREV, &f.ImgRND, &f.ImgBTF};
    for (int i = 0; i < 4; ++i) images[i]->bitmap = kBitmapNames[i][i == dir ? 0 : 1];
    // Direction, its factor and the class bounds depend on each other, so they change in one hold
    // and the worker does not see a mixture.
    withWorkerHeld([&] {
        s_.direction = static_cast<ScanDirection>(dir);
        SetDirectionFactor(s_);
        computeClassBounds();
    });
    const bool random = dir == int(ScanDirection::Random);
    f.TrackBar.visible = random;
    f.ScanPercentLed.visible = f.ScanPercTx.visible = !random;
    if (dir == int(ScanDirection::Butterfly)) {
        f.LbaOut1.color = kWhite;
        f.LbaOut1.fontColor = kTeal;
    } else {
        f.LbaOut1.color = kLbaOut1Grey;
        f.LbaOut1.fontColor = kGray;
        f.LbaOut1.text = "0";
    }
}

void ScanControl::ImgMouseDown(ScanDirection d) {
    if (active_ && d != s_.direction) {
        LogEvent(a_, kDirectionLog[size_t(d)], LogLine::add, LogInfo);
        // The end time is set before the direction, or the worker could enter the random scan with
        // an old time that has already passed.
        if (d == ScanDirection::Random) {
            const auto end = RandomEnd(a_);
            withWorkerHeld([&] { s_.randomEndTime = end; });
        }
    }
    SetScanDirection(int(d));
    if (active_ && d != ScanDirection::Forward) a_.fm.Grid.hasMenu = false;
    a_.notifyChanged();
}

// ---------------------------------------------------------------- other handlers

void ScanControl::EndScanVarBoxChange() {
    loopTest_ = a_.fm.EndScanVarBox.itemIndex == 2;
    focusPad();
}

void ScanControl::MaxLbaButtonClick() {
    a_.fm.EndLbaEdit.text = std::to_string(a_.id.maxLba);
    focusPad();
}

void ScanControl::Button3Click() {
    a_.fm.StartLbaEdit.text = "0";
    focusPad();
}

void ScanControl::ScanTimeEditChange() { parseScanTimeout(); }

void ScanControl::RndScTimeEditClick() {
    const auto end = RandomEnd(a_);
    withWorkerHeld([&] { s_.randomEndTime = end; });
}

void ScanControl::RTChkClick() {
    s_.useTscTimer = a_.fm.RTChk.itemIndex == 0;
    computeClassBounds();
}

void ScanControl::ScanMenuPopup() {
    auto& m = a_.fm.ScanMenu;
    // A hint of -1, with no cell pointed at, is brought to 0 before it goes into a caption.
    d_.hintFirst = std::max<int64_t>(d_.hintFirst, 0);
    d_.hintLast = std::max<int64_t>(d_.hintLast, 0);
    m.items[0].enabled = m.items[1].enabled = !d_.mapNonLinear;
    if (d_.mapDirection == ScanDirection::Forward) {
        m.items[0].caption = "Set " + std::to_string(d_.hintFirst) + " as Start LBA";
        m.items[1].caption = "Set " + std::to_string(d_.hintLast) + " as End LBA";
    } else if (d_.mapDirection == ScanDirection::Reverse) {
        // On a reverse map the bounds trade places: the cell's last LBA is offered as the start
        // and its first as the end.
        m.items[0].caption = "Set " + std::to_string(d_.hintLast) + " as Start LBA";
        m.items[1].caption = "Set " + std::to_string(d_.hintFirst) + " as End LBA";
    }
}

void ScanControl::SetasStartLBAClick() {
    const bool fwd = d_.mapDirection == ScanDirection::Forward;
    a_.fm.StartLbaEdit.text = std::to_string(fwd ? d_.hintFirst : d_.hintLast);
}

void ScanControl::SetasEndLBAClick() {
    const bool fwd = d_.mapDirection == ScanDirection::Forward;
    a_.fm.EndLbaEdit.text = std::to_string(fwd ? d_.hintLast : d_.hintFirst);
    // A range picked on a reverse map is next scanned forward, so the direction is switched unless
    // it already is forward.
    if (d_.mapDirection == ScanDirection::Reverse && s_.direction != ScanDirection::Forward) {
        LogEvent(a_, kDirectionLog[0], LogLine::add, LogInfo);
        SetScanDirection(int(ScanDirection::Forward));
    }
}

void ScanControl::GridMouseMove(int col, int row) {
    if (!a_.fm.Grid.enabled) return;
    // The qualifier is needed: the bare name would find this member function, not the free one.
    tsn::GridMouseMove(a_, d_, s_, col, row);
}

void ScanControl::GridDblClick() {
    // Switches between two widths; one left by the splitter goes to 377 first.
    a_.fm.GridPanelWidth = a_.fm.GridPanelWidth == 377 ? 594 : 377;
    FitGridColumns(a_, d_, active_);
}

void ScanControl::ScanSplitMoved(int gridWidth) {
    a_.fm.GridPanelWidth = std::max(gridWidth, 46);
    FitGridColumns(a_, d_, active_);
}

// A ticked box shows the grid and hides the graph's scale controls; a cleared one does the
// opposite and takes a changed width back to 377.
void ScanControl::DisGridChkClick() {
    auto& f = a_.fm;
    const bool map = f.DisGridChk.checked;
    f.Grid.visible = map;
    f.GfMasEdit.visible = f.AdjScaleLabel.visible = !map;
    f.ScanSplitEnabled = map;
    if (!map && f.GridPanelWidth != 377) {
        f.GridPanelWidth = 377;
        FitGridColumns(a_, d_, active_);
    }
    focusPad();
}

void ScanControl::GFMouseMove(int x, int y) { tsn::GFMouseMove(a_, d_, x, y); }

void ScanControl::GfMasEditChange() { RedrawSpeedGraph(a_, d_, a_.fm.GfMasEdit.value); }

// Zeroes the counters and leaves map and graph alone. Each pass also comes through here by way of
// resetSpeedDisplay(), which is why addPass() has to save the counts before that.
void ScanControl::ScanClrListBtnClick() {
    for (auto& c : s_.classCount) c = 0;
    s_.errorCount = 0;
    s_.warningCount = 0;
    ShowCounters(a_, s_);
    focusPad();
}

// Shows "Start:" for one second and the start time for two, in place of the time display. It
// sleeps on the calling thread, so events are pumped before each sleep to let the new caption
// appear.
void ScanControl::ScTimeLedClick() {
    auto& f = a_.fm;
    focusPad();
    const std::string remain = f.ScTimeLed.caption;
    f.ScTimeLed.caption = "Start:";
    a_.notifyChanged();
    a_.pumpEvents();
    if (a_.clock) a_.clock->sleepMs(1000);
    f.ScTimeLed.caption = d_.scanStartText;
    a_.notifyChanged();
    a_.pumpEvents();
    if (a_.clock) a_.clock->sleepMs(2000);
    // Without a running scan no speed update would bring the time back.
    if (!active_) f.ScTimeLed.caption = remain;
    a_.notifyChanged();
}

}  // namespace tsn

// ---------------------------------------------------------------- maps

namespace tsn {

void ScanControl::showRangeScale() {
    const int64_t n = s_.rangeLen;
    // How many blocks pass between speed updates grows with the range: 3,000,000 sectors give 51.
    d_.speedBlocks = n < 2048000    ? 25
                     : n < 4096000  ? 51
                     : n < 10240000 ? 101
                     : n < 20480000 ? 251
                                    : 250;
    auto& gfs = a_.fm.gfs;
    // The captions stand two fifteenths of the range apart: from 0 with a length of 1,500,000 they
    // read 0, 200,000, 400,000 and so on, as sizes. Dividing first keeps the product small.
    for (size_t k = 0; k < gfs.size(); ++k)
        gfs[k].caption = FormatSizeShort(a_, s_.startLba + int64_t(2 * k) * (n / 15));
}

// Must run after the walk and the range are set, since it divides by both. For 1,000,000 sectors
// on a graph 500 wide, a pixel covers 2000 sectors, or 7 whole blocks of 256. The lower limits of
// 1 prevent a division by zero.
void ScanControl::resetSpeedDisplay() {
    d_.lastSpeedTsc = ReadTsc(a_);
    ScanClrListBtnClick();
    d_.mbCount = d_.speedCount = 0;
    d_.fastCount = 0;
    d_.lbasPerPixel = s_.rangeLen / std::max(a_.fm.GF.width, 1);
    d_.blocksPerPixel = d_.lbasPerPixel / std::max<uint16_t>(s_.blockSize, 1);
    d_.graphSum = 0;
    d_.graphCeiling = 300000;
    d_.speed = 1;
}

std::string ScanControl::automaticMapPath() const {
    // Named as the passport and SMART files in the same folder are.
    return a_.ctx.logDir + SanitizeFileName(a_.id.model + "_" + a_.id.serial) + ".map";
}

// Looks for an earlier map under the automatic name. If it is absent, unreadable, of another drive
// or not worth continuing, the method returns without a word and a new scan begins. Accepting
// fills the same members as a resume by path; declining leaves resuming_ false, so openMap()
// creates a new map at that path.
void ScanControl::offerResume() {
    const std::string& path = mapPath_;
    ScanMap m;
    MapDrive d;
    if (::access(path.c_str(), F_OK) != 0) return;
    if (!LoadMapFile(path, m, d).empty()) return;
    if (!MapResumeMismatch(d, a_.id.model, a_.id.serial, a_.id.lbaCount, a_.ctx.sectorSize).empty()) return;
    const int64_t left = m.countIn(MapState::untried, d.startLba, d.endLba);
    // Nothing left means a finished map, and everything left means one that never got going: for
    // 0-999 that is 1000 untried sectors.
    if (left == 0 || left == d.endLba - d.startLba + 1 || !a_.dialogs) return;
    const std::string q = "The scan of this drive started " + d.startTime + " (LBA " + std::to_string(d.startLba) +
                          "-" + std::to_string(d.endLba) + ") has " + FormatSizeShort(a_, left) +
                          " not scanned yet.\r\nResume it?";
    if (!a_.dialogs->askYesNo(q, MsgIcon::info)) return;
    resumeMap_ = std::move(m);
    resumeDrive_ = d;
    resuming_ = true;
    SetScanDirection(0);
    d_.mapDirection = s_.direction;
    d_.mapNonLinear = false;
}

// Puts the map's range, block size and mode into the controls, from which startScan() reads them.
// A resumed write scan therefore still meets the guard and the questions that follow.
bool ScanControl::applyResume() {
    auto& f = a_.fm;
    const MapDrive& d = resumeDrive_;
    // Checked here because a map given by path was loaded before the drive's passport was read.
    const std::string why = MapResumeMismatch(d, a_.id.model, a_.id.serial, a_.id.lbaCount, a_.ctx.sectorSize);
    if (!why.empty()) {
        LogEvent(a_, "Cannot resume " + mapPath_ + ": " + why, LogLine::add, LogAlert);
        SpeakerBeep(a_, 500, 200);
        return false;
    }
    int mode = -1;
    for (int i = 0; i < 3; ++i)
        if (d.mode == kScanModeNames[i]) mode = i;
    // An unknown name is refused, as falling back to some mode could scan in a way the map was not
    // made with.
    if (mode < 0) {
        LogEvent(a_, "Cannot resume " + mapPath_ + ": unknown scan mode \"" + d.mode + "\"", LogLine::add, LogAlert);
        return false;
    }
    f.StartLbaEdit.text = std::to_string(d.startLba);
    f.EndLbaEdit.text = std::to_string(d.endLba);
    f.ScBlockSizeBox.text = std::to_string(d.blockSize);
    f.ScanRWGrp.itemIndex = mode;
    const int64_t left = resumeMap_.countIn(MapState::untried, d.startLba, d.endLba);
    LogEvent(a_, "Resuming " + mapPath_ + ": " + FormatSizeShort(a_, left) + " of LBA " +
                     std::to_string(d.startLba) + "-" + std::to_string(d.endLba) + " left to scan",
             LogLine::add, LogInfo);
    return true;
}

// Without a path the scan runs without a map, and that counts as success. A resume loads the file
// again into the recorder; the copy in resumeMap_ served to plan the walk.
bool ScanControl::openMap() {
    map_.reset();
    mapFailed_ = false;
    const std::string& path = mapPath_;
    if (path.empty()) return true;
    auto rec = std::make_unique<MapRecorder>();
    rec->creator = mapOptions_.creator;
    std::string why;
    if (resuming_) {
        why = rec->resume(path, a_.id.model, a_.id.serial, a_.id.lbaCount, a_.ctx.sectorSize, mapOptions_.commandLine);
    } else {
        MapDrive d;
        d.model = a_.id.model;
        d.serial = a_.id.serial;
        d.lbaCount = a_.id.lbaCount;
        d.sectorSize = a_.ctx.sectorSize ? a_.ctx.sectorSize : 512;
        d.startLba = s_.startLba;
        d.endLba = s_.endLba;
        d.blockSize = s_.blockSizeSet;
        d.mode = kScanModeNames[std::clamp(int(s_.mode), 0, 2)];
        d.slowUs = mapOptions_.slowUs;
        why = rec->create(path, d, mapOptions_.commandLine);
    }
    if (!why.empty()) {
        LogEvent(a_, "Scan map: " + why, LogLine::add, LogAlert);
        SpeakerBeep(a_, 500, 200);
        return false;
    }
    // Assigned only once the recorder is open, so drain() finds either a usable map or none.
    map_ = std::move(rec);
    announceMap_ = mapOptions_.announce;
    return true;
}

// Does nothing without an open map, so the paths that end a scan may call it again. A null `sum`
// closes the map without a summary line, as when the worker was dropped.
void ScanControl::closeMap(bool finished, const ScanSummary* sum) {
    if (!map_ || !map_->isOpen()) return;
    std::string line;
    if (sum) {
        line = "{\"started\": true, \"broken\": " + std::string(sum->broken ? "true" : "false") +
               ", \"results\": " + JsonString(sum->resultsText) + ", \"warnings\": " +
               std::to_string(sum->warningCount) + ", \"errors\": " + std::to_string(sum->errorCount) + ", \"classes\": [";
        // Taken from totals_, so that a loop test reports all its passes and not just the last.
        for (size_t c = 1; c <= 6; ++c) line += (c > 1 ? ", " : "") + std::to_string(totals_.classCount[c]);
        line += "]}\n";
    }
    // Done only when the whole range is: a resume that broke off stays open.
    const bool done = finished && map_->remaining().empty();
    const std::string why = map_->close(s_.curLba, done, line);
    if (!why.empty()) {
        LogEvent(a_, "Scan map: " + why, LogLine::add, LogAlert);
        return;
    }
    if (!announceMap_) return;
    const ScanMap& m = map_->map();
    const MapDrive& d = map_->drive();
    const int64_t left = m.countIn(MapState::untried, d.startLba, d.endLba);
    LogEvent(a_, "Scan map saved to " + map_->path() + ": " + std::to_string(m.countFailed()) +
                     " sectors bad, " + std::to_string(m.count(MapState::slow)) + " slow, " + std::to_string(left) +
                     " not scanned",
             LogLine::add, LogInfo);
}

// Draws stored blocks through the same ShowBlock() that live results use. The sidecar is preferred
// because it has the times; without one the blocks are rebuilt from the map. `count` also adds
// them to the counters.
void ScanControl::replayBlocks(const std::string& sidecar, const ScanMap& map, const MapDrive& d, bool count) {
    uint64_t tsc = ReadTsc(a_);
    const uint64_t ticksPerMs = std::max<uint32_t>(a_.ctx.ticksPerMs, 1);
    int64_t last = -1;
    bool ordered = true;
    auto show = [&](int64_t lba, int64_t sectors, int64_t us, int cls, int status, char mark) {
        BlockResult r;
        r.lba = lba;
        r.sectors = uint16_t(std::clamp<int64_t>(sectors, 1, 65535));
        r.timeUs = us;
        r.timeClass = cls;
        r.status = uint16_t(status);
        r.cellMark = mark;
        r.direction = ScanDirection::Forward;
        // Builds a time stamp as if the blocks had been read one after another: 2500 us at
        // 3,000,000 ticks per ms add 7,500,000. Negative times add nothing.
        tsc += uint64_t(std::max<int64_t>(us, 0)) * ticksPerMs / 1000;
        r.tsc = tsc;
        if (lba < last) ordered = false;
        last = lba;
        if (cls == 0) MarkGraphError(a_, d_);
        if (count) {
            if (cls == 0) ++s_.errorCount;
            else ++s_.classCount[size_t(std::clamp(cls, 1, 6))];
            // Classes 5 and 6 count as warnings in addition to their own class.
            if (cls >= 5) ++s_.warningCount;
        }
        ShowBlock(a_, d_, s_, r);
    };
    bool found = false;
    const std::string why = ReadSidecar(
        sidecar, [&](const BlockLine& b) { show(b.lba, b.sectors, b.timeUs, b.timeClass, b.status, b.mark); },
        found);
    if (!why.empty()) LogEvent(a_, "Scan map: " + why, LogLine::add, LogAlert);
    if (!found) {
        // The map alone: the blocks of the scan's own walk that reach into
        // what it did, each in its worst state, without times (no graph).
        BlockWalk w;
        for (const MapState st : {MapState::good, MapState::slow, MapState::bad, MapState::failed})
            for (const MapRun& r : map.runsOf(st, d.startLba, d.endLba)) w.todo.push_back({r.lba, r.lba + r.sectors - 1});
        // The runs were collected state by state, so they have to be put in LBA order before the
        // walk follows them.
        std::sort(w.todo.begin(), w.todo.end(), [](const LbaSpan& x, const LbaSpan& y) { return x.first < y.first; });
        StartWalk(w, d.startLba, d.endLba, uint16_t(std::clamp<uint32_t>(d.blockSize, 1, 65535)),
                  ScanDirection::Forward);
        while (!w.todo.empty() && w.curLba <= d.endLba) {
            const int64_t last = w.curLba + w.blockSize - 1;
            // One bad or failed sector makes the whole block class 0; otherwise one slow sector
            // makes it class 5, and the rest are class 1.
            const bool bad = !map.runsOf(MapState::bad, w.curLba, last).empty() ||
                             !map.runsOf(MapState::failed, w.curLba, last).empty();
            const bool slow = !bad && !map.runsOf(MapState::slow, w.curLba, last).empty();
            show(w.curLba, w.blockSize, 0, bad ? 0 : slow ? 5 : 1, bad ? ata::kErrUnc : 0,
                 bad ? 'x' : slow ? '5' : '1');
            if (!AdvanceBlock(w)) break;
        }
        // The blocks shown above carried a time of 0, so whatever they left in the graph is wiped.
        d_.graphPoints.fill(0);
        d_.graphX = 0;
        DrawGraphBackground(a_, d_);
        a_.fm.SpeedLed.caption = " ?";  // no times, no speed
    }
    // Cells follow the range in order only when what is done is a prefix.
    const auto open = map.runsOf(MapState::untried, d.startLba, d.endLba);
    // For 0-999, an untried stretch 400-999 leaves a finished prefix and the cells stay in order.
    // An untried 100-199 ends before 999, so blocks beyond the gap are done and the order is
    // broken.
    if (!ordered || open.size() > 1 || (open.size() == 1 && open[0].lba + open[0].sectors - 1 < d.endLba))
        d_.mapNonLinear = true;
}

// Counts nothing: the counters are for what the scan now starting finds itself.
void ScanControl::replayMap(const MapRecorder& rec) {
    replayBlocks(rec.sidecarPath(), rec.map(), rec.drive(), false);
}

// Shows a saved map without touching a drive. It is refused during a scan because it takes over
// the same walk and display state. An empty result means success.
std::string ScanControl::viewMap(const std::string& path) {
    if (active_) return "a scan is running";
    auto& f = a_.fm;
    ScanMap m;
    MapDrive d;
    if (std::string why = LoadMapFile(path, m, d); !why.empty()) return why;
    // Leftover spans of a resume would limit the walk set up next; a viewed map is laid out over
    // its full range.
    s_.todo.clear();
    StartWalk(s_, d.startLba, d.endLba, uint16_t(std::clamp<uint32_t>(d.blockSize, 1, 65535)), ScanDirection::Forward);
    d_.mapDirection = ScanDirection::Forward;
    d_.mapNonLinear = false;
    FitGridColumns(a_, d_, false);
    ResetScanMap(a_, d_, s_);
    showRangeScale();
    d_.mbRefresh = 1;
    resetSpeedDisplay();
    replayBlocks(SidecarPath(path), m, d, true);
    bool found = false;
    // Marks the slow blocks in the local copy for the count logged below. It follows the replay,
    // which works from the map as loaded; that first reading has already logged a sidecar error,
    // so the result is dropped here.
    ReadSidecar(SidecarPath(path), [&](const BlockLine& b) { MarkSlowBlock(m, b, d); }, found);
    ShowCounters(a_, s_);
    f.Grid.defaultDrawing = true;
    f.Grid.enabled = true;
    f.AdjScaleLabel.visible = true;
    f.AdjScaleLabel.caption = d.model.empty() ? "map" : d.model;
    const int64_t left = m.countIn(MapState::untried, d.startLba, d.endLba);
    // The share of the range the map has done.
    const int64_t range = d.endLba - d.startLba + 1;
    char pct[16];
    // With 250 of 1000 sectors untried this gives " 75.0". A complete map shows " 100" without a
    // decimal, which sets it apart from one that merely rounds to 100.0.
    std::snprintf(pct, sizeof pct, " %.1f", 100.0 * double(range - left) / double(std::max<int64_t>(range, 1)));
    f.ScanPercentLed.caption = left == 0 ? " 100" : pct;
    LogEvent(a_,
             "Map " + path + (d.known ? ": " + d.model + " serial " + d.serial : std::string(": no drive named")) +
                 ", LBA " + std::to_string(d.startLba) + "-" + std::to_string(d.endLba) + ", " +
                 std::to_string(m.countFailed()) + " sectors bad, " + std::to_string(m.count(MapState::slow)) +
                 " slow, " + std::to_string(left) + " not scanned",
             LogLine::add, LogInfo);
    a_.notifyChanged();
    return "";
}

}  // namespace tsn
