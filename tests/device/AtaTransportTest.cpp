/*
 * Sends ATA commands to the lab's secondary channel and checks the port writes, the waiting times,
 * the results and the log lines. The fixture switches the write log on before each test. The
 * register tests clear that log, issue a command and compare the command block writes in order,
 * then wait for busy to clear before they use the channel again. A forced status holds the drive
 * in one state until std::nullopt releases it. The last two tests need no lab, as they check only
 * texts and buffer contents.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "device/Ata.h"
#include "device/AtaPath.h"
#include "shell/Shell.h"
#include "support/LabFixture.h"
#include "surface/RecordingSink.h"
#include "surface/ScanEngine.h"

namespace tsn {
namespace {

using Clk = std::chrono::steady_clock;
using test::LabFixture;

// Keeps fractions of a millisecond, so a lower bound such as 50.0 is compared without rounding.
double MsSince(Clk::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clk::now() - t0).count();
}

using Write = std::pair<uint16_t, uint8_t>;

class AtaTransport : public LabFixture {
protected:
    void SetUp() override {
        LabFixture::SetUp();
        lab->secondary().setWriteLog(true);
    }
    std::vector<Write> taskFileWrites() {
        // Only the command block registers, in the order they went out.
        std::vector<Write> out;
        // The data port 0x170 lies below this range and the control port 0x376 above it, so data
        // words and control writes never disturb a comparison.
        for (const auto& w : lab->secondary().writeLog())
            if (w.first >= 0x171 && w.first <= 0x177) out.push_back(w);
        return out;
    }
};

TEST_F(AtaTransport, WaitBusyClearReturnsZeroWhenIdleAndMinusOneWhenStuck) {
    EXPECT_EQ(AtaWaitBusyClear(a), 0);

    // 0xFF has the busy bit 0x80 set, so only the time limit can end the wait. The limit is
    // counted in nanoseconds here.
    lab->secondary().forceStatus(0xFF);
    a.ctx.busyTimeoutTicks = 50'000'000;  // 50 ms
    auto t0 = Clk::now();
    EXPECT_EQ(AtaWaitBusyClear(a), -1);
    // Only the lower bound is checked, so a slow machine can't fail the test.
    EXPECT_GE(MsSince(t0), 50.0);
}

// The device register goes out first and the command register last, because writing the command
// starts it. Bit 4 of the device byte comes from deviceSelect alone: 0xA0 with 0x10 gives 0xB0,
// and 0xF0 with 0x00 loses the bit and gives 0xE0.
TEST_F(AtaTransport, TaskFileByteOrderAndDeviceBit) {
    struct Case {
        uint8_t deviceSelect, device, written;
    };
    for (const Case& c : {Case{0x10, 0xA0, 0xB0}, Case{0x00, 0xF0, 0xE0}, Case{0x00, 0xE5, 0xE5}}) {
        a.ctx.deviceSelect = c.deviceSelect;
        lab->secondary().clearWriteLog();
        AtaWriteTaskFile(a, 0x11, 0x22, 0x33, 0x44, 0x55, c.device, 0x00);
        std::vector<Write> expect = {{0x176, c.written}, {0x171, 0x11}, {0x172, 0x22},
                                     {0x173, 0x33},      {0x174, 0x44}, {0x175, 0x55},
                                     {0x177, 0x00}};
        EXPECT_EQ(taskFileWrites(), expect) << int(c.device);
        AtaWaitBusyClear(a);
    }

    a.ctx.deviceSelect = 0;
    lab->secondary().clearWriteLog();
    // Each 16-bit value goes to one port in two writes, high byte first: 0x0102 sends 0x01 to
    // 0x171 in the first round and 0x02 in the second. The drive keeps the earlier byte as the
    // previous content, so swapping the rounds would swap the bytes of every value.
    AtaWriteTaskFileExt(a, 0x0102, 0x0304, 0x0506, 0x0708, 0x090A, 0xE0, 0x00);
    std::vector<Write> ext = {{0x176, 0xE0}, {0x171, 0x01}, {0x172, 0x03}, {0x173, 0x05},
                              {0x174, 0x07}, {0x175, 0x09}, {0x171, 0x02}, {0x172, 0x04},
                              {0x173, 0x06}, {0x174, 0x08}, {0x175, 0x0A}, {0x177, 0x00}};
    EXPECT_EQ(taskFileWrites(), ext);
}

TEST_F(AtaTransport, TwentyEightBitLimit) {
    lab->secondary().clearWriteLog();
    // The largest 28-bit address with the largest count. LBA bits 27..24 go into the low half of
    // the device byte, 0xE0 | 0x0F = 0xEF, and a count of 256 is sent as 0x00.
    TaskFilePath(a).issue(LbaCommand(0x40, 0x0FFFFFFF, 256, false).regs);
    std::vector<Write> sent = {{0x176, 0xEF}, {0x171, 0x00}, {0x172, 0x00}, {0x173, 0xFF},
                               {0x174, 0xFF}, {0x175, 0xFF}, {0x177, 0x40}};
    EXPECT_EQ(taskFileWrites(), sent);
    AtaWaitBusyClear(a);

    // Beyond 28 bits the scan's block sends no command.
    test::RecordingSink sink;
    ScanState s;
    s.mode = ScanMode::Verify;
    s.useTscTimer = true;
    // 0x10000000 is one past the largest 28-bit address.
    StartWalk(s, 0x10000000, 0x10000000, 1, ScanDirection::Forward);
    ScanEngine engine(a, s, sink);
    lab->secondary().clearWriteLog();
    BlockResult r;
    auto t0 = Clk::now();
    EXPECT_TRUE(engine.runBlock(r));
    EXPECT_GE(MsSince(t0), 500.0);
    EXPECT_EQ(r.status, 0x48);
    // Other registers may be written; only a write to the command port would start something.
    for (const Write& w : taskFileWrites()) EXPECT_NE(w.first, 0x177) << int(w.second);
}

// Callers pass the 28-bit opcode and the 48-bit form is chosen on the way out. 0x40 and 0x70 both
// become 0x42, and an opcode without a counterpart, such as 0xC8, goes out as 0x00.
TEST_F(AtaTransport, FortyEightBitCommandMapping) {
    struct Case {
        uint8_t given, sent;
    };
    const Case cases[] = {{0x20, 0x24}, {0x30, 0x34}, {0x40, 0x42}, {0x70, 0x42},
                          {0xF8, 0x27}, {0xF9, 0x37}, {0xC8, 0x00}, {0xEC, 0x00}};
    a.ctx.lba48 = true;
    for (const auto& c : cases) {
        lab->secondary().clearWriteLog();
        TaskFilePath(a).issue(LbaCommand(c.given, 0x0000'A1B2'C3D4'E5F6, 0x0102, true).regs);
        auto w = taskFileWrites();
        // One device byte, five previous bytes, five current bytes and the command make twelve.
        // The assertion also protects the fixed indexes below.
        ASSERT_EQ(w.size(), 12u);
        EXPECT_EQ(w.back(), Write(0x177, c.sent)) << int(c.given);
        // Previous bytes: count 01, LBA bits 31..24, 39..32, 47..40; then the current ones.
        EXPECT_EQ(w[2], Write(0x172, 0x01));
        EXPECT_EQ(w[3], Write(0x173, 0xC3));
        EXPECT_EQ(w[4], Write(0x174, 0xB2));
        EXPECT_EQ(w[5], Write(0x175, 0xA1));
        EXPECT_EQ(w[7], Write(0x172, 0x02));
        // The low 24 bits, D4E5F6, leave lowest byte first.
        EXPECT_EQ(w[8], Write(0x173, 0xF6));
        EXPECT_EQ(w[9], Write(0x174, 0xE5));
        EXPECT_EQ(w[10], Write(0x175, 0xD4));
        AtaWaitBusyClear(a);
    }
}

TEST_F(AtaTransport, NativeMaxReadBackIn28And48Bit) {
    for (bool ext : {false, true}) {
        a.ctx.lba48 = ext;
        // The same opcode serves both passes; with ext set it goes out as 0x27. The answer is the
        // last address, one less than the number of sectors.
        const AtaResult r = TaskFilePath(a).execute(LbaCommand(0xF8, 0, 0, ext));
        ASSERT_TRUE(r.regsValid);
        EXPECT_TRUE(r.ok());
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(ext ? r.regs.lba48() : r.regs.lba28(), 999'999u) << ext;
    }
}

TEST_F(AtaTransport, NativeMaxAboveTwentyEightBits) {
    // 6,000,000,000 sectors exceed 32 bits as well: the last address is 0x165A0BBFF, so the result
    // is right only if LBA bits 39..32 are read back too.
    build(test::FastProfile(6'000'000'000));
    a.ctx.lba48 = true;
    const AtaResult r = TaskFilePath(a).execute(LbaCommand(0xF8, 0, 0, true));
    ASSERT_TRUE(r.regsValid);
    EXPECT_EQ(r.regs.lba48(), 5'999'999'999u);
}

TEST_F(AtaTransport, SectorWriteReadRoundTripAndErrors) {
    TaskFilePath path(a);
    auto* bytes = reinterpret_cast<uint8_t*>(a.buf->SectorBuffer.data());
    // Bytes wrap at 256, so index 37 holds 259 - 256 = 3.
    for (int i = 0; i < 512; ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    ASSERT_TRUE(path.execute(LbaCommand(0x30, 1234, 1, a.ctx.lba48, bytes, 512)).ok());

    // Without this the read could pass on the bytes left over from the write.
    ClearSectorBuffer(a);
    ASSERT_TRUE(path.execute(LbaCommand(0x20, 1234, 1, a.ctx.lba48, bytes, 512)).ok());
    for (int i = 0; i < 512; ++i) ASSERT_EQ(bytes[i], static_cast<uint8_t>(i * 7)) << i;

    // Unknown opcode: ABRT; out of range: IDNF.
    AtaResult r = path.execute(NonDataCommand(0xC8));
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(ErrorRegisterText(r.code), " Error: ABRT");
    // The error can still be read from the drive after execute has returned it.
    EXPECT_EQ(ErrorRegisterText(AtaCheckError(a)), " Error: ABRT");
    // The lab drive ends at 999,999, as the native max test shows.
    r = path.execute(LbaCommand(0x40, 2'000'000, 1, a.ctx.lba48));
    EXPECT_EQ(ErrorRegisterText(r.code), " Error: IDNF");
    EXPECT_EQ(ErrorRegisterText(AtaCheckError(a)), " Error: IDNF");
}

TEST_F(AtaTransport, ThirtyTwoBitDataPort) {
    // The command alone: its data phase is this test's.
    TaskFilePath(a).issue(DataInCommand(0xEC, nullptr, 0, 0, 1, 1).regs);
    ASSERT_NE(AtaWaitBusyClear(a), -1);
    ASSERT_EQ(AtaCheckError(a), 0);
    ASSERT_TRUE(AtaWaitDrq(a));
    AtaReadSectorData32(a);
    uint16_t w[256];
    std::memcpy(w, a.buf->DwordBuffer.data(), 512);
    EXPECT_EQ(w[0] & 0x8000, 0);  // an ATA device
    // Identify data carries the signature 0xA5 in the low byte of its last word, which also shows
    // that the transfer reached the end of the sector.
    EXPECT_EQ(w[255] & 0xFF, 0xA5);
}

TEST_F(AtaTransport, WaitDriveReady) {
    // With ignoreDrdy set the wait succeeds although the drive reports busy, and it logs nothing.
    a.opt.ignoreDrdy = true;
    lab->secondary().forceStatus(0x80);
    EXPECT_TRUE(AtaWaitDriveReady(a));
    EXPECT_TRUE(a.fm.StringLog.items.empty());

    a.opt.ignoreDrdy = false;
    a.ctx.drdyTimeoutTicks = 30'000'000;
    EXPECT_FALSE(AtaWaitDriveReady(a));
    // Announcement and outcome share one log line.
    ASSERT_EQ(a.fm.StringLog.items.size(), 1u);
    EXPECT_EQ(a.fm.StringLog.items.back().text, "Waiting of readiness... Drive not ready!");
    EXPECT_EQ(a.fm.StringLog.items.back().kind, LogAlert);

    lab->secondary().forceStatus(std::nullopt);
    EXPECT_TRUE(AtaWaitDriveReady(a));
    EXPECT_EQ(a.fm.StringLog.items.back().text, "Waiting of readiness... Drive is ready");
}

TEST_F(AtaTransport, WaitReadyTimedHonoursBreakOnlyWhenEnabled) {
    lab->secondary().forceStatus(0x80);
    // The flag alone must not shorten the wait; it counts only once EnableBreakLoops is set.
    a.ctx.BreakFlag = true;
    auto t0 = Clk::now();
    EXPECT_FALSE(AtaWaitReadyTimed(a, 30));
    EXPECT_GE(MsSince(t0), 30.0);
    a.ctx.EnableBreakLoops = true;
    t0 = Clk::now();
    EXPECT_FALSE(AtaWaitReadyTimed(a, 0));  // no limit, but the break ends it
    EXPECT_LT(MsSince(t0), 30.0);
    lab->secondary().forceStatus(std::nullopt);
    EXPECT_TRUE(AtaWaitReadyTimed(a, 10));
}

TEST_F(AtaTransport, ResetDriveMasterAndSlave) {
    ResetDrive(a);
    ASSERT_FALSE(a.fm.StringLog.items.empty());
    EXPECT_EQ(a.fm.StringLog.items.back().text, "Reset OK");
    EXPECT_EQ(a.fm.StringLog.items.size(), 1u);  // the progress line was replaced

    // Device 1 is selected now, and its reset takes at least half a second.
    a.ctx.deviceSelect = 0x10;
    auto t0 = Clk::now();
    ResetDrive(a);
    EXPECT_GE(MsSince(t0), 500.0);

    // Outside PIO mode a reset adds no log line.
    a.ctx.pioMode = false;
    size_t lines = a.fm.StringLog.items.size();
    ResetDrive(a);
    EXPECT_EQ(a.fm.StringLog.items.size(), lines);
}

TEST_F(AtaTransport, ProbeDeviceEchoesOnlyWithARegisterFile) {
    EXPECT_TRUE(AtaProbeDevice(a));
    a.ctx.basePort = 0x1F0;  // nothing on the primary channel
    a.ctx.statusPort = 0x3F6;
    EXPECT_FALSE(AtaProbeDevice(a));
}

// The value is matched as a whole, not bit by bit: 0x48 has its own text, while 0x44 falls back to
// the number. That number is hexadecimal with at least two digits, so 0x05 prints as #05.
TEST(AtaTexts, ErrorRegisterText) {
    struct Case {
        uint16_t value;
        const char* text;
    };
    const Case cases[] = {
        {0x00, " Timeout"},      {0x01, " Error: AMNF"}, {0x02, " Error: T0NF"},
        {0x04, " Error: ABRT"},  {0x10, " Error: IDNF"}, {0x32, " Error: Request not supported"},
        {0x40, " Error: UNCR"},  {0x48, " Error: Write protect"}, {0x80, " Error: BBK"},
        {0x44, " Error #44"},    {0x05, " Error #05"},   {0x1FF, " Error #1FF"},
    };
    for (const auto& c : cases) EXPECT_EQ(ErrorRegisterText(c.value), c.text) << c.value;
}

TEST(AtaBuffers, LbaStampAndRemapPattern) {
    test::NanoClock clock;
    clock.time = "09:05:01";
    clock.date = "15.12.2026";
    App a;
    a.clock = &clock;
    std::memset(a.buf->ApiBlockBuffer.data(), 'x', 1024);
    // Stamps two sectors starting at LBA 5, each with three fields of 16 characters padded with
    // blanks.
    StampLbaNumbers(a, 2, 5);
    auto field = [&](size_t off) {
        return std::string(reinterpret_cast<const char*>(a.buf->ApiBlockBuffer.data()) + off, 16);
    };
    EXPECT_EQ(field(0), "LBA 5           ");
    EXPECT_EQ(field(16), "Time 09:05:01   ");
    EXPECT_EQ(field(32), "Date 15.12.2026 ");
    EXPECT_EQ(field(512), "LBA 6           ");
    EXPECT_EQ(a.buf->ApiBlockBuffer[48], 'x');  // the pattern behind the stamp stays

    // "LBA " and twelve digits fill the field exactly; a thirteenth digit is dropped.
    StampLbaNumbers(a, 1, 123456789012);
    EXPECT_EQ(field(0), "LBA 123456789012");
    StampLbaNumbers(a, 1, 1234567890123);
    EXPECT_EQ(field(0), "LBA 123456789012");  // cut at 16 characters

    FillRemapPattern(a);
    const char* s = reinterpret_cast<const char*>(a.buf->SectorBuffer.data());
    EXPECT_EQ(std::string(s, 16), "REMAP!!!REMAP!!!");
    EXPECT_EQ(std::string(s + 504, 8), "REMAP!!!");
    uint32_t w0, w1;
    std::memcpy(&w0, s, 4);
    std::memcpy(&w1, s + 4, 4);
    // Read as little-endian words, so the first letter, R (0x52), is the lowest byte.
    EXPECT_EQ(w0, 0x414D4552u);
    EXPECT_EQ(w1, 0x21212150u);
}

}  // namespace
}  // namespace tsn
