/*
 * One mutex guards the flag changes, and one condition variable serves both directions: the worker
 * reports held or gone, the controller reports release or stop.
 */
#include "session/Workers.h"

namespace tsn {

void WorkerGate::enter() {
    std::lock_guard lk(m_);
    // Clears a stop left from an earlier run; a pending pause stays, so the new run holds at its
    // first checkpoint.
    stopRequested_ = false;
    running_ = true;
}

void WorkerGate::leave() {
    std::lock_guard lk(m_);
    running_ = false;
    held_ = false;
    cv_.notify_all();
}

bool WorkerGate::checkpoint() {
    std::unique_lock lk(m_);
    if (pauseRequested_ && !stopRequested_) {
        held_ = true;
        cv_.notify_all();
        // A stop ends the wait too, so a held worker can finish without a resume.
        cv_.wait(lk, [this] { return !pauseRequested_ || stopRequested_; });
        held_ = false;
    }
    return !stopRequested_;
}

void WorkerGate::pause() {
    std::unique_lock lk(m_);
    pauseRequested_ = true;
    cv_.wait(lk, [this] { return held_ || !running_ || stopRequested_; });
}

void WorkerGate::requestPause() {
    std::lock_guard lk(m_);
    pauseRequested_ = true;
}

void WorkerGate::resume() {
    std::lock_guard lk(m_);
    pauseRequested_ = false;
    cv_.notify_all();
}

void WorkerGate::requestStop() {
    std::lock_guard lk(m_);
    stopRequested_ = true;
    cv_.notify_all();
}

}  // namespace tsn
