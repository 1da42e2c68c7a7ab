#pragma once
#include <cstdint>
#include <string>

#include "lab/DriveProfile.h"

namespace tsn::lab {

class Lab;

// The lab drive's state, kept in a file between runs of the program: what a
// real drive keeps over a power-off (media, defects, the permanent max,
// security, SMART counters and the self-test log) and what it keeps while it
// is powered (a volatile max, SET FEATURES settings, the spindle, the
// security state and attempts). Between runs the drive counts as switched on
// and idle: the wall clock goes on for it, so power-on hours grow, a
// self-test or an erase started in one run is through in a later one when
// its time is up. Only a power cycle resets what is volatile.
//
// The file is tied to the profile it was made with (model, serial, size and
// a hash of every setting) and refused for any other drive.

// Writes the state of the lab's drive to path: a temporary file in the same
// folder, flushed to disk and renamed over path, readable by its owner only.
// Returns an empty text, or why the state was not saved (path then holds what
// it held before).
std::string SaveLabState(Lab& lab, const std::string& path);

// Loads the state in path into the lab's drive. Returns an empty text, or why
// not ("the lab state FILE belongs to another drive (...)", "... is damaged
// (...)"); the drive is then left as it was.
std::string LoadLabState(Lab& lab, const std::string& path);

// The hash of a profile's settings that a state file carries.
uint64_t ProfileFingerprint(const DriveProfile& profile);

// One run's use of a state file: open() loads the file, or, when there is no
// such file yet, checks that its folder takes a new one; save() writes it
// back. From open() to the end of the object the file is locked, so that a
// second run on the same file is refused instead of one run's changes being
// lost to the other's.
class LabStateFile {
public:
    LabStateFile() = default;
    ~LabStateFile();
    LabStateFile(const LabStateFile&) = delete;
    LabStateFile& operator=(const LabStateFile&) = delete;

    // An empty text, or why the run cannot go on; the drive is then
    // unchanged and save() does nothing.
    std::string open(Lab& lab, const std::string& path);
    bool isOpen() const { return !path_.empty(); }
    // Empty, or why the state was not saved.
    std::string save(Lab& lab);

private:
    std::string path_;
    int lockFd_ = -1;
    bool placeholder_ = false;  // this run made the file empty, to hold its name
};

}  // namespace tsn::lab
