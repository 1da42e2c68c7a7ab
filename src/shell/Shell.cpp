/*
 * Connects the session object to the main window: the event log, the transport options, the break
 * command and the time-out limits. The App constructor installs the hooks, after which a logged
 * line passes through the sink into the list, then to the echo and, if enabled, to the log file.
 * Code that alters the list also raises its revision and notifies the window. Breaking a run and
 * changing a time-out both update the session context and the form together, so the two agree.
 */
#include "shell/Shell.h"
#include "shell/RegisterLeds.h"
#include "shell/Speaker.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace tsn {

namespace {

// The file is opened and closed again for each line, so no handle stays open between log calls.
void AppendLine(const std::string& path, const std::string& line) {
    // A file that cannot be opened or written is ignored; the list keeps the line.
    std::ofstream f(path, std::ios::app | std::ios::binary);
    if (f) f << line << '\n';
}

}  // namespace

namespace {

// The window's log: the list, the log file and the echo.
void FormLog(App& a, const std::string& text, bool replaceLast, LogKind kind) {
    auto& log = a.fm.StringLog;
    // The first 8 characters of the clock's text; without a clock the time stays empty.
    std::string t = a.clock ? a.clock->timeText().substr(0, 8) : std::string();
    // LogRowColor tests for this same "4" to paint the row red, so the two must change together.
    std::string marker = kind == LogAlert ? "4" : " ";
    bool replaced = false;
    // On an empty list a replacement has nothing to overwrite and becomes an ordinary append.
    if (!log.items.empty() && replaceLast) {
        LogItem& last = log.items.back();
        last.time = t;
        last.marker = marker;
        last.text = text;
        last.kind = kind;
        replaced = true;
    } else {
        log.items.push_back(LogItem{t, marker, text, false, kind});
    }
    ++log.revision;
    const LogItem& item = log.items.back();
    if (a.logEcho) a.logEcho(item, replaced);

    auto& ctx = a.ctx;
    if (a.fm.LogSaveTofChk.checked && ctx.WriteAllowed) {
        std::string line = item.time + " : " + item.text;
        // The time is part of the comparison, so a repeated text is dropped only while its time
        // stamp is also unchanged.
        if (line == ctx.lastFileLine) return;  // not even a repaint
        ctx.lastFileLine = line;
        a.fm.LogFileEdit.text = SanitizeFileName(a.fm.LogFileEdit.text);
        // The edit box only decides whether to write, an empty name switching it off; the
        // destination is the path held in the context.
        if (!a.fm.LogFileEdit.text.empty()) AppendLine(ctx.logFilePath, line);
    }
    a.notifyChanged();
}

}  // namespace

// A one-way copy: ticking a box later has no effect on the session options until this runs again.
void TransportOptionsFromForm(App& a) {
    const MainForm& f = a.fm;
    TransportOptions& o = a.opt;
    o.ignoreDrdy = f.IgnDRDYChk.checked;
    o.altStatus = f.aschk.checked;
    o.identifyOnly = f.PspOnlyECChk.checked;
    o.resetBeforeIdentify = f.PspplusRstChk.checked;
    o.scsiIdentifyOnly = f.OnlyScsiPassChk.checked;
    o.skipDriveType = f.dontgetdpchk.checked;
}

App::App() {
    // The hooks capture this, so they remain tied to this very object and must not outlive it.
    logSink = [this](const std::string& text, bool replaceLast, LogKind kind) {
        FormLog(*this, text, replaceLast, kind);
    };
    TransportOptionsFromForm(*this);
    beep = [this](int hz, int ms) { SpeakerBeep(*this, hz, ms); };
    onCommandBegun = [this] { fm.BreakLed.color = kGray; };
    onApiRegisters = [this] { ShowApiRegisters(*this); };
}

// The alert colour takes precedence: a last row that is an alert is red, not blue.
Rgb LogRowColor(const StringLogModel& log, size_t row) {
    if (row < log.items.size() && log.items[row].marker == "4") return kRed;
    return row + 1 == log.items.size() ? kBlue : kBlack;
}

void LogSelectAll(App& a) {
    for (auto& it : a.fm.StringLog.items) it.selected = true;
    ++a.fm.StringLog.revision;
    a.notifyChanged();
}

std::string LogCopySelectedText(App& a) {
    std::string out;
    for (const auto& it : a.fm.StringLog.items) {
        if (!it.selected) continue;
        std::string line = it.time + " : " + it.text;
        // A row with neither time nor text is copied as a blank line, whereas saving to a file
        // leaves it out.
        if (line == " : ") line.clear();
        out += line;
        out += '\n';
    }
    if (a.dialogs) a.dialogs->setClipboardText(out);
    return out;
}

void LogClear(App& a) {
    // One default row remains instead of an empty list, so a following log call with replaceLast
    // overwrites that row.
    a.fm.StringLog.items.assign(1, LogItem{});
    ++a.fm.StringLog.revision;
    a.notifyChanged();
}

void LogSaveToFile(App& a) {
    if (!a.ctx.WriteAllowed || !a.dialogs || !a.clock) return;
    std::string path = a.dialogs->saveFileName("Save log", "Text files (*.txt);;All files (*)",
                                               a.ctx.logDir, "tnlog.txt");
    if (path.empty()) return;
    std::ofstream f(path, std::ios::trunc | std::ios::binary);
    if (!f) {
        a.dialogs->message(path + ": " + std::strerror(errno), MsgIcon::error);
        return;
    }
    f << a.fm.Caption << " log file. " << a.clock->dateText() << '\n';
    for (const auto& it : a.fm.StringLog.items) {
        std::string line = it.time + " : " + it.text;
        if (line == " : ") continue;
        f << line << '\n';
    }
    // Flushing pushes buffered text out now, so that a write failure shows in the stream state
    // tested next.
    f.flush();
    if (!f) a.dialogs->message(path + ": " + std::strerror(errno), MsgIcon::error);
}

void ClearLogFileClick(App& a) {
    if (!a.ctx.WriteAllowed) return;
    // Opening with trunc is what empties the file; nothing is written.
    std::ofstream f(a.ctx.logFilePath, std::ios::trunc | std::ios::binary);
    if (!f && a.dialogs) a.dialogs->message(a.ctx.logFilePath + ": " + std::strerror(errno), MsgIcon::error);
}

void BreakAll(App& a) {
    // Once the flag is set, further calls do nothing, which keeps the hooks and the log line from
    // repeating until it is cleared elsewhere.
    if (a.ctx.BreakFlag) return;
    // Workers hold at their next safe point and see the flag.
    if (a.onBreakWorkers) a.onBreakWorkers();
    // Both break hooks run while BreakFlag is still false; the flag and the gate stops follow.
    if (a.onBreakSeek) a.onBreakSeek();
    a.ctx.BreakFlag = true;
    a.scanGate.requestStop();
    a.seekGate.requestStop();
    LogEvent(a, "Command interrupted by user!", LogLine::add, LogAlert);
    a.fm.BreakLed.color = kLime;
    // The SMART auto-refresh stops with everything else.
    a.fm.SmTimerChk.checked = false;
    a.fm.SmartTimer.enabled = false;
    a.fm.SmTimerLED.color = kGray;
    a.notifyChanged();
}

void ApplyTimeouts(App& a) {
    auto& c = a.ctx;
    const int64_t t100 = c.ticksPer100us;
    // One second is 10000 units of 100 us, so position 3 gives 30000 * t100. The cast comes first
    // to make the whole product 64-bit.
    c.busyTimeoutTicks = int64_t(a.fm.BSYTrack.position) * 10000 * t100;
    // A step is 10 ms, or 100 units of 100 us: position 5 gives 500 * t100, and the label reads
    // "50ms".
    c.drqTimeoutTicks = int64_t(a.fm.DRQTrack.position) * 10 * 10 * t100;
    c.drdyTimeoutTicks = int64_t(a.fm.DRDYTrack.position) * 10000 * t100;
    a.fm.BSYTimeLabel.caption = std::to_string(a.fm.BSYTrack.position) + " s";
    a.fm.DRQTimeLabel.caption = std::to_string(a.fm.DRQTrack.position * 10) + "ms";
    a.fm.DrdyTimeLabel.caption = std::to_string(a.fm.DRDYTrack.position) + " s";
}

// Each track bar handler recomputes all three limits, which is harmless because they depend only
// on the current positions and the tick rate.
void BSYTrackChange(App& a) { ApplyTimeouts(a); }
void DRQTrackChange(App& a) { ApplyTimeouts(a); }
void DRDYTrackChange(App& a) { ApplyTimeouts(a); }

}  // namespace tsn
