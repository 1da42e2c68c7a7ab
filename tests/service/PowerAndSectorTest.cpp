// The power adapter (the lab's on the secondary channel's base + 16h, and an
// empty port) and the sector editor, through the ports and the kernel.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "forms/PassportForm.h"
#include "service/PowerAdapter.h"
#include "service/SectorEditor.h"
#include "shell/Shell.h"
#include "support/LabFixture.h"
#include "support/LogLine.h"

namespace tsn {
namespace {

using test::Line;

class PowerAndSector : public test::LabFixture {
protected:
    void SetUp() override {
        build(test::FastProfile(100'000));
        attachCatalog();
        a.fm.LogSaveTofChk.checked = false;
    }
    void passport(bool ports = true) {
        a.ctx.pioMode = ports;
        a.ctx.apiDrive = 1;
        ASSERT_TRUE(GetDrivePassport(a, false, true));
        a.fm.StringLog.items.clear();
    }
    std::vector<Line> log() const {
        std::vector<Line> v;
        for (const auto& i : a.fm.StringLog.items) v.push_back({i.text, i.kind});
        return v;
    }
    static std::array<uint8_t, 512> Pattern(uint8_t seed) {
        std::array<uint8_t, 512> b{};
        for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(seed + i * 7);
        return b;
    }
};

TEST_F(PowerAndSector, AdapterSwitchesTheDriveOffAndOnAgain) {
    passport();
    ReadPowerAdapterState(a);
    EXPECT_EQ(a.fm.PowerBtn.fontColor, kYellow) << "the lab's adapter starts on";

    lab->drive().pokeSector(5, Pattern(1));
    PowerBtnClick(a);
    EXPECT_EQ(a.fm.PowerBtn.fontColor, kRed);
    EXPECT_EQ(log(), (std::vector<Line>{{"Adaptor Power OFF", LogInfo}}));
    EXPECT_FALSE(lab->secondary().powered());
    // The drive is gone from the channel: its ports float.
    EXPECT_EQ(a.ports->inb(0x177), 0xFF);
    EXPECT_FALSE(GetDrivePassport(a, false, true));

    a.fm.StringLog.items.clear();
    PowerBtnClick(a);
    EXPECT_EQ(a.fm.PowerBtn.fontColor, kYellow);
    EXPECT_EQ(log(), (std::vector<Line>{{"Adaptor Power ON", LogInfo}}));
    EXPECT_TRUE(GetDrivePassport(a, false, true));
    EXPECT_EQ(lab->drive().peekSector(5), Pattern(1)) << "the media keeps its data";
}

TEST_F(PowerAndSector, NoAdapterBehindThePortAndApiMode) {
    struct Case {
        const char* name;
        uint16_t base;  // 1F0h: the lab's empty primary channel, whose base + 16h floats
        bool ports;
        std::vector<Line> log;
        Rgb after;
    };
    const Case cases[] = {
        // "Adaptor Power OFF" is replaced by the failure.
        {"empty port", 0x1F0, true, {{"Adaptor PC3000 not found", LogAlert}}, kRed},
        {"API mode", 0x170, false, {{"Adaptor disabled on API mode", LogAlert}}, kYellow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        a.fm.PowerBtn.fontColor = kYellow;
        a.fm.StringLog.items.clear();
        a.ctx.pioMode = c.ports;
        a.ctx.basePort = c.base;
        ReadPowerAdapterState(a);
        // An empty port reads FFh: the button shows "on".
        EXPECT_EQ(a.fm.PowerBtn.fontColor, kYellow);
        PowerBtnClick(a);
        EXPECT_EQ(log(), c.log);
        // The colour shows what was asked for even when nothing answered.
        EXPECT_EQ(a.fm.PowerBtn.fontColor, c.after);
        EXPECT_TRUE(lab->secondary().powered()) << "the lab's drive was never switched";
    }
}

TEST_F(PowerAndSector, AReadAtStartShowsAnAdapterThatIsOff) {
    lab->secondary().setPowered(false);
    a.ctx.pioMode = true;
    ReadPowerAdapterState(a);
    EXPECT_EQ(a.fm.PowerBtn.fontColor, kRed);
    // Switching off what is off keeps it off.
    EXPECT_TRUE(SetAdapterPower(a, false));
    EXPECT_FALSE(lab->secondary().powered());
}

TEST_F(PowerAndSector, EditorReadsEditsAndWritesASector) {
    for (bool ports : {true, false}) {
        SCOPED_TRACE(ports ? "ports" : "kernel");
        SetUp();
        lab->drive().pokeSector(0, Pattern(3));
        lab->drive().pokeSector(99'999, Pattern(4));
        passport(ports);
        EXPECT_EQ(a.fm.Label6.caption, "Press 'Open'");
        HexEOppenBtnClick(a);
        EXPECT_EQ(a.fm.HexE, Pattern(3));
        EXPECT_EQ(a.fm.Label6.caption, "Sec 0");
        EXPECT_EQ(a.fm.Label6.color, kBlue);
        EXPECT_TRUE(a.fm.HexESaveBtn.enabled);

        // Past the end: the last sector, shown in decimal.
        a.fm.HexeditIn.text = "9999999";
        ASSERT_TRUE(HexeditInChange(a));
        EXPECT_EQ(a.fm.HexeditIn.text, "99999");
        EXPECT_EQ(a.fm.Label6.caption, "Sec 99999");
        EXPECT_EQ(a.fm.HexE, Pattern(4));

        // A size entry names its LBA.
        a.fm.HexeditIn.text = "1 Mb";
        ASSERT_TRUE(HexeditInChange(a));
        EXPECT_EQ(a.fm.Label6.caption, "Sec 2048");

        // Two bytes changed and saved: the drive holds exactly them.
        std::array<uint8_t, 512> edited = a.fm.HexE;
        edited[0] = 0xAB, edited[511] = 0xCD;
        a.fm.HexE = edited;
        ASSERT_TRUE(HexESaveBtnClick(a));
        EXPECT_EQ(lab->drive().peekSector(2048), edited);
        EXPECT_EQ(a.fm.HexE, edited) << "read back";
        EXPECT_EQ(a.fm.Label6.caption, "Sec 2048");
    }
}

TEST_F(PowerAndSector, UnreadableSectorShowsZerosInRed) {
    passport();
    lab->drive().pokeSector(77, Pattern(5));
    lab->drive().markUnreadable(77, 77);
    a.fm.HexE = Pattern(6);
    a.fm.HexeditIn.text = "77";
    EXPECT_FALSE(HexeditInChange(a));
    EXPECT_EQ(a.fm.Label6.caption, "Sec 77 Err");
    EXPECT_EQ(a.fm.Label6.color, kRed);
    EXPECT_EQ(a.fm.HexE, (std::array<uint8_t, 512>{}));
}

TEST_F(PowerAndSector, GuardAndSystemDiskKeepTheSectorUnwritten) {
    // The write guard.
    passport();
    a.fm.HexeditIn.text = "10";
    ASSERT_TRUE(HexeditInChange(a));
    a.fm.HexE = Pattern(7);
    a.fm.NonDestrChk.checked = true;
    EXPECT_FALSE(HexESaveBtnClick(a));
    EXPECT_EQ(lab->drive().peekSector(10), (std::array<uint8_t, 512>{}));
    EXPECT_EQ(log().back().text, "Sector writing is switched off (\"Only non-destructive functions\")");

    // The system disk (the catalog's first drive): written only after its
    // own question is answered Yes.
    a.fm.NonDestrChk.checked = false;
    a.ctx.pioMode = false;
    a.ctx.apiDrive = 0;
    ASSERT_TRUE(GetDrivePassport(a, false, true));
    lab::AtaDrive& system = catalog->systemDrive();
    const auto before = system.peekSector(10);
    a.fm.HexeditIn.text = "10";
    a.fm.HexE = Pattern(7);
    dialogs.systemDiskAnswer = false;
    EXPECT_FALSE(HexESaveBtnClick(a));
    EXPECT_TRUE(dialogs.systemDiskAsked);
    EXPECT_EQ(system.peekSector(10), before);
    dialogs.systemDiskAnswer = true;
    EXPECT_TRUE(HexESaveBtnClick(a));
    EXPECT_EQ(system.peekSector(10), Pattern(7));
}

TEST_F(PowerAndSector, DoubleClickFoldsThePartitionPanel) {
    EXPECT_EQ(a.fm.PartPanelHeight, 113);
    HexEDblClick(a);
    EXPECT_EQ(a.fm.PartPanelHeight, 0);
    HexEDblClick(a);
    EXPECT_EQ(a.fm.PartPanelHeight, 113);
}

}  // namespace
}  // namespace tsn
