// tessaron-cli regs: one look at the task-file registers of the channel.
#include <gtest/gtest.h>

#include <string>

#include "support/CliFixture.h"

namespace tsn {
namespace {

using test::Has;

// Checks the regs command in its text and JSON forms, its usage errors and its help. The tests
// start it through run and judge the exit status, output and error text. The lab drive's state is
// known, so the status register is compared exactly.
class CliRegs : public test::CliFixture {};

TEST_F(CliRegs, ReadsTheSevenRegistersOfTheLabChannel) {
    test::CmdResult r = run("--lab regs");
    EXPECT_EQ(r.status, 0) << err();
    EXPECT_EQ(r.out.rfind("Task-file registers at 170h\n", 0), 0u) << r.out;
    // These six names and the status line below make up the seven registers; the newline and two
    // spaces tie a name to the start of its line.
    for (const char* name : {"error", "count", "LBA low", "LBA mid", "LBA high", "device"})
        EXPECT_TRUE(Has(r.out, std::string("\n  ") + name + " ")) << name << "\n" << r.out;
    // The lab drive is idle and ready; the error register holds no error.
    EXPECT_TRUE(Has(r.out, "\n  status    50  DRDY DRSC\n")) << r.out;

    r = run("--lab regs --json");
    EXPECT_EQ(r.status, 0) << err();
    // Python dictionaries keep the order of the JSON text, so list(regs) checks the registers'
    // order as well as their names. Status 50h is 40h for DRDY plus 10h for DRSC.
    checkJson(r.out,
              "assert d['ok'] is True and d['base'] == '170' and d['busy'] is False, d\n"
              "regs = d['registers']\n"
              "assert list(regs) == ['error', 'count', 'lbaLow', 'lbaMid', 'lbaHigh', 'device',"
              " 'status'], regs\n"
              "assert regs['status'] == 0x50, regs\n"
              "assert d['statusBits'] == ['DRDY', 'DRSC'] and d['errorBits'] == [], d\n");
}

TEST_F(CliRegs, UsageErrors) {
    struct Case {
        const char* args;
        const char* why;
    };
    const Case cases[] = {
        {"--lab --api 1 regs", "regs reads the task-file ports and does not go with --api"},
        {"--lab regs --file x.bin", "--file does not go with regs"},
        {"--lab regs now", "unexpected argument: now"},
        {"--lab regs --set 5", "--set goes with aam or hpa"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        test::CmdResult r = run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(Has(err(), std::string("tessaron-cli: ") + c.why + "\n")) << err();
        EXPECT_TRUE(Has(err(), "Try 'tessaron-cli regs --help'")) << err();
    }
    // With --json a usage error still puts an object on standard output, which the plain runs
    // above leave empty.
    test::CmdResult r = run("--lab --api 1 regs --json");
    EXPECT_EQ(r.status, 2);
    checkJson(r.out, "assert d['ok'] is False and d['exitStatus'] == 2, d\n");
}

TEST_F(CliRegs, HelpNamesTheCommand) {
    test::CmdResult r = run("regs --help");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("usage: tessaron-cli [options] regs [--json]", 0), 0u) << r.out;
    r = run("--help");
    EXPECT_TRUE(Has(r.out, "\n  regs ")) << r.out;
}

}  // namespace
}  // namespace tsn
