#pragma once
#include <cstddef>
#include <cstdint>

namespace tsn {

// Byte/word/dword access to an I/O port space. The real backend uses the
// processor's IN/OUT family; the lab routes the same calls to virtual devices.
class PortIo {
public:
    virtual ~PortIo() = default;
    virtual uint8_t inb(uint16_t port) = 0;
    virtual uint16_t inw(uint16_t port) = 0;
    virtual uint32_t inl(uint16_t port) = 0;
    virtual void outb(uint16_t port, uint8_t value) = 0;
    virtual void outw(uint16_t port, uint16_t value) = 0;
    virtual void outl(uint16_t port, uint32_t value) = 0;
    // Repeated transfers of one port (REP INSW/OUTSW/INSD/OUTSD).
    virtual void insw(uint16_t port, uint16_t* dst, size_t count) = 0;
    virtual void outsw(uint16_t port, const uint16_t* src, size_t count) = 0;
    virtual void insl(uint16_t port, uint32_t* dst, size_t count) = 0;
    virtual void outsl(uint16_t port, const uint32_t* src, size_t count) = 0;
};

}  // namespace tsn
