/*
 * Runs the command-line program on the lab drive and checks what its scan maps hold and how they
 * are resumed, protected and compared. A test usually scans to a map file, then checks the exit
 * status, the text in err() and the map as LoadMapFile or ddrescuelog reads it back. Blocks are
 * read with one parser from standard output and from the sidecar beside the map, so the two can be
 * compared as sets. err() speaks of the program's latest run, so it has to be read before the next
 * one. Checks that need ddrescue, ddrescuelog or root come last or skip the test where these are
 * absent.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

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

// Lines that ParseBlockJson does not take, such as a scan's closing summary, are dropped. That
// lets the same function read both --json output and a sidecar file. Text without a block line
// gives an empty list.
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

// Leaves out the time, which differs from run to run, and the order, which differs once a scan has
// been resumed. Being a multiset it keeps duplicates, so a block recorded twice still makes a
// comparison fail.
std::multiset<Row> Rows(const std::vector<BlockLine>& blocks) {
    std::multiset<Row> r;
    for (const BlockLine& b : blocks) r.emplace(b.lba, b.sectors, b.status);
    return r;
}

bool HaveDdrescuelog() { return test::RunShell("command -v ddrescuelog >/dev/null 2>&1").status == 0; }

// The sectors `ddrescuelog --list-blocks=-*` lists from a map: the bad
// sectors and the failed blocks not yet tried sector by sector.
std::vector<int64_t> ListedBad(const std::string& map, int blockSize = 512, const std::string& types = "-*") {
    // Standard error is joined to the output so that a complaint from the tool shows up in the
    // message of the failed status check below.
    const test::CmdResult r = test::RunShell("ddrescuelog -b " + std::to_string(blockSize) +
                                             " --list-blocks=" + types + " " + map + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<int64_t> out;
    std::istringstream in(r.out);
    // Reading stops at the first word that is not a number. The status check above does not end
    // the test, so after a failure the list may be short or empty.
    long long v = 0;
    while (in >> v) out.push_back(v);
    return out;
}

// Works by whole blocks: a failed block of 16 sectors gives 16 entries even if only 5 of them are
// unreadable. The entries follow the order of the blocks, so comparing them with a list from
// ddrescuelog needs a forward scan.
std::vector<int64_t> BadSectors(const std::vector<BlockLine>& blocks) {
    std::vector<int64_t> out;
    for (const BlockLine& b : blocks)
        if (b.status != 0)
            for (int64_t s = b.lba; s < b.lba + b.sectors; ++s) out.push_back(s);
    return out;
}

class CliMap : public test::CliFixture {
protected:
    // Takes any command, not just scan: the tests pass passport and sector read through it too.
    // Tests that name their own profile, real devices or no drive at all call run() directly,
    // since --lab would get in their way.
    test::CmdResult scan(const std::string& args) { return run("--no-settings --lab " + args); }
};

// `ddrescuelog -D` over the sectors first..last of a map: 0 when the
// rescue tools count them all as finished.
int DoneStatus(const std::string& map, int64_t first, int64_t last) {
    // Both ends are included, hence the + 1: sectors 9437000 to 9439400 become -i 9437000s -s
    // 2401s. The suffix s makes the tool count in sectors of 512 bytes.
    return test::RunShell("ddrescuelog -D -i " + std::to_string(first) + "s -s " + std::to_string(last - first + 1) +
                          "s " + map + " 2>&1")
        .status;
}

// The map is the rescue tools' own: a failed block is '*' (not yet tried
// sector by sector), and with --narrow-failed its sectors are tried one by
// one after it, so that their log tool lists exactly the bad sectors.
TEST_F(CliMap, MapListsTheBadSectorsForTheRescueTools) {
    const std::string map = dir.file("d.map");
    const std::string range = "--start 7340000 --end 7340100 --block 16";
    test::CmdResult r = scan("scan --json " + range + " --map " + map);
    EXPECT_EQ(r.status, 1) << err();
    const auto blocks = BlocksOf(r.out);
    ASSERT_EQ(blocks.size(), 8u);
    EXPECT_EQ(BadSectors(blocks).size(), 16u);
    EXPECT_EQ(Rows(BlocksOf(test::ReadText(SidecarPath(map)))), Rows(blocks));
    EXPECT_TRUE(Has(err(), "Scan map saved to " + map + ": 16 sectors bad, 0 slow, 0 not scanned")) << err();
    std::string text = test::ReadText(map);
    EXPECT_TRUE(Has(text, "# Finished\n")) << text;
    // Map positions and sizes are in bytes: 7340032 * 512 is 0xE0000000, and the 16 sectors of the
    // failed block are 0x2000 bytes.
    EXPECT_TRUE(Has(text, "\n0xE0000000  0x00002000  *\n")) << text;

    const std::string narrowed = dir.file("n.map");
    r = scan("scan --json --narrow-failed " + range + " --map " + narrowed);
    EXPECT_EQ(r.status, 1) << err();
    EXPECT_EQ(Rows(BlocksOf(r.out)), Rows(blocks)) << "the blocks are the same; the map is sector-exact";
    EXPECT_TRUE(Has(err(), "Block 7340032: 5 of 16 sectors bad when read one by one")) << err();
    EXPECT_TRUE(Has(err(), "Scan map saved to " + narrowed + ": 5 sectors bad, 0 slow, 0 not scanned")) << err();
    text = test::ReadText(narrowed);
    // Sector 7340033 starts at 0xE0000200, and 0xA00 bytes are its 5 bad sectors. The good run
    // after them goes from 7340038 to the end of the range at 7340100, which is 63 sectors or
    // 0x7E00 bytes.
    EXPECT_TRUE(Has(text, "  +\n0xE0000200  0x00000A00  -\n0xE0000C00  0x00007E00  +\n"))
        << text;

    // The skip leaves the test here, so everything that can be checked without the tool has to
    // stand above this line.
    if (!HaveDdrescuelog()) GTEST_SKIP() << "ddrescuelog not available (package gddrescue)";
    // The tool numbers blocks in the size it is given. With 512 bytes they are LBAs; with 4096
    // bytes, as below, the failed block at 7340032 becomes 7340032 / 8 = 917504 and its second
    // half 917505.
    EXPECT_EQ(ListedBad(map), BadSectors(blocks));
    // Listed as the tool's own blocks of 4096 bytes too.
    EXPECT_EQ(ListedBad(map, 4096), (std::vector<int64_t>{917504, 917505}));
    EXPECT_TRUE(ListedBad(map, 512, "-").empty()) << "no sector was tried alone";
    EXPECT_EQ(ListedBad(map, 512, "*/").size(), 16u) << "a failed block is work left for the rescue tools";
    const std::vector<int64_t> bad{7340033, 7340034, 7340035, 7340036, 7340037};
    EXPECT_EQ(ListedBad(narrowed), bad);
    // The same list under '-' alone shows that the narrowed map marks these sectors as tried one
    // by one, not as a failed block that still needs work.
    EXPECT_EQ(ListedBad(narrowed, 512, "-"), bad);
    EXPECT_TRUE(ListedBad(narrowed, 512, "*/").empty()) << "nothing left to trim or scrape";
}

// With a scan's map as its domain, the rescue tool copies every sector the
// scan read, the slow ones included, and counts the range as finished.
TEST_F(CliMap, TheRescueToolCopiesWhatTheScanRead) {
    const std::string map = dir.file("s.map");
    const int64_t first = 9437000, last = 9439400;
    // The worn patch: blocks of 200 ms or more are slow.
    test::CmdResult r = scan("scan --json --start " + std::to_string(first) + " --end " + std::to_string(last) +
                             " --block 64 --slow-ms 200 --map " + map);
    ScanMap m;
    MapDrive d;
    ASSERT_EQ(LoadMapFile(map, m, d), "");
    // The threshold travels in the map in microseconds: --slow-ms 200 is stored as 200000. A
    // resumed scan can therefore be held to the value of the first one.
    EXPECT_EQ(d.slowUs, 200000);
    int slow = 0;
    for (const BlockLine& b : BlocksOf(r.out)) slow += b.timeUs >= 200000;
    EXPECT_GE(slow, 2);
    // The second half rules out a count of zero slow sectors, so the copy below is known to cover
    // slow blocks and not only fast ones.
    EXPECT_TRUE(Has(err(), ": 0 sectors bad, ") && !Has(err(), " 0 slow,")) << err();
    // Slowness is the sidecar's; the map says read.
    EXPECT_EQ(m.countIn(MapState::good, first, last), last - first + 1);
    EXPECT_EQ(Rows(BlocksOf(test::ReadText(SidecarPath(map)))), Rows(BlocksOf(r.out)));

    if (test::RunShell("command -v ddrescue >/dev/null 2>&1").status != 0)
        GTEST_SKIP() << "ddrescue not available (package gddrescue)";
    EXPECT_EQ(DoneStatus(map, first, last), 0);
    // An image of the drive with the range filled; the copy gets it all.
    const std::string image = dir.file("drive.img"), copy = dir.file("copy.img");
    {
        // The inner braces close the stream, and so flush it, before the file is resized and read
        // by ddrescue. Each sector is filled with a letter chosen by its number, so a neighbouring
        // sector copied to the wrong place would not match.
        std::ofstream out(image, std::ios::binary);
        out.seekp(first * 512);
        for (int64_t s = first; s <= last; ++s) out << std::string(512, char('A' + s % 26));
    }
    // Extends the image to the full size of the drive, so that byte positions in the map mean the
    // same in the file. The part past the range reads as zeros.
    ASSERT_EQ(::truncate(image.c_str(), d.lbaCount * 512), 0);
    // A domain map limits ddrescue to what the map marks as finished. Had the scan put slow
    // sectors down as anything else, they would be missing from the copy.
    const test::CmdResult c = test::RunShell("ddrescue -q --domain-mapfile=" + map + " " + image + " " + copy + " " +
                                             dir.file("copy.map") + " 2>&1");
    ASSERT_EQ(c.status, 0) << c.out;
    std::ifstream a(image, std::ios::binary), b(copy, std::ios::binary);
    std::string want(size_t(last - first + 1) * 512, '\0'), got(want.size(), '\0');
    a.seekg(first * 512);
    a.read(want.data(), std::streamsize(want.size()));
    b.seekg(first * 512);
    b.read(got.data(), std::streamsize(got.size()));
    // A copy that is too short makes the read fail and leaves got partly zero; this check tells
    // that case apart from wrong contents.
    EXPECT_TRUE(b.good()) << "the copy ends before the range";
    EXPECT_TRUE(got == want) << "sectors the scan read were not copied";
    EXPECT_EQ(DoneStatus(dir.file("copy.map"), first, last), 0);
}

// Ctrl-C at a random moment, then --resume: together the same blocks and
// the same map as one scan run through.
TEST_F(CliMap, InterruptedScanResumesWhereItStopped) {
    // The range holds the unreadable sectors 7340033 to 7340037, which is why the uninterrupted
    // scan ends with status 1.
    const std::string range = "--start 7300000 --end 7420000 --block 64";
    const std::string full = dir.file("full.map"), part = dir.file("part.map");
    test::CmdResult r = scan("-q scan " + range + " --map " + full);
    ASSERT_EQ(r.status, 1) << err();
    std::mt19937 rng(std::random_device{}());
    // Gives 300 to 1499 ms. Each further try adds 500, so the fourth waits 2999 ms at most. The
    // loop leaves before adding, so the trace below names the delay that was really used.
    int ms = 300 + int(rng() % 1200);
    // A busy machine may still be starting the program when Ctrl-C comes:
    // no map then, and a later moment is tried.
    for (int tries = 0; tries < 4; ++tries, ms += 500) {
        // With --preserve-status the result is the program's own status, not the 124 of timeout.
        // It is 130 if the signal stopped the scan and 1 if the scan came to its end first.
        r = test::RunShell("timeout --preserve-status -s INT " + std::to_string(ms / 1000.0) + " " +
                           cli("--no-settings --lab -q scan " + range + " --map " + part));
        if (::access(part.c_str(), F_OK) == 0) break;
    }
    SCOPED_TRACE("interrupted after " + std::to_string(ms) + " ms");
    ASSERT_TRUE(r.status == 130 || r.status == 1) << r.status << err();
    ScanMap m;
    MapDrive d;
    ASSERT_EQ(LoadMapFile(part, m, d), "");
    // Only an interrupted scan must have left something over. One that finished before the signal
    // has a complete map, and the resume below then takes the branch with nothing to scan.
    if (r.status == 130) {
        EXPECT_GT(m.count(MapState::untried), 0);
    }
    // No range or block size is given: the resumed scan takes them from the map.
    r = scan("scan --map " + part + " --resume");
    // With nothing left the status is 0 even though the map holds bad sectors, because this run
    // met no error itself.
    if (m.runsOf(MapState::untried, 7300000, 7420000).empty()) {
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(Has(err(), "nothing left to scan")) << err();
    } else {
        // Errors only when the unreadable sectors were still to scan.
        const bool badLeft = !m.runsOf(MapState::untried, 7340033, 7340037).empty();
        EXPECT_EQ(r.status, badLeft ? 1 : 0) << err();
        EXPECT_TRUE(Has(err(), "Resuming " + part + ": ")) << err();
    }
    // The resumed run has to add to the sidecar and not start it afresh, or the blocks from before
    // the interruption would be missing here.
    EXPECT_EQ(Rows(BlocksOf(test::ReadText(SidecarPath(part)))), Rows(BlocksOf(test::ReadText(SidecarPath(full)))));
    ScanMap a, b;
    ASSERT_EQ(LoadMapFile(part, a, d), "");
    ASSERT_EQ(LoadMapFile(full, b, d), "");
    EXPECT_EQ(a.runs(), b.runs());
}

// Options that contradict the map or lack a partner end with status 2. Maps that are missing,
// damaged, of another drive or impossible to write end with 1. The cases share one map of LBA 0 to
// 4095, made with the default block size and mode.
TEST_F(CliMap, WhatResumeRefuses) {
    const std::string map = dir.file("r.map");
    ASSERT_EQ(scan("-q scan --end 4095 --map " + map).status, 0) << err();
    std::ofstream(dir.file("damaged.map")) << "0x0 ?\n0x0 0x100 +\n0x200 0x100 +\n";
    struct Case {
        std::string args;
        int status;
        std::string error;
    };
    // An --end with a unit is a size: 2K is 2048 bytes or 4 sectors, so the last LBA is 3, and the
    // message shows both forms.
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
    // An end given as a size has to agree with the LBA kept in the map when the same command line
    // is repeated.
    const std::string read = dir.file("read.map");
    ASSERT_EQ(scan("-q scan --mode read --end 1M --map " + read).status, 0) << err();
    EXPECT_EQ(scan("-q scan --mode read --end 1M --map " + read + " --resume").status, 0) << err();
}

// A map or a sector goes only into a regular file: a device node, a FIFO,
// a folder or a link to one of them is refused before anything is read, and
// stays what it was. A link to a file is followed and stays a link.
TEST_F(CliMap, OnlyRegularFilesAreWritten) {
    namespace fs = std::filesystem;
    // Nothing reads from the FIFO, so opening it for writing would block; the refusal has to come
    // from looking at the path first. /proc/self is resolved by the process that uses it, so
    // to-stdout leads to the program's own standard output, which is a pipe here.
    const std::string fifo = dir.file("fifo"), folder = dir.file("folder"), toNull = dir.file("to-null"),
                      toStdout = dir.file("to-stdout"), dangling = dir.file("dangling");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(folder);
    fs::create_symlink("/dev/null", toNull);
    fs::create_symlink("/proc/self/fd/1", toStdout);
    fs::create_symlink(dir.file("nothing"), dangling);
    struct Case {
        std::string path, why;
    };
    const Case cases[] = {
        {fifo, "a FIFO, not a regular file"},
        {folder, "a folder, not a regular file"},
        {toNull, "a symbolic link to a character device, not a regular file"},
        {toStdout, "a symbolic link to a FIFO, not a regular file"},
        {dangling, "a symbolic link to nothing"},
    };
    // Looks at the path itself without following links, so a link replaced by a regular file would
    // show as a changed type.
    auto kind = [](const std::string& p) { return fs::symlink_status(p).type(); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto before = kind(c.path);
        test::CmdResult r = scan("scan --end 255 --map " + c.path);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(Has(err(), "cannot write the map to " + c.path + ": " + c.why)) << err();
        EXPECT_FALSE(fs::exists(c.path + ".jsonl"));
        r = scan("sector read 0 --out " + c.path);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(Has(err(), "cannot write " + c.path + ": " + c.why)) << err();
        EXPECT_EQ(kind(c.path), before);
    }
    // Opening the dangling link for writing could have created its target.
    EXPECT_FALSE(fs::exists(dir.file("nothing")));
    // Beside the map, its sidecar: a FIFO there is refused as well.
    ASSERT_EQ(::mkfifo(dir.file("m.map.jsonl").c_str(), 0600), 0);
    EXPECT_EQ(scan("scan --end 255 --map " + dir.file("m.map")).status, 1);
    EXPECT_TRUE(Has(err(), "cannot write the map to " + dir.file("m.map.jsonl") + ": a FIFO")) << err();
    // Both paths are checked before either is written: a refused sidecar leaves no map behind.
    EXPECT_FALSE(fs::exists(dir.file("m.map")));

    std::ofstream(dir.file("real.bin")) << "old";
    fs::create_symlink(dir.file("real.bin"), dir.file("link.bin"));
    ASSERT_EQ(scan("sector read 0 --out " + dir.file("link.bin")).status, 0) << err();
    // Writing a new file and renaming it over the path would have replaced the link. The size of
    // its target, 512 bytes where there were 3, shows that the sector went through it.
    EXPECT_TRUE(fs::is_symlink(dir.file("link.bin")));
    EXPECT_EQ(fs::file_size(dir.file("real.bin")), 512u);
}

// A map of an earlier scan is its history: a new scan does not replace it
// (nor its sidecar) unless told to with --force; --resume continues it.
TEST_F(CliMap, AnExistingMapIsNotReplacedWithoutForce) {
    const std::string map = dir.file("h.map"), side = SidecarPath(map);
    ASSERT_EQ(scan("-q scan --end 4095 --map " + map).status, 0) << err();
    const std::string mapBefore = test::ReadText(map), sideBefore = test::ReadText(side);
    // Without this, the comparisons below would also hold for a sidecar that was empty from the
    // start.
    ASSERT_FALSE(sideBefore.empty());
    // The end differs from the first scan's 4095, so a replaced map could not pass for the old
    // one.
    test::CmdResult r = scan("-q scan --end 1023 --map " + map);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(err(), map + " exists: add --resume to continue its scan or --force to replace it")) << err();
    EXPECT_EQ(test::ReadText(map), mapBefore);
    EXPECT_EQ(test::ReadText(side), sideBefore);
    // The sidecar alone is history too.
    const std::string lone = dir.file("lone.map");
    std::ofstream(SidecarPath(lone)) << sideBefore;
    EXPECT_EQ(scan("-q scan --end 1023 --map " + lone).status, 1);
    EXPECT_TRUE(Has(err(), SidecarPath(lone) + " exists")) << err();
    EXPECT_EQ(test::ReadText(SidecarPath(lone)), sideBefore);

    ASSERT_EQ(scan("-q scan --end 1023 --force --map " + map).status, 0) << err();
    ScanMap m;
    MapDrive d;
    ASSERT_EQ(LoadMapFile(map, m, d), "");
    EXPECT_EQ(d.endLba, 1023);

    struct Case {
        std::string args, error;
    };
    const Case usage[] = {
        {"scan --force", "--force goes with --map"},
        {"scan --map " + map + " --resume --force", "--force and --resume exclude each other"},
        {"scan --narrow-failed --mode write --yes", "--narrow-failed goes with verify and read scans"},
        {"passport --narrow-failed", "--narrow-failed goes with scan"},
    };
    for (const Case& c : usage) {
        EXPECT_EQ(scan(c.args).status, 2) << c.args;
        EXPECT_TRUE(Has(err(), c.error)) << c.args << "\n" << err();
    }
}

// A write scan's map resumes as a write scan: without --yes it is refused,
// and the refusal says so.
TEST_F(CliMap, AWriteScanResumesOnlyWithYes) {
    // The write scan's map is made by hand: a verify scan supplies a valid map, then its mode is
    // changed and its second half, 2048 sectors from LBA 2048, is set back to untried. Without
    // that half there would be nothing to resume and so nothing to refuse.
    const std::string map = dir.file("w.map");
    ASSERT_EQ(scan("-q scan --end 4095 --map " + map).status, 0) << err();
    ScanMap m;
    MapDrive d;
    ASSERT_EQ(LoadMapFile(map, m, d), "");
    d.mode = "write";
    m.mark(2048, 2048, MapState::untried);
    std::ofstream(map, std::ios::trunc) << MapFileText(m, d, {});
    test::CmdResult r = scan("scan --map " + map + " --resume");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(err(), "write scan refused: " + map +
                               " is the map of a write scan, and resuming it writes (add --yes)"))
        << err();
}

// Two scans of one drive: the block that went bad, and back.
TEST_F(CliMap, CompareListsWhatBecameBadAndWhatRecovered) {
    const std::string profile = dir.file("worse.profile");
    // The stream is a temporary, closed at the end of the statement, so the profile is complete on
    // disk when the program reads it. The added defect lies in the block 7340080 to 7340095, and
    // the comparison reports that whole block.
    std::ofstream(profile) << test::ReadText(std::string(TESSARON_SOURCE_DIR) + "/resources/default-drive.profile")
                           << "\ndefect = unc 7340090\n";
    const std::string range = " -q scan --start 7340000 --end 7340200 --block 16 --map ";
    const std::string before = dir.file("before.map"), after = dir.file("after.map");
    // Both scans end with 1 because the range already holds unreadable sectors; only the
    // comparison shows what changed between them.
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

    // Slower by class needs both sidecars; without them good turned slow
    // counts, which only maps of earlier versions tell ('/').
    ScanMap m;
    m.reset(15728640);
    // mark takes a start and a count, unlike countIn, which takes a first and a last LBA. This
    // marks 0 to 999, and mark(100, 16) below covers LBA 100 to 115.
    m.mark(0, 1000, MapState::good);
    MapDrive d;
    d.known = true;
    d.model = "TESSLAB TL80-LAB 8G";
    // The serial differs from the lab drive's so that comparing this map with a real scan gives
    // the warning about different drives further down.
    d.serial = "OTHER";
    d.lbaCount = 15728640;
    d.endLba = 15728639;
    std::ofstream(dir.file("a.map")) << MapFileText(m, d, {});
    m.mark(100, 16, MapState::bad);
    std::string older = MapFileText(m, d, {});
    // Turns the one bad run into '/' in the text of the map, which the comparison reads as slow.
    // The replacement has the same length, so the rest of the text stays in place.
    older.replace(older.find("  -\n"), 4, "  /\n");
    std::ofstream(dir.file("b.map")) << older;
    r = run("compare " + dir.file("a.map") + " " + dir.file("b.map"));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.out, "Slower by a class or more: 16 sectors in 1 range (good turned slow; no sidecars)\n"
                           "  LBA 100-115\n"))
        << r.out;
    r = run("compare " + dir.file("a.map") + " " + before);
    // The warning does not change the status. The bad block of the newer map was untried in a.map,
    // so it does not count as having become bad.
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(Has(err(), "warning: the maps name different drives")) << err();

    struct Case {
        std::string args;
        int status;
        std::string error;
    };
    // 0x1000 bytes are 8 sectors, against the 15728640 of the lab drive.
    std::ofstream(dir.file("small.map")) << "0x0 +\n0x0 0x1000 +\n";
    // An unreadable map gives status 2 here, where scan --resume gives 1: for compare, status 1
    // already means that something got worse.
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
    // The scan prints one JSON object per line, while the check takes a single document, so the
    // lines are joined with commas into one array.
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
        // The one error of drive 1 is one failed block, and the map marks all 256 sectors of the
        // default block size.
        EXPECT_EQ(m.countFailed(), drive[0] == '1' ? 256 : 0);
    }
    EXPECT_TRUE(Has(err(), "0: ")) << err();
    EXPECT_TRUE(Has(err(), "1: ")) << err();

    struct Case {
        std::string args;
        std::string error;
    };
    // Two spellings of one device give the same name for the file. Without {drive} in the path the
    // name goes before the extension, so both would write x-lab1.map.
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
        // Creates the file first, since truncate does not make one. The sizes are 16 and 24 MiB,
        // so maps swapped between the two drives would show up in the sector counts.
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
        // One MiB is 2048 sectors: 32768 for the first device and 49152 for the second.
        EXPECT_EQ(m.lbaCount(), (16 + 8 * i) * 2048);
        // Either state will do, as speed depends on the machine; what matters is that no sector is
        // failed or untried.
        EXPECT_EQ(m.count(MapState::good) + m.count(MapState::slow), m.lbaCount());
        EXPECT_TRUE(Has(err(), loops[i].name + ": ")) << err();
        if (HaveDdrescuelog()) {
            EXPECT_TRUE(ListedBad(path).empty());
        }
    }
    // grep -c counts lines, so each drive must have written its own result line.
    EXPECT_EQ(test::RunShell("grep -c 'Scan results: no warnings, no errors' " + dir.file("err.txt")).out, "2\n");
}

}  // namespace
}  // namespace tsn
