/*
 * Checks what a surface scan does about bad, slow or distorted blocks, and which of its options
 * may be used together. The scan tests set fields of the form, call the handlers that act on them,
 * give a range and run a scan on a lab drive. The outcome is read from the log lines, the block
 * results gathered in shown, and the drive's own sectors. A test that needs its own defects drops
 * sc first, then calls setUpDrive() with the new profile, and only then touches the form.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "device/Ata.h"
#include "forms/Selection.h"
#include "forms/WriteGuard.h"
#include "support/ForwardingDevice.h"
#include "surface/ScanControlFixture.h"
#include "surface/ScanEngine.h"

namespace tsn {
namespace {

using test::ScanControlTest;
using Sector = std::array<uint8_t, 512>;

Sector Filled(uint8_t v) {
    Sector s;
    s.fill(v);
    return s;
}

// The options that follow the access mode, the scan mode and the guard.
TEST_F(ScanControlTest, OptionsFollowAccessModeScanModeAndGuard) {
    struct Case {
        bool api;
        int mode;
        bool guard;
        // A box may be hidden yet enabled, or shown yet greyed, so the two are listed apart:
        // through the ports in mode 2 DDDChk is enabled but not shown.
        bool dftVisible, dftEnabled, dddVisible, dddEnabled, stampVisible, lwVisible,
            lwEnabled, actionsEnabled, remapOn, eraseOn;
        Rgb modeColour;
    };
    // The rows share one form, so each also shows that the handlers undo what the row before it
    // set. In mode 2 the whole action group is greyed while its items stay on; the guard does the
    // reverse, leaving the group enabled and switching Remap and Erase off.
    const Case cases[] = {
        {false, 0, false, true, true, false, false, false, true, false, true, true, true, kNavy},
        {false, 1, false, false, true, true, false, false, true, false, true, true, true, kNavy},
        {false, 2, false, false, true, false, true, false, true, true, false, true, true, kRed},
        {true, 1, false, false, false, true, false, false, false, false, true, true, true, kNavy},
        {true, 2, false, false, false, true, true, true, false, false, false, true, true, kRed},
        // The guard keeps the actions that write off, in both modes.
        {false, 0, true, true, true, false, false, false, true, false, true, false, false, kNavy},
        {true, 1, true, false, false, true, false, false, false, false, true, false, false, kNavy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.api ? "API" : "PIO") + " mode " + std::to_string(c.mode) +
                     (c.guard ? " guarded" : ""));
        auto& f = a.fm;
        f.APIRg.itemIndex = c.api ? 0 : 1;
        APIRgClick(a);
        // The guard comes before the scan mode, because it decides whether the write mode, item 2,
        // can be chosen at all.
        f.NonDestrChk.checked = c.guard;
        ApplyWriteGuard(a);
        f.ScanRWGrp.itemIndex = c.mode;
        sc->ScanRWGrpClick();
        EXPECT_EQ(f.ScDftChk.visible, c.dftVisible);
        EXPECT_EQ(f.ScDftChk.enabled, c.dftEnabled);
        EXPECT_EQ(f.DDDChk.visible, c.dddVisible);
        EXPECT_EQ(f.DDDChk.enabled, c.dddEnabled);
        EXPECT_EQ(f.ScNumLbaChk.visible, c.stampVisible);
        EXPECT_EQ(f.EnLwChk.visible, c.lwVisible);
        EXPECT_EQ(f.EnLwChk.enabled, c.lwEnabled);
        EXPECT_EQ(f.ScRemapGroup.enabled, c.actionsEnabled);
        EXPECT_EQ(f.ScRemapGroup.itemOn(1), c.remapOn);
        EXPECT_EQ(f.ScRemapGroup.itemOn(2), c.eraseOn);
        EXPECT_EQ(f.ScanRWGrp.highlight, c.modeColour);
        EXPECT_EQ(f.ScanRWGrp.itemOn(2), !c.guard);
    }
}

TEST_F(ScanControlTest, ActionPresetsAndOptionsThatExcludeEachOther) {
    auto& f = a.fm;
    const std::pair<int, std::string> presets[] = {{1, "1000"}, {2, "200"}, {3, "250"}, {0, "10000"}};
    for (const auto& [item, text] : presets) {
        f.ScRemapGroup.itemIndex = item;
        sc->ScRemapGroupClick();
        EXPECT_EQ(f.ScanTimeEdit.text, text) << item;
        EXPECT_EQ(f.ScRemapGroup.highlight, item == 2 ? kRed : kNavy) << item;
    }
    // Ticking the defectoscope takes the chosen Remap back to item 0, greys the group and sets
    // 250; unticking it frees the group and brings back item 0's 10000.
    f.ScRemapGroup.itemIndex = 1;
    f.ScDftChk.checked = true;
    sc->ScDftChkClick();
    EXPECT_EQ(f.ScRemapGroup.itemIndex, 0);
    EXPECT_FALSE(f.ScRemapGroup.enabled);
    EXPECT_EQ(f.ScanTimeEdit.text, "250");
    f.ScDftChk.checked = false;
    sc->ScDftChkClick();
    EXPECT_TRUE(f.ScRemapGroup.enabled);
    EXPECT_EQ(f.ScanTimeEdit.text, "10000");

    // The box whose handler runs last wins: DDDChk and ScNumLbaChk are both ticked here, and each
    // handler clears the other one.
    f.DDDChk.checked = true;
    f.ScNumLbaChk.checked = true;
    sc->ScNumLbaChkClick();
    EXPECT_FALSE(f.DDDChk.checked);
    f.DDDChk.checked = true;
    sc->DDDChkClick();
    EXPECT_FALSE(f.ScNumLbaChk.checked);
}

TEST_F(ScanControlTest, StartLinesOfTheActions) {
    const std::pair<int, std::string> cases[] = {
        {1, "Starting surface scan, LBA=0..511, sequential access w. REMAP, tio 1000ms"},
        {2, "Starting surface scan, LBA=0..511, sequential access w. ERASE block, tio 200ms"},
        {3, "Starting surface scan, LBA=0..511, sequential access w. RESTORE data, tio 250ms"},
    };
    // The time in each expected line is the preset that ScRemapGroupClick() puts in the time
    // field, so the handler has to run before the scan.
    for (const auto& [item, line] : cases) {
        a.fm.ScRemapGroup.itemIndex = item;
        sc->ScRemapGroupClick();
        range("0", "511", "64");
        ASSERT_TRUE(run());
        EXPECT_TRUE(logged(line)) << line;
    }
}

// Each action on a block of 64 sectors at 960 whose sector 1003 is bad: the
// log, the mark, where the scan goes on, and which sectors were written.
TEST_F(ScanControlTest, ActionsOnABadBlock) {
    struct Case {
        const char* name;
        bool api;
        int action;
        bool defectoscope;
        lab::DefectKind kind;
        std::vector<std::string> lines;  // in this order, each replacing nothing else
        std::vector<std::string> absent;
        char mark;
        // Remap and the defectoscope go on right behind the bad sector, at 1004; the other actions
        // leave the whole block, 960 + 64 = 1024.
        int64_t next;  // first sector of the block after the bad one
        std::map<int64_t, Sector> written;  // sectors expected to change
        int errors;
    };
    const Sector marker = [] {
        Sector s;
        FillRemapPattern(s.data(), s.size());
        return s;
    }();
    const std::string uncr = "Block 960" + ErrorRegisterText(0x40);
    std::map<int64_t, Sector> zeros;
    for (int64_t l = 960; l < 1024; ++l) zeros[l] = Filled(0);
    // A refused Remap still gets mark R and moves on to 1004, but writes nothing. The failed Erase
    // also lists all 64 sectors as zeros: the other 63 are expected to be wiped, and 1003 reads as
    // zeros in any case, because the test puts no data there.
    const Case cases[] = {
        {"ignore", false, 0, false, lab::DefectKind::unc, {uncr}, {}, 'x', 1024, {}, 1},
        {"restore", true, 3, false, lab::DefectKind::unc, {uncr}, {}, 'x', 1024, {}, 1},
        {"remap PIO", false, 1, false, lab::DefectKind::unc,
         {"LBA 1003 try REMAP... complete", "Sector 1003 written (512 bytes)"}, {uncr, "LBA 1003 try REMAR..."}, 'R', 1004,
         {{1003, marker}}, 1},
        {"remap API", true, 1, false, lab::DefectKind::unc,
         {"LBA 1003 try REMAP... complete", "Sector 1003 written (512 bytes)"}, {uncr}, 'R', 1004, {{1003, marker}}, 1},
        {"remap refused", false, 1, false, lab::DefectKind::idnf,
         {"LBA 1003 try REMAP... Error"}, {"Sector 1003 written (512 bytes)"}, 'R', 1004, {}, 1},
        {"erase PIO", false, 2, false, lab::DefectKind::unc,
         {"Block 960 try Erase 64 sectors(960..1023)... complete", "Sectors 960..1023 written (32768 bytes)"},
         {"Block 960 try Erase 64 sectors (960..1023)...", uncr}, 'W', 1024, zeros, 1},
        {"erase API", true, 2, false, lab::DefectKind::unc,
         {"Block 960 try Erase 64 sectors(960..1023)... complete", "Sectors 960..1023 written (32768 bytes)"},
         {}, 'W', 1024, zeros, 1},
        {"erase fails", false, 2, false, lab::DefectKind::idnf,
         {"Block 960 try Erase 64 sectors(960..1023)... Fail"}, {}, 'x', 1024, zeros, 1},
        {"defectoscope", false, 0, true, lab::DefectKind::unc,
         {"Sector 1003: " + ErrorRegisterText(0x40)}, {uncr}, 'N', 1004, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The scan control goes before the drive it works on is replaced; setUpDrive() has to
        // supply the next one, since sc is used again below.
        sc.reset();
        lab::DriveProfile p = test::FastProfile(8192);
        p.defects.push_back({c.kind, 1003, 1003, 0});
        setUpDrive(p);
        shown.clear();
        a.fm.StringLog.items.clear();
        // Data around the block, so that a write anywhere shows.
        for (int64_t l = 900; l < 1100; ++l)
            if (l != 1003) lab->drive().pokeSector(l, Filled(uint8_t(l)));
        const int64_t storedBefore = lab->drive().storedSectors();
        auto& f = a.fm;
        f.APIRg.itemIndex = c.api ? 0 : 1;
        APIRgClick(a);
        a.ctx.apiDrive = 1;
        a.fm.NonDestrChk.checked = false;
        ApplyWriteGuard(a);
        f.ScDftChk.checked = c.defectoscope;
        sc->ScDftChkClick();
        f.ScRemapGroup.itemIndex = c.action;
        // Left out for the defectoscope: its handler has set 250, and a click on item 0 would put
        // the time back to 10000.
        if (!c.defectoscope) sc->ScRemapGroupClick();
        // Blocks of 64 from LBA 0 put a block start at 15 * 64 = 960, so the bad sector lies 43
        // sectors into that block.
        range("0", "2047", "64");
        ASSERT_TRUE(run());
        for (const auto& line : c.lines) EXPECT_TRUE(logged(line)) << line;
        for (const auto& line : c.absent) EXPECT_FALSE(logged(line)) << line;
        auto bad = std::find_if(shown.begin(), shown.end(),
                                [](const BlockResult& r) { return r.lba == 960; });
        ASSERT_NE(bad, shown.end());
        EXPECT_EQ(bad->cellMark, c.mark);
        ASSERT_NE(bad + 1, shown.end());
        EXPECT_EQ((bad + 1)->lba, c.next);
        for (int64_t l = 900; l < 1100; ++l) {
            // A sector holds what the case wrote; failing that, 1003 is still all zeros and any
            // other has the low byte of its LBA. The 200 sectors checked are fewer than 256, so no
            // two are filled with the same byte and a misplaced write shows.
            auto it = c.written.find(l);
            const Sector want = it != c.written.end() ? it->second
                                : l == 1003         ? Filled(0)
                                                    : Filled(uint8_t(l));
            EXPECT_EQ(lab->drive().peekSector(l), want) << "LBA " << l;
        }
        // And nothing anywhere else on the drive.
        int64_t stored = storedBefore;
        // A sector that ends up non-zero adds one, and one that held non-zero data before takes
        // one off. For Erase the fills of 960..1023 are 192..255, so 63 sectors are taken off;
        // 1003 held nothing.
        for (const auto& [l, sector] : c.written)
            stored += (sector != Filled(0)) - (l != 1003 && uint8_t(l) != 0);
        EXPECT_EQ(lab->drive().storedSectors(), stored);
        // Each case expects one error: a successful Remap or Erase does not take the error back.
        EXPECT_EQ(a.fm.StringLog.items.back().text,
                  "***** Scan results: Warnings - 0, errors - " + std::to_string(c.errors) +
                      " *****");
        EXPECT_EQ(a.fm.DftMeter.position, 0);
    }
}

// A device that refuses every write, as a handle opened for reading does.
class NoWriteDevice : public test::ForwardingDevice {
public:
    using ForwardingDevice::ForwardingDevice;
    // Only writeAt() is refused; reads and SG_IO requests still reach the inner device.
    int64_t writeAt(const void*, size_t, int64_t, int& err) override {
        err = EBADF;
        return -1;
    }
};

class NoWriteCatalog : public DeviceCatalog {
public:
    explicit NoWriteCatalog(DeviceCatalog& inner) : inner_(inner) {}
    std::vector<PhysicalDrive> physicalDrives() override { return inner_.physicalDrives(); }
    std::vector<LogicalDrive> logicalDrives() override { return inner_.logicalDrives(); }
    std::unique_ptr<BlockDevice> open(const std::string& path, int& err,
                                      OpenMode mode = OpenMode::shared) override {
        auto d = inner_.open(path, err, mode);
        return d ? std::make_unique<NoWriteDevice>(std::move(d)) : nullptr;
    }
    bool isSystemDevice(const std::string& name) override { return inner_.isSystemDevice(name); }
    std::string holder(const std::string& name) override { return inner_.holder(name); }

private:
    DeviceCatalog& inner_;
};

// Erase of a block slower than its time-out whose writes all fail: the
// block verifies, but nothing was erased, and the line says Fail.
TEST_F(ScanControlTest, EraseWhoseWritesFailIsNoSuccess) {
    sc.reset();
    lab::DriveProfile p = test::FastProfile(8192);
    // 300 is above the 200 ms preset of Erase, so the block is treated as bad although its data
    // can be read.
    p.defects.push_back({lab::DefectKind::slow, 1003, 1003, 300});
    setUpDrive(p);
    for (int64_t l = 960; l < 1024; ++l) lab->drive().pokeSector(l, Filled(0x5A));
    NoWriteCatalog refusing(*catalog);
    a.catalog = &refusing;
    a.fm.APIRg.itemIndex = 0;
    APIRgClick(a);
    a.ctx.apiDrive = 1;
    a.fm.NonDestrChk.checked = false;
    ApplyWriteGuard(a);
    a.fm.ScRemapGroup.itemIndex = 2;
    sc->ScRemapGroupClick();
    range("0", "2047", "64");
    ASSERT_TRUE(run());
    EXPECT_TRUE(logged("Block 960 try Erase 64 sectors(960..1023)... Fail"));
    EXPECT_FALSE(logged("Block 960 try Erase 64 sectors(960..1023)... complete"));
    auto bad = std::find_if(shown.begin(), shown.end(), [](const BlockResult& r) { return r.lba == 960; });
    ASSERT_NE(bad, shown.end());
    EXPECT_EQ(bad->cellMark, 'x');
    for (int64_t l = 960; l < 1024; ++l) EXPECT_EQ(lab->drive().peekSector(l), Filled(0x5A)) << l;
}

// Through the kernel a scan with an action that only reads holds the device
// for reading: Remap and Erase are greyed with the reason while it runs,
// refused if chosen anyway, and given back at its end.
TEST_F(ScanControlTest, ActionsThatWriteWaitForTheEndOfAReadOnlyScan) {
    useSlowDrive();
    a.fm.NonDestrChk.checked = false;
    ApplyWriteGuard(a);
    const std::string why =
        "The scan opened the device for reading only: stop it to choose an action that writes";
    // The run through the ports is the counter-check: nothing is greyed there and no reason is
    // logged.
    for (bool api : {true, false}) {
        SCOPED_TRACE(api ? "API" : "ports");
        useApi(api);
        a.fm.ScRemapGroup.itemIndex = 0;
        sc->ScRemapGroupClick();
        range("0", "2047", "64");
        a.fm.StringLog.items.clear();
        bool seen = false;
        // Looks at the items while the scan runs, as they are given back at its end. The first
        // block is enough; seen proves that the callback ran at all, since its checks would
        // otherwise be skipped unnoticed.
        sc->onBlockShown = [&](const BlockResult&) {
            if (seen) return;
            seen = true;
            auto& g = a.fm.ScRemapGroup;
            EXPECT_EQ(g.itemOn(1), !api);
            EXPECT_EQ(g.itemOn(2), !api);
            if (!api) return;
            // A failed ASSERT leaves only this callback, not the test, but it keeps the next line
            // from reading past the hints.
            ASSERT_GE(g.itemHints.size(), 3u);
            EXPECT_EQ(g.itemHints[2], why);
            // Sets the index in spite of the greyed item, which the handler must answer by going
            // back to item 0 and logging the reason.
            g.itemIndex = 2;  // chosen anyway
            sc->ScRemapGroupClick();
            EXPECT_EQ(g.itemIndex, 0);
        };
        ASSERT_TRUE(run());
        ASSERT_TRUE(seen);
        EXPECT_EQ(logged(why), api);
        EXPECT_EQ(countLogged("Block "), 0u);
        EXPECT_TRUE(a.fm.ScRemapGroup.itemOn(1));
        EXPECT_TRUE(a.fm.ScRemapGroup.itemOn(2));
        if (a.fm.ScRemapGroup.itemHints.size() > 2) EXPECT_EQ(a.fm.ScRemapGroup.itemHints[2], "");
    }
    // With Erase chosen before the start the device is held for writing:
    // nothing is greyed.
    useApi(true);
    a.fm.ScRemapGroup.itemIndex = 2;
    sc->ScRemapGroupClick();
    bool seen = false;
    sc->onBlockShown = [&](const BlockResult&) {
        if (seen) return;
        seen = true;
        EXPECT_TRUE(a.fm.ScRemapGroup.itemOn(1));
        EXPECT_TRUE(a.fm.ScRemapGroup.itemOn(2));
    };
    ASSERT_TRUE(run());
    EXPECT_TRUE(seen);
}

// A write scan with "DDD Enable" through the kernel: the drive silently
// changes one word in the last sector of one 256-sector block, and only that
// block is reported, with the low 16 bits of the word it read back.
TEST_F(ScanControlTest, DistortionInTheLastSectorOfABlockIsFound) {
    sc.reset();
    lab::DriveProfile p = test::FastProfile(8192);
    // 511 is the last sector of block 256..511, so a compare that stopped early would miss it.
    // Taking the 0x5500 bits out of 55AAh leaves the 00AAh expected in the log.
    p.defects.push_back({lab::DefectKind::distort, 511, 511, 0x5500});
    setUpDrive(p);
    auto& f = a.fm;
    f.APIRg.itemIndex = 0;
    APIRgClick(a);
    a.ctx.apiDrive = 1;
    f.NonDestrChk.checked = false;
    ApplyWriteGuard(a);
    // Through the kernel DDDChk is greyed in mode 1 and enabled in mode 2, so the mode is set
    // before the box.
    f.ScanRWGrp.itemIndex = 2;
    sc->ScanRWGrpClick();
    f.DDDChk.checked = true;
    sc->DDDChkClick();
    range("0", "1023", "256");
    dialogs.yesAnswer = true;
    ASSERT_TRUE(run());
    EXPECT_TRUE(logged("Block 256 - data distortion! Writen 55AAh, read 00AAh"));
    std::vector<char> marks;
    for (const auto& r : shown) marks.push_back(r.cellMark);
    ASSERT_GE(shown.size(), 4u);
    EXPECT_EQ(shown[1].cellMark, 'D');
    EXPECT_EQ(std::count(marks.begin(), marks.end(), 'D'), 1);
    EXPECT_EQ(a.fm.StringLog.items.back().text, "***** Scan results: Warnings - 0, errors - 1 *****");
}

// Long writing rewrites each sector as it stands (READ SECTORS, READ LONG,
// WRITE LONG), stops a block at a sector it cannot read, and leaves every
// sector's data as it was.
TEST_F(ScanControlTest, LongWritingRewritesEachSectorAsItStands) {
    sc.reset();
    lab::DriveProfile p = test::FastProfile(8192);
    p.defects.push_back({lab::DefectKind::unc, 40, 40, 0});
    setUpDrive(p);
    for (int64_t l = 0; l < 512; ++l)
        if (l != 40) lab->drive().pokeSector(l, Filled(uint8_t(l + 1)));
    auto& f = a.fm;
    f.NonDestrChk.checked = false;
    ApplyWriteGuard(a);
    f.ScanRWGrp.itemIndex = 2;
    sc->ScanRWGrpClick();
    // The box is enabled only through the ports in write mode, so the mode click comes first.
    f.EnLwChk.checked = true;
    sc->EnLwChkClick();
    // The start switches the 48-bit box off (WRITE LONG has no 48-bit
    // form), which puts the block size back to 256.
    range("0", "511", "256");
    lab->drive().setCommandLog(true);
    dialogs.yesAnswer = true;  // "User data will be lost!" and the long-writing question
    ASSERT_TRUE(run());
    EXPECT_TRUE(logged("Starting Long-Writing, LBA=0..511, sequential access"));
    EXPECT_TRUE(logged("Block 0" + ErrorRegisterText(0x40)));
    std::vector<int64_t> longWrites;
    for (const auto& c : lab->drive().commandLog())
        if (c.command == 0x32) longWrites.push_back(c.lba);
    // Block 0 stops at 40, so 0..39 are written and 41..255 are not; the next block starts afresh
    // at 256. That makes 40 + 256 = 296 commands, and the comparison also fixes their order.
    std::vector<int64_t> want;
    for (int64_t l = 0; l < 512; ++l)
        if (l < 40 || l >= 256) want.push_back(l);
    EXPECT_EQ(longWrites, want);
    for (int64_t l = 0; l < 512; ++l) {
        if (l != 40) {
            EXPECT_EQ(lab->drive().peekSector(l), Filled(uint8_t(l + 1))) << l;
        }
    }
    // Sector 40 was never written, so its defect remains. The others sit at the edges of the
    // written stretches; they are tested apart from the data, because a sector can be unreadable
    // while its stored bytes still compare equal.
    EXPECT_TRUE(lab->drive().isUnreadable(40));
    for (int64_t l : {0, 39, 256, 511}) EXPECT_FALSE(lab->drive().isUnreadable(l)) << l;
    EXPECT_EQ(a.fm.StringLog.items.back().text, "***** Scan results: Warnings - 0, errors - 1 *****");
}

// The result is the index of the first 32-bit word that differs, or -1 if none does. The buffer is
// 131072 bytes, so word 32767 is the last one and tests the end of the compare.
TEST(DistortionCompare, FindsTheFirstChangedWordAnywhere) {
    constexpr uint32_t kPattern = 0x55AA55AA;
    std::vector<uint8_t> block(256 * 512);
    for (size_t i = 0; i < block.size(); i += 4) std::memcpy(&block[i], &kPattern, 4);
    EXPECT_EQ(FindPatternMismatch(block.data(), block.size(), kPattern), -1);
    for (const size_t word : {size_t(0), size_t(17), size_t(32767)}) {
        auto copy = block;
        // In little-endian order byte 1 holds bits 8 to 15, so clearing it alters only the low
        // half of the word, the half that the text shows.
        copy[word * 4 + 1] = 0x00;  // 55AA55AAh read back as 55AA00AAh
        EXPECT_EQ(FindPatternMismatch(copy.data(), copy.size(), kPattern), int64_t(word));
        uint32_t read;
        std::memcpy(&read, &copy[word * 4], 4);
        EXPECT_EQ(DistortionText(read), "Writen 55AAh, read 00AAh");
    }
}

}  // namespace
}  // namespace tsn
