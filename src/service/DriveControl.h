#pragma once
#include <cstdint>

#include "protocol/Ata.h"
#include "shell/App.h"

namespace tsn {

// STANDBY IMMEDIATE (or the SCSI stop for a non-ATA device); logs its result.
// Callers from other features pause the workers themselves. True when the
// spindle was stopped.
bool StopSpindle(App& a);
// RECALIBRATE (10h), or a read of LBA 0 where the API path cannot send it;
// logs its result. True when it went through.
bool Recalibrate(App& a);
// Asks the system to power off (in the lab: recorded and logged only).
void ShutdownComputer(App& a);

// The SET FEATURES (EFh) subcommands of the cache buttons.
enum class CacheSwitch : uint8_t {
    writeCacheOn = ata::kFeatureEnableWriteCache,
    writeCacheOff = ata::kFeatureDisableWriteCache,
    lookAheadOn = ata::kFeatureEnableReadLookAhead,
    lookAheadOff = ata::kFeatureDisableReadLookAhead,
};
// One cache button's command, workers paused around it: logs its line and
// result; on the ports the passport is read again after it, so that it shows
// the new state. True when the drive took the command.
bool SwitchCache(App& a, CacheSwitch which);

// How a speed measurement ended.
struct RpmMeasurement {
    int rpm = 0;                    // 0: no figure (not started, a read failed, broken off)
    bool lookAheadLeftOff = false;  // switched off, and switching it on again failed
};
// Counts single-sector reads with the look-ahead off for 3.739 s and reports
// the count times 16 as revolutions per minute (RpmMeter, RpmLED and the log).
// The look-ahead is switched back on and the priority restored however the
// measurement ends, once the look-ahead was switched off.
RpmMeasurement MeasureRpm(App& a);

// Handlers of the Standard page's drive control buttons.
bool StopBtnClick(App& a);   // "&Sleep"
bool RecBtnClick(App& a);    // "Re&call"
bool ResetBtnClick(App& a);  // "&Reset" (PIO mode): a soft reset
// The F3 action: clicks ResetBtn in PIO mode and does nothing in API mode.
// True when it clicked.
bool DriveResetExecute(App& a);
bool RzBitBtn41Click(App& a);            // "Write cache ON"
bool RzBitBtn40Click(App& a);            // "Write cache OFF"
bool RzBitBtn45Click(App& a);            // "Read cache ON"
bool RzBitBtn46Click(App& a);            // "Read cache OFF"
RpmMeasurement RzBitBtn43Click(App& a);  // " Determine RPM " "Go"

}  // namespace tsn
