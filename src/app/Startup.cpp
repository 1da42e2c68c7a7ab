/*
 * Brings an App from bare wiring to a state the front ends can use. AttachPlatform lends it the
 * platform's services, and RunStartup then fills the context and the form in one pass. Defaults
 * come first, settings are loaded over them, and the choice between port and API access is
 * narrowed step by step in pioMode, ntFound and portAccessReady. The controls are set last, from
 * what those steps left. AttachPlatform has to run first, because RunStartup uses the clock and
 * system services through the App's pointers.
 */
#include "app/Startup.h"
#include "session/Timing.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "app/Settings.h"
#include "device/Ata.h"
#include "forms/Selection.h"
#include "forms/WriteGuard.h"
#include "driveinfo/Smart.h"
#include "service/PowerAdapter.h"
#include "service/SectorEditor.h"
#include "shell/Shell.h"

namespace tsn {

// The App gets plain pointers to objects that p goes on owning, so p has to outlive every use of
// a.
void AttachPlatform(App& a, Platform& p) {
    a.ports = p.portIo;
    a.clock = p.clock.get();
    a.sys = p.sys.get();
    a.catalog = p.catalog.get();
    a.virtualLab = p.lab != nullptr;
}

namespace {

// Creates every missing level of the path: "/a/b" leads to mkdir for "/a/" and then "/a/b", while
// the bare root is skipped. The results are not looked at, so a level that exists already does not
// stop the walk.
void MakeDirs(const std::string& path) {
    std::string cur;
    for (size_t i = 0; i < path.size(); ++i) {
        cur += path[i];
        if ((path[i] == '/' || i + 1 == path.size()) && cur != "/") mkdir(cur.c_str(), 0755);
    }
}

// An empty folder becomes "./", so that a file name appended later stays relative instead of
// landing in the root. That test also has to precede back(), which needs a non-empty string.
std::string WithSlash(std::string dir) {
    if (dir.empty()) dir = "./";
    if (dir.back() != '/') dir += '/';
    return dir;
}

}  // namespace

void RunStartup(App& a, const StartupOptions& opt) {
    auto& c = a.ctx;
    auto& f = a.fm;

    // 1. Fixed starting values.
    c.apiLetter = "C";
    c.lastApiDevice = 1;
    c.altPort = 0x376;
    c.basePort = 0x170;
    c.statusPort = 0x177;
    f.IndTimer.enabled = false;

    // 3. Clock.
    double mhz = opt.fixedCpuMhz > 0 ? opt.fixedCpuMhz : CalibrateCpuClock(*a.clock);
    ApplyClockRate(c, mhz);

    // 4. Home folder, settings, log folder. The settings file and the log
    // folder live next to the program where it can be written, else in the
    // user's configuration folder.
    c.exeDir = WithSlash(opt.homeDir.empty() ? a.sys->exeDir() : opt.homeDir);
    // Stays equal to exeDir unless the settings are placed elsewhere; the log folder is built from
    // it.
    std::string home = c.exeDir;
    bool settingsRead = false;
    if (opt.readSettings) {
        // A folder given to the program is where it keeps its files, full stop.
        SettingsPlace place{c.exeDir + kSettingsFileName, true};
        if (opt.homeDir.empty()) place = ChooseSettingsPlace(c.exeDir);
        c.settingsPath = place.path;
        if (!place.nextToProgram && !place.path.empty()) {
            // Keeps the part up to and including the last slash: "/x/y/name" gives "/x/y/".
            home = place.path.substr(0, place.path.rfind('/') + 1);
            MakeDirs(home);
        }
        // Copied before the load, which may overwrite them, and put back below when the caller
        // names the device.
        const int channel = f.PortBox.itemIndex;
        const uint16_t customBase = c.customBase, customAlt = c.customAlt;
        const bool primaryEnabled = c.primaryEnabled;
        settingsRead = c.settingsRead = LoadSettings(a, c.settingsPath, SecretKeyPlace::FromEnvironment());
        if (opt.deviceFromCaller) {
            c.pioMode = !opt.apiOnly;
            f.PortBox.itemIndex = channel;
            c.customBase = customBase;
            c.customAlt = customAlt;
            c.primaryEnabled = primaryEnabled;
        }
    }
    // The write guard follows its box as the loader's click would.
    ApplyWriteGuard(a);
    // Built after the settings step, since home may have moved there.
    c.logDir = home + f.LogDirEdit.text + "/";
    if (c.WriteAllowed) MakeDirs(c.logDir);

    // 5.
    c.logFilePath = c.logDir + f.LogFileEdit.text;
    // Both stay false until the checks below prove the access, so nothing in between can count on
    // it.
    c.portAccessReady = false;
    c.ntFound = false;

    // 6-8. Host check: API mode needs the kernel's block devices.
    std::string os = a.sys->osName();
    c.ntFound = a.sys->apiAvailable();
    LogEvent(a, "Starting" + f.Caption + ", CPU frequency: " + [&] {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.2f", c.cpuMhz);
        return std::string(buf);
    }() + " MHz, " + os + " found.", LogLine::add, LogOk);
    // Also logged when no file was read but its place is outside the program's folder, so that the
    // user learns where it belongs.
    if (settingsRead || (opt.readSettings && home != c.exeDir))
        LogEvent(a, "Settings file: " + c.settingsPath + (settingsRead ? "" : " (none yet)"), LogLine::add,
                 LogInfo);
    if (!c.ntFound) {
        LogEvent(a, "Block device access not available. API mode disabled.", LogLine::add, LogAlert);
        LogEvent(a, "[ Hint ] Use a kernel with sysfs to full capacity utilization!", LogLine::add, LogAlert);
        c.pioMode = true;
        f.APIRg.enabled = false;
    }

    // 9. Channel (an API-only run has no channel to report).
    if (opt.apiOnly) c.pioMode = false;
    SelectChannel(a);

    // 11. Custom ports.
    if (f.PortBox.itemIndex == 2) {
        // Index 2 is the custom channel. Its ports are stored after SelectChannel has run, so they
        // have the last word before port access is requested.
        f.BasePortEdit.text = HexText(c.customBase, 3);
        f.AltPortEdit.text = HexText(c.customAlt, 3);
        c.basePort = c.customBase;
        c.altPort = c.customAlt;
        SetStatusPortFromCheckbox(a);
    }

    // 10/12. Port permission (the kernel grants it to a privileged process).
    std::string reason;
    if (opt.apiOnly) {
        c.portAccessReady = false;
        f.APIRg.enabled = false;
    } else if (GrantPortAccess(a, reason)) {
        c.portAccessReady = true;
        // The switch between the two modes is usable when both exist: ports were granted and block
        // devices were found.
        f.APIRg.enabled = c.ntFound;
    } else {
        if (a.dialogs)
            a.dialogs->message("Port access not granted (" + reason + ")! Available only API access",
                               MsgIcon::error);
        LogEvent(a, "Port access not granted: " + reason, LogLine::add, LogAlert);
        c.portAccessRefusal = reason;
        // A refusal overrides whatever mode the settings or the host check chose, so no later step
        // touches the registers.
        c.pioMode = false;
        f.APIRg.enabled = false;
    }
    a.clock->sleepMs(opt.portSettleMs);

    // 13. Post-initialisation.
    if (c.pioMode && c.portAccessReady) {
        // Base + 6 is the ATA device register, 0x176 for base 0x170, and 0xA0 addresses device 0.
        // This waits for both port mode and the grant.
        a.ports->outb(static_cast<uint16_t>(c.basePort + 6), 0xA0);
        AtaSelectDevice(a);
        ReadPowerAdapterState(a);
    }
    ApplyTimeouts(a);
    c.apiDrive = static_cast<uint8_t>(f.ApiNumEdit.value);

    // 14.
    if (c.pioMode) f.IndTimer.enabled = true;

    // 15.
    c.refreshLbaAfterPassport = f.lbasyncChk.checked;
    c.EnableBreakLoops = f.EnaBrkInCyclChk.checked;

    // 16. Access mode shown; the API switch lists the devices.
    if (c.pioMode) {
        f.APIRg.itemIndex = 1;
        f.ApiList.visible = false;
        f.ApiNumEdit.visible = f.ApinumLabel.visible = false;
        f.RemDrvLed.visible = f.VirtDrvLed.visible = f.Label11.visible = f.Label12.visible = false;
        UpdatePortIndicator(a);
    } else {
        f.APIRg.itemIndex = 0;
        // The second argument is false for an API-only run, which must not list and open the
        // drives.
        SwitchAccessMode(a, !opt.apiOnly);
    }

    // 17. File-writing controls.
    f.PassChk.enabled = c.WriteAllowed;
    f.SmrtChkFileSave.enabled = c.WriteAllowed;
    f.LsGrpBox.enabled = c.WriteAllowed;
    f.Label72.enabled = c.WriteAllowed;
    f.LogDirEdit.enabled = c.WriteAllowed;

    // 19.
    FillSmartPlaceholders(a);
    ClearHexView(a);

    // Comes last, so that whoever is notified finds the context and the controls already in
    // agreement.
    a.notifyChanged();
}

}  // namespace tsn
