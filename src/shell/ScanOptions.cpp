/*
 * Keeps the scan options on the main form consistent with the scan mode, the access mode and the
 * write guard. All state lives in the form's controls, so each function reads the current
 * selections and rewrites the controls that depend on them. A mode change applies the mode rules
 * first and the write guard after them; the guard hands over to the defect action rule only when
 * it has to drop a selection.
 */
#include "shell/ScanOptions.h"

#include <string>

namespace tsn {

namespace {

constexpr int kErase = 2, kWrite = 2, kRemap = 1;

}  // namespace

void ApplyScanModeOptions(MainForm& f, bool api, bool writeGuard) {
    const int mode = f.ScanRWGrp.itemIndex;
    const bool write = mode == kWrite;
    if (mode == 0) {
        if (!api) {
            f.ScDftChk.visible = true;
            f.DDDChk.visible = false;
        }
    } else {
        // Cleared before the defect actions are enabled below, which depend on this box being off.
        f.ScDftChk.checked = false;
        f.ScDftChk.visible = false;
        f.DDDChk.visible = true;
        f.DDDChk.enabled = api;
    }
    f.ScDftChk.enabled = !api;
    if (write) {
        f.ScanRWGrp.highlight = kRed;
        f.DDDChk.visible = api;
        f.EnLwChk.enabled = !api;
        f.ScNumLbaChk.visible = api;
        f.DDDChk.enabled = true;
        f.ScRemapGroup.itemIndex = 0;
        f.ScRemapGroup.enabled = false;
    } else {
        f.ScanRWGrp.highlight = kNavy;
        f.EnLwChk.checked = false;
        f.EnLwChk.enabled = false;
        f.ScNumLbaChk.visible = false;
        f.DDDChk.checked = false;
        f.DDDChk.enabled = false;
        f.ScRemapGroup.enabled = !f.ScDftChk.checked;
    }
    f.EnLwChk.visible = !api;
    if (api) f.EnLwChk.checked = false;
    if (!api || !write) f.ScNumLbaChk.checked = false;
    ApplyDefectActionGuard(f, writeGuard);
    // Recomputed last because the write branch resets the selection without touching the
    // highlight.
    f.ScRemapGroup.highlight = f.ScRemapGroup.itemIndex == kErase ? kRed : kNavy;
}

void ApplyDefectActionGuard(MainForm& f, bool writeGuard) {
    f.ScRemapGroup.setItemEnabled(kRemap, !writeGuard);
    f.ScRemapGroup.setItemEnabled(kErase, !writeGuard);
    // Disabling an item does not deselect it, so a forbidden choice falls back to item 0, which
    // also sets the time-out text to "10000".
    if (writeGuard && (f.ScRemapGroup.itemIndex == kRemap || f.ScRemapGroup.itemIndex == kErase)) {
        f.ScRemapGroup.itemIndex = 0;
        ApplyDefectActionChoice(f);
    }
}

void ApplyDefectActionChoice(MainForm& f) {
    static const char* const kTimeouts[] = {"10000", "1000", "200", "250"};
    const int item = f.ScRemapGroup.itemIndex;
    f.ScRemapGroup.highlight = item == kErase ? kRed : kNavy;
    // Erase, item 2, gives "200"; an index outside 0 to 3, such as -1 for no selection, leaves the
    // text alone.
    if (item >= 0 && item < 4) f.ScanTimeEdit.text = kTimeouts[item];
}

void ApplyDefectoscopeChoice(MainForm& f) {
    if (f.ScDftChk.checked) {
        f.ScRemapGroup.itemIndex = 0;
        f.ScRemapGroup.highlight = kNavy;
        f.ScRemapGroup.enabled = false;
        f.ScanTimeEdit.text = "250";
    } else {
        // Clearing the box must not reopen the defect actions in write mode, where they stay
        // disabled.
        f.ScRemapGroup.enabled = f.ScanRWGrp.itemIndex != kWrite;
        f.ScanTimeEdit.text = "10000";
    }
}

}  // namespace tsn
