#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "lab/AtaDrive.h"
#include "lab/PortBus.h"

namespace tsn::lab {

// One IDE channel: the task-file ports base+0..7 and the control port alt,
// with up to two drives (0 master, 1 slave) behind them.
//
// Timing is real time and evaluated lazily: writing a command computes when
// the drive will be done, and every port access compares the clock with that
// instant. No threads run in the background.
//
// Bus behaviour that a program can observe:
//  - No drive attached: every port floats (bytes read FFh, data FFFFh).
//  - One drive, the other selected: the present drive answers for the
//    missing one. Status and alternate status read 00h, the other registers
//    read the present drive's copies (writes are echoed), commands are
//    ignored and the data port reads FFFFh.
//  - While a drive is busy (BSY) it ignores writes to its registers and
//    commands; the device register and device control always latch.
//  - Status: D0h while a command runs, 80h during a reset, 58h when a data
//    block is ready (DRQ), 50h when done, 51h with the error register set
//    after a failure.
//  - PIO data in: all of the command's modelled time comes before the first
//    DRQ; further sectors follow at once. A data block is 256 words, 260 for
//    READ LONG and WRITE LONG (the sector and its ECC bytes). PIO data out: DRQ comes at once,
//    the drive is busy for the write time after the last word.
//  - Registers 1..5 keep the previous byte (HOB); device control bit 7
//    selects it for reading; writing any task-file register clears that bit.
//  - Wider accesses to byte registers are split into bytes of consecutive ports.
class IdeChannel : public PortDevice {
public:
    using Clock = std::chrono::steady_clock;

    IdeChannel(PortBus& bus, uint16_t base, uint16_t alt);
    ~IdeChannel() override;
    IdeChannel(const IdeChannel&) = delete;
    IdeChannel& operator=(const IdeChannel&) = delete;

    void attach(int unit, std::shared_ptr<AtaDrive> drive);
    // Power off and on: a command in progress is lost, every drive comes up
    // ready with its signature in the registers.
    void powerCycle();
    // The drives' supply (an external adapter): off, the channel floats as if
    // no drive were attached and a command in progress is lost; on again,
    // every drive comes up as after a power cycle.
    void setPowered(bool on);
    bool powered() const;
    std::shared_ptr<AtaDrive> drive(int unit) const;
    uint16_t base() const { return base_; }
    uint16_t alt() const { return alt_; }

    uint32_t read(uint16_t port, int width) override;
    void write(uint16_t port, int width, uint32_t value) override;
    void readString(uint16_t port, int width, void* dst, size_t count) override;
    void writeString(uint16_t port, int width, const void* src, size_t count) override;

    // Test hooks.
    // Status and alternate status read this value instead of the drive's.
    void forceStatus(std::optional<uint8_t> value);
    // Replaces the clock (nullptr restores steady_clock).
    void setClock(std::function<Clock::time_point()> now);
    // Records byte writes to every port but the data port, in order.
    void setWriteLog(bool enabled);
    std::vector<std::pair<uint16_t, uint8_t>> writeLog() const;
    void clearWriteLog();
    // Last byte written to base+offset (offset 0..7) or to alt (offset 8).
    std::optional<uint8_t> lastWrite(int offset) const;
    uint8_t deviceControl() const;

private:
    enum class Phase : uint8_t { ready, busy, dataIn, dataOut, resetHeld };

    struct Unit {
        std::shared_ptr<AtaDrive> drive;
        // Index 1..5: features, count, LBA low, mid, high.
        std::array<uint8_t, 6> cur{};
        std::array<uint8_t, 6> prev{};
        uint8_t error = ata::kDiagnosticPassed;
        uint8_t status = ata::kStatusDrdy | ata::kStatusDsc;
        Phase phase = Phase::ready;
        Phase afterBusy = Phase::ready;
        Clock::time_point busyUntil{};
        bool resetting = false;
        TaskFile command;     // the command in progress
        AtaOutcome outcome;   // applied when it ends
        std::vector<uint8_t> buffer;
        size_t pos = 0;
        size_t end = 0;
    };

    Clock::time_point now() const;
    void powerUp();
    void advance(Unit& u);
    void finish(Unit& u);
    void loadSignature(Unit& u);
    Unit* selected();
    Unit* present();
    bool anyPresent() const;
    uint8_t readByte(int offset);
    void writeByte(int offset, uint8_t value);
    void startCommand(Unit& u, uint8_t opcode);
    void setDeviceControl(uint8_t value);
    uint16_t readDataWord();
    void writeDataWord(uint16_t w);
    int offsetOf(uint16_t port) const;

    PortBus& bus_;
    const uint16_t base_;
    const uint16_t alt_;
    mutable std::mutex mutex_;
    std::array<Unit, 2> units_;
    bool powered_ = true;
    uint8_t device_ = 0;         // device/head register, seen by both drives
    uint8_t control_ = 0;        // device control
    std::optional<uint8_t> forced_;
    std::function<Clock::time_point()> clock_;
    bool logging_ = false;
    std::vector<std::pair<uint16_t, uint8_t>> log_;
    std::array<std::optional<uint8_t>, 9> last_{};
};

}  // namespace tsn::lab
