/*
 * Tests the bridge that offers an ATA drive as a SCSI device, along with a flash device that has
 * no ATA behind it. Requests are built as CDBs, sent through sgIo, and judged by SCSI status,
 * sense data, residual count and the state of the drive underneath. Two kinds of failure are kept
 * apart: errors from executing an ATA command come back with its registers, while requests the
 * bridge refuses come back as fixed sense without them. Further tests cover byte-addressed reads
 * and writes, which the bridge splits into drive commands, and real-time behaviour, where calls
 * block for the modelled busy time.
 */
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "LabTestUtil.h"
#include "ScsiTestUtil.h"
#include "lab/Lab.h"
#include "lab/NonAtaDevice.h"
#include "lab/SatBridge.h"

namespace tsn::lab {
namespace {

using namespace test;
using namespace std::chrono_literals;

// Past 2 TiB, and every byte of the last LBA differs from the others.
constexpr int64_t kBig = 0x123456789;
// kHighUnc needs 33 bits, so it tests the places where an address no longer fits a four-byte field
// or the three low LBA registers. The defects sit apart so that a test range can meet one without
// touching the others.
constexpr int64_t kLowUnc = 5000, kHighUnc = 0x100001000, kIdnf = 7000;

DriveProfile DefectProfile() {
    DriveProfile p = InstantProfile(kBig);
    p.defects = {{DefectKind::unc, kLowUnc, kLowUnc, 0},
                 {DefectKind::unc, kHighUnc, kHighUnc, 0},
                 {DefectKind::idnf, kIdnf, kIdnf, 0}};
    return p;
}

// Splits the count over the current and previous registers: 0x200 becomes count 0x00 and countHob
// 0x02. A count above 0xFF thus makes sense just for 48-bit commands.
TaskFile Command(uint8_t cmd, uint64_t lba = 0, uint16_t count = 0) {
    TaskFile tf;
    tf.command = cmd;
    tf.device = ata::kDeviceLba;
    tf.count = static_cast<uint8_t>(count);
    tf.countHob = static_cast<uint8_t>(count >> 8);
    tf.setLba48(lba);  // 28-bit commands here use LBAs below 2^24
    return tf;
}

// Byte i is the low eight bits of lba * 7 + i, so neighbouring sectors differ in each byte. The
// contents repeat every 256 LBAs.
std::array<uint8_t, kSectorSize> Stamp(int64_t lba) {
    std::array<uint8_t, kSectorSize> s{};
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint8_t>(lba * 7 + i);
    return s;
}

class SatBridgeTest : public ::testing::Test {
protected:
    std::shared_ptr<AtaDrive> drive = std::make_shared<AtaDrive>(DefectProfile());
    SatBridge bridge{drive};
};

TEST_F(SatBridgeTest, IdentifyThroughBothCdbForms) {
    const IdentifyBlock expected = drive->identify();
    TaskFile tf;
    tf.command = 0xEC;
    tf.count = 1;
    // Together these say: data towards the host, length counted in 512-byte blocks, and that
    // length taken from the count register. With a count of 1 the bridge expects 512 bytes.
    const uint8_t flags = kToHost | kInBlocks | kLenInCount;
    for (bool sixteen : {true, false}) {
        SCOPED_TRACE(sixteen ? "(16)" : "(12)");
        std::array<uint8_t, 512> buf{};
        const SgResult r =
            bridge.sgIo(sixteen ? PassThrough16(tf, kPioIn, flags, false, buf, DataDir::in)
                                : PassThrough12(tf, kPioIn, flags, buf, DataDir::in));
        ASSERT_TRUE(r.sent);
        EXPECT_EQ(r.scsiStatus, 0);
        EXPECT_EQ(r.senseLen, 0);
        EXPECT_EQ(r.resid, 0);
        EXPECT_EQ(buf, expected.bytes);
        IdentifyBlock got{buf};
        // Nine words hold 18 characters and the model has 17, so the padding blank stays in the
        // result. The serial number fills its six words requested here exactly.
        EXPECT_EQ(got.string(27, 9), "TESSLAB TEST UNIT ");
        EXPECT_EQ(got.string(10, 6), "SN-TEST-0001");
    }
}

TEST_F(SatBridgeTest, CkCondReturnsTheRegistersInDescriptorSense) {
    // READ NATIVE MAX ADDRESS EXT: the max LBA comes back in the LBA registers.
    const SgResult r = bridge.sgIo(PassThrough16(Command(0x27), kNonData, kCkCond, true));
    ASSERT_TRUE(r.sent);
    // CK_COND turns even a success into CHECK CONDITION, since sense data is the way the registers
    // travel back. The status alone therefore does not mean that the command failed.
    EXPECT_EQ(r.scsiStatus, 2);
    ASSERT_EQ(r.senseLen, 22);
    // Current descriptor sense, key 1 (recovered error), code 00h/1Dh for ATA information
    // available. 0x0E more bytes follow the eight-byte header, which makes the 22 above, and they
    // are one descriptor of type 09h with 0x0C bytes after its own two.
    const std::array<uint8_t, 10> head{0x72, 0x01, 0x00, 0x1D, 0, 0, 0, 0x0E, 0x09, 0x0C};
    EXPECT_TRUE(std::equal(head.begin(), head.end(), r.sense.begin()));
    const ReturnedRegs regs = FromDescriptor(r);
    EXPECT_TRUE(regs.extend);
    EXPECT_EQ(regs.lba, uint64_t(kBig - 1));
    EXPECT_EQ(regs.status, ata::kStatusDrdy | ata::kStatusDsc);
    EXPECT_EQ(regs.error, 0);

    // READ NATIVE MAX ADDRESS through the 12-byte form: 28 bits, no EXTEND.
    const SgResult r12 = bridge.sgIo(PassThrough12(Command(0xF8), kNonData, kCkCond));
    ASSERT_EQ(r12.senseLen, 22);
    const ReturnedRegs regs12 = FromDescriptor(r12);
    EXPECT_FALSE(regs12.extend);
    // The drive is larger than 28 bits can address, so the answer is capped at 0xFFFFFFF. Its low
    // 24 bits come back here and the top four in the device register's low nibble.
    EXPECT_EQ(regs12.lba, 0xFFFFFFu);
    EXPECT_EQ(regs12.device & 0x0F, 0x0F);

    // Without CK_COND a success is quiet.
    const SgResult quiet = bridge.sgIo(PassThrough16(Command(0x27), kNonData, 0, true));
    EXPECT_EQ(quiet.scsiStatus, 0);
    EXPECT_EQ(quiet.senseLen, 0);
}

// One failing command and what both sense formats must report for it. The descriptor format
// carries the full LBA; the fixed format carries its low 24 bits and leaves fixedFlags to tell
// that more was lost.
struct AtaErrorCase {
    const char* name;
    bool twelve;
    uint8_t command;
    uint64_t lba;
    uint16_t count;
    uint8_t error;
    SenseCode code;
    uint64_t reportedLba;
    uint8_t fixedFlags;  // byte 8 of fixed sense
};

TEST_F(SatBridgeTest, AtaErrorsInBothSenseFormats) {
    // In fixedFlags, 0x80 marks a 48-bit command, 0x40 a count with a nonzero high byte and 0x20
    // an LBA with bits above the low 24. So kHighUnc gives 0x80 + 0x20 = 0xA0, the count of 0x200
    // gives 0x80 + 0x40 = 0xC0, and the 12-byte form gives 0. The first row verifies 4990 to 5009
    // and must stop at 5000.
    const AtaErrorCase cases[] = {
        {"UNC", false, 0x42, kLowUnc - 10, 20, ata::kErrUnc, {0x03, 0x11, 0x04}, kLowUnc, 0x80},
        {"UNC past 32 bits",
         false,
         0x42,
         kHighUnc - 1,
         2,
         ata::kErrUnc,
         {0x03, 0x11, 0x04},
         kHighUnc,
         0xA0},
        {"IDNF, long count",
         false,
         0x42,
         kIdnf - 1,
         0x200,
         ata::kErrIdnf,
         {0x05, 0x21, 0x00},
         kIdnf,
         0xC0},
        {"unknown opcode", false, 0x99, 0, 0, ata::kErrAbrt, {0x0B, 0x00, 0x00}, 0, 0x80},
        {"28-bit through (12)",
         true,
         0x40,
         kLowUnc - 1,
         2,
         ata::kErrUnc,
         {0x03, 0x11, 0x04},
         kLowUnc,
         0x00},
    };
    for (const AtaErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TaskFile tf = Command(c.command, c.lba, c.count);
        // Sends the same command once per format, which works because the defects fail again on
        // each pass.
        const auto send = [&] {
            return bridge.sgIo(c.twelve ? PassThrough12(tf, kNonData, 0)
                                        : PassThrough16(tf, kNonData, 0, true));
        };

        bridge.setFixedSenseOnError(false);
        const SgResult d = send();
        EXPECT_EQ(d.scsiStatus, 2);
        ASSERT_EQ(d.senseLen, 22);
        EXPECT_EQ(d.sense[0], 0x72);
        EXPECT_EQ(CodeOf(d), c.code);
        const ReturnedRegs regs = FromDescriptor(d);
        EXPECT_EQ(regs.extend, !c.twelve);
        EXPECT_EQ(regs.error, c.error);
        EXPECT_EQ(regs.status, ata::kStatusDrdy | ata::kStatusDsc | ata::kStatusErr);
        EXPECT_EQ(regs.lba, c.reportedLba);

        // From here on the same error must arrive in 18 bytes. Its register values are compared
        // with those of the descriptor pass, so the two formats cannot drift apart.
        bridge.setFixedSenseOnError(true);
        const SgResult f = send();
        EXPECT_EQ(f.scsiStatus, 2);
        ASSERT_EQ(f.senseLen, 18);
        EXPECT_EQ(f.sense[0], 0xF0);  // current, VALID
        EXPECT_EQ(f.sense[7], 0x0A);
        EXPECT_EQ(CodeOf(f), c.code);
        EXPECT_EQ(f.sense[3], c.error);
        EXPECT_EQ(f.sense[4], ata::kStatusDrdy | ata::kStatusDsc | ata::kStatusErr);
        EXPECT_EQ(f.sense[5], regs.device);
        // Just the low byte fits: a count of 0x200 shows as 0x00 here, and the 0x40 flag in byte 8
        // accounts for the rest.
        EXPECT_EQ(f.sense[6], static_cast<uint8_t>(c.count));
        EXPECT_EQ(f.sense[8], c.fixedFlags);
        EXPECT_EQ(f.sense[9], static_cast<uint8_t>(c.reportedLba));
        EXPECT_EQ(f.sense[10], static_cast<uint8_t>(c.reportedLba >> 8));
        EXPECT_EQ(f.sense[11], static_cast<uint8_t>(c.reportedLba >> 16));

        // CK_COND success stays in descriptor format whatever the knob says.
        const SgResult ok = bridge.sgIo(PassThrough16(Command(0xE5), kNonData, kCkCond, false));
        EXPECT_EQ(ok.sense[0], 0x72);
    }
}

TEST_F(SatBridgeTest, RequestsThatDoNotFitTheCommandAreRefused) {
    std::array<uint8_t, 1024> buf{};
    // A window on the first sector of buf, for rows that need a buffer of exactly one block.
    const std::span<uint8_t> one(buf.data(), 512);
    const uint8_t inBlocks = kToHost | kInBlocks | kLenInCount;
    TaskFile identify;
    identify.command = 0xEC;
    identify.count = 1;
    // The command moves two sectors, but a transfer length of 1 in the flags takes the length from
    // the features register, which says one. The bridge must notice the mismatch although the
    // buffer would hold both sectors.
    TaskFile lengthInFeatures = Command(0x24, 0, 2);
    lengthInFeatures.features = 1;
    // Each row describes a transfer that contradicts itself or the command: direction against
    // protocol, length against buffer, or protocol against opcode. With block counting left out, a
    // count of 1 means one byte, which cannot hold the 512 bytes of IDENTIFY.
    struct Case {
        const char* name;
        SgRequest request;
    } cases[] = {
        {"T_DIR clear for data-in",
         PassThrough16(identify, kPioIn, kInBlocks | kLenInCount, false, one, DataDir::in)},
        {"request direction out for data-in",
         PassThrough16(identify, kPioIn, inBlocks, false, one, DataDir::out)},
        {"no length (T_LENGTH 0)",
         PassThrough16(identify, kPioIn, kToHost | kInBlocks, false, one, DataDir::in)},
        {"length in bytes: 1",
         PassThrough16(identify, kPioIn, kToHost | kLenInCount, false, one, DataDir::in)},
        {"buffer shorter than the count",
         PassThrough16(Command(0x24, 0, 2), kPioIn, inBlocks, true, one, DataDir::in)},
        {"count shorter than the command",
         PassThrough16(lengthInFeatures, kPioIn, kToHost | kInBlocks | 0x01, true, buf,
                       DataDir::in)},
        {"hardware reset protocol", PassThrough16(Command(0x27), 0, 0, true)},
        {"non-data with a buffer",
         PassThrough16(Command(0x27), kNonData, 0, true, one, DataDir::in)},
        {"non-data protocol for a read", PassThrough16(Command(0x24, 0, 1), kNonData, 0, true)},
        {"data-out protocol for a read",
         PassThrough16(Command(0x24, 0, 1), kPioOut, kInBlocks | kLenInCount, true, one,
                       DataDir::out)},
        {"(16) cut short",
         [&] {
             SgRequest r = PassThrough16(Command(0x27), kNonData, 0, true);
             // The opcode still announces a 16-byte CDB, so twelve bytes leave its last fields
             // missing.
             r.cdbLen = 12;
             return r;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SgResult r = bridge.sgIo(c.request);
        ASSERT_TRUE(r.sent);
        EXPECT_EQ(r.scsiStatus, 2);
        ASSERT_EQ(r.senseLen, 18);
        EXPECT_EQ(r.sense[0], 0x70);
        // Illegal request, invalid field in CDB. The bridge raises this itself, so it comes as
        // fixed sense even though this test does not ask for fixed sense on errors.
        EXPECT_EQ(CodeOf(r), (SenseCode{0x05, 0x24, 0x00}));
    }
    EXPECT_EQ(drive->headPosition(), 0);  // none of them reached the media
}

TEST_F(SatBridgeTest, PioDataMovesThroughPassThrough) {
    std::array<uint8_t, 1024> out{};
    std::memcpy(out.data(), Stamp(100).data(), 512);
    std::memcpy(out.data() + 512, Stamp(101).data(), 512);
    const SgResult w = bridge.sgIo(PassThrough16(Command(0x34, 100, 2), kPioOut,
                                                 kInBlocks | kLenInCount, true, out, DataDir::out));
    EXPECT_EQ(w.scsiStatus, 0);
    // Looks at the media directly, so a fault in the read path cannot hide one in the write path.
    EXPECT_EQ(drive->peekSector(100), Stamp(100));
    EXPECT_EQ(drive->peekSector(101), Stamp(101));

    // A read that runs into the bad sector delivers what lies before it.
    drive->pokeSector(kLowUnc - 2, Stamp(kLowUnc - 2));
    drive->pokeSector(kLowUnc - 1, Stamp(kLowUnc - 1));
    // Four sectors from 4998: two are good, 5000 is bad and 5001 is not reached. That leaves 1024
    // of 2048 bytes as the residual, and the reported LBA is the bad sector.
    std::vector<uint8_t> in(4 * 512);
    const SgResult r =
        bridge.sgIo(PassThrough16(Command(0x24, kLowUnc - 2, 4), kPioIn,
                                  kToHost | kInBlocks | kLenInCount, true, in, DataDir::in));
    EXPECT_EQ(r.scsiStatus, 2);
    EXPECT_EQ(r.resid, 2 * 512);
    EXPECT_EQ(FromDescriptor(r).lba, uint64_t(kLowUnc));
    EXPECT_TRUE(std::equal(in.begin(), in.begin() + 512, Stamp(kLowUnc - 2).begin()));
    EXPECT_TRUE(std::equal(in.begin() + 512, in.begin() + 1024, Stamp(kLowUnc - 1).begin()));
}

// Long sectors have no place here: the bridge aborts READ/WRITE LONG
// before the drive sees them.
TEST_F(SatBridgeTest, LongSectorCommandsAreAborted) {
    std::array<uint8_t, 1024> buf{};
    buf.fill(0x5A);
    struct Case {
        uint8_t command;
        uint8_t protocol;
        uint8_t flags;
        DataDir dir;
    } cases[] = {
        {0x22, kPioIn, kToHost | kInBlocks | kLenInCount, DataDir::in},
        {0x23, kPioIn, kToHost | kInBlocks | kLenInCount, DataDir::in},
        {0x32, kPioOut, kInBlocks | kLenInCount, DataDir::out},
        {0x33, kPioOut, kInBlocks | kLenInCount, DataDir::out},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.command));
        TaskFile tf = Command(c.command, 300, 1);
        tf.setLba28(300);
        const SgResult r = bridge.sgIo(PassThrough12(tf, c.protocol, c.flags, buf, c.dir));
        ASSERT_TRUE(r.sent);
        EXPECT_EQ(r.scsiStatus, 2);
        // Aborted command, with the registers a drive would show after an abort. A caller sees no
        // difference from a refusal by the drive itself, hence the two checks on the drive after
        // the loop.
        EXPECT_EQ(CodeOf(r), (SenseCode{0x0B, 0x00, 0x00}));
        const ReturnedRegs regs = FromDescriptor(r);
        EXPECT_EQ(regs.error, ata::kErrAbrt);
        EXPECT_EQ(regs.status, ata::kStatusDrdy | ata::kStatusDsc | ata::kStatusErr);
    }
    EXPECT_EQ(drive->headPosition(), 0) << "the drive never saw them";
    // The two write opcodes must leave nothing on the media, not even a blank sector.
    EXPECT_EQ(drive->storedSectors(), 0);
}

// The cache switches belong to the drive: set through one front end, they
// show in IDENTIFY through the other, and a software reset keeps them.
TEST(SatBridgeCache, SwitchesShowThroughBothFrontEnds) {
    DriveProfile p = InstantProfile();
    p.features.writeCache = p.features.lookAhead = true;
    auto lab = Lab::create(p);
    // Takes the lab's own drive rather than a second one, so the bridge and the port registers act
    // on the same switches.
    SatBridge bridge(lab->driveHandle());
    Host host(lab->ports(), Lab::kSecondaryBase, Lab::kSecondaryAlt);
    const auto viaBridge = [&] {
        TaskFile tf;
        tf.command = 0xEC;
        tf.count = 1;
        std::array<uint8_t, 512> buf{};
        EXPECT_EQ(bridge.sgIo(PassThrough16(tf, kPioIn, kToHost | kInBlocks | kLenInCount, false, buf, DataDir::in))
                      .scsiStatus,
                  0);
        // Word 85 shows what is enabled: bit 5 the write cache, bit 6 the look-ahead. 0x60 is both
        // on, 0x20 the write cache alone.
        return IdentifyBlock{buf}.word(85) & 0x60;
    };
    const auto viaPorts = [&] {
        host.command28(0xEC, 0, 1);
        EXPECT_TRUE(host.waitNotBusy());
        // Takes all 256 words although one is wanted, so that the data phase ends and the channel
        // is ready for the next command.
        const std::vector<uint16_t> words = host.readWords(256);
        return words[85] & 0x60;
    };
    const auto setFeatures = [&](uint8_t sub) {
        TaskFile tf;
        tf.command = 0xEF;
        tf.features = sub;
        return bridge.sgIo(PassThrough16(tf, kNonData, 0, false)).scsiStatus;
    };

    EXPECT_EQ(viaPorts(), 0x60) << "both start on";
    // Subcommand 55h turns the look-ahead off, which clears 0x40 and leaves 0x20. Later 82h turns
    // the write cache off through the ports, and 02h turns it on again through the bridge.
    ASSERT_EQ(setFeatures(0x55), 0);
    EXPECT_EQ(viaPorts(), 0x20);
    host.command28(0xEF, 0, 0, 0x82);
    ASSERT_TRUE(host.waitNotBusy());
    EXPECT_EQ(viaBridge(), 0x00);
    // Bit 2 of the control register holds the drive in reset until it is cleared, so both writes
    // are needed before waiting for BSY to drop.
    host.control(0x04);  // software reset
    host.control(0x00);
    ASSERT_TRUE(host.waitNotBusy());
    EXPECT_EQ(viaPorts(), 0x00);
    ASSERT_EQ(setFeatures(0x02), 0);
    EXPECT_EQ(viaPorts(), 0x20);
}

// The seek test and the acoustic controls of API mode: a non-data SEEK with
// a 28-bit LBA (the top four bits in the device register) moves the head
// and comes back with its registers; SET FEATURES 42h/C2h reach IDENTIFY
// word 94.
TEST(SatBridgeSeek, SeekAndAcousticLevelPassThrough) {
    // 2^25 sectors, more than 24 bits can address, so that a valid target can use the device
    // register's low bits.
    DriveProfile p = InstantProfile(0x2000000);
    p.features.aam = true;
    auto drive = std::make_shared<AtaDrive>(p);
    SatBridge bridge(drive);
    for (bool sixteen : {true, false}) {
        SCOPED_TRACE(sixteen ? "(16)" : "(12)");
        // The first target splits into 0xABCDEF for the LBA registers and 1 for the device
        // register, which reads back as 0xE1. The second has no top bits and gives 0xE0.
        const uint32_t target = sixteen ? 0x1ABCDEF : 0x0123456;
        TaskFile tf;
        tf.command = 0x70;
        tf.count = 1;
        tf.device = 0xE0;
        tf.setLba28(target);
        const SgResult r = sixteen ? bridge.sgIo(PassThrough16(tf, kNonData, kCkCond, false))
                                   : bridge.sgIo(PassThrough12(tf, kNonData, kCkCond));
        ASSERT_TRUE(r.sent);
        EXPECT_EQ(CodeOf(r), (SenseCode{0x01, 0x00, 0x1D})) << "success with the registers";
        const ReturnedRegs regs = FromDescriptor(r);
        EXPECT_EQ(regs.status, ata::kStatusDrdy | ata::kStatusDsc);
        EXPECT_EQ(regs.error, 0);
        EXPECT_EQ(regs.lba, target & 0xFFFFFF);
        EXPECT_EQ(regs.device, 0xE0 | target >> 24);
        // A seek leaves the head on the target itself; a read or verify would leave it one past
        // the last sector.
        EXPECT_EQ(drive->headPosition(), int64_t{target});
    }
    TaskFile beyond;
    beyond.command = 0x70;
    beyond.device = 0xE0;
    // The first address past the end, since LBAs run from 0 to 0x1FFFFFF. It is reported as an LBA
    // out of range.
    beyond.setLba28(0x2000000);
    EXPECT_EQ(CodeOf(bridge.sgIo(PassThrough16(beyond, kNonData, 0, false))), (SenseCode{0x05, 0x21, 0x00}));

    // For the acoustic subcommand 42h the count register carries the level.
    const auto setFeatures = [&](uint8_t sub, uint8_t count) {
        TaskFile tf;
        tf.command = 0xEF;
        tf.features = sub;
        tf.count = count;
        tf.device = 0xA0;
        return bridge.sgIo(PassThrough16(tf, kNonData, 0, false)).scsiStatus;
    };
    const auto word94 = [&] {
        TaskFile tf;
        tf.command = 0xEC;
        tf.count = 1;
        std::array<uint8_t, 512> buf{};
        EXPECT_EQ(bridge.sgIo(PassThrough16(tf, kPioIn, kToHost | kInBlocks | kLenInCount, false, buf, DataDir::in))
                      .scsiStatus,
                  0);
        return IdentifyBlock{buf}.word(94);
    };
    // The high byte is the recommended level and stays at 0x80; the low byte is the current one.
    // It goes from 0xFE to 0x80 with 42h and to 0 when C2h switches the feature off.
    EXPECT_EQ(word94(), 0x80FE);
    ASSERT_EQ(setFeatures(0x42, 0x80), 0);
    EXPECT_EQ(word94(), 0x8080);
    ASSERT_EQ(setFeatures(0xC2, 0x00), 0);
    EXPECT_EQ(word94(), 0x8000);
    EXPECT_EQ(setFeatures(0x42, 0x20), 2) << "a retired level is aborted";
    // The aborted request must not have touched the level.
    EXPECT_EQ(word94(), 0x8000);
}

TEST(SatBridgeInquiry, StandardDataAndSerialPage) {
    // An eight-character firmware gives its last four characters as the revision, while one of
    // just four is given whole.
    struct Case {
        const char* firmware;
        const char* revision;
    } cases[] = {{"TL1.04A0", "04A0"}, {"T0.1", "T0.1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firmware);
        DriveProfile p = InstantProfile();
        p.model = "TESSLAB LONG MODEL NAME 2000";
        p.firmware = c.firmware;
        SatBridge bridge(std::make_shared<AtaDrive>(p));

        std::array<uint8_t, 96> buf;
        // A filler that is not expected in the answer, so bytes the bridge leaves alone can be
        // told from zeros it wrote.
        buf.fill(0xEE);
        SgResult r = bridge.sgIo(Cdb({0x12, 0, 0, 0, 96, 0}, buf));
        ASSERT_EQ(r.scsiStatus, 0);
        EXPECT_EQ(r.resid, 0);
        EXPECT_EQ(buf[0], 0x00);  // direct access block device
        EXPECT_EQ(buf[1], 0x00);  // not removable
        // Counts the bytes after this one: 5 + 91 = 96, the full answer.
        EXPECT_EQ(buf[4], 91);
        EXPECT_EQ(std::string(buf.begin() + 8, buf.begin() + 16), "ATA     ");
        EXPECT_EQ(std::string(buf.begin() + 16, buf.begin() + 32), "TESSLAB LONG MOD");
        EXPECT_EQ(std::string(buf.begin() + 32, buf.begin() + 36), c.revision);

        // The allocation length cuts the answer.
        buf.fill(0xEE);
        r = bridge.sgIo(Cdb({0x12, 0, 0, 0, 36, 0}, buf));
        // The residual is measured against the 96-byte buffer, not against the 36 bytes the CDB
        // allowed.
        EXPECT_EQ(r.resid, 96 - 36);
        EXPECT_EQ(buf[36], 0xEE);
    }

    SatBridge bridge(std::make_shared<AtaDrive>(InstantProfile()));
    std::array<uint8_t, 64> page{};
    const SgResult r = bridge.sgIo(Cdb({0x12, 1, 0x80, 0, 64, 0}, page));
    ASSERT_EQ(r.scsiStatus, 0);
    EXPECT_EQ(page[1], 0x80);
    // The serial field has a fixed 20 characters, so the twelve of the test unit are padded with
    // blanks.
    ASSERT_EQ(page[3], 20);
    EXPECT_EQ(std::string(page.begin() + 4, page.begin() + 24), "SN-TEST-0001        ");
    const SgResult other = bridge.sgIo(Cdb({0x12, 1, 0xB0, 0, 64, 0}, page));
    EXPECT_EQ(CodeOf(other), (SenseCode{0x05, 0x24, 0x00}));
}

TEST(SatBridgeCapacity, ReadCapacity10And16) {
    // Both commands return the last LBA, not the number of sectors. The 10-byte form has four
    // bytes for it and answers 0xFFFFFFFF when the value does not fit. With 0x100000000 sectors
    // the true last LBA equals that marker, so a caller has to ask the 16-byte form there too.
    struct Case {
        int64_t sectors;
        uint32_t last10;
        uint64_t last16;
    } cases[] = {
        {1'000'000, 999'999, 999'999},
        {0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFE},  // last LBA still fits
        {0x100000000, 0xFFFFFFFF, 0xFFFFFFFF},
        {kBig, 0xFFFFFFFF, kBig - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sectors);
        SatBridge bridge(std::make_shared<AtaDrive>(InstantProfile(c.sectors)));
        std::array<uint8_t, 8> d10{};
        ASSERT_EQ(bridge.sgIo(Cdb({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, d10)).scsiStatus, 0);
        EXPECT_EQ(Be({d10.data(), 4}), c.last10);
        EXPECT_EQ(Be({d10.data() + 4, 4}), 512u);

        std::array<uint8_t, 32> d16{};
        const SgResult r =
            bridge.sgIo(Cdb({0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0}, d16));
        ASSERT_EQ(r.scsiStatus, 0);
        EXPECT_EQ(Be({d16.data(), 8}), c.last16);
        EXPECT_EQ(Be({d16.data() + 8, 4}), 512u);
    }
}

TEST_F(SatBridgeTest, Verify) {
    // The LBA goes big-endian into bytes 2 to 5 and the length into bytes 7 and 8. The flags land
    // in byte 1, where 0x02 asks for a byte compare.
    const auto v10 = [](uint32_t lba, uint16_t n, uint8_t flags = 0) {
        return Cdb({0x2F, flags, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8),
                    uint8_t(lba), 0, uint8_t(n >> 8), uint8_t(n), 0});
    };
    const auto v16 = [](uint64_t lba, uint32_t n) {
        SgRequest r = Cdb({0x8F, 0});
        // Just two bytes were handed to the helper, so the length has to be raised for the fields
        // filled in below to count.
        r.cdbLen = 16;
        for (int i = 0; i < 8; ++i) r.cdb[2 + i] = uint8_t(lba >> (56 - 8 * i));
        for (int i = 0; i < 4; ++i) r.cdb[10 + i] = uint8_t(n >> (24 - 8 * i));
        return r;
    };
    // The information field of fixed sense has four bytes. An LBA that fits is stored there with
    // the VALID bit set; kHighUnc does not fit, so VALID must stay clear rather than announce a
    // truncated address. A range past the end names no sector either.
    struct Case {
        const char* name;
        SgRequest request;
        uint8_t status;
        SenseCode code;
        bool valid;
        uint32_t information;
    } cases[] = {
        {"clean range", v10(4000, 1000), 0, {}, false, 0},
        {"bad sector", v10(kLowUnc - 10, 20), 2, {0x03, 0x11, 0x04}, true, kLowUnc},
        {"bad sector past 32 bits", v16(kHighUnc - 5, 10), 2, {0x03, 0x11, 0x04}, false, 0},
        {"ID not found", v16(kIdnf, 1), 2, {0x05, 0x21, 0x00}, true, kIdnf},
        {"past the end", v16(kBig - 1, 2), 2, {0x05, 0x21, 0x00}, false, 0},
        {"byte compare", v10(0, 1, 0x02), 2, {0x05, 0x24, 0x00}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SgResult r = bridge.sgIo(c.request);
        ASSERT_TRUE(r.sent);
        EXPECT_EQ(r.scsiStatus, c.status);
        if (c.status == 0) continue;
        ASSERT_EQ(r.senseLen, 18);
        // Bit 7 is VALID and differs from row to row, so it is masked here and checked on its own
        // below.
        EXPECT_EQ(r.sense[0] & 0x7F, 0x70);
        EXPECT_EQ(CodeOf(r), c.code);
        EXPECT_EQ((r.sense[0] & 0x80) != 0, c.valid);
        if (c.valid) {
            EXPECT_EQ(Be({r.sense.data() + 3, 4}), c.information);
        }
    }

    // A range longer than one drive command is verified to its end.
    ASSERT_EQ(bridge.sgIo(v16(10'000, 70'000)).scsiStatus, 0);
    // 70,000 sectors exceed the 65,536 of one 48-bit command, so a second one covers the remaining
    // 4,464. The head ends one past LBA 79,999, which shows that the second piece ran.
    EXPECT_EQ(drive->headPosition(), 80'000);
}

// A range verified in several drive commands, the look-ahead off: each
// piece after the first waits one turn, not the turns of those before it.
TEST(SatBridgeVerify, PiecesOnTheRotationGrid) {
    DriveProfile p = InstantProfile();
    p.lba48 = false;  // 256 sectors per command
    p.rpm = 7200;
    p.features.lookAhead = true;
    auto drive = std::make_shared<AtaDrive>(p);
    // With time frozen, the latencies in the log come from the drive's rotation model and not from
    // how fast the test runs.
    drive->setClock([] { return std::chrono::steady_clock::time_point{}; });  // the pieces go out at once
    SatBridge bridge(drive);
    TaskFile off;
    off.command = 0xEF;
    off.features = 0x55;
    // Sent before the log is switched on, so the log holds nothing but the pieces of the verify.
    ASSERT_EQ(bridge.sgIo(PassThrough16(off, kNonData, 0, false)).scsiStatus, 0);
    drive->setCommandLog(true);
    ASSERT_EQ(bridge.sgIo(Cdb({0x2F, 0, 0, 0, 0, 0, 0, 0x04, 0x00, 0})).scsiStatus, 0);  // 1024 sectors
    const std::vector<AtaDrive::CommandRecord> log = drive->commandLog();
    // 1024 sectors at 256 per command.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].latency, 0ns) << "the first one starts the sequence";
    // One turn at 7200 rpm is 60 s / 7200, or 8,333,333 ns. Waits that added up would show two
    // turns for the third piece and three for the fourth.
    for (size_t i = 1; i < log.size(); ++i) EXPECT_NEAR(log[i].latency.count(), 8'333'333, 1) << i;
}

TEST_F(SatBridgeTest, OtherCommands) {
    EXPECT_EQ(bridge.sgIo(Cdb({0x00, 0, 0, 0, 0, 0})).scsiStatus, 0);

    EXPECT_EQ(bridge.sgIo(Cdb({0x1B, 0, 0, 0, 0x00, 0})).scsiStatus, 0);
    EXPECT_TRUE(bridge.stopped());
    EXPECT_EQ(bridge.sgIo(Cdb({0x1B, 0, 0, 0, 0x01, 0})).scsiStatus, 0);
    EXPECT_FALSE(bridge.stopped());
    // A fixed disk does not eject.
    EXPECT_EQ(CodeOf(bridge.sgIo(Cdb({0x1B, 0, 0, 0, 0x02, 0}))), (SenseCode{0x05, 0x24, 0x00}));

    // READ(10) is answered as an unknown opcode. Block reads go through readAt instead.
    const SgResult unknown = bridge.sgIo(Cdb({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}));
    EXPECT_EQ(unknown.scsiStatus, 2);
    EXPECT_EQ(unknown.sense[0], 0x70);
    EXPECT_EQ(CodeOf(unknown), (SenseCode{0x05, 0x20, 0x00}));

    SgRequest bad = Cdb({0x00, 0, 0, 0, 0, 0});
    // With no CDB at all there is nothing to answer with sense data; the call fails like a system
    // call, with sent false and an errno.
    bad.cdbLen = 0;
    const SgResult notSent = bridge.sgIo(bad);
    EXPECT_FALSE(notSent.sent);
    EXPECT_EQ(notSent.errnoValue, EINVAL);

    BlockGeometry g;
    int err = 0;
    ASSERT_TRUE(bridge.geometry(g, err));
    EXPECT_EQ(g.sizeBytes, uint64_t(kBig) * 512);
    EXPECT_EQ(g.logicalSectorSize, 512u);
    EXPECT_TRUE(g.chsKnown);
    EXPECT_EQ(g.heads, 255u);
    EXPECT_EQ(g.sectorsPerTrack, 63u);
    // Rounded down, 304,184 here: the cylinder count is not capped at an old BIOS or ATA limit,
    // and the last partial cylinder is left out.
    EXPECT_EQ(g.cylinders, uint64_t(kBig) / (255 * 63));
    EXPECT_FALSE(g.removable);
}

TEST(SatBridgeIo, RoundTripAcrossDriveCommands) {
    // 28-bit drive: 256 sectors per command; 48-bit drive: 65536.
    for (bool lba48 : {false, true}) {
        SCOPED_TRACE(lba48 ? "48-bit" : "28-bit");
        DriveProfile p = InstantProfile(200'000);
        p.lba48 = lba48;
        auto drive = std::make_shared<AtaDrive>(p);
        SatBridge bridge(drive);
        // 600 sectors take commands of 256, 256 and 88; 70,000 take 65,536 and 4,464. Starting at
        // LBA 10 keeps the command seams off round addresses.
        const int64_t first = 10, count = lba48 ? 70'000 : 600;
        // Runs of equal sectors keep the drive's media small; the run
        // length does not divide the command size, so the seams differ.
        std::vector<uint8_t> data(count * 512);
        for (int64_t i = 0; i < count; ++i) {
            const auto s = Stamp(lba48 ? i / 1000 : i);
            std::memcpy(data.data() + i * 512, s.data(), 512);
        }
        int err = 0;
        ASSERT_EQ(bridge.writeAt(data.data(), data.size(), first * 512, err), int64_t(data.size()));
        // The first sector of the second command, checked on the media itself. A wrong address
        // there could cancel out between write and read and pass the comparison below.
        const int64_t seam = lba48 ? 65'536 : 256;
        EXPECT_EQ(drive->peekSector(first + seam), Stamp(lba48 ? seam / 1000 : seam));

        std::vector<uint8_t> back(data.size());
        ASSERT_EQ(bridge.readAt(back.data(), back.size(), first * 512, err), int64_t(back.size()));
        EXPECT_EQ(back, data);
    }
}

TEST_F(SatBridgeTest, ByteIoErrors) {
    std::vector<uint8_t> buf(4 * 512);
    int err = 0;
    // The sector before the defect is good, yet the call reports plain failure instead of a short
    // count. Pass-through differs: there the residual tells how much arrived.
    EXPECT_EQ(bridge.readAt(buf.data(), buf.size(), (kLowUnc - 1) * 512, err), -1);
    EXPECT_EQ(err, EIO);
    err = 0;
    EXPECT_EQ(bridge.writeAt(buf.data(), buf.size(), (kIdnf - 1) * 512, err), -1);
    EXPECT_EQ(err, EIO);

    // An offset off the sector grid, a length that is not whole sectors, and a negative offset.
    // Each is refused with EINVAL for reads and writes alike.
    struct Misaligned {
        size_t bytes;
        int64_t offset;
    } misaligned[] = {{512, 100}, {100, 0}, {512, -512}};
    for (const Misaligned& m : misaligned) {
        err = 0;
        EXPECT_EQ(bridge.readAt(buf.data(), m.bytes, m.offset, err), -1);
        EXPECT_EQ(err, EINVAL);
        err = 0;
        EXPECT_EQ(bridge.writeAt(buf.data(), m.bytes, m.offset, err), -1);
        EXPECT_EQ(err, EINVAL);
    }
}

TEST(SatBridgeIo, AtTheEnd) {
    constexpr int64_t kEnd = 1000 * 512;
    SatBridge bridge(std::make_shared<AtaDrive>(InstantProfile(1000)));
    std::vector<uint8_t> buf(4 * 512, 0x5A);
    // The buffer holds four sectors. At or past the end a read returns 0 without an error, while a
    // write at the end fails with ENOSPC. A transfer that begins two sectors before the end is cut
    // to 1024 bytes, which counts as success in both directions.
    struct Case {
        bool write;
        int64_t offset;
        int64_t result;
        int err;
    } cases[] = {
        {false, kEnd, 0, 0},      {false, kEnd + 512, 0, 0},    {false, kEnd - 1024, 1024, 0},
        {true, kEnd, -1, ENOSPC}, {true, kEnd - 1024, 1024, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        int err = 0;
        const int64_t n = c.write ? bridge.writeAt(buf.data(), buf.size(), c.offset, err)
                                  : bridge.readAt(buf.data(), buf.size(), c.offset, err);
        EXPECT_EQ(n, c.result);
        EXPECT_EQ(err, c.err);
    }
}

TEST(SatBridgeTiming, CallsBlockForTheDrivesBusyTime) {
    DriveProfile p = InstantProfile();
    p.latency.overheadMs = 40;
    auto drive = std::make_shared<AtaDrive>(p);
    SatBridge bridge(drive);
    std::array<uint8_t, 512> buf{};
    int err = 0;
    const auto timed = [&] {
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(bridge.readAt(buf.data(), buf.size(), 0, err), 512);
        return std::chrono::steady_clock::now() - t0;
    };
    // Only a lower bound is checked with the latency on, because a loaded machine can make the
    // call take longer.
    EXPECT_GE(timed(), 40ms);
    // A scale of 0 removes the modelled wait, so what remains is the cost of the call itself.
    drive->setLatencyScale(0);
    EXPECT_LT(timed(), 40ms);
}

// Real time: without the look-ahead, reads of consecutive sectors come back
// a turn apart.
TEST(SatBridgeTiming, ConsecutiveReadsTakeATurnEach) {
    DriveProfile p = InstantProfile();
    p.rpm = 7200;
    p.features.lookAhead = true;
    SatBridge bridge(std::make_shared<AtaDrive>(p));
    TaskFile off;
    off.command = 0xEF;
    off.features = 0x55;
    ASSERT_EQ(bridge.sgIo(PassThrough16(off, kNonData, 0, false)).scsiStatus, 0);

    // 21 reads have 20 gaps between them, and the first read is not counted as waiting. The lower
    // bound is therefore 20 turns, about 167 ms.
    constexpr int kReads = 21;
    std::array<uint8_t, 512> buf{};
    int err = 0;
    const auto start = std::chrono::steady_clock::now();
    // By the time the next request arrives its sector has just passed the head, so it has to come
    // round again.
    for (int64_t lba = 100; lba < 100 + kReads; ++lba) ASSERT_EQ(bridge.readAt(buf.data(), 512, lba * 512, err), 512);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, (kReads - 1) * std::chrono::nanoseconds(8'333'333));
    // Far above the expected time, to allow for a slow machine while still catching waits that
    // pile up.
    EXPECT_LT(elapsed, 3s);
}

TEST(SatBridgeTiming, TimeoutComesBackFirstAndTheDriveStaysBusy) {
    DriveProfile p = InstantProfile();
    p.latency.overheadMs = 300;
    SatBridge bridge(std::make_shared<AtaDrive>(p));
    SgRequest req = PassThrough16(Command(0xE5), kNonData, 0, false);
    req.timeoutMs = 50;
    const auto t0 = std::chrono::steady_clock::now();
    const SgResult r = bridge.sgIo(req);
    const auto returned = std::chrono::steady_clock::now() - t0;
    EXPECT_TRUE(r.sent);
    // The host's time-out code. The request did go out, so sent is true, and the failure shows
    // here rather than in the SCSI status.
    EXPECT_EQ(r.hostStatus, 0x03);
    EXPECT_GE(returned, 50ms);
    // The caller must get control back while the 300 ms command is still running in the drive.
    EXPECT_LT(returned, 300ms);

    // The next command waits for the first one to end, then takes its own time.
    req.timeoutMs = 0;
    EXPECT_EQ(bridge.sgIo(req).hostStatus, 0);
    // Measured from the first request: 300 ms for the command that timed out plus 300 ms for this
    // one. A time-out of 0 lets the call wait that long.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 600ms);
}

TEST(SatNonAtaDevice, BlockCommandsWorkPassThroughDoesNot) {
    // Held by a shared pointer so that a second device can be opened on the same contents further
    // down.
    auto media = std::make_shared<FlashMedia>(100'000);
    NonAtaDevice dev(media, {"TESSLAB", "Pocket Flash", "1.00", "PF1", true});

    TaskFile identify;
    identify.command = 0xEC;
    identify.count = 1;
    std::array<uint8_t, 512> buf{};
    const uint8_t flags = kToHost | kInBlocks | kLenInCount;
    for (const SgRequest& req : {PassThrough16(identify, kPioIn, flags, false, buf, DataDir::in),
                                 PassThrough12(identify, kPioIn, flags, buf, DataDir::in)}) {
        const SgResult r = dev.sgIo(req);
        EXPECT_EQ(r.scsiStatus, 2);
        EXPECT_EQ(r.sense[0], 0x70);
        // Invalid opcode, not an aborted command or a bad field. This is how a caller can tell
        // that no pass-through exists here.
        EXPECT_EQ(CodeOf(r), (SenseCode{0x05, 0x20, 0x00}));
    }

    std::array<uint8_t, 36> inq{};
    ASSERT_EQ(dev.sgIo(Cdb({0x12, 0, 0, 0, 36, 0}, inq)).scsiStatus, 0);
    EXPECT_EQ(inq[1], 0x80);  // removable
    // The vendor is padded to eight characters and the product to sixteen.
    EXPECT_EQ(std::string(inq.begin() + 8, inq.begin() + 32), "TESSLAB Pocket Flash    ");

    std::array<uint8_t, 8> cap{};
    ASSERT_EQ(dev.sgIo(Cdb({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, cap)).scsiStatus, 0);
    EXPECT_EQ(Be({cap.data(), 4}), 99'999u);

    // Writes land in the shared media, across chunk seams; zeros keep nothing.
    std::vector<uint8_t> data(300 * 512);
    // Each sector is filled with its own number plus one, cut to a byte, so a chunk written to the
    // wrong place shows up in the comparison.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i / 512 + 1);
    int err = 0;
    ASSERT_EQ(dev.writeAt(data.data(), data.size(), 100 * 512, err), int64_t(data.size()));
    std::vector<uint8_t> back(data.size());
    // A second device on the same media must read what the first one wrote, which shows that the
    // contents do not live in the device object.
    NonAtaDevice again(media, {"TESSLAB", "Pocket Flash", "1.00", "PF1", true});
    ASSERT_EQ(again.readAt(back.data(), back.size(), 100 * 512, err), int64_t(back.size()));
    EXPECT_EQ(back, data);
    const size_t kept = media->chunksKept();
    std::vector<uint8_t> zeros(512 * 512);
    ASSERT_EQ(dev.writeAt(zeros.data(), zeros.size(), 50'000 * 512, err), int64_t(zeros.size()));
    // Writing 512 zero sectors to an untouched area must not add a chunk, so clearing large ranges
    // costs no memory.
    EXPECT_EQ(media->chunksKept(), kept);

    BlockGeometry g;
    ASSERT_TRUE(dev.geometry(g, err));
    EXPECT_TRUE(g.removable);
    // Flash reports 64 heads and 32 sectors per track, unlike the 255 and 63 of the bridge.
    EXPECT_EQ(g.heads, 64u);
    EXPECT_EQ(g.sectorsPerTrack, 32u);
    EXPECT_EQ(g.sizeBytes, 100'000u * 512);
}

}  // namespace
}  // namespace tsn::lab
