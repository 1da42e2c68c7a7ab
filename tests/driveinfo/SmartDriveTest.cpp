/*
 * Drives the SMART page against an emulated drive and checks the attribute list, the self-test
 * list, the lamps, the log and the commands sent. Many tests run twice, first over the ATA ports
 * and then through the SAT bridge after api(), and expect the same outcome apart from stated
 * differences. Handlers are called directly after the form fields they read have been set. What
 * happened is seen in three places: the form, the echoed log lines and the write log of the
 * secondary channel.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "device/Ata.h"
#include "driveinfo/Smart.h"
#include "forms/SmartControl.h"
#include "lab/LabCatalog.h"
#include "shell/Shell.h"
#include "support/ForwardingDevice.h"
#include "support/LabFixture.h"

namespace tsn {
namespace {

// Colours of the self-test row: orange while a test is running, purple after the host has aborted
// it.
constexpr Rgb kOrange = 0xFF8000, kPurple = 0x800080;

// The lab drive with its SMART clock sped up, reachable by ports and by the
// SAT bridge (physical drive 1).
class SmartLab : public test::LabFixture {
protected:
    // Takes the place of the base SetUp; the lab is built by use(), which a test may call again
    // with a changed profile.
    void SetUp() override { use(test::FastProfile()); }
    // Rebuilds the lab for a profile. The catalog refers to the lab and therefore has to be made
    // anew after build(). Tests that want the bridge call api() after this, not before.
    void use(const lab::DriveProfile& p) {
        build(p);
        catalog = std::make_unique<lab::LabCatalog>(*lab);
        a.catalog = catalog.get();
        a.ctx.ntFound = true;
        // A one-minute short test takes 300 ms.
        lab->drive().setSmartTimeScale(0.005);
        // Collects each echoed text, including the first form of a line that is later completed.
        // "Get S.M.A.R.T. command..." and the same text with "OK" are thus two entries.
        a.logEcho = [this](const LogItem& it, bool) { echoed.push_back(it.text); };
    }
    // Turns to the bridge for the rest of the test. No helper turns back, so loops over both paths
    // take the ports first.
    void api() {
        a.ctx.pioMode = false;
        a.ctx.apiDrive = 1;
    }
    // Counts whole-text matches, so a line and its completed form are counted separately.
    int echoes(const std::string& text) const {
        return int(std::count(echoed.begin(), echoed.end(), text));
    }
    // Returns nullptr when the attribute is not listed. The pointer leads into the list itself, so
    // fetch it again after each refresh instead of keeping it.
    const ListRow* row(uint16_t id) const {
        for (const auto& r : a.fm.SmartList.rows)
            if (r.cells[0] == std::to_string(id)) return &r;
        return nullptr;
    }
    // Commands with these features and opcode in the channel's write log.
    int countSent(uint8_t features, uint8_t command) {
        int n = 0;
        uint8_t f = 0;
        for (const auto& [port, v] : lab->secondary().writeLog()) {
            // The features register keeps its value until it is written again, so the last value
            // seen is the one a command runs with. Writing D0h to 0x171 and then B0h to 0x177
            // counts as one match for (0xD0, 0xB0).
            if (port == 0x171) f = v;
            if (port == 0x177) n += f == features && v == command;
        }
        return n;
    }
    std::vector<std::string> logTexts() const {
        std::vector<std::string> out;
        for (const auto& it : a.fm.StringLog.items) out.push_back(it.text);
        return out;
    }
    // Row 4 of the test list is the self-test status, with its text in cell 0 and the code or
    // share left in cell 1.
    std::string selfTestCode() const { return a.fm.SmartTestList.rows.at(4).cells.at(1); }
    std::string selfTestText() const { return a.fm.SmartTestList.rows.at(4).cells.at(0); }
    // Starts the choice of SmScanBox.
    bool begin(int choice) {
        a.fm.SmScanBox.itemIndex = choice;
        // The change handler puts the subcommand of the choice into SmVSTestEdit, so it has to run
        // before the start button. The result tells whether the drive accepted the test.
        SmScanBoxChange(a);
        return RzBitBtn13Click(a);
    }
    // Refreshes with the timer until the self-test is no longer running;
    // returns how many refreshes saw it running.
    int followUntilDone() {
        a.fm.SmTimerChk.checked = true;
        a.fm.NumberEdit8.value = 1;
        // The handler arms the timer, but the ticks are made by hand below, so the pace depends on
        // the loop and not on the interval.
        SmTimerChkClick(a);
        int running = 0;
        // The limit turns a test that does not end into a failure instead of a hang. With 20 ms
        // between refreshes, 200 rounds leave ample time for a short test of 300 ms.
        for (int i = 0; i < 200; ++i) {
            EXPECT_TRUE(SmTimerTick(a));
            if (selfTestText() != "Self-test routine in progress !!!") return running;
            ++running;
            clock.sleepMs(20);
        }
        ADD_FAILURE() << "the self-test never ended";
        return running;
    }

    std::unique_ptr<lab::LabCatalog> catalog;
    std::vector<std::string> echoed;
};

TEST_F(SmartLab, GetSmartOnPortsAndThroughTheBridgeShowsTheSameDrive) {
    const auto& p = lab->drive().profile();
    // One table for each path, compared at the end. It holds the id, name, threshold and mark, and
    // leaves out readings such as the temperature that may change between the two reads.
    std::vector<std::vector<std::string>> seen[2];
    for (int path = 0; path < 2; ++path) {
        SCOPED_TRACE(path == 0 ? "PIO" : "API");
        if (path == 1) api();
        echoed.clear();
        SmartBtnClick(a);
        EXPECT_TRUE(a.fm.SmartBtn.enabled);
        ASSERT_EQ(a.fm.SmartList.rows.size(), p.smart.attributes.size());
        for (size_t i = 0; i < p.smart.attributes.size(); ++i) {
            const auto& s = p.smart.attributes[i];
            const auto& c = a.fm.SmartList.rows[i].cells;
            EXPECT_EQ(c[0], std::to_string(s.id));
            EXPECT_EQ(c[4], std::to_string(s.threshold)) << int(s.id);
            // Bit 0 of the flags marks a pre-failure attribute. The list shows it by a no-break
            // space in cell 7, which looks like the ordinary blank of the others, so only a
            // comparison of the strings tells them apart.
            EXPECT_EQ(c[7], (s.flags & 1) ? "\u00A0" : " ") << int(s.id);
            seen[path].push_back({c[0], c[1], c[4], c[7]});
        }
        EXPECT_EQ(row(5)->cells[5], "3");
        EXPECT_EQ(row(5)->cells[1], "Reallocated sector count");
        EXPECT_EQ(SmartListCellColor(*row(5), 5), kRed);
        EXPECT_EQ(SmartListCellColor(*row(197), 5), kGreen);

        const int t = lab->drive().temperature();
        EXPECT_EQ(a.fm.SeekTmprtLed.caption, TemperatureText(uint8_t(t)));
        EXPECT_EQ(row(194)->cells[1], "HDA Temperature");
        // The degree sign takes two bytes in UTF-8 and the C one, hence the 3 added to the digits.
        // Just the start of the cell is compared, as more text may follow.
        EXPECT_EQ(row(194)->cells[5].substr(0, std::to_string(t).size() + 3),
                  std::to_string(t) + "\u00B0C");
        EXPECT_EQ(a.fm.SmrtStLabel.caption, "GOOD");
        EXPECT_EQ(a.fm.SmrtStLabel.color, kNavy);
        EXPECT_EQ(a.fm.SmartLed.color, kLime);
        EXPECT_EQ(a.fm.StringLog.items.back().text, "SMART status = GOOD");
        EXPECT_EQ(echoes("Get S.M.A.R.T. command..."), 1);
        EXPECT_EQ(echoes("Get S.M.A.R.T. command... OK"), 1);
        ASSERT_EQ(a.fm.SmartTestList.rows.size(), 5u);
        EXPECT_EQ(selfTestCode(), "0");
    }
    EXPECT_EQ(seen[0], seen[1]);
}

TEST_F(SmartLab, SaveBinWritesTheDataBlockThatLoadsBack) {
    a.fm.SmrtChkFileSave.checked = true;
    SmartBtnClick(a);
    const std::string path = SmartRawPath(a);
    EXPECT_EQ(path, dir.path() + "/SMART_" + SanitizeFileName(a.id.model + "_" + a.id.serial) + ".bin");
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(std::filesystem::file_size(path), 512u);
    const auto bytes = SectorBytes(a.buf->SectorBuffer.data());
    // The buffer must still hold the data block after the whole button action, so the status query
    // that follows the read may not overwrite it.
    EXPECT_EQ(test::ReadText(path), std::string(bytes.begin(), bytes.end()));

    const auto rows = a.fm.SmartList.rows;
    // With the buffer cleared, equal rows can only come from the file. ReadSmart returns the
    // temperature because attribute 194 is asked for.
    ClearSectorBuffer(a);
    EXPECT_EQ(ReadSmart(a, 194, true, path), lab->drive().temperature());
    ASSERT_EQ(a.fm.SmartList.rows.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(a.fm.SmartList.rows[i].cells, rows[i].cells);

    // Not written when files may not be written.
    std::filesystem::remove(path);
    // The old file was removed first, so its absence after this click proves that nothing was
    // written.
    a.ctx.WriteAllowed = false;
    SmartBtnClick(a);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(SmartLab, ThresholdExceededShowsBad) {
    auto p = test::FastProfile();
    for (auto& s : p.smart.attributes)
        if (s.id == 5) s.current = s.worst = 30;  // threshold 36
    use(p);
    for (bool viaApi : {false, true}) {
        if (viaApi) api();
        // The result is 0 for an exceeded threshold, 1 for a good drive and 0xFF when the status
        // is unknown.
        EXPECT_EQ(SmartReturnStatus(a), 0) << viaApi;
        SmartBtnClick(a);
        EXPECT_EQ(a.fm.SmrtStLabel.caption, "BAD!");
        EXPECT_EQ(a.fm.SmrtStLabel.color, kWhite);
        EXPECT_EQ(a.fm.SmartLed.color, kRed);
        EXPECT_EQ(a.fm.StringLog.items.back().text, "SMART status = BAD");
        EXPECT_EQ(a.fm.StringLog.items.back().kind, LogAlert);
    }
}

TEST_F(SmartLab, DriveWithoutSmartIsUnknown) {
    auto p = test::FastProfile();
    p.features.smart = false;
    use(p);
    // A leftover caption, so that the check for " n/a" shows a failed read replacing the old
    // temperature.
    a.fm.SeekTmprtLed.caption = "old";
    SmartBtnClick(a);
    EXPECT_TRUE(a.fm.SmartList.rows.empty());
    EXPECT_EQ(a.fm.SmartTestList.rows.size(), 5u);  // from the cleared buffer
    EXPECT_EQ(a.fm.SmartTestList.rows[3].cells[1], "00h");
    EXPECT_EQ(a.fm.SeekTmprtLed.caption, " n/a");
    EXPECT_EQ(a.fm.StringLog.items.back().text, "Get S.M.A.R.T. command... Error reading S.M.A.R.T!");
    EXPECT_EQ(a.fm.SmrtStLabel.caption, "UNCN");
    EXPECT_EQ(a.fm.SmartLed.color, kYellow);
    EXPECT_EQ(SmartReturnStatus(a), 0xFF);
    EXPECT_EQ(ReadDriveTemperature(a), -1);

    api();
    // With 0xFF as the drive number the device is taken from apiLetter, which names a partition
    // here and leads to the message about a logical drive.
    a.ctx.apiDrive = 0xFF;
    a.ctx.apiLetter = "lab3p1";  // a partition: the bridge has no drive behind it for SMART
    SmartBtnClick(a);
    EXPECT_EQ(a.fm.StringLog.items.back().text,
              "Get S.M.A.R.T. command... Error, that's a logical drive!");
}

TEST_F(SmartLab, ShortSelfTestFollowedByTheTimerUntilItEnds) {
    for (bool viaApi : {false, true}) {
        SCOPED_TRACE(viaApi ? "API" : "PIO");
        if (viaApi) api();
        echoed.clear();
        ASSERT_TRUE(begin(1));
        EXPECT_EQ(a.fm.SmVSTestEdit.value, 1);
        EXPECT_EQ(a.fm.SmartTestPanelHeight, 110);
        EXPECT_EQ(echoes("Starting Off-line short SMART Test (1)"), 1);
        EXPECT_EQ(echoes("Off-line short SMART Test (1) error!"), 0);

        // The count is taken after the start messages, so the comparison below covers the
        // refreshes alone.
        const size_t before = echoed.size();
        const int running = followUntilDone();
        if (!viaApi) {
            EXPECT_GE(running, 1);  // the API start waits two seconds
        }
        // The refresh is quiet: ticks that go well write nothing at all.
        EXPECT_EQ(echoed.size(), before);
        EXPECT_EQ(selfTestCode(), "0");
        EXPECT_EQ(selfTestText(),
                  "The previous self-test routine completed without error or no self-test has ever been run");
        EXPECT_EQ(SmartTestListCellColor(a.fm.SmartTestList, 4, 0), kGreen);
        EXPECT_EQ(a.fm.SmtMeter.position, 10);  // all done
        // The timer does not stop by itself.
        EXPECT_TRUE(a.fm.SmartTimer.enabled);
        // Unticking and calling the handler stops the timer, so that the second path begins from
        // the same state as the first.
        a.fm.SmTimerChk.checked = false;
        SmTimerChkClick(a);
    }
}

TEST_F(SmartLab, SelfTestInProgressRowAndMeter) {
    lab->drive().setSmartTimeScale(1.0);  // a real minute: it stays in progress
    ASSERT_TRUE(begin(1));
    SmartBtnClick(a);
    // The self-test status byte has the code in its high half and the tenths left in its low half:
    // 15 means running, and 9 gives "90% left".
    EXPECT_EQ(selfTestCode(), "90% left");  // the share left, not the code 15
    EXPECT_EQ(selfTestText(), "Self-test routine in progress !!!");
    EXPECT_EQ(SmartTestListCellColor(a.fm.SmartTestList, 4, 0), kOrange);
    // The meter counts tenths done, so nine left puts it at 1 and ten left at 0.
    EXPECT_LE(a.fm.SmtMeter.position, 1);  // nine or ten tenths left
}

TEST_F(SmartLab, SelfTestStopsAtAnUnreadableSector) {
    auto p = test::FastProfile();
    // The defect covers the single sector 5000. The test reaches it early, ends with code 7 for a
    // failed read, and the drive then reports one pending sector in attribute 197.
    p.defects.push_back({lab::DefectKind::unc, 5000, 5000, 0});  // inside the first 1%
    use(p);
    ASSERT_TRUE(begin(1));
    followUntilDone();
    EXPECT_EQ(selfTestCode(), "7");
    EXPECT_EQ(selfTestText(),
              "The previous self-test completed having the read element of the test failed");
    EXPECT_EQ(SmartTestListCellColor(a.fm.SmartTestList, 4, 0), kRed);
    EXPECT_EQ(row(197)->cells[5], "1");
    EXPECT_EQ(SmartListCellColor(*row(197), 5), kRed);
}

TEST_F(SmartLab, AbortByPortsResetsTheDriveAndThroughTheBridgeAborts) {
    lab->drive().setSmartTimeScale(0.1);  // the extended test runs 12 s
    // Ports: the soft reset comes first and interrupts the test.
    ASSERT_TRUE(begin(2));
    echoed.clear();
    EXPECT_TRUE(RzBitBtn29Click(a));
    // 127 is 7Fh, the subcommand that aborts a self-test.
    EXPECT_EQ(a.fm.SmVSTestEdit.value, 127);
    EXPECT_EQ(echoes("Drive reset..."), 1);
    EXPECT_EQ(echoes("Aborting offline SMART Test"), 1);
    EXPECT_EQ(echoes("Send abort SMART test command"), 1);
    EXPECT_EQ(echoes("Error after command!"), 0);
    SmartBtnClick(a);
    // Code 2 means interrupted by a reset. The reset has already ended the test when the abort
    // command arrives, so the code is not 1 as on the bridge below.
    EXPECT_EQ(selfTestCode(), "2");
    EXPECT_EQ(SmartTestListCellColor(a.fm.SmartTestList, 4, 0), kBlue);

    // Bridge: no reset, the abort subcommand ends it.
    api();
    ASSERT_TRUE(begin(2));
    echoed.clear();
    EXPECT_TRUE(RzBitBtn29Click(a));
    EXPECT_EQ(echoes("Drive reset..."), 0);
    SmartBtnClick(a);
    EXPECT_EQ(selfTestCode(), "1");
    EXPECT_EQ(selfTestText(), "The self-test routine was aborted by the host");
    EXPECT_EQ(SmartTestListCellColor(a.fm.SmartTestList, 4, 0), kPurple);
}

TEST_F(SmartLab, TestChoicesSendTheirSubcommands) {
    auto& ch = lab->secondary();
    // The number in the start text is the subcommand in decimal, so 0x82 appears as 130 and 0xC8
    // as 200. The vendor field matters only for the vendor specific choice.
    struct Case {
        int choice;
        int vendor;
        uint8_t sub;
        const char* start;
    };
    const Case cases[] = {
        {5, 0, 0x82, "Starting Ext. (captive) SMART Test (130)"},
        {4, 0, 0x81, "Starting Short (captive) SMART Test (129)"},
        {0, 0, 0x00, "Starting Off-line routine SMART Test (0)"},
        {kVendorSpecificChoice, 200, 0xC8, "Starting Vendor specific SMART Test (200)"},
        {8, 0, 0x03, "Starting Conveyance SMART Test (3)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        a.fm.SmScanBox.itemIndex = c.choice;
        SmScanBoxChange(a);
        EXPECT_EQ(a.fm.SmVSTestEdit.enabled, c.choice == kVendorSpecificChoice);
        // Filled in after the change handler has run, since that handler is what enables the field
        // and sets it for the chosen test.
        if (c.choice == kVendorSpecificChoice) a.fm.SmVSTestEdit.value = c.vendor;
        ch.clearWriteLog();
        // Logging begins on an empty log and stops right after the start, so the last command in
        // it belongs to the start button.
        ch.setWriteLog(true);
        echoed.clear();
        const bool accepted = RzBitBtn13Click(a);
        ch.setWriteLog(false);
        EXPECT_EQ(a.fm.SmVSTestEdit.value, c.sub);
        EXPECT_EQ(echoes(c.start), 1);
        // The last command written is EXECUTE OFF-LINE IMMEDIATE with the subcommand.
        uint8_t features = 0, low = 0, command = 0;
        // Keeps the last value written to each register. Port 0x173 is the low LBA register, which
        // carries the subcommand of a self-test.
        for (const auto& [port, v] : ch.writeLog()) {
            if (port == 0x171) features = v;
            if (port == 0x173) low = v;
            if (port == 0x177) command = v;
        }
        EXPECT_EQ(command, 0xB0);
        EXPECT_EQ(features, 0xD4);
        EXPECT_EQ(low, c.sub);
        if (c.choice == kVendorSpecificChoice) {
            // The drive refuses subcommand 200, but the checks above show that it was sent
            // unchanged. The refusal must reach the user as an error line.
            EXPECT_FALSE(accepted);
            EXPECT_EQ(echoes("Vendor specific SMART Test (200) error!"), 1);
        } else {
            EXPECT_TRUE(accepted);
        }
        // A captive routine holds the drive; the next command waits for it.
        // The conveyance test runs in the background, as the short one does.
        SmartBtnClick(a);
        if (c.sub == 0x03)
            EXPECT_EQ(selfTestText(), "Self-test routine in progress !!!");
        else
            EXPECT_NE(selfTestText(), "Self-test routine in progress !!!");
    }
}

TEST_F(SmartLab, AutoSaveOnEnablesReadsThePassportThenSendsF1) {
    auto& ch = lab->secondary();
    ch.clearWriteLog();
    ch.setWriteLog(true);
    SmartAtsOnBtnClick(a);
    ch.setWriteLog(false);
    // (features, count, command) of each command written
    std::vector<std::tuple<uint8_t, uint8_t, uint8_t>> cmds;
    uint8_t features = 0, count = 0;
    for (const auto& [port, v] : ch.writeLog()) {
        if (port == 0x171) features = v;
        if (port == 0x172) count = v;
        if (port == 0x177) cmds.emplace_back(features, count, v);
    }
    // Fatal because front(), back() and a command between them are needed below.
    ASSERT_GE(cmds.size(), 3u);
    // D8h enables SMART. It has to come first, because a drive with SMART disabled refuses the
    // autosave command.
    EXPECT_EQ(cmds.front(), std::make_tuple(uint8_t(0xD8), uint8_t(0), uint8_t(0xB0)));
    // D2h with a count of F1h turns attribute autosave on; the passport is read between the two
    // commands.
    EXPECT_EQ(cmds.back(), std::make_tuple(uint8_t(0xD2), uint8_t(0xF1), uint8_t(0xB0)));
    bool identify = false;
    // Skips the first and the last command and looks for ECh, IDENTIFY DEVICE. Writing i + 1 on
    // the left avoids an unsigned subtraction.
    for (size_t i = 1; i + 1 < cmds.size(); ++i) identify |= std::get<2>(cmds[i]) == 0xEC;
    EXPECT_TRUE(identify);
    EXPECT_EQ(echoed.front(), "SMART Attribute Autosave ON command");
    EXPECT_EQ(echoed[1], "SMART ON command");

    // Off, then the passport shows SMART disabled; ON brings it back.
    SmartOFFBtnClick(a);
    EXPECT_FALSE(a.id.smartEnabled);
    // SMART was just switched off, yet the temperature can be read, so reading it also changes the
    // state of the drive.
    EXPECT_GE(ReadDriveTemperature(a), 0) << "a read enables SMART first";
    SmartOnBtnClick(a);
    EXPECT_TRUE(a.id.smartEnabled);
}

TEST_F(SmartLab, TimerTicksAreDroppedWhileAReadRunsAndStopWhenUnticked) {
    a.fm.SmTimerChk.checked = true;
    a.fm.NumberEdit8.value = 1;
    SmTimerChkClick(a);
    EXPECT_EQ(a.fm.SmartTimer.intervalMs, 1000);
    EXPECT_EQ(a.fm.SmTimerLED.color, 0xFFC437u);

    // The GUI runs pending events inside the read; a tick arriving then is dropped.
    int nested = 0, dropped = 0;
    // Stands in for the GUI's event loop. Each call tries a tick in the middle of the read, and a
    // false result means the tick was dropped.
    a.processEvents = [&] {
        ++nested;
        if (!SmTimerTick(a)) ++dropped;
    };
    a.fm.NumberEdit8.value = 10;  // applies from this tick on
    auto& ch = lab->secondary();
    ch.clearWriteLog();
    ch.setWriteLog(true);
    EXPECT_TRUE(SmTimerTick(a));
    ch.setWriteLog(false);
    // The function holds references to the two local counters, so it is removed before they go out
    // of scope.
    a.processEvents = nullptr;
    // Without this check the next one would also pass when no event had run at all, with both
    // counters at 0.
    EXPECT_GT(nested, 0);
    EXPECT_EQ(dropped, nested);
    EXPECT_EQ(countSent(0xD0, 0xB0), 1) << "one SMART READ DATA";
    EXPECT_EQ(a.fm.SmartTimer.intervalMs, 10000);
    EXPECT_TRUE(a.fm.SmartBtn.enabled);

    // Unticked elsewhere (a device change): the next tick disarms the timer.
    a.fm.SmTimerChk.checked = false;
    EXPECT_FALSE(SmTimerTick(a));
    EXPECT_FALSE(a.fm.SmartTimer.enabled);
    EXPECT_EQ(a.fm.SmTimerLED.color, kGray);

    // Break All unticks it too.
    a.fm.SmTimerChk.checked = true;
    SmTimerChkClick(a);
    BeginCommand(a);
    BreakAll(a);
    EXPECT_FALSE(a.fm.SmTimerChk.checked);
    EXPECT_FALSE(a.fm.SmartTimer.enabled);
    EXPECT_FALSE(SmTimerTick(a));
}

TEST_F(SmartLab, NonAtaDeviceRefusesSelfTests) {
    api();
    a.ctx.apiDrive = 3;  // the removable flash device
    echoed.clear();
    EXPECT_FALSE(begin(1));
    EXPECT_EQ(echoes("Non-ATA device unsupport SMART test's"), 1);
}

// A bridge of the kind that runs pass-through commands but ignores CK_COND:
// a command that went well comes back GOOD, without the registers.
class NoRegistersDevice : public test::ForwardingDevice {
public:
    using ForwardingDevice::ForwardingDevice;
    // Bit 5 of byte 2 is CK_COND in both ATA PASS-THROUGH forms, 85h with 16 bytes and A1h with
    // 12. Clearing it in a copy leaves the caller's request untouched, and the command still runs
    // but its registers are not requested.
    SgResult sgIo(const SgRequest& r) override {
        SgRequest q = r;
        if (q.cdb[0] == 0x85 || q.cdb[0] == 0xA1) q.cdb[2] &= uint8_t(~0x20);
        return inner().sgIo(q);
    }
};

class NoRegistersCatalog : public DeviceCatalog {
public:
    // Borrows the other catalog, which has to outlive this one. Everything except open() is passed
    // through unchanged.
    explicit NoRegistersCatalog(DeviceCatalog& inner) : inner_(inner) {}
    std::vector<PhysicalDrive> physicalDrives() override { return inner_.physicalDrives(); }
    std::vector<LogicalDrive> logicalDrives() override { return inner_.logicalDrives(); }
    std::unique_ptr<BlockDevice> open(const std::string& path, int& err,
                                      OpenMode mode = OpenMode::shared) override {
        // A failed open stays a null pointer with the inner error code; wrapping it would make the
        // failure look like a working device.
        auto d = inner_.open(path, err, mode);
        return d ? std::make_unique<NoRegistersDevice>(std::move(d)) : nullptr;
    }
    bool isSystemDevice(const std::string& name) override { return inner_.isSystemDevice(name); }
    std::string holder(const std::string& name) override { return inner_.holder(name); }

private:
    DeviceCatalog& inner_;
};

TEST_F(SmartLab, ReturnStatusNeedsTheReturnedRegisters) {
    struct Case {
        bool exceeded;   // an attribute at or below its threshold
        bool registers;  // the bridge hands the registers back
        uint8_t status;
        const char* label;
        Rgb led;
        const char* line;
    };
    // Without registers both drives give the same answer, 0xFF, even the one with the exceeded
    // threshold. SMART RETURN STATUS reports its result only in the registers, so a plain success
    // must not be read as "GOOD".
    const Case cases[] = {
        {false, true, 1, "GOOD", kLime, "SMART status = GOOD"},
        {true, true, 0, "BAD!", kRed, "SMART status = BAD"},
        {false, false, 0xFF, "UNCN", kYellow, "SMART status = Unknown"},
        {true, false, 0xFF, "UNCN", kYellow, "SMART status = Unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.label) + (c.registers ? "" : " without registers"));
        auto p = test::FastProfile();
        if (c.exceeded)
            for (auto& s : p.smart.attributes)
                if (s.id == 5) s.current = s.worst = 30;  // threshold 36
        use(p);
        // Made after use(), which replaces the catalog that this object refers to.
        NoRegistersCatalog bare(*catalog);
        if (!c.registers) a.catalog = &bare;
        api();
        EXPECT_EQ(SmartReturnStatus(a), c.status);
        SmartBtnClick(a);
        EXPECT_EQ(a.fm.SmrtStLabel.caption, c.label);
        EXPECT_EQ(a.fm.SmartLed.color, c.led);
        EXPECT_EQ(a.fm.StringLog.items.back().text, c.line);
        // The attributes themselves come through either way.
        EXPECT_FALSE(a.fm.SmartList.rows.empty());
        // The wrapper lives only for this round, so the pointer goes back to the lasting catalog
        // before the wrapper is destroyed.
        a.catalog = catalog.get();
    }
}

TEST_F(SmartLab, AbortRefusedByTheDriveIsReportedInBothModes) {
    auto p = test::FastProfile();
    p.features.smart = false;  // the drive aborts every SMART command
    use(p);
    for (bool viaApi : {false, true}) {
        SCOPED_TRACE(viaApi ? "API" : "PIO");
        if (viaApi) api();
        echoed.clear();
        EXPECT_FALSE(RzBitBtn29Click(a));
        // The error is written once and before the closing line, which remains the last one even
        // when the command fails.
        EXPECT_EQ(echoes("Error after command!"), 1);
        EXPECT_EQ(echoed.back(), "Send abort SMART test command");
    }
}

TEST_F(SmartLab, RefreshLogsOnlyWhatWentWrongAndNeverOverwritesIt) {
    for (bool viaApi : {false, true}) {
        for (bool smart : {true, false}) {
            SCOPED_TRACE(std::string(viaApi ? "API" : "PIO") + (smart ? "" : ", no SMART"));
            auto p = test::FastProfile();
            p.features.smart = smart;
            use(p);
            if (viaApi) api();
            a.fm.SmTimerChk.checked = true;
            a.fm.NumberEdit8.value = 1;
            SmTimerChkClick(a);
            // Puts an alert at the very end of the log. A refresh that rewrote the last line, as
            // the button does when it completes its message, would destroy it and be caught.
            LogEvent(a, "An earlier error", LogLine::add, LogAlert);
            const auto before = logTexts();
            // The log file is compared as well, since a line could reach the file without staying
            // on the screen.
            const std::string fileBefore = test::ReadText(a.ctx.logFilePath);
            echoed.clear();
            // Two ticks are needed to see that the second error gets its own line and does not
            // replace the first.
            for (int i = 0; i < 2; ++i) ASSERT_TRUE(SmTimerTick(a));
            const auto after = logTexts();
            if (smart) {
                // Nothing went wrong: not a line, not even one replaced.
                EXPECT_EQ(after, before);
                EXPECT_TRUE(echoed.empty()) << echoed.front();
                EXPECT_EQ(test::ReadText(a.ctx.logFilePath), fileBefore);
                EXPECT_EQ(a.fm.SmrtStLabel.caption, "GOOD");
            } else {
                // Each tick says so on a line of its own; what was there stays.
                const std::string err = "Get S.M.A.R.T. command... Error reading S.M.A.R.T!";
                // Exactly two lines more, one for each tick. The size is checked fatally because
                // the following lines index past the old end.
                ASSERT_EQ(after.size(), before.size() + 2);
                EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
                EXPECT_EQ(after[before.size()], err);
                EXPECT_EQ(after[before.size() + 1], err);
                EXPECT_EQ(echoed, std::vector<std::string>(2, err));
            }
            a.fm.SmTimerChk.checked = false;
            SmTimerChkClick(a);
        }
    }
}

}  // namespace
}  // namespace tsn
