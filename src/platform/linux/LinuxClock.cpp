/*
 * Reads a time counter, sleeps, formats the local time and changes how the calling thread is
 * scheduled. raisePriority tries real-time FIFO first and falls back to a better nice value. The
 * state it returns holds the settings found beforehand, so it must go to restorePriority on the
 * same thread.
 */
#include "platform/linux/LinuxClock.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace tsn {

uint64_t LinuxClock::readTsc() {
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    // Nanoseconds stand in for the counter elsewhere (1000 MHz).
    return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

void LinuxClock::sleepMs(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

PriorityState LinuxClock::raisePriority() {
    PriorityState s;
    sched_param p{};
    pthread_getschedparam(pthread_self(), &s.policy, &p);
    s.priority = p.sched_priority;
    // Taken before any change, because restorePriority puts exactly this value back.
    s.nice = getpriority(PRIO_PROCESS, 0);
    sched_param fifo{};
    fifo.sched_priority = sched_get_priority_max(SCHED_FIFO);
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &fifo) == 0) {
        s.raised = true;
        return s;
    }
    // Without the right to real-time scheduling, the best nice value we may
    // take: -20 with the privilege, else what RLIMIT_NICE allows (20 - limit).
    if (setpriority(PRIO_PROCESS, 0, -20) != 0) {
        rlimit lim{};
        if (getrlimit(RLIMIT_NICE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY &&
            lim.rlim_cur <= 40) {
            // A limit of 30 gives 20 - 30 = -10; a limit of 0 gives 20, which is never better than
            // the present value.
            const int best = 20 - static_cast<int>(lim.rlim_cur);
            if (best < s.nice) setpriority(PRIO_PROCESS, 0, best);
        }
    }
    // getpriority may rightly return -1, so only errno tells a failure from that nice value.
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, 0);
    s.niceRaised = errno == 0 && now < s.nice;
    return s;
}

void LinuxClock::restorePriority(const PriorityState& saved) {
    if (saved.raised) {
        sched_param p{};
        p.sched_priority = saved.priority;
        pthread_setschedparam(pthread_self(), saved.policy, &p);
    }
    // Runs in both cases; after a FIFO raise the nice value was never changed, so this sets what
    // is already there.
    setpriority(PRIO_PROCESS, 0, saved.nice);
}

static std::string FormatNow(const char* fmt) {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, fmt, &tm);
    return buf;
}

std::string LinuxClock::timeText() { return FormatNow("%H:%M:%S"); }
std::string LinuxClock::dateText() { return FormatNow("%d.%m.%Y"); }

}  // namespace tsn
