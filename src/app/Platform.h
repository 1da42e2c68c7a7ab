#pragma once
#include <memory>
#include <string>

#include "platform/BlockDevice.h"
#include "platform/Clock.h"
#include "platform/PortIo.h"
#include "platform/SystemFacts.h"

namespace tsn {
namespace lab {
class Lab;
struct DriveProfile;
}

// The backends the program runs on: the real machine or the virtual lab.
struct Platform {
    std::unique_ptr<lab::Lab> lab;  // set for the lab
    std::unique_ptr<PortIo> ports;  // real ports (null in the lab: the lab's bus serves)
    std::unique_ptr<Clock> clock;
    std::unique_ptr<SystemFacts> sys;
    std::unique_ptr<DeviceCatalog> catalog;
    PortIo* portIo = nullptr;

    Platform();
    ~Platform();
    Platform(Platform&&) noexcept;
    Platform& operator=(Platform&&) noexcept;
};

// The lab with the built-in drive profile, or the one in profilePath.
// Returns false with a reason when the profile cannot be loaded.
bool MakeLabPlatform(Platform& out, const std::string& profilePath, std::string& error);
// The lab with `profile` as its drive.
void MakeLabPlatform(Platform& out, const lab::DriveProfile& profile);
// The real machine: port I/O through the processor, the kernel's clocks.
Platform MakeLinuxPlatform();

}  // namespace tsn
