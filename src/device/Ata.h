#pragma once
#include <cstdint>
#include <string>

#include "protocol/Ata.h"
#include "session/DriveSession.h"

namespace tsn {

// Waits and probes
int32_t AtaWaitBusyClear(DriveSession& a);
bool AtaWaitDrq(DriveSession& a);
bool AtaWaitDriveReady(DriveSession& a);
bool AtaWaitReadyTimed(DriveSession& a, int32_t ms);
uint8_t AtaCheckError(DriveSession& a);
bool AtaIsBusy(DriveSession& a);
bool AtaIsReady(DriveSession& a);
bool AtaIsNotReady(DriveSession& a);
bool AtaProbeDevice(DriveSession& a);
void AtaSelectDevice(DriveSession& a);
void AtaPulseSoftReset(DriveSession& a);
// True when the drive came back from the soft reset without an error.
bool ResetDrive(DriveSession& a);

// Task file
void AtaWriteTaskFile(DriveSession& a, uint8_t features, uint8_t count, uint8_t lbaLow, uint8_t lbaMid,
                      uint8_t lbaHigh, uint8_t device, uint8_t command);
void AtaWriteTaskFileExt(DriveSession& a, uint16_t features, uint16_t count, uint16_t lbaLow,
                         uint16_t lbaMid, uint16_t lbaHigh, uint8_t device, uint8_t command);
// The 48-bit opcode of a 28-bit media command (00h when there is none).
uint8_t Map48BitCommand(uint8_t command);

// Data transfer of one sector in double words (the scan's PIO data phase)
void AtaReadSectorData32(DriveSession& a);
void AtaWriteSectorData32(DriveSession& a);

// Buffers and texts
void ClearSectorBuffer(DriveSession& a);
void ClearDwordBuffer(DriveSession& a);
void ClearSecurityBuffer(DriveSession& a);
void FillRemapPattern(DriveSession& a);
// The marker "REMAP!!!" repeated over `size` bytes (a sector of any size).
void FillRemapPattern(uint8_t* bytes, size_t size);
// Writes the LBA/time/date stamp over the first 48 bytes of each sector
// (of sectorSize bytes) of the API block buffer.
void StampLbaNumbers(DriveSession& a, uint16_t count, int64_t lba);
std::string ErrorRegisterText(uint16_t value);

}  // namespace tsn
