// tessaron-cli pci: the PCI bus scan from the shell, on the lab's bus.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/CliFixture.h"

namespace tsn {
namespace {

using test::Has;

// Runs the PCI scan on the lab's bus and checks the rows it prints, both as a table and as JSON.
// The same bus is read through the configuration ports and through a temporary tree laid out like
// the kernel's files, and both ways must give equal rows. The remaining tests cover the options
// that widen the list and the messages for wrong usage.
class CliPci : public test::CliFixture {};

TEST_F(CliPci, ListsTheStorageControllersThroughThePorts) {
    const auto r = run("--lab pci");
    ASSERT_EQ(r.status, 0) << err();
    // A controller function takes one row per channel, so 0/2/0 appears twice with different base
    // and alternate ports. The network card at 0/4/0 is absent here and shows up in the JSON test,
    // which adds --all.
    EXPECT_EQ(r.out,
              "Source: ports CF8h/CFCh\n"
              "Vendor     Name/ID       Class     Base Alt  Bus/Dev/Fun\n"
              "Intel      i82371SB      Int ATA   01F0 03F6 0/1/1 M\n"
              "Intel      i82371SB      Int ATA   0170 0376 0/1/1 M\n"
              "CMD/SiI    SATALink3112  Int ATA   D000 D402 0/2/0\n"
              "CMD/SiI    SATALink3112  Int ATA   D800 DC02 0/2/0\n"
              "Promise    FastTrak 378  RAID      E000 E402 0/3/0\n"
              "Promise    FastTrak 378  RAID      E800 EC02 0/3/0\n"
              "ACE Lab    PC3000 Board  Ext ATA   B000 B00E 0/5/0\n"
              "ACE Lab    PC3000 Board  Ext ATA   B400 B40E 0/5/0\n");
    EXPECT_TRUE(Has(err(), "PCI Bus Scan..."));
    EXPECT_TRUE(Has(err(), "Intel/i82371SB, BUS: 0/DEV: 1/FUN: 1 M"));
}

// The kernel's files (API mode) give the same rows as the ports, under each
// option, and the output names its source.
TEST_F(CliPci, ApiModeReadsTheLabsSysfsTree) {
    // A private TMPDIR makes the tree's path predictable and lets the final check demand an empty
    // directory.
    const std::string tmp = dir.file("tmp");
    std::filesystem::create_directories(tmp);
    for (const std::string opts : {"", " --all --multifunction"}) {
        const auto ports = run("--lab pci --json" + opts);
        // The variable has to stand before the command, so the line is built with cli() and given
        // to the shell instead of going through run().
        const auto sysfs = test::RunShell("TMPDIR=" + tmp + " " + cli("--lab --api 0 pci --json" + opts));
        ASSERT_EQ(ports.status, 0) << opts << err();
        ASSERT_EQ(sysfs.status, 0) << opts << err();
        checkJson(ports.out, "assert d['ok'] and d['source'] == 'ports' and 'folder' not in d\n");
        // The folder reported is the kernel's usual path, while the message on standard error
        // names the temporary tree that was read.
        checkJson(sysfs.out, "assert d['ok'] and d['source'] == 'sysfs', d\n"
                             "assert d['folder'].startswith('/sys/bus/pci/devices')\n");
        // Cuts the text from the "rows" key on, because source and folder differ between the two
        // modes by design. Fields that differ must therefore be written before the rows. If the
        // key were absent, substr would throw.
        const auto rows = [](const std::string& out) { return out.substr(out.find("\"rows\"")); };
        EXPECT_EQ(rows(sysfs.out), rows(ports.out)) << opts;
    }
    EXPECT_TRUE(Has(err(), "PCI configuration space read from " + tmp + "/tessaron-pci."));
    // The lab's temporary tree is gone afterwards.
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
}

TEST_F(CliPci, JsonRowsAndOptions) {
    const auto r = run("--lab pci --all --multifunction --json");
    ASSERT_EQ(r.status, 0) << err();
    // One device function gives two rows told apart by channel, 1 and 2. The last row shows its
    // class as the bare code 0880, where the network card has a word.
    checkJson(r.out,
              "rows=d['rows']\n"
              "net=[x for x in rows if x['class']=='Network']\n"
              "assert len(net)==1 and net[0]['base']=='C000' and net[0]['alt']=='0002', net\n"
              "assert net[0]['vendorId']=='10EC' and net[0]['bus']==0 and net[0]['device']==4\n"
              "ghost=[x for x in rows if x['name']=='SATALink3512']\n"
              "assert [x['channel'] for x in ghost]==[1,2] and ghost[0]['function']==1, ghost\n"
              "assert any(t=='Realtek/ID 8139*, BUS: 0/DEV: 4/FUN: 0' for t in texts)\n"
              "assert rows[-1]['vendor']=='1234*' and rows[-1]['class']=='0880'\n");
}

TEST_F(CliPci, UsageErrors) {
    struct Case {
        const char* args;
        const char* error;
    };
    const Case cases[] = {
        {"--lab passport --all", "--all goes with pci"},
        {"--lab scan --multifunction", "--multifunction goes with pci"},
        {"--lab pci --file x.bin", "--file does not go with pci"},
        {"--lab pci extra", "unexpected argument: extra"},
    };
    for (const auto& c : cases) {
        const auto r = run(c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        // The reason may stand anywhere in the message here. The cases give two options to the
        // wrong command, then a foreign option and a surplus word to pci itself.
        EXPECT_TRUE(Has(err(), c.error)) << c.args << ": " << err();
    }
    // Help for a command needs no disk or lab option; it goes to standard output and counts as
    // success.
    const auto help = run("pci --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(Has(help.out, "usage: tessaron-cli [options] pci [--all] [--multifunction] [--json]"));
    // The spaces around the name make this match an entry in the command list, not the letters
    // inside another word.
    EXPECT_TRUE(Has(run("--help").out, "  pci "));
}

}  // namespace
}  // namespace tsn
