#pragma once
#include <string>

#include "app/Platform.h"
#include "shell/App.h"

namespace tsn {

struct StartupOptions {
    // Folder that holds the settings and the log folder; empty: the
    // program's own folder.
    std::string homeDir;
    // Skip the half-second clock calibration and use this rate (tests, and
    // the CLI, which measures it faster).
    double fixedCpuMhz = 0;
    // The pause after the port grant, for the port driver to settle; a
    // front end that drives no ports needs none.
    int portSettleMs = 100;
    // The front end works through the kernel only and names the device
    // itself: no port access is asked for, and API mode is set without
    // listing (and so opening) every drive or reading a passport.
    bool apiOnly = false;
    // Read the settings file (a script may run without one).
    bool readSettings = true;
    // The front end names the access mode and the device itself (ports
    // unless apiOnly): the settings' access mode, channel and ports are not
    // applied, so that no drive but the named one is opened.
    bool deviceFromCaller = false;
};

void AttachPlatform(App& a, Platform& p);
// The start-up sequence of the main window, in its binding order.
void RunStartup(App& a, const StartupOptions& opt = {});

}  // namespace tsn
