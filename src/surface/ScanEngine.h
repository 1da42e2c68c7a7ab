#pragma once
#include <cstdint>
#include <string>
#include <thread>

#include "shell/App.h"
#include "surface/ScanState.h"

namespace tsn {

// What one block came to.
struct BlockResult {
    int64_t lba = 0;
    uint16_t sectors = 0;
    int32_t blockTime = 0;  // in the units of timeFactor
    bool timedOut = false;
    uint16_t status = 0;  // 0 good; the error register or mapped API status
    int timeClass = 0;    // 1..6 for a good block, 0 for a bad one
    char cellMark = ' ';
    // Where the walk stood, for the display (it may see the block later).
    ScanDirection direction = ScanDirection::Forward;
    int64_t fwdLba = 0;
    int64_t backLba = 0;
    bool fast = false;  // lastBlockFast after this block
    uint64_t tsc = 0;   // time-stamp counter when the block was done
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
// Class bounds and timeFactor from blockTimeBase, the access mode, the timer
// and the Ultra DMA mode; directionFactor must be set before.
void ComputeClassBounds(ScanState& s, uint16_t blockTimeBase, bool pioMode, bool useTscTimer,
                        uint8_t udmaMode);
void SetDirectionFactor(ScanState& s);
// 1..6 by the bounds.
int TimeClass(const ScanState& s, int32_t blockTime);
char MarkForStatus(uint16_t status);
// The status of a failed API block from the transport's last error.
uint16_t ApiBlockStatus(const App& a);
// Empty when the block size fits one command of the access mode, else why not.
std::string CheckBlockSize(const App& a, uint16_t blockSizeSet);

// The scan worker. The caller fills the state (walk, mode, bounds, handle)
// and clears BreakFlag before start().
class ScanEngine {
public:
    ScanEngine(App& a, ScanState& s, ScanSink& sink) : a_(a), s_(s), sink_(sink) {}
    ~ScanEngine();
    ScanEngine(const ScanEngine&) = delete;
    ScanEngine& operator=(const ScanEngine&) = delete;

    // Starts the worker thread; false (with a log line) when the block size
    // is beyond what the access mode carries.
    bool start();
    void join();
    // One block at curLba: command, wait, data phase, result. False when
    // Break All interrupted it.
    bool runBlock(BlockResult& r);

private:
    void run();
    bool waitReady();
    bool dataPhase(bool write);
    void classify(BlockResult& r);
    void handleBad(BlockResult& r);
    void closing(bool broken);

    App& a_;
    ScanState& s_;
    ScanSink& sink_;
    std::thread worker_;
};

}  // namespace tsn
