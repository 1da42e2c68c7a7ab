#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "lab/AtaDrive.h"
#include "lab/ScsiDisk.h"

namespace tsn::lab {

// ATA PASS-THROUGH (16), 85h. Bytes 7..12 interleave the previous (HOB) and
// current LBA bytes; the previous bytes count only with EXTEND.
struct AtaPassThrough16Cdb {
    uint8_t opcode;
    uint8_t protocol;  // bits 4..1 protocol, bit 0 EXTEND, bits 7..5 multiple count
    uint8_t flags;     // bits 7..6 off-line, 5 CK_COND, 3 T_DIR, 2 BYTE_BLOCK, 1..0 T_LENGTH
    uint8_t featuresHob, features, countHob, count;
    uint8_t lbaLowHob, lbaLow, lbaMidHob, lbaMid, lbaHighHob, lbaHigh;
    uint8_t device, command, control;
};
// ATA PASS-THROUGH (12), A1h: 28-bit registers only.
struct AtaPassThrough12Cdb {
    uint8_t opcode, protocol, flags;
    uint8_t features, count, lbaLow, lbaMid, lbaHigh, device, command;
    uint8_t reserved, control;
};
static_assert(sizeof(AtaPassThrough16Cdb) == 16 && sizeof(AtaPassThrough12Cdb) == 12);

// ATA Status Return descriptor (09h): the registers after the command, each
// previous byte before its current one.
struct AtaStatusDescriptor {
    uint8_t code;    // 09h
    uint8_t length;  // 0Ch
    uint8_t extend;  // bit 0: the previous bytes are valid
    uint8_t error;
    uint8_t countHob, count, lbaLowHob, lbaLow, lbaMidHob, lbaMid, lbaHighHob, lbaHigh;
    uint8_t device, status;
};
struct AtaDescriptorSense {
    DescriptorSenseHeader header;
    AtaStatusDescriptor ata;
};
static_assert(sizeof(AtaStatusDescriptor) == 14 && sizeof(AtaDescriptorSense) == 22);

// The SCSI/ATA translation a Linux SCSI disk on a libata port gives an ATA
// drive: ATA PASS-THROUGH runs the task file on the drive, the SCSI block
// commands and byte I/O become ATA reads, writes and verifies, so that the
// drive's defects and latency show through. Every call blocks for the
// drive's modelled busy time (scaled by its latency scale).
//
// ATA PASS-THROUGH:
//  - Protocols 3 (non-data), 4 (PIO in), 5 (PIO out), 6 (DMA), 10/11 (UDMA
//    in/out). DMA protocols move data like PIO in the direction of T_DIR;
//    the drive aborts opcodes it does not know. Others (resets, diagnostics,
//    NCQ, response information) are ILLEGAL REQUEST, invalid field in CDB.
//    READ LONG and WRITE LONG end as an ATA abort (ABRT) without reaching
//    the drive: their 520-byte sectors have no place on this path.
//  - Data protocols need T_DIR to match the request's direction and a
//    length in FEATURES or COUNT (T_LENGTH 1 or 2), in bytes or 512-byte
//    blocks (BYTE_BLOCK; count 0 is 256 blocks, or 65536 with EXTEND); the
//    request's buffer must hold that length, and that length must hold what
//    the command moves. Non-data needs T_LENGTH 0 and no buffer. A request
//    that breaks one of these is refused with invalid field in CDB before
//    the drive sees it.
//  - Success with CK_COND clear: GOOD. Success with CK_COND: CHECK
//    CONDITION, descriptor sense, RECOVERED ERROR 00h/1Dh (ATA pass through
//    information available) with the ATA Status Return descriptor.
//  - ATA error (ERR set): CHECK CONDITION; sense key and ASC/ASCQ from the
//    error and status registers (UNC: MEDIUM ERROR 11h/04h, IDNF: ILLEGAL
//    REQUEST 21h/00h, ABRT alone: ABORTED COMMAND 00h/00h, ...; see
//    kAtaErrorSense). Descriptor format by default: 72h, key, ASC, ASCQ,
//    additional length 0Eh, then the ATA Status Return descriptor. Fixed
//    format with setFixedSenseOnError(true), as with descriptor sense
//    switched off:
//      byte 0       F0h (70h, VALID)
//      byte 2       sense key
//      bytes 3..6   INFORMATION: error, status, device, count
//      byte 7       0Ah
//      byte 8       bit 7 EXTEND, bit 6 count previous byte non-zero,
//                   bit 5 an LBA previous byte non-zero
//      bytes 9..11  LBA low, mid, high
//      bytes 12, 13 ASC, ASCQ
//  - A command that outlasts the request's timeout comes back at the
//    timeout with host status DID_TIME_OUT; the drive stays busy for the
//    rest and the next command waits for it.
// VERIFY(10)/(16) run READ VERIFY SECTORS (EXT) over the range (any length,
// in pieces the drive takes); a failure is CHECK CONDITION in fixed format
// with the sense of the ATA error and the failing LBA in INFORMATION (VALID
// when it fits 32 bits). START STOP UNIT stops the spindle with STANDBY
// IMMEDIATE and starts it with a one-sector READ VERIFY SECTORS at LBA 0;
// an ATA error is CHECK CONDITION with its fixed-format sense.
class SatBridge : public ScsiDisk {
public:
    explicit SatBridge(std::shared_ptr<AtaDrive> drive);

    AtaDrive& drive() { return *drive_; }
    void setFixedSenseOnError(bool fixed) { fixedSense_ = fixed; }
    bool fixedSenseOnError() const { return fixedSense_; }

protected:
    Identity identity() const override;
    int64_t blocks() const override { return drive_->capacity(); }
    // What the kernel makes up for a SCSI disk: 255 heads, 63 sectors.
    Shape shape() const override { return {}; }
    std::optional<MediaFailure> verify(int64_t lba, int64_t count, uint32_t timeoutMs,
                                       bool& timedOut) override;
    int transfer(int64_t lba, int64_t count, uint8_t* data, bool write) override;
    bool handle(const SgRequest& request, SgResult& result) override;
    void startStop(bool start, uint32_t timeoutMs, SgResult& result) override;

private:
    struct Registers {
        TaskFile tf;
        bool extend = false;
        uint8_t protocol = 0, flags = 0;
    };

    void passThrough(const SgRequest& request, SgResult& result, const Registers& r);
    // Sleeps out a command's busy time; true when the timeout came first.
    bool spend(std::chrono::nanoseconds latency, uint32_t timeoutMs);
    void waitIdle();

    std::shared_ptr<AtaDrive> drive_;
    std::atomic<bool> fixedSense_{false};
    std::mutex busyMutex_;
    std::chrono::steady_clock::time_point busyUntil_{};
};

}  // namespace tsn::lab
