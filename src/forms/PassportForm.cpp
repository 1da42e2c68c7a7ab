/*
 * Carries a passport read from a button click or a file name to the window's controls.
 * ReadPassport is the shared core: it clears the display, lets ReadIdentity fill a.id and hands a
 * usable result to ShowPassport. GetDrivePassport wraps it for a live drive and compares the
 * result with the last model, serial and LBA kept in a.psp to decide whether the end LBAs are
 * rewritten. ReadDrivePassport puts the command bracket and the worker pause around that, while
 * LoadPassportFile goes to ReadPassport directly.
 */
#include "forms/PassportForm.h"

#include "forms/Selection.h"
#include "driveinfo/PassportRows.h"
#include "forms/PassportView.h"
#include "shell/Shell.h"

namespace tsn {

namespace {

// Touches the four panes and leaves Psp alone, so the rows of a drive with an invalid size stay
// listed under the error.
void ErrorExit(App& a) {
    a.fm.HDPn1 = "Passport error!";
    a.fm.HDPn1Blink = false;
    a.fm.HdPn2.clear();
    a.fm.HdPn3.clear();
    a.fm.HdPn4.clear();
    a.notifyChanged();
}

// The rows the list shows after a read.
std::vector<PassportRow> ShownRows(const App& a, bool ok) {
    if (!ok && !a.id.sizeInvalid) return {};
    return PassportRows(a.id, a.ctx);
}

const char* FamilyRemark(uint8_t family) {
    switch (family) {
        case 9: return "Conner?! И где вы только берете эту гадость?";
        case 11: return "Aaaa, подсунули Quantum AS! Ну почему мне?!";
        case 12: return "Aaaa, подсунули Quantum AS, к тому же он дохлый!";
        case 13: return "IBM DTLA. Хм, странно что он еще жив...";
        case 14: return "Fujitsu MPG... Проверьте его поскорее, пока он еще отвечает.";
        default: return nullptr;
    }
}

// The "48 bit" box as the session's choice, and the block sizes that
// choice allows; a size they do not offer must not be left for the next
// start.
void ShowLba48Choice(App& a) {
    a.fm.biglbaChk.checked = a.opt.lba48;
    SetBlockSizeChoices(a, a.ctx.lba48);
    auto& box = a.fm.ScBlockSizeBox;
    // SetBlockSizeChoices runs first because the text is copied from the list's fourth entry,
    // which must exist.
    box.itemIndex = 3;
    box.text = box.items[3];
}

}  // namespace

int64_t ReadPassport(App& a, bool fromFile, const std::string& fileName) {
    ClearPassport(a);
    // The box is the request, and ReadIdentity may alter a.opt.lba48; a mismatch on return makes
    // the window follow the option.
    a.opt.lba48 = a.fm.biglbaChk.checked;
    const IdentityRead r = ReadIdentity(a, fromFile, fileName);
    if (a.fm.biglbaChk.checked != a.opt.lba48) ShowLba48Choice(a);
    const DriveIdentity& id = a.id;
    // Goes after ShowLba48Choice, which would otherwise overwrite the suggestion with its own
    // default.
    if (r.suggestedBlock) a.fm.ScBlockSizeBox.text = std::to_string(r.suggestedBlock);
    if (r.floppy) a.fm.ErLogBx600.checked = false;
    if (r.failure == IdentityFailure::file) return -1;
    if (!r.ok() && r.failure != IdentityFailure::sizeInvalid) {
        ErrorExit(a);
        return r.failure == IdentityFailure::port ? -2 : -1;
    }
    if (r.extras) {
        a.fm.HpaTrack.enabled = true;
        if (!id.nonAta) a.fm.AAMTrack.position = id.aamValue;
    }
    if (a.onBlockTimeBaseChanged) a.onBlockTimeBaseChanged();
    ShowPassport(a);
    // An invalid size is shown first and failed afterwards: ShowPassport writes the same panes, so
    // an earlier ErrorExit would lose its text.
    if (r.failure == IdentityFailure::sizeInvalid) {
        LogEvent(a, InvalidSizeText(id), LogLine::add, LogAlert);
        ErrorExit(a);
        return -1;
    }
    return r.maxLba;
}

bool GetDrivePassport(App& a, bool logSummary, bool updateLimits, std::string* why) {
    auto& m = a.psp;
    auto& id = a.id;
    a.fm.PortInd.enabled = true;
    int64_t r = ReadPassport(a, false, {});
    if (r > 0) a.fm.MaxLbaButton.enabled = true;
    if (r == -1 || r == -2) {
        const std::string text =
            r == -1 ? "Get drive passport: Drive error!" : "Get drive passport: Port error!";
        LogEvent(a, text, LogLine::add, LogAlert);
        if (why) *why = text;
        return false;
    }
    if (!updateLimits) return true;

    // r is the last LBA, so a drive with the same model and serial whose limit moved also counts
    // as changed.
    bool same = !a.ctx.refreshLbaAfterPassport && id.model == m.lastModel &&
                id.serial == m.lastSerial && r == m.lastMaxLba;
    if (!same) {
        m.modelChanged = id.model != m.lastModel;
        m.DriveChangedFlag = true;
        a.fm.EndLbaEdit.text = std::to_string(r);
        a.fm.SeekEndLbaEdit.text = std::to_string(r);
        if (logSummary) {
            if (m.modelChanged && a.fm.RussianChk.checked) {
                if (const char* remark = FamilyRemark(id.driveFamily))
                    LogEvent(a, remark, LogLine::add, LogAlert);
            }
            std::string s = "Model: " + id.model + "; Capacity: " + std::to_string(id.lbaCount) + " LBAs";
            if (!id.nonAta) s += "; SN: " + id.serial + "; FW: " + id.firmware;
            LogEvent(a, s, LogLine::add, LogInfo);
            m.modelChanged = false;
        }
    }
    // Must precede the update of lastModel below, or the model would compare equal and no raw
    // passport would be written.
    if (a.fm.PassChk.checked && !id.nonAta && id.model != m.lastModel && a.ctx.WriteAllowed)
        WriteRawPassport(a);
    m.lastModel = id.model;
    m.lastMaxLba = r;
    m.lastSerial = id.serial;
    a.notifyChanged();
    return true;
}

PassportReading ReadDrivePassport(App& a) {
    BeginCommand(a);
    PauseWorkers(a);
    // Forcing the flag makes `same` false in GetDrivePassport, so the button rewrites the end LBAs
    // even for an unchanged drive; the earlier value is put back afterwards.
    const bool saved = a.ctx.refreshLbaAfterPassport;
    a.ctx.refreshLbaAfterPassport = true;
    PassportReading r;
    r.ok = GetDrivePassport(a, true, true, &r.error);
    a.ctx.refreshLbaAfterPassport = saved;
    ResumeWorkers(a);
    EndCommand(a);
    r.rows = ShownRows(a, r.ok);
    return r;
}

PassportReading LoadPassportFile(App& a, const std::string& fileName) {
    PassportReading r;
    r.ok = ReadPassport(a, true, fileName) >= 0;
    if (!r.ok) r.error = a.id.sizeInvalid ? InvalidSizeText(a.id) : "Error! Incorrect length of file";
    r.rows = ShownRows(a, r.ok);
    return r;
}

void PASSBtnClick(App& a) {
    if (!a.fm.PASSBtn.enabled) return;  // a read is already running
    a.fm.PASSBtn.enabled = a.fm.PasspBtn.enabled = false;
    a.notifyChanged();
    ReadDrivePassport(a);
    a.fm.PASSBtn.enabled = a.fm.PasspBtn.enabled = true;
    a.notifyChanged();
}

void biglbaChkClick(App& a) {
    SetLba48(a, a.fm.biglbaChk.checked);
    ShowLba48Choice(a);
}

}  // namespace tsn
