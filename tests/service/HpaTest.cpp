// The host protected area group: HPA (SET MAX ADDRESS after READ NATIVE MAX
// ADDRESS), RHPA and the slider, on the lab drive through the ports and
// through the kernel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/AtaPath.h"
#include "forms/PassportForm.h"
#include "service/Hpa.h"
#include "shell/Shell.h"
#include "support/LabFixture.h"
#include "support/LogLine.h"

namespace tsn {
namespace {

using test::Line;

class HpaPanel : public test::LabFixture {
protected:
    void SetUp() override { start(test::FastProfile(1'000'000)); }
    void start(const lab::DriveProfile& profile) {
        build(profile);
        attachCatalog();
        a.fm.LogSaveTofChk.checked = false;
        a.ataTrace = [this](const AtaTraceEntry& e) { traced.push_back(e); };
    }
    // Reads the passport as the window does first, then forgets its log.
    void passport(bool ports = true) {
        a.ctx.pioMode = ports;
        a.ctx.apiDrive = 1;
        ASSERT_TRUE(GetDrivePassport(a, false, true));
        a.fm.StringLog.items.clear();
        traced.clear();
    }
    std::vector<Line> log() const {
        std::vector<Line> v;
        for (const auto& i : a.fm.StringLog.items) v.push_back({i.text, i.kind});
        return v;
    }
    // The commands sent, in order.
    std::vector<uint8_t> commands() const {
        std::vector<uint8_t> v;
        for (const auto& e : traced) v.push_back(e.in.command);
        return v;
    }
    std::vector<AtaTraceEntry> traced;
};

TEST_F(HpaPanel, SetsTheEnteredSizeRightAfterReadingTheNativeOne) {
    for (bool ports : {true, false}) {
        SCOPED_TRACE(ports ? "ports" : "kernel");
        start(test::FastProfile(1'000'000));
        passport(ports);
        a.fm.L1.text = "100 Mb";
        ASSERT_TRUE(SetHostProtectedArea(a));
        // The entry shows the sectors it stood for.
        EXPECT_EQ(a.fm.L1.text, "204800");
        EXPECT_EQ(lab->drive().capacity(), 204800);
        EXPECT_EQ(a.id.lbaCount, 204800);
        EXPECT_EQ(a.fm.EndLbaEdit.text, "204799");
        EXPECT_EQ(a.fm.SeekEndLbaEdit.text, "204799");
        const std::vector<uint8_t> sent = commands();
        ASSERT_GE(sent.size(), 2u);
        // The 48-bit pair where the drive has it, nothing in between.
        EXPECT_EQ(sent[0], 0x27);
        EXPECT_EQ(sent[1], 0x37);
        EXPECT_EQ(traced[1].in.lba48(), 204799u);
        EXPECT_EQ(traced[1].in.count, 1) << "permanent";
        const auto l = log();
        ASSERT_FALSE(l.empty());
        EXPECT_EQ(l[0].text, "Set HPA Command, Max LBA=204799, 204800 sectors (100 Mb), permanent");
        // The size survives a power cycle.
        lab->powerCycle();
        EXPECT_EQ(lab->drive().capacity(), 204800);
    }
}

TEST_F(HpaPanel, TemporarySizeIsLostAtPowerOff) {
    passport();
    a.fm.L1.text = "5000";
    a.fm.HPATpChk.checked = true;
    ASSERT_TRUE(SetHostProtectedArea(a));
    EXPECT_EQ(traced[1].in.count, 0) << "volatile";
    EXPECT_EQ(log()[0].text, "Set HPA Command, Max LBA=4999, 5000 sectors (2 Mb), temporarily");
    EXPECT_EQ(lab->drive().capacity(), 5000);
    lab->powerCycle();
    EXPECT_EQ(lab->drive().capacity(), 1'000'000);
}

// A max address beyond 28 bits is not cut to fit: nothing is sent.
TEST_F(HpaPanel, WithoutThe48BitBoxLargeSizesAreRefused) {
    start(test::FastProfile(400'000'000));
    passport();
    a.fm.biglbaChk.checked = a.ctx.lba48 = false;
    a.fm.L1.text = "300000000";
    EXPECT_FALSE(SetHostProtectedArea(a));
    EXPECT_EQ(log().back(), (Line{"HPA size 300000000 sectors needs the 48-bit commands", LogAlert}));
    EXPECT_TRUE(commands().empty());
    EXPECT_EQ(lab->drive().capacity(), 400'000'000);
    // The last address 28 bits carry still goes (this drive, larger, refuses it).
    a.fm.L1.text = "268435456";
    SetHostProtectedArea(a);
    ASSERT_EQ(commands(), (std::vector<uint8_t>{0xF8, 0xF9}));
    EXPECT_EQ(traced[1].in.lba28(), 268435455u);
}

// A share is of the native size, also when the user size is cut already.
TEST_F(HpaPanel, ShareIsOfTheNativeSize) {
    passport();
    a.fm.L1.text = "500000";
    a.fm.HPATpChk.checked = true;
    ASSERT_TRUE(SetHostProtectedArea(a));
    ASSERT_EQ(a.id.lbaCount, 500'000);
    a.fm.StringLog.items.clear();
    a.fm.L1.text = "100%";
    ASSERT_TRUE(SetHostProtectedArea(a));
    EXPECT_EQ(lab->drive().capacity(), 1'000'000);
    EXPECT_EQ(a.fm.L1.text, "1000000");
    EXPECT_EQ(log()[0].text, "Set HPA Command, Max LBA=999999, 1000000 sectors (488 Mb), temporarily");
    a.fm.L1.text = "25%";
    ASSERT_TRUE(SetHostProtectedArea(a));
    EXPECT_EQ(lab->drive().capacity(), 250'000);
    // The same share again changes nothing, and the log says so.
    a.fm.StringLog.items.clear();
    a.fm.L1.text = "25%";
    ASSERT_TRUE(SetHostProtectedArea(a));
    bool said = false;
    for (const Line& l : log()) said |= l == Line{"HPA: the user size was 250000 sectors already; nothing changed", LogNote};
    EXPECT_TRUE(said);
    a.fm.L1.text = "101%";
    EXPECT_FALSE(SetHostProtectedArea(a));
    EXPECT_EQ(lab->drive().capacity(), 250'000);
}

// "Only non-destructive functions": SET MAX is not sent at all.
TEST_F(HpaPanel, WriteGuardKeepsTheSize) {
    passport();
    a.fm.NonDestrChk.checked = true;
    a.fm.L1.text = "5000";
    EXPECT_FALSE(SetHostProtectedArea(a));
    EXPECT_TRUE(commands().empty());
    EXPECT_EQ(lab->drive().capacity(), 1'000'000);
    EXPECT_EQ(log().back().kind, LogAlert);
}

TEST_F(HpaPanel, RefusalsLeaveTheSizeAlone) {
    struct Case {
        const char* name;
        std::string entry;
        bool setTwice;  // a second permanent SET MAX before the power cycle
        std::string alert;
    };
    const std::vector<Case> cases = {
        {"beyond native", "2000000", false, "HPA error! Wrong LBA parameters or need power-restart!"},
        {"second permanent", "4000", true,
         "HPA Error!  Error: ABRT. Press 'PASSPORT' key and try again, or else try restart HDD"},
        {"unparsable", "lots", false, ""},
        {"zero", "0", false, "HPA size must be at least 1 sector"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(test::FastProfile(1'000'000));
        passport();
        if (c.setTwice) {
            a.fm.L1.text = "5000";
            ASSERT_TRUE(SetHostProtectedArea(a));
            a.fm.StringLog.items.clear();
        }
        const int64_t before = lab->drive().capacity();
        a.fm.L1.text = c.entry;
        EXPECT_FALSE(SetHostProtectedArea(a));
        EXPECT_EQ(lab->drive().capacity(), before);
        ASSERT_FALSE(log().empty());
        EXPECT_EQ(log().back().kind, LogAlert);
        if (!c.alert.empty()) {
            EXPECT_EQ(log().back().text, c.alert);
        }
    }
}

TEST_F(HpaPanel, ReadNativeSizeFillsThePanel) {
    passport();
    a.fm.L1.text = "5000";
    ASSERT_TRUE(SetHostProtectedArea(a));
    a.fm.StringLog.items.clear();
    a.fm.HpaTrack.position = 3;
    EXPECT_EQ(ReadNativeSize(a), 1'000'000);
    EXPECT_EQ(a.id.nativeCount, 1'000'000);
    EXPECT_EQ(a.fm.HpaTrack.position, 400);
    EXPECT_EQ(a.fm.L1.text, "1000000");
    EXPECT_EQ(log().back(), (Line{"Get native size...OK, 1000000 LBAs (488 Mb)", LogOk}));

    // A device that refuses the pass-through: nothing changes, and the log
    // says which command it refused.
    a.ctx.pioMode = false;
    a.ctx.apiDrive = 3;
    a.id.nativeCount = 77;
    a.fm.L1.text = "kept";
    a.fm.StringLog.items.clear();
    EXPECT_FALSE(ReadNativeSize(a));
    EXPECT_EQ(a.id.nativeCount, 77);
    EXPECT_EQ(a.fm.L1.text, "kept");
    EXPECT_EQ(log(), (std::vector<Line>{
                         {"Get native size...", LogInfo},
                         {"The device does not take READ NATIVE MAX ADDRESS through ATA pass-through", LogAlert},
                         {"Get native size... command aborted", LogAlert}}));
}

TEST_F(HpaPanel, SliderProposesSizes) {
    struct Case {
        int position;
        bool mb;
        std::string text;
    };
    a.ctx.sectorsPerMiB = 2048;
    a.id.nativeCount = 312'500'100;
    a.id.hpaStep = 781250;
    for (const Case& c : std::vector<Case>{{200, true, "76293 Mb"},
                                          {200, false, "156250000"},
                                          // 400 is the whole native size, not 400 steps.
                                          {400, false, "312500100"},
                                          {0, false, "0"}}) {
        a.fm.HpaMbBox.checked = c.mb;
        a.fm.HpaTrack.position = c.position;
        HpaSliderChanged(a);
        EXPECT_EQ(a.fm.L1.text, c.text) << c.position;
    }
}

TEST_F(HpaPanel, NonAtaDeviceIsRefusedThroughTheKernel) {
    a.ctx.pioMode = false;
    a.ctx.apiDrive = 3;
    a.id.nonAta = true;
    a.fm.L1.text = "5000";
    EXPECT_FALSE(SetHostProtectedArea(a));
    EXPECT_FALSE(ReadNativeSize(a));
    EXPECT_TRUE(traced.empty());
    EXPECT_EQ(log().back(), (Line{"Non-ATA drive has no host protected area", LogAlert}));
}

}  // namespace
}  // namespace tsn
