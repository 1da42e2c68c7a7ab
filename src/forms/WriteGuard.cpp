/*
 * Keeps the controls that can write to a disk in step with the non-destructive box, tells whether
 * the selected drive is the system's own, and runs the dialog that shows the region before a write
 * scan. The dialog starts from the main form's texts; its edit handlers then write each value back
 * to scanStartLba or scanEndLba and to the main form at once, so the caller finds the agreed
 * region there when ConfirmWriteRegion returns true.
 */
#include "forms/WriteGuard.h"

#include "device/Api.h"
#include "shell/Format.h"
#include "shell/Shell.h"
#include "shell/ScanOptions.h"

namespace tsn {

void ApplyWriteGuard(App& a) {
    auto& f = a.fm;
    auto& c = a.ctx;
    if (f.NonDestrChk.checked) {
        f.SeekModeGrp.setItemEnabled(3, false);
        f.PwdEraseBtn.enabled = false;
        f.ScanRWGrp.setItemEnabled(2, false);
        // A write chosen before the guard went on must not stay chosen. While
        // a scan runs the group is disabled and shows that scan's mode; the
        // scan applies the guard again when it gives the group back.
        if (f.ScanRWGrp.enabled && f.ScanRWGrp.itemIndex == 2)
            f.ScanRWGrp.itemIndex = c.pioMode ? 0 : 1;
        c.primaryGate = false;
    } else {
        // Only PIO mode gets this item back; in API mode it stays as it was.
        if (c.pioMode) f.SeekModeGrp.setItemEnabled(3, true);
        f.PwdEraseBtn.enabled = true;
        f.ScanRWGrp.setItemEnabled(2, true);
        c.primaryGate = c.primaryEnabled;
    }
    // The defect actions that write follow the guard at once, a running
    // scan's too.
    ApplyDefectActionGuard(f, f.NonDestrChk.checked);
    if (f.ScanRWGrp.enabled) ApplyScanModeOptions(f, !c.pioMode, f.NonDestrChk.checked);
    if (a.onScanOptionsChanged) a.onScanOptionsChanged();
    a.notifyChanged();
}

bool IsSystemDisk(App& a) {
    if (a.ctx.pioMode || !a.catalog) return false;
    std::string name;
    // FFh means no physical drive number: the device is named by apiLetter.
    if (a.ctx.apiDrive == 0xFF) {
        name = a.ctx.apiLetter;
    } else {
        auto drives = a.catalog->physicalDrives();
        if (a.ctx.apiDrive >= drives.size()) return false;
        name = drives[a.ctx.apiDrive].name;
    }
    return a.catalog->isSystemDevice(name);
}

namespace {

// Unusable text is logged and the old value returned, so the callers put that back on the main
// form.
int64_t ParseOrKeep(App& a, const std::string& text, int64_t fallback) {
    std::string error;
    auto v = ParseLbaEntry(a, text, &error);
    if (!v) {
        LogEvent(a, error, LogLine::add, LogAlert);
        return fallback;
    }
    return *v;
}

}  // namespace

void WriteWarnStartChange(App& a) {
    int64_t v = ParseOrKeep(a, a.warn.StartLbaEdit.text, a.scanStartLba);
    a.scanStartLba = v;
    a.fm.StartLbaEdit.text = std::to_string(v);
    a.notifyChanged();
}

void WriteWarnEndChange(App& a) {
    int64_t v = ParseOrKeep(a, a.warn.EndLbaEdit.text, a.scanEndLba);
    a.scanEndLba = v;
    a.fm.EndLbaEdit.text = std::to_string(v);
    a.notifyChanged();
}

void WriteWarnBarClick(App& a) {
    int64_t start = ParseOrKeep(a, a.warn.StartLbaEdit.text, a.scanStartLba);
    int64_t end = ParseOrKeep(a, a.warn.EndLbaEdit.text, a.scanEndLba);
    // The region must hold at least one step: start 500 with end 500 or 20 gives end 501.
    if (start >= end) {
        end = start + 1;
        a.scanEndLba = end;
        a.warn.EndLbaEdit.text = std::to_string(end);
        a.fm.EndLbaEdit.text = std::to_string(end);
    }
    a.notifyChanged();
}

bool ConfirmWriteRegion(App& a) {
    // Refused until the dialog says yes; with no dialog handler the answer is no.
    a.warn.refused = true;
    a.warn.StartLbaEdit.text = a.fm.StartLbaEdit.text;
    a.warn.EndLbaEdit.text = a.fm.EndLbaEdit.text;
    a.warn.shown = true;
    bool ok = a.dialogs && a.dialogs->execWriteWarn();
    a.warn.shown = false;
    a.warn.refused = !ok;
    return ok;
}

}  // namespace tsn
