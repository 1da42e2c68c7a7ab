#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "session/DriveSession.h"
#include "shell/Dialogs.h"
#include "shell/MainForm.h"

namespace tsn {

// The window's side of a session: the form models and what the window
// hooks into the drive functions.
struct App : DriveSession {
    App();
    MainForm fm;
    RegisterMonitorForm ifm;
    WriteWarnForm warn;
    HelpForm help;
    Dialogs* dialogs = nullptr;
    // The virtual lab's drives are not this machine's: the last device of
    // each is remembered apart, the other's number kept for the file.
    bool virtualLab = false;
    int otherApiDevice = 1;

    int64_t scanStartLba = 0;  // the scan's region
    int64_t scanEndLba = 0;
    // Stops the running scan or seek test and restores their controls.
    std::function<void()> onBreakWorkers;
    std::function<void()> onBreakSeek;
    // A scan and a seek test never run together: each start ends the other
    // (true when one ran).
    std::function<bool()> stopScanForSeek;
    std::function<bool()> stopSeekForScan;
    // Recomputes the scan's time-class bounds after a passport read.
    std::function<void()> onBlockTimeBaseChanged;
    // The scan options changed other than by their own handlers (the write
    // guard): a running scan takes them over.
    std::function<void()> onScanOptionsChanged;
    // Where the scans keep their maps changed (SaveMapsChk); the window
    // gives the scan control its map options again.
    std::function<void()> onMapOptionsChanged;
    // Receives every line of the window's log (the CLI prints it).
    std::function<void(const LogItem&, bool replaced)> logEcho;
};

}  // namespace tsn
