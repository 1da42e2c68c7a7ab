#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "shell/App.h"

namespace tsn {

// The sector editor of the "Advanced" page: one 512-byte sector read into
// the hex view (MainForm::HexE), edited in place and written back. Sector
// access goes through the one-sector operations, in both access modes.

// At start: an all-zero view.
void ClearHexView(App& a);
// The LBA the entry names, clamped to the drive's last sector (the entry
// then shows it in decimal). Nothing when the entry cannot be read as an LBA;
// `error` says why.
std::optional<int64_t> HexEditorLba(App& a, std::string* error = nullptr);
// The entry changed: read and show its sector. True when it was read.
bool HexeditInChange(App& a);
// "Open": sector 0, and "Save" enabled.
void HexEOppenBtnClick(App& a);
// "Save": the view written to the entry's sector, read back and shown as the
// drive now holds it. Refused under the write guard, and for the system disk
// without its own confirmation. True when written and read back the same.
bool HexESaveBtnClick(App& a);
// Double click in the view: the partition panel folds to 0 or opens to 113.
void HexEDblClick(App& a);

}  // namespace tsn
