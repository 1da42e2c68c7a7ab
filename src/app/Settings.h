#pragma once
#include <string>
#include <utility>
#include <vector>

#include "shell/App.h"
#include "shell/Secret.h"

namespace tsn {

inline constexpr const char* kSettingsFileName = "tsn40.ini";

// Where the settings file lives: next to the program when that folder can
// be written, otherwise in the user's configuration folder.
struct SettingsPlace {
    std::string path;    // the file; empty when there is no place for it
    bool nextToProgram = false;
};
SettingsPlace ChooseSettingsPlace(const std::string& exeDir);

// Reads the file into the controls and the context in the reading order,
// each value applied as the user's own change would be (its handler runs).
// A missing file, section or key gives the default; a value that cannot be
// used gives the default with one log line, and the rest is read. Files
// larger than 1 MiB are read up to there.
// True when a file was there to read.
bool LoadSettings(App& a, const std::string& path, const SecretKeyPlace& keys);

// Writes every written key in the table's order, atomically. Nothing when
// the write guard of the log ("Write" = 0) forbids files. False with the
// reason logged ("Unable to write to ...") and in `error` when the file
// cannot be written; the old file then stays as it was.
bool SaveSettings(App& a, const std::string& path, const SecretKeyPlace& keys, std::string* error = nullptr);

// The settings text the program would write now (for tests and SaveSettings).
std::string SettingsText(App& a, const SecretKeyPlace& keys);

// The [section] and key names LoadSettings reads, in its reading order.
std::vector<std::pair<std::string, std::string>> SettingsKeysRead();

}  // namespace tsn
