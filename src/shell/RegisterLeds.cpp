/*
 * Shows the drive's status and error registers as coloured lamps and hex captions, fed either by
 * live port reads or by the register values kept from the last API command. The timer polls the
 * ports, and also fills the register monitor while that is shown. The form remembers the values
 * last shown, so a poll that finds nothing new asks for no redraw. The remaining handlers set the
 * monitor's visibility, opacity and text colour.
 */
#include "shell/RegisterLeds.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "protocol/Ata.h"

namespace tsn {

namespace {

constexpr Rgb kLedRed = kRed;

std::string Hex2(uint8_t v) {
    // Two digits and the terminator fill this exactly, as an 8-bit value needs no more; 5 gives
    // "05".
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02X", v);
    return buf;
}

void Light(Led& led, bool on, Rgb lit) { led.color = on ? lit : kBlack; }
void LightCaption(Led& led, bool on, Rgb lit, Rgb dark) { led.captionColor = on ? lit : dark; }

// Reading ports needs PIO mode and the grant of port access.
bool PortsReady(const App& a) { return a.ctx.pioMode && a.ports && a.ctx.portAccessReady; }

}  // namespace

void ShowStatusRegister(MainForm& f, uint8_t s) {
    f.indStatus = s;
    f.StRegL.caption = Hex2(s);
    // The early return leaves the DRDY, WRF, DRSC, CORR and INX lamps as they were last shown.
    if (s & ata::kStatusBsy) {
        // While busy the other bits mean nothing; DRQ and ERR are surely off.
        Light(f.BsyLed, true, kLime);
        Light(f.DRQLed, false, kFuchsia);
        Light(f.ErrLed, false, kLedRed);
        return;
    }
    Light(f.BsyLed, false, kLime);
    Light(f.DRDYLed, s & ata::kStatusDrdy, kBlue);
    Light(f.WRFLed, s & ata::kStatusDf, kLedRed);
    Light(f.DRSCLed, s & ata::kStatusDsc, kBlue);
    Light(f.DRQLed, s & ata::kStatusDrq, kFuchsia);
    LightCaption(f.CorrLed, s & ata::kStatusCorr, kBlue, kWhite);
    LightCaption(f.INXLed, s & ata::kStatusIdx, kYellow, kWhite);
    Light(f.ErrLed, s & ata::kStatusErr, kLedRed);
}

void ShowErrorRegister(MainForm& f, uint8_t e) {
    f.indError = e;
    f.ErRegL.caption = Hex2(e);
    LightCaption(f.BBKLed, e & ata::kErrBbk, kLedRed, kGray);
    LightCaption(f.UNCLed, e & ata::kErrUnc, kLedRed, kGray);
    LightCaption(f.IDNFLed, e & ata::kErrIdnf, kLedRed, kGray);
    LightCaption(f.ABRTLed, e & ata::kErrAbrt, kLedRed, kGray);
    LightCaption(f.T0NFLed, e & ata::kErrTk0nf, kLedRed, kGray);
    LightCaption(f.AMNFLed, e & ata::kErrAmnf, kLedRed, kGray);
}

void ResetStatusLeds(MainForm& f) {
    ShowStatusRegister(f, 0);
    ShowErrorRegister(f, 0);
    // Makes the next poll read the error register again instead of relying on the zero just shown.
    f.indErrorRead = false;
}

bool UpdateStatusLeds(App& a) {
    if (!PortsReady(a)) return false;
    MainForm& f = a.fm;
    const uint8_t s = a.ports->inb(a.ctx.altPort);
    // A new status is shown alone, and the error register waits for a call that finds the same
    // status again. When 50h turns to 51h, the first call lights the error lamp and a later one
    // fetches the error bits.
    if (s != f.indStatus) {
        ShowStatusRegister(f, s);
        f.indErrorRead = false;
        return true;
    }
    if (s & ata::kStatusBsy) return false;
    const uint16_t port = static_cast<uint16_t>(a.ctx.basePort + 1);
    // Taken before the error register is read, so a command counted in between makes the next call
    // read again.
    const uint32_t commands = a.portCommands.load(std::memory_order_relaxed);
    // Once read under a settled status, the error register can only change
    // with a command; an idle drive costs the one status read.
    if (f.indErrorRead && f.indErrorPort == port && f.indCommands == commands) return false;
    const uint8_t e = a.ports->inb(port);
    f.indErrorRead = true;
    f.indErrorPort = port;
    f.indCommands = commands;
    if (e == f.indError) return false;
    ShowErrorRegister(f, e);
    return true;
}

// Entry n is the port at base + n + 1, so r[0] is the error register and r[6] the status. The
// ports pointer is not tested here; the monitor checks PortsReady first.
std::array<uint8_t, 7> ReadTaskFileRegisters(App& a) {
    std::array<uint8_t, 7> r{};
    for (size_t n = 0; n < r.size(); ++n)
        r[n] = a.ports->inb(static_cast<uint16_t>(a.ctx.basePort + n + 1));
    return r;
}

namespace {

// Names are listed from bit 7 down, hence the index 7 - bit, and an empty name leaves its bit out.
// An error value of 44h has bits 6 and 2 set and gives "UNC", "ABRT".
std::vector<std::string> BitNames(uint8_t value, const char* const (&names)[8]) {
    std::vector<std::string> lit;
    for (int bit = 7; bit >= 0; --bit)
        if (value & (1u << bit) && names[7 - bit][0]) lit.emplace_back(names[7 - bit]);
    return lit;
}

}  // namespace

std::vector<std::string> StatusBitNames(uint8_t status) {
    static const char* const kNames[8] = {"BUSY", "DRDY", "WRF", "DRSC", "DRQ", "CORR", "INX", "ERR"};
    return BitNames(status, kNames);
}

std::vector<std::string> ErrorBitNames(uint8_t error) {
    static const char* const kNames[8] = {"BBK", "UNC", "", "IDNF", "", "ABRT", "T0NF", "AMNF"};
    return BitNames(error, kNames);
}

bool UpdateRegisterMonitor(App& a) {
    if (!PortsReady(a)) return false;
    // The status port of the selection (alternate or base + 7), as every
    // busy test of the transport reads it.
    if (a.ports->inb(a.ctx.statusPort) & ata::kStatusBsy) return false;
    bool changed = false;
    const std::array<uint8_t, 7> regs = ReadTaskFileRegisters(a);
    for (size_t n = 0; n < regs.size(); ++n) {
        const std::string text = Hex2(regs[n]);
        Label& l = a.ifm.RegEdit[n];
        if (l.caption != text) {
            l.caption = text;
            changed = true;
        }
    }
    return changed;
}

void IndTimerTimer(App& a) {
    if (!a.fm.IndTimer.enabled) return;
    bool changed = UpdateStatusLeds(a);
    // The call stands left of the || so that the monitor is refreshed even when the lamps have
    // already changed.
    if (a.ifm.shown) changed = UpdateRegisterMonitor(a) || changed;
    if (changed) a.notifyChanged();
}

void IndPanelClick(App& a) {
    RegisterMonitorForm& m = a.ifm;
    m.Top = 0;
    if (m.shown) {
        m.shown = false;
    } else {
        m.shown = true;
        m.AlphaBlendValue = m.TranspTrk.position;
    }
    a.fm.FocusWanted = "TFm";
    a.notifyChanged();
}

void TranspTrkChange(App& a, int position) {
    RegisterMonitorForm& m = a.ifm;
    // The clamped position, not the raw argument, becomes the opacity.
    m.TranspTrk.position = std::clamp(position, m.TranspTrk.min, m.TranspTrk.max);
    m.AlphaBlendValue = m.TranspTrk.position;
    a.notifyChanged();
}

void CopRlBSClick(App& a, int item) {
    RegisterMonitorForm& m = a.ifm;
    // Any other index, such as -1 for no selection, leaves the choice and the colours untouched.
    if (item != 0 && item != 1) return;
    m.CopRlBS.itemIndex = item;
    for (Label& l : m.RegEdit) l.color = item == 0 ? kGreen : kYellow;
    a.notifyChanged();
}

bool ShowApiRegisters(App& a) {
    MainForm& f = a.fm;
    // Status, error and the valid flag share one atomic word, so a single load cannot mix two
    // answers. The low byte is the status and the next the error: low bits 0451h give status 51h
    // and error 04h.
    const uint32_t r = a.lastApiRegs.load(std::memory_order_relaxed);
    const bool valid = r & App::kApiRegsValid;
    const uint8_t s = valid ? uint8_t(r) : 0;
    const uint8_t e = valid ? uint8_t(r >> 8) : 0;
    const std::string st = valid ? Hex2(s) : "--";
    const std::string er = valid ? Hex2(e) : "--";
    // The captions are compared too, because a missing answer and a real pair of zeros have the
    // same values and differ only as "--" and "00".
    if (s == f.indStatus && e == f.indError && st == f.StRegL.caption && er == f.ErRegL.caption)
        return false;
    // The whole answer comes at once: nothing is kept from before.
    ResetStatusLeds(f);
    ShowStatusRegister(f, s);
    ShowErrorRegister(f, e);
    // Must follow the two Show calls, which write hex captions and would replace "--" with "00".
    f.StRegL.caption = st;
    f.ErRegL.caption = er;
    return true;
}

}  // namespace tsn
