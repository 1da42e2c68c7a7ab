#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "shell/App.h"

namespace tsn {

// Decodes an ATA string of IDENTIFY words [first, last]: high byte first,
// bytes outside 20h..7Ah become blanks, trimmed, an empty result is " ".
std::string DecodeIdentifyText(const uint16_t* words, int first, int last, size_t maxLen);
uint8_t DriveFamilyOf(const std::string& model);
// The user-addressable sector count: words 100..103 for a 48-bit drive,
// else words 60..61. Unsigned: a drive may set any bit of them.
uint64_t IdentifySectorCount(const uint16_t* words, bool lba48);
// The most sectors a drive can address: 48-bit addressing ends at LBA
// 2^48 - 1, 28-bit at 2^28 - 1. A larger count is no real size, and a
// 28-bit drive's commands would wrap around beyond it.
constexpr uint64_t MaxSectorCount(bool lba48) { return uint64_t(1) << (lba48 ? 48 : 28); }
uint16_t BlockTimeBaseFor(uint8_t udmaMode);
// Fills the fields of an ATA IDENTIFY block that do not need the drive.
void DecodeIdentifyFlags(DriveIdentity& id, const uint16_t* w);

int64_t ReadPassport(App& a, bool fromFile, const std::string& fileName);
// `why`, when given, receives the log line of a failure.
bool GetDrivePassport(App& a, bool logSummary, bool updateLimits, std::string* why = nullptr);
std::string RawPassportPath(const App& a);

// One row of the passport list (PassportRows in PassportView.h).
struct PassportRow {
    std::string label;
    std::string value;
    std::string note;
};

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
