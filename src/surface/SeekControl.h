#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/App.h"
#include "surface/SeekTest.h"

namespace tsn {

// What the method and thermocontrol boxes show of their own state; also
// run when the settings file sets them, before any test exists.
void ShowSeekMethod(App& a);
void ShowThermoBox(App& a);

// The group " Seek, Acoustic management && BAD'er ": starting and stopping
// the seek test, the display of what its worker reports, and the drive's
// acoustic management. All methods run on the GUI thread.
class SeekControl {
public:
    explicit SeekControl(App& a);
    ~SeekControl();
    SeekControl(const SeekControl&) = delete;
    SeekControl& operator=(const SeekControl&) = delete;

    // Set by the front end: the worker posted; call drain() soon on the GUI
    // thread. May be called on the worker thread.
    std::function<void()> onPosted;
    // Observers (CLI, tests).
    std::function<void(const SeekEnd&)> onSeekEnded;
    std::function<void(const std::string& averageText)> onAverage;

    // Handles what the worker posted; the number of events handled.
    size_t drain();
    // Drains until no test runs (CLI, tests). False on time-out.
    bool waitIdle(int timeoutMs = -1);
    // A test is active: started and its end not yet handled.
    bool running() const { return active_; }
    SeekState& state() { return s_; }
    // How the last test ended, with its access times.
    const SeekEnd& lastEnd() const { return last_; }
    // The last temperature read (at the start or by the thermocontrol), -1
    // when none was.
    int32_t temperature() const { return temperature_; }
    // The worker's LBA and counter onto the read-outs (a display timer).
    void showProgress();

    void SeekBtnClick();      // start, or Break All while a test runs
    void DriveSeekExecute();  // F5
    void Button2Click();      // "0"
    void Button4Click();      // "M"
    void SeekModeGrpClick();
    void TermoCtrlBoxClick();
    void SeekTioEditChange();
    // Gives SeekBtn back its "Seek" and the BAD'er item its rule.
    void RestoreSeekButton();
    // The scan's start ends a running test ("Seek was terminated by Scan!").
    bool StopSeekTest();

    // Acoustic management.
    void AAMTrackChange();
    void AAMTrackMouseUp() { ApplyAamLevel(); }
    void AAMTrackKeyUp() { ApplyAamLevel(); }
    void ApplyAamLevel();
    void AAMOffBtnClick();
    void AAMMinBtnClick();

private:
    bool start();
    void handleEnd(SeekEnd& e);
    void thermoCheck(const std::string& averageText);
    void showHistogram(const AccessHistogram& h);
    void focusOnStandardPage(const char* control);
    // Drops the worker and whatever it posted.
    void dropWorker();
    // Sends SET FEATURES `features` with `count`; logs `line` first.
    bool sendAam(uint8_t features, uint8_t count, const std::string& line, LogKind kind);
    // "OFF" and "MIN": the slider to 128, the command, the drive read again.
    void aamPreset(uint8_t features, uint8_t count, const std::string& line);

    App& a_;
    SeekState s_;
    SeekQueue queue_;
    std::unique_ptr<SeekEngine> engine_;
    std::vector<SeekQueue::Event> pending_;
    SeekEnd last_;
    bool active_ = false;
    int32_t temperature_ = -1;
};

}  // namespace tsn
