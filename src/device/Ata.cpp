#include "device/Ata.h"

#include <algorithm>
#include <cstring>

#include "device/Api.h"
#include "device/AtaPath.h"

namespace tsn {

namespace {

uint64_t Now(DriveSession& a) { return a.clock->readTsc(); }
uint8_t Status(DriveSession& a) { return a.ports->inb(a.ctx.statusPort); }
uint16_t Reg(DriveSession& a, int n) { return static_cast<uint16_t>(a.ctx.basePort + n); }

// Deadline arithmetic in signed ticks so a limit of 0 still polls once.
bool Before(uint64_t now, uint64_t deadline) { return now < deadline; }

}  // namespace

int32_t AtaWaitBusyClear(DriveSession& a) {
    uint64_t start = Now(a);
    uint64_t deadline = start + static_cast<uint64_t>(a.ctx.busyTimeoutTicks);
    // The status is read at least once after the deadline too: a thread held
    // up past it must not call a ready drive timed out.
    for (;;) {
        const uint64_t now = Now(a);
        if (!(Status(a) & ata::kStatusBsy)) return static_cast<int32_t>((now - start) / a.ctx.ticksPer100us);
        if (!Before(now, deadline)) return -1;
        a.pumpEvents();
    }
}

bool AtaWaitDrq(DriveSession& a) {
    const uint64_t deadline = Now(a) + static_cast<uint64_t>(a.ctx.drqTimeoutTicks);
    for (;;) {
        const uint64_t now = Now(a);
        if (a.ports->inb(Reg(a, 7)) & ata::kStatusDrq) return true;
        if (!Before(now, deadline)) return false;
    }
}

uint8_t AtaCheckError(DriveSession& a) {
    AtaSelectDevice(a);
    if (Status(a) & ata::kStatusErr) return a.ports->inb(Reg(a, 1));
    return 0;
}

bool AtaWaitDriveReady(DriveSession& a) {
    a.notifyChanged();  // register indicators
    if (a.opt.ignoreDrdy) return true;
    LogEvent(a, "Waiting of readiness...", LogLine::add, LogInfo);
    AtaSelectDevice(a);
    uint64_t deadline = Now(a) + static_cast<uint64_t>(a.ctx.drdyTimeoutTicks);
    for (;;) {
        a.pumpEvents();
        constexpr uint8_t kSettled = ata::kStatusDrdy | ata::kStatusDsc;
        bool ready = (Status(a) & (ata::kStatusBsy | kSettled)) == kSettled;
        // The deadline test follows the read: a status that turns ready in
        // the pass that crosses the deadline still counts as not ready.
        if (Now(a) > deadline) {
            LogEvent(a, "Waiting of readiness... Drive not ready!", LogLine::replace, LogAlert);
            return false;
        }
        if (ready) break;
    }
    if (!AtaProbeDevice(a)) return false;
    LogEvent(a, "Waiting of readiness... Drive is ready", LogLine::replace, LogOk);
    return true;
}

bool AtaWaitReadyTimed(DriveSession& a, int32_t ms) {
    uint64_t deadline = ms == 0 ? 0x0FFFFFFFFFFFFFFFULL
                                : Now(a) + static_cast<uint64_t>(ms) * a.ctx.ticksPerMs;
    for (uint64_t now = Now(a); Before(now, deadline); now = Now(a)) {
        uint8_t s = Status(a);
        if (!(s & ata::kStatusBsy) && (s & ata::kStatusDrdy)) return true;
        a.pumpEvents();
        if (a.ctx.BreakFlag && a.ctx.EnableBreakLoops) return false;
    }
    return false;
}

bool AtaIsBusy(DriveSession& a) { return Status(a) & ata::kStatusBsy; }

bool AtaIsReady(DriveSession& a) {
    uint8_t s = Status(a);
    return !(s & ata::kStatusBsy) && (s & ata::kStatusDrdy) && (s & ata::kStatusDsc);
}

bool AtaIsNotReady(DriveSession& a) { return !AtaIsReady(a); }

bool AtaProbeDevice(DriveSession& a) {
    if (a.opt.ignoreDrdy) return true;
    a.ports->outb(Reg(a, 2), 0x55);
    a.clock->sleepMs(3);
    bool ok = a.ports->inb(Reg(a, 2)) == 0x55;
    a.clock->sleepMs(4);
    a.ports->outb(Reg(a, 3), 0xAA);
    a.clock->sleepMs(5);
    ok = (a.ports->inb(Reg(a, 3)) == 0xAA) && ok;
    return ok;
}

void AtaSelectDevice(DriveSession& a) {
    uint8_t v = a.ports->inb(Reg(a, 6));
    a.ports->outb(Reg(a, 6), static_cast<uint8_t>((v & ~ata::kDeviceDev1) | a.ctx.deviceSelect));
    a.portCommands.fetch_add(1, std::memory_order_relaxed);
}

void AtaPulseSoftReset(DriveSession& a) {
    if (!SelectedAtaCaps(a).softReset) return;
    TaskFilePath(a).softReset();
}

bool ResetDrive(DriveSession& a) {
    if (!SelectedAtaCaps(a).softReset) return false;
    LogEvent(a, "Drive reset...", LogLine::add, LogInfo);
    a.pumpEvents();
    AtaPulseSoftReset(a);
    // A slave needs longer: the master answers its diagnostics first.
    if (a.ctx.deviceSelect == ata::kDeviceDev1) a.clock->sleepMs(500);
    AtaSelectDevice(a);
    if (AtaWaitBusyClear(a) == -1) {
        LogEvent(a, "Drive reset... timeout", LogLine::replace, LogAlert);
        return false;
    }
    uint8_t err = AtaCheckError(a);
    if (err != 0)
        LogEvent(a, ErrorRegisterText(err), LogLine::replace, LogAlert);
    else
        LogEvent(a, "Reset OK", LogLine::replace, LogOk);
    return err == 0;
}

void AtaWriteTaskFile(DriveSession& a, uint8_t features, uint8_t count, uint8_t lbaLow, uint8_t lbaMid,
                      uint8_t lbaHigh, uint8_t device, uint8_t command) {
    TaskFilePath(a).issue(TaskFile{features, count, lbaLow, lbaMid, lbaHigh, device, command});
}

void AtaWriteTaskFileExt(DriveSession& a, uint16_t features, uint16_t count, uint16_t lbaLow,
                         uint16_t lbaMid, uint16_t lbaHigh, uint8_t device, uint8_t command) {
    auto lo = [](uint16_t v) { return static_cast<uint8_t>(v); };
    auto hi = [](uint16_t v) { return static_cast<uint8_t>(v >> 8); };
    TaskFile r{lo(features), lo(count), lo(lbaLow), lo(lbaMid), lo(lbaHigh), device, command,
               hi(features), hi(count), hi(lbaLow), hi(lbaMid), hi(lbaHigh)};
    r.ext = true;
    TaskFilePath(a).issue(r);
}

uint8_t Map48BitCommand(uint8_t command) {
    switch (command) {
        case ata::kReadSectors: return ata::kReadSectorsExt;
        case ata::kWriteSectors: return ata::kWriteSectorsExt;
        case ata::kReadVerifySectors: return ata::kReadVerifySectorsExt;
        case ata::kSeek: return ata::kReadVerifySectorsExt;  // a verify of one sector stands in for SEEK
        case ata::kReadNativeMax: return ata::kReadNativeMaxExt;
        case ata::kSetMax: return ata::kSetMaxExt;
        default: return 0x00;
    }
}

void AtaReadSectorData32(DriveSession& a) { a.ports->insl(a.ctx.basePort, a.buf->DwordBuffer.data(), 128); }

void AtaWriteSectorData32(DriveSession& a) {
    a.ports->outsl(a.ctx.basePort, a.buf->DwordBuffer.data(), 128);
}

void ClearSectorBuffer(DriveSession& a) { a.buf->SectorBuffer.fill(0); }
void ClearDwordBuffer(DriveSession& a) {
    std::fill_n(a.buf->DwordBuffer.begin(), 136, 0u);
}
void ClearSecurityBuffer(DriveSession& a) { a.buf->SecurityBuffer.fill(0); }

void FillRemapPattern(uint8_t* bytes, size_t size) {
    static constexpr char kPattern[8] = {'R', 'E', 'M', 'A', 'P', '!', '!', '!'};
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(kPattern[i % 8]);
}

void FillRemapPattern(DriveSession& a) {
    ClearSectorBuffer(a);
    FillRemapPattern(reinterpret_cast<uint8_t*>(a.buf->SectorBuffer.data()), 512);
}

namespace {
void PutField(uint8_t* dst, const std::string& text) {
    std::string f = text;
    f.resize(16, ' ');
    std::memcpy(dst, f.data(), 16);
}
}  // namespace

void StampLbaNumbers(DriveSession& a, uint16_t count, int64_t lba) {
    const std::string time = a.clock->timeText();
    const std::string date = a.clock->dateText();
    uint8_t* base = a.buf->ApiBlockBuffer.data();
    // Each stamp opens a sector of the drive, whatever its size.
    const size_t ss = std::max<size_t>(a.ctx.sectorSize, 48);
    const size_t fit = a.buf->ApiBlockBuffer.size() / ss;
    for (uint16_t i = 0; i < count && i < fit; ++i) {
        uint8_t* s = base + size_t(i) * ss;
        PutField(s, "LBA " + std::to_string(lba + i) + std::string(11, ' '));
        PutField(s + 16, "Time " + time + std::string(7, ' '));
        PutField(s + 32, "Date " + date + std::string(7, ' '));
    }
}

std::string ErrorRegisterText(uint16_t value) {
    struct Name {
        uint16_t value;
        const char* name;
    };
    static constexpr Name kNames[] = {
        {ata::kErrAmnf, "AMNF"}, {ata::kErrTk0nf, "T0NF"}, {ata::kErrAbrt, "ABRT"},
        {ata::kErrIdnf, "IDNF"}, {0x32, "Request not supported"}, {ata::kErrUnc, "UNCR"},
        {0x48, "Write protect"}, {ata::kErrBbk, "BBK"},
    };
    if (value == 0) return " Timeout";
    for (const auto& n : kNames)
        if (n.value == value) return std::string(" Error: ") + n.name;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02X", value);
    return std::string(" Error #") + buf;
}

}  // namespace tsn
