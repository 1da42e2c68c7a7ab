/*
 * Runs ATA commands on the selected drive, through the task-file ports in PIO mode or through an
 * opened block device in API mode. A builder fills an AtaCommand, RunAta or an AtaSequence picks
 * the path for the session's mode and adds tracing when a sink is set, and the answer is an
 * AtaResult made for that call. In API mode, media commands go to the sector read, write and
 * verify helpers and the others to AtaPassThrough. The paths share the DriveSession, which holds
 * the mode, the port addresses, the clock and the trace sink. Plain RunAta opens a device per
 * call, while a sequence keeps one open.
 */
#include "device/AtaPath.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "device/Api.h"
#include "device/Ata.h"
#include "protocol/Ata.h"
#include "protocol/Scsi.h"
#include "session/DriveSession.h"

namespace tsn {

namespace {

// Calls are timed on the clock the scan times its blocks with, so a block's
// time is its command's.
uint64_t Now(DriveSession& a) { return a.clock->readTsc(); }

// Ticks and their rate are stored together so that elapsed() can convert later: 3,000,000 ticks at
// 2,000,000 per millisecond come out as 1500 microseconds.
void Stamp(DriveSession& a, AtaResult& r, uint64_t t0) {
    r.ticks = Now(a) - t0;
    r.ticksPerMs = a.ctx.ticksPerMs;
}

// Offset 0 is the data port, 1 to 5 run from features/error to LBA high, 6 is the device register
// and 7 the command register.
uint16_t Reg(const DriveSession& a, int n) { return static_cast<uint16_t>(a.ctx.basePort + n); }

// Only for the PIO protocols does the host move the words itself; with any other protocol
// execute() skips the transfer loop and reads the registers back.
bool MovesData(AtaProtocol p) { return p == AtaProtocol::pioIn || p == AtaProtocol::pioOut; }

// Sectors a media command addresses: a count of 0 means the most the
// command form carries.
uint32_t SectorCount(const TaskFile& r) {
    // LbaCommand's 65536 sectors wrap to 0 in the 16-bit count, and its 256 wrap to 0 in the 8-bit
    // one; this turns them back, so the largest request does not become an empty one.
    if (r.ext) return r.count16() == 0 ? 65536u : r.count16();
    return r.count == 0 ? 256u : r.count;
}

}  // namespace

// ---- task-file ports -------------------------------------------------------

void TaskFilePath::issue(const TaskFile& r) {
    // Nothing here waits, so the caller must already have seen the drive idle, as execute() does
    // with AtaWaitBusyClear.
    auto& p = *a_.ports;
    // The channel's own device select replaces the record's DEV bit.
    p.outb(Reg(a_, 6), static_cast<uint8_t>((r.device & ~ata::kDeviceDev1) | a_.ctx.deviceSelect));
    // A 48-bit command writes each register twice: the previous byte first.
    if (r.ext) {
        // The array order is the port order, basePort + 1 to basePort + 5, and must stay so in
        // both tables.
        const uint8_t hob[5] = {r.featuresHob, r.countHob, r.lbaLowHob, r.lbaMidHob, r.lbaHighHob};
        for (int i = 0; i < 5; ++i) p.outb(Reg(a_, i + 1), hob[i]);
    }
    // The current bytes go to the same five ports: for a 48-bit count of 0100h the count port has
    // received 01h and now gets 00h.
    const uint8_t low[5] = {r.features, r.count, r.lbaLow, r.lbaMid, r.lbaHigh};
    for (int i = 0; i < 5; ++i) p.outb(Reg(a_, i + 1), low[i]);
    // Writing the command byte starts the command, so every parameter has to be in place before
    // it.
    p.outb(Reg(a_, 7), r.command);
    a_.portCommands.fetch_add(1, std::memory_order_relaxed);
}

AtaResult TaskFilePath::execute(const AtaCommand& c) {
    // The clock starts before the first busy wait, so the reported time includes any wait for an
    // earlier command to end.
    const uint64_t t0 = Now(a_);
    AtaResult r;
    // Each way out goes through this, which stamps the time at the moment of return.
    auto finish = [&] {
        Stamp(a_, r, t0);
        return r;
    };
    // A drive that stays busy may still show ERR (a floating bus reads FFh):
    // the code then names its error register.
    auto timedOut = [&] {
        r.timedOut = true;
        r.code = AtaCheckError(a_);
        return finish();
    };
    // The drive is still busy with something earlier: no register is written and reached stays
    // false, which the trace line shows as "not taken (busy)".
    if (AtaWaitBusyClear(a_) == -1) return timedOut();
    issue(c.regs);
    r.reached = true;
    // From here a time-out has reached set, so the caller can tell a command that hangs from one
    // that was never issued.
    if (AtaWaitBusyClear(a_) == -1) return timedOut();
    // A drive that refuses the command sets ERR before any data phase.
    uint8_t err = AtaCheckError(a_);
    bool drqLost = false;
    if (err == 0 && MovesData(c.protocol)) {
        auto* words = static_cast<uint16_t*>(c.data);
        const uint32_t blockBytes = c.blockBytes ? c.blockBytes : 512;
        // Whole blocks only: 1040 bytes in 520-byte blocks make two blocks of 260 words, and a
        // tail shorter than a block is not moved.
        const uint32_t blocks = c.bytes / blockBytes, blockWords = blockBytes / 2;
        for (uint32_t i = 0; i < blocks && err == 0; ++i) {
            // Each block needs its own DRQ; moving words without it would transfer data the drive
            // has not offered or asked for.
            if (!AtaWaitDrq(a_)) {
                drqLost = true;
                break;
            }
            if (c.protocol == AtaProtocol::pioIn)
                a_.ports->insw(a_.ctx.basePort, words + size_t(i) * blockWords, blockWords);
            else
                a_.ports->outsw(a_.ctx.basePort, words + size_t(i) * blockWords, blockWords);
            // Counted as soon as the words have moved, before the drive's verdict, so a block that
            // then ends in an error is included.
            r.blocksMoved = i + 1;
            // Here completed only means that the last block was handed over. The command may still
            // be running, so no registers are read and regsValid stays false.
            if (c.leaveRunning && i + 1 == blocks) {
                r.completed = true;
                return finish();
            }
            // The error register is checked after every block, once busy has cleared, so a failure
            // ends the loop before it waits for a DRQ that would not come.
            if (AtaWaitBusyClear(a_) == -1) return timedOut();
            err = AtaCheckError(a_);
        }
    }
    auto& p = *a_.ports;
    // Status and error are filled in even when the other registers are skipped and regsValid stays
    // false.
    r.regs.status = p.inb(a_.ctx.statusPort);
    r.regs.error = err;
    // A plain data transfer skips these extra port reads unless the caller asked for them.
    if (c.wantRegisters || !MovesData(c.protocol)) {
        r.regs.count = p.inb(Reg(a_, 2));
        r.regs.lbaLow = p.inb(Reg(a_, 3));
        r.regs.lbaMid = p.inb(Reg(a_, 4));
        r.regs.lbaHigh = p.inb(Reg(a_, 5));
        r.regs.device = p.inb(Reg(a_, 6));
        if (c.regs.ext) {
            // HOB set: the registers show the bytes written first.
            p.outb(a_.ctx.altPort, ata::kControlHob);
            r.regs.countHob = p.inb(Reg(a_, 2));
            r.regs.lbaLowHob = p.inb(Reg(a_, 3));
            r.regs.lbaMidHob = p.inb(Reg(a_, 4));
            r.regs.lbaHighHob = p.inb(Reg(a_, 5));
            // HOB is cleared again so that later reads of these ports show the current bytes.
            p.outb(a_.ctx.altPort, 0x00);
            r.regs.ext = true;
        }
        r.regsValid = true;
    }
    r.completed = err == 0 && !drqLost;
    // A lost DRQ leaves no error bits to report, so ABRT stands in and the failed command does not
    // return code 0, which means done.
    r.code = err != 0 ? err : drqLost ? ata::kErrAbrt : 0;
    return finish();
}

namespace {

// Kept apart from the class so that SelectedAtaCaps gives the same answer without building a path.
AtaCaps TaskFileCaps(const DriveSession& a) {
    AtaCaps c;
    c.maxSectors = a.ctx.lba48 ? 65536 : 256;
    c.lba48 = a.ctx.lba48;
    c.dataOut = true;
    c.returnsRegisters = true;
    c.softReset = true;
    c.registerPolling = true;
    c.longSectors = true;
    return c;
}

}  // namespace

AtaCaps TaskFilePath::capabilities() const { return TaskFileCaps(a_); }

bool TaskFilePath::softReset() {
    // SRST has to be set, held and then cleared: the drive stays in reset while the bit is on. The
    // true returned says the pulse was sent, not that the drive is ready again; waiting for that
    // is left to the caller.
    a_.ports->outb(a_.ctx.altPort, ata::kControlSrst);
    a_.clock->sleepMs(1);
    a_.ports->outb(a_.ctx.altPort, 0x00);
    a_.portCommands.fetch_add(1, std::memory_order_relaxed);
    return true;
}

// ---- SAT over SG_IO --------------------------------------------------------

namespace {

// Both the 28-bit and the 48-bit opcodes are listed because LbaCommand may already have mapped the
// command.
bool IsMediaCommand(uint8_t c) {
    switch (c) {
        case ata::kReadSectors: case ata::kReadSectorsExt: case ata::kWriteSectors:
        case ata::kWriteSectorsExt: case ata::kReadVerifySectors: case ata::kReadVerifySectorsExt:
            return true;
        default: return false;
    }
}

AtaCaps SatCaps(const DriveSession& a) {
    AtaCaps c;
    // The limit follows the session's sector size, so it has to be asked for again when another
    // drive is selected.
    c.maxSectors = static_cast<uint32_t>(ApiBlockSectors(a.ctx.sectorSize));
    c.lba48 = true;
    c.dataOut = true;
    c.returnsRegisters = true;  // CK_COND; a bridge may still drop them
    return c;
}

}  // namespace

AtaCaps SatPath::capabilities() const { return SatCaps(a_); }

// Media access takes the kernel's block path: every block device has one
// (loop and virtual disks have no SCSI layer), and the kernel's own error
// handling and sector size stand as they would for any program.
AtaResult SatPath::media(const AtaCommand& c) {
    AtaResult r;
    const uint64_t t0 = Now(a_);
    const int32_t ss = static_cast<int32_t>(a_.ctx.sectorSize);
    const uint32_t n = SectorCount(c.regs);
    const int64_t lba = c.regs.ext ? static_cast<int64_t>(c.regs.lba48()) : c.regs.lba28();
    // The product is formed in 64 bits so that the comparison with the buffer length cannot wrap;
    // 256 sectors of 4096 bytes give 1,048,576. A sector size of 0 or less gives 0 and is turned
    // down below.
    const uint64_t bytes = uint64_t(n) * uint64_t(ss > 0 ? ss : 0);
    switch (c.regs.command) {
        case ata::kReadVerifySectors:
        case ata::kReadVerifySectorsExt:
            // A verify brings no data to the host, so it needs no buffer check. The helper writes
            // its outcome straight into r.
            ScsiVerify(a_, &dev_, n, lba, &r);
            break;
        default: {
            // The caller's buffer bounds the transfer.
            if (ss <= 0 || !c.data || bytes > c.bytes) {
                // Refused before any helper runs, so reached stays false and the code is all the
                // caller gets.
                r.code = ata::kErrAbrt;
                break;
            }
            const bool write =
                c.regs.command == ata::kWriteSectors || c.regs.command == ata::kWriteSectorsExt;
            if (write)
                WriteSectorsAt(&dev_, int32_t(n), c.data, ss, lba, &r);
            else
                ReadSectorsAt(&dev_, int32_t(n), c.data, ss, lba, &r);
        }
    }
    // Stamped after the switch, so a request refused above carries a time too.
    Stamp(a_, r, t0);
    return r;
}

AtaResult SatPath::execute(const AtaCommand& c) {
    // Media commands leave here, so the pass-through below sees only the others, such as IDENTIFY,
    // SMART and the security commands.
    if (IsMediaCommand(c.regs.command)) return media(c);
    const uint64_t t0 = Now(a_);
    AtaResult r;
    // Non-data commands always ask for their registers: SMART RETURN STATUS
    // and the power and HPA commands answer in them.
    const bool ckCond = c.wantRegisters || c.protocol == AtaProtocol::nonData;
    // The block count is in 512-byte units whatever the drive's sector size, matching the length
    // SendOnce computes.
    const PassResult p =
        AtaPassThrough(dev_, c.regs, c.protocol, c.data, c.bytes / 512, ckCond, c.timeoutMs);
    // A request the host or driver failed counts as not reached, even though the kernel accepted
    // it.
    r.reached = p.sent && p.transportOk;
    r.timedOut = p.timedOut;
    r.regsValid = p.regsValid;
    r.regs = p.regs;
    r.sense = p.sense;
    r.errnoValue = p.errnoValue;
    r.completed = p.ataOk;
    if (r.reached && c.protocol != AtaProtocol::nonData) r.blocksMoved = c.bytes / 512;
    // The most specific source wins: errno when nothing was sent, ABRT when the transport failed,
    // then the drive's own error register, and the sense key last. Status 51h with error 10h
    // therefore gives code 10h, whatever the sense says.
    if (!r.completed) {
        if (!p.sent)
            r.code = StatusFromErrno(p.errnoValue);
        else if (!p.transportOk)
            r.code = ata::kErrAbrt;
        else if (p.regsValid && (p.regs.status & ata::kStatusErr) && p.regs.error != 0)
            r.code = p.regs.error;
        else
            r.code = StatusFromSense(p.sense);
    }
    Stamp(a_, r, t0);
    return r;
}

// ---- tracing ---------------------------------------------------------------

AtaResult TracingPath::execute(const AtaCommand& c) {
    AtaTraceEntry e;
    e.in = c.regs;
    e.protocol = c.protocol;
    e.bytes = c.bytes;
    // The entry holds a copy of the result, and the same result goes back to the caller, so
    // tracing does not change what the caller sees.
    e.out = inner_.execute(c);
    if (sink_) sink_(e);
    return e.out;
}

void TraceIssued(DriveSession& a, const AtaCommand& c, uint32_t bytes, AtaResult out, uint64_t ticks) {
    // Leaving first also spares the status port read below when nobody is tracing.
    if (!a.ataTrace) return;
    AtaTraceEntry e;
    e.in = c.regs;
    e.protocol = c.protocol;
    e.bytes = bytes;
    e.out = out;
    // Only the status is read here; the other output registers are whatever the caller put in out,
    // and its regsValid decides whether they are printed.
    e.out.regs.status = a.ports->inb(a.ctx.statusPort);
    e.out.ticks = ticks;
    e.out.ticksPerMs = a.ctx.ticksPerMs;
    a.ataTrace(e);
}

std::string AtaTraceLine(const AtaTraceEntry& e) {
    const TaskFile& i = e.in;
    const char* proto = e.protocol == AtaProtocol::pioIn    ? "pio-in"
                        : e.protocol == AtaProtocol::pioOut ? "pio-out"
                        : e.protocol == AtaProtocol::dma    ? "dma"
                                                            : "non-data";
    char buf[256];
    int n;
    if (i.ext)
        n = std::snprintf(buf, sizeof buf,
                          "ata %02X fea=%04X cnt=%04X lba=%012llX dev=%02X %s %u ->", i.command,
                          i.features16(), i.count16(),
                          static_cast<unsigned long long>(i.lba48()), i.device, proto, e.bytes);
    else
        n = std::snprintf(buf, sizeof buf,
                          "ata %02X fea=%02X cnt=%02X lba=%02X:%02X:%02X dev=%02X %s %u ->",
                          i.command, i.features, i.count, i.lbaHigh, i.lbaMid, i.lbaLow, i.device,
                          proto, e.bytes);
    // snprintf returns a negative number on failure; max turns that into an empty string instead
    // of a huge size_t.
    std::string s(buf, size_t(std::max(n, 0)));
    const AtaResult& o = e.out;
    // The three branches keep apart a command that never got to the drive, one that answered with
    // registers and one whose end is known without them.
    if (!o.reached) {
        s += o.timedOut ? " not taken (busy)" : " not sent";
        if (o.errnoValue) s += " errno=" + std::to_string(o.errnoValue);
    } else if (o.regsValid) {
        const TaskFile& r = o.regs;
        if (r.ext)
            n = std::snprintf(buf, sizeof buf, " st=%02X err=%02X cnt=%04X lba=%012llX dev=%02X",
                              r.status, r.error, r.count16(),
                              static_cast<unsigned long long>(r.lba48()), r.device);
        else
            n = std::snprintf(buf, sizeof buf,
                              " st=%02X err=%02X cnt=%02X lba=%02X:%02X:%02X dev=%02X", r.status,
                              r.error, r.count, r.lbaHigh, r.lbaMid, r.lbaLow, r.device);
        s.append(buf, size_t(std::max(n, 0)));
    } else {
        s += o.completed ? " done (no registers)" : " failed (no registers)";
    }
    if (o.timedOut && o.reached) s += " timeout";
    if (o.code != 0) {
        std::snprintf(buf, sizeof buf, " code=%02X", o.code);
        s += buf;
    }
    // elapsed() counts microseconds, so 1234 prints as "1.234 ms".
    std::snprintf(buf, sizeof buf, " %.3f ms", double(o.elapsed().count()) / 1000.0);
    s += buf;
    return s;
}

// ---- the selected drive ----------------------------------------------------

AtaCaps SelectedAtaCaps(const DriveSession& a) {
    return a.ctx.pioMode ? TaskFileCaps(a) : SatCaps(a);
}

namespace {

AtaResult Traced(DriveSession& a, AtaPath& path, const AtaCommand& c) {
    // Without a sink the path runs directly, with no copy of the sink and no trace entry.
    if (!a.ataTrace) return path.execute(c);
    TracingPath traced(path, a.ataTrace);
    return traced.execute(c);
}

// The register LEDs of API mode show what the last pass-through returned.
void Remember(DriveSession& a, const AtaResult& r) {
    // One atomic word carries the whole state, so a reader never pairs one command's error with
    // another's status. Error 04h and status 51h pack as 0451h plus the valid flag; 0 means no
    // registers.
    a.lastApiRegs.store(r.regsValid ? DriveSession::kApiRegsValid | uint32_t(r.regs.error) << 8 | r.regs.status : 0,
                        std::memory_order_relaxed);
    // The callback runs only on the GUI thread; a command from another thread just leaves the
    // stored value to be picked up.
    if (a.onApiRegisters && a.onGuiThread()) a.onApiRegisters();
}

}  // namespace

AtaResult RunAta(DriveSession& a, BlockDevice& dev, const AtaCommand& c) {
    SatPath path(a, dev);
    AtaResult r = Traced(a, path, c);
    Remember(a, r);
    return r;
}

AtaResult RunAta(DriveSession& a, const AtaCommand& c, OpenFailure onOpenFailure) {
    if (a.ctx.pioMode) {
        TaskFilePath path(a);
        return Traced(a, path, c);
    }
    int err = 0;
    // The device is open for this one command only: the handle closes when the function returns.
    DeviceHandle h = OpenPhysicalDrive(a, a.ctx.apiDrive, a.ctx.apiLetter, OpenMode::shared, &err);
    if (!h) {
        if (onOpenFailure == OpenFailure::log) LogEvent(a, UnableToOpenText(a), LogLine::add, LogAlert);
        AtaResult r;
        // Even a failed open is passed to Remember, so the display does not keep showing registers
        // of an earlier command.
        r.errnoValue = err;
        r.code = StatusFromErrno(err);
        Remember(a, r);
        return r;
    }
    return RunAta(a, *h, ForDriveNumber(c, a.ctx.apiDrive));
}

// Defined here so that the header needs no definition of the handle type.
struct AtaSequence::Device {
    DeviceHandle handle;
};

AtaSequence::AtaSequence(DriveSession& a) : a_(a) {}
// Must stay in this file: unique_ptr can only delete Device where the type is complete.
AtaSequence::~AtaSequence() = default;

bool AtaSequence::open() {
    // Calling open() again is harmless, as a device already held is kept.
    if (a_.ctx.pioMode || dev_) return true;
    int err = 0;
    DeviceHandle h = OpenPhysicalDrive(a_, a_.ctx.apiDrive, a_.ctx.apiLetter, OpenMode::shared, &err);
    if (!h) {
        LogEvent(a_, UnableToOpenText(a_), LogLine::add, LogAlert);
        return false;
    }
    dev_ = std::make_unique<Device>(Device{std::move(h)});
    return true;
}

AtaResult AtaSequence::run(const AtaCommand& c) {
    if (a_.ctx.pioMode) return RunAta(a_, c);
    // open() is optional, since the first run() opens the device. While opening fails, each run()
    // tries and logs again.
    if (!dev_ && !open()) {
        AtaResult r;
        r.code = StatusFromErrno(ENODEV);
        Remember(a_, r);
        return r;
    }
    return RunAta(a_, *dev_->handle, ForDriveNumber(c, a_.ctx.apiDrive));
}

bool PassThroughRefused(const DriveSession& a, const AtaResult& r) {
    // ILLEGAL REQUEST about the request itself. An ABORTED COMMAND is the
    // drive's abort, even where the kernel's sense lost its registers.
    return !a.ctx.pioMode && r.reached && !r.completed && !r.regsValid && !r.timedOut &&
           r.sense.valid && r.sense.key == scsi::kIllegalRequest;
}

std::string PassThroughRefusedText(const std::string& command) {
    return "The device does not take " + command + " through ATA pass-through";
}

// The command is taken by value, so the caller's copy stays as built. Drive 3 gets the DEV bit,
// drive 2 does not.
AtaCommand ForDriveNumber(AtaCommand c, uint8_t drive) {
    if (c.regs.command == ata::kIdentifyDevice || c.regs.command == ata::kSmart)
        c.regs.device |= static_cast<uint8_t>((drive & 1) * ata::kDeviceDev1);
    return c;
}

// ---- builders --------------------------------------------------------------

namespace {

AtaCommand Make(uint8_t command, AtaProtocol p, void* data, uint32_t bytes, uint8_t features,
                uint8_t count, uint8_t lbaLow, uint8_t lbaMid, uint8_t lbaHigh) {
    AtaCommand c;
    c.regs.command = command;
    c.regs.features = features;
    c.regs.count = count;
    c.regs.lbaLow = lbaLow;
    c.regs.lbaMid = lbaMid;
    c.regs.lbaHigh = lbaHigh;
    c.regs.device = ata::kDeviceObsolete;
    c.protocol = p;
    c.data = data;
    c.bytes = bytes;
    return c;
}

}  // namespace

AtaCommand NonDataCommand(uint8_t command, uint8_t features, uint8_t count, uint8_t lbaLow,
                          uint8_t lbaMid, uint8_t lbaHigh) {
    return Make(command, AtaProtocol::nonData, nullptr, 0, features, count, lbaLow, lbaMid,
                lbaHigh);
}

AtaCommand DataInCommand(uint8_t command, void* data, uint32_t bytes, uint8_t features,
                         uint8_t count, uint8_t lbaLow, uint8_t lbaMid, uint8_t lbaHigh) {
    return Make(command, AtaProtocol::pioIn, data, bytes, features, count, lbaLow, lbaMid, lbaHigh);
}

AtaCommand DataOutCommand(uint8_t command, const void* data, uint32_t bytes, uint8_t features,
                          uint8_t count, uint8_t lbaLow, uint8_t lbaMid, uint8_t lbaHigh) {
    // The path only reads a data-out buffer.
    return Make(command, AtaProtocol::pioOut, const_cast<void*>(data), bytes, features, count,
                lbaLow, lbaMid, lbaHigh);
}

AtaCommand LbaCommand(uint8_t command28, int64_t lba, uint32_t count, bool ext, void* data,
                      uint32_t bytes) {
    AtaCommand c;
    const auto l = static_cast<uint64_t>(lba);
    c.regs.device = ata::kDeviceObsolete | ata::kDeviceLba;
    if (ext) {
        c.regs.ext = true;
        // The mapping returns 00h for an opcode without a 48-bit form, so ext suits only the media
        // commands.
        c.regs.command = Map48BitCommand(command28);
        c.regs.setLba48(l);
        c.regs.setCount16(static_cast<uint16_t>(count));  // 65536 wraps to 0, as the register does
    } else {
        // The LBA must fit in 28 bits here; callers can test that with FitsLba28 first.
        c.regs.command = command28;
        c.regs.setLba28(static_cast<uint32_t>(l));
        c.regs.count = static_cast<uint8_t>(count);
    }
    // Chosen from the 28-bit opcode, which holds for both forms. Opcodes other than the two
    // transfers, READ VERIFY among them, count as non-data.
    c.protocol = command28 == ata::kReadSectors ? AtaProtocol::pioIn
                 : command28 == ata::kWriteSectors ? AtaProtocol::pioOut
                                     : AtaProtocol::nonData;
    c.data = data;
    c.bytes = bytes;
    return c;
}

AtaCommand LongCommand(uint8_t command, int64_t lba, void* data520) {
    AtaCommand c = LbaCommand(command, lba, 1, false, data520, 520);
    // LbaCommand knows nothing of the LONG opcodes and marks them non-data, so the protocol has to
    // be set afterwards.
    c.protocol = command == ata::kWriteLong ? AtaProtocol::pioOut : AtaProtocol::pioIn;
    // With the default of 512 the port loop would move one short block and leave out the 8 ECC
    // bytes.
    c.blockBytes = 520;
    return c;
}

AtaCommand IdentifyCommand(void* data512) {
    return DataInCommand(ata::kIdentifyDevice, data512, 512, 0x00, 0x01, 0x01);
}

AtaCommand SmartNonData(uint8_t features, uint8_t count, uint8_t lbaLow) {
    return NonDataCommand(ata::kSmart, features, count, lbaLow, ata::kSmartLbaMid,
                          ata::kSmartLbaHigh);
}

AtaCommand SmartDataIn(uint8_t features, void* data512) {
    // The count says how many blocks come: the pass-through takes the
    // transfer length from it.
    return DataInCommand(ata::kSmart, data512, 512, features, 1, 1, ata::kSmartLbaMid,
                         ata::kSmartLbaHigh);
}

}  // namespace tsn
