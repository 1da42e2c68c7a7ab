#pragma once
#include <array>
#include <cstdint>

namespace tsn::lab {

inline constexpr int kSmartAttributeSlots = 30;

// Little-endian fields of any width, kept as bytes so that the blocks have
// no padding and no alignment of their own.
template <size_t N>
struct LeBytes {
    std::array<uint8_t, N> b{};
    uint64_t get() const {
        uint64_t v = 0;
        for (size_t i = N; i-- > 0;) v = (v << 8) | b[i];
        return v;
    }
    void set(uint64_t v) {
        for (size_t i = 0; i < N; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
    }
};

// One attribute of the SMART data block.
struct SmartAttributeEntry {
    uint8_t id;            // 0: unused slot
    LeBytes<2> flags;      // bit 0 pre-failure, bit 1 updated on-line
    uint8_t current;       // normalised value
    uint8_t worst;
    LeBytes<6> raw;
    uint8_t reserved;
};
static_assert(sizeof(SmartAttributeEntry) == 12);

// SMART READ DATA (B0h/D0h).
struct SmartDataBlock {
    LeBytes<2> revision;
    std::array<SmartAttributeEntry, kSmartAttributeSlots> attributes;
    uint8_t offlineStatus;        // 362: bit 7 automatic off-line on, bits 6..0 state
    uint8_t selfTestStatus;       // 363: bits 7..4 status, bits 3..0 remaining in tenths
    LeBytes<2> offlineSeconds;    // 364
    uint8_t vendor366;
    uint8_t offlineCapability;    // 367
    LeBytes<2> smartCapability;   // 368: bit 0 saves before power saving, bit 1 autosave
    uint8_t errorLogCapability;   // 370
    uint8_t vendor371;
    uint8_t shortPollMinutes;     // 372
    uint8_t extendedPollMinutes;  // 373 (FFh: see 375)
    uint8_t conveyancePollMinutes;
    LeBytes<2> extendedPollWord;  // 375
    std::array<uint8_t, 9> reserved;
    std::array<uint8_t, 125> vendor;
    uint8_t checksum;             // 511: all 512 bytes sum to zero
};
static_assert(sizeof(SmartDataBlock) == 512);

struct SmartThresholdEntry {
    uint8_t id;
    uint8_t threshold;
    std::array<uint8_t, 10> reserved;
};
static_assert(sizeof(SmartThresholdEntry) == 12);

// SMART READ THRESHOLDS (B0h/D1h): same slots as the data block.
struct SmartThresholdBlock {
    LeBytes<2> revision;
    std::array<SmartThresholdEntry, kSmartAttributeSlots> entries;
    std::array<uint8_t, 149> reserved;
    uint8_t checksum;
};
static_assert(sizeof(SmartThresholdBlock) == 512);

// Self-test log (log address 06h): 21 descriptors used as a ring.
struct SelfTestDescriptor {
    uint8_t subcommand;           // the LBA low of the command that started it
    uint8_t status;               // as byte 363
    LeBytes<2> lifeHours;
    uint8_t checkpoint;
    LeBytes<4> failingLba;        // FFFFFFFFh when nothing failed
    std::array<uint8_t, 15> vendor;
};
static_assert(sizeof(SelfTestDescriptor) == 24);

struct SelfTestLog {
    LeBytes<2> revision;
    std::array<SelfTestDescriptor, 21> entries;
    LeBytes<2> vendor;
    uint8_t newest;               // 1-based index of the newest entry, 0 when empty
    std::array<uint8_t, 2> reserved;
    uint8_t checksum;
};
static_assert(sizeof(SelfTestLog) == 512);

// Byte 511 of SMART blocks: makes the 512 bytes sum to zero modulo 256.
template <typename Block>
void SealSmartBlock(Block& block) {
    static_assert(sizeof(Block) == 512);
    auto* p = reinterpret_cast<uint8_t*>(&block);
    uint8_t sum = 0;
    for (size_t i = 0; i < 511; ++i) sum = static_cast<uint8_t>(sum + p[i]);
    p[511] = static_cast<uint8_t>(-sum);
}

}  // namespace tsn::lab
