#pragma once
#include "platform/PortIo.h"

namespace tsn {

// The processor's IN/OUT instructions. Usable only after the process has
// been granted port access (LinuxSystemFacts::grantPortAccess).
class LinuxPortIo : public PortIo {
public:
    uint8_t inb(uint16_t port) override;
    uint16_t inw(uint16_t port) override;
    uint32_t inl(uint16_t port) override;
    void outb(uint16_t port, uint8_t value) override;
    void outw(uint16_t port, uint16_t value) override;
    void outl(uint16_t port, uint32_t value) override;
    void insw(uint16_t port, uint16_t* dst, size_t count) override;
    void outsw(uint16_t port, const uint16_t* src, size_t count) override;
    void insl(uint16_t port, uint32_t* dst, size_t count) override;
    void outsl(uint16_t port, const uint32_t* src, size_t count) override;
};

}  // namespace tsn
