/*
 * Turns the time-stamp counter into time: a measured MHz rate becomes the tick counts in
 * DriveContext that the busy wait compares against.
 */
#include "session/Timing.h"

#include <algorithm>

namespace tsn {

double CalibrateCpuClock(Clock& clock) {
    PriorityState saved = clock.raisePriority();
    clock.sleepMs(10);
    uint64_t t1 = clock.readTsc();
    clock.sleepMs(500);
    uint64_t t2 = clock.readTsc();
    clock.restorePriority(saved);
    // The difference is taken as 64 bits: 32 bits wrap above 8.6 GHz x 0.5 s.
    return static_cast<double>(t2 - t1) / 499960.0;
}

void ApplyClockRate(DriveContext& ctx, double cpuMhz) {
    ctx.cpuMhz = cpuMhz;
    // The fraction is cut before scaling: 2400.7 MHz gives 240000 ticks, and a rate below 1 gives
    // 0, which becomes 1 tick below.
    uint64_t t = cpuMhz > 0 ? static_cast<uint64_t>(cpuMhz) * 100 : 0;
    ctx.ticksPer100us = t == 0 ? 1 : static_cast<uint32_t>(t);
    ctx.ticksPerMs = ctx.ticksPer100us * 10;
}

uint64_t ReadTsc(DriveSession& a) { return a.clock->readTsc(); }

int64_t TicksToUs(uint64_t ticks, uint32_t ticksPerMs) {
    const uint64_t perMs = std::max<uint32_t>(ticksPerMs, 1);
    // Scaling the remainder apart keeps the part-millisecond: 2500 ticks at 1000 per ms give 2000
    // + 500.
    return static_cast<int64_t>(ticks / perMs * 1000 + ticks % perMs * 1000 / perMs);
}

void Delay100us(DriveSession& a) {
    uint64_t start = a.clock->readTsc();
    while (a.clock->readTsc() - start < a.ctx.ticksPer100us) {
    }
}

}  // namespace tsn
