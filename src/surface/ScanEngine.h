#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/AtaPath.h"
#include "session/DriveSession.h"
#include "surface/MsTicker.h"
#include "surface/ScanState.h"

namespace tsn {

// What one block came to.
struct BlockResult {
    int64_t lba = 0;
    uint16_t sectors = 0;
    int32_t blockTime = 0;  // in the units of timeFactor
    // Measured with the time-stamp counter from before the command to the
    // drive's ready (or the time-out), data phase included; microseconds.
    int64_t timeUs = 0;
    bool timedOut = false;
    uint16_t status = 0;  // 0 good; the error register or mapped API status
    int timeClass = 0;    // 1..6 for a good block, 0 for a bad one
    char cellMark = ' ';
    // Where the walk stood, for the display (it may see the block later).
    ScanDirection direction = ScanDirection::Forward;
    int64_t fwdLba = 0;
    int64_t backLba = 0;
    bool fast = false;  // lastBlockFast after this block
    // A defect action moved the scan's position: the map no longer shows
    // LBA ranges.
    bool nonLinear = false;
    uint64_t tsc = 0;   // time-stamp counter when the block was done
    // A failed block whose sectors were then read one by one: the ones
    // that failed alone (the others read).
    bool narrowed = false;
    std::vector<int64_t> badSectors;
};

struct ScanSummary {
    bool broken = false;  // left on Break All
    int64_t lastLba = 0;
    int32_t warningCount = 0;
    int32_t errorCount = 0;
    std::string resultsText;
};

// Receives what the worker reports, on the worker thread, in block order.
// A display may batch these as long as it keeps the order.
class ScanSink {
public:
    virtual ~ScanSink() = default;
    virtual void onBlock(const BlockResult& r) = 0;
    virtual void onLog(const std::string& text, bool replaceLast, LogKind kind) = 0;
    // A defect action or a long write is at sector `position` (1-based; 0
    // when it is over) of the block, at `lba` (-1 with position 0).
    virtual void onSector(int position, int64_t lba) {
        (void)position;
        (void)lba;
    }
    // The range is done (broken false) or Break All stopped the scan; the
    // device is closed and resultsText is set. The end action and the
    // results line are the receiver's (they run after the worker is gone).
    // Not called when the worker is dropped while paused.
    virtual void onEnd(const ScanSummary& s) = 0;
};

// blockTimeBase for a scan about to start; timingsByDrive is the option
// "Timings depending on HDD".
uint16_t ScanBlockTimeBase(const DriveIdentity& id, bool pioMode, ScanMode mode,
                           bool timingsByDrive);
// Class bounds and timeFactor from blockTimeBase, the timing (polled on the
// ports, or the kernel's call), the timer and the Ultra DMA mode;
// directionFactor must be set before.
void ComputeClassBounds(ScanState& s, uint16_t blockTimeBase, bool polledTiming, bool useTscTimer,
                        uint8_t udmaMode);
void SetDirectionFactor(ScanState& s);
// 1..6 by the bounds.
int TimeClass(const ScanState& s, int32_t blockTime);
char MarkForStatus(uint16_t status);
// The status of a failed API block from its command's result.
uint16_t ApiBlockStatus(const AtaResult& r);
// "no warnings, no errors", or the two counts.
std::string ResultsText(int64_t warnings, int64_t errors);
// The first 32-bit word of `bytes` (a multiple of 4) that differs from
// `pattern`, or -1 when all match.
int64_t FindPatternMismatch(const uint8_t* bytes, size_t size, uint32_t pattern);
// "Writen 55AAh, read " and the low 16 bits of the word read, in hex, "h".
std::string DistortionText(uint32_t wordRead);
// Empty when the block size fits one command of the access mode, else why not.
std::string CheckBlockSize(const DriveSession& a, uint16_t blockSizeSet);

// The scan worker. The caller fills the state (walk, mode, bounds, handle)
// and clears BreakFlag before start(). A PIO scan with the 1-ms timer
// (useTscTimer false at start) gets a timer thread for its life; the timer
// type is fixed for the scan from then on.
class ScanEngine {
public:
    ScanEngine(DriveSession& a, ScanState& s, ScanSink& sink) : a_(a), s_(s), sink_(sink) {}
    ~ScanEngine();
    ScanEngine(const ScanEngine&) = delete;
    ScanEngine& operator=(const ScanEngine&) = delete;

    // Starts the worker thread; false (with a log line) when the block size
    // is beyond what the access mode carries.
    bool start();
    void join();
    // One block at curLba: command, wait, data phase, result. False when
    // Break All interrupted it. Without start() the wait polls (RDTSC).
    bool runBlock(BlockResult& r);
    // The 1-ms timer thread of this scan is still running.
    bool timerRunning() const { return ticker_.running(); }

private:
    using SteadyClock = std::chrono::steady_clock;

    void run();
    bool waitReady();
    bool waitPolling();
    bool waitForTimer();
    // One tick of the 1-ms timer, due at the given instant (timer thread).
    void MmTimerTick(SteadyClock::time_point due);
    void stopTimer();
    // end: when the drive was done (before any reset).
    bool dataPhase(bool write, uint64_t& end);
    void classify(BlockResult& r);
    void handleBad(BlockResult& r);
    // The defect actions and write patterns; the scan's own path throughout.
    bool ext();
    int32_t sectorBytes() const;
    bool breakLoops() const;
    AtaResult sector(uint8_t command, int64_t lba, void* data);
    AtaResult run(const AtaCommand& c);
    bool writeCompareBlock(AtaPath& path, uint32_t sectors, AtaResult& res);
    // False when Break All left the scan.
    bool longWriteBlock();
    // True when the action moved the scan's position.
    bool analyseBadBlock();
    bool remapBadSector();
    // The sectors of the failed block r read one by one (r.narrowed, r.badSectors).
    void narrowFailedBlock(BlockResult& r);
    void eraseBlock();
    uint8_t* scratch();
    void closing(bool broken);
    // The path of this scan's blocks, made at its first block.
    AtaPath& path();
    void traceBlock(const AtaCommand& c, bool sent, uint64_t ticks);

    DriveSession& a_;
    ScanState& s_;
    ScanSink& sink_;
    std::thread worker_;
    std::unique_ptr<AtaPath> path_;
    std::unique_ptr<TracingPath> traced_;
    TaskFilePath* taskFile_ = nullptr;  // path_ when it is the ports
    AtaCaps caps_;
    std::unique_ptr<SectorScratchBlock> scratch_;  // one sector of any size, 520 bytes at least
    std::unique_ptr<VerifyScratch> pattern_;       // the 55AAh block, filled once
    // The API block buffer holds something other than the write pattern (a
    // read-back, or stamps no longer wanted).
    bool blockDirty_ = false;
    bool blockStamped_ = false;
    uint16_t longStatus_ = 0;  // error code of the long write that stopped

    // The 1-ms timer and the wait it ends.
    bool useMmTimer_ = false;  // set by start() before the threads exist
    MsTicker ticker_;
    std::atomic<bool> abandon_{false};  // the engine goes away: leave any wait
    std::mutex waitMutex_;
    std::condition_variable waitCv_;
    // Guarded by waitMutex_ (as are blockTime and blockTimedOut while
    // waitingForTimer is set).
    SteadyClock::time_point waitSince_{};
    bool wokenByBreak_ = false;
};

}  // namespace tsn
