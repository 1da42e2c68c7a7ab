#pragma once
#include "shell/App.h"

namespace tsn {

// "Only non-destructive functions": disables the controls whose job is to
// overwrite user data and blocks the primary channel.
void ApplyWriteGuard(App& a);
// True for the device the running system lives on (API mode only).
bool IsSystemDisk(App& a);

// The "Attention!" dialog: shows the scan region before a write scan.
bool ConfirmWriteRegion(App& a);
void WriteWarnStartChange(App& a);
void WriteWarnEndChange(App& a);
void WriteWarnBarClick(App& a);

}  // namespace tsn
