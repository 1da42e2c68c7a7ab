#include "app/Platform.h"

#include "lab/DriveProfile.h"
#include "lab/Lab.h"
#include "lab/LabCatalog.h"
#include "platform/linux/LinuxDeviceCatalog.h"
#include "platform/linux/LinuxClock.h"
#include "platform/linux/LinuxPortIo.h"
#include "platform/linux/LinuxSystemFacts.h"

namespace tsn {

Platform::Platform() = default;
Platform::~Platform() = default;
Platform::Platform(Platform&&) noexcept = default;
Platform& Platform::operator=(Platform&&) noexcept = default;

namespace {

// Host facts for the lab: its ports are always ours and no kernel driver
// sits on them. A power-off is the lab machine's: it is counted there and
// never reaches the real one.
class LabSystemFacts : public LinuxSystemFacts {
public:
    explicit LabSystemFacts(lab::Lab& lab) : lab_(lab) {}
    bool apiAvailable() override { return true; }
    bool grantPortAccess(uint16_t, uint16_t, std::string&) override { return true; }
    std::string portOwner(uint16_t, uint16_t) override { return {}; }
    PowerOffResult powerOff(std::string&) override {
        lab_.recordPowerOff();
        return PowerOffResult::recorded;
    }

private:
    lab::Lab& lab_;
};

}  // namespace

bool MakeLabPlatform(Platform& out, const std::string& profilePath, std::string& error) {
    lab::DriveProfile profile = lab::DefaultProfile();
    if (!profilePath.empty() && !lab::LoadProfile(profilePath, profile, error)) return false;
    out.lab = lab::Lab::create(profile);
    out.portIo = &out.lab->ports();
    out.clock = std::make_unique<LinuxClock>();
    out.sys = std::make_unique<LabSystemFacts>(*out.lab);
    out.catalog = std::make_unique<lab::LabCatalog>(*out.lab);
    return true;
}

Platform MakeLinuxPlatform() {
    Platform p;
    p.ports = std::make_unique<LinuxPortIo>();
    p.portIo = p.ports.get();
    p.clock = std::make_unique<LinuxClock>();
    p.sys = std::make_unique<LinuxSystemFacts>();
    p.catalog = std::make_unique<LinuxDeviceCatalog>();
    return p;
}

}  // namespace tsn
