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
