/*
 * Simulates the SMART side of a drive: attributes, temperature, self-tests, off-line scans and the
 * self-test log. Time enters through advance(), which turns wall time into drive time and lets
 * step() move the temperature, the clock and the running routine, in that order. execute() starts
 * or aborts routines; background ones progress in later steps, while a captive one is decided at
 * once and can still be rewritten by softReset(). Unreadable sectors found or reported gather in
 * pending_, and refresh() derives the attribute values from that and the counters. data() and
 * thresholds() only pack the current state into sealed 512-byte blocks.
 */
#include "lab/SmartModel.h"

#include <algorithm>
#include <cmath>

#include "protocol/Ata.h"

namespace tsn::lab {

namespace {

constexpr double kHeatSecondsPerDegree = 10;  // of media activity
constexpr double kCoolSecondsPerDegree = 20;  // of idle time
constexpr int kSparesPerPoint = 10;           // reallocations per point of attribute 5
// Floor for the time scale, which advance() divides by.
constexpr double kMinScale = 1e-9;

constexpr uint8_t kOffDone = 0x02, kOffRunning = 0x03, kOffAborted = 0x05;
constexpr uint8_t kTestOk = 0x0, kTestAborted = 0x1, kTestInterrupted = 0x2, kTestReadFailure = 0x7,
                  kTestRunning = 0xF;


// Remaining work in tenths, as byte 363 carries it.
uint8_t Tenths(double reached, uint8_t floor) {
    const double left = std::ceil((1 - std::clamp(reached, 0.0, 1.0)) * 10 - 1e-9);
    return static_cast<uint8_t>(std::clamp<int>(static_cast<int>(left), floor, 9));
}

// Keeps normalised values within 1 to 253, so a large count cannot wrap the byte: 100 - 300 gives
// 1.
uint8_t ClampValue(int64_t v) { return static_cast<uint8_t>(std::clamp<int64_t>(v, 1, 253)); }

// Rounds up to whole minutes and never gives 0: 90,000 ms becomes 2, and anything over 255 minutes
// stays at 255.
uint8_t PollMinutes(double ms) {
    return static_cast<uint8_t>(std::clamp(std::ceil(ms / 60'000), 1.0, 255.0));
}

}  // namespace

SmartModel::SmartModel(const SmartSettings& settings, int64_t capacity, Clock::time_point now)
    : settings_(settings), capacity_(capacity), lastWall_(now) {
    for (const SmartAttributeSetting& s : settings_.attributes) {
        attributes_.push_back({s, s.current, s.worst, s.raw});
        // The raw value of attribute 194 holds the current temperature in its low byte, the
        // minimum in bits 32 to 39 and the maximum in bits 40 to 47. Raw 2D120000001Eh thus means
        // 30 degrees now, 18 lowest and 45 highest. A zero minimum counts as not given and becomes
        // the current temperature.
        if (s.id == 194 && (s.raw & 0xFF) != 0) {
            temperature_ = ambient_ = static_cast<double>(s.raw & 0xFF);
            const int lo = static_cast<int>((s.raw >> 32) & 0xFF), hi = static_cast<int>((s.raw >> 40) & 0xFF);
            minTemperature_ = lo != 0 ? std::min(lo, temperature()) : temperature();
            maxTemperature_ = std::max(hi, temperature());
        }
    }
    // Also covers settings without attribute 194, so the range always contains the starting
    // temperature.
    if (minTemperature_ > temperature()) minTemperature_ = temperature();
    if (maxTemperature_ < temperature()) maxTemperature_ = temperature();
    load_ = settings_.loadTemperature > 0 ? settings_.loadTemperature : ambient_ + 12;
    // step() warms towards load_ and cools towards ambient_, so load_ must not lie below ambient_.
    load_ = std::max(load_, ambient_);
    log_.revision.set(1);
    refresh();
}

// A clock that stands still or goes back counts as no time, and lastWall_ keeps the latest time
// seen, so no span is counted twice. The scale is wall seconds per drive second: at 0.01, one wall
// second is 100 drive seconds. The step runs even for zero time and so still settles routines and
// attributes.
void SmartModel::advance(Clock::time_point now, const LbaRanges& unc) {
    const double wall = now > lastWall_ ? std::chrono::duration<double>(now - lastWall_).count() : 0;
    lastWall_ = std::max(lastWall_, now);
    step(wall / scale_, unc);
}

// The whole span since the last advance() is converted at the scale in force at the next one. Call
// advance() first if the time already passed is to count at the old scale.
void SmartModel::setTimeScale(double scale) { scale_ = std::max(scale, kMinScale); }

void SmartModel::setAutoOffline(bool on) { autoOffline_ = on; }

// While a routine runs the byte is plain 03h. Otherwise bit 7 shows the automatic off-line
// setting, so a completed scan with it on reads 82h.
uint8_t SmartModel::offlineStatus() const {
    if (offlineState_ == kOffRunning) return kOffRunning;
    return static_cast<uint8_t>(offlineState_ | (autoOffline_ ? 0x80 : 0x00));
}

int SmartModel::temperature() const { return static_cast<int>(std::lround(temperature_)); }

// Refreshing at once lets the extremes and the worst value of attribute 194 record this
// temperature before later steps drift away from it.
void SmartModel::setTemperature(int celsius) {
    temperature_ = celsius;
    refresh();
}

double SmartModel::progress(const Routine& r) const {
    // A routine without a duration is complete at once; this also avoids dividing by zero.
    if (r.duration <= 0) return 1;
    // Drive time is a large sum of steps: an end reached to the microsecond is reached.
    const double elapsed = driveSeconds_ - r.start;
    return elapsed >= r.duration - 1e-6 ? 1 : elapsed / r.duration;
}

// Takes drive seconds. Activity is measured against the old driveSeconds_, so the clock moves only
// after the temperature; the routines then need the new clock, and refresh() comes last to publish
// what they found.
void SmartModel::step(double seconds, const LbaRanges& unc) {
    // A running scan keeps the heads busy for the part of the step it covers.
    double scanning = 0;
    for (const Routine* r : {&selfTest_, &offline_}) {
        if (r->kind == Kind::none) continue;
        // Overlap of this step with the routine's own span. A scan with 40 seconds left in a
        // 100-second step counts 40 busy seconds.
        const double from = std::max(driveSeconds_, r->start);
        const double to = std::min(driveSeconds_ + seconds, r->start + r->duration);
        scanning = std::max(scanning, std::max(0.0, to - from));
    }
    const double busy = busySeconds_ + scanning;
    // Activity stored by captive runs is used up by one step, or it would heat the drive again in
    // the next.
    busySeconds_ = 0;
    // Stored activity can exceed the step, hence the floor at zero.
    const double idle = std::max(0.0, seconds - busy);
    // From 30 degrees with ambient 30 and load 42, 40 busy seconds add 4 and 60 idle seconds then
    // take away 3, leaving 31. Each move stops at its target, so a long step cannot overshoot.
    if (temperature_ < load_) temperature_ = std::min(load_, temperature_ + busy / kHeatSecondsPerDegree);
    if (temperature_ > ambient_) temperature_ = std::max(ambient_, temperature_ - idle / kCoolSecondsPerDegree);
    // Set below the start temperature (AtaDrive::setTemperature), an idle
    // drive warms back up to it at the same pace.
    if (temperature_ < ambient_) temperature_ = std::min(ambient_, temperature_ + idle / kCoolSecondsPerDegree);
    driveSeconds_ += seconds;

    updateSelfTest(unc);
    updateOffline(unc);
    refresh();
}

// The outcome follows from the first unreadable sector in the scanned range and the share of the
// test needed to reach it. With the bad sector at LBA 499 of 1000, the test fails once half its
// time has passed, with status 75h: read failure, five tenths left.
void SmartModel::updateSelfTest(const LbaRanges& unc) {
    if (selfTest_.kind == Kind::none) return;
    const double p = progress(selfTest_);
    const int64_t bad = FirstIn(unc, 0, selfTest_.scanCount);
    // Must come before the completion test: one long step can jump from the start to the end, and
    // a bad sector on the way still has to fail the test.
    if (bad >= 0) {
        const double reach = double(bad + 1) / double(selfTest_.scanCount);
        if (p >= reach) {
            AddRange(pending_, bad, bad);
            log(selfTest_.subcommand, static_cast<uint8_t>(kTestReadFailure << 4 | Tenths(reach, 0)), bad);
            // log() has just made this entry the newest, so the status byte and the log agree.
            selfTestStatus_ = log_.entries[log_.newest - 1].status;
            selfTest_.kind = Kind::none;
            return;
        }
    }
    if (p >= 1) {
        selfTestStatus_ = kTestOk << 4;
        log(selfTest_.subcommand, selfTestStatus_, -1);
        selfTest_.kind = Kind::none;
        return;
    }
    selfTestStatus_ = static_cast<uint8_t>(kTestRunning << 4 | Tenths(p, 1));
}

// Looks only at the sectors between the frontier and the point reached now, so each is counted
// once however the time is cut into steps. Unlike a self-test, the scan goes on past unreadable
// sectors.
void SmartModel::updateOffline(const LbaRanges& unc) {
    if (offline_.kind == Kind::none) return;
    const double p = std::min(progress(offline_), 1.0);
    const int64_t to = std::min(capacity_, static_cast<int64_t>(p * double(capacity_)));
    for (int64_t pos = offline_.frontier; pos < to;) {
        const int64_t bad = FirstIn(unc, pos, to - pos);
        if (bad < 0) break;
        // Ranges map a first LBA to an inclusive last one, so the entry before upper_bound is the
        // one holding bad. With 400 to 599 unreadable and the scan at 500, this step records 400
        // to 499 and the next resumes at 500.
        const int64_t hi = std::min(std::prev(unc.upper_bound(bad))->second, to - 1);
        AddRange(pending_, bad, hi);
        offline_.found += hi - bad + 1;
        pos = hi + 1;
    }
    offline_.frontier = std::max(offline_.frontier, to);
    if (p >= 1) {
        // Replaces the count of the previous scan and does not add to it. An aborted scan never
        // gets here, so attribute 198 keeps the last completed result.
        offlineUnc_ = offline_.found;
        stopOffline(kOffDone);
    }
}

// Does nothing when no test runs, which lets callers use it without checking. Otherwise the ended
// test is logged without a failing LBA.
void SmartModel::stopSelfTest(uint8_t code, double reached) {
    if (selfTest_.kind == Kind::none) return;
    selfTestStatus_ = static_cast<uint8_t>(code << 4 | Tenths(reached, 0));
    log(selfTest_.subcommand, selfTestStatus_, -1);
    selfTest_.kind = Kind::none;
}

void SmartModel::stopOffline(uint8_t state) {
    if (offline_.kind == Kind::none) return;
    offlineState_ = state;
    offline_.kind = Kind::none;
}

// Bit 7 only selects captive mode and is masked off, so both modes take equally long. Settings are
// in milliseconds, and an unknown routine gives 0.
double SmartModel::testSeconds(uint8_t subcommand) const {
    switch (subcommand & 0x7F) {
    case ata::kSmartOfflineRoutine: return settings_.offlineMs / 1000;
    case ata::kSmartShortSelfTest: return settings_.shortTestMs / 1000;
    case ata::kSmartExtendedSelfTest: return settings_.extendedTestMs / 1000;
    case ata::kSmartConveyanceSelfTest: return settings_.conveyanceTestMs / 1000;
    }
    return 0;
}

int64_t SmartModel::scanCount(uint8_t subcommand) const {
    const uint8_t kind = subcommand & 0x7F;
    if (kind == ata::kSmartOfflineRoutine || kind == ata::kSmartExtendedSelfTest) return capacity_;
    // The short and conveyance tests cover the first hundredth of the disk and at least one
    // sector: 250 sectors give 2, and 50 give 1.
    return std::max<int64_t>(1, capacity_ / 100);
}

// Abort and the off-line routine are accepted whatever selfTests says. Other subcommands must be
// known and enabled, and are turned down before a running routine is disturbed.
SmartModel::Start SmartModel::execute(uint8_t subcommand, bool selfTests, Clock::time_point now,
                                      const LbaRanges& unc) {
    Start out;
    const uint8_t kind = subcommand & 0x7F;
    const bool captive = (subcommand & ata::kSmartCaptive) != 0;
    if (subcommand == ata::kSmartAbortSelfTest) {
        stopSelfTest(kTestAborted, progress(selfTest_));
        out.accepted = true;
        return out;
    }
    if (subcommand == ata::kSmartOfflineRoutine) {
        stopSelfTest(kTestAborted, progress(selfTest_));
        // A fresh Routine resets the frontier and the count, so a repeated command restarts the
        // scan from LBA 0.
        offline_ = Routine{Kind::offline, subcommand, driveSeconds_,
                           testSeconds(ata::kSmartOfflineRoutine), capacity_, 0, 0};
        offlineState_ = kOffRunning;
        out.accepted = true;
        return out;
    }
    const bool known = kind == ata::kSmartShortSelfTest || kind == ata::kSmartExtendedSelfTest ||
                       (kind == ata::kSmartConveyanceSelfTest && settings_.conveyanceTestMs > 0);
    if (!selfTests || !known) return out;

    // The old test must be stopped and logged before selfTest_ is overwritten, or it would vanish
    // without a log entry.
    stopSelfTest(kTestAborted, progress(selfTest_));
    stopOffline(kOffAborted);
    Routine r{Kind::selfTest, subcommand, driveSeconds_, testSeconds(subcommand), scanCount(subcommand), 0, 0};
    out.accepted = true;
    if (!captive) {
        selfTest_ = r;
        // F9h, running with nine tenths left, is set at once so that a status read before the next
        // step already shows the test.
        selfTestStatus_ = static_cast<uint8_t>(kTestRunning << 4 | 9);
        return out;
    }
    // Captive: the whole run happens inside the command.
    const int64_t bad = FirstIn(unc, 0, r.scanCount);
    double reach = 1;
    if (bad >= 0) {
        // A failing run ends at the bad sector, so only that share of the duration is spent.
        reach = double(bad + 1) / double(r.scanCount);
        AddRange(pending_, bad, bad);
        log(subcommand, static_cast<uint8_t>(kTestReadFailure << 4 | Tenths(reach, 0)), bad);
        out.captiveFailed = true;
    } else {
        log(subcommand, kTestOk << 4, -1);
    }
    selfTestStatus_ = log_.entries[log_.newest - 1].status;
    const double seconds = reach * r.duration;
    // Heat is not applied here; the next step takes these seconds as activity.
    busySeconds_ += seconds;
    // Drive seconds become wall time for the caller. A 120-second test that fails halfway takes 60
    // drive seconds, or 0.6 wall seconds at scale 0.01.
    out.captiveWall = std::chrono::nanoseconds(static_cast<int64_t>(std::llround(seconds * scale_ * 1e9)));
    // Kept so that softReset() can tell whether the run would still be under way and how far it
    // had come.
    captive_ = Captive{true, now, now + out.captiveWall, reach, subcommand};
    return out;
}

// A background test is ended as interrupted, while an off-line routine carries on. For a captive
// run the outcome was already logged at its start, so a reset before wallEnd rewrites that entry
// in place. With reach 0.5 and half the wall time gone, 0.25 was done and the status becomes 28h.
void SmartModel::softReset(Clock::time_point now) {
    stopSelfTest(kTestInterrupted, progress(selfTest_));
    if (captive_.active && now < captive_.wallEnd) {
        const double part = std::chrono::duration<double>(now - captive_.wallStart) /
                            std::chrono::duration<double>(captive_.wallEnd - captive_.wallStart);
        selfTestStatus_ = static_cast<uint8_t>(kTestInterrupted << 4 | Tenths(part * captive_.reach, 0));
        SelfTestDescriptor& e = log_.entries[log_.newest - 1];
        e.status = selfTestStatus_;
        // The run never got to the bad sector, so the LBA logged in advance is withdrawn.
        e.failingLba.set(0xFFFFFFFF);
    }
    captive_.active = false;
}

void SmartModel::powerCycled() {
    ++powerCycles_;
    refresh();
}

void SmartModel::log(uint8_t subcommand, uint8_t status, int64_t failingLba) {
    // Steps through 1 to 21: an empty log goes from 0 to 1, and 21 % 21 + 1 returns to 1,
    // overwriting the oldest entry.
    log_.newest = static_cast<uint8_t>(log_.newest % log_.entries.size() + 1);
    SelfTestDescriptor& e = log_.entries[log_.newest - 1];
    e = SelfTestDescriptor{};
    e.subcommand = subcommand;
    e.status = status;
    // Adds the hours the drive had at the start, from attribute 9, so log entries and that
    // attribute share one clock. The field keeps the low 16 bits.
    uint64_t hours = static_cast<uint64_t>(driveSeconds_ / 3600);
    for (const Attribute& a : attributes_)
        if (a.start.id == 9) hours += a.start.raw;
    e.lifeHours.set(hours);
    e.failingLba.set(failingLba >= 0 ? static_cast<uint64_t>(failingLba) : 0xFFFFFFFF);
}

// The counter rises with each report, even for the same LBA, while pending_ holds sectors as
// ranges; attributes 187 and 197 can therefore differ.
void SmartModel::reportedUnreadable(int64_t lba) {
    ++reportedUnc_;
    AddRange(pending_, lba, lba);
    refresh();
}

// Both ends are inclusive: 10 to 19 adds ten sectors, which costs attributes 5 and 196 one point.
// Replaced sectors are no longer pending.
void SmartModel::reallocated(int64_t first, int64_t last) {
    reallocated_ += last - first + 1;
    RemoveRange(pending_, first, last);
    refresh();
}

// A successful rewrite clears the pending state without using up spares.
void SmartModel::rewritten(int64_t first, int64_t last) {
    RemoveRange(pending_, first, last);
    refresh();
}

int64_t SmartModel::pendingCount() const {
    int64_t n = 0;
    for (const auto& [first, last] : pending_) n += last - first + 1;
    return n;
}

// Living attributes follow the drive; the others keep their start values.
void SmartModel::refresh() {
    const int t = temperature();
    minTemperature_ = std::min(minTemperature_, t);
    maxTemperature_ = std::max(maxTemperature_, t);
    for (Attribute& a : attributes_) {
        const SmartAttributeSetting& s = a.start;
        switch (s.id) {
        case 5:
        case 196:
            a.raw = s.raw + static_cast<uint64_t>(reallocated_);
            // Integer division: from 100, 25 reallocations leave 98, and the first nine cost
            // nothing.
            a.current = ClampValue(s.current - reallocated_ / kSparesPerPoint);
            break;
        case 9: a.raw = s.raw + static_cast<uint64_t>(driveSeconds_ / 3600); break;
        case 12: a.raw = s.raw + static_cast<uint64_t>(powerCycles_); break;
        case 187:
            a.raw = s.raw + static_cast<uint64_t>(reportedUnc_);
            a.current = ClampValue(s.current - reportedUnc_);
            break;
        case 194:
            // The same layout the constructor reads, so these raw values can serve as start
            // settings.
            a.raw = static_cast<uint64_t>(t & 0xFF) | static_cast<uint64_t>(minTemperature_ & 0xFF) << 32 |
                    static_cast<uint64_t>(maxTemperature_ & 0xFF) << 40;
            a.current = ClampValue(100 - t);
            break;
        case 197: a.raw = s.raw + static_cast<uint64_t>(pendingCount()); break;
        case 198: a.raw = s.raw + static_cast<uint64_t>(offlineUnc_); break;
        default: break;
        }
        // The raw field of the data block has six bytes.
        a.raw &= (uint64_t{1} << 48) - 1;
        // Only ever falls, even when the current value recovers, as it does when the drive cools
        // down.
        a.worst = std::min(a.worst, a.current);
    }
}

bool SmartModel::thresholdExceeded() const {
    for (const Attribute& a : attributes_)
        if ((a.start.flags & 0x0001) && a.start.threshold != 0 && a.current <= a.start.threshold) return true;
    return false;
}

SmartDataBlock SmartModel::data() const {
    SmartDataBlock b{};
    b.revision.set(0x0010);
    // Attributes beyond the 30 slots are left out, and unused slots keep ID 0.
    for (size_t i = 0; i < attributes_.size() && i < b.attributes.size(); ++i) {
        const Attribute& a = attributes_[i];
        SmartAttributeEntry& e = b.attributes[i];
        e.id = a.start.id;
        e.flags.set(a.start.flags);
        e.current = a.current;
        e.worst = a.worst;
        e.raw.set(a.raw);
    }
    b.offlineStatus = offlineStatus();
    b.selfTestStatus = selfTestStatus_;
    b.offlineSeconds.set(static_cast<uint64_t>(std::min(65535.0, std::ceil(settings_.offlineMs / 1000))));
    // Execute off-line immediate, automatic off-line, suspend on new command,
    // off-line read scan, self-tests, conveyance.
    b.offlineCapability = 0x1B | (settings_.conveyanceTestMs > 0 ? 0x20 : 0x00);
    b.smartCapability.set(0x0003);  // saves before power saving, autosave timer
    b.errorLogCapability = 0x01;
    b.shortPollMinutes = PollMinutes(settings_.shortTestMs);
    const uint8_t extended = PollMinutes(settings_.extendedTestMs);
    b.extendedPollMinutes = extended;
    // Above 254 minutes the byte becomes FFh and the word carries the time: 300 minutes gives FFh
    // and 300.
    if (settings_.extendedTestMs / 60'000 > 254) {
        b.extendedPollMinutes = 0xFF;
        b.extendedPollWord.set(static_cast<uint64_t>(std::min(65535.0, std::ceil(settings_.extendedTestMs / 60'000))));
    }
    if (settings_.conveyanceTestMs > 0) b.conveyancePollMinutes = PollMinutes(settings_.conveyanceTestMs);
    // Must stay last, as any later change would break the checksum.
    SealSmartBlock(b);
    return b;
}

SmartThresholdBlock SmartModel::thresholds() const {
    SmartThresholdBlock b{};
    b.revision.set(0x0010);
    // Walks the attributes in the same order as data(), so slot i describes the same attribute in
    // both blocks.
    for (size_t i = 0; i < attributes_.size() && i < b.entries.size(); ++i) {
        b.entries[i].id = attributes_[i].start.id;
        b.entries[i].threshold = attributes_[i].start.threshold;
    }
    SealSmartBlock(b);
    return b;
}

}  // namespace tsn::lab
