/*
 * Checks that a simulated lab's drives are listed, opened and accessed like real block devices.
 * The fixture builds one lab with a catalog on top of it, and each test gets fresh copies of both.
 * Tests open devices by short name, then send SCSI commands or read and write by byte offset.
 * Results are checked against the partition table on the disk, against a second handle, or against
 * the lab's own drive object.
 */
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "LabTestUtil.h"
#include "ScsiTestUtil.h"
#include "lab/Lab.h"
#include "lab/LabCatalog.h"

namespace tsn::lab {
namespace {

using namespace test;

// Reads a little-endian field byte by byte, so alignment and host byte order don't matter: 00 08
// 00 00 gives 2048. The top byte is widened first because shifting it as an int could reach the
// sign bit.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

class LabCatalogTest : public ::testing::Test {
protected:
    std::unique_ptr<Lab> lab = Lab::create(InstantProfile());
    // Built from *lab, so lab has to stay declared above it: members are constructed in
    // declaration order and destroyed in reverse.
    LabCatalog catalog{*lab};

    // A failed open is recorded with its errno but does not end the test, and the null pointer is
    // still returned.
    std::unique_ptr<BlockDevice> open(const std::string& name) {
        int err = 0;
        auto dev = catalog.open(LabCatalog::kPathPrefix + name, err);
        EXPECT_NE(dev, nullptr) << name << ": errno " << err;
        return dev;
    }
};

TEST_F(LabCatalogTest, DevicesInOrder) {
    const auto physical = catalog.physicalDrives();
    ASSERT_EQ(physical.size(), 4u);
    const char* names[] = {"lab0", "lab1", "lab2", "lab3"};
    for (size_t i = 0; i < physical.size(); ++i) {
        EXPECT_EQ(physical[i].name, names[i]);
        EXPECT_EQ(physical[i].path, std::string("lab:/dev/") + names[i]);
    }
    const auto logical = catalog.logicalDrives();
    ASSERT_EQ(logical.size(), 3u);
    EXPECT_EQ(logical[0].name, "lab0p1");
    EXPECT_EQ(logical[0].kind, LogicalKind::fixed);
    EXPECT_EQ(logical[1].name, "lab0p2");
    EXPECT_EQ(logical[1].kind, LogicalKind::fixed);
    EXPECT_EQ(logical[2].name, "lab3p1");
    EXPECT_EQ(logical[2].kind, LogicalKind::removable);
    EXPECT_EQ(logical[2].path, "lab:/dev/lab3p1");

    for (const char* n : {"lab0", "lab0p1", "lab0p2", "lab:/dev/lab0p2"})
        EXPECT_TRUE(catalog.isSystemDevice(n)) << n;
    // The bare "lab" is a prefix of the system names and must not match.
    for (const char* n : {"lab1", "lab3", "lab3p1", "lab2", "lab"})
        EXPECT_FALSE(catalog.isSystemDevice(n)) << n;

    int err = 0;
    // lab2 is listed as a physical drive, yet opening it reports a missing medium rather than an
    // unknown device.
    EXPECT_EQ(catalog.open("lab:/dev/lab2", err), nullptr);
    EXPECT_EQ(err, ENOMEDIUM);
    // Cleared so that the next check cannot pass on the error left by the previous open.
    err = 0;
    EXPECT_EQ(catalog.open("/dev/sda", err), nullptr);
    EXPECT_EQ(err, ENOENT);
}

TEST_F(LabCatalogTest, DevicesAnswerAsTheirKind) {
    struct Case {
        const char* name;
        const char* vendorProduct;
        bool removable;
        bool passThrough;
    } cases[] = {
        {"lab0", "ATA     TESSLAB SYS-64 S", false, true},
        {"lab1", "ATA     TESSLAB TEST UNI", false, true},
        {"lab3", "TESSLAB Pocket Flash 8G ", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto dev = open(c.name);
        ASSERT_NE(dev, nullptr);
        std::array<uint8_t, 36> inq{};
        ASSERT_EQ(dev->sgIo(Cdb({0x12, 0, 0, 0, 36, 0}, inq)).scsiStatus, 0);
        // Bytes 8-15 hold the vendor and 16-31 the product, so longer names are cut at 16
        // characters, as in "TESSLAB TEST UNI".
        EXPECT_EQ(std::string(inq.begin() + 8, inq.begin() + 32), c.vendorProduct);

        TaskFile tf;
        tf.command = 0xE5;  // CHECK POWER MODE
        const SgResult r = dev->sgIo(PassThrough16(tf, kNonData, 0, false));
        // Status 2 is CHECK CONDITION: the flash drive rejects the ATA pass-through command.
        EXPECT_EQ(r.scsiStatus, c.passThrough ? 0 : 2);

        BlockGeometry g;
        int err = 0;
        ASSERT_TRUE(dev->geometry(g, err));
        EXPECT_EQ(g.removable, c.removable);
    }
}

TEST_F(LabCatalogTest, PartitionTablesMatchTheList) {
    struct Disk {
        const char* name;
        uint64_t sizeBytes;
        std::vector<std::string> parts;
    } disks[] = {
        {"lab0", uint64_t(LabCatalog::kSystemSectors) * 512, {"lab0p1", "lab0p2"}},
        {"lab3", uint64_t(LabCatalog::kFlashSectors) * 512, {"lab3p1"}},
    };
    for (const Disk& d : disks) {
        SCOPED_TRACE(d.name);
        auto disk = open(d.name);
        ASSERT_NE(disk, nullptr);
        BlockGeometry g;
        int err = 0;
        ASSERT_TRUE(disk->geometry(g, err));
        EXPECT_EQ(g.sizeBytes, d.sizeBytes);

        std::array<uint8_t, 512> mbr{};
        ASSERT_EQ(disk->readAt(mbr.data(), 512, 0, err), 512);
        EXPECT_EQ(mbr[510], 0x55);
        EXPECT_EQ(mbr[511], 0xAA);
        uint64_t end = 0;
        for (size_t i = 0; i < d.parts.size(); ++i) {
            // Partition entries start at byte 446 and take 16 bytes each, with the type at offset
            // 4, the first sector at 8 and the sector count at 12.
            const uint8_t* e = mbr.data() + 446 + 16 * i;
            const uint32_t first = Le32(e + 8), sectors = Le32(e + 12);
            EXPECT_NE(e[4], 0);
            // end is the exclusive byte end of the previous partition, so a partition may start
            // right where the last one stopped but not overlap it.
            EXPECT_GE(first, end / 512);
            end = (uint64_t(first) + sectors) * 512;
            EXPECT_LE(end, d.sizeBytes);

            // The partition opens as a window that starts at its first sector.
            auto part = open(d.parts[i]);
            ASSERT_NE(part, nullptr);
            BlockGeometry pg;
            ASSERT_TRUE(part->geometry(pg, err));
            EXPECT_EQ(pg.sizeBytes, uint64_t(sectors) * 512);
            std::array<uint8_t, 512> stamp;
            // A different fill per partition, 0xA0 then 0xA1, so a window onto the wrong partition
            // shows up.
            stamp.fill(static_cast<uint8_t>(0xA0 + i));
            ASSERT_EQ(part->writeAt(stamp.data(), 512, 0, err), 512);
            std::array<uint8_t, 512> back{};
            ASSERT_EQ(disk->readAt(back.data(), 512, int64_t(first) * 512, err), 512);
            EXPECT_EQ(back, stamp);
            // Reading exactly at the partition's end returns 0 bytes, not an error, even where the
            // disk itself continues.
            EXPECT_EQ(part->readAt(back.data(), 512, int64_t(sectors) * 512, err), 0);
        }
        EXPECT_EQ(Le32(mbr.data() + 446 + 16 * d.parts.size() + 12), 0u);  // no more entries
    }
}

TEST_F(LabCatalogTest, TestDriveIsTheIdeChannelsDrive) {
    auto dev = open("lab1");
    ASSERT_NE(dev, nullptr);
    std::array<uint8_t, 512> out;
    out.fill(0x3C);
    int err = 0;
    // Byte offset 4096 * 512 is sector 4096, the one peeked at below.
    ASSERT_EQ(dev->writeAt(out.data(), 512, 4096 * 512, err), 512);
    EXPECT_EQ(lab->drive().peekSector(4096), out);
    EXPECT_EQ(lab->secondary().drive(0)->peekSector(4096), out);

    // And the other way round: a sector the drive loses fails an API read.
    lab->drive().markUnreadable(8000, 8000);
    std::array<uint8_t, 512> in{};
    EXPECT_EQ(dev->readAt(in.data(), 512, 8000 * 512, err), -1);
    EXPECT_EQ(err, EIO);
}

TEST_F(LabCatalogTest, MediaOutliveHandles) {
    std::array<uint8_t, 512> out;
    out.fill(0x77);
    int err = 0;
    for (const char* name : {"lab0", "lab3"}) {
        SCOPED_TRACE(name);
        // The temporary handle is destroyed at the end of this statement, so the read below goes
        // through a new one.
        ASSERT_EQ(open(name)->writeAt(out.data(), 512, 123 * 512, err), 512);
        std::array<uint8_t, 512> in{};
        ASSERT_EQ(open(name)->readAt(in.data(), 512, 123 * 512, err), 512);
        EXPECT_EQ(in, out);
    }
}

TEST_F(LabCatalogTest, FixedSenseKnobReachesNewBridges) {
    // Set before the open, since the test covers a device opened afterwards.
    catalog.setFixedSenseOnError(true);
    auto dev = open("lab1");
    TaskFile tf;
    tf.command = 0x99;  // the drive aborts it
    const SgResult r = dev->sgIo(PassThrough16(tf, kNonData, 0, false));
    EXPECT_EQ(r.scsiStatus, 2);
    // 0xF0 is fixed-format sense (0x70) with the valid bit (0x80) set; byte 3 then carries the ATA
    // error register.
    EXPECT_EQ(r.sense[0], 0xF0);
    EXPECT_EQ(r.sense[3], ata::kErrAbrt);
}

}  // namespace
}  // namespace tsn::lab
