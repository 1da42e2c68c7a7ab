#pragma once
#include <cstdint>

#include "session/DriveSession.h"

namespace tsn {

// The time-stamp counter's rate in MHz, measured over half a second.
double CalibrateCpuClock(Clock& clock);
uint64_t ReadTsc(DriveSession& a);
// Counter ticks in microseconds, without overflow for any 64-bit count.
int64_t TicksToUs(uint64_t ticks, uint32_t ticksPerMs);
void Delay100us(DriveSession& a);
void ApplyClockRate(DriveContext& ctx, double cpuMhz);

}  // namespace tsn
