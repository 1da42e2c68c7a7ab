// tessaron-cli partitions and mbr: the lab's partitioned disks, the switch
// kept between runs with --lab-state, the system-disk question, and a disk
// image partitioned by sfdisk on a loop device the test creates.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "support/CliFixture.h"
#include "support/LoopDevice.h"

namespace tsn {
namespace {

using test::Has;

// Runs the command-line program on prepared disks and checks its exit status, standard output and
// standard error. The first fixture picks a disk profile for a run and compares printed tables, or
// hands JSON to short Python assertions in which d is the parsed document and texts its messages.
// The second fixture has sfdisk write a real table into an image file, attaches that file to a
// loop device and compares the program's list with the one sfdisk gives. There the order matters:
// SetUp makes the image, table() writes and attaches it, and compare() needs the attached device.
std::string Profile(const std::string& name) {
    return std::string(TESSARON_SOURCE_DIR) + "/resources/" + name + "-disk.profile";
}

class CliPartitions : public test::CliFixture {
protected:
    test::CmdResult on(const std::string& profile, const std::string& args) {
        return run("--no-settings --profile " + Profile(profile) + " " + args);
    }
};

TEST_F(CliPartitions, PrintsTheListAsTheClipboardHasIt) {
    // The text is compared whole, so column widths count as well. Sizes are sectors divided by
    // 2048: the last row covers 1030144 to 2097151, which is 1067008 sectors or 521 MB.
    const test::CmdResult r = on("mbr", "partitions --labels");
    EXPECT_EQ(r.status, 0) << err();
    const std::string dashes(63, '-');
    EXPECT_EQ(r.out, dashes + "\n" +
                         "N  Boot System         Start LBA   End LBA   Size      Name\n" + dashes +
                         "\n"
                         "1  Yes  FAT-32            2048      411647    200 MB  LAB BOOT\n"
                         "2  Not  FAT-16 New      413696      618495    100 MB LAB DATA16\n"
                         "3  Not  FAT-32          620544     1030143    200 MB ARCHIVE32\n"
                         "4  Not  free space     1030144     2097151    521 MB         -\n");
    EXPECT_TRUE(Has(err(), "Found abstract MBR, LBA 206848")) << err();
    // Without the passport: no free-space row; without --labels: no names.
    const test::CmdResult plain = on("mbr", "partitions --no-passport");
    EXPECT_EQ(plain.status, 0);
    EXPECT_FALSE(Has(plain.out, "free space"));
    EXPECT_FALSE(Has(plain.out, "LAB BOOT"));
}

TEST_F(CliPartitions, JsonOfAnMbrAndOfAGptDisk) {
    test::CmdResult r = on("mbr", "partitions --json --labels");
    EXPECT_EQ(r.status, 0) << err();
    // Types are plain decimal numbers in JSON, so 12 is type 0Ch and 11 is 0Bh. Both ends are
    // inclusive: 411647 - 2048 + 1 gives 409600 sectors. The free row carries null for its type
    // and name, and p[:3] keeps it out of the first comparison.
    checkJson(r.out,
              "assert d['ok'] and d['scheme'] == 'mbr' and d['signature'] == 'AA55' and d['gpt'] "
              "is None\n"
              "p = d['partitions']\n"
              "assert [(x['start'], x['end'], x['sectors'], x['type']) for x in p[:3]] == "
              "[(2048, 411647, 409600, 12), (413696, 618495, 204800, 6), (620544, 1030143, 409600, "
              "11)], p\n"
              "assert [x['name'] for x in p] == ['LAB BOOT', 'LAB DATA16', 'ARCHIVE32', None]\n"
              "assert p[3]['free'] and p[3]['type'] is None and p[3]['system'] == 'free space'\n"
              "assert 'Partinion analizer v1.1' in texts\n");
    r = on("gpt", "partitions --json");
    EXPECT_EQ(r.status, 0) << err();
    // On a GPT disk the type GUID identifies a row and the numeric type is null, the reverse of
    // what a reader of MBR rows would use.
    checkJson(
        r.out,
        "assert d['scheme'] == 'gpt' and d['gpt']['copy'] == 'primary', d\n"
        "assert d['gpt']['diskGuid'] == '5A1B0C3D-7E8F-4A9B-8C7D-6E5F4A3B2C1D'\n"
        "p = d['partitions']\n"
        "assert [x['typeGuid'] for x in p[:3]] == ['C12A7328-F81F-11D2-BA4B-00A0C93EC93B', "
        "'EBD0A0A2-B9E5-4433-87C0-68B6B72699C7', '0FC63DAF-8483-4772-8E79-3D69D8477DE4']\n"
        "assert [x['name'] for x in p[:3]] == ['EFI system partition', 'Lab data', 'Lab root']\n"
        "assert p[0]['type'] is None and p[0]['system'] == 'EFI System'\n");
}

TEST_F(CliPartitions, DamagedChainKeepsTheRowsAndFails) {
    // The profile's chain links back to a table already read. The walk has to stop there instead
    // of looping, keep the rows found so far and still report failure through status 1.
    const test::CmdResult r = on("damaged-chain", "partitions");
    EXPECT_EQ(r.status, 1);
    // Without --labels no names are printed, so it is the start LBA 620544 that shows the third
    // partition survived.
    EXPECT_TRUE(Has(r.out, "ARCHIVE32") || Has(r.out, "620544")) << r.out;
    EXPECT_TRUE(Has(err(),
                    "tessaron-cli: Extended partition link to LBA 411648: that table was read "
                    "before, the chain ends here"))
        << err();
    // A blank disk has nothing to list.
    const test::CmdResult blank = run("--no-settings --lab partitions --json");
    EXPECT_EQ(blank.status, 1);
    // With --json a failure is still a parseable document on standard output: ok is false, error
    // holds the reason and scheme is null.
    checkJson(
        blank.out,
        "assert not d['ok'] and d['error'] == 'Boot sector not found' and d['scheme'] is None\n");
}

TEST_F(CliPartitions, UsageErrors) {
    // Each entry pairs a command line with the start of the message it must give. They cover a
    // missing, wrong or surplus argument, a write without --yes, and options that belong to
    // another command.
    const struct {
        std::string args;
        std::string reason;
    } cases[] = {
        {"--lab mbr", "mbr needs on or off"},
        {"--lab mbr up --yes", "mbr takes on or off: up"},
        {"--lab mbr off on --yes", "unexpected argument: on"},
        {"--lab mbr off", "mbr off writes the MBR's boot signature: add --yes"},
        {"--lab partitions --yes", "--yes goes with scan, seek, hpa, security, sector write or mbr"},
        {"--lab passport --labels", "--labels goes with partitions"},
        {"--lab smart --no-passport", "--no-passport goes with partitions"},
        {"--lab partitions --file x", "--file does not go with partitions"},
        {"--lab partitions extra", "unexpected argument: extra"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        // Status 2 marks a command line that was rejected; a command that was accepted but failed
        // gives 1, as in the tests above.
        EXPECT_EQ(run(c.args).status, 2);
        // rfind with position 0 can match only at the very start, so this is a prefix test. The
        // message may go on after the reason, but nothing may be printed before it.
        EXPECT_EQ(err().rfind("tessaron-cli: " + c.reason, 0), 0u) << err();
    }
}

TEST_F(CliPartitions, MbrOffAndOnBetweenRuns) {
    // Every call names the same state file, which is what carries the switch from one run to the
    // next. The steps below therefore depend on their order.
    auto with = [&](const std::string& args) {
        return run("--no-settings --profile " + Profile("mbr") + " --lab-state " +
                   dir.file("disk.state") + " " + args);
    };
    test::CmdResult r = with("mbr off --yes");
    EXPECT_EQ(r.status, 0) << err();
    EXPECT_EQ(r.out, "MBR signature 0000h (was AA55h)\n");
    EXPECT_TRUE(Has(err(), "Signature AA55h found... Complete")) << err();
    r = with("partitions --json");
    // Switching off clears the signature and leaves the entries alone, so the list still has its
    // four rows, the free one included, next to a warning that the system sees no table.
    checkJson(
        r.out,
        "assert d['signature'] == '0000' and len(d['partitions']) == 4\n"
        "assert 'MBR signature 0000h: the system sees no partition table on this disk' in texts\n");
    r = with("mbr on --yes --json");
    EXPECT_EQ(r.status, 0) << err();
    // A before value of 0000 proves that this run started from what the first one saved, not from
    // a fresh profile.
    checkJson(
        r.out,
        "assert d['ok'] and d['before'] == '0000' and d['after'] == 'AA55' and d['written']\n");
    // The signature is already AA55h, so a repeated switch reports it as unchanged.
    r = with("mbr on --yes");
    EXPECT_EQ(r.out, "MBR signature AA55h (unchanged)\n");
}

TEST_F(CliPartitions, SystemDiskNeedsItsOwnAnswer) {
    // Physical drive 0 of the lab is its system disk.
    test::CmdResult r = run("--no-settings --lab --api 0 mbr off --yes");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(err(),
                    "tessaron-cli: mbr off refused: lab0 is a system disk and \"!!! WARNING! "
                    "DEACTIVATED SYSTEM DISK ???\" was not answered Yes (add --erase-system-disk)"))
        << err();
    r = run("--no-settings --lab --api 0 mbr off --yes --erase-system-disk --json");
    EXPECT_EQ(r.status, 0) << err();
    checkJson(r.out, "assert d['ok'] and d['written'] and d['before'] == 'AA55'\n");
}

// A table the standard tools wrote, read through the kernel: the same
// partitions as sfdisk lists; the switch leaves all but two bytes alone.
class CliPartitionsOnLoop : public test::CliFixture {
protected:
    // A skip or a fatal failure in SetUp keeps googletest from running the test body, so the tests
    // can rely on root, sfdisk, python3 and the image being there.
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "loop devices need root";
        if (test::RunShell("command -v sfdisk >/dev/null 2>&1").status != 0)
            GTEST_SKIP() << "sfdisk not available";
        if (!test::HavePython()) GTEST_SKIP() << "python3 not available";
        image = dir.file("disk.img");
        // truncate() does not create a file, so an empty one has to exist first. It then grows to
        // 134217728 bytes, or 262144 sectors of 512 bytes.
        std::ofstream(image).close();
        ASSERT_EQ(truncate(image.c_str(), 128 << 20), 0);
    }
    // Writes the table with sfdisk (on the image file, before the device exists).
    void table(const std::string& script) {
        // The temporary stream is closed at the end of this statement, so the script is complete
        // on disk before sfdisk reads it.
        std::ofstream(dir.file("table.sfdisk")) << script;
        const test::CmdResult r =
            test::RunShell("sfdisk -q " + image + " < " + dir.file("table.sfdisk") + " 2>&1");
        ASSERT_EQ(r.status, 0) << r.out;
        // attach() returns the reason for a failure, and an empty string means success.
        const std::string why = loop.attach(image, false);
        if (!why.empty()) GTEST_SKIP() << "cannot attach a loop device: " << why;
    }
    // The program's list against sfdisk's, by start, size and type.
    void compare(bool gpt) {
        // The program reads the loop device while sfdisk reads the image file behind it, so the
        // two lists come by different routes.
        const test::CmdResult r = run("--no-settings --api " + loop.name + " partitions --json");
        ASSERT_EQ(r.status, 0) << err() << r.out;
        std::ofstream(dir.file("ours.json")) << r.out;
        ASSERT_EQ(test::RunShell("sfdisk --json " + image + " > " + dir.file("theirs.json")).status,
                  0);
        // Both lists are sorted, so their order does not matter. sfdisk gives MBR types as hex
        // text, so 'c' becomes 12, and it lists the extended entry (5, f or 85), which the program
        // does not show as a row. For the GPT test the highest end is 83968 + 8192 - 1 = 92159, so
        // the free row must start at 92160.
        std::ofstream(dir.file("cmp.py"))
            << "import json,sys\n"
               "ours=json.load(open(sys.argv[1]))\n"
               "theirs=json.load(open(sys.argv[2]))['partitiontable']\n"
               "gpt=sys.argv[3]=='1'\n"
               "assert ours['scheme']==('gpt' if gpt else 'mbr'), ours['scheme']\n"
               "mine=[(p['start'],p['sectors'],(p['typeGuid'] if gpt else p['type'])) "
               "for p in ours['partitions'] if not p['free']]\n"
               "ext=('5','f','85')\n"
               "want=[(p['start'],p['size'],(p['type'].upper() if gpt else int(p['type'],16))) "
               "for p in theirs['partitions'] if gpt or p['type'] not in ext]\n"
               "assert sorted(mine)==sorted(want), (mine, want)\n"
               // One free-space row, after the highest end; on GPT up to
               // the last usable LBA, not over the backup copy.
               "free=[p for p in ours['partitions'] if p['free']]\n"
               "ends=[p['start']+p['size']-1 for p in theirs['partitions'] "
               "if gpt or p['type'] not in ext]\n"
               "assert len(free)==1 and free[0]['start']==max(ends)+1, free\n"
               "if gpt:\n"
               "  assert free[0]['end']==theirs['lastlba'], (free, theirs['lastlba'])\n"
               "if gpt:\n"
               "  assert [p['name'] for p in ours['partitions'] if not p['free']]=="
               "[p.get('name') for p in theirs['partitions']]\n";
        // Standard error is joined to the output so that a failed Python assertion shows both
        // lists in the test message.
        const test::CmdResult c =
            test::RunShell("python3 " + dir.file("cmp.py") + " " + dir.file("ours.json") + " " +
                           dir.file("theirs.json") + (gpt ? " 1" : " 0") + " 2>&1");
        EXPECT_EQ(c.status, 0) << c.out;
    }
    // The image's checksum without the two signature bytes.
    std::string sumWithoutSignature() {
        // Bytes 510 and 511 get a fixed filler before hashing. Two sums are then equal when all
        // other bytes agree, whatever the signature is.
        return test::RunShell(
                   "python3 -c \"import hashlib,sys;b=bytearray(open(sys.argv[1],'rb').read());"
                   "b[510:512]=b'..';print(hashlib.sha256(b).hexdigest())\" " +
                   image)
            .out;
    }
    std::string image;
    // Destroyed before the base fixture's members, so the attachment goes before the directory
    // that holds the image.
    test::LoopAttachment loop;
};

TEST_F(CliPartitionsOnLoop, MbrChainMatchesSfdisk) {
    // A primary after the extended entry, and before it on the disk: listed
    // as well (the chain is followed afterwards).
    table(
        "label: dos\n"
        "start=2048, size=163840, type=c, bootable\n"
        "start=174080, size=81920, type=5\n"
        "start=165888, size=8192, type=7\n"
        "start=176128, size=20480, type=6\n"
        "start=198656, size=40960, type=83\n");
    compare(false);

    // Labels as mkfs.vfat writes them: where FAT32 and where FAT16 keeps it.
    if (test::RunShell("command -v mkfs.vfat >/dev/null 2>&1").status == 0) {
        // mkfs.vfat counts the offset in sectors but the size in 1 KiB blocks: 81920 blocks are
        // the 163840 sectors of the first partition, and 10240 blocks the 20480 of the logical
        // one. One sector per cluster gives the first volume enough clusters for FAT32.
        ASSERT_EQ(test::RunShell("mkfs.vfat -F 32 -s 1 -S 512 -n PRIMARY32 --offset 2048 " + image +
                                 " 81920 >/dev/null 2>&1 && mkfs.vfat -F 16 -n LOGICAL16 --offset "
                                 "176128 " +
                                 image + " 10240 >/dev/null 2>&1")
                      .status,
                  0);
        const test::CmdResult r =
            run("--no-settings --api " + loop.name + " partitions --labels --json");
        // The first null is the type 7 primary, listed ahead of the logical partitions; the last
        // two are the type 83 partition and the free row.
        checkJson(r.out,
                  "assert [p['name'] for p in d['partitions']] == "
                  "['PRIMARY32', None, 'LOGICAL16', None, None], d['partitions']\n");
    }

    // OFF: sfdisk sees no table, every other byte stays; ON: the same table.
    const std::string sum = sumWithoutSignature();
    const test::CmdResult before = test::RunShell("sfdisk --json " + image);
    test::CmdResult r = run("--no-settings --api " + loop.name + " mbr off --yes");
    ASSERT_EQ(r.status, 0) << err();
    // The write went through the loop device, while the checks open the image file, so it has to
    // be flushed down first.
    sync();
    EXPECT_NE(test::RunShell("sfdisk --json " + image + " 2>/dev/null").status, 0);
    EXPECT_EQ(sumWithoutSignature(), sum);
    r = run("--no-settings --api " + loop.name + " mbr on --yes");
    ASSERT_EQ(r.status, 0) << err();
    sync();
    // The complete JSON text is compared, so any change in an entry or in the disk identifier
    // would show.
    EXPECT_EQ(test::RunShell("sfdisk --json " + image).out, before.out);
    EXPECT_EQ(sumWithoutSignature(), sum);
}

TEST_F(CliPartitionsOnLoop, GptMatchesSfdisk) {
    // The third entry has no name, which checks that an empty GPT name comes out as null, as
    // sfdisk leaves the key out.
    table(
        "label: gpt\n"
        "start=2048, size=20480, type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B, name=\"EFI\"\n"
        "start=22528, size=61440, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4, name=\"root fs\"\n"
        "start=83968, size=8192, type=0657FD6D-A4AB-43C4-84E5-0933C84B4F4F\n");
    compare(true);
    const test::CmdResult r = run("--no-settings --api " + loop.name + " partitions --json");
    checkJson(r.out, "assert 'GPT: the primary copy is used, 3 partitions' in texts\n");
}

}  // namespace
}  // namespace tsn
