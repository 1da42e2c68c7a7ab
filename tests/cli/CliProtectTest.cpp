// tessaron-cli hpa and security: the host protected area and the ATA
// password commands on the lab drive, kept between runs with --lab-state.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/CliFixture.h"

namespace tsn {
namespace {

using test::Has;

constexpr const char* kPassword = "Tr0ub4dor";

class CliProtect : public test::CliFixture {
protected:
    void SetUp() override {
        std::ofstream(pwFile) << kPassword << "\n";
        std::ofstream(wrongFile) << "not-it\n";
    }
    std::string state = dir.file("drive.state");
    std::string pwFile = dir.file("pw.txt");
    std::string wrongFile = dir.file("wrong.txt");
    test::CmdResult with(const std::string& args) { return run("--lab-state " + state + " " + args); }
    // Neither output nor the log says the password.
    void expectSecret(const test::CmdResult& r) {
        EXPECT_FALSE(Has(r.out, kPassword));
        EXPECT_FALSE(Has(err(), kPassword));
        EXPECT_FALSE(Has(test::ReadText(dir.path() + "/LOGS/eventlog.txt"), kPassword));
    }
};

TEST_F(CliProtect, UsageErrors) {
    const struct {
        std::string args;
        std::string reason;
    } cases[] = {
        {"--lab security lock hunter2 --yes",
         "unexpected argument: hunter2 (a password is read with --password-file or --password-stdin)"},
        {"--lab security lock --yes", "security lock needs the password: --password-file FILE or --password-stdin"},
        {"--lab security lock --password-stdin", "security lock changes the drive's security: add --yes"},
        {"--lab security lock --password-stdin --password-file x --yes",
         "--password-file and --password-stdin exclude each other"},
        {"--lab security unlock --password-stdin --level max --yes", "--level goes with security lock"},
        {"--lab security lock --password-stdin --level top --yes", "--level takes high or max: top"},
        {"--lab security status --password-stdin", "security status takes no password and changes nothing"},
        {"--lab security", "security needs what to do: status, lock, unlock, disable or erase"},
        {"--lab security open", "unknown security command: open"},
        {"--lab passport --password-stdin", "--password-stdin goes with security"},
        {"--lab hpa --set 5000", "hpa --set changes the size the system sees: add --yes"},
        {"--lab hpa --volatile", "--volatile goes with --set"},
        {"--lab hpa --native --set 5000 --yes", "--native and --set exclude each other"},
        {"--lab passport --yes", "--yes goes with scan, seek, hpa, security, sector write or mbr"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(run(c.args).status, 2);
        EXPECT_EQ(err().rfind("tessaron-cli: " + c.reason, 0), 0u) << err();
    }
}

TEST_F(CliProtect, HpaSetsReadsAndRefuses) {
    test::CmdResult r = with("hpa --set '100 Mb' --yes --json");
    ASSERT_EQ(r.status, 0) << err();
    checkJson(r.out,
              "assert d['ok'] and d['user_sectors'] == 204800, d\n"
              "assert d['hidden_sectors'] == d['native_sectors'] - 204800, d\n"
              "assert 'Set HPA Command, Max LBA=204799, 204800 sectors (100 Mb), permanent' in texts, texts\n");
    // The drive keeps it; a second permanent SET MAX before a power cycle is refused.
    r = with("-q hpa");
    EXPECT_TRUE(Has(r.out, "user size: 204800 sectors")) << r.out;
    r = with("hpa --set 5000 --yes");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(err(), "tessaron-cli: HPA Error!  Error: ABRT. Press 'PASSPORT' key")) << err();
    // A size above the native one is a usage error: SET MAX is not sent.
    with("lab power-cycle");
    r = with("hpa --set 100000000000 --yes");
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(Has(err(), "tessaron-cli: --set 100000000000 is more than the native size, 15728640 sectors")) << err();
    EXPECT_FALSE(Has(err(), "Set HPA Command")) << err();
    // Through the kernel the same commands go as pass-through.
    r = with("-q --api 1 hpa --native");
    ASSERT_EQ(r.status, 0) << err();
    EXPECT_EQ(r.out, "15728640\n");
}

TEST_F(CliProtect, LockPowerCycleUnlock) {
    test::CmdResult r = with("security lock --password-file " + pwFile + " --yes");
    ASSERT_EQ(r.status, 0) << err();
    EXPECT_TRUE(Has(err(), "Send password: \"*********\". Type: USER, level: HIGH")) << err();
    expectSecret(r);
    ASSERT_EQ(with("lab power-cycle").status, 0);

    r = with("security status --json");
    ASSERT_EQ(r.status, 0);
    checkJson(r.out, "s = d['state']\nassert s['enabled'] and s['locked'] and s['level'] == 'high', s\n");
    // A locked drive refuses its media.
    EXPECT_NE(with("scan --end 255").status, 0);

    r = with("--json security unlock --password-file " + wrongFile + " --yes");
    EXPECT_EQ(r.status, 1);
    checkJson(r.out, "assert not d['ok'] and d['error'] == 'Error after DISPWD', d\nassert d['state']['locked']\n");

    // Through the kernel, the password on standard input.
    r = with("--api 1 security unlock --password-stdin --yes < " + pwFile);
    ASSERT_EQ(r.status, 0) << err();
    EXPECT_TRUE(Has(err(), "PWD removing complete")) << err();
    EXPECT_TRUE(Has(r.out, "enabled: no\nlocked: no\n")) << r.out;
    expectSecret(r);
}

TEST_F(CliProtect, MaximumLevelAndErase) {
    ASSERT_EQ(with("security lock --level max --password-file " + pwFile + " --yes").status, 0) << err();
    // The Master password never unlocks a drive at level Maximum.
    test::CmdResult r = with("security unlock --master --password-file " + pwFile + " --yes");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(err(), "the drive is at level Maximum: its Master password only erases it")) << err();
    // The erase with a wrong Master password fails and leaves the drive protected.
    r = with("security erase --master --password-file " + wrongFile + " --yes");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(with("-q security status").out, "enabled: yes"));
}

}  // namespace
}  // namespace tsn
