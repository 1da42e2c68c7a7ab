/*
 * Turns the argument list into an Options value and refuses combinations that make no sense,
 * before a drive is touched. ParseArgs() is the way in: ParseOptions() reads the words in one pass
 * and checks which options go with which command, then the command's own check from its table row
 * looks at the values. Every check returns false with one message in 'error' and stops at the
 * first problem, so the order of the tests decides what the user reads. Most values stay as text
 * in Options; what depends on the drive's size is worked out later with ResolveLba() or
 * WholeSectors().
 */
#include "cli/Options.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "cli/Commands.h"

namespace tsn::cli {

// The item number comes from the table, and -1 means an unknown name. ParseScanArgs() compares
// these numbers directly, so renumbering the table changes its rules too.
int EndActionItem(const std::string& name) {
    for (const auto& e : kEndActions)
        if (name == e.name) return e.item;
    return -1;
}

bool AllDigits(const std::string& s) {
    // An empty string, a sign, a blank or a point all fail. Callers test this and the length
    // before std::stoi, which would otherwise throw on text that is no number or is too long.
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// "H:MM" of the random-scan time picker (1 minute to 23:59); minutes or -1.
int ParseHoursMinutes(const std::string& text) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return -1;
    const std::string h = text.substr(0, colon), m = text.substr(colon + 1);
    // Hours may have one or two digits, minutes must have two: 1:30 gives 90, while 1:5 is
    // refused. The short lengths also keep the std::stoi calls below in range.
    if (!AllDigits(h) || h.size() > 2 || !AllDigits(m) || m.size() != 2) return -1;
    const int hours = std::stoi(h), minutes = std::stoi(m);
    // 0:00 is refused here, so a valid result is at least 1 and cannot be confused with a missing
    // time.
    if (hours > 23 || minutes > 59 || hours * 60 + minutes == 0) return -1;
    return hours * 60 + minutes;
}

const CliSmartTest* FindCliSmartTest(const std::string& name) {
    // The result points into the table and must not be freed; nullptr means no such test. The word
    // abort is handled apart from this lookup by ParseOptions().
    for (const auto& c : kCliSmartTests)
        if (name == c.name) return &c;
    return nullptr;
}

std::string ParseLbaArg(const std::string& option, const std::string& text, LbaArg& v) {
    // Built up front because several exits below return it. An empty return value means success,
    // the reverse of the bool checks in the rest of the code.
    const std::string forms =
        option + " takes a sector number, a size such as 100M or a share such as 50%: " + text;
    size_t i = 0;
    const size_t n = text.size();
    auto blanks = [&] {
        while (i < n && text[i] == ' ') ++i;
    };
    blanks();
    size_t digits = 0;
    // The result is reset first and filled while reading, so after an error it may hold a part of
    // the number and should not be used.
    v = {};
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Eighteen digits stay below 10^18, which fits both uint64_t and int64_t, so the sum
        // cannot overflow and ResolveLba() can cast a plain number. Leading zeros count as digits
        // too.
        if (++digits > 18) return option + ": " + text + " is too large";
        v.number = v.number * 10 + uint64_t(text[i] - '0');
    }
    if (digits == 0) return forms;
    blanks();
    if (i < n) {
        // The cast to unsigned char is needed because std::toupper is undefined for negative
        // values, which a byte beyond ASCII may be.
        const char u = char(std::toupper(static_cast<unsigned char>(text[i])));
        if (u != 'K' && u != 'M' && u != 'G' && u != 'T' && u != '%') return forms;
        v.unit = u;
        ++i;
        // 100M, 100MB and 100MiB all mean mebibytes.
        if (u != '%' && i + 1 < n && (text[i] == 'i' || text[i] == 'I') &&
            (text[i + 1] == 'B' || text[i + 1] == 'b'))
            i += 2;
        else if (u != '%' && i < n && (text[i] == 'B' || text[i] == 'b'))
            ++i;
    }
    blanks();
    // Whatever is left after the unit and blanks makes the text invalid. "100 MiB" is read to its
    // end, while "100Mi" stops at the i and "50%B" at the B.
    return i == n ? std::string() : forms;
}

// The sector an LBA option names on a drive of lbaCount sectors. A size or
// a share names a boundary: --start takes the first sector at or after it,
// --end the last sector before it (--end 1M stops at 2047, --end 100% at the
// last sector). Sizes are in the drive's own sectors.
int64_t ResolveLba(const LbaArg& v, bool isEnd, int64_t lbaCount, int64_t sectorsPerMiB) {
    // A plain number is the sector itself for both options: --end 2047 includes sector 2047, with
    // no step back as for a size or share. It is not compared with lbaCount here.
    if (v.unit == 0) return int64_t(v.number);
    // The boundary in sectors is num / den.
    __int128 num = 0, den = 1;
    if (v.unit == '%') {
        // Half of 1000 sectors is 50000 / 100, so --start 50% gives 500 and --end 50% gives 499.
        // The product is made in 128 bits because sector count times number can pass 64 bits.
        num = __int128(lbaCount) * v.number;
        den = 100;
    } else {
        // The shift turns the size into KiB, and sectorsPerMiB / 1024 is the number of sectors in
        // one KiB. With 2048 sectors per MiB, 1M becomes 1024 * 2048 / 1024 = 2048. Dividing last
        // keeps fractions of a sector for the rounding below.
        const int shift = v.unit == 'K' ? 0 : v.unit == 'M' ? 10 : v.unit == 'G' ? 20 : 30;
        num = (__int128(v.number) << shift) * std::max<int64_t>(sectorsPerMiB, 1);
        den = 1024;
    }
    // Adding den - 1 rounds up. With 256 sectors per MiB, 1K is a quarter of a sector: the start
    // becomes 1 and the end 0.
    __int128 first = (num + den - 1) / den;
    // A boundary at zero, such as --end 0%, gives -1 here, so the result can be negative.
    if (isEnd) --first;
    // The comparison is made in 128 bits, before the cast, so a huge size ends at INT64_MAX and
    // does not wrap.
    return first > INT64_MAX ? INT64_MAX : int64_t(first);
}

// A size with its unit (K, M, G, T) in the drive's sectors; none when it
// ends inside a sector, which a command naming one sector cannot guess.
std::optional<int64_t> WholeSectors(const LbaArg& v, int64_t sectorsPerMiB) {
    // The unit must be one of the four letters: the last branch takes anything else as T, so plain
    // numbers and shares have to be handled before the call.
    const int shift = v.unit == 'K' ? 0 : v.unit == 'M' ? 10 : v.unit == 'G' ? 20 : 30;
    const __int128 scaled = (__int128(v.number) << shift) * std::max<int64_t>(sectorsPerMiB, 1);
    // With 2048 sectors per MiB, 1K scales to 2048 and gives 2 sectors. With 256 it scales to 256,
    // which 1024 does not divide, so there is no result.
    if (scaled % 1024 != 0) return std::nullopt;
    return scaled / 1024 > INT64_MAX ? INT64_MAX : int64_t(scaled / 1024);
}

std::string SectorBytesText(int64_t sectorsPerMiB) {
    // 2048 sectors per MiB give 512-byte sectors and 256 give 4096-byte ones. A count below 1 is
    // raised to 1, which also prevents a division by zero.
    return std::to_string(1048576 / std::max<int64_t>(sectorsPerMiB, 1)) + "-byte sectors";
}

namespace {

// --start and --end, of scan and seek: each a sector, a size or a share.
bool ParseRangeArgs(const Options& o, std::string& error) {
    for (const auto& [option, text] :
         {std::pair{"--start", &o.start}, std::pair{"--end", &o.end}}) {
        // Only the form is checked and the parsed value is dropped, because a share has no meaning
        // until the drive's size is known. Whether the start lies before the end is not tested
        // here either.
        LbaArg v;
        if (!text->empty() && !(error = ParseLbaArg(option, *text, v)).empty()) return false;
    }
    return true;
}

constexpr const char* kControlChoices =
    "sleep, recalibrate, reset, write-cache on|off, look-ahead on|off or rpm";

}  // namespace

// What the scan's edits and lists can take; the range is checked once the
// drive is known (its size gives 50% its meaning).
bool ParseScanArgs(const Options& o, std::string& error) {
    // In this check an empty string means the option was not given, so each value test starts with
    // an empty() test and lets the default stand.
    if (!ParseRangeArgs(o, error)) return false;
    if (o.resume && o.map.empty()) {
        error = "--resume needs --map FILE (the map to continue)";
        return false;
    }
    // The first run's own options may be given again; the map's values are
    // checked once it is read. What is left is always scanned forward.
    if (o.resume && !o.order.empty() && o.order != "forward") {
        error = "--order " + o.order + " does not go with --resume: what the map left is scanned forward";
        return false;
    }
    // The missing map is named first when both reasons apply. --resume without a map has already
    // been refused above.
    if (o.force && (o.map.empty() || o.resume)) {
        error = o.map.empty() ? "--force goes with --map (the map to replace)"
                              : "--force and --resume exclude each other";
        return false;
    }
    // With no --mode the scan counts as verify, so only an explicit write is refused.
    if (o.narrowFailed && o.mode == "write") {
        error = "--narrow-failed goes with verify and read scans";
        return false;
    }
    // The order of the tests matters: std::stol runs only on one to seven digits, so it cannot
    // throw. A value of 0 is refused, however many zeros it is written with.
    if (!o.slowMs.empty() && (o.map.empty() || !AllDigits(o.slowMs) || o.slowMs.size() > 7 ||
                              std::stol(o.slowMs) == 0)) {
        error = o.map.empty() ? "--slow-ms goes with --map"
                              : "--slow-ms takes milliseconds from 1 (at most 7 digits): " + o.slowMs;
        return false;
    }

    // The comparison with the table comes before the mode's index is used further down, so there
    // the index is known to be valid.
    if (!o.mode.empty() && IndexOf(kScanModes, o.mode) < 0) {
        error = "unknown scan mode: " + o.mode + " (verify, read or write)";
        return false;
    }
    if (!o.order.empty() && IndexOf(kScanOrders, o.order) < 0) {
        error = "unknown block order: " + o.order + " (forward, reverse, random or butterfly)";
        return false;
    }
    // The block size box takes at most 4 characters.
    if (!o.block.empty() &&
        (!AllDigits(o.block) || o.block.size() > 4 || std::stoi(o.block) == 0)) {
        error = "--block takes a number of sectors from 1 (at most 4 digits): " + o.block;
        return false;
    }
    // The time-out box takes at most 6 characters.
    if (!o.timeout.empty() && o.timeout != "never" && (!AllDigits(o.timeout) || o.timeout.size() > 6)) {
        error = "--timeout takes milliseconds (at most 6 digits) or never: " + o.timeout;
        return false;
    }
    // Any negative result means the text was no time. The minutes themselves are not kept; the
    // option stays as text.
    if (!o.randomTime.empty() && ParseHoursMinutes(o.randomTime) < 0) {
        error = "--random-time takes H:MM from 0:01 to 23:59: " + o.randomTime;
        return false;
    }
    // Only a random scan ends by time; any other order would ignore it.
    if (!o.randomTime.empty() && o.order != "random") {
        // This also catches --random-time without --order, since an empty order is not random.
        error = "--random-time goes with --order random";
        return false;
    }
    if (!o.timer.empty() && o.timer != "rdtsc" && o.timer != "mmtimer") {
        error = "unknown scan timer: " + o.timer + " (rdtsc or mmtimer)";
        return false;
    }
    // A missing option counts as item 0. The tests further down use 2 for loop, 3 for power-off
    // and 4 for shutdown.
    const int action = o.endAction.empty() ? 0 : EndActionItem(o.endAction);
    if (action < 0) {
        error = "unknown end action: " + o.endAction + " (end, stop-spindle, loop, power-off or shutdown)";
        return false;
    }
    // Leaving --mode out is refused as well, because the scan then only verifies and has nothing
    // to erase.
    if (o.eraseSystemDisk && o.mode != "write") {
        error = "--erase-system-disk goes with --mode write";
        return false;
    }
    // The options of the defect actions and write patterns, by the rules of
    // the page: what it would hide or grey out is a usage error here.
    const int defect = o.action.empty() ? 0 : IndexOf(kDefectActions, o.action);
    // From here on the rules combine three values: whether the kernel's path is used, the mode's
    // index (0 verify, 2 write) and the defect action's index (0 ignore). They depend on the order
    // of the names in kScanModes and kDefectActions.
    const bool api = o.apiGiven;
    const int mode = o.mode.empty() ? 0 : IndexOf(kScanModes, o.mode);
    if (defect < 0) {
        error = "unknown defect action: " + o.action + " (ignore, remap, erase or restore)";
        return false;
    }
    if (defect != 0 && mode == 2) {
        error = "--action goes with verify and read scans (a write scan takes no action)";
        return false;
    }
    // A mode other than 0 can only come from a given --mode, so the message has a name to show.
    if (o.defectoscope && mode != 0) {
        error = "--defectoscope goes with verify scans, not with --mode " + o.mode;
        return false;
    }
    if (o.defectoscope && api) {
        error = "--defectoscope goes with scans on the ports, not with --api";
        return false;
    }
    if (o.defectoscope && defect != 0) {
        error = "--defectoscope goes with --action ignore only";
        return false;
    }
    // Both patterns follow the same rule, so one loop tests them, and the message names the first
    // one that breaks it.
    for (const auto& [given, name] : {std::pair{o.ddd, "--ddd"}, std::pair{o.lbaStamp, "--lba-stamp"}}) {
        if (given && (!api || mode != 2)) {
            error = std::string(name) + " goes with write scans through --api";
            return false;
        }
    }
    if (o.ddd && o.lbaStamp) {
        error = "--ddd and --lba-stamp exclude each other";
        return false;
    }
    // The reverse of the rule for the two patterns above: long writes need the ports, so --api
    // excludes them.
    if (o.longWrite && (api || mode != 2)) {
        error = "--long-write goes with write scans on the ports (not with --api)";
        return false;
    }
    // ParseOptions() takes only counts from 1, so a positive value shows that --loops was given.
    if (o.loops > 0 && action != 2) {
        error = "--loops goes with --end-action loop";
        return false;
    }
    if (action == 3 && api) {
        error = "--end-action power-off needs the ports: the adapter is not reached with --api";
        return false;
    }
    // The real machine is never shut down from here.
    const bool lab = o.lab || (!o.pio && !o.apiGiven);
    // Without --pio and --api a run counts as a lab run even when --lab is not given, so shutdown
    // is accepted there. An explicit --lab also counts when --pio or --api stands beside it.
    if (action == 4 && !lab) {
        error = "--end-action shutdown is for the lab only";
        return false;
    }
    return true;
}

bool ParseControlArgs(const Options& o, std::string& error) {
    if (o.words.empty()) {
        error = std::string("control needs what to do: ") + kControlChoices;
        return false;
    }
    const std::string& what = o.words[0];
    // Stays nullptr when no name in the table matches, which is how an unknown command is told
    // apart below.
    const CliControl* c = nullptr;
    for (const auto& k : kCliControls)
        if (what == k.name) c = &k;
    if (!c) {
        error = "unknown control command: " + what + " (" + kControlChoices + ")";
        return false;
    }
    // Counts the words that belong to the command. "sleep now" uses one, so "now" is reported;
    // "write-cache on now" uses two, so the third word is.
    size_t used = 1;
    if (c->takesSwitch) {
        if (o.words.size() < 2 || (o.words[1] != "on" && o.words[1] != "off")) {
            // A missing switch and a wrong one share the message; only the wrong one is added at
            // its end, as there is no second word to show otherwise.
            error = "control " + what + " takes on or off" +
                    (o.words.size() < 2 ? std::string() : ": " + o.words[1]);
            return false;
        }
        used = 2;
    }
    if (o.words.size() > used) {
        error = "unexpected argument: " + o.words[used];
        return false;
    }
    // The soft reset is a write to the channel's control port: the kernel's
    // path has no such thing.
    if (what == "reset" && o.apiGiven) {
        error = "control reset is a soft reset on the IDE ports and does not go with --api";
        return false;
    }
    return true;
}

bool ParseSeekArgs(const Options& o, std::string& error) {
    if (!ParseRangeArgs(o, error)) return false;
    if (!o.method.empty() && IndexOf(kSeekMethods, o.method) < 0) {
        error = "unknown seek method: " + o.method + " (seek, verify, read or bader)";
        return false;
    }
    if (o.method == "bader" && o.apiGiven) {
        error = "--method bader writes long sectors on the ports and does not go with --api";
        return false;
    }
    // The length is tested before std::stoi can run, and six digits fit an int. The range is
    // needed besides, since six digits reach 999999.
    if (!o.limit.empty() &&
        (!AllDigits(o.limit) || o.limit.size() > 6 || std::stoi(o.limit) < 1 ||
         std::stoi(o.limit) > 100000)) {
        error = "--limit takes milliseconds from 1 to 100000: " + o.limit;
        return false;
    }
    // The two emptiness tests are equal when both options are missing or both are given, so
    // exactly one of them gets past this point. A seek without either would have no place to stop.
    if (o.count.empty() == o.time.empty()) {
        error = o.count.empty() ? "seek needs --count N or --time H:MM (it stops there)"
                                : "--count and --time exclude each other";
        return false;
    }
    // Nine digits at most keep the count below 10^9, so it also fits a 32-bit int where it is
    // converted again.
    if (!o.count.empty() && (!AllDigits(o.count) || o.count.size() > 9 || std::stoll(o.count) < 1)) {
        error = "--count takes a number of accesses, 1 or more: " + o.count;
        return false;
    }
    if (!o.time.empty() && ParseHoursMinutes(o.time) < 0) {
        error = "--time takes H:MM from 0:01 to 23:59: " + o.time;
        return false;
    }
    if (!o.timer.empty() && o.timer != "rdtsc" && o.timer != "mmtimer") {
        error = "unknown timer: " + o.timer + " (rdtsc or mmtimer)";
        return false;
    }
    return true;
}

bool ParseLabArgs(const Options& o, std::string& error) {
    // The empty test must come first: words[0] does not exist when nothing follows the command.
    if (o.words.empty() || o.words[0] != "power-cycle") {
        error = o.words.empty() ? "lab needs what to do: power-cycle"
                                : "unknown lab command: " + o.words[0] + " (power-cycle)";
        return false;
    }
    if (o.words.size() > 1) {
        error = "unexpected argument: " + o.words[1];
        return false;
    }
    // Only the lab has a power switch: the real machine's drives are not switched here.
    if (!o.lab && (o.apiGiven || o.pio)) {
        error = "lab power-cycle is for the virtual drive only (not with --api or --pio without --lab)";
        return false;
    }
    // A run with no drive option at all gets this far too, as only --api and --pio without the lab
    // were refused. --lab-state itself sets o.lab in ParseOptions(), so giving it is enough to
    // choose the lab.
    if (o.labState.empty()) {
        error = "lab power-cycle needs --lab-state FILE";
        return false;
    }
    return true;
}

bool ParsePowerArgs(const Options& o, std::string& error) {
    static constexpr const char* kChoices = "on, off or status";
    if (o.words.empty() || (o.words[0] != "on" && o.words[0] != "off" && o.words[0] != "status")) {
        error = o.words.empty() ? std::string("power needs what to do: ") + kChoices
                                : "unknown power command: " + o.words[0] + " (" + kChoices + ")";
        return false;
    }
    if (o.words.size() > 1) {
        error = "unexpected argument: " + o.words[1];
        return false;
    }
    // The wording is checked before the path, so a mistyped word is reported even when --api is
    // also wrong.
    if (o.apiGiven) {
        error = "power switches the adapter on the channel's ports and does not go with --api";
        return false;
    }
    return true;
}

bool ParseSectorArgs(const Options& o, std::string& error) {
    if (o.words.empty() || (o.words[0] != "read" && o.words[0] != "write")) {
        error = o.words.empty() ? "sector needs what to do: read or write"
                                : "unknown sector command: " + o.words[0] + " (read or write)";
        return false;
    }
    if (o.words.size() < 2) {
        error = "sector " + o.words[0] + " needs an LBA";
        return false;
    }
    if (o.words.size() > 2) {
        error = "unexpected argument: " + o.words[2];
        return false;
    }
    // Past the word checks there are exactly two words, the action and the LBA, so a false value
    // here means write.
    const bool read = o.words[0] == "read";
    if (read && (!o.inFile.empty() || o.yes || o.eraseSystemDisk)) {
        // Names the first offending option in the order of the condition; several wrong ones are
        // reported one at a time.
        error = std::string(!o.inFile.empty() ? "--in" : o.yes ? "--yes" : "--erase-system-disk") +
                " goes with sector write";
        return false;
    }
    if (read && !o.outFile.empty() && o.hexDump) {
        error = "--out and --hex exclude each other";
        return false;
    }
    if (!read && (!o.outFile.empty() || o.hexDump)) {
        error = std::string(o.hexDump ? "--hex" : "--out") + " goes with sector read";
        return false;
    }
    // The missing file is reported before the missing --yes, so the user is asked to confirm only
    // once the command is otherwise complete. The file is not opened here, so its length is still
    // unchecked.
    if (!read && o.inFile.empty()) {
        error = "sector write needs --in FILE (512 bytes)";
        return false;
    }
    if (!read && !o.yes) {
        error = "sector write writes to the drive: add --yes to confirm";
        return false;
    }
    // Only the form of the LBA is checked and the value is dropped. The first argument puts
    // "sector read LBA" or "sector write LBA" at the head of the parser's message.
    LbaArg v;
    if (const std::string why = ParseLbaArg("sector " + o.words[0] + " LBA", o.words[1], v); !why.empty()) {
        error = why;
        return false;
    }
    return true;
}

bool ParseAamArgs(const Options& o, std::string& error) {
    // The flags are added as numbers, so any two of the three exceed 1. None at all is accepted.
    if (int(!o.setValue.empty()) + int(o.aamMin) + int(o.aamOff) > 1) {
        error = "--set, --min and --off exclude each other";
        return false;
    }
    // At most three digits reach std::stoi, and the range then removes what is left, such as 127
    // or 255.
    if (!o.setValue.empty() &&
        (!AllDigits(o.setValue) || o.setValue.size() > 3 || std::stoi(o.setValue) < 128 ||
         std::stoi(o.setValue) > 254)) {
        error = "--set takes a level from 128 (quietest) to 254 (fastest): " + o.setValue;
        return false;
    }
    return true;
}

bool ParseHpaArgs(const Options& o, std::string& error) {
    if (o.native && !o.setValue.empty()) {
        error = "--native and --set exclude each other";
        return false;
    }
    // Checked before --yes, so a lone --volatile is reported for what it lacks. Without --set none
    // of the later tests applies.
    if (o.volatileSize && o.setValue.empty()) {
        error = "--volatile goes with --set";
        return false;
    }
    if (!o.setValue.empty() && !o.yes) {
        error = "hpa --set changes the size the system sees: add --yes";
        return false;
    }
    // Kept outside the condition because the test of the share below needs the unit and number
    // that were read.
    LbaArg v;
    // The parser's own message is replaced, since here a share is one of the native size.
    if (!o.setValue.empty() && !ParseLbaArg("--set", o.setValue, v).empty()) {
        error = "--set: \"" + o.setValue +
                "\" is no size (a number of sectors, a size such as 100M, or a share of the native size such as 50%)";
        return false;
    }
    // 0% would leave no sectors and more than 100% is beyond the native size. Sizes and plain
    // numbers are not limited here, as that takes the drive's real size.
    if (!o.setValue.empty() && v.unit == '%' && (v.number == 0 || v.number > 100)) {
        error = "--set " + o.setValue + ": a share of the native size is from 1% to 100%";
        return false;
    }
    return true;
}

bool ParseSecurityArgs(const Options& o, std::string& error) {
    if (o.words.empty() || IndexOf(kSecurityActions, o.words[0]) < 0) {
        error = o.words.empty() ? "security needs what to do: status, lock, unlock, disable or erase"
                                : "unknown security command: " + o.words[0] +
                                      " (status, lock, unlock, disable or erase)";
        return false;
    }
    if (o.words.size() > 1) {
        // A password typed here would stay in the shell's history.
        error = "unexpected argument: " + o.words[1] +
                " (a password is read with --password-file or --password-stdin)";
        return false;
    }
    const std::string& what = o.words[0];
    const bool sources = !o.passwordFile.empty() || o.passwordStdin;
    // Status is settled here and returns early, so the tests below apply only to the actions that
    // need a password and --yes.
    if (what == "status") {
        if (sources || o.master || !o.level.empty() || o.yes || o.eraseSystemDisk) {
            error = "security status takes no password and changes nothing";
            return false;
        }
        return true;
    }
    if (!o.passwordFile.empty() && o.passwordStdin) {
        error = "--password-file and --password-stdin exclude each other";
        return false;
    }
    // Both sources at once were refused just above, so after this test exactly one is given.
    if (!sources) {
        error = "security " + what + " needs the password: --password-file FILE or --password-stdin";
        return false;
    }
    if (!o.level.empty() && o.level != "high" && o.level != "max") {
        error = "--level takes high or max: " + o.level;
        return false;
    }
    if (!o.level.empty() && what != "lock") {
        error = "--level goes with security lock";
        return false;
    }
    if (o.eraseSystemDisk && what != "erase") {
        error = "--erase-system-disk goes with security erase";
        return false;
    }
    // Comes last on purpose for the reader of the errors: --yes is asked for only when the rest of
    // the command holds together.
    if (!o.yes) {
        error = "security " + what + " changes the drive's security: add --yes";
        return false;
    }
    return true;
}

bool ParseMbrArgs(const Options& o, std::string& error) {
    if (o.words.empty() || (o.words[0] != "on" && o.words[0] != "off")) {
        error = o.words.empty() ? "mbr needs on or off" : "mbr takes on or off: " + o.words[0];
        return false;
    }
    if (o.words.size() > 1) {
        error = "unexpected argument: " + o.words[1];
        return false;
    }
    // The confirmation is asked for both directions, since on and off each write to the drive.
    if (!o.yes) {
        error = "mbr " + o.words[0] + " writes the MBR's boot signature: add --yes";
        return false;
    }
    return true;
}

bool ParseOptions(const std::vector<std::string>& args, Options& o, std::string& error) {
    std::string scanOption;  // the last scan-only option seen
    std::string rangeOption;  // ... of those of scan and seek
    // These remember the name of an option by the command it belongs to. The command may stand
    // after its options, so the match can be tested only once the loop is done; an empty string
    // means none was seen, and a later option replaces an earlier one in the message.
    std::string seekOption, aamOption, setOption, hpaOption, securityOption, pciOption, sectorOption;
    std::string partitionsOption;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& s = args[i];
        // Takes the next argument and moves i past it, so the loop does not read it again. The
        // value is taken as it stands, even with a leading dash: "--start --end" makes "--end" the
        // start value, which ParseRangeArgs() refuses later.
        auto value = [&](std::string& dst) {
            if (i + 1 >= args.size()) {
                error = s + " needs a value";
                return false;
            }
            dst = args[++i];
            return true;
        };
        if (s == "--lab") o.lab = true;
        else if (s == "--pio") o.pio = true;
        else if (s == "--api") {
            if (!value(o.api)) return false;
            // The flag tells an empty --api value from a missing option. o.api holds the last
            // drive named, o.apis all of them in order.
            o.apiGiven = true;
            o.apis.push_back(o.api);
        }
        else if (s == "--map") { if (!value(o.map)) return false; scanOption = s; }
        else if (s == "--slow-ms") { if (!value(o.slowMs)) return false; scanOption = s; }
        else if (s == "--resume") { o.resume = true; scanOption = s; }
        else if (s == "--force") { o.force = true; scanOption = s; }
        else if (s == "--narrow-failed") { o.narrowFailed = true; scanOption = s; }
        else if (s == "--profile") { if (!value(o.profile)) return false; o.lab = true; }
        else if (s == "--lab-state") { if (!value(o.labState)) return false; o.lab = true; }
        else if (s == "--base") { if (!value(o.base)) return false; }
        else if (s == "--alt") { if (!value(o.alt)) return false; }
        else if (s == "--primary") o.primary = true;
        else if (s == "--slave") o.slave = true;
        else if (s == "--lba48") o.lba48 = true;
        else if (s == "--dir") { if (!value(o.dir)) return false; }
        else if (s == "--no-settings") o.noSettings = true;
        else if (s == "--json") o.json = true;
        else if (s == "-q" || s == "--quiet") o.quiet = true;
        else if (s == "--trace") o.trace = true;
        else if (s == "--file") { if (!value(o.file)) return false; }
        else if (s == "--test") { if (!value(o.test)) return false; }
        else if (s == "--start") { if (!value(o.start)) return false; rangeOption = s; }
        else if (s == "--end") { if (!value(o.end)) return false; rangeOption = s; }
        else if (s == "--method") { if (!value(o.method)) return false; seekOption = s; }
        else if (s == "--limit") { if (!value(o.limit)) return false; seekOption = s; }
        else if (s == "--count") { if (!value(o.count)) return false; seekOption = s; }
        else if (s == "--time") { if (!value(o.time)) return false; seekOption = s; }
        else if (s == "--no-thermo") { o.noThermo = true; seekOption = s; }
        else if (s == "--set") { if (!value(o.setValue)) return false; setOption = s; }
        else if (s == "--native") { o.native = true; hpaOption = s; }
        else if (s == "--volatile") { o.volatileSize = true; hpaOption = s; }
        else if (s == "--password-file") { if (!value(o.passwordFile)) return false; securityOption = s; }
        else if (s == "--password-stdin") { o.passwordStdin = true; securityOption = s; }
        else if (s == "--master") { o.master = true; securityOption = s; }
        else if (s == "--level") { if (!value(o.level)) return false; securityOption = s; }
        else if (s == "--all") { o.pciAll = true; pciOption = s; }
        else if (s == "--labels") { o.labels = true; partitionsOption = s; }
        else if (s == "--no-passport") { o.noPassport = true; partitionsOption = s; }
        else if (s == "--multifunction") { o.pciMultiFunction = true; pciOption = s; }
        else if (s == "--min") { o.aamMin = true; aamOption = s; }
        else if (s == "--off") { o.aamOff = true; aamOption = s; }
        else if (s == "--block") { if (!value(o.block)) return false; scanOption = s; }
        else if (s == "--mode") { if (!value(o.mode)) return false; scanOption = s; }
        else if (s == "--order") { if (!value(o.order)) return false; scanOption = s; }
        else if (s == "--timeout") { if (!value(o.timeout)) return false; scanOption = s; }
        else if (s == "--random-time") { if (!value(o.randomTime)) return false; scanOption = s; }
        else if (s == "--end-action") { if (!value(o.endAction)) return false; scanOption = s; }
        else if (s == "--timer") { if (!value(o.timer)) return false; rangeOption = s; }
        else if (s == "--loops") {
            std::string n;
            if (!value(n)) return false;
            // Converted at once because Options keeps this one as a number. Nine digits fit an
            // int, and 0 is refused.
            if (!AllDigits(n) || n.size() > 9 || std::stoi(n) < 1) {
                error = "--loops takes a number of passes, 1 or more";
                return false;
            }
            o.loops = std::stoi(n);
            scanOption = s;
        }
        else if (s == "--yes") o.yes = true;
        else if (s == "--in") { if (!value(o.inFile)) return false; sectorOption = s; }
        else if (s == "--out") { if (!value(o.outFile)) return false; sectorOption = s; }
        else if (s == "--hex") { o.hexDump = true; sectorOption = s; }
        else if (s == "--erase-system-disk") o.eraseSystemDisk = true;
        else if (s == "--action") { if (!value(o.action)) return false; scanOption = s; }
        else if (s == "--defectoscope") { o.defectoscope = true; scanOption = s; }
        else if (s == "--ddd") { o.ddd = true; scanOption = s; }
        else if (s == "--lba-stamp") { o.lbaStamp = true; scanOption = s; }
        else if (s == "--long-write") { o.longWrite = true; scanOption = s; }
        else if (s == "--version") { o.version = true; return true; }
        else if (s == "-h" || s == "--help") {
            // Help on the command given before or right after it.
            o.help = true;
            // "--help scan" picks scan, while in "scan --help" the command is already set and
            // stays. A next word that is no command is left alone.
            if (o.command.empty() && i + 1 < args.size() && IsCommand(args[i + 1]))
                o.command = args[i + 1];
            // Nothing after the help option is read and the checks after the loop are skipped, so
            // "scan --help --bogus" shows the help. An unknown option before it has already ended
            // the parse.
            return true;
        }
        else if (o.command == "help" && IsCommand(s)) { o.help = true; o.command = s; return true; }
        else if (!s.empty() && s[0] != '-' && o.command.empty()) o.command = s;
        else if (!s.empty() && s[0] != '-' && TakesWords(o.command))
            o.words.push_back(s);
        else if (!s.empty() && s[0] != '-') {
            // Reached when a command is already set and takes no words, such as a second command
            // name.
            error = "unexpected argument: " + s;
            return false;
        }
        else {
            // An empty argument and a single dash end up here as well, since neither counts as a
            // word.
            error = "unknown option: " + s;
            return false;
        }
    }
    // A plain "help" with no command after it. The name is cleared so that HelpFor() returns the
    // top-level text.
    if (o.command == "help") {
        o.help = true;
        o.command.clear();
        return true;
    }
    if (o.command.empty()) {
        error = "no command given (" + CommandNamesText() + ")";
        return false;
    }
    // The first plain word was stored as the command without a check, so an unknown one is found
    // only here, after the options have been read.
    if (!IsCommand(o.command)) {
        error = "unknown command: " + o.command;
        // Cleared after the message is built, so that callers see no command rather than one the
        // table does not hold.
        o.command.clear();
        return false;
    }
    if (o.pio && o.apiGiven) {
        error = "--pio and --api exclude each other";
        return false;
    }
    // Every --api value is tested, not just the last one in o.api, since each one names a drive.
    if (o.apiGiven && std::any_of(o.apis.begin(), o.apis.end(), [](const std::string& x) { return x.empty(); })) {
        error = "--api needs a drive number or a device name (see 'devices')";
        return false;
    }
    if (o.apis.size() > 1 && o.command != "scan") {
        error = "several --api go with scan only";
        return false;
    }
    if (o.command == "compare") {
        // Exactly two words are needed: fewer ask for the maps, and with more the third word is
        // reported.
        if (o.words.size() != 2) {
            error = o.words.size() < 2 ? "compare needs two maps: OLD NEW" : "unexpected argument: " + o.words[2];
            return false;
        }
        // --profile and --lab-state set o.lab while reading, so they are refused here too.
        if (o.lab || o.pio || o.apiGiven || !o.file.empty()) {
            error = "compare reads two map files and names no drive";
            return false;
        }
    }
    // Each side turns "given" into a bool, so the two differ when just one port was named. Neither
    // or both pass; the texts are not read as ports here.
    if (!o.base.empty() != !o.alt.empty()) {
        error = "--base and --alt go together";
        return false;
    }
    if (!o.test.empty() && (o.command != "smart" || !o.file.empty())) {
        error = "--test goes with smart, without --file";
        return false;
    }
    // An empty value passes, and abort is accepted beside the names of the table because it stops
    // a test instead of naming one.
    if (!o.test.empty() && o.test != "abort" && !FindCliSmartTest(o.test)) {
        error = "unknown SMART test: " + o.test;
        return false;
    }
    if (o.command == "scan" && !o.file.empty()) {
        error = "--file does not go with scan";
        return false;
    }
    if ((o.command == "devices" || o.command == "control" || o.command == "lab") && !o.file.empty()) {
        error = "--file does not go with " + o.command;
        return false;
    }
    // The option was remembered by name, so "smart --block 8" answers "--block goes with scan".
    // The tests that follow work the same way for the other commands.
    if (o.command != "scan" && !scanOption.empty()) {
        error = scanOption + " goes with scan";
        return false;
    }
    // --timer is in this group with --start and --end, because both scan and seek take it.
    if (o.command != "scan" && o.command != "seek" && !rangeOption.empty()) {
        error = rangeOption + " goes with scan or seek";
        return false;
    }
    if (o.command != "seek" && !seekOption.empty()) {
        error = seekOption + " goes with seek";
        return false;
    }
    if (o.command != "aam" && !aamOption.empty()) {
        error = aamOption + " goes with aam";
        return false;
    }
    // Both commands share --set but read it differently: ParseAamArgs() wants a level from 128 to
    // 254, ParseHpaArgs() a size.
    if (o.command != "aam" && o.command != "hpa" && !setOption.empty()) {
        error = setOption + " goes with aam or hpa";
        return false;
    }
    if (o.command != "hpa" && !hpaOption.empty()) {
        error = hpaOption + " goes with hpa";
        return false;
    }
    if (o.command != "pci" && !pciOption.empty()) {
        error = pciOption + " goes with pci";
        return false;
    }
    if (o.command == "pci" && !o.file.empty()) {
        error = "--file does not go with pci";
        return false;
    }
    if (o.command != "partitions" && !partitionsOption.empty()) {
        error = partitionsOption + " goes with partitions";
        return false;
    }
    if (o.command != "security" && !securityOption.empty()) {
        error = securityOption + " goes with security";
        return false;
    }
    if (o.command != "sector" && !sectorOption.empty()) {
        error = sectorOption + " goes with sector";
        return false;
    }
    // Only what writes asks for --yes.
    if (o.yes && o.command != "scan" && o.command != "seek" && o.command != "hpa" &&
        o.command != "security" && o.command != "sector" && o.command != "mbr") {
        // This looks at the command alone. ParseSectorArgs() later refuses --yes with sector read,
        // and ParseSecurityArgs() with status.
        error = "--yes goes with scan, seek, hpa, security, sector write or mbr";
        return false;
    }
    // Again only the command is tested; the scan, sector and security checks narrow it to write
    // scans, sector write and security erase.
    if (o.eraseSystemDisk && o.command != "scan" && o.command != "security" && o.command != "sector" &&
        o.command != "mbr") {
        error = "--erase-system-disk goes with scan, security erase, sector write or mbr";
        return false;
    }
    if ((o.command == "power" || o.command == "sector") && !o.file.empty()) {
        error = "--file does not go with " + o.command;
        return false;
    }
    if ((o.command == "seek" || o.command == "aam" || o.command == "hpa" || o.command == "security" ||
         o.command == "partitions" || o.command == "mbr") &&
        !o.file.empty()) {
        error = "--file does not go with " + o.command;
        return false;
    }
    // Both conditions share one test, and --api is named first when both options are given.
    if (o.command == "regs" && (o.apiGiven || !o.file.empty())) {
        error = o.apiGiven ? "regs reads the task-file ports and does not go with --api"
                           : "--file does not go with regs";
        return false;
    }
    return true;
}

bool ParseArgs(const std::vector<std::string>& args, Options& o, std::string& error) {
    if (!ParseOptions(args, o, error)) return false;
    // Must come before the lookup: with help or version the command may be empty, and
    // dereferencing the result for it would be invalid.
    if (o.help || o.version) return true;
    // ParseOptions() has let through only names that IsCommand() knows, which is why the pointer
    // is used without a test.
    const CliCommand& c = *FindCommand(o.command);
    // A row without a check passes at once. Otherwise the check's answer and its message become
    // those of the whole parse.
    return !c.check || c.check(o, error);
}

bool ParseHexPort(const std::string& text, uint16_t& port) {
    std::string t = text;
    // The trailing h and the leading 0x are each optional, so 1F0, 1F0h and 0x1F0 all mean the
    // same port. Working on a copy leaves the caller's text as it was.
    if (!t.empty() && (t.back() == 'h' || t.back() == 'H')) t.pop_back();
    if (t.rfind("0x", 0) == 0 || t.rfind("0X", 0) == 0) t = t.substr(2);
    // Four hex digits are the most that fit 16 bits, so the cast at the end loses nothing. A bare
    // "0x" or "h" is empty by now and fails.
    if (t.empty() || t.size() > 4) return false;
    unsigned v = 0;
    for (char c : t) {
        int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                            : -1;
        if (d < 0) return false;
        // Each digit moves the earlier ones up by one hex place: 1F0 goes through 1 and 31 to 496.
        v = v * 16 + static_cast<unsigned>(d);
    }
    // Written only on success, so after a false return the caller's port still has its old value.
    port = static_cast<uint16_t>(v);
    return true;
}

}  // namespace tsn::cli
