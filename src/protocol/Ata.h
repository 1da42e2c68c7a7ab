// The ATA command vocabulary: opcodes, subcommands and register bits, named
// as the command set names them. Shared by the device paths, the drive
// information, the services, the scan and the lab's drives.
#pragma once
#include <cstdint>

namespace tsn::ata {

// Command opcodes.
inline constexpr uint8_t kDataSetManagement = 0x06;
inline constexpr uint8_t kRecalibrate = 0x10;  // 10h..1Fh, all taken as RECALIBRATE
inline constexpr uint8_t kRecalibrateLast = 0x1F;
inline constexpr uint8_t kReadSectors = 0x20;
inline constexpr uint8_t kReadSectorsNoRetry = 0x21;
inline constexpr uint8_t kReadLong = 0x22;
inline constexpr uint8_t kReadLongNoRetry = 0x23;
inline constexpr uint8_t kReadSectorsExt = 0x24;
inline constexpr uint8_t kReadDmaExt = 0x25;
inline constexpr uint8_t kReadNativeMaxExt = 0x27;
inline constexpr uint8_t kWriteSectors = 0x30;
inline constexpr uint8_t kWriteSectorsNoRetry = 0x31;
inline constexpr uint8_t kWriteLong = 0x32;
inline constexpr uint8_t kWriteLongNoRetry = 0x33;
inline constexpr uint8_t kWriteSectorsExt = 0x34;
inline constexpr uint8_t kWriteDmaExt = 0x35;
inline constexpr uint8_t kSetMaxExt = 0x37;
inline constexpr uint8_t kWriteDmaFuaExt = 0x3D;
inline constexpr uint8_t kReadVerifySectors = 0x40;
inline constexpr uint8_t kReadVerifySectorsNoRetry = 0x41;
inline constexpr uint8_t kReadVerifySectorsExt = 0x42;
inline constexpr uint8_t kReadLogDmaExt = 0x47;
inline constexpr uint8_t kWriteLogDmaExt = 0x57;
inline constexpr uint8_t kReadFpdmaQueued = 0x60;
inline constexpr uint8_t kWriteFpdmaQueued = 0x61;
inline constexpr uint8_t kSeek = 0x70;  // 70h..7Fh, all taken as SEEK
inline constexpr uint8_t kSeekLast = 0x7F;
inline constexpr uint8_t kSmart = 0xB0;
inline constexpr uint8_t kReadDma = 0xC8;
inline constexpr uint8_t kReadDmaNoRetry = 0xC9;
inline constexpr uint8_t kWriteDma = 0xCA;
inline constexpr uint8_t kWriteDmaNoRetry = 0xCB;
inline constexpr uint8_t kStandbyImmediate = 0xE0;
inline constexpr uint8_t kIdleImmediate = 0xE1;
inline constexpr uint8_t kStandby = 0xE2;
inline constexpr uint8_t kIdle = 0xE3;
inline constexpr uint8_t kCheckPowerMode = 0xE5;
inline constexpr uint8_t kSleep = 0xE6;
inline constexpr uint8_t kReadBufferDma = 0xE9;
inline constexpr uint8_t kIdentifyDevice = 0xEC;
inline constexpr uint8_t kSetFeatures = 0xEF;
inline constexpr uint8_t kSecuritySetPassword = 0xF1;
inline constexpr uint8_t kSecurityUnlock = 0xF2;
inline constexpr uint8_t kSecurityErasePrepare = 0xF3;
inline constexpr uint8_t kSecurityEraseUnit = 0xF4;
inline constexpr uint8_t kSecurityFreezeLock = 0xF5;
inline constexpr uint8_t kSecurityDisablePassword = 0xF6;
inline constexpr uint8_t kReadNativeMax = 0xF8;
inline constexpr uint8_t kSetMax = 0xF9;

// SET FEATURES subcommands (features register).
inline constexpr uint8_t kFeatureEnableWriteCache = 0x02;
inline constexpr uint8_t kFeatureSetTransferMode = 0x03;
inline constexpr uint8_t kFeatureEnableAam = 0x42;
inline constexpr uint8_t kFeatureDisableReadLookAhead = 0x55;
inline constexpr uint8_t kFeatureDisableWriteCache = 0x82;
inline constexpr uint8_t kFeatureEnableReadLookAhead = 0xAA;
inline constexpr uint8_t kFeatureDisableAam = 0xC2;

// SET TRANSFER MODE values (count register): mode type in bits 7..3, mode in 2..0.
inline constexpr uint8_t kTransferModeTypeMask = 0xF8;
inline constexpr uint8_t kTransferModeNumberMask = 0x07;
inline constexpr uint8_t kTransferPioDefault = 0x00;
inline constexpr uint8_t kTransferPioDefaultNoIordy = 0x01;
inline constexpr uint8_t kTransferPioFlowControl = 0x08;
inline constexpr uint8_t kTransferMultiwordDma = 0x20;
inline constexpr uint8_t kTransferUltraDma = 0x40;

// Automatic acoustic management levels (80h quietest, FEh fastest; below 80h off).
inline constexpr uint8_t kAamMinimum = 0x80;
inline constexpr uint8_t kAamMaximum = 0xFE;

// CHECK POWER MODE results (count register).
inline constexpr uint8_t kPowerModeStandby = 0x00;
inline constexpr uint8_t kPowerModeActive = 0xFF;

// SMART subcommands (features register).
inline constexpr uint8_t kSmartReadData = 0xD0;
inline constexpr uint8_t kSmartReadThresholds = 0xD1;
inline constexpr uint8_t kSmartAttributeAutosave = 0xD2;
inline constexpr uint8_t kSmartExecuteOfflineImmediate = 0xD4;
inline constexpr uint8_t kSmartReadLog = 0xD5;
inline constexpr uint8_t kSmartEnableOperations = 0xD8;
inline constexpr uint8_t kSmartDisableOperations = 0xD9;
inline constexpr uint8_t kSmartReturnStatus = 0xDA;
inline constexpr uint8_t kSmartAutoOffline = 0xDB;

// SMART signature in LBA mid/high, needed by every SMART command.
inline constexpr uint8_t kSmartLbaMid = 0x4F;
inline constexpr uint8_t kSmartLbaHigh = 0xC2;
// What SMART RETURN STATUS leaves there when a threshold is exceeded.
inline constexpr uint8_t kSmartExceededLbaMid = 0xF4;
inline constexpr uint8_t kSmartExceededLbaHigh = 0x2C;

// Count values of the SMART on/off subcommands.
inline constexpr uint8_t kSmartAutosaveEnable = 0xF1;
inline constexpr uint8_t kSmartAutoOfflineEnable = 0xF8;
inline constexpr uint8_t kSmartDisableValue = 0x00;

// SMART EXECUTE OFF-LINE IMMEDIATE routines (LBA low).
inline constexpr uint8_t kSmartOfflineRoutine = 0x00;
inline constexpr uint8_t kSmartShortSelfTest = 0x01;
inline constexpr uint8_t kSmartExtendedSelfTest = 0x02;
inline constexpr uint8_t kSmartConveyanceSelfTest = 0x03;
inline constexpr uint8_t kSmartSelectiveSelfTest = 0x04;
inline constexpr uint8_t kSmartAbortSelfTest = 0x7F;
inline constexpr uint8_t kSmartCaptive = 0x80;  // added to a self-test: run in captive mode

// SMART READ LOG addresses (LBA low).
inline constexpr uint8_t kSmartSelfTestLog = 0x06;

// Status register bits.
inline constexpr uint8_t kStatusBsy = 0x80;
inline constexpr uint8_t kStatusDrdy = 0x40;
inline constexpr uint8_t kStatusDf = 0x20;
inline constexpr uint8_t kStatusDsc = 0x10;
inline constexpr uint8_t kStatusDrq = 0x08;
inline constexpr uint8_t kStatusCorr = 0x04;
inline constexpr uint8_t kStatusIdx = 0x02;
inline constexpr uint8_t kStatusErr = 0x01;

// Error register bits.
inline constexpr uint8_t kErrBbk = 0x80;   // ICRC on later drives
inline constexpr uint8_t kErrIcrc = 0x80;
inline constexpr uint8_t kErrUnc = 0x40;
inline constexpr uint8_t kErrMc = 0x20;
inline constexpr uint8_t kErrIdnf = 0x10;
inline constexpr uint8_t kErrMcr = 0x08;
inline constexpr uint8_t kErrAbrt = 0x04;
inline constexpr uint8_t kErrTk0nf = 0x02;
inline constexpr uint8_t kErrAmnf = 0x01;

// Device register bits.
inline constexpr uint8_t kDeviceObsolete = 0xA0;  // bits 7 and 5, set by tradition
inline constexpr uint8_t kDeviceLba = 0x40;
inline constexpr uint8_t kDeviceDev1 = 0x10;
inline constexpr uint8_t kDeviceHeadMask = 0x0F;

// Device control register bits.
inline constexpr uint8_t kControlHob = 0x80;
inline constexpr uint8_t kControlSrst = 0x04;

// The diagnostic code in the error register after a reset: no error.
inline constexpr uint8_t kDiagnosticPassed = 0x01;

}  // namespace tsn::ata
