#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tsn::lab {

// The 512-byte IDENTIFY DEVICE block as it travels: word n is the
// little-endian 16-bit value at byte 2n.
struct IdentifyBlock {
    std::array<uint8_t, 512> bytes{};

    uint16_t word(int n) const {
        return static_cast<uint16_t>(bytes[2 * n] | (bytes[2 * n + 1] << 8));
    }
    void setWord(int n, uint16_t v) {
        bytes[2 * n] = static_cast<uint8_t>(v);
        bytes[2 * n + 1] = static_cast<uint8_t>(v >> 8);
    }
    // Counts spread over consecutive words, least significant word first.
    void setDwords(int n, uint64_t v, int words) {
        for (int i = 0; i < words; ++i) setWord(n + i, static_cast<uint16_t>(v >> (16 * i)));
    }
    uint64_t dwords(int n, int words) const {
        uint64_t v = 0;
        for (int i = words - 1; i >= 0; --i) v = (v << 16) | word(n + i);
        return v;
    }
    // ATA strings: two characters per word, the first in the high byte,
    // padded with blanks.
    void setString(int first, int words, std::string_view s) {
        for (int i = 0; i < words * 2; ++i) {
            const char c = i < static_cast<int>(s.size()) ? s[i] : ' ';
            bytes[2 * first + (i ^ 1)] = static_cast<uint8_t>(c);
        }
    }
    std::string string(int first, int words) const {
        std::string s;
        for (int i = 0; i < words * 2; ++i) s.push_back(static_cast<char>(bytes[2 * first + (i ^ 1)]));
        return s;
    }
    // Word 255: signature A5h in the low byte, and a high byte that makes all
    // 512 bytes sum to zero modulo 256.
    void seal() {
        bytes[510] = 0xA5;
        uint8_t sum = 0;
        for (int i = 0; i < 511; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
        bytes[511] = static_cast<uint8_t>(-sum);
    }
    bool sealed() const {
        uint8_t sum = 0;
        for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
        return bytes[510] == 0xA5 && sum == 0;
    }
};
static_assert(sizeof(IdentifyBlock) == 512);

}  // namespace tsn::lab
