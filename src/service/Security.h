#pragma once
#include <cstdint>
#include <string>

#include "shell/App.h"
#include "shell/PasswordSetting.h"

namespace tsn {

// " Security manager ": the ATA security commands (F1h SET PASSWORD, F2h
// UNLOCK, F3h/F4h ERASE PREPARE/UNIT, F6h DISABLE PASSWORD) with the
// password block built from the group, on the ports or as ATA pass-through.

// What a security command did, for the CLI's exit status.
enum class SecurityResult : uint8_t {
    done,        // the drive took every command
    failed,      // a command failed or was refused (logged)
    notSent,     // the password could not be used (logged)
    cancelled,   // the user said no, or nothing was asked of the drive
};

// The 512-byte password block of the group's type, level and password (or
// the password file it names) in `block`, and its log line. False when the
// file cannot be used (logged).
bool BuildPasswordBlock(App& a, uint8_t* block512);

SecurityResult LockBtnClick(App& a);
SecurityResult UnlockBtnClick(App& a);
SecurityResult PwdEraseBtnClick(App& a);
// SECURITY DISABLE PASSWORD alone (the second half of Unlock).
SecurityResult DisablePassword(App& a);
// ERASE PREPARE and ERASE UNIT with the group's Master password; the drive
// must be at level Maximum.
SecurityResult SecurityEraseUnit(App& a);
// Once the drive is ready after an erase: reads the passport and logs
// "Security ERASE done", or that the erase did not finish (a reset or a
// power loss on the way leaves the drive locked). True when it finished.
bool ReportEraseEnd(App& a);
// A drive the passport shows locked answers every media command with ABRT:
// logs how to unlock it and returns true, so that the caller sends nothing.
bool RefuseLockedDrive(App& a);
// Forgets which drives Erase has left locked with its password in this run
// (as a new run of the program would).
void ForgetEraseLocks();
void FilePwdBtnClick(App& a);
void PwdTypeGrpClick(App& a);
void PwdEditChange(App& a);
void EraseBeepChkClick(App& a);

}  // namespace tsn
