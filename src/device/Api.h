#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "device/AtaPath.h"
#include "device/Sat.h"
#include "session/DriveSession.h"

namespace tsn {

using DeviceHandle = std::unique_ptr<BlockDevice>;

struct DriveGeometry {
    int64_t totalSectors = 0;
    uint16_t bytesPerSector = 512;
    uint32_t mediaType = 0;  // 11 removable media, 12 fixed media
    int64_t cylinders = 0;
    uint32_t heads = 0;
    uint32_t sectorsPerTrack = 0;
};

// The device's own geometry block.
struct DiskGeometryBlock {
    int64_t cylinders = 0;
    uint32_t mediaType = 0;
    uint32_t tracksPerCylinder = 0;
    uint32_t sectorsPerTrack = 0;
    uint32_t bytesPerSector = 0;
    int64_t exactSectors = 0;  // the kernel knows the size exactly
};

// Physical drive `number` of the catalog, or the logical drive `letter` when
// number is FFh. Null when API mode is unavailable or the device won't open
// (`err`, when given, receives the error).
DeviceHandle OpenPhysicalDrive(DriveSession& a, uint8_t number, const std::string& letter,
                               OpenMode mode = OpenMode::shared, int* err = nullptr);
std::string DevicePath(DriveSession& a, uint8_t number, const std::string& letter);
// "Unable to open physical drive #N", or "... logical drive X:" for the
// selected device.
std::string UnableToOpenText(const DriveSession& a);
// The catalog's name of that device ("sdb", "sdb1"); empty when unknown.
std::string DeviceName(DriveSession& a, uint8_t number, const std::string& letter);
// "Device /dev/sdb is in use (sdb1 is mounted at /mnt): unmount it first;
// nothing was written" while something holds the data writing the device
// would overwrite; empty when nothing does.
std::string DeviceInUse(DriveSession& a, uint8_t number, const std::string& letter);
// Opens the device for writing: exclusive, and only when nothing holds the
// data it would overwrite. Null otherwise, with `why` saying what holds it
// and to unmount it first (empty when the open failed for another reason;
// `err`, when given, then has the error).
DeviceHandle OpenForWriting(DriveSession& a, uint8_t number, const std::string& letter, std::string& why,
                            int* err = nullptr);

// Sectors of sectorSize bytes that one API block transfer moves at most:
// as many as the block buffer holds, and never more than 2048.
int32_t ApiBlockSectors(uint32_t sectorSize);

// Bytes moved, 0 on failure; `r`, when given, receives the outcome of the
// call (status code 10h for a transfer cut short by the end of the device).
int64_t ReadSectorsAt(BlockDevice* h, int32_t count, void* buffer, int32_t sectorSize, int64_t lba,
                      AtaResult* r = nullptr);
int64_t WriteSectorsAt(BlockDevice* h, int32_t count, const void* buffer, int32_t sectorSize,
                       int64_t lba, AtaResult* r = nullptr);

bool GetDiskGeometry(BlockDevice* h, DiskGeometryBlock& g);
// The vendor and product of SCSI INQUIRY, trimmed; nullopt when it failed.
std::optional<std::string> ScsiInquiryModel(BlockDevice* h);
bool ScsiStopUnit(BlockDevice* h);
// VERIFY of count sectors at lba: the 10-byte form while it can address the
// range, the 16-byte form beyond 2^32 sectors.
// Without a SCSI path to the device it verifies by reading.
bool ScsiVerify(DriveSession& a, BlockDevice* h, uint32_t count, int64_t lba, AtaResult* r = nullptr);
struct ScsiCapacity {
    uint64_t lastLba = 0;  // from READ CAPACITY(16) when the 10-byte answer saturates
    uint32_t blockLength = 0;
};
std::optional<ScsiCapacity> ScsiReadCapacity(BlockDevice* h);
void QueryDriveGeometry(DriveSession& a, BlockDevice* h, DriveGeometry& g);
// The kernel's view alone (no command reaches the drive); 0 sectors when the
// kernel cannot tell.
void QueryKernelGeometry(BlockDevice* h, DriveGeometry& g);
uint8_t ApiStopUnit(DriveSession& a);

// Logical sector size from IDENTIFY words 106 and 117-118 (512 when the
// drive states none).
uint32_t IdentifyLogicalSectorSize(const uint16_t* identifyWords);
// The logical sector size of the selected ATA drive as the kernel addresses
// it, checked against its IDENTIFY block (a mismatch is logged); the
// IDENTIFY value when the kernel cannot tell.
uint32_t ApiAtaSectorSize(DriveSession& a, const uint16_t* identifyWords);

// One sector of sectorSize bytes. The sector buffers hold 512 bytes: of a
// larger sector they get its first 512, and a write changes only those (the
// rest is read and written back as it was; an unreadable sector is not
// written).
bool ReadSectorToBuffer(DriveSession& a, int64_t lba);
bool ReadSectorToSecondBuffer(DriveSession& a, int64_t lba);
bool WriteSectorFromBuffer(DriveSession& a, int64_t lba);

}  // namespace tsn
