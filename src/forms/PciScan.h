#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/PortIo.h"
#include "shell/App.h"

namespace tsn {

// Where PCI configuration space is read from.
class PciConfigSource {
public:
    virtual ~PciConfigSource() = default;
    // The dword at reg (rounded down to a dword); all ones for a function
    // that is not there.
    virtual uint32_t read(uint8_t bus, uint8_t device, uint8_t function, uint8_t reg) = 0;
    // "ports" or "sysfs"
    virtual const char* kind() const = 0;
};

// Configuration mechanism #1: address to CF8h, data from CFCh.
uint32_t PciConfigRead(PortIo& io, uint8_t bus, uint8_t device, uint8_t function, uint8_t reg);

class PortPciConfig final : public PciConfigSource {
public:
    explicit PortPciConfig(PortIo& io) : io_(io) {}
    uint32_t read(uint8_t bus, uint8_t device, uint8_t function, uint8_t reg) override {
        return PciConfigRead(io_, bus, device, function, reg);
    }
    const char* kind() const override { return "ports"; }

private:
    PortIo& io_;
};

// The kernel's copy of configuration space: <sysRoot>/bus/pci/devices/
// DDDD:BB:dd.f/config, read once when built. Only domain 0 is taken (the one
// mechanism #1 reaches). An unprivileged reader gets the first 64 bytes,
// which hold every register the scan uses.
class SysfsPciConfig final : public PciConfigSource {
public:
    explicit SysfsPciConfig(const std::string& sysRoot);
    // False when the folder could not be listed (no sysfs, no PCI).
    bool available() const { return available_; }
    const std::string& folder() const { return folder_; }
    uint32_t read(uint8_t bus, uint8_t device, uint8_t function, uint8_t reg) override;
    const char* kind() const override { return "sysfs"; }

private:
    std::string folder_;
    bool available_ = false;
    std::map<uint32_t, std::vector<uint8_t>> config_;  // bus << 8 | device << 3 | function
};

// Names of the list's columns; unknown IDs give "1234*", "ID 5678*", "0880".
std::string PciVendorName(uint16_t vendor);
std::string PciDeviceName(uint16_t deviceId);
std::string PciClassName(uint16_t classWord);

struct PciScanOptions {
    bool allDevices = false;     // "All dev": not only the storage classes
    bool multiFunction = false;  // "M/F": every function of every device
};

// A listed function, as its log line names it.
struct PciFunctionFound {
    uint8_t bus = 0, device = 0, function = 0;
    uint16_t vendor = 0, deviceId = 0, classWord = 0;
    bool multiFunction = false;
};

// One row of the list: a channel of a controller (two for the storage
// classes) or the one row of another device.
struct PciChannelRow {
    PciFunctionFound fn;
    int channel = 1;
    uint16_t base = 0, alt = 0;
};

struct PciScanResult {
    std::vector<PciChannelRow> rows;
    std::vector<PciFunctionFound> functions;
    bool stopped = false;  // Break All ended it
};

// Buses 0..10, devices 0..31, functions 0..7. stop is asked before each bus,
// device and function; found is shown the result so far after each listed
// function (its rows and functions.back()).
PciScanResult PciScan(PciConfigSource& src, const PciScanOptions& o,
                      const std::function<bool()>& stop = {},
                      const std::function<void(const PciScanResult&)>& found = {});

// "Intel/i82371SB, BUS: 0/DEV: 1/FUN: 1" (+ " M" for a multi-function device).
std::string PciLogLine(const PciFunctionFound& f);

struct PciScanRun {
    bool ran = false;         // false: no source could be read
    std::string error;        // why not, for a front end's own message
    std::string source;       // "ports" or "sysfs"
    std::string sysfsFolder;  // the folder read, for "sysfs"
    PciScanResult result;
};

// The window's command (PCIScanBtn and the passport list's "PCI Scan"): the
// rows go to the passport list, the listed functions to the log. PIO mode
// with port access reads mechanism #1 on a.ports; API mode, or PIO mode
// whose port access is refused, reads the kernel's files under a.sysRoot.
PciScanRun ScanPciBus(App& a);
void PCIScanBtnClick(App& a);
void PasspMenuPciScan(App& a);
// Selecting a row of the scan result makes its channel the PIO channel.
// False (logged) for a row without I/O ports, and for the blocked primary.
bool SelectPciChannel(App& a, int row);

}  // namespace tsn
