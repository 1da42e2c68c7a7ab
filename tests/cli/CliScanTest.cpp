#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "support/TestSupport.h"

namespace tsn {
namespace {

bool HavePython() { return test::RunShell("command -v python3 >/dev/null 2>&1").status == 0; }

// (first LBA, sectors) of every block line the scan printed with --json.
using Blocks = std::vector<std::pair<int64_t, int>>;

Blocks BlockLines(const std::string& out) {
    Blocks b;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        long long lba = 0;
        int sectors = 0;
        if (std::sscanf(line.c_str(), "{\"lba\": %lld, \"sectors\": %d", &lba, &sectors) == 2)
            b.emplace_back(lba, sectors);
    }
    return b;
}

bool Has(const std::string& out, const std::string& s) { return out.find(s) != std::string::npos; }

// Each run builds a fresh lab (the default drive: 15728640 sectors, an
// unreadable sector at 1048577) in a folder of its own.
class CliScan : public ::testing::Test {
protected:
    std::string cli(const std::string& args) {
        return std::string(TESSARON_CLI) + " --dir " + dir.path() + " " + args + " 2>" +
               dir.file("err.txt");
    }
    test::CmdResult scan(const std::string& args) { return test::RunShell(cli("--lab " + args)); }
    std::string err() { return test::ReadText(dir.file("err.txt")); }
    // Runs a python3 check over the lines the scan printed: `blocks` (the
    // block objects) and `s` (the final summary) are set for the script.
    void checkJson(const std::string& out, const std::string& script) {
        if (!HavePython()) GTEST_SKIP() << "python3 not available";
        const std::string file = dir.file("out.jsonl");
        std::ofstream(file) << out;
        std::ofstream(dir.file("check.py"))
            << "import json,sys\n"
               "lines=[json.loads(l) for l in open(sys.argv[1]) if l.strip()]\n"
               "blocks=lines[:-1]; s=lines[-1]\n"
               "assert all('lba' in b for b in blocks) and 'started' in s, lines[-3:]\n"
               "texts=[l['text'] for l in s['log']]\n"
            << script;
        test::CmdResult c = test::RunShell("python3 " + dir.file("check.py") + " " + file + " 2>&1");
        EXPECT_EQ(c.status, 0) << c.out << out.substr(0, 3000);
    }
    test::TempDir dir;
};

TEST_F(CliScan, BlockOrdersOnSmallRanges) {
    struct Case {
        std::string args;
        std::string startLine;
        Blocks blocks;
    };
    const std::string tail = ", timeout 10000ms";
    const Case cases[] = {
        {"--end 1023", "Starting surface scan, LBA=0..1023, sequential access" + tail,
         {{0, 256}, {256, 256}, {512, 256}, {768, 255}, {1023, 1}}},
        {"--api 1 --end 1023", "Starting surface scan, LBA=0..1023, sequential access" + tail,
         {{0, 256}, {256, 256}, {512, 256}, {768, 255}, {1023, 1}}},
        {"--end 1023 --order reverse", "Starting surface scan, LBA=0..1023, reverse access" + tail,
         {{768, 256}, {512, 256}, {256, 256}, {0, 256}}},
        {"--api 1 --end 1000 --order reverse", "Starting surface scan, LBA=0..1000, reverse access" + tail,
         {{745, 256}, {489, 256}, {233, 256}, {0, 233}}},
        // The two blocks in the middle are left out by this order.
        {"--end 1023 --order butterfly", "Starting surface scan, LBA=0..1023, butterfly" + tail,
         {{0, 256}, {768, 256}, {256, 256}}},
        {"--start 100 --end 99 --block 32 --order butterfly --timeout never",
         "Starting surface scan, LBA=100..100, butterfly, timeout neverms", {{100, 1}}},
        {"--start 5000 --end 5000 --mode read --timer rdtsc",
         "Starting PIO-Reading, LBA=5000..5000, sequential access" + tail, {{5000, 1}}},
        // Beyond the drive: the last sector alone.
        {"--start 20G --end 30G --block 64 --timeout 30000",
         "Starting surface scan, LBA=15728639..15728639, sequential access, timeout 30000ms",
         {{15728639, 1}}},
        // Sizes and shares of the drive as the LBA entry takes them.
        {"--start 1M --end 2049 --block 1", "Starting surface scan, LBA=2048..2049, sequential access" + tail,
         {{2048, 1}, {2049, 1}}},
        {"--start 50% --end 7864400 --block 64",
         "Starting surface scan, LBA=7864320..7864400, sequential access" + tail,
         {{7864320, 64}, {7864384, 16}, {7864400, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        test::CmdResult r = scan("scan --json " + c.args);
        ASSERT_EQ(r.status, 0) << err() << r.out;
        EXPECT_EQ(BlockLines(r.out), c.blocks);
        EXPECT_TRUE(Has(r.out, "\"text\": \"" + c.startLine + "\"")) << r.out;
    }
}

TEST_F(CliScan, JsonBlocksAndSummaryOfACleanScan) {
    test::CmdResult r = scan("scan --json --end 8191 --block 128 --timer rdtsc");
    ASSERT_EQ(r.status, 0) << err();
    checkJson(r.out, R"(
assert len(blocks) == 65 and s['blocks'] == len(blocks), (len(blocks), s['blocks'])
for b in blocks:
    assert sorted(b) == ['class', 'lba', 'mark', 'sectors', 'status', 'time_us'], b
    assert type(b['time_us']) is int and b['time_us'] >= 0, b
    assert b['status'] == 0 and b['class'] in range(1, 7) and b['mark'] == str(b['class']), b
assert all(b['time_us'] > 0 for b in blocks), [b for b in blocks if b['time_us'] <= 0]
# Forward: each block starts where the one before ended, up to the end LBA.
assert all(b['lba'] == a['lba'] + a['sectors'] for a, b in zip(blocks, blocks[1:]))
assert blocks[0]['lba'] == 0 and blocks[-1]['lba'] + blocks[-1]['sectors'] - 1 == 8191
assert s['started'] is True and s['broken'] is False and s['passes'] == 1
assert s['results'] == 'no warnings, no errors' and s['warnings'] == 0 and s['errors'] == 0
assert s['classes'] == [sum(b['class'] == c for b in blocks) for c in range(1, 7)], s['classes']
assert texts[-1] == '***** Scan results: no warnings, no errors *****', texts[-3:]
assert all(l['kind'] in range(5) for l in s['log'])
)");
}

TEST_F(CliScan, UnreadableSectorIsMarkedAndCounted) {
    for (const char* access : {"", "--api 1 "}) {
        SCOPED_TRACE(access);
        test::CmdResult r = scan(std::string(access) + "scan --json --start 1048320 --end 1048831");
        EXPECT_EQ(r.status, 1) << err();
        checkJson(r.out, R"(
bad = [b for b in blocks if b['status'] != 0]
assert [b['lba'] for b in bad] == [1048576], bad
assert bad[0]['status'] == 0x40 and bad[0]['class'] is None and bad[0]['mark'] == 'x', bad
assert s['errors'] == 1 and s['warnings'] == 0 and s['broken'] is False
assert s['results'] == 'Warnings - 0, errors - 1'
assert 'Block 1048576 Error: UNCR' in texts, texts
assert texts[-1] == '***** Scan results: Warnings - 0, errors - 1 *****', texts[-3:]
)");
    }
    // The same in the plain log.
    test::CmdResult r = scan("scan --start 1048320 --end 1048831 --block 128");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.out, " : Block 1048576 Error: UNCR\n")) << r.out;
    EXPECT_TRUE(Has(r.out, " : ***** Scan results: Warnings - 0, errors - 1 *****\n")) << r.out;
}

TEST_F(CliScan, WriteScanNeedsYes) {
    const std::string range = "--start 1048320 --end 1048831 ";
    for (const char* access : {"", "--api 1 "}) {
        SCOPED_TRACE(access);
        test::CmdResult r = scan(std::string(access) + "scan --mode write " + range);
        EXPECT_EQ(r.status, 1);
        const std::string e = err();
        EXPECT_EQ(e, "tessaron-cli: write scan refused: \"User data will be lost!\" was not answered "
                     "Yes (add --yes)\n");
        EXPECT_FALSE(Has(r.out, "Starting ERASING")) << r.out;
        EXPECT_FALSE(Has(r.out, "Scan results")) << r.out;
    }
    test::CmdResult j = scan("scan --json --mode write " + range);
    EXPECT_EQ(j.status, 1);
    checkJson(j.out, R"(
assert blocks == [] and s['started'] is False and 'add --yes' in s['error'], s
)");

    // Answered: the range is erased, and writing cures the unreadable sector
    // that a verify of the same range reports.
    for (const char* access : {"", "--api 1 "}) {
        SCOPED_TRACE(access);
        test::CmdResult r = scan(std::string(access) + "scan --json --yes --mode write " + range);
        EXPECT_EQ(r.status, 0) << err();
        checkJson(r.out, R"(
assert 'Starting ERASING, LBA=1048320..1048831, sequential access, timeout 10000ms' in texts, texts
assert [b['lba'] for b in blocks] == [1048320, 1048576, 1048831], blocks
assert all(b['status'] == 0 for b in blocks) and s['results'] == 'no warnings, no errors'
)");
    }
}

TEST_F(CliScan, PortModeBeyond28BitsNeedsTheLba48Box) {
    // Without HPA the passport leaves "48 bit" as it is, so a block above
    // 0FFFFFFFh is refused until the box is ticked.
    const std::string profile = dir.file("big.profile");
    std::ofstream(profile) << "sectors = 300000000\nfeatures = smart\n";
    const std::string range = " scan --json --start 299999990 --end 299999999";
    test::CmdResult r = test::RunShell(cli("--profile " + profile + range));
    EXPECT_EQ(r.status, 1) << err();
    checkJson(r.out, R"(
assert [(b['lba'], b['status'], b['mark']) for b in blocks] == [(299999990, 0x48, '#'), (299999999, 0x48, '#')], blocks
assert 'Block 299999990 Error: Write protect' in texts and s['errors'] == 2, texts
)");
    r = test::RunShell(cli("--profile " + profile + " --lba48" + range));
    EXPECT_EQ(r.status, 0) << err();
    checkJson(r.out, R"(
assert '48bit access enabled' in texts and s['results'] == 'no warnings, no errors', texts
assert [b['lba'] for b in blocks] == [299999990, 299999999], blocks
)");
}

TEST_F(CliScan, StartRefusalsGiveTheReason) {
    struct Case {
        std::string args;
        std::string reason;
    };
    const Case cases[] = {
        {"--api 1 scan --block 4096 --end 9999", "API mode carries at most 2048 sectors per block"},
        {"--api 7 scan", "no physical drive #7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        test::CmdResult r = scan(c.args);
        EXPECT_EQ(r.status, 1);
        const std::string e = err();
        EXPECT_EQ(e.rfind("tessaron-cli: ", 0), 0u) << e;
        EXPECT_TRUE(Has(e, c.reason)) << e;
        EXPECT_FALSE(Has(r.out, "Scan results")) << r.out;
    }
}

TEST_F(CliScan, LoopTestStopsAfterTheGivenPasses) {
    test::CmdResult r = scan("scan --end 511 --end-action loop --loops 3");
    ASSERT_EQ(r.status, 0) << err() << r.out;
    for (int pass = 1; pass <= 3; ++pass)
        EXPECT_TRUE(Has(r.out, " : Starting surface scan, LBA=0..511, sequential access, timeout 10000ms. Try " +
                                   std::to_string(pass) + "\n"))
            << r.out;
    EXPECT_FALSE(Has(r.out, "Try 4"));
    // A line for each pass, and one results line over them all, at the end.
    EXPECT_GT(r.out.find("***** Pass 1 results: no warnings, no errors *****"), r.out.find("Try 1"));
    EXPECT_LT(r.out.find("***** Pass 1 results: no warnings, no errors *****"), r.out.find("Try 2"));
    const size_t results = r.out.find("***** Scan results: no warnings, no errors, passes - 3 *****");
    EXPECT_NE(results, std::string::npos);
    EXPECT_EQ(r.out.find("***** Scan results", results + 1), std::string::npos);
    EXPECT_GT(results, r.out.find("***** Pass 3 results"));

    test::CmdResult j = scan("scan --json --end 511 --end-action loop --loops 2");
    ASSERT_EQ(j.status, 0) << err();
    EXPECT_EQ(BlockLines(j.out), (Blocks{{0, 256}, {256, 255}, {511, 1}, {0, 256}, {256, 255}, {511, 1}}));
    EXPECT_TRUE(Has(j.out, "\"passes\": 2"));

    // Every pass meets the unreadable sector: the summary and the exit
    // status count them all, not the last pass alone.
    test::CmdResult bad = scan("scan --json --start 1048576 --end 1048831 --end-action loop --loops 3");
    EXPECT_EQ(bad.status, 1) << err();
    checkJson(bad.out, R"(
assert s['errors'] == 3 and s['warnings'] == 0, s
assert s['results'] == 'Warnings - 0, errors - 3, passes - 3', s['results']
assert sum(s['classes']) == len(blocks) - 3, (s['classes'], len(blocks))
assert [t for t in texts if t.startswith('***** Pass')] == ['***** Pass %d results: Warnings - 0, errors - 1 *****' % i for i in (1, 2, 3)], texts
)");
}

TEST_F(CliScan, StopSpindleAtTheEnd) {
    test::CmdResult r = scan("scan --json --end 255 --end-action stop-spindle");
    ASSERT_EQ(r.status, 0) << err();
    checkJson(r.out, R"(
stop = [i for i, t in enumerate(texts) if t.startswith('Stopping ')]
assert stop and stop[0] < len(texts) - 1 and texts[-1].startswith('***** Scan results'), texts
)");
}

TEST_F(CliScan, CtrlCBreaksTheScanAndStillGivesTheResults) {
    // A random scan runs for its time (at least a minute) unless stopped.
    const std::string out = dir.file("out.jsonl");
    const std::string cmd =
        cli("--lab scan --json --order random --random-time 0:01 --end 65535 --block 64") + " >" + out +
        " & pid=$!; for i in $(seq 600); do grep -q '\"lba\"' " + out +
        " && break; sleep 0.1; done; kill -INT $pid; wait $pid; echo $?";
    test::CmdResult r = test::RunShell(cmd);
    EXPECT_EQ(r.out, "1\n") << err();
    const std::string json = test::ReadText(out);
    EXPECT_FALSE(BlockLines(json).empty());
    checkJson(json, R"(
assert 'Starting surface scan, LBA=0..65535, random access, timeout 10000ms' in texts, texts
assert s['broken'] is True and 'Command interrupted by user!' in texts, texts
assert texts[-1] == '***** Scan results: no warnings, no errors *****', texts[-3:]
# Random blocks lie within the range, all of the full size.
assert all(0 <= b['lba'] <= 65535 - 64 - 1 and b['sectors'] == 64 for b in blocks), blocks[:5]
)");
}

TEST_F(CliScan, UsageErrors) {
    struct Case {
        std::string args;
        std::string reason;
    };
    const Case cases[] = {
        {"--lab scan --mode erase", "unknown scan mode: erase"},
        {"--lab scan --order sideways", "unknown block order: sideways"},
        {"--lab scan --timeout soon", "--timeout takes milliseconds"},
        {"--lab scan --timeout 1234567", "--timeout takes milliseconds"},
        {"--lab scan --block 12x", "--block takes a number of sectors"},
        {"--lab scan --block 10000", "--block takes a number of sectors"},
        {"--lab scan --random-time 24:00", "--random-time takes H:MM"},
        {"--lab scan --random-time 0:00", "--random-time takes H:MM"},
        {"--lab scan --random-time 90", "--random-time takes H:MM"},
        {"--lab scan --timer hpet", "unknown scan timer: hpet"},
        {"--lab scan --end-action reboot", "unknown end action: reboot"},
        {"--lab scan --loops 2", "--loops goes with --end-action loop"},
        {"--lab scan --end-action loop --loops 0", "--loops takes a number of passes"},
        {"--pio scan --end-action shutdown", "--end-action shutdown is for the lab only"},
        {"--lab scan --file x.bin", "--file does not go with scan"},
        {"--lab passport --start 5", "--start goes with scan"},
        {"--lab smart --yes", "--yes goes with scan"},
        {"--lab scan --end", "--end needs a value"},
        {"--lab scan --end 99999999999999999999", "--end: The number \"99999999999999999999\" is too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        test::CmdResult r = test::RunShell(cli(c.args));
        EXPECT_EQ(r.status, 2);
        const std::string e = err();
        EXPECT_EQ(e.rfind("tessaron-cli: " + c.reason, 0), 0u) << e;
    }
    test::CmdResult h = test::RunShell(cli("--help"));
    EXPECT_EQ(h.status, 0);
    EXPECT_TRUE(Has(h.out, "tessaron-cli [options] scan [--start LBA] [--end LBA]")) << h.out;
}

}  // namespace
}  // namespace tsn
