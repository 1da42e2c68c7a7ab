#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Console.h"
#include "cli/Options.h"
#include "cli/Runtime.h"
#include "forms/PassportForm.h"
#include "platform/RegularFile.h"
#include "shell/App.h"
#include "shell/Format.h"
#include "shell/IniFile.h"
#include "shell/Shell.h"
#include "surface/MapCompare.h"
#include "surface/ScanControl.h"
#include "surface/ScanMap.h"

namespace tsn::cli {

namespace {

// The block's measured time in microseconds; from the block time and its
// unit where the engine gives no finer measure.
template <class R>
int64_t BlockMicros(const R& r, uint16_t timeFactor) {
    if constexpr (requires { r.timeUs; })
        return int64_t(r.timeUs);
    else
        return int64_t(r.blockTime) * 1000 / std::max<uint16_t>(timeFactor, 1);
}

// What a scan has done so far, for the progress line and the results line.
struct ScanMeter {
    Steady::time_point start = Steady::now();  // the Start button
    Steady::time_point passStart = start;
    int64_t sectorBytes = 512;
    int64_t bytes = 0;         // all passes
    int64_t passSectors = 0;   // this pass
    int64_t resumedSectors = 0;  // of passSectors: done by the run a resume continues
    int64_t position = 0;      // the last sector of the last block
    Steady::time_point end{};  // the last results line; unset before it
    // The speed shown, smoothed between two redraws.
    Steady::time_point drawn{};
    int64_t bytesDrawn = 0;
    double speed = 0;

    void block(int64_t lba, int64_t sectors) {
        bytes += sectors * sectorBytes;
        passSectors += sectors;
        position = lba + sectors - 1;
    }
    void newPass() {
        passStart = Steady::now();
        passSectors = 0;
        resumedSectors = 0;
    }
    // The scan's end: the first call counts (the results line, or the end
    // when no results line is echoed).
    void finish() {
        if (end == Steady::time_point{}) end = Steady::now();
    }
    double seconds() const {
        return std::chrono::duration<double>((end == Steady::time_point{} ? Steady::now() : end) -
                                             start)
            .count();
    }
    double average() const {
        const double t = seconds();
        return t > 0 ? double(bytes) / t : 0;
    }
    // " (12.3 s, 512.0 MB/s average)"
    std::string figures() const {
        return " (" + DurationText(seconds(), true) + ", " + SpeedText(average()) + " average)";
    }
};

std::string ProgressText(ScanMeter& m, const ScanState& st, bool randomOrder, int randomMinutes,
                         int pass, bool loop) {
    const auto now = Steady::now();
    if (m.drawn == Steady::time_point{}) {
        m.speed = m.average();
    } else {
        const double dt = std::chrono::duration<double>(now - m.drawn).count();
        const double inst = dt > 0 ? double(m.bytes - m.bytesDrawn) / dt : 0;
        m.speed = 0.6 * m.speed + 0.4 * inst;
    }
    m.drawn = now;
    m.bytesDrawn = m.bytes;
    const double passTime = SecondsSince(m.passStart);
    double done = 0, left = -1;
    if (randomOrder) {
        const double total = randomMinutes * 60.0;
        done = total > 0 ? passTime / total : 0;
        left = total - passTime;
    } else {
        const double range = double(std::max<int64_t>(st.endLba - st.startLba + 1, 1));
        done = double(m.passSectors) / range;
        // The time left from this run's own pace: what an earlier run did
        // took none of its time.
        const double ran = double(m.passSectors - m.resumedSectors);
        if (ran > 0 && ran / range > 0.001) left = passTime * (range - double(m.passSectors)) / ran;
    }
    done = std::clamp(done, 0.0, 1.0);
    char pct[16];
    std::snprintf(pct, sizeof pct, "%5.1f%%", done * 100);
    std::string t = loop ? "pass " + std::to_string(pass) + "  " : "";
    t += std::string(pct) + "  LBA " + std::to_string(m.position) + "  " + SpeedText(m.speed) +
         "  " + DurationText(SecondsSince(m.start), false) + " elapsed  " +
         (left >= 0 ? DurationText(std::min(left, 359999.0), false) : std::string("-:--:--")) +
         " left  " + std::to_string(st.errorCount.load()) + " errors  " +
         std::to_string(st.warningCount.load()) + " warnings";
    return t;
}

// "scan": the scan page's controls set from the options, then its Start
// button; the window's checks, questions and log lines all apply. One run
// per drive; several run side by side, driven from one thread.
class CliScanRun {
public:
    // `drive`: the drive's name in output lines when several are scanned
    // (empty for one); `mapPath`: this drive's map file (may be empty).
    CliScanRun(App& a, ScriptedDialogs& dialogs, const Options& o, bool api, Console& con, Wakeup& wake,
               std::string drive, std::string mapPath)
        : a_(a), dialogs_(dialogs), o_(o), api_(api), con_(con), wake_(wake), drive_(std::move(drive)),
          mapPath_(std::move(mapPath)) {}
    // The scan page goes first: its last log lines may still ask this run
    // for the results line's figures.
    ~CliScanRun() { sc_.reset(); }
    CliScanRun(const CliScanRun&) = delete;
    CliScanRun& operator=(const CliScanRun&) = delete;

    // 0 when the scan runs, else the exit status of its refusal.
    int start();
    bool running() const { return sc_ && sc_->running(); }
    // Takes what the worker posted; block objects are written at once.
    void step();
    std::string progressText();
    bool hasBlocks() const { return blocks_ > 0; }
    void breakAll() { BreakAll(a_); }
    // The summary object and the exit status.
    int finish(bool stopped);
    // The results line's figures.
    std::string suffix(const LogItem& item) {
        if (item.text.rfind("***** Scan results", 0) != 0) return std::string();
        meter_.finish();
        return meter_.figures();
    }

private:
    int refuse(int status, const std::string& why) {
        return con_.fail(status, (drive_.empty() ? "" : drive_ + ": ") + why, &a_, status == 2);
    }
    void chooseEndAction(int item) {
        auto& f = a_.fm;
        f.EndScanVarBox.itemIndex = item;
        f.EndScanVarBox.text = f.EndScanVarBox.items[size_t(item)];
        sc_->EndScanVarBoxChange();
    }
    // The last pass of a bounded loop test ends with "End of test", as if the
    // user chose it while that pass runs.
    void boundLoops() {
        if (o_.loops > 0 && a_.fm.EndScanVarBox.itemIndex == 2 && sc_->loopTry() >= o_.loops) chooseEndAction(0);
    }
    // An object of the output; with several drives, "drive" leads it.
    std::string tagged(const Json& j) const {
        if (drive_.empty()) return JsonLine(j);
        Json t;
        t["drive"] = drive_;
        for (auto it = j.begin(); it != j.end(); ++it) t[it.key()] = it.value();
        return JsonLine(t);
    }

    App& a_;
    ScriptedDialogs& dialogs_;
    const Options& o_;
    bool api_;
    Console& con_;
    Wakeup& wake_;
    std::string drive_, mapPath_;
    std::unique_ptr<ScanControl> sc_;
    ScanMeter meter_;
    int64_t blocks_ = 0;
    std::string jsonLines_;  // the block lines of one drain, written at once
    ScanSummary summary_;
    bool ended_ = false;
    int mode_ = 0;
};

int CliScanRun::start() {
    auto& f = a_.fm;
    if (!api_ && !a_.ctx.pioMode) return refuse(1, NoPortAccess(a_));

    // The passport first, as a user reads it before choosing the range: a
    // drive seen for the first time resets the end LBA to its last sector.
    if (const PassportReading p = ReadDrivePassport(a_); !p.ok) return refuse(1, p.error);

    int64_t startLba = 0, endLba = 0;
    if (const int status = ResolveRange(a_, o_, con_, startLba, endLba); status != 0) return status;

    // A map is never written over something that is not one, nor over
    // the history of an earlier scan unless asked to.
    if (!mapPath_.empty()) {
        for (const std::string& p : {mapPath_, SidecarPath(mapPath_)})
            if (const std::string why = ReplaceableFileProblem(p); !why.empty())
                return refuse(1, "cannot write the map to " + p + ": " + why);
        if (!o_.resume && !o_.force)
            for (const std::string& p : {mapPath_, SidecarPath(mapPath_)})
                if (struct stat st {}; ::lstat(p.c_str(), &st) == 0)
                    return refuse(1, p + " exists: add --resume to continue its scan or --force to replace it");
    }

    // A resume of a map with nothing left is done before it starts.
    int64_t resumedSectors = 0;
    std::string resumeMode;  // the map's
    if (o_.resume) {
        ScanMap m;
        MapDrive d;
        if (const std::string why = LoadMapFile(mapPath_, m, d); !why.empty()) return refuse(1, why);
        if (const std::string why = MapResumeMismatch(d, a_.id.model, a_.id.serial, a_.id.lbaCount,
                                                      a_.ctx.sectorSize ? a_.ctx.sectorSize : 512);
            !why.empty())
            return refuse(1, "cannot resume " + mapPath_ + ": " + why);
        // Options given again must say what the map says.
        auto differs = [&](const std::string& option, const std::string& given, const std::string& mapped) {
            return refuse(2, option + " " + given + " does not agree with " + mapPath_ + ", whose scan has " +
                                 option + " " + mapped);
        };
        auto lbaText = [](const std::string& text, int64_t lba) {
            return text == std::to_string(lba) ? text : text + " (LBA " + std::to_string(lba) + ")";
        };
        if (!o_.start.empty() && startLba != d.startLba)
            return differs("--start", lbaText(o_.start, startLba), std::to_string(d.startLba));
        if (!o_.end.empty() && endLba != d.endLba)
            return differs("--end", lbaText(o_.end, endLba), std::to_string(d.endLba));
        if (!o_.block.empty() && std::stoll(o_.block) != int64_t(d.blockSize))
            return differs("--block", o_.block, std::to_string(d.blockSize));
        if (!o_.mode.empty() && o_.mode != d.mode) return differs("--mode", o_.mode, d.mode);
        if (!o_.slowMs.empty() && std::stoll(o_.slowMs) * 1000 != d.slowUs)
            return differs("--slow-ms", o_.slowMs,
                           d.slowUs ? std::to_string(d.slowUs / 1000) : "none (time classes 5 and 6)");
        resumeMode = d.mode;
        const int64_t left = m.countIn(MapState::untried, d.startLba, d.endLba);
        if (left == 0) {
            con_.write(con_.err, (drive_.empty() ? "" : drive_ + ": ") + std::string("nothing left to scan: ") +
                                     mapPath_ + " has no untried sectors\n");
            return -1;
        }
        resumedSectors = d.endLba - d.startLba + 1 - left;
    }

    sc_ = std::make_unique<ScanControl>(a_);
    ScanControl& sc = *sc_;
    if (!mapPath_.empty()) {
        ScanControl::MapOptions m;
        m.path = mapPath_;
        m.resume = o_.resume;
        m.commandLine = o_.commandLine;
        m.creator = "tessaron-cli";
        m.slowUs = o_.slowMs.empty() ? 0 : std::stol(o_.slowMs) * 1000;
        m.replay = false;
        sc.setMapOptions(m);
    }
    if (o_.start.empty())
        sc.Button3Click();
    else
        f.StartLbaEdit.text = std::to_string(startLba);
    if (o_.end.empty())
        sc.MaxLbaButtonClick();
    else
        f.EndLbaEdit.text = std::to_string(endLba);
    if (!o_.block.empty()) f.ScBlockSizeBox.text = o_.block;
    mode_ = !resumeMode.empty() ? std::max(0, IndexOf(kScanModes, resumeMode))
            : o_.mode.empty()    ? 0
                                 : IndexOf(kScanModes, o_.mode);
    if (mode_ == 2 && !f.ScanRWGrp.itemOn(2))
        return refuse(1, "write scans are switched off (\"" + f.NonDestrChk.caption + "\")");
    f.ScanRWGrp.itemIndex = mode_;
    sc.ScanRWGrpClick();
    const int defect = o_.action.empty() ? 0 : IndexOf(kDefectActions, o_.action);
    if (defect != 0) {
        if (!f.ScRemapGroup.itemOn(size_t(defect)))
            return refuse(1, "--action " + o_.action + " writes to the drive and is switched off (\"" +
                                 f.NonDestrChk.caption + "\")");
        // Remap and Erase write to the drive: only --yes lets them.
        if ((defect == 1 || defect == 2) && !o_.yes)
            return refuse(1, "--action " + o_.action + " writes to the drive: add --yes");
        f.ScRemapGroup.itemIndex = defect;
        sc.ScRemapGroupClick();
    }
    auto tick = [&](bool given, CheckBox& box, void (ScanControl::*click)()) {
        if (!given) return;
        box.checked = true;
        (sc.*click)();
    };
    tick(o_.defectoscope, f.ScDftChk, &ScanControl::ScDftChkClick);
    tick(o_.ddd, f.DDDChk, &ScanControl::DDDChkClick);
    tick(o_.lbaStamp, f.ScNumLbaChk, &ScanControl::ScNumLbaChkClick);
    tick(o_.longWrite, f.EnLwChk, &ScanControl::EnLwChkClick);
    if (o_.narrowFailed) f.NarrowFailedChk.checked = true;
    if (!o_.order.empty()) sc.ImgMouseDown(static_cast<ScanDirection>(IndexOf(kScanOrders, o_.order)));
    if (!o_.timeout.empty()) {
        f.ScanTimeEdit.text = o_.timeout;
        sc.ScanTimeEditChange();
    }
    if (!o_.randomTime.empty()) {
        f.RndScTimeEdit.minutes = ParseHoursMinutes(o_.randomTime);
        sc.RndScTimeEditClick();
    }
    if (!o_.timer.empty()) {
        f.RTChk.itemIndex = o_.timer == "rdtsc" ? 0 : 1;
        sc.RTChkClick();
    }
    chooseEndAction(o_.endAction.empty() ? 0 : EndActionItem(o_.endAction));

    // Write scans ask before they erase; only --yes answers Yes, and only
    // --erase-system-disk the question about a system disk.
    dialogs_.yesAnswer = o_.yes;
    dialogs_.systemDiskAnswer = o_.eraseSystemDisk;
    bool regionAsked = false;
    dialogs_.writeWarnScript = [this, &regionAsked] {
        regionAsked = true;
        return o_.yes;
    };
    const int questionsBefore = dialogs_.messages;

    sc.onPosted = [this] { wake_.post(); };
    // Nothing here shows a block as it comes: the worker wakes this thread
    // for blocks a few times a second, not a thousand.
    sc.setBlockWakeInterval(std::chrono::milliseconds(50));
    sc.onBlockShown = [this](const BlockResult& r) {
        ++blocks_;
        meter_.block(r.lba, r.sectors);
        if (!o_.json) return;
        // The map's sidecar has the same lines: BlockJson writes both.
        const std::string line = BlockJson(BlockLineOf(r, BlockMicros(r, sc_->state().timeFactor)));
        jsonLines_ += drive_.empty() ? line : tagged(Json::parse(line));
    };
    sc.onScanEnded = [this](const ScanSummary& s) {
        summary_ = s;
        ended_ = true;
        meter_.finish();
    };
    // The meter follows the pass that runs.
    sc.onLoopRestart = [this](int) { meter_.newPass(); };

    meter_ = ScanMeter{};
    meter_.sectorBytes = a_.ctx.sectorSize ? a_.ctx.sectorSize : 512;
    meter_.passSectors = meter_.resumedSectors = resumedSectors;
    StepAlerts alerts(a_);
    sc.setPassportJustRead(true);
    sc.ScanBtnClick();
    dialogs_.writeWarnScript = nullptr;
    if (!sc.running()) {
        std::string why = "the scan did not start";
        if (resumeMode == "write" && !o_.yes && (regionAsked || dialogs_.messages > questionsBefore)) {
            why = "write scan refused: " + mapPath_ + " is the map of a write scan, and resuming it writes (add --yes)";
        } else if (mode_ == 2 && regionAsked && !o_.yes) {
            why = "write scan refused: the region to erase was not confirmed (add --yes)";
        } else if (mode_ == 2 && dialogs_.systemDiskAsked && !o_.eraseSystemDisk) {
            why = "write scan refused: " + DeviceName(a_, a_.ctx.apiDrive, a_.ctx.apiLetter) +
                  " is a system disk and \"!!! SYSTEM DISK ERASING !!!\" was not answered Yes "
                  "(add --erase-system-disk)";
        } else if (mode_ == 2 && dialogs_.messages > questionsBefore && !o_.yes) {
            std::string q = dialogs_.lastMessage.substr(0, dialogs_.lastMessage.find('\r'));
            why = "write scan refused: \"" + q + "\" was not answered Yes (add --yes)";
        } else {
            why = alerts.reason(why);
        }
        return refuse(1, why);
    }
    boundLoops();
    return 0;
}

void CliScanRun::step() {
    sc_->drain();
    if (!jsonLines_.empty()) {
        con_.write(con_.out, jsonLines_);
        jsonLines_.clear();
    }
    boundLoops();
}

std::string CliScanRun::progressText() {
    const auto& f = a_.fm;
    std::string t = ProgressText(meter_, sc_->state(), o_.order == "random", f.RndScTimeEdit.minutes, sc_->loopTry(),
                                 f.EndScanVarBox.itemIndex == 2);
    return drive_.empty() ? t : drive_ + "  " + t;
}

int CliScanRun::finish(bool stopped) {
    // The summary and the classes are totals over every pass of a loop test.
    const auto& totals = sc_->totals();
    const bool broken = !ended_ || summary_.broken || stopped;
    if (o_.json) {
        if (meter_.end == Steady::time_point{}) meter_.finish();  // no results line was printed (-q)
        Json j;
        j["started"] = true;
        j["broken"] = broken;
        j["results"] = summary_.resultsText;
        j["warnings"] = summary_.warningCount;
        j["errors"] = summary_.errorCount;
        Json classes = Json::array();
        for (size_t c = 1; c <= 6; ++c) classes.push_back(totals.classCount[c]);
        j["classes"] = std::move(classes);
        j["blocks"] = blocks_;
        j["bytes"] = meter_.bytes;
        j["elapsed_s"] = FixedNumber(meter_.seconds(), 3);
        j["bytes_per_s"] = FixedNumber(meter_.average(), 0);
        j["passes"] = sc_->loopTry();
        j["log"] = JsonLog(a_);
        con_.write(con_.out, tagged(j));
    }
    // Stopped by a signal: the shell's status for it, after the results.
    if (stopped) return 128 + gInterrupt.load();
    const bool clean = !broken && summary_.warningCount == 0 && summary_.errorCount == 0;
    return clean ? 0 : 1;
}

// This drive's map file: the name given, or for one of several drives the
// name with the drive's in it.
std::string MapPathFor(const Options& o, const std::string& drive) {
    if (o.map.empty() || o.apis.size() < 2) return o.map;
    std::string name = drive;
    if (const size_t slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
    std::string path = o.map;
    if (const size_t at = path.find("{drive}"); at != std::string::npos) return path.replace(at, 7, name);
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1)
        return path + "-" + name;
    return path.substr(0, dot) + "-" + name + path.substr(dot);
}

}  // namespace

int RunScan(App& a, ScriptedDialogs& dialogs, const Options& o, bool api, Console& con) {
    Wakeup wake;
    CliScanRun run(a, dialogs, o, api, con, wake, "", o.map);
    InterruptGuard guard;
    const int refused = run.start();
    if (refused != 0) return refused < 0 ? 0 : refused;
    // The results line gains the run's elapsed time and average speed.
    con.suffix = [&](const LogItem& item) { return run.suffix(item); };
    const bool showProgress = con.progressWanted();
    bool stopped = false;
    auto nextDraw = Steady::now();
    while (run.running()) {
        // Log lines and the end wake this thread at once.
        if (wake.wait(stopped)) run.breakAll();
        run.step();
        if (showProgress && run.running() && run.hasBlocks() && Steady::now() >= nextDraw) {
            con.progress(run.progressText());
            nextDraw = Steady::now() + std::chrono::milliseconds(250);
        }
    }
    con.wipe();
    const int status = run.finish(stopped);
    con.suffix = nullptr;
    return status;
}

// "compare OLD NEW": two maps of a drive, side by side.
int RunCompare(const Options& o, Console& con) {
    MapComparison c;
    if (const std::string why = CompareMaps(o.words[0], o.words[1], c); !why.empty()) return con.fail(2, why);
    if (o.json) {
        con.write(con.out, ComparisonJson(c));
    } else {
        if (!c.warning.empty()) con.write(con.err, "tessaron-cli: warning: " + c.warning + "\n");
        con.write(con.out, ComparisonText(c));
    }
    return c.worse() ? 1 : 0;
}

// "scan --api A --api B ...": one scan per drive, each with its own worker,
// driven from this thread; one progress line per drive on a terminal.
int RunParallelScans(Platform& platform, const Options& o, Console& con) {
    struct Drive {
        App a;
        ScriptedDialogs dialogs;
        std::unique_ptr<CliScanRun> run;
        int status = -1;  // -1 running or not yet started
        bool selected = false;
    };
    // The names must differ: two scans of one drive would race each other.
    for (size_t i = 0; i < o.apis.size(); ++i)
        for (size_t k = 0; k < i; ++k)
            if (o.apis[i] == o.apis[k]) return con.usage("--api " + o.apis[i] + " is given twice");
    std::vector<std::unique_ptr<Drive>> drives;
    std::vector<std::string> maps;
    for (const std::string& name : o.apis) {
        const std::string path = MapPathFor(o, name);
        if (!path.empty() && std::find(maps.begin(), maps.end(), path) != maps.end())
            return con.usage("two drives would share the map " + path + " (put {drive} in --map)");
        maps.push_back(path);
    }
    Wakeup wake;
    InterruptGuard guard;
    for (size_t i = 0; i < o.apis.size(); ++i) {
        auto d = std::make_unique<Drive>();
        const std::string name = o.apis[i];
        Drive* self = d.get();
        auto echo = [&con, name, self](const LogItem& item) {
            if (con.quiet) return;
            con.line(name + ": " + item.time + " : " + item.text + (self->run ? self->run->suffix(item) : ""));
        };
        if (const int status = SetUpApp(d->a, d->dialogs, platform, o, con, echo); status >= 0) return status;
        std::vector<ApiDevice> none;
        if (const int status = SelectApi(d->a, o, name, con, none); status >= 0) {
            d->status = status;
        } else {
            d->run = std::make_unique<CliScanRun>(d->a, d->dialogs, o, true, con, wake, name, maps[i]);
        }
        drives.push_back(std::move(d));
    }
    // Each drive starts in turn; the first ones already run meanwhile.
    for (auto& d : drives) {
        if (!d->run) continue;
        const int refused = d->run->start();
        if (refused != 0) d->status = refused < 0 ? 0 : refused;
    }
    const bool showProgress = con.progressWanted();
    bool stopped = false;
    auto nextDraw = Steady::now();
    auto anyRunning = [&] {
        return std::any_of(drives.begin(), drives.end(), [](const auto& d) { return d->run && d->run->running(); });
    };
    while (anyRunning()) {
        if (wake.wait(stopped))
            for (auto& d : drives)
                if (d->run && d->run->running()) d->run->breakAll();
        for (auto& d : drives)
            if (d->run && d->status < 0) d->run->step();
        if (showProgress && Steady::now() >= nextDraw) {
            std::vector<std::string> lines;
            for (auto& d : drives)
                if (d->run && d->status < 0)
                    lines.push_back(!d->run->running()     ? o.apis[size_t(&d - &drives[0])] + "  done"
                                    : d->run->hasBlocks() ? d->run->progressText()
                                                          : o.apis[size_t(&d - &drives[0])] + "  starting");
            con.progressLines(lines);
            nextDraw = Steady::now() + std::chrono::milliseconds(250);
        }
    }
    con.wipe();
    int status = 0;
    for (auto& d : drives) {
        if (d->run && d->status < 0) d->status = d->run->finish(stopped);
        if (d->status > status) status = d->status;
    }
    // A usage error of one drive is no reason to hide what the others found.
    return stopped ? 128 + gInterrupt.load() : status == 2 ? 2 : status;
}

}  // namespace tsn::cli
