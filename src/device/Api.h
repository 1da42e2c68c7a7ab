#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "device/Sat.h"
#include "shell/App.h"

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

struct IdeResult {
    uint8_t error = 0, count = 0, lbaLow = 0, lbaMid = 0, lbaHigh = 0, device = 0, status = 0,
            reserved = 0;
    bool success = false;
};

// Physical drive `number` of the catalog, or the logical drive `letter` when
// number is FFh. Null when API mode is unavailable or the device won't open.
DeviceHandle OpenPhysicalDrive(App& a, uint8_t number, const std::string& letter,
                               OpenMode mode = OpenMode::shared);
std::string DevicePath(App& a, uint8_t number, const std::string& letter);
// The catalog's name of that device ("sdb", "sdb1"); empty when unknown.
std::string DeviceName(App& a, uint8_t number, const std::string& letter);
// Opens the device for writing: exclusive, and only when nothing holds the
// data it would overwrite. Null otherwise, with `why` saying what holds it
// and to unmount it first (empty when the open failed for another reason;
// a.api.lastErrno then has the error).
DeviceHandle OpenForWriting(App& a, uint8_t number, const std::string& letter, std::string& why);

// Sectors of sectorSize bytes that one API block transfer moves at most:
// as many as the block buffer holds, and never more than 2048.
int32_t ApiBlockSectors(uint32_t sectorSize);

// Bytes moved, 0 on failure (the status code goes to a.api.lastStatus).
int64_t ReadSectorsAt(App& a, BlockDevice* h, int32_t count, void* buffer, int32_t sectorSize,
                      int64_t lba);
int64_t WriteSectorsAt(App& a, BlockDevice* h, int32_t count, const void* buffer,
                       int32_t sectorSize, int64_t lba);

// regsOut receives the registers the drive returned, or nothing when the
// path gave none back (bridges that ignore CK_COND, data commands).
bool SmartIoctl(App& a, BlockDevice* h, uint8_t drive, int32_t bufferSize, uint8_t features,
                uint8_t count, uint8_t lbaLow, uint8_t lbaMid, uint8_t lbaHigh, uint8_t driveHead,
                uint8_t command, std::optional<AtaReturnRegs>* regsOut = nullptr);
bool SmartCommand(App& a, uint8_t drive, int32_t bufferSize, uint8_t features, uint8_t count,
                  uint8_t lbaLow, uint8_t lbaMid, uint8_t lbaHigh, uint8_t driveHead,
                  uint8_t command, std::optional<AtaReturnRegs>* regsOut = nullptr);
IdeResult IdePassThrough(App& a, int32_t dataSize, uint8_t features, uint8_t count,
                         uint8_t lbaLow, uint8_t lbaMid, uint8_t lbaHigh, uint8_t driveHead,
                         uint8_t command);

bool GetDiskGeometry(BlockDevice* h, DiskGeometryBlock& g);
bool ScsiInquiryModel(App& a, BlockDevice* h);
bool ScsiStopUnit(BlockDevice* h);
// VERIFY of count sectors at lba: the 10-byte form while it can address the
// range, the 16-byte form beyond 2^32 sectors.
bool ScsiVerify(App& a, BlockDevice* h, uint16_t count, int64_t lba);
bool ScsiReadCapacity(App& a, BlockDevice* h);
void QueryDriveGeometry(App& a, BlockDevice* h, DriveGeometry& g);
// The kernel's view alone (no command reaches the drive); 0 sectors when the
// kernel cannot tell.
void QueryKernelGeometry(BlockDevice* h, DriveGeometry& g);
uint8_t ApiStopUnit(App& a);

// One sector of sectorSize bytes. The sector buffers hold 512 bytes: of a
// larger sector they get its first 512, and a write changes only those (the
// rest is read and written back as it was; an unreadable sector is not
// written).
// Logical sector size from IDENTIFY words 106 and 117-118 (512 when the
// drive states none).
uint32_t IdentifyLogicalSectorSize(const uint16_t* identifyWords);
// The logical sector size of the selected ATA drive as the kernel addresses
// it, checked against its IDENTIFY block (a mismatch is logged); the
// IDENTIFY value when the kernel cannot tell.
uint32_t ApiAtaSectorSize(App& a, const uint16_t* identifyWords);

bool ReadSectorToBuffer(App& a, int64_t lba);
bool ReadSectorToSecondBuffer(App& a, int64_t lba);
bool WriteSectorFromBuffer(App& a, int64_t lba);

}  // namespace tsn
