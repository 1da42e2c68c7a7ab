/*
 * Turns the decoded identity in a.id into list rows, cell colours, indicator lights and pane
 * texts, and serves the list's menu and clicks. ClearPassport empties Psp and ShowPassport appends
 * to it, so the pair has to run in that order. Colours are computed by PspCellColor and stored
 * beside the rows by PaintPassportColors. Psp is shared with the PCI scan, and PspShowsPciResult
 * tells from a column caption which of the two a double click is meant for.
 */
#include "forms/PassportView.h"

#include "forms/PciScan.h"
#include "driveinfo/PassportRows.h"
#include "forms/PassportForm.h"
#include "protocol/Ata.h"
#include "shell/Format.h"

namespace tsn {

namespace {

// Strips spaces alone; a string of nothing but spaces comes back empty, which also keeps substr
// away from npos.
std::string Trimmed(const std::string& s) {
    size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// A missing column yields a shared empty string, so rows of differing width can be read alike.
const std::string& Cell(const ListRow& row, size_t c) {
    static const std::string empty;
    return c < row.cells.size() ? row.cells[c] : empty;
}

// How the value column is coloured, keyed by the third and fourth characters
// of the label. pos < 0: always `match`; else `match` when the value has
// `ch` at pos, `other` when not.
struct ValueColorRule {
    const char* key;
    int pos;
    char ch;
    Rgb match;
    Rgb other;
};

constexpr ValueColorRule kValueColors[] = {
    {"de", -1, 0, kNavy, kNavy},     // Model:
    {"rm", -1, 0, kGreen, kGreen},   // Firmware:
    {"Re", -1, 0, kRed, kRed},       // **Real:
    {"AR", -1, 0, kGreen, kGreen},   // SMART:
    {"pp", -1, 0, kBlue, kBlue},     // Support:
    {"M ", -1, 0, kPurple, kPurple},  // AAM val:, APM val:
    {"ct", -1, 0, kBlue, kBlue},     // Sector:
    {"in", 0, 'A', kGreen, kRed},    // Spindle: Active
    {"as", 0, '~', kPurple, kRed},   // Erase: ~n minutes
    {"at", 0, 'P', kGreen, kRed},    // Status: Passed, Features:
    {"cu", 1, 'F', kGreen, kRed},    // Security: OFF
};

void SetLed(Shape& led, Label& label, bool lit, Rgb colour) {
    led.color = lit ? colour : kLedGrey;
    label.enabled = lit;
}

// Any width above 370 counts as maximized and drops to 370; everything else goes to 426, the width
// ClearPassport tests for its wider value column.
void TogglePasspanel(App& a) {
    a.fm.PasspanelWidth = a.fm.PasspanelWidth > 370 ? 370 : 426;
    a.notifyChanged();
}

}  // namespace

std::string HpaSizeText(const App& a, int64_t count) {
    // Whole MiB, rounded down: with 2048 sectors per MiB, 5000 sectors give "2 Mb". sectorsPerMiB
    // must not be zero.
    if (a.fm.HpaMbBox.checked) return std::to_string(count / a.ctx.sectorsPerMiB) + " Mb";
    return std::to_string(count);
}

Rgb PspCellColor(const ReportList& psp, bool colorsOff, size_t row, int column) {
    if (colorsOff || row >= psp.rows.size()) return psp.textColor;
    if (row == 2) return kNavy;
    if (row == 3) return kBlue;
    const ListRow& r = psp.rows[row];
    switch (column) {
        case 0: return kBlack;
        case 1: return kNavy;
        case 3: {
            const std::string& note = Cell(r, 3);
            return note == "ok" ? kGreen : note == "!" ? kRed : kTeal;
        }
        case 2: {
            const std::string& label = Cell(r, 1);
            const std::string& value = Cell(r, 2);
            // The comparison below needs two characters from position 2 on; a start beyond the
            // label's end would throw.
            if (label.size() < 4) return kNavy;
            // The first matching key wins. "Security:" gives "cu", whose rule looks at position 1:
            // "OFF" has an F there and turns green, "ON" has an N and turns red. An empty value
            // takes `other`.
            for (const auto& c : kValueColors) {
                if (label.compare(2, 2, c.key) != 0) continue;
                if (c.pos < 0) return c.match;
                return size_t(c.pos) < value.size() && value[size_t(c.pos)] == c.ch ? c.match : c.other;
            }
            return kNavy;
        }
        default: return psp.textColor;
    }
}

void PaintPassportColors(App& a) {
    auto& psp = a.fm.Psp;
    const bool off = a.fm.DisClinPassChk.checked;
    psp.cellColors.assign(psp.rows.size(), {});
    if (!off) {
        for (size_t r = 0; r < psp.rows.size(); ++r)
            for (int c = 0; c < 4; ++c) psp.cellColors[r].push_back(PspCellColor(psp, false, r, c));
    }
    ++psp.revision;
}

bool PspShowsPciResult(const ReportList& psp) {
    return psp.columns.size() > 1 && psp.columns[1].caption == "Vendor";
}

std::vector<std::string> PassportCopyLines(const ReportList& psp) {
    std::vector<std::string> lines;
    for (const auto& r : psp.rows) {
        // Passport rows have four cells and PCI rows six; the width alone picks the layout. Cell 0
        // is left out of both.
        if (r.cells.size() <= 4)
            lines.push_back(CopyLine(Cell(r, 1), Cell(r, 2), Cell(r, 3)));
        else
            lines.push_back(PadRight(8, Cell(r, 1)) + " " + PadRight(14, Cell(r, 2)) +
                            PadRight(8, Cell(r, 3)) + " " + PadRight(6, Cell(r, 4)) + " " +
                            PadRight(6, Cell(r, 5)));
    }
    return lines;
}

std::string PassportCopyText(const ReportList& psp) {
    std::string s;
    for (const auto& l : PassportCopyLines(psp)) s += l + "\n";
    return s;
}

void ClearPassport(App& a) {
    auto& f = a.fm;
    auto& psp = f.Psp;
    psp.columns = {
        {"", 0, 0, 0, false},
        {"", 71, 0, 0, false},
        {"             Drive passport:", f.PasspanelWidth == 426 ? 240 : 188, 0, 0, true},
        {"", 84, 84, 100, true},
    };
    psp.rows.clear();
    psp.cellColors.clear();
    psp.selected = -1;
    ++psp.revision;
    SetLed(f.BigLbaLed, f.Label35, false, kLime);
    SetLed(f.SataDevLed, f.Label3, false, kYellow);
    SetLed(f.RemDrvLed, f.Label11, false, kLime);
    SetLed(f.VirtDrvLed, f.Label12, false, kLime);
    f.HDPn1Width = 189;
    f.HdPn2Width = 165;
    a.notifyChanged();
}

void ShowPassport(App& a) {
    auto& f = a.fm;
    const auto& id = a.id;
    const bool ata = !id.nonAta;

    // Cell 0 is left empty so that label, value and note land in columns 1 to 3, where
    // PspCellColor and the copy functions look for them.
    for (auto& r : PassportRows(id, a.ctx)) f.Psp.rows.push_back(ListRow{{"", r.label, r.value, r.note}, false});
    PaintPassportColors(a);

    SetLed(f.BigLbaLed, f.Label35, ata && id.lba48Supported, kLime);
    SetLed(f.SataDevLed, f.Label3, ata && id.sataDevice, kYellow);
    SetLed(f.RemDrvLed, f.Label11, id.nonAta && id.removable, kLime);
    SetLed(f.VirtDrvLed, f.Label12, id.nonAta && id.nonAtaFeatures.find(", Virtual") != std::string::npos,
           kLime);

    f.HDPn1 = id.model;
    f.HDPn1Blink = false;
    // The limits count the prefix: 24 leaves 20 characters of serial number, and 12 on the next
    // pane leaves 8 of firmware.
    f.HdPn2 = ("SN: " + id.serial).substr(0, 24);
    f.HdPn3 = ("Fw: " + id.firmware).substr(0, 12);
    f.HdPn4 = std::to_string(id.lbaCount) + " LBA (" + FormatPartitionSize(a, 0, id.lbaCount) + ")";

    if (ata) {
        f.biglbaChk.enabled = id.lba48Supported;
        // A drive without 48-bit support clears a ticked box, and biglbaChkClick then runs as if
        // the user had clicked, because setting the field alone would not reach SetLba48.
        if (!id.lba48Supported && f.biglbaChk.checked) {
            f.biglbaChk.checked = false;
            biglbaChkClick(a);
        }
    }
    const bool aam = ata && id.aamSupported;
    f.AAMTrack.enabled = f.AAMOffBtn.enabled = f.AAMMinBtn.enabled = aam;
    f.AAMLed.caption = AamLedText(id);
    f.HexeditIn.max = id.lbaCount - 1;
    f.HexeditIn.enabled = f.HexEOppenBtn.enabled = id.lbaCount > 0;
    f.Label6.caption = "Press 'Open'";
    f.HexESaveBtn.enabled = true;
    if (!a.ctx.pioMode) {
        // SEEK goes as ATA pass-through where the device speaks ATA and has
        // not refused it.
        f.SeekModeGrp.setItemEnabled(0, ata && a.ctx.seekRefusedBy != id.model + "/" + id.serial);
        if (!f.SeekModeGrp.itemOn(0) && f.SeekModeGrp.itemIndex == 0) f.SeekModeGrp.itemIndex = 2;
    }
    if (!a.ctx.pioMode && id.nonAta) {
        f.TermoCtrlBox.enabled = false;
        f.SeekTmprtLed.caption = "n/a";
    } else {
        f.TermoCtrlBox.enabled = true;
    }
    f.PspHint.clear();
    if (id.nativeMeasured) {
        // Position 400 is the full native size. With nativeCount 1000000, lbaCount 900000 and
        // hpaStep 1000 the difference is 100 steps, giving 300. A zero step leaves the slider
        // where it was.
        if (id.nativeCount <= id.lbaCount) {
            f.HpaTrack.position = 400;
        } else if (id.hpaStep > 0) {
            f.HpaTrack.position = int(400 - (id.nativeCount - id.lbaCount) / id.hpaStep);
        }
    }
    // The drive's own size, never a leftover that "HPA" would send.
    if (id.lbaCount > 0) f.L1.text = HpaSizeText(a, id.lbaCount);
    a.notifyChanged();
}

void PasspMenuPopup(App& a) {
    auto& items = a.fm.PasspMenu.items;
    items[3].enabled = a.fm.PasspMenuPciScanEnabled;
    items[4].caption = a.fm.PasspanelWidth > 370 ? "Show ALL" : "Maximize";
}

void PasspMenuCopyAll(App& a) {
    // The lines are kept in the form in any case; the system clipboard gets the joined text only
    // when dialogs exist.
    a.fm.clipboard = PassportCopyLines(a.fm.Psp);
    if (a.dialogs) a.dialogs->setClipboardText(PassportCopyText(a.fm.Psp));
}

void PasspMenuCopyValue(App& a) {
    const auto& psp = a.fm.Psp;
    std::string v;
    // No selection, or one past the end, leaves v empty, and that empty text is still sent to the
    // clipboard.
    if (psp.selected >= 0 && size_t(psp.selected) < psp.rows.size())
        v = Trimmed(Cell(psp.rows[size_t(psp.selected)], 2));
    if (a.dialogs) a.dialogs->setClipboardText(v);
}

void PasspMenuGetPassport(App& a) { PASSBtnClick(a); }

void PasspMenuMaximize(App& a) { TogglePasspanel(a); }

void PspDblClick(App& a) {
    // On a PCI list the check box is tested first, since SelectPciChannel changes the ports as
    // well as reporting success.
    if (!PspShowsPciResult(a.fm.Psp))
        TogglePasspanel(a);
    else if (a.fm.PspDblChk.checked && SelectPciChannel(a, a.fm.Psp.selected))
        PASSBtnClick(a);  // only on a channel the row really has
}

void RzBitBtn4Click(App& a) {
    if (!a.dialogs) return;
    std::string file =
        a.dialogs->openFileName("Open BIN file of passport", "BIN files (*.bin);;All files (*)", a.ctx.logDir);
    if (file.empty()) return;
    int64_t r = ReadPassport(a, true, file);
    // A file's last LBA goes straight into both end fields, without GetDrivePassport's comparison;
    // a failed load leaves them as they were.
    if (r >= 0) a.fm.EndLbaEdit.text = a.fm.SeekEndLbaEdit.text = std::to_string(r);
    a.notifyChanged();
}

void DisClinPassChkClick(App& a) {
    PaintPassportColors(a);
    a.notifyChanged();
}

void DrivePassportExecute(App& a) {
    a.fm.PageIndex = 0;
    if (a.fm.PasspBtn.enabled) PASSBtnClick(a);
    a.notifyChanged();
}

}  // namespace tsn
