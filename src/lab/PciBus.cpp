#include "lab/PciBus.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace tsn::lab {

PciBus::PciBus(PortBus& bus) : bus_(bus) { bus_.map(kAddressPort, 8, this); }

PciBus::~PciBus() { bus_.unmap(kAddressPort, 8); }

PciBus::Config PciBus::Header(uint16_t vendor, uint16_t device, uint16_t classWord, uint8_t progIf,
                              uint8_t headerType, std::array<uint32_t, 4> bars) {
    Config c{};
    auto put32 = [&c](size_t at, uint32_t v) {
        for (int b = 0; b < 4; ++b) c[at + size_t(b)] = uint8_t(v >> (8 * b));
    };
    put32(0x00, uint32_t(device) << 16 | vendor);
    put32(0x08, uint32_t(classWord) << 16 | uint32_t(progIf) << 8 | 0x01);  // revision 1
    put32(0x0C, uint32_t(headerType) << 16);
    for (size_t i = 0; i < 4; ++i) put32(0x10 + 4 * i, bars[i]);
    return c;
}

void PciBus::add(uint8_t bus, uint8_t device, uint8_t function, const Config& config) {
    if (device > 31 || function > 7) throw std::logic_error("PciBus::add: bad device or function");
    functions_[key(bus, device, function)] = config;
}

void PciBus::clear() { functions_.clear(); }

void PciBus::addStandardDevices() {
    // Host bridge.
    add(0, 0, 0, Header(0x8086, 0x1237, 0x0600, 0x00, 0x00, {}));
    // Multi-function south bridge: ISA bridge, IDE in compatibility mode
    // (BARs 0), no function 2, power management on function 3.
    add(0, 1, 0, Header(0x8086, 0x7000, 0x0601, 0x00, 0x80, {}));
    add(0, 1, 1, Header(0x8086, 0x7010, 0x0101, 0x80, 0x80, {0, 0, 0, 0}));
    add(0, 1, 3, Header(0x8086, 0x7113, 0x0680, 0x00, 0x80, {}));
    // Native-mode SATA controller reporting the IDE class, single-function by
    // its header; function 1 answers anyway, as some boards decode every
    // function number (only a search of all functions finds it).
    add(0, 2, 0, Header(0x1095, 0x3112, 0x0101, 0x8F, 0x00, {0xD001, 0xD401, 0xD801, 0xDC01}));
    add(0, 2, 1, Header(0x1095, 0x3512, 0x0180, 0x00, 0x00, {0xA001, 0xA401, 0xA801, 0xAC01}));
    // RAID controller.
    add(0, 3, 0, Header(0x105A, 0x3373, 0x0104, 0x00, 0x00, {0xE001, 0xE401, 0xE801, 0xEC01}));
    // Network card: I/O BAR0, memory BAR1.
    add(0, 4, 0, Header(0x10EC, 0x8139, 0x0200, 0x00, 0x00, {0xC001, 0xF0000000, 0, 0}));
    // Data-recovery board: the alternate ports sit at base + 0Eh, whatever
    // BAR1 and BAR3 hold.
    add(0, 5, 0, Header(0xACE1, 0x0005, 0x0180, 0x00, 0x00, {0xB001, 0x1235, 0xB401, 0x5679}));
    // Behind a PCI bridge: an unknown device of an unknown class.
    add(0, 6, 0, Header(0x8086, 0x244E, 0x0604, 0x00, 0x01, {}));
    add(1, 0, 0, Header(0x1234, 0x5678, 0x0880, 0x00, 0x00, {0x9001, 0, 0, 0}));
    // Bus 11 lies beyond the scan.
    add(11, 0, 0, Header(0x8086, 0x24DB, 0x0101, 0x8A, 0x00, {}));
}

uint32_t PciBus::configRead(uint8_t bus, uint8_t device, uint8_t function, uint8_t reg) const {
    auto it = functions_.find(key(bus, device, function));
    if (it == functions_.end()) return 0xFFFFFFFF;
    const size_t at = reg & 0xFC;
    const Config& c = it->second;
    return uint32_t(c[at]) | uint32_t(c[at + 1]) << 8 | uint32_t(c[at + 2]) << 16 | uint32_t(c[at + 3]) << 24;
}

int PciBus::readsOf(uint8_t bus, uint8_t device, uint8_t function) const {
    auto it = reads_.find(key(bus, device, function));
    return it == reads_.end() ? 0 : it->second;
}

void PciBus::writeSysfsTree(const std::filesystem::path& root) const {
    const auto dir = root / "bus" / "pci" / "devices";
    std::filesystem::create_directories(dir);
    for (const auto& [k, config] : functions_) {
        char name[32];
        std::snprintf(name, sizeof name, "0000:%02x:%02x.%x", k >> 8, (k >> 3) & 31, k & 7);
        std::filesystem::create_directories(dir / name);
        std::ofstream out(dir / name / "config", std::ios::binary);
        out.write(reinterpret_cast<const char*>(config.data()), 64);
    }
}

uint32_t PciBus::read(uint16_t port, int width) {
    const uint32_t ones = width == 4 ? 0xFFFFFFFF : (1u << (8 * width)) - 1;
    if (port < kDataPort) {
        // Only a dword access reaches the address register.
        return port == kAddressPort && width == 4 ? address_ : ones;
    }
    if (!(address_ & 0x80000000u)) return ones;
    const auto bus = uint8_t(address_ >> 16);
    const auto dev = uint8_t((address_ >> 11) & 31);
    const auto fn = uint8_t((address_ >> 8) & 7);
    ++reads_[key(bus, dev, fn)];
    ++totalReads_;
    const uint32_t v = configRead(bus, dev, fn, uint8_t(address_ & 0xFC)) >> (8 * (port - kDataPort));
    return v & ones;
}

void PciBus::write(uint16_t port, int width, uint32_t value) {
    if (port == kAddressPort && width == 4) address_ = value;
}

}  // namespace tsn::lab
