#pragma once
#include <cstdint>
#include <string>

#include "shell/App.h"

namespace tsn {

// One item of the test choice SmScanBox.
struct SmartTestChoice {
    const char* item;
    uint8_t subcommand;  // EXECUTE OFF-LINE IMMEDIATE; the vendor item takes SmVSTestEdit
    const char* logName;
};
inline constexpr int kSmartTestChoices = 9;
inline constexpr int kVendorSpecificChoice = 7;
const SmartTestChoice& SmartTestChoiceAt(int index);

// Starts self-test routine `subcommand` (EXECUTE OFF-LINE IMMEDIATE) after
// switching SMART on; `name` names it in the log. True when the drive took it.
bool StartSmartTest(App& a, uint8_t subcommand, const std::string& name);
// Resets the drive and aborts the running routine; true when the abort
// command went through.
bool AbortSmartTest(App& a);

// Handlers of the right-hand groups of the SMART page.
void SmartOnBtnClick(App& a);      // "ON"
void SmartOFFBtnClick(App& a);     // "Off"
void SmartAtsOnBtnClick(App& a);   // "AutoSave ON"
void SmartAtsOFFBtnClick(App& a);  // "AutoSave OFF"
void SmScanBoxChange(App& a);      // test choice
// "Begin": starts the chosen routine; true when the drive accepted it.
bool RzBitBtn13Click(App& a);
// "Abort": true when the abort command went through.
bool RzBitBtn29Click(App& a);

// Periodic refresh. Ticking SmTimerChk arms SmartTimer with NumberEdit8
// seconds; the front end calls SmTimerTick each time SmartTimer fires.
void SmTimerChkClick(App& a);
// One refresh: a full Get SMART. Returns false when the tick was dropped
// (a SMART read is still running, or the refresh was switched off, which
// also disarms the timer).
bool SmTimerTick(App& a);

}  // namespace tsn
