#include "surface/ScanEngine.h"

#include <algorithm>
#include <iterator>

#include "device/Ata.h"
#include "shell/Shell.h"

namespace tsn {

uint16_t ScanBlockTimeBase(const DriveIdentity& id, bool pioMode, ScanMode mode,
                           bool timingsByDrive) {
    // Slower transfer modes take longer for the same block.
    static constexpr uint16_t kByUdma[] = {18, 15, 12, 9, 7, 5, 4};
    uint16_t base = 5;
    if (!id.nonAta && id.udmaMode < std::size(kByUdma)) base = kByUdma[id.udmaMode];
    if (id.hpaSupported && id.nativeCount > 1 && pioMode && id.nativeCount > 242000000 &&
        id.driveFamily != 4)
        base = 3;
    // Drive-dependent timings are only known for verifying.
    if (mode != ScanMode::Verify || !timingsByDrive) base = 5;
    if (!pioMode && id.removable) base = id.lbaCount < 4096 ? 18 : 12;
    return base;
}

void SetDirectionFactor(ScanState& s) {
    const bool oneWay =
        s.direction == ScanDirection::Forward || s.direction == ScanDirection::Reverse;
    s.directionFactor = oneWay ? 1 : 2;  // seeks between blocks cost time
}

void ComputeClassBounds(ScanState& s, uint16_t blockTimeBase, bool pioMode, bool useTscTimer,
                        uint8_t udmaMode) {
    const uint32_t ab = uint32_t(s.directionFactor) * blockTimeBase;
    uint32_t m[4] = {1, 4, 10, 40};
    uint16_t factor = 1;
    if (pioMode) {
        // Slower transfer modes need more room in class 4.
        m[3] = udmaMode == 0 ? 20 : 40;
        if (useTscTimer) {
            for (auto& x : m) x *= 10;
            factor = 10;
        }
    }
    for (int i = 0; i < 4; ++i) s.classBounds[size_t(i + 1)] = static_cast<uint16_t>(m[i] * ab);
    s.classBounds[5] = 6000;
    s.timeFactor = factor;
}

int TimeClass(const ScanState& s, int32_t blockTime) {
    for (int c = 1; c <= 5; ++c)
        if (blockTime < s.classBounds[size_t(c)]) return c;
    return 6;
}

char MarkForStatus(uint16_t status) {
    switch (status) {
        case 0x01: return 'A';
        case 0x02: return '0';
        case 0x04: return '!';
        case 0x10: return 'S';
        case 0x40: return 'x';
        case 0x48: return '#';
        case 0x80: return '*';
        case 0x81: return 'D';
        default: return 'T';
    }
}

uint16_t ApiBlockStatus(const App& a) {
    if (a.api.lastStatus != 0) return a.api.lastStatus;
    return static_cast<uint16_t>(a.api.lastErrno & 0xFFFF);
}

std::string CheckBlockSize(const App& a, uint16_t blockSizeSet) {
    if (blockSizeSet == 0) return "Block size must be at least 1 sector";
    if (!a.ctx.pioMode && blockSizeSet > 2048)
        return "Block size " + std::to_string(blockSizeSet) +
               " is too large: API mode carries at most 2048 sectors per block";
    if (a.ctx.pioMode && !a.ctx.lba48 && blockSizeSet > 256)
        return "Block size " + std::to_string(blockSizeSet) +
               " is too large: a 28-bit PIO command carries at most 256 sectors";
    return {};
}

ScanEngine::~ScanEngine() {
    if (worker_.joinable()) {
        a_.scanGate.requestStop();  // a worker held by a pause would never return
        worker_.join();
    }
}

bool ScanEngine::start() {
    std::string why = CheckBlockSize(a_, s_.blockSizeSet);
    if (why.empty() && !a_.ctx.pioMode && !s_.deviceHandle) why = "The drive is not open";
    if (!why.empty()) {
        sink_.onLog(why, false, LogAlert);
        return false;
    }
    if (worker_.joinable()) worker_.join();
    s_.scanRunning = true;
    s_.workerAlive = true;
    a_.scanGate.enter();
    worker_ = std::thread([this] { run(); });
    return true;
}

void ScanEngine::join() {
    if (worker_.joinable()) worker_.join();
}

void ScanEngine::run() {
    std::mt19937_64 rng;
    bool broken = false;
    for (;;) {
        if (!s_.workerAlive) break;
        // A Break All that came after the last block's check still ends
        // the scan with its results line; only a paused worker is dropped.
        if (a_.ctx.BreakFlag && !a_.scanGate.paused()) {
            broken = true;
            break;
        }
        // The only place a pause holds the worker: no command is in flight.
        if (!a_.scanGate.checkpoint()) {
            // Dropped while paused: nothing more reaches the drive and no
            // results line is written.
            s_.deviceHandle.reset();
            s_.scanRunning = false;
            s_.workerAlive = false;
            a_.scanGate.leave();
            return;
        }
        // Only a random walk draws; seeding costs more than an instant block.
        if (s_.direction == ScanDirection::Random) rng.seed(ReadTsc(a_));
        PlaceBlock(s_, rng);
        BlockResult r;
        if (!runBlock(r)) {
            broken = true;
            break;
        }
        if (s_.blockStatus == 0 && !s_.blockTimedOut)
            classify(r);
        else
            handleBad(r);
        if (s_.jumpedForward)
            s_.cellMark = '>';
        else if (s_.jumpedBack)
            s_.cellMark = '<';
        r.cellMark = s_.cellMark;
        r.direction = s_.direction;
        r.fwdLba = s_.fwdLba;
        r.backLba = s_.backLba;
        r.fast = s_.lastBlockFast;
        r.tsc = ReadTsc(a_);
        s_.jumpedForward = false;
        s_.jumpedBack = false;
        sink_.onBlock(r);
        if (a_.ctx.BreakFlag) {
            broken = true;
            break;
        }
        if (s_.direction == ScanDirection::Random) {
            // Date and time, so that a scan running across midnight ends.
            if (std::chrono::system_clock::now() >= s_.randomEndTime) break;
            continue;
        }
        if (!AdvanceBlock(s_)) break;
    }
    closing(broken);
}

bool ScanEngine::waitReady() {
    const bool tsc = s_.useTscTimer;
    while (AtaIsNotReady(a_)) {
        if (tsc)
            Delay100us(a_);
        else
            a_.clock->sleepMs(1);
        ++s_.blockTime;
        if (a_.ctx.BreakFlag) return false;
        const int64_t limit = tsc ? int64_t(s_.timeoutMs) * 10 : s_.timeoutMs;
        if (s_.timeoutMs >= 1 && s_.blockTime > limit) {
            s_.blockTimedOut = true;
            break;
        }
    }
    return true;
}

bool ScanEngine::dataPhase(bool write) {
    const uint64_t t1 = ReadTsc(a_);
    for (int i = 0; i < s_.blockSize; ++i) {
        if (a_.ctx.BreakFlag && a_.ctx.EnableBreakLoops) return false;
        if (AtaWaitDrq(a_)) {
            if (write)
                AtaWriteSectorData32(a_);
            else
                AtaReadSectorData32(a_);
        }
        if (AtaWaitBusyClear(a_) == -1) {
            AtaPulseSoftReset(a_);
            s_.blockTimedOut = true;
            s_.blockStatus = 0;
            return true;
        }
    }
    // The transfer's share, in the same 100-us steps as the wait.
    const uint64_t share = ((ReadTsc(a_) - t1) / (uint64_t(a_.ctx.ticksPer100us) + 1)) >> 6;
    s_.blockTime = static_cast<int32_t>((s_.blockTime + int64_t(share)) * s_.timeFactor);
    return true;
}

bool ScanEngine::runBlock(BlockResult& r) {
    const uint8_t command = s_.mode == ScanMode::Verify ? 0x40
                            : s_.mode == ScanMode::Read ? 0x20
                                                        : 0x30;
    s_.blockTime = 0;
    s_.blockTimedOut = false;
    s_.blockStatus = 0;
    s_.distortionText.clear();
    r.lba = s_.curLba;
    r.sectors = s_.blockSize;

    const uint64_t t0 = ReadTsc(a_);
    bool ok = AtaSendLbaCommand(a_, s_.deviceHandle.get(), s_.blockSize, command, s_.curLba);
    if (!a_.ctx.pioMode) {
        s_.blockTime =
            static_cast<int32_t>((ReadTsc(a_) - t0) / std::max<uint32_t>(a_.ctx.ticksPerMs, 1));
        s_.blockStatus = ok ? 0 : ApiBlockStatus(a_);
    } else {
        if (!waitReady()) return false;
        if (s_.blockTimedOut) {
            // Leave the drive as it is for the defect analysis.
            if (!s_.defectoscope) AtaPulseSoftReset(a_);
            s_.blockStatus = 0;
        } else {
            if (s_.mode != ScanMode::Verify) {
                if (!dataPhase(s_.mode == ScanMode::Write)) return false;
                ok = true;
            }
            if (!s_.blockTimedOut) {
                s_.blockStatus = AtaCheckError(a_);
                if (!ok) s_.blockStatus = 0x48;  // refused: beyond 28-bit addressing
            }
        }
    }
    r.blockTime = s_.blockTime;
    r.timedOut = s_.blockTimedOut;
    r.status = s_.blockStatus;
    return true;
}

void ScanEngine::classify(BlockResult& r) {
    const int c = TimeClass(s_, s_.blockTime);
    r.timeClass = c;
    s_.cellMark = char('0' + c);
    ++s_.classCount[size_t(c)];
    s_.lastBlockFast = c <= 2;
    const bool logIt[] = {false,
                          false,
                          false,
                          s_.logOptions.class3,
                          s_.logOptions.class4,
                          s_.logOptions.class5,
                          s_.logOptions.class6};
    if (c < 3 || !logIt[c] || s_.defectoscope) return;
    std::string text = c >= 5 ? "Warning! Block start at " : "Block start at ";
    text += std::to_string(s_.curLba) + " = " +
            std::to_string(s_.blockTime / std::max<uint16_t>(s_.timeFactor, 1)) + " ms";
    sink_.onLog(text, false, LogAlert);
    ++s_.warningCount;
}

void ScanEngine::handleBad(BlockResult& r) {
    r.timeClass = 0;
    s_.lastBlockFast = false;
    if (!s_.defectoscope) {
        const std::string at = "Block " + std::to_string(s_.curLba);
        if (s_.blockStatus == 0x81)
            sink_.onLog(at + " - data distortion! " + s_.distortionText, false, LogAlert);
        else if (s_.logOptions.errors)
            sink_.onLog(at + ErrorRegisterText(s_.blockStatus), false, LogAlert);
        ++s_.errorCount;
    }
    s_.cellMark = MarkForStatus(s_.blockStatus);
}

void ScanEngine::closing(bool broken) {
    s_.deviceHandle.reset();
    const int32_t warnings = s_.warningCount, errors = s_.errorCount;
    s_.resultsText = warnings == 0 && errors == 0 ? "no warnings, no errors"
                                                  : "Warnings - " + std::to_string(warnings) +
                                                        ", errors - " + std::to_string(errors);
    ScanSummary sum;
    sum.broken = broken;
    sum.lastLba = s_.curLba;
    sum.warningCount = warnings;
    sum.errorCount = errors;
    sum.resultsText = s_.resultsText;
    s_.scanRunning = false;
    s_.workerAlive = false;
    sink_.onEnd(sum);
    a_.scanGate.leave();
}

}  // namespace tsn
