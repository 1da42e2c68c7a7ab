#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>

#include "lab/PortBus.h"

namespace tsn::lab {

// The lab's PCI bus behind configuration mechanism #1: a dword written to
// CF8h selects bus, device, function and register (bit 31 enables), and
// CFCh-CFFh read the selected configuration dword (byte and word reads take
// their lanes). Functions that are not there read all ones. Configuration
// space is read-only here: writes to the data ports go nowhere.
class PciBus : public PortDevice {
public:
    static constexpr uint16_t kAddressPort = 0xCF8;
    static constexpr uint16_t kDataPort = 0xCFC;
    using Config = std::array<uint8_t, 256>;

    explicit PciBus(PortBus& bus);
    ~PciBus() override;
    PciBus(const PciBus&) = delete;
    PciBus& operator=(const PciBus&) = delete;

    // A type-0 header: IDs, class word (base class x 256 + subclass),
    // programming interface, header type (bit 7: multi-function) and BAR0..3.
    static Config Header(uint16_t vendor, uint16_t device, uint16_t classWord, uint8_t progIf,
                         uint8_t headerType, std::array<uint32_t, 4> bars);
    void add(uint8_t bus, uint8_t device, uint8_t function, const Config& config);
    void clear();

    // The machine the lab stands for (see Lab): host bridge, a PIIX-style
    // south bridge with its compatibility-mode IDE function, a native-mode
    // SATA controller, a RAID controller, a network card, a data-recovery
    // board (device 0005h) and an unknown device behind a bridge.
    void addStandardDevices();

    uint32_t configRead(uint8_t bus, uint8_t device, uint8_t function, uint8_t reg) const;
    // Configuration reads through CFCh that reached this function (present or not).
    int readsOf(uint8_t bus, uint8_t device, uint8_t function) const;
    int totalReads() const { return totalReads_; }

    // The same functions as the kernel shows them: <root>/bus/pci/devices/
    // 0000:BB:DD.F/config, the first 64 bytes (what an unprivileged reader gets).
    void writeSysfsTree(const std::filesystem::path& root) const;

    uint32_t read(uint16_t port, int width) override;
    void write(uint16_t port, int width, uint32_t value) override;

private:
    static uint32_t key(uint8_t bus, uint8_t device, uint8_t function) {
        return uint32_t(bus) << 8 | uint32_t(device & 31) << 3 | (function & 7);
    }

    PortBus& bus_;
    uint32_t address_ = 0;
    std::map<uint32_t, Config> functions_;
    std::map<uint32_t, int> reads_;
    int totalReads_ = 0;
};

}  // namespace tsn::lab
