#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "driveinfo/SmartControl.h"
#include "lab/AtaDrive.h"
#include "lab/Lab.h"
#include "ui/Gui.h"

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    QApplication::setApplicationName("Tessaron 4.3");

    bool real = false;
    std::string profile;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--real") == 0) {
            real = true;
        } else if (std::strcmp(argv[i], "--profile") == 0 && i + 1 < argc) {
            profile = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: tessaron [--real | --profile FILE]\n"
                         "  without options the program works on the virtual lab drive\n"
                         "  --real     use the IDE ports of this machine (needs root)\n"
                         "  --profile  lab drive profile to load instead of the built-in one\n");
            return 2;
        }
    }

    tsn::Platform platform;
    if (real) {
        platform = tsn::MakeLinuxPlatform();
    } else {
        std::string error;
        if (!tsn::MakeLabPlatform(platform, profile, error)) {
            std::fprintf(stderr, "tessaron: %s\n", error.c_str());
            return 2;
        }
    }

    auto gui = std::make_unique<tsn::ui::Gui>(std::move(platform));
    gui->fm.show();
    // Clicks Passport once the window is up (screenshots, demonstrations).
    if (const char* v = std::getenv("TESSARON_AUTOPASSPORT"); v && *v == '1')
        QTimer::singleShot(500, &gui->fm, [&] { gui->fm.passportClick(); });
    // Switches to API access and picks a device once the window is up
    // (screenshots): a row of the list, or a device name such as "loop0".
    if (const char* v = std::getenv("TESSARON_AUTOAPI"); v && *v)
        QTimer::singleShot(500, &gui->fm, [&gui, which = std::string(v)] { gui->fm.chooseApiDevice(which); });
    // Presses Get SMART once the window is up (screenshots).
    if (const char* v = std::getenv("TESSARON_AUTOSMART"); v && *v == '1')
        QTimer::singleShot(500, &gui->fm, [&] { gui->fm.driveSmart(); });
    // Starts the short self-test on the lab drive and follows it with the
    // refresh timer every second (screenshots). The lab's SMART clock runs
    // ten times faster, so the minute-long test ends within seconds.
    if (const char* v = std::getenv("TESSARON_AUTOSELFTEST"); v && std::strcmp(v, "short") == 0) {
        if (gui->platform.lab) gui->platform.lab->drive().setSmartTimeScale(0.1);
        QTimer::singleShot(700, &gui->fm, [&] {
            auto& f = gui->app.fm;
            f.PageIndex = 1;
            f.SmScanBox.itemIndex = 1;  // "Off-line short test"
            tsn::SmScanBoxChange(gui->app);
            gui->fm.findChild<QPushButton*>("RzBitBtn13")->click();
            f.NumberEdit8.value = 1;
            f.SmTimerChk.checked = true;
            tsn::SmTimerChkClick(gui->app);
        });
    }
    int rc = QApplication::exec();
    gui.reset();
    return rc;
}
