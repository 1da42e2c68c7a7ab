#pragma once
// The texts of 'tessaron-cli --help' and 'tessaron-cli COMMAND --help'.

namespace tsn::cli {

// The top-level help up to its list of commands, and after it; the list
// comes from the command table.
extern const char* const kHelpHead;
extern const char* const kHelpTail;

// Each command's help.
extern const char* const kPassportHelp;
extern const char* const kDevicesHelp;
extern const char* const kSmartHelp;
extern const char* const kScanHelp;
extern const char* const kCompareHelp;
extern const char* const kControlHelp;
extern const char* const kSeekHelp;
extern const char* const kAamHelp;
extern const char* const kHpaHelp;
extern const char* const kSecurityHelp;
extern const char* const kPciHelp;
extern const char* const kLabHelp;
extern const char* const kRegsHelp;
extern const char* const kPowerHelp;
extern const char* const kSectorHelp;
extern const char* const kPartitionsHelp;
extern const char* const kMbrHelp;

}  // namespace tsn::cli
