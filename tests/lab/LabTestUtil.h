#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "lab/AtaDrive.h"
#include "lab/DriveProfile.h"
#include "platform/PortIo.h"

namespace tsn::lab::test {

// A drive that answers at once: every modelled time is zero.
inline DriveProfile InstantProfile(int64_t sectors = 1'000'000) {
    DriveProfile p;
    p.model = "TESSLAB TEST UNIT";
    p.serial = "SN-TEST-0001";
    p.firmware = "T0.1";
    p.sectors = sectors;
    p.rpm = 0;
    p.latency = LatencyParams{0, 0, 0, 0, 0, 0, 0, 0};
    p.features.smart = p.features.hpa = true;
    return p;
}

// The host side of an IDE channel, written the way a driver pokes ports.
class Host {
public:
    Host(PortIo& io, uint16_t base, uint16_t alt) : io_(io), base_(base), alt_(alt) {}

    uint8_t status() { return io_.inb(base_ + 7); }
    uint8_t altStatus() { return io_.inb(alt_); }
    uint8_t error() { return io_.inb(base_ + 1); }
    uint8_t reg(int offset) { return io_.inb(static_cast<uint16_t>(base_ + offset)); }
    void setReg(int offset, uint8_t v) { io_.outb(static_cast<uint16_t>(base_ + offset), v); }
    void control(uint8_t v) { io_.outb(alt_, v); }

    // Polls the alternate status until BSY clears; false after the timeout.
    bool waitNotBusy(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (altStatus() & ata::kStatusBsy)
            if (std::chrono::steady_clock::now() > end) return false;
        return true;
    }

    void command28(uint8_t cmd, uint32_t lba, uint8_t count, uint8_t features = 0, uint8_t dev = 0) {
        setReg(6, static_cast<uint8_t>(0xE0 | dev | ((lba >> 24) & 0x0F)));
        setReg(1, features);
        setReg(2, count);
        setReg(3, static_cast<uint8_t>(lba));
        setReg(4, static_cast<uint8_t>(lba >> 8));
        setReg(5, static_cast<uint8_t>(lba >> 16));
        setReg(7, cmd);
    }

    // Previous (high-order) bytes first, then the current ones.
    void command48(uint8_t cmd, uint64_t lba, uint16_t count) {
        setReg(6, 0xE0);
        setReg(1, 0);
        setReg(2, static_cast<uint8_t>(count >> 8));
        setReg(3, static_cast<uint8_t>(lba >> 24));
        setReg(4, static_cast<uint8_t>(lba >> 32));
        setReg(5, static_cast<uint8_t>(lba >> 40));
        setReg(1, 0);
        setReg(2, static_cast<uint8_t>(count));
        setReg(3, static_cast<uint8_t>(lba));
        setReg(4, static_cast<uint8_t>(lba >> 8));
        setReg(5, static_cast<uint8_t>(lba >> 16));
        setReg(7, cmd);
    }

    std::vector<uint16_t> readWords(size_t n) {
        std::vector<uint16_t> w(n);
        io_.insw(base_, w.data(), n);
        return w;
    }
    void writeWords(const std::vector<uint16_t>& w) { io_.outsw(base_, w.data(), w.size()); }

    // 48-bit address in the LBA registers, read with and without HOB.
    uint64_t lba48Registers() {
        uint64_t lo = reg(3) | (reg(4) << 8) | (reg(5) << 16);
        control(0x80);
        uint64_t hi = reg(3) | (reg(4) << 8) | (reg(5) << 16);
        control(0x00);
        return (hi << 24) | lo;
    }
    uint32_t lba28Registers() {
        return static_cast<uint32_t>((reg(6) & 0x0F) << 24 | reg(5) << 16 | reg(4) << 8 | reg(3));
    }

private:
    PortIo& io_;
    uint16_t base_;
    uint16_t alt_;
};

// A sector's worth of words that differs per LBA and per word.
inline std::vector<uint16_t> Pattern(uint64_t lba, size_t sectors = 1) {
    std::vector<uint16_t> w(sectors * 256);
    for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<uint16_t>((lba + i / 256) * 31 + i * 7 + 1);
    return w;
}

}  // namespace tsn::lab::test
