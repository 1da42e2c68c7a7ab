#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "device/Api.h"
#include "device/AtaPath.h"
#include "session/DriveSession.h"
#include "surface/AccessHistogram.h"
#include "surface/MsTicker.h"

namespace tsn {

// The items of the access-method group.
enum class SeekMethod : uint8_t { seek = 0, verify = 1, read = 2, bader = 3 };

// The limit in the unit the wait counts in: tenths of a millisecond when
// the ports are polled by the time-stamp counter, milliseconds otherwise.
int64_t SeekLimitUnits(int32_t limitMs, bool tenths);

// Start and end of a test after clamping to the drive (lbaCount >= 1).
struct SeekRange {
    int64_t start = 0;
    int64_t end = 0;
    bool startChanged = false;
    bool endChanged = false;
};
SeekRange ClampSeekRange(int64_t start, int64_t end, int64_t lbaCount);

// A uniform draw in 0 .. n-1 (n >= 1) without modulo bias: the 128-bit
// product's high half, with the few low values that would favour some
// results drawn again.
template <class Rng>
uint64_t UniformBelow(Rng& rng, uint64_t n) {
    unsigned __int128 m = static_cast<unsigned __int128>(rng()) * n;
    auto low = static_cast<uint64_t>(m);
    if (low < n) {
        const uint64_t threshold = (0 - n) % n;
        while (low < threshold) {
            m = static_cast<unsigned __int128>(rng()) * n;
            low = static_cast<uint64_t>(m);
        }
    }
    return static_cast<uint64_t>(m >> 64);
}

// The next LBA: Start plus a value in 0 .. End-Start-1, or Start when the
// range is one sector. End itself is reached only when it is Start.
template <class Rng>
int64_t DrawSeekLba(Rng& rng, int64_t start, int64_t end) {
    if (end <= start) return start;
    return start + static_cast<int64_t>(UniformBelow(rng, static_cast<uint64_t>(end - start)));
}

// The command a method sends: SEEK, READ VERIFY, READ SECTORS, WRITE LONG.
const char* SeekCommandName(SeekMethod m);
// The method's commands can carry `lba`: SEEK and BAD'er's READ and WRITE
// LONG have 28-bit forms only, verify and read follow `ext`.
bool SeekReaches(SeekMethod m, int64_t lba, bool ext);
// "LBA N is beyond the 28-bit addressing of SEEK (last LBA 268435455); ..."
std::string SeekBeyondText(SeekMethod m, int64_t lba);

// ", verify", ", reading" ... for the start line.
std::string SeekMethodText(int method);
// "Starting seek test: S...E LBA, verify, Timeout = 250ms"
std::string SeekStartLine(int64_t start, int64_t end, int method, int limitMs);
// The average of `count` waits summed in the wait's unit, in milliseconds
// with one decimal ("8.4"); "0.0" for no waits.
std::string SeekAverageText(uint64_t sum, uint32_t count, bool tenths);
// The text of AAMLed for slider position p and the drive's AAM value.
std::string AamLevelText(int p, uint8_t aamValue);

// How a test ended.
struct SeekEnd {
    // 0 none, 1 time-out, 2 drive error, 3 an LBA the command cannot
    // carry (nothing was sent)
    int error = 0;
    int64_t lba = 0;       // of the failed seek
    int64_t waitedMs = 0;  // a time-out's wait, whole milliseconds
    uint8_t errorReg = 0;  // a drive error's error register (or mapped status)
    SeekMethod method = SeekMethod::verify;
    bool ports = true;     // PIO mode
    bool broken = false;   // ended by Break All or a stop
    // API mode: the device would not take SEEK through pass-through.
    bool seekRefused = false;
    uint32_t seeks = 0;
    std::string averageText = "0.0";
    AccessHistogram histogram;
};
// The alert line of an ended test, empty when it ended without error.
std::string SeekErrorText(const SeekEnd& e);

// Shared between the GUI thread and the worker: filled by the start, then
// read by the worker; the GUI reads the counters for the display.
struct SeekState {
    int64_t startLba = 0;
    int64_t endLba = 0;
    bool useTscTimer = true;    // the ports: poll by the time-stamp counter
    int32_t startTemperature = -1;
    DeviceHandle deviceHandle;  // API mode
    std::atomic<int> method{1};        // SeekMethod, read at every seek
    std::atomic<int32_t> limitMs{250};  // taken over at every average
    std::atomic<bool> thermo{false};    // watch the temperature
    std::atomic<int64_t> curLba{0};
    std::atomic<uint32_t> seekCounter{0};
    std::atomic<bool> active{false};   // the worker's run condition
    std::atomic<bool> running{false};
    std::atomic<bool> waitingForTimer{false};
    // Bounds of a scripted run (0 / unset: none): the test ends without
    // error after this many seeks or at this instant.
    uint64_t seekLimit = 0;
    std::chrono::steady_clock::time_point deadline{};
};

// What the worker reports, in order; the GUI takes it without making the
// worker wait (the thermocontrol check holds the worker itself).
class SeekQueue {
public:
    struct Average {
        std::string text;
    };
    struct ThermoDue {
        std::string averageText;
    };
    using Event = std::variant<Average, ThermoDue, SeekEnd>;
    void post(Event e);
    void take(std::vector<Event>& out);
    std::function<void()> onPosted;

private:
    std::mutex m_;
    std::vector<Event> events_;
};

// The seek test's worker. The caller fills the state and clears BreakFlag
// before start(); the worker holds at the seek gate between seeks.
class SeekEngine {
public:
    SeekEngine(DriveSession& a, SeekState& s, SeekQueue& q) : a_(a), s_(s), q_(q) {}
    ~SeekEngine();
    SeekEngine(const SeekEngine&) = delete;
    SeekEngine& operator=(const SeekEngine&) = delete;

    void start();
    // Clears the run condition and wakes a worker that waits for the timer.
    void stop();
    void join();

private:
    using SteadyClock = std::chrono::steady_clock;
    struct Pass {
        int64_t waitCount = 0;  // in the wait's unit
        uint64_t us = 0;        // measured by the time-stamp counter
        bool skipped = false;   // a BAD'er pass the drive would not read
        bool broken = false;    // Break All during the wait
        bool timedOut = false;
        uint64_t ticks = 0;     // on the ports: from the command to the drive's ready
        int error = 0;
        uint8_t errorReg = 0;
        bool refused = false;   // SEEK refused by the pass-through
        bool beyond = false;    // the LBA does not fit the command: not sent
    };
    void run();
    bool portsPass(int64_t lba, SeekMethod m, Pass& p);
    bool badPass(int64_t lba, Pass& p);
    void apiPass(int64_t lba, SeekMethod m, Pass& p);
    // The method's wait on the ports; false on Break All.
    bool waitReady(Pass& p);
    bool waitPolling(Pass& p);
    // Polls `busy` every 100 us, counting the steps: 1 when it cleared, 0
    // when the steps passed `limit`, -1 on Break All or a stop.
    int pollEvery100us(bool (*busy)(DriveSession&), int64_t limit, int64_t& steps);
    bool waitForTimer(Pass& p);
    void tick(SteadyClock::time_point due);
    // Holds the worker idle for ms; false when it should end.
    bool idle(int ms);
    void traceIssued(const AtaCommand& c, const Pass& p);
    // Writes the command (and, for WRITE LONG, the sector when the drive
    // asks for it) and waits by the method's wait; false on Break All.
    bool issueTimed(const AtaCommand& c, Pass& p, bool sendLongSector);

    DriveSession& a_;
    SeekState& s_;
    SeekQueue& q_;
    std::thread worker_;
    MsTicker ticker_;
    bool usesTimer_ = false;
    int64_t limit_ = 0;  // in the wait's unit
    std::unique_ptr<AtaPath> path_;
    std::unique_ptr<TracingPath> traced_;
    TaskFilePath* ports_ = nullptr;
    std::unique_ptr<SectorScratchBlock> sector_;
    std::array<uint16_t, 260> longSector_{};  // a sector and its 8 ECC bytes

    std::mutex waitMutex_;
    std::condition_variable waitCv_;
    // Guarded by waitMutex_ while waitingForTimer is set.
    SteadyClock::time_point waitSince_{};
    int64_t waitCount_ = 0;
    bool timedOut_ = false;
    bool wokenByBreak_ = false;
    std::atomic<bool> abandon_{false};
    bool seekTaken_ = false;  // API mode: the device took a SEEK
};

}  // namespace tsn
