#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <vector>

#include "lab/DriveProfile.h"
#include "lab/LbaRanges.h"
#include "lab/SmartBlocks.h"

namespace tsn::lab {

// The SMART state of a virtual drive: attributes that follow what happens to
// the drive, off-line data collection and self-tests that run in drive time.
// Nothing runs in the background; advance() brings everything up to the
// moment of a command. Drive time is wall time divided by the time scale.
// Not thread-safe: the drive's lock covers it.
//
// Model:
//  - Temperature (194): +1 °C per 10 s of media activity (commands' modelled
//    time, running scans) up to the load temperature; 1 °C per 20 s idle
//    back to the start temperature. Current value 100 − °C.
//  - Power-on hours (9) advance with drive time.
//  - A write over an unreadable sector reallocates it: 5 and 196 count up,
//    the current value of 5 drops one point per 10 sectors. (The drive does
//    not report sectors that only needed new ECC, nor hard sectors, which
//    cannot be reallocated.)
//  - Pending sectors (197) are unreadable sectors the drive has come across
//    (a read or verify that failed on them, a self-test, an off-line scan)
//    and that were not yet rewritten. 187 counts UNC errors reported to the
//    host. 198 is set by each completed off-line collection.
//  - Short and conveyance self-tests read the first 1% of the surface, the
//    extended self-test and off-line collection all of it, at an even pace
//    over their time. A self-test stops at the first unreadable sector with
//    status 7 (read element).
//  - A new self-test replaces a running one (logged as aborted by the host);
//    a self-test aborts a running off-line collection and vice versa.
//  - A software reset interrupts a running self-test (status 2).
//  - The power cycle count (12) grows by one per power cycle.
class SmartModel {
public:
    using Clock = std::chrono::steady_clock;

    SmartModel(const SmartSettings& settings, int64_t capacity, Clock::time_point now);

    // unc: the sectors unreadable at this moment.
    void advance(Clock::time_point now, const LbaRanges& unc);

    void setTimeScale(double scale);  // call after advance()
    void rebase(Clock::time_point now) { lastWall_ = now; }  // another clock from here on
    double timeScale() const { return scale_; }

    bool enabled() const { return enabled_; }
    void setEnabled(bool on) { enabled_ = on; }
    bool autosave() const { return autosave_; }
    void setAutosave(bool on) { autosave_ = on; }
    void setAutoOffline(bool on);

    // What commands did to the media.
    void addBusy(double ms) { busySeconds_ += ms / 1000; }
    void reportedUnreadable(int64_t lba);  // a read or verify failed there
    void reallocated(int64_t first, int64_t last);
    // Unreadable sectors that became readable without a reallocation (new
    // data with good ECC): no longer pending.
    void rewritten(int64_t first, int64_t last);

    struct Start {
        bool accepted = false;
        bool captiveFailed = false;
        std::chrono::nanoseconds captiveWall{0};  // BSY time of a captive test
    };
    // EXECUTE OFF-LINE IMMEDIATE. selfTests: the drive offers self-tests.
    Start execute(uint8_t subcommand, bool selfTests, Clock::time_point now, const LbaRanges& unc);
    void softReset(Clock::time_point now);
    // The drive was switched off and on again.
    void powerCycled();

    SmartDataBlock data() const;
    SmartThresholdBlock thresholds() const;
    const SelfTestLog& selfTestLog() const { return log_; }
    bool thresholdExceeded() const;
    int temperature() const;
    // The drive has this temperature now (call after advance()); heating
    // and cooling go on from it.
    void setTemperature(int celsius);
    uint8_t selfTestStatus() const { return selfTestStatus_; }
    uint8_t offlineStatus() const;

private:
    friend struct LabStateAccess;  // saves and restores the model between runs

    struct Attribute {
        SmartAttributeSetting start;
        uint8_t current = 0, worst = 0;
        uint64_t raw = 0;
    };
    enum class Kind : uint8_t { none, selfTest, offline };
    struct Routine {
        Kind kind = Kind::none;
        uint8_t subcommand = 0;
        double start = 0, duration = 1;   // drive seconds
        int64_t scanCount = 0;            // sectors read from LBA 0 over the run
        int64_t frontier = 0;             // off-line: sectors scanned so far
        int64_t found = 0;                // off-line: unreadable sectors met
    };
    struct Captive {
        bool active = false;
        Clock::time_point wallStart, wallEnd;
        double reach = 1;                 // fraction of the run before it ended
        uint8_t subcommand = 0;
    };

    double progress(const Routine& r) const;
    void step(double seconds, const LbaRanges& unc);
    void updateSelfTest(const LbaRanges& unc);
    void updateOffline(const LbaRanges& unc);
    void stopSelfTest(uint8_t code, double reached);
    void stopOffline(uint8_t state);
    double testSeconds(uint8_t subcommand) const;
    int64_t scanCount(uint8_t subcommand) const;
    void log(uint8_t subcommand, uint8_t status, int64_t failingLba);
    void refresh();
    int64_t pendingCount() const;

    SmartSettings settings_;
    int64_t capacity_;
    std::vector<Attribute> attributes_;
    bool enabled_ = true;
    bool autosave_ = true;
    bool autoOffline_ = false;
    double scale_ = 1;
    Clock::time_point lastWall_;
    double driveSeconds_ = 0;
    double busySeconds_ = 0;          // media activity since the last step

    double temperature_ = 35;
    double ambient_ = 35;
    double load_ = 47;
    int minTemperature_ = 35, maxTemperature_ = 35;

    Routine selfTest_;
    Routine offline_;
    Captive captive_;
    uint8_t selfTestStatus_ = 0x00;
    uint8_t offlineState_ = 0x00;     // without the automatic off-line bit
    int64_t offlineUnc_ = 0;
    int64_t reallocated_ = 0;
    int64_t reportedUnc_ = 0;
    int64_t powerCycles_ = 0;
    LbaRanges pending_;
    SelfTestLog log_{};
};

}  // namespace tsn::lab
