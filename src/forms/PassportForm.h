#pragma once
// The passport on the window: the Passport button, the "48 bit" box and
// what a read changes on the pages.
#include <cstdint>
#include <string>
#include <vector>

#include "driveinfo/Passport.h"
#include "driveinfo/PassportRows.h"
#include "shell/App.h"

namespace tsn {

// A read of the passport shown on the window: the list, the indicators and
// the controls that follow the drive. The last LBA; -1 a drive error, -2 a
// port error.
int64_t ReadPassport(App& a, bool fromFile, const std::string& fileName);
// `why`, when given, receives the log line of a failure.
bool GetDrivePassport(App& a, bool logSummary, bool updateLimits, std::string* why = nullptr);

// What one passport read gave; the decoded identity is left in a.id.
struct PassportReading {
    bool ok = false;
    std::string error;  // why not, as the log says it
    // The list's rows: none until a block was decoded (a drive of an
    // invalid size still shows its rows).
    std::vector<PassportRow> rows;
};
// The Passport button's read of the selected drive: a changed drive also
// resets the end LBA of the scan and the seek test.
PassportReading ReadDrivePassport(App& a);
// A saved raw passport of 512 bytes.
PassportReading LoadPassportFile(App& a, const std::string& fileName);

// The passport display (PassportView.cpp): ClearPassport rebuilds the columns
// of Psp, removes its rows and greys the indicators; ShowPassport fills the
// list, indicators, status panes and the controls that follow the drive.
void ClearPassport(App& a);
void ShowPassport(App& a);

// The Passport button (also the toolbar button and F2).
void PASSBtnClick(App& a);
// "48 bit" check box.
void biglbaChkClick(App& a);

}  // namespace tsn
