#pragma once
// What the commands share once they run: the program started as the window
// starts it, the drive picked, Ctrl-C, and the texts of times and reasons.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "app/Platform.h"
#include "forms/Selection.h"
#include "shell/MainForm.h"

namespace tsn {
struct App;
class ScriptedDialogs;
}  // namespace tsn

namespace tsn::cli {

struct Options;
struct Console;

// Ctrl-C (and a polite kill or a hang-up) during a command: Break All, so
// that the results line is still written and whatever the command switched
// off is switched on again. Further signals change nothing: the restore is
// what they would cut short. The first one's number is kept for the status.
extern std::atomic<int> gInterrupt;

class InterruptGuard {
public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction old_[std::size(kSignals)] {};
};

// Wakes the front end's loop when a worker posted, and at the latest after
// 50 ms, which bounds how late Ctrl-C is seen.
class Wakeup {
public:
    void post() {
        {
            std::lock_guard lk(m_);
            posted_ = true;
        }
        cv_.notify_one();
    }
    // Waits; true when Ctrl-C came and was not seen before (`stopped` is
    // then set): the caller does Break All.
    bool wait(bool& stopped) {
        {
            std::unique_lock lk(m_);
            cv_.wait_for(lk, std::chrono::milliseconds(50),
                         [&] { return posted_ || (gInterrupt && !stopped); });
            posted_ = false;
        }
        if (!gInterrupt || stopped) return false;
        stopped = true;
        return true;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool posted_ = false;
};

using Steady = std::chrono::steady_clock;

double SecondsSince(Steady::time_point t);
// "1:02:03", or "12.3 s" under a minute.
std::string DurationText(double seconds, bool tenths);
std::string SpeedText(double bytesPerSecond);
// "00AA"
std::string Hex4Text(unsigned v);

// Why a command for the ports cannot run: the reason the start was given.
std::string NoPortAccess(const App& a);

// --start and --end as sectors of the drive just read: what lies beyond it
// is a usage error, not cut to fit. 0, or the exit status of the refusal.
int ResolveRange(App& a, const Options& o, Console& con, int64_t& startLba, int64_t& endLba);

// The program as the window starts it, for one drive of the command.
// -1 when ready, else the exit status of the failure.
int SetUpApp(App& a, ScriptedDialogs& dialogs, Platform& platform, const Options& o, Console& con,
             std::function<void(const LogItem&)> echo);
// The drive named by --api (or the list of them for 'devices'). -1 when
// selected or not wanted, else the exit status of the failure.
int SelectApi(App& a, const Options& o, const std::string& api, Console& con, std::vector<ApiDevice>& devices);

}  // namespace tsn::cli
