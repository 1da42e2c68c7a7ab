/*
 * Emulates the register side of a two-drive IDE channel: port accesses from the bus become
 * task-file registers, and a command write hands them to the selected drive. Each drive moves
 * through ready, busy, data-in, data-out and reset-held phases. No timer drives this; a port
 * access calls advance, which compares the clock with busyUntil and completes work that is due.
 * Results stay in the unit's outcome until finish copies them into the visible registers. The
 * device and control registers are shared by both drives. Public methods take the mutex, and the
 * private helpers expect it to be held already.
 */
#include "lab/IdeChannel.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace tsn::lab {

namespace {

// Register offsets 0 to 7 follow the base port, so 8 gives the alternate status/device control
// port an index of its own.
constexpr int kAltOffset = 8;
constexpr uint8_t kBusyStatus = ata::kStatusBsy | ata::kStatusDrdy | ata::kStatusDsc;
constexpr uint8_t kDrqStatus = ata::kStatusDrdy | ata::kStatusDsc | ata::kStatusDrq;

}  // namespace

// The bus is kept by reference and the destructor uses it again to unmap, so it must outlive the
// channel.
IdeChannel::IdeChannel(PortBus& bus, uint16_t base, uint16_t alt) : bus_(bus), base_(base), alt_(alt) {
    bus_.map(base_, 8, this);
    bus_.map(alt_, 1, this);
}

IdeChannel::~IdeChannel() {
    bus_.unmap(base_, 8);
    bus_.unmap(alt_, 1);
}

void IdeChannel::attach(int unit, std::shared_ptr<AtaDrive> drive) {
    // The check comes before the lock and before any change, so a bad unit number leaves the
    // channel as it was.
    if (unit < 0 || unit > 1) throw std::invalid_argument("IdeChannel::attach: unit must be 0 or 1");
    std::lock_guard lock(mutex_);
    // Starting from a fresh Unit drops any command or transfer the previous drive had in progress.
    units_[unit] = Unit{};
    units_[unit].drive = std::move(drive);
    loadSignature(units_[unit]);
}

void IdeChannel::powerCycle() {
    std::lock_guard lock(mutex_);
    powerUp();
}

void IdeChannel::setPowered(bool on) {
    std::lock_guard lock(mutex_);
    // Setting the state it already has does nothing, so a drive that is running is not
    // power-cycled by a repeated call.
    if (on == powered_) return;
    powered_ = on;
    if (on) powerUp();
}

bool IdeChannel::powered() const {
    std::lock_guard lock(mutex_);
    return powered_;
}

// Expects the mutex to be held. Clearing device_ selects unit 0 again, and clearing control_ drops
// a held software reset along with the HOB bit.
void IdeChannel::powerUp() {
    device_ = 0;
    control_ = 0;
    for (Unit& u : units_) {
        if (!u.drive) continue;
        u.drive->powerCycle();
        loadSignature(u);
    }
}

std::shared_ptr<AtaDrive> IdeChannel::drive(int unit) const {
    std::lock_guard lock(mutex_);
    return units_.at(unit).drive;
}

// The replacement clock is called with the mutex held, from inside port accesses, so it must not
// call back into this channel.
IdeChannel::Clock::time_point IdeChannel::now() const { return clock_ ? clock_() : Clock::now(); }

// Maps a port to its register offset, or -1 when the port belongs to neither range; callers rely
// on -1 to skip the stray bytes of wide accesses.
int IdeChannel::offsetOf(uint16_t port) const {
    if (port == alt_) return kAltOffset;
    if (port >= base_ && port < base_ + 8) return port - base_;
    return -1;
}

// Null means no drive at the selected position or no power, so callers need no separate power
// check.
IdeChannel::Unit* IdeChannel::selected() {
    Unit& u = units_[(device_ & ata::kDeviceDev1) ? 1 : 0];
    return u.drive && powered_ ? &u : nullptr;
}

IdeChannel::Unit* IdeChannel::present() {
    if (!powered_) return nullptr;
    for (Unit& u : units_)
        if (u.drive) return &u;
    return nullptr;
}

bool IdeChannel::anyPresent() const { return powered_ && (units_[0].drive || units_[1].drive); }

// Harmless to call repeatedly: it acts only on a busy unit whose time has come. A read command
// with data goes to the transfer phase first, and its final status appears only once finish runs
// after the last word.
void IdeChannel::advance(Unit& u) {
    if (u.phase != Phase::busy || now() < u.busyUntil) return;
    if (u.afterBusy == Phase::dataIn)
        u.phase = Phase::dataIn;
    else
        finish(u);
}

void IdeChannel::finish(Unit& u) {
    // After a reset the outcome still belongs to an earlier command, so the signature is loaded in
    // its place.
    if (u.resetting) {
        loadSignature(u);
        return;
    }
    const TaskFile& r = u.outcome.regs;
    u.cur[2] = r.count;
    u.cur[3] = r.lbaLow;
    u.cur[4] = r.lbaMid;
    u.cur[5] = r.lbaHigh;
    u.prev[2] = r.countHob;
    u.prev[3] = r.lbaLowHob;
    u.prev[4] = r.lbaMidHob;
    u.prev[5] = r.lbaHighHob;
    // A 28-bit address reported back lands in the device register's low bits.
    if (&u == selected()) device_ = static_cast<uint8_t>((device_ & 0xF0) | (r.device & 0x0F));
    u.error = u.outcome.error;
    u.status = u.outcome.status;
    u.phase = Phase::ready;
    u.buffer.clear();
    u.pos = u.end = 0;
}

// The registers a drive shows after power-on or a reset.
void IdeChannel::loadSignature(Unit& u) {
    // Indexed by register offset: count and LBA low are 1, LBA mid and high are 0, the signature
    // by which a host recognises an ATA disk rather than a packet device.
    u.cur = {0, 0, 0x01, 0x01, 0x00, 0x00};
    u.prev = {};
    u.error = ata::kDiagnosticPassed;
    u.status = ata::kStatusDrdy | ata::kStatusDsc;
    u.phase = Phase::ready;
    u.resetting = false;
    u.buffer.clear();
    u.pos = u.end = 0;
}

uint8_t IdeChannel::readByte(int offset) {
    const bool isStatus = offset == 7 || offset == kAltOffset;
    // The forced value comes before the presence check, so it is returned even with no drive
    // attached or the power off.
    if (isStatus && forced_) return *forced_;
    // With nothing to drive the bus, reads give all ones, as on a floating bus.
    if (!anyPresent()) return 0xFF;
    if (offset == 6) return device_;
    if (isStatus) {
        Unit* u = selected();
        if (u == nullptr) return 0x00;  // the present drive answers for the missing one
        advance(*u);
        switch (u->phase) {
        case Phase::ready: return u->status;
        // During a reset only BSY is shown; an ordinary command keeps the ready and seek-complete
        // bits set beside it.
        case Phase::busy: return u->resetting ? ata::kStatusBsy : kBusyStatus;
        case Phase::dataIn:
        case Phase::dataOut: return kDrqStatus;
        case Phase::resetHeld: return ata::kStatusBsy;
        }
        return 0xFF;
    }
    Unit* u = selected();
    // If the selected drive is missing, the other one supplies these registers. It cannot be null
    // here, because anyPresent has already been checked.
    if (u == nullptr) u = present();
    advance(*u);
    if (offset == 1) return u->error;
    return (control_ & ata::kControlHob) ? u->prev[offset] : u->cur[offset];
}

void IdeChannel::writeByte(int offset, uint8_t value) {
    last_[offset] = value;
    if (logging_ && offset != 0) log_.emplace_back(static_cast<uint16_t>(offset == kAltOffset ? alt_ : base_ + offset), value);
    if (offset == kAltOffset) {
        setDeviceControl(value);
        return;
    }
    // Any write to a command block register turns HOB off, so later reads return the current bytes
    // until the host sets the bit again.
    control_ &= static_cast<uint8_t>(~ata::kControlHob);
    if (offset == 6) {
        device_ = value;
        return;
    }
    if (offset == 7) {
        Unit* u = selected();
        if (u == nullptr) return;
        advance(*u);
        // A command written while the drive is busy or held in reset is dropped, not queued.
        if (u->phase != Phase::busy && u->phase != Phase::resetHeld) startCommand(*u, value);
        return;
    }
    // Both drives latch these registers whichever is selected. Each keeps two bytes per register
    // for 48-bit commands: writing 0x01 and then 0x00 to the count leaves prev 0x01 and cur 0x00,
    // a count of 256.
    for (Unit& u : units_) {
        if (!u.drive) continue;
        advance(u);
        if (u.phase == Phase::busy || u.phase == Phase::resetHeld) continue;
        u.prev[offset] = u.cur[offset];
        u.cur[offset] = value;
    }
}

void IdeChannel::startCommand(Unit& u, uint8_t opcode) {
    TaskFile tf;
    tf.features = u.cur[1];
    tf.count = u.cur[2];
    tf.lbaLow = u.cur[3];
    tf.lbaMid = u.cur[4];
    tf.lbaHigh = u.cur[5];
    tf.featuresHob = u.prev[1];
    tf.countHob = u.prev[2];
    tf.lbaLowHob = u.prev[3];
    tf.lbaMidHob = u.prev[4];
    tf.lbaHighHob = u.prev[5];
    tf.device = device_;
    tf.command = opcode;

    const DataPhase phase = u.drive->dataPhase(tf);
    u.command = tf;
    u.buffer.assign(phase.bytes(), 0);
    u.pos = 0;
    u.resetting = false;
    // A write command cannot run until its data is here, so only the task file is saved;
    // writeDataWord executes it after the last word. With zero sectors there is nothing to wait
    // for and it runs at once.
    if (phase.protocol == AtaProtocol::pioOut && phase.sectors > 0) {
        u.end = phase.bytes();
        u.phase = Phase::dataOut;
        return;
    }
    u.outcome = u.drive->execute(tf, u.buffer);
    // Only sectors that were really read are offered. If sectorsDone is 2 of 8 with 512-byte
    // blocks, end is 1024: the host drains 1024 bytes and then sees the outcome's error and
    // status.
    u.end = phase.protocol == AtaProtocol::pioIn ? static_cast<size_t>(u.outcome.sectorsDone) * phase.blockBytes : 0;
    u.phase = Phase::busy;
    u.afterBusy = u.end > 0 ? Phase::dataIn : Phase::ready;
    u.busyUntil = now() + u.outcome.latency;
    // Lets a command with zero latency complete within the same port write.
    advance(u);
}

void IdeChannel::setDeviceControl(uint8_t value) {
    const uint8_t old = control_;
    control_ = value;
    // Acts on edges of SRST. Setting it parks the drives in resetHeld, which advance never leaves;
    // clearing it starts the timed reset. Rewriting the register with SRST still set changes
    // nothing in the drives.
    if ((value & ata::kControlSrst) && !(old & ata::kControlSrst)) {
        device_ = 0;
        for (Unit& u : units_) {
            if (!u.drive) continue;
            u.phase = Phase::resetHeld;
            u.buffer.clear();
            u.pos = u.end = 0;
        }
    } else if (!(value & ata::kControlSrst) && (old & ata::kControlSrst)) {
        for (Unit& u : units_) {
            if (!u.drive) continue;
            u.drive->softReset();
            u.phase = Phase::busy;
            u.afterBusy = Phase::ready;
            u.resetting = true;
            u.busyUntil = now() + u.drive->resetTime();
        }
    }
}

uint16_t IdeChannel::readDataWord() {
    Unit* u = selected();
    if (u == nullptr) return 0xFFFF;
    advance(*u);
    if (u->phase != Phase::dataIn) return 0xFFFF;
    const uint16_t w = static_cast<uint16_t>(u->buffer[u->pos] | (u->buffer[u->pos + 1] << 8));
    u->pos += 2;
    // Taking the last word ends the command and publishes its final registers; further reads
    // return 0xFFFF.
    if (u->pos >= u->end) finish(*u);
    return w;
}

void IdeChannel::writeDataWord(uint16_t w) {
    uint8_t bytes[2] = {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8)};
    Unit* u = selected();
    if (u == nullptr) return;
    advance(*u);
    if (u->phase != Phase::dataOut) return;
    std::memcpy(&u->buffer[u->pos], bytes, 2);
    u->pos += 2;
    if (u->pos < u->end) return;
    // Last word: the drive now writes the media and stays busy meanwhile.
    u->outcome = u->drive->execute(u->command, u->buffer);
    u->phase = Phase::busy;
    u->afterBusy = Phase::ready;
    u->busyUntil = now() + u->outcome.latency;
    advance(*u);
}

uint32_t IdeChannel::read(uint16_t port, int width) {
    std::lock_guard lock(mutex_);
    const int offset = offsetOf(port);
    if (offset == 0) {
        // An empty channel returns all ones at the width of the access.
        if (!anyPresent()) return width == 4 ? 0xFFFFFFFFu : width == 2 ? 0xFFFFu : 0xFFu;
        const uint32_t lo = readDataWord();
        if (width == 1) return lo & 0xFF;
        if (width == 2) return lo;
        // A 32-bit read takes two words from the buffer, the first in the low half.
        return lo | (static_cast<uint32_t>(readDataWord()) << 16);
    }
    uint32_t value = 0;
    for (int b = 0; b < width; ++b) {
        const int o = offsetOf(static_cast<uint16_t>(port + b));
        // Wide accesses spread over consecutive ports, low byte first: a 16-bit read at base + 1
        // gives the error register below and the count above. Bytes outside the channel read as
        // 0xFF.
        const uint8_t v = o > 0 ? readByte(o) : 0xFF;
        value |= static_cast<uint32_t>(v) << (8 * b);
    }
    return value;
}

void IdeChannel::write(uint16_t port, int width, uint32_t value) {
    std::lock_guard lock(mutex_);
    const int offset = offsetOf(port);
    if (offset == 0) {
        last_[0] = static_cast<uint8_t>(value);
        writeDataWord(static_cast<uint16_t>(value));
        if (width == 4) writeDataWord(static_cast<uint16_t>(value >> 16));
        return;
    }
    for (int b = 0; b < width; ++b) {
        const int o = offsetOf(static_cast<uint16_t>(port + b));
        if (o > 0) writeByte(o, static_cast<uint8_t>(value >> (8 * b)));
    }
}

void IdeChannel::readString(uint16_t port, int width, void* dst, size_t count) {
    // Other ports go to the base class before the lock is taken, because read() locks the same
    // mutex.
    if (offsetOf(port) != 0) return PortDevice::readString(port, width, dst, count);
    std::lock_guard lock(mutex_);
    auto* out = static_cast<uint8_t*>(dst);
    size_t left = count * static_cast<size_t>(width);
    // Whole blocks at a time: a read scan moves gigabytes through here.
    while (left > 0) {
        Unit* u = selected();
        if (u != nullptr) advance(*u);
        if (u == nullptr || u->phase != Phase::dataIn) {
            // Fills what the drive cannot supply: asking for 1024 bytes with 512 left gives 512
            // bytes of data and 512 of 0xFF.
            std::memset(out, 0xFF, left);
            return;
        }
        const size_t n = std::min(left, u->end - u->pos);
        std::memcpy(out, &u->buffer[u->pos], n);
        u->pos += n;
        out += n;
        left -= n;
        if (u->pos >= u->end) finish(*u);
    }
}

void IdeChannel::writeString(uint16_t port, int width, const void* src, size_t count) {
    if (offsetOf(port) != 0) return PortDevice::writeString(port, width, src, count);
    std::lock_guard lock(mutex_);
    const auto* in = static_cast<const uint8_t*>(src);
    size_t left = count * static_cast<size_t>(width);
    while (left > 0) {
        Unit* u = selected();
        if (u != nullptr) advance(*u);
        if (u == nullptr || u->phase != Phase::dataOut) return;
        // Copy up to the last word, then let writeDataWord run the command.
        const size_t room = u->end - u->pos;
        // Holds back the final word when the block will be completed. With 512 bytes of room and
        // 512 or more left, 510 are copied here and writeDataWord takes the last two, which
        // triggers execute. With 400 left, all 400 are copied and the drive keeps waiting.
        const size_t n = std::min(left, room) - (left >= room ? 2 : 0);
        std::memcpy(&u->buffer[u->pos], in, n);
        u->pos += n;
        in += n;
        left -= n;
        if (left >= 2 && u->pos + 2 == u->end) {
            writeDataWord(static_cast<uint16_t>(in[0] | (in[1] << 8)));
            in += 2;
            left -= 2;
        }
    }
}

void IdeChannel::forceStatus(std::optional<uint8_t> value) {
    std::lock_guard lock(mutex_);
    // An empty optional restores the real status.
    forced_ = value;
}

void IdeChannel::setClock(std::function<Clock::time_point()> now) {
    std::lock_guard lock(mutex_);
    clock_ = std::move(now);
}

void IdeChannel::setWriteLog(bool enabled) {
    std::lock_guard lock(mutex_);
    logging_ = enabled;
}

std::vector<std::pair<uint16_t, uint8_t>> IdeChannel::writeLog() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, so the caller can go through it while port writes continue.
    return log_;
}

void IdeChannel::clearWriteLog() {
    std::lock_guard lock(mutex_);
    log_.clear();
}

std::optional<uint8_t> IdeChannel::lastWrite(int offset) const {
    std::lock_guard lock(mutex_);
    // Recorded whether or not logging is on; offset 8 is the device control port, and an offset
    // out of range throws.
    return last_.at(offset);
}

uint8_t IdeChannel::deviceControl() const {
    std::lock_guard lock(mutex_);
    return control_;
}

}  // namespace tsn::lab
