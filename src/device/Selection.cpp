/*
 * Turns the channel choice on the form into the base, alternative and status port numbers kept in
 * the context, and mirrors them back in the port fields, the indicator and the log. SelectChannel
 * sets the port pair first and then derives the status port from it, so whatever else changes a
 * port has to renew the status port as well. GrantPortAccess and the master/slave switch work on
 * the ports the context holds at that moment, so a channel has to be selected before them.
 */
#include "device/Selection.h"

#include <cstdio>

#include "device/Ata.h"
#include "shell/Shell.h"

namespace tsn {

// minDigits is a lower bound, not a width limit: 7 gives "07", while 1F0h keeps its three digits.
std::string HexText(unsigned value, int minDigits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", minDigits, value);
    return buf;
}

// The status port is a stored copy: with the box clear and base 1F0h it is 1F7h, and it stays
// there until this runs again.
void SetStatusPortFromCheckbox(App& a) {
    a.ctx.statusPort = a.fm.aschk.checked ? a.ctx.altPort : static_cast<uint16_t>(a.ctx.basePort + 7);
}

void SelectChannel(App& a) {
    auto& c = a.ctx;
    auto& f = a.fm;
    f.BasePortEdit.enabled = f.AltPortEdit.enabled = false;
    auto setPorts = [&](uint16_t base, uint16_t alt) {
        c.basePort = base;
        c.altPort = alt;
        f.BasePortEdit.text = HexText(base);
        f.AltPortEdit.text = HexText(alt);
    };
    switch (f.PortBox.itemIndex) {
        case 0:
            if (c.primaryGate && c.primaryEnabled) {
                setPorts(0x1F0, 0x3F6);
                if (c.pioMode)
                    LogEvent(a, "Select PRIMARY port: base=1F0h, alternative=3F6h", 0, LogAlert);
            } else {
                // A blocked primary channel falls back to the secondary, and the box is moved to
                // item 1 so that the form agrees with the ports really used.
                setPorts(0x170, 0x376);
                if (c.pioMode) {
                    LogEvent(a, "Primary port is blocked. Please, read manual", 0, LogAlert);
                    LogEvent(a, "Select SECONDARY port: base=170, alternative=376h", 0, LogInfo);
                }
                f.PortBox.itemIndex = 1;
                f.PortBox.text = "Secondary";
            }
            break;
        case 2:
            // Only custom ports may be edited; the fields were disabled on entry for the other
            // channels.
            f.BasePortEdit.enabled = f.AltPortEdit.enabled = true;
            c.basePort = c.customBase;
            c.altPort = c.customAlt;
            f.BasePortEdit.text = HexText(c.customBase, 4);
            f.AltPortEdit.text = HexText(c.customAlt, 4);
            if (c.pioMode)
                LogEvent(a, "Select EXTERNAL port: base=" + HexText(c.basePort) +
                                "h, alternative=" + HexText(c.altPort) + "h", 0, LogInfo);
            break;
        default:
            setPorts(0x170, 0x376);
            if (c.pioMode)
                LogEvent(a, "Select SECONDARY port: base=170h, alternative=376h", 0, LogInfo);
            break;
    }
    SetStatusPortFromCheckbox(a);
    a.notifyChanged();
}

void UpdatePortIndicator(App& a) {
    auto& c = a.ctx;
    auto& l = a.fm.PortInd;
    l.enabled = true;
    if (c.pioMode) {
        l.caption = "Port " + HexText(c.basePort) + "h";
        l.color = c.basePort == 0x170 ? kBlue : c.basePort == 0x1F0 ? kRed : kMaroon;
    } else {
        // Drive number FFh marks a device known only by its letter.
        l.caption = c.apiDrive == 0xFF ? std::string("Device ") + c.apiLetter + ":"
                                       : "Device " + std::to_string(c.apiDrive);
        l.color = c.apiDrive != 0 ? kBlue : kRed;
    }
    a.notifyChanged();
}

void aschkClick(App& a) { SetStatusPortFromCheckbox(a); }

void slavechkClick(App& a) {
    auto& c = a.ctx;
    std::string ports = "(base=" + HexText(c.basePort) + ", alternative=" + HexText(c.statusPort) + ")";
    if (a.fm.slavechk.checked) {
        c.deviceSelect = 0x10;
        LogEvent(a, "Set SLAVE port " + ports, 0, LogInfo);
    } else {
        LogEvent(a, "Set MASTER port " + ports, 0, LogInfo);
        c.deviceSelect = 0x00;
    }
    // The choice is kept in either access mode, but the drive itself is addressed only when the
    // ports can be reached.
    if (c.pioMode && c.portAccessReady) AtaSelectDevice(a);
}

bool GrantPortAccess(App& a, std::string& reason) {
    auto& c = a.ctx;
    if (!a.sys->grantPortAccess(c.basePort, 8, reason)) return false;
    if (!a.sys->grantPortAccess(c.altPort, 1, reason)) return false;
    // A claimed port only causes a warning and access is still granted. The alternative port is
    // asked about only when the first eight have no owner.
    std::string owner = a.sys->portOwner(c.basePort, 8);
    if (owner.empty()) owner = a.sys->portOwner(c.altPort, 1);
    if (!owner.empty())
        LogEvent(a, "[Warning] Ports " + HexText(c.basePort) + "h.." + HexText(c.basePort + 7) +
                        "h are claimed by the kernel driver \"" + owner +
                        "\": PIO commands may collide with it", 0, LogAlert);
    return true;
}

}  // namespace tsn
