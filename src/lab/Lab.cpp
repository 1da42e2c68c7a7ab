/*
 * Assembles the virtual machine on one shared port bus: the drive is made from the profile, its
 * sectors are filled from the profile's layout, and it then joins the secondary channel as master.
 */
#include "lab/Lab.h"

#include <string>

#include "lab/DiskLayouts.h"

namespace tsn::lab {

Lab::Lab(const DriveProfile& profile)
    : secondary_(bus_, kSecondaryBase, kSecondaryAlt),
      drive_(std::make_shared<AtaDrive>(profile)),
      speaker_(bus_),
      pci_(bus_),
      adapter_(bus_, secondary_) {
    if (!profile.layout.empty()) {
        // The profile was checked when it was read: its layout builds.
        DiskSectors sectors;
        std::string error;
        if (BuildLayout(profile.layout, profile.sectors, sectors, error)) ApplyLayout(*drive_, sectors);
    }
    secondary_.attach(0, drive_);
    pci_.addStandardDevices();
}

// Plain new, because make_unique cannot reach the private constructor.
std::unique_ptr<Lab> Lab::create(const DriveProfile& profile) {
    return std::unique_ptr<Lab>(new Lab(profile));
}

}  // namespace tsn::lab
