#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "driveinfo/PassportRows.h"
#include "forms/PassportForm.h"
#include "shell/App.h"

// The passport display: the list Psp, the indicators of PspIndGrp, the
// status-bar panes and the list's pop-up menu. ShowPassport and
// ClearPassport themselves are declared in PassportForm.h.
namespace tsn {

constexpr Rgb kTeal = 0x008080, kPurple = 0x800080;

// A size as the HPA panel writes it into its entry: sectors, or whole MiB
// and " Mb" with "LBA/Mb" ticked.
std::string HpaSizeText(const App& a, int64_t count);

// Colour of cell (row, column) of Psp; the list's own text colour when
// colours are switched off.
Rgb PspCellColor(const ReportList& psp, bool colorsOff, size_t row, int column);
// Recomputes the stored cell colours of Psp (after new rows or a change of
// "Disable color into passport").
void PaintPassportColors(App& a);
// Column 1 is captioned "Vendor" only while the PCI scan result is shown.
bool PspShowsPciResult(const ReportList& psp);
// The lines "Copy ALL" puts on the clipboard, one per row.
std::vector<std::string> PassportCopyLines(const ReportList& psp);
std::string PassportCopyText(const ReportList& psp);

// Pop-up menu PasspMenu of Psp.
void PasspMenuPopup(App& a);
void PasspMenuCopyAll(App& a);
void PasspMenuCopyValue(App& a);
void PasspMenuGetPassport(App& a);
void PasspMenuMaximize(App& a);

void PspDblClick(App& a);
// "Open BIN": loads a raw passport file.
void RzBitBtn4Click(App& a);
void DisClinPassChkClick(App& a);
// The action DrivePassport (F2).
void DrivePassportExecute(App& a);

}  // namespace tsn
