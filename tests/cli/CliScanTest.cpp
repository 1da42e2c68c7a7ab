#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <utility>
#include <vector>

#include "support/TestSupport.h"
#include "surface/ScanMap.h"

namespace tsn {
namespace {

// Runs a command with standard error on a pseudo-terminal 150 columns wide
// (wide enough for the whole progress line) and prints what it wrote there.
constexpr const char* kPtyRunner = R"(import fcntl, os, pty, struct, subprocess, sys, termios
m, s = pty.openpty()
fcntl.ioctl(s, termios.TIOCSWINSZ, struct.pack('HHHH', 40, 150, 0, 0))
p = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=s,
                     env=dict(os.environ, TERM='xterm'))
os.close(s)
data = b''
while True:
    try:
        chunk = os.read(m, 65536)
    except OSError:
        break
    if not chunk:
        break
    data += chunk
sys.stdout.write(data.decode('utf-8', 'replace'))
sys.exit(p.wait())
)";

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
        if (!test::HavePython()) GTEST_SKIP() << "python3 not available";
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
    // The start line of a forward verify with the default time-out.
    auto forward = [&](const std::string& range) {
        return "Starting surface scan, LBA=" + range + ", sequential access" + tail;
    };
    const Case cases[] = {
        {"--end 1023",
         forward("0..1023"),
         {{0, 256}, {256, 256}, {512, 256}, {768, 255}, {1023, 1}}},
        {"--api 1 --end 1023",
         forward("0..1023"),
         {{0, 256}, {256, 256}, {512, 256}, {768, 255}, {1023, 1}}},
        {"--end 1023 --order reverse",
         "Starting surface scan, LBA=0..1023, reverse access" + tail,
         {{768, 256}, {512, 256}, {256, 256}, {0, 256}}},
        {"--api 1 --end 1000 --order reverse",
         "Starting surface scan, LBA=0..1000, reverse access" + tail,
         {{745, 256}, {489, 256}, {233, 256}, {0, 233}}},
        // From both ends in; the block where the fronts meet comes last.
        {"--end 1023 --order butterfly",
         "Starting surface scan, LBA=0..1023, butterfly" + tail,
         {{0, 256}, {768, 256}, {256, 256}, {512, 256}}},
        {"--start 100 --end 100 --block 32 --order butterfly --timeout never",
         "Starting surface scan, LBA=100..100, butterfly, timeout neverms",
         {{100, 1}}},
        {"--start 5000 --end 5000 --mode read --timer rdtsc",
         "Starting PIO-Reading, LBA=5000..5000, sequential access" + tail,
         {{5000, 1}}},
        // The last sector of the drive.
        {"--start 15728639 --block 64 --timeout 30000",
         "Starting surface scan, LBA=15728639..15728639, sequential access, timeout 30000ms",
         {{15728639, 1}}},
        // Sizes and shares of the drive: --start begins at the boundary,
        // --end stops at the last sector below it.
        {"--start 1M --end 2049 --block 1", forward("2048..2049"), {{2048, 1}, {2049, 1}}},
        {"--end 1M --block 1024", forward("0..2047"), {{0, 1024}, {1024, 1023}, {2047, 1}}},
        {"--start 1M --end '2 MiB' --block 2048", forward("2048..4095"), {{2048, 2047}, {4095, 1}}},
        {"--start 3k --end 4K --block 8", forward("6..7"), {{6, 1}, {7, 1}}},
        {"--start 15728000 --end 100% --block 512",
         forward("15728000..15728639"),
         {{15728000, 512}, {15728512, 127}, {15728639, 1}}},
        {"--start 50% --end 7864400 --block 64",
         forward("7864320..7864400"),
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

// The range is checked against a passport read once: the scan does not send
// IDENTIFY and the drive's probes a second time.
TEST_F(CliScan, OnePassportReadPerScan) {
    test::CmdResult r = scan("--trace scan --end 1023");
    ASSERT_EQ(r.status, 0) << err();
    const std::string trace = err();
    auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t at = trace.find(what); at != std::string::npos; at = trace.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("\nata EC "), 1u) << trace;
    EXPECT_EQ(count("\nata E5 "), 1u) << trace;
    EXPECT_EQ(count("Get passport... OK"), 1u) << trace;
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
    // The same in the plain log, on standard error; the results line gains
    // the elapsed time and the average speed.
    test::CmdResult r = scan("scan --start 1048320 --end 1048831 --block 128");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(Has(err(), " : Block 1048576 Error: UNCR\n")) << err();
    EXPECT_TRUE(std::regex_search(
        err(),
        std::regex(" : \\*\\*\\*\\*\\* Scan results: Warnings - 0, errors - 1 \\*\\*\\*\\*\\* "
                   "\\([0-9]+\\.[0-9] s, [0-9]+\\.[0-9] MB/s average\\)\n")))
        << err();
}

TEST_F(CliScan, WriteScanNeedsYes) {
    const std::string range = "--start 1048320 --end 1048831 ";
    for (const char* access : {"", "--api 1 "}) {
        SCOPED_TRACE(access);
        test::CmdResult r = scan(std::string(access) + "scan --mode write " + range);
        EXPECT_EQ(r.status, 1);
        const std::string e = err();
        EXPECT_TRUE(
            Has(e,
                "\ntessaron-cli: write scan refused: \"User data will be lost!\" was not answered "
                "Yes (add --yes)\n"))
            << e;
        EXPECT_FALSE(Has(e, "Starting ERASING")) << e;
        EXPECT_FALSE(Has(e, "Scan results")) << e;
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

// Remap and Erase write, so they need --yes; with it the bad sector of the
// default drive is remapped (the scan goes on right after it) or its block
// erased, in both access modes.
TEST_F(CliScan, RemapAndEraseActOnTheBadBlock) {
    const std::string range = "--start 1048320 --end 1048831 ";
    test::CmdResult refused = scan("scan --action erase " + range);
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(Has(err(), "tessaron-cli: --action erase writes to the drive: add --yes")) << err();
    EXPECT_FALSE(Has(err(), "Starting surface scan")) << err();
    for (const char* access : {"", "--api 1 "}) {
        SCOPED_TRACE(access);
        test::CmdResult r = scan(std::string(access) + "scan --json --yes --action remap " + range);
        EXPECT_EQ(r.status, 1) << err();
        checkJson(r.out, R"(
assert 'LBA 1048577 try REMAP... complete' in texts, texts
assert any(t.endswith('w. REMAP, tio 1000ms') for t in texts), texts
bad = [b for b in blocks if b['class'] is None]
assert [(b['lba'], b['mark']) for b in bad] == [(1048576, 'R')], bad
i = blocks.index(bad[0])
assert blocks[i + 1]['lba'] == 1048578, blocks[i + 1]
)");
        r = scan(std::string(access) + "scan --json --yes --action erase --block 128 " + range);
        EXPECT_EQ(r.status, 1) << err();
        checkJson(r.out, R"(
assert 'Block 1048576 try Erase 128 sectors(1048576..1048703)... complete' in texts, texts
bad = [b for b in blocks if b['class'] is None]
assert [(b['lba'], b['mark']) for b in bad] == [(1048576, 'W')], bad
)");
    }
}

// --yes never answers the system disk's own question: that takes
// --erase-system-disk, and the answer is in the log either way.
TEST_F(CliScan, SystemDiskNeedsItsOwnOption) {
    const std::string write = "--api 0 scan --json --mode write --yes --start 100 --end 163";
    test::CmdResult r = scan(write);
    EXPECT_EQ(r.status, 1);
    const std::string e = err();
    EXPECT_TRUE(Has(e,
                    "\ntessaron-cli: write scan refused: lab0 is a system disk and \"!!! SYSTEM "
                    "DISK ERASING !!!\" was not answered Yes (add --erase-system-disk)\n"))
        << e;
    checkJson(r.out, R"(
assert blocks == [] and s['started'] is False, s
assert 'System disk lab0: erasing not confirmed' in texts, texts
assert not any(t.startswith('Starting ERASING') for t in texts), texts
)");
    r = scan(write + " --erase-system-disk");
    EXPECT_EQ(r.status, 0) << err();
    checkJson(r.out, R"(
assert 'System disk lab0: erasing confirmed' in texts, texts
assert [b['lba'] for b in blocks] == [100, 163], blocks
)");
    // On the test drive the option changes nothing.
    r = scan("--api 1 scan --json --mode write --yes --erase-system-disk --start 100 --end 163");
    EXPECT_EQ(r.status, 0) << err();
    checkJson(r.out, R"(
assert not any(t.startswith('System disk') for t in texts), texts
)");
}

// The block size asked for is the one scanned, on the lab's ATA drive and
// on its non-ATA stick alike (whose passport proposes 256).
TEST_F(CliScan, BlockSizeIsHonouredInApiMode) {
    for (const char* device : {"1", "3", "lab3"}) {
        SCOPED_TRACE(device);
        test::CmdResult r =
            scan(std::string("--api ") + device + " scan --json --end 1023 --block 64");
        ASSERT_EQ(r.status, 0) << err();
        const Blocks b = BlockLines(r.out);
        ASSERT_EQ(b.size(), 17u);
        EXPECT_EQ(b[0], std::make_pair(int64_t(0), 64));
        EXPECT_EQ(b[15], std::make_pair(int64_t(960), 63));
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
        EXPECT_TRUE(Has(e, "\ntessaron-cli: ")) << e;
        EXPECT_TRUE(Has(e, c.reason)) << e;
        EXPECT_FALSE(Has(e, "Scan results")) << e;
    }
}

TEST_F(CliScan, LoopTestStopsAfterTheGivenPasses) {
    test::CmdResult r = scan("scan --end 511 --end-action loop --loops 3");
    ASSERT_EQ(r.status, 0) << err() << r.out;
    const std::string log = err();
    for (int pass = 1; pass <= 3; ++pass)
        EXPECT_TRUE(Has(
            log, " : Starting surface scan, LBA=0..511, sequential access, timeout 10000ms. Try " +
                     std::to_string(pass) + "\n"))
            << log;
    EXPECT_FALSE(Has(log, "Try 4"));
    // A line for each pass, and one results line over them all, at the end.
    EXPECT_GT(log.find("***** Pass 1 results: no warnings, no errors *****"), log.find("Try 1"));
    EXPECT_LT(log.find("***** Pass 1 results: no warnings, no errors *****"), log.find("Try 2"));
    const size_t results = log.find("***** Scan results: no warnings, no errors, passes - 3 *****");
    EXPECT_NE(results, std::string::npos);
    EXPECT_EQ(log.find("***** Scan results", results + 1), std::string::npos);
    EXPECT_GT(results, log.find("***** Pass 3 results"));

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
    // Stopped, it exits as the shell reports a program ended by the signal.
    for (const auto& [sig, status] : {std::pair{"INT", "130\n"}, std::pair{"TERM", "143\n"}}) {
        SCOPED_TRACE(sig);
        const std::string out = dir.file(std::string("out-") + sig + ".jsonl");
        const std::string cmd =
            cli("--lab scan --json --order random --random-time 0:01 --end 65535 --block 64") +
            " >" + out + " & pid=$!; for i in $(seq 600); do grep -q '\"lba\"' " + out +
            " && break; sleep 0.1; done; kill -" + sig + " $pid; wait $pid; echo $?";
        test::CmdResult r = test::RunShell(cmd);
        EXPECT_EQ(r.out, status) << err();
        EXPECT_TRUE(Has(err(), "***** Scan results: no warnings, no errors *****")) << err();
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
        {"--lab scan --block 0", "--block takes a number of sectors from 1"},
        {"--lab --api 0 scan --erase-system-disk", "--erase-system-disk goes with --mode write"},
        {"--lab --api 0 passport --erase-system-disk", "--erase-system-disk goes with scan"},
        {"--lab scan --random-time 24:00", "--random-time takes H:MM"},
        {"--lab scan --random-time 0:00", "--random-time takes H:MM"},
        {"--lab scan --random-time 90", "--random-time takes H:MM"},
        {"--lab scan --random-time 0:05", "--random-time goes with --order random"},
        {"--lab scan --order butterfly --random-time 0:05", "--random-time goes with --order random"},
        {"--lab scan --timer hpet", "unknown scan timer: hpet"},
        {"--lab scan --end-action reboot", "unknown end action: reboot"},
        {"--lab scan --loops 2", "--loops goes with --end-action loop"},
        {"--lab scan --end-action loop --loops 0", "--loops takes a number of passes"},
        {"--pio scan --end-action shutdown", "--end-action shutdown is for the lab only"},
        {"--lab scan --file x.bin", "--file does not go with scan"},
        {"--lab passport --start 5", "--start goes with scan"},
        {"--lab smart --yes", "--yes goes with scan"},
        {"--lab scan --end", "--end needs a value"},
        {"--lab scan --end 99999999999999999999", "--end: 99999999999999999999 is too large"},
        {"--lab scan --action fix", "unknown defect action: fix"},
        {"--lab scan --mode write --action remap --yes", "--action goes with verify and read scans"},
        // Each names what is wrong with what was given.
        {"--lab --api 0 scan --defectoscope", "--defectoscope goes with scans on the ports, not with --api\n"},
        {"--lab scan --mode read --defectoscope", "--defectoscope goes with verify scans, not with --mode read\n"},
        {"--lab scan --mode write --defectoscope --yes", "--defectoscope goes with verify scans, not with --mode write\n"},
        {"--lab scan --defectoscope --action erase", "--defectoscope goes with --action ignore only"},
        {"--lab scan --mode write --ddd", "--ddd goes with write scans through --api"},
        {"--lab --api 0 scan --lba-stamp", "--lba-stamp goes with write scans through --api"},
        {"--lab --api 0 scan --mode write --ddd --lba-stamp", "--ddd and --lba-stamp exclude each other"},
        {"--lab --api 0 scan --mode write --long-write", "--long-write goes with write scans on the ports"},
        {"--lab passport --ddd", "--ddd goes with scan"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        test::CmdResult r = test::RunShell(cli(c.args));
        EXPECT_EQ(r.status, 2);
        const std::string e = err();
        EXPECT_EQ(e.rfind("tessaron-cli: " + c.reason, 0), 0u) << e;
    }
}

// A range the drive does not hold is a usage error naming its last LBA;
// nothing is cut to fit and no block is read.
TEST_F(CliScan, RangesBeyondTheDriveAreUsageErrors) {
    struct Case {
        std::string args;
        std::string reason;
    };
    const std::string last = "the drive's last LBA is 15728639";
    const Case cases[] = {
        {"--start 15728640", "--start 15728640 is beyond the drive: " + last},
        {"--end 15728640", "--end 15728640 is beyond the drive: " + last},
        {"--start 20G --end 30G", "--start 20G (LBA 41943040) is beyond the drive: " + last},
        {"--start 100%", "--start 100% (LBA 15728640) is beyond the drive: " + last},
        {"--end 101%", "--end 101% is more than the whole drive; " + last},
        {"--start 100 --end 99", "--start 100 (LBA 100) lies after --end 99 (LBA 99); " + last},
        {"--start 1M --end 1M", "--start 1M (LBA 2048) lies after --end 1M (LBA 2047); " + last},
        {"--end 0M", "--end 0M ends before the first sector; " + last},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        test::CmdResult r = scan("scan " + c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        const std::string e = err();
        EXPECT_TRUE(Has(e, "\ntessaron-cli: " + c.reason +
                               "\nTry 'tessaron-cli scan --help' for more information.\n"))
            << e;
        EXPECT_FALSE(Has(e, "Starting surface scan")) << e;

        r = scan("scan --json " + c.args);
        EXPECT_EQ(r.status, 2);
        checkJson(r.out, "assert blocks == [] and s['started'] is False and s['error'] == \"" +
                             c.reason + "\", s\n");
    }
}

TEST_F(CliScan, SummaryGivesElapsedTimeAndAverageSpeed) {
    test::CmdResult r = scan("scan --json --start 9437300 --end 9437811 --block 256");
    ASSERT_EQ(r.status, 0) << err();  // the worn patch: one block over 35 ms
    checkJson(r.out, R"(
assert s['bytes'] == 512 * 512 and sum(b['sectors'] for b in blocks) == 512, s
assert s['elapsed_s'] >= sum(b['time_us'] for b in blocks) / 1e6 > 0.035, s
assert abs(s['bytes_per_s'] - s['bytes'] / s['elapsed_s']) <= 0.01 * s['bytes_per_s'] + 1, s
)");
}

// A block slower than --timeout is a time-out in either access mode: the
// kernel finishes an API request, but it still counts as one.
TEST_F(CliScan, BlocksOverTheTimeOutAreTimeOuts) {
    struct Case {
        std::string access;
        std::string timeout;
        std::string check;
    };
    // LBA 9438800 of the lab drive reads after 750 ms.
    const std::string timedOut =
        "assert [(b['status'], b['class'], b['mark']) for b in blocks] == [(0, None, 'T')], "
        "blocks\n"
        "assert s['errors'] == 1 and s['warnings'] == 0 and 'Block 9438800 Timeout' in texts, "
        "texts\n";
    const std::string slow =
        "assert [(b['status'], b['class'], b['mark']) for b in blocks] == [(0, 5, '5')], blocks\n"
        "assert s['errors'] == 0 and s['warnings'] == 1 and 'Warning! Block start at 9438800 = ' "
        "in ' '.join(texts)\n";
    const Case cases[] = {
        {"--api 1 ", "500", timedOut},
        {"", "500", timedOut},
        {"--api 1 ", "1000", slow},
        {"", "1000", slow},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.access + c.timeout);
        test::CmdResult r =
            scan(c.access + "scan --json --start 9438800 --end 9438800 --timeout " + c.timeout);
        EXPECT_EQ(r.status, 1) << err();
        checkJson(r.out, c.check);
    }
}

// On a terminal a scan keeps one progress line on standard error, redrawn
// in place and wiped before each log line; not on a pipe, not with --json.
TEST_F(CliScan, ProgressLineOnlyOnATerminal) {
    if (!test::HavePython()) GTEST_SKIP() << "python3 not available";
    std::ofstream(dir.file("onpty.py")) << kPtyRunner;
    // The worn patch takes well over a second.
    const std::string range = " --lab scan --start 9437300 --end 9439400 --block 64";
    const std::string cmd =
        "python3 " + dir.file("onpty.py") + " " + TESSARON_CLI + " --dir " + dir.path();
    test::CmdResult r = test::RunShell(cmd + range);
    EXPECT_EQ(r.status, 1);
    const std::string& t = r.out;
    const std::regex line(
        "\r *[0-9]+\\.[0-9]%  LBA [0-9]+  [0-9]+\\.[0-9] MB/s  0:00:0[0-9] elapsed  "
        "(-|[0-9]):[-0-9]{2}:[-0-9]{2} left  0 errors  [0-9] warnings\x1b\\[K");
    EXPECT_TRUE(std::regex_search(t, line)) << t;
    // Each log line after a progress line wipes it first; the last one is
    // the results line, with nothing drawn after it.
    EXPECT_TRUE(Has(t, "\r\x1b[K")) << t;
    const size_t results = t.rfind("***** Scan results");
    ASSERT_NE(results, std::string::npos) << t;
    EXPECT_EQ(t.find('%', results), std::string::npos) << t.substr(results);
    EXPECT_FALSE(Has(t.substr(0, t.find("Starting surface scan")), "%  LBA")) << t;

    r = test::RunShell(cmd + " --json" + range);
    EXPECT_FALSE(Has(r.out, "\x1b[K")) << r.out;
    r = test::RunShell(cmd + " -q" + range);
    EXPECT_EQ(r.out, "");
    r = test::RunShell(cli(range));
    EXPECT_FALSE(Has(err(), "\x1b[K"));
    EXPECT_FALSE(Has(err(), "\r"));
}

// A resumed scan estimates the time left from its own run: the sectors an
// earlier run did took none of its time. The share shown counts over the
// range.
TEST_F(CliScan, ResumedScanTimesWhatIsLeftByItsOwnPace) {
    if (!test::HavePython()) GTEST_SKIP() << "python3 not available";
    const std::string profile = dir.file("slow.profile");
    // The 10,000 sectors left take 0.3 ms each: 3 s at least.
    std::ofstream(profile) << "model = SLOW END\nserial = S1\nsectors = 100000\n"
                              "defect = slow 90000-99999 0.3ms\n";
    ScanMap m;
    m.reset(100000);
    m.mark(0, 90000, MapState::good);
    MapDrive d;
    d.known = true;
    d.model = "SLOW END";
    d.serial = "S1";
    d.lbaCount = 100000;
    d.startLba = 0;
    d.endLba = 99999;
    d.startTime = MapTimeNow();
    MapFileInfo info;
    info.commandLine = "tessaron-cli scan";
    info.now = d.startTime;
    info.currentLba = 90000;
    const std::string map = dir.file("part.map");
    std::ofstream(map) << MapFileText(m, d, info);
    std::ofstream(dir.file("onpty.py")) << kPtyRunner;
    test::CmdResult r = test::RunShell("python3 " + dir.file("onpty.py") + " " + TESSARON_CLI +
                                       " --no-settings --dir " + dir.path() + " --profile " + profile +
                                       " scan --map " + map + " --resume");
    EXPECT_EQ(r.status, 0) << r.out;
    const std::regex line("([0-9]+\\.[0-9])%  LBA [0-9]+  [^\r]* 0:00:([0-9]{2}) elapsed  0:00:([0-9]{2}) left");
    int checked = 0;
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), line); it != std::sregex_iterator(); ++it) {
        const double share = std::stod((*it)[1]);
        const int elapsed = std::stoi((*it)[2]), left = std::stoi((*it)[3]);
        EXPECT_GE(share, 90.0) << it->str();
        // A second into the run at most half of what was left is done.
        if (elapsed >= 1 && share < 95.0) {
            ++checked;
            EXPECT_GE(left, 1) << it->str();
        }
    }
    EXPECT_GT(checked, 0) << r.out;
}

}  // namespace
}  // namespace tsn
