#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/TestSupport.h"
#include "surface/BlockOrder.h"
#include "surface/MapCompare.h"
#include "surface/MapRecorder.h"
#include "surface/ScanEngine.h"
#include "surface/ScanMap.h"

namespace tsn {
namespace {

// A 64-sector drive scanned whole in blocks of 8 (the recorder tests).
MapDrive SmallDrive() {
    MapDrive d;
    d.model = "M";
    d.serial = "S";
    d.lbaCount = 64;
    d.endLba = 63;
    d.blockSize = 8;
    return d;
}

using S = MapState;

std::string RunsText(const ScanMap& m) {
    std::string t;
    for (const MapRun& r : m.runs()) t += std::to_string(r.lba) + "+" + std::to_string(r.sectors) + char(r.state) + " ";
    return t;
}

TEST(ScanMap, MarksSplitAndJoinRuns) {
    struct Mark {
        int64_t lba, n;
        S st;
    };
    struct Case {
        std::vector<Mark> marks;
        std::string runs;
    };
    const Case cases[] = {
        {{}, "0+100? "},
        // A scan in order keeps one run growing.
        {{{0, 10, S::good}, {10, 10, S::good}, {20, 5, S::good}}, "0+25+ 25+75? "},
        {{{0, 10, S::good}, {10, 10, S::bad}, {20, 10, S::good}}, "0+10+ 10+10- 20+10+ 30+70? "},
        // Inside one run, across runs, over the end of the drive.
        {{{0, 100, S::good}, {40, 2, S::bad}}, "0+40+ 40+2- 42+58+ "},
        {{{0, 10, S::good}, {10, 10, S::bad}, {5, 10, S::slow}}, "0+5+ 5+10/ 15+5- 20+80? "},
        {{{90, 50, S::bad}}, "0+90? 90+10- "},
        {{{-5, 10, S::good}}, "0+5+ 5+95? "},
        // A block scanned again takes its new state; equal neighbours join.
        {{{0, 10, S::good}, {10, 10, S::bad}, {20, 10, S::good}, {10, 10, S::good}}, "0+30+ 30+70? "},
        {{{0, 0, S::bad}, {200, 5, S::bad}}, "0+100? "},
    };
    for (const Case& c : cases) {
        ScanMap m;
        m.reset(100);
        for (const Mark& k : c.marks) m.mark(k.lba, k.n, k.st);
        EXPECT_EQ(RunsText(m), c.runs);
        int64_t total = 0;
        for (S st : {S::untried, S::good, S::bad, S::slow}) total += m.count(st);
        EXPECT_EQ(total, 100);
    }
}

TEST(ScanMap, FileRoundTripAndWhatOtherToolsWrite) {
    ScanMap m;
    m.reset(1000);
    m.mark(0, 300, S::good);
    m.mark(100, 16, S::bad);
    m.mark(200, 8, S::slow);
    MapDrive d;
    d.model = "WDC \"quoted\" \\ model";
    d.serial = "  S 1";
    d.lbaCount = 1000;
    d.startLba = 0;
    d.endLba = 599;
    d.blockSize = 16;
    d.mode = "read";
    d.slowUs = 250000;
    d.startTime = "2026-01-02 03:04:05";
    MapFileInfo info;
    info.now = "2026-01-02 03:05:00";
    info.currentLba = 300;
    const std::string text = MapFileText(m, d, info);
    EXPECT_NE(text.find("0x0000C800  0x00002000  -\n"), std::string::npos) << text;
    // Slow sectors were read: '+' to the rescue tools, one run with the good ones.
    EXPECT_NE(text.find("0x0000E800  0x00017000  +\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("  /\n"), std::string::npos) << text;
    ScanMap back;
    MapDrive bd;
    ASSERT_EQ(ParseMapFile(text, back, bd), "");
    EXPECT_EQ(RunsText(back), "0+100+ 100+16- 116+184+ 300+700? ");
    EXPECT_TRUE(bd.known);
    EXPECT_EQ(bd.model, d.model);
    EXPECT_EQ(bd.serial, d.serial);
    EXPECT_EQ(bd.lbaCount, 1000);
    EXPECT_EQ(bd.endLba, 599);
    EXPECT_EQ(bd.blockSize, 16u);
    EXPECT_EQ(bd.mode, "read");
    EXPECT_EQ(bd.slowUs, 250000);
    EXPECT_EQ(bd.startTime, d.startTime);

    // Another tool's map: no drive line, its own statuses, sizes not on
    // sector bounds; the drive's size comes from its runs.
    const std::string foreign =
        "# Mapfile. Created by another tool\n"
        "# current_pos  current_status  current_pass\n"
        "0x00010000     +               1\n"
        "#      pos        size  status\n"
        "0x00000000  0x00000400  +\n"
        "0x00000400  0x00000100  *\n"
        "0x00000500  0x0000FB00  /\n";
    ScanMap f;
    MapDrive fd;
    ASSERT_EQ(ParseMapFile(foreign, f, fd), "");
    EXPECT_FALSE(fd.known);
    EXPECT_EQ(f.lbaCount(), 128);
    // Its '*' and '/' are failed areas not yet trimmed or scraped.
    EXPECT_EQ(RunsText(f), "0+2+ 2+126* ");
    EXPECT_NE(MapResumeMismatch(fd, "", "", 128, 512).find("names no drive"), std::string::npos);

    // An older map of ours: its '/' was a slow block that read.
    std::string older = text;
    older.replace(older.find("0x0000E800  0x00017000  +\n"), 26,
                  "0x0000E800  0x0000A800  +\n0x00019000  0x00001000  /\n0x0001A000  0x0000B800  +\n");
    ScanMap o;
    MapDrive od;
    ASSERT_EQ(ParseMapFile(older, o, od), "");
    EXPECT_EQ(RunsText(o), "0+100+ 100+16- 116+84+ 200+8/ 208+92+ 300+700? ");
}

// The header's values come back as they were, whatever they hold; a value
// never breaks the map into lines its readers take for runs.
TEST(ScanMap, HeaderValuesSurviveASave) {
    ScanMap m;
    m.reset(100);
    m.mark(0, 50, S::good);
    MapDrive d;
    d.model = "M";
    d.serial = "S";
    d.lbaCount = 100;
    d.endLba = 99;
    const std::string values[] = {"read", "two words", "a \"quote\"", "line\n0x0 0x10 +", "tab\there", ""};
    for (const std::string& v : values) {
        d.mode = v;
        d.startTime = v;
        MapFileInfo info;
        info.commandLine = "scan --map 'x\n0x0 0x200 -'";
        info.now = v;
        ScanMap back;
        MapDrive bd;
        ASSERT_EQ(ParseMapFile(MapFileText(m, d, info), back, bd), "") << v;
        EXPECT_EQ(bd.mode, v);
        EXPECT_EQ(bd.startTime, v);
        EXPECT_EQ(back.runs(), m.runs()) << v;
        // Saved again from what was read: the same text.
        EXPECT_EQ(MapFileText(back, bd, info), MapFileText(m, d, info));
    }
}

TEST(ScanMap, DamagedMapsGiveTheLineAndTheReason) {
    const std::string head = "# tessaron-drive: model=\"M\" serial=\"S\" sectors=8 sector_size=512\n0x0 ?\n";
    struct Case {
        std::string text, error;
    };
    const Case cases[] = {
        {"", "no current-position line"},
        {"just text\n", "line 1: expected the current position"},
        {"0x0 ?\n", "no runs"},
        {head + "0x0 0x1000 +\n0x1000 0x100 +\n", "the runs cover 4352 bytes but the drive line says 8 sectors"},
        {head + "0x0 0x200 +\n0x400 0xE00 +\n", "line 4: a gap between runs"},
        {head + "0x0 0x400 +\n0x200 0xE00 +\n", "line 4: runs overlap or are out of order"},
        {head + "0x0 0x1000 Q\n", "line 3: unknown status 'Q'"},
        {head + "0x0 0x0 +\n", "line 3: a run of size 0"},
        {head + "0x0 0xFFFFFFFFFFFFFFFFFF +\n", "line 3: expected \"position size status\""},
        {head + "0x7FFFFFFFFFFFFFFF 0x10 +\n", "line 3: a run beyond any drive"},
        {head + "0x0 0x1000\n", "line 3: expected \"position size status\""},
        {"# tessaron-drive: model=\"M serial=\"S\"\n0x0 ?\n", "line 1: a damaged drive line"},
        {"# tessaron-drive: model=\"M\" serial=\"S\" sectors=-1 sector_size=512\n", "line 1: a damaged drive line"},
        {"# tessaron-scan: start=9 end=3 block=16\n", "line 1: a damaged scan line"},
        {std::string("0x0 ?\n0x0\0 0x10 +\n", 18), "line 2: a NUL byte"},
        // Ours without the range scanned: a resume would find nothing to do.
        {head + "0x0 0x1000 +\n", "the drive line has no scan line (the range scanned) with it"},
    };
    for (const Case& c : cases) {
        ScanMap m;
        MapDrive d;
        const std::string why = ParseMapFile(c.text, m, d);
        EXPECT_NE(why.find(c.error), std::string::npos) << "text: " << c.text << "\ngot: " << why;
    }
    // Damage anywhere in a good map is an error or a map, never a crash.
    ScanMap m;
    m.reset(5000);
    m.mark(0, 3000, S::good);
    m.mark(1000, 7, S::bad);
    MapDrive d;
    d.lbaCount = 5000;
    d.endLba = 4999;
    const std::string good = MapFileText(m, d, {});
    std::mt19937 rng(16);
    for (int i = 0; i < 400; ++i) {
        std::string t = good;
        const int edits = 1 + int(rng() % 4);
        for (int k = 0; k < edits; ++k) {
            const size_t at = rng() % t.size();
            switch (rng() % 3) {
                case 0: t[at] = char(rng() % 256); break;
                case 1: t.erase(at, 1 + rng() % 20); break;
                default: t.insert(at, std::string(1 + rng() % 3, "0x+-?/ \n#"[rng() % 9])); break;
            }
        }
        ScanMap out;
        MapDrive od;
        if (ParseMapFile(t, out, od).empty()) {
            int64_t total = 0;
            for (const MapRun& r : out.runs()) total += r.sectors;
            EXPECT_EQ(total, out.lbaCount());
        }
    }
}

TEST(ScanMap, ResumeNeedsTheSameDrive) {
    MapDrive d;
    d.known = true;
    d.model = "M";
    d.serial = "S";
    d.lbaCount = 100;
    struct Case {
        std::string model, serial;
        int64_t lbas;
        uint32_t ss;
        std::string error;  // empty: it matches
    };
    const Case cases[] = {
        {"M", "S", 100, 512, ""},
        {"M", "T", 100, 512, "the map is of \"M\" serial \"S\", the drive is \"M\" serial \"T\""},
        {"N", "S", 100, 512, "the drive is \"N\""},
        {"M", "S", 101, 512, "a drive of 100 sectors of 512 bytes, the drive has 101 of 512"},
        {"M", "S", 100, 4096, "the drive has 100 of 4096"},
    };
    for (const Case& c : cases) {
        const std::string why = MapResumeMismatch(d, c.model, c.serial, c.lbas, c.ss);
        if (c.error.empty()) {
            EXPECT_EQ(why, "");
        } else {
            EXPECT_NE(why.find(c.error), std::string::npos) << why;
        }
    }
}

TEST(ScanMap, BlockObjectsReadBackAsWritten) {
    for (char mark : {'1', 'x', '"', '\\', ' ', 'D'}) {
        BlockLine b{123456789012, 256, 7000, mark == 'x' ? 0 : 3, mark == 'x' ? 64 : 0, mark};
        BlockLine back;
        ASSERT_TRUE(ParseBlockJson(BlockJson(b), back)) << BlockJson(b);
        EXPECT_EQ(back.lba, b.lba);
        EXPECT_EQ(back.sectors, b.sectors);
        EXPECT_EQ(back.timeUs, b.timeUs);
        EXPECT_EQ(back.timeClass, b.timeClass);
        EXPECT_EQ(back.status, b.status);
        EXPECT_EQ(back.mark, mark);
    }
    BlockLine b;
    for (const char* bad : {"", "{}", "{\"started\": true}", "{\"lba\": 1, \"sectors\": 0, \"time_us\": 1, "
                            "\"class\": 1, \"status\": 0, \"mark\": \"1\"}",
                            "{\"lba\": -1, \"sectors\": 1, \"time_us\": 1, \"class\": 1, \"status\": 0}"})
        EXPECT_FALSE(ParseBlockJson(bad, b)) << bad;
}

// The blocks a walk visits: a resumed walk over what a stopped one left
// untried visits exactly the blocks the stopped one did not.
using Block = std::pair<int64_t, int>;

std::vector<Block> Walk(BlockWalk& w, int64_t start, int64_t end, uint16_t size, size_t stopAfter = SIZE_MAX) {
    StartWalk(w, start, end, size, ScanDirection::Forward);
    std::mt19937_64 rng(1);
    std::vector<Block> out;
    if (w.curLba > end) return out;
    do {
        PlaceBlock(w, rng);
        out.emplace_back(w.curLba, w.blockSize);
    } while (out.size() < stopAfter && AdvanceBlock(w));
    return out;
}

TEST(ScanMap, AResumedWalkVisitsWhatTheStoppedOneLeft) {
    struct Case {
        int64_t start, end;
        uint16_t size;
    };
    const Case cases[] = {{0, 1023, 256}, {0, 1000, 64}, {7, 5000, 100}, {0, 99, 1}, {3, 3, 16}};
    std::mt19937 rng(1606);
    for (const Case& c : cases) {
        BlockWalk w;
        const auto full = Walk(w, c.start, c.end, c.size);
        for (int trial = 0; trial < 12; ++trial) {
            const size_t stop = 1 + rng() % full.size();
            BlockWalk first;
            const auto done = Walk(first, c.start, c.end, c.size, stop);
            ScanMap m;
            m.reset(c.end + 1);
            for (const auto& [lba, n] : done) m.mark(lba, n, S::good);
            // Some blocks done out of order too (a butterfly or random scan).
            if (trial % 3 == 0 && full.size() > 2) {
                const auto& [lba, n] = full[full.size() / 2];
                m.mark(lba, n, S::bad);
            }
            BlockWalk second;
            for (const MapRun& r : m.runsOf(S::untried, c.start, c.end)) second.todo.push_back({r.lba, r.lba + r.sectors - 1});
            const auto rest = second.todo.empty() ? std::vector<Block>{} : Walk(second, c.start, c.end, c.size);
            std::multiset<Block> got(rest.begin(), rest.end());
            std::multiset<Block> want;
            for (const Block& b : full)
                if (!m.runsOf(S::untried, b.first, b.first + b.second - 1).empty()) want.insert(b);
            EXPECT_EQ(got, want) << c.start << ".." << c.end << " / " << c.size << " stop " << stop;
        }
    }
}

TEST(ScanMap, RecorderKeepsTheSidecarOfWhatIsDone) {
    test::TempDir dir;
    const std::string path = dir.file("d.map");
    const MapDrive d = SmallDrive();
    {
        MapRecorder rec;
        ASSERT_EQ(rec.create(path, d, "test"), "");
        for (int64_t lba = 0; lba < 32; lba += 8) {
            BlockResult r;
            r.lba = lba;
            r.sectors = 8;
            r.timeClass = 1;
            r.cellMark = '1';
            rec.block(r, 100);
        }
        ASSERT_EQ(rec.save(32, false), "");
    }  // gone without close: as a killed scan
    // A block the sidecar got after the last write of the map: the map does
    // not count it, so it is scanned again and brings its own object.
    {
        std::ofstream(SidecarPath(path), std::ios::app) << BlockJson({32, 8, 100, 1, 0, '1'});
    }
    MapRecorder again;
    ASSERT_EQ(again.resume(path, "M", "S", 64, 512, "test"), "");
    ASSERT_EQ(again.remaining().size(), 1u);
    EXPECT_EQ(again.remaining()[0].lba, 32);
    std::vector<int64_t> lbas;
    bool found = false;
    ASSERT_EQ(ReadSidecar(SidecarPath(path), [&](const BlockLine& b) { lbas.push_back(b.lba); }, found), "");
    EXPECT_EQ(lbas, (std::vector<int64_t>{0, 8, 16, 24}));
    EXPECT_NE(again.resume(path, "M", "X", 64, 512, "").find("cannot resume"), std::string::npos);
}

// The states the rescue tools see: a block that read is '+' (slow or not),
// a failed block '*', and after it was read sector by sector, its bad
// sectors '-' and the rest '+'. A resume gets the slow blocks back from the
// sidecar's times.
TEST(ScanMap, FailedBlocksAndSlowOnesInTheFile) {
    test::TempDir dir;
    const std::string path = dir.file("d.map");
    const MapDrive d = SmallDrive();
    auto block = [](int64_t lba, int cls, uint16_t status) {
        BlockResult r;
        r.lba = lba;
        r.sectors = 8;
        r.timeClass = cls;
        r.status = status;
        return r;
    };
    {
        MapRecorder rec;
        ASSERT_EQ(rec.create(path, d, "test"), "");
        rec.block(block(0, 1, 0), 100);
        rec.block(block(8, 5, 0), 900000);  // slow
        rec.block(block(16, 0, 0x40), 0);   // failed, not narrowed
        BlockResult n = block(24, 0, 0x40);
        n.narrowed = true;
        n.badSectors = {26, 29};
        rec.block(n, 0);
        n.badSectors.clear();  // failed as a block, every sector read alone
        n.lba = 32;
        rec.block(n, 0);
        EXPECT_EQ(rec.map().count(S::slow), 8);
        EXPECT_EQ(rec.map().countFailed(), 10);
        ASSERT_EQ(rec.save(40, false), "");
    }
    const std::string text = test::ReadText(path);
    const std::string runs = text.substr(text.find("#      pos"));
    EXPECT_EQ(runs,
              "#      pos        size  status\n"
              "0x00000000  0x00002000  +\n"
              "0x00002000  0x00001000  *\n"
              "0x00003000  0x00000400  +\n"
              "0x00003400  0x00000200  -\n"
              "0x00003600  0x00000400  +\n"
              "0x00003A00  0x00000200  -\n"
              "0x00003C00  0x00001400  +\n"
              "0x00005000  0x00003000  ?\n");
    MapRecorder again;
    ASSERT_EQ(again.resume(path, "M", "S", 64, 512, "test"), "");
    EXPECT_EQ(RunsText(again.map()), "0+8+ 8+8/ 16+8* 24+2+ 26+1- 27+2+ 29+1- 30+10+ 40+24? ");
}

// A power loss while the sidecar was written cuts its last line: that line
// is dropped and the scan resumes from the map. Damage before it is an error.
TEST(ScanMap, ACutLastSidecarLineIsDropped) {
    test::TempDir dir;
    const std::string path = dir.file("d.map");
    const MapDrive d = SmallDrive();
    {
        MapRecorder rec;
        ASSERT_EQ(rec.create(path, d, "test"), "");
        for (int64_t lba = 0; lba < 16; lba += 8) {
            BlockResult r;
            r.lba = lba;
            r.sectors = 8;
            r.timeClass = 1;
            rec.block(r, 100);
        }
        ASSERT_EQ(rec.save(16, false), "");
    }
    const std::string whole = test::ReadText(SidecarPath(path));
    const std::string cut = BlockJson({16, 8, 100, 1, 0, '1'}).substr(0, 20);
    std::ofstream(SidecarPath(path), std::ios::app) << cut;
    MapRecorder again;
    ASSERT_EQ(again.resume(path, "M", "S", 64, 512, "test"), "");
    EXPECT_EQ(again.remaining()[0].lba, 16);
    EXPECT_EQ(test::ReadText(SidecarPath(path)), whole);
    again.close(16, false, "");

    std::ofstream(SidecarPath(path), std::ios::app) << cut << "\n" << BlockJson({16, 8, 100, 1, 0, '1'});
    MapRecorder damaged;
    EXPECT_NE(damaged.resume(path, "M", "S", 64, 512, "test").find("line 3: not a block object"), std::string::npos);
}

}  // namespace
}  // namespace tsn
