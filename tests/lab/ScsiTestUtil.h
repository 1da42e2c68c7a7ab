/*
 * Builds raw SCSI requests for the bridge tests and takes the answers apart again. The builders
 * put a command descriptor block into an SgRequest whose data pointer refers to the caller's
 * buffer, so that buffer has to outlive the request. Once the bridge has run it, the decoders read
 * the sense key and codes, or the returned ATA registers, out of the sense bytes of the SgResult.
 */
#pragma once
#include <cstdint>
#include <span>

#include "lab/AtaDrive.h"
#include "platform/BlockDevice.h"

namespace tsn::lab::test {

// ATA PASS-THROUGH byte 2.
inline constexpr uint8_t kCkCond = 0x20, kToHost = 0x08, kInBlocks = 0x04, kLenInCount = 0x02;
inline constexpr uint8_t kNonData = 3, kPioIn = 4, kPioOut = 5;

// The CDBs are laid out byte by byte here, apart from the bridge's views,
// so that a wrong offset on either side shows.
inline SgRequest PassThrough16(const TaskFile& tf, uint8_t protocol, uint8_t flags, bool extend,
                               std::span<uint8_t> data = {}, DataDir dir = DataDir::none) {
    SgRequest r;
    r.cdbLen = 16;
    r.cdb = {0x85,        static_cast<uint8_t>(protocol << 1 | (extend ? 1 : 0)),
             flags,       tf.featuresHob,
             tf.features, tf.countHob,
             tf.count,    tf.lbaLowHob,
             tf.lbaLow,   tf.lbaMidHob,
             tf.lbaMid,   tf.lbaHighHob,
             tf.lbaHigh,  tf.device,
             tf.command,  0};
    r.dir = dir;
    r.data = data.data();
    r.dataLen = static_cast<uint32_t>(data.size());
    return r;
}

// This form has no room for the HOB registers or an extend bit, so the high bytes of a 48-bit task
// file are dropped.
inline SgRequest PassThrough12(const TaskFile& tf, uint8_t protocol, uint8_t flags,
                               std::span<uint8_t> data = {}, DataDir dir = DataDir::none) {
    SgRequest r;
    r.cdbLen = 12;
    r.cdb = {0xA1,      static_cast<uint8_t>(protocol << 1),
             flags,     tf.features,
             tf.count,  tf.lbaLow,
             tf.lbaMid, tf.lbaHigh,
             tf.device, tf.command,
             0,         0};
    r.dir = dir;
    r.data = data.data();
    r.dataLen = static_cast<uint32_t>(data.size());
    return r;
}

inline SgRequest Cdb(std::initializer_list<uint8_t> bytes, std::span<uint8_t> data = {},
                     DataDir dir = DataDir::in) {
    SgRequest r;
    std::copy(bytes.begin(), bytes.end(), r.cdb.begin());
    r.cdbLen = static_cast<uint8_t>(bytes.size());
    // An empty span overrides the default direction with none, so a command without data needs no
    // third argument.
    r.dir = data.empty() ? DataDir::none : dir;
    r.data = data.data();
    r.dataLen = static_cast<uint32_t>(data.size());
    return r;
}

inline uint64_t Be(std::span<const uint8_t> bytes) {
    uint64_t v = 0;
    for (uint8_t b : bytes) v = (v << 8) | b;
    return v;
}

struct SenseCode {
    uint8_t key, asc, ascq;
    bool operator==(const SenseCode&) const = default;
};

// Key and codes of either sense format.
inline SenseCode CodeOf(const SgResult& r) {
    // Bit 7 is masked off before the comparison. 0x72 means descriptor format with the key in byte
    // 1; otherwise the fixed layout is read.
    if ((r.sense[0] & 0x7F) == 0x72)
        return {static_cast<uint8_t>(r.sense[1] & 0x0F), r.sense[2], r.sense[3]};
    return {static_cast<uint8_t>(r.sense[2] & 0x0F), r.sense[12], r.sense[13]};
}

// The registers an ATA Status Return descriptor carries (at byte 8).
struct ReturnedRegs {
    bool extend = false;
    uint8_t error = 0, status = 0, device = 0;
    uint16_t count = 0;
    uint64_t lba = 0;
};

inline ReturnedRegs FromDescriptor(const SgResult& r) {
    const uint8_t* d = r.sense.data() + 8;
    ReturnedRegs x;
    x.extend = d[2] & 1;
    x.error = d[3];
    x.count = static_cast<uint16_t>(d[4] << 8 | d[5]);
    // Low and high halves of the LBA alternate in the descriptor, the high half first: 0xC24F01
    // arrives as d[7] = 01, d[9] = 4F and d[11] = C2.
    x.lba = uint64_t{d[6]} << 24 | uint64_t{d[7]} | uint64_t{d[8]} << 32 | uint64_t{d[9]} << 8 |
            uint64_t{d[10]} << 40 | uint64_t{d[11]} << 16;
    x.device = d[12];
    x.status = d[13];
    return x;
}

}  // namespace tsn::lab::test
