#pragma once
#include "shell/App.h"

namespace tsn {

// STANDBY IMMEDIATE (or the SCSI stop for a non-ATA device); logs its result.
// Callers from other features pause the workers themselves.
void StopSpindle(App& a);
// RECALIBRATE (10h), or a read of LBA 0 where the API path cannot send it;
// logs its result.
void Recalibrate(App& a);
// Asks the system to power off (in the lab: recorded and logged only).
void ShutdownComputer(App& a);

}  // namespace tsn
