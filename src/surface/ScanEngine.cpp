#include "surface/ScanEngine.h"
#include "session/Timing.h"

#include <algorithm>
#include <iterator>

#include "device/Api.h"
#include "device/Ata.h"
#include "protocol/Ata.h"
#include "shell/Format.h"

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

void ComputeClassBounds(ScanState& s, uint16_t blockTimeBase, bool polledTiming, bool useTscTimer,
                        uint8_t udmaMode) {
    const uint32_t ab = uint32_t(s.directionFactor) * blockTimeBase;
    uint32_t m[4] = {1, 4, 10, 40};
    uint16_t factor = 1;
    if (polledTiming) {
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
        case ata::kErrAmnf: return 'A';
        case ata::kErrTk0nf: return '0';
        case ata::kErrAbrt: return '!';
        case ata::kErrIdnf: return 'S';
        case ata::kErrUnc: return 'x';
        case 0x48: return '#';
        case ata::kErrBbk: return '*';
        case 0x81: return 'D';
        default: return 'T';
    }
}

uint16_t ApiBlockStatus(const AtaResult& r) {
    if (r.code != 0) return r.code;
    return static_cast<uint16_t>(r.errnoValue & 0xFFFF);
}

std::string ResultsText(int64_t warnings, int64_t errors) {
    if (warnings == 0 && errors == 0) return "no warnings, no errors";
    return "Warnings - " + std::to_string(warnings) + ", errors - " + std::to_string(errors);
}

std::string CheckBlockSize(const DriveSession& a, uint16_t blockSizeSet) {
    if (blockSizeSet == 0) return "Block size must be at least 1 sector";
    const AtaCaps caps = SelectedAtaCaps(a);
    if (blockSizeSet <= caps.maxSectors) return {};
    if (!caps.registerPolling) {
        // The block buffer holds 1 MiB: 2048 sectors of 512 bytes, fewer larger ones.
        const int32_t most = static_cast<int32_t>(caps.maxSectors);
        if (most >= 2048)
            return "Block size " + std::to_string(blockSizeSet) +
                   " is too large: API mode carries at most 2048 sectors per block";
        return "Block size " + std::to_string(blockSizeSet) +
               " is too large: API mode carries at most " + std::to_string(most) + " sectors of " +
               std::to_string(a.ctx.sectorSize) + " bytes per block";
    }
    return "Block size " + std::to_string(blockSizeSet) +
           " is too large: a 28-bit PIO command carries at most 256 sectors";
}

ScanEngine::~ScanEngine() {
    if (worker_.joinable()) {
        {
            // Under the lock, so that a worker about to wait cannot miss it.
            std::lock_guard lk(waitMutex_);
            abandon_ = true;
        }
        waitCv_.notify_all();
        a_.scanGate.requestStop();  // a worker held by a pause would never return
        worker_.join();
    }
    stopTimer();
}

bool ScanEngine::start() {
    std::string why = CheckBlockSize(a_, s_.blockSizeSet);
    if (why.empty() && !SelectedAtaCaps(a_).registerPolling && !s_.deviceHandle)
        why = "The drive is not open";
    if (!why.empty()) {
        sink_.onLog(why, false, LogAlert);
        return false;
    }
    if (worker_.joinable()) worker_.join();
    stopTimer();
    abandon_ = false;
    s_.waitingForTimer = false;
    path_.reset();
    useMmTimer_ = SelectedAtaCaps(a_).registerPolling && !s_.useTscTimer;
    s_.scanRunning = true;
    s_.workerAlive = true;
    a_.scanGate.enter();
    if (useMmTimer_) {
        // The tick grid starts now: a timer thread that gets going late
        // still counts the ticks it missed.
        ticker_.start(*a_.clock, [this](SteadyClock::time_point due) { MmTimerTick(due); });
    }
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
        if (abandon_) {
            broken = true;
            break;
        }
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
            stopTimer();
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
    stopTimer();
    closing(broken);
}

bool ScanEngine::waitReady() { return useMmTimer_ ? waitForTimer() : waitPolling(); }

bool ScanEngine::waitPolling() {
    if (!AtaIsNotReady(a_)) return true;
    const uint64_t period = std::max<uint32_t>(a_.ctx.ticksPer100us, 1);
    const int64_t limit = int64_t(s_.timeoutMs) * 10;
    // Polls fall due on a fixed 100-us grid from the start of the wait, so
    // the time a poll itself takes does not stretch the count, and polls
    // missed while the thread was not running follow at once.
    uint64_t due = ReadTsc(a_);
    do {
        due += period;
        while (ReadTsc(a_) < due) {
        }
        if (s_.blockTime < INT32_MAX) ++s_.blockTime;
        if (a_.ctx.BreakFlag || abandon_) return false;
        if (s_.timeoutMs >= 1 && s_.blockTime > limit) {
            s_.blockTimedOut = true;
            break;
        }
    } while (AtaIsNotReady(a_));
    return true;
}

bool ScanEngine::waitForTimer() {
    // A drive that is ready at once would be found so by the first tick
    // without a count; asking now saves the wait for it.
    if (!AtaIsNotReady(a_)) return true;
    std::unique_lock lk(waitMutex_);
    waitSince_ = SteadyClock::now();
    wokenByBreak_ = false;
    s_.waitingForTimer = true;
    waitCv_.wait(lk, [this] { return !s_.waitingForTimer || abandon_; });
    s_.waitingForTimer = false;
    return !wokenByBreak_ && !abandon_;
}

void ScanEngine::MmTimerTick(SteadyClock::time_point due) {
    if (!s_.waitingForTimer) return;
    std::lock_guard lk(waitMutex_);
    if (!s_.waitingForTimer) return;
    if (a_.ctx.BreakFlag) {
        wokenByBreak_ = true;
    } else if (due < waitSince_) {
        return;  // fell due before this wait began (a late tick catching up)
    } else if (AtaIsNotReady(a_)) {
        if (s_.blockTime < INT32_MAX) ++s_.blockTime;
        if (s_.timeoutMs < 1 || s_.blockTime <= s_.timeoutMs) return;
        s_.blockTimedOut = true;
    }
    s_.waitingForTimer = false;
    waitCv_.notify_one();
}

void ScanEngine::stopTimer() { ticker_.stop(); }

bool ScanEngine::dataPhase(bool write, uint64_t& end) {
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
            end = ReadTsc(a_);
            AtaPulseSoftReset(a_);
            s_.blockTimedOut = true;
            s_.blockStatus = 0;
            return true;
        }
    }
    // The transfer's share, in the same 100-us steps as the wait.
    end = ReadTsc(a_);
    const uint64_t share = ((end - t1) / (uint64_t(a_.ctx.ticksPer100us) + 1)) >> 6;
    s_.blockTime = static_cast<int32_t>((s_.blockTime + int64_t(share)) * s_.timeFactor);
    return true;
}

bool ScanEngine::runBlock(BlockResult& r) {
    const uint8_t command = s_.mode == ScanMode::Verify ? ata::kReadVerifySectors
                            : s_.mode == ScanMode::Read ? ata::kReadSectors
                                                        : ata::kWriteSectors;
    s_.blockTime = 0;
    s_.blockTimedOut = false;
    s_.blockStatus = 0;
    s_.distortionText.clear();
    r.lba = s_.curLba;
    r.sectors = s_.blockSize;

    AtaPath& path = this->path();
    uint64_t ticks;  // from the command to the drive's ready (or the time-out)
    if (!caps_.registerPolling) {
        // The whole block is one call on the device; its time is the call's.
        auto& buffer = a_.buf->ApiBlockBuffer;
        const auto n = static_cast<uint32_t>(std::max<uint16_t>(s_.blockSize, 1));
        const bool write = command == ata::kWriteSectors;
        AtaResult res;
        bool distorted = false;
        if (write && s_.compareWrites) {
            distorted = !writeCompareBlock(path, n, res);
        } else {
            if (write) {
                const bool stamp = s_.writeLbaNumbers;
                // Zeros again after a read-back, or after stamps the user
                // has switched off since.
                if (blockDirty_ || (blockStamped_ && !stamp)) buffer.fill(0);
                blockDirty_ = false;
                blockStamped_ = stamp;
                if (stamp) StampLbaNumbers(a_, static_cast<uint16_t>(n), s_.curLba);
            }
            // A verify moves no data to the caller.
            const bool data = command != ata::kReadVerifySectors;
            const AtaCommand c = LbaCommand(command, s_.curLba, n, true,
                                            data ? buffer.data() : nullptr,
                                            data ? uint32_t(buffer.size()) : 0);
            res = path.execute(c);
        }
        ticks = res.ticks;
        s_.blockTime = static_cast<int32_t>(ticks / std::max<uint32_t>(a_.ctx.ticksPerMs, 1));
        if (distorted) {
            // The block ends here with 81h and its detail text.
        } else if (res.ok()) {
            s_.blockStatus = 0;
        } else if (res.timedOut) {
            // The host gave up on the command: a time-out, as in PIO mode.
            s_.blockTimedOut = true;
            s_.blockStatus = 0;
        } else {
            // A failed block is never counted as good, whatever it left behind.
            s_.blockStatus = ApiBlockStatus(res);
            if (s_.blockStatus == 0) s_.blockStatus = ata::kErrAbrt;
        }
        // The kernel cannot be told to give up on a request, but a block that
        // came back later than the time-out is one all the same.
        if (res.ok() && s_.timeoutMs >= 1 && s_.blockTime > s_.timeoutMs) s_.blockTimedOut = true;
    } else {
        // The ports: the command is written here and timed by polling its
        // status (or by the 1-ms timer) up to the drive's ready.
        // Asked per block: the 48-bit box is the user's to change.
        const bool ext = this->ext();
        const AtaCommand c = LbaCommand(command, s_.curLba, s_.blockSize, ext);
        // A long write sends nothing here: its sectors go one by one in the
        // data phase.
        const bool longWrite = command == ata::kWriteSectors && s_.longWriting;
        const bool sent = !longWrite && (ext || FitsLba28(s_.curLba));
        const uint64_t t0 = ReadTsc(a_);
        if (sent)
            taskFile_->issue(c.regs);
        else if (!longWrite)
            a_.clock->sleepMs(500);
        if (!waitReady()) return false;
        uint64_t t1 = ReadTsc(a_);
        if (s_.blockTimedOut) {
            // Leave the drive as it is for the defect analysis.
            if (!s_.defectoscope) AtaPulseSoftReset(a_);
            s_.blockStatus = 0;
        } else {
            if (longWrite) {
                // The block's time stays that of the wait.
                if (!longWriteBlock()) return false;
                s_.blockStatus = longStatus_;
            } else {
                // A command never sent has no data to move.
                if (sent && s_.mode != ScanMode::Verify) {
                    if (!dataPhase(s_.mode == ScanMode::Write, t1)) return false;
                }
                if (!s_.blockTimedOut) {
                    s_.blockStatus = AtaCheckError(a_);
                    if (!sent) s_.blockStatus = 0x48;  // refused: beyond 28-bit addressing
                }
            }
        }
        ticks = t1 - t0;
        if (a_.ataTrace && !longWrite) traceBlock(c, sent, ticks);
    }
    r.blockTime = s_.blockTime;
    r.timeUs = TicksToUs(ticks, a_.ctx.ticksPerMs);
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

    // A write scan takes no action: its blocks are being overwritten anyway.
    const DefectAction action =
        s_.mode == ScanMode::Write ? DefectAction::ignore : s_.defectAction.load();
    bool acted = true;
    if (action == DefectAction::ignore && s_.defectoscope && taskFile_)
        r.nonLinear = analyseBadBlock();
    else if (action == DefectAction::remap)
        r.nonLinear = remapBadSector();
    else if (action == DefectAction::erase)
        eraseBlock();
    else
        acted = false;
    // An action that wrote or moved the scan has changed what a narrowing would find.
    if (!acted && s_.narrowFailed && s_.mode != ScanMode::Write) {
        narrowFailedBlock(r);
        acted = true;
    }
    if (acted) sink_.onSector(0, -1);
}

AtaPath& ScanEngine::path() {
    if (!path_) {
        if (SelectedAtaCaps(a_).registerPolling) {
            auto ports = std::make_unique<TaskFilePath>(a_);
            taskFile_ = ports.get();
            path_ = std::move(ports);
        } else {
            taskFile_ = nullptr;
            path_ = std::make_unique<SatPath>(a_, *s_.deviceHandle);
        }
        caps_ = path_->capabilities();
        traced_.reset();
        // The ports' blocks are traced by traceBlock: the path only issues them.
        if (a_.ataTrace && !taskFile_) traced_ = std::make_unique<TracingPath>(*path_, a_.ataTrace);
    }
    return traced_ ? *traced_ : *path_;
}

// The ports' blocks are timed by the scan itself, not by the path: their
// trace line is put together here.
void ScanEngine::traceBlock(const AtaCommand& c, bool sent, uint64_t ticks) {
    AtaResult out;
    out.reached = sent;
    out.timedOut = s_.blockTimedOut;
    out.code = static_cast<uint8_t>(s_.blockStatus);
    out.completed = sent && !s_.blockTimedOut && s_.blockStatus == 0;
    out.regs.error = static_cast<uint8_t>(s_.blockStatus);
    const uint32_t bytes = c.protocol == AtaProtocol::nonData ? 0 : uint32_t(s_.blockSize) * 512;
    TraceIssued(a_, c, bytes, out, ticks);
}

void ScanEngine::closing(bool broken) {
    traced_.reset();
    path_.reset();
    s_.deviceHandle.reset();
    const int32_t warnings = s_.warningCount, errors = s_.errorCount;
    s_.resultsText = ResultsText(warnings, errors);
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
