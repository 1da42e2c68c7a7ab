/*
 * Routes each port access to the device that owns the port, through a table of 65536 pointers that
 * map fills and unmap clears. The device at the first port gets the whole access, whatever its
 * width, and has to sort out the byte lanes itself. The table does not own its devices, so a
 * device must unmap its ports before it goes away.
 */
#include "lab/PortBus.h"

#include <cstring>
#include <stdexcept>

namespace tsn::lab {

// Repeats a single read on the same port and stores each item low byte first, so 1234h at width 2
// becomes 34h, 12h in memory on any host.
void PortDevice::readString(uint16_t port, int width, void* dst, size_t count) {
    auto* out = static_cast<uint8_t*>(dst);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t v = read(port, width);
        for (int b = 0; b < width; ++b) out[i * width + b] = static_cast<uint8_t>(v >> (8 * b));
    }
}

void PortDevice::writeString(uint16_t port, int width, const void* src, size_t count) {
    const auto* in = static_cast<const uint8_t*>(src);
    for (size_t i = 0; i < count; ++i) {
        uint32_t v = 0;
        for (int b = 0; b < width; ++b) v |= static_cast<uint32_t>(in[i * width + b]) << (8 * b);
        write(port, width, v);
    }
}

PortBus::PortBus() : devices_(std::make_unique<std::array<PortDevice*, 65536>>()) {
    devices_->fill(nullptr);
}

void PortBus::map(uint16_t first, uint16_t count, PortDevice* dev) {
    // The sum is taken in 32 bits: FFFFh with count 1 gives 65536 and passes, count 2 gives 65537
    // and throws.
    if (dev == nullptr || count == 0 || first + static_cast<uint32_t>(count) > 65536)
        throw std::logic_error("PortBus::map: bad range or device");
    // The whole range is checked before the first slot is set, so a throw leaves the table as it
    // was. A 16-bit p would wrap after FFFFh and never end a range that reaches the top.
    for (uint32_t p = first; p < first + static_cast<uint32_t>(count); ++p)
        if ((*devices_)[p] != nullptr) throw std::logic_error("PortBus::map: port already mapped");
    for (uint32_t p = first; p < first + static_cast<uint32_t>(count); ++p) (*devices_)[p] = dev;
}

void PortBus::unmap(uint16_t first, uint16_t count) {
    // Clears the slots without asking who owns them, so callers must pass just the range they
    // mapped.
    for (uint32_t p = first; p < first + static_cast<uint32_t>(count) && p < 65536; ++p)
        (*devices_)[p] = nullptr;
}

uint8_t PortBus::inb(uint16_t port) {
    PortDevice* d = deviceAt(port);
    return d ? static_cast<uint8_t>(d->read(port, 1)) : 0xFF;
}

uint16_t PortBus::inw(uint16_t port) {
    PortDevice* d = deviceAt(port);
    return d ? static_cast<uint16_t>(d->read(port, 2)) : 0xFFFF;
}

uint32_t PortBus::inl(uint16_t port) {
    PortDevice* d = deviceAt(port);
    return d ? d->read(port, 4) : 0xFFFFFFFFu;
}

void PortBus::outb(uint16_t port, uint8_t value) {
    if (PortDevice* d = deviceAt(port)) d->write(port, 1, value);
}

void PortBus::outw(uint16_t port, uint16_t value) {
    if (PortDevice* d = deviceAt(port)) d->write(port, 2, value);
}

void PortBus::outl(uint16_t port, uint32_t value) {
    if (PortDevice* d = deviceAt(port)) d->write(port, 4, value);
}

void PortBus::insw(uint16_t port, uint16_t* dst, size_t count) {
    if (PortDevice* d = deviceAt(port))
        d->readString(port, 2, dst, count);
    else
        std::memset(dst, 0xFF, count * sizeof(uint16_t));
}

void PortBus::outsw(uint16_t port, const uint16_t* src, size_t count) {
    if (PortDevice* d = deviceAt(port)) d->writeString(port, 2, src, count);
}

void PortBus::insl(uint16_t port, uint32_t* dst, size_t count) {
    if (PortDevice* d = deviceAt(port))
        d->readString(port, 4, dst, count);
    else
        std::memset(dst, 0xFF, count * sizeof(uint32_t));
}

void PortBus::outsl(uint16_t port, const uint32_t* src, size_t count) {
    if (PortDevice* d = deviceAt(port)) d->writeString(port, 4, src, count);
}

}  // namespace tsn::lab
