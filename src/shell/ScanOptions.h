#pragma once
#include "shell/MainForm.h"

namespace tsn {

// The scan options that follow the scan mode, the access mode and the write
// guard: the defect actions, "Defectoscop", "DDD Enable", "wr LBA num" and
// "Long writing". Run when any of the three changes; `api` is the access mode.
void ApplyScanModeOptions(MainForm& f, bool api, bool writeGuard);
// Remap and Erase write to the drive: the guard keeps both off.
void ApplyDefectActionGuard(MainForm& f, bool writeGuard);
// The time-out text and highlight that go with the defect action chosen.
void ApplyDefectActionChoice(MainForm& f);
// "Defectoscop" ticked or cleared.
void ApplyDefectoscopeChoice(MainForm& f);

}  // namespace tsn
