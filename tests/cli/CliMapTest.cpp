#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/CliFixture.h"
#include "support/LoopDevice.h"
#include "support/TestSupport.h"
#include "surface/ScanMap.h"

namespace tsn {
namespace {

bool Has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

using Row = std::tuple<int64_t, int64_t, int>;  // lba, sectors, status

std::vector<BlockLine> BlocksOf(const std::string& jsonLines) {
    std::vector<BlockLine> out;
    std::istringstream in(jsonLines);
    std::string line;
    while (std::getline(in, line)) {
        BlockLine b;
        if (ParseBlockJson(line, b)) out.push_back(b);
    }
    return out;
}

std::multiset<Row> Rows(const std::vector<BlockLine>& blocks) {
    std::multiset<Row> r;
    for (const BlockLine& b : blocks) r.emplace(b.lba, b.sectors, b.status);
    return r;
}

bool HaveDdrescuelog() { return test::RunShell("command -v ddrescuelog >/dev/null 2>&1").status == 0; }

// The sectors `ddrescuelog --list-blocks=-` lists from a map.
std::vector<int64_t> ListedBad(const std::string& map, int blockSize = 512) {
    const test::CmdResult r =
        test::RunShell("ddrescuelog -b " + std::to_string(blockSize) + " --list-blocks=- " + map + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<int64_t> out;
    std::istringstream in(r.out);
    long long v = 0;
    while (in >> v) out.push_back(v);
    return out;
}

std::vector<int64_t> BadSectors(const std::vector<BlockLine>& blocks) {
    std::vector<int64_t> out;
    for (const BlockLine& b : blocks)
        if (b.status != 0)
            for (int64_t s = b.lba; s < b.lba + b.sectors; ++s) out.push_back(s);
    return out;
}

class CliMap : public test::CliFixture {
protected:
    test::CmdResult scan(const std::string& args) { return run("--no-settings --lab " + args); }
};

// The map is the rescue tools' own: their log tool lists exactly the bad
// sectors the scan found, and slow blocks are '/' by the threshold given.
TEST_F(CliMap, MapListsTheBadSectorsForTheRescueTools) {
    const std::string map = dir.file("d.map");
    test::CmdResult r = scan("scan --json --start 7340000 --end 7340100 --block 16 --map " + map);
    EXPECT_EQ(r.status, 1) << err();
    const auto blocks = BlocksOf(r.out);
    ASSERT_EQ(blocks.size(), 8u);
    EXPECT_EQ(BadSectors(blocks).size(), 16u);
    EXPECT_EQ(Rows(BlocksOf(test::ReadText(SidecarPath(map)))), Rows(blocks));
    EXPECT_TRUE(Has(err(), "Scan map saved to " + map + ": 16 sectors bad, 0 slow, 0 not scanned")) << err();
    const std::string text = test::ReadText(map);
    EXPECT_TRUE(Has(text, "# Finished\n")) << text;
    EXPECT_TRUE(Has(text, "\n0xE0000000  0x00002000  -\n")) << text;
    if (!HaveDdrescuelog()) GTEST_SKIP() << "ddrescuelog not available (package gddrescue)";
    EXPECT_EQ(ListedBad(map), BadSectors(blocks));
    // Listed as the tool's own blocks of 4096 bytes too.
    EXPECT_EQ(ListedBad(map, 4096), (std::vector<int64_t>{917504, 917505}));

    // The worn patch: blocks of 200 ms or more are slow.
    r = scan("scan --json --start 9437000 --end 9439400 --block 64 --slow-ms 200 --map " + map);
    ScanMap m;
    MapDrive d;
    ASSERT_EQ(LoadMapFile(map, m, d), "");
    EXPECT_EQ(d.slowUs, 200000);
    int slow = 0;
    for (const BlockLine& b : BlocksOf(r.out)) {
        const MapState want = b.timeUs >= 200000 ? MapState::slow : MapState::good;
        EXPECT_EQ(m.at(b.lba), want) << b.lba << " " << b.timeUs;
        slow += want == MapState::slow;
    }
    EXPECT_GE(slow, 2);
    EXPECT_TRUE(ListedBad(map).empty());
}

// Ctrl-C at a random moment, then --resume: together the same blocks and
// the same map as one scan run through.
TEST_F(CliMap, InterruptedScanResumesWhereItStopped) {
    const std::string range = "--start 7300000 --end 7420000 --block 64";
    const std::string full = dir.file("full.map"), part = dir.file("part.map");
    test::CmdResult r = scan("-q scan " + range + " --map " + full);
    ASSERT_EQ(r.status, 1) << err();
    std::mt19937 rng(std::random_device{}());
    int ms = 300 + int(rng() % 1200);
    // A busy machine may still be starting the program when Ctrl-C comes:
    // no map then, and a later moment is tried.
    for (int tries = 0; tries < 4; ++tries, ms += 500) {
        r = test::RunShell("timeout --preserve-status -s INT " + std::to_string(ms / 1000.0) + " " +
                           cli("--no-settings --lab -q scan " + range + " --map " + part));
        if (::access(part.c_str(), F_OK) == 0) break;
    }
    SCOPED_TRACE("interrupted after " + std::to_string(ms) + " ms");
    ASSERT_TRUE(r.status == 130 || r.status == 1) << r.status << err();
    ScanMap m;
    MapDrive d;
    ASSERT_EQ(LoadMapFile(part, m, d), "");
    if (r.status == 130) {
        EXPECT_GT(m.count(MapState::untried), 0);
    }
    r = scan("scan --map " + part + " --resume");
    if (m.runsOf(MapState::untried, 7300000, 7420000).empty()) {
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(Has(err(), "nothing left to scan")) << err();
    } else {
        // Errors only when the unreadable sectors were still to scan.
        const bool badLeft = !m.runsOf(MapState::untried, 7340033, 7340037).empty();
        EXPECT_EQ(r.status, badLeft ? 1 : 0) << err();
        EXPECT_TRUE(Has(err(), "Resuming " + part + ": ")) << err();
    }
    EXPECT_EQ(Rows(BlocksOf(test::ReadText(SidecarPath(part)))), Rows(BlocksOf(test::ReadText(SidecarPath(full)))));
    ScanMap a, b;
    ASSERT_EQ(LoadMapFile(part, a, d), "");
    ASSERT_EQ(LoadMapFile(full, b, d), "");
    EXPECT_EQ(a.runs(), b.runs());
}

TEST_F(CliMap, WhatResumeRefuses) {
    const std::string map = dir.file("r.map");
    ASSERT_EQ(scan("-q scan --end 4095 --map " + map).status, 0) << err();
    std::ofstream(dir.file("damaged.map")) << "0x0 ?\n0x0 0x100 +\n0x200 0x100 +\n";
    struct Case {
        std::string args;
        int status;
        std::string error;
    };
    const Case cases[] = {
        {"scan --resume", 2, "--resume needs --map FILE"},
        // Options that contradict the map name both values.
        {"scan --map " + map + " --resume --start 10", 2, "--start 10 does not agree with " + map + ", whose scan has --start 0"},
        {"scan --map " + map + " --resume --end 2K", 2, "--end 2K (LBA 3) does not agree with " + map + ", whose scan has --end 4095"},
        {"scan --map " + map + " --resume --block 8", 2, "--block 8 does not agree with " + map + ", whose scan has --block 256"},
        {"scan --map " + map + " --resume --mode read", 2, "--mode read does not agree with " + map + ", whose scan has --mode verify"},
        {"scan --map " + map + " --resume --slow-ms 40", 2, "--slow-ms 40 does not agree with " + map + ", whose scan has --slow-ms none"},
        {"scan --map " + map + " --resume --order reverse", 2, "--order reverse does not go with --resume: what the map left is scanned forward"},
        {"scan --slow-ms 20", 2, "--slow-ms goes with --map"},
        {"scan --map " + map + " --slow-ms 0", 2, "--slow-ms takes milliseconds from 1"},
        {"passport --map " + map, 2, "--map goes with scan"},
        {"scan --map " + dir.file("missing.map") + " --resume", 1, "cannot read the map " + dir.file("missing.map") + ": no such file"},
        {"scan --map " + dir.file("damaged.map") + " --resume", 1, "is damaged: line 3: a gap between runs"},
        // The API side of the lab is another drive (its system disk).
        {"--api 0 scan --map " + map + " --resume", 1, "cannot resume " + map + ": the map is of \"TESSLAB TL80-LAB 8G\""},
        {"scan --map " + dir.path() + "/no/such/folder/x.map --end 100", 1, "tessaron-cli: Scan map: cannot write " + dir.path() + "/no/such/folder/x.map.jsonl: No such file or directory"},
    };
    for (const Case& c : cases) {
        const test::CmdResult r = scan(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << err();
        EXPECT_TRUE(Has(err(), c.error)) << c.args << "\n" << err();
    }
    EXPECT_EQ(scan("scan --map " + map + " --resume").status, 0) << err();
    EXPECT_TRUE(Has(err(), "nothing left to scan: " + map + " has no untried sectors")) << err();
    // The first run's command line with --resume added: its options agree.
    EXPECT_EQ(scan("-q scan --end 4095 --mode verify --block 256 --order forward --map " + map + " --resume").status, 0)
        << err();
    EXPECT_TRUE(Has(err(), "nothing left to scan")) << err();
    const std::string read = dir.file("read.map");
    ASSERT_EQ(scan("-q scan --mode read --end 1M --map " + read).status, 0) << err();
    EXPECT_EQ(scan("-q scan --mode read --end 1M --map " + read + " --resume").status, 0) << err();
}

// Two scans of one drive: the block that went bad, and back.
TEST_F(CliMap, CompareListsWhatBecameBadAndWhatRecovered) {
    const std::string profile = dir.file("worse.profile");
    std::ofstream(profile) << test::ReadText(std::string(TESSARON_SOURCE_DIR) + "/resources/default-drive.profile")
                           << "\ndefect = unc 7340090\n";
    const std::string range = " -q scan --start 7340000 --end 7340200 --block 16 --map ";
    const std::string before = dir.file("before.map"), after = dir.file("after.map");
    ASSERT_EQ(scan(range + before).status, 1) << err();
    ASSERT_EQ(run("--no-settings --profile " + profile + range + after).status, 1) << err();

    test::CmdResult r = run("compare " + before + " " + after);
    EXPECT_EQ(r.status, 1) << err();
    EXPECT_TRUE(Has(r.out, "Became bad: 16 sectors in 1 range\n  LBA 7340080-7340095 (good before)\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "Totals: 16 sectors became bad, ")) << r.out;
    // Back again: nothing became bad (a block a class slower by chance may
    // still make the status 1).
    r = run("compare " + after + " " + before + " --json");
    EXPECT_TRUE(r.status == 0 || r.status == 1) << err();
    checkJson(r.out,
              "assert d['ok'] and d['by_class'] and d['became_bad'] == [] and d['warning'] is None, d\n"
              "assert d['recovered'] == [{'lba': 7340080, 'sectors': 16, 'from': 'bad', 'to': 'good'}], d\n"
              "assert d['totals']['recovered_sectors'] == 16, d\n");

    // Slower by class needs both sidecars; without them good turned slow counts.
    ScanMap m;
    m.reset(15728640);
    m.mark(0, 1000, MapState::good);
    MapDrive d;
    d.known = true;
    d.model = "TESSLAB TL80-LAB 8G";
    d.serial = "OTHER";
    d.lbaCount = 15728640;
    d.endLba = 15728639;
    std::ofstream(dir.file("a.map")) << MapFileText(m, d, {});
    m.mark(100, 16, MapState::slow);
    std::ofstream(dir.file("b.map")) << MapFileText(m, d, {});
    r = run("compare " + dir.file("a.map") + " " + dir.file("b.map"));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.out, "Slower by a class or more: 16 sectors in 1 range (good turned slow; no sidecars)\n"
                           "  LBA 100-115\n"))
        << r.out;
    r = run("compare " + dir.file("a.map") + " " + before);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(Has(err(), "warning: the maps name different drives")) << err();

    struct Case {
        std::string args;
        int status;
        std::string error;
    };
    std::ofstream(dir.file("small.map")) << "0x0 +\n0x0 0x1000 +\n";
    const Case cases[] = {
        {"compare " + before, 2, "compare needs two maps: OLD NEW"},
        {"compare a b c", 2, "unexpected argument: c"},
        {"--lab compare a b", 2, "compare reads two map files and names no drive"},
        {"compare " + dir.file("none.map") + " " + before, 2, "cannot read the map"},
        {"compare " + dir.file("small.map") + " " + before, 2, "the maps are of drives of different sizes"},
    };
    for (const Case& c : cases) {
        r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_TRUE(Has(err(), c.error)) << c.args << "\n" << err();
    }
}

// Several drives at once: one map and one summary each; any drive's errors
// make the exit status 1.
TEST_F(CliMap, SeveralDrivesAtOnce) {
    const std::string maps = dir.file("m-{drive}.map");
    test::CmdResult r = scan("--api 0 --api 1 scan --json --start 1048000 --end 1049000 --map " + maps);
    EXPECT_EQ(r.status, 1) << err();
    checkJson("{\"objects\": [" + [&] {
        std::string s;
        std::istringstream in(r.out);
        std::string line;
        while (std::getline(in, line)) s += (s.empty() ? "" : ",") + line;
        return s;
    }() + "]}",
              "d = d['objects']\n"
              "ends = [o for o in d if 'started' in o]\n"
              "assert sorted(o['drive'] for o in ends) == ['0', '1'], ends\n"
              "by = {o['drive']: o for o in ends}\n"
              "assert by['0']['errors'] == 0 and by['1']['errors'] == 1, by\n"
              "assert all('drive' in o for o in d), d[:3]\n");
    for (const char* drive : {"0", "1"}) {
        ScanMap m;
        MapDrive d;
        ASSERT_EQ(LoadMapFile(dir.file(std::string("m-") + drive + ".map"), m, d), "") << drive;
        EXPECT_EQ(m.count(MapState::bad), drive[0] == '1' ? 256 : 0);
    }
    EXPECT_TRUE(Has(err(), "0: ")) << err();
    EXPECT_TRUE(Has(err(), "1: ")) << err();

    struct Case {
        std::string args;
        std::string error;
    };
    const Case cases[] = {
        {"--api 0 --api 0 scan", "--api 0 is given twice"},
        {"--api 0 --api 1 passport", "several --api go with scan only"},
        {"--api lab1 --api /dev/lab1 scan --map x.map", "two drives would share the map x-lab1.map"},
    };
    for (const Case& c : cases) {
        r = scan(c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_TRUE(Has(err(), c.error)) << c.args << "\n" << err();
    }
}

// Two loop devices of this machine's kernel, scanned at once.
TEST_F(CliMap, TwoLoopDevicesAtOnce) {
    if (geteuid() != 0) GTEST_SKIP() << "loop devices need root";
    test::LoopAttachment loops[2];
    for (int i = 0; i < 2; ++i) {
        const std::string image = dir.file("disk" + std::to_string(i) + ".img");
        std::ofstream(image).close();
        ASSERT_EQ(truncate(image.c_str(), (16 + 8 * i) << 20), 0);
        const std::string why = loops[i].attach(image, true);
        if (!why.empty()) GTEST_SKIP() << "cannot attach a loop device: " << why;
    }
    const std::string map = dir.file("loop.map");
    const test::CmdResult r = run("--no-settings --api " + loops[0].name + " --api " + loops[1].name +
                                  " scan --mode read --map " + map);
    EXPECT_EQ(r.status, 0) << err();
    for (int i = 0; i < 2; ++i) {
        const std::string path = dir.file("loop-" + loops[i].name + ".map");
        ScanMap m;
        MapDrive d;
        ASSERT_EQ(LoadMapFile(path, m, d), "") << err();
        EXPECT_EQ(m.lbaCount(), (16 + 8 * i) * 2048);
        EXPECT_EQ(m.count(MapState::good) + m.count(MapState::slow), m.lbaCount());
        EXPECT_TRUE(Has(err(), loops[i].name + ": ")) << err();
        if (HaveDdrescuelog()) {
            EXPECT_TRUE(ListedBad(path).empty());
        }
    }
    EXPECT_EQ(test::RunShell("grep -c 'Scan results: no warnings, no errors' " + dir.file("err.txt")).out, "2\n");
}

}  // namespace
}  // namespace tsn
