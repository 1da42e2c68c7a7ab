#pragma once
#include <memory>

#include "app/Platform.h"
#include "app/Startup.h"
#include "shell/App.h"
#include "ui/HelpWindow.h"
#include "ui/MainWindow.h"
#include "ui/QtDialogs.h"
#include "ui/SideWindows.h"

namespace tsn::ui {

struct GuiOptions {
    StartupOptions startup;
    // Replaces the desktop dialogs (tests answer from a script).
    Dialogs* dialogs = nullptr;
};

// The program's windows over one App, created in the program's order:
// the main window (which runs the start-up), the register monitor, the
// write warning and the help window.
class Gui {
public:
    explicit Gui(Platform platform, const GuiOptions& opt = {});

    Platform platform;
    App app;
    QtDialogs qtDialogs;
    MainWindow fm;
    RegisterMonitorWindow ifm;
    WriteWarnDialog warn;
    HelpWindow help;
};

}  // namespace tsn::ui
