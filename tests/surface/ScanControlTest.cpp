#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <iterator>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "device/Ata.h"
#include "forms/Selection.h"
#include "forms/WriteGuard.h"
#include "forms/PassportForm.h"
#include "driveinfo/Smart.h"
#include "lab/LabCatalog.h"
#include "lab/PitSpeaker.h"
#include "service/DriveControl.h"
#include "shell/Shell.h"
#include "support/LabFixture.h"
#include "support/SpyCatalog.h"
#include "surface/ScanControl.h"
#include "surface/ScanControlFixture.h"

namespace tsn {
namespace {

using test::ScanControlTest;


TEST_F(ScanControlTest, VerifyScanShowsCountersMapAndResultsInBothModes) {
    lab->drive().markUnreadable(1000, 1000);
    for (bool api : {false, true}) {
        SCOPED_TRACE(api ? "API" : "PIO");
        shown.clear();
        lab->drive().markUnreadable(1000, 1000);
        useApi(api);
        range("0", "4095", "256");
        ASSERT_TRUE(run());
        EXPECT_TRUE(logged("Starting surface scan, LBA=0..4095, sequential access, timeout 10000ms"));
        EXPECT_TRUE(logged("Block 768" + ErrorRegisterText(0x40)));
        EXPECT_EQ(a.fm.StringLog.items.back().text,
                  "***** Scan results: Warnings - 0, errors - 1 *****");
        // 15 full blocks, the one ending at endLba - 1, the last sector.
        ASSERT_EQ(a.fm.Grid.cells.size(), 17u);
        EXPECT_EQ(a.fm.Grid.cell(3, 0), 'x');
        EXPECT_EQ(a.fm.Grid.cell(0, 0), '1');
        EXPECT_EQ(a.fm.TimLab[0].caption, "16");
        EXPECT_EQ(a.fm.ErLab.caption, "1");
        EXPECT_EQ(a.fm.ScanPercentLed.caption, " 100");
        EXPECT_EQ(a.fm.LbaOut.text, "4095");
        EXPECT_EQ(a.fm.ScanStartBtn.caption, "Start");
        EXPECT_EQ(a.fm.ScanStartBtn.fontColor, kBlue);
        EXPECT_TRUE(a.fm.ScBlockSizeBox.enabled);
        EXPECT_TRUE(a.fm.Grid.enabled);
        EXPECT_FALSE(sc->running());
        ASSERT_EQ(shown.size(), 17u);
        EXPECT_EQ(shown.back().lba, 4095);
    }
}

TEST_F(ScanControlTest, StartLinesByModeOrderAndAction) {
    struct Case {
        bool api;
        int mode;
        ScanDirection dir;
        std::string head;
    };
    const Case cases[] = {
        {false, 1, ScanDirection::Reverse, "Starting PIO-Reading, LBA=0..511, reverse access, timeout 10000ms"},
        {true, 1, ScanDirection::Random, "Starting Reading, LBA=0..511, random access, timeout 10000ms"},
        {true, 0, ScanDirection::Butterfly, "Starting surface scan, LBA=0..511, butterfly, timeout 10000ms"},
    };
    a.fm.RndScTimeEdit.minutes = 0;  // a random scan then ends after its first block
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head);
        useApi(c.api);
        a.fm.ScanRWGrp.itemIndex = c.mode;
        sc->ImgMouseDown(c.dir);
        range("0", "511", "64");
        ASSERT_TRUE(run());
        EXPECT_TRUE(logged(c.head));
        EXPECT_EQ(a.fm.StringLog.items.back().text,
                  "***** Scan results: no warnings, no errors *****");
    }
}

// Every order reads every sector of the range: an unreadable sector in the
// middle block is found by the butterfly as by forward and reverse, and the
// share shown counts over the range, not from LBA 0.
TEST_F(ScanControlTest, EveryOrderFindsTheUnreadableSectorInTheMiddle) {
    sc.reset();
    setUpDrive(test::FastProfile(40'000));
    lab->drive().markUnreadable(8200, 8200);
    for (bool api : {false, true}) {
        for (ScanDirection dir : {ScanDirection::Forward, ScanDirection::Reverse, ScanDirection::Butterfly}) {
            SCOPED_TRACE(std::string(api ? "API " : "ports ") + std::to_string(int(dir)));
            useApi(api);
            sc->ImgMouseDown(dir);
            range("0", "16383", "256");
            shown.clear();
            std::vector<int> hits(16384, 0);
            std::string firstShare;
            sc->onBlockShown = [&](const BlockResult& r) {
                shown.push_back(r);
                for (int64_t l = r.lba; l < r.lba + r.sectors; ++l) ++hits.at(size_t(l));
            };
            ASSERT_TRUE(run());
            for (size_t l = 0; l < hits.size(); ++l) ASSERT_EQ(hits[l], 1) << "LBA " << l;
            EXPECT_EQ(a.fm.StringLog.items.back().text, "***** Scan results: Warnings - 0, errors - 1 *****");
        }
    }
    // The range 10000..16383 starts at its own 0 %.
    useApi(false);
    sc->ImgMouseDown(ScanDirection::Forward);
    range("10000", "16383", "256");
    std::vector<std::string> shares, megabytes;
    // The display is refreshed every few blocks: only what it showed counts.
    a.fm.ScanPercentLed.caption.clear();
    a.fm.ScanMbLed.caption.clear();
    sc->onBlockShown = [&](const BlockResult&) {
        if (!a.fm.ScanPercentLed.caption.empty()) shares.push_back(a.fm.ScanPercentLed.caption);
        if (!a.fm.ScanMbLed.caption.empty()) megabytes.push_back(a.fm.ScanMbLed.caption);
    };
    ASSERT_TRUE(run());
    ASSERT_FALSE(shares.empty());
    // Counted from LBA 0 the first share would be above 60 %.
    EXPECT_LT(std::stod(shares.front()), 30.0) << shares.front();
    // 6383 sectors of 512 bytes: at most 3 MiB done.
    for (const auto& m : megabytes) EXPECT_LE(std::stoi(m), 3) << m;
}

TEST_F(ScanControlTest, RangeEntriesAreClampedOrRefused) {
    struct Case {
        std::string start, end, block;
        bool starts;
        int64_t first, last;  // the scanned range
        std::string message;  // logged when refused
    };
    const Case cases[] = {
        {"9000", "9999", "256", true, 8191, 8191, ""},  // start beyond the drive
        {"500", "100", "256", true, 500, 500, ""},      // end before start
        {"0", "99999999", "256", true, 0, 8191, ""},
        {"0", "100", "12x", false, 0, 0, "Block size \"12x\" is not a number of sectors"},
        {"0", "100", "", false, 0, 0, "Block size \"\" is not a number of sectors"},
        {"0", "100", "4096", false, 0, 0,
         "Block size 4096 is too large: API mode carries at most 2048 sectors per block"},
    };
    useApi(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start + ".." + c.end + " / " + c.block);
        shown.clear();
        range(c.start, c.end, c.block);
        ASSERT_TRUE(run());
        if (!c.starts) {
            EXPECT_TRUE(shown.empty());
            EXPECT_EQ(a.fm.StringLog.items.back().text, c.message);
            EXPECT_TRUE(a.fm.ScanStartBtn.enabled);
            EXPECT_EQ(a.fm.ScanStartBtn.caption, "Start");
            continue;
        }
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.front().lba, c.first);
        EXPECT_EQ(shown.back().lba + shown.back().sectors - 1, c.last);
        EXPECT_EQ(a.fm.StartLbaEdit.text, std::to_string(c.first));
        EXPECT_EQ(a.fm.EndLbaEdit.text, std::to_string(c.last));
    }
}

TEST_F(ScanControlTest, TimeoutEntry) {
    const std::pair<std::string, int32_t> cases[] = {
        {"never", -1}, {"250", 250}, {"0", 1}, {"abc", 1}, {"99999999999", INT32_MAX}};
    for (const auto& [text, ms] : cases) {
        a.fm.ScanTimeEdit.text = text;
        sc->ScanTimeEditChange();
        EXPECT_EQ(sc->state().timeoutMs, ms) << text;
    }
    EXPECT_EQ(a.fm.ScanTimeEdit.text, "99999999999");
    a.fm.ScanTimeEdit.text = "0";
    sc->ScanTimeEditChange();
    EXPECT_EQ(a.fm.ScanTimeEdit.text, "1");
}

TEST_F(ScanControlTest, WriteScanAsksBeforeWritingAnything) {
    useApi(true);
    a.fm.ScanRWGrp.itemIndex = 2;
    a.fm.EndScanVarBox.itemIndex = 1;
    range("100", "163", "64");
    std::array<uint8_t, 512> marked{};
    marked.fill(0xA5);
    lab->drive().pokeSector(120, marked);

    dialogs.writeWarnScript = [] { return true; };  // the region as entered
    dialogs.yesAnswer = false;
    ASSERT_TRUE(run());
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(lab->drive().peekSector(120)[0], 0xA5);
    EXPECT_EQ(a.fm.EndScanVarBox.itemIndex, 0);  // the end action falls back
    EXPECT_NE(dialogs.lastMessage.find("User data will be lost!"), std::string::npos);
    EXPECT_NE(dialogs.lastMessage.find("LBA 100-163"), std::string::npos) << dialogs.lastMessage;

    dialogs.yesAnswer = true;
    ASSERT_TRUE(run());
    EXPECT_TRUE(logged("Starting ERASING, LBA=100..163, sequential access, timeout 10000ms"))
        << testing::PrintToString(logTexts());
    EXPECT_EQ(lab->drive().peekSector(120)[0], 0);
    EXPECT_EQ(lab->drive().peekSector(99), (std::array<uint8_t, 512>{}));
}

TEST_F(ScanControlTest, DecliningAWriteLogsItAndLeavesNothingOfTheLastScan) {
    struct Case {
        bool regionAsked;  // a drive not seen before shows the region first
        bool regionOk;
        std::string line;
    };
    const Case cases[] = {
        {true, false, "Write scan cancelled: the region to erase was not confirmed"},
        {false, true, "Write scan cancelled: \"User data will be lost!\" was not answered Yes"},
    };
    useApi(true);
    lab->drive().markUnreadable(100, 100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // A finished scan on screen: counters, speed, 100 %.
        a.fm.ScanRWGrp.itemIndex = 0;
        range("0", "1023", "64");
        ASSERT_TRUE(run());
        ASSERT_EQ(a.fm.ErLab.caption, "1");
        ASSERT_EQ(a.fm.ScanPercentLed.caption, " 100");

        if (c.regionAsked) a.psp = PassportMemory{};
        dialogs.writeWarnScript = [&] { return c.regionOk; };
        dialogs.yesAnswer = false;
        a.fm.ScanRWGrp.itemIndex = 2;
        shown.clear();
        ASSERT_TRUE(run());
        EXPECT_TRUE(shown.empty());
        EXPECT_EQ(a.fm.StringLog.items.back().text, c.line);
        EXPECT_EQ(a.fm.ErLab.caption, "0");
        for (const auto& l : a.fm.TimLab) EXPECT_EQ(l.caption, "0");
        EXPECT_EQ(a.fm.ScanPercentLed.caption, " 0");
        EXPECT_EQ(a.fm.SpeedLed.caption, " 0");
        EXPECT_EQ(a.fm.ScanMbLed.caption, " 0");
        EXPECT_EQ(a.fm.ScTimeLed.caption, "00:00:00");
        EXPECT_TRUE(a.fm.Grid.cells.empty());
        EXPECT_EQ(a.fm.ScanStartBtn.caption, "Start");
        EXPECT_TRUE(a.ctx.BreakFlag);
    }
}

// The system disk's question is answered on its own: a Yes to "User data
// will be lost!" is not a Yes to it, and its answer goes to the log.
TEST_F(ScanControlTest, SystemDiskQuestionHasItsOwnAnswer) {
    useApi(true);
    a.ctx.apiDrive = 0;  // the lab's system disk
    ASSERT_TRUE(GetDrivePassport(a, false, true));
    a.fm.ScanRWGrp.itemIndex = 2;
    range("100", "163", "64");
    std::array<uint8_t, 512> marked{};
    marked.fill(0xA5);
    catalog->systemDrive().pokeSector(120, marked);
    dialogs.writeWarnScript = [] { return true; };
    dialogs.yesAnswer = true;
    dialogs.systemDiskAnswer = false;
    ASSERT_TRUE(run());
    EXPECT_TRUE(dialogs.systemDiskAsked);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(catalog->systemDrive().peekSector(120)[0], 0xA5);
    EXPECT_TRUE(logged("System disk lab0: erasing not confirmed"));
    EXPECT_EQ(a.fm.StringLog.items.back().text,
              "Write scan cancelled: \"!!! SYSTEM DISK ERASING !!!\" was not answered Yes");

    dialogs.systemDiskAnswer = true;
    ASSERT_TRUE(run());
    EXPECT_TRUE(logged("System disk lab0: erasing confirmed"));
    EXPECT_TRUE(logged("Starting ERASING, LBA=100..163, sequential access, timeout 10000ms"));
    EXPECT_EQ(catalog->systemDrive().peekSector(120)[0], 0);

    // Not a system disk: not asked.
    dialogs.systemDiskAsked = false;
    a.ctx.apiDrive = 1;
    ASSERT_TRUE(run());
    EXPECT_FALSE(dialogs.systemDiskAsked);
}

// A device something holds is refused before any question, and its handle
// is never opened for writing.
TEST_F(ScanControlTest, HeldDeviceIsRefusedBeforeAnyQuestion) {
    test::SpyCatalog spy(*catalog);
    spy.held["lab1"] = "lab1 is mounted at /mnt/lab";
    a.catalog = &spy;
    useApi(true);
    a.fm.ScanRWGrp.itemIndex = 2;
    range("100", "163", "64");
    dialogs.yesAnswer = dialogs.systemDiskAnswer = true;
    dialogs.writeWarnScript = [] { return true; };
    ASSERT_TRUE(run());
    EXPECT_EQ(dialogs.messages, 0);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(a.fm.StringLog.items.back().text,
              "Device lab:/dev/lab1 is in use (lab1 is mounted at /mnt/lab): unmount it first; "
              "nothing was written");
    EXPECT_EQ(spy.traffic("lab:/dev/lab1").opens[int(OpenMode::exclusive)], 0);
    EXPECT_EQ(spy.traffic("lab:/dev/lab1").writes, 0);
    // Reading it is still allowed.
    a.fm.ScanRWGrp.itemIndex = 1;
    ASSERT_TRUE(run());
    EXPECT_FALSE(shown.empty());
}

// The block size chosen is the block size scanned, also where the passport
// of a non-ATA device proposes its own.
TEST_F(ScanControlTest, ChosenBlockSizeIsKeptOnANonAtaDevice) {
    useApi(true);
    a.ctx.apiDrive = 3;
    ASSERT_TRUE(GetDrivePassport(a, false, true));
    EXPECT_EQ(a.fm.ScBlockSizeBox.text, "256");  // proposed for a new drive
    range("0", "1023", "64");
    ASSERT_TRUE(run());
    ASSERT_EQ(shown.size(), 17u);
    EXPECT_EQ(shown[0].sectors, 64);
    EXPECT_EQ(a.fm.ScBlockSizeBox.text, "64");
}

TEST_F(ScanControlTest, WriteGuardTakesBackTheWriteModeAndTheStartChecksIt) {
    useApi(true);
    std::array<uint8_t, 512> marked{};
    marked.fill(0xA5);
    lab->drive().pokeSector(10, marked);
    dialogs.yesAnswer = true;
    const std::string refused = "Write scan refused: \"Only non-destructive functions\" is on";

    // "write" chosen before the guard went on, and "Erase" likewise.
    a.fm.ScanRWGrp.itemIndex = 2;
    a.fm.ScRemapGroup.itemIndex = 2;
    a.fm.NonDestrChk.checked = true;
    ApplyWriteGuard(a);
    EXPECT_EQ(a.fm.ScanRWGrp.itemIndex, 1);  // API mode: read
    EXPECT_EQ(a.fm.ScRemapGroup.itemIndex, 0);

    // Chosen by other means than the disabled item: the start refuses.
    a.fm.ScanRWGrp.itemIndex = 2;
    range("0", "63", "64");
    ASSERT_TRUE(run());
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(a.fm.StringLog.items.back().text, refused);
    EXPECT_EQ(lab->drive().peekSector(10), marked);

    // A write loop test whose guard goes on during its first pass: the
    // second pass is refused and the test ends with its results.
    a.fm.NonDestrChk.checked = false;
    ApplyWriteGuard(a);
    a.fm.ScanRWGrp.itemIndex = 2;
    a.fm.EndScanVarBox.itemIndex = 2;
    sc->EndScanVarBoxChange();
    sc->onLoopRestart = [&](int) {
        lab->drive().pokeSector(10, marked);
        a.fm.NonDestrChk.checked = true;
        ApplyWriteGuard(a);
        EXPECT_EQ(a.fm.ScanRWGrp.itemIndex, 2);  // the running scan's mode, until it ends
    };
    ASSERT_TRUE(run());
    EXPECT_EQ(countLogged("Starting ERASING, LBA=0..63"), 1u);
    EXPECT_TRUE(logged(refused));
    EXPECT_EQ(lab->drive().peekSector(10), marked);
    EXPECT_EQ(a.fm.StringLog.items.back().text, "***** Scan results: no warnings, no errors *****");
    EXPECT_FALSE(sc->running());
    EXPECT_EQ(a.fm.ScanRWGrp.itemIndex, 1);
}

TEST_F(ScanControlTest, PowerOffEndActionSwitchesTheAdapterOff) {
    a.fm.APIRg.itemIndex = 1;
    APIRgClick(a);
    EXPECT_TRUE(a.fm.EndScanVarBox.itemOn(3));
    a.fm.EndScanVarBox.itemIndex = 3;
    a.fm.EndScanVarBox.text = a.fm.EndScanVarBox.items[3];
    // Even a button that shows the power off does not make it a switch-on.
    a.fm.PowerBtn.fontColor = kRed;
    range("0", "255", "64");
    ASSERT_TRUE(run());
    EXPECT_TRUE(logged("Adaptor Power OFF"));
    EXPECT_FALSE(lab->secondary().powered());
    EXPECT_EQ(a.fm.PowerBtn.fontColor, kRed);
}

TEST_F(ScanControlTest, FortyEightBitBoxOffersItsBlockSizesAndStartsAgainAt256) {
    a.fm.SndChk.checked = true;
    struct Case {
        bool ticked;
        int64_t lbaCount;
        std::string largest;  // the last block size offered
        std::string line;
        bool beep;
    };
    const Case cases[] = {
        {true, 8192, "2048", "48bit access enabled", false},
        {false, 8192, "256", "48bit access disabled", false},
        {false, 0x10000000, "256", "[Warning!] Max LBA adres=268435456, but 48bit access disabled!?", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        a.id.lbaCount = c.lbaCount;
        a.fm.ScBlockSizeBox.itemIndex = -1;
        a.fm.ScBlockSizeBox.text = "1024";  // chosen while 48-bit was on
        const size_t tones = lab->speaker().tones().size();
        a.fm.biglbaChk.checked = c.ticked;
        biglbaChkClick(a);
        EXPECT_EQ(a.fm.ScBlockSizeBox.items.back(), c.largest);
        EXPECT_EQ(a.fm.ScBlockSizeBox.itemIndex, 3);
        EXPECT_EQ(a.fm.ScBlockSizeBox.text, "256");
        EXPECT_EQ(a.fm.StringLog.items.back().text, c.line);
        ASSERT_EQ(lab->speaker().tones().size(), tones + (c.beep ? 1 : 0));
        if (c.beep) {
            EXPECT_EQ(lab->speaker().tones().back().divisor, 500u);
        }
    }
    // The size left by the box is one the next start can use.
    a.fm.StartLbaEdit.text = "0";
    a.fm.EndLbaEdit.text = "1023";
    ASSERT_TRUE(run());
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front().sectors, 256);
}

TEST_F(ScanControlTest, FirstScanOfAFreshWindowCoversTheWholeDrive) {
    struct Case {
        std::string start, end;
        int64_t first, last;
    };
    const Case cases[] = {
        {MainForm{}.StartLbaEdit.text, MainForm{}.EndLbaEdit.text, 0, 8191},  // as the window opens
        {"0", "0", 0, 8191},
        {"50%", "1", 4096, 8191},  // a share of the drive just read
    };
    EXPECT_EQ(MainForm{}.EndLbaEdit.text, "1");
    useApi(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start + ".." + c.end);
        // No drive read yet.
        a.psp = PassportMemory{};
        a.id = DriveIdentity{};
        a.fm.MaxLbaButton.enabled = false;
        range(c.start, c.end, "2048");
        shown.clear();
        ASSERT_TRUE(run());
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.front().lba, c.first);
        EXPECT_EQ(shown.back().lba + shown.back().sectors - 1, c.last);
        EXPECT_EQ(a.fm.EndLbaEdit.text, "8191");
        EXPECT_TRUE(a.fm.MaxLbaButton.enabled);
    }
}

// A command of the window during a scan holds the worker for its drive work
// and lets it go on; the scan reaches its end with its end action. Only
// Break All ends a scan early.
TEST_F(ScanControlTest, CommandsDuringTheScanPauseAndResumeIt) {
    struct Case {
        const char* name;
        std::function<void()> command;
    };
    const Case cases[] = {
        {"Passport", [this] { PASSBtnClick(a); }},
        {"Get SMART", [this] { SmartBtnClick(a); }},
        {"Recall", [this] {
             PauseWorkers(a);
             Recalibrate(a);
             ResumeWorkers(a);
         }},
    };
    useSlowDrive();
    useApi(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        a.fm.StringLog.items.clear();
        a.fm.EndScanVarBox.itemIndex = 1;  // stop spindle: only at a normal end
        range("0", "2047", "64");
        shown.clear();
        bool done = false;
        sc->onBlockShown = [&](const BlockResult& r) {
            shown.push_back(r);
            if (done) return;
            done = true;
            c.command();
        };
        ASSERT_TRUE(run());
        EXPECT_FALSE(logged("Command interrupted by user!"));
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.back().lba, 2047);
        EXPECT_EQ(a.fm.ScanPercentLed.caption, " 100");
        EXPECT_EQ(countLogged("Stopping ATA drive..."), 1u);
        EXPECT_EQ(a.fm.StringLog.items.back().text, "***** Scan results: no warnings, no errors *****");
        EXPECT_TRUE(a.ctx.BreakFlag);  // idle again
    }
}

TEST_F(ScanControlTest, LoopTestStartsAgainWithTheNextTryAndCountsEveryPass) {
    useApi(true);
    lab->drive().markUnreadable(100, 100);
    range("0", "255", "64");
    a.fm.EndScanVarBox.itemIndex = 2;
    sc->EndScanVarBoxChange();
    // Two passes, then the last one ends as an ordinary test.
    sc->onLoopRestart = [this](int next) {
        if (next == 3) {
            a.fm.EndScanVarBox.itemIndex = 0;
            sc->EndScanVarBoxChange();
        }
    };
    ASSERT_TRUE(run());
    EXPECT_TRUE(logged("Starting surface scan, LBA=0..255, sequential access, timeout 10000ms. Try 1"));
    EXPECT_TRUE(logged("Starting surface scan, LBA=0..255, sequential access, timeout 10000ms. Try 2"));
    EXPECT_TRUE(logged("Starting surface scan, LBA=0..255, sequential access, timeout 10000ms"));
    EXPECT_EQ(sc->loopTry(), 3);
    // Every pass says what it found; the results line adds them up. The
    // counters on screen are those of the last pass.
    const auto v = logTexts();
    std::vector<std::string> results;
    std::copy_if(v.begin(), v.end(), std::back_inserter(results),
                 [](const std::string& s) { return s.rfind("***** ", 0) == 0; });
    EXPECT_EQ(results, (std::vector<std::string>{
                           "***** Pass 1 results: Warnings - 0, errors - 1 *****",
                           "***** Pass 2 results: Warnings - 0, errors - 1 *****",
                           "***** Pass 3 results: Warnings - 0, errors - 1 *****",
                           "***** Scan results: Warnings - 0, errors - 3, passes - 3 *****"}));
    EXPECT_EQ(v.back(), results.back());
    EXPECT_LT(std::find(v.begin(), v.end(), results[0]),
              std::find(v.begin(), v.end(),
                        "Starting surface scan, LBA=0..255, sequential access, timeout 10000ms. Try 2"));
    EXPECT_EQ(a.fm.ErLab.caption, "1");
    EXPECT_EQ(sc->totals().passes, 3);
    EXPECT_EQ(sc->totals().errors, 3);
    const auto& classes = sc->totals().classCount;
    EXPECT_EQ(std::accumulate(classes.begin(), classes.end(), int64_t(0)), 3 * 4);  // 5 blocks, 1 bad
    EXPECT_TRUE(a.ctx.BreakFlag);
}

TEST_F(ScanControlTest, BreakAllEndsWithResultsAndNoEndAction) {
    useApi(true);
    range("0", "8191", "1");
    a.fm.EndScanVarBox.itemIndex = 1;  // stop spindle: must not run on a break
    sc->onBlockShown = [this](const BlockResult&) {
        if (!a.ctx.BreakFlag) sc->ScanBtnClick();  // "Stop" = Break All
    };
    ASSERT_TRUE(run());
    EXPECT_TRUE(logged("Command interrupted by user!"));
    EXPECT_EQ(a.fm.StringLog.items.back().text,
              "***** Scan results: no warnings, no errors *****");
    EXPECT_EQ(countLogged("Stopping"), 0u);
    EXPECT_NE(a.fm.ScanPercentLed.caption, " 100");
    EXPECT_EQ(a.fm.ScanStartBtn.caption, "Start");
    EXPECT_TRUE(a.fm.ScanRWGrp.enabled);
}

TEST_F(ScanControlTest, BreakAllWhilePausedWritesNoResults) {
    useApi(true);
    range("0", "8191", "1");
    sc->onBlockShown = [this](const BlockResult&) {
        if (!sc->paused() && a.fm.PauseBtn.caption == "Pause") sc->PauseBtnClick();
    };
    sc->ScanBtnClick();
    while (!sc->paused()) sc->waitIdle(5);
    a.scanGate.pause();  // wait until the worker holds
    EXPECT_EQ(a.fm.PauseBtn.caption, "Continue");
    EXPECT_TRUE(a.fm.AniTimer.enabled);
    EXPECT_TRUE(logged("Surface scan paused"));
    BreakAll(a);
    ASSERT_TRUE(sc->waitIdle(10000));
    EXPECT_EQ(countLogged("***** Scan results:"), 0u);
    EXPECT_EQ(a.fm.ScanStartBtn.caption, "Start");
    EXPECT_EQ(a.fm.PauseBtn.caption, "Pause");
    EXPECT_FALSE(a.fm.AniTimer.enabled);
    // A new scan is not held by the old pause.
    sc->onBlockShown = nullptr;
    range("0", "63", "64");
    ASSERT_TRUE(run());
    EXPECT_EQ(a.fm.StringLog.items.back().text,
              "***** Scan results: no warnings, no errors *****");
}

TEST_F(ScanControlTest, PauseAndResumeLogAndTheFifthPauseComplains) {
    useApi(true);
    a.fm.RussianChk.checked = true;
    range("0", "8191", "1");
    int pauses = 0;
    sc->onBlockShown = [&](const BlockResult&) {
        if (pauses < 5) {
            sc->PauseBtnClick();
            if (sc->paused()) ++pauses;
            sc->PauseBtnClick();
        }
    };
    ASSERT_TRUE(run());
    EXPECT_EQ(countLogged("Surface scan paused"), 5u);
    EXPECT_EQ(countLogged("Surface scan resumption"), 5u);
    EXPECT_EQ(countLogged("[Offtop]"), 1u);
    EXPECT_EQ(a.fm.StringLog.items.back().text,
              "***** Scan results: no warnings, no errors *****");
}

TEST_F(ScanControlTest, JumpsMoveTheScanAndMarkTheMap) {
    useSlowDrive();
    useApi(true);
    range("0", "8191", "16");
    bool jumped = false;
    sc->onBlockShown = [&](const BlockResult& r) {
        shown.push_back(r);
        if (!jumped) {
            jumped = true;
            // A jump while paused resumes the scan first.
            sc->PauseBtnClick();
            sc->QnClick(8);  // coarse forward: rangeLen / 50
        }
    };
    ASSERT_TRUE(run());
    EXPECT_EQ(a.fm.PauseBtn.caption, "Pause");
    auto it = std::find_if(shown.begin(), shown.end(),
                           [](const BlockResult& r) { return r.cellMark == '>'; });
    ASSERT_NE(it, shown.end());
    ASSERT_NE(it, shown.begin());
    EXPECT_EQ(it->lba, std::prev(it)->lba + 16 + 8191 / 50);
    // The map no longer follows the range.
    sc->GridMouseMove(0, 0);
    EXPECT_EQ(a.fm.Grid.hint, "Unknown");
}

TEST_F(ScanControlTest, JumpsAtTheEdgesOfTheRange) {
    ScanState& s = sc->state();
    StartWalk(s, 0, 1000, 16, ScanDirection::Forward);
    s.curLba = 990;
    sc->JumpForward(100);  // would pass the end: nothing
    EXPECT_EQ(s.curLba, 990);
    EXPECT_FALSE(s.jumpedForward);
    s.curLba = 20;
    sc->JumpBack(100);  // before the start: to the start, marked
    EXPECT_EQ(s.curLba, 0);
    EXPECT_TRUE(s.jumpedBack);
}

TEST_F(ScanControlTest, DirectionChangeDuringTheScanIsLogged) {
    useSlowDrive();
    useApi(true);
    range("0", "8191", "16");
    bool turned = false;
    sc->onBlockShown = [&](const BlockResult& r) {
        shown.push_back(r);
        if (turned) return;
        turned = true;
        // Turned while paused, so the worker is still in mid-range.
        sc->PauseBtnClick();
        sc->ImgMouseDown(ScanDirection::Reverse);
        sc->PauseBtnClick();
    };
    ASSERT_TRUE(run());
    EXPECT_TRUE(logged("Direction changed to REVERSE scan"));
    EXPECT_EQ(shown.back().lba, 0);
    EXPECT_EQ(a.fm.ImgREV.bitmap, "REV_ON");
    EXPECT_EQ(a.fm.ImgFWD.bitmap, "FWD_OFF");
    EXPECT_FALSE(a.fm.Grid.hasMenu);
}

// Host facts that only count power-off requests.
struct CountingFacts : SystemFacts {
    int powerOffs = 0;
    std::string osName() override { return "Linux test"; }
    bool apiAvailable() override { return true; }
    bool grantPortAccess(uint16_t, uint16_t, std::string&) override { return true; }
    std::string portOwner(uint16_t, uint16_t) override { return {}; }
    std::string exeDir() override { return "/tmp/"; }
    PowerOffResult powerOff(std::string&) override {
        ++powerOffs;
        return PowerOffResult::recorded;
    }
};

TEST_F(ScanControlTest, EndActionsRunAfterANormalEnd) {
    CountingFacts facts;
    a.sys = &facts;
    a.fm.SndChk.checked = true;
    a.fm.BellChk.checked = true;
    useApi(true);
    range("0", "63", "64");
    struct Case {
        int action;
        bool stops;
        int powerOffs;
    };
    for (const Case& c : {Case{0, false, 0}, Case{1, true, 0}, Case{4, true, 1}}) {
        SCOPED_TRACE(c.action);
        a.fm.StringLog.items.clear();
        facts.powerOffs = 0;
        const size_t tonesBefore = lab->speaker().tones().size();
        a.fm.EndScanVarBox.itemIndex = c.action;
        ASSERT_TRUE(run());
        const auto v = logTexts();
        const auto results = std::find(v.begin(), v.end(),
                                       "***** Scan results: no warnings, no errors *****");
        const auto stop = std::find_if(v.begin(), v.end(), [](const std::string& s) {
            return s.rfind("Stopping ATA drive...", 0) == 0;
        });
        ASSERT_NE(results, v.end()) << testing::PrintToString(v);
        EXPECT_EQ(stop != v.end(), c.stops);
        // Stop spindle comes before the results line; with a shutdown after it.
        if (c.stops) {
            EXPECT_EQ(stop < results, c.action == 1);
        }
        // Nothing the scan logged is overwritten by the end action.
        EXPECT_NE(std::find(v.begin(), v.end(),
                            "Starting surface scan, LBA=0..63, sequential access, timeout 10000ms"),
                  v.end());
        EXPECT_EQ(facts.powerOffs, c.powerOffs);
        // Back to the idle state, whatever the end action's commands did.
        EXPECT_TRUE(a.ctx.BreakFlag);
        // The end melody: five rising tones.
        const auto tones = lab->speaker().tones();
        ASSERT_EQ(tones.size() - tonesBefore, 5u);
        EXPECT_EQ(tones[tonesBefore].divisor, 300u);
        EXPECT_EQ(tones.back().divisor, 700u);
    }
    // A loop test is not an end: no melody between passes (covered above),
    // and a broken scan plays none either (BreakAllEndsWithResultsAndNoEndAction).
}

// ---------------------------------------------------------------- display

class ScanDisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        a.ctx.ticksPerMs = 1000;
        a.ctx.sectorsPerMiB = 2048;
        StartWalk(s, 0, 1023, 256, ScanDirection::Forward);
        d.speedBlocks = 0;  // a speed at every block
        ResetScanMap(a, d, s);
    }
    BlockResult block(int64_t lba, char mark, uint64_t tsc) {
        BlockResult r;
        r.lba = lba;
        r.sectors = 256;
        r.cellMark = mark;
        r.tsc = tsc;
        return r;
    }
    App a;
    ScanState s;
    ScanDisplayState d;
};

TEST_F(ScanDisplayTest, SubMillisecondIntervalAndZeroEndDoNotFault) {
    StartWalk(s, 0, 0, 256, ScanDirection::Forward);
    d.lastSpeedTsc = 1000;
    ShowBlock(a, d, s, block(0, '1', 1000));  // the same tick: 0 ms
    EXPECT_EQ(a.fm.SpeedLed.caption, " " + std::to_string((512 * 0 / 1 + 1) * 256));
    EXPECT_EQ(a.fm.ScanPercentLed.caption.substr(0, 2), " 0");
}

TEST_F(ScanDisplayTest, MapHintsFollowTheRange) {
    StartWalk(s, 0, 1000, 256, ScanDirection::Forward);
    d.mapDirection = ScanDirection::Forward;
    struct Case {
        int col, row;
        std::string hint;
    };
    const Case cases[] = {
        {0, 0, "0-255"},
        {3, 0, "768-1000"},      // the last, shorter block is cut at endLba
        {5, 0, "768-1000"},      // beyond endLba + one block: unchanged
        {1, -1, "Out of range"}, // below the last row
    };
    for (const Case& c : cases) {
        GridMouseMove(a, d, s, c.col, c.row);
        EXPECT_EQ(a.fm.Grid.hint, c.hint) << c.col << "," << c.row;
    }
    d.mapDirection = ScanDirection::Reverse;
    GridMouseMove(a, d, s, 1, 0);
    EXPECT_EQ(a.fm.Grid.hint, "489-744");
}

TEST_F(ScanDisplayTest, MapWidthsAndColours) {
    for (auto [width, cols] : {std::pair{377, 32}, std::pair{594, 51}}) {
        a.fm.GridPanelWidth = width;
        FitGridColumns(a, d, false);
        EXPECT_EQ(a.fm.Grid.columns, cols);
    }
    EXPECT_EQ(MapCellColor('1'), 0xE5E5E5u);
    EXPECT_EQ(MapCellColor('6'), 0xFF0000u);
    EXPECT_EQ(MapCellColor('x'), 0x0000FFu);
    EXPECT_TRUE(MapCellShowsText('>'));
    EXPECT_FALSE(MapCellShowsText('4'));
}

TEST_F(ScanDisplayTest, GraphScalesToTheFirstSpeedsAndKeepsErrorMarks) {
    d.blocksPerPixel = 1;
    d.speedBlocks = 250;  // no new measurement in these few blocks
    d.speedValid = true;
    // Three points at 60000 kB/s have been summed; the fourth sets the scale.
    d.graphX = 3;
    d.graphPoints[0] = d.graphPoints[1] = d.graphPoints[2] = 6000;
    d.graphSum = 180000;
    d.speed = 60000;
    ShowBlock(a, d, s, block(0, '1', 0));
    EXPECT_EQ(a.fm.GfMasEdit.value, 11);
    EXPECT_EQ(a.fm.Gl[6].caption, "89 (Mb/s)");
    EXPECT_EQ(d.graphCeiling, 75000u);
    // A faster block beyond the ceiling rescales again.
    d.speed = 80000;
    ShowBlock(a, d, s, block(256, '1', 0));
    EXPECT_EQ(a.fm.GfMasEdit.value, 675000 / 80000);
    EXPECT_EQ(d.graphCeiling, 100000u);
    RedrawSpeedGraph(a, d, 100);
    EXPECT_EQ(a.fm.Gl[0].caption, "1.4");

    MarkGraphError(a, d);
    const int errorColumn = d.graphX;
    RedrawSpeedGraph(a, d, 10);
    EXPECT_EQ(d.graphPoints[size_t(errorColumn)], kGraphErrorPoint);
    const auto& segs = a.fm.GF.segments;
    ASSERT_FALSE(segs.empty());
    EXPECT_EQ(segs.back().color, kRed);
    EXPECT_EQ(segs.back().y1, kGraphBottom);
    // The redraw stops at the first column without a point.
    EXPECT_EQ(int(segs.size()), errorColumn + 1);
}

}  // namespace
}  // namespace tsn
