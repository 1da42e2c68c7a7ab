#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "shell/App.h"

namespace tsn {

// The register LEDs of the main window and the register monitor window.
//
// PIO mode: IndTimer polls the selected channel every 20 ms. A tick reads
// the alternate status (which acknowledges no interrupt); the error register
// is read only in a tick in which the status did not change and the device
// is not busy, and the LEDs are repainted only when a value changed, so an
// idle drive costs one port read a tick.
// API mode: the LEDs show the status and error registers the last ATA
// pass-through on the selected drive returned, dark when it returned none.

// One poll of the status and error registers. True when an indicator changed.
bool UpdateStatusLeds(App& a);
// The seven readable task-file registers of the selected channel, base + 1
// ... base + 7 in this order: error, sector count, LBA low, LBA mid, LBA
// high, device, status. Reading the status acknowledges a pending interrupt.
std::array<uint8_t, 7> ReadTaskFileRegisters(App& a);
// The names of the lit bits, by the LED captions: status ("BUSY" ... "ERR"),
// error ("BBK" ... "AMNF"; bits 5 and 3 have none).
std::vector<std::string> StatusBitNames(uint8_t status);
std::vector<std::string> ErrorBitNames(uint8_t error);

// One poll of the seven task-file registers into the monitor window (nothing
// while the device is busy). True when a digit changed.
bool UpdateRegisterMonitor(App& a);
// The 20 ms tick: the LEDs, the monitor when it is shown, and a repaint
// only when something changed.
void IndTimerTimer(App& a);

// Shows or hides the monitor window.
void IndPanelClick(App& a);
void TranspTrkChange(App& a, int position);
void CopRlBSClick(App& a, int item);

// Sets the indicators from a status or error value.
void ShowStatusRegister(MainForm& f, uint8_t status);
void ShowErrorRegister(MainForm& f, uint8_t error);
// Every indicator dark, the registers "00" and the remembered values 0: the
// state the poll starts from.
void ResetStatusLeds(MainForm& f);

// API mode: the LEDs from the last pass-through. True when one changed.
bool ShowApiRegisters(App& a);

}  // namespace tsn
