#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "platform/BlockDevice.h"
#include "platform/TaskFile.h"
#include "protocol/Scsi.h"

namespace tsn {

// Big-endian fields of CDBs, sense and SCSI data.
inline uint64_t GetBe(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}
inline void PutBe(uint8_t* p, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

// Sense data of either layout, reduced to what the program uses.
struct SenseInfo {
    bool valid = false;
    uint8_t responseCode = 0;  // 70h/71h fixed, 72h/73h descriptor
    uint8_t key = 0, asc = 0, ascq = 0;
    bool infoValid = false;
    uint64_t information = 0;  // fixed layout INFORMATION, or the information descriptor
    bool hasAtaRegs = false;   // ATA return descriptor, or the fixed-layout pass-through fields
    TaskFile ata;
};

SenseInfo ParseSense(const uint8_t* sense, size_t len);

// The request went to the device and came back through the host adapter and
// the kernel's driver without a failure of their own (a time-out, a reset, a
// lost device). Only then do the SCSI status and the sense describe what the
// device did: a request that failed in the host has SCSI status 0 and no sense.
inline bool TransportOk(const SgResult& r) {
    // DRIVER_SENSE (08h) only says that sense data came back.
    return r.sent && r.hostStatus == 0 && (r.driverStatus & scsi::kDriverStatusMask) == 0;
}
// The host adapter or the driver gave up on the request for lack of time.
inline bool TransportTimedOut(const SgResult& r) {
    return r.sent && (r.hostStatus == scsi::kDidTimeOut ||
                      (r.driverStatus & scsi::kDriverStatusMask) == scsi::kDriverTimeout);
}
// The whole request succeeded: transport and SCSI status GOOD.
inline bool ScsiGood(const SgResult& r) { return TransportOk(r) && r.scsiStatus == scsi::kGood; }

// ATA PASS-THROUGH CDBs. Data-in/out transfers are counted in 512-byte blocks
// taken from the sector count field.
std::array<uint8_t, 16> BuildAtaPassThrough16(const TaskFile& r, AtaProtocol p, bool ckCond);
std::array<uint8_t, 16> BuildAtaPassThrough12(const TaskFile& r, AtaProtocol p, bool ckCond);

struct PassResult {
    bool sent = false;      // the request went through the kernel
    bool transportOk = false;  // and came back without a host or driver failure
    bool timedOut = false;     // the host or the driver timed it out
    bool ataOk = false;     // the drive completed the command without ERR
    bool regsValid = false; // `regs` hold what the drive returned
    TaskFile regs;
    SenseInfo sense;
    uint8_t scsiStatus = 0;
    int errnoValue = 0;
};

// Opcodes that move data by DMA: sending one as non-data or PIO would hang
// the link until the request times out.
bool IsDmaCommand(uint8_t command);

// One ATA command through SAT: ATA PASS-THROUGH(16), falling back to (12)
// when the device does not know the 16-byte form. `data` holds `blocks`
// sectors for PIO protocols.
PassResult AtaPassThrough(BlockDevice& dev, const TaskFile& in, AtaProtocol p, void* data,
                          uint32_t blocks, bool ckCond, uint32_t timeoutMs = 15000);

// Status codes of failed API-mode transfers, shared with the PIO error register:
// 40h medium error, 10h address out of range, 48h write protected,
// 32h request not supported, 04h anything else.
uint8_t StatusFromErrno(int err);
uint8_t StatusFromSense(const SenseInfo& s);

}  // namespace tsn
