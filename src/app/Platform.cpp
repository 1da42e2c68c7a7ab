#include "app/Platform.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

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

// The lab's bus as the kernel's files, in a temporary folder that lives as
// long as the platform.
class LabSysfsTree {
public:
    explicit LabSysfsTree(lab::Lab& lab) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tessaron-pci.XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) return;
        root_ = pattern;
        std::error_code ec;
        try {
            lab.pci().writeSysfsTree(root_);
        } catch (const std::exception&) {
            std::filesystem::remove_all(root_, ec);
            root_.clear();
        }
    }
    ~LabSysfsTree() {
        std::error_code ec;
        if (!root_.empty()) std::filesystem::remove_all(root_, ec);
    }
    LabSysfsTree(const LabSysfsTree&) = delete;
    LabSysfsTree& operator=(const LabSysfsTree&) = delete;
    const std::string& root() const { return root_; }

private:
    std::string root_;
};

// Host facts for the lab: its ports are always ours and no kernel driver
// sits on them. A power-off is the lab machine's: it is counted there and
// never reaches the real one. Its sysfs is its own bus, written out when a
// scan first asks for it.
class LabSystemFacts : public LinuxSystemFacts {
public:
    explicit LabSystemFacts(lab::Lab& lab) : lab_(lab) {}
    std::string sysfsRoot() override {
        std::lock_guard lock(mutex_);
        if (!tree_) tree_ = std::make_unique<LabSysfsTree>(lab_);
        return tree_->root().empty() ? "/nonexistent" : tree_->root();
    }
    bool apiAvailable() override { return true; }
    bool grantPortAccess(uint16_t, uint16_t, std::string&) override { return true; }
    std::string portOwner(uint16_t, uint16_t) override { return {}; }
    PowerOffResult powerOff(std::string&) override {
        lab_.recordPowerOff();
        return PowerOffResult::recorded;
    }

private:
    lab::Lab& lab_;
    std::mutex mutex_;
    std::unique_ptr<LabSysfsTree> tree_;
};

}  // namespace

bool MakeLabPlatform(Platform& out, const std::string& profilePath, std::string& error) {
    lab::DriveProfile profile = lab::DefaultProfile();
    if (!profilePath.empty() && !lab::LoadProfile(profilePath, profile, error)) return false;
    MakeLabPlatform(out, profile);
    return true;
}

void MakeLabPlatform(Platform& out, const lab::DriveProfile& profile) {
    // The facts and the catalog hold the lab: they go before it.
    out.catalog.reset();
    out.sys.reset();
    out.lab = lab::Lab::create(profile);
    out.portIo = &out.lab->ports();
    out.clock = std::make_unique<LinuxClock>();
    out.sys = std::make_unique<LabSystemFacts>(*out.lab);
    out.catalog = std::make_unique<lab::LabCatalog>(*out.lab);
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
