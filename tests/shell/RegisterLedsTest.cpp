/*
 * Checks that the main form's status and error LEDs follow an ATA drive's registers, by comparing
 * the lit captions as one string. In port mode a timer tick reads the alternate status, and
 * fetches the error register once the status repeats what is shown, or at once after a command or
 * a change of channel. In API mode no poll runs, and a command shows the registers it brought
 * back. Port reads are counted throughout, since an idle tick may cost only one. Ticks build on
 * earlier ones, so their order within a test matters.
 */
#include "shell/RegisterLeds.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "device/AtaPath.h"
#include "forms/Selection.h"
#include "support/CountingPorts.h"
#include "support/LabFixture.h"

namespace tsn {
namespace {

// Port space of one channel whose registers hold what the test puts there;
// counts every read.
class RegisterPorts : public PortIo {
public:
    // A port with no entry reads as 0xFF, so a poll that strays to another address shows set bits
    // instead of a plausible idle zero.
    std::map<uint16_t, uint8_t> value;
    // Tells which register was read, which the total cannot: the sequences put the same status at
    // kBase + 7 as at kAlt, so a poll of the wrong one would still light the right LEDs.
    std::map<uint16_t, int> readsOf;
    int reads = 0;

    uint8_t inb(uint16_t port) override {
        ++reads;
        ++readsOf[port];
        const auto it = value.find(port);
        return it == value.end() ? 0xFF : it->second;
    }
    uint16_t inw(uint16_t) override { return 0xFFFF; }
    uint32_t inl(uint16_t) override { return 0xFFFFFFFF; }
    void outb(uint16_t, uint8_t) override {}
    void outw(uint16_t, uint16_t) override {}
    void outl(uint16_t, uint32_t) override {}
    void insw(uint16_t, uint16_t*, size_t) override {}
    void outsw(uint16_t, const uint16_t*, size_t) override {}
    void insl(uint16_t, uint32_t*, size_t) override {}
    void outsl(uint16_t, const uint32_t*, size_t) override {}
};

using test::CountingPorts;

// The lit indicators by caption, status ones before the bar, error ones after.
std::string Lit(const MainForm& f) {
    auto join = [](std::initializer_list<std::pair<const Led*, bool>> leds) {
        std::string s;
        for (auto [l, on] : leds)
            if (on) s += (s.empty() ? "" : " ") + l->caption;
        return s;
    };
    // CORR and INX signal by the colour of their caption, unlit white, while the other status LEDs
    // change their body, unlit black.
    const std::string status = join({{&f.BsyLed, f.BsyLed.color != kBlack},
                                     {&f.DRDYLed, f.DRDYLed.color != kBlack},
                                     {&f.WRFLed, f.WRFLed.color != kBlack},
                                     {&f.DRSCLed, f.DRSCLed.color != kBlack},
                                     {&f.DRQLed, f.DRQLed.color != kBlack},
                                     {&f.CorrLed, f.CorrLed.captionColor != kWhite},
                                     {&f.INXLed, f.INXLed.captionColor != kWhite},
                                     {&f.ErrLed, f.ErrLed.color != kBlack}});
    const std::string error = join({{&f.BBKLed, f.BBKLed.captionColor != kGray},
                                    {&f.UNCLed, f.UNCLed.captionColor != kGray},
                                    {&f.IDNFLed, f.IDNFLed.captionColor != kGray},
                                    {&f.ABRTLed, f.ABRTLed.captionColor != kGray},
                                    {&f.T0NFLed, f.T0NFLed.captionColor != kGray},
                                    {&f.AMNFLed, f.AMNFLed.captionColor != kGray}});
    // The bar stays even when nothing is lit, so the possible shapes are "|", "DRDY |", "| ABRT"
    // and "DRDY | ABRT"; the tests compare the spaces too.
    return status + (status.empty() ? "|" : " |") + (error.empty() ? "" : " " + error);
}

// The secondary channel's legacy addresses: the error register is at 0x171, the status at 0x177
// and the alternate status at 0x376.
constexpr uint16_t kBase = 0x170, kAlt = 0x376;

struct Tick {
    uint8_t status, error;  // what the registers hold during the tick
    bool command;           // a command was written to the ports before it
    int reads;              // port reads the tick makes
    const char* lit;
    const char* st;
    const char* er;
};

// The ticks of a case run on one App, so each starts from the LEDs and the pending error read that
// the tick before it left.
struct LedCase {
    const char* name;
    std::vector<Tick> ticks;
    friend void PrintTo(const LedCase& c, std::ostream* os) { *os << c.name; }
};

class StatusLedPoll : public ::testing::TestWithParam<LedCase> {
protected:
    void SetUp() override {
        a.ports = &ports;
        a.ctx.portAccessReady = true;
        a.ctx.basePort = kBase;
        a.ctx.altPort = kAlt;
        a.ctx.statusPort = kAlt;
        a.fm.IndTimer.enabled = true;
        a.changed = [this] { ++repaints; };
    }
    RegisterPorts ports;
    App a;
    int repaints = 0;
};

TEST_P(StatusLedPoll, FollowsTheRegisters) {
    int step = 0;
    for (const Tick& t : GetParam().ticks) {
        SCOPED_TRACE("tick " + std::to_string(++step));
        ports.value[kAlt] = t.status;
        ports.value[kBase + 7] = t.status;
        ports.value[kBase + 1] = t.error;
        // Stands in for a real command: the poll sees the counter move and reads the error
        // register even though the status is the same.
        if (t.command) a.portCommands++;
        const int before = ports.reads;
        const std::string shownBefore = Lit(a.fm) + a.fm.StRegL.caption + a.fm.ErRegL.caption;
        const int repaintsBefore = repaints;
        IndTimerTimer(a);
        EXPECT_EQ(ports.reads - before, t.reads);
        EXPECT_EQ(ports.readsOf[kBase + 7], 0) << "the status port acknowledges interrupts";
        EXPECT_EQ(Lit(a.fm), t.lit);
        EXPECT_EQ(a.fm.StRegL.caption, t.st);
        EXPECT_EQ(a.fm.ErRegL.caption, t.er);
        // A repaint exactly when something shown changed.
        const bool changed = shownBefore != Lit(a.fm) + a.fm.StRegL.caption + a.fm.ErRegL.caption;
        EXPECT_EQ(repaints - repaintsBefore, changed ? 1 : 0);
    }
}

// A status that differs from the shown one costs one read and leaves the error for later: 0x58
// then 0x50 puts out DRQ, and error 0x04 lights ABRT on the next tick, with two reads. A first
// status of 0 matches the initial display, so its error is read at once. Under busy, 0xD0 after
// 0x2F darkens DRQ and ERR, holds WRF, CORR and INX, ignores the set DRDY and DRSC bits and leaves
// the error unread. The text shows the raw byte: error 0x24 gives "24" but lights ABRT alone.
INSTANTIATE_TEST_SUITE_P(
    Sequences, StatusLedPoll,
    ::testing::Values(
        LedCase{"IdleDriveCostsOneRead",
                {{0x50, 0x00, false, 1, "DRDY DRSC |", "50", "00"},
                 {0x50, 0x00, false, 2, "DRDY DRSC |", "50", "00"},
                 {0x50, 0x00, false, 1, "DRDY DRSC |", "50", "00"},
                 {0x50, 0x00, false, 1, "DRDY DRSC |", "50", "00"}}},
        LedCase{"StartsFromZero",
                {{0x00, 0x00, false, 2, "|", "00", "00"}, {0x00, 0x00, false, 1, "|", "00", "00"}}},
        LedCase{"DrqGoesDarkAndTheErrorWaitsATick",
                {{0x58, 0x04, false, 1, "DRDY DRSC DRQ |", "58", "00"},
                 {0x50, 0x04, false, 1, "DRDY DRSC |", "50", "00"},
                 {0x50, 0x04, false, 2, "DRDY DRSC | ABRT", "50", "04"}}},
        LedCase{"BusyKeepsTheOtherBitsAndSkipsTheError",
                {{0x2F, 0x00, false, 1, "WRF DRQ CORR INX ERR |", "2F", "00"},
                 {0xD0, 0x04, false, 1, "BUSY WRF CORR INX |", "D0", "00"},
                 {0xD0, 0x04, false, 1, "BUSY WRF CORR INX |", "D0", "00"},
                 {0x50, 0x04, false, 1, "DRDY DRSC |", "50", "00"},
                 {0x50, 0x04, false, 2, "DRDY DRSC | ABRT", "50", "04"}}},
        LedCase{"UnshownErrorBitsStayDark",
                {{0x51, 0x24, false, 1, "DRDY DRSC ERR |", "51", "00"},
                 {0x51, 0x24, false, 2, "DRDY DRSC ERR | ABRT", "51", "24"},
                 {0x51, 0xFF, false, 1, "DRDY DRSC ERR | ABRT", "51", "24"},
                 {0x51, 0xFF, true, 2, "DRDY DRSC ERR | BBK UNC IDNF ABRT T0NF AMNF", "51", "FF"}}},
        LedCase{"ACommandUnderTheSameStatusReadsTheErrorAgain",
                {{0x51, 0x04, false, 1, "DRDY DRSC ERR |", "51", "00"},
                 {0x51, 0x04, false, 2, "DRDY DRSC ERR | ABRT", "51", "04"},
                 {0x51, 0x10, true, 2, "DRDY DRSC ERR | IDNF", "51", "10"},
                 {0x51, 0x10, false, 1, "DRDY DRSC ERR | IDNF", "51", "10"}}},
        LedCase{"EveryStatusBitWhenNotBusy",
                {{0x7F, 0x00, false, 1, "DRDY WRF DRSC DRQ CORR INX ERR |", "7F", "00"},
                 {0x00, 0x00, false, 1, "|", "00", "00"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StatusLeds, ColoursOfEachBit) {
    struct Bit {
        uint8_t status;
        Led MainForm::*led;
        bool caption;
        Rgb lit;
    };
    const Bit bits[] = {{0x80, &MainForm::BsyLed, false, kLime},
                        {0x40, &MainForm::DRDYLed, false, kBlue},
                        {0x20, &MainForm::WRFLed, false, kRed},
                        {0x10, &MainForm::DRSCLed, false, kBlue},
                        {0x08, &MainForm::DRQLed, false, kFuchsia},
                        {0x04, &MainForm::CorrLed, true, kBlue},
                        {0x02, &MainForm::INXLed, true, kYellow},
                        {0x01, &MainForm::ErrLed, false, kRed}};
    for (const Bit& b : bits) {
        SCOPED_TRACE(int(b.status));
        MainForm f;
        const Led& l = f.*b.led;
        EXPECT_EQ(l.color, kBlack);
        EXPECT_EQ(l.captionColor, kWhite);
        ShowStatusRegister(f, b.status);
        EXPECT_EQ(b.caption ? l.captionColor : l.color, b.lit);
        EXPECT_EQ(b.caption ? l.color : l.captionColor, b.caption ? kBlack : kWhite);
    }
    MainForm f;
    // 0xD7 is the sum of the six bits that have an indicator: 0x80, 0x40, 0x10, 0x04, 0x02 and
    // 0x01.
    ShowErrorRegister(f, 0xD7);
    for (const Led* l : {&f.BBKLed, &f.UNCLed, &f.IDNFLed, &f.ABRTLed, &f.T0NFLed, &f.AMNFLed}) {
        EXPECT_EQ(l->captionColor, kRed) << l->caption;
        EXPECT_EQ(l->color, kBlack) << l->caption;
    }
    ShowErrorRegister(f, 0x28);  // the two bits that have no indicator
    // ShowStatusRegister was not run on this form, so the left side is empty as well; the right
    // side shows that a call also puts out what the last one lit.
    EXPECT_EQ(Lit(f), "|");
    EXPECT_EQ(f.ABRTLed.captionColor, kGray);
}

// Each of the three conditions is broken by itself with the other two met, so each must stop the
// tick before its first port read.
TEST_F(StatusLedPoll, NothingWithoutPortsOrInApiMode) {
    ports.value[kAlt] = 0x50;
    a.ctx.pioMode = false;
    IndTimerTimer(a);
    a.ctx.pioMode = true;
    a.ctx.portAccessReady = false;
    IndTimerTimer(a);
    a.ctx.portAccessReady = true;
    a.fm.IndTimer.enabled = false;
    IndTimerTimer(a);
    EXPECT_EQ(ports.reads, 0);
    EXPECT_EQ(repaints, 0);
}

TEST_F(StatusLedPoll, AnotherChannelReadsItsErrorRegister) {
    ports.value[kAlt] = ports.value[0x3F6] = 0x51;
    ports.value[kBase + 1] = 0x04;
    ports.value[0x1F1] = 0x40;
    IndTimerTimer(a);
    IndTimerTimer(a);
    EXPECT_EQ(Lit(a.fm), "DRDY DRSC ERR | ABRT");
    // Both channels hold status 0x51, so the status alone gives no reason for another error read.
    // The new addresses must, and within one tick: 0x04 at 0x171 gives way to 0x40 at 0x1F1, ABRT
    // to UNC.
    a.ctx.basePort = 0x1F0;
    a.ctx.altPort = 0x3F6;
    IndTimerTimer(a);
    EXPECT_EQ(Lit(a.fm), "DRDY DRSC ERR | UNC");
}

TEST_F(StatusLedPoll, MonitorShowsTheSevenRegistersUnlessBusy) {
    // Each register holds its own offset twice, 0x11 at kBase + 1 up to 0x77 at kBase + 7, so a
    // mix-up shows in the digits. 0x77 has the busy bit clear, which lets the monitor read them.
    for (uint16_t n = 1; n <= 7; ++n) ports.value[uint16_t(kBase + n)] = uint8_t(0x10 * n + n);
    ports.value[kAlt] = 0x77;
    IndPanelClick(a);
    ASSERT_TRUE(a.ifm.shown);
    IndTimerTimer(a);
    std::vector<std::string> shown;
    for (const Label& l : a.ifm.RegEdit) shown.push_back(l.caption);
    EXPECT_EQ(shown, (std::vector<std::string>{"11", "22", "33", "44", "55", "66", "77"}));

    // Busy: one look at the status, the digits stay.
    ports.value[kAlt] = 0x80;
    ports.value[kBase + 2] = 0x99;
    const int before = ports.reads;
    // With 0x80 in the status the update returns false after that read; 0x99 at kBase + 2 would
    // show in RegEdit[1] if the registers were read anyway.
    EXPECT_FALSE(UpdateRegisterMonitor(a));
    EXPECT_EQ(ports.reads - before, 1);
    EXPECT_EQ(a.ifm.RegEdit[1].caption, "22");
}

TEST_F(StatusLedPoll, MonitorKeepsItsOpacityAndColour) {
    EXPECT_FALSE(a.ifm.shown);
    EXPECT_EQ(a.ifm.RegEdit[0].caption, "R1");
    IndPanelClick(a);
    EXPECT_EQ(a.ifm.AlphaBlendValue, 225);
    TranspTrkChange(a, 140);
    CopRlBSClick(a, 1);
    IndPanelClick(a);
    EXPECT_FALSE(a.ifm.shown);
    IndPanelClick(a);
    EXPECT_TRUE(a.ifm.shown);
    EXPECT_EQ(a.ifm.AlphaBlendValue, 140);
    EXPECT_EQ(a.ifm.RegEdit[6].color, kYellow);
    EXPECT_EQ(a.fm.FocusWanted, "TFm");
    // A hidden monitor costs no reads.
    IndPanelClick(a);
    ports.value[kAlt] = 0x50;
    IndTimerTimer(a);
    IndTimerTimer(a);
    IndTimerTimer(a);
    // One read for the new status, two when it repeats and the error is fetched, one once both are
    // known: 1 + 2 + 1. The clicks that opened and closed the monitor read nothing.
    EXPECT_EQ(ports.reads, 4);
}

// The poll on the lab's IDE channel, with every read of the bus counted.
class LabLeds : public test::LabFixture {
protected:
    void SetUp() override {
        LabFixture::SetUp();
        counting = std::make_unique<CountingPorts>(lab->ports());
        a.ports = counting.get();
        a.fm.IndTimer.enabled = true;
        a.fm.LogSaveTofChk.checked = false;
    }
    void settle() {
        // Three ticks cover a change of status: one shows it, one fetches the error, and the last
        // is already an idle one.
        for (int i = 0; i < 3; ++i) IndTimerTimer(a);
    }
    std::unique_ptr<CountingPorts> counting;
};

TEST_F(LabLeds, IdleTicksCostOneReadAndCommandsShowTheirAnswer) {
    uint8_t block[512];
    ASSERT_TRUE(RunAta(a, IdentifyCommand(block)).ok());
    settle();
    EXPECT_EQ(Lit(a.fm), "DRDY DRSC |");
    for (int i = 0; i < 5; ++i) {
        const int before = counting->reads;
        IndTimerTimer(a);
        EXPECT_EQ(counting->reads - before, 1);
    }

    // An opcode the drive does not know: aborted.
    const AtaResult r = RunAta(a, NonDataCommand(0x01));
    ASSERT_TRUE(r.reached);
    ASSERT_FALSE(r.ok());
    settle();
    EXPECT_EQ(Lit(a.fm), "DRDY DRSC ERR | ABRT");
    EXPECT_EQ(a.fm.StRegL.caption, "51");
    EXPECT_EQ(a.fm.ErRegL.caption, "04");

    // Another abort leaves the status as it was; the LEDs still learn of it.
    ASSERT_FALSE(RunAta(a, NonDataCommand(0x01)).ok());
    // Taken after the command, so its own port reads stay out. The first tick adds two, status and
    // error, because a command has run; the second adds one, making three.
    const int before = counting->reads;
    IndTimerTimer(a);
    EXPECT_EQ(counting->reads - before, 2);
    IndTimerTimer(a);
    EXPECT_EQ(counting->reads - before, 3);
}

// API mode: the LEDs show what the last pass-through returned.
class ApiLeds : public test::LabFixture {
protected:
    void SetUp() override {
        LabFixture::SetUp();
        attachCatalog();
        a.fm.LogSaveTofChk.checked = false;
        // In this mode IndTimerTimer reads nothing, and these tests do not call it: what the LEDs
        // show comes from running the command.
        a.ctx.pioMode = false;
        a.ctx.apiDrive = 1;
    }
};

TEST_F(ApiLeds, ShowTheReturnedRegistersAndGoDarkWithoutThem) {
    ASSERT_TRUE(RunAta(a, SmartNonData(0xDA)).regsValid);
    EXPECT_EQ(Lit(a.fm), "DRDY DRSC |");
    EXPECT_EQ(a.fm.StRegL.caption, "50");

    const AtaResult aborted = RunAta(a, NonDataCommand(0x01));
    ASSERT_TRUE(aborted.regsValid);
    EXPECT_EQ(Lit(a.fm), "DRDY DRSC ERR | ABRT");
    EXPECT_EQ(a.fm.ErRegL.caption, "04");

    // A media read goes the kernel's block path: no registers come back.
    uint8_t sector[512];
    const AtaResult read = RunAta(a, LbaCommand(0x20, 0, 1, false, sector, 512));
    ASSERT_TRUE(read.ok());
    ASSERT_FALSE(read.regsValid);
    EXPECT_EQ(Lit(a.fm), "|");
    // Dashes mean that no registers came back, which the digits 00 would not tell from registers
    // that read zero.
    EXPECT_EQ(a.fm.StRegL.caption, "--");
    EXPECT_EQ(a.fm.ErRegL.caption, "--");

    // A sequence's commands count too, and no ports were polled for any of it.
    AtaSequence seq(a);
    ASSERT_TRUE(seq.open());
    ASSERT_TRUE(seq.run(SmartNonData(0xDA)).regsValid);
    EXPECT_EQ(Lit(a.fm), "DRDY DRSC |");
}

TEST_F(ApiLeds, ModeSwitchesStartTheLedsOver) {
    // The abort leaves ERR and ABRT lit, so the dark display after the switch proves a reset and
    // not merely that nothing had been shown.
    ASSERT_FALSE(RunAta(a, NonDataCommand(0x01)).ok());
    a.ctx.pioMode = true;
    a.fm.APIRg.itemIndex = 1;
    APIRgClick(a);
    ASSERT_TRUE(a.ctx.pioMode);
    // The poll takes over from dark.
    EXPECT_EQ(Lit(a.fm), "|");
    EXPECT_EQ(a.fm.StRegL.caption, "00");
    a.fm.APIRg.itemIndex = 0;
    APIRgClick(a);
    ASSERT_FALSE(a.ctx.pioMode);
    // The switch reads the passport; its data-in command returns no registers.
    EXPECT_EQ(Lit(a.fm), "|");
    EXPECT_EQ(a.fm.StRegL.caption, "--");
    ASSERT_TRUE(RunAta(a, SmartNonData(0xDA)).regsValid);
    EXPECT_EQ(Lit(a.fm), "DRDY DRSC |");
}

}  // namespace
}  // namespace tsn
