#pragma once
// The drive session: what every drive function needs and nothing of a
// window. The selected drive's context and identity, the platform it runs
// on, the sector buffers, the transport options, and where the log and the
// command trace go. Both front ends own one (the window's App is one).
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/BlockDevice.h"
#include "platform/Clock.h"
#include "platform/PortIo.h"
#include "platform/SystemFacts.h"
#include "session/DriveContext.h"
#include "session/DriveIdentity.h"
#include "session/Workers.h"

namespace tsn {

enum LogKind : uint8_t { LogPlain = 0, LogInfo = 1, LogNote = 2, LogOk = 3, LogAlert = 4 };

// Process-wide sector buffers (fixed; no sector data is allocated per command).
struct SectorBuffers {
    alignas(4096) std::array<uint16_t, 260> SectorBuffer{};
    alignas(4096) std::array<uint16_t, 257> SecondSectorBuffer{};
    alignas(4096) std::array<uint32_t, 16384> DwordBuffer{};
    std::array<uint8_t, 513> SecurityBuffer{};
    // 2048 sectors of 512 bytes; page-aligned so it can serve O_DIRECT I/O.
    alignas(4096) std::array<uint8_t, 1048576> ApiBlockBuffer{};
};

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

// How commands reach the drive and how a passport is read. The window sets
// them from its Setup and Advanced boxes, the CLI from its options.
struct TransportOptions {
    bool lba48 = false;              // 48-bit commands where the drive has them ("48 bit")
    bool ignoreDrdy = false;         // a command need not wait for DRDY
    bool altStatus = true;           // readiness is read at the alternate status port
    bool identifyOnly = false;       // a passport is IDENTIFY alone: no spin-up or size probes
    bool resetBeforeIdentify = false;  // a soft reset before the passport's IDENTIFY
    bool scsiIdentifyOnly = false;   // a pass-through device is asked SCSI INQUIRY alone
    bool skipDriveType = false;      // the kernel is not asked what kind of drive it is
};

struct AtaTraceEntry;

struct DriveSession {
    DriveContext ctx;
    DriveIdentity id;
    PassportMemory psp;
    TransportOptions opt;
    std::unique_ptr<SectorBuffers> buf = std::make_unique<SectorBuffers>();
    ApiBlocks api;

    PortIo* ports = nullptr;
    Clock* clock = nullptr;
    SystemFacts* sys = nullptr;
    DeviceCatalog* catalog = nullptr;
    // Where the kernel's sysfs lives (the PCI scan without port access);
    // empty: where the platform says (the lab has a tree of its own). Tests
    // give theirs.
    std::string sysRoot;

    // Receives every log line the drive functions write (LogEvent). While
    // quietLog is above 0 the progress and success lines are left out.
    std::function<void(const std::string& text, bool replaceLast, LogKind kind)> logSink;
    int quietLog = 0;
    // Receives every ATA command the drive paths execute (--trace, tests).
    std::function<void(const AtaTraceEntry&)> ataTrace;
    // Lets the front end run its pending events during long waits on its
    // own thread (a window stays responsive; the CLI leaves it empty).
    std::function<void()> processEvents;
    // Asks the front end to show the session's state again (indicators,
    // register LEDs); called on its own thread only.
    std::function<void()> changed;
    // Sounds a tone where the front end has a speaker and its sound on.
    std::function<void(int hz, int ms)> beep;
    // A command starts (BeginCommand): the front end shows it running.
    std::function<void()> onCommandBegun;

    // Run control: the scan and the seek test run on worker threads; a
    // command of the front end's thread holds them while it talks to the
    // drive (WorkersPaused).
    WorkerGate scanGate;
    WorkerGate seekGate;
    int scanPauseCount = 0;
    bool scanPaused = false;   // the user's pause ("Pause"/"Continue")
    int workerPauseDepth = 0;  // nesting of PauseWorkers on the front end's thread

    // What the last ATA pass-through on the selected drive returned (API
    // mode), for the register LEDs: kApiRegsValid | error << 8 | status, or
    // 0 when it returned no registers. Written by whichever thread ran it.
    static constexpr uint32_t kApiRegsValid = 0x10000;
    std::atomic<uint32_t> lastApiRegs{0};
    // A pass-through on the front end's thread returned: its LEDs may show it.
    std::function<void()> onApiRegisters;
    // Counts the commands, soft resets and device selects written to the
    // task-file ports (any thread), so that the register LEDs know when the
    // error register may have changed under a status that did not.
    std::atomic<uint32_t> portCommands{0};
    std::thread::id guiThread = std::this_thread::get_id();

    DriveSession() = default;
    DriveSession(const DriveSession&) = delete;
    DriveSession& operator=(const DriveSession&) = delete;

    bool onGuiThread() const { return std::this_thread::get_id() == guiThread; }
    void pumpEvents() {
        if (processEvents && onGuiThread()) processEvents();
    }
    void notifyChanged() {
        if (changed && onGuiThread()) changed();
    }
};

inline void Beep(DriveSession& s, int hz, int ms) {
    if (s.beep) s.beep(hz, ms);
}

// Run control
void BeginCommand(DriveSession& s);
// The command is over: the stop flag as in the idle state. A command that ran
// inside the pause of a running scan or seek test leaves it to the worker,
// which only Break All stops.
void EndCommand(DriveSession& s);
void PauseWorkers(DriveSession& s);
void ResumeWorkers(DriveSession& s);

// Holds the workers while a command of the front end's thread talks to the drive.
class WorkersPaused {
public:
    explicit WorkersPaused(DriveSession& s) : s_(s) { PauseWorkers(s_); }
    ~WorkersPaused() { ResumeWorkers(s_); }
    WorkersPaused(const WorkersPaused&) = delete;
    WorkersPaused& operator=(const WorkersPaused&) = delete;

private:
    DriveSession& s_;
};

// How a line goes into the log: as a line of its own, or over the line
// before it (a progress line becoming its result).
enum class LogLine : uint8_t { add, replace };
void LogEvent(DriveSession& s, const std::string& text, LogLine line, LogKind kind);

// The alerts one step logs, so that its failure is told in its own words
// and never by an older, unrelated line of the log. Steps run on the front
// end's thread, where the log is written.
class StepAlerts {
public:
    explicit StepAlerts(DriveSession& s) : s_(s), saved_(s.logSink) {
        s_.logSink = [this](const std::string& text, bool replaceLast, LogKind kind) {
            if (kind == LogAlert) last_ = text;
            if (saved_) saved_(text, replaceLast, kind);
        };
    }
    ~StepAlerts() { s_.logSink = std::move(saved_); }
    StepAlerts(const StepAlerts&) = delete;
    StepAlerts& operator=(const StepAlerts&) = delete;
    // The newest alert of the step, or `otherwise` when it logged none.
    std::string reason(const std::string& otherwise) const { return last_.empty() ? otherwise : last_; }

private:
    DriveSession& s_;
    std::function<void(const std::string&, bool, LogKind)> saved_;
    std::string last_;
};

// A stretch of work whose progress and success lines are not logged (the
// SMART refresh repeats the same read every tick). Errors still are, each
// on a line of its own: the progress line an error would replace was never
// written.
class QuietLog {
public:
    QuietLog(DriveSession& s, bool on) : s_(s), on_(on) { s_.quietLog += on_; }
    ~QuietLog() { s_.quietLog -= on_; }
    QuietLog(const QuietLog&) = delete;
    QuietLog& operator=(const QuietLog&) = delete;

private:
    DriveSession& s_;
    int on_;
};

}  // namespace tsn
