#pragma once
#include <cstdint>

#include "shell/App.h"

namespace tsn {

// The external power adapter on one 8-bit port at the channel's base + 16h:
// 01h written switches the drive's supply on, 00h off; a read gives the
// state (00h off, anything else on). PIO mode only. The state shows, and is
// kept, as the font colour of PowerBtn: yellow on, red off.
inline constexpr uint16_t kPowerAdapterOffset = 0x16;

// Read once at start in PIO mode: 00h shows red, anything else yellow.
void ReadPowerAdapterState(App& a);
// The button: switches the power to the other state.
void PowerBtnClick(App& a);
// Switches the power on or off whatever the button shows (the scan's "HD
// power off" and the CLI). False when nothing was switched: API mode, no
// port access, or no adapter answered.
bool SetAdapterPower(App& a, bool on);
// The button shows the power on.
bool AdapterShowsOn(const App& a);

}  // namespace tsn
