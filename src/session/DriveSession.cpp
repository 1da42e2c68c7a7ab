#include "session/DriveSession.h"

namespace tsn {

void LogEvent(DriveSession& s, const std::string& text, LogLine line, LogKind kind) {
    if (s.quietLog > 0) {
        if (kind == LogInfo || kind == LogOk) return;
        line = LogLine::add;
    }
    if (s.logSink) s.logSink(text, line == LogLine::replace, kind);
}

void BeginCommand(DriveSession& s) {
    s.ctx.BreakFlag = false;
    s.scanPauseCount = 0;
    if (s.onCommandBegun) s.onCommandBegun();
    s.notifyChanged();
}

void EndCommand(DriveSession& s) {
    if (s.scanGate.running() || s.seekGate.running()) return;
    s.ctx.BreakFlag = true;
}

void PauseWorkers(DriveSession& s) {
    // Counted: a handler that runs another handler's steps inside its own
    // pause must not let the workers go at the inner resume.
    if (s.workerPauseDepth++ > 0) return;
    s.scanGate.pause();
    s.seekGate.pause();
}

void ResumeWorkers(DriveSession& s) {
    if (s.workerPauseDepth == 0 || --s.workerPauseDepth > 0) return;
    // A scan paused by the user stays held.
    if (!s.scanPaused) s.scanGate.resume();
    s.seekGate.resume();
}

}  // namespace tsn
