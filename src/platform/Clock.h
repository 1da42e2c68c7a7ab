#pragma once
#include <cstdint>
#include <string>

namespace tsn {

// Saved scheduling state, restored after a time-critical section.
struct PriorityState {
    int policy = 0;
    int priority = 0;
    int nice = 0;
    bool raised = false;      // real-time scheduling was granted
    bool niceRaised = false;  // without it, a better nice value was
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual uint64_t readTsc() = 0;
    virtual void sleepMs(int ms) = 0;
    // Raise the calling thread to the highest priority we may get (real-time
    // where the process is allowed it, else the best nice value, else none);
    // the returned state says which and undoes it.
    virtual PriorityState raisePriority() = 0;
    virtual void restorePriority(const PriorityState& saved) = 0;
    // Local time "hh:mm:ss" and date texts for the log and the LBA stamp.
    virtual std::string timeText() = 0;
    virtual std::string dateText() = 0;
};

}  // namespace tsn
