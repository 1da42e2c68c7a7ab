#pragma once
#include <cstdint>
#include <string>

#include "BenchSupport.h"
#include "shell/App.h"
#include "surface/ScanState.h"

namespace tsn::bench {

// How a scan is driven: the worker alone with a sink that only counts, or
// the " Tests " page's control with its display model and a consumer that
// drains it as the window would.
enum class Via { engine, control };

struct ScanOutcome {
    uint64_t blocks = 0;
    double seconds = 0;  // start click to the end of the scan
    // From the worker's end of the first block to the end of the scan as
    // the display took it: what the blocks after the first cost.
    double runSeconds() const { return pace.seconds(); }
    double cpuSeconds = 0;    // of the whole process (all threads) meanwhile
    double startSeconds = 0;  // of that, the start (checks, passport, open)
    PaceSampler pace;
    PaceSampler cpuPace;  // the same for the process's processor time
    size_t mapCells = 0;  // bytes the block map holds at the end
    std::string results;
    std::string error;
};

// A forward scan of startLba..endLba on the drive the program has selected.
ScanOutcome RunScan(App& a, Via via, ScanMode mode, int64_t startLba, int64_t endLba,
                    uint16_t blockSize);

}  // namespace tsn::bench
