/*
 * Answers SCSI pass-through requests and sector reads and writes for a disk whose content,
 * identity and size come from a subclass. A pass-through request is screened for errors the kernel
 * would raise, offered to the subclass through handle(), then looked up by opcode in kCommands; an
 * opcode found nowhere ends as ILLEGAL REQUEST. Handlers report refusals through SetFixedSense and
 * data through ReturnData, which also settles the residue. Byte I/O takes the other path, being
 * checked and clipped here before transfer() moves it. The only state kept here is stopped_, which
 * follows the last START STOP UNIT that succeeded.
 */
#include "lab/ScsiDisk.h"

#include <algorithm>
#include <cerrno>
#include <string_view>

namespace tsn::lab {

namespace {

constexpr int64_t kBlock = 512;

// Blank-padded ASCII, as INQUIRY fields are.
template <size_t N>
void Fill(char (&field)[N], std::string_view text) {
    // Text longer than the field is cut and no terminator is written: an 8-byte vendor field keeps
    // the first 8 characters of a longer name.
    for (size_t i = 0; i < N; ++i) field[i] = i < text.size() ? text[i] : ' ';
}

// Precedes the body of every vital product data page. BeField holds plain bytes, so the struct has
// no padding and can be copied straight into the page.
struct VpdHeader {
    uint8_t peripheral, page;
    BeField<2> length;
};
static_assert(sizeof(VpdHeader) == 4);

}  // namespace

// PutSense also sets CHECK CONDITION and the sense length, so a handler that calls this has
// nothing more to do than return. The residue is left as it was.
void SetFixedSense(SgResult& result, uint8_t key, uint8_t asc, uint8_t ascq,
                   std::optional<uint32_t> info) {
    FixedSense s{};
    s.responseCode = static_cast<uint8_t>(scsi::kSenseFixed | (info ? scsi::kSenseValid : 0));
    s.key = key;
    if (info) s.information.set(*info);
    // Counts the bytes after this field, which is byte 7: 18 - 8 = 10.
    s.additionalLength = sizeof(FixedSense) - 8;
    s.asc = asc;
    s.ascq = ascq;
    PutSense(result, s);
}

// cdbLen is the shortest CDB accepted for the opcode; a longer one is let through. Each opcode
// should appear once, because the search in sgIo stops at the first match.
const ScsiDisk::Command ScsiDisk::kCommands[] = {
    {scsi::kTestUnitReady, 6, &ScsiDisk::testUnitReady},
    {scsi::kInquiry, 6, &ScsiDisk::inquiry},
    {scsi::kStartStopUnit, 6, &ScsiDisk::startStopUnit},
    {scsi::kReadCapacity10, 10, &ScsiDisk::readCapacity10},
    {scsi::kVerify10, 10, &ScsiDisk::verify10},
    {scsi::kVerify16, 16, &ScsiDisk::verify16},
    {scsi::kServiceActionIn16, 16, &ScsiDisk::serviceActionIn16},
};

SgResult ScsiDisk::sgIo(const SgRequest& request) {
    SgResult result;
    // What the kernel refuses before anything reaches the device.
    if (request.cdbLen < 6 || request.cdbLen > request.cdb.size()) {
        result.errnoValue = EINVAL;
        return result;
    }
    if (request.dataLen > 0 && request.data == nullptr) {
        result.errnoValue = EFAULT;
        return result;
    }
    // From here on failures are told by status and sense, not by errno. The residue starts at the
    // full length, so a handler that moves no data need not touch it.
    result.sent = true;
    result.resid = static_cast<int32_t>(request.dataLen);
    // The subclass comes before the table and can therefore override a command listed there. When
    // it returns true, the result goes back exactly as it left it.
    if (handle(request, result)) return result;
    for (const Command& c : kCommands) {
        if (c.opcode != request.cdb[0]) continue;
        // Handlers copy a whole CDB struct out of request.cdb, so a shorter command would have
        // them read bytes the caller never declared as part of it.
        if (request.cdbLen < c.cdbLen)
            SetFixedSense(result, scsi::kIllegalRequest, scsi::kAscInvalidFieldInCdb, 0x00);
        else
            (this->*c.run)(request, result);
        return result;
    }
    SetFixedSense(result, scsi::kIllegalRequest, scsi::kAscInvalidOpcode, 0x00);
    return result;
}

// A request that is not data-in gets nothing and keeps its full residue. Otherwise the block is
// cut to the caller's buffer: 96 bytes into a 36-byte buffer copies 36 and leaves 0, while 8 bytes
// into 36 leaves 28.
void ScsiDisk::ReturnData(const SgRequest& request, SgResult& result, const void* data, size_t n) {
    if (request.dir != DataDir::in) return;
    n = std::min<size_t>(n, request.dataLen);
    std::memcpy(request.data, data, n);
    result.resid = static_cast<int32_t>(request.dataLen - n);
}

void ScsiDisk::inquiry(const SgRequest& request, SgResult& result) {
    const auto cdb = CdbAs<InquiryCdb>(request);
    const size_t allocation = cdb.allocation.get();
    const Identity id = identity();
    if (cdb.evpd & 0x01) {
        // Supported pages and the unit serial number; other pages are refused.
        std::array<uint8_t, 64> page{};
        VpdHeader h{0, cdb.page, {}};
        // Length of the page without its 4-byte header. The body is written at offset 4 first, and
        // the header goes in front once the length is known.
        size_t body = 0;
        if (cdb.page == 0x00) {
            page[4] = 0x00;
            page[5] = 0x80;
            body = 2;
        } else if (cdb.page == 0x80) {
            // The page buffer leaves 64 - 4 = 60 bytes for the serial number; a longer one is cut,
            // and the length field gives the cut size.
            body = std::min(id.serial.size(), page.size() - sizeof(h));
            std::memcpy(page.data() + sizeof(h), id.serial.data(), body);
        } else {
            return SetFixedSense(result, scsi::kIllegalRequest, scsi::kAscInvalidFieldInCdb, 0x00);
        }
        h.length.set(body);
        std::memcpy(page.data(), &h, sizeof(h));
        // The allocation length only shortens what is sent. The header still carries the full body
        // length, so a caller can see that more exists and ask again.
        return ReturnData(request, result, page.data(), std::min(sizeof(h) + body, allocation));
    }
    // A page code has a meaning only together with EVPD, so standard INQUIRY insists on zero.
    if (cdb.page != 0)
        return SetFixedSense(result, scsi::kIllegalRequest, scsi::kAscInvalidFieldInCdb, 0x00);

    StandardInquiryData d{};
    d.rmb = id.removable ? 0x80 : 0x00;
    d.version = 0x05;  // SPC-3
    d.responseFormat = 0x02;
    // Bytes that follow byte 4: 96 - 5 = 91.
    d.additionalLength = sizeof(d) - 5;
    d.flags7 = 0x02;  // command queueing
    Fill(d.vendor, id.vendor);
    Fill(d.product, id.product);
    Fill(d.revision, id.revision);
    // SAM-3, SBC-2, SPC-3, no particular revision claimed.
    d.versionDescriptors[0].set(0x0060);
    d.versionDescriptors[1].set(0x0320);
    d.versionDescriptors[2].set(0x0300);
    ReturnData(request, result, &d, std::min(sizeof(d), allocation));
}

void ScsiDisk::startStopUnit(const SgRequest& request, SgResult& result) {
    const auto cdb = CdbAs<StartStopUnitCdb>(request);
    // Power conditions are not translated; only a removable medium ejects.
    const bool eject = (cdb.flags & 0x02) != 0;
    // Refused before startStop() is called, so a bad request changes neither the device nor
    // stopped_.
    if ((cdb.flags & 0xF0) != 0 || (eject && !identity().removable))
        return SetFixedSense(result, scsi::kIllegalRequest, scsi::kAscInvalidFieldInCdb, 0x00);
    const bool start = (cdb.flags & 0x01) != 0;
    startStop(start, request.timeoutMs, result);
    // startStop() reports failure through the result, so a failed stop or start leaves the former
    // state standing.
    if (result.scsiStatus == scsi::kGood && result.hostStatus == 0) stopped_ = !start;
}

void ScsiDisk::readCapacity10(const SgRequest& request, SgResult& result) {
    const uint64_t last = static_cast<uint64_t>(blocks() - 1);
    ReadCapacity10Data d{};
    // The field has 32 bits. A larger disk reports FFFFFFFFh, which sends the caller to READ
    // CAPACITY(16).
    d.lastLba.set(std::min<uint64_t>(last, 0xFFFFFFFF));
    d.blockLength.set(kBlock);
    ReturnData(request, result, &d, sizeof(d));
}

void ScsiDisk::serviceActionIn16(const SgRequest& request, SgResult& result) {
    const auto cdb = CdbAs<ServiceActionIn16Cdb>(request);
    // This opcode carries several commands, told apart by the low five bits of byte 1; only READ
    // CAPACITY(16) is answered.
    if ((cdb.serviceAction & 0x1F) != scsi::kReadCapacity16)
        return SetFixedSense(result, scsi::kIllegalRequest, scsi::kAscInvalidFieldInCdb, 0x00);
    ReadCapacity16Data d{};
    d.lastLba.set(static_cast<uint64_t>(blocks() - 1));
    d.blockLength.set(kBlock);
    ReturnData(request, result, &d, std::min<size_t>(sizeof(d), cdb.allocation.get()));
}

void ScsiDisk::verify10(const SgRequest& request, SgResult& result) {
    const auto cdb = CdbAs<Verify10Cdb>(request);
    verifyRange(request, result, cdb.lba.get(), cdb.blocks.get(), cdb.flags);
}

void ScsiDisk::verify16(const SgRequest& request, SgResult& result) {
    const auto cdb = CdbAs<Verify16Cdb>(request);
    verifyRange(request, result, cdb.lba.get(), cdb.blocks.get(), cdb.flags);
}

void ScsiDisk::verifyRange(const SgRequest& request, SgResult& result, uint64_t lba, uint64_t count,
                           uint8_t flags) {
    // Comparing against sent data (BYTCHK) is not offered.
    if ((flags & 0x06) != 0)
        return SetFixedSense(result, scsi::kIllegalRequest, scsi::kAscInvalidFieldInCdb, 0x00);
    const uint64_t total = static_cast<uint64_t>(blocks());
    // Subtracting after the first test avoids the overflow that lba + count could hit with 64-bit
    // input. With 1000 blocks, LBA 999 and count 2 fail because 2 > 1, while LBA 1000 with count 0
    // passes.
    if (lba > total || count > total - lba)
        return SetFixedSense(result, scsi::kIllegalRequest, scsi::kAscLbaOutOfRange, 0x00);
    if (count == 0) return;
    bool timedOut = false;
    const auto failure =
        verify(static_cast<int64_t>(lba), static_cast<int64_t>(count), request.timeoutMs, timedOut);
    // Tested before the failure, so a timeout is reported as a host status without sense even if a
    // bad sector was also returned.
    if (timedOut) {
        result.hostStatus = scsi::kDidTimeOut;
        return;
    }
    if (!failure) return;
    // INFORMATION holds the failing LBA when it fits in 32 bits.
    std::optional<uint32_t> info;
    if (failure->lba >= 0 && failure->lba <= 0xFFFFFFFF) info = static_cast<uint32_t>(failure->lba);
    SetFixedSense(result, failure->key, failure->asc, failure->ascq, info);
}

int64_t ScsiDisk::readAt(void* buf, size_t bytes, int64_t offset, int& err) {
    if (offset < 0 || offset % kBlock != 0 || bytes % kBlock != 0) {
        err = EINVAL;
        return -1;
    }
    // Comes after the alignment test and before the null test: an empty read may pass a null
    // buffer, but its offset must still be aligned.
    if (bytes == 0) return 0;
    if (buf == nullptr) {
        err = EFAULT;
        return -1;
    }
    const int64_t first = offset / kBlock;
    const int64_t total = blocks();
    if (first >= total) return 0;
    // On a 1000-block disk, 4096 bytes at block 998 give min(8, 2) = 2 blocks, so 1024 is
    // returned. The clipped count keeps transfer() inside the device.
    const int64_t count = std::min(static_cast<int64_t>(bytes / kBlock), total - first);
    if (const int e = transfer(first, count, static_cast<uint8_t*>(buf), false); e != 0) {
        err = e;
        return -1;
    }
    return count * kBlock;
}

int64_t ScsiDisk::writeAt(const void* buf, size_t bytes, int64_t offset, int& err) {
    if (offset < 0 || offset % kBlock != 0 || bytes % kBlock != 0) {
        err = EINVAL;
        return -1;
    }
    // Being ahead of the end-of-device test, an empty write past the end returns 0 and not ENOSPC.
    if (bytes == 0) return 0;
    if (buf == nullptr) {
        err = EFAULT;
        return -1;
    }
    const int64_t first = offset / kBlock;
    const int64_t total = blocks();
    if (first >= total) {
        err = ENOSPC;
        return -1;
    }
    const int64_t count = std::min(static_cast<int64_t>(bytes / kBlock), total - first);
    // transfer() only reads from the buffer when writing.
    if (const int e = transfer(first, count, static_cast<uint8_t*>(const_cast<void*>(buf)), true);
        e != 0) {
        err = e;
        return -1;
    }
    return count * kBlock;
}

bool ScsiDisk::geometry(BlockGeometry& g, int&) {
    const Shape s = shape();
    g = BlockGeometry{};
    g.sizeBytes = static_cast<uint64_t>(blocks()) * kBlock;
    g.logicalSectorSize = kBlock;
    g.chsKnown = true;
    g.heads = s.heads;
    g.sectorsPerTrack = s.sectorsPerTrack;
    // Whole cylinders only, the rest is dropped. With 255 heads and 63 sectors a cylinder has
    // 16065 blocks, so 1953525168 blocks give 121601. A subclass must not report zero heads or
    // sectors, since they form the divisor.
    g.cylinders =
        static_cast<uint32_t>(g.sizeBytes / (uint64_t{s.heads} * s.sectorsPerTrack * kBlock));
    g.removable = identity().removable;
    return true;
}

}  // namespace tsn::lab
