#include "cli/Console.h"

#include <algorithm>

#include "device/AtaPath.h"
#include "shell/App.h"
#include "shell/Format.h"

namespace tsn::cli {

void Console::log(const LogItem& item) {
    if (quiet) return;
    std::string line = item.time + " : " + item.text;
    if (suffix) line += suffix(item);
    line_(line);
}

void Console::trace(const AtaTraceEntry& e) { line_(AtaTraceLine(e)); }

void Console::progressLines(std::vector<std::string> lines) {
    const size_t width = size_t(std::max(term.columns, 20)) - 1;
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].size() > width) lines[i].resize(width);
        text += (i ? "\n" : "") + lines[i] + "\033[K";
    }
    std::lock_guard lk(mutex);
    // One line is redrawn over itself; more go back to their first.
    put(err, (shown > 1 ? erase() : std::string("\r")) + text);
    shown = int(lines.size());
}

void Console::wipe() {
    std::lock_guard lk(mutex);
    if (shown) put(err, erase());
    shown = 0;
}

int Console::fail(int status, const std::string& why, const App* a, bool pointToHelp) {
    wipe();
    if (json) {
        std::string o = "{\"ok\": false";
        if (command == "scan") o += ", \"started\": false";
        o += ", \"error\": " + JsonString(why) + ", \"exitStatus\": " + std::to_string(status);
        if (a) o += ", \"log\": " + JsonLog(*a);
        write(out, o + "}\n");
    }
    std::string text = "tessaron-cli: " + why + "\n";
    if (pointToHelp)
        text += "Try 'tessaron-cli " + (command.empty() ? std::string() : command + " ") +
                "--help' for more information.\n";
    write(err, text);
    return status;
}

void Console::line_(const std::string& text) {
    std::lock_guard lk(mutex);
    put(err, erase() + text + "\n");
    shown = 0;
}

std::string Console::erase() const {
    if (shown == 0) return "";
    if (shown == 1) return "\r\033[K";
    return "\r\033[" + std::to_string(shown - 1) + "A\033[J";
}

std::string JsonLog(const App& a) {
    std::string s = "[";
    bool first = true;
    for (const auto& it : a.fm.StringLog.items) {
        s += (first ? "" : ", ") + std::string("{\"time\": ") + JsonString(it.time) +
             ", \"kind\": " + std::to_string(int(it.kind)) + ", \"text\": " + JsonString(it.text) +
             "}";
        first = false;
    }
    return s + "]";
}

}  // namespace tsn::cli
