/*
 * Sends ATA commands to a block device inside SCSI ATA PASS-THROUGH requests and turns the reply
 * back into ATA terms. AtaPassThrough packs the registers into a 16-byte CDB, sends it through
 * sgIo and may try again with the 12-byte form. The sense data that returns is parsed for the
 * drive's registers, and where they are found their ERR bit, not the SCSI status, decides success.
 * Two further functions turn an errno or a sense key into the one-byte status code used where no
 * error register came back.
 */
#include "device/Sat.h"

#include <cerrno>

#include "protocol/Ata.h"
#include "protocol/Scsi.h"

namespace tsn {

// Every layout is checked against len before its bytes are read; a reply too short for its layout
// comes back with valid false.
SenseInfo ParseSense(const uint8_t* s, size_t len) {
    SenseInfo r;
    if (len < 2) return r;
    r.responseCode = s[0] & 0x7F;
    if (r.responseCode == scsi::kSenseDescriptor ||
        r.responseCode == scsi::kSenseDescriptorDeferred) {
        if (len < 8) return r;
        r.valid = true;
        r.key = s[1] & 0x0F;
        r.asc = s[2];
        r.ascq = s[3];
        // The descriptors end at the shorter of what was received and what the header claims: with
        // s[7] = 14 and 32 bytes received, end is 22.
        size_t end = std::min(len, size_t(8) + s[7]);
        for (size_t off = 8; off + 2 <= end;) {
            const uint8_t* d = s + off;
            // The length byte leaves out the two header bytes, so 12 means a 14-byte descriptor.
            // The sum is at least 2, which keeps the loop moving even over an empty descriptor.
            size_t dlen = size_t(d[1]) + 2;
            // A descriptor cut off by the end of the buffer stops the walk; those already read are
            // kept.
            if (off + dlen > end) break;
            if (d[0] == scsi::kDescriptorInformation && dlen >= 12) {
                r.infoValid = d[2] & scsi::kSenseValid;
                r.information = GetBe(d + 4, 8);
            } else if (d[0] == scsi::kDescriptorAtaStatusReturn && dlen >= 14) {
                auto& a = r.ata;
                a.ext = d[2] & 1;
                a.error = d[3];
                a.countHob = d[4];
                a.count = d[5];
                a.lbaLowHob = d[6];
                a.lbaLow = d[7];
                a.lbaMidHob = d[8];
                a.lbaMid = d[9];
                a.lbaHighHob = d[10];
                a.lbaHigh = d[11];
                a.device = d[12];
                a.status = d[13];
                r.hasAtaRegs = true;
            }
            off += dlen;
        }
        return r;
    }
    if (r.responseCode == scsi::kSenseFixed || r.responseCode == scsi::kSenseFixedDeferred) {
        if (len < 14) return r;
        r.valid = true;
        r.key = s[2] & 0x0F;
        r.asc = s[12];
        r.ascq = s[13];
        r.infoValid = s[0] & scsi::kSenseValid;
        // The field is read in any case; infoValid tells whether it means anything.
        r.information = GetBe(s + 3, 4);
        return r;
    }
    return r;
}

// The fixed layout carries pass-through registers only by agreement with the
// command sent: callers that sent ATA PASS-THROUGH read them with this.
static void FixedSenseAtaRegs(const uint8_t* s, size_t len, SenseInfo& r) {
    if (len < 14) return;
    auto& a = r.ata;
    a.error = s[3];
    a.status = s[4];
    a.device = s[5];
    a.count = s[6];
    // Only the current register bytes are taken from this layout; after a 48-bit command ext is
    // set, but the Hob fields are not filled from the drive.
    a.ext = s[8] & 0x80;
    a.lbaLow = s[9];
    a.lbaMid = s[10];
    a.lbaHigh = s[11];
    r.hasAtaRegs = true;
}

std::array<uint8_t, 16> BuildAtaPassThrough16(const TaskFile& r, AtaProtocol p, bool ckCond) {
    std::array<uint8_t, 16> c{};
    c[0] = scsi::kAtaPassThrough16;
    // The protocol sits above the extend bit: a protocol value of 4 for a 48-bit command gives
    // 09h.
    c[1] = static_cast<uint8_t>(uint8_t(p) << 1 | (r.ext ? 1 : 0));
    uint8_t t = ckCond ? scsi::kAptCkCond : 0;
    // The transfer length is taken from the count register in blocks, so a data command's count
    // must agree with its buffer. Data-out differs only in leaving the direction bit clear.
    if (p == AtaProtocol::pioIn) t |= scsi::kAptTDir | scsi::kAptBytBlok | scsi::kAptTLengthCount;
    if (p == AtaProtocol::pioOut) t |= scsi::kAptBytBlok | scsi::kAptTLengthCount;
    c[2] = t;
    // Each previous byte goes directly before its current byte, which is the order the 16-byte CDB
    // lays down.
    c[3] = r.featuresHob;
    c[4] = r.features;
    c[5] = r.countHob;
    c[6] = r.count;
    c[7] = r.lbaLowHob;
    c[8] = r.lbaLow;
    c[9] = r.lbaMidHob;
    c[10] = r.lbaMid;
    c[11] = r.lbaHighHob;
    c[12] = r.lbaHigh;
    c[13] = r.device;
    c[14] = r.command;
    return c;
}

std::array<uint8_t, 16> BuildAtaPassThrough12(const TaskFile& r, AtaProtocol p, bool ckCond) {
    // Built only to reuse its flag byte; the remaining fields move to other offsets in the short
    // form.
    std::array<uint8_t, 16> c = BuildAtaPassThrough16(r, p, ckCond);
    std::array<uint8_t, 16> d{};
    d[0] = scsi::kAtaPassThrough12;
    // There is no extend bit and no place for the Hob bytes, so this form can carry 28-bit
    // commands only.
    d[1] = static_cast<uint8_t>(uint8_t(p) << 1);
    d[2] = c[2];
    d[3] = r.features;
    d[4] = r.count;
    d[5] = r.lbaLow;
    d[6] = r.lbaMid;
    d[7] = r.lbaHigh;
    d[8] = r.device;
    d[9] = r.command;
    return d;
}

// Judges by opcode, so a DMA command is caught even when the caller labels it with another
// protocol.
bool IsDmaCommand(uint8_t c) {
    switch (c) {
        case ata::kReadDmaExt: case ata::kWriteDmaExt: case ata::kWriteDmaFuaExt:
        case ata::kReadFpdmaQueued: case ata::kWriteFpdmaQueued: case ata::kReadDma:
        case ata::kReadDmaNoRetry: case ata::kWriteDma: case ata::kWriteDmaNoRetry:
        case ata::kReadBufferDma: case ata::kDataSetManagement: case ata::kReadLogDmaExt:
        case ata::kWriteLogDmaExt:
            return true;
        default:
            return false;
    }
}

namespace {

PassResult SendOnce(BlockDevice& dev, const std::array<uint8_t, 16>& cdb, uint8_t cdbLen,
                    AtaProtocol p, void* data, uint32_t blocks, uint32_t timeoutMs) {
    SgRequest rq;
    rq.cdb = cdb;
    rq.cdbLen = cdbLen;
    rq.dir = p == AtaProtocol::pioIn ? DataDir::in : p == AtaProtocol::pioOut ? DataDir::out : DataDir::none;
    // A non-data command passes no buffer and no length, whatever the caller handed in.
    rq.data = rq.dir == DataDir::none ? nullptr : data;
    rq.dataLen = rq.dir == DataDir::none ? 0 : blocks * 512;
    rq.timeoutMs = timeoutMs;
    SgResult s = dev.sgIo(rq);
    PassResult r;
    r.sent = s.sent;
    r.errnoValue = s.errnoValue;
    r.scsiStatus = s.scsiStatus;
    r.transportOk = TransportOk(s);
    r.timedOut = TransportTimedOut(s);
    // A request the host or driver failed never completed on the drive:
    // whatever status and sense came back describe no ATA command.
    if (!r.transportOk) return r;
    r.sense = ParseSense(s.sense.data(), s.senseLen);
    // The fixed layout has no marker of its own: the registers are believed
    // when the device refused nothing about the CDB and a status came back.
    const bool cdbRefused =
        r.sense.key == scsi::kIllegalRequest &&
        (r.sense.asc == scsi::kAscInvalidOpcode || r.sense.asc == scsi::kAscInvalidFieldInCdb ||
         r.sense.asc == scsi::kAscLunNotSupported);
    const bool fixedSense = r.sense.responseCode == scsi::kSenseFixed ||
                            r.sense.responseCode == scsi::kSenseFixedDeferred;
    if (r.sense.valid && fixedSense && !cdbRefused && s.senseLen >= 14 && s.sense[4] != 0)
        FixedSenseAtaRegs(s.sense.data(), s.senseLen, r.sense);
    // A refusal is tested first and leaves regsValid false, which UnknownOpcode relies on to allow
    // the 12-byte retry.
    if (cdbRefused) {
        r.ataOk = false;
    } else if (r.sense.hasAtaRegs) {
        r.regs = r.sense.ata;
        r.regsValid = true;
        // A CHECK CONDITION that only carries the registers (CK_COND) is no failure.
        r.ataOk = !(r.regs.status & ata::kStatusErr);
    } else {
        // With no registers to judge by, only a GOOD status counts as success.
        r.ataOk = s.scsiStatus == scsi::kGood;
    }
    return r;
}

// Registers coming back mean that a drive ran the command, so such a reply is never taken for an
// unknown CDB.
bool UnknownOpcode(const PassResult& r) {
    return r.sent && r.sense.valid && r.sense.key == scsi::kIllegalRequest &&
           r.sense.asc == scsi::kAscInvalidOpcode && !r.regsValid;
}

}  // namespace

PassResult AtaPassThrough(BlockDevice& dev, const TaskFile& in, AtaProtocol p, void* data,
                          uint32_t blocks, bool ckCond, uint32_t timeoutMs) {
    // DMA travels through the kernel's own block path, never through here.
    if (p == AtaProtocol::dma || IsDmaCommand(in.command)) {
        // Nothing is sent; the EINVAL set here becomes ABRT if it goes through StatusFromErrno.
        PassResult r;
        r.errnoValue = EINVAL;
        return r;
    }
    PassResult r = SendOnce(dev, BuildAtaPassThrough16(in, p, ckCond), 16, p, data, blocks, timeoutMs);
    // The short form is tried when the device does not know the long opcode or the host rejects
    // the request with EINVAL. A 48-bit command is not retried, since its upper bytes would be
    // lost. The second answer replaces the first.
    if (!in.ext && (UnknownOpcode(r) || (!r.sent && r.errnoValue == EINVAL)))
        r = SendOnce(dev, BuildAtaPassThrough12(in, p, ckCond), 12, p, data, blocks, timeoutMs);
    return r;
}

uint8_t StatusFromErrno(int err) {
    switch (err) {
        case EIO: case ENODATA: return ata::kErrUnc;
        case ENXIO: case ENOSPC: case EOVERFLOW: return ata::kErrIdnf;
        case EROFS: case EACCES: case EPERM: case EBADF: return 0x48;
        case EOPNOTSUPP: case ENOTTY: case ENOSYS: return 0x32;
        // An errno not listed above, EINVAL and ENODEV among them, ends up as ABRT, so a failure
        // never maps to 0.
        default: return ata::kErrAbrt;
    }
}

uint8_t StatusFromSense(const SenseInfo& s) {
    // Without usable sense the cause is unknown and ABRT is the general answer.
    if (!s.valid) return ata::kErrAbrt;
    switch (s.key) {
        case scsi::kMediumError: return ata::kErrUnc;
        case scsi::kDataProtect: return 0x48;
        case scsi::kIllegalRequest:
            // The additional code splits ILLEGAL REQUEST: an address past the end is the drive's
            // IDNF, while an opcode or CDB field it does not accept gets a code of its own.
            if (s.asc == scsi::kAscLbaOutOfRange) return ata::kErrIdnf;
            if (s.asc == scsi::kAscInvalidOpcode || s.asc == scsi::kAscInvalidFieldInCdb)
                return 0x32;
            return ata::kErrAbrt;
        default: return ata::kErrAbrt;
    }
}

}  // namespace tsn
