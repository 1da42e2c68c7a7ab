#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tsn::lab {

// Kinds of media defect a profile can place. The words are the file format.
enum class DefectKind : uint8_t {
    unc,   // unreadable: reads and verifies end with UNC; a write repairs it
    idnf,  // sector ID not found: every access ends with IDNF
    slow,  // readable after extra time (value = extra milliseconds per sector)
    dip,   // throughput drop over the range (value = percent)
    hard,  // unreadable like unc, but a write cannot repair it: it aborts there
    distort,  // written data lands with bits flipped (value = 16-bit XOR mask), silently
    busy,     // commands that reach it stay busy longer (value = extra milliseconds per command)
};

inline constexpr uint16_t kDefaultDistortMask = 0x5500;

struct DefectRange {
    DefectKind kind = DefectKind::unc;
    int64_t first = 0;  // inclusive LBA range
    int64_t last = 0;
    double value = 0;   // ms per sector (slow), ms per command (busy), percent (dip) or XOR mask
                        // (distort); unused otherwise
};

// Features a drive advertises in IDENTIFY (and later honours).
struct DriveFeatures {
    bool smart = false;
    bool smartErrorLog = false;
    bool smartSelfTest = false;
    bool security = false;
    bool enhancedErase = false;  // SECURITY ERASE UNIT in enhanced mode (with security)
    bool hpa = false;
    bool aam = false;
    bool apm = false;
    bool writeCache = false;
    bool lookAhead = false;
};

// Real-time cost of commands. All times in milliseconds, rates in MB/s
// (10^6 bytes). Zero everywhere gives an instant drive.
struct LatencyParams {
    double overheadMs = 0.15;    // every command
    double trackSeekMs = 1.0;    // shortest non-zero seek
    double fullSeekMs = 18.0;    // full stroke; in between grows with sqrt(distance)
    double outerRate = 95.0;     // media rate at LBA 0
    double innerRate = 60.0;     // media rate at the last LBA
    int zones = 16;              // stepped zones; 0 = rate falls linearly
    double retryMs = 400.0;      // spent on an unreadable sector before giving up
    double resetMs = 30.0;       // BSY after a software reset
};

// One SMART attribute as the drive starts with it.
struct SmartAttributeSetting {
    uint8_t id = 0;
    uint16_t flags = 0;  // bit 0 pre-failure
    uint8_t current = 100, worst = 100, threshold = 0;
    uint64_t raw = 0;    // 48 bits
};

// The SMART side of a drive. Times are in milliseconds of drive time (see
// AtaDrive::setSmartTimeScale).
struct SmartSettings {
    std::vector<SmartAttributeSetting> attributes;  // at most 30, in slot order
    double shortTestMs = 60'000;
    double extendedTestMs = 600'000;
    double conveyanceTestMs = 0;  // 0: no conveyance self-test
    double offlineMs = 600'000;   // off-line data collection
    int loadTemperature = 0;      // °C under steady load; 0: 12 above the start temperature
};

struct DriveProfile {
    std::string model = "TESSLAB VIRTUAL DISK";
    std::string serial = "TL00000000000000000";
    std::string firmware = "TL1.00";
    int64_t sectors = 0;
    bool lba48 = true;
    DriveFeatures features;
    uint8_t aamLevel = 0xFE;     // current AAM value when AAM is advertised
    int udmaMode = 5;            // highest Ultra DMA mode, 0..6
    uint32_t bufferKb = 2048;
    int rpm = 7200;              // 0 = no rotational delay (and none reported)
    LatencyParams latency;
    // Security: the master password the drive ships with (its text, then
    // zeros, in the 32-byte password field) and how long SECURITY ERASE UNIT
    // takes (0: a full write at the average media rate, rounded up to whole
    // 2-minute units as IDENTIFY words 89/90 give it).
    std::string masterPassword = "TESSLAB-MASTER";
    double securityEraseMs = 0;
    std::vector<DefectRange> defects;
    SmartSettings smart;
    // The disk's initial contents by name ("layout = mbr", see
    // DiskLayouts.h); empty: all zeros.
    std::string layout;
};

// The shipped virtual drive (same text as resources/default-drive.profile).
DriveProfile DefaultProfile();
const char* DefaultProfileText();

// Parses the line-based profile format; on failure returns false and sets
// error to "line N: what is wrong". Keys not given keep DriveProfile's
// defaults; out is written only on success.
bool ParseProfile(const std::string& text, DriveProfile& out, std::string& error);
bool LoadProfile(const std::string& path, DriveProfile& out, std::string& error);

const char* DefectKindName(DefectKind kind);

}  // namespace tsn::lab
