#include "surface/SeekTest.h"
#include "session/Timing.h"

#include <algorithm>
#include <random>

#include "device/Ata.h"
#include "protocol/Ata.h"
#include "shell/Format.h"

namespace tsn {

int64_t SeekLimitUnits(int32_t limitMs, bool tenths) {
    const int64_t ms = std::clamp<int32_t>(limitMs, 1, 100000);
    return tenths ? ms * 10 : ms;
}

SeekRange ClampSeekRange(int64_t start, int64_t end, int64_t lbaCount) {
    SeekRange r{start, end};
    const int64_t last = std::max<int64_t>(lbaCount, 1) - 1;
    if (r.start >= last) {
        r.start = last;
        r.startChanged = true;
    }
    if (r.end > last) {
        r.end = last;
        r.endChanged = true;
    }
    if (r.end < r.start) {
        r.end = r.start;
        r.endChanged = true;
    }
    return r;
}

const char* SeekCommandName(SeekMethod m) {
    switch (m) {
        case SeekMethod::seek: return "SEEK";
        case SeekMethod::verify: return "READ VERIFY";
        case SeekMethod::read: return "READ SECTORS";
        case SeekMethod::bader: return "WRITE LONG";
    }
    return "?";
}

bool SeekReaches(SeekMethod m, int64_t lba, bool ext) {
    const bool wide = ext && (m == SeekMethod::verify || m == SeekMethod::read);
    return lba >= 0 && (wide || FitsLba28(lba));
}

std::string SeekBeyondText(SeekMethod m, int64_t lba) {
    std::string t = "LBA " + std::to_string(lba) + " is beyond the 28-bit addressing of " +
                    SeekCommandName(m) + " (last LBA 268435455)";
    if (m == SeekMethod::seek) t += "; use Verify or Read";
    if (m == SeekMethod::verify || m == SeekMethod::read) t += "; switch 48-bit access on";
    return t;
}

std::string SeekMethodText(int method) {
    switch (method) {
        case 0: return "";
        case 1: return ", verify";
        case 2: return ", reading";
        case 3: return ", writing (bader!)";
        default: return ", unknown method";
    }
}

std::string SeekStartLine(int64_t start, int64_t end, int method, int limitMs) {
    return "Starting seek test: " + std::to_string(start) + "..." + std::to_string(end) + " LBA" +
           SeekMethodText(method) + ", Timeout = " + std::to_string(limitMs) + "ms";
}

std::string SeekAverageText(uint64_t sum, uint32_t count, bool tenths) {
    if (count == 0) return "0.0";
    const uint64_t t = (tenths ? sum : sum * 10) / count;
    return std::to_string(t / 10) + "." + std::to_string(t % 10);
}

std::string AamLevelText(int p, uint8_t aamValue) {
    if (p < 128) return "OFF";
    if (p == 128) return (aamValue & 0x80) ? "MIN" : "OFF";
    if (p == 254) return "MAX";
    return std::to_string(p);
}

std::string SeekErrorText(const SeekEnd& e) {
    const std::string at = " (LBA " + std::to_string(e.lba) + ")";
    if (e.error == 1) return "Seek timeout error: " + std::to_string(e.waitedMs) + " ms!" + at;
    if (e.error == 3) return "Seek test ended, nothing sent: " + SeekBeyondText(e.method, e.lba);
    if (e.error != 2) return {};
    if (e.ports && e.method == SeekMethod::bader && e.errorReg == ata::kErrAbrt)
        return "This disk not supported long-writing!";
    return "Seek unknown error!" + at;
}

// ---------------------------------------------------------------- queue

void SeekQueue::post(Event e) {
    {
        std::lock_guard lk(m_);
        events_.push_back(std::move(e));
    }
    if (onPosted) onPosted();
}

void SeekQueue::take(std::vector<Event>& out) {
    out.clear();
    std::lock_guard lk(m_);
    out.swap(events_);
}

// ---------------------------------------------------------------- worker

SeekEngine::~SeekEngine() {
    if (worker_.joinable()) {
        {
            // Under the lock, so that a worker about to wait cannot miss it.
            std::lock_guard lk(waitMutex_);
            abandon_ = true;
        }
        waitCv_.notify_all();
        a_.seekGate.requestStop();  // a held worker would never return
        worker_.join();
    }
    ticker_.stop();
}

void SeekEngine::start() {
    abandon_ = false;
    s_.waitingForTimer = false;
    const bool ports = SelectedAtaCaps(a_).registerPolling;
    usesTimer_ = ports && !s_.useTscTimer;
    path_.reset();
    traced_.reset();
    ports_ = nullptr;
    if (ports) {
        auto p = std::make_unique<TaskFilePath>(a_);
        ports_ = p.get();
        path_ = std::move(p);
    } else {
        path_ = std::make_unique<SatPath>(a_, *s_.deviceHandle);
        if (a_.ataTrace) traced_ = std::make_unique<TracingPath>(*path_, a_.ataTrace);
    }
    if (!sector_) sector_ = std::make_unique<SectorScratchBlock>();
    s_.running = true;
    a_.seekGate.enter();
    if (usesTimer_) ticker_.start(*a_.clock, [this](MsTicker::Clock::time_point due) { tick(due); });
    worker_ = std::thread([this] { run(); });
}

void SeekEngine::stop() {
    {
        std::lock_guard lk(waitMutex_);
        s_.active = false;
    }
    waitCv_.notify_all();
}

void SeekEngine::join() {
    if (worker_.joinable()) worker_.join();
}

bool SeekEngine::idle(int ms) {
    std::unique_lock lk(waitMutex_);
    return !waitCv_.wait_for(lk, std::chrono::milliseconds(ms), [this] {
        return abandon_ || !s_.active || a_.ctx.BreakFlag;
    });
}

void SeekEngine::run() {
    const bool ports = ports_ != nullptr;
    const bool tenths = ports && !usesTimer_;
    SeekEnd end;
    end.ports = ports;
    end.method = static_cast<SeekMethod>(std::clamp(s_.method.load(), 0, 3));
    idle(20);
    std::mt19937_64 rng(ReadTsc(a_) ^
                        uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()));
    limit_ = SeekLimitUnits(s_.limitMs, tenths);
    uint64_t sum = 0;
    uint32_t inBlock = 0, thermoPasses = 0;
    uint64_t passes = 0;
    s_.seekCounter = 0;
    seekTaken_ = false;
    while (!a_.ctx.BreakFlag) {
        if (!s_.active || abandon_ || !a_.seekGate.checkpoint()) {
            end.broken = true;
            break;
        }
        int64_t lba = DrawSeekLba(rng, s_.startLba, s_.endLba);
        const auto m = static_cast<SeekMethod>(std::clamp(s_.method.load(std::memory_order_relaxed), 0, 3));
        s_.curLba.store(lba, std::memory_order_relaxed);
        Pass p;
        // An address the command cannot carry would be cut to a sector the
        // user never chose: the command is not sent and the test ends.
        const bool ext = ports ? ports_->capabilities().lba48 : true;
        if (!SeekReaches(m, lba, ext))
            p.beyond = true;
        else if (!ports)
            apiPass(lba, m, p);
        else if (m == SeekMethod::bader)
            badPass(lba, p);
        else
            portsPass(lba, m, p);
        if (p.broken) {
            end.broken = true;
            break;
        }
        if (p.refused || p.error || p.beyond) {
            end.seekRefused = p.refused;
            end.error = p.beyond ? 3 : p.refused ? 0 : p.error;
            end.lba = lba;
            end.errorReg = p.errorReg;
            end.method = m;
            end.waitedMs = tenths ? p.waitCount / 10 : p.waitCount;
            break;
        }
        ++passes;
        if (!p.skipped) {
            end.histogram.add(p.us);
            sum += uint64_t(p.waitCount);
            s_.seekCounter.fetch_add(1, std::memory_order_relaxed);
            if (++inBlock == 64) {
                end.averageText = SeekAverageText(sum, inBlock, tenths);
                // A limit changed during the test takes effect here; read
                // before the average is posted, so that a change made on
                // seeing this average counts from the next one, however
                // quickly the window answers.
                limit_ = SeekLimitUnits(s_.limitMs, tenths);
                q_.post(SeekQueue::Average{end.averageText});
                sum = 0;
                inBlock = 0;
            }
        }
        // A scripted bound counts passes: a range of sectors BAD'er has to
        // skip would otherwise never end.
        if (s_.seekLimit != 0 && passes >= s_.seekLimit) break;
        if (s_.deadline != SteadyClock::time_point{} && SteadyClock::now() >= s_.deadline) break;
        if (!p.skipped && s_.thermo.load(std::memory_order_relaxed) && ++thermoPasses > 4000) {
            thermoPasses = 0;
            // The drive rests a second; then the GUI reads its temperature
            // while the worker holds at the gate.
            if (!idle(1000)) continue;
            a_.seekGate.requestPause();
            q_.post(SeekQueue::ThermoDue{end.averageText});
        }
    }
    if (a_.ctx.BreakFlag) end.broken = true;
    ticker_.stop();
    traced_.reset();
    path_.reset();
    ports_ = nullptr;
    s_.deviceHandle.reset();
    end.seeks = s_.seekCounter;
    s_.waitingForTimer = false;
    s_.running = false;
    s_.active = false;
    q_.post(std::move(end));
    a_.seekGate.leave();
}

// ---------------------------------------------------------------- the ports

bool SeekEngine::portsPass(int64_t lba, SeekMethod m, Pass& p) {
    AtaWaitBusyClear(a_);  // whatever it finds, the command goes
    const bool ext = ports_->capabilities().lba48;
    const AtaCommand c = m == SeekMethod::seek     ? LbaCommand(ata::kSeek, lba, 1, false)
                         : m == SeekMethod::verify ? LbaCommand(ata::kReadVerifySectors, lba, 1, ext)
                                                   : LbaCommand(ata::kReadSectors, lba, 1, ext);
    if (!issueTimed(c, p, false)) return false;
    if (!p.timedOut) {
        // The data is not used, but the drive wants it taken.
        if (m == SeekMethod::read && AtaWaitBusyClear(a_) != -1 && AtaWaitDrq(a_))
            a_.ports->insw(a_.ctx.basePort, longSector_.data(), 256);
        if (const uint8_t err = AtaCheckError(a_)) {
            p.error = 2;
            p.errorReg = err;
        }
    }
    traceIssued(c, p);
    return true;
}

bool SeekEngine::issueTimed(const AtaCommand& c, Pass& p, bool sendLongSector) {
    const uint64_t t0 = ReadTsc(a_);
    ports_->issue(c.regs);
    if (sendLongSector && AtaWaitBusyClear(a_) != -1 && AtaWaitDrq(a_))
        a_.ports->outsw(a_.ctx.basePort, longSector_.data(), uint32_t(longSector_.size()));
    if (!waitReady(p)) {
        p.broken = true;
        return false;
    }
    p.ticks = ReadTsc(a_) - t0;
    p.us = uint64_t(TicksToUs(p.ticks, a_.ctx.ticksPerMs));
    if (p.timedOut) p.error = 1;
    return true;
}

bool SeekEngine::badPass(int64_t lba, Pass& p) {
    AtaWaitBusyClear(a_);
    // The sector's own data first; always 28-bit, as WRITE LONG is.
    const AtaCommand rd = LbaCommand(ata::kReadSectors, lba, 1, false);
    ports_->issue(rd.regs);
    // The read's busy time is counted in 100-us steps whatever the timer:
    // its limit is the user's milliseconds in those steps.
    int64_t steps = 0;
    const int read = pollEvery100us(&AtaIsBusy, SeekLimitUnits(s_.limitMs, true), steps);
    if (read < 0) {
        p.broken = true;
        return false;
    }
    if (read == 0) {
        // A sector the drive cannot read in time is left as it is.
        AtaPulseSoftReset(a_);
        AtaWaitBusyClear(a_);
        p.skipped = true;
        return true;
    }
    longSector_.fill(0);
    if (AtaCheckError(a_) != 0 || !AtaWaitDrq(a_)) {
        p.skipped = true;
        return true;
    }
    a_.ports->insw(a_.ctx.basePort, longSector_.data(), 256);
    // Back with WRITE LONG: the same 512 bytes and eight zero bytes in place
    // of the ECC, which leaves the sector unreadable.
    const AtaCommand wl = LongCommand(ata::kWriteLong, lba, longSector_.data());
    if (!issueTimed(wl, p, true)) return false;
    if (!p.timedOut) {
        if (const uint8_t err = AtaCheckError(a_)) {
            p.error = 2;
            p.errorReg = err;
        }
    }
    traceIssued(wl, p);
    return true;
}

bool SeekEngine::waitReady(Pass& p) { return usesTimer_ ? waitForTimer(p) : waitPolling(p); }

int SeekEngine::pollEvery100us(bool (*busy)(DriveSession&), int64_t limit, int64_t& steps) {
    const uint64_t period = std::max<uint32_t>(a_.ctx.ticksPer100us, 1);
    // Polls fall due on a fixed 100-us grid from the start of the wait.
    uint64_t due = ReadTsc(a_);
    while (busy(a_)) {
        due += period;
        while (ReadTsc(a_) < due) {
        }
        if ((a_.ctx.BreakFlag && a_.ctx.EnableBreakLoops) || abandon_ || !s_.active) return -1;
        if (++steps > limit) return 0;
    }
    return 1;
}

bool SeekEngine::waitPolling(Pass& p) {
    const int r = pollEvery100us(&AtaIsNotReady, limit_, p.waitCount);
    if (r < 0) return false;
    p.timedOut = r == 0;
    return true;
}

bool SeekEngine::waitForTimer(Pass& p) {
    // A drive ready at once needs no tick.
    if (!AtaIsNotReady(a_)) return true;
    std::unique_lock lk(waitMutex_);
    waitSince_ = SteadyClock::now();
    waitCount_ = 0;
    timedOut_ = false;
    wokenByBreak_ = false;
    s_.waitingForTimer = true;
    waitCv_.wait(lk, [this] { return !s_.waitingForTimer || abandon_ || !s_.active; });
    s_.waitingForTimer = false;
    p.waitCount = waitCount_;
    p.timedOut = timedOut_;
    return !wokenByBreak_ && !abandon_ && s_.active;
}

void SeekEngine::tick(SteadyClock::time_point due) {
    if (!s_.waitingForTimer) return;
    std::lock_guard lk(waitMutex_);
    if (!s_.waitingForTimer) return;
    if (a_.ctx.BreakFlag) {
        wokenByBreak_ = true;
    } else if (due < waitSince_) {
        return;  // fell due before this wait began (a late tick catching up)
    } else if (AtaIsNotReady(a_)) {
        if (++waitCount_ <= limit_) return;
        timedOut_ = true;
    }
    s_.waitingForTimer = false;
    waitCv_.notify_one();
}

void SeekEngine::traceIssued(const AtaCommand& c, const Pass& p) {
    if (!a_.ataTrace) return;
    AtaResult out;
    out.reached = true;
    out.timedOut = p.timedOut;
    out.code = p.errorReg;
    out.completed = !p.timedOut && p.error == 0;
    out.regs.error = p.errorReg;
    TraceIssued(a_, c, c.protocol == AtaProtocol::nonData ? 0 : c.blockBytes, out, p.ticks);
}

// ---------------------------------------------------------------- API mode

void SeekEngine::apiPass(int64_t lba, SeekMethod m, Pass& p) {
    const auto ss = static_cast<uint32_t>(a_.ctx.sectorSize);
    const uint32_t bytes = ss >= 512 && ss <= sector_->bytes.size() ? ss : 512;
    AtaCommand c;
    if (m == SeekMethod::seek && a_.id.nonAta) {
        // A device without ATA has no SEEK to pass through: nothing is sent,
        // and the test ends saying so.
        p.refused = true;
        return;
    }
    if (m == SeekMethod::seek)
        // No block call moves the heads: SEEK goes as ATA pass-through.
        c = LbaCommand(ata::kSeek, lba, 1, false);
    else if (m == SeekMethod::verify)
        c = LbaCommand(ata::kReadVerifySectors, lba, 1, true);
    else
        // The kernel's path writes nothing here: BAD'er is for the ports.
        c = LbaCommand(ata::kReadSectors, lba, 1, true, sector_->bytes.data(), bytes);
    AtaPath& path = traced_ ? *traced_ : *path_;
    const uint64_t t0 = ReadTsc(a_);
    const AtaResult r = path.execute(c);
    const uint64_t ticks = ReadTsc(a_) - t0;
    p.us = uint64_t(TicksToUs(ticks, a_.ctx.ticksPerMs));
    p.waitCount = int64_t(ticks / std::max<uint32_t>(a_.ctx.ticksPerMs, 1));
    if (!r.ok()) {
        // The first SEEK tells whether the device takes it at all.
        if (m == SeekMethod::seek && !seekTaken_) {
            p.refused = true;
            return;
        }
        p.error = 2;
        p.errorReg = r.code != 0 ? r.code : static_cast<uint8_t>(r.errnoValue & 0xFF);
        return;
    }
    if (m == SeekMethod::seek) seekTaken_ = true;
    if (p.waitCount > limit_) p.error = 1;
}

}  // namespace tsn
