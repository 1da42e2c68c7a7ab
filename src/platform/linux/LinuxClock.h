/*
 * Declares the Linux clock, which keeps no state: the caller holds what raisePriority returns
 * until restorePriority needs it.
 */
#pragma once
#include "platform/Clock.h"

namespace tsn {

class LinuxClock : public Clock {
public:
    uint64_t readTsc() override;
    void sleepMs(int ms) override;
    PriorityState raisePriority() override;
    void restorePriority(const PriorityState& saved) override;
    std::string timeText() override;
    std::string dateText() override;
};

}  // namespace tsn
