#pragma once
#include <cstdint>

namespace tsn {

// The command block registers as one record, with the previous ("HOB")
// bytes that 48-bit commands use. The same record carries registers in
// (features and command written) and out (error and status read back where
// those were written, the rest as the device leaves them). Host code and the
// lab share it, so a command is the same bytes on every path.
struct TaskFile {
    uint8_t features = 0, count = 0, lbaLow = 0, lbaMid = 0, lbaHigh = 0, device = 0, command = 0;
    uint8_t featuresHob = 0, countHob = 0, lbaLowHob = 0, lbaMidHob = 0, lbaHighHob = 0;
    uint8_t error = 0, status = 0;  // out only
    bool ext = false;               // the HOB bytes count (48-bit command or result)

    uint32_t lba28() const {
        return (static_cast<uint32_t>(device & 0x0F) << 24) | (static_cast<uint32_t>(lbaHigh) << 16) |
               (static_cast<uint32_t>(lbaMid) << 8) | lbaLow;
    }
    uint64_t lba48() const {
        return (static_cast<uint64_t>(lbaHighHob) << 40) | (static_cast<uint64_t>(lbaMidHob) << 32) |
               (static_cast<uint64_t>(lbaLowHob) << 24) | (static_cast<uint64_t>(lbaHigh) << 16) |
               (static_cast<uint64_t>(lbaMid) << 8) | lbaLow;
    }
    uint16_t count16() const { return static_cast<uint16_t>((countHob << 8) | count); }
    uint16_t features16() const { return static_cast<uint16_t>((featuresHob << 8) | features); }
    void setLba28(uint32_t lba) {
        lbaLow = static_cast<uint8_t>(lba);
        lbaMid = static_cast<uint8_t>(lba >> 8);
        lbaHigh = static_cast<uint8_t>(lba >> 16);
        device = static_cast<uint8_t>((device & 0xF0) | ((lba >> 24) & 0x0F));
    }
    void setLba48(uint64_t lba) {
        lbaLow = static_cast<uint8_t>(lba);
        lbaMid = static_cast<uint8_t>(lba >> 8);
        lbaHigh = static_cast<uint8_t>(lba >> 16);
        lbaLowHob = static_cast<uint8_t>(lba >> 24);
        lbaMidHob = static_cast<uint8_t>(lba >> 32);
        lbaHighHob = static_cast<uint8_t>(lba >> 40);
    }
    void setCount16(uint16_t n) {
        count = static_cast<uint8_t>(n);
        countHob = static_cast<uint8_t>(n >> 8);
    }
};

// How a command moves its data. The values are those of the ATA PASS-THROUGH
// PROTOCOL field.
enum class AtaProtocol : uint8_t { nonData = 3, pioIn = 4, pioOut = 5, dma = 6 };

}  // namespace tsn
