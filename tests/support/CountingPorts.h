/*
 * Stands between port I/O code and the port space it talks to, so that a test can tell how many
 * read calls were made; writes pass through uncounted.
 */
#pragma once
#include <cstdint>

#include "platform/PortIo.h"

namespace tsn::test {

// Forwards to another port space and counts the reads (a repeated transfer
// counts once).
class CountingPorts : public PortIo {
public:
    explicit CountingPorts(PortIo& inner) : in_(inner) {}
    // Never reset here: compare it before and after the step of interest, or set it to zero by
    // hand.
    int64_t reads = 0;
    uint8_t inb(uint16_t p) override { ++reads; return in_.inb(p); }
    uint16_t inw(uint16_t p) override { ++reads; return in_.inw(p); }
    uint32_t inl(uint16_t p) override { ++reads; return in_.inl(p); }
    void outb(uint16_t p, uint8_t v) override { in_.outb(p, v); }
    void outw(uint16_t p, uint16_t v) override { in_.outw(p, v); }
    void outl(uint16_t p, uint32_t v) override { in_.outl(p, v); }
    void insw(uint16_t p, uint16_t* d, size_t n) override { ++reads; in_.insw(p, d, n); }
    void outsw(uint16_t p, const uint16_t* s, size_t n) override { in_.outsw(p, s, n); }
    void insl(uint16_t p, uint32_t* d, size_t n) override { ++reads; in_.insl(p, d, n); }
    void outsl(uint16_t p, const uint32_t* s, size_t n) override { in_.outsl(p, s, n); }

private:
    // The inner port space must outlive this object.
    PortIo& in_;
};

}  // namespace tsn::test
