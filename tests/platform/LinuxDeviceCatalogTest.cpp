/*
 * Checks how block devices are ordered, parsed, classified and judged to be in use on Linux. The
 * early tests feed literal text or a hand-built topology to free functions. Later ones run the
 * catalog over a fake sysfs tree in a temporary folder, then over the real machine without writing
 * to its devices. The topology helper serves two tests that ask different questions of the same
 * device graph: whether a disk belongs to the running system, and what a write to exactly this
 * device would hit.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>

#include "platform/linux/LinuxBlockDevice.h"
#include "platform/linux/LinuxDeviceCatalog.h"
#include "support/TestSupport.h"

namespace tsn {
namespace {

namespace fs = std::filesystem;

TEST(LinuxCatalog, NaturalOrderOfDeviceNames) {
    // Digit runs compare by value, so dm-2 precedes dm-10. Disk letters count like spreadsheet
    // columns, so sdz and its partition sdz1 precede sdaa, where a plain text compare would put
    // sdaa before sdb. Length does not decide across different prefixes: loop10 comes before md0,
    // and sdaaa before sr0.
    const std::vector<std::string> sorted = {
        "dm-0",     "dm-2", "dm-10", "hda",     "hdb",       "loop0",      "loop2",
        "loop10",   "md0",  "md127", "nvme0n1", "nvme0n1p2", "nvme0n1p10", "nvme1n1",
        "nvme10n1", "sda",  "sda1",  "sda2",    "sda10",     "sdb",        "sdz",
        "sdz1",     "sdaa", "sdab",  "sdaz",    "sdba",      "sdzz",       "sdaaa",
        "sr0",      "sr1",  "vda",   "vdb",     "xvda",      "xvdaa"};
    std::vector<std::string> v = sorted;
    // The fixed seed makes a failing shuffle repeatable. Comparing the whole vector also shows
    // that no two of these names tie, since tied names could come out in either order.
    std::mt19937 rng(7);
    for (int round = 0; round < 5; ++round) {
        std::shuffle(v.begin(), v.end(), rng);
        std::sort(v.begin(), v.end(), NaturalLess);
        EXPECT_EQ(v, sorted);
    }
    // Equal numbers written differently still order, one way only.
    EXPECT_NE(NaturalLess("loop01", "loop1"), NaturalLess("loop1", "loop01"));
    // std::sort requires a strict ordering, so a name must not be less than itself.
    EXPECT_FALSE(NaturalLess("sda", "sda"));
}

TEST(LinuxCatalog, MountInfoLines) {
    // The doubled backslash puts the four characters \040 into the text, the octal escape
    // mountinfo uses for a space. The number of optional fields before the lone "-" varies (two in
    // the second line, none in the third), so the source cannot be read from a fixed column.
    const std::string text =
        "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
        "27 1 254:0 / / rw,relatime shared:1 master:2 - ext4 /dev/vda rw,discard\n"
        "40 27 8:17 / /media/usb\\040stick rw - vfat /dev/sdb1 rw\n"
        "41 27 253:3 /home /home rw - ext4 /dev/mapper/vg-home rw\n"
        "broken line\n"
        "42 27 8:2 / /x rw no-separator-here ext4 /dev/sda2 rw\n"
        "\n";
    std::vector<MountEntry> m = ParseMountInfo(text);
    // Of the seven lines, the one with too few fields, the one without a lone "-" and the empty
    // one are dropped without ending the parse. This must be an ASSERT because the checks below
    // index up to m[3].
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[0].devId, "0:20");
    EXPECT_EQ(m[0].source, "proc");
    EXPECT_EQ(m[1].devId, "254:0");
    EXPECT_EQ(m[1].mountPoint, "/");
    EXPECT_EQ(m[1].source, "/dev/vda");  // after the optional fields
    EXPECT_EQ(m[2].devId, "8:17");
    EXPECT_EQ(m[2].mountPoint, "/media/usb stick");
    EXPECT_EQ(m[2].source, "/dev/sdb1");
    EXPECT_EQ(m[3].source, "/dev/mapper/vg-home");
}

TEST(LinuxCatalog, SwapFileNames) {
    // Columns are padded with runs of spaces or tabs, and the heading line must not be taken for a
    // swap area. Names carry the same octal escapes as mountinfo.
    const std::string text =
        "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n"
        "/dev/sda3                               partition\t8388604\t\t0\t\t-2\n"
        "/swap\\040file                           file\t\t1048572\t\t0\t\t-3\n";
    EXPECT_EQ(ParseSwaps(text), (std::vector<std::string>{"/dev/sda3", "/swap file"}));
    EXPECT_TRUE(ParseSwaps("Filename Type Size Used Priority\n").empty());
}

// sda: sda1 mounted directly. sdb: sdb2 -> md0 -> dm-1 (LVM on RAID), dm-1
// mounted. sdc: sdc1 -> dm-2, not mounted. sdd: the whole disk in swap.
// sde: nothing. dm-5 and dm-6 hold each other (must not hang).
BlockTopology SampleTopology() {
    BlockTopology t;
    // Adds a disk and its partitions. Partition numbers follow on from the disk's minor: "8:16"
    // with two parts gives 8:17 and 8:18. The tests' in-use numbers rely on this, so reordering
    // the parts changes which partition counts as mounted.
    auto disk = [&](const std::string& n, const std::string& dev, std::vector<std::string> parts,
                    std::vector<std::string> holders = {}) {
        t[n].devId = dev;
        t[n].partitions = parts;
        t[n].holders = holders;
        const size_t colon = dev.find(':');
        int minor = std::stoi(dev.substr(colon + 1));
        for (const auto& p : parts) {
            t[p].devId = dev.substr(0, colon) + ":" + std::to_string(++minor);
            t[p].parent = n;
        }
    };
    disk("sda", "8:0", {"sda1", "sda2"});
    disk("sdb", "8:16", {"sdb1", "sdb2"});
    t["sdb2"].holders = {"md0"};
    disk("md0", "9:0", {}, {"dm-1"});
    disk("dm-1", "253:1", {});
    disk("sdc", "8:32", {"sdc1"});
    t["sdc1"].holders = {"dm-2"};
    disk("dm-2", "253:2", {});
    disk("sdd", "8:48", {});
    disk("sde", "8:64", {"sde1"});
    disk("dm-5", "253:5", {}, {"dm-6"});
    disk("dm-6", "253:6", {}, {"dm-5"});
    disk("nvme0n1", "259:0", {"nvme0n1p1"});
    return t;
}

// Use spreads over the whole disk. sdb1 counts because its parent sdb also has sdb2, which leads
// through md0 to the mounted dm-1. sdd is matched by name alone, as its 8:48 is not among the
// numbers, and 0:20 matches no device here.
TEST(LinuxCatalog, SystemDiskFollowsPartitionsAndHolders) {
    const BlockTopology t = SampleTopology();
    DevicesInUse inUse;
    inUse.devIds = {"8:1", "253:1", "0:20", "259:1"};  // sda1, dm-1, proc, nvme0n1p1
    inUse.names = {"sdd"};
    struct Case {
        const char* name;
        bool system;
    } cases[] = {
        {"sda", true},   {"sda2", true},  // a partition of a disk in use
        {"sdb", true},   {"sdb1", true},    {"md0", true},  {"dm-1", true}, {"sdc", false},
        {"sdc1", false}, {"dm-2", false},   {"sdd", true},  {"sde", false}, {"sde1", false},
        {"dm-5", false}, {"nvme0n1", true}, {"sdq", false},  // unknown to sysfs
    };
    for (const Case& c : cases) EXPECT_EQ(IsSystemDisk(t, c.name, inUse), c.system) << c.name;
}

// Narrower than the system disk test: sda2 and sdb1 count as system devices there but have no
// holder here, because only the device itself, its partitions and what is stacked on them matter.
TEST(LinuxCatalog, HolderOfWhatAWriteWouldOverwrite) {
    const BlockTopology t = SampleTopology();
    DevicesInUse inUse;
    inUse.devIds = {"8:1", "253:1", "259:1"};  // sda1, dm-1, nvme0n1p1
    inUse.names = {"sdd"};
    // Descriptions are keyed by device number, or by name for uses known only by name. The answer
    // joins the device in use, the place it was reached from and this text. For sdb that is "dm-1
    // on sdb2 is mounted at /", with the md0 in between left out.
    inUse.how = {{"8:1", "mounted at /boot"},
                 {"253:1", "mounted at /"},
                 {"259:1", "the device of /"},
                 {"sdd", "active swap"}};
    struct Case {
        const char* name;
        const char* holder;
    } cases[] = {
        {"sda", "sda1 is mounted at /boot"},
        {"sda2", ""},  // a free partition: its mounted sibling is not overwritten
        {"sdb", "dm-1 on sdb2 is mounted at /"},
        {"sdb2", "dm-1 on sdb2 is mounted at /"},
        {"sdb1", ""},
        {"md0", "dm-1 on md0 is mounted at /"},
        {"sdc", "sdc1 is held by dm-2"},  // stacked but not mounted: still busy
        {"sdd", "sdd is active swap"},
        {"sde", ""},
        {"dm-5", "dm-5 is held by dm-6"},  // a cycle ends
        {"nvme0n1", "nvme0n1p1 is the device of /"},
        {"sdq", ""},  // unknown to sysfs
    };
    for (const Case& c : cases) EXPECT_EQ(FindHolder(t, c.name, inUse), c.holder) << c.name;
    // A use without a recorded description is still named.
    inUse.how.clear();
    // With the descriptions cleared, 8:1 is still listed in devIds, so the answer falls back to a
    // general wording instead of reporting the disk as free.
    EXPECT_EQ(FindHolder(t, "sda", inUse), "sda1 is in use");
}

// The name outranks the removable flag for optical drives and RAM disks: sr0 is a cdrom although
// it is flagged removable. For sda, sdb and mmcblk0 the flag decides.
TEST(LinuxCatalog, PartitionKinds) {
    struct Case {
        const char* disk;
        bool removable;
        LogicalKind kind;
    } cases[] = {
        {"sda", false, LogicalKind::fixed},     {"sdb", true, LogicalKind::removable},
        {"sr0", true, LogicalKind::cdrom},      {"ram0", false, LogicalKind::ramdisk},
        {"zram0", false, LogicalKind::ramdisk}, {"mmcblk0", true, LogicalKind::removable},
    };
    for (const Case& c : cases) EXPECT_EQ(ClassifyPartition(c.disk, c.removable), c.kind) << c.disk;
}

// A sysfs-shaped tree of plain folders and files.
class FakeSysfs {
public:
    explicit FakeSysfs(const std::string& root) : root_(root) {}
    void disk(const std::string& name, const std::string& dev, uint64_t size,
              bool removable = false, std::vector<std::string> holders = {}) {
        fs::path d = fs::path(root_) / "block" / name;
        // Creates the device folder along with "holders". This has to precede the writes, because
        // opening an output file does not create its parent folders.
        fs::create_directories(d / "holders");
        write(d / "dev", dev + "\n");
        write(d / "size", std::to_string(size) + "\n");
        write(d / "removable", removable ? "1\n" : "0\n");
        for (const auto& h : holders) fs::create_directories(d / "holders" / h);
    }
    // A partition is a folder nested inside its disk's folder and marked by a "partition" file. It
    // gets no "removable" file, so that property can only come from the disk.
    void part(const std::string& disk, const std::string& name, const std::string& dev,
              std::vector<std::string> holders = {}) {
        fs::path d = fs::path(root_) / "block" / disk / name;
        fs::create_directories(d / "holders");
        write(d / "dev", dev + "\n");
        write(d / "size", "2048\n");
        write(d / "partition", "1\n");
        for (const auto& h : holders) fs::create_directories(d / "holders" / h);
    }
    // The temporary stream is flushed and closed at the end of the statement, so the catalog finds
    // complete files.
    static void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

private:
    std::string root_;
};

TEST(LinuxCatalog, ReadsDrivesFromSysfsTree) {
    test::TempDir tmp;
    ASSERT_FALSE(tmp.path().empty());
    FakeSysfs sys(tmp.file("sys"));
    // Created out of order on purpose of the check below: sdaa comes first here and must be listed
    // last.
    sys.disk("sdaa", "65:160", 1000);
    sys.disk("sda", "8:0", 1000);
    sys.part("sda", "sda1", "8:1");
    sys.part("sda", "sda2", "8:2", {"dm-0"});
    sys.disk("dm-0", "253:0", 500);
    sys.disk("sdb", "8:16", 1000, true);
    sys.part("sdb", "sdb1", "8:17");
    sys.disk("sdc", "8:32", 1000);
    sys.disk("nvme0n1", "259:0", 1000);
    sys.disk("loop0", "7:0", 0);  // not attached
    sys.disk("loop1", "7:1", 2048);
    sys.disk("zram0", "252:0", 4096);
    sys.disk("ram0", "1:0", 4096);
    sys.disk("sr0", "11:0", 0, true);  // no disc
    FakeSysfs::write(tmp.file("mountinfo"),
                     "27 1 253:0 / / rw - ext4 /dev/mapper/vg-root rw\n"
                     "28 27 0:25 / /tmp rw - tmpfs tmpfs rw\n");
    FakeSysfs::write(tmp.file("swaps"),
                     "Filename Type Size Used Priority\n/dev/sdb1 partition 1024 0 -2\n");

    // The paths replace the real sysfs, mountinfo and swaps. The last argument is the device
    // number of "/". Since 259:0 appears in neither text file, it alone makes nvme0n1 count as in
    // use.
    LinuxDeviceCatalog cat({tmp.file("sys"), tmp.file("mountinfo"), tmp.file("swaps"), "259:0"});

    std::vector<std::string> names, paths;
    for (const auto& d : cat.physicalDrives()) {
        names.push_back(d.name);
        paths.push_back(d.path);
    }
    // loop0 and sr0 drop out with size 0, while zram0 and ram0 drop out despite having a size. The
    // rest follow natural order, not creation order.
    EXPECT_EQ(names,
              (std::vector<std::string>{"dm-0", "loop1", "nvme0n1", "sda", "sdb", "sdc", "sdaa"}));
    EXPECT_EQ(paths.front(), "/dev/dm-0");
    EXPECT_EQ(paths.back(), "/dev/sdaa");

    std::vector<LogicalDrive> parts = cat.logicalDrives();
    // Only sda1, sda2 and sdb1 are partitions; whole devices such as dm-0 and loop1 are not listed
    // here. sdb1 is removable because sdb carries the flag.
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].name, "sda1");
    EXPECT_EQ(parts[0].path, "/dev/sda1");
    EXPECT_EQ(parts[0].kind, LogicalKind::fixed);
    EXPECT_EQ(parts[2].name, "sdb1");
    EXPECT_EQ(parts[2].kind, LogicalKind::removable);

    EXPECT_TRUE(cat.isSystemDevice("sda"));  // its partition carries the mounted LVM volume
    EXPECT_TRUE(cat.isSystemDevice("/dev/sda1"));
    EXPECT_TRUE(cat.isSystemDevice("sdb"));      // swap
    EXPECT_TRUE(cat.isSystemDevice("nvme0n1"));  // the disk of "/"
    EXPECT_FALSE(cat.isSystemDevice("sdc"));
    EXPECT_FALSE(cat.isSystemDevice("loop1"));

    EXPECT_EQ(cat.holder("sda"), "dm-0 on sda2 is mounted at /");
    EXPECT_EQ(cat.holder("/dev/sdb1"), "sdb1 is active swap");
    EXPECT_EQ(cat.holder("nvme0n1"), "nvme0n1 is the device of /");
    EXPECT_EQ(cat.holder("sdc"), "");
}

TEST(LinuxCatalog, OpenRefusesWhatIsNotABlockDevice) {
    test::TempDir tmp;
    FakeSysfs::write(tmp.file("image"), std::string(4096, 'x'));
    LinuxDeviceCatalog cat;
    int err = 0;
    EXPECT_EQ(cat.open(tmp.file("image"), err), nullptr);
    // A regular file opens without trouble by itself, so the refusal must come from checking the
    // file type. The second call must replace this error with its own.
    EXPECT_EQ(err, ENOTBLK);
    EXPECT_EQ(cat.open(tmp.file("missing"), err), nullptr);
    EXPECT_EQ(err, ENOENT);
}

// The real machine, read only: the disk holding "/" is reported as in use.
TEST(LinuxCatalog, DiskOfRootIsSystemDevice) {
    struct stat st {};
    ASSERT_EQ(stat("/", &st), 0);
    // Major 0 marks file systems without a block device of their own, such as overlay or tmpfs, so
    // there is no disk to look for.
    if (major(st.st_dev) == 0) GTEST_SKIP() << "\"/\" is not on a block device";
    std::error_code ec;
    fs::path p = fs::canonical("/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" +
                                   std::to_string(minor(st.st_dev)),
                               ec);
    if (ec) GTEST_SKIP() << "no sysfs entry for the device of \"/\"";
    // The resolved link ends in the partition's folder, for example .../sda/sda1, whose parent is
    // the disk. A device without the "partition" file, such as a device-mapper volume, is already
    // the name to check.
    if (fs::exists(p / "partition")) p = p.parent_path();
    const std::string disk = p.filename().string();

    LinuxDeviceCatalog cat;
    EXPECT_TRUE(cat.isSystemDevice(disk)) << disk;
    std::vector<PhysicalDrive> drives = cat.physicalDrives();
    if (fs::exists("/sys/block/" + disk)) {
        EXPECT_TRUE(std::any_of(drives.begin(), drives.end(), [&](const PhysicalDrive& d) {
            return d.name == disk;
        })) << disk;
    }
    for (const PhysicalDrive& d : drives) {
        EXPECT_EQ(d.path, "/dev/" + d.name);
        // rfind with position 0 tests only the start of the name. "zram0" does not start with
        // "ram", hence the separate check.
        EXPECT_NE(d.name.rfind("ram", 0), 0u) << d.name;
        EXPECT_NE(d.name.rfind("zram", 0), 0u) << d.name;
    }
}

}  // namespace
}  // namespace tsn
