#include "shell/Speaker.h"

namespace tsn {

namespace {

constexpr uint16_t kPitCounter2 = 0x42, kPitControl = 0x43, kSystemControl = 0x61;
constexpr uint8_t kCounter2SquareWave = 0xB6;  // counter 2, LSB then MSB, mode 3
constexpr uint8_t kSpeakerOn = 0x03;           // gate counter 2, output to the speaker

// The speaker's ports lie outside the drive's: ask for them on this thread
// (the kernel's I/O bitmap is per thread). Without them a port write would
// fault, so the beep stays silent.
bool SpeakerPortsReady(App& a) {
    if (!a.sys) return true;
    std::string reason;
    return a.sys->grantPortAccess(kPitCounter2, 2, reason) &&
           a.sys->grantPortAccess(kSystemControl, 1, reason);
}

}  // namespace

void SpeakerBeep(App& a, uint16_t divisor, uint16_t ms) {
    a.pumpEvents();
    if (!a.fm.SndChk.checked) return;
    if (a.ctx.ntFound && !a.ctx.portAccessReady) return;
    if (!a.ports || !SpeakerPortsReady(a)) return;
    PortIo& io = *a.ports;
    io.outb(kPitControl, kCounter2SquareWave);
    io.outb(kPitCounter2, static_cast<uint8_t>(divisor));
    io.outb(kPitCounter2, static_cast<uint8_t>(divisor >> 8));
    io.outb(kSystemControl, static_cast<uint8_t>(io.inb(kSystemControl) | kSpeakerOn));
    a.clock->sleepMs(ms);
    io.outb(kSystemControl, 0x00);
}

void PlayEndMelody(App& a) {
    if (!a.fm.BellChk.checked) return;
    for (uint16_t divisor : {300, 400, 500, 600, 700}) SpeakerBeep(a, divisor, 70);
}

void SndChkClick(App& a) {
    a.fm.BellChk.enabled = a.fm.SndChk.checked;
    a.fm.AltSndChk.checked = a.fm.SndChk.checked;
    a.notifyChanged();
}

void AltSndChkClick(App& a) {
    a.fm.SndChk.checked = a.fm.AltSndChk.checked;
    SndChkClick(a);
}

}  // namespace tsn
