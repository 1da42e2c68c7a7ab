#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tsn {

// The SCSI generic level of a block device: a CDB goes out, status, sense and
// data come back. ATA commands travel inside ATA PASS-THROUGH CDBs; building
// CDBs and reading sense is the caller's business.
enum class DataDir : uint8_t { none, in, out };

struct SgRequest {
    std::array<uint8_t, 16> cdb{};
    uint8_t cdbLen = 0;
    DataDir dir = DataDir::none;
    void* data = nullptr;
    uint32_t dataLen = 0;
    uint32_t timeoutMs = 5000;
};

struct SgResult {
    bool sent = false;       // the request reached the device; false: see errnoValue
    int errnoValue = 0;
    uint8_t scsiStatus = 0;  // 00h GOOD, 02h CHECK CONDITION
    uint16_t hostStatus = 0;
    uint16_t driverStatus = 0;
    std::array<uint8_t, 64> sense{};
    uint8_t senseLen = 0;
    int32_t resid = 0;
};

// What the kernel knows of the device's size and shape.
struct BlockGeometry {
    uint64_t sizeBytes = 0;         // BLKGETSIZE64
    uint32_t logicalSectorSize = 0; // BLKSSZGET
    bool chsKnown = false;          // HDIO_GETGEO answered
    uint32_t heads = 0;
    uint32_t sectorsPerTrack = 0;
    uint32_t cylinders = 0;
    bool removable = false;         // removable media (sysfs "removable")
};

// One open device. Transfers bypass the page cache so that timings are the
// drive's; offsets and lengths are in bytes.
class BlockDevice {
public:
    virtual ~BlockDevice() = default;
    virtual SgResult sgIo(const SgRequest& request) = 0;
    // Bytes moved, or -1 with err set to the errno value.
    virtual int64_t readAt(void* buf, size_t bytes, int64_t offset, int& err) = 0;
    virtual int64_t writeAt(const void* buf, size_t bytes, int64_t offset, int& err) = 0;
    virtual bool geometry(BlockGeometry& g, int& err) = 0;
};

enum class LogicalKind : uint8_t { removable, fixed, remote, cdrom, ramdisk, unknown };

struct PhysicalDrive {
    std::string name;  // "sda", or the lab's name
    std::string path;  // "/dev/sda"
};

struct LogicalDrive {
    std::string name;  // "sda1"
    std::string path;  // "/dev/sda1"
    LogicalKind kind = LogicalKind::fixed;
};

// How a device is opened.
enum class OpenMode : uint8_t {
    readOnly,  // looking only: listing, reads, queries
    shared,    // read-write where the device allows it, else read-only
    // Read-write and exclusive, for a device about to be written: fails with
    // EBUSY while a filesystem, swap, RAID or device-mapper holds it (and
    // keeps them from taking it while open), with EROFS on a read-only one.
    exclusive,
};

// The devices of the machine (or of the lab): physical drive N is entry N of
// physicalDrives(), in a stable order.
class DeviceCatalog {
public:
    virtual ~DeviceCatalog() = default;
    virtual std::vector<PhysicalDrive> physicalDrives() = 0;
    virtual std::vector<LogicalDrive> logicalDrives() = 0;
    // nullptr with err set when the device cannot be opened.
    virtual std::unique_ptr<BlockDevice> open(const std::string& path, int& err,
                                              OpenMode mode = OpenMode::shared) = 0;
    // True for a device that holds a mounted filesystem (or is a partition
    // of such a disk, or the disk of one) and for the disk of "/".
    virtual bool isSystemDevice(const std::string& name) = 0;
    // What uses the data that writing the device ("sdb", "/dev/sdb1") would
    // overwrite: the device itself, a disk's partitions, and what is stacked
    // on them, described for the user ("sdb1 is mounted at /media/usb");
    // empty when nothing does.
    virtual std::string holder(const std::string& name) = 0;
};

}  // namespace tsn
