// tessaron-cli seek and aam: the seek group's test and acoustic management
// from the shell, on the default lab drive.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "support/CliFixture.h"

namespace tsn {
namespace {

using test::Has;

class CliSeek : public test::CliFixture {};

TEST_F(CliSeek, UsageErrors) {
    struct Case {
        const char* args;
        const char* error;
    } cases[] = {
        {"--lab seek", "seek needs --count N or --time H:MM (it stops there)"},
        {"--lab seek --count 5 --time 0:01", "--count and --time exclude each other"},
        {"--lab seek --count 0", "--count takes a number of accesses, 1 or more: 0"},
        {"--lab seek --count 5 --method jump", "unknown seek method: jump (seek, verify, read or bader)"},
        {"--lab seek --count 5 --limit 0", "--limit takes milliseconds from 1 to 100000: 0"},
        {"--lab seek --count 5 --limit 100001", "--limit takes milliseconds from 1 to 100000: 100001"},
        {"--lab seek --time 25:00", "--time takes H:MM from 0:01 to 23:59: 25:00"},
        {"--lab --api 1 seek --count 5 --method bader",
         "--method bader writes long sectors on the ports and does not go with --api"},
        {"--lab seek --count 5 --end 99999999", "--end 99999999 is beyond the drive: the drive's last LBA is 15728639"},
        {"--lab seek --count 5 --mode read", "--mode goes with scan"},
        {"--lab scan --count 5", "--count goes with seek"},
        {"--lab aam --set 100", "--set takes a level from 128 (quietest) to 254 (fastest): 100"},
        {"--lab aam --min --off", "--set, --min and --off exclude each other"},
        {"--lab passport --min", "--min goes with aam"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        test::CmdResult r = run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(Has(err(), std::string("tessaron-cli: ") + c.error + "\n")) << err();
    }
}

// A bounded run on the ports and through the kernel: every access counted,
// the summary and its JSON form agree.
TEST_F(CliSeek, BoundedRunsInBothModes) {
    for (const char* mode : {"--lab", "--lab --api 1"}) {
        SCOPED_TRACE(mode);
        test::CmdResult r =
            run(std::string(mode) + " seek --start 1000 --end 2000000 --method verify --count 100");
        EXPECT_EQ(r.status, 0) << err();
        EXPECT_TRUE(Has(r.out, "100 seeks: min ")) << r.out;
        EXPECT_TRUE(Has(r.out, "temperature: ")) << r.out;
        EXPECT_FALSE(Has(r.out, "error:")) << r.out;
        EXPECT_TRUE(Has(err(), "Starting seek test: 1000...2000000 LBA, verify, Timeout = 250ms")) << err();

        test::CmdResult j = run(std::string(mode) +
                                " seek --start 1000 --end 2000000 --method read --count 70 --json");
        EXPECT_EQ(j.status, 0) << err();
        checkJson(j.out,
                  "assert d['ok'] and d['seeks'] == 70 and d['error'] is None, d\n"
                  "assert d['min_us'] <= d['p50_us'] <= d['p99_us'] <= d['max_us'], d\n"
                  "assert sum(c for _, c in d['histogram']) == 70, d['histogram']\n"
                  "assert any(t.startswith('Starting seek test: 1000...2000000 LBA, reading') for t in texts)\n");
    }
}

// The default drive's busy sector keeps it busy for 2 s: a limit below
// that ends the test with the time-out report, its LBA and exit status 1,
// and leaves the drive spun down; SEEK itself goes through pass-through.
TEST_F(CliSeek, TimeOutAtTheBusySector) {
    for (const char* args : {"--lab seek --start 8000000 --end 8000000 --method seek --limit 100 --count 3",
                             "--lab --api 1 seek --start 8000000 --end 8000000 --method seek --limit 100 --count 3"}) {
        SCOPED_TRACE(args);
        test::CmdResult r = run(std::string(args) + " --json");
        EXPECT_EQ(r.status, 1) << err();
        checkJson(r.out,
                  "e=d['error']\n"
                  "assert not d['ok'] and e['kind'] == 'timeout' and e['lba'] == 8000000, d\n"
                  "assert e['text'].startswith('Seek timeout error: ') and e['text'].endswith(' ms! (LBA 8000000)'), e\n"
                  "assert e['text'] in texts, texts\n"
                  "assert any('Spindle is stopped' in t for t in texts), texts\n");
    }
}

TEST_F(CliSeek, BaderAsksAndRespectsTheGuard) {
    test::CmdResult r = run("--lab seek --start 5000 --end 5004 --method bader --count 10");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(err(), "--method bader makes every sector it reaches unreadable: add --yes")) << err();
    EXPECT_FALSE(Has(err(), "Starting seek test")) << err();

    test::CmdResult y = run("--lab seek --start 5000 --end 5004 --method bader --count 10 --yes --json");
    EXPECT_EQ(y.status, 0) << err();
    // Each sector counts once: once unreadable, a pass to it is skipped.
    checkJson(y.out,
              "assert d['ok'] and 1 <= d['seeks'] <= 4, d\n"
              "assert any(t.startswith('Starting seek test: 5000...5004 LBA, writing (bader!)') for t in texts)\n");
}

// A drive of 300,000,000 sectors: a range beyond LBA 0FFFFFFFh is refused
// for every command that cannot carry its address, before anything is sent.
TEST_F(CliSeek, RangesBeyond28BitsNeedCommandsThatReachThem) {
    const std::string profile = dir.file("big.profile");
    std::ofstream(profile) << "sectors = 300000000\nfeatures = smart\n";
    const std::string range = " seek --start 268435460 --end 268435470 --count 20 --json";
    struct Case {
        const char* options;
        int status;
        const char* refusal;
    } cases[] = {
        {" --method bader --yes", 1, "LBA 268435470 is beyond the 28-bit addressing of WRITE LONG (last LBA 268435455)"},
        {" --lba48 --method bader --yes", 1, "LBA 268435470 is beyond the 28-bit addressing of WRITE LONG (last LBA 268435455)"},
        {" --method seek", 1, "LBA 268435470 is beyond the 28-bit addressing of SEEK (last LBA 268435455); use Verify or Read"},
        {" --method verify", 1, "LBA 268435470 is beyond the 28-bit addressing of READ VERIFY (last LBA 268435455); switch 48-bit access on"},
        {" --method read", 1, "LBA 268435470 is beyond the 28-bit addressing of READ SECTORS (last LBA 268435455); switch 48-bit access on"},
        {" --lba48 --method verify", 0, ""},
        {" --api 1 --method verify", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        test::CmdResult r = run("--profile " + profile + c.options + range);
        EXPECT_EQ(r.status, c.status) << err();
        if (*c.refusal) {
            EXPECT_TRUE(Has(err(), std::string("tessaron-cli: Seek test refused: ") + c.refusal + "\n")) << err();
            EXPECT_FALSE(Has(err(), "Starting seek test")) << err();
        } else {
            checkJson(r.out, "assert d['ok'] and d['seeks'] == 20, d\n");
        }
    }
}

// A drive locked by its ATA password answers every media command with
// ABRT: the scan, the seek test and the sector commands are refused at
// once with the line that says how to unlock it, in both access modes.
TEST_F(CliSeek, LockedDriveIsRefusedWithHowToUnlockIt) {
    const std::string state = dir.file("drive.state");
    const std::string pw = dir.file("pw.txt");
    const std::string data = dir.file("sector.bin");
    std::ofstream(pw) << "s3cret\n";
    std::ofstream(data) << std::string(512, 'x');
    const std::string with = "--lab-state " + state + " ";
    ASSERT_EQ(run(with + "security lock --password-file " + pw + " --yes").status, 0) << err();
    ASSERT_EQ(run(with + "lab power-cycle").status, 0) << err();
    const std::string line =
        "The drive is locked by its ATA password: unlock it first (\"Unlock\" in the Security "
        "manager, or tessaron-cli security unlock)";
    for (const char* mode : {"", "--api 1 "}) {
        for (const char* command : {"scan --end 2047", "seek --count 20 --end 100000",
                                    "sector read 0", "sector write 5 --yes --in "}) {
            std::string args = with + mode + command;
            if (Has(args, "--in ")) args += data;
            SCOPED_TRACE(args);
            const auto t0 = std::chrono::steady_clock::now();
            test::CmdResult r = run(args);
            EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
            EXPECT_EQ(r.status, 1) << err();
            EXPECT_TRUE(Has(err(), line)) << err();
            EXPECT_FALSE(Has(err(), "ABRT")) << err();
            EXPECT_FALSE(Has(err(), "Starting seek test")) << err();
        }
    }
    // Unlocked, the same commands run.
    ASSERT_EQ(run(with + "security unlock --password-file " + pw + " --yes").status, 0) << err();
    EXPECT_EQ(run(with + "seek --count 20 --end 100000").status, 0) << err();
    EXPECT_EQ(run(with + "sector read 0").status, 0) << err();
}

TEST_F(CliSeek, AamReadsAndSets) {
    test::CmdResult r = run("--lab aam");
    EXPECT_EQ(r.status, 0) << err();
    EXPECT_EQ(r.out, "AAM MAX\n");
    for (const char* mode : {"--lab", "--lab --api 1"}) {
        SCOPED_TRACE(mode);
        struct Case {
            const char* args;
            const char* out;
            const char* line;
        } cases[] = {
            {"aam --set 200", "AAM 200\n", "Adjusting AAM, set value=200"},
            {"aam --min", "AAM MIN\n", "AAM minimum set (val=128)"},
            {"aam --off", "AAM OFF\n", "AAM OFF command"},
        };
        for (const auto& c : cases) {
            test::CmdResult s = run(std::string(mode) + " " + c.args);
            EXPECT_EQ(s.status, 0) << c.args << err();
            EXPECT_EQ(s.out, c.out) << c.args;
            EXPECT_TRUE(Has(err(), c.line)) << c.args << err();
        }
    }
    // The flash stick speaks no ATA.
    test::CmdResult n = run("--lab --api 3 aam --min --json");
    EXPECT_EQ(n.status, 1);
    checkJson(n.out, "assert not d['ok'] and not d['supported'], d\n"
                     "assert d['error'] == 'the drive has no acoustic management', d\n");
}

}  // namespace
}  // namespace tsn
