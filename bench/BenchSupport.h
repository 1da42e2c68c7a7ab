#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/Platform.h"
#include "shell/App.h"
#include "shell/Dialogs.h"

namespace tsn::bench {

// Exit code of a benchmark that cannot run here (no root, no loop devices).
inline constexpr int kSkipped = 77;

// A fresh folder under the system temp dir (or under TMPDIR), removed with
// the object.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Profile text of an instant drive: no command overhead, seek, rotation or
// media rate, and no defects.
std::string ZeroLatencyProfile(int64_t sectors);

// The program as the window starts it, on the lab with a zero-latency test
// drive of `sectors` sectors (settings and logs in a temp folder).
class LabSession {
public:
    explicit LabSession(int64_t sectors);
    bool ok() const { return error.empty(); }

    TempFolder dir;
    Platform platform;
    ScriptedDialogs dialogs;
    std::unique_ptr<App> app;
    std::string error;
};

// Wires a program state to an existing platform the way the start-up does.
void StartProgram(App& a, Platform& p, ScriptedDialogs& dialogs, const std::string& home);

// One measured figure against its target.
struct Figure {
    std::string name;
    double value = 0;
    std::string unit;
    double target = 0;
    bool higherIsBetter = true;
};

// Prints "name: value unit  target >= t unit  ratio r  ok|MISSED" on one
// line; true when the target is met.
bool Report(const Figure& f);

// Peak resident memory of this process so far, in MiB (VmHWM).
double PeakMemoryMiB();

// Time taken at every `every`-th block of a scan, for the pace at the start
// and at the end without keeping one sample per block. Times are seconds on
// any one clock.
class PaceSampler {
public:
    explicit PaceSampler(uint64_t every = 1024) : every_(every) {}
    // The next block() keeps its time (the others may pass anything).
    bool due() const { return count_ % every_ == 0; }
    // Call once per block, in order, with the time the block was done.
    void block(double t) {
        if (count_ % every_ == 0) samples_.push_back(t);
        ++count_;
    }
    // Call at the end of the scan.
    void finish(double t) { last_ = t; }
    uint64_t blocks() const { return count_; }
    // From the first block to finish(): the scan without its start.
    double seconds() const { return samples_.empty() ? 0 : last_ - samples_.front(); }
    // Mean time per block over the blocks [from, to) as a fraction of all blocks.
    double secondsPerBlock(double from, double to) const;
    // The median over every sampling interval inside [from, to): each is
    // short (`every` blocks), so a scan that lost the processor to another
    // program spoils a few of them and moves the median little, where the
    // mean of a longer slice takes the whole loss.
    double typicalSecondsPerBlock(double from, double to) const;
    // The median of the means over `slices` equal parts: for a clock that
    // does not run while the program waits (processor time), where single
    // intervals are too coarse to mean anything.
    double slicedSecondsPerBlock(double from, double to, int slices = 10) const;

private:
    uint64_t every_;
    uint64_t count_ = 0;
    std::vector<double> samples_;
    double last_ = 0;
};

}  // namespace tsn::bench
