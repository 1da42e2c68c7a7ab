/*
 * Translates SCSI requests into ATA task files, runs them on the drive and turns the outcome back
 * into SCSI status and sense. Pass-through requests go from handle, which unpacks the CDB, to
 * passThrough, which checks them before the drive runs anything; verify, transfer and startStop
 * build their own task files. The drive returns at once with a modelled latency, and the time is
 * slept out here. For that, each path calls waitIdle before its first command and spend
 * afterwards, and the two share busyUntil_ under busyMutex_.
 */
#include "lab/SatBridge.h"

#include <algorithm>
#include <cerrno>
#include <thread>

namespace tsn::lab {

namespace {

using Clock = std::chrono::steady_clock;

// byDir stands for protocols that leave the direction to T_DIR; passThrough resolves it to in or
// out before any other check uses it.
enum class Transfer : uint8_t { refused, none, in, out, byDir };

// ATA PASS-THROUGH protocol field → how data moves.
constexpr Transfer kProtocols[16] = {
    Transfer::refused,  // 0 hardware reset
    Transfer::refused,  // 1 software reset
    Transfer::refused,  // 2 reserved
    Transfer::none,     // 3 non-data
    Transfer::in,       // 4 PIO data-in
    Transfer::out,      // 5 PIO data-out
    Transfer::byDir,    // 6 DMA
    Transfer::refused,  // 7 DMA queued
    Transfer::refused,  // 8 device diagnostic
    Transfer::refused,  // 9 device reset
    Transfer::byDir,    // 10 UDMA data-in
    Transfer::byDir,    // 11 UDMA data-out
    Transfer::refused,  // 12 NCQ
    Transfer::refused,  // 13 reserved
    Transfer::refused,  // 14 reserved
    Transfer::refused,  // 15 return response information
};

struct SenseCode {
    uint8_t key, asc, ascq;
};

// ATA error → sense, the way libata translates it. Error register rows come
// first; the first row whose bits are all set wins. Without a match the
// status register decides (busy, device fault, corrected data), and the rest
// is ABORTED COMMAND without a code.
struct ErrorRow {
    uint8_t bits;
    SenseCode sense;
};
// Order matters where several bits are set: UNC with IDNF matches the IDNF row first and gives
// ILLEGAL REQUEST, although the UNC row would fit too. Combined rows must stay above the
// single-bit rows they contain, or they would never be reached.
constexpr ErrorRow kAtaErrorSense[] = {
    {ata::kErrIcrc | ata::kErrUnc | ata::kErrIdnf | ata::kErrAmnf,
     {scsi::kAbortedCommand, 0x00, 0x00}},  // device busy
    {ata::kErrIcrc | ata::kErrUnc | ata::kErrIdnf, {scsi::kAbortedCommand, 0x00, 0x00}},
    {ata::kErrUnc | ata::kErrMc | ata::kErrAmnf, {scsi::kHardwareError, 0x00, 0x00}},  // device fault
    {ata::kErrIcrc | ata::kErrAbrt, {scsi::kAbortedCommand, 0x47, 0x00}},  // interface CRC error
    {ata::kErrMc | ata::kErrIdnf | ata::kErrAbrt | ata::kErrTk0nf | ata::kErrAmnf,
     {scsi::kNotReady, 0x04, 0x00}},  // unit offline
    {ata::kErrMcr | ata::kErrAmnf, {scsi::kNotReady, 0x04, 0x00}},
    {ata::kErrAmnf, {scsi::kMediumError, 0x13, 0x00}},   // address mark not found
    {ata::kErrTk0nf, {scsi::kHardwareError, 0x00, 0x00}},  // track 0 not found
    {ata::kErrMcr, {scsi::kNotReady, 0x04, 0x00}},       // media change request
    {ata::kErrIdnf, {scsi::kIllegalRequest, scsi::kAscLbaOutOfRange, 0x00}},
    {ata::kErrMc, {scsi::kUnitAttention, 0x28, 0x00}},   // medium may have changed
    {ata::kErrUnc, {scsi::kMediumError, 0x11, 0x04}},    // unrecovered read error
    {ata::kErrBbk, {scsi::kMediumError, 0x11, 0x04}},    // block marked bad
};
struct StatusRow {
    uint8_t bit;
    SenseCode sense;
};
constexpr StatusRow kAtaStatusSense[] = {
    {ata::kStatusBsy, {scsi::kAbortedCommand, 0x00, 0x00}},
    {ata::kStatusDf, {scsi::kHardwareError, 0x44, 0x00}},     // internal target failure
    {ata::kStatusCorr, {scsi::kRecoveredError, 0x00, 0x00}},  // corrected data
};

// Expects the outcome of a failed command. An error register with ABRT alone matches no row, so
// with no deciding status bit it falls through to the last line.
SenseCode AtaErrorSense(uint8_t status, uint8_t error) {
    if ((status & ata::kStatusBsy) == 0)  // with BSY the error register means nothing
        for (const ErrorRow& row : kAtaErrorSense)
            if ((error & row.bits) == row.bits) return row.sense;
    for (const StatusRow& row : kAtaStatusSense)
        if (status & row.bit) return row.sense;
    return {scsi::kAbortedCommand, 0x00, 0x00};
}

void PutDescriptorSense(SgResult& result, SenseCode code, const AtaOutcome& out, bool extend) {
    const TaskFile& r = out.regs;
    AtaDescriptorSense s{};
    s.header.responseCode = scsi::kSenseDescriptor;
    s.header.key = code.key;
    s.header.asc = code.asc;
    s.header.ascq = code.ascq;
    // Counts the bytes after the 8-byte header, here the 14 of the descriptor. The descriptor's
    // own length leaves out its code and length bytes, which gives 12.
    s.header.additionalLength = sizeof(AtaStatusDescriptor);
    AtaStatusDescriptor& d = s.ata;
    d.code = scsi::kDescriptorAtaStatusReturn;
    d.length = sizeof(AtaStatusDescriptor) - 2;
    d.extend = extend ? 0x01 : 0x00;
    d.error = out.error;
    d.count = r.count;
    d.lbaLow = r.lbaLow;
    d.lbaMid = r.lbaMid;
    d.lbaHigh = r.lbaHigh;
    // Without EXTEND the previous bytes stay zero from the initializer, in step with the clear
    // extend bit.
    if (extend) {
        d.countHob = r.countHob;
        d.lbaLowHob = r.lbaLowHob;
        d.lbaMidHob = r.lbaMidHob;
        d.lbaHighHob = r.lbaHighHob;
    }
    d.device = r.device;
    d.status = out.status;
    PutSense(result, s);
}

// Fixed format has no room for the previous bytes: two flags say whether
// they were non-zero.
void PutFixedAtaSense(SgResult& result, SenseCode code, const AtaOutcome& out, bool extend) {
    const TaskFile& r = out.regs;
    FixedSense s{};
    s.responseCode = 0xF0;
    s.key = code.key;
    // INFORMATION carries registers here, not a failing LBA as it does for a failed VERIFY.
    s.information.b = {out.error, out.status, r.device, r.count};
    s.additionalLength = sizeof(FixedSense) - 8;
    uint8_t flags = 0;
    // With EXTEND, a previous count byte of 1 and an LBA below 2^24, the flags come to 80h + 40h =
    // C0h.
    if (extend) {
        flags = 0x80;
        if (r.countHob != 0) flags |= 0x40;
        if ((r.lbaLowHob | r.lbaMidHob | r.lbaHighHob) != 0) flags |= 0x20;
    }
    s.commandSpecific = {flags, r.lbaLow, r.lbaMid, r.lbaHigh};
    s.asc = code.asc;
    s.ascq = code.ascq;
    PutSense(result, s);
}

}  // namespace

SatBridge::SatBridge(std::shared_ptr<AtaDrive> drive) : drive_(std::move(drive)) {}

// The arguments of string are a first IDENTIFY word and a number of words, two characters to a
// word.
ScsiDisk::Identity SatBridge::identity() const {
    const IdentifyBlock id = drive_->identify();
    Identity out;
    out.vendor = "ATA";
    out.product = id.string(27, 8);  // first 16 characters of the model
    // The last four characters of the firmware revision, unless blank.
    out.revision = id.string(25, 2);
    // The firmware revision fills words 23 to 26. A revision of "1.00" padded with blanks has
    // nothing in its last four characters, so the first four are taken instead.
    if (out.revision == "    ") out.revision = id.string(23, 2);
    if (out.revision[0] == ' ' || out.revision[0] == '\0') out.revision = "n/a ";
    out.serial = id.string(10, 10);
    return out;
}

// Returns false for opcodes other than the two pass-through ones, leaving the request unanswered.
// True means the result is filled in, and that includes refusals.
bool SatBridge::handle(const SgRequest& request, SgResult& result) {
    const uint8_t op = request.cdb[0];
    if (op != scsi::kAtaPassThrough16 && op != scsi::kAtaPassThrough12) return false;
    Registers r;
    if (op == scsi::kAtaPassThrough16) {
        // The length is checked before the CDB is read as the struct, so a short CDB never
        // supplies register values.
        if (request.cdbLen < sizeof(AtaPassThrough16Cdb)) {
            SetFixedSense(result, scsi::kIllegalRequest, scsi::kAscInvalidFieldInCdb, 0x00);
            return true;
        }
        const auto c = CdbAs<AtaPassThrough16Cdb>(request);
        r.protocol = c.protocol;
        r.flags = c.flags;
        r.extend = (c.protocol & 0x01) != 0;
        r.tf = TaskFile{c.features, c.count, c.lbaLow, c.lbaMid, c.lbaHigh, c.device, c.command};
        if (r.extend) {
            r.tf.featuresHob = c.featuresHob;
            r.tf.countHob = c.countHob;
            r.tf.lbaLowHob = c.lbaLowHob;
            r.tf.lbaMidHob = c.lbaMidHob;
            r.tf.lbaHighHob = c.lbaHighHob;
        }
    } else {
        if (request.cdbLen < sizeof(AtaPassThrough12Cdb)) {
            SetFixedSense(result, scsi::kIllegalRequest, scsi::kAscInvalidFieldInCdb, 0x00);
            return true;
        }
        // This form has no previous bytes, so extend keeps its default of false and lengths are
        // taken from single registers.
        const auto c = CdbAs<AtaPassThrough12Cdb>(request);
        r.protocol = c.protocol;
        r.flags = c.flags;
        r.tf = TaskFile{c.features, c.count, c.lbaLow, c.lbaMid, c.lbaHigh, c.device, c.command};
    }
    passThrough(request, result, r);
    return true;
}

// Works in a fixed order: protocol, direction and length, opcode, data phase, then the run itself.
// The checks return before waitIdle, so a refused request costs no drive time and leaves the drive
// untouched.
void SatBridge::passThrough(const SgRequest& request, SgResult& result, const Registers& r) {
    const auto invalidField = [&] { SetFixedSense(result, scsi::kIllegalRequest, scsi::kAscInvalidFieldInCdb, 0x00); };
    const bool ckCond = (r.flags & scsi::kAptCkCond) != 0;
    const bool toHost = (r.flags & scsi::kAptTDir) != 0;
    const uint8_t tLength = r.flags & scsi::kAptTLengthMask;

    // Shifts out EXTEND and masks off the multiple count: protocol byte 09h gives 4, PIO data-in,
    // with EXTEND set.
    Transfer how = kProtocols[(r.protocol >> 1) & 0x0F];
    if (how == Transfer::byDir) how = toHost ? Transfer::in : Transfer::out;
    if (how == Transfer::refused) return invalidField();

    size_t declared = 0;
    if (how == Transfer::none) {
        if (tLength != 0 || request.dataLen != 0) return invalidField();
    } else {
        // Only the PIO protocols can fail here, since the DMA ones took their direction from T_DIR
        // just above.
        if (toHost != (how == Transfer::in)) return invalidField();
        if (request.dir != (toHost ? DataDir::in : DataDir::out)) return invalidField();
        if (tLength == 0 || tLength == 3)
            return invalidField();  // no length, or one we do not take
        const TaskFile& tf = r.tf;
        // T_LENGTH 1 takes the length from FEATURES, 2 from COUNT, and EXTEND widens either to 16
        // bits.
        size_t units = tLength == 1 ? (r.extend ? (tf.featuresHob << 8 | tf.features) : tf.features)
                                    : (r.extend ? tf.count16() : tf.count);
        const bool blocks = (r.flags & scsi::kAptBytBlok) != 0;
        // Zero means the maximum for blocks only: without EXTEND it is 256 x 512 = 131072 bytes. A
        // length of zero in bytes stays zero, and any command that moves data then fails the data
        // phase check below.
        if (blocks && units == 0) units = r.extend ? 65536 : 256;
        declared = blocks ? units * kSectorSize : units;
        if (request.dataLen < declared) return invalidField();
    }

    const auto ataError = [&](const AtaOutcome& out) {
        const SenseCode code = AtaErrorSense(out.status, out.error);
        if (fixedSense_)
            PutFixedAtaSense(result, code, out, r.extend);
        else
            PutDescriptorSense(result, code, out, r.extend);
    };
    // Long sectors do not fit the block-sized transfers of this path: the
    // commands are aborted as a drive would abort what it does not take.
    if (const CommandInfo* info = FindCommand(r.tf.command); info != nullptr && info->blockBytes != kSectorSize) {
        AtaOutcome refused;
        refused.regs = r.tf;
        refused.status = ata::kStatusDrdy | ata::kStatusDsc | ata::kStatusErr;
        refused.error = ata::kErrAbrt;
        return ataError(refused);
    }

    // The command's own data phase must fit what the request offers.
    const DataPhase phase = drive_->dataPhase(r.tf);
    // The declared length is the caller's word, while the phase is what the drive will move for
    // this task file. Without this check the span below could reach past the request's buffer. A
    // larger buffer is fine; the unused part shows up in resid.
    if (phase.bytes() > 0) {
        const Transfer needed = phase.protocol == AtaProtocol::pioIn ? Transfer::in : Transfer::out;
        if (needed != how || phase.bytes() > declared) return invalidField();
    }

    waitIdle();
    const std::span<uint8_t> data(static_cast<uint8_t*>(request.data), phase.bytes());
    const AtaOutcome out = drive_->execute(r.tf, data);
    const bool timedOut = spend(out.latency, request.timeoutMs);
    // Bytes not moved: a 4096-byte buffer with one sector done leaves 3584. This is set before the
    // error checks, so a command that failed part way reports it too.
    result.resid = static_cast<int32_t>(request.dataLen - size_t{out.sectorsDone} * kSectorSize);
    // A non-data request has dataLen 0, so any sectors the drive counted would make the residue
    // negative.
    if (how == Transfer::none) result.resid = 0;
    // The drive has already carried out the command by now, so a timed-out write may still have
    // changed the medium. The timeout hides its outcome, and no sense is filled in.
    if (timedOut) {
        result.hostStatus = scsi::kDidTimeOut;
        return;
    }
    if (!out.ok()) {
        ataError(out);
    } else if (ckCond) {
        PutDescriptorSense(result, {scsi::kRecoveredError, 0x00, 0x1D}, out, r.extend);
    }
}

// Stops at the first failing piece and takes the bad LBA from the registers the drive left. The
// latencies are added up, the failing piece included, and slept out once at the end. With 48-bit
// addressing, 70000 sectors run as 65536 and 4464.
std::optional<ScsiDisk::MediaFailure> SatBridge::verify(int64_t lba, int64_t count,
                                                        uint32_t timeoutMs, bool& timedOut) {
    const bool ext = drive_->profile().lba48;
    const int64_t most = ext ? 65536 : 256;
    std::chrono::nanoseconds busy{0};
    std::optional<MediaFailure> failure;
    waitIdle();
    for (int64_t done = 0; done < count && !failure;) {
        const int64_t n = std::min(count - done, most);
        TaskFile tf;
        tf.device = ata::kDeviceLba;
        // A full piece wraps to zero, which ATA reads as the maximum: 256 becomes 00h here, and
        // 65536 becomes 00h in both count bytes.
        tf.count = static_cast<uint8_t>(n);
        if (ext) {
            tf.command = ata::kReadVerifySectorsExt;
            tf.countHob = static_cast<uint8_t>(n >> 8);
            tf.setLba48(static_cast<uint64_t>(lba + done));
        } else {
            tf.command = ata::kReadVerifySectors;
            tf.setLba28(static_cast<uint32_t>(lba + done));
        }
        const AtaOutcome out = drive_->execute(tf, {});
        busy += out.latency;
        if (!out.ok()) {
            const SenseCode code = AtaErrorSense(out.status, out.error);
            const int64_t at = ext ? static_cast<int64_t>(out.regs.lba48()) : out.regs.lba28();
            failure = MediaFailure{at, code.key, code.asc, code.ascq};
        }
        done += n;
    }
    // One SCSI command to the kernel: the timeout covers all the pieces.
    timedOut = spend(busy, timeoutMs);
    return failure;
}

void SatBridge::startStop(bool start, uint32_t timeoutMs, SgResult& result) {
    TaskFile tf;
    tf.device = ata::kDeviceLba;
    if (start) {
        tf.command = ata::kReadVerifySectors;  // the read spins the platters up
        tf.count = 1;
    } else {
        tf.command = ata::kStandbyImmediate;
    }
    waitIdle();
    const AtaOutcome out = drive_->execute(tf, {});
    // The timeout outranks an ATA error: once it has passed, the error is not reported.
    if (spend(out.latency, timeoutMs)) {
        result.hostStatus = scsi::kDidTimeOut;
        return;
    }
    if (!out.ok()) {
        const SenseCode code = AtaErrorSense(out.status, out.error);
        SetFixedSense(result, code.key, code.asc, code.ascq);
    }
}

// Returns 0 or an errno value. Pieces before a failing one have already been moved and are not
// undone, so EIO does not mean that nothing was transferred.
int SatBridge::transfer(int64_t lba, int64_t count, uint8_t* data, bool write) {
    const bool ext = drive_->profile().lba48;
    const int64_t most = ext ? 65536 : 256;
    waitIdle();
    while (count > 0) {
        const int64_t n = std::min(count, most);
        TaskFile tf;
        tf.device = ata::kDeviceLba;
        tf.count = static_cast<uint8_t>(n);
        if (ext) {
            tf.command = write ? ata::kWriteSectorsExt : ata::kReadSectorsExt;
            tf.countHob = static_cast<uint8_t>(n >> 8);
            tf.setLba48(static_cast<uint64_t>(lba));
        } else {
            tf.command = write ? ata::kWriteSectors : ata::kReadSectors;
            tf.setLba28(static_cast<uint32_t>(lba));
        }
        const AtaOutcome out = drive_->execute(tf, {data, static_cast<size_t>(n) * kSectorSize});
        // A timeout of 0 means no limit, so the result is always false and can be dropped. The
        // wait comes before the error check, so failed pieces take their time as well.
        spend(out.latency, 0);
        if (!out.ok()) return EIO;
        lba += n;
        count -= n;
        data += n * kSectorSize;
    }
    return 0;
}

// Copies the time under the lock and sleeps without it, so that spend on another thread can still
// update busyUntil_.
void SatBridge::waitIdle() {
    Clock::time_point until;
    {
        std::lock_guard lock(busyMutex_);
        until = busyUntil_;
    }
    if (until > Clock::now()) std::this_thread::sleep_until(until);
}

bool SatBridge::spend(std::chrono::nanoseconds latency, uint32_t timeoutMs) {
    if (latency <= std::chrono::nanoseconds::zero()) return false;
    const Clock::time_point start = Clock::now();
    const Clock::time_point done = start + latency;
    {
        std::lock_guard lock(busyMutex_);
        // Recorded before the sleep, so the busy time outlives an early return. The maximum keeps
        // a later end set by another command from being shortened.
        busyUntil_ = std::max(busyUntil_, done);
    }
    const auto limit = std::chrono::milliseconds(timeoutMs);
    // With a latency of 3 s and a timeout of 1000 ms, this returns true after 1 s and leaves
    // busyUntil_ another 2 s ahead for the next waitIdle. A latency equal to the limit is not a
    // timeout.
    if (timeoutMs > 0 && latency > limit) {
        std::this_thread::sleep_until(start + limit);
        return true;
    }
    std::this_thread::sleep_until(done);
    return false;
}

}  // namespace tsn::lab
