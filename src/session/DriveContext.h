#pragma once
#include <atomic>
#include <cstdint>
#include <string>

namespace tsn {

// The one record of the selected drive, the access mode, the time-outs and
// the run-control flags. Worker threads read the addressing fields without
// locks; the selection controls are disabled while they run.
struct DriveContext {
    // Access mode
    bool pioMode = true;
    bool ntFound = false;  // API mode available on this host
    bool portAccessReady = false;
    std::string portAccessRefusal;  // why the start was refused the ports
    bool lba48 = false;

    // PIO addressing
    uint16_t basePort = 0x170;
    uint16_t altPort = 0x376;
    uint16_t statusPort = 0x177;
    uint8_t deviceSelect = 0x00;
    uint16_t customBase = 0xD400;
    uint16_t customAlt = 0xD802;
    bool primaryEnabled = false;
    bool primaryGate = true;

    // API addressing
    uint8_t apiDrive = 0;
    // Name of the logical drive (a partition such as "sdb1") used when
    // apiDrive is FFh.
    std::string apiLetter = "C";
    // The drive ("model/serial") that refused SEEK through pass-through:
    // the Seek item stays off for it in API mode.
    std::string seekRefusedBy;
    int lastApiDevice = 1;

    // Security manager settings: the temporary password the erase button
    // sets before it erases (a setting the user may change, stored protected
    // like the box's password), and the erase-beep flag of "beep".
    std::string erasePassword = "qorn";
    bool eraseBeep = false;
    // The folder of the last password file chosen with "F": a bare name in
    // the box is looked up there.
    std::string passwordFileDir;

    // Geometry
    uint32_t sectorSize = 512;
    uint32_t sectorsPerMiB = 2048;

    // Timing (time-stamp counter ticks)
    double cpuMhz = 0;
    uint32_t ticksPer100us = 1;
    uint32_t ticksPerMs = 10;
    int64_t busyTimeoutTicks = 0;
    int64_t drqTimeoutTicks = 0;
    int64_t drdyTimeoutTicks = 0;
    // The fixed pauses before a passport read (20 ms) and an API-mode
    // recalibration (30 ms). They give a drive time to settle between
    // commands; the kernel orders its commands itself, so a front end that
    // reaches the drive only through it may go without (the CLI's API mode).
    bool settlePauses = true;

    // Run control and environment
    std::atomic<bool> BreakFlag{true};
    std::atomic<bool> EnableBreakLoops{false};
    bool WriteAllowed = true;
    // Install the port driver at start (read from the settings file only).
    bool autoInstallDriver = true;
    bool refreshLbaAfterPassport = false;
    std::string exeDir;
    // The settings file (next to the program, or in the user's configuration
    // folder when that one cannot be written); empty: none is used.
    std::string settingsPath;
    bool settingsRead = false;  // the file was there at start
    std::string logDir;
    std::string logFilePath;
    std::string lastFileLine;
};

}  // namespace tsn
