/*
 * Turns log items, ATA traces, progress lines and failures into text on the error stream, and JSON
 * values into one-line text. The single-line writers go through line_(), which takes the lock,
 * removes standing progress rows and prints in their place. The count of rows on the terminal,
 * 'shown', links progressLines(), wipe() and line_(), so it is read and changed under the mutex.
 * The JSON half is a recursive writer that FixedNumber() feeds through a marked binary value.
 */
#include "cli/Console.h"

#include <algorithm>
#include <cstdio>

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
    // One column stays free so that a full line does not wrap, which would make erase() go back
    // too few rows. 80 columns allow 79 bytes; fewer than 20 count as 20.
    const size_t width = size_t(std::max(term.columns, 20)) - 1;
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].size() > width) lines[i].resize(width);
        // Clearing to the end of the row removes what a longer earlier line left there.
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

// Returns the status it was given, so a caller can report and return in one statement. wipe() and
// write() each take the mutex, which is not recursive, so it must not be held here.
int Console::fail(int status, const std::string& why, const App* a, bool pointToHelp) {
    wipe();
    if (json) {
        Json o;
        o["ok"] = false;
        if (command == "scan") o["started"] = false;
        o["error"] = why;
        o["exitStatus"] = status;
        if (a) o["log"] = JsonLog(*a);
        write(out, JsonLine(o));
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

// The caller holds the mutex. With three rows standing the cursor is on the last, so it goes up
// two before clearing.
std::string Console::erase() const {
    if (shown == 0) return "";
    if (shown == 1) return "\r\033[K";
    return "\r\033[" + std::to_string(shown - 1) + "A\033[J";
}

namespace {

// The subtype of the binary values FixedNumber makes: their bytes are the
// number's text.
constexpr std::uint64_t kNumberText = 'N';

void Append(std::string& s, const Json& j) {
    switch (j.type()) {
        case Json::value_t::object: {
            s += '{';
            for (auto it = j.begin(); it != j.end(); ++it) {
                if (it != j.begin()) s += ", ";
                s += JsonString(it.key());
                s += ": ";
                Append(s, it.value());
            }
            s += '}';
            break;
        }
        case Json::value_t::array: {
            s += '[';
            for (auto it = j.begin(); it != j.end(); ++it) {
                if (it != j.begin()) s += ", ";
                Append(s, *it);
            }
            s += ']';
            break;
        }
        case Json::value_t::string:
            s += JsonString(j.get_ref<const std::string&>());
            break;
        case Json::value_t::binary: {
            const auto& bytes = j.get_binary();
            // The number's text is copied without quotes; other binary values go to dump().
            if (bytes.has_subtype() && bytes.subtype() == kNumberText) {
                s.append(bytes.begin(), bytes.end());
                break;
            }
            s += j.dump();
            break;
        }
        default:
            s += j.dump();
    }
}

}  // namespace

std::string JsonText(const Json& j) {
    std::string s;
    Append(s, j);
    return s;
}

std::string JsonLine(const Json& j) { return JsonText(j) + "\n"; }

Json FixedNumber(double value, int decimals) {
    // The first call only measures: 0.12 with 3 decimals gives 5, so the buffer gets 6 bytes, one
    // for the zero. A negative result counts as 0.
    const int n = std::snprintf(nullptr, 0, "%.*f", decimals, value);
    std::vector<std::uint8_t> text(size_t(std::max(n, 0)) + 1);
    std::snprintf(reinterpret_cast<char*>(text.data()), text.size(), "%.*f", decimals, value);
    text.pop_back();  // the terminating zero
    return Json::binary(std::move(text), kNumberText);
}

Json JsonLog(const App& a) {
    Json log = Json::array();
    for (const auto& it : a.fm.StringLog.items) {
        Json item;
        item["time"] = it.time;
        item["kind"] = int(it.kind);
        item["text"] = it.text;
        log.push_back(std::move(item));
    }
    return log;
}

}  // namespace tsn::cli
