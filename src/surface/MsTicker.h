#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/Clock.h"

namespace tsn {

// A thread that calls `tick` every millisecond on a fixed grid from its
// start (a late tick does not shift the ones after it; ticks missed while
// the thread did not run follow at once), at the highest priority the
// process may have: ticks are only worth their name when they come on time
// on a busy machine.
class MsTicker {
public:
    using Clock = std::chrono::steady_clock;
    ~MsTicker() { stop(); }
    void start(tsn::Clock& clock, std::function<void(Clock::time_point due)> tick) {
        stop();
        stop_ = false;
        alive_ = true;
        thread_ = std::thread([this, &clock, tick = std::move(tick), due = Clock::now()]() mutable {
            clock.raisePriority();
            while (!stop_) {
                due += std::chrono::milliseconds(1);
                std::this_thread::sleep_until(due);
                tick(due);
            }
            alive_ = false;
        });
    }
    void stop() {
        if (!thread_.joinable()) return;
        stop_ = true;
        thread_.join();
    }
    bool running() const { return alive_.load(std::memory_order_acquire); }

private:
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> alive_{false};
};

}  // namespace tsn
