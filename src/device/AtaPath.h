#pragma once
// The one command path of every ATA command.
//
// A command is an AtaCommand: the registers to write (TaskFile, shared with
// the lab), how its data moves, the caller's buffer and a time-out. An
// AtaPath executes it and answers with an AtaResult that belongs to that call
// alone: whether it reached the drive, the registers that came back (or that
// none did), sense, errno, the time taken and the status code the scan uses.
//
//   TaskFilePath  the IDE task-file ports (PIO mode), with every readiness
//                 wait, DRQ poll and time-out of the port protocol
//   SatPath       ATA PASS-THROUGH (16), falling back to (12), over SG_IO
//                 (API mode); media reads, writes and verifies take the
//                 kernel's block path, which every block device has
//   TracingPath   wraps either and records each command in and out
//
// The lab sits behind both real paths (its IDE channel on the port bus, its
// SAT bridge behind the block device), so every command runs on it too.
// Callers ask capabilities() what the path can do instead of asking which
// mode is on; RunAta() executes one command on the selected drive.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/Sat.h"
#include "platform/TaskFile.h"

namespace tsn {

struct DriveSession;
class BlockDevice;

struct AtaCommand {
    TaskFile regs;  // regs.ext: a 48-bit command (HOB bytes written first)
    AtaProtocol protocol = AtaProtocol::nonData;
    void* data = nullptr;  // the caller's buffer
    uint32_t bytes = 0;    // its length; the PIO protocols move whole blocks of blockBytes
    uint32_t blockBytes = 512;  // 520 for READ/WRITE LONG: the sector and its 8 ECC bytes
    uint32_t timeoutMs = 15000;
    // Read back the output registers even when the command moves data
    // (non-data commands always return them where the path can).
    bool wantRegisters = false;
    // Ports only: return once the last block is written, without waiting for
    // the command to end (SECURITY ERASE UNIT runs on for minutes).
    bool leaveRunning = false;
};

struct AtaResult {
    bool reached = false;    // the command reached the drive
    bool completed = false;  // and the drive finished it without ERR
    bool timedOut = false;   // the drive stayed busy, or the host gave up
    bool regsValid = false;  // `regs` hold what the drive returned
    TaskFile regs;           // output registers (error and status included)
    SenseInfo sense;
    int errnoValue = 0;
    // 0 when done; else the code the scan and the log use: the error
    // register (40h UNCR, 10h IDNF, 04h ABRT ...), or the one the kernel's
    // error stands for. With timedOut: 0, or on the ports the error register
    // a drive still busy shows with ERR.
    uint8_t code = 0;
    // Data blocks the drive took or gave before the end (ports; through the
    // kernel every block goes with the request).
    uint32_t blocksMoved = 0;
    // The call's time on the program's time-stamp counter (ticksPerMs of it
    // to the millisecond); elapsed() converts only when asked, as a block's
    // command costs little more than a division.
    uint64_t ticks = 0;
    uint32_t ticksPerMs = 1;
    bool ok() const { return completed; }
    std::chrono::microseconds elapsed() const {
        const uint64_t perMs = ticksPerMs ? ticksPerMs : 1;
        return std::chrono::microseconds(ticks / perMs * 1000 + ticks % perMs * 1000 / perMs);
    }
};

// What an executing path can do.
struct AtaCaps {
    uint32_t maxSectors = 0;        // largest data transfer per command, in sectors
    bool lba48 = false;             // 48-bit commands
    bool dataOut = false;           // commands that send data to the drive
    bool returnsRegisters = false;  // output registers come back
    bool softReset = false;         // SRST through the device control register
    bool registerPolling = false;   // a command can be timed by polling its status
    bool longSectors = false;       // READ/WRITE LONG (sector plus ECC bytes)
};

class AtaPath {
public:
    virtual ~AtaPath() = default;
    virtual AtaResult execute(const AtaCommand& c) = 0;
    virtual AtaCaps capabilities() const = 0;
    // Pulses a soft reset; false where the path has none.
    virtual bool softReset() { return false; }
};

// The IDE task-file ports of the selected channel and device.
class TaskFilePath final : public AtaPath {
public:
    explicit TaskFilePath(DriveSession& a) : a_(a) {}
    AtaResult execute(const AtaCommand& c) override;
    AtaCaps capabilities() const override;
    bool softReset() override;
    // Writes the registers and the command byte, and nothing else: for the
    // flows that time the command by polling the status themselves.
    void issue(const TaskFile& regs);

private:
    DriveSession& a_;
};

// An open block device. `sectorSize` is the unit of the media commands' count.
class SatPath final : public AtaPath {
public:
    SatPath(DriveSession& a, BlockDevice& dev) : a_(a), dev_(dev) {}
    AtaResult execute(const AtaCommand& c) override;
    AtaCaps capabilities() const override;

private:
    AtaResult media(const AtaCommand& c);
    DriveSession& a_;
    BlockDevice& dev_;
};

// One traced command: the registers in, the result out.
struct AtaTraceEntry {
    TaskFile in;
    AtaProtocol protocol = AtaProtocol::nonData;
    uint32_t bytes = 0;
    AtaResult out;
};
using AtaTraceSink = std::function<void(const AtaTraceEntry&)>;

// One line a command, registers in and out:
// "ata B0 fea=DA cnt=00 lba=C2:4F:00 dev=A0 non-data 0 -> st=50 err=00 cnt=00 lba=C2:4F:00 dev=A0 1.234 ms"
std::string AtaTraceLine(const AtaTraceEntry& e);

// Traces a command issued on the ports past execute(), whose end the caller
// saw through itself (the scan's polled blocks, a captive self-test's start):
// `out` says how it ended, the status register is read now. Nothing without
// a trace sink.
void TraceIssued(DriveSession& a, const AtaCommand& c, uint32_t bytes, AtaResult out, uint64_t ticks);

class TracingPath final : public AtaPath {
public:
    TracingPath(AtaPath& inner, AtaTraceSink sink) : inner_(inner), sink_(std::move(sink)) {}
    AtaResult execute(const AtaCommand& c) override;
    AtaCaps capabilities() const override { return inner_.capabilities(); }
    bool softReset() override { return inner_.softReset(); }

private:
    AtaPath& inner_;
    AtaTraceSink sink_;
};

// What the path of the selected drive can do, without opening anything.
AtaCaps SelectedAtaCaps(const DriveSession& a);

// Executes one command on the selected drive: on the ports in PIO mode, on a
// device opened for the call in API mode ("Unable to open ..." is logged when
// it won't open). Traced when the App has a trace sink.
enum class OpenFailure : uint8_t { log, quiet };
AtaResult RunAta(DriveSession& a, const AtaCommand& c, OpenFailure onOpenFailure = OpenFailure::log);
// The same on an open device (API mode).
AtaResult RunAta(DriveSession& a, BlockDevice& dev, const AtaCommand& c);
// IDENTIFY and SMART carry the drive's position in the device register in API
// mode, as those commands have always named it: an odd drive number is the
// slave. Other commands go out as built.
AtaCommand ForDriveNumber(AtaCommand c, uint8_t drive);

// Commands that belong together on the selected drive (READ NATIVE MAX and
// the SET MAX that must follow it, a security command and its password): in
// API mode one open device carries them all, so nothing of ours comes between.
class AtaSequence {
public:
    explicit AtaSequence(DriveSession& a);
    ~AtaSequence();
    AtaSequence(const AtaSequence&) = delete;
    AtaSequence& operator=(const AtaSequence&) = delete;
    // Opens the device in API mode ("Unable to open ..." logged when it
    // won't); true on the ports.
    bool open();
    AtaResult run(const AtaCommand& c);

private:
    DriveSession& a_;
    struct Device;
    std::unique_ptr<Device> dev_;
};

// API mode: the device or its bridge took the request but refused the ATA
// command itself (ILLEGAL REQUEST, no registers), as opposed to a drive that
// answered with an error.
bool PassThroughRefused(const DriveSession& a, const AtaResult& r);
// "The device does not take <command> through ATA pass-through"
std::string PassThroughRefusedText(const std::string& command);

// Command builders.
// A non-data command with the device register of LBA addressing (A0h).
AtaCommand NonDataCommand(uint8_t command, uint8_t features = 0, uint8_t count = 0,
                          uint8_t lbaLow = 0, uint8_t lbaMid = 0, uint8_t lbaHigh = 0);
// A PIO data-in command reading `bytes` into `data`.
AtaCommand DataInCommand(uint8_t command, void* data, uint32_t bytes, uint8_t features = 0,
                         uint8_t count = 1, uint8_t lbaLow = 0, uint8_t lbaMid = 0,
                         uint8_t lbaHigh = 0);
// A PIO data-out command sending `bytes` from `data`.
AtaCommand DataOutCommand(uint8_t command, const void* data, uint32_t bytes, uint8_t features = 0,
                          uint8_t count = 1, uint8_t lbaLow = 0, uint8_t lbaMid = 0,
                          uint8_t lbaHigh = 0);
// The LBA can be written into a 28-bit command.
inline bool FitsLba28(int64_t lba) { return lba >= 0 && lba <= 0x0FFFFFFF; }
// A media command (READ/WRITE SECTORS, READ VERIFY) of `count` sectors at
// `lba`: the 48-bit opcode when `ext`, the 28-bit one otherwise.
AtaCommand LbaCommand(uint8_t command28, int64_t lba, uint32_t count, bool ext, void* data = nullptr,
                      uint32_t bytes = 0);
// READ LONG (22h) or WRITE LONG (32h) of the one sector at `lba` (28-bit):
// its 512 bytes and the drive's 8 ECC bytes, 520 bytes at `data520`.
AtaCommand LongCommand(uint8_t command, int64_t lba, void* data520);
// IDENTIFY DEVICE into a 512-byte block.
AtaCommand IdentifyCommand(void* data512);
// SMART subcommand `features` (with the B0h command's C24Fh signature).
AtaCommand SmartNonData(uint8_t features, uint8_t count = 0, uint8_t lbaLow = 0);
AtaCommand SmartDataIn(uint8_t features, void* data512);

}  // namespace tsn
