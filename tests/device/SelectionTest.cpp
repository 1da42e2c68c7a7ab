/*
 * Runs the device selection handlers against simulated drives and checks what they leave behind. A
 * test sets a control or a context field in `a`, calls the matching handler itself, then reads the
 * context, the form and the log. `pioMode` tells API access from port access, and `primaryEnabled`
 * with `primaryGate` decides whether the primary channel may be used. The device list comes from
 * `a.catalog`, which has to be in place before a listing or a switch to API mode. State carries
 * over between the steps of one test, so their order matters.
 */
#include <gtest/gtest.h>

#include "forms/Selection.h"
#include "forms/WriteGuard.h"
#include "lab/LabCatalog.h"
#include "shell/Shell.h"
#include "support/LabFixture.h"
#include "support/SpyCatalog.h"

namespace tsn {
namespace {

class Selection : public test::LabFixture {
protected:
    void SetUp() override {
        // The base goes first because it has to provide `lab` before the next line dereferences
        // it.
        LabFixture::SetUp();
        catalog = std::make_unique<lab::LabCatalog>(*lab);
        // The fixture keeps ownership and `a` gets a plain pointer, so the catalog must outlive
        // the handler calls. A test may point `a` at its own catalog instead.
        a.catalog = catalog.get();
        a.ctx.ntFound = true;
        a.ctx.portAccessReady = true;
        SetStatusPortFromCheckbox(a);
    }
    // Item 0 of the group is API access and item 1 is port access. The index is set first because
    // the handler works from the new choice.
    void switchTo(bool api) {
        a.fm.APIRg.itemIndex = api ? 0 : 1;
        APIRgClick(a);
    }
    // Takes one cell from each row, top to bottom, so comparing the result checks row count and
    // order as well as the texts.
    std::vector<std::string> column(int c) {
        std::vector<std::string> out;
        for (const auto& r : a.fm.ApiList.rows) out.push_back(r.cells[size_t(c)]);
        return out;
    }
    // Matches a whole line anywhere in the log, so a test need not know what was logged after it.
    bool logged(const std::string& text) {
        for (const auto& it : a.fm.StringLog.items)
            if (it.text == text) return true;
        return false;
    }
    std::unique_ptr<lab::LabCatalog> catalog;
};

TEST(ApiSize, TextByCount) {
    struct Case {
        int64_t t;
        uint32_t s;
        const char* text;
    };
    // The unit changes just above a limit, not at it: 20480 sectors of 512 bytes are exactly 10
    // MiB and still print as 10240 kB, while one sector more prints as 10 MB. The fraction is
    // dropped: 3907029168 / 2048 / 1024 is a little over 1863 and gives 1863 GB.
    const Case cases[] = {{0, 512, "0"},          {1, 512, "512 B"},      {20480, 512, "10240 kB"},
                          {20481, 512, "10 MB"},  {3907029168, 512, "1863 GB"}, {2, 4096, "8 kB"}};
    // The third argument is the number of sectors in 1 MiB: 2048 for 512-byte sectors, 256 for
    // 4096-byte ones.
    for (const auto& c : cases)
        EXPECT_EQ(ApiSizeText(c.t, c.s, 1048576 / c.s), c.text) << c.t;
}

TEST_F(Selection, ApiSwitchListsTheLabDevicesAndReadsThePassport) {
    switchTo(true);
    EXPECT_FALSE(a.ctx.pioMode);
    EXPECT_EQ(column(1), (std::vector<std::string>{"0", "1", "2", "3", "lab3p1"}));
    // Column 4 marks the kind of row: x is the disconnected drive, 0 the flash stick without an
    // ATA passport and 2 the logical drive.
    EXPECT_EQ(column(4), (std::vector<std::string>{"1", "1", "x", "0", "2"}));
    // Physical drives by the kernel's name too: one size and model twice is
    // still two rows that can be told apart.
    EXPECT_EQ(column(3)[1], "lab1: " + lab->drive().profile().model);
    EXPECT_EQ(column(3)[2], "lab2: Disconnected drive");
    EXPECT_EQ(column(3)[3], "lab3: Removable TESSLAB Pocket Flash 8G");
    EXPECT_EQ(column(3)[4], "Removable drive");
    // This is the highest device number, not a count, and the logical drive in row 4 does not
    // raise it.
    EXPECT_EQ(a.fm.maxApiDevice, 3);
    EXPECT_EQ(ApiListCellColor(a.fm.ApiList.rows[2], 3), kRed);
    EXPECT_EQ(ApiListCellColor(a.fm.ApiList.rows[3], 3), kNavy);
    EXPECT_EQ(ApiListCellColor(a.fm.ApiList.rows[4], 1), kGreen);
    EXPECT_EQ(ApiListCellColor(a.fm.ApiList.rows[1], 3), 0x0000DFu);

    // The switch selects the last API device (1) and reads it.
    EXPECT_EQ(a.ctx.apiDrive, 1);
    EXPECT_TRUE(logged("API access enabled, device #0"));
    EXPECT_EQ(a.id.model, lab->drive().profile().model);
    EXPECT_EQ(a.fm.PortInd.caption, "Device 1");
    EXPECT_EQ(a.fm.PortInd.color, kBlue);
    EXPECT_FALSE(a.fm.PortPanel.visible);
    EXPECT_TRUE(a.fm.ApiList.visible);
    EXPECT_FALSE(a.fm.IgnDRDYChk.visible);
    EXPECT_EQ(a.fm.ScanRWGrp.itemIndex, 1);
    // The switch takes the Seek item away; the passport of an ATA drive,
    // which can take SEEK as pass-through, gives it back.
    EXPECT_TRUE(a.fm.SeekModeGrp.itemOn(0));
    EXPECT_FALSE(a.fm.SeekModeGrp.itemOn(3));
    EXPECT_EQ(a.fm.SeekModeGrp.itemIndex, 2);
    EXPECT_EQ(a.fm.ScBlockSizeBox.items.back(), "2048");

    // The non-ATA device, by row.
    ApiListSelect(a, 3);
    EXPECT_EQ(a.ctx.apiDrive, 3);
    EXPECT_TRUE(a.id.nonAta);
    EXPECT_EQ(a.id.model, "TESSLAB Pocket Flash 8G");
    EXPECT_EQ(a.id.serial, "unknown");
    EXPECT_TRUE(a.id.removable);
    EXPECT_EQ(a.id.lbaCount, lab::LabCatalog::kFlashSectors);
    EXPECT_FALSE(a.fm.SeekModeGrp.itemOn(0));  // no ATA behind it, no SEEK

    // A logical drive.
    ApiListSelect(a, 4);
    // FFh means that no numbered device is selected; the logical drive is then identified by
    // `apiLetter` alone.
    EXPECT_EQ(a.ctx.apiDrive, 0xFF);
    EXPECT_EQ(a.ctx.apiLetter, "lab3p1");
    EXPECT_FALSE(a.fm.ApiNumEdit.enabled);
    EXPECT_EQ(a.fm.PortInd.caption, "Device lab3p1:");

    // The spinner clamps and selects.
    a.fm.ApiNumEdit.enabled = true;
    a.fm.ApiNumEdit.value = 9;
    ApiNumEditChange(a);
    EXPECT_EQ(a.ctx.apiDrive, 3);
    EXPECT_EQ(a.fm.ApiList.selected, 3);
    a.fm.ApiNumEdit.value = 0;
    ApiNumEditChange(a);
    EXPECT_EQ(a.fm.PortInd.color, kRed);

    switchTo(false);
    EXPECT_TRUE(a.ctx.pioMode);
    // Leaving API mode remembers the device selected last, which the spinner had just set to 0.
    EXPECT_EQ(a.ctx.lastApiDevice, 0);
    EXPECT_TRUE(a.fm.PortPanel.visible);
    EXPECT_FALSE(a.fm.ApiList.visible);
    EXPECT_EQ(a.fm.ScanRWGrp.itemIndex, 0);
    EXPECT_EQ(a.fm.ScBlockSizeBox.items.size(), 4u);
    EXPECT_EQ(a.fm.PortInd.caption, "Port 170h");
    EXPECT_TRUE(logged("PIO access enabled. Base=170h, Alt=376h"));
}

TEST_F(Selection, OnlyScsiPassportListsAtaDrivesAsOther) {
    a.fm.OnlyScsiPassChk.checked = true;
    // Setting the flag directly, without the switch handler, gives a listing with no device
    // selected or read first.
    a.ctx.pioMode = false;
    EnumerateApiDevices(a);
    EXPECT_EQ(column(4)[1], "0");
    // A result of 0 from `rfind` with start position 0 means the text begins with this prefix; the
    // model that follows is left open.
    EXPECT_EQ(column(3)[1].rfind("lab1: ATA ", 0), 0u) << column(3)[1];
    a.fm.LogicChk.checked = false;
    EnumerateApiDevices(a);
    EXPECT_EQ(a.fm.ApiList.rows.size(), 4u);
}

// The list looks at every drive, read-only, and sends nothing to one the
// system is using.
TEST_F(Selection, ListingOpensReadOnlyAndLeavesBusyDrivesAlone) {
    // The spy wraps the real catalog and counts opens, commands and writes by path. An entry in
    // `held` makes a drive count as in use, with the text as the reason shown in the list.
    test::SpyCatalog spy(*catalog);
    spy.held["lab0"] = "lab0p2 is mounted at /";
    spy.held["lab3p1"] = "lab3p1 is mounted at /media/stick";
    a.catalog = &spy;
    a.ctx.pioMode = false;
    EnumerateApiDevices(a);
    EXPECT_EQ(column(1), (std::vector<std::string>{"0", "1", "2", "3", "lab3p1"}));
    EXPECT_EQ(column(3)[0], "lab0: In use, not probed: lab0p2 is mounted at /");
    EXPECT_EQ(column(2)[0], "64 GB");  // from the kernel's size
    // The same row shows 1 when the drive may be probed; without a passport it falls back to 0.
    EXPECT_EQ(column(4)[0], "0");
    EXPECT_EQ(column(3)[1], "lab1: " + lab->drive().profile().model);
    EXPECT_EQ(column(2)[4], "7632 MB");
    EXPECT_EQ(spy.traffic("lab:/dev/lab0").commands, 0);
    EXPECT_EQ(spy.traffic("lab:/dev/lab3p1").commands, 0);
    EXPECT_GT(spy.traffic("lab:/dev/lab1").commands, 0);
    // lab2 is left out of the loop: it is the disconnected drive.
    for (const char* path :
         {"lab:/dev/lab0", "lab:/dev/lab1", "lab:/dev/lab3", "lab:/dev/lab3p1"}) {
        test::DeviceTraffic& t = spy.traffic(path);
        // Without this check the next one would also pass for a drive that was never opened, as 0
        // equals 0.
        EXPECT_GT(t.allOpens(), 0) << path;
        EXPECT_EQ(t.opens[int(OpenMode::readOnly)], t.allOpens()) << path;
        EXPECT_EQ(t.writes, 0) << path;
    }
}

TEST_F(Selection, PortEditsAndStatusSource) {
    struct Case {
        std::string text;
        bool primaryAllowed;
        uint16_t base;
        int item;
        std::string alt;
    };
    // A bad hex digit counts as 0 in its place, so 1G0 becomes 100h. That is neither standard
    // base, so the box goes to item 2 and the alternate port stays as it was. With the primary
    // channel blocked, 1F0 is turned into 170h.
    const Case cases[] = {
        {"1F0", true, 0x1F0, 0, "3F6"}, {"1f0", true, 0x1F0, 0, "3F6"},
        {"1G0", true, 0x100, 2, "376"}, {"170", false, 0x170, 1, "376"},
        {"1F0", false, 0x170, 1, "376"},
    };
    for (const auto& c : cases) {
        a.ctx.primaryEnabled = a.ctx.primaryGate = c.primaryAllowed;
        // Reset for each case, so that 3F6 can only come from the handler and not from the case
        // before.
        a.fm.AltPortEdit.text = "376";
        a.fm.BasePortEdit.text = c.text;
        BasePortEditChange(a);
        EXPECT_EQ(a.ctx.basePort, c.base) << c.text;
        EXPECT_EQ(a.fm.PortBox.itemIndex, c.item) << c.text;
        EXPECT_EQ(a.fm.AltPortEdit.text, c.alt) << c.text;
    }
    EXPECT_TRUE(logged("Primary port is blocked. Please, read manual"));

    // With the box clear, the status port is the base plus 7: 170h + 7 = 177h. With it checked,
    // the alternate port is used. The base is still 170h from the last case.
    a.fm.aschk.checked = false;
    aschkClick(a);
    EXPECT_EQ(a.ctx.statusPort, 0x177);
    a.fm.aschk.checked = true;
    aschkClick(a);
    EXPECT_EQ(a.ctx.statusPort, 0x376);
}

TEST_F(Selection, BlockSizeChoicesFollowTheSectorSize) {
    // A block never holds more bytes than the 1 MiB block buffer.
    const std::pair<uint32_t, const char*> cases[] = {
        {512, "2048"}, {1024, "512"}, {2048, "512"}, {4096, "256"}};
    for (const auto& [sectorSize, largest] : cases) {
        a.ctx.sectorSize = sectorSize;
        SetBlockSizeChoices(a, true);
        EXPECT_EQ(a.fm.ScBlockSizeBox.items.back(), largest) << sectorSize;
    }
    // Refilling the list with the flag off does not keep the 64 but puts 256 in its place.
    a.fm.ScBlockSizeBox.text = "64";
    SetBlockSizeChoices(a, false);
    EXPECT_EQ(a.fm.ScBlockSizeBox.text, "256");
}

TEST_F(Selection, SelectionControlsDuringWorkers) {
    SetSelectionControlsEnabled(a, false);
    EXPECT_FALSE(a.fm.ApiList.enabled || a.fm.ApiNumEdit.enabled || a.fm.RTChk.enabled ||
                 a.fm.APIRg.enabled || a.fm.PCIScanBtn.enabled);
    SetSelectionControlsEnabled(a, true);
    EXPECT_TRUE(a.fm.APIRg.enabled);
    // Enabling is a request, not a force: without port access the API/port switch stays off, as
    // there is no second mode to switch to.
    a.ctx.portAccessReady = false;
    SetSelectionControlsEnabled(a, true);
    EXPECT_FALSE(a.fm.APIRg.enabled);
}

TEST_F(Selection, WriteGuard) {
    a.fm.NonDestrChk.checked = true;
    ApplyWriteGuard(a);
    EXPECT_FALSE(a.fm.ScanRWGrp.itemOn(2));
    EXPECT_FALSE(a.fm.ScRemapGroup.itemOn(2));
    EXPECT_FALSE(a.fm.SeekModeGrp.itemOn(3));
    EXPECT_FALSE(a.fm.PwdEraseBtn.enabled);
    EXPECT_FALSE(a.ctx.primaryGate);
    // "Enable PM" alone is not enough: the guard still holds the gate shut, so choosing the
    // primary channel falls back to 170h and item 1.
    a.ctx.primaryEnabled = true;
    a.fm.PortBox.itemIndex = 0;
    SelectChannel(a);
    EXPECT_EQ(a.ctx.basePort, 0x170);
    EXPECT_EQ(a.fm.PortBox.itemIndex, 1);

    // Cleared in API mode: the seek test's write item stays off; the
    // security erase goes through pass-through and comes back.
    a.ctx.pioMode = false;
    a.fm.NonDestrChk.checked = false;
    ApplyWriteGuard(a);
    EXPECT_TRUE(a.fm.ScanRWGrp.itemOn(2));
    EXPECT_FALSE(a.fm.SeekModeGrp.itemOn(3));
    EXPECT_TRUE(a.fm.PwdEraseBtn.enabled);
    EXPECT_TRUE(a.ctx.primaryGate);
    // The guard is applied again after the mode change because the seek test's write item depends
    // on both the checkbox and the mode.
    a.ctx.pioMode = true;
    ApplyWriteGuard(a);
    EXPECT_TRUE(a.fm.SeekModeGrp.itemOn(3));
    EXPECT_TRUE(a.fm.PwdEraseBtn.enabled);

    // Clearing while "Enable PM" is off still blocks the primary channel.
    a.ctx.primaryEnabled = false;
    ApplyWriteGuard(a);
    EXPECT_FALSE(a.ctx.primaryGate);
}

TEST_F(Selection, SystemDisk) {
    struct Case {
        bool pio;
        uint8_t drive;
        std::string letter;
        bool system;
    };
    // In API mode device 0 counts as the system disk, and so does a partition on it, matched by
    // name through `apiLetter`. In port mode the same number 0 does not count, and a number with
    // no device behind it, 7, gives false.
    const Case cases[] = {{false, 0, "", true},       {false, 1, "", false},
                          {false, 0xFF, "lab0p2", true}, {false, 0xFF, "lab3p1", false},
                          {true, 0, "", false},       {false, 7, "", false}};
    for (const auto& c : cases) {
        a.ctx.pioMode = c.pio;
        a.ctx.apiDrive = c.drive;
        a.ctx.apiLetter = c.letter;
        EXPECT_EQ(IsSystemDisk(a), c.system) << int(c.drive) << c.letter;
    }
}

TEST_F(Selection, WriteWarningDialog) {
    a.fm.StartLbaEdit.text = "10";
    a.fm.EndLbaEdit.text = "20";
    // The script runs in place of the user while ConfirmWriteRegion has the dialog open; its
    // return value is the answer.
    dialogs.writeWarnScript = [&] {
        EXPECT_EQ(a.warn.StartLbaEdit.text, "10");
        // A size is accepted as well as a sector number: 100 MiB x 2048 sectors of 512 bytes =
        // 204800. The change is copied to the main form at once.
        a.warn.StartLbaEdit.text = "100 Mb";
        WriteWarnStartChange(a);
        EXPECT_EQ(a.fm.StartLbaEdit.text, "204800");
        a.warn.StartLbaEdit.text = "500";
        WriteWarnStartChange(a);
        a.warn.EndLbaEdit.text = "500";
        WriteWarnEndChange(a);
        // Start and end are both 500 here; the click moves the end to 501, so that it lies past
        // the start.
        WriteWarnBarClick(a);
        EXPECT_EQ(a.warn.EndLbaEdit.text, "501");
        return true;
    };
    EXPECT_TRUE(ConfirmWriteRegion(a));
    EXPECT_EQ(a.fm.EndLbaEdit.text, "501");
    EXPECT_EQ(a.scanEndLba, 501);
    dialogs.writeWarnScript = nullptr;  // closed with the close box
    EXPECT_FALSE(ConfirmWriteRegion(a));
    EXPECT_TRUE(a.warn.refused);
}

}  // namespace
}  // namespace tsn
