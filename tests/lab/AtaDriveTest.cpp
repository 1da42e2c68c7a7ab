/*
 * Drives a simulated ATA disk in process: a test fills a TaskFile, hands it to execute() with a
 * data buffer, and checks the returned status, error, registers and modelled latency. State that
 * the command leaves behind is read back through identify(), smartData(), peekSector(),
 * isUnreadable() and mediaRate(). Many tests are tables of steps played against one drive, so a
 * row's expected values depend on the rows before it and reordering them changes the results. Time
 * is computed, not slept; latency tests first place the head with one command and then measure the
 * next, and the rotation tests supply their own clock.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <vector>

#include "LabTestUtil.h"
#include "lab/AtaDrive.h"

namespace tsn::lab {
namespace {

using test::InstantProfile;
using namespace std::chrono_literals;

// Builds a 48-bit command. The sector count is split over the current and the previous (HOB)
// register: 256 becomes count 0 and countHob 1, while 0 in both stands for 65536 sectors. Bit 6 of
// device 0xE0 selects LBA addressing.
TaskFile Ext(uint8_t cmd, uint64_t lba, uint16_t count) {
    TaskFile tf;
    tf.command = cmd;
    tf.device = 0xE0;
    tf.count = static_cast<uint8_t>(count);
    tf.countHob = static_cast<uint8_t>(count >> 8);
    tf.setLba48(lba);
    return tf;
}

// Builds a 28-bit command. The count register has eight bits, so callers ask for 256 sectors by
// passing 0. SET FEATURES tests use the same helper, with the subcommand in features and its
// argument in count.
TaskFile Lba28(uint8_t cmd, uint32_t lba, uint8_t count, uint8_t features = 0) {
    TaskFile tf;
    tf.command = cmd;
    tf.device = 0xE0;
    tf.count = count;
    tf.features = features;
    tf.setLba28(lba);
    return tf;
}

// test::Pattern as bytes, the way they travel on the data port.
std::vector<uint8_t> Sectors(uint64_t lba, size_t n) {
    // Each word is sent low byte first, so 0x1234 becomes 34 12. Buffers compared with drive data
    // must keep this order.
    const std::vector<uint16_t> words = test::Pattern(lba, n);
    std::vector<uint8_t> bytes;
    for (uint16_t w : words) {
        bytes.push_back(static_cast<uint8_t>(w));
        bytes.push_back(static_cast<uint8_t>(w >> 8));
    }
    return bytes;
}

// Looks an attribute up by id. A missing id is recorded as a non-fatal failure, so the 0 returned
// afterwards cannot let a test pass that expects a zero count.
uint64_t SmartRaw(AtaDrive& drive, uint8_t id) {
    for (const SmartAttributeEntry& a : drive.smartData().attributes)
        if (a.id == id) return a.raw.get();
    ADD_FAILURE() << "no attribute " << int(id);
    return 0;
}

TEST(AtaDrive, IdentifyOfTheDefaultDrive) {
    AtaDrive drive(DefaultProfile());
    const IdentifyBlock id = drive.identify();
    const DriveProfile& p = drive.profile();
    EXPECT_TRUE(id.sealed());
    // The model field is 20 words, 40 characters, padded with spaces on the right. A model longer
    // than 40 characters would wrap the unsigned subtraction.
    EXPECT_EQ(id.string(27, 20), p.model + std::string(40 - p.model.size(), ' '));
    // Serial and firmware are compared without padding, so the default profile has to fill its 20
    // and 8 characters exactly.
    EXPECT_EQ(id.string(10, 10), p.serial);
    EXPECT_EQ(id.string(23, 4), p.firmware);
    EXPECT_EQ(id.dwords(60, 2), static_cast<uint64_t>(p.sectors));
    EXPECT_EQ(id.dwords(100, 4), static_cast<uint64_t>(p.sectors));
    // Words 57-58 hold the capacity reachable through CHS, low word first: 15603 * 16 * 63 =
    // 15,727,824 sectors. Whole cylinders only, so it can be below the LBA capacity.
    EXPECT_EQ(id.word(57) | (id.word(58) << 16), 15603 * 16 * 63);

    // One masked check on an IDENTIFY word. Bits outside the mask are not tested and may change
    // freely.
    struct Bits {
        int word;
        uint16_t mask;
        uint16_t value;
        const char* what;
    };
    // Where a word carries both support and selection, the value shows the two halves: in word 88
    // the low byte 0x3F offers modes 0 to 5 and the high byte 0x20 has bit 5 set for the selected
    // mode. For word 83 the mask 0xC600 also demands that bit 15 is clear, since 01 in the top two
    // bits marks the word as valid.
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
    // Only a lower bound: 0 in this word means that no erase time is specified.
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
    // Cylinders are sectors / (16 * 63), rounded down and kept between 1 and 16383. 2,000,000 /
    // 1008 gives 1984, 500 / 1008 would give 0 and is raised to 1, and 600,000,000 / 1008 is cut
    // to 16383. Without LBA48 the 48-bit capacity in words 100-103 stays 0.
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

// dataPhase() tells the host the direction and amount of data before execute() runs, so it has to
// apply the same count and range rules as the command itself.
TEST(AtaDrive, DataPhaseCountsAndAddressing) {
    AtaDrive drive(InstantProfile(1'000'000));
    EXPECT_EQ(drive.dataPhase(Lba28(0x20, 0, 0)).sectors, 256u) << "count 0 is 256";
    EXPECT_EQ(drive.dataPhase(Ext(0x24, 0, 0)).sectors, 65536u) << "EXT count 0 is 65536";
    // LBA 999,999 is the last sector of this drive. One sector fits there; a count of 2 would end
    // one past the capacity, so no data is asked for.
    EXPECT_EQ(drive.dataPhase(Ext(0x34, 999'999, 1)).protocol, AtaProtocol::pioOut);
    EXPECT_EQ(drive.dataPhase(Ext(0x34, 999'999, 2)).sectors, 0u) << "out of range fails before data";
    EXPECT_EQ(drive.dataPhase(Lba28(0x40, 0, 1)).protocol, AtaProtocol::nonData);

    // CHS: cylinder 2, head 3, sector 4 → (2*16+3)*63 + 3.
    std::array<uint8_t, 512> s{};
    // A marker byte, because unwritten sectors read as zeros and a wrong address would otherwise
    // look right. The position works out to 35 * 63 + 3 = 2208.
    s[0] = 0x5A;
    drive.pokeSector((2 * 16 + 3) * 63 + 3, s);
    TaskFile chs;
    chs.command = 0x20;
    chs.count = 1;
    chs.lbaLow = 4;
    chs.lbaMid = 2;
    // Bit 6 is clear, which selects CHS addressing, and the low four bits carry head 3. The
    // cylinder's low byte travels in lbaMid.
    chs.device = 0xA3;
    std::vector<uint8_t> buf(512);
    ASSERT_TRUE(drive.execute(chs, buf).ok());
    EXPECT_EQ(buf[0], 0x5A);
    chs.lbaLow = 0;  // sector numbers start at 1
    EXPECT_EQ(drive.execute(chs, buf).error, ata::kErrIdnf);
}

TEST(AtaDrive, ExtCommandsAbortWithoutLba48) {
    DriveProfile p = InstantProfile(1000);
    p.lba48 = false;
    AtaDrive drive(p);
    // These are READ SECTORS, READ NATIVE MAX ADDRESS, WRITE SECTORS and READ VERIFY SECTORS in
    // their EXT forms. An empty buffer will do even for the read and the write, since the abort
    // comes before any data phase.
    for (uint8_t op : {0x24, 0x27, 0x34, 0x42}) {
        const AtaOutcome r = drive.execute(Ext(op, 0, 1), {});
        // 0x51 is ready (0x40), seek complete (0x10) and error (0x01).
        EXPECT_EQ(r.status, 0x51) << int(op);
        EXPECT_EQ(r.error, ata::kErrAbrt) << int(op);
    }
}

TEST(AtaDrive, WritingAnUnreadableSectorRepairsIt) {
    DriveProfile p = InstantProfile(1000);
    // Both ends of a defect range are included: sectors 100 to 103 are bad. The write below covers
    // 101 and 102 only, so the range must be split, leaving a bad sector on either side.
    p.defects = {{DefectKind::unc, 100, 103, 0}};
    AtaDrive drive(p);
    // Zeros on purpose: a blank sector takes no storage, yet writing it must still clear the
    // unreadable mark.
    std::vector<uint8_t> data(2 * 512, 0);
    ASSERT_TRUE(drive.execute(Lba28(0x30, 101, 2), data).ok());
    EXPECT_FALSE(drive.isUnreadable(101));
    EXPECT_FALSE(drive.isUnreadable(102));
    EXPECT_TRUE(drive.isUnreadable(100));
    EXPECT_TRUE(drive.isUnreadable(103));
    EXPECT_EQ(drive.storedSectors(), 0) << "zero sectors are not stored";
    // The verify passes the two repaired sectors and stops at 103, and the registers must name
    // that sector, not the start of the command.
    const AtaOutcome r = drive.execute(Lba28(0x40, 101, 3), {});
    EXPECT_EQ(r.error, ata::kErrUnc);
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
    // Count 0 transfers 256 sectors, which matches both the step of the loop and the size of the
    // block. The 390 writes cover LBA 0 to 99,839 and must merge into one extent.
    for (uint32_t lba = 0; lba < 390 * 256; lba += 256) ASSERT_TRUE(drive.execute(Lba28(0x30, lba, 0), block).ok());
    EXPECT_EQ(drive.mediaExtents(), 1u);
    EXPECT_EQ(drive.storedSectors(), 390 * 256);

    std::vector<uint8_t> two(1024, 0xB1);
    std::fill(two.begin() + 512, two.end(), 0xC2);
    drive.execute(Lba28(0x30, 500, 2), two);
    // The run is split into 0-499 (A5), 500 (B1), 501 (C2) and 502-99,839 (A5).
    EXPECT_EQ(drive.mediaExtents(), 4u);
    EXPECT_EQ(drive.peekSector(499), sector(0xA5));
    EXPECT_EQ(drive.peekSector(500), sector(0xB1));
    EXPECT_EQ(drive.peekSector(501), sector(0xC2));
    EXPECT_EQ(drive.peekSector(502), sector(0xA5));

    drive.execute(Lba28(0x30, 500, 2), std::span(block).first(1024));
    EXPECT_EQ(drive.mediaExtents(), 1u) << "rewriting the pattern joins the runs again";

    std::vector<uint8_t> zeros(10 * 512, 0);
    drive.execute(Lba28(0x30, 0, 10), zeros);
    // Writing zeros takes sectors out of the store instead of adding a run of blanks: 99,840 - 10
    // = 99,830 remain.
    EXPECT_EQ(drive.storedSectors(), 390 * 256 - 10);
    EXPECT_EQ(drive.peekSector(9), sector(0));
    EXPECT_EQ(drive.peekSector(10), sector(0xA5));
    EXPECT_EQ(drive.peekSector(390 * 256), sector(0));
}

TEST(AtaDrive, SetTransferMode) {
    // One SET TRANSFER MODE request and the selection IDENTIFY must show afterwards. The mode byte
    // holds the transfer type in its upper five bits and the mode number in the lower three, so
    // 0x44 is type 01000, UDMA, with mode 4.
    struct Case {
        uint8_t mode;
        bool accepted;
        uint16_t word88;
        uint16_t word63;
    };
    // At most one DMA mode is selected across words 63 and 88. Choosing multiword 2 sets bit 10 in
    // word 63 (0x0407) and clears the high byte of word 88 (0x003F). A refused request keeps the
    // UDMA 5 selection.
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
        // A new drive for each case, so that it starts from the default UDMA 5 and a refused mode
        // can be told from one that was never changed.
        AtaDrive drive(InstantProfile());
        // The mode travels in the count register; features names the subcommand.
        TaskFile tf = Lba28(0xEF, 0, c.mode);
        tf.features = 0x03;
        const AtaOutcome r = drive.execute(tf, {});
        EXPECT_EQ(r.ok(), c.accepted) << std::hex << int(c.mode);
        EXPECT_EQ(r.error, c.accepted ? 0 : ata::kErrAbrt);
        EXPECT_EQ(drive.identify().word(88), c.word88) << std::hex << int(c.mode);
        EXPECT_EQ(drive.identify().word(63), c.word63) << std::hex << int(c.mode);
    }
}

// Modelled time only: execute() reports latency, nobody waits for it.
class Latency : public ::testing::Test {
protected:
    // Round numbers make the expected times easy to work out: 0.1 ms overhead, 1 ms for a track
    // seek, 100 MB/s falling to 50 MB/s over ten zones of a million sectors, and 500 ms of retries
    // on a bad sector. The parameters are given by position, so their order must follow the
    // struct.
    static DriveProfile Profile() {
        DriveProfile p = InstantProfile(10'000'000);
        p.rpm = 7200;
        p.latency = {0.1, 1.0, 15.0, 100.0, 50.0, 10, 500.0, 10.0};
        // The last field depends on the kind of defect: for slow it is extra milliseconds per
        // sector, for dip the percentage taken off the media rate.
        p.defects = {{DefectKind::slow, 5'000'000, 5'000'001, 120}, {DefectKind::dip, 2'000'000, 2'999'999, 3},
                     {DefectKind::unc, 7'000'000, 7'000'000, 0}};
        return p;
    }
    // Returns the modelled time of one READ VERIFY in milliseconds and drops any error. It also
    // moves the head, so each call sets the starting point of the next one, and calls whose result
    // is ignored are there for that purpose.
    double verifyMs(uint64_t lba, uint16_t count = 256) {
        return std::chrono::duration<double, std::milli>(drive.execute(Ext(0x42, lba, count), {}).latency).count();
    }
    AtaDrive drive{Profile()};
};

TEST_F(Latency, SequentialBlocksFollowTheZones) {
    verifyMs(0);  // park the head
    const double outer = verifyMs(256);
    // Ends exactly where the measured block starts, so that block needs no seek and its time is
    // overhead plus transfer. At 50 MB/s, 128 KiB take about 2.62 ms, against 1.31 ms at the outer
    // edge.
    verifyMs(9'999'000 - 256);
    const double inner = verifyMs(9'999'000);
    // 128 KiB at 100 MB/s vs 50 MB/s, plus the same overhead.
    EXPECT_NEAR(outer, 0.1 + 131072 / 100e3, 0.01);
    EXPECT_NEAR(inner, 0.1 + 131072 / 50e3, 0.01);
    // Zones are counted from 0 and the rate drops by 50 / 9 MB/s with each one, so LBA 1,999,999
    // in zone 1 gets about 94.4 MB/s.
    EXPECT_NEAR(drive.mediaRate(1'999'999), 100 - 50.0 / 9, 1e-9) << "second of ten zones";
}

TEST_F(Latency, SeeksCostMoreWithDistance) {
    verifyMs(0);
    const double sequential = verifyMs(256);
    const double near = verifyMs(20'000);
    // Brings the head back to the start, so that the long seek is measured over nearly the whole
    // surface.
    verifyMs(0);
    const double far = verifyMs(9'000'000);
    // Half a turn at 7200 rpm is 4.17 ms; 4.0 leaves a little slack.
    EXPECT_GT(near, sequential + 1.0 + 4.0) << "track seek plus half a turn";
    // The innermost zone's slower transfer explains only about 1.3 ms of the difference, so a
    // margin of 10 ms has to come from the seek curve.
    EXPECT_GT(far, near + 10.0);
}

TEST_F(Latency, DefectsAddTime) {
    // Zone 2 runs at about 88.9 MB/s, and the dip takes 3% of that rate, not of the outermost one:
    // about 86.2 MB/s.
    EXPECT_NEAR(drive.mediaRate(2'500'000), (100 - 50 * 2.0 / 9) * 0.97, 1e-9) << "3% dip in zone 2";
    EXPECT_NEAR(drive.mediaRate(3'000'000), 100 - 50 * 3.0 / 9, 1e-9) << "dip ends with its range";

    verifyMs(5'000'000 - 256);
    const double slow = verifyMs(5'000'000);
    const double next = verifyMs(5'000'256);
    // Both blocks are sequential and lie in the same zone, so the subtraction cancels overhead and
    // transfer and leaves 2 * 120 ms.
    EXPECT_NEAR(slow - next, 240.0, 0.01) << "two slow sectors of 120 ms";

    verifyMs(7'000'000 - 256);
    const AtaOutcome r = drive.execute(Ext(0x42, 7'000'000, 256), {});
    EXPECT_EQ(r.error, ata::kErrUnc);
    EXPECT_GT(r.latency, 500ms) << "retries before giving up";

    // A scale of 0 must silence defects as well as seeks and transfers, hence the exact comparison
    // on a block known to hold slow sectors.
    drive.setLatencyScale(0);
    EXPECT_EQ(verifyMs(5'000'000), 0.0);
}

// A busy range costs its time once per command that gets to it, then the
// command ends as it would have. Two drives run the same commands, one of
// them without the busy ranges: the difference is the busy time alone.
TEST(AtaDrive, BusyRangesDelayEveryCommandThatGetsThere) {
    // Placed below the busy ranges, so that a read can fail before it gets to them.
    constexpr int64_t kUnc = 480;
    const std::vector<DefectRange> busy = {{DefectKind::busy, 500, 502, 2000}, {DefectKind::busy, 600, 600, 500}};
    // extraMs is the busy time at scale 1. Rows without an error rely on the default of 0.
    struct Step {
        const char* what;
        uint8_t command;
        uint32_t lba;
        uint16_t count;
        double extraMs;
        uint8_t error = 0;
    };
    // A range is charged once however many of its sectors are touched: the write of 495-504
    // crosses three busy sectors and costs 2000 ms, not 6000. The verify of 490-689 meets both
    // ranges, 2000 + 500. The failing read starts at 475 and stops at 480, before sector 500.
    const Step steps[] = {
        {"SEEK into the range", 0x70, 501, 1, 2000},
        {"SEEK next to it", 0x70, 503, 1, 0},
        {"READ SECTORS ending on its first sector", 0x20, 490, 11, 2000},
        {"READ SECTORS ending just before it", 0x20, 490, 10, 0},
        {"READ VERIFY SECTORS from its last sector", 0x40, 502, 4, 2000},
        {"READ VERIFY SECTORS right after it", 0x40, 503, 4, 0},
        {"WRITE SECTORS across it", 0x30, 495, 10, 2000},
        {"WRITE SECTORS before it", 0x30, 485, 10, 0},
        {"READ SECTORS EXT", 0x24, 500, 1, 2000},
        {"READ VERIFY SECTORS EXT over both ranges: each once", 0x42, 490, 200, 2500},
        {"WRITE SECTORS EXT", 0x34, 600, 1, 500},
        {"WRITE SECTORS EXT beside it", 0x34, 601, 1, 0},
        {"READ LONG of a busy sector", 0x22, 502, 1, 2000},
        {"READ LONG beside it", 0x22, 499, 1, 0},
        {"WRITE LONG of a busy sector", 0x32, 500, 1, 2000},
        {"WRITE LONG beside it", 0x32, 503, 1, 0},
        {"a read that stops on an earlier bad sector never gets there", 0x20, kUnc - 5, 40, 0, ata::kErrUnc},
        {"a seek out of the drive", 0x70, 1'000'000, 1, 0, ata::kErrIdnf},
    };
    // The busy time has to follow the latency scale like the rest of the model: at 0.25 the 2000
    // ms become 500.
    for (const double scale : {1.0, 0.25}) {
        SCOPED_TRACE(scale);
        DriveProfile p = InstantProfile(1'000'000);
        // Realistic default timings instead of instant ones, so the test would notice if busy time
        // replaced the ordinary latency or changed the head movement.
        p.latency = LatencyParams{};
        p.rpm = 7200;
        p.defects = {{DefectKind::unc, kUnc, kUnc, 0}};
        // Built before the busy ranges join the profile. The bad sector is already in it, so both
        // drives fail at the same place.
        AtaDrive plain(p);
        p.defects.insert(p.defects.end(), busy.begin(), busy.end());
        AtaDrive hung(p);
        for (AtaDrive* d : {&plain, &hung}) d->setLatencyScale(scale);
        for (const Step& s : steps) {
            SCOPED_TRACE(s.what);
            const bool ext = s.command == 0x24 || s.command == 0x34 || s.command == 0x42;
            const TaskFile tf = ext ? Ext(s.command, s.lba, s.count)
                                    : Lba28(s.command, s.lba, static_cast<uint8_t>(s.count));
            // One size serves both drives, because busy ranges must not change the data phase.
            // Commands without data get empty buffers.
            std::vector<uint8_t> a(hung.dataPhase(tf).bytes()), b(a.size());
            const AtaOutcome with = hung.execute(tf, a), without = plain.execute(tf, b);
            EXPECT_EQ(with.error, s.error);
            EXPECT_EQ(with.status, without.status);
            EXPECT_EQ(with.sectorsDone, without.sectorsDone);
            // The head must end in the same place on both drives, or the next step would start
            // from different seeks and its latency difference would no longer be busy time alone.
            EXPECT_EQ(hung.headPosition(), plain.headPosition());
            const std::chrono::duration<double, std::milli> extra = with.latency - without.latency;
            EXPECT_NEAR(extra.count(), s.extraMs * scale, 1e-3);
        }
    }
}

// Commands in sequence on a drive with an unc and a hard sector, with the
// SMART counts they leave: reallocated (5) and pending (197).
class Defects : public ::testing::Test {
protected:
    // kGood has no defect and starts out unwritten.
    static constexpr uint32_t kUnc = 100, kHard = 200, kGood = 400;
    static DriveProfile Profile() {
        // With 1000 sectors, LBA 1000 is the first address beyond the end.
        DriveProfile p = InstantProfile(1000);
        // The raw counts start at 0, so the expected numbers in a test are the whole effect of its
        // steps. An attribute that SmartRaw() is asked for must be listed here.
        p.smart.attributes = {
            {5, 0x0003, 100, 100, 36, 0}, {197, 0x0002, 100, 100, 0, 0}, {198, 0x0002, 100, 100, 0, 0}};
        p.defects = {{DefectKind::unc, kUnc, kUnc, 0}, {DefectKind::hard, kHard, kHard, 0}};
        return p;
    }

    // What a write sends and what a successful read must bring back.
    enum class Data : uint8_t { none, sectors, zeros, longGoodEcc, longZeroEcc, longZerosZeroEcc };
    // One command with everything it should leave behind. The two SMART fields are totals after
    // the step, not increments.
    struct Step {
        const char* what;
        uint8_t command;
        uint32_t lba;
        uint8_t count;
        Data data;
        uint8_t error;       // 0: success
        int64_t reported;    // LBA in the registers after the error; -1: the command's
        uint64_t reallocated;
        uint64_t pending;
    };

    // The pattern depends on LBA and count, so a read step with the same two values rebuilds
    // exactly what an earlier write step sent. Long payloads are one sector followed by its ECC,
    // 512 + 8 = 520 bytes.
    static std::vector<uint8_t> Payload(const Step& s) {
        switch (s.data) {
        case Data::none: return {};
        case Data::sectors: return Sectors(s.lba, s.count);
        case Data::zeros: return std::vector<uint8_t>(size_t{s.count} * kSectorSize, 0);
        case Data::longZerosZeroEcc: return std::vector<uint8_t>(kLongSectorSize, 0);
        case Data::longGoodEcc:
        case Data::longZeroEcc: {
            std::vector<uint8_t> b = Sectors(s.lba, 1);
            const std::array<uint8_t, kEccSize> ecc =
                s.data == Data::longGoodEcc ? SectorEcc(std::span(b).first<kSectorSize>()) : std::array<uint8_t, kEccSize>{};
            b.insert(b.end(), ecc.begin(), ecc.end());
            return b;
        }
        }
        return {};
    }

    // Runs the steps in order on the fixture's drive and checks the SMART counts after each one,
    // failed commands included. A failed ASSERT leaves only this function, so the calling test
    // goes on with its next line.
    void play(std::initializer_list<Step> steps) {
        for (const Step& s : steps) {
            SCOPED_TRACE(s.what);
            const TaskFile tf = Lba28(s.command, s.lba, s.count);
            // Asked before execute(), because it decides whether the buffer is sent or filled and
            // how large it must be. Commands refused for their count or address move no data,
            // which is why their rows use Data::none.
            const DataPhase phase = drive.dataPhase(tf);
            const std::vector<uint8_t> payload = Payload(s);
            std::vector<uint8_t> buf(phase.bytes());
            const bool out = phase.protocol == AtaProtocol::pioOut;
            if (out) {
                // Catches a row whose payload does not match the command before a buffer of the
                // wrong length reaches the drive.
                ASSERT_EQ(buf.size(), payload.size());
                buf = payload;
            }
            const AtaOutcome r = drive.execute(tf, buf);
            EXPECT_EQ(r.error, s.error);
            if (s.error != 0) {
                // A negative value means that the failing sector is the one the command started
                // at.
                EXPECT_EQ(r.regs.lba28(), s.reported < 0 ? s.lba : static_cast<uint32_t>(s.reported));
            } else if (!out && s.data != Data::none) {
                // Compared only for reads that name their data; a write's buffer would trivially
                // equal its own payload.
                EXPECT_EQ(buf, payload);
            }
            EXPECT_EQ(SmartRaw(drive, 5), s.reallocated);
            EXPECT_EQ(SmartRaw(drive, 197), s.pending);
        }
    }

    AtaDrive drive{Profile()};
};

TEST_F(Defects, UnreadableSectorGoesPendingAndAWriteReallocatesIt) {
    // Pending counts sectors, not failed commands, so the second error leaves it at 1. The write
    // moves the sector from pending to reallocated: 0/1 becomes 1/0.
    play({
        {"a read stops at it", 0x20, kUnc - 1, 2, Data::none, ata::kErrUnc, kUnc, 0, 1},
        {"a verify there again: the same pending sector", 0x40, kUnc, 1, Data::none, ata::kErrUnc, -1, 0, 1},
        {"a write reallocates it", 0x30, kUnc, 1, Data::sectors, 0, -1, 1, 0},
        {"and it reads back", 0x20, kUnc, 1, Data::sectors, 0, -1, 1, 0},
    });
    EXPECT_EQ(SmartRaw(drive, 198), 0u) << "only an off-line collection sets 198";
}

TEST_F(Defects, HardSectorSurvivesWrites) {
    play({
        {"a verify fails there and counts it pending", 0x40, kHard - 4, 8, Data::none, ata::kErrUnc, kHard, 0, 1},
        {"a write stores what lies before it and aborts there", 0x30, kHard - 2, 4, Data::sectors, ata::kErrAbrt, kHard,
         0, 1},
    });
    // The write began at 198, so byte 512 of its payload is the first byte of sector 199, the last
    // one stored before the abort at 200.
    EXPECT_EQ(drive.peekSector(kHard - 1)[0], Sectors(kHard - 2, 2)[kSectorSize]);
    EXPECT_EQ(drive.peekSector(kHard + 1), (std::array<uint8_t, kSectorSize>{})) << "nothing after it";
    // Neither kind of write may clear the pending count or add a reallocation, and repeated
    // failures on the same sector must not raise the count above 1.
    play({
        {"WRITE LONG fails like a write", 0x32, kHard, 1, Data::longGoodEcc, ata::kErrAbrt, -1, 0, 1},
        {"erasing the block over it", 0x30, kHard - 8, 16, Data::zeros, ata::kErrAbrt, kHard, 0, 1},
        {"so the verify after the erase fails", 0x40, kHard - 8, 16, Data::none, ata::kErrUnc, kHard, 0, 1},
    });
    EXPECT_TRUE(drive.isUnreadable(kHard));
}

TEST_F(Defects, LongSectorsCarryTheEcc) {
    const std::array<uint8_t, kSectorSize> zero{};
    const std::array<uint8_t, kEccSize> blankEcc{0x69, 0xB6, 0x28, 0xBB, 0xCA, 0x25, 0xC0, 0xC9};
    EXPECT_EQ(SectorEcc(zero), blankEcc) << "a blank sector's ECC is not zero, as on a real drive";
    EXPECT_EQ(drive.dataPhase(Lba28(0x22, kGood, 1)).bytes(), kLongSectorSize);
    EXPECT_EQ(drive.dataPhase(Lba28(0x32, kGood, 1)).bytes(), kLongSectorSize);

    // Bad from the start: READ LONG still answers, with ECC that does not fit.
    for (uint32_t lba : {kUnc, kHard}) {
        std::vector<uint8_t> buf(kLongSectorSize);
        // Reading a bad sector this way must not count it as pending either: the steps played
        // below begin by expecting both counts at 0.
        ASSERT_TRUE(drive.execute(Lba28(0x22, lba, 1), buf).ok()) << lba;
        std::array<uint8_t, kEccSize> ecc;
        std::memcpy(ecc.data(), buf.data() + kSectorSize, kEccSize);
        // The ECC is the last eight bytes of the transfer. It has to disagree with the ECC worked
        // out from the 512 bytes before it, which is how the host can tell that the sector is bad.
        EXPECT_NE(ecc, SectorEcc(std::span(buf).first<kSectorSize>())) << lba;
    }
    // A sector spoiled by WRITE LONG has wrong ECC but no damaged surface, so an ordinary write
    // clears pending and leaves reallocated at 0, unlike the same write to the unc sector in the
    // earlier test. WRITE LONG with fitting ECC mends even the unc sector without a reallocation.
    // The long commands accept a count of exactly 1: both 2 and 0, meaning 256, abort.
    play({
        {"WRITE LONG with the data's ECC", 0x32, kGood, 1, Data::longGoodEcc, 0, -1, 0, 0},
        {"reads back", 0x20, kGood, 1, Data::sectors, 0, -1, 0, 0},
        {"READ LONG gives data and ECC", 0x22, kGood, 1, Data::longGoodEcc, 0, -1, 0, 0},
        {"WRITE LONG with zero ECC", 0x33, kGood, 1, Data::longZeroEcc, 0, -1, 0, 0},
        {"READ LONG does not check it", 0x23, kGood, 1, Data::longZeroEcc, 0, -1, 0, 0},
        {"an ordinary read fails", 0x20, kGood, 1, Data::none, ata::kErrUnc, -1, 0, 1},
        {"a write gives it good ECC: no reallocation", 0x30, kGood, 1, Data::sectors, 0, -1, 0, 0},
        {"reads back", 0x20, kGood, 1, Data::sectors, 0, -1, 0, 0},
        {"the unc sector goes pending", 0x40, kUnc, 1, Data::none, ata::kErrUnc, -1, 0, 1},
        {"WRITE LONG with fitting ECC mends it: no reallocation", 0x32, kUnc, 1, Data::longGoodEcc, 0, -1, 0, 0},
        {"reads back", 0x20, kUnc, 1, Data::sectors, 0, -1, 0, 0},
        {"one sector at a time", 0x22, kGood, 2, Data::none, ata::kErrAbrt, -1, 0, 0},
        {"count 0 is 256 sectors", 0x32, kGood, 0, Data::none, ata::kErrAbrt, -1, 0, 0},
        {"beyond the drive", 0x22, 1000, 1, Data::none, ata::kErrIdnf, -1, 0, 0},
    });
}

// BAD'er on a sector nobody wrote: it reads as zeros, and WRITE LONG of
// those zeros with eight zero ECC bytes must spoil it like any other.
TEST_F(Defects, ZeroEccOverABlankSectorMakesItUnreadable) {
    // The ECC of a zero sector is not zero, so zeros with eight zero ECC bytes do not fit
    // together. The drive therefore has to remember the bad ECC even though a sector of zeros
    // takes no storage, and the final write of zeros has to remove that mark again.
    play({
        {"the blank sector reads as zeros", 0x20, kGood, 1, Data::zeros, 0, -1, 0, 0},
        {"WRITE LONG of what was read, with zero ECC", 0x32, kGood, 1, Data::longZerosZeroEcc, 0, -1, 0, 0},
        {"now a read fails: pending, not reallocated", 0x20, kGood, 1, Data::none, ata::kErrUnc, -1, 0, 1},
        {"a write mends it without a reallocation", 0x30, kGood, 1, Data::zeros, 0, -1, 0, 0},
        {"reads back", 0x20, kGood, 1, Data::zeros, 0, -1, 0, 0},
    });
}

// Written data lands changed in distort ranges, without an error.
TEST(AtaDrive, DistortRangesFlipTheLastWordOfEachSector) {
    DriveProfile p = InstantProfile(1000);
    // The last field is here the mask of bits to flip. Sector 312 lies in two ranges, so 0x00FF
    // and 0x0100 combine to 0x01FF and turn 0x55AA into 0x5455.
    p.defects = {{DefectKind::distort, 300, 301, kDefaultDistortMask},
                 {DefectKind::distort, 310, 310, 0x0F0F},
                 {DefectKind::distort, 311, 312, 0x00FF},
                 {DefectKind::distort, 312, 312, 0x0100}};
    AtaDrive drive(p);
    std::vector<uint8_t> block(16 * kSectorSize);
    for (size_t i = 0; i < block.size(); i += 4) {
        const uint8_t dword[4] = {0xAA, 0x55, 0xAA, 0x55};  // 55AA55AAh
        std::memcpy(&block[i], dword, 4);
    }
    // Kept to prove that the distortion is applied to the stored copy and not to the caller's
    // memory; it also serves as the reference for the comparison below.
    const std::vector<uint8_t> sent = block;
    ASSERT_TRUE(drive.execute(Lba28(0x30, 298, 16), block).ok());
    EXPECT_EQ(block, sent) << "the host's buffer is left alone";

    // Sectors next to each range are listed too, to pin down both ends. The flipped word is the
    // low half of the last dword, bytes 508 and 509 of the sector; the two bytes after it stay as
    // sent.
    struct Case {
        uint32_t lba;
        uint32_t lastDword;
    } cases[] = {
        {298, 0x55AA55AA}, {299, 0x55AA55AA}, {300, 0x55AA00AA}, {301, 0x55AA00AA}, {302, 0x55AA55AA},
        {310, 0x55AA5AA5}, {311, 0x55AA5555}, {312, 0x55AA5455},  // overlapping masks add up
        {313, 0x55AA55AA},
    };
    std::vector<uint8_t> back(16 * kSectorSize);
    ASSERT_TRUE(drive.execute(Lba28(0x20, 298, 16), back).ok());
    for (const Case& c : cases) {
        const uint8_t* sector = &back[(c.lba - 298) * kSectorSize];
        const uint8_t* d = sector + kSectorSize - 4;
        // Put together low byte first. The cast of the top byte keeps the shift out of the sign
        // bit.
        const uint32_t last = d[0] | d[1] << 8 | d[2] << 16 | uint32_t{d[3]} << 24;
        EXPECT_EQ(last, c.lastDword) << c.lba;
        // The same fill repeats in every sector, so the start of the sent block can stand for any
        // of them.
        EXPECT_TRUE(std::equal(sector, sector + kSectorSize - 4, sent.begin())) << c.lba << ": only the last dword";
    }
}

// SET FEATURES 42h sets the acoustic level (80h quietest .. FEh fastest),
// C2h switches it off; IDENTIFY words 86 (bit 9) and 94 show it, and a
// quieter level makes a long seek take measurably longer.
TEST(AtaDrive, AcousticLevelIsSetShownAndSlowsSeeks) {
    struct Step {
        uint8_t subcommand, count;
        bool ok;
        bool enabled;     // word 86 bit 9
        uint16_t word94;  // recommended 80h, then the current level (0 while off)
    };
    // Refused levels must leave the earlier one in place: after 0xC0, both 0x7F and 0xFF still
    // show 0x80C0. Switching off clears the current level but not the recommended one, giving
    // 0x8000.
    const Step steps[] = {
        {0x42, 0x80, true, true, 0x8080},  {0x42, 0xC0, true, true, 0x80C0},
        {0x42, 0x7F, false, true, 0x80C0}, {0x42, 0xFF, false, true, 0x80C0},
        {0xC2, 0x00, true, false, 0x8000}, {0x42, 0xFE, true, true, 0x80FE},
    };
    DriveProfile p = InstantProfile();
    p.features.aam = true;
    p.aamLevel = 0xFE;
    AtaDrive drive(p);
    EXPECT_EQ(drive.identify().word(94), 0x80FE);
    for (const Step& s : steps) {
        SCOPED_TRACE(::testing::Message() << std::hex << int(s.subcommand) << " " << int(s.count));
        const AtaOutcome r = drive.execute(Lba28(0xEF, 0, s.count, s.subcommand), {});
        EXPECT_EQ(r.ok(), s.ok);
        EXPECT_EQ((drive.identify().word(86) & 0x0200) != 0, s.enabled);
        EXPECT_EQ(drive.identify().word(94), s.word94);
    }

    // Without the feature both subcommands abort.
    DriveProfile none = InstantProfile();
    none.features.aam = false;
    AtaDrive plain(none);
    for (uint8_t sub : {uint8_t(0x42), uint8_t(0xC2)})
        EXPECT_EQ(plain.execute(Lba28(0xEF, 0, 0x80, sub), {}).error, ata::kErrAbrt) << int(sub);

    // A full-stroke seek (and back) at the quietest level against the fastest.
    DriveProfile timed = p;
    timed.latency = LatencyParams{};
    // Without the fixed overhead the ratio below compares the seeks more directly.
    timed.latency.overheadMs = 0;
    AtaDrive d(timed);
    // Sets the level, returns the head to LBA 0 untimed, then times the seek to the last sector.
    // Because of the return, the result does not depend on where the previous stroke ended.
    auto strokeAt = [&](uint8_t level) {
        EXPECT_TRUE(d.execute(Lba28(0xEF, 0, level, 0x42), {}).ok());
        d.execute(Lba28(0x70, 0, 0), {});
        return d.execute(Lba28(0x70, uint32_t(d.capacity() - 1), 0), {}).latency;
    };
    const auto fast = strokeAt(0xFE), quiet = strokeAt(0x80);
    // The quiet stroke must take more than 5/4 of the fast one: against 20 ms it would need more
    // than 25.
    EXPECT_GT(quiet.count(), fast.count() * 5 / 4);
}

TEST(AtaDrive, CacheSwitchesNeedTheFeatureAndShowInIdentify) {
    struct Step {
        uint8_t subcommand;
        bool ok;
        uint16_t word85;  // bits 5 (write cache) and 6 (look-ahead)
    };
    struct Case {
        const char* name;
        bool offered;
        std::vector<Step> steps;
        uint16_t supported;  // word 82 bits 5 and 6, and word 85 at the start
    } cases[] = {
        {"offered: both start on",
         true,
         {{0x82, true, 0x40}, {0x55, true, 0x00}, {0x02, true, 0x20}, {0xAA, true, 0x60}, {0x66, false, 0x60}},
         0x60},
        {"not offered", false, {{0x02, false, 0x00}, {0x82, false, 0x00}, {0xAA, false, 0x00}, {0x55, false, 0x00}}, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DriveProfile p = InstantProfile();
        p.features.writeCache = p.features.lookAhead = c.offered;
        // One drive for all the steps of a case, since each switch builds on the state left by the
        // one before.
        AtaDrive drive(p);
        EXPECT_EQ(drive.identify().word(85) & 0x60, c.supported);
        for (const Step& s : c.steps) {
            const AtaOutcome r = drive.execute(Lba28(0xEF, 0, 0, s.subcommand), {});
            EXPECT_EQ(r.ok(), s.ok) << std::hex << int(s.subcommand);
            EXPECT_EQ(r.error, s.ok ? 0 : ata::kErrAbrt);
            EXPECT_EQ(drive.identify().word(85) & 0x60, s.word85) << std::hex << int(s.subcommand);
        }
        EXPECT_EQ(drive.identify().word(82) & 0x60, c.supported) << "support does not change";
    }

    // Switched off, they stay off across a software reset.
    DriveProfile p = InstantProfile();
    p.features.writeCache = p.features.lookAhead = true;
    AtaDrive drive(p);
    ASSERT_TRUE(drive.execute(Lba28(0xEF, 0, 0, 0x82), {}).ok());
    ASSERT_TRUE(drive.execute(Lba28(0xEF, 0, 0, 0x55), {}).ok());
    drive.softReset();
    EXPECT_EQ(drive.identify().word(85) & 0x60, 0);
}

// With the look-ahead off, a read that continues the previous one waits for
// its sector to come round: reads complete on a grid of whole revolutions.
class Spindle : public ::testing::Test {
protected:
    using Clock = std::chrono::steady_clock;
    static constexpr double kOverheadMs = 0.1;

    // Replaces the fixture's drive with a new one that takes its time from now. The look-ahead
    // feature is offered in either case, because the subcommand 0x55 that switches it off would
    // abort without it.
    void make(int rpm, double scale, bool lookAhead) {
        DriveProfile p = InstantProfile(1'000'000);
        p.rpm = rpm;
        p.latency = {kOverheadMs, 1.0, 15.0, 100.0, 50.0, 10, 500.0, 10.0};
        p.features.lookAhead = true;
        drive = std::make_unique<AtaDrive>(p);
        // The drive reads the fixture's clock whenever it needs the time, so a test that does not
        // advance now keeps the platter standing still.
        drive->setClock([this] { return now; });
        drive->setLatencyScale(scale);
        if (!lookAhead) {
            ASSERT_TRUE(drive->execute(Lba28(0xEF, 0, 0, 0x55), {}).ok());
        }
    }

    // Single-sector commands at consecutive LBAs; the host waits gap(i)
    // after each completes. The instants they complete.
    std::vector<Clock::time_point> run(int reads, uint8_t command, const std::function<std::chrono::nanoseconds(int)>& gap) {
        std::vector<Clock::time_point> done;
        std::vector<uint8_t> buf(kSectorSize);
        for (int i = 0; i < reads; ++i) {
            // The 48-bit opcode needs its own register layout; the other commands used here take
            // 28-bit addresses.
            const TaskFile tf = command == 0x24 ? Ext(command, 1000 + i, 1) : Lba28(command, 1000 + i, 1);
            const AtaOutcome r = drive->execute(tf, buf);
            EXPECT_TRUE(r.ok());
            // The host's side of the timing: completion is issue time plus latency, and the next
            // command is issued after a further gap(i). Without these two additions the drive
            // would see all commands at one instant.
            now += r.latency;
            done.push_back(now);
            now += gap(i);
        }
        return done;
    }

    // Starts an hour after the clock's epoch and only moves forward, also across the drives that
    // make() replaces.
    Clock::time_point now{std::chrono::hours(1)};
    std::unique_ptr<AtaDrive> drive;
};

TEST_F(Spindle, ConsecutiveReadsCompleteWholeRevolutionsApart) {
    using std::chrono::nanoseconds;
    // 60,000,000,000 / 7200 is 8,333,333.33 ns, cut to whole nanoseconds; the tolerances below
    // allow for the lost third.
    const nanoseconds rev7200{8'333'333};  // 60000 / 7200 ms
    struct Case {
        const char* name;
        int rpm;
        double scale;
        bool lookAhead;
        uint8_t command;
        std::function<nanoseconds(int)> gap;
        int turns;     // revolutions between completions; 0: no rotational wait
        nanoseconds rev;
    };
    // The 200 us cover the 100 us overhead and about 5 us to transfer one sector at 100 MB/s. A
    // host this late still catches its sector on the same turn.
    const nanoseconds leeway = rev7200 - 200us;  // less than a turn minus overhead and transfer
    // As long as the gap stays under the leeway, its length must not show in the spacing, which is
    // why varying delays still give exactly one turn. A gap of a turn plus 1 ms misses the first
    // pass and completes on the second. Halving the latency scale halves the revolution too, to
    // about 4.17 ms.
    const Case cases[] = {
        {"host at once", 7200, 1, false, 0x20, [](int) { return 0ns; }, 1, rev7200},
        {"host takes most of a turn", 7200, 1, false, 0x20, [&](int) { return leeway; }, 1, rev7200},
        {"host delays vary", 7200, 1, false, 0x20, [&](int i) { return leeway * ((i * 37) % 100) / 100; }, 1, rev7200},
        {"host slower than a turn", 7200, 1, false, 0x20, [&](int) { return rev7200 + 1ms; }, 2, rev7200},
        {"verify", 7200, 1, false, 0x40, [](int) { return 50us; }, 1, rev7200},
        {"48-bit read", 7200, 1, false, 0x24, [](int) { return 50us; }, 1, rev7200},
        {"5400 rpm", 5400, 1, false, 0x20, [](int) { return 3ms; }, 1, nanoseconds(11'111'111)},
        {"latency scale halves the turn", 7200, 0.5, false, 0x20, [](int) { return 1ms; }, 1, rev7200 / 2},
        {"look-ahead on: sectors stream", 7200, 1, true, 0x20, [](int) { return 50us; }, 0, rev7200},
        {"no spindle", 0, 1, false, 0x20, [](int) { return 50us; }, 0, rev7200},
        {"latency scale 0", 7200, 0, false, 0x20, [](int) { return 50us; }, 0, rev7200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make(c.rpm, c.scale, c.lookAhead);
        const std::vector<Clock::time_point> done = run(450, c.command, c.gap);
        for (size_t i = 1; i < done.size(); ++i) {
            const nanoseconds apart = done[i] - done[i - 1];
            if (c.turns > 0) {
                ASSERT_NEAR(apart.count(), (c.turns * c.rev).count(), 1) << "read " << i;
            } else {
                // The spacing holds the gap after the previous read plus this read's own latency.
                // Less than 1 ms for the latter rules out any wait for the platter.
                ASSERT_LT(apart, c.gap(int(i) - 1) + 1ms) << "read " << i;
            }
        }
        if (c.turns == 1) {
            // Rounding must not pile up over a long run. The lost third of a nanosecond adds up to
            // about 150 ns in 449 turns, well inside the limit.
            EXPECT_NEAR((done.back() - done.front()).count(), (449 * c.rev).count(), 449) << "450 reads, 449 turns";
        }
    }
}

TEST_F(Spindle, OtherCommandsBreakTheSequence) {
    make(7200, 1, false);
    std::vector<uint8_t> buf(kSectorSize);
    // Moves the clock on by the latency and adds no gap, so the next command is issued the moment
    // this one completes.
    const auto read = [&](uint32_t lba) {
        const AtaOutcome r = drive->execute(Lba28(0x20, lba, 1), buf);
        now += r.latency;
        return r.latency;
    };
    read(1000);
    // A full turn is 8.33 ms. A read issued right after its neighbour waits almost all of it, so 8
    // ms separates this case from a seek with an average half turn, roughly 5 ms.
    EXPECT_GT(read(1001), 8ms) << "waits for the sector";
    ASSERT_TRUE(drive->execute(Lba28(0x30, 5000, 1), buf).ok());  // the head goes elsewhere
    // 1002 does follow the last sector read, but the write in between moved the head, so it must
    // be timed as a fresh seek. The next read, 1003, is in sequence again.
    EXPECT_LT(read(1002), 8ms) << "a seek and half a turn on average";
    EXPECT_GT(read(1003), 8ms);
    EXPECT_LT(read(1005), 8ms) << "not the next sector";
    // STANDBY IMMEDIATE. LBA 1006 continues from 1005, so only the stopped spindle can explain why
    // it does not wait a full turn.
    ASSERT_TRUE(drive->execute(Lba28(0xE0, 0, 0), {}).ok());  // the spindle stops
    EXPECT_LT(read(1006), 8ms);
}

}  // namespace
}  // namespace tsn::lab
