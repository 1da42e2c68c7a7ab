#include "shell/Shell.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace tsn {

namespace {

void AppendLine(const std::string& path, const std::string& line) {
    // A file that cannot be opened or written is ignored; the list keeps the line.
    std::ofstream f(path, std::ios::app | std::ios::binary);
    if (f) f << line << '\n';
}

}  // namespace

void LogEvent(App& a, const std::string& text, uint8_t replaceLast, LogKind kind) {
    if (a.quietLog > 0) {
        if (kind == LogInfo || kind == LogOk) return;
        replaceLast = 0;
    }
    auto& log = a.fm.StringLog;
    std::string t = a.clock ? a.clock->timeText().substr(0, 8) : std::string();
    std::string marker = kind == LogAlert ? "4" : " ";
    bool replaced = false;
    if (!log.items.empty() && replaceLast == 1) {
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
        if (line == ctx.lastFileLine) return;  // not even a repaint
        ctx.lastFileLine = line;
        a.fm.LogFileEdit.text = SanitizeFileName(a.fm.LogFileEdit.text);
        if (!a.fm.LogFileEdit.text.empty()) AppendLine(ctx.logFilePath, line);
    }
    a.notifyChanged();
}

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
        if (line == " : ") line.clear();
        out += line;
        out += '\n';
    }
    if (a.dialogs) a.dialogs->setClipboardText(out);
    return out;
}

void LogClear(App& a) {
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
    f.flush();
    if (!f) a.dialogs->message(path + ": " + std::strerror(errno), MsgIcon::error);
}

void ClearLogFileClick(App& a) {
    if (!a.ctx.WriteAllowed) return;
    std::ofstream f(a.ctx.logFilePath, std::ios::trunc | std::ios::binary);
    if (!f && a.dialogs) a.dialogs->message(a.ctx.logFilePath + ": " + std::strerror(errno), MsgIcon::error);
}

std::string SanitizeFileName(std::string_view text) {
    static constexpr std::string_view kBad = "\"*/:<>?\\^`|";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (u < 32 || kBad.find(c) != std::string_view::npos) continue;
        out += c;
    }
    return out;
}

void BeginCommand(App& a) {
    a.ctx.BreakFlag = false;
    a.scanPauseCount = 0;
    a.fm.BreakLed.color = kGray;
    a.notifyChanged();
}

void EndCommand(App& a) {
    if (a.scanGate.running() || a.seekGate.running()) return;
    a.ctx.BreakFlag = true;
}

void BreakAll(App& a) {
    if (a.ctx.BreakFlag) return;
    // Workers hold at their next safe point and see the flag.
    if (a.onBreakWorkers) a.onBreakWorkers();
    if (a.onBreakSeek) a.onBreakSeek();
    a.ctx.BreakFlag = true;
    a.scanGate.requestStop();
    a.seekGate.requestStop();
    LogEvent(a, "Command interrupted by user!", 0, LogAlert);
    a.fm.BreakLed.color = kLime;
    // The SMART auto-refresh stops with everything else.
    a.fm.SmTimerChk.checked = false;
    a.fm.SmartTimer.enabled = false;
    a.fm.SmTimerLED.color = kGray;
    a.notifyChanged();
}

void PauseWorkers(App& a) {
    // Counted: a handler that runs another handler's steps inside its own
    // pause must not let the workers go at the inner resume.
    if (a.workerPauseDepth++ > 0) return;
    a.scanGate.pause();
    a.seekGate.pause();
}

void ResumeWorkers(App& a) {
    if (a.workerPauseDepth == 0 || --a.workerPauseDepth > 0) return;
    // A scan paused by the user stays held.
    if (!a.scanPaused) a.scanGate.resume();
    a.seekGate.resume();
}

double CalibrateCpuClock(Clock& clock) {
    PriorityState saved = clock.raisePriority();
    clock.sleepMs(10);
    uint64_t t1 = clock.readTsc();
    clock.sleepMs(500);
    uint64_t t2 = clock.readTsc();
    clock.restorePriority(saved);
    // The difference is taken as 64 bits: 32 bits wrap above 8.6 GHz x 0.5 s.
    return static_cast<double>(t2 - t1) / 499960.0;
}

void ApplyClockRate(DriveContext& ctx, double cpuMhz) {
    ctx.cpuMhz = cpuMhz;
    uint64_t t = cpuMhz > 0 ? static_cast<uint64_t>(cpuMhz) * 100 : 0;
    ctx.ticksPer100us = t == 0 ? 1 : static_cast<uint32_t>(t);
    ctx.ticksPerMs = ctx.ticksPer100us * 10;
}

uint64_t ReadTsc(App& a) { return a.clock->readTsc(); }

int64_t TicksToUs(uint64_t ticks, uint32_t ticksPerMs) {
    const uint64_t perMs = std::max<uint32_t>(ticksPerMs, 1);
    return static_cast<int64_t>(ticks / perMs * 1000 + ticks % perMs * 1000 / perMs);
}

void Delay100us(App& a) {
    uint64_t start = a.clock->readTsc();
    while (a.clock->readTsc() - start < a.ctx.ticksPer100us) {
    }
}

void ApplyTimeouts(App& a) {
    auto& c = a.ctx;
    const int64_t t100 = c.ticksPer100us;
    c.busyTimeoutTicks = int64_t(a.fm.BSYTrack.position) * 10000 * t100;
    c.drqTimeoutTicks = int64_t(a.fm.DRQTrack.position) * 10 * 10 * t100;
    c.drdyTimeoutTicks = int64_t(a.fm.DRDYTrack.position) * 10000 * t100;
    a.fm.BSYTimeLabel.caption = std::to_string(a.fm.BSYTrack.position) + " s";
    a.fm.DRQTimeLabel.caption = std::to_string(a.fm.DRQTrack.position * 10) + "ms";
    a.fm.DrdyTimeLabel.caption = std::to_string(a.fm.DRDYTrack.position) + " s";
}

void BSYTrackChange(App& a) { ApplyTimeouts(a); }
void DRQTrackChange(App& a) { ApplyTimeouts(a); }
void DRDYTrackChange(App& a) { ApplyTimeouts(a); }

}  // namespace tsn
