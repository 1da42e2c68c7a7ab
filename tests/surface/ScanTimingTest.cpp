#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <map>
#include <thread>

#include "lab/LabCatalog.h"
#include "support/LabFixture.h"
#include "surface/RecordingSink.h"
#include "surface/ScanEngine.h"

namespace tsn {
namespace {

using namespace std::chrono_literals;
using test::RecordingSink;

// The drive takes about 20 ms per command plus a different extra time per
// block of 16 sectors, so that a time reported for the wrong block shows.
// Long enough that 1 % covers the lab's own wake-up from the sleep that
// stands for an API command (about 0.1 ms) and the 100-us poll of the PIO
// wait; off the 100-us grid so that the poll's rounding is really tested.
lab::DriveProfile TimedProfile() {
    lab::DriveProfile p = test::FastProfile(8192);
    p.latency.overheadMs = 20.037;
    const double msPerSector[] = {0.125, 0, 0.25, 0.0625, 0.375, 0.1};
    for (int b = 0; b < 6; ++b)
        if (msPerSector[b] > 0)
            p.defects.push_back({lab::DefectKind::slow, b * 16, b * 16 + 15, msPerSector[b]});
    return p;
}

class ScanTimingTest : public test::LabFixture {
protected:
    void SetUp() override { use(TimedProfile()); }
    void use(const lab::DriveProfile& p) {
        build(p);
        a.ctx.BreakFlag = false;
        catalog = std::make_unique<lab::LabCatalog>(*lab);
        a.catalog = catalog.get();
        a.ctx.ntFound = true;
        a.ctx.apiDrive = 1;
    }
    void prepare(int64_t start, int64_t end, ScanMode mode, bool pio, bool tsc) {
        sink.clear();
        a.ctx.pioMode = pio;
        s.mode = mode;
        s.useTscTimer = tsc;
        s.timeoutMs = -1;
        StartWalk(s, start, end, 16, ScanDirection::Forward);
        SetDirectionFactor(s);
        ComputeClassBounds(s, 5, pio, tsc, 5);  // the timer's timeFactor
        if (!pio) s.deviceHandle = OpenPhysicalDrive(a, 1, "");
    }
    // The drive's busy time per block command, by LBA.
    std::map<int64_t, std::chrono::nanoseconds> drivenLatency() {
        std::map<int64_t, std::chrono::nanoseconds> byLba;
        static constexpr uint8_t kBlockCommands[] = {0x20, 0x24, 0x30, 0x34, 0x40, 0x42};
        for (const auto& c : lab->drive().commandLog()) {
            if (std::find(std::begin(kBlockCommands), std::end(kBlockCommands), c.command) ==
                std::end(kBlockCommands))
                continue;
            EXPECT_TRUE(byLba.emplace(c.lba, c.latency).second) << "two commands at " << c.lba;
        }
        return byLba;
    }

    std::unique_ptr<lab::LabCatalog> catalog;
    ScanState s;
    RecordingSink sink;
};

TEST_F(ScanTimingTest, MeasuredBlockTimesMatchTheDrivesLatency) {
#ifdef TESSARON_SANITIZE
    // The bounds are tens of microseconds over the drive's time, and the
    // sanitizers' checks run inside every measured block.
    GTEST_SKIP() << "block timing is not the program's under the sanitizers";
#endif
    struct Case {
        const char* what;
        bool pio, tsc;
        ScanMode mode;
        int64_t unitUs;     // nominal time of one blockTime unit; 0: not a block time
        int64_t quantumUs;  // how far blockTime may stand from the latency
        int64_t aheadUs;    // how far blockTime may run ahead of timeUs
        int64_t wakeUs;     // how late the worker may learn that the drive is done
    };
    const auto V = ScanMode::Verify, R = ScanMode::Read, W = ScanMode::Write;
    const Case cases[] = {
        {"API verify", false, true, V, 1000, 1000, 0, 0},
        {"API read", false, true, R, 1000, 1000, 0, 0},
        {"API write", false, true, W, 1000, 1000, 0, 0},
        // Polls every 100 us: the drive is seen done up to one poll late.
        {"PIO RDTSC verify", true, true, V, 100, 100, 0, 0},
        // Read counts are multiplied by timeFactor: 10-us units of 100-us polls.
        {"PIO RDTSC read", true, true, R, 10, 100, 0, 0},
        // A write's block time is only the transfer share.
        {"PIO RDTSC write", true, true, W, 0, 0, 0, 0},
        // Ticks: the count is off by at most one, and the wake comes at the
        // tick after the drive is done.
        {"PIO timer verify", true, false, V, 1000, 1000, 1000, 1000},
        {"PIO timer read", true, false, R, 1000, 1000, 1000, 1000},
        {"PIO timer write", true, false, W, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Scheduling can only delay the worker or the timer, never hurry
        // them, so a time below the drive's latency is always a fault. A
        // time above it can be a busy machine that kept the thread off the
        // processor when the drive became ready (a polling worker shares the
        // processor with everything else). So every block needs one
        // measurement within bounds: after a scan of the whole range, the
        // blocks still without one are scanned again, one at a time, until
        // each has one or the time is up.
        std::map<int64_t, bool> clean;    // by the block's LBA
        std::map<int64_t, int64_t> best;  // the least excess of timeUs seen
        constexpr int64_t kWholeEnd = 95;
        const auto scan = [&](int64_t start, int64_t end) {
            prepare(start, end, c.mode, c.pio, c.tsc);
            lab->drive().setCommandLog(true);
            ScanEngine engine(a, s, sink);
            ASSERT_TRUE(engine.start());
            engine.join();
            lab->drive().setCommandLog(false);
            const auto latency = drivenLatency();
            ASSERT_EQ(sink.blocks.size(), latency.size());
            for (const BlockResult& r : sink.blocks) {
                SCOPED_TRACE(testing::Message() << "block " << r.lba);
                ASSERT_EQ(r.status, 0);
                ASSERT_TRUE(latency.count(r.lba));
                const int64_t trueUs = latency.at(r.lba).count() / 1000;
                // Whole microseconds on both sides.
                EXPECT_GE(r.timeUs + 1, trueUs);
                if (c.unitUs > 0) {
                    EXPECT_LE(r.blockTime * c.unitUs, r.timeUs + c.aheadUs);
                    if (!c.pio) {
                        EXPECT_EQ(r.blockTime, r.timeUs / 1000);
                    }
                }
                const int64_t tolerance = trueUs / 100 + 50 + c.wakeUs;
                bool ok = r.timeUs <= trueUs + tolerance;
                if (c.unitUs > 0) {
                    ok = ok && std::abs(r.blockTime * c.unitUs - trueUs) <= c.quantumUs;
                }
                if (r.lba != start && end != kWholeEnd) continue;
                clean[r.lba] = clean[r.lba] || ok;
                const int64_t over = r.timeUs - trueUs;
                if (!best.count(r.lba) || over < best[r.lba]) best[r.lba] = over;
            }
        };
        scan(0, kWholeEnd);
        if (HasFailure()) return;
        ASSERT_EQ(clean.size(), 7u);  // 0, 16, ..., 64, then 80 (15) and 95 (1)
        const auto giveUp = std::chrono::steady_clock::now() + 20s;
        for (const auto& [lba, ok] : clean) {
            // A range of 17 sectors starts with a block of 16.
            while (!clean[lba] && std::chrono::steady_clock::now() < giveUp) {
                scan(lba, lba + 16);
                if (HasFailure()) return;
            }
            EXPECT_TRUE(clean[lba])
                << "block " << lba << ": at best " << best[lba] << " us over the drive's time";
        }
    }
}

TEST_F(ScanTimingTest, TimerWithoutTimeOutWaitsUntilTheDriveIsReady) {
    prepare(100, 100, ScanMode::Verify, true, false);
    lab->secondary().forceStatus(0xD0);
    ScanEngine engine(a, s, sink);
    ASSERT_TRUE(engine.start());
    const auto since = std::chrono::steady_clock::now();
    while (!s.waitingForTimer && std::chrono::steady_clock::now() - since < 10s)
        std::this_thread::sleep_for(1ms);
    // Far beyond any time-out the timer could wrongly apply.
    std::this_thread::sleep_for(150ms);
    lab->secondary().forceStatus(std::nullopt);
    engine.join();
    ASSERT_EQ(sink.blocks.size(), 1u);
    const BlockResult& r = sink.blocks[0];
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0);
    EXPECT_GE(r.timeUs, 150'000);
    EXPECT_GT(r.blockTime, 20);
    EXPECT_LE(r.blockTime, r.timeUs / 1000 + 1);
    EXPECT_FALSE(engine.timerRunning());
}

TEST_F(ScanTimingTest, BreakAllDuringTheWaitForAHangingBlock) {
    for (bool tsc : {true, false}) {
        SCOPED_TRACE(tsc ? "RDTSC" : "1-ms timer");
        a.ctx.BreakFlag = false;
        prepare(100, 8191, ScanMode::Verify, true, tsc);
        lab->secondary().forceStatus(0xD0);  // busy for good; the time-out is "never"
        ScanEngine engine(a, s, sink);
        ASSERT_TRUE(engine.start());
        if (!tsc) {
            const auto since = std::chrono::steady_clock::now();
            while (!s.waitingForTimer && std::chrono::steady_clock::now() - since < 10s)
                std::this_thread::sleep_for(1ms);
            EXPECT_TRUE(s.waitingForTimer);
        } else {
            std::this_thread::sleep_for(20ms);
        }
        a.ctx.BreakFlag = true;
        const bool ended = sink.waitForEnd(10s);
        lab->secondary().forceStatus(std::nullopt);  // lets a stuck worker go
        engine.join();
        ASSERT_TRUE(ended);
        ASSERT_EQ(sink.ends.size(), 1u);
        EXPECT_TRUE(sink.ends[0].broken);
        EXPECT_EQ(sink.ends[0].resultsText, "no warnings, no errors");
        EXPECT_TRUE(sink.blocks.empty());  // the block never finished
        EXPECT_FALSE(s.scanRunning);
        EXPECT_FALSE(s.waitingForTimer);
        EXPECT_FALSE(a.scanGate.running());
        EXPECT_FALSE(engine.timerRunning());
    }
}

TEST_F(ScanTimingTest, BreakAllDuringAnApiBlock) {
    lab::DriveProfile p = test::FastProfile(8192);
    p.defects.push_back({lab::DefectKind::slow, 0, 15, 20.0});  // 320 ms for the first block
    use(p);
    prepare(0, 8191, ScanMode::Verify, false, true);
    lab->drive().setCommandLog(true);
    ScanEngine engine(a, s, sink);
    ASSERT_TRUE(engine.start());
    EXPECT_FALSE(engine.timerRunning());
    const auto since = std::chrono::steady_clock::now();
    while (lab->drive().commandLog().empty() && std::chrono::steady_clock::now() - since < 10s)
        std::this_thread::sleep_for(1ms);
    a.ctx.BreakFlag = true;
    ASSERT_TRUE(sink.waitForEnd(10s));
    engine.join();
    // The block in flight is reported, then the scan ends.
    ASSERT_EQ(sink.blocks.size(), 1u);
    EXPECT_EQ(sink.blocks[0].lba, 0);
    EXPECT_GE(sink.blocks[0].timeUs + 1, 320'000);
    ASSERT_EQ(sink.ends.size(), 1u);
    EXPECT_TRUE(sink.ends[0].broken);
    EXPECT_EQ(sink.ends[0].resultsText, "Warnings - 1, errors - 0");  // a class 5 block
    EXPECT_FALSE(s.deviceHandle);
    EXPECT_FALSE(s.scanRunning);
}

}  // namespace
}  // namespace tsn
