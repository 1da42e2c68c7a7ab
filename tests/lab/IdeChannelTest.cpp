/*
 * Talks to the secondary IDE channel of a simulated lab through its I/O ports, the way host
 * software would. A test writes the task file through Host, waits for BSY to drop, moves words
 * through the data port while DRQ is up, and then checks the status and the result registers.
 * Channel gives each test a fresh lab whose drive has a few known defects. The first tests run in
 * real time; those built on ManualClock replace the channel's clock with one that moves only when
 * the test moves it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "LabTestUtil.h"
#include "lab/IdeChannel.h"
#include "lab/Lab.h"

namespace tsn::lab {
namespace {

using namespace std::chrono_literals;
using test::Host;
using test::Pattern;

constexpr uint16_t kBase = 0x170;
constexpr uint16_t kAlt = 0x376;
// Status bits: 0x50 is DRDY and DSC, the idle state of a healthy drive. 0x58 adds DRQ (0x08), and
// 0x51 adds ERR (0x01).
constexpr uint8_t kReady = 0x50;
constexpr uint8_t kDrq = 0x58;
constexpr uint8_t kFailed = 0x51;
constexpr int64_t kSectors = 600'000'000;  // beyond 28 bits, so HOB bytes matter
constexpr int64_t kSlowLba = 8000;

DriveProfile ChannelProfile() {
    DriveProfile p = test::InstantProfile(kSectors);
    p.defects = {{DefectKind::unc, 5000, 5000, 0},
                 {DefectKind::unc, 6000, 6003, 0},
                 {DefectKind::idnf, 7000, 7000, 0},
                 {DefectKind::slow, kSlowLba, kSlowLba, 300}};
    return p;
}

class Channel : public ::testing::Test {
protected:
    // The profile is a parameter so that a derived fixture can pass its own. lab has to stay
    // declared before host, because members are initialized in declaration order and host is built
    // from lab->ports().
    explicit Channel(DriveProfile p = ChannelProfile()) : lab(Lab::create(p)), host(lab->ports(), kBase, kAlt) {}
    std::unique_ptr<Lab> lab;
    Host host;
};

TEST_F(Channel, IdentifyDeliversOneSectorThenReady) {
    host.command28(0xEC, 0, 1);
    ASSERT_TRUE(host.waitNotBusy());
    EXPECT_EQ(host.status(), kDrq);
    std::vector<uint16_t> words = host.readWords(256);
    EXPECT_EQ(host.status(), kReady) << "no DRQ after the last word";
    EXPECT_EQ(host.altStatus(), kReady);

    IdentifyBlock id;
    for (int i = 0; i < 256; ++i) id.setWord(i, words[i]);
    EXPECT_TRUE(id.sealed());
    // Word 27 and 20 words give a 40-character field, of which only the 17 characters of the name
    // are compared.
    EXPECT_EQ(id.string(27, 20).substr(0, 17), "TESSLAB TEST UNIT");
    EXPECT_EQ(id.string(10, 10), "SN-TEST-0001        ");
    EXPECT_EQ(id.dwords(100, 4), static_cast<uint64_t>(kSectors));
    // Words 60-61 can only describe a 28-bit drive, so 600,000,000 sectors show up as the ceiling
    // 0x0FFFFFFF. The true size is in words 100-103.
    EXPECT_EQ(id.dwords(60, 2), 0x0FFFFFFFu);
    EXPECT_EQ(host.readWords(1)[0], 0xFFFF) << "data port idle after the block";
}

TEST_F(Channel, WriteThenReadBack) {
    struct Case {
        const char* name;
        bool ext;
        uint8_t write;
        uint8_t read;
        uint64_t lba;
        uint16_t count;  // as sent; 0 means 256 (28-bit)
        bool dwords;     // read with 32-bit transfers
    };
    const Case cases[] = {
        {"28-bit", false, 0x30, 0x20, 1234, 3, false},
        {"28-bit retry variants", false, 0x31, 0x21, 0x0ABCDEF, 1, true},
        {"count 0 = 256 sectors", false, 0x30, 0x20, 20'000, 0, false},
        {"48-bit above 28 bits", true, 0x34, 0x24, 0x2345'6789, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t sectors = c.count == 0 ? 256 : c.count;
        const std::vector<uint16_t> data = Pattern(c.lba, sectors);
        auto send = [&](uint8_t cmd) {
            if (c.ext)
                host.command48(cmd, c.lba, c.count);
            else
                host.command28(cmd, static_cast<uint32_t>(c.lba), static_cast<uint8_t>(c.count));
        };
        send(c.write);
        for (size_t s = 0; s < sectors; ++s) {
            // DRQ must be up again before each sector of 256 words. There is no wait here, unlike
            // in the read loop, because data out is asked for at once and this profile adds no
            // delay.
            ASSERT_EQ(host.status(), kDrq) << "sector " << s;
            host.writeWords({data.begin() + s * 256, data.begin() + (s + 1) * 256});
        }
        ASSERT_TRUE(host.waitNotBusy());
        ASSERT_EQ(host.status(), kReady);

        send(c.read);
        std::vector<uint16_t> back;
        for (size_t s = 0; s < sectors; ++s) {
            ASSERT_TRUE(host.waitNotBusy());
            ASSERT_EQ(host.status(), kDrq) << "sector " << s;
            if (c.dwords) {
                for (int i = 0; i < 128; ++i) {
                    const uint32_t d = lab->ports().inl(kBase);
                    // The low half of a 32-bit transfer is the word that comes first on the disk.
                    // Swapping the halves would exchange the words of each pair.
                    back.push_back(static_cast<uint16_t>(d));
                    back.push_back(static_cast<uint16_t>(d >> 16));
                }
            } else {
                const std::vector<uint16_t> w = host.readWords(256);
                back.insert(back.end(), w.begin(), w.end());
            }
        }
        EXPECT_EQ(host.status(), kReady);
        EXPECT_EQ(back, data);
        EXPECT_EQ(lab->drive().peekSector(static_cast<int64_t>(c.lba))[0], static_cast<uint8_t>(data[0]));
    }
}

TEST_F(Channel, FailuresSetErrAndReportTheSector) {
    struct Case {
        const char* name;
        bool ext;
        uint8_t command;
        uint64_t lba;
        uint16_t count;
        uint8_t features;
        uint8_t error;
        // These sectors must be read out before the failure shows. A read of 4 from 4998 delivers
        // 4998 and 4999 and then stops at 5000, so the value is 2; a read of 16 from 6990 delivers
        // 10 before 7000. A verify delivers none.
        size_t sectorsBefore;  // data blocks delivered before the failure
        int64_t reportedLba;   // -1: registers not checked
    };
    const Case cases[] = {
        {"verify UNC", false, 0x40, 5000, 1, 0, ata::kErrUnc, 0, 5000},
        {"verify EXT into UNC run", true, 0x42, 5990, 20, 0, ata::kErrUnc, 0, 6000},
        {"read stops at UNC", false, 0x20, 4998, 4, 0, ata::kErrUnc, 2, 5000},
        {"read EXT stops at IDNF", true, 0x24, 6990, 16, 0, ata::kErrIdnf, 10, 7000},
        {"verify past the end", true, 0x42, kSectors - 10, 20, 0, ata::kErrIdnf, 0, -1},
        {"seek past the end", false, 0x7F, 0x0FFFFFFF, 1, 0, 0, 0, -1},
        {"read DMA not implemented", false, 0xC8, 0, 1, 0, ata::kErrAbrt, 0, -1},
        {"NOP", false, 0x00, 0, 1, 0, ata::kErrAbrt, 0, -1},
        {"SET FEATURES other than 03h", false, 0xEF, 0, 0, 0x02, ata::kErrAbrt, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.ext)
            host.command48(c.command, c.lba, c.count);
        else
            host.command28(c.command, static_cast<uint32_t>(c.lba), static_cast<uint8_t>(c.count), c.features);
        for (size_t s = 0; s < c.sectorsBefore; ++s) {
            ASSERT_TRUE(host.waitNotBusy());
            ASSERT_EQ(host.status(), kDrq);
            host.readWords(256);
        }
        ASSERT_TRUE(host.waitNotBusy());
        if (c.error == 0) {  // 0FFFFFFFh is inside this big drive
            EXPECT_EQ(host.status(), kReady);
            continue;
        }
        EXPECT_EQ(host.status(), kFailed);
        EXPECT_EQ(host.error(), c.error);
        if (c.reportedLba >= 0) {
            if (c.ext)
                EXPECT_EQ(host.lba48Registers(), static_cast<uint64_t>(c.reportedLba));
            else
                EXPECT_EQ(host.lba28Registers(), static_cast<uint32_t>(c.reportedLba));
        }
    }
}

TEST_F(Channel, WriteClearsAnUnreadableSector) {
    host.command28(0x30, 5000, 1);
    ASSERT_EQ(host.status(), kDrq);
    host.writeWords(Pattern(5000));
    ASSERT_TRUE(host.waitNotBusy());
    // The verify of this same sector fails in the test above, so success here shows that the write
    // made it readable.
    host.command28(0x40, 5000, 1);
    ASSERT_TRUE(host.waitNotBusy());
    EXPECT_EQ(host.status(), kReady);
}

TEST_F(Channel, HobSelectsThePreviousByte) {
    for (int reg = 2; reg <= 5; ++reg) {
        host.setReg(reg, static_cast<uint8_t>(0x10 + reg));
        // Each of these registers remembers the byte written before the current one. Register 3
        // gets 0x13 and then 0x23: with HOB (bit 7 of device control) set it reads 0x13, and once
        // HOB is dropped it reads 0x23.
        host.setReg(reg, static_cast<uint8_t>(0x20 + reg));
    }
    host.control(0x80);
    for (int reg = 2; reg <= 5; ++reg) EXPECT_EQ(host.reg(reg), 0x10 + reg);
    host.setReg(6, 0xE0);  // any task-file write drops HOB
    EXPECT_EQ(lab->secondary().deviceControl() & 0x80, 0);
    for (int reg = 2; reg <= 5; ++reg) EXPECT_EQ(host.reg(reg), 0x20 + reg);

    host.command48(0x27, 0, 0);
    ASSERT_TRUE(host.waitNotBusy());
    EXPECT_EQ(host.status(), kReady);
    EXPECT_EQ(host.lba48Registers(), static_cast<uint64_t>(kSectors - 1));
    host.command28(0xF8, 0, 0);
    ASSERT_TRUE(host.waitNotBusy());
    EXPECT_EQ(host.lba28Registers(), 0x0FFFFFFFu) << "28-bit form saturates";
}

TEST_F(Channel, PowerModeAndTransferModeProbes) {
    host.command28(0xE5, 0, 0);
    ASSERT_TRUE(host.waitNotBusy());
    EXPECT_EQ(host.status(), kReady);
    EXPECT_EQ(host.reg(2), 0xFF) << "active";
    // Features 03h sets the transfer mode held in the count register: 0x0C is 0x08 for PIO flow
    // control plus the mode number 4.
    host.command28(0xEF, 0x00C24F00, 0x0C, 0x03);  // PIO flow control mode 4
    ASSERT_TRUE(host.waitNotBusy());
    EXPECT_EQ(host.status(), kReady);
}

TEST_F(Channel, AbsentDevices) {
    PortIo& io = lab->ports();
    for (uint16_t port : {0x1F0, 0x1F1, 0x1F2, 0x1F6, 0x1F7, 0x3F6}) EXPECT_EQ(io.inb(port), 0xFF) << port;
    EXPECT_EQ(io.inw(0x1F0), 0xFFFF);

    // Slave selected, no slave: the master answers for it.
    host.setReg(6, 0xB0);
    EXPECT_EQ(host.status(), 0x00);
    EXPECT_EQ(host.altStatus(), 0x00);
    host.setReg(2, 0x55);
    host.setReg(3, 0xAA);
    EXPECT_EQ(host.reg(2), 0x55);
    EXPECT_EQ(host.reg(3), 0xAA);
    EXPECT_EQ(host.reg(6), 0xB0);
    // If this IDENTIFY reached the master, a data block would be waiting there. The checks after
    // switching back to 0xA0 find the master ready and its data port idle.
    host.setReg(7, 0xEC);
    EXPECT_EQ(host.status(), 0x00) << "command for the missing slave is ignored";
    host.setReg(6, 0xA0);
    EXPECT_EQ(host.status(), kReady);
    EXPECT_EQ(host.readWords(1)[0], 0xFFFF);

    // A channel with nothing on it floats, even though it is mapped.
    PortBus bus;
    IdeChannel empty(bus, 0x1F0, 0x3F6);
    Host bare(bus, 0x1F0, 0x3F6);
    bare.setReg(2, 0x55);
    for (int reg = 1; reg <= 7; ++reg) EXPECT_EQ(bare.reg(reg), 0xFF) << reg;
    EXPECT_EQ(bare.altStatus(), 0xFF);
    EXPECT_EQ(bus.inl(0x1F0), 0xFFFFFFFFu);
}

TEST_F(Channel, TestHooks) {
    IdeChannel& ch = lab->secondary();
    ch.forceStatus(0x80);
    EXPECT_EQ(host.status(), 0x80);
    EXPECT_EQ(host.altStatus(), 0x80);
    ch.forceStatus(std::nullopt);
    EXPECT_EQ(host.status(), kReady);

    ch.setWriteLog(true);
    // Bytes that all differ make the order visible. The log has to show the device register, then
    // the high bytes (count 07, LBA 03 02 01), then the low bytes (count 08, LBA 06 05 04), and
    // the command last, as that write starts execution. The address is far past the end of the
    // drive, but only the register traffic matters.
    host.command48(0x42, 0x0102'0304'0506, 0x0708);
    const std::vector<std::pair<uint16_t, uint8_t>> expected = {
        {0x176, 0xE0}, {0x171, 0x00}, {0x172, 0x07}, {0x173, 0x03}, {0x174, 0x02}, {0x175, 0x01},
        {0x171, 0x00}, {0x172, 0x08}, {0x173, 0x06}, {0x174, 0x05}, {0x175, 0x04}, {0x177, 0x42}};
    EXPECT_EQ(ch.writeLog(), expected);
    // Register 5 was written twice, with 0x01 and then 0x04; the later value counts.
    EXPECT_EQ(ch.lastWrite(5), 0x04);
    ch.clearWriteLog();
    EXPECT_TRUE(ch.writeLog().empty());
}

// Real time: the modelled 300 ms of the slow sector pass as BSY.
TEST_F(Channel, SlowSectorKeepsTheDriveBusy) {
    const auto start = std::chrono::steady_clock::now();
    host.command28(0x40, kSlowLba, 1);
    EXPECT_TRUE(host.status() & ata::kStatusBsy);
    ASSERT_TRUE(host.waitNotBusy(5s));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(host.status(), kReady);
    // 10 ms of slack below the modelled 300 ms, and a wide upper limit so that a loaded machine
    // does not fail the test.
    EXPECT_GE(elapsed, 290ms);
    EXPECT_LT(elapsed, 3s);
}

// READ LONG and WRITE LONG move 260 words: the sector, then 8 ECC bytes.
TEST_F(Channel, LongSectorsMove260Words) {
    std::vector<uint16_t> sent = Pattern(3000);
    sent.insert(sent.end(), {0x0102, 0x0304, 0x0506, 0x0708});  // not the data's ECC
    host.command28(0x32, 3000, 1);
    ASSERT_EQ(host.status(), kDrq);
    // Sent in two parts to show that the block does not end after the 256 words of an ordinary
    // sector.
    host.writeWords({sent.begin(), sent.begin() + 256});
    EXPECT_EQ(host.status(), kDrq) << "still waiting for the ECC bytes";
    host.writeWords({sent.begin() + 256, sent.end()});
    ASSERT_TRUE(host.waitNotBusy());
    EXPECT_EQ(host.status(), kReady);

    host.command28(0x22, 3000, 1);
    ASSERT_TRUE(host.waitNotBusy());
    ASSERT_EQ(host.status(), kDrq);
    EXPECT_EQ(host.readWords(256), std::vector<uint16_t>(sent.begin(), sent.begin() + 256));
    EXPECT_EQ(host.status(), kDrq);
    EXPECT_EQ(host.readWords(4), std::vector<uint16_t>(sent.begin() + 256, sent.end()));
    EXPECT_EQ(host.status(), kReady);

    // The ECC did not fit: an ordinary read fails there.
    host.command28(0x20, 3000, 1);
    ASSERT_TRUE(host.waitNotBusy());
    EXPECT_EQ(host.status(), kFailed);
    EXPECT_EQ(host.error(), ata::kErrUnc);
}

// Real time: without the look-ahead every read of the next sector waits a
// turn, and the channel keeps BSY up until then.
TEST(ChannelSpindle, ConsecutiveReadsTakeATurnEach) {
    DriveProfile p = test::InstantProfile(100'000);
    p.rpm = 7200;
    p.features.lookAhead = true;
    auto lab = Lab::create(p);
    Host host(lab->ports(), kBase, kAlt);
    host.command28(0xEF, 0, 0, 0x55);
    ASSERT_TRUE(host.waitNotBusy());
    ASSERT_EQ(host.status(), kReady);

    constexpr int kReads = 21;
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t lba = 100; lba < 100 + kReads; ++lba) {
        host.command28(0x20, lba, 1);
        ASSERT_TRUE(host.waitNotBusy());
        ASSERT_EQ(host.status(), kDrq);
        host.readWords(256);
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // At 7200 rpm a turn takes 60 s / 7200 = 8.333 ms. The first read may find its sector after
    // only part of a turn, so 21 reads guarantee 20 full turns, about 167 ms.
    EXPECT_GE(elapsed, (kReads - 1) * std::chrono::nanoseconds(8'333'333));
    EXPECT_LT(elapsed, 3s);
}

// The rest runs on a hand-moved clock, so exact instants can be checked.
class ManualClock : public Channel {
protected:
    // Static, because it is called to build the argument for the base class, before this object's
    // own members exist.
    static DriveProfile Profile() {
        DriveProfile p = ChannelProfile();
        p.latency.overheadMs = 5;
        p.latency.resetMs = 20;
        return p;
    }
    ManualClock() : Channel(Profile()) {
        // The lambda reads now at each call, so moving the member on is enough to move the
        // channel's time.
        lab->secondary().setClock([this] { return now; });
    }
    IdeChannel::Clock::time_point now{};
};

TEST_F(ManualClock, BusyUntilTheModelledInstant) {
    host.command28(0xEC, 0, 1);
    EXPECT_EQ(host.status(), 0xD0);
    // 4.9 ms is just short of the 5 ms overhead and the further 100 us reach it exactly, so BSY
    // must drop at that instant and not after it.
    now += 4900us;
    EXPECT_EQ(host.altStatus(), 0xD0);
    EXPECT_EQ(host.readWords(1)[0], 0xFFFF) << "no data before DRQ";
    now += 100us;
    EXPECT_EQ(host.altStatus(), kDrq);

    host.readWords(256);
    host.command28(0x30, 10, 1);
    EXPECT_EQ(host.status(), kDrq) << "data out asks for data at once";
    host.writeWords(Pattern(10));
    // 0xD0 is BSY on top of the ready bits 0x50. For a write the 5 ms overhead begins only once
    // the data has been handed over.
    EXPECT_EQ(host.status(), 0xD0) << "busy writing";
    now += 5ms;
    EXPECT_EQ(host.status(), kReady);
}

TEST_F(ManualClock, SoftResetSequence) {
    host.command28(0x20, 100, 2);
    now += 5ms;
    ASSERT_EQ(host.status(), kDrq);
    // A non-zero device register, so that the 0x00 read after the reset shows that the reset
    // cleared it.
    host.setReg(6, 0xE0);

    host.control(0x04);  // SRST: the data phase is dropped
    EXPECT_EQ(host.status(), 0x80);
    EXPECT_EQ(host.altStatus(), 0x80);
    now += 1ms;
    host.control(0x00);
    EXPECT_EQ(host.altStatus(), 0x80);
    // The 20 ms of the reset count from the release of SRST, not from its start. By now 20 ms have
    // passed since SRST was set but only 19 since it was cleared, so the drive is still busy; the
    // next millisecond ends it.
    now += 19ms;
    EXPECT_EQ(host.altStatus(), 0x80);
    now += 1ms;
    EXPECT_EQ(host.altStatus(), kReady);
    // The signature an ATA disk leaves after a reset: count 1, LBA low 1, the other address
    // registers and the device register 0, and 01h in the error register for a passed self-test.
    EXPECT_EQ(host.reg(2), 0x01);
    EXPECT_EQ(host.reg(3), 0x01);
    EXPECT_EQ(host.reg(4), 0x00);
    EXPECT_EQ(host.reg(5), 0x00);
    EXPECT_EQ(host.reg(6), 0x00);
    EXPECT_EQ(host.error(), 0x01);
    // The two sectors asked for before the reset were not read, and none of their data may be left
    // at the port.
    EXPECT_EQ(host.readWords(1)[0], 0xFFFF);
}

}  // namespace
}  // namespace tsn::lab
