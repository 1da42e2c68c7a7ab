#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "LabTestUtil.h"
#include "lab/AtaDrive.h"

namespace tsn::lab {
namespace {

using test::InstantProfile;
using namespace std::chrono_literals;

TaskFile Ext(uint8_t cmd, uint64_t lba, uint16_t count) {
    TaskFile tf;
    tf.command = cmd;
    tf.device = 0xE0;
    tf.count = static_cast<uint8_t>(count);
    tf.countHob = static_cast<uint8_t>(count >> 8);
    tf.setLba48(lba);
    return tf;
}

TaskFile Lba28(uint8_t cmd, uint32_t lba, uint8_t count) {
    TaskFile tf;
    tf.command = cmd;
    tf.device = 0xE0;
    tf.count = count;
    tf.setLba28(lba);
    return tf;
}

TEST(AtaDrive, IdentifyOfTheDefaultDrive) {
    AtaDrive drive(DefaultProfile());
    const IdentifyBlock id = drive.identify();
    const DriveProfile& p = drive.profile();
    EXPECT_TRUE(id.sealed());
    EXPECT_EQ(id.string(27, 20), p.model + std::string(40 - p.model.size(), ' '));
    EXPECT_EQ(id.string(10, 10), p.serial);
    EXPECT_EQ(id.string(23, 4), p.firmware);
    EXPECT_EQ(id.dwords(60, 2), static_cast<uint64_t>(p.sectors));
    EXPECT_EQ(id.dwords(100, 4), static_cast<uint64_t>(p.sectors));
    EXPECT_EQ(id.word(57) | (id.word(58) << 16), 15603 * 16 * 63);

    struct Bits {
        int word;
        uint16_t mask;
        uint16_t value;
        const char* what;
    };
    const Bits expected[] = {
        {1, 0xFFFF, 15603, "cylinders (7.5 GiB is below the CHS limit)"},
        {3, 0xFFFF, 16, "heads"},
        {6, 0xFFFF, 63, "sectors per track"},
        {21, 0xFFFF, 4096, "buffer in 512-byte units"},
        {49, 0x0300, 0x0300, "LBA and DMA"},
        {53, 0x0006, 0x0006, "words 64-70 and 88 valid"},
        {80, 0x00F0, 0x00F0, "ATA-4..7"},
        {82, 0x0403, 0x0403, "SMART, security, HPA"},
        {83, 0xC600, 0x4600, "AAM, LBA48, bit 14 set"},
        {84, 0xC003, 0x4003, "SMART log and self-test"},
        {85, 0x0403, 0x0401, "SMART and HPA on, security off"},
        {86, 0x0600, 0x0600, "AAM and LBA48 on"},
        {88, 0xFFFF, 0x203F, "UDMA 0-5, mode 5 selected"},
        {94, 0x00FF, 254, "AAM level"},
        {128, 0x000F, 0x0001, "security supported, not enabled, locked or frozen"},
        {217, 0xFFFF, 7200, "rotation rate"},
    };
    for (const Bits& b : expected)
        EXPECT_EQ(id.word(b.word) & b.mask, b.value) << "word " << b.word << ": " << b.what;
    EXPECT_GE(id.word(89), 1) << "erase time";
}

TEST(AtaDrive, IdentifyCapacityWordsFollowTheSize) {
    struct Case {
        int64_t sectors;
        bool lba48;
        uint64_t words60;
        uint64_t words100;
        uint16_t cylinders;
    };
    const Case cases[] = {
        {600'000'000, true, 0x0FFFFFFF, 600'000'000, 16383},  // beyond 28 bits: 60-61 saturate
        {2'000'000, false, 2'000'000, 0, 1984},
        {500, false, 500, 0, 1},                              // tiny: still one cylinder
    };
    for (const Case& c : cases) {
        DriveProfile p = InstantProfile(c.sectors);
        p.lba48 = c.lba48;
        const IdentifyBlock id = AtaDrive(p).identify();
        EXPECT_EQ(id.dwords(60, 2), c.words60) << c.sectors;
        EXPECT_EQ(id.dwords(100, 4), c.words100) << c.sectors;
        EXPECT_EQ((id.word(83) >> 10) & 1, c.lba48 ? 1 : 0) << c.sectors;
        EXPECT_EQ(id.word(1), c.cylinders) << c.sectors;
        EXPECT_TRUE(id.sealed());
    }
}

TEST(AtaDrive, DataPhaseCountsAndAddressing) {
    AtaDrive drive(InstantProfile(1'000'000));
    EXPECT_EQ(drive.dataPhase(Lba28(0x20, 0, 0)).sectors, 256u) << "count 0 is 256";
    EXPECT_EQ(drive.dataPhase(Ext(0x24, 0, 0)).sectors, 65536u) << "EXT count 0 is 65536";
    EXPECT_EQ(drive.dataPhase(Ext(0x34, 999'999, 1)).protocol, AtaProtocol::pioOut);
    EXPECT_EQ(drive.dataPhase(Ext(0x34, 999'999, 2)).sectors, 0u) << "out of range fails before data";
    EXPECT_EQ(drive.dataPhase(Lba28(0x40, 0, 1)).protocol, AtaProtocol::nonData);

    // CHS: cylinder 2, head 3, sector 4 → (2*16+3)*63 + 3.
    std::array<uint8_t, 512> s{};
    s[0] = 0x5A;
    drive.pokeSector((2 * 16 + 3) * 63 + 3, s);
    TaskFile chs;
    chs.command = 0x20;
    chs.count = 1;
    chs.lbaLow = 4;
    chs.lbaMid = 2;
    chs.device = 0xA3;
    std::vector<uint8_t> buf(512);
    ASSERT_TRUE(drive.execute(chs, buf).ok());
    EXPECT_EQ(buf[0], 0x5A);
    chs.lbaLow = 0;  // sector numbers start at 1
    EXPECT_EQ(drive.execute(chs, buf).error, ata::kIdnf);
}

TEST(AtaDrive, ExtCommandsAbortWithoutLba48) {
    DriveProfile p = InstantProfile(1000);
    p.lba48 = false;
    AtaDrive drive(p);
    for (uint8_t op : {0x24, 0x27, 0x34, 0x42}) {
        const AtaOutcome r = drive.execute(Ext(op, 0, 1), {});
        EXPECT_EQ(r.status, 0x51) << int(op);
        EXPECT_EQ(r.error, ata::kAbrt) << int(op);
    }
}

TEST(AtaDrive, WritingAnUnreadableSectorRepairsIt) {
    DriveProfile p = InstantProfile(1000);
    p.defects = {{DefectKind::unc, 100, 103, 0}};
    AtaDrive drive(p);
    std::vector<uint8_t> data(2 * 512, 0);
    ASSERT_TRUE(drive.execute(Lba28(0x30, 101, 2), data).ok());
    EXPECT_FALSE(drive.isUnreadable(101));
    EXPECT_FALSE(drive.isUnreadable(102));
    EXPECT_TRUE(drive.isUnreadable(100));
    EXPECT_TRUE(drive.isUnreadable(103));
    EXPECT_EQ(drive.storedSectors(), 0) << "zero sectors are not stored";
    const AtaOutcome r = drive.execute(Lba28(0x40, 101, 3), {});
    EXPECT_EQ(r.error, ata::kUnc);
    EXPECT_EQ(r.regs.lba28(), 103u);
}

// Filling the drive with one pattern must not cost a copy per sector.
TEST(AtaDrive, MediaKeepsRunsOfEqualSectors) {
    AtaDrive drive(InstantProfile());
    auto sector = [](uint8_t fill) {
        std::array<uint8_t, 512> s;
        s.fill(fill);
        return s;
    };
    std::vector<uint8_t> block(256 * 512, 0xA5);
    for (uint32_t lba = 0; lba < 390 * 256; lba += 256) ASSERT_TRUE(drive.execute(Lba28(0x30, lba, 0), block).ok());
    EXPECT_EQ(drive.mediaExtents(), 1u);
    EXPECT_EQ(drive.storedSectors(), 390 * 256);

    std::vector<uint8_t> two(1024, 0xB1);
    std::fill(two.begin() + 512, two.end(), 0xC2);
    drive.execute(Lba28(0x30, 500, 2), two);
    EXPECT_EQ(drive.mediaExtents(), 4u);
    EXPECT_EQ(drive.peekSector(499), sector(0xA5));
    EXPECT_EQ(drive.peekSector(500), sector(0xB1));
    EXPECT_EQ(drive.peekSector(501), sector(0xC2));
    EXPECT_EQ(drive.peekSector(502), sector(0xA5));

    drive.execute(Lba28(0x30, 500, 2), std::span(block).first(1024));
    EXPECT_EQ(drive.mediaExtents(), 1u) << "rewriting the pattern joins the runs again";

    std::vector<uint8_t> zeros(10 * 512, 0);
    drive.execute(Lba28(0x30, 0, 10), zeros);
    EXPECT_EQ(drive.storedSectors(), 390 * 256 - 10);
    EXPECT_EQ(drive.peekSector(9), sector(0));
    EXPECT_EQ(drive.peekSector(10), sector(0xA5));
    EXPECT_EQ(drive.peekSector(390 * 256), sector(0));
}

TEST(AtaDrive, SetTransferMode) {
    struct Case {
        uint8_t mode;
        bool accepted;
        uint16_t word88;
        uint16_t word63;
    };
    const Case cases[] = {
        {0x0C, true, 0x203F, 0x0007},   // PIO 4 leaves the DMA selection alone
        {0x44, true, 0x103F, 0x0007},   // UDMA 4
        {0x45, true, 0x203F, 0x0007},   // UDMA 5, the fastest this drive has
        {0x46, false, 0x203F, 0x0007},  // UDMA 6 is beyond it
        {0x22, true, 0x003F, 0x0407},   // multiword DMA 2 replaces UDMA
        {0x0D, false, 0x203F, 0x0007},  // PIO 5 does not exist
        {0x10, false, 0x203F, 0x0007},
    };
    for (const Case& c : cases) {
        AtaDrive drive(InstantProfile());
        TaskFile tf = Lba28(0xEF, 0, c.mode);
        tf.features = 0x03;
        const AtaOutcome r = drive.execute(tf, {});
        EXPECT_EQ(r.ok(), c.accepted) << std::hex << int(c.mode);
        EXPECT_EQ(r.error, c.accepted ? 0 : ata::kAbrt);
        EXPECT_EQ(drive.identify().word(88), c.word88) << std::hex << int(c.mode);
        EXPECT_EQ(drive.identify().word(63), c.word63) << std::hex << int(c.mode);
    }
}

// Modelled time only: execute() reports latency, nobody waits for it.
class Latency : public ::testing::Test {
protected:
    static DriveProfile Profile() {
        DriveProfile p = InstantProfile(10'000'000);
        p.rpm = 7200;
        p.latency = {0.1, 1.0, 15.0, 100.0, 50.0, 10, 500.0, 10.0};
        p.defects = {{DefectKind::slow, 5'000'000, 5'000'001, 120}, {DefectKind::dip, 2'000'000, 2'999'999, 3},
                     {DefectKind::unc, 7'000'000, 7'000'000, 0}};
        return p;
    }
    double verifyMs(uint64_t lba, uint16_t count = 256) {
        return std::chrono::duration<double, std::milli>(drive.execute(Ext(0x42, lba, count), {}).latency).count();
    }
    AtaDrive drive{Profile()};
};

TEST_F(Latency, SequentialBlocksFollowTheZones) {
    verifyMs(0);  // park the head
    const double outer = verifyMs(256);
    verifyMs(9'999'000 - 256);
    const double inner = verifyMs(9'999'000);
    // 128 KiB at 100 MB/s vs 50 MB/s, plus the same overhead.
    EXPECT_NEAR(outer, 0.1 + 131072 / 100e3, 0.01);
    EXPECT_NEAR(inner, 0.1 + 131072 / 50e3, 0.01);
    EXPECT_NEAR(drive.mediaRate(1'999'999), 100 - 50.0 / 9, 1e-9) << "second of ten zones";
}

TEST_F(Latency, SeeksCostMoreWithDistance) {
    verifyMs(0);
    const double sequential = verifyMs(256);
    const double near = verifyMs(20'000);
    verifyMs(0);
    const double far = verifyMs(9'000'000);
    EXPECT_GT(near, sequential + 1.0 + 4.0) << "track seek plus half a turn";
    EXPECT_GT(far, near + 10.0);
}

TEST_F(Latency, DefectsAddTime) {
    EXPECT_NEAR(drive.mediaRate(2'500'000), (100 - 50 * 2.0 / 9) * 0.97, 1e-9) << "3% dip in zone 2";
    EXPECT_NEAR(drive.mediaRate(3'000'000), 100 - 50 * 3.0 / 9, 1e-9) << "dip ends with its range";

    verifyMs(5'000'000 - 256);
    const double slow = verifyMs(5'000'000);
    const double next = verifyMs(5'000'256);
    EXPECT_NEAR(slow - next, 240.0, 0.01) << "two slow sectors of 120 ms";

    verifyMs(7'000'000 - 256);
    const AtaOutcome r = drive.execute(Ext(0x42, 7'000'000, 256), {});
    EXPECT_EQ(r.error, ata::kUnc);
    EXPECT_GT(r.latency, 500ms) << "retries before giving up";

    drive.setLatencyScale(0);
    EXPECT_EQ(verifyMs(5'000'000), 0.0);
}

}  // namespace
}  // namespace tsn::lab
