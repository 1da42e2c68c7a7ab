#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "driveinfo/DriveIdentity.h"
#include "platform/BlockDevice.h"
#include "platform/Clock.h"
#include "platform/PortIo.h"
#include "platform/SystemFacts.h"
#include "shell/Dialogs.h"
#include "shell/DriveContext.h"
#include "shell/MainForm.h"
#include "shell/Workers.h"

namespace tsn {

// Process-wide sector buffers (fixed; no sector data is allocated per command).
struct SectorBuffers {
    alignas(4096) std::array<uint16_t, 260> SectorBuffer{};
    alignas(4096) std::array<uint16_t, 257> SecondSectorBuffer{};
    alignas(4096) std::array<uint32_t, 16384> DwordBuffer{};
    std::array<uint8_t, 513> SecurityBuffer{};
    // 2048 sectors of 512 bytes; page-aligned so it can serve O_DIRECT I/O.
    alignas(4096) std::array<uint8_t, 1048576> ApiBlockBuffer{};
};

// Everything the program keeps for its whole run: the drive context, the
// passport, the window models, the buffers and the platform it runs on.
struct VerifyScratch {
    alignas(4096) std::array<uint8_t, 1048576> bytes{};
};

// One whole sector of any size the kernel offers (up to 64 KiB), where the
// 512-byte sector buffers are too small.
struct SectorScratchBlock {
    alignas(4096) std::array<uint8_t, 65536> bytes{};
};

// Scratch blocks of API mode (commands answer per call).
struct ApiBlocks {
    // Target of verifies done by reading, where a device has no SCSI path.
    std::unique_ptr<VerifyScratch> verifyScratch;
    // Target of the one-sector operations on sectors above 512 bytes.
    std::unique_ptr<SectorScratchBlock> sectorScratch;
};

struct AtaTraceEntry;

struct App {
    DriveContext ctx;
    DriveIdentity id;
    PassportMemory psp;
    MainForm fm;
    RegisterMonitorForm ifm;
    WriteWarnForm warn;
    HelpForm help;
    std::unique_ptr<SectorBuffers> buf = std::make_unique<SectorBuffers>();
    ApiBlocks api;

    PortIo* ports = nullptr;
    Clock* clock = nullptr;
    SystemFacts* sys = nullptr;
    Dialogs* dialogs = nullptr;
    DeviceCatalog* catalog = nullptr;
    // Where the kernel's sysfs lives (the PCI scan without port access);
    // empty: where the platform says (the lab has a tree of its own). Tests
    // give theirs.
    std::string sysRoot;
    // The virtual lab's drives are not this machine's: the last device of
    // each is remembered apart, the other's number kept for the file.
    bool virtualLab = false;
    int otherApiDevice = 1;

    WorkerGate scanGate;  // ScnThread
    WorkerGate seekGate;  // SekThread
    int scanPauseCount = 0;
    bool scanPaused = false;  // the user's pause ("Pause"/"Continue")
    int workerPauseDepth = 0;  // nesting of PauseWorkers on the GUI thread
    int64_t scanStartLba = 0;  // the scan's region
    int64_t scanEndLba = 0;
    // Stops the running scan or seek test and restores their controls.
    std::function<void()> onBreakWorkers;
    std::function<void()> onBreakSeek;
    // A scan and a seek test never run together: each start ends the other
    // (true when one ran).
    std::function<bool()> stopScanForSeek;
    std::function<bool()> stopSeekForScan;
    // Recomputes the scan's time-class bounds after a passport read.
    std::function<void()> onBlockTimeBaseChanged;
    // The scan options changed other than by their own handlers (the write
    // guard): a running scan takes them over.
    std::function<void()> onScanOptionsChanged;
    // Where the scans keep their maps changed (SaveMapsChk); the window
    // gives the scan control its map options again.
    std::function<void()> onMapOptionsChanged;
    // While above 0 the log leaves out progress and success lines (QuietLog).
    int quietLog = 0;

    // Set by the front end. processEvents lets the GUI run pending events
    // during long waits on the GUI thread; changed asks the view to mirror
    // the models; logEcho receives every log write (CLI prints it).
    std::function<void()> processEvents;
    std::function<void()> changed;
    std::function<void(const LogItem&, bool replaced)> logEcho;
    // Receives every ATA command the drive paths execute (--trace, tests).
    std::function<void(const AtaTraceEntry&)> ataTrace;
    // What the last ATA pass-through on the selected drive returned (API
    // mode), for the register LEDs: kApiRegsValid | error << 8 | status, or
    // 0 when it returned no registers. Written by whichever thread ran it.
    static constexpr uint32_t kApiRegsValid = 0x10000;
    std::atomic<uint32_t> lastApiRegs{0};
    // Counts the commands, soft resets and device selects written to the
    // task-file ports (any thread), so that the register LEDs know when the
    // error register may have changed under a status that did not.
    std::atomic<uint32_t> portCommands{0};
    std::thread::id guiThread = std::this_thread::get_id();

    bool onGuiThread() const { return std::this_thread::get_id() == guiThread; }
    void pumpEvents() {
        if (processEvents && onGuiThread()) processEvents();
    }
    void notifyChanged() {
        if (changed && onGuiThread()) changed();
    }
};

}  // namespace tsn
