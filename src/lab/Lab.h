#pragma once
#include <atomic>
#include <memory>

#include "lab/AtaDrive.h"
#include "lab/DriveProfile.h"
#include "lab/IdeChannel.h"
#include "lab/PciBus.h"
#include "lab/PitSpeaker.h"
#include "lab/PowerAdapter.h"
#include "lab/PortBus.h"

namespace tsn::lab {

// The virtual machine room: a port bus with the secondary IDE channel
// (170h-177h, 376h) and one drive as its master, and the PC speaker's timer
// (40h-43h, 61h). The primary channel (1F0h-1F7h, 3F6h) is left empty, so
// its ports float. A PCI bus answers configuration mechanism #1 on
// CF8h-CFFh with the machine's controllers (PciBus::addStandardDevices).
// The secondary channel's drive is powered through an external adapter at
// 186h (its base + 16h).
class Lab {
public:
    static constexpr uint16_t kSecondaryBase = 0x170;
    static constexpr uint16_t kSecondaryAlt = 0x376;

    static std::unique_ptr<Lab> create(const DriveProfile& profile);

    PortIo& ports() { return bus_; }
    PortBus& bus() { return bus_; }
    AtaDrive& drive() { return *drive_; }
    std::shared_ptr<AtaDrive> driveHandle() const { return drive_; }
    IdeChannel& secondary() { return secondary_; }
    PitSpeaker& speaker() { return speaker_; }
    PciBus& pci() { return pci_; }
    PowerAdapter& powerAdapter() { return adapter_; }

    // Switches the drive off and on (see AtaDrive::powerCycle).
    void powerCycle() { secondary_.powerCycle(); }

    // The program asked the machine to power off: the lab counts it and
    // keeps running.
    void recordPowerOff() { ++powerOffs_; }
    int powerOffRequests() const { return powerOffs_; }

private:
    explicit Lab(const DriveProfile& profile);

    PortBus bus_;
    IdeChannel secondary_;
    std::shared_ptr<AtaDrive> drive_;
    PitSpeaker speaker_;
    PciBus pci_;
    PowerAdapter adapter_;
    std::atomic<int> powerOffs_{0};
};

}  // namespace tsn::lab
