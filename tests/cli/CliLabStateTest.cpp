// tessaron-cli --lab-state: the lab drive lives on from one run to the next.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lab/DriveProfile.h"
#include "lab/Lab.h"
#include "lab/LabState.h"
#include "support/CliFixture.h"

namespace tsn {
namespace {

using test::Has;

// Block 1048576..1048831 of the default drive holds its unreadable sector 1048577.
constexpr const char* kBadBlock = " --start 1048576 --end 1048831";

class CliLabState : public test::CliFixture {
protected:
    std::string state = dir.file("drive.state");
    std::string with(const std::string& args) const { return "--lab-state " + state + " " + args; }

    // SMART attribute id's raw bytes, as `smart --json` gives them.
    void expectRaw(int id, const std::string& raw) {
        test::CmdResult s = run(with("smart --json"));
        ASSERT_EQ(s.status, 0) << err();
        checkJson(s.out, "a = [x for x in d['attributes'] if x['id'] == " + std::to_string(id) +
                             "][0]\nassert a['raw'] == '" + raw + "', a\n");
    }
};

lab::AtaOutcome Exec(lab::AtaDrive& d, uint8_t command, uint32_t lba = 0, uint8_t count = 0,
                    std::vector<uint8_t> data = {}) {
    TaskFile tf;
    tf.command = command;
    tf.device = 0xE0;
    tf.count = count;
    tf.setLba28(lba);
    data.resize(std::max(data.size(), d.dataPhase(tf).bytes()));
    return d.execute(tf, data);
}

std::vector<uint8_t> Password(const std::string& text) {
    std::vector<uint8_t> b(lab::kSectorSize);
    std::memcpy(b.data() + 2, text.data(), text.size());
    return b;
}

TEST_F(CliLabState, ARepairCarriesOverToTheNextRun) {
    ASSERT_EQ(run(with("-q scan --mode write --yes") + kBadBlock).status, 0) << err();
    struct stat st {};
    ASSERT_EQ(::stat(state.c_str(), &st), 0) << "made by the first run";
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The write reassigned the sector: it reads in the next run, and SMART
    // counts the reallocation (attribute 5 starts at 3). A fresh lab still
    // has the bad sector.
    EXPECT_EQ(run(with("-q scan") + kBadBlock).status, 0) << err();
    expectRaw(5, "040000000000");
    EXPECT_EQ(run(std::string("--lab -q scan") + kBadBlock).status, 1);
}

// A hand-made state with a volatile max address and a user password: both
// last while the drive stays on, until lab power-cycle.
TEST_F(CliLabState, PowerCycleEndsWhatLastsWhileTheDriveIsOn) {
    {
        auto lab = lab::Lab::create(lab::DefaultProfile());
        ASSERT_TRUE(Exec(lab->drive(), 0xF8).ok());
        ASSERT_TRUE(Exec(lab->drive(), 0xF9, 9'999'999).ok());
        ASSERT_TRUE(Exec(lab->drive(), 0xF1, 0, 1, Password("secret")).ok());
        ASSERT_EQ(lab::SaveLabState(*lab, state), "");
    }
    auto passport = [&](const std::string& check) {
        test::CmdResult p = run(with("passport --json"));
        ASSERT_EQ(p.status, 0) << err();
        checkJson(p.out, "i = d['identity']\n" + check);
    };
    passport("assert i['lbaCount'] == 10000000, i\nassert i['securityEnabled'] and not i['securityLocked'], i\n");

    test::CmdResult c = run(with("lab power-cycle"));
    EXPECT_EQ(c.status, 0) << err();
    EXPECT_EQ(c.out, "The lab drive was switched off and on.\n");
    passport("assert i['lbaCount'] == 15728640, i\nassert i['securityLocked'], i\n");
    // The power cycle count (attribute 12 starts at 1162).
    expectRaw(12, "8b0400000000");

    test::CmdResult j = run(with("lab power-cycle --json"));
    EXPECT_EQ(j.status, 0) << err();
    checkJson(j.out, "assert d == {'ok': True, 'command': 'power-cycle'}, d\n");

    // The next run's user unlocks it with the password.
    auto lab = lab::Lab::create(lab::DefaultProfile());
    ASSERT_EQ(lab::LoadLabState(*lab, state), "");
    EXPECT_FALSE(Exec(lab->drive(), 0x20, 0, 1).ok());
    EXPECT_TRUE(Exec(lab->drive(), 0xF2, 0, 1, Password("secret")).ok());
    EXPECT_TRUE(Exec(lab->drive(), 0x20, 0, 1).ok());
}

// Ctrl-C ends a scan that has met the unreadable sector; the state saved
// then has the drive's record of it.
TEST_F(CliLabState, CtrlCStillSaves) {
    const std::string out = dir.file("out.jsonl");
    const std::string cmd = cli(with("scan --json --start 1048576")) + " >" + out +
                            " & pid=$!; for i in $(seq 600); do grep -q '\"lba\"' " + out +
                            " && break; sleep 0.1; done; kill -INT $pid; wait $pid; echo $?";
    EXPECT_EQ(test::RunShell(cmd).out, "130\n") << err();
    ASSERT_TRUE(std::filesystem::exists(state));
    expectRaw(187, "010000000000");  // UNC errors reported
    expectRaw(197, "010000000000");  // pending sectors
}

// A state file that cannot be used stops the run before anything happens
// and is left as it was.
TEST_F(CliLabState, UnusableStateFilesAreRefused) {
    std::ofstream(dir.file("other.profile")) << "model = OTHER DISK\nserial = X1\nsectors = 100000\n";
    const std::string other = dir.file("other.state");
    ASSERT_EQ(run("--profile " + dir.file("other.profile") + " --lab-state " + other + " passport").status, 0)
        << err();
    std::ofstream(dir.file("junk.state")) << "model = X\nsectors = 1000\n";
    std::filesystem::create_directory(dir.file("folder.state"));
    struct Case {
        std::string file;
        std::string reason;
    } cases[] = {
        {other, "the lab state " + other +
                    " belongs to another drive (OTHER DISK, serial X1, 100000 sectors; this lab has "
                    "TESSLAB TL80-LAB 8G, serial 5TL08A2217X9M40QK3R7, 15728640 sectors)"},
        {dir.file("junk.state"), "the lab state " + dir.file("junk.state") + " is not a lab state file"},
        {dir.file("folder.state"), "the lab state " + dir.file("folder.state") + " is not a regular file"},
        {dir.file("none/drive.state"),
         "cannot create the lab state " + dir.file("none/drive.state") + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::error_code ec;
        const std::string before = std::filesystem::is_regular_file(c.file, ec) ? test::ReadText(c.file) : "";
        test::CmdResult r = run("--lab-state " + c.file + " scan --mode write --yes --end 255");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(err(), "tessaron-cli: " + c.reason + "\n");
        test::CmdResult j = run("--lab-state " + c.file + " lab power-cycle --json");
        EXPECT_EQ(j.status, 2);
        checkJson(j.out, "assert d['ok'] is False and d['exitStatus'] == 2, d\nassert d['error'] == '''" +
                             c.reason + "''', d\n");
        if (!before.empty()) {
            EXPECT_EQ(test::ReadText(c.file), before);
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("none")));
}

TEST_F(CliLabState, UsageErrors) {
    const struct {
        std::string args;
        std::string reason;
    } cases[] = {
        {"lab power-cycle", "lab power-cycle needs --lab-state FILE"},
        {"--lab --api 1 lab power-cycle", "lab power-cycle needs --lab-state FILE"},
        {with("lab"), "lab needs what to do: power-cycle"},
        {with("lab fly"), "unknown lab command: fly (power-cycle)"},
        {with("lab power-cycle now"), "unexpected argument: now"},
        {with("lab power-cycle --file x"), "--file does not go with lab"},
        {with("passport --bogus"), "unknown option: --bogus"},
        {"passport --lab-state", "--lab-state needs a value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        test::CmdResult r = run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(err().rfind("tessaron-cli: " + c.reason + "\nTry 'tessaron-cli ", 0), 0u) << err();
        EXPECT_FALSE(std::filesystem::exists(state)) << "nothing is made on a usage error";
    }
}

}  // namespace
}  // namespace tsn
