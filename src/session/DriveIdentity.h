#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace tsn {

enum class ProbeResult : uint8_t { notProbed, passed, failed };
enum class PowerProbe : uint8_t { notProbed, standby, active, unknown };

// The decoded passport of the selected drive.
struct DriveIdentity {
    std::array<uint16_t, 256> identifyData{};
    std::string model;
    std::string serial;
    std::string firmware;
    std::string nonAtaFeatures;

    int64_t lbaCount = 0;
    int64_t maxLba = 0;
    // The size words as the drive gave them; shown when they were refused.
    uint64_t reportedCount = 0;
    bool sizeInvalid = false;
    int64_t cylinders = 0;
    uint32_t heads = 0;
    uint32_t sectorsPerTrack = 0;
    int64_t chsCount = 0;
    int64_t nativeCount = 0;
    int64_t hpaCurrentCount = 0;
    int64_t hpaStep = 0;

    bool lbaSupported = false;
    bool dmaSupported = false;
    bool sataDevice = false;
    bool smartSupported = false;
    bool hpaSupported = false;
    bool dlmSupported = false;
    bool apmSupported = false;
    bool aamSupported = false;
    bool lba48Supported = false;
    bool smartErrorLog = false;
    bool smartSelfTest = false;
    bool smartEnabled = false;
    bool writeCacheEnabled = false;
    bool lookAheadEnabled = false;
    uint8_t udmaMode = 0;
    uint8_t apmValue = 0;
    uint8_t aamValue = 0;
    uint32_t bufferKb = 0;
    bool securitySupported = false;
    bool securityEnabled = false;
    bool securityLocked = false;
    bool securityFrozen = false;
    bool securityExpired = false;
    bool securityLevelMax = false;
    int32_t eraseMinutes = 0;

    bool nonAta = false;
    bool removable = false;
    uint8_t driveFamily = 0;
    uint16_t blockTimeBase = 0;
    ProbeResult transferModeProbe = ProbeResult::notProbed;
    PowerProbe powerModeProbe = PowerProbe::notProbed;
    // The last read measured the native size (READ NATIVE MAX ADDRESS ran).
    bool nativeMeasured = false;
};

// Memory of the last drive seen by GetDrivePassport.
struct PassportMemory {
    std::string lastModel;
    std::string lastSerial;
    int64_t lastMaxLba = 0;
    bool modelChanged = false;
    bool DriveChangedFlag = false;
    bool AamRereadFlag = false;
};

}  // namespace tsn
