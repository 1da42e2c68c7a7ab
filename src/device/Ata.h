#pragma once
#include <cstdint>
#include <string>

#include "protocol/Ata.h"
#include "shell/App.h"

namespace tsn {

// Waits and probes
int32_t AtaWaitBusyClear(App& a);
bool AtaWaitDrq(App& a);
bool AtaWaitDriveReady(App& a);
bool AtaWaitReadyTimed(App& a, int32_t ms);
uint8_t AtaCheckError(App& a);
bool AtaIsBusy(App& a);
bool AtaIsReady(App& a);
bool AtaIsNotReady(App& a);
bool AtaProbeDevice(App& a);
void AtaSelectDevice(App& a);
void AtaPulseSoftReset(App& a);
// True when the drive came back from the soft reset without an error.
bool ResetDrive(App& a);

// Task file
void AtaWriteTaskFile(App& a, uint8_t features, uint8_t count, uint8_t lbaLow, uint8_t lbaMid,
                      uint8_t lbaHigh, uint8_t device, uint8_t command);
void AtaWriteTaskFileExt(App& a, uint16_t features, uint16_t count, uint16_t lbaLow,
                         uint16_t lbaMid, uint16_t lbaHigh, uint8_t device, uint8_t command);
// The 48-bit opcode of a 28-bit media command (00h when there is none).
uint8_t Map48BitCommand(uint8_t command);

// Data transfer of one sector in double words (the scan's PIO data phase)
void AtaReadSectorData32(App& a);
void AtaWriteSectorData32(App& a);

// Buffers and texts
void ClearSectorBuffer(App& a);
void ClearDwordBuffer(App& a);
void ClearSecurityBuffer(App& a);
void FillRemapPattern(App& a);
// The marker "REMAP!!!" repeated over `size` bytes (a sector of any size).
void FillRemapPattern(uint8_t* bytes, size_t size);
// Writes the LBA/time/date stamp over the first 48 bytes of each sector
// (of sectorSize bytes) of the API block buffer.
void StampLbaNumbers(App& a, uint16_t count, int64_t lba);
std::string ErrorRegisterText(uint16_t value);

}  // namespace tsn
