/*
 * Checks what the drive passport screen shows for a given drive: the rows of its list with texts
 * and colours, the status panes, the lamps and the controls that depend on a feature. Tests either
 * hand a made-up DriveIdentity to ClearPassport and ShowPassport, or call the button and menu
 * handlers and let them read the lab drive. Rows come and go with the drive's features, so RowOf
 * finds one by its label where the index may vary. Further fixtures reach a flash stick through
 * the device catalog and load identify data from a file.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "forms/Selection.h"
#include "forms/PassportForm.h"
#include "forms/PassportView.h"
#include "lab/LabCatalog.h"
#include "shell/Format.h"
#include "support/LabFixture.h"

namespace tsn {
namespace {

using test::LabFixture;

// Cell 1 holds the label, as cell 0 of a passport row is an empty string. at() makes a row with
// fewer than two cells throw, so a malformed list fails the test instead of being read out of
// bounds.
std::vector<std::string> Labels(const ReportList& psp) {
    std::vector<std::string> out;
    for (const auto& r : psp.rows) out.push_back(r.cells.at(1));
    return out;
}

// Returns the first row with this label, or -1 when there is none. Tests compare with -1 to prove
// a row is absent, so check the result before casting it to an index.
int RowOf(const ReportList& psp, const std::string& label) {
    for (size_t i = 0; i < psp.rows.size(); ++i)
        if (psp.rows[i].cells.at(1) == label) return int(i);
    return -1;
}

// A plain ATA drive without optional features; cases switch single facts on.
DriveIdentity BaseAtaIdentity() {
    DriveIdentity id;
    id.model = "ACME DISK";
    id.firmware = "F1.0";
    id.serial = "SN0001";
    id.lbaSupported = true;
    id.lba48Supported = true;
    // Gives "488 Mb" in the list, since 1,000,000 / 2048 sectors per MiB is 488.28 and the
    // fraction is dropped. The hidden area test relies on this number.
    id.lbaCount = 1'000'000;
    id.maxLba = id.lbaCount - 1;
    id.cylinders = 992;
    id.heads = 16;
    id.sectorsPerTrack = 63;
    // 992 * 16 * 63 = 999,936 sectors, slightly below lbaCount, so the two capacities can be told
    // apart.
    id.chsCount = 992 * 16 * 63;
    id.smartSupported = true;
    id.smartEnabled = true;
    id.bufferKb = 512;
    return id;
}

// Fixture for tests that start from an identity or from the lab drive on its ports. The helpers
// work on the form state that LabFixture provides, so one test may call show() several times and
// look at the result after each call.
class PassportShow : public LabFixture {
protected:
    // Shows `id` as a finished read would.
    void show(const DriveIdentity& id) {
        // The identity is stored first because ShowPassport takes no other argument to draw from.
        // Clearing comes before drawing: tests expect exact label lists after a second show(), and
        // rows left from the earlier identity would break them.
        a.id = id;
        ClearPassport(a);
        ShowPassport(a);
    }
    // Both at() calls throw when there is no colour for the cell. With colours switched off the
    // inner vectors are empty, so those tests ask PspCellColor instead.
    Rgb colour(int row, int column) const {
        return a.fm.Psp.cellColors.at(size_t(row)).at(size_t(column));
    }
    const ReportList& psp() const { return a.fm.Psp; }
};

TEST_F(PassportShow, LabDriveRowsLedsPanesAndDependentControls) {
    const auto& p = lab->drive().profile();
    // The state before any read: a blinking prompt, a grey lamp and a disabled hex editor.
    // Checking it first proves that the later values come from the button click.
    EXPECT_EQ(a.fm.HDPn1, "Press 'Passport' to init drive");
    EXPECT_TRUE(a.fm.HDPn1Blink);
    EXPECT_EQ(a.fm.BigLbaLed.color, kLedGrey);
    EXPECT_FALSE(a.fm.HexeditIn.enabled);

    PASSBtnClick(a);
    // The lab drive: SMART with logs, security off, HPA without a hidden area,
    // AAM at maximum, no APM, both caches on.
    const std::vector<std::string> labels = {"Model:", "Firmware:", "Serial:",  "Disk size:", "CHS:",
                                             "SMART:", "CACHE:",    "Support:", "AAM val:",   "Erase:",
                                             "Status:", "Spindle:", "Security:"};
    EXPECT_EQ(Labels(psp()), labels);
    // The lab drive has 512-byte sectors, so 2048 of them make one MiB and the integer division
    // drops the rest.
    const std::string mib = std::to_string(p.sectors / 2048) + " Mb";
    EXPECT_EQ(psp().rows[3].cells, (std::vector<std::string>{"", "Disk size:", std::to_string(p.sectors) + " LBAs", mib}));
    EXPECT_EQ(psp().rows[5].cells[2], "Enabled, Errlog, Selftest");
    EXPECT_EQ(psp().rows[6].cells[2], "2048k; L/A=ON; Wr=ON; ");
    EXPECT_EQ(psp().rows[7].cells[2], "LBA, HPA, AAM, DMA");
    EXPECT_EQ(psp().rows[7].cells[3], "UDMA-" + std::to_string(p.udmaMode));
    EXPECT_EQ(psp().rows[8].cells[3], "Maximum");
    EXPECT_EQ(psp().rows[10].cells[2], "Passed");
    EXPECT_EQ(psp().rows[11].cells[2], "Active");
    EXPECT_EQ(psp().rows[12].cells[2], "OFF");
    ASSERT_EQ(psp().columns.size(), 4u);
    // The first column has no width, which is why each passport row begins with an empty cell and
    // the visible text starts at cell 1.
    EXPECT_EQ(psp().columns[0].width, 0);
    EXPECT_EQ(psp().columns[2].caption, "             Drive passport:");
    EXPECT_EQ(psp().columns[2].width, 188);

    EXPECT_EQ(a.fm.BigLbaLed.color, kLime);
    EXPECT_TRUE(a.fm.Label35.enabled);
    EXPECT_EQ(a.fm.SataDevLed.color, kLedGrey);  // a parallel ATA drive
    EXPECT_FALSE(a.fm.Label3.enabled);
    EXPECT_EQ(a.fm.RemDrvLed.color, kLedGrey);

    EXPECT_EQ(a.fm.HDPn1, p.model);
    EXPECT_FALSE(a.fm.HDPn1Blink);
    EXPECT_EQ(a.fm.HdPn2, "SN: " + p.serial);
    EXPECT_EQ(a.fm.HdPn3, "Fw: " + p.firmware);
    // The pane writes "MB" where the list writes "Mb". The two texts are formatted separately, so
    // a change to one does not carry over to the other.
    EXPECT_EQ(a.fm.HdPn4, std::to_string(p.sectors) + " LBA (" + std::to_string(p.sectors / 2048) + " MB)");

    EXPECT_TRUE(a.fm.AAMTrack.enabled && a.fm.AAMOffBtn.enabled && a.fm.AAMMinBtn.enabled);
    EXPECT_EQ(a.fm.AAMLed.caption, "MAX");
    // 0xFE is 254, the value shown as "Maximum" in the list and as "MAX" on the lamp. All three
    // have to agree on the same AAM value.
    EXPECT_EQ(a.fm.AAMTrack.position, 0xFE);
    EXPECT_TRUE(a.fm.HexeditIn.enabled && a.fm.HexEOppenBtn.enabled && a.fm.HexESaveBtn.enabled);
    // The highest address is one less than the number of sectors, because addresses count from 0.
    EXPECT_EQ(a.fm.HexeditIn.max, p.sectors - 1);
    EXPECT_EQ(a.fm.Label6.caption, "Press 'Open'");
    EXPECT_TRUE(a.fm.TermoCtrlBox.enabled);
    EXPECT_EQ(a.fm.PspHint, "");
    EXPECT_EQ(a.fm.HpaTrack.position, 400);  // native size = reported size
    EXPECT_EQ(a.fm.L1.text, std::to_string(p.sectors)) << "the drive's size, never a 1 that HPA would set";
}

TEST_F(PassportShow, RowPresenceFollowsTheDrive) {
    show(BaseAtaIdentity());
    // "Security:" is listed even for a drive without the feature, where it reads "Not supported".
    // "Status:" and "Spindle:" are missing because nothing was probed for this identity.
    EXPECT_EQ(Labels(psp()), (std::vector<std::string>{"Model:", "Firmware:", "Serial:", "Disk size:", "CHS:",
                                                       "SMART:", "CACHE:", "Support:", "Security:"}));

    DriveIdentity id = BaseAtaIdentity();
    id.aamSupported = id.apmSupported = true;
    id.securitySupported = true;
    id.eraseMinutes = 4;
    id.transferModeProbe = ProbeResult::failed;
    id.powerModeProbe = PowerProbe::standby;
    id.identifyData[206] = 1;
    // Word 117 counts 16-bit words, so 256 stands for a 512-byte logical sector. Any value set
    // here is enough to bring up the "Sector:" row, which the base identity leaves out.
    id.identifyData[117] = 256;
    id.nativeMeasured = true;
    // One sector more than the drive reports is the smallest hidden area, and it must already
    // produce the "**Real:" row.
    id.nativeCount = id.lbaCount + 1;
    show(id);
    EXPECT_EQ(Labels(psp()),
              (std::vector<std::string>{"Model:", "Firmware:", "Serial:", "Disk size:", "**Real:", "CHS:", "SMART:",
                                        "CACHE:", "Support:", "AAM val:", "APM val:", "Erase:", "Status:",
                                        "Spindle:", "Security:", "ATA-8:", "Sector:"}));

    // Erase time without security support, or under a minute, shows nothing.
    id.securitySupported = false;
    show(id);
    EXPECT_EQ(RowOf(psp(), "Erase:"), -1);
    id.securitySupported = true;
    id.eraseMinutes = 0;
    show(id);
    EXPECT_EQ(RowOf(psp(), "Erase:"), -1);
}

// One fact of the drive, its row and how the row is drawn.
struct RowCase {
    // Printed with each failed check, because all cases share the same assertion lines.
    const char* name;
    // Changes the base identity in place. It states only what differs, so the expected texts
    // depend on those few facts and on BaseAtaIdentity.
    std::function<void(DriveIdentity&)> set;
    const char* label;
    std::string value;
    std::string note;
    Rgb valueColour;
    Rgb noteColour;
    // The default "AAM" is the caption for a drive without the feature. The loop also derives from
    // it whether the track must be enabled, so a case that turns AAM on has to give another
    // caption.
    std::string aamLed = "AAM";
};

TEST_F(PassportShow, RowTextsAndColours) {
    // Some values are worth tracing. "CHS and PIO" sets udmaMode 2 without dmaSupported, so the
    // mode is ignored and the note stays empty. In word 119, 0x4002 has bits 1 and 14 set and
    // yields only "W-R-V", while 0x16 has bits 1, 2 and 4 set and yields three names after "SCT".
    // Word 117 = 0x800 is 2048 words, hence 4096 bytes.
    const RowCase cases[] = {
        {"no SMART", [](DriveIdentity& d) { d.smartSupported = false; }, "SMART:", "Unknown or unsupported", "",
         kGreen, kTeal},
        {"SMART off, error log", [](DriveIdentity& d) { d.smartEnabled = false; d.smartErrorLog = true; }, "SMART:",
         "Disabled, Errlog", "", kGreen, kTeal},
        {"only look-ahead", [](DriveIdentity& d) { d.lookAheadEnabled = true; d.bufferKb = 0; }, "CACHE:",
         "Unk.size; L/A=ON; Wr=OFF; ", "!", kNavy, kRed},
        {"both caches", [](DriveIdentity& d) { d.lookAheadEnabled = d.writeCacheEnabled = true; }, "CACHE:",
         "512k; L/A=ON; Wr=ON; ", "ok", kNavy, kGreen},
        {"CHS and PIO", [](DriveIdentity& d) { d.lbaSupported = false; d.apmSupported = d.dlmSupported = true; d.udmaMode = 2; },
         "Support:", "CHS, APM, DLM, PIO", "", kBlue, kTeal},
        {"DMA", [](DriveIdentity& d) { d.dmaSupported = d.hpaSupported = true; d.udmaMode = 6; }, "Support:",
         "LBA, HPA, DMA", "UDMA-6", kBlue, kTeal},
        {"no LBA", [](DriveIdentity& d) { d.lbaSupported = false; }, "Disk size:", "LBA not supported", "", kBlue,
         kBlue},
        {"AAM minimum", [](DriveIdentity& d) { d.aamSupported = true; d.aamValue = 0x80; }, "AAM val:", "128",
         "Minimum", kPurple, kTeal, "MIN"},
        {"AAM off", [](DriveIdentity& d) { d.aamSupported = true; d.aamValue = 0; }, "AAM val:", "0", "Disabled",
         kPurple, kTeal, "OFF"},
        {"AAM between", [](DriveIdentity& d) { d.aamSupported = true; d.aamValue = 0xC0; }, "AAM val:", "192",
         "Enabled", kPurple, kTeal, "192"},
        {"APM maximum", [](DriveIdentity& d) { d.apmSupported = true; d.apmValue = 0xFE; }, "APM val:", "254",
         "Maximum", kPurple, kTeal},
        {"erase time", [](DriveIdentity& d) { d.securitySupported = true; d.eraseMinutes = 60; }, "Erase:",
         "~60 minutes", "", kPurple, kTeal},
        {"probe passed", [](DriveIdentity& d) { d.transferModeProbe = ProbeResult::passed; }, "Status:", "Passed", "",
         kGreen, kTeal},
        {"probe failed", [](DriveIdentity& d) { d.transferModeProbe = ProbeResult::failed; }, "Status:", "*Failed",
         "", kRed, kTeal},
        {"spinning", [](DriveIdentity& d) { d.powerModeProbe = PowerProbe::active; }, "Spindle:", "Active", "", kGreen,
         kTeal},
        {"standby", [](DriveIdentity& d) { d.powerModeProbe = PowerProbe::standby; }, "Spindle:", "Standby", "", kRed,
         kTeal},
        {"power unknown", [](DriveIdentity& d) { d.powerModeProbe = PowerProbe::unknown; }, "Spindle:", "Unknown", "",
         kRed, kTeal},
        {"no security", [](DriveIdentity&) {}, "Security:", "Not supported", "", kRed, kTeal},
        {"security off", [](DriveIdentity& d) { d.securitySupported = true; }, "Security:", "OFF", "", kGreen, kTeal},
        {"security off, frozen, stale expiry",
         [](DriveIdentity& d) { d.securitySupported = d.securityFrozen = d.securityExpired = true; }, "Security:",
         "OFF, Frozen", "", kGreen, kTeal},
        {"security high", [](DriveIdentity& d) { d.securitySupported = d.securityEnabled = true; }, "Security:",
         "ON, High, Unlocked", "", kRed, kTeal},
        {"security locked",
         [](DriveIdentity& d) {
             // With security enabled, an expired attempt counter appears as "*Expired" in the note
             // cell. The earlier "stale expiry" case sets the same flag with security off and
             // expects an empty note.
             d.securitySupported = d.securityEnabled = d.securityLevelMax = d.securityLocked = true;
             d.securityFrozen = d.securityExpired = true;
         },
         "Security:", "ON, Max, Locked, Frozen", "*Expired", kRed, kTeal},
        {"ATA-8 all", [](DriveIdentity& d) { d.identifyData[206] = 1; d.identifyData[119] = 0x16; }, "ATA-8:",
         "SCT, SFDLM, WrUnk, W-R-V", " ", kNavy, kTeal},
        {"ATA-8 write-read-verify", [](DriveIdentity& d) { d.identifyData[119] = 0x4002; }, "ATA-8:", "W-R-V", " ",
         kNavy, kTeal},
        {"logical sector", [](DriveIdentity& d) { d.identifyData[117] = 0x800; }, "Sector:", "4096 bytes", " ", kBlue,
         kTeal},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh identity, so no fact set by an earlier case can leak into
        // this one.
        DriveIdentity id = BaseAtaIdentity();
        c.set(id);
        show(id);
        int r = RowOf(psp(), c.label);
        // Fatal on purpose: a missing row gives -1, and the cast to size_t below would turn that
        // into a huge index.
        ASSERT_GE(r, 0) << c.name;
        EXPECT_EQ(psp().rows[size_t(r)].cells[2], c.value) << c.name;
        EXPECT_EQ(psp().rows[size_t(r)].cells[3], c.note) << c.name;
        EXPECT_EQ(colour(r, 2), c.valueColour) << c.name;
        EXPECT_EQ(colour(r, 3), c.noteColour) << c.name;
        EXPECT_EQ(a.fm.AAMLed.caption, c.aamLed) << c.name;
        EXPECT_EQ(a.fm.AAMTrack.enabled, c.aamLed != "AAM") << c.name;
    }
}

TEST_F(PassportShow, ColoursByPositionAndSwitchedOff) {
    DriveIdentity id = BaseAtaIdentity();
    show(id);
    // Third row navy and fourth row blue in every column, whatever the label.
    for (int c = 0; c < 4; ++c) {
        // Position wins over the label here. Row 2 is "Serial:" and row 3 "Disk size:", and even
        // column 0, black in the first row, takes the row's colour.
        EXPECT_EQ(colour(2, c), kNavy) << c;
        EXPECT_EQ(colour(3, c), kBlue) << c;
    }
    EXPECT_EQ(colour(0, 0), kBlack);
    EXPECT_EQ(colour(0, 1), kNavy);
    EXPECT_EQ(colour(0, 2), kNavy);   // "Model:"
    EXPECT_EQ(colour(1, 2), kGreen);  // "Firmware:"
    EXPECT_EQ(colour(4, 2), kNavy);   // "CHS:" has no colour of its own
    EXPECT_EQ(colour(4, 3), kTeal);

    a.fm.DisClinPassChk.checked = true;
    // Setting the field does not run the handler, so the click is called by hand. It has to
    // recolour the rows already in the list, as nothing is read again.
    DisClinPassChkClick(a);
    ASSERT_EQ(psp().cellColors.size(), psp().rows.size());
    for (size_t r = 0; r < psp().rows.size(); ++r) {
        // Switched off, a row keeps its entry in cellColors but the entry is empty. The sizes must
        // still match, since colours are looked up by row index.
        EXPECT_TRUE(psp().cellColors[r].empty()) << r;
        for (int c = 0; c < 4; ++c) EXPECT_EQ(PspCellColor(psp(), true, r, c), kNavy) << r << "," << c;
    }
    EXPECT_EQ(psp().textColor, kNavy);
    // A new read keeps them off.
    show(id);
    EXPECT_TRUE(psp().cellColors.at(1).empty());
    a.fm.DisClinPassChk.checked = false;
    DisClinPassChkClick(a);
    EXPECT_EQ(colour(1, 2), kGreen);
}

TEST_F(PassportShow, HiddenAreaRowAndHpaPanel) {
    DriveIdentity id = BaseAtaIdentity();
    id.nativeCount = 1'200'000;
    // 1,200,000 / 400 = 3000 sectors for one position of the track, which therefore runs up to
    // 400.
    id.hpaStep = id.nativeCount / 400;
    id.hpaCurrentCount = id.lbaCount;

    // Not measured by this read (a file, "only ECh"): stale counts show nothing.
    a.fm.HpaTrack.position = 17;
    show(id);
    EXPECT_EQ(RowOf(psp(), "**Real:"), -1);
    EXPECT_EQ(a.fm.HpaTrack.position, 17);
    EXPECT_EQ(a.fm.L1.text, "1000000");  // the size the drive reports

    id.nativeMeasured = true;
    show(id);
    int r = RowOf(psp(), "**Real:");
    // The new row lands right after "Disk size:" and pushes "CHS:" down to index 5. The check is
    // fatal because the next lines use index 4.
    ASSERT_EQ(r, 4);
    EXPECT_EQ(psp().rows[4].cells, (std::vector<std::string>{"", "**Real:", "1200000 LBAs", "585 Mb"}));
    EXPECT_EQ(colour(4, 2), kRed);
    // The hidden part is 1,200,000 - 1,000,000 = 200,000 sectors. Divided by the step of 3000 it
    // gives 66 in whole numbers, so the track stands at 334.
    EXPECT_EQ(a.fm.HpaTrack.position, 400 - 200'000 / 3000);
    EXPECT_EQ(a.fm.L1.text, "1000000");
    a.fm.HpaMbBox.checked = true;
    show(id);
    EXPECT_EQ(a.fm.L1.text, "488 Mb");

    // Native size not above the reported size: no hidden area; the box
    // holds the drive's size, not what was typed before.
    a.fm.L1.text = "typed";
    // Equal counts mean that nothing is hidden, so the track returns to its end at 400. The
    // megabyte box is still ticked from above, hence "488 Mb" rather than a sector count.
    id.nativeCount = id.lbaCount;
    show(id);
    EXPECT_EQ(RowOf(psp(), "**Real:"), -1);
    EXPECT_EQ(a.fm.HpaTrack.position, 400);
    EXPECT_EQ(a.fm.L1.text, "488 Mb");
}

TEST(PassportSize, KilobytesBelowTwentyThousandSectorsElseMegabytes) {
    struct Case {
        int64_t n;
        uint32_t sectorSize;
        const char* text;
    };
    // The unit changes at 20480 sectors, which is 10 MiB with 512-byte sectors. 20479 sectors are
    // 10239.5 KiB and lose the half. With 2048-byte sectors, 1000 sectors are 2000 kb and 1048576
    // sectors, at 512 per MiB, are 2048 Mb.
    const Case cases[] = {{0, 512, "0 kb"},          {20479, 512, "10239 kb"}, {20480, 512, "10 Mb"},
                          {15728640, 512, "7680 Mb"}, {1000, 2048, "2000 kb"},  {1048576, 2048, "2048 Mb"}};
    for (const auto& c : cases) {
        DriveContext ctx;
        ctx.sectorSize = c.sectorSize;
        // This field is separate from sectorSize and must be set along with it, otherwise the two
        // units would be based on different sector sizes.
        ctx.sectorsPerMiB = 1048576 / c.sectorSize;
        EXPECT_EQ(PassportSizeText(ctx, c.n), c.text) << c.n;
    }
}

TEST_F(PassportShow, StatusPanes) {
    DriveIdentity id = BaseAtaIdentity();
    // Identify data has room for 20 characters of serial and 8 of firmware. The panes cut longer
    // strings to these lengths, so the 22 letters end at T and "FIRMWARE9" loses its 9.
    id.serial = "ABCDEFGHIJKLMNOPQRSTUV";  // longer than any decoded serial
    id.firmware = "FIRMWARE9";
    // Below the limit where the list changes to kilobytes, yet the pane stays with megabytes:
    // 20479 / 2048 is 9.99 and is shown as 9 MB.
    id.lbaCount = 20479;
    show(id);
    EXPECT_EQ(a.fm.HdPn2, "SN: ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(a.fm.HdPn3, "Fw: FIRMWARE");
    EXPECT_EQ(a.fm.HdPn4, "20479 LBA (" + FormatPartitionSize(a, 0, 20479) + ")");
    EXPECT_EQ(a.fm.HdPn4, "20479 LBA (9 MB)");

    // The next read resets the widths of the first two panes.
    a.fm.HDPn1Width = a.fm.HdPn2Width = 5;
    ClearPassport(a);
    EXPECT_EQ(a.fm.HDPn1Width, 189);
    EXPECT_EQ(a.fm.HdPn2Width, 165);
}

TEST_F(PassportShow, FailedReadShowsPassportErrorAndGreyLeds) {
    // A good read comes first, so that there are rows and a lit lamp for the failed read to clear.
    PASSBtnClick(a);
    ASSERT_FALSE(psp().rows.empty());
    ASSERT_EQ(a.fm.BigLbaLed.color, kLime);
    a.ctx.deviceSelect = 0x10;  // no slave: never ready
    a.ctx.drdyTimeoutTicks = 20'000'000;
    EXPECT_FALSE(GetDrivePassport(a, true, true));
    EXPECT_EQ(a.fm.HDPn1, "Passport error!");
    EXPECT_FALSE(a.fm.HDPn1Blink);
    // Joining the three panes checks in one step that each of them is empty.
    EXPECT_EQ(a.fm.HdPn2 + a.fm.HdPn3 + a.fm.HdPn4, "");
    EXPECT_TRUE(psp().rows.empty());
    for (const Shape* led : {&a.fm.BigLbaLed, &a.fm.SataDevLed, &a.fm.RemDrvLed, &a.fm.VirtDrvLed})
        EXPECT_EQ(led->color, kLedGrey);
    EXPECT_FALSE(a.fm.Label35.enabled);
}

// Fixture that reaches devices through the catalog instead of the ports. SetUp repeats what a user
// would do: it marks the system interface as found, picks the first entry of the API group and
// runs the handler, which a plain assignment to itemIndex would not do.
class PassportNonAta : public LabFixture {
protected:
    void SetUp() override {
        // The base has to run first, because the catalog is built on the lab it creates.
        LabFixture::SetUp();
        catalog = std::make_unique<lab::LabCatalog>(*lab);
        a.catalog = catalog.get();
        a.ctx.ntFound = true;
        SetStatusPortFromCheckbox(a);
        a.fm.APIRg.itemIndex = 0;
        APIRgClick(a);
    }
    // Owns the catalog. The application state holds just a plain pointer to it, so this object has
    // to live as long as devices may be opened.
    std::unique_ptr<lab::LabCatalog> catalog;
};

TEST_F(PassportNonAta, FlashStickListsFiveRows) {
    ApiListSelect(a, 3);
    ASSERT_TRUE(a.id.nonAta);
    const auto& psp = a.fm.Psp;
    const auto& id = a.id;
    ASSERT_EQ(Labels(psp), (std::vector<std::string>{"Model:", "Disk size:", "CHS:", "Features:", "Sector:"}));
    EXPECT_EQ(psp.rows[0].cells[2], "TESSLAB Pocket Flash 8G");
    EXPECT_EQ(psp.rows[1].cells[2], std::to_string(lab::LabCatalog::kFlashSectors) + " LBAs");
    EXPECT_EQ(psp.rows[1].cells[3], std::to_string(lab::LabCatalog::kFlashSectors / 2048) + " Mb");
    EXPECT_EQ(psp.rows[2].cells[2], std::to_string(id.cylinders) + "/" + std::to_string(id.heads) + "/" +
                                        std::to_string(id.sectorsPerTrack));
    EXPECT_EQ(psp.rows[3].cells[2], id.nonAtaFeatures);
    // The leading comma and blank show that "Removable" follows another feature in the text and is
    // not the first entry.
    EXPECT_NE(id.nonAtaFeatures.find(", Removable"), std::string::npos);
    EXPECT_EQ(psp.rows[4].cells[2], "512 Bytes");
    EXPECT_EQ(psp.rows[4].cells[3], "");
    // "Features:" sits in the fourth row, so it is blue, not green or red.
    EXPECT_EQ(psp.cellColors[3][2], kBlue);
    EXPECT_EQ(psp.cellColors[4][2], kBlue);  // "Sector:"

    EXPECT_EQ(a.fm.RemDrvLed.color, kLime);
    EXPECT_TRUE(a.fm.Label11.enabled);
    // The expected lamp is derived from the feature text, so this check ties the lamp to the list
    // without fixing whether the stick counts as virtual.
    const bool virt = id.nonAtaFeatures.find(", Virtual") != std::string::npos;
    EXPECT_EQ(a.fm.VirtDrvLed.color, virt ? kLime : kLedGrey);
    EXPECT_EQ(a.fm.BigLbaLed.color, kLedGrey);
    EXPECT_EQ(a.fm.SataDevLed.color, kLedGrey);
    EXPECT_EQ(a.fm.HdPn2, "SN: unknown");
    EXPECT_EQ(a.fm.AAMLed.caption, "AAM");
    EXPECT_FALSE(a.fm.AAMTrack.enabled || a.fm.AAMOffBtn.enabled || a.fm.AAMMinBtn.enabled);
    EXPECT_FALSE(a.fm.TermoCtrlBox.enabled);
    EXPECT_EQ(a.fm.SeekTmprtLed.caption, "n/a");

    // Back to the ATA drive: the lamps of the stick go out.
    ApiListSelect(a, 1);
    ASSERT_FALSE(a.id.nonAta);
    EXPECT_EQ(a.fm.RemDrvLed.color, kLedGrey);
    EXPECT_FALSE(a.fm.Label11.enabled);
    EXPECT_TRUE(a.fm.TermoCtrlBox.enabled);
}

TEST(PassportCopy, AllRowsInColumnsAndPciRows) {
    PassportListView psp;
    psp.rows = {
        {{"", "Model:", "ACME", ""}, false},
        {{"", "CACHE:", "a value longer than 27 characters", "ok"}, false},
        {{"", "Vendor", "ICH5", "IDE", "0170", "0376"}, false},
    };
    // A passport row has its label right-aligned to 10 characters, a blank, the value padded to 27
    // and the note padded to 9; "ACME" thus gets 23 + 9 blanks. A longer value is kept whole and
    // pushes the note to the right. The row with six cells uses left-aligned fields of 9, 14, 9, 7
    // and 6 instead.
    const std::string expect = "    Model: ACME" + std::string(23 + 9, ' ') + "\n" +
                               "    CACHE: a value longer than 27 charactersok       \n" +
                               "Vendor   ICH5          IDE      0170   0376  \n";
    EXPECT_EQ(PassportCopyText(psp), expect);
}

TEST_F(PassportShow, PopupMenuCopyAndWidth) {
    PASSBtnClick(a);
    PasspMenuCopyAll(a);
    // The form keeps one entry for each row, while the dialog clipboard receives the whole text at
    // once. Both are checked.
    ASSERT_EQ(a.fm.clipboard.size(), psp().rows.size());
    EXPECT_EQ(a.fm.clipboard[0], "    Model: " + PadRight(27, lab->drive().profile().model) + std::string(9, ' '));
    EXPECT_EQ(dialogs.clipboard, PassportCopyText(psp()));

    a.fm.Psp.selected = 6;  // CACHE: its value ends in a blank
    PasspMenuCopyValue(a);
    EXPECT_EQ(dialogs.clipboard, "2048k; L/A=ON; Wr=ON;");
    // With no row selected the copy still happens and replaces the earlier text with an empty
    // string.
    a.fm.Psp.selected = -1;
    PasspMenuCopyValue(a);
    EXPECT_EQ(dialogs.clipboard, "");

    a.fm.PasspMenuPciScanEnabled = false;
    PasspMenuPopup(a);
    EXPECT_EQ(a.fm.PasspMenu.items[4].caption, "Maximize");
    EXPECT_FALSE(a.fm.PasspMenu.items[3].enabled);
    // The panel switches between 370 and 426, and the caption of item 4 is refreshed when the menu
    // pops up, not when the width changes. That is why PasspMenuPopup is called again before the
    // caption is read.
    PasspMenuMaximize(a);
    EXPECT_EQ(a.fm.PasspanelWidth, 426);
    PasspMenuPopup(a);
    EXPECT_EQ(a.fm.PasspMenu.items[4].caption, "Show ALL");
    // The value column is wider when the list is rebuilt in the wide panel.
    PasspMenuGetPassport(a);
    EXPECT_EQ(psp().columns[2].width, 240);
    PspDblClick(a);  // a passport in the list: the width toggles
    EXPECT_EQ(a.fm.PasspanelWidth, 370);
}

TEST_F(PassportShow, DoubleClickOnThePciResult) {
    // Builds the list by hand in the shape of a PCI scan result. The columns matter as well as the
    // row, because a double click behaves differently here than on a passport.
    a.fm.Psp.columns.clear();
    for (const char* caption : {"", "Vendor", " Name/ID", "  Class", "Base", "Alt"}) {
        ListColumn c;
        c.caption = caption;
        a.fm.Psp.columns.push_back(c);
    }
    a.fm.Psp.rows = {{{"", "Intel", "ICH5", "IDE", "0170", "0376"}, true}};
    a.fm.Psp.selected = 0;  // the row double-clicked
    // Unticked, a double click on a PCI row does nothing: the width, the row and the prompt all
    // stay. Ticked, the same click reads the passport and still leaves the width alone.
    a.fm.PspDblChk.checked = false;
    PspDblClick(a);
    EXPECT_EQ(a.fm.PasspanelWidth, 370);
    EXPECT_EQ(a.fm.Psp.rows.size(), 1u);
    EXPECT_EQ(a.fm.HDPn1, "Press 'Passport' to init drive");

    a.fm.PspDblChk.checked = true;
    PspDblClick(a);
    EXPECT_EQ(a.fm.PasspanelWidth, 370);
    EXPECT_EQ(a.fm.HDPn1, lab->drive().profile().model);
    EXPECT_EQ(a.fm.Psp.columns[1].caption, "");  // passport columns again
}

TEST_F(PassportShow, DrivePassportKeyOnlyWhenTheButtonIsEnabled) {
    // Starts on another page so that the switch to page 0 can be seen. The page changes even with
    // the button disabled; only the read depends on it.
    a.fm.PageIndex = 3;
    a.fm.PasspBtn.enabled = false;
    DrivePassportExecute(a);
    EXPECT_EQ(a.fm.PageIndex, 0);
    EXPECT_TRUE(psp().rows.empty());
    a.fm.PasspBtn.enabled = true;
    DrivePassportExecute(a);
    EXPECT_FALSE(psp().rows.empty());
}

class PassportOpenBin : public LabFixture {
protected:
    // Writes identify data of the given length and returns its path. Five words hold the model,
    // whose trailing blank the reader trims.
    std::string writeFile(const std::string& name, size_t bytes) {
        uint16_t w[256] = {};
        const char model[] = "ACME FILE ";  // first character in the high byte
        // Identify strings keep the first character of each pair in the high byte, so "AC" becomes
        // 0x4143 in word 27.
        for (int i = 0; i < 5; ++i) w[27 + i] = uint16_t(uint8_t(model[2 * i]) << 8 | uint8_t(model[2 * i + 1]));
        // Bit 9 of word 49 reports LBA support. Without it the size row would read "LBA not
        // supported" instead of the 5000 sectors given in word 60.
        w[49] = 1 << 9;
        w[60] = 5000;
        std::string path = dir.file(name);
        std::vector<char> b(bytes, '\x11');
        // The second condition keeps both bytes of a word inside the file. With 511 bytes the loop
        // ends after word 254, and the last byte keeps its filler value.
        for (size_t i = 0; i < 256 && 2 * i + 1 < bytes; ++i) {
            b[2 * i] = char(w[i] & 0xFF);
            b[2 * i + 1] = char(w[i] >> 8);
        }
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the path is handed out.
        std::ofstream(path, std::ios::binary).write(b.data(), std::streamsize(bytes));
        return path;
    }
};

TEST_F(PassportOpenBin, LoadsAFileAndRefusesAShortOne) {
    // 600 bytes are more than the 512 needed, so the extra filler at the end must be accepted and
    // ignored.
    dialogs.openAnswer = writeFile("long.bin", 600);
    RzBitBtn4Click(a);
    EXPECT_EQ(a.id.model, "ACME FILE");
    EXPECT_EQ(a.fm.EndLbaEdit.text, "4999");
    EXPECT_EQ(a.fm.SeekEndLbaEdit.text, "4999");
    EXPECT_EQ(a.fm.HDPn1, "ACME FILE");
    EXPECT_EQ(a.fm.Psp.rows.at(3).cells[2], "5000 LBAs");
    // Nothing was probed from a file.
    EXPECT_EQ(RowOf(a.fm.Psp, "Status:"), -1);
    EXPECT_EQ(RowOf(a.fm.Psp, "Spindle:"), -1);
    // Kept for the comparison after the refused file, which must leave the panes of the earlier
    // one in place.
    const std::string pane2 = a.fm.HdPn2, pane4 = a.fm.HdPn4;

    dialogs.openAnswer = writeFile("short.bin", 511);
    RzBitBtn4Click(a);
    EXPECT_EQ(a.fm.StringLog.items.back().text, "Error! Incorrect length of file");
    EXPECT_EQ(a.fm.EndLbaEdit.text, "4999");
    EXPECT_EQ(a.fm.SeekEndLbaEdit.text, "4999");
    EXPECT_EQ(a.fm.HDPn1, "ACME FILE");
    EXPECT_EQ(a.fm.HdPn2, pane2);
    EXPECT_EQ(a.fm.HdPn4, pane4);

    // Cancelled dialog: nothing is read.
    dialogs.openAnswer.clear();
    // The number of log lines is compared rather than their text, so any message on cancelling
    // would be noticed.
    size_t lines = a.fm.StringLog.items.size();
    RzBitBtn4Click(a);
    EXPECT_EQ(a.fm.StringLog.items.size(), lines);
}

}  // namespace
}  // namespace tsn
