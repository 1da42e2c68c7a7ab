#pragma once
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "shell/App.h"
#include "surface/ScanDisplay.h"
#include "surface/MapRecorder.h"
#include "surface/ScanEngine.h"

namespace tsn {

// Carries the worker's reports to the GUI thread without making the worker
// wait: blocks, log lines and the end, in the order they happened.
class ScanQueue : public ScanSink {
public:
    struct Log {
        std::string text;
        bool replaceLast;
        LogKind kind;
    };
    struct Sector {
        int position;
        int64_t lba;
    };
    using Event = std::variant<BlockResult, Log, ScanSummary, Sector>;

    explicit ScanQueue(WorkerGate& gate) : gate_(gate) {}
    void onBlock(const BlockResult& r) override;
    void onLog(const std::string& text, bool replaceLast, LogKind kind) override;
    void onEnd(const ScanSummary& s) override;
    void onSector(int position, int64_t lba) override;

    // Takes everything posted so far (GUI thread).
    void take(std::vector<Event>& out);
    // Waits up to ms for something to take.
    bool wait(int ms);
    // Called from the worker when the consumer should take; not for every
    // block, so a consumer also takes periodically while a scan runs.
    std::function<void()> onPosted;
    // The worker waits only when this many events are waiting: a display
    // that stalls must not let memory grow without bound.
    size_t limit = 1 << 16;
    // The least time between two wake-ups for blocks alone; log lines and
    // the end always wake at once. A consumer that shows no block as it
    // comes (the CLI) wants few.
    std::chrono::microseconds blockWakeInterval{1000};

private:
    void post(Event e);
    WorkerGate& gate_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Event> events_;
    bool wakeSent_ = false;
    std::chrono::steady_clock::time_point lastWake_{};
};

// The " Tests " page: starting, pausing, jumping, stopping and ending a
// surface scan, and the display of what its worker reports. All methods run
// on the GUI thread.
class ScanControl {
public:
    explicit ScanControl(App& a);
    ~ScanControl();
    ScanControl(const ScanControl&) = delete;
    ScanControl& operator=(const ScanControl&) = delete;

    // Set by the front end: the worker posted events; call drain() soon on
    // the GUI thread. May be called on the worker thread.
    std::function<void()> onPosted;
    // Observers (CLI, tests): each block as the display took it, the end.
    std::function<void(const BlockResult&)> onBlockShown;
    std::function<void(const ScanSummary&)> onScanEnded;
    // A loop test is about to start pass `nextTry`.
    std::function<void(int nextTry)> onLoopRestart;

    // The map file of every start from now on. With `resume`, the map at
    // `path` is continued: its range, block size and mode are the scan's, and
    // only what it left untried is scanned (forward). `automatic`: the path
    // is the drive's own next to the log (automaticMapPath), and a map there
    // with work left is offered for resuming; `path` is then not used.
    struct MapOptions {
        std::string path;
        bool resume = false;
        bool automatic = false;
        std::string commandLine;
        std::string creator = "tessaron";  // the program, for the map's first line
        int64_t slowUs = 0;  // 0: slow from time class 5
        // A resume shows the map's old blocks before the new ones (the
        // window); a front end that shows no map leaves them.
        bool replay = true;
        // The map's path and figures are logged when the scan ends.
        bool announce = true;
    };
    void setMapOptions(MapOptions m) { mapOptions_ = std::move(m); }
    const MapOptions& mapOptions() const { return mapOptions_; }
    // The map of the scan that runs or ran last; null without one.
    const MapRecorder* mapRecorder() const { return map_.get(); }
    // The map (and its sidecar) at `path` on the block map and the speed
    // graph as if its scan had just run, without a drive. Empty, or why not.
    std::string viewMap(const std::string& path);
    // Where the window keeps the map of the selected drive.
    std::string automaticMapPath() const;

    // The caller has just read the passport of the drive to scan (the CLI
    // reads it to check the range): the next start does not read it again.
    void setPassportJustRead(bool on) { passportJustRead_ = on; }

    // Handles what the worker posted. Returns the number of events handled.
    size_t drain();
    // See ScanQueue::blockWakeInterval.
    void setBlockWakeInterval(std::chrono::microseconds t) { queue_.blockWakeInterval = t; }
    // Drains until no scan runs (CLI, tests). False on time-out.
    bool waitIdle(int timeoutMs = -1);
    // A scan is active: started and its end not yet handled.
    bool running() const { return active_; }
    bool paused() const { return a_.scanPaused; }

    ScanState& state() { return s_; }
    ScanDisplayState& display() { return d_; }
    int loopTry() const { return loopTry_; }

    // What the passes of the last scan found together. A loop test clears
    // the counters on screen at every pass; these keep its earlier passes.
    struct Totals {
        int passes = 0;
        int64_t warnings = 0;
        int64_t errors = 0;
        std::array<int64_t, 7> classCount{};  // [1..6]
    };
    const Totals& totals() const { return totals_; }

    // Scan control
    void ScanBtnClick();  // start, or Break All while a scan runs
    // The scan options; the defect action and the write patterns may change
    // while a scan runs and apply from its next bad or write block.
    void ScanRWGrpClick();
    void ScRemapGroupClick();
    void ScDftChkClick();
    void DDDChkClick();
    void ScNumLbaChkClick();
    void EnLwChkClick();
    void DriveScanExecute();  // F4
    void PauseBtnClick();
    void JumpForward(int64_t d);
    void JumpBack(int64_t d);
    int64_t jumpCoarse() const { return jumpCoarse_; }
    int64_t jumpFine() const { return jumpFine_; }
    // Pad codes: 1 up, 2 down, 4 left, 8 right.
    void QnClick(int code);
    void QnMouseDown(int code);
    void QnMouseUp();
    void BtnTimerTimer();
    void QnRepTimeBoxChange();
    void AutoRepQnChkClick();
    // d: 0..3, or 5 for the start-up reset (forward).
    void SetScanDirection(int d);
    void ImgMouseDown(ScanDirection d);  // ImgFWD/REV/RND/BTF MouseDown
    void EndScanVarBoxChange();
    void MaxLbaButtonClick();
    void Button3Click();
    void ScanTimeEditChange();
    void RndScTimeEditClick();
    void RTChkClick();
    void ScanMenuPopup();
    void SetasStartLBAClick();
    void SetasEndLBAClick();

    // Display handlers
    void GridMouseMove(int col, int row);
    void GridDblClick();
    void ScanSplitMoved(int gridWidth);
    void DisGridChkClick();
    void GFMouseMove(int x, int y);
    void GfMasEditChange();
    void ScanClrListBtnClick();
    void ScTimeLedClick();
    void AniTimerTimer();

    // Called by Break All (through App::onBreakWorkers).
    void breakScan();
    // A seek test's start ends the scan (through App::stopScanForSeek);
    // true when one ran.
    bool stopForSeek();
    // Class bounds for the current drive, direction and timer.
    void computeClassBounds();

private:
    bool startScan();
    void abortStart();
    void launch();
    void handleEnd(const ScanSummary& sum);
    void showResults(const ScanSummary& sum);
    void restartLoopTest();
    void restoreControls();
    // A start the user declined: said in the log, nothing of the last scan
    // left on the read-outs.
    bool declineWrite(const std::string& why);
    // The write guard is on and this is a write scan (logged).
    bool writeGuarded();
    void addPass(const ScanSummary& sum);
    ScanSummary totalSummary(const ScanSummary& last) const;
    void focusPad();
    // The options the worker reads, taken from the form.
    void syncOptions();
    // The defect action chosen writes to the drive (Remap, Erase).
    bool actionWrites() const;
    // API mode: Remap and Erase greyed, with the reason, while the scan's
    // handle is open for reading only; given back when it ends.
    void lockWritingActions(bool lock);
    std::string startLine() const;
    void parseScanTimeout();
    void joinWorker();
    template <class F>
    void withWorkerHeld(F&& change);
    // The resume's range and options onto the form; false (logged) when the
    // map cannot be resumed on this drive.
    bool applyResume();
    // The automatic map of this drive has work left: asks whether to resume it.
    void offerResume();
    bool openMap();
    void closeMap(bool finished, const ScanSummary* sum);
    // Old blocks of a map onto the display (sidecar, else the map's runs).
    void replayMap(const MapRecorder& rec);
    // Speed-graph steps and axis captions for the range in s_.
    void showRangeScale();
    // Counters, speed and graph scale back to the start of a range.
    void resetSpeedDisplay();
    // `count`: the counters take the blocks too (a view, not a resume).
    void replayBlocks(const std::string& sidecar, const ScanMap& map, const MapDrive& d, bool count);

    App& a_;
    ScanState s_;
    ScanDisplayState d_;
    ScanQueue queue_;
    std::unique_ptr<ScanEngine> engine_;
    std::vector<ScanQueue::Event> pending_;
    bool loopTest_ = false;
    int loopTry_ = 1;
    int64_t jumpCoarse_ = 0;
    int64_t jumpFine_ = 0;
    int repeatCode_ = 0;
    bool repeatOn_ = false;
    bool restarting_ = false;
    bool active_ = false;
    bool readOnlyHandle_ = false;  // the running scan cannot write
    bool breakRequested_ = false;  // Break All reached this scan
    Totals totals_;
    uint64_t generation_ = 0;  // of the current worker
    int64_t shownLba_ = 0;  // the last block the display took
    uint16_t shownSize_ = 0;
    MapOptions mapOptions_;
    bool passportJustRead_ = false;
    std::unique_ptr<MapRecorder> map_;
    ScanMap resumeMap_;  // the map being resumed, read at the start
    MapDrive resumeDrive_;
    bool resuming_ = false;
    bool mapFailed_ = false;  // a failed map write was logged
    std::string mapPath_;     // the map of the scan that runs
    bool announceMap_ = true;
};

}  // namespace tsn
