#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "device/Api.h"
#include "surface/BlockOrder.h"

namespace tsn {

enum class ScanMode : uint8_t { Verify = 0, Read = 1, Write = 2 };
// Their names, as the CLI takes them and scan maps keep them.
constexpr const char* kScanModeNames[] = {"verify", "read", "write"};
// What happens to a bad block, by the item of the action group.
enum class DefectAction : uint8_t { ignore = 0, remap = 1, erase = 2, restore = 3 };

// Which slow blocks get a log line (classes 3 to 6) and whether bad blocks do.
struct ScanLogOptions {
    bool class3 = false;
    bool class4 = false;
    bool class5 = true;
    bool class6 = true;
    bool errors = true;
};

// The scan's shared record: filled by the start on the GUI thread, then
// owned by the worker. Position fields live in BlockWalk (base). The GUI
// changes direction or positions of a running scan only while scanGate holds
// the worker; the gate's lock hands the new values over.
struct ScanState : BlockWalk {
    ScanMode mode = ScanMode::Verify;
    int32_t timeoutMs = -1;  // -1: never
    std::chrono::system_clock::time_point randomEndTime{};
    bool defectoscope = false;
    DeviceHandle deviceHandle;  // API mode
    // Options the user may change while the scan runs; the worker reads them
    // at every bad block (the action) and every write block (the patterns).
    std::atomic<DefectAction> defectAction{DefectAction::ignore};
    std::atomic<bool> compareWrites{false};  // "DDD Enable": write 55AAh, read back, compare
    std::atomic<bool> writeLbaNumbers{false};  // "wr LBA num": the LBA stamp
    std::atomic<bool> longWriting{false};    // "Long writing"
    // A failed block's sectors are read one by one after it, once, so that
    // the map names the bad ones (not in a write scan).
    std::atomic<bool> narrowFailed{false};

    // The current block.
    int32_t blockTime = 0;
    bool blockTimedOut = false;
    uint16_t blockStatus = 0;
    char cellMark = ' ';
    std::string distortionText;
    std::atomic<bool> jumpedForward{false};
    std::atomic<bool> jumpedBack{false};

    // Time classes; the defaults match the form's labels before the first
    // computation.
    std::array<uint16_t, 6> classBounds{0, 50, 200, 500, 2000, 6000};  // [1..5]
    uint16_t timeFactor = 1;
    uint16_t directionFactor = 1;
    // Counted by the worker, cleared by "RS" at any time.
    std::array<std::atomic<int32_t>, 7> classCount{};  // [1..6]
    std::atomic<int32_t> errorCount{0};
    std::atomic<int32_t> warningCount{0};
    bool lastBlockFast = false;
    ScanLogOptions logOptions;
    std::string resultsText;

    // Run flags.
    std::atomic<bool> scanRunning{false};
    std::atomic<bool> workerAlive{false};
    std::atomic<bool> useTscTimer{false};
    // The worker waits for the 1-ms timer to find the drive ready; while it
    // is set, the timer's tick owns blockTime and blockTimedOut.
    std::atomic<bool> waitingForTimer{false};
};

}  // namespace tsn
