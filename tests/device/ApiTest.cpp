/*
 * Exercises the kernel-side route to a drive, from raw sense bytes up to sector reads, verify,
 * sector size, geometry and stop. A scripted device takes the place of the kernel: a test queues
 * replies, calls the code under test, then compares the CDBs and transfers that arrived with the
 * ones it expects. The fixture tests share one application object, whose context picks the drive
 * number and whose catalog pointer decides what an open returns. Some of them keep the simulated
 * lab drive, others point the catalog at fakes of their own. Replies are used in order, so the
 * queue has to match the sequence of commands a call sends.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <deque>

#include "device/Api.h"
#include "device/Ata.h"
#include "device/Sat.h"
#include "lab/LabCatalog.h"
#include "support/LabFixture.h"

namespace tsn {
namespace {

// Records CDBs and answers from a queue of prepared results.
class FakeDevice : public BlockDevice {
public:
    std::vector<std::vector<uint8_t>> cdbs;
    // Consumed from the front, one per command. Each entry receives the request, so a reply can
    // depend on the CDB or fill the caller's buffer.
    std::deque<std::function<SgResult(const SgRequest&)>> answers;
    BlockGeometry geo;
    bool geoOk = true;
    bool readsSucceed = false;
    // Filled by failing reads too, so a test can see that a transfer was tried even though it
    // returned an error.
    std::vector<std::pair<int64_t, size_t>> reads;  // (offset, bytes)
    int writes = 0;

    SgResult sgIo(const SgRequest& r) override {
        cdbs.emplace_back(r.cdb.begin(), r.cdb.begin() + r.cdbLen);
        // With nothing queued the command simply succeeds, so a test queues only the replies that
        // differ from plain success.
        if (answers.empty()) return SgResult{true};
        // The callable is copied out before the pop, because pop_front destroys the queued one and
        // it still has to run.
        auto f = answers.front();
        answers.pop_front();
        return f(r);
    }
    int64_t readAt(void*, size_t n, int64_t off, int& err) override {
        reads.emplace_back(off, n);
        // Claims the full length without touching the buffer. Tests that switch this on can check
        // offsets and sizes, not contents.
        if (readsSucceed) return static_cast<int64_t>(n);
        err = EIO;
        return -1;
    }
    int64_t writeAt(const void*, size_t, int64_t, int& err) override {
        ++writes;
        err = EROFS;
        return -1;
    }
    bool geometry(BlockGeometry& g, int& err) override {
        // The geometry is handed over even when the call then reports failure, so a caller must go
        // by the return value and not by the filled structure.
        g = geo;
        err = geoOk ? 0 : ENOTTY;
        return geoOk;
    }
};

// Builds the answer of a device that was reached but has something to report: SCSI status 2 is
// CHECK CONDITION. The list must fit the result's sense array, and its size becomes senseLen, so a
// short list also tests how the parser deals with short sense.
SgResult CheckCondition(std::initializer_list<uint8_t> sense) {
    SgResult r;
    r.sent = true;
    r.scsiStatus = 2;
    std::copy(sense.begin(), sense.end(), r.sense.begin());
    r.senseLen = static_cast<uint8_t>(sense.size());
    return r;
}

TEST(Sense, DescriptorLayoutWithAtaReturn) {
    // Byte 7 (0x0E = 14) announces one descriptor of type 0x09 that starts at byte 8. From byte 10
    // on it holds the extend flag, error, count, three LBA pairs, device and status, each pair
    // with its high byte first.
    const uint8_t s[] = {0x72, 0x01, 0x00, 0x1D, 0, 0, 0, 0x0E, 0x09, 0x0C, 0x01, 0x04,
                         0x00, 0x01, 0xA1, 0xA2, 0xB1, 0xB2, 0xC1, 0xC2, 0xE0, 0x51};
    SenseInfo i = ParseSense(s, sizeof s);
    ASSERT_TRUE(i.valid && i.hasAtaRegs);
    EXPECT_EQ(i.key, 0x01);
    EXPECT_EQ(i.ascq, 0x1D);
    EXPECT_TRUE(i.ata.ext);
    EXPECT_EQ(i.ata.error, 0x04);
    EXPECT_EQ(i.ata.count, 0x01);
    // The high bytes of the three pairs form the upper half: C1 B1 A1, then C2 B2 A2. Joining the
    // pairs as they stand in the sense would give a different number, which is why every byte here
    // is distinct.
    EXPECT_EQ(i.ata.lba48(), 0xC1B1A1C2B2A2LL);
    EXPECT_EQ(i.ata.device, 0xE0);
    EXPECT_EQ(i.ata.status, 0x51);
    // A descriptor cut short by the additional length is ignored, not read past.
    uint8_t cut[22];
    std::memcpy(cut, s, sizeof cut);
    // Six additional bytes end the sense at byte 14, while the descriptor needs all 22. The buffer
    // itself is still long enough, so this shows that the announced length counts and not just the
    // size argument.
    cut[7] = 0x06;
    EXPECT_FALSE(ParseSense(cut, sizeof cut).hasAtaRegs);
    // Five bytes do not even cover the eight-byte header, so nothing in them may be used.
    EXPECT_FALSE(ParseSense(s, 5).valid);
}

TEST(Sense, FixedLayoutAndErrorMapping) {
    // 0xF0 is the fixed format 0x70 plus the bit that declares the INFORMATION field valid. That
    // field is bytes 3 to 6, here 00 00 12 34, and the additional sense code pair sits at bytes 12
    // and 13.
    const uint8_t s[] = {0xF0, 0, 0x03, 0x00, 0x00, 0x12, 0x34, 0x0A, 0, 0, 0, 0, 0x11, 0x04};
    SenseInfo i = ParseSense(s, sizeof s);
    ASSERT_TRUE(i.valid);
    EXPECT_EQ(i.key, 0x03);
    EXPECT_TRUE(i.infoValid);
    EXPECT_EQ(i.information, 0x1234u);
    EXPECT_EQ(StatusFromSense(i), 0x40);

    struct Case {
        uint8_t key, asc, status;
    };
    // The sense key alone does not settle the code: key 0x05 gives 0x10 with ASC 0x21 (address out
    // of range) but 0x32 with 0x20 or 0x24, where the command itself was refused.
    for (const Case& c : {Case{0x03, 0x11, 0x40}, Case{0x07, 0x27, 0x48}, Case{0x05, 0x21, 0x10},
                          Case{0x05, 0x20, 0x32}, Case{0x05, 0x24, 0x32}, Case{0x0B, 0x00, 0x04},
                          Case{0x02, 0x04, 0x04}}) {
        SenseInfo x;
        x.valid = true;
        x.key = c.key;
        x.asc = c.asc;
        EXPECT_EQ(StatusFromSense(x), c.status) << int(c.key) << "/" << int(c.asc);
    }
    struct ErrCase {
        int err;
        uint8_t status;
    };
    // Errors from the kernel's block path land on the same codes as sense data, for example EIO on
    // 0x40 like a medium error and EROFS on 0x48 like write protection. Callers can then judge a
    // failure without knowing which path it took.
    for (const ErrCase& c : {ErrCase{EIO, 0x40}, ErrCase{ENXIO, 0x10}, ErrCase{ENOSPC, 0x10},
                             ErrCase{EROFS, 0x48}, ErrCase{EPERM, 0x48}, ErrCase{ENOTTY, 0x32},
                             ErrCase{EBUSY, 0x04}})
        EXPECT_EQ(StatusFromErrno(c.err), c.status) << c.err;
}

TEST(PassThrough, RegistersFromBothSenseLayoutsAndFallbackTo12) {
    FakeDevice d;
    // The order is features, count, LBA low, mid, high, device, command, so this is command 0x27
    // addressed to device 0xE0.
    TaskFile in{0, 0, 0, 0, 0, 0xE0, 0x27};
    // Descriptor: READ NATIVE MAX with CK_COND.
    d.answers.push_back([](const SgRequest&) {
        return CheckCondition({0x72, 0x01, 0x00, 0x1D, 0, 0, 0, 0x0E, 0x09, 0x0C, 0x00, 0x00, 0,
                               0, 0, 0xFF, 0, 0xFF, 0, 0x0F, 0x40, 0x50});
    });
    // The last argument asks for the registers back, which sets CK_COND in the CDB. The drive then
    // answers CHECK CONDITION even after success, so that status alone must not count as a
    // failure.
    PassResult r = AtaPassThrough(d, in, AtaProtocol::nonData, nullptr, 0, true);
    EXPECT_TRUE(r.ataOk && r.regsValid);
    EXPECT_EQ(r.regs.lbaHigh, 0x0F);
    ASSERT_EQ(d.cdbs.size(), 1u);
    EXPECT_EQ(d.cdbs[0][0], 0x85);
    EXPECT_EQ(d.cdbs[0][2] & 0x20, 0x20);  // CK_COND
    // The 16-byte form carries the ATA command at byte 14, the 12-byte form at byte 9.
    EXPECT_EQ(d.cdbs[0][14], 0x27);

    // Fixed layout of an ATA error (UNC): registers from INFORMATION/COMMAND-SPECIFIC.
    d.answers.push_back([](const SgRequest&) {
        // Here bytes 3 to 6 are error, status, device and count, and bytes 9 to 11 the three LBA
        // bytes. Status 0x51 has the error bit set, so the registers are valid although the
        // command failed.
        return CheckCondition({0xF0, 0, 0x03, 0x40, 0x51, 0xE0, 0x01, 0x0A, 0x00, 0x10, 0x20,
                               0x30, 0x11, 0x04});
    });
    r = AtaPassThrough(d, in, AtaProtocol::nonData, nullptr, 0, true);
    EXPECT_FALSE(r.ataOk);
    EXPECT_TRUE(r.regsValid);
    EXPECT_EQ(r.regs.error, 0x40);
    EXPECT_EQ(r.regs.status, 0x51);
    EXPECT_EQ(r.regs.lbaLow, 0x10);
    EXPECT_EQ(r.regs.lbaHigh, 0x30);

    // A device without the 16-byte form: the 12-byte one follows.
    d.cdbs.clear();
    d.answers.push_back(
        [](const SgRequest&) { return CheckCondition({0x70, 0, 0x05, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x20, 0x00}); });
    // The second reply accepts the 12-byte form. The first one, key 0x05 with ASC 0x20 (invalid
    // operation code), is what makes the code try it.
    d.answers.push_back([](const SgRequest&) { return SgResult{true}; });
    TaskFile identify{0, 1, 1, 0, 0, 0xA0, 0xEC};
    uint8_t buf[512];
    r = AtaPassThrough(d, identify, AtaProtocol::pioIn, buf, 1, false);
    ASSERT_EQ(d.cdbs.size(), 2u);
    EXPECT_EQ(d.cdbs[1][0], 0xA1);
    EXPECT_EQ(d.cdbs[1][9], 0xEC);
    EXPECT_TRUE(r.ataOk);

    // A refusal of the CDB is a failure, whatever its fixed-layout bytes say.
    d.answers.push_back(
        [](const SgRequest&) { return CheckCondition({0x70, 0, 0x05, 0, 0x50, 0, 0, 0x0A, 0, 0, 0, 0, 0x24, 0x00}); });
    // Byte 4 is 0x50, which would pass for a status register without errors if the bytes were read
    // as registers. Two refusals are queued because an empty queue answers success, which would
    // hide the failure if a second form were tried.
    d.answers.push_back(
        [](const SgRequest&) { return CheckCondition({0x70, 0, 0x05, 0, 0x50, 0, 0, 0x0A, 0, 0, 0, 0, 0x24, 0x00}); });
    EXPECT_FALSE(AtaPassThrough(d, identify, AtaProtocol::pioIn, buf, 1, false).ataOk);

    // DMA opcodes never go out.
    size_t sent = d.cdbs.size();
    EXPECT_FALSE(AtaPassThrough(d, TaskFile{0, 1, 0, 0, 0, 0xE0, 0xC8}, AtaProtocol::nonData,
                                nullptr, 0, false).sent);
    EXPECT_EQ(d.cdbs.size(), sent);
}

// Puts the simulated lab behind the API path. Drive 1 is present and slot 2 is empty, and the
// tests use that pair for their success and failure cases. The fixture owns the catalog while the
// application object just points to it, so a test may swap the pointer for a catalog of its own.
class ApiOps : public test::LabFixture {
protected:
    void SetUp() override {
        // The base set-up comes first because the catalog is built over *lab.
        LabFixture::SetUp();
        catalog = std::make_unique<lab::LabCatalog>(*lab);
        a.catalog = catalog.get();
        a.ctx.ntFound = true;
        a.ctx.pioMode = false;
        a.ctx.apiDrive = 1;
    }
    std::unique_ptr<lab::LabCatalog> catalog;
};

TEST_F(ApiOps, OpenByNumberOrLogicalName) {
    EXPECT_NE(OpenPhysicalDrive(a, 1, ""), nullptr);
    EXPECT_EQ(OpenPhysicalDrive(a, 2, ""), nullptr);  // the empty slot
    EXPECT_EQ(OpenPhysicalDrive(a, 9, ""), nullptr);
    // Drive number 0xFF means that the name selects the device; with other numbers the name is
    // left empty.
    EXPECT_NE(OpenPhysicalDrive(a, 0xFF, "lab3p1"), nullptr);
    EXPECT_EQ(OpenPhysicalDrive(a, 0xFF, "C"), nullptr);
    // The same call succeeded at the top of the test, so the flag alone now blocks the open.
    a.ctx.ntFound = false;
    EXPECT_EQ(OpenPhysicalDrive(a, 1, ""), nullptr);
}

TEST_F(ApiOps, SectorsRoundTripAndFailures) {
    auto* bytes = reinterpret_cast<uint8_t*>(a.buf->SectorBuffer.data());
    for (int i = 0; i < 512; ++i) bytes[i] = uint8_t(i ^ 0x5A);
    ASSERT_TRUE(WriteSectorFromBuffer(a, 777));
    // Reads into the second buffer, so the pattern in the first one stays intact as the reference
    // for the comparison.
    ASSERT_TRUE(ReadSectorToSecondBuffer(a, 777));
    EXPECT_EQ(std::memcmp(a.buf->SecondSectorBuffer.data(), bytes, 512), 0);
    // The same media answers on the ports.
    a.ctx.pioMode = true;
    // The buffer still holds the written pattern. Without clearing it the next check would pass
    // even if the port read moved no data.
    ClearSectorBuffer(a);
    ASSERT_TRUE(ReadSectorToBuffer(a, 777));
    EXPECT_EQ(bytes[3], uint8_t(3 ^ 0x5A));
    a.ctx.pioMode = false;

    auto h = OpenPhysicalDrive(a, 1, "");
    // The drive's sectors run from 0 to 999,999, so this asks for the first address past the end.
    EXPECT_EQ(ReadSectorsAt(h.get(), 1, a.buf->ApiBlockBuffer.data(), 512, 1'000'000), 0);
    lab->drive().markUnreadable(500, 500);
    AtaResult r;
    // The block covers sectors 498 to 501 and just 500 is bad, yet the result is 0: the readable
    // sectors before it are not reported as a partial success.
    EXPECT_EQ(ReadSectorsAt(h.get(), 4, a.buf->ApiBlockBuffer.data(), 512, 498, &r), 0);
    EXPECT_EQ(r.code, 0x40);
    a.ctx.apiDrive = 2;
    EXPECT_FALSE(ReadSectorToBuffer(a, 0));  // cannot open: no handle is left behind
}

TEST_F(ApiOps, IdentifyAndSmartSetTheSlaveBitForOddDrives) {
    // Every open hands out a device that records into the same list.
    struct Catalog : DeviceCatalog {
        std::vector<std::vector<uint8_t>> cdbs;
        struct Recorder : FakeDevice {
            // Aims at the catalog's list and must be set before the device is handed out. The
            // device belongs to the handle that open returns, so commands kept in the device
            // itself would be gone once that handle is closed.
            std::vector<std::vector<uint8_t>>* to;
            SgResult sgIo(const SgRequest& r) override {
                to->emplace_back(r.cdb.begin(), r.cdb.begin() + r.cdbLen);
                return SgResult{true};
            }
        };
        std::vector<PhysicalDrive> physicalDrives() override {
            // Three entries let both numbers used below, 1 and 2, resolve to a drive.
            return {{"fake0", "/dev/fake0"}, {"fake1", "/dev/fake1"}, {"fake2", "/dev/fake2"}};
        }
        std::vector<LogicalDrive> logicalDrives() override { return {}; }
        std::unique_ptr<BlockDevice> open(const std::string&, int&, OpenMode) override {
            auto d = std::make_unique<Recorder>();
            d->to = &cdbs;
            return d;
        }
        bool isSystemDevice(const std::string&) override { return false; }
        std::string holder(const std::string&) override { return {}; }
    } cat;
    a.catalog = &cat;
    uint8_t identify[512];
    for (uint8_t drive : {1, 2}) {
        a.ctx.apiDrive = drive;
        // The odd drive goes first. Each drive gets an IDENTIFY and a SMART command, so entries 0
        // and 1 of the list belong to drive 1, entries 2 and 3 to drive 2.
        EXPECT_TRUE(RunAta(a, DataInCommand(0xEC, identify, 512, 0, 1, 1)).ok());
        RunAta(a, SmartNonData(0xDA));
    }
    ASSERT_EQ(cat.cdbs.size(), 4u);
    // Byte 13 of the 16-byte CDB is the device register. Drive 1 is odd and gets 0xA0 | 0x10 =
    // 0xB0, drive 2 keeps 0xA0.
    EXPECT_EQ(cat.cdbs[0][13], 0xB0);
    EXPECT_EQ(cat.cdbs[1][13], 0xB0);
    EXPECT_EQ(cat.cdbs[2][13], 0xA0);
    EXPECT_EQ(cat.cdbs[3][13], 0xA0);
}

TEST_F(ApiOps, VerifyFormByAddressAndReadFallback) {
    FakeDevice d;
    // The last sector decides the form. 0xFFFFFF00 plus 255 is 0xFFFFFFFF and still fits the
    // 32-bit field of VERIFY(10); starting one sector later the range ends at 0x100000000 and
    // needs VERIFY(16), although its first address would fit.
    ScsiVerify(a, &d, 256, 0xFFFFFF00);
    ScsiVerify(a, &d, 256, 0xFFFFFF01);
    ASSERT_EQ(d.cdbs.size(), 2u);
    EXPECT_EQ(d.cdbs[0][0], 0x2F);
    EXPECT_EQ(d.cdbs[0][1], 0x00);
    EXPECT_EQ(d.cdbs[1][0], 0x8F);
    EXPECT_EQ(d.cdbs[1][9], 0x01);  // LBA bits 7..0 of the 64-bit field
    EXPECT_EQ(d.cdbs[1][6], 0xFF);
    EXPECT_EQ(d.cdbs[1][5], 0x00);

    // A device the kernel has no SCSI path to verifies by reading.
    d.answers.push_back([](const SgRequest&) {
        SgResult r;
        r.errnoValue = EINVAL;
        return r;
    });
    AtaResult r;
    // The fallback calls the device's read, which fails with EIO, and that errno becomes 0x40. Had
    // the EINVAL been reported instead, the code would differ.
    EXPECT_FALSE(ScsiVerify(a, &d, 8, 0, &r));  // the fake's reads fail
    EXPECT_EQ(r.code, 0x40);

    auto h = OpenPhysicalDrive(a, 1, "");
    lab->drive().markUnreadable(4000, 4000);
    // Sectors 0 to 255 stay clear of the bad one at 4000, while the range from 3900 reaches 4155
    // and runs over it.
    EXPECT_TRUE(ScsiVerify(a, h.get(), 256, 0));
    // The result still holds 0x40 from the fake device. Without the reset that old value could
    // satisfy the last check.
    r = AtaResult{};
    EXPECT_FALSE(ScsiVerify(a, h.get(), 256, 3900, &r));
    EXPECT_EQ(r.code, 0x40);
}

// A request is good only when the host adapter, the driver and the device
// all say so: a time-out in the host comes back with SCSI status 0.
TEST_F(ApiOps, PassThroughIsJudgedByHostDriverAndScsiStatus) {
    struct Case {
        const char* what;
        uint16_t host, driver;
        uint8_t scsi;
        bool good, timedOut;
        uint8_t status;  // the result's code after a failure
    };
    // Driver bit 0x08 says just that sense data is present; a fault shows in the low three bits.
    // So 0x08 alone is good and 0x08 | 0x04 fails. Host 0x03 and driver 0x06 are the two values
    // that also count as a time-out.
    const Case cases[] = {
        {"all good", 0, 0, 0, true, false, 0},
        {"sense came back with GOOD", 0, 0x08, 0, true, false, 0},
        {"host timed out", 0x03, 0, 0, false, true, 0x04},
        {"host error", 0x07, 0, 0, false, false, 0x04},
        {"bus reset", 0x08, 0, 0, false, false, 0x04},
        {"driver timed out", 0, 0x06, 0, false, true, 0x04},
        {"driver error with sense", 0, 0x08 | 0x04, 0, false, false, 0x04},
        {"medium error", 0, 0x08, 0x02, false, false, 0x40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeDevice d;
        auto answer = [&c](const SgRequest&) {
            // The row's SCSI value merely selects the reply: non-zero gives a medium error (key
            // 0x03, ASC 0x11), which maps to 0x40.
            SgResult r =
                c.scsi ? CheckCondition({0x70, 0, 0x03, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x11, 0})
                       : SgResult{true};
            r.hostStatus = c.host;
            r.driverStatus = c.driver;
            return r;
        };
        // Assignment replaces the whole queue, so an unused reply cannot slip into the next
        // command.
        d.answers = {answer};
        AtaResult r;
        EXPECT_EQ(ScsiVerify(a, &d, 8, 1000, &r), c.good);
        EXPECT_EQ(r.timedOut, c.timedOut);
        if (!c.good) {
            EXPECT_EQ(r.code, c.status);
        }

        // The same for an ATA command, even with registers in the sense.
        d.answers = {[&c](const SgRequest&) {
            // On its own this sense is a success: recovered error with status register 0x50. What
            // the host and driver fields add therefore decides the outcome.
            SgResult r = CheckCondition({0x72, 0x01, 0x00, 0x1D, 0, 0, 0, 0x0E, 0x09, 0x0C, 0x00,
                                         0x00, 0,    0,    0,    0, 0, 0, 0,    0,    0x40, 0x50});
            r.hostStatus = c.host;
            r.driverStatus = c.driver;
            return r;
        }};
        PassResult p = AtaPassThrough(d, TaskFile{0, 0, 0, 0, 0, 0xE0, 0x27},
                                      AtaProtocol::nonData, nullptr, 0, true);
        // The row's SCSI status is left out because this reply does not use it. The medium error
        // row thus counts as good here: its driver value 0x08 leaves 0 under the mask 0x07.
        const bool transportGood = c.host == 0 && (c.driver & 0x07) == 0;
        EXPECT_EQ(p.transportOk, transportGood);
        EXPECT_EQ(p.ataOk, transportGood);
        // After a transport failure even well-formed registers must not be believed, since they
        // need not belong to this command.
        EXPECT_EQ(p.regsValid, transportGood);
        EXPECT_EQ(p.timedOut, c.timedOut);
    }
}

TEST(SectorSize, FromIdentifyWords106And117) {
    // Word 106 counts when its top two bits are 01, and bit 12 then says that words 117 and 118
    // give the logical sector length in 16-bit words. For 0x5000 with 2048 that is 2048 * 2 = 4096
    // bytes. Whatever fails these tests falls back to 512.
    struct Case {
        uint16_t w106, w117, w118;
        uint32_t bytes;
    };
    const Case cases[] = {
        {0x0000, 2048, 0, 512},   // word 106 not valid
        {0x4000, 2048, 0, 512},   // valid, logical sector of 256 words
        {0x5000, 2048, 0, 4096},  // longer than 256 words: 2048 words
        {0x6003, 0, 0, 512},      // 4096-byte physical, 512-byte logical sectors
        {0xD000, 2048, 0, 512},   // bit 15 set: not valid
        {0x5000, 260, 0, 512},    // 520 bytes: not a size the program addresses
        {0x5000, 0, 1, 512},      // 65536 words: beyond any sector the kernel offers
    };
    for (const Case& c : cases) {
        std::array<uint16_t, 256> w{};
        w[106] = c.w106;
        w[117] = c.w117;
        // Word 118 is the upper half of the length, so a 1 here means 65536 words.
        w[118] = c.w118;
        EXPECT_EQ(IdentifyLogicalSectorSize(w.data()), c.bytes)
            << std::hex << c.w106 << " " << c.w117;
    }
}

// One fake device behind every path.
class FakeCatalog : public DeviceCatalog {
public:
    // The template for each open. Settings changed here reach the next device, but since a copy is
    // handed out, what that copy records never comes back to this object.
    FakeDevice proto;
    std::vector<PhysicalDrive> physicalDrives() override { return {{"fake0", "/dev/fake0"}}; }
    std::vector<LogicalDrive> logicalDrives() override { return {}; }
    std::unique_ptr<BlockDevice> open(const std::string&, int&, OpenMode) override {
        return std::make_unique<FakeDevice>(proto);
    }
    bool isSystemDevice(const std::string&) override { return false; }
    std::string holder(const std::string&) override { return {}; }
};

TEST_F(ApiOps, AtaSectorSizeIsTheKernels) {
    FakeCatalog cat;
    a.catalog = &cat;
    a.ctx.apiDrive = 0;
    std::array<uint16_t, 256> w{};
    // The kernel's sector size wins when it has one, because its block path addresses the drive in
    // those units. IDENTIFY is used when the kernel gives none, and a disagreement between the two
    // is logged.
    struct Case {
        uint16_t w106;
        uint32_t kernel;
        bool geometry;
        uint32_t size;
        bool warned;
    };
    const Case cases[] = {
        {0x5000, 4096, true, 4096, false},  // a 4Kn disk
        {0x4000, 512, true, 512, false},
        {0x4000, 4096, true, 4096, true},  // a bridge that shows 4096-byte sectors
        {0x5000, 0, false, 4096, false},   // the kernel cannot tell: the drive's word
    };
    for (const Case& c : cases) {
        w[106] = c.w106;
        // Present in every row, but it takes effect just in those whose word 106 has bit 12 set.
        w[117] = 2048;
        cat.proto.geo = BlockGeometry{uint64_t(1) << 30, c.kernel, false, 0, 0, 0, false};
        cat.proto.geoOk = c.geometry;
        // The log grows through the whole loop, so a warning shows as growth during this call and
        // not as a non-empty log.
        const size_t lines = a.fm.StringLog.items.size();
        EXPECT_EQ(ApiAtaSectorSize(a, w.data()), c.size) << c.kernel;
        EXPECT_EQ(a.fm.StringLog.items.size() > lines, c.warned) << c.kernel;
    }
    // The fourth case logs nothing, so the last entry is still the third case's warning.
    EXPECT_EQ(a.fm.StringLog.items.back().text,
              "[Warning] The kernel addresses this drive in sectors of 4096 bytes, its passport "
              "says 512: LBAs are the kernel's");
}

// With sectors above 512 bytes a block moves fewer sectors through the
// 1 MiB buffers, and every stamp opens a sector.
TEST_F(ApiOps, LargeSectorsStayInsideTheBuffers) {
    // At this size the 1 MiB block buffer holds 1,048,576 / 4096 = 256 sectors, hence the pair of
    // 256 and 257 below.
    a.ctx.sectorSize = 4096;
    FakeDevice d;
    d.readsSucceed = true;
    // A block command through the block buffer, as the scan sends it.
    auto block = [&](uint8_t command, uint32_t count, int64_t lba) {
        auto& b = a.buf->ApiBlockBuffer;
        return RunAta(a, d, LbaCommand(command, lba, count, true, b.data(), uint32_t(b.size())));
    };
    EXPECT_FALSE(block(0x20, 257, 0).ok());
    const AtaResult w = block(0x30, 257, 0);
    EXPECT_FALSE(w.ok());
    // 257 sectors would need 4096 bytes more than the buffer has. The refusal has to come before
    // the device is touched, in both directions.
    EXPECT_TRUE(d.reads.empty());
    EXPECT_EQ(d.writes, 0);
    EXPECT_EQ(w.code, 0x04);
    EXPECT_TRUE(block(0x20, 256, 10).ok());
    ASSERT_EQ(d.reads.size(), 1u);
    EXPECT_EQ(d.reads[0], std::make_pair(int64_t(10) * 4096, size_t(1) << 20));

    // Verify by reading (no SCSI path): in reads the scratch buffer holds.
    d.reads.clear();
    auto noScsi = [](const SgRequest&) {
        SgResult r;
        r.errnoValue = ENOTTY;
        return r;
    };
    d.answers = {noScsi};
    EXPECT_TRUE(ScsiVerify(a, &d, 600, 100));
    // 600 sectors split into 256 + 256 + 88, and each read starts where the one before it ended:
    // 100, 356, 612.
    const std::vector<std::pair<int64_t, size_t>> chunks = {
        {100 * 4096, 256 * 4096}, {356 * 4096, 256 * 4096}, {612 * 4096, 88 * 4096}};
    EXPECT_EQ(d.reads, chunks);

    // A known filler makes every byte that the stamping leaves alone recognisable.
    a.buf->ApiBlockBuffer.fill('p');
    StampLbaNumbers(a, 256, 7);
    const auto* b = reinterpret_cast<const char*>(a.buf->ApiBlockBuffer.data());
    EXPECT_EQ(std::string(b, 16), "LBA 7           ");
    EXPECT_EQ(std::string(b + 512, 4), "pppp");  // no stamp every 512 bytes
    EXPECT_EQ(std::string(b + 4096, 16), "LBA 8           ");
    // The last of the 256 sectors gets 7 + 255 = 262, in the same 16 columns as the shorter
    // numbers because blanks pad the text.
    EXPECT_EQ(std::string(b + 255 * 4096, 16), "LBA 262         ");
    EXPECT_EQ(std::string(b + 255 * 4096 + 48, 4), "pppp");
    a.ctx.sectorSize = 512;
}

TEST_F(ApiOps, GeometryFromCapacityOrTheKernel) {
    FakeDevice d;
    d.geoOk = false;
    d.answers.push_back([](const SgRequest&) {  // no capacity either
        SgResult r;
        r.errnoValue = EINVAL;
        return r;
    });
    DriveGeometry g;
    QueryDriveGeometry(a, &d, g);
    // With neither source available the query still yields usable divisors, 512 bytes and 63
    // sectors per track, and a total of 0 stands for an unknown size.
    EXPECT_EQ(g.bytesPerSector, 512);
    EXPECT_EQ(g.totalSectors, 0);
    EXPECT_EQ(g.sectorsPerTrack, 63u);

    // READ CAPACITY(10) saturates: the 16-byte answer has the size.
    auto capacity = [](const SgRequest& r) {
        SgResult s{true};
        auto* p = static_cast<uint8_t*>(r.data);
        // Both replies give a big-endian last address followed by a four-byte block length.
        // Setting its third byte to 0x10 makes 0x1000 = 4096. The other length bytes are not
        // written, so the caller's buffer has to arrive zeroed.
        if (r.cdb[0] == 0x25) {
            std::memset(p, 0xFF, 4);
            p[6] = 0x10;  // 4096-byte blocks
        } else {
            const uint8_t last[8] = {0, 0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
            std::memcpy(p, last, 8);
            p[10] = 0x10;
        }
        return s;
    };
    // One copy for READ CAPACITY(10), whose 0xFFFFFFFF means that the size does not fit, and one
    // for the 16-byte command that follows.
    d.answers = {capacity, capacity};
    d.geoOk = true;
    d.geo = BlockGeometry{uint64_t(1) << 40, 4096, false, 0, 0, 0, true};
    a.opt.skipDriveType = true;
    DriveGeometry h;
    QueryDriveGeometry(a, &d, h);
    // READ CAPACITY returns the last address, so the total is one more: 0x010203040506 + 1. The
    // kernel's size of 2^40 bytes would give 2^28 sectors, so the two sources cannot be confused.
    EXPECT_EQ(h.totalSectors, 0x010203040507LL);
    EXPECT_EQ(h.bytesPerSector, 4096);
    EXPECT_EQ(h.heads, 16u);
    EXPECT_EQ(h.sectorsPerTrack, 63u);
    EXPECT_EQ(h.mediaType, 0u);

    // Without READ CAPACITY the kernel's exact size counts; no CHS view: virtual.
    d.answers = {[](const SgRequest&) {
        SgResult r;
        r.errnoValue = EINVAL;
        return r;
    }};
    a.opt.skipDriveType = false;
    DriveGeometry k;
    QueryDriveGeometry(a, &d, k);
    // 2^40 bytes in sectors of 4096 make 268,435,456, now taken from the kernel because the
    // capacity command failed.
    EXPECT_EQ(k.totalSectors, (int64_t(1) << 40) / 4096);
    EXPECT_EQ(k.sectorsPerTrack, 1u);
    EXPECT_EQ(k.mediaType, 11u);
}

TEST_F(ApiOps, StopUnitReportsUnopenableDevice) {
    // 1 reports success. 255 is kept for a drive that cannot be opened, and that case also leaves
    // a line in the log.
    EXPECT_EQ(ApiStopUnit(a), 1);
    a.ctx.apiDrive = 2;
    EXPECT_EQ(ApiStopUnit(a), 255);
    EXPECT_EQ(a.fm.StringLog.items.back().text, "Unable to open physical drive #2");
}

}  // namespace
}  // namespace tsn
