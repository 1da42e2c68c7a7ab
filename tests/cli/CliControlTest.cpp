// tessaron-cli control: the drive control group's commands from the shell.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

#include "support/CliFixture.h"

namespace tsn {
namespace {

using test::Has;

class CliControl : public test::CliFixture {};

// Each command on the lab drive through its ports and through the kernel,
// and on the lab's flash stick without ATA: the exit status, the result line
// on standard error, and the same in the JSON object.
TEST_F(CliControl, CommandsOnTheLab) {
    struct Case {
        const char* args;
        int status;
        const char* line;  // the command's result line
    };
    const Case cases[] = {
        {"--lab control sleep", 0, "Stopping ATA drive... HD Spindle is stopped"},
        {"--lab --api 1 control sleep", 0, "Stopping ATA drive... HD Spindle is stopped"},
        {"--lab --api 3 control sleep", 0, "Stopping SCSI drive... HD Spindle is stopped"},
        {"--lab control recalibrate", 0, "Recallibration... OK"},
        {"--lab --api 1 control recalibrate", 0, "Recallibration... OK"},
        {"--lab control reset", 0, "Reset OK"},
        {"--lab control write-cache off", 0, "Write cache OFF command... OK"},
        {"--lab --api 1 control write-cache on", 0, "Write cache ON command... OK"},
        {"--lab control look-ahead off", 0, "Look ahead OFF command... OK"},
        {"--lab --api 1 control look-ahead on", 0, "Look ahead ON command... OK"},
        // The stick has no ATA: nothing to switch.
        {"--lab --api 3 control look-ahead on", 1, "Look ahead ON command... Error"},
        {"--lab --api 2 control recalibrate", 1, "Recallibration... Error!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        test::CmdResult r = run(c.args);
        EXPECT_EQ(r.status, c.status) << err();
        EXPECT_TRUE(Has(err(), std::string(" : ") + c.line + "\n")) << err();
        EXPECT_EQ(r.out, "");
        // A failure ends with its reason, the command's last alert line.
        if (c.status) {
            EXPECT_TRUE(Has(err(), std::string("tessaron-cli: ") + c.line + "\n")) << err();
        }

        test::CmdResult j = run(std::string(c.args) + " --json");
        EXPECT_EQ(j.status, c.status) << err();
        const std::string command =
            std::string(c.args).substr(std::string(c.args).find("control ") + 8);
        checkJson(j.out, "assert d['command'] == '" + command + "', d\n" + "assert d['ok'] is " +
                             (c.status ? "False" : "True") + ", d\n" +
                             "assert ('error' in d) == " + (c.status ? "True" : "False") + ", d\n" +
                             "assert 'rpm' not in d, d\n" + "assert '" + c.line +
                             "' in texts, texts\n");
    }
}

TEST_F(CliControl, UsageErrors) {
    struct Case {
        const char* args;
        const char* error;
    };
    const Case cases[] = {
        {"--lab control",
         "control needs what to do: sleep, recalibrate, reset, write-cache on|off, "
         "look-ahead on|off or rpm"},
        {"--lab control fly",
         "unknown control command: fly (sleep, recalibrate, reset, "
         "write-cache on|off, look-ahead on|off or rpm)"},
        {"--lab control write-cache", "control write-cache takes on or off"},
        {"--lab control look-ahead maybe", "control look-ahead takes on or off: maybe"},
        {"--lab control sleep now", "unexpected argument: now"},
        {"--lab control write-cache on off", "unexpected argument: off"},
        {"--lab --api 1 control reset",
         "control reset is a soft reset on the IDE ports and does not go with --api"},
        {"--lab control sleep --file x.bin", "--file does not go with control"},
        {"--lab control sleep --end 5", "--end goes with scan or seek"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        test::CmdResult r = run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(err(), std::string("tessaron-cli: ") + c.error +
                             "\nTry 'tessaron-cli control --help' for more information.\n");
        test::CmdResult j = run(std::string(c.args) + " --json");
        EXPECT_EQ(j.status, 2);
        checkJson(j.out, "assert d['ok'] is False and d['exitStatus'] == 2, d\n");
    }
    test::CmdResult h = run("control --help");
    EXPECT_EQ(h.status, 0);
    EXPECT_TRUE(Has(h.out, "usage: tessaron-cli [options] control WHAT [--json]")) << h.out;
}

// The lab drive turns at its profile's 7200 RPM; the measurement finds it
// through the ports and through the kernel, and switches the look-ahead on
// again. It times real revolutions: on a busy machine a late wake-up costs
// up to a percent or two, a wrong formula far more.
TEST_F(CliControl, RpmOfTheLabDrive) {
    test::CmdResult r = run("--lab control rpm --json");
    ASSERT_EQ(r.status, 0) << err();
    checkJson(r.out, R"(
assert d['command'] == 'rpm' and d['ok'] is True, d
assert abs(d['rpm'] - 7200) <= 144, d['rpm']
assert 'Detecting RPM... %d RPM' % d['rpm'] in texts, texts
assert texts[-1] == 'Enable cache... OK', texts
)");
    // As text, the figure is all of standard output.
    test::CmdResult t = run("--lab --api 1 control rpm");
    ASSERT_EQ(t.status, 0) << err();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(t.out, m, std::regex("([0-9]+) RPM\n"))) << t.out;
    EXPECT_NEAR(std::stoi(m[1]), 7200, 144);
    EXPECT_TRUE(Has(err(), " : Detecting RPM... " + m[1].str() + " RPM\n")) << err();
    EXPECT_TRUE(Has(err(), " : Enable cache... OK\n")) << err();
}

// Ctrl-C is Break All: no figure, the look-ahead switched on again, and the
// status of a program stopped by the signal.
TEST_F(CliControl, CtrlCStopsTheMeasurementAndRestoresTheLookAhead) {
    const std::string out = dir.file("out.json");
    const std::string cmd =
        cli("--lab control rpm --json") + " >" + out +
        " & pid=$!; for i in $(seq 600); do grep -q 'Detecting RPM\\.\\.\\.$' " +
        dir.file("err.txt") + " && break; sleep 0.05; done; kill -INT $pid; wait $pid; echo $?";
    test::CmdResult r = test::RunShell(cmd);
    EXPECT_EQ(r.out, "130\n") << err();
    checkJson(test::ReadText(out), R"(
assert d['ok'] is False and d['rpm'] is None, d
assert d['error'] == 'Command interrupted by user!', d
assert texts[-2:] == ['Command interrupted by user!', 'Enable cache... OK'], texts
)");
}

}  // namespace
}  // namespace tsn
