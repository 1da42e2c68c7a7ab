/*
 * Runs the timed seek test without the window: options are copied into the seek group's controls,
 * the button's handler starts the test, and a loop handles posted events until the test is no
 * longer running. The same thread draws the progress line and passes on an interrupt. Afterwards
 * the last result is turned into JSON or text. All settings have to be in place before the
 * button's handler is called.
 */
#include <charconv>
#include <chrono>
#include <string>
#include <system_error>

#include "cli/Commands.h"
#include "cli/Console.h"
#include "cli/Options.h"
#include "cli/Runtime.h"
#include "forms/PassportForm.h"
#include "driveinfo/Smart.h"
#include "shell/App.h"
#include "shell/Format.h"
#include "shell/Shell.h"
#include "surface/SeekControl.h"

namespace tsn::cli {

namespace {

// The last 64-access average as the log gives it ("12.3"): a number with
// one decimal, which the JSON number shows as it stands.
Json AverageMs(const std::string& text) {
    double ms = 0;
    const char* end = text.data() + text.size();
    // The whole text must parse: "12.3" gives 12.3, while an empty text or one with trailing
    // characters gives null. The conversion ignores the locale, so the decimal mark is always a
    // point.
    const auto [stop, error] = std::from_chars(text.data(), end, ms);
    return error == std::errc() && stop == end ? Json(ms) : Json(nullptr);
}

}  // namespace

// "seek": the seek group's controls set from the options, then its button;
// the window's checks, questions and log lines all apply.
int RunSeek(App& a, ScriptedDialogs& dialogs, const Options& o, bool api, Console& con) {
    auto& f = a.fm;
    auto refuse = [&](const std::string& why) { return con.fail(1, why, &a); };
    if (!api && !a.ctx.pioMode) return refuse(NoPortAccess(a));
    if (const PassportReading p = ReadDrivePassport(a); !p.ok) return refuse(p.error);
    int64_t startLba = 0, endLba = 0;
    // ResolveRange gets the console for its own messages, so a non-zero status is simply handed
    // on.
    if (const int status = ResolveRange(a, o, con, startLba, endLba); status != 0) return status;

    SeekControl sk(a);
    f.SeekStartLbaEdit.text = std::to_string(startLba);
    f.SeekEndLbaEdit.text = std::to_string(endLba);
    // The index doubles as the position in the radio group, so kSeekMethods must keep the same
    // order as its items; 0 and 3 are tested by number below. Without the option, the group's
    // current choice stands.
    const int method = o.method.empty() ? f.SeekModeGrp.itemIndex : IndexOf(kSeekMethods, o.method);
    if (!f.SeekModeGrp.itemOn(size_t(method))) {
        if (method == 0)
            return refuse("--method seek: this device does not take SEEK through ATA pass-through; "
                          "use verify or read");
        return refuse("--method bader writes to the drive and is switched off (\"" +
                      f.NonDestrChk.caption + "\")");
    }
    // This comes after the test for a disabled item, so --yes is not asked for when the method
    // could not run anyway.
    if (method == 3 && !o.yes)
        return refuse("--method bader makes every sector it reaches unreadable: add --yes");
    f.SeekModeGrp.itemIndex = method;
    // The handler is called explicitly after the assignment, as are those for the limit and the
    // thermal control below.
    sk.SeekModeGrpClick();
    f.SeekTioEdit.value = o.limit.empty() ? 250 : std::stoi(o.limit);
    sk.SeekTioEditChange();
    if (o.noThermo) {
        f.TermoCtrlBox.checked = false;
        sk.TermoCtrlBoxClick();
    }
    if (!o.timer.empty()) f.RTChk.itemIndex = o.timer == "rdtsc" ? 0 : 1;
    dialogs.yesAnswer = o.yes;
    auto& st = sk.state();
    if (!o.count.empty()) st.seekLimit = std::stoull(o.count);

    Wakeup wake;
    // Connected before the test starts, so that its first event already wakes the loop.
    sk.onPosted = [&] { wake.post(); };
    InterruptGuard guard;
    // ParseHoursMinutes gives minutes, so 1:30 sets the deadline 90 minutes after this moment.
    const auto started = Steady::now();
    // The time bound counts from the start, as the user's clock does.
    if (!o.time.empty()) st.deadline = started + std::chrono::minutes(ParseHoursMinutes(o.time));
    StepAlerts alerts(a);
    sk.SeekBtnClick();
    // The handler can decline to start; its alerts then explain why, and the loop is never
    // entered.
    if (!sk.running()) return refuse(alerts.reason("the seek test did not start"));
    bool stopped = false;
    const bool showProgress = con.progressWanted();
    auto nextDraw = Steady::now();
    while (sk.running()) {
        // An interrupt does not leave the loop. It asks the test to break off, and draining goes
        // on until the test has really ended, so the result below is complete.
        if (wake.wait(stopped)) BreakAll(a);
        sk.drain();
        // running() is asked again because drain may just have ended the test. Drawing is limited
        // to once every 250 ms.
        if (showProgress && sk.running() && Steady::now() >= nextDraw) {
            con.progress(std::to_string(st.seekCounter.load()) + " seeks  LBA " +
                         std::to_string(st.curLba.load()) + "  average " +
                         f.SeekTimeLed.caption + "  " +
                         DurationText(SecondsSince(started), false) + " elapsed");
            nextDraw = Steady::now() + std::chrono::milliseconds(250);
        }
    }
    con.wipe();

    const SeekEnd& e = sk.lastEnd();
    const AccessHistogram& h = e.histogram;
    // An empty text means no error; the JSON, the plain text and the exit code all rely on that.
    const std::string errorText = e.seekRefused ? alerts.reason("SEEK refused") : SeekErrorText(e);
    const int t = sk.temperature();
    const std::string temperature = t >= 0 ? TemperatureText(static_cast<uint8_t>(t)) : "n/a";
    if (o.json) {
        Json j;
        j["ok"] = errorText.empty() && !stopped;
        j["broken"] = stopped;
        j["seeks"] = h.count();
        j["average_ms"] = AverageMs(e.averageText);
        j["min_us"] = h.min();
        // Adding 0.5 before the cut rounds to the nearest microsecond: 1234.6 becomes 1235.
        j["mean_us"] = uint64_t(h.mean() + 0.5);
        j["p50_us"] = h.percentile(0.5);
        j["p99_us"] = h.percentile(0.99);
        j["max_us"] = h.max();
        Json histogram = Json::array();
        // Empty bins are left out, so each pair carries the lower bound of its bin and readers
        // must not count on position.
        for (int i = 0; i < AccessHistogram::kBins; ++i)
            if (h.bin(i) != 0) histogram.push_back(Json::array({AccessHistogram::BinLow(i), h.bin(i)}));
        j["histogram"] = std::move(histogram);
        j["temperature"] = t >= 0 ? Json(t) : Json(nullptr);
        if (errorText.empty()) {
            j["error"] = nullptr;
        } else {
            Json error;
            error["kind"] = e.seekRefused ? "refused" : e.error == 1 ? "timeout" : e.error == 3 ? "address" : "drive";
            error["lba"] = e.lba;
            error["text"] = errorText;
            j["error"] = std::move(error);
        }
        j["log"] = JsonLog(a);
        con.write(con.out, JsonLine(j));
    } else {
        std::string text = std::to_string(h.count()) + " seeks";
        if (h.count() > 0) text += ": " + AccessSummaryText(h);
        text += "\naverage of the last 64: " + e.averageText + " ms\ntemperature: " + temperature + "\n";
        if (!errorText.empty()) text += "error: " + errorText + "\n";
        con.write(con.out, text);
    }
    // An interrupt takes precedence over an error in the exit code: 128 plus the value caught, so
    // 2 gives 130.
    if (stopped) return 128 + gInterrupt.load();
    return errorText.empty() ? 0 : 1;
}

}  // namespace tsn::cli
