#pragma once
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/Cli.h"
#include "shell/MainForm.h"

namespace tsn {
struct App;
struct AtaTraceEntry;
}  // namespace tsn

namespace tsn::cli {

// Where the CLI writes: data on standard output; log lines, trace lines,
// the progress line and errors on standard error. Each write is one call
// under one lock: a scan's worker traces its blocks while this thread logs
// and draws the progress line, and their lines must not interleave.
struct Console {
    Console(std::ostream& o, std::ostream& e) : out(o), err(e) {}
    std::ostream& out;
    std::ostream& err;
    bool quiet = false;
    bool json = false;
    std::string command;
    CliTerminal term;
    int shown = 0;  // progress lines standing on the terminal
    // Text added to the echo of a log line (the scan's figures on its results line).
    std::function<std::string(const LogItem&)> suffix;

    void write(std::ostream& s, const std::string& text) {
        std::lock_guard lk(mutex);
        put(s, text);
    }
    void log(const LogItem& item);
    // One ATA command; asked for, so -q does not silence it.
    void trace(const AtaTraceEntry& e);
    bool progressWanted() const { return term.progress && !quiet && !json; }
    void progress(std::string text) { progressLines({std::move(text)}); }
    // One line per drive, redrawn in place.
    void progressLines(std::vector<std::string> lines);
    void wipe();
    // A line of its own on standard error, over the progress lines if they stand.
    void line(const std::string& text) { line_(text); }
    // A failure: one line on standard error and, with --json, one object
    // on standard output. A usage error also points to the help.
    int usage(const std::string& why) { return fail(2, why, nullptr, true); }
    int fail(int status, const std::string& why, const App* a = nullptr, bool pointToHelp = false);

private:
    std::mutex mutex;
    static void put(std::ostream& s, const std::string& text) {
        s.write(text.data(), std::streamsize(text.size()));
        s.flush();
    }
    // A line of its own on standard error, over a progress line if one stands.
    void line_(const std::string& text);
    // Back to the first progress line, everything below it cleared.
    std::string erase() const;
};

// The objects of --json keep their keys in the order they were put in.
using Json = nlohmann::ordered_json;

// The text of a JSON value as the CLI prints it: on one line, with ", "
// between items and ": " after a key, where nlohmann's compact dump() puts
// no space. Strings are escaped by JsonString: bytes that are no UTF-8 (a
// drive's model, a file name) go out as they came, where dump() would throw
// or replace them, and \b and \f as \u0008 and \u000c. Numbers, true, false
// and null are dump()'s.
std::string JsonText(const Json& j);
// The same, ending the line: one object of the output.
std::string JsonLine(const Json& j);
// A number with `decimals` digits after the point, as printf's "%.*f"
// writes it ("0.120"); dump() writes the shortest form ("0.12"). Only
// JsonText knows it.
Json FixedNumber(double value, int decimals);

// The log of the command: a list of {"time", "kind", "text"}.
Json JsonLog(const App& a);

}  // namespace tsn::cli
