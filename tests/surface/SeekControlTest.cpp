#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "forms/PassportForm.h"
#include "support/ForwardingDevice.h"
#include "shell/Shell.h"
#include "support/LabFixture.h"
#include "surface/ScanControl.h"
#include "surface/SeekControl.h"

namespace tsn::test {
namespace {

using std::chrono::steady_clock;

// The seek group on a lab drive: sector 100 keeps the drive busy for
// 300 ms on reads and verifies, 200 cannot be found, 300 is a hard
// defect, 1000..1999 cost 3 ms each.
class SeekControlTest : public LabFixture {
protected:
    void SetUp() override { setUpDrive(profile()); }
    static lab::DriveProfile profile() {
        lab::DriveProfile p = FastProfile(8192);
        p.defects.push_back({lab::DefectKind::slow, 100, 100, 300});
        p.defects.push_back({lab::DefectKind::idnf, 200, 200, 0});
        p.defects.push_back({lab::DefectKind::hard, 300, 300, 0});
        p.defects.push_back({lab::DefectKind::slow, 1000, 1999, 3});
        p.defects.push_back({lab::DefectKind::busy, 150, 150, 300});  // any command, SEEK too
        return p;
    }
    void setUpDrive(const lab::DriveProfile& p) {
        sk.reset();
        build(p);
        attachCatalog();
        a.ctx.ntFound = true;
        a.ctx.apiDrive = 1;
        a.ctx.BreakFlag = false;
        a.fm.BellChk.checked = true;
        a.fm.SndChk.checked = true;
        sk = std::make_unique<SeekControl>(a);
        ASSERT_TRUE(GetDrivePassport(a, false, true));
    }
    void useApi() {
        a.ctx.pioMode = false;
        ASSERT_TRUE(GetDrivePassport(a, false, true));
    }
    void setUp(int64_t start, int64_t end, SeekMethod m, int limitMs) {
        a.fm.SeekStartLbaEdit.text = std::to_string(start);
        a.fm.SeekEndLbaEdit.text = std::to_string(end);
        a.fm.SeekModeGrp.itemIndex = int(m);
        sk->SeekModeGrpClick();
        a.fm.SeekTioEdit.value = limitMs;
        sk->SeekTioEditChange();
    }
    const SeekEnd& run(uint64_t seeks) {
        sk->state().seekLimit = seeks;
        sk->SeekBtnClick();
        EXPECT_TRUE(sk->running());
        EXPECT_TRUE(sk->waitIdle(30000));
        return sk->lastEnd();
    }
    bool logged(const std::string& prefix) const {
        const auto& items = a.fm.StringLog.items;
        return std::any_of(items.begin(), items.end(),
                           [&](const LogItem& i) { return i.text.rfind(prefix, 0) == 0; });
    }
    std::string lastAlert() const {
        const auto& items = a.fm.StringLog.items;
        for (auto it = items.rbegin(); it != items.rend(); ++it)
            if (it->kind == LogAlert) return it->text;
        return {};
    }

    std::unique_ptr<SeekControl> sk;
};

TEST_F(SeekControlTest, BoundedRunCountsEveryAccessInBothModes) {
    for (bool api : {false, true}) {
        SCOPED_TRACE(api ? "API" : "ports");
        if (api) useApi();
        setUp(4000, 8000, SeekMethod::verify, 250);
        const SeekEnd& e = run(500);
        EXPECT_EQ(e.error, 0);
        EXPECT_FALSE(e.broken);
        EXPECT_EQ(e.seeks, 500u);
        EXPECT_EQ(e.histogram.count(), 500u);
        EXPECT_TRUE(logged("Starting seek test: 4000...8000 LBA, verify, Timeout = 250ms"));
        EXPECT_EQ(a.fm.SeekCntOut.caption, " 500");
        const int64_t last = std::stoll(a.fm.SeekLbaOut.caption);
        EXPECT_TRUE(last >= 4000 && last < 8000) << last;
        // Every 64 seeks an average; the display ends with the last one.
        EXPECT_EQ(a.fm.SeekTimeLed.caption, e.averageText + " ms");
        EXPECT_EQ(a.fm.SeekBtn.caption, "Seek");
        EXPECT_EQ(a.fm.SeekBtn.fontColor, kBlue);
        EXPECT_TRUE(a.fm.SeekHistogram.visible);
        EXPECT_EQ(a.fm.SeekHistogram.counts.size() + 1, a.fm.SeekHistogram.edges.size());
        EXPECT_NE(a.fm.SeekHistogram.summary.find("500 seeks"), std::string::npos);
        EXPECT_FALSE(lab->drive().spindleStopped());
        EXPECT_TRUE(a.fm.APIRg.enabled == (a.ctx.ntFound && a.ctx.portAccessReady));
    }
}

TEST_F(SeekControlTest, EveryMethodReachesTheDrive) {
    lab->drive().setCommandLog(true);
    for (SeekMethod m : {SeekMethod::seek, SeekMethod::verify, SeekMethod::read}) {
        setUp(5000, 5000, m, 250);  // Start = End: every seek goes to Start
        EXPECT_EQ(run(10).error, 0);
    }
    std::vector<uint8_t> commands;
    for (const auto& c : lab->drive().commandLog())
        if (c.lba == 5000) commands.push_back(c.command);
    const auto count = [&](uint8_t op) { return std::count(commands.begin(), commands.end(), op); };
    EXPECT_EQ(count(0x70), 10);
    // 48-bit forms where the drive takes them.
    EXPECT_EQ(count(0x40) + count(0x42), 10);
    EXPECT_EQ(count(0x20) + count(0x24), 10);
}

TEST_F(SeekControlTest, TimeOutEndsTheTestWithTheWaitNearTheLimit) {
    struct Case {
        const char* name;
        bool api;
        int timer;  // RTChk item: 0 polling, 1 the 1-ms timer
        SeekMethod method;
        int64_t lba;
        int lowMs, highMs;
    } cases[] = {
        {"ports, polling", false, 0, SeekMethod::verify, 100, 50, 70},
        {"ports, 1-ms timer", false, 1, SeekMethod::verify, 100, 50, 70},
        {"ports, SEEK", false, 0, SeekMethod::seek, 150, 50, 70},
        {"ports, read", false, 1, SeekMethod::read, 150, 50, 70},
        // The kernel cannot be told to give up: the wait is the whole 300 ms.
        {"API", true, 0, SeekMethod::verify, 100, 295, 400},
        {"API, SEEK as pass-through", true, 0, SeekMethod::seek, 150, 295, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setUpDrive(profile());
        if (c.api) useApi();
        a.fm.RTChk.itemIndex = c.timer;
        setUp(c.lba, c.lba, c.method, 50);
        lab->speaker().clearTones();
        const SeekEnd& e = run(5);
        EXPECT_EQ(e.error, 1);
        EXPECT_EQ(e.lba, c.lba);
        EXPECT_GE(e.waitedMs, c.lowMs);
        EXPECT_LE(e.waitedMs, c.highMs);
        EXPECT_EQ(lastAlert(), "Seek timeout error: " + std::to_string(e.waitedMs) + " ms! (LBA " +
                                   std::to_string(c.lba) + ")");
        EXPECT_TRUE(lab->drive().spindleStopped());  // a failed test spins the drive down
        EXPECT_EQ(lab->speaker().tones().size(), 5u);
        EXPECT_EQ(a.fm.SeekBtn.caption, "Seek");
    }
}

TEST_F(SeekControlTest, DriveErrorsEndTheTestWithTheirLine) {
    setUp(200, 200, SeekMethod::verify, 250);
    EXPECT_EQ(run(5).error, 2);
    EXPECT_EQ(lastAlert(), "Seek unknown error! (LBA 200)");
    EXPECT_TRUE(lab->drive().spindleStopped());

    // A sector the drive cannot read is left as it is: the pass is skipped,
    // neither counted nor an error (a scripted bound counts it as a pass).
    dialogs.yesAnswer = true;
    setUp(300, 300, SeekMethod::bader, 250);
    const SeekEnd& e = run(5);
    EXPECT_EQ(e.error, 0);
    EXPECT_EQ(e.seeks, 0u);
}

TEST_F(SeekControlTest, BaderMakesTheSectorsOfTheRangeUnreadable) {
    std::array<uint8_t, 512> data{};
    data.fill(0x5A);
    for (int64_t lba = 400; lba <= 403; ++lba) lab->drive().pokeSector(lba, data);
    setUp(400, 404, SeekMethod::bader, 250);

    // It asks first; No leaves everything as it was.
    dialogs.yesAnswer = false;
    sk->SeekBtnClick();
    EXPECT_FALSE(sk->running());
    EXPECT_EQ(dialogs.lastMessage, "User data will be lost!");
    EXPECT_TRUE(a.fm.SeekBtn.enabled);

    dialogs.yesAnswer = true;
    a.fm.biglbaChk.checked = true;
    const SeekEnd& e = run(40);
    EXPECT_EQ(e.error, 0);
    EXPECT_FALSE(a.fm.biglbaChk.checked);  // WRITE LONG is 28-bit only
    EXPECT_TRUE(logged("Starting seek test: 400...404 LBA, writing (bader!), Timeout = 250ms"));
    for (int64_t lba = 400; lba <= 403; ++lba) EXPECT_TRUE(lab->drive().isUnreadable(lba)) << lba;
    EXPECT_FALSE(lab->drive().isUnreadable(404));  // End is never drawn
    EXPECT_FALSE(lab->drive().isUnreadable(399));
    EXPECT_EQ(lab->drive().peekSector(401), data);  // the data stays, the ECC does not fit

    // The write guard keeps it off, whatever chose the item.
    a.fm.NonDestrChk.checked = true;
    a.fm.SeekModeGrp.itemIndex = int(SeekMethod::bader);
    sk->SeekBtnClick();
    EXPECT_FALSE(sk->running());
    EXPECT_EQ(lastAlert(), "BAD'er refused: \"" + a.fm.NonDestrChk.caption + "\" is on");
}

TEST_F(SeekControlTest, ThermocontrolReadsTheTemperatureEvery4000Passes) {
    setUp(2000, 8000, SeekMethod::verify, 250);
    const SeekEnd& e = run(4100);
    EXPECT_EQ(e.error, 0);
    const auto& items = a.fm.StringLog.items;
    const auto temperatures = std::count_if(items.begin(), items.end(), [](const LogItem& i) {
        return i.text.rfind("HDA temperature = ", 0) == 0;
    });
    EXPECT_EQ(temperatures, 2);  // at the start, and after pass 4001
    EXPECT_TRUE(logged("Average seek time = "));
    EXPECT_GE(sk->temperature(), 1);

    // Cleared, it reads nothing during the test.
    a.fm.StringLog.items.clear();
    a.fm.TermoCtrlBox.checked = false;
    sk->TermoCtrlBoxClick();
    EXPECT_EQ(a.fm.SeekTmprtLed.caption, "n/a");
    run(4100);
    EXPECT_FALSE(logged("HDA temperature = "));
    EXPECT_FALSE(logged("Average seek time = "));
}

TEST_F(SeekControlTest, ALimitChangedDuringTheTestTakesEffectAtAnAverage) {
    setUp(1000, 1999, SeekMethod::verify, 100000);  // 3 ms a seek
    bool changed = false;
    sk->onAverage = [&](const std::string&) {
        if (changed) return;
        changed = true;
        a.fm.SeekTioEdit.value = 1;
        sk->SeekTioEditChange();
    };
    const SeekEnd& e = run(100000);
    EXPECT_EQ(e.error, 1);
    // Taken over at the average after the change, not at once.
    EXPECT_EQ(e.seeks % 64, 0u);
    EXPECT_GE(e.seeks, 128u);
}

TEST_F(SeekControlTest, BreakAllEndsATestWaitingForTheTimer) {
    lab::DriveProfile p = profile();
    p.defects.push_back({lab::DefectKind::slow, 500, 500, 20000});
    setUpDrive(p);
    a.fm.RTChk.itemIndex = 1;
    setUp(500, 500, SeekMethod::verify, 100000);
    sk->SeekBtnClick();
    ASSERT_TRUE(sk->running());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(sk->state().waitingForTimer);
    const auto t0 = steady_clock::now();
    BreakAll(a);
    EXPECT_EQ(a.fm.SeekBtn.caption, "Seek");
    EXPECT_TRUE(sk->waitIdle(5000));
    EXPECT_LT(steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_TRUE(sk->lastEnd().broken);
    EXPECT_EQ(sk->lastEnd().error, 0);
    EXPECT_FALSE(lab->drive().spindleStopped());
}

TEST_F(SeekControlTest, ScanAndSeekStopEachOther) {
    ScanControl sc(a);
    a.fm.StartLbaEdit.text = "1000";
    a.fm.EndLbaEdit.text = "1999";
    a.fm.ScBlockSizeBox.text = "1";  // 3 ms a block: the scan runs a while
    sc.ScanBtnClick();
    ASSERT_TRUE(sc.running());

    setUp(1000, 1999, SeekMethod::verify, 250);
    sk->SeekBtnClick();
    EXPECT_FALSE(sc.running());
    EXPECT_TRUE(sk->running());
    EXPECT_TRUE(logged("Scan was terminated by Seek!"));
    EXPECT_FALSE(logged("***** Scan results"));
    EXPECT_EQ(a.fm.ScanStartBtn.caption, "Start");

    sc.ScanBtnClick();
    EXPECT_FALSE(sk->running());
    EXPECT_TRUE(sc.running());
    EXPECT_TRUE(logged("Seek was terminated by Scan!"));
    EXPECT_EQ(a.fm.SeekBtn.caption, "Seek");
    BreakAll(a);
    EXPECT_TRUE(sc.waitIdle(10000));
}

TEST_F(SeekControlTest, AcousticManagementInBothModes) {
    for (bool api : {false, true}) {
        SCOPED_TRACE(api ? "API" : "ports");
        if (api) useApi();
        sk->AAMMinBtnClick();
        EXPECT_TRUE(logged("AAM minimum set (val=128)"));
        EXPECT_EQ(a.id.aamValue, 0x80);
        EXPECT_EQ(a.fm.AAMTrack.position, 128);
        EXPECT_EQ(a.fm.AAMLed.caption, "MIN");

        a.fm.AAMTrack.position = 200;
        sk->AAMTrackChange();
        EXPECT_EQ(a.fm.AAMLed.caption, "200");
        EXPECT_EQ(a.id.aamValue, 0x80);  // moving the slider sends nothing
        sk->AAMTrackMouseUp();
        EXPECT_TRUE(logged("Adjusting AAM, set value=200"));
        EXPECT_EQ(a.id.aamValue, 200);
        EXPECT_EQ(a.fm.AAMTrack.position, 200);

        sk->AAMOffBtnClick();
        EXPECT_TRUE(logged("AAM OFF command"));
        EXPECT_EQ(a.fm.AAMLed.caption, "OFF");
        if (api) {
            EXPECT_TRUE(logged("The drive reports AAM OFF"));
        }
        a.fm.StringLog.items.clear();
    }
}

// A bridge that runs ATA pass-through but not SEEK.
class NoSeekDevice : public ForwardingDevice {
public:
    using ForwardingDevice::ForwardingDevice;
    SgResult sgIo(const SgRequest& r) override {
        const bool ata16 = r.cdb[0] == 0x85, ata12 = r.cdb[0] == 0xA1;
        if ((ata16 && r.cdb[14] == 0x70) || (ata12 && r.cdb[9] == 0x70)) {
            SgResult refused;
            refused.errnoValue = EINVAL;
            return refused;
        }
        return inner().sgIo(r);
    }
};

class NoSeekCatalog : public DeviceCatalog {
public:
    explicit NoSeekCatalog(DeviceCatalog& inner) : inner_(inner) {}
    std::vector<PhysicalDrive> physicalDrives() override { return inner_.physicalDrives(); }
    std::vector<LogicalDrive> logicalDrives() override { return inner_.logicalDrives(); }
    std::unique_ptr<BlockDevice> open(const std::string& path, int& err,
                                      OpenMode mode = OpenMode::shared) override {
        auto d = inner_.open(path, err, mode);
        return d ? std::make_unique<NoSeekDevice>(std::move(d)) : nullptr;
    }
    bool isSystemDevice(const std::string& name) override { return inner_.isSystemDevice(name); }
    std::string holder(const std::string& name) override { return inner_.holder(name); }

private:
    DeviceCatalog& inner_;
};

TEST_F(SeekControlTest, ApiSeekRefusedByTheBridgeFallsBackToTheReadItem) {
    NoSeekCatalog bridge(*catalog);
    a.catalog = &bridge;
    useApi();
    ASSERT_TRUE(a.fm.SeekModeGrp.itemOn(0));
    setUp(4000, 5000, SeekMethod::seek, 250);
    lab->speaker().clearTones();
    const SeekEnd& e = run(10);
    EXPECT_TRUE(e.seekRefused);
    EXPECT_EQ(e.error, 0);
    EXPECT_EQ(lastAlert(), "The device does not take SEEK through ATA pass-through; use Verify or Read");
    EXPECT_FALSE(a.fm.SeekModeGrp.itemOn(0));
    EXPECT_EQ(a.fm.SeekModeGrp.itemIndex, int(SeekMethod::read));
    // Not the drive's failure: no alarm, the spindle turns on.
    EXPECT_TRUE(lab->speaker().tones().empty());
    EXPECT_FALSE(lab->drive().spindleStopped());
    // The drive keeps its answer across passport reads.
    ASSERT_TRUE(GetDrivePassport(a, false, true));
    EXPECT_FALSE(a.fm.SeekModeGrp.itemOn(0));
    setUp(4000, 5000, SeekMethod::read, 250);
    EXPECT_EQ(run(10).error, 0);
}

// The quietest acoustic level moves the heads more slowly: the test
// measures it.
TEST_F(SeekControlTest, QuietLevelSeeksMeasurablySlower) {
    lab::DriveProfile p = FastProfile(1'000'000);
    p.latency.trackSeekMs = 1;
    p.latency.fullSeekMs = 8;
    p.latency.outerRate = p.latency.innerRate = 1e6;
    setUpDrive(p);
    setUp(0, 999'999, SeekMethod::seek, 250);
    const double fast = run(150).histogram.mean();
    sk->AAMMinBtnClick();
    ASSERT_EQ(a.id.aamValue, 0x80);
    const double quiet = run(150).histogram.mean();
    EXPECT_GT(quiet, fast * 1.3) << fast << " us against " << quiet << " us";
}

// A drive beyond 28 bits: a command whose address it cannot carry is never
// sent (a 28-bit form would cut it to a sector near LBA 0). The start
// refuses a range the chosen method cannot reach; a method changed during
// the test to one that cannot reach its LBA ends the test there.
TEST_F(SeekControlTest, CommandsBeyond28BitsAreRefusedNeverCut) {
    setUpDrive(FastProfile(300'000'000));
    dialogs.yesAnswer = true;
    // IDENTIFY alone: the passport that each start reads leaves the "48 bit"
    // box as the user set it (READ NATIVE MAX would switch it on).
    a.opt.identifyOnly = true;
    const int64_t from = 268'435'460, to = 268'435'470;
    struct Case {
        bool api;
        SeekMethod method;
        bool box;  // "48 bit" (the ports only)
        const char* refusal;  // empty: the test runs
    } cases[] = {
        {false, SeekMethod::seek, true,
         "Seek test refused: LBA 268435470 is beyond the 28-bit addressing of SEEK (last LBA 268435455); use Verify or Read"},
        {false, SeekMethod::bader, false,
         "Seek test refused: LBA 268435470 is beyond the 28-bit addressing of WRITE LONG (last LBA 268435455)"},
        {false, SeekMethod::verify, false,
         "Seek test refused: LBA 268435470 is beyond the 28-bit addressing of READ VERIFY (last LBA 268435455); switch 48-bit access on"},
        {false, SeekMethod::read, false,
         "Seek test refused: LBA 268435470 is beyond the 28-bit addressing of READ SECTORS (last LBA 268435455); switch 48-bit access on"},
        {false, SeekMethod::verify, true, ""},
        {false, SeekMethod::read, true, ""},
        {true, SeekMethod::seek, false,
         "Seek test refused: LBA 268435470 is beyond the 28-bit addressing of SEEK (last LBA 268435455); use Verify or Read"},
        {true, SeekMethod::verify, false, ""},
        {true, SeekMethod::read, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.api ? "API " : "ports ") + SeekCommandName(c.method) +
                     (c.box ? " 48 bit" : ""));
        a.ctx.pioMode = !c.api;
        ASSERT_TRUE(GetDrivePassport(a, false, true));
        if (!c.api) {
            a.fm.biglbaChk.checked = c.box;
            biglbaChkClick(a);
        }
        lab->drive().setCommandLog(true);
        setUp(from, to, c.method, 250);
        if (*c.refusal) {
            sk->SeekBtnClick();
            EXPECT_FALSE(sk->running());
            EXPECT_TRUE(a.fm.SeekBtn.enabled);
            EXPECT_EQ(lastAlert(), c.refusal);
        } else {
            const SeekEnd& e = run(50);
            EXPECT_EQ(e.error, 0);
            EXPECT_EQ(e.seeks, 50u);
        }
        // Nothing reached a sector outside the range, and nothing was written.
        for (const auto& r : lab->drive().commandLog()) {
            if (r.command == 0x70 || r.command == 0x40 || r.command == 0x42 || r.command == 0x20 ||
                r.command == 0x24 || r.command == 0x32) {
                EXPECT_TRUE(r.lba >= from && r.lba < to) << int(r.command) << " at " << r.lba;
                EXPECT_NE(r.command, 0x32);
            }
        }
        lab->drive().setCommandLog(false);
    }

    // Verify with "48 bit" on, then Seek chosen during the test: it ends at
    // its first LBA, with the line and without the drive's alarm.
    a.ctx.pioMode = true;
    ASSERT_TRUE(GetDrivePassport(a, false, true));
    a.fm.biglbaChk.checked = true;
    biglbaChkClick(a);
    lab->drive().setCommandLog(true);
    setUp(from, to, SeekMethod::verify, 250);
    lab->speaker().clearTones();
    sk->state().seekLimit = 0;  // runs until the method changes
    sk->SeekBtnClick();
    ASSERT_TRUE(sk->running());
    a.fm.SeekModeGrp.itemIndex = int(SeekMethod::seek);
    sk->SeekModeGrpClick();
    ASSERT_TRUE(sk->waitIdle(30000));
    const SeekEnd& e = sk->lastEnd();
    EXPECT_EQ(e.error, 3);
    EXPECT_TRUE(e.lba >= from && e.lba < to) << e.lba;
    EXPECT_EQ(lastAlert(), "Seek test ended, nothing sent: LBA " + std::to_string(e.lba) +
                               " is beyond the 28-bit addressing of SEEK (last LBA 268435455); use Verify or Read");
    EXPECT_TRUE(lab->speaker().tones().empty());
    EXPECT_FALSE(lab->drive().spindleStopped());
    for (const auto& r : lab->drive().commandLog())
        EXPECT_NE(r.command, 0x70) << "SEEK sent at " << r.lba;
}

// A device without ATA has no SEEK: chosen at the start it is refused, and
// chosen during a test it ends the test with the line, never a READ in its
// place timed as a seek.
TEST_F(SeekControlTest, DeviceWithoutAtaHasNoSeek) {
    a.ctx.apiDrive = 3;  // the lab's flash stick
    useApi();
    ASSERT_TRUE(a.id.nonAta);
    EXPECT_FALSE(a.fm.SeekModeGrp.itemOn(0));
    // Left on Seek from an earlier drive: the start's passport moves the
    // choice to Read before anything is sent.
    setUp(0, 1000, SeekMethod::seek, 250);
    sk->state().seekLimit = 0;
    sk->SeekBtnClick();
    EXPECT_EQ(a.fm.SeekModeGrp.itemIndex, int(SeekMethod::read));
    if (sk->running()) sk->SeekBtnClick();  // stops it
    ASSERT_TRUE(sk->waitIdle(10000));
    EXPECT_EQ(sk->lastEnd().error, 0);

    setUp(0, 1000, SeekMethod::read, 250);
    sk->state().seekLimit = 0;
    sk->SeekBtnClick();
    ASSERT_TRUE(sk->running());
    a.fm.SeekModeGrp.itemIndex = int(SeekMethod::seek);
    sk->SeekModeGrpClick();
    ASSERT_TRUE(sk->waitIdle(10000));
    const SeekEnd& e = sk->lastEnd();
    EXPECT_TRUE(e.seekRefused);
    EXPECT_EQ(e.error, 0);
    EXPECT_EQ(lastAlert(), "The device does not take SEEK through ATA pass-through; use Verify or Read");
}

TEST_F(SeekControlTest, StartRefusals) {
    // An entry that is no LBA: nothing starts and the button comes back.
    setUp(0, 10, SeekMethod::verify, 250);
    a.fm.SeekStartLbaEdit.text = "99999999999999999999999";
    sk->SeekBtnClick();
    EXPECT_FALSE(sk->running());
    EXPECT_TRUE(a.fm.SeekBtn.enabled);

    // A range beyond the drive is clamped and shown.
    setUp(9000, 12000, SeekMethod::verify, 250);
    run(3);
    EXPECT_EQ(a.fm.SeekStartLbaEdit.text, "8191");
    EXPECT_EQ(a.fm.SeekEndLbaEdit.text, "8191");
    EXPECT_TRUE(logged("Starting seek test: 8191...8191 LBA, verify"));
}

}  // namespace
}  // namespace tsn::test
