#pragma once
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/Clock.h"
#include "shell/App.h"

namespace tsn::test {

// Time-stamp counter in nanoseconds (1000 MHz), real sleeps, settable time text.
class NanoClock : public Clock {
public:
    std::string time = "12:34:56";
    std::string date = "15.12.2026";
    uint64_t readTsc() override {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
    }
    void sleepMs(int ms) override {
        if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    PriorityState raisePriority() override { return {}; }
    void restorePriority(const PriorityState&) override {}
    std::string timeText() override { return time; }
    std::string dateText() override { return date; }
};

// A fresh folder under the system temp dir, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string ReadText(const std::string& path);

// Runs a command through the shell; stdout and the exit status.
struct CmdResult {
    int status = -1;
    std::string out;
};
CmdResult RunShell(const std::string& cmd);
// Whether python3 is there for the checks of JSON output.
bool HavePython();

// Sets the clock rate to 1000 MHz and the default time-outs.
void UseNanoTiming(App& a);

}  // namespace tsn::test
