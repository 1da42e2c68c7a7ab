#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/BlockDevice.h"

namespace tsn {

// Where the catalog reads the machine's state; tests point these at a tree
// of their own.
struct LinuxCatalogSources {
    std::string sysRoot = "/sys";
    std::string mountinfoPath = "/proc/self/mountinfo";
    std::string swapsPath = "/proc/swaps";
    std::string rootDevId;  // "major:minor" of "/"; empty: stat("/")
};

struct DevicesInUse;

// Physical drives: every /sys/block entry with a size above 0 except RAM
// disks (ram*, zram*), so loop, device-mapper, md and optical devices with
// media are listed. Logical drives: the partitions of /sys/block entries.
// Both in natural order (sda … sdz, sdaa; loop2 before loop10).
class LinuxDeviceCatalog : public DeviceCatalog {
public:
    explicit LinuxDeviceCatalog(LinuxCatalogSources sources = {});
    std::vector<PhysicalDrive> physicalDrives() override;
    std::vector<LogicalDrive> logicalDrives() override;
    std::unique_ptr<BlockDevice> open(const std::string& path, int& err,
                                      OpenMode mode = OpenMode::shared) override;
    // Accepts "sda" or "/dev/sda". The whole disk is judged: a partition of
    // a disk in use is itself a system device. Active swap counts as use.
    // A name sysfs does not know is not a system device.
    bool isSystemDevice(const std::string& name) override;
    // From the mount table, the active swap areas and sysfs holders.
    std::string holder(const std::string& name) override;

private:
    DevicesInUse inUse();

    LinuxCatalogSources src_;
};

// ---- Pieces with text or data input, shared with tests ----

// Natural order of kernel device names: digit runs compare as numbers, and
// the letter suffix of sd/hd/vd/xvd names counts like the kernel does
// (z before aa).
bool NaturalLess(const std::string& a, const std::string& b);

struct MountEntry {
    std::string devId;       // "major:minor"
    std::string mountPoint;  // unescaped
    std::string source;      // "/dev/sda1", "proc", …
};
std::vector<MountEntry> ParseMountInfo(const std::string& text);
// File names of active swap areas ("/dev/sda3", "/swapfile").
std::vector<std::string> ParseSwaps(const std::string& text);

struct BlockNode {
    std::string devId;                    // contents of "dev"
    std::string parent;                   // the disk of a partition, else empty
    bool removable = false;               // of the disk
    uint64_t sizeSectors = 0;             // "size", 512-byte units
    std::vector<std::string> partitions;  // of a disk
    std::vector<std::string> holders;     // dm/md devices built on it
};
using BlockTopology = std::map<std::string, BlockNode>;

// Devices known to be in use, by "major:minor" or by name ("sda1", "dm-0").
struct DevicesInUse {
    std::set<std::string> devIds;
    std::set<std::string> names;
    // How each is used ("mounted at /boot", "active swap"), by the same keys.
    std::map<std::string, std::string> how;
};

// True when the disk of `name` (itself, or the parent of a partition), one
// of its partitions or anything stacked on them (followed through holders)
// is in use.
bool IsSystemDisk(const BlockTopology& topo, const std::string& name, const DevicesInUse& inUse);

// What keeps the data of `name` busy: `name`, a disk's partitions, and what
// is stacked on them (through holders) are searched for a use first ("sda1
// is mounted at /boot", "dm-1 on sdb2 is mounted at /"), then for a stacked
// device that holds them without a use of its own ("sdc1 is held by dm-2").
// Empty when nothing does or sysfs does not know the name.
std::string FindHolder(const BlockTopology& topo, const std::string& name,
                       const DevicesInUse& inUse);

// Reads <sysRoot>/block: disks, their partitions and holders.
BlockTopology ReadBlockTopology(const std::string& sysRoot);

LogicalKind ClassifyPartition(const std::string& diskName, bool diskRemovable);

// "removable" of the disk behind a device number, through <sysRoot>/dev/block.
bool SysfsRemovable(const std::string& sysRoot, unsigned major, unsigned minor);

}  // namespace tsn
