#pragma once
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace tsn {

// Cooperative pause of a worker thread. The worker calls checkpoint() at safe
// points (never between a command and its data phase); the GUI thread's
// pause() returns once the worker is held there or has left its loop, so a
// GUI command never shares the drive with it.
class WorkerGate {
public:
    // Worker side.
    void enter();         // the worker starts its loop
    void leave();         // the worker ends its loop (wakes a waiting pause)
    // Holds while a pause is requested. Returns false when the worker should
    // stop (stop requested while held or before).
    bool checkpoint();

    // GUI side.
    bool running() const { return running_.load(); }
    void pause();         // request and wait until held or gone
    void requestPause();  // request only; the worker holds at its next checkpoint
    void resume();        // release a held worker
    void requestStop();   // wakes a held worker so that it can end
    bool paused() const { return pauseRequested_.load(); }

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::atomic<bool> running_{false};
    std::atomic<bool> pauseRequested_{false};
    bool held_ = false;
    bool stopRequested_ = false;
};

}  // namespace tsn
