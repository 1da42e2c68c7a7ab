#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>

#include "lab/DriveProfile.h"
#include "support/TestSupport.h"

namespace tsn {
namespace {

class Cli : public ::testing::Test {
protected:
    std::string cli(const std::string& args) {
        return std::string(TESSARON_CLI) + " --dir " + dir.path() + " " + args + " 2>" +
               dir.file("err.txt");
    }
    std::string err() { return test::ReadText(dir.file("err.txt")); }
    test::TempDir dir;
};

TEST_F(Cli, LabPassportTextAndJson) {
    const auto p = lab::DefaultProfile();
    test::CmdResult r = test::RunShell(cli("--lab passport"));
    ASSERT_EQ(r.status, 0) << err();
    EXPECT_NE(r.out.find(" : Get passport... OK\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Model: " + p.model + "; Capacity: " + std::to_string(p.sectors) + " LBAs"),
              std::string::npos);
    // The passport list in the "Copy ALL" layout: label right-aligned in 10,
    // value padded to 27, note padded to 9.
    auto line = [](const std::string& label, const std::string& value, const std::string& note) {
        return "\n" + std::string(10 - label.size(), ' ') + label + " " + value +
               std::string(27 - value.size(), ' ') + note + std::string(9 - note.size(), ' ') + "\n";
    };
    EXPECT_NE(r.out.find(line("Model:", p.model, "")), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(line("Disk size:", std::to_string(p.sectors) + " LBAs",
                              std::to_string(p.sectors / 2048) + " Mb")),
              std::string::npos);
    EXPECT_NE(r.out.find(line("Serial:", p.serial, "")), std::string::npos);
    EXPECT_NE(test::ReadText(dir.path() + "/LOGS/eventlog.txt").find("Get passport... OK"),
              std::string::npos);

    test::CmdResult j = test::RunShell(cli("--lab passport --json"));
    ASSERT_EQ(j.status, 0) << err();
    EXPECT_EQ(j.out.rfind("{\"ok\": true, \"log\": [", 0), 0u) << j.out;
    EXPECT_NE(j.out.find("\"serial\": \"" + p.serial + "\""), std::string::npos);
    if (test::RunShell("command -v python3 >/dev/null 2>&1").status == 0) {
        std::ofstream(dir.file("out.json")) << j.out;
        test::CmdResult check = test::RunShell("python3 -c \"import json,sys; d=json.load(open(sys.argv[1])); "
                           "print(d['identity']['lbaCount'], d['identity']['model'], d['rows'][0])\" " +
                           dir.file("out.json"));
        EXPECT_EQ(check.status, 0);
        EXPECT_EQ(check.out, std::to_string(p.sectors) + " " + p.model + " ['Model:', '" + p.model + "', '']\n");
    }
}

TEST_F(Cli, FailuresGiveAOneLineReasonAndNonZeroStatus) {
    struct Case {
        std::string args;
        int status;
        std::string reason;
    };
    std::ofstream(dir.file("short.bin")) << std::string(100, 'x');
    std::ofstream(dir.file("bad.profile")) << "model = X\nsectors = lots\n";
    const Case cases[] = {
        {"", 2, "no command given"},
        {"frobnicate", 2, "unknown command: frobnicate"},
        {"--lab passport --bogus", 2, "unknown argument: --bogus"},
        {"--profile " + dir.file("bad.profile") + " passport", 2, "line 2"},
        {"--lab passport --file " + dir.file("short.bin"), 1, "cannot load the passport file"},
        {"--pio --base 1G0 --alt 376 passport", 2, "hexadecimal"},
    };
    for (const auto& c : cases) {
        test::CmdResult r = test::RunShell(cli(c.args));
        EXPECT_EQ(r.status, c.status) << c.args;
        std::string e = err();
        EXPECT_EQ(e.rfind("tessaron-cli: ", 0), 0u) << c.args << ": " << e;
        EXPECT_NE(e.find(c.reason), std::string::npos) << c.args << ": " << e;
    }
}

TEST_F(Cli, PassportFromSavedFile) {
    ASSERT_EQ(test::RunShell(cli("--lab passport")).status, 0) << err();
    std::string raw;
    for (const auto& e : std::filesystem::directory_iterator(dir.path() + "/LOGS"))
        if (e.path().filename().string().rfind("Passp_", 0) == 0) raw = e.path().string();
    ASSERT_FALSE(raw.empty());
    test::CmdResult r = test::RunShell(cli("--lab passport --json --file '" + raw + "'"));
    EXPECT_EQ(r.status, 0) << err();
    EXPECT_NE(r.out.find("\"model\": \"" + lab::DefaultProfile().model + "\""), std::string::npos);
}

}  // namespace
}  // namespace tsn
