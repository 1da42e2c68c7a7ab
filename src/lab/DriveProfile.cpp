/*
 * Turns "key = value" text into a DriveProfile, or into an error message that names the line at
 * fault where there is one. ParseProfile fills a local profile line by line: repeatable defect and
 * smart lines go to their own parsers, the other keys but one through a table of handlers. Checks
 * that involve several keys wait until the whole text is read, so keys may come in any order. The
 * caller's profile is assigned at the very end and stays as it was on failure. The built-in
 * profile and profiles from files take this same path.
 */
#include "lab/DriveProfile.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "lab/DiskLayouts.h"
#include "platform/RegularFile.h"

namespace tsn::lab {

namespace {

// The sector count may reach 2^48 - 1.
constexpr int64_t kMaxLba48Count = (int64_t{1} << 48) - 1;
// 268435455 sectors, the largest count the 28-bit IDENTIFY capacity field is meant to hold.
constexpr int64_t kMaxLba28Count = 0x0FFFFFFF;

// Goes through ParseProfile like a user's file, comments included, so an edit here has to satisfy
// the same rules: defects below the sector count, no attribute twice. In the line for attribute
// 194 the raw bytes 26h, 14h and 35h are 38, 20 and 53 °C, and the current and worst values 62 and
// 47 are 100 minus 38 and 100 minus 53.
const char kDefaultProfile[] = R"(# Tessaron virtual lab: the default drive.
# A 7200 rpm IDE disk of 7.5 GiB with a few worn spots.

model    = TESSLAB TL80-LAB 8G
serial   = 5TL08A2217X9M40QK3R7
firmware = TL1.04A0
sectors  = 15728640
lba48    = yes
features = smart, smart-error-log, smart-self-test, security, hpa, aam, write-cache, look-ahead
aam      = 254
udma     = 5
buffer   = 2048
rpm      = 7200

# Latency: ~95 MB/s at the outer edge down to ~60 MB/s inside, 16 zones.
overhead   = 0.1ms
seek_track = 2ms
seek_full  = 17ms
rate_outer = 95
rate_inner = 62
zones      = 16
retry      = 400ms
reset      = 30ms

# Unreadable sectors. A write reassigns them, except the hard one at the
# end of the run, which no write repairs.
defect = unc 1048577
defect = unc 7340033-7340036
defect = hard 7340037
defect = unc 13631490

# A patch of weak sectors that read after retries.
defect = slow 9437300 35ms
defect = slow 9437650 80ms
defect = slow 9437900-9437901 60ms
defect = slow 9438200 180ms
defect = slow 9438500 320ms
defect = slow 9438800 750ms
defect = slow 9439100 45ms

# A spot the drive hangs on: any command that gets to it, a seek included,
# keeps the drive busy for two seconds and then ends well.
defect = busy 8000000 2s

# A slightly weaker head over one region.
defect = dip 4194304-5242879 3%

# Data written here comes back changed, without an error.
defect = distort 3145728-3146239

# SMART: ID, pre (pre-failure) or old (old age), current, worst, threshold, raw.
# 194 raw: temperature in byte 0, lowest and highest seen in bytes 4 and 5.
smart = 1   pre 100 100  16 0
smart = 3   pre 97  96   24 284
smart = 4   old 100 100  0  1187
smart = 5   pre 100 100  36 3
smart = 7   pre 100 100  30 0
smart = 9   old 91  91   0  7893
smart = 10  pre 100 100  97 0
smart = 12  old 99  99   20 1162
smart = 187 old 100 100  0  0
smart = 189 old 100 100  0  0
smart = 192 old 100 100  0  58
smart = 194 old 62  47   0  0x351400000026
smart = 195 old 58  46   0  148832
smart = 196 old 100 100  0  3
smart = 197 old 100 100  0  0
smart = 198 old 100 100  0  0
smart = 199 old 200 200  0  0
smart = 200 old 100 100  0  0

smart_short_test       = 1min
smart_extended_test    = 2min
smart_conveyance_test  = 1min
smart_offline          = 2min
smart_load_temperature = 47
)";

// Returns a view into the caller's text, which must outlive the result. The casts matter because
// isspace is undefined for negative char values.
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Accepts a text only if the number uses it up entirely, so "12x", a leading blank or a plus sign
// fail, as does a value beyond 64 bits. On failure out may already have been overwritten ("12x"
// leaves 12), so callers must not use it then.
bool parseInt(std::string_view s, int64_t& out) {
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size() && out >= 0;
}

// Same rules as parseInt, with fractions and exponents allowed: "1e3" is 1000.
bool parseDouble(std::string_view s, double& out) {
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size() && out >= 0;
}

bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// "250ms", "800us", "1.5s" → milliseconds. A bare number is refused so
// that nobody has to guess the unit.
bool parseTime(std::string_view s, double& ms, std::string& err) {
    struct Unit { std::string_view suffix; double toMs; };
    // "ms" and "us" have to come before "s": "250ms" also ends in "s", and matching that first
    // would leave "250m" as the number.
    static constexpr Unit kUnits[] = {
        {"ms", 1.0}, {"us", 0.001}, {"min", 60'000.0}, {"h", 3'600'000.0}, {"s", 1000.0}};
    for (const Unit& u : kUnits) {
        if (endsWith(s, u.suffix)) {
            double v = 0;
            // The first suffix that matches decides; a bad number before it ends the search and
            // falls through to the error. A blank between number and unit counts as a bad number.
            if (!parseDouble(s.substr(0, s.size() - u.suffix.size()), v)) break;
            // "1.5s" becomes 1500 and "800us" becomes 0.8.
            ms = v * u.toMs;
            return true;
        }
    }
    err = "expected a time such as 250ms, 800us or 1.5s, got '" + std::string(s) + "'";
    return false;
}

// Words match in lower case only, and out is untouched when none does. The caller supplies the
// error text.
bool parseBool(std::string_view s, bool& out) {
    static constexpr std::pair<std::string_view, bool> kWords[] = {
        {"yes", true}, {"no", false}, {"true", true}, {"false", false}, {"on", true}, {"off", false}};
    for (auto [word, value] : kWords)
        if (s == word) { out = value; return true; }
    return false;
}

bool parseText(std::string_view s, size_t maxLen, std::string& out, std::string& err) {
    if (s.size() > maxLen) {
        err = "text longer than " + std::to_string(maxLen) + " characters";
        return false;
    }
    // Bytes from 80h up are refused whether char is signed or not: they are either below 20h as
    // negative numbers or above 7Eh.
    for (char c : s)
        if (c < 0x20 || c > 0x7E) { err = "text must be printable ASCII"; return false; }
    out = std::string(s);
    return true;
}

// A single number N gives the range N to N. The order of the two ends is left to the caller, and a
// missing end, as in "100-", fails because parseInt refuses empty text.
bool parseRange(std::string_view s, int64_t& first, int64_t& last) {
    const size_t dash = s.find('-');
    if (dash == std::string_view::npos) {
        if (!parseInt(s, first)) return false;
        last = first;
        return true;
    }
    return parseInt(s.substr(0, dash), first) && parseInt(s.substr(dash + 1), last);
}

// A SMART attribute has six bytes for its raw value.
constexpr uint64_t kMaxRaw = (uint64_t{1} << 48) - 1;

// Reads decimal or, after 0x, hexadecimal numbers; a leading zero alone does not mean octal. A
// bare "0x" is taken as decimal and fails at the x, and a minus sign fails because the target is
// unsigned.
bool parseWide(std::string_view s, uint64_t& out) {
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        base = 16;
    }
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out, base);
    return ec == std::errc() && p == s.data() + s.size();
}

// Ties a feature's name to its flag through a member pointer, so parseFeatures needs no branch per
// feature.
struct FeatureName { std::string_view name; bool DriveFeatures::*flag; };
constexpr FeatureName kFeatureNames[] = {
    {"smart", &DriveFeatures::smart},
    {"smart-error-log", &DriveFeatures::smartErrorLog},
    {"smart-self-test", &DriveFeatures::smartSelfTest},
    {"security", &DriveFeatures::security},
    {"enhanced-erase", &DriveFeatures::enhancedErase},
    {"hpa", &DriveFeatures::hpa},
    {"aam", &DriveFeatures::aam},
    {"apm", &DriveFeatures::apm},
    {"write-cache", &DriveFeatures::writeCache},
    {"look-ahead", &DriveFeatures::lookAhead},
};

bool parseFeatures(std::string_view s, DriveFeatures& out, std::string& err) {
    // Starts from a fresh set instead of the caller's, so the list replaces the features as a
    // whole; "none" adds nothing to it.
    DriveFeatures f;
    std::string list(s);
    for (char& c : list)
        if (c == ',') c = ' ';
    std::istringstream words(list);
    std::string word;
    while (words >> word) {
        if (word == "none") continue;
        bool known = false;
        for (const FeatureName& fn : kFeatureNames)
            if (word == fn.name) { f.*fn.flag = true; known = true; }
        if (!known) {
            err = "unknown feature '" + word + "'";
            return false;
        }
    }
    // Assigned once the whole list is known to be good.
    out = f;
    return true;
}

struct KindName { std::string_view name; DefectKind kind; };
// Read in both directions, by parseDefect and by DefectKindName. The latter hands out name.data()
// as a C string, so the names must remain string literals with their terminating zero.
constexpr KindName kKindNames[] = {{"unc", DefectKind::unc},   {"idnf", DefectKind::idnf},
                                    {"slow", DefectKind::slow}, {"dip", DefectKind::dip},
                                    {"hard", DefectKind::hard}, {"distort", DefectKind::distort},
                                    {"busy", DefectKind::busy}};

bool parseDefect(std::string_view s, DefectRange& d, std::string& err) {
    // Splits at blanks into at most four words. Missing words stay empty, and a non-empty fourth
    // shows that the line has too much on it.
    std::istringstream in{std::string(s)};
    std::string kind, range, value, extra;
    in >> kind >> range >> value >> extra;
    bool known = false;
    for (const KindName& k : kKindNames)
        if (kind == k.name) { d.kind = k.kind; known = true; }
    if (!known) {
        err = "unknown defect kind '" + kind + "' (use unc, hard, idnf, slow, busy, dip or distort)";
        return false;
    }
    // Both ends belong to the range. Whether it fits the disk is checked in ParseProfile, since
    // the sectors key may stand on a later line.
    if (!parseRange(range, d.first, d.last) || d.last < d.first) {
        err = "bad LBA range '" + range + "' (use N or FIRST-LAST)";
        return false;
    }
    if (!extra.empty()) {
        err = "unexpected '" + extra + "' after the defect";
        return false;
    }
    // The kind decides what d.value means: milliseconds for slow and busy, a percentage for dip, a
    // bit mask for distort. The other three kinds take no value.
    switch (d.kind) {
    case DefectKind::unc:
    case DefectKind::hard:
    case DefectKind::idnf:
        if (!value.empty()) {
            err = "unexpected '" + value + "' after the range";
            return false;
        }
        return true;
    case DefectKind::slow:
        if (value.empty()) {
            err = "slow defect needs a time per sector, e.g. 'slow 100-120 250ms'";
            return false;
        }
        return parseTime(value, d.value, err);
    case DefectKind::busy:
        if (value.empty()) {
            err = "busy defect needs a time per command, e.g. 'busy 5000000 2s'";
            return false;
        }
        return parseTime(value, d.value, err);
    case DefectKind::dip:
        // The suffix test comes first, so the text has at least one character when its last one is
        // cut off.
        if (!endsWith(value, "%") || !parseDouble(std::string_view(value).substr(0, value.size() - 1), d.value) ||
            d.value >= 100) {
            err = "dip defect needs a percentage below 100, e.g. 'dip 1000-2000 3%'";
            return false;
        }
        return true;
    case DefectKind::distort: {
        // The mask is optional here; without one the default applies.
        uint64_t mask = kDefaultDistortMask;
        if (!value.empty() && (!parseWide(value, mask) || mask == 0 || mask > 0xFFFF)) {
            err = "distort mask must be 1 to 0xFFFF, e.g. 'distort 1000-2000 0x5500', got '" + value + "'";
            return false;
        }
        // A double holds a 16-bit number exactly, so the mask can share the field with times and
        // percentages.
        d.value = static_cast<double>(mask);
        return true;
    }
    }
    // Each kind in kKindNames has a case above. A new one without a case would end here, with no
    // error text set.
    return false;
}

// "ID FLAGS CURRENT WORST THRESHOLD RAW"; FLAGS is pre, old or a number.
bool parseSmartAttribute(std::string_view s, SmartAttributeSetting& a, std::string& err) {
    std::istringstream in{std::string(s)};
    // Six fields and a seventh slot: an empty sixth means too few words, a filled seventh too
    // many.
    std::string f[7];
    for (std::string& w : f) in >> w;
    if (f[5].empty() || !f[6].empty()) {
        err = "expected 'ID FLAGS CURRENT WORST THRESHOLD RAW', e.g. '5 pre 100 100 36 0'";
        return false;
    }
    uint64_t id = 0, flags = 0, cur = 0, worst = 0, thr = 0;
    // ID 0 is refused because it marks an unused slot in the SMART attribute table.
    if (!parseWide(f[0], id) || id < 1 || id > 255) {
        err = "attribute ID must be 1 to 255, got '" + f[0] + "'";
        return false;
    }
    if (f[1] == "pre") {
        flags = 0x0003;  // pre-failure, updated on-line
    } else if (f[1] == "old") {
        // Updated on-line as well, but without the pre-failure bit.
        flags = 0x0002;
    } else if (!parseWide(f[1], flags) || flags > 0xFFFF) {
        err = "flags must be pre, old or a 16-bit number, got '" + f[1] + "'";
        return false;
    }
    // The pairs hold references, so parsing into v below fills cur, worst and thr themselves.
    const std::pair<const std::string&, uint64_t&> bytes[] = {{f[2], cur}, {f[3], worst}, {f[4], thr}};
    for (const auto& [text, v] : bytes) {
        if (!parseWide(text, v) || v > 255) {
            err = "current, worst and threshold must be 0 to 255, got '" + text + "'";
            return false;
        }
    }
    if (!parseWide(f[5], a.raw) || a.raw > kMaxRaw) {
        err = "raw value must fit 48 bits, got '" + f[5] + "'";
        return false;
    }
    // The range checks above make these narrowing casts lossless.
    a.id = static_cast<uint8_t>(id);
    a.flags = static_cast<uint16_t>(flags);
    a.current = static_cast<uint8_t>(cur);
    a.worst = static_cast<uint8_t>(worst);
    a.threshold = static_cast<uint8_t>(thr);
    return true;
}

using KeyHandler = bool (*)(std::string_view value, DriveProfile& p, std::string& err);

// Both bounds are allowed values. As with parseInt, out is meaningful only after a true return.
bool intInRange(std::string_view v, int64_t lo, int64_t hi, int64_t& out, std::string& err) {
    if (!parseInt(v, out) || out < lo || out > hi) {
        err = "expected a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) + ", got '" +
              std::string(v) + "'";
        return false;
    }
    return true;
}

bool rateValue(std::string_view v, double& out, std::string& err) {
    // The second trim lets "95 MB/s" through as well as "95MB/s" and plain "95".
    if (endsWith(v, "MB/s")) v = trim(v.substr(0, v.size() - 4));
    // parseDouble accepts zero, so a zero rate has to be refused here.
    if (!parseDouble(v, out) || out <= 0) {
        err = "expected a rate in MB/s above zero, got '" + std::string(v) + "'";
        return false;
    }
    return true;
}

// A key that may be given once, with the function that checks its value and stores it in the
// profile. The lambdas capture nothing, which is what lets them convert to plain function
// pointers.
struct KeyEntry { std::string_view key; KeyHandler handle; };
// The limits of 40, 20 and 8 characters for model, serial and firmware are the widths of those
// fields in IDENTIFY data. Handlers report errors without key or line; ParseProfile puts both in
// front.
const KeyEntry kKeys[] = {
    {"model", [](std::string_view v, DriveProfile& p, std::string& e) { return parseText(v, 40, p.model, e); }},
    {"serial", [](std::string_view v, DriveProfile& p, std::string& e) { return parseText(v, 20, p.serial, e); }},
    {"firmware", [](std::string_view v, DriveProfile& p, std::string& e) { return parseText(v, 8, p.firmware, e); }},
    {"sectors", [](std::string_view v, DriveProfile& p, std::string& e) {
         // The lower 28-bit limit cannot be applied yet, because lba48 may follow on a later line.
         return intInRange(v, 1, kMaxLba48Count, p.sectors, e);
     }},
    {"lba48", [](std::string_view v, DriveProfile& p, std::string& e) {
         if (parseBool(v, p.lba48)) return true;
         e = "expected yes or no, got '" + std::string(v) + "'";
         return false;
     }},
    {"features", [](std::string_view v, DriveProfile& p, std::string& e) { return parseFeatures(v, p.features, e); }},
    {"aam", [](std::string_view v, DriveProfile& p, std::string& e) {
         int64_t n = 0;
         // 80h to FEh is the range of acoustic management levels in ATA, from quietest to fastest.
         // The number is read as 64 bits and narrowed once it is known to fit.
         if (!intInRange(v, 128, 254, n, e)) return false;
         p.aamLevel = static_cast<uint8_t>(n);
         return true;
     }},
    {"udma", [](std::string_view v, DriveProfile& p, std::string& e) {
         int64_t n = 0;
         if (!intInRange(v, 0, 6, n, e)) return false;
         p.udmaMode = static_cast<int>(n);
         return true;
     }},
    {"buffer", [](std::string_view v, DriveProfile& p, std::string& e) {
         int64_t n = 0;
         // 32767 KiB is 65534 units, which still fits a 16-bit word; 32768 KiB would need 65536.
         if (!intInRange(v, 0, 32767, n, e)) return false;  // IDENTIFY holds it in 512-byte units
         p.bufferKb = static_cast<uint32_t>(n);
         return true;
     }},
    {"rpm", [](std::string_view v, DriveProfile& p, std::string& e) {
         int64_t n = 0;
         if (!intInRange(v, 0, 20000, n, e)) return false;
         p.rpm = static_cast<int>(n);
         return true;
     }},
    {"overhead", [](std::string_view v, DriveProfile& p, std::string& e) { return parseTime(v, p.latency.overheadMs, e); }},
    {"seek_track", [](std::string_view v, DriveProfile& p, std::string& e) { return parseTime(v, p.latency.trackSeekMs, e); }},
    {"seek_full", [](std::string_view v, DriveProfile& p, std::string& e) { return parseTime(v, p.latency.fullSeekMs, e); }},
    {"rate_outer", [](std::string_view v, DriveProfile& p, std::string& e) { return rateValue(v, p.latency.outerRate, e); }},
    {"rate_inner", [](std::string_view v, DriveProfile& p, std::string& e) { return rateValue(v, p.latency.innerRate, e); }},
    {"zones", [](std::string_view v, DriveProfile& p, std::string& e) {
         int64_t n = 0;
         if (!intInRange(v, 0, 1000, n, e)) return false;
         p.latency.zones = static_cast<int>(n);
         return true;
     }},
    {"retry", [](std::string_view v, DriveProfile& p, std::string& e) { return parseTime(v, p.latency.retryMs, e); }},
    {"reset", [](std::string_view v, DriveProfile& p, std::string& e) { return parseTime(v, p.latency.resetMs, e); }},
    {"master_password", [](std::string_view v, DriveProfile& p, std::string& e) { return parseText(v, 32, p.masterPassword, e); }},
    {"security_erase", [](std::string_view v, DriveProfile& p, std::string& e) { return parseTime(v, p.securityEraseMs, e); }},
    {"smart_short_test", [](std::string_view v, DriveProfile& p, std::string& e) { return parseTime(v, p.smart.shortTestMs, e); }},
    {"smart_extended_test", [](std::string_view v, DriveProfile& p, std::string& e) { return parseTime(v, p.smart.extendedTestMs, e); }},
    {"smart_conveyance_test", [](std::string_view v, DriveProfile& p, std::string& e) { return parseTime(v, p.smart.conveyanceTestMs, e); }},
    {"smart_offline", [](std::string_view v, DriveProfile& p, std::string& e) { return parseTime(v, p.smart.offlineMs, e); }},
    {"layout", [](std::string_view v, DriveProfile& p, std::string& e) {
         // An empty name means no layout to ParseProfile, so an empty value would be silently
         // ignored if it were not refused here. Whether the name is known and the disk large
         // enough is tested once all lines are read.
         if (v.empty()) {
             e = std::string("expected ") + LayoutNames();
             return false;
         }
         p.layout = std::string(v);
         return true;
     }},
    {"smart_load_temperature", [](std::string_view v, DriveProfile& p, std::string& e) {
         int64_t n = 0;
         if (!intInRange(v, 1, 127, n, e)) return false;
         p.smart.loadTemperature = static_cast<int>(n);
         return true;
     }},
};

// Line numbers count from 1, comment and blank lines included.
std::string lineError(size_t line, const std::string& what) { return "line " + std::to_string(line) + ": " + what; }

}  // namespace

const char* DefaultProfileText() { return kDefaultProfile; }

DriveProfile DefaultProfile() {
    DriveProfile p;
    std::string err;
    // Failure here means the built-in text itself is wrong, not any input, hence a logic_error
    // instead of an error return.
    if (!ParseProfile(kDefaultProfile, p, err)) throw std::logic_error("built-in profile: " + err);
    return p;
}

const char* DefectKindName(DefectKind kind) {
    for (const KindName& k : kKindNames)
        if (k.kind == kind) return k.name.data();
    return "?";
}

// Stops at the first error. Until the final move out is not touched, and error is not touched on
// success.
bool ParseProfile(const std::string& text, DriveProfile& out, std::string& error) {
    DriveProfile p;
    // std::less<> allows lookups by string_view without building a string. Defect and smart lines
    // are not entered, as they may repeat.
    std::map<std::string, size_t, std::less<>> seen;  // key → line it was first given on
    // Runs parallel to p.defects: entry i is the line of defect i, needed for the range check
    // after the loop.
    std::vector<size_t> defectLines;
    size_t smart194Line = 0;  // line of the smart line for attribute 194
    int64_t temperature = 0;  // the temperature key, 0 when not given
    std::istringstream in(text);
    std::string raw;
    size_t lineNo = 0;
    // A carriage return left over from a CRLF line end counts as blank and is removed by trim.
    while (std::getline(in, raw)) {
        ++lineNo;
        std::string_view line(raw);
        // A comment is a line starting with '#', or a '#' standing alone
        // after the value, so that a model such as "DISK #7" survives.
        for (size_t i = 0; i < line.size(); ++i) {
            const bool blankBefore = i == 0 || std::isspace(static_cast<unsigned char>(line[i - 1]));
            const bool blankAfter = i + 1 == line.size() || std::isspace(static_cast<unsigned char>(line[i + 1]));
            // "rpm = 7200 # fast" is cut at the '#', but "rpm = 7200 #fast" is not, and its value
            // then fails as a number. An indented "#note" is a comment, since nothing but blanks
            // stands before it.
            if (line[i] == '#' && blankBefore && (blankAfter || trim(line.substr(0, i)).empty())) {
                line = line.substr(0, i);
                break;
            }
        }
        line = trim(line);
        if (line.empty()) continue;
        // The first '=' separates key and value, so a value may contain further ones.
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            error = lineError(lineNo, "expected 'key = value'");
            return false;
        }
        const std::string_view key = trim(line.substr(0, eq));
        const std::string_view value = trim(line.substr(eq + 1));
        std::string what;
        if (key == "defect") {
            DefectRange d;
            if (!parseDefect(value, d, what)) {
                error = lineError(lineNo, what);
                return false;
            }
            p.defects.push_back(d);
            defectLines.push_back(lineNo);
            continue;
        }
        if (key == "smart") {
            SmartAttributeSetting a;
            if (!parseSmartAttribute(value, a, what)) {
                error = lineError(lineNo, "smart: " + what);
                return false;
            }
            for (const SmartAttributeSetting& other : p.smart.attributes) {
                if (other.id == a.id) {
                    error = lineError(lineNo, "smart: attribute " + std::to_string(a.id) + " given again");
                    return false;
                }
            }
            // The SMART data block has 30 attribute slots. The test comes before the push, so the
            // thirtieth line still passes.
            if (p.smart.attributes.size() == 30) {
                error = lineError(lineNo, "smart: more than 30 attributes");
                return false;
            }
            p.smart.attributes.push_back(a);
            // Remembered for the conflict with the temperature key, which can be judged only after
            // the loop.
            if (a.id == 194) smart194Line = lineNo;
            continue;
        }
        const KeyEntry* entry = nullptr;
        for (const KeyEntry& k : kKeys)
            if (k.key == key) entry = &k;
        // temperature has no row in kKeys because its value becomes a SMART attribute, not a field
        // of its own. It still passes the duplicate check below.
        if (entry == nullptr && key != "temperature") {
            error = lineError(lineNo, "unknown key '" + std::string(key) + "'");
            return false;
        }
        if (auto it = seen.find(key); it != seen.end()) {
            error = lineError(lineNo, "'" + std::string(key) + "' given again (first on line " +
                                          std::to_string(it->second) + ")");
            return false;
        }
        // Entered for later messages too: the checks after the loop look up the lines of sectors,
        // temperature and layout here.
        seen.emplace(std::string(key), lineNo);
        if (entry == nullptr) {
            // The start temperature: byte 0 of attribute 194's raw value,
            // which becomes an attribute once every line is read.
            if (!intInRange(value, 1, 127, temperature, what)) {
                error = lineError(lineNo, "temperature: " + what);
                return false;
            }
            continue;
        }
        if (!entry->handle(value, p, what)) {
            error = lineError(lineNo, std::string(key) + ": " + what);
            return false;
        }
    }

    // The handler accepts nothing below 1, so a count of zero or less means that no sectors line
    // was read.
    if (p.sectors <= 0) {
        error = "'sectors' is missing";
        return false;
    }
    if (!p.lba48 && p.sectors > kMaxLba28Count) {
        error = lineError(seen["sectors"], "more than " + std::to_string(kMaxLba28Count) +
                                               " sectors needs lba48 = yes");
        return false;
    }
    // Zero can stand for "not given" because the key accepts 1 to 127.
    if (temperature > 0) {
        const size_t keyLine = seen["temperature"];
        if (smart194Line > 0) {
            // Reports the later of the two lines, the one that made the conflict.
            error = lineError(std::max(keyLine, smart194Line),
                              "the start temperature is given twice, by 'temperature' (line " +
                                  std::to_string(keyLine) + ") and by 'smart = 194' (line " +
                                  std::to_string(smart194Line) + "); keep one of them");
            return false;
        }
        // The attribute derived from the key needs a slot of its own and would be the
        // thirty-first.
        if (p.smart.attributes.size() == 30) {
            error = lineError(keyLine,
                              "temperature: no room for attribute 194 next to 30 smart lines");
            return false;
        }
        // As 'smart = 194 old 100-N 100-N 0 N' would give it.
        const auto value = static_cast<uint8_t>(std::max<int64_t>(100 - temperature, 1));
        // A temperature of 38 gives current and worst 62. From 99 up the value stays at 1, as 100
        // - 127 would be negative and wrap in a byte.
        p.smart.attributes.push_back(
            {194, 0x0002, value, value, 0, static_cast<uint64_t>(temperature)});
    }
    if (!p.layout.empty()) {
        // Built merely to validate name and disk size; the sectors are discarded and the profile
        // keeps the name alone.
        DiskSectors sectors;
        std::string what;
        if (!BuildLayout(p.layout, p.sectors, sectors, what)) {
            error = lineError(seen["layout"], "layout: " + what);
            return false;
        }
    }
    for (size_t i = 0; i < p.defects.size(); ++i) {
        // last is inclusive, so a range ending at p.sectors is already one too far: with 15728640
        // sectors the highest LBA is 15728639.
        if (p.defects[i].last >= p.sectors) {
            error = lineError(defectLines[i], "defect range ends past the last LBA " + std::to_string(p.sectors - 1));
            return false;
        }
    }
    out = std::move(p);
    return true;
}

bool LoadProfile(const std::string& path, DriveProfile& out, std::string& error) {
    // A profile is a few lines of text; a larger file is not read into memory.
    constexpr size_t kMaxProfileBytes = 1 << 20;
    std::string text;
    // Stays apart from the returned reason: a file over the limit is reported through this flag,
    // with a message of its own.
    bool whole = false;
    const std::string why = ReadRegularFile(path, kMaxProfileBytes, text, &whole);
    if (!why.empty()) {
        error = path + ": " + why;
        return false;
    }
    if (!whole) {
        error = path + ": larger than 1 MiB, not a drive profile";
        return false;
    }
    if (!ParseProfile(text, out, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

}  // namespace tsn::lab
