/*
 * Checks how a running command or worker is broken off, held and let go, and how time is counted.
 * Clock tests turn a rate in MHz into ticks, and ticks into the timeouts behind the form's
 * sliders. The gate tests start a real thread that loops on checkpoint and leaves when it returns
 * false, while the test pauses, resumes and stops it from outside.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "shell/Shell.h"
#include "session/Timing.h"
#include "support/TestSupport.h"

namespace tsn {
namespace {

TEST(BreakAll, LogsOnlyWhenSomethingRuns) {
    test::NanoClock clock;
    App a;
    a.clock = &clock;
    a.ctx.WriteAllowed = false;
    BreakAll(a);  // idle: BreakFlag is true from the start
    EXPECT_TRUE(a.fm.StringLog.items.empty());

    // Starting a command clears BreakFlag, which is what lets the next BreakAll log; that call
    // sets the flag again, so a second one adds no line.
    BeginCommand(a);
    EXPECT_FALSE(a.ctx.BreakFlag);
    EXPECT_EQ(a.fm.BreakLed.color, kGray);
    BreakAll(a);
    EXPECT_TRUE(a.ctx.BreakFlag);
    EXPECT_EQ(a.fm.BreakLed.color, kLime);
    ASSERT_EQ(a.fm.StringLog.items.size(), 1u);
    EXPECT_EQ(a.fm.StringLog.items[0].text, "Command interrupted by user!");
    EXPECT_EQ(a.fm.StringLog.items[0].marker, "4");
    BreakAll(a);
    EXPECT_EQ(a.fm.StringLog.items.size(), 1u);
}

TEST(ClockRate, TicksAndTimeouts) {
    struct Case {
        double mhz;
        uint32_t per100us;
    };
    // The fraction of a MHz is dropped before scaling, 2999.97 giving 2999 * 100 = 299900, and the
    // result is at least 1, so 0.4 MHz does not end up as zero ticks.
    for (const Case& c : {Case{0.0, 1}, Case{0.4, 1}, Case{2999.97, 299900}, Case{1000.0, 100000}}) {
        DriveContext ctx;
        ApplyClockRate(ctx, c.mhz);
        EXPECT_EQ(ctx.ticksPer100us, c.per100us) << c.mhz;
        EXPECT_EQ(ctx.ticksPerMs, c.per100us * 10) << c.mhz;
    }

    App a;
    ApplyClockRate(a.ctx, 1000.0);
    ApplyTimeouts(a);  // the form's defaults without a settings file
    EXPECT_EQ(a.ctx.busyTimeoutTicks, 15'000'000'000);
    EXPECT_EQ(a.ctx.drqTimeoutTicks, 100'000'000);   // 100 ms
    EXPECT_EQ(a.ctx.drdyTimeoutTicks, 1'000'000'000);  // 1 s
    EXPECT_EQ(a.fm.DRQTimeLabel.caption, "100ms");
    a.fm.DRQTrack.position = 1;
    a.fm.BSYTrack.position = 60;
    DRQTrackChange(a);
    EXPECT_EQ(a.ctx.drqTimeoutTicks, 10'000'000);
    EXPECT_EQ(a.fm.DRQTimeLabel.caption, "10ms");
    EXPECT_EQ(a.fm.BSYTimeLabel.caption, "60 s");
    EXPECT_EQ(a.fm.DrdyTimeLabel.caption, "1 s");
}

TEST(ClockRate, CalibrationMeasuresTheCounterAgainstSleep) {
    test::NanoClock clock;  // 1000 MHz by construction
    // Sleeps tend to overrun, which raises the measured rate, hence the wider margin above 1000.
    double mhz = CalibrateCpuClock(clock);
    EXPECT_GT(mhz, 990.0);
    EXPECT_LT(mhz, 1100.0);
}

TEST(WorkerGate, PauseHoldsTheWorkerAtItsSafePointAndStopWakesIt) {
    WorkerGate gate;
    std::atomic<int> steps{0};
    std::atomic<bool> stopped{false};
    // Entered before the thread starts, so that pause cannot find the gate empty and return early.
    gate.enter();
    std::thread worker([&] {
        while (gate.checkpoint()) {
            ++steps;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        stopped = true;
        gate.leave();
    });
    while (steps < 3) std::this_thread::yield();
    gate.pause();
    // Meaningful only because pause returns once the worker is held; a step still under way could
    // raise the count later.
    int held = steps;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(steps, held);  // nothing runs while the GUI command has the drive
    gate.resume();
    while (steps < held + 3) std::this_thread::yield();
    gate.pause();
    gate.requestStop();  // a stop while held ends the loop
    worker.join();
    EXPECT_TRUE(stopped);
    gate.resume();
    gate.pause();  // no worker: returns at once
    gate.resume();
}

}  // namespace
}  // namespace tsn

namespace tsn {
namespace {

TEST(PauseWorkers, NestedPausesReleaseAtTheOutermostResume) {
    App a;
    std::atomic<int> steps{0};
    a.scanGate.enter();
    std::thread worker([&] {
        while (a.scanGate.checkpoint()) {
            ++steps;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        a.scanGate.leave();
    });
    while (steps < 2) std::this_thread::yield();
    PauseWorkers(a);
    PauseWorkers(a);  // a handler's steps run inside another's pause
    int held = steps;
    // The depth falls from 2 to 1 here and the worker stays held; the next call frees it.
    ResumeWorkers(a);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(steps, held);
    ResumeWorkers(a);
    while (steps < held + 2) std::this_thread::yield();
    ResumeWorkers(a);  // unbalanced: ignored
    EXPECT_EQ(a.workerPauseDepth, 0);
    a.scanGate.requestStop();
    worker.join();
}

}  // namespace
}  // namespace tsn
