#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>

#include "platform/BlockDevice.h"
#include "protocol/Scsi.h"

namespace tsn::lab {

// A big-endian number of N bytes as it lies in a CDB or a data block.
template <size_t N>
struct BeField {
    std::array<uint8_t, N> b{};
    uint64_t get() const {
        uint64_t v = 0;
        for (uint8_t x : b) v = (v << 8) | x;
        return v;
    }
    void set(uint64_t v) {
        for (size_t i = N; i-- > 0; v >>= 8) b[i] = static_cast<uint8_t>(v);
    }
};

// CDBs.
struct InquiryCdb {
    uint8_t opcode, evpd, page;
    BeField<2> allocation;
    uint8_t control;
};
struct StartStopUnitCdb {
    uint8_t opcode, immed, reserved, powerModifier;
    uint8_t flags;  // bit 0 START, bit 1 LOEJ, bits 7..4 power condition
    uint8_t control;
};
struct ReadCapacity10Cdb {
    uint8_t opcode, reserved;
    BeField<4> lba;
    uint8_t reserved6[2], pmi, control;
};
struct Verify10Cdb {
    uint8_t opcode, flags;  // bits 2..1 BYTCHK
    BeField<4> lba;
    uint8_t group;
    BeField<2> blocks;
    uint8_t control;
};
struct Verify16Cdb {
    uint8_t opcode, flags;
    BeField<8> lba;
    BeField<4> blocks;
    uint8_t group, control;
};
struct ServiceActionIn16Cdb {
    uint8_t opcode, serviceAction;  // bits 4..0
    BeField<8> lba;
    BeField<4> allocation;
    uint8_t pmi, control;
};
static_assert(sizeof(InquiryCdb) == 6 && sizeof(StartStopUnitCdb) == 6);
static_assert(sizeof(ReadCapacity10Cdb) == 10 && sizeof(Verify10Cdb) == 10);
static_assert(sizeof(Verify16Cdb) == 16 && sizeof(ServiceActionIn16Cdb) == 16);

// Data blocks.
struct StandardInquiryData {
    uint8_t peripheral;  // qualifier and device type (0: direct access block device)
    uint8_t rmb;         // bit 7: removable medium
    uint8_t version, responseFormat, additionalLength;
    uint8_t flags5, flags6, flags7;
    char vendor[8], product[16], revision[4];
    uint8_t vendorSpecific[20];
    uint8_t flags56, reserved57;
    BeField<2> versionDescriptors[8];
    uint8_t reserved74[22];
};
static_assert(sizeof(StandardInquiryData) == 96);

struct ReadCapacity10Data {
    BeField<4> lastLba;  // FFFFFFFFh: ask READ CAPACITY(16)
    BeField<4> blockLength;
};
struct ReadCapacity16Data {
    BeField<8> lastLba;
    BeField<4> blockLength;
    uint8_t protection, exponents;
    BeField<2> lowestAligned;
    uint8_t reserved[16];
};
static_assert(sizeof(ReadCapacity10Data) == 8 && sizeof(ReadCapacity16Data) == 32);

// Fixed format sense data (response code 70h; bit 7 of byte 0 is VALID:
// the INFORMATION field means what the command defines).
struct FixedSense {
    uint8_t responseCode;
    uint8_t obsolete;
    uint8_t key;  // bits 3..0
    BeField<4> information;
    uint8_t additionalLength;  // 0Ah: up to the end of this block
    std::array<uint8_t, 4> commandSpecific;
    uint8_t asc, ascq, fru;
    std::array<uint8_t, 3> keySpecific;
};
static_assert(sizeof(FixedSense) == 18);

// Descriptor format sense data (response code 72h): a header and descriptors.
struct DescriptorSenseHeader {
    uint8_t responseCode, key, asc, ascq;
    uint8_t reserved[3];
    uint8_t additionalLength;  // bytes of descriptors that follow
};
static_assert(sizeof(DescriptorSenseHeader) == 8);

template <class T>
T CdbAs(const SgRequest& request) {
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= 16);
    T v;
    std::memcpy(&v, request.cdb.data(), sizeof(T));
    return v;
}

template <class T>
void PutSense(SgResult& result, const T& block) {
    static_assert(sizeof(T) <= sizeof(SgResult::sense));
    result.scsiStatus = scsi::kCheckCondition;
    std::memcpy(result.sense.data(), &block, sizeof(T));
    result.senseLen = static_cast<uint8_t>(sizeof(T));
}

// CHECK CONDITION with fixed sense; info sets VALID and INFORMATION.
void SetFixedSense(SgResult& result, uint8_t key, uint8_t asc, uint8_t ascq,
                   std::optional<uint32_t> info = std::nullopt);

// What a disk behind the kernel's SCSI layer looks like to a program:
// INQUIRY, READ CAPACITY, TEST UNIT READY, START STOP UNIT and VERIFY are
// answered here from what the subclass reports; byte reads and writes are
// checked and cut to the end of the device here and moved by the subclass.
//
// Byte I/O follows a block device opened for direct I/O: offsets and
// lengths must be multiples of 512 (EINVAL); a read that starts at or past
// the end returns 0, one that crosses the end returns the bytes up to it; a
// write that starts at or past the end fails with ENOSPC, one that crosses
// it writes up to the end.
class ScsiDisk : public BlockDevice {
public:
    // What INQUIRY tells (vendor, product and revision are blank-padded).
    struct Identity {
        std::string vendor, product, revision, serial;
        bool removable = false;
    };

    SgResult sgIo(const SgRequest& request) override;
    int64_t readAt(void* buf, size_t bytes, int64_t offset, int& err) override;
    int64_t writeAt(const void* buf, size_t bytes, int64_t offset, int& err) override;
    bool geometry(BlockGeometry& g, int& err) override;

    // START STOP UNIT with START cleared was the last word.
    bool stopped() const { return stopped_; }

protected:
    struct Shape {
        uint32_t heads = 255, sectorsPerTrack = 63;
    };
    // Sense of a failed media access: the first LBA that failed, and the key.
    struct MediaFailure {
        int64_t lba = 0;
        uint8_t key = scsi::kMediumError, asc = 0x11, ascq = 0x00;
    };

    virtual Identity identity() const = 0;
    virtual int64_t blocks() const = 0;
    virtual Shape shape() const = 0;
    // Reads the range without moving data; timedOut: the request's timeout passed.
    virtual std::optional<MediaFailure> verify(int64_t lba, int64_t count, uint32_t timeoutMs,
                                               bool& timedOut) = 0;
    // Moves whole sectors to or from data; 0 or an errno value.
    virtual int transfer(int64_t lba, int64_t count, uint8_t* data, bool write) = 0;
    // Opcodes a subclass answers itself; false hands the request on.
    virtual bool handle(const SgRequest&, SgResult&) { return false; }
    // What a valid START STOP UNIT does to the device behind the disk; a
    // failure sets the result's status and sense. Nothing by default.
    virtual void startStop(bool /*start*/, uint32_t /*timeoutMs*/, SgResult&) {}

    // Copies a data-in block to the request and sets the residue.
    static void ReturnData(const SgRequest& request, SgResult& result, const void* data, size_t n);

private:
    using Handler = void (ScsiDisk::*)(const SgRequest&, SgResult&);
    struct Command {
        uint8_t opcode;
        uint8_t cdbLen;
        Handler run;
    };
    static const Command kCommands[];

    void testUnitReady(const SgRequest&, SgResult&) {}
    void inquiry(const SgRequest& request, SgResult& result);
    void startStopUnit(const SgRequest& request, SgResult& result);
    void readCapacity10(const SgRequest& request, SgResult& result);
    void serviceActionIn16(const SgRequest& request, SgResult& result);
    void verify10(const SgRequest& request, SgResult& result);
    void verify16(const SgRequest& request, SgResult& result);
    void verifyRange(const SgRequest& request, SgResult& result, uint64_t lba, uint64_t count,
                     uint8_t flags);

    std::atomic<bool> stopped_{false};
};

}  // namespace tsn::lab
