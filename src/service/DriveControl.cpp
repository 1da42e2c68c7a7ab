#include "service/DriveControl.h"

#include "shell/Shell.h"

namespace tsn {

void StopSpindle(App& a) { LogEvent(a, "Stopping drive...", 1, LogInfo); }
void Recalibrate(App& a) { LogEvent(a, "Recallibration...", 0, LogInfo); }
void ShutdownComputer(App&) {}

}  // namespace tsn
