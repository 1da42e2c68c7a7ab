/*
 * Runs one whole scan and gathers its timing, either straight on the engine with a counting sink
 * or through the scan control as the Start button would. Both ways feed each block into two
 * samplers, one on the time stamp counter and one on processor time, and close both when the scan
 * ends. Totals are read only after the scan has finished, and a scan that does not start returns
 * with just its error, and perhaps its start time, filled in.
 */
#include "ScanDriver.h"
#include "session/Timing.h"

#include <time.h>

#include <algorithm>
#include <chrono>

#include "device/Api.h"
#include "shell/Shell.h"
#include "surface/ScanControl.h"
#include "surface/ScanEngine.h"

namespace tsn::bench {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Counts all threads of the process, so the worker and the display side are both in the figure.
double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void SampleBlock(const App& a, ScanOutcome& out, uint64_t tsc);

// The worker's time stamp of a block in seconds: the worker's own pace,
// however the display batches what it takes.
double TscSeconds(const App& a, uint64_t tsc) {
    // Ticks per ms times 1000 is ticks per second: at 2,400,000 per ms a stamp of 4.8e9 is 2 s.
    // The floor of 1 avoids dividing by zero when the rate is not set.
    return double(tsc) / (double(std::max<uint32_t>(a.ctx.ticksPerMs, 1)) * 1000.0);
}

void SampleBlock(const App& a, ScanOutcome& out, uint64_t tsc) {
    out.pace.block(TscSeconds(a, tsc));
    // due() has to be asked before block() advances the count. Reading the processor clock for the
    // kept samples only keeps its cost out of the scan; the 0 is discarded.
    out.cpuPace.block(out.cpuPace.due() ? ProcessCpuSeconds() : 0);
}

class CountingSink : public ScanSink {
public:
    CountingSink(App& a, ScanOutcome& out) : a_(a), out_(out) {}
    void onBlock(const BlockResult& r) override { SampleBlock(a_, out_, r.tsc); }
    void onLog(const std::string&, bool, LogKind) override {}
    void onEnd(const ScanSummary& s) override {
        // The end is read from the same counter as the block stamps, since the samplers subtract
        // one from the other.
        out_.pace.finish(TscSeconds(a_, ReadTsc(a_)));
        out_.cpuPace.finish(ProcessCpuSeconds());
        out_.results = s.resultsText;
    }

private:
    App& a_;
    ScanOutcome& out_;
};

ScanOutcome ViaEngine(App& a, ScanMode mode, int64_t startLba, int64_t endLba, uint16_t blockSize) {
    ScanOutcome out;
    ScanState s;
    s.mode = mode;
    s.useTscTimer = true;
    StartWalk(s, startLba, endLba, blockSize, ScanDirection::Forward);
    SetDirectionFactor(s);
    ComputeClassBounds(s, ScanBlockTimeBase(a.id, a.ctx.pioMode, mode, true), a.ctx.pioMode, true,
                       a.id.udmaMode);
    if (!a.ctx.pioMode) s.deviceHandle = OpenPhysicalDrive(a, a.ctx.apiDrive, "");
    a.ctx.BreakFlag = false;
    CountingSink sink(a, out);
    ScanEngine engine(a, s, sink);
    // The clocks start after the device is opened and the bounds are computed, so seconds covers
    // the engine alone; startSeconds and mapCells are not set on this path.
    const auto t0 = SteadyClock::now();
    const double cpu0 = ProcessCpuSeconds();
    if (!engine.start()) {
        out.error = "the scan did not start";
        return out;
    }
    // The sink fills the outcome while the scan runs, so nothing is read from it before the join.
    engine.join();
    out.seconds = std::chrono::duration<double>(SteadyClock::now() - t0).count();
    out.cpuSeconds = ProcessCpuSeconds() - cpu0;
    out.blocks = out.pace.blocks();
    return out;
}

// The Start button with the range, block size and mode entered on the page,
// then a consumer that drains the display until the scan has ended.
ScanOutcome ViaControl(App& a, ScanMode mode, int64_t startLba, int64_t endLba,
                       uint16_t blockSize) {
    ScanOutcome out;
    auto& f = a.fm;
    f.StartLbaEdit.text = std::to_string(startLba);
    f.EndLbaEdit.text = std::to_string(endLba);
    f.ScBlockSizeBox.text = std::to_string(blockSize);
    // The mode's numeric value is used as the radio index, so the enum order and the order of the
    // group have to agree.
    f.ScanRWGrp.itemIndex = int(mode);
    f.EndScanVarBox.itemIndex = 0;
    f.BellChk.checked = false;
    a.ctx.BreakFlag = false;

    ScanControl control(a);
    // Hooked up before the click so that no block is missed. The wall pace uses the worker's
    // stamp, while processor time is read when the block is shown.
    control.onBlockShown = [&](const BlockResult& r) { SampleBlock(a, out, r.tsc); };
    control.onScanEnded = [&](const ScanSummary& s) {
        out.pace.finish(TscSeconds(a, ReadTsc(a)));
        out.cpuPace.finish(ProcessCpuSeconds());
        out.results = s.resultsText;
    };
    const auto t0 = SteadyClock::now();
    const double cpu0 = ProcessCpuSeconds();
    control.ScanBtnClick();
    // Time spent inside the click alone; seconds below starts at the same instant and so includes
    // it.
    out.startSeconds = std::chrono::duration<double>(SteadyClock::now() - t0).count();
    if (!control.running()) {
        out.error = "the scan did not start: " + (f.StringLog.items.empty()
                                                      ? std::string("no reason logged")
                                                      : f.StringLog.items.back().text);
        return out;
    }
    control.waitIdle();
    out.seconds = std::chrono::duration<double>(SteadyClock::now() - t0).count();
    out.cpuSeconds = ProcessCpuSeconds() - cpu0;
    out.blocks = out.pace.blocks();
    // Capacity rather than size, because the map's cost is the memory it reserves.
    out.mapCells = f.Grid.cells.capacity();
    return out;
}

}  // namespace

// endLba is the last sector itself, not one past it: a whole drive is 0 to sectors - 1.
ScanOutcome RunScan(App& a, Via via, ScanMode mode, int64_t startLba, int64_t endLba,
                    uint16_t blockSize) {
    if (via == Via::engine) return ViaEngine(a, mode, startLba, endLba, blockSize);
    return ViaControl(a, mode, startLba, endLba, blockSize);
}

}  // namespace tsn::bench
