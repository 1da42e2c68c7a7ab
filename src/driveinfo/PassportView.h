#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "driveinfo/Passport.h"
#include "shell/App.h"

// The passport display: the list Psp, the indicators of PspIndGrp, the
// status-bar panes and the list's pop-up menu. ShowPassport and
// ClearPassport themselves are declared in Passport.h.
namespace tsn {

constexpr Rgb kTeal = 0x008080, kPurple = 0x800080;

// The rows of a passport, in display order.
std::vector<PassportRow> PassportRows(const DriveIdentity& id, const DriveContext& ctx);

// Size of a sector count as the list shows it: kb below 20480 sectors, else Mb.
std::string PassportSizeText(const DriveContext& ctx, int64_t sectors);
// "Minimum", "Maximum", "Enabled" or "Disabled" for an AAM or APM level.
const char* AcousticLevelText(uint8_t value);
// Text of AAMLed after a read.
std::string AamLedText(const DriveIdentity& id);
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
// The same text of passport rows.
std::string PassportCopyText(const std::vector<PassportRow>& rows);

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
