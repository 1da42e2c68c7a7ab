/*
 * Drives the scan control against a simulated drive, stops scans partway, resumes them from their
 * map files and checks that nothing is scanned twice or skipped. Each scan goes through one
 * helper, which sets the map options, starts the scan, gathers the shown blocks and waits until
 * the control is idle. The gathered list is emptied at each start, so a test that needs an earlier
 * count must copy it first. Results are then read back from the map, its sidecar, the log and the
 * grid.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "shell/Shell.h"
#include "surface/ScanControl.h"
#include "surface/ScanControlFixture.h"
#include "surface/ScanMap.h"

namespace tsn {
namespace {

using test::ScanControlTest;
using Row = std::tuple<int64_t, int64_t, int>;  // lba, sectors, status

// Sorting makes the order of writing irrelevant, while duplicates stay in the vector, so a block
// recorded twice makes a comparison fail. Block times are left out because they differ between
// runs.
std::vector<Row> SidecarRows(const std::string& map) {
    std::vector<Row> rows;
    bool found = false;
    EXPECT_EQ(ReadSidecar(SidecarPath(map), [&](const BlockLine& b) { rows.emplace_back(b.lba, b.sectors, b.status); },
                          found),
              "");
    // Checked here because two missing sidecars would both give empty rows and compare equal.
    EXPECT_TRUE(found) << map;
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::vector<MapRun> MapRuns(const std::string& path) {
    ScanMap m;
    MapDrive d;
    EXPECT_EQ(LoadMapFile(path, m, d), "");
    return m.runs();
}

class ScanMapControlTest : public ScanControlTest {
protected:
    // Blocks take long enough that a break lands within a few of them.
    void SetUp() override {
        lab::DriveProfile p = test::FastProfile(8192);
        p.defects.push_back({lab::DefectKind::slow, 0, 8191, 0.02});
        setUpDrive(p);
    }
    void scanWithMap(const std::string& path, bool resume, size_t stopAfter = SIZE_MAX) {
        ScanControl::MapOptions m;
        m.path = path;
        m.resume = resume;
        scanWith(m, stopAfter);
    }
    // A scan with these map options, Break All after `stopAfter` blocks shown.
    void scanWith(const ScanControl::MapOptions& m, size_t stopAfter = SIZE_MAX) {
        sc->setMapOptions(m);
        // The equality fires once, when the count reaches `stopAfter`; the default SIZE_MAX lets
        // the scan run to its end.
        sc->onBlockShown = [this, stopAfter](const BlockResult& r) {
            shown.push_back(r);
            if (shown.size() == stopAfter) BreakAll(a);
        };
        shown.clear();
        sc->ScanBtnClick();
        // A failed ASSERT returns from this helper only, so the calling test goes on.
        ASSERT_TRUE(sc->waitIdle(20000));
        // Cleared once the scan is idle, so that its break does not carry over into the next scan
        // of the same test.
        a.ctx.BreakFlag = false;
    }
};

// A scan stopped anywhere and then resumed comes to the same map and the
// same blocks as one scan run through: nothing twice, nothing left out.
TEST_F(ScanMapControlTest, StoppedAndResumedScanEqualsOneFullRun) {
    std::mt19937 rng(20261216);
    for (bool api : {false, true}) {
        SCOPED_TRACE(api ? "API" : "PIO");
        useApi(api);
        // With blocks of 64 from LBA 10, sectors 1000-1002 fall in the block at 970 and sector
        // 7000 in the one at 6986. Both blocks count as bad in full, which gives the 128 bad
        // sectors logged below.
        lab->drive().markUnreadable(1000, 3);
        lab->drive().markUnreadable(7000, 1);
        range("10", "8191", "64");
        const std::string full = dir.file(api ? "full-api.map" : "full-pio.map");
        scanWithMap(full, false);
        const size_t blocks = shown.size();
        ASSERT_EQ(blocks, 129u);
        for (int trial = 0; trial < 3; ++trial) {
            // Gives 1 to 109 of the 129 blocks, so a break that lands a little late still leaves
            // work for the resume.
            const size_t stop = 1 + rng() % (blocks - 20);
            SCOPED_TRACE("stopped after block " + std::to_string(stop));
            const std::string part = dir.file("part.map");
            // Set again in every trial, because the resume below leaves other values in the form.
            range("10", "8191", "64");
            scanWithMap(part, false, stop);
            // The break lands at the next block boundary: a block or two more.
            ASSERT_GE(shown.size(), stop);
            ASSERT_LT(shown.size(), blocks);
            const size_t first = shown.size();
            // Whatever the form says now, the map gives the range and block size.
            range("0", "100", "256");
            scanWithMap(part, true);
            EXPECT_EQ(first + shown.size(), blocks);
            // If 50 blocks were shown before the break, the resume starts at 10 + 50 * 64 = 3210.
            EXPECT_EQ(shown.front().lba, 10 + int64_t(first) * 64);
            EXPECT_EQ(SidecarRows(part), SidecarRows(full));
            EXPECT_EQ(MapRuns(part), MapRuns(full));
            EXPECT_TRUE(logged("Scan map saved to " + part + ": 128 sectors bad, 0 slow, 0 not scanned"));
        }
        // A finished map has nothing left.
        scanWithMap(full, true);
        // The bad blocks are not tried again: a resume takes up untried sectors only.
        EXPECT_TRUE(shown.empty());
        EXPECT_TRUE(logged("Nothing left to scan: the map " + full + " has no untried sectors in LBA 10-8191"));
    }
}

TEST_F(ScanMapControlTest, MapsOfAnotherDriveOrDamagedOnesAreNotResumed) {
    range("0", "4095", "256");
    const std::string path = dir.file("d.map");
    scanWithMap(path, false, 3);
    std::string text = test::ReadText(path);
    const std::string serial = "serial=\"" + a.id.serial + "\"";
    ASSERT_NE(text.find(serial), std::string::npos) << text;
    struct Case {
        std::string from, to, log;
    };
    // The first case parses but names another drive; the other two fail in parsing. The runs cover
    // the whole drive, not just the range scanned: 8192 * 512 = 4194304 bytes, one sector short of
    // the altered header.
    const Case cases[] = {
        {serial, "serial=\"OTHER\"", "Cannot resume " + path + ": the map is of"},
        {"sectors=8192", "sectors=8193", "the map " + path + " is damaged: the runs cover 4194304 bytes"},
        {"#      pos", "garbage\n#", "the map " + path + " is damaged: line "},
    };
    for (const Case& c : cases) {
        std::string t = text;
        t.replace(t.find(c.from), c.from.size(), c.to);
        // The temporary stream closes at the end of this statement, so the text is on file before
        // the scan opens it.
        std::ofstream(path, std::ios::trunc) << t;
        scanWithMap(path, true);
        EXPECT_TRUE(shown.empty());
        EXPECT_FALSE(sc->running());
        EXPECT_EQ(a.fm.StringLog.items.back().text.find(c.log), 0u) << a.fm.StringLog.items.back().text;
        EXPECT_EQ(test::ReadText(path), t) << "a refused map stays as it was";
    }
}

TEST_F(ScanMapControlTest, TheWindowOffersToResumeItsOwnMapOfTheDrive) {
    a.ctx.logDir = dir.path() + "/";
    range("0", "8191", "64");
    ScanControl::MapOptions m;
    m.automatic = true;
    scanWith(m, 40);
    const std::string path = sc->automaticMapPath();
    EXPECT_EQ(path.rfind(dir.path() + "/", 0), 0u) << path;

    // Declined: a new scan of the whole range from its first block.
    const int asked = dialogs.messages;
    dialogs.yesAnswer = false;
    // Stopped early again, so that the accepted resume below has a partial map to continue.
    scanWith(m, 40);
    EXPECT_EQ(dialogs.messages, asked + 1);
    EXPECT_NE(dialogs.lastMessage.find("not scanned yet.\r\nResume it?"), std::string::npos) << dialogs.lastMessage;
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front().lba, 0);

    // Accepted: only the rest, and the display shows the old blocks first.
    dialogs.yesAnswer = true;
    scanWith(m);
    ASSERT_FALSE(shown.empty());
    EXPECT_GT(shown.front().lba, 0);
    EXPECT_EQ(a.fm.Grid.cells.size(), 129u);
    // Every sector was read and none is left untried, so the whole drive joins into one run.
    EXPECT_EQ(MapRuns(path).size(), 1u);
}

TEST_F(ScanMapControlTest, ASavedMapIsShownWithoutADrive) {
    lab->drive().markUnreadable(1000, 3);
    range("0", "8191", "64");
    const std::string path = dir.file("v.map");
    scanWithMap(path, false);
    const std::vector<char> cells = a.fm.Grid.cells;
    ASSERT_EQ(cells.size(), 129u);

    // Emptied so that the comparison below cannot pass on cells left by the scan.
    a.fm.Grid.cells.clear();
    ASSERT_EQ(sc->viewMap(path), "");
    EXPECT_EQ(a.fm.Grid.cells, cells);
    EXPECT_NE(a.fm.StringLog.items.back().text.find("64 sectors bad, 0 slow, 0 not scanned"), std::string::npos);

    // Without its sidecar: the map's runs by block.
    std::remove(SidecarPath(path).c_str());
    ASSERT_EQ(sc->viewMap(path), "");
    ASSERT_EQ(a.fm.Grid.cells.size(), 129u);
    // Block 15 covers LBA 960-1023, which holds the unreadable sectors 1000-1002.
    EXPECT_EQ(a.fm.Grid.cells[15], 'x');
    EXPECT_EQ(a.fm.Grid.cells[0], '1');
    EXPECT_EQ(a.fm.SpeedLed.caption, " ?");

    std::ofstream(dir.file("bad.map")) << "0x0 +\n0x0 0x10 Z\n";
    EXPECT_EQ(sc->viewMap(dir.file("bad.map")), "the map " + dir.file("bad.map") +
                                                     " is damaged: line 2: unknown status 'Z'");
    EXPECT_EQ(a.fm.Grid.cells.size(), 129u);
}

}  // namespace
}  // namespace tsn
