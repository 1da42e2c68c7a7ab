// tessaron-cli power and sector on the lab: the adapter at the channel's
// base + 16h, and one sector read and written through both paths.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/CliFixture.h"

namespace tsn {
namespace {

using test::Has;

// Drives the power and sector commands through the command line and checks the exit status,
// standard output and error text. Tests hand their arguments to run and compare what comes back,
// with input files made by sectorFile in the fixture's folder. Status 0 stands for success, 1 for
// a refused or failed operation and 2 for a wrong command line.
class CliPowerSector : public test::CliFixture {
protected:
    // The content steps through 13 values from fill and starts again, so 'A' gives A to M and byte
    // 13 is 'A' once more. As 13 does not divide 16, neighbouring dump lines differ and a repeated
    // line would show.
    std::string sectorFile(const std::string& name, size_t size, char fill) {
        std::string bytes(size, fill);
        for (size_t i = 0; i < size; ++i) bytes[i] = char(fill + i % 13);
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is returned.
        std::ofstream(dir.file(name), std::ios::binary) << bytes;
        return dir.file(name);
    }
};

TEST_F(CliPowerSector, AdapterOnTheLabChannelAndAnEmptyPort) {
    test::CmdResult r = run("--lab power status");
    EXPECT_EQ(r.status, 0) << err();
    EXPECT_EQ(r.out, "Power adapter at 186h: on (the port reads 01h)\n");

    r = run("--lab power off");
    EXPECT_EQ(r.status, 0) << err();
    EXPECT_EQ(r.out, "Drive power off (adapter at 186h)\n");
    EXPECT_TRUE(Has(err(), "Adaptor Power OFF")) << err();

    // Nothing answers on the primary channel's base + 16h.
    r = run("--lab --primary power status");
    // Reading the status of an empty port still succeeds and says on, with a note about FFh;
    // switching off through the same port has to fail with 1.
    EXPECT_EQ(r.status, 0) << err();
    EXPECT_EQ(r.out, "Power adapter at 206h: on (the port reads FFh, as an empty port does)\n");
    r = run("--lab --primary power off --json");
    EXPECT_EQ(r.status, 1);
    checkJson(r.out,
              "assert d['ok'] is False and d['power'] == 'off', d\n"
              "assert d['error'] == 'Adaptor PC3000 not found', d\n"
              "assert texts[-1] == 'Adaptor PC3000 not found', texts\n");
}

TEST_F(CliPowerSector, SectorWrittenReadsBackThroughBothPaths) {
    // The state file carries the drive's content between runs, so the later reads find the sector
    // written by the first.
    const std::string state = " --lab-state " + dir.file("lab.state");
    const std::string in = sectorFile("in.bin", 512, 'A');
    test::CmdResult r = run(state + " sector write 1000 --in " + in + " --yes");
    EXPECT_EQ(r.status, 0) << err();
    EXPECT_EQ(r.out, "Sector 1000 written and read back the same\n");

    // Through the kernel's path, into a file.
    r = run(state + " --lab --api 1 sector read 1000 --out " + dir.file("out.bin"));
    EXPECT_EQ(r.status, 0) << err();
    EXPECT_EQ(test::ReadText(dir.file("out.bin")), test::ReadText(in));

    // The dump: offsets, 16 bytes a line, the characters.
    r = run(state + " sector read 1000");
    EXPECT_EQ(r.status, 0) << err();
    // The inner find locates the end of the heading, the outer one the end of the next line, and
    // the last + 1 keeps that newline. With fewer than two newlines npos + 1 wraps to 0, and the
    // empty string fails the comparison.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n', r.out.find('\n') + 1) + 1),
              "Sector 1000\n000: 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 41 42 43  ABCDEFGHIJKLMABC\n")
        << r.out;
    r = run(state + " sector read 1000 --json");
    EXPECT_EQ(r.status, 0) << err();
    // The script gets the input's path by swapping the file name in its own argument, so in.bin
    // must lie beside out.json.
    checkJson(r.out,
              "assert d['ok'] is True and d['lba'] == 1000, d\n"
              "assert bytes.fromhex(d['hex']) == open(sys.argv[1].replace('out.json', 'in.bin'), 'rb').read()\n");
}

TEST_F(CliPowerSector, SystemDiskAndGuard) {
    const std::string in = sectorFile("in.bin", 512, 'x');
    // The lab's drive 0 holds the running system.
    test::CmdResult r = run("--lab --api 0 sector write 5 --in " + in + " --yes");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(err(), "add --erase-system-disk")) << err();
    // Just the added option differs from the refused command, so --yes alone does not allow this
    // write.
    r = run("--lab --api 0 sector write 5 --in " + in + " --yes --erase-system-disk");
    EXPECT_EQ(r.status, 0) << err();
}

TEST_F(CliPowerSector, UsageErrors) {
    const std::string small = sectorFile("small.bin", 511, 'a');
    const std::string big = sectorFile("big.bin", 4096, 'a');
    struct Case {
        std::string args;
        std::string why;
    };
    // The write of the 511-byte file without --yes expects the confirmation message, so a missing
    // --yes is reported ahead of a wrong file size.
    const Case cases[] = {
        {"--lab power", "power needs what to do: on, off or status"},
        {"--lab power cycle", "unknown power command: cycle (on, off or status)"},
        {"--lab --api 1 power status", "power switches the adapter on the channel's ports and does not go with --api"},
        {"--lab sector", "sector needs what to do: read or write"},
        {"--lab sector read", "sector read needs an LBA"},
        {"--lab sector write 0 --in " + small, "sector write writes to the drive: add --yes to confirm"},
        {"--lab sector write 0 --yes", "sector write needs --in FILE (512 bytes)"},
        {"--lab sector write 0 --in " + small + " --yes", small + " holds 511 bytes; a sector is exactly 512"},
        {"--lab sector write 0 --in " + big + " --yes", big + " holds more than 512 bytes; a sector is exactly 512"},
        {"--lab sector read 0 --in " + small, "--in goes with sector write"},
        {"--lab sector read 0 --hex --out x", "--out and --hex exclude each other"},
        {"--lab sector write 0 --hex", "--hex goes with sector read"},
        {"--lab passport --hex", "--hex goes with sector"},
        {"--lab sector read 0 --yes", "--yes goes with sector write"},
        {"--lab scan --end-action power-off --api 1", "--end-action power-off needs the ports: the adapter is not reached with --api"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        test::CmdResult r = run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(Has(err(), "tessaron-cli: " + c.why + "\n")) << err();
    }
}

}  // namespace
}  // namespace tsn
