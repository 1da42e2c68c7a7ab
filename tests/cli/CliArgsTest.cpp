// The CLI's arguments that name sectors, sizes and password files: parsed
// strictly, never guessed or cut to fit; the write guard of the settings
// file over every command that changes what the drive keeps; the command
// line alone choosing the device; repeated signals during a restore.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>

#include "lab/DriveProfile.h"
#include "surface/ScanMap.h"
#include "support/CliFixture.h"
#include "support/LoopDevice.h"

namespace tsn {
namespace {

using test::Has;

class CliArgs : public test::CliFixture {
protected:
    void SetUp() override {
        std::string bytes(512, 'z');
        std::ofstream(in, std::ios::binary) << bytes;
        std::ofstream(pw) << "Tr0ub4dor\n";
    }
    test::CmdResult with(const std::string& args) {
        return run("--no-settings --lab-state " + state + " " + args);
    }
    // The bytes of one sector of the lab drive kept in `state`.
    std::string sector(int64_t lba) {
        const std::string out = dir.file("sector.bin");
        std::remove(out.c_str());
        EXPECT_EQ(with("-q sector read " + std::to_string(lba) + " --out " + out).status, 0) << err();
        return test::ReadText(out);
    }
    std::string state = dir.file("drive.state");
    std::string in = dir.file("in.bin");
    std::string pw = dir.file("pw.txt");
    const int64_t sectors = lab::DefaultProfile().sectors;
    const std::string last = std::to_string(sectors - 1);
};

// Every command that takes an LBA, a size or a password file: what is not
// digits or a size with its unit is a usage error, as is a sector beyond
// the drive, for reads and writes alike; nothing is sent or written.
TEST_F(CliArgs, EveryLbaSizeAndPasswordArgumentIsParsedStrictly) {
    const std::string lbaForms = " takes a sector number, a size such as 100M or a share such as 50%: ";
    const std::string noSize =
        "\" is no size (a number of sectors, a size such as 100M, or a share of the native size such as 50%)";
    const std::string w = "sector write ", r = "sector read ", tail = " --in " + in + " --yes";
    struct Case {
        std::string args;
        int status;
        std::string error;
    };
    const Case cases[] = {
        // sector write and read: the LBA.
        {w + "x" + tail, 2, "sector write LBA" + lbaForms + "x"},
        {w + "0x10" + tail, 2, "sector write LBA" + lbaForms + "0x10"},
        {w + "1.5" + tail, 2, "sector write LBA" + lbaForms + "1.5"},
        {w + "12O" + tail, 2, "sector write LBA" + lbaForms + "12O"},
        {w + "1,000" + tail, 2, "sector write LBA" + lbaForms + "1,000"},
        {w + "1e3" + tail, 2, "sector write LBA" + lbaForms + "1e3"},
        {w + "-5" + tail, 2, "unknown option: -5"},
        {w + "999999999" + tail, 2, "sector write 999999999 is beyond the drive: its last LBA is " + last},
        {w + "100%" + tail, 2,
         "sector write 100% (LBA " + std::to_string(sectors) + ") is beyond the drive: its last LBA is " + last},
        {r + "0x10", 2, "sector read LBA" + lbaForms + "0x10"},
        {r + "8G", 2, "sector read 8G (LBA 16777216) is beyond the drive: its last LBA is " + last},
        {r + std::to_string(sectors), 2,
         "sector read " + std::to_string(sectors) + " is beyond the drive: its last LBA is " + last},
        // hpa --set: a size.
        {"hpa --set abc --yes", 2, "--set: \"abc" + noSize},
        {"hpa --set 1e6 --volatile --yes", 2, "--set: \"1e6" + noSize},
        {"hpa --set 0x10 --yes", 2, "--set: \"0x10" + noSize},
        {"hpa --set 1.5 --yes", 2, "--set: \"1.5" + noSize},
        {"hpa --set 1,000 --yes", 2, "--set: \"1,000" + noSize},
        {"hpa --set 150% --yes", 2, "--set 150%: a share of the native size is from 1% to 100%"},
        {"hpa --set 0% --yes", 2, "--set 0%: a share of the native size is from 1% to 100%"},
        {"hpa --set 0 --yes", 2, "--set 0 is less than one sector"},
        {"hpa --set 100000000000 --yes", 2,
         "--set 100000000000 is more than the native size, " + std::to_string(sectors) + " sectors (last LBA " +
             last + ")"},
        {"hpa --set 9G --yes", 2,
         "--set 9G (18874368 sectors) is more than the native size, " + std::to_string(sectors) + " sectors"},
        // scan and seek: the range.
        {"scan --start 0x10", 2, "--start" + lbaForms + "0x10"},
        {"scan --end 1e3", 2, "--end" + lbaForms + "1e3"},
        {"scan --end 999999999", 2, "--end 999999999 is beyond the drive: the drive's last LBA is " + last},
        {"seek --count 5 --start 1.5", 2, "--start" + lbaForms + "1.5"},
        {"seek --count 5 --end 999999999", 2, "--end 999999999 is beyond the drive: the drive's last LBA is " + last},
        // security: the password file.
        {"security lock --password-file " + dir.file("none.txt") + " --yes", 1,
         "cannot read the password file " + dir.file("none.txt")},
        {"security lock --password-file /dev/null --yes", 1, "cannot read the password file /dev/null"},
    };
    const std::string mbrBefore = sector(0), lastBefore = sector(sectors - 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const test::CmdResult res = with(c.args);
        EXPECT_EQ(res.status, c.status) << err();
        EXPECT_TRUE(Has(err(), "tessaron-cli: " + c.error)) << err();
    }
    // Nothing was written, the size and the password are as they were.
    EXPECT_EQ(sector(0), mbrBefore);
    EXPECT_EQ(sector(sectors - 1), lastBefore);
    EXPECT_TRUE(Has(with("-q hpa").out, "user size: " + std::to_string(sectors) + " sectors")) << err();
    EXPECT_TRUE(Has(with("-q security status").out, "enabled: no")) << err();
}

// Sizes with their unit name the sector at that many bytes.
TEST_F(CliArgs, SectorAtASize) {
    test::CmdResult res = with("sector write 1K --in " + in + " --yes");
    ASSERT_EQ(res.status, 0) << err();
    EXPECT_EQ(res.out, "Sector 2 written and read back the same\n");
    EXPECT_EQ(sector(2), std::string(512, 'z'));
    res = with("sector read 50% --json");
    EXPECT_EQ(res.status, 0) << err();
    checkJson(res.out, "assert d['lba'] == " + std::to_string(sectors / 2) + ", d\n");
}

// On a drive of 4096-byte sectors a K is a quarter sector: a size that ends
// inside a sector names none, and 4K is sector 1.
TEST_F(CliArgs, SizesCountTheDrivesOwnSectors) {
    if (geteuid() != 0) GTEST_SKIP() << "loop devices need root";
    const std::string image = dir.file("disk4k.img");
    {
        std::ofstream f(image, std::ios::binary);
        f.seekp(8 * 1048576 - 1);
        f.put('\0');
    }
    test::LoopAttachment loop;
    if (const std::string why = loop.attach(image, true, 4096); !why.empty())
        GTEST_SKIP() << "cannot attach a loop device: " << why;
    const std::string api = "--no-settings --api " + loop.name + " ";
    for (const std::string size : {"1K", "3K", "1026K"}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(run(api + "sector read " + size).status, 2) << err();
        EXPECT_TRUE(Has(err(), "tessaron-cli: sector read " + size +
                                   " lies inside a sector: the drive has 4096-byte sectors\n"))
            << err();
    }
    EXPECT_EQ(run(api + "sector read 2048").status, 2) << err();
    EXPECT_TRUE(Has(err(), "sector read 2048 is beyond the drive: its last LBA is 2047")) << err();
    EXPECT_EQ(run(api + "sector read 8M").status, 2) << err();
    EXPECT_TRUE(Has(err(), "sector read 8M (LBA 2048) is beyond the drive: its last LBA is 2047")) << err();
}

// "Only non-destructive functions" in the settings file: SET MAX and the
// password commands are refused like a sector write, and nothing changes.
TEST_F(CliArgs, WriteGuardHoldsForHpaAndSecurity) {
    std::ofstream(dir.file("tsn40.ini")) << "[Setup]\nNonDestr=1\n";
    const std::string guarded = "--lab-state " + state + " ";
    struct Case {
        std::string args, error;
    };
    const Case cases[] = {
        {"hpa --set 5000 --yes", "hpa --set changes the drive's size and is switched off (\"Only non-destructive functions\")"},
        {"hpa --set 50% --volatile --yes", "hpa --set changes the drive's size and is switched off"},
        {"security lock --password-file " + pw + " --yes", "Password commands are switched off (\"Only non-destructive functions\")"},
        {"security disable --password-file " + pw + " --yes", "Password commands are switched off"},
        {"security unlock --password-file " + pw + " --yes", "Password commands are switched off"},
        {"security erase --password-file " + pw + " --yes", "Security erase is switched off"},
        {"sector write 5 --in " + in + " --yes", "sector 5: Sector writing is switched off"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(run(guarded + c.args).status, 1) << err();
        EXPECT_TRUE(Has(err(), "tessaron-cli: " + c.error)) << err();
        EXPECT_FALSE(Has(err(), "Set HPA Command")) << err();
        EXPECT_FALSE(Has(err(), "Send password")) << err();
    }
    // Reading is not guarded.
    EXPECT_EQ(run(guarded + "-q hpa").status, 0) << err();
    EXPECT_TRUE(Has(with("-q hpa").out, "user size: " + std::to_string(sectors) + " sectors")) << err();
    EXPECT_TRUE(Has(with("-q security status").out, "enabled: no")) << err();
}

// A share is of the native size; the result gives the size before and
// after, and a SET MAX that changes nothing says so.
TEST_F(CliArgs, HpaShareOfTheNativeSizeAndTheResultLine) {
    const std::string n = std::to_string(sectors);
    ASSERT_EQ(with("-q hpa --set 102400 --yes").status, 0) << err();
    ASSERT_EQ(with("lab power-cycle").status, 0);
    test::CmdResult res = with("-q hpa --set 100% --yes");
    ASSERT_EQ(res.status, 0) << err();
    EXPECT_EQ(res.out.substr(0, res.out.find('\n')),
              "user size: 102400 sectors (50 Mb) before, " + n + " sectors (" + std::to_string(sectors / 2048) +
                  " Mb) now")
        << res.out;
    EXPECT_TRUE(Has(res.out, "hidden: 0 sectors\n")) << res.out;
    ASSERT_EQ(with("lab power-cycle").status, 0);
    res = with("hpa --set 50% --volatile --yes --json");
    ASSERT_EQ(res.status, 0) << err();
    checkJson(res.out, "assert d['user_sectors'] == " + std::to_string(sectors / 2) +
                           " and d['user_sectors_before'] == " + n + ", d\n"
                           "assert 'Set HPA Command, Max LBA=" + std::to_string(sectors / 2 - 1) + ", " +
                           std::to_string(sectors / 2) + " sectors (" + std::to_string(sectors / 4096) +
                           " Mb), temporarily' in texts, texts\n");
    // 50% again: still half of the native size, not of the user size.
    res = with("-q hpa --set 50% --volatile --yes");
    ASSERT_EQ(res.status, 0) << err();
    EXPECT_EQ(res.out.substr(0, res.out.find('\n')),
              "user size: " + std::to_string(sectors / 2) + " sectors (" + std::to_string(sectors / 4096) +
                  " Mb), unchanged (it was this size before)")
        << res.out;
}

// The window's settings do not choose the CLI's device: API mode left in
// the settings file neither turns --lab into a kernel run nor opens drives.
TEST_F(CliArgs, SettingsLeaveTheAccessModeToTheCommandLine) {
    std::ofstream(dir.file("tsn40.ini")) << "[Setup]\nAPI Enable=0\n[API]\nLast API device=0\n[ATA Port]\nChannel=0\nEnable PM=1\n";
    for (const std::string args : {"--lab regs", "--lab -q control reset", "--lab -q scan --end 255", "regs"}) {
        SCOPED_TRACE(args);
        const test::CmdResult res = run(args);
        EXPECT_EQ(res.status, 0) << err();
        EXPECT_FALSE(Has(err(), "port access not granted")) << err();
        EXPECT_FALSE(Has(err(), "API access enabled")) << err();
        EXPECT_FALSE(Has(err(), "PRIMARY")) << err();
    }
    // The secondary channel, as the command line says without --primary.
    const test::CmdResult res = run("--lab regs --json");
    checkJson(res.out, "assert int(str(d['base']).rstrip('hH'), 16) == 0x170, d\n");
}

// Ctrl-C twice and a TERM during the RPM measurement: the look-ahead is
// switched on again before the program ends.
TEST_F(CliArgs, RepeatedSignalsDoNotCutTheRestoreShort) {
    const std::string out = dir.file("out.json");
    const std::string cmd =
        cli("--no-settings --lab-state " + state + " control rpm --json") + " >" + out +
        " & pid=$!; for i in $(seq 600); do grep -q 'Detecting RPM\\.\\.\\.$' " + dir.file("err.txt") +
        " && break; sleep 0.05; done; kill -INT $pid; kill -INT $pid; kill -TERM $pid; sleep 0.05; kill -INT $pid;"
        " wait $pid; echo $?";
    // The status is the first signal's to arrive, the INT's or the TERM's;
    // a process killed by one would leave no object on standard output.
    const test::CmdResult res = test::RunShell(cmd);
    EXPECT_TRUE(res.out == "130\n" || res.out == "143\n") << res.out << err();
    checkJson(test::ReadText(out), "assert texts[-1] == 'Enable cache... OK', texts\n");
    const test::CmdResult p = with("passport --json");
    checkJson(p.out, "assert d['identity']['lookAheadEnabled'] is True, d['identity']\n");
}

// A drive without acoustic management: reading its level fails too, as
// the exit status promises.
TEST_F(CliArgs, AamOfADriveWithoutItFails) {
    std::string profile = test::ReadText(std::string(TESSARON_SOURCE_DIR) + "/resources/default-drive.profile");
    profile.replace(profile.find(" aam,"), 5, "");
    profile.replace(profile.find("aam      = 254"), 14, "");
    std::ofstream(dir.file("quiet.profile")) << profile;
    test::CmdResult res = run("--no-settings --profile " + dir.file("quiet.profile") + " aam");
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.out, "AAM not supported\n");
    EXPECT_TRUE(Has(err(), "tessaron-cli: the drive has no acoustic management\n")) << err();
    res = run("--no-settings --profile " + dir.file("quiet.profile") + " --api 1 aam --json");
    EXPECT_EQ(res.status, 1);
    checkJson(res.out, "assert d['ok'] is False and d['supported'] is False, d\n");
}

TEST_F(CliArgs, NoCommandNamesEveryCommand) {
    EXPECT_EQ(run("--no-settings --lab").status, 2);
    EXPECT_TRUE(Has(err(), "tessaron-cli: no command given (passport, devices, smart, scan, control, seek, aam, hpa, "
                           "security, lab, regs, pci, power, sector, partitions, mbr or compare)\n"))
        << err();
}

// The map names the program that wrote it: the CLI here, the window's
// recorder by default.
TEST_F(CliArgs, MapNamesItsCreator) {
    const std::string map = dir.file("c.map");
    ASSERT_EQ(run("--no-settings --lab -q scan --end 255 --map " + map).status, 0) << err();
    EXPECT_EQ(test::ReadText(map).rfind("# Mapfile. Created by tessaron-cli surface scan\n", 0), 0u);
    ScanMap m;
    m.reset(1000);
    EXPECT_EQ(MapFileText(m, MapDrive{}, MapFileInfo{}).rfind("# Mapfile. Created by tessaron surface scan\n", 0), 0u);
}

}  // namespace
}  // namespace tsn
