#pragma once
#include <string>

#include "shell/App.h"

namespace tsn {

std::string HexText(unsigned value, int minDigits = 2);
void SelectChannel(App& a);
void UpdatePortIndicator(App& a);
void SetStatusPortFromCheckbox(App& a);
void aschkClick(App& a);
void slavechkClick(App& a);

// Port permission for the selected channel; logs a warning when a kernel
// driver has claimed its ports.
bool GrantPortAccess(App& a, std::string& reason);

}  // namespace tsn

namespace tsn {

// Size text of the device list: "0", "512 B", "10240 kB", "10 MB", "1863 GB".
std::string ApiSizeText(int64_t totalSectors, uint32_t sectorSize, uint32_t sectorsPerMiB);
Rgb ApiListCellColor(const ListRow& row, int column);

void APIRgClick(App& a);
// The access-mode switch; without listDevices API mode is set up without the
// device list, the "API access enabled" line and the passport read (for a
// front end that names the device itself).
void SwitchAccessMode(App& a, bool listDevices);
void EnumerateApiDevices(App& a);
void ApiListSelect(App& a, int row);
void ApiListDblClick(App& a);
void ApiNumEditChange(App& a);
void BasePortEditChange(App& a);
void AltPortEditChange(App& a);
void SetBlockSizeChoices(App& a, bool wide);
void LogicChkClick(App& a);
void SetSelectionControlsEnabled(App& a, bool enable);

}  // namespace tsn
