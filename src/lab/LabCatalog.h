#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "lab/AtaDrive.h"
#include "lab/NonAtaDevice.h"
#include "platform/BlockDevice.h"

namespace tsn::lab {

class Lab;

// The lab's devices as API mode sees them, in this order:
//   lab0  the system disk: an ATA SSD ("TESSLAB SYS-64 SSD", 64 GiB) with an
//         MBR of two partitions, lab0p1 and lab0p2, that hold the mounted
//         system; a system device
//   lab1  the lab's test drive: the very AtaDrive the IDE channel has as
//         secondary master, so ports and pass-through see the same media
//   lab2  an empty card-reader slot: open fails with ENOMEDIUM (it sits
//         before the last drive so that the device list shows it)
//   lab3  a removable USB flash stick without ATA translation ("TESSLAB
//         Pocket Flash 8G", 15633408 sectors), one FAT partition lab3p1
// Paths are "lab:/dev/" and the name. Partitions open as windows onto their
// disk. Media outlive the handles: every open of a device sees the same data.
class LabCatalog : public DeviceCatalog {
public:
    static constexpr const char* kPathPrefix = "lab:/dev/";
    static constexpr int64_t kSystemSectors = int64_t{64} << 21;  // 64 GiB
    static constexpr int64_t kFlashSectors = 15633408;

    explicit LabCatalog(Lab& lab);
    explicit LabCatalog(std::shared_ptr<AtaDrive> testDrive);

    std::vector<PhysicalDrive> physicalDrives() override;
    std::vector<LogicalDrive> logicalDrives() override;
    // Exclusive opens always succeed: nothing else in the lab opens devices.
    std::unique_ptr<BlockDevice> open(const std::string& path, int& err,
                                      OpenMode mode = OpenMode::shared) override;
    bool isSystemDevice(const std::string& name) override;
    std::string holder(const std::string& name) override;

    // ATA devices opened from now on return ATA errors in fixed sense format.
    void setFixedSenseOnError(bool fixed) { fixedSense_ = fixed; }

    AtaDrive& systemDrive() { return *system_; }
    AtaDrive& testDrive() { return *test_; }
    FlashMedia& flashMedia() { return *flash_; }

private:
    std::unique_ptr<BlockDevice> openDevice(const std::string& path, int& err);
    std::unique_ptr<BlockDevice> openDisk(const std::string& name);

    std::shared_ptr<AtaDrive> system_;
    std::shared_ptr<AtaDrive> test_;
    std::shared_ptr<FlashMedia> flash_;
    std::atomic<bool> fixedSense_{false};
};

}  // namespace tsn::lab
