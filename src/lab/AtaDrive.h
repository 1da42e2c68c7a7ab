#pragma once
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <memory>
#include <span>
#include <vector>

#include "lab/DriveProfile.h"
#include "protocol/Ata.h"
#include "platform/TaskFile.h"
#include "lab/IdentifyBlock.h"
#include "lab/SmartModel.h"

namespace tsn::lab {

inline constexpr size_t kSectorSize = 512;
// READ LONG and WRITE LONG move a sector's data followed by its ECC bytes.
inline constexpr size_t kEccSize = 8;
inline constexpr size_t kLongSectorSize = kSectorSize + kEccSize;

// The data a command will move: sectors × blockBytes in the protocol's
// direction. A command that will fail before any data (unknown opcode,
// address out of range) has no data phase.
struct DataPhase {
    AtaProtocol protocol = AtaProtocol::nonData;
    uint32_t sectors = 0;
    uint32_t blockBytes = kSectorSize;  // kLongSectorSize for READ/WRITE LONG
    size_t bytes() const { return static_cast<size_t>(sectors) * blockBytes; }
};

// The lab's ECC of a sector's data: a CRC-64 (all-ones start, no final
// xor), so that no sector of zeros or ones has all-zero ECC. Little-endian,
// as READ LONG returns it.
std::array<uint8_t, kEccSize> SectorEcc(std::span<const uint8_t, kSectorSize> data);

struct AtaOutcome {
    TaskFile regs;                          // registers after the command (command byte unused)
    uint8_t status = ata::kStatusDrdy | ata::kStatusDsc;
    uint8_t error = 0;
    std::chrono::nanoseconds latency{0};    // how long the drive stays busy
    uint32_t sectorsDone = 0;               // data blocks moved before the end (or the error)
    bool ok() const { return (status & ata::kStatusErr) == 0; }
};

class AtaDrive;
struct CommandCall;

// One row of the command table.
struct CommandInfo {
    uint8_t first;  // opcode range (most rows hold one opcode)
    uint8_t last;
    const char* name;
    AtaProtocol protocol;
    bool ext;       // 48-bit command: only on drives with LBA48
    bool media;     // needs the platters: a stopped spindle spins up for it
    void (*run)(AtaDrive&, CommandCall&);
    uint32_t blockBytes = kSectorSize;  // bytes per data block
};

// nullptr for opcodes the drive does not implement (they abort).
const CommandInfo* FindCommand(uint8_t opcode);

// The ATA command core of a virtual drive: identity, capacity, sparse media,
// defects and the latency model. Front ends (the IDE channel, a pass-through
// bridge) hand it a task file and a buffer and play the data phases and the
// busy time themselves. Thread-safe: every public call takes the drive's lock.
class AtaDrive {
public:
    explicit AtaDrive(DriveProfile profile);

    const DriveProfile& profile() const { return profile_; }
    int64_t capacity() const;   // user-addressable sectors
    int64_t nativeMax() const;  // highest native LBA
    IdentifyBlock identify() const;

    DataPhase dataPhase(const TaskFile& in) const;
    // Runs one command. data must hold dataPhase(in).bytes(): it receives
    // data-in sectors and supplies data-out sectors. A smaller buffer is a
    // programming error (std::invalid_argument).
    AtaOutcome execute(const TaskFile& in, std::span<uint8_t> data);

    // What a software reset does to the drive itself, and how long it takes.
    void softReset();
    // Power off and on: a volatile max address is lost (a permanent one
    // stays), SET MAX is allowed again, the spindle runs, and the settings
    // SET FEATURES changed go back to their power-on values. A drive with a
    // user password comes up locked, unfrozen, with five unlock attempts; an
    // erase still running is lost. SMART counts the power cycle.
    void powerCycle();
    // Time SECURITY ERASE UNIT takes at latency scale 1.
    std::chrono::milliseconds securityEraseTime() const;
    std::chrono::nanoseconds resetTime() const;

    // Multiplies every modelled time (1 = real time, 0 = instant).
    void setLatencyScale(double scale);
    double latencyScale() const;

    // Multiplies every SMART time: self-tests, off-line collection, heating
    // and cooling, power-on hours (1 = real time; tests use tiny values).
    // Kept apart from the latency scale so that an instant drive can still
    // show a self-test in progress.
    void setSmartTimeScale(double scale);
    double smartTimeScale() const;
    // SMART state now, bypassing commands (and the enabled state).
    SmartDataBlock smartData();
    int temperature();
    // Test hook: the drive has this temperature now (1 to 127 °C; attribute
    // 194's raw byte 0 and its lowest/highest follow). Heating under load
    // and settling back to the start temperature go on from it.
    void setTemperature(int celsius);
    // Test hook: replaces steady_clock for the drive's clock: SMART time and
    // the spindle's rotation (nullptr restores it).
    void setClock(std::function<std::chrono::steady_clock::time_point()> now);

    // Media rate in MB/s at an LBA, zones and dips included.
    double mediaRate(int64_t lba) const;
    int64_t headPosition() const;
    // STANDBY stopped the spindle and no media command has started it since.
    bool spindleStopped() const;

    // Direct media access, bypassing commands, latency and defects.
    std::array<uint8_t, kSectorSize> peekSector(int64_t lba) const;
    void pokeSector(int64_t lba, std::span<const uint8_t, kSectorSize> data);
    int64_t storedSectors() const;  // sectors holding anything but zeros
    size_t mediaExtents() const;    // runs of equal sectors actually kept
    bool isUnreadable(int64_t lba) const;
    void markUnreadable(int64_t first, int64_t last);

    // Commands as the drive modelled them, for holding what a program
    // measured against the time the drive really took.
    struct CommandRecord {
        uint8_t command = 0;
        int64_t lba = 0;        // as the command addressed it
        uint32_t sectors = 0;
        std::chrono::nanoseconds latency{0};  // busy time given to the front end
    };
    // Starts (with an empty log) or stops recording every executed command;
    // the log stays readable after the stop.
    void setCommandLog(bool enabled);
    std::vector<CommandRecord> commandLog() const;

private:
    friend struct Commands;
    friend struct LabStateAccess;  // saves and restores the drive between runs
    using RangeSet = LbaRanges;

    struct Span {
        int64_t lba = 0;
        uint32_t count = 0;
        bool valid = false;
    };

    Span resolve(const TaskFile& in, bool ext) const;
    double seekMs(int64_t target) const;
    double transferMs(int64_t lba, int64_t count) const;
    double slowMs(int64_t lba, int64_t count) const;
    double busyMs(int64_t lba, int64_t count) const;
    double rateAt(int64_t lba) const;
    void storeSectors(int64_t lba, int64_t count, const uint8_t* src);
    // Host data onto the media: distort ranges change what is stored.
    void storeWritten(int64_t lba, int64_t count, const uint8_t* src);
    // A write of [lba, lba+count): stores it and makes the sectors readable.
    void writeMedia(int64_t lba, int64_t count, const uint8_t* src);
    void loadSector(int64_t lba, uint8_t* dst) const;
    // When a read that continues the last one completes.
    std::chrono::steady_clock::time_point onRotationGrid(std::chrono::steady_clock::time_point start,
                                                         std::chrono::nanoseconds latency) const;
    void splitMediaAt(int64_t lba);
    IdentifyBlock buildIdentify() const;
    std::chrono::steady_clock::time_point now() const;
    // Power-on values of what SET FEATURES can change.
    void powerOnSettings();
    // Whether a security command is refused before its data phase.
    bool securityRefused(uint8_t opcode) const;
    // SECURITY ERASE UNIT time in 2-minute units, as IDENTIFY shows it.
    int eraseUnits() const;
    double eraseMs() const;
    void eraseUserArea();

    mutable std::mutex mutex_;
    DriveProfile profile_;
    int64_t capacity_ = 0;
    int64_t nativeCount_ = 0;
    // Host protected area: the user capacity a power cycle returns to (the
    // last permanent SET MAX), which form set the current and the permanent
    // max (28- and 48-bit may not mix while an area exists), and whether a
    // permanent SET MAX has locked the max until the next power cycle.
    int64_t powerOnCount_ = 0;
    bool maxByExt_ = false;
    bool powerOnMaxByExt_ = false;
    bool setMaxLocked_ = false;
    // The last command that completed without error (0 after a failure):
    // SET MAX must follow READ NATIVE MAX directly.
    uint8_t prevCommand_ = 0;
    // Security (SEC1 no password .. SEC6 unlocked and frozen).
    using Password = std::array<uint8_t, 32>;
    struct Security {
        bool enabled = false;   // a user password is set
        bool locked = false;
        bool frozen = false;
        bool maximum = false;   // level maximum: the master password only erases
        int attemptsLeft = 5;   // wrong passwords left before the count expires
        Password user{};
        Password master{};
        uint16_t masterId = 0xFFFE;
    };
    Security sec_;
    int64_t head_ = 0;
    double scale_ = 1.0;
    int udmaSelected_ = -1;   // selected Ultra DMA mode, -1 none
    int mwdmaSelected_ = -1;  // selected multiword DMA mode, -1 none
    bool standby_ = false;    // spindle stopped
    bool writeCacheOn_ = true;  // SET FEATURES 02h/82h, when the profile offers it
    bool lookAheadOn_ = true;   // SET FEATURES AAh/55h, likewise
    // Acoustic management (SET FEATURES 42h/C2h): quieter levels seek slower.
    bool aamOn_ = true;
    uint8_t aamLevel_ = 0xFE;
    // End of the last read or verify (the LBA after it, -1 when another media
    // command has moved the head since) and the instant it completed: without
    // look-ahead the next sector has to come round under the head again.
    int64_t readEnd_ = -1;
    std::chrono::steady_clock::time_point readDone_{};
    // Media as runs of identical sectors (first LBA → run), so that filling
    // the whole drive with one pattern costs one run. Zero sectors are not kept.
    using Sector = std::array<uint8_t, kSectorSize>;
    struct Extent {
        int64_t last;
        std::shared_ptr<const Sector> data;
    };
    std::map<int64_t, Extent> media_;
    struct EraseUndo {
        std::map<int64_t, Extent> media;
        Security security;
        std::chrono::steady_clock::time_point due{};
    };
    // An erase takes effect at once; until its time is up a power cycle
    // puts the media and the security state back, as if it had not run.
    std::optional<EraseUndo> eraseUndo_;
    RangeSet unc_;    // every unreadable sector, whatever made it so
    RangeSet hard_;   // unreadable sectors a write cannot repair (also in unc_)
    RangeSet idnf_;
    // Sectors WRITE LONG left unreadable, with the ECC it wrote (also in
    // unc_): an ordinary write gives them good ECC, without a reallocation.
    std::map<int64_t, std::array<uint8_t, kEccSize>> longEcc_;
    std::function<std::chrono::steady_clock::time_point()> clock_;
    SmartModel smart_;
    bool commandLogOn_ = false;
    std::vector<CommandRecord> commandLog_;
};

}  // namespace tsn::lab
