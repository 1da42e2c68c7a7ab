#pragma once
#include <string>
#include <string_view>

#include "shell/App.h"

namespace tsn {

// Event log
void LogEvent(App& a, const std::string& text, uint8_t replaceLast, LogKind kind);
Rgb LogRowColor(const StringLogModel& log, size_t row);
void LogSelectAll(App& a);
std::string LogCopySelectedText(App& a);  // also puts it on the clipboard
void LogClear(App& a);
void LogSaveToFile(App& a);  // "Save log to file"
void ClearLogFileClick(App& a);  // "Clear File"

std::string SanitizeFileName(std::string_view text);

// A stretch of work whose progress and success lines are not logged (the
// SMART refresh repeats the same read every tick). Errors still are, each
// on a line of its own: the progress line an error would replace was never
// written.
class QuietLog {
public:
    QuietLog(App& a, bool on) : a_(a), on_(on) { a_.quietLog += on_; }
    ~QuietLog() { a_.quietLog -= on_; }
    QuietLog(const QuietLog&) = delete;
    QuietLog& operator=(const QuietLog&) = delete;

private:
    App& a_;
    int on_;
};

// Run control
void BeginCommand(App& a);
// The command is over: the stop flag as in the idle state. A command that ran
// inside the pause of a running scan or seek test leaves it to the worker,
// which only Break All stops.
void EndCommand(App& a);
void BreakAll(App& a);
void PauseWorkers(App& a);
void ResumeWorkers(App& a);

// Holds the workers while a GUI command talks to the drive.
class WorkersPaused {
public:
    explicit WorkersPaused(App& a) : a_(a) { PauseWorkers(a_); }
    ~WorkersPaused() { ResumeWorkers(a_); }
    WorkersPaused(const WorkersPaused&) = delete;
    WorkersPaused& operator=(const WorkersPaused&) = delete;

private:
    App& a_;
};

// Clock
double CalibrateCpuClock(Clock& clock);
uint64_t ReadTsc(App& a);
// Counter ticks in microseconds, without overflow for any 64-bit count.
int64_t TicksToUs(uint64_t ticks, uint32_t ticksPerMs);
void Delay100us(App& a);
void ApplyClockRate(DriveContext& ctx, double cpuMhz);

// Time-out track bars: recompute the tick limits and rewrite the labels.
void ApplyTimeouts(App& a);
void BSYTrackChange(App& a);
void DRQTrackChange(App& a);
void DRDYTrackChange(App& a);

}  // namespace tsn
