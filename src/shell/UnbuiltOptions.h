#pragma once
#include "shell/MainForm.h"

namespace tsn {

// Scan options that the form offers but whose actions this version does not
// carry out yet: the defect actions Remap, Erase and Restore, "Defectoscop",
// "Long writing" and the end action "HD power off". They stay disabled and
// unticked whatever the access mode or the write guard would allow, and their
// hints say why. Every handler that enables scan options runs this last.
void KeepUnbuiltOptionsOff(MainForm& f);

// The defect action `item` of ScRemapGroup, or the end action `item` of
// EndScanVarBox, is carried out by this version.
bool DefectActionBuilt(int item);
bool EndActionBuilt(int item);

}  // namespace tsn
