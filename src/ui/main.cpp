#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/Settings.h"
#include "forms/SmartControl.h"
#include "lab/AtaDrive.h"
#include "lab/Lab.h"
#include "surface/ScanControl.h"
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
    // Starts a surface scan once the window is up (screenshots):
    // "FIRST-LAST" or "all", then optional ":rev", ":rnd", ":btf" for the
    // direction, ":graph" for the speed graph instead of the map and
    // ":mark=N" to say on stderr when N blocks have been shown.
    if (const char* v = std::getenv("TESSARON_AUTOSCAN"); v && *v) {
        QTimer::singleShot(700, &gui->fm, [&gui, spec = std::string(v)] {
            auto& f = gui->app.fm;
            auto& scan = gui->fm.scanControl();
            std::vector<std::string> parts;
            for (size_t at = 0; at <= spec.size();) {
                const size_t end = std::min(spec.find(':', at), spec.size());
                parts.push_back(spec.substr(at, end - at));
                at = end + 1;
            }
            f.PageIndex = 2;
            // A new drive's passport resets the range; read it before setting one.
            gui->fm.passportClick();
            if (parts[0] == "all") {
                scan.Button3Click();
                scan.MaxLbaButtonClick();
            } else if (const size_t dash = parts[0].find('-'); dash != std::string::npos) {
                f.StartLbaEdit.text = parts[0].substr(0, dash);
                f.EndLbaEdit.text = parts[0].substr(dash + 1);
            }
            for (size_t i = 1; i < parts.size(); ++i) {
                if (parts[i] == "rev") scan.ImgMouseDown(tsn::ScanDirection::Reverse);
                if (parts[i] == "rnd") scan.ImgMouseDown(tsn::ScanDirection::Random);
                if (parts[i] == "btf") scan.ImgMouseDown(tsn::ScanDirection::Butterfly);
                if (parts[i] == "graph") gui->fm.findChild<QCheckBox*>("DisGridChk")->click();
                if (parts[i].rfind("mark=", 0) == 0) {
                    scan.onBlockShown = [n = 0L, mark = std::atol(parts[i].c_str() + 5)](
                                            const tsn::BlockResult&) mutable {
                        if (++n == mark) std::fprintf(stderr, "autoscan: %ld blocks shown\n", n);
                    };
                }
            }
            gui->fm.sync();
            gui->fm.findChild<QPushButton*>("ScanStartBtn")->click();
        });
    }
    int rc = QApplication::exec();
    // Closing the window writes them; an exit that never closed it writes them here.
    if (!gui->fm.settingsSaved())
        tsn::SaveSettings(gui->app, gui->app.ctx.settingsPath, tsn::SecretKeyPlace::FromEnvironment());
    gui.reset();
    return rc;
}
