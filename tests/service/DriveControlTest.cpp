/*
 * Runs StopSpindle, Recalibrate and ShutdownComputer against a simulated machine and checks the
 * log lines they leave and the state the drive ends in. The drive tests work on the fixture's App:
 * a test picks port or API mode in its context, issues a command, then compares the log with the
 * expected text and asks the simulated drive about its spindle and heads. Commands add to one
 * shared log, so it is cleared between commands whose output is compared. The shutdown tests build
 * an App of their own, over the lab's system layer or over a stub that refuses.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/Platform.h"
#include "device/Api.h"
#include "lab/Lab.h"
#include "lab/LabCatalog.h"
#include "service/DriveControl.h"
#include "shell/Shell.h"
#include "support/LabFixture.h"
#include "support/LogLine.h"

namespace tsn {
namespace {

using test::Line;

// The lab drive on the secondary channel and, in API mode, the lab's
// devices: 1 the same drive behind the SAT bridge, 2 an empty card slot,
// 3 a flash stick without ATA translation.
class DriveControlTest : public test::LabFixture {
protected:
    // build() has to come first, because the catalog is constructed from the lab it creates.
    void SetUp() override {
        build(test::FastProfile(8192));
        catalog = std::make_unique<lab::LabCatalog>(*lab);
        a.catalog = catalog.get();
        a.ctx.ntFound = true;
        a.fm.LogSaveTofChk.checked = false;
    }
    // nonAta is written on every call, so leaving the argument out also clears a flag set by an
    // earlier call. Port mode needs no counterpart: the tests just set pioMode, and the next api()
    // call takes it back.
    void api(uint8_t device, bool nonAta = false) {
        a.ctx.pioMode = false;
        a.ctx.apiDrive = device;
        a.id.nonAta = nonAta;
    }
    // Copies text and kind into Line values so that a whole log can be compared with one
    // EXPECT_EQ, which also catches surplus lines and a wrong order.
    std::vector<Line> log() const {
        std::vector<Line> out;
        for (const LogItem& it : a.fm.StringLog.items) out.push_back({it.text, it.kind});
        return out;
    }
    bool stopped() const { return lab->drive().spindleStopped(); }

    // The App holds a bare pointer to this object. As a member of the derived class it is
    // destroyed before the base fixture's members.
    std::unique_ptr<lab::LabCatalog> catalog;
};

TEST_F(DriveControlTest, StopSpindleStopsTheDriveInBothModes) {
    for (bool pio : {true, false}) {
        SCOPED_TRACE(pio ? "PIO" : "API");
        a.fm.StringLog.items.clear();
        if (pio)
            a.ctx.pioMode = true;
        else
            api(1);
        // The API pass starts with the drive stopped by the port pass. Without this spin-up the
        // final stopped() check would hold even if StopSpindle did nothing.
        Recalibrate(a);  // spins it up again
        ASSERT_FALSE(stopped());
        a.fm.StringLog.items.clear();

        StopSpindle(a);
        // Every step replaces the line before: one result line is left.
        EXPECT_EQ(log(), (std::vector<Line>{{"Stopping ATA drive... HD Spindle is stopped", LogOk}}));
        EXPECT_TRUE(stopped());
    }
}

TEST_F(DriveControlTest, RecalibrateSpinsUpAndBringsTheHeadsHome) {
    for (bool pio : {true, false}) {
        SCOPED_TRACE(pio ? "PIO" : "API");
        if (pio)
            a.ctx.pioMode = true;
        else
            api(1);
        // Reading LBA 5000 leaves the heads at 5001, one past the sector, and the stop does not
        // move them. That makes the position 0 expected after Recalibrate a real movement.
        ASSERT_TRUE(ReadSectorToBuffer(a, 5000));
        StopSpindle(a);
        ASSERT_TRUE(stopped());
        ASSERT_EQ(lab->drive().headPosition(), 5001);
        a.fm.StringLog.items.clear();

        Recalibrate(a);
        std::vector<Line> expected;
        // In port mode the readiness wait keeps its own line before the result; in API mode the
        // result line stands alone.
        if (pio) expected.push_back({"Waiting of readiness... Drive is ready", LogOk});
        expected.push_back({"Recallibration... OK", LogOk});
        EXPECT_EQ(log(), expected);
        EXPECT_FALSE(stopped());
        EXPECT_EQ(lab->drive().headPosition(), 0);
    }
}

// Run from the idle state they leave it so, also when they fail early; run
// inside another operation (a scan's start) they leave the flag to it.
TEST_F(DriveControlTest, SleepAndRecallLeaveTheStopFlagAsTheyFoundIt) {
    // Both commands share the signature bool(App&), so one table can drive them. The returned
    // value is ignored here because the row with device 2 is meant to fail. The 0 in the port rows
    // is never used, as only api() takes the device number.
    struct Case {
        const char* name;
        bool (*command)(App&);
        bool pio;
        uint8_t device;  // API mode; 2 does not open
    };
    const Case cases[] = {{"StopSpindle PIO", StopSpindle, true, 0}, {"Recalibrate PIO", Recalibrate, true, 0},
                          {"StopSpindle API", StopSpindle, false, 1}, {"Recalibrate API", Recalibrate, false, 1},
                          {"StopSpindle, no device", StopSpindle, false, 2}};
    for (const Case& c : cases) {
        for (bool idle : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (idle ? ", idle" : ", inside an operation"));
            if (c.pio)
                a.ctx.pioMode = true;
            else
                api(c.device);
            // BreakFlag true stands for the idle state, false for a running operation. Both values
            // are tried, since a command that simply set the flag to true at its end would pass
            // the idle half and fail the other.
            a.ctx.BreakFlag = idle;
            c.command(a);
            EXPECT_EQ(a.ctx.BreakFlag, idle);
        }
    }
}

TEST_F(DriveControlTest, NonAtaDeviceGetsTheScsiStopAndARead) {
    api(3, true);
    StopSpindle(a);
    EXPECT_EQ(log(), (std::vector<Line>{{"Stopping SCSI drive... HD Spindle is stopped", LogOk}}));

    a.fm.StringLog.items.clear();
    // Zeroing the buffer proves that the signature found below was brought in by Recalibrate's own
    // read. The buffer holds 16-bit words, so word 255 covers bytes 510 and 511 of the sector:
    // 55h, AAh reads as AA55h.
    a.buf->SectorBuffer.fill(0);
    Recalibrate(a);
    EXPECT_EQ(log(), (std::vector<Line>{{"Recallibration... OK", LogOk}}));
    // LBA 0 of the stick is its partition table.
    EXPECT_EQ(a.buf->SectorBuffer[255], 0xAA55);
}

TEST_F(DriveControlTest, AtaPassThroughRefusedFallsBackToScsi) {
    // The passport took the stick for an ATA drive: its bridge has no ATA
    // pass-through, so the SCSI stop and the read of LBA 0 stand in.
    api(3, false);
    // The log must hold the SCSI line alone: the refused ATA attempt leaves no line of its own
    // behind.
    StopSpindle(a);
    EXPECT_EQ(log(), (std::vector<Line>{{"Stopping SCSI drive... HD Spindle is stopped", LogOk}}));
    a.fm.StringLog.items.clear();
    Recalibrate(a);
    EXPECT_EQ(log(), (std::vector<Line>{{"Recallibration... OK", LogOk}}));
}

TEST_F(DriveControlTest, DeviceThatDoesNotOpen) {
    api(2);
    StopSpindle(a);
    EXPECT_EQ(log(), (std::vector<Line>{{"Stopping drive...", LogInfo},
                                        {"Unable to open physical drive #2", LogAlert}}));
    a.fm.StringLog.items.clear();
    Recalibrate(a);
    EXPECT_EQ(log(), (std::vector<Line>{{"Recallibration... Error!", LogAlert}}));
}

// Status 00h has neither busy nor ready set, so both commands give up in the readiness wait.
// Status 80h is busy without ready; with ignoreDrdy set the commands get past that wait and fail
// in the step that names the command.
TEST_F(DriveControlTest, PioDriveThatHangsOrIsNotReady) {
    struct Case {
        const char* what;
        uint8_t status;    // what the status register reads
        bool ignoreDrdy;   // IgnDRDYChk
        Line stopLast, recalLast;
    };
    const Case cases[] = {
        {"not ready", 0x00, false,
         {"Waiting of readiness... Drive not ready!", LogAlert},
         {"Waiting of readiness... Drive not ready!", LogAlert}},
        {"busy for ever", 0x80, true,
         {"Stopping ATA drive... Error", LogAlert},
         {"Recallibration... Error!", LogAlert}},
    };
    a.ctx.pioMode = true;
    // Short limits: 20 ms at 1000 ticks per microsecond.
    a.ctx.busyTimeoutTicks = a.ctx.drdyTimeoutTicks = 20'000'000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        a.opt.ignoreDrdy = c.ignoreDrdy;
        // The forced value stands for both commands of the case and is lifted with nullopt before
        // the drive itself is asked.
        lab->secondary().forceStatus(c.status);
        a.fm.StringLog.items.clear();
        StopSpindle(a);
        ASSERT_FALSE(log().empty());
        EXPECT_EQ(log().back(), c.stopLast);
        a.fm.StringLog.items.clear();
        Recalibrate(a);
        ASSERT_FALSE(log().empty());
        EXPECT_EQ(log().back(), c.recalLast);
        lab->secondary().forceStatus(std::nullopt);
        EXPECT_FALSE(stopped()) << "no command reached the drive";
    }
}

TEST(ShutdownComputer, TheLabRecordsThePowerOffAndGoesOn) {
    Platform p;
    std::string err;
    ASSERT_TRUE(MakeLabPlatform(p, "", err)) << err;
    test::NanoClock clock;
    App a;
    // The App gets a bare pointer into the platform, so the platform must outlive it; p is
    // declared first and therefore destroyed last.
    a.sys = p.sys.get();
    a.clock = &clock;
    a.fm.LogSaveTofChk.checked = false;

    ShutdownComputer(a);
    ASSERT_EQ(a.fm.StringLog.items.size(), 1u);
    EXPECT_EQ(a.fm.StringLog.items[0].text, "Shutdown PC: power-off recorded by the virtual lab, not executed");
    EXPECT_EQ(a.fm.StringLog.items[0].kind, LogInfo);
    EXPECT_EQ(p.lab->powerOffRequests(), 1);
}

TEST(ShutdownComputer, ARefusalIsLoggedWithItsReason) {
    // Stands in for the operating system. Only powerOff matters to the test: it counts its calls
    // and hands back a reason through the reference, which the log line must repeat after
    // "Shutdown PC failed: ". The other overrides return fixed answers.
    struct Refusing : SystemFacts {
        int asked = 0;
        std::string osName() override { return "Linux test"; }
        bool apiAvailable() override { return true; }
        bool grantPortAccess(uint16_t, uint16_t, std::string&) override { return true; }
        std::string portOwner(uint16_t, uint16_t) override { return {}; }
        std::string exeDir() override { return "/nonexistent/"; }
        PowerOffResult powerOff(std::string& reason) override {
            ++asked;
            reason = "Access denied";
            return PowerOffResult::failed;
        }
    } facts;
    test::NanoClock clock;
    App a;
    a.sys = &facts;
    a.clock = &clock;
    a.fm.LogSaveTofChk.checked = false;

    ShutdownComputer(a);
    // Exactly one request: a refusal is reported, not retried.
    EXPECT_EQ(facts.asked, 1);
    ASSERT_EQ(a.fm.StringLog.items.size(), 1u);
    EXPECT_EQ(a.fm.StringLog.items[0].text, "Shutdown PC failed: Access denied");
    EXPECT_EQ(a.fm.StringLog.items[0].kind, LogAlert);
}

}  // namespace
}  // namespace tsn
