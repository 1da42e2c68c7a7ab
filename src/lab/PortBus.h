#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/PortIo.h"

namespace tsn::lab {

// A device that answers a range of I/O ports. Width is 1, 2 or 4 bytes;
// values are right-aligned in the returned or given dword.
class PortDevice {
public:
    virtual ~PortDevice() = default;
    virtual uint32_t read(uint16_t port, int width) = 0;
    virtual void write(uint16_t port, int width, uint32_t value) = 0;
    // String transfers (REP INS/OUTS) of count items of the given width.
    // Devices with a data port override these to move whole blocks at once.
    virtual void readString(uint16_t port, int width, void* dst, size_t count);
    virtual void writeString(uint16_t port, int width, const void* src, size_t count);
};

// The lab's I/O port space. Each port belongs to at most one device; an
// unmapped port floats like an empty ISA bus: reads give all ones, writes
// go nowhere. Mapping is done while the lab is built, before any access.
class PortBus : public tsn::PortIo {
public:
    PortBus();

    // Maps ports first .. first+count-1 to dev. Overlapping an existing
    // mapping is a programming error (std::logic_error).
    void map(uint16_t first, uint16_t count, PortDevice* dev);
    void unmap(uint16_t first, uint16_t count);
    PortDevice* deviceAt(uint16_t port) const { return (*devices_)[port]; }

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

private:
    // One slot per port: lookups stay O(1) on the hot data-port path.
    std::unique_ptr<std::array<PortDevice*, 65536>> devices_;
};

}  // namespace tsn::lab
