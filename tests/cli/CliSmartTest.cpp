#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>

#include "lab/DriveProfile.h"
#include "support/TestSupport.h"

namespace tsn {
namespace {

class CliSmart : public ::testing::Test {
protected:
    std::string cli(const std::string& args) {
        return std::string(TESSARON_CLI) + " --dir " + dir.path() + " " + args + " 2>" +
               dir.file("err.txt");
    }
    std::string err() { return test::ReadText(dir.file("err.txt")); }
    bool has(const std::string& out, const std::string& s) { return out.find(s) != std::string::npos; }
    // Runs a python3 check over the JSON that the command printed.
    void checkJson(const std::string& json, const std::string& script) {
        if (!test::HavePython()) GTEST_SKIP() << "python3 not available";
        const std::string file = dir.file("out.json");
        std::ofstream(file) << json;
        std::ofstream(dir.file("check.py")) << "import json,sys\nd=json.load(open(sys.argv[1]))\n" << script;
        test::CmdResult c = test::RunShell("python3 " + dir.file("check.py") + " " + file + " 2>&1");
        EXPECT_EQ(c.status, 0) << c.out << json;
    }
    test::TempDir dir;
};

TEST_F(CliSmart, TableTestRowsAndStatus) {
    for (const char* access : {"--lab", "--lab --api 1"}) {
        SCOPED_TRACE(access);
        test::CmdResult r = test::RunShell(cli(std::string(access) + " smart"));
        ASSERT_EQ(r.status, 0) << err();
        const std::string dash(73, '-');
        EXPECT_TRUE(has(r.out, dash + "\n  ID      Name                   Value  Worst  Tresh       Raw    Health\n" +
                                   dash + "\n"))
            << r.out;
        EXPECT_TRUE(has(r.out, "\n  5 Reallocated sector count      100    100     36            3   "
                               "\u2022\u2022\u2022\u2022\u2022 \n"))
            << r.out;
        EXPECT_TRUE(has(r.out, "\nTotal time in seconds to complete off-line data collection activity   120\n"));
        EXPECT_TRUE(has(r.out, "\nThe previous self-test routine completed without error or no self-test has "
                               "ever been run  0\n"));
        EXPECT_TRUE(has(r.out, "\nSMART status: GOOD\n"));
        EXPECT_TRUE(has(err(), " : SMART status = GOOD\n")) << err();
    }
}

TEST_F(CliSmart, JsonCarriesTheRawBlocks) {
    test::CmdResult r = test::RunShell(cli("--lab smart --json"));
    ASSERT_EQ(r.status, 0) << err();
    checkJson(r.out, R"(
assert d['ok'] is True and d['status'] == 'GOOD' and d['statusCode'] == 1
data = bytes.fromhex(d['data']); thr = bytes.fromhex(d['thresholds'])
assert len(data) == 512 and len(thr) == 512
attrs = d['attributes']
assert len(attrs) == 18, len(attrs)
for i, a in enumerate(attrs):
    e = data[2 + 12 * i: 14 + 12 * i]
    assert a['id'] == e[0] and a['flags'] == e[1] | e[2] << 8
    assert a['current'] == e[3] and a['worst'] == e[4]
    assert bytes.fromhex(a['raw']) == e[5:11]
    assert a['threshold'] == thr[3 + 12 * i]
    assert a['preFailure'] == bool(e[1] & 1)
five = [a for a in attrs if a['id'] == 5][0]
assert five['raw'] == '030000000000' and five['rawShown'] == '3' and five['threshold'] == 36
t = [a for a in attrs if a['id'] == 194][0]
assert t['rawShown'] == '%d\u00b0C/%d\u00b0F' % (d['temperature'], int(d['temperature'] * 1.8 + 32))
assert len(d['tests']) == 5 and d['tests'][3]['value'] == '00h'
assert d['selfTestStatus'] == data[363] and d['offlineStatus'] == data[362]
)");
}

TEST_F(CliSmart, StartAndAbortTests) {
    test::CmdResult r = test::RunShell(cli("--lab smart --test short"));
    ASSERT_EQ(r.status, 0) << err();
    EXPECT_TRUE(has(err(), " : Starting Off-line short SMART Test (1)\n")) << err();
    EXPECT_TRUE(has(r.out, "\nSelf-test routine in progress !!!"));
    EXPECT_FALSE(has(r.out, "Health"));  // only the status after a test command

    r = test::RunShell(cli("--lab smart --test conveyance --json"));
    ASSERT_EQ(r.status, 0) << err();
    checkJson(r.out, R"(
assert d['accepted'] is True and d['test'] == 'conveyance'
assert any(l['text'] == 'Starting Vendor specific SMART Test (3)' for l in d['log'])
assert d['selfTestStatus'] >> 4 == 15
)");

    r = test::RunShell(cli("--lab smart --test abort"));
    ASSERT_EQ(r.status, 0) << err();
    EXPECT_TRUE(has(err(), " : Aborting offline SMART Test\n")) << err();
    EXPECT_TRUE(has(err(), " : Send abort SMART test command\n"));
}

TEST_F(CliSmart, Refusals) {
    // A drive without SMART: the read fails, and so does a test start.
    // Only the status is printed: no table of placeholders, no test states.
    const std::string profile = dir.file("nosmart.profile");
    std::ofstream(profile) << "sectors = 100000\nfeatures = hpa\n";
    test::CmdResult r = test::RunShell(cli("--profile " + profile + " smart"));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(err(), "\ntessaron-cli: SMART read failed\n")) << err();
    EXPECT_EQ(r.out, "SMART status: Unknown\n");
    r = test::RunShell(cli("--profile " + profile + " smart --test short"));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(err(), " : Off-line short SMART Test (1) error!\n")) << err();
    EXPECT_EQ(r.out, "SMART status: Unknown\n");
    r = test::RunShell(cli("--profile " + profile + " smart --json"));
    EXPECT_EQ(r.status, 1);
    checkJson(r.out, R"(
assert d['ok'] is False and d['status'] == 'Unknown' and d['error'] == 'SMART read failed'
assert d['attributes'] == [] and d['tests'] == [] and d['selfTestStatus'] is None and d['data'] is None, d
)");

    // A raw file one byte short.
    std::ofstream(dir.file("short.bin"), std::ios::binary) << std::string(511, '\0');
    r = test::RunShell(cli("smart --file " + dir.file("short.bin")));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(err(), " : Error! Incorrect length of file\n")) << err();
    EXPECT_EQ(r.out, "SMART status: Unknown\n");

    EXPECT_EQ(test::RunShell(cli("smart --test long")).status, 2);
    EXPECT_TRUE(has(err(), "unknown SMART test: long"));
    EXPECT_EQ(test::RunShell(cli("passport --test short")).status, 2);
}

TEST_F(CliSmart, SavedFileLoadsBack) {
    // Save BIN is a window option; the raw block in the JSON makes the file.
    test::CmdResult r = test::RunShell(cli("--lab smart --json"));
    ASSERT_EQ(r.status, 0) << err();
    if (!test::HavePython()) GTEST_SKIP() << "python3 not available";
    std::ofstream(dir.file("out.json")) << r.out;
    const std::string bin = dir.file("SMART_lab.bin");
    ASSERT_EQ(test::RunShell("python3 -c \"import json,sys; d=json.load(open(sys.argv[1])); "
                  "open(sys.argv[2],'wb').write(bytes.fromhex(d['data']) + b'extra')\" " +
                  dir.file("out.json") + " " + bin)
                  .status,
              0);
    test::CmdResult f = test::RunShell(cli("smart --file " + bin));
    ASSERT_EQ(f.status, 0) << err();
    EXPECT_TRUE(has(f.out, "\n  5 Reallocated sector count      100    100      0            3   ")) << f.out;
}

}  // namespace
}  // namespace tsn
