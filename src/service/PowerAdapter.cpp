/*
 * Switches a drive's supply through one I/O port and keeps the state only as the font colour of
 * PowerBtn. The start-up read sets that colour, a click asks for its opposite, and SetAdapterPower
 * stores it before writing the port. Both paths need PIO mode and a port grant.
 */
#include "service/PowerAdapter.h"
#include "session/Timing.h"

#include <string>

#include "forms/Selection.h"
#include "platform/SystemFacts.h"
#include "shell/Shell.h"

namespace tsn {

namespace {

// A base of 1F0h gives port 206h.
uint16_t AdapterPort(const App& a) { return static_cast<uint16_t>(a.ctx.basePort + kPowerAdapterOffset); }

// The channel's grant covers its own ports only.
bool AdapterPortGranted(App& a) {
    if (!a.ports) return false;
    std::string reason;
    // Without a.sys no grant is requested and the port counts as reachable.
    if (!a.sys || a.sys->grantPortAccess(AdapterPort(a), 1, reason)) return true;
    LogEvent(a, "Adaptor port " + HexText(AdapterPort(a)) + "h: no access (" + reason + ")", LogLine::add, LogAlert);
    return false;
}

}  // namespace

bool AdapterShowsOn(const App& a) { return a.fm.PowerBtn.fontColor == kYellow; }

void ReadPowerAdapterState(App& a) {
    if (!a.ctx.pioMode || !a.ports) return;
    std::string reason;
    // A refused grant ends the read silently and leaves the colour as it was.
    if (a.sys && !a.sys->grantPortAccess(AdapterPort(a), 1, reason)) return;
    a.fm.PowerBtn.fontColor = a.ports->inb(AdapterPort(a)) == 0x00 ? kRed : kYellow;
}

bool SetAdapterPower(App& a, bool on) {
    if (!a.ctx.pioMode) {
        LogEvent(a, "Adaptor disabled on API mode", LogLine::add, LogAlert);
        return false;
    }
    if (!AdapterPortGranted(a)) return false;
    // The colour shows what was asked for, also when no adapter answers.
    a.fm.PowerBtn.fontColor = on ? kYellow : kRed;
    LogEvent(a, on ? "Adaptor Power ON" : "Adaptor Power OFF", LogLine::add, LogInfo);
    const uint8_t value = on ? 0x01 : 0x00;
    a.ports->outb(AdapterPort(a), value);
    for (int i = 0; i < 10; ++i) Delay100us(a);
    // The value is read back after ten delays; a mismatch replaces the ON/OFF line just logged,
    // while the colour stays as requested.
    if (a.ports->inb(AdapterPort(a)) != value) {
        LogEvent(a, "Adaptor PC3000 not found", LogLine::replace, LogAlert);
        return false;
    }
    return true;
}

void PowerBtnClick(App& a) { SetAdapterPower(a, !AdapterShowsOn(a)); }

}  // namespace tsn
