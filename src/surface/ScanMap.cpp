/*
 * Keeps the state of a drive's sectors as ordered runs, turns them into map file text and back,
 * and handles a second file with one JSON line per block. BlockMapState judges a finished block,
 * and ScanMap::mark paints a state over its sectors. MapFileText writes slow sectors as good, so
 * the text alone cannot bring them back. After ParseMapFile has rebuilt the runs, the block lines
 * given by ReadSidecar can restore the slow ones through MarkSlowBlock. The functions that check
 * or read input return an empty string for success and otherwise a reason to show.
 */
#include "surface/ScanMap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>

#include "platform/RegularFile.h"
#include "shell/Format.h"
#include "surface/ScanEngine.h"

namespace tsn {

// ---------------------------------------------------------------- runs

void ScanMap::reset(int64_t lbaCount) {
    // A negative count becomes 0, and a map of 0 sectors holds no runs at all. Otherwise the runs
    // cover 0 to lbaCount_ without gaps, each keyed by its first sector with an exclusive end;
    // mark relies on this and keeps it.
    lbaCount_ = std::max<int64_t>(lbaCount, 0);
    runs_.clear();
    if (lbaCount_ > 0) runs_.emplace(0, Run{lbaCount_, MapState::untried});
}

// Cuts the runs at both ends of the range, replaces what lies between with one run, then joins
// equal neighbours. On 100 untried sectors, marking 10 to 14 good gives runs starting at 0, 10 and
// 15; marking 15 to 19 good then extends the middle run to end at 20.
void ScanMap::mark(int64_t lba, int64_t sectors, MapState st) {
    int64_t first = std::max<int64_t>(lba, 0);
    int64_t end = std::min<int64_t>(lba + std::max<int64_t>(sectors, 0), lbaCount_);
    // Nothing is left after clipping for a count of 0 or less, a range outside the drive or an
    // empty map. Past this point runs_ holds at least one run, which split needs.
    if (first >= end) return;
    // Split the run holding `first` and the one holding `end`, so that whole
    // runs lie between them.
    auto split = [&](int64_t at) {
        // A range that reaches the last sector has its end at lbaCount_, where no run starts and
        // nothing needs cutting.
        if (at >= lbaCount_) return;
        auto it = runs_.upper_bound(at);
        // Stepping back cannot leave the map, because a run starting at 0 exists whenever there
        // are runs.
        --it;
        if (it->first == at) return;
        // Copied before the end is shortened, since the new right-hand part needs the old end.
        const Run r = it->second;
        it->second.end = at;
        runs_.emplace_hint(std::next(it), at, r);
    };
    split(first);
    split(end);
    // After the two splits a run starts exactly at first, so find succeeds. For an end at
    // lbaCount_, lower_bound gives the end of the container and the erase takes the whole tail.
    auto lo = runs_.find(first);
    auto hi = runs_.lower_bound(end);
    runs_.erase(lo, hi);
    auto it = runs_.emplace(first, Run{end, st}).first;
    // Join equal neighbours, so that a scan in order keeps one run growing.
    if (auto next = std::next(it); next != runs_.end() && next->second.state == st) {
        // The following run is taken in before the preceding one is looked at, so the end handed
        // on below already includes it. With good runs 0-9 and 20-29, marking 10-19 good leaves a
        // single run 0-29.
        it->second.end = next->second.end;
        runs_.erase(next);
    }
    if (it != runs_.begin()) {
        auto prev = std::prev(it);
        if (prev->second.state == st) {
            prev->second.end = it->second.end;
            runs_.erase(it);
        }
    }
}

// Turns the exclusive ends into lengths; the result is in ascending LBA order.
std::vector<MapRun> ScanMap::runs() const {
    std::vector<MapRun> out;
    out.reserve(runs_.size());
    for (const auto& [lba, r] : runs_) out.push_back({lba, r.end - lba, r.state});
    return out;
}

// Takes last as inclusive and cuts runs to the range: a good run over sectors 0-99 asked for 10 to
// 19 gives one entry at 10 with 10 sectors.
std::vector<MapRun> ScanMap::runsOf(MapState st, int64_t first, int64_t last) const {
    std::vector<MapRun> out;
    if (runs_.empty() || last < first) return out;
    // The run holding first may start before it, so the walk begins one run earlier than
    // upper_bound says.
    auto it = runs_.upper_bound(first);
    if (it != runs_.begin()) --it;
    for (; it != runs_.end() && it->first <= last; ++it) {
        if (it->second.state != st) continue;
        const int64_t a = std::max(it->first, first), b = std::min(it->second.end - 1, last);
        if (a <= b) out.push_back({a, b - a + 1, st});
    }
    return out;
}

int64_t ScanMap::countIn(MapState st, int64_t first, int64_t last) const {
    int64_t n = 0;
    for (const MapRun& r : runsOf(st, first, last)) n += r.sectors;
    return n;
}

// A negative LBA, one past the end and an empty map all answer untried instead of failing.
MapState ScanMap::at(int64_t lba) const {
    auto it = runs_.upper_bound(lba);
    if (it == runs_.begin()) return MapState::untried;
    --it;
    return lba < it->second.end ? it->second.state : MapState::untried;
}

int64_t ScanMap::count(MapState st) const {
    int64_t n = 0;
    for (const auto& [lba, r] : runs_)
        if (r.state == st) n += r.end - lba;
    return n;
}

// Failure is tested first, so a bad block is never called slow however long it took. A positive
// slowUs decides alone; otherwise the class does, and a slowClass of 7 lies above the classes 1 to
// 6, so no block counts as slow.
MapState BlockMapState(const BlockResult& r, int64_t timeUs, const MapDrive& d) {
    if (r.status != 0 || r.timeClass == 0 || r.timedOut) return MapState::failed;
    const bool slow = d.slowUs > 0 ? timeUs >= d.slowUs : r.timeClass >= d.slowClass;
    return slow ? MapState::slow : MapState::good;
}

// ---------------------------------------------------------------- file

namespace {

std::string Quoted(const std::string& s) { return JsonString(s); }

// Pads to at least eight digits and grows beyond that: 1048576 becomes 0x00100000. The prefix is
// what makes ParseNumber read it back as hexadecimal.
std::string HexPos(int64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%08llX", static_cast<unsigned long long>(v));
    return buf;
}

// A carriage return counts as space, so lines ending in CR LF split into the same words.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Whitespace-separated words of a line.
std::vector<std::string_view> Words(std::string_view line) {
    // The words are views into the line and live only as long as its text.
    std::vector<std::string_view> w;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && IsSpace(line[i])) ++i;
        const size_t b = i;
        while (i < line.size() && !IsSpace(line[i])) ++i;
        if (i > b) w.push_back(line.substr(b, i - b));
    }
    return w;
}

// A non-negative number: "0x" hexadecimal, "0" octal-free decimal otherwise.
bool ParseNumber(std::string_view s, int64_t& v) {
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        // from_chars does not accept the 0x prefix itself, so it is taken off. A bare "0x" stays
        // decimal and is refused at the x.
        s.remove_prefix(2);
        base = 16;
    }
    if (s.empty()) return false;
    uint64_t u = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), u, base);
    // The whole text must be digits: a sign, trailing characters, an overflow or a value above
    // INT64_MAX is refused. v is left alone on failure.
    if (ec != std::errc() || p != s.data() + s.size() || u > uint64_t(INT64_MAX)) return false;
    v = int64_t(u);
    return true;
}

// key=value and key="quoted \"value\"" pairs of our comment lines.
std::map<std::string, std::string> Pairs(std::string_view s, bool& ok) {
    // A key given twice keeps its last value. When ok comes back false, the result holds just the
    // pairs read before the damage.
    std::map<std::string, std::string> out;
    ok = true;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && IsSpace(s[i])) ++i;
        if (i >= s.size()) break;
        const size_t eq = s.find('=', i);
        if (eq == std::string_view::npos) {
            ok = false;
            return out;
        }
        std::string key(s.substr(i, eq - i));
        i = eq + 1;
        std::string value;
        if (i < s.size() && s[i] == '"') {
            ++i;
            bool closed = false;
            while (i < s.size()) {
                char c = s[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                // An escaped quote or backslash falls through the cases below and is added as
                // itself, so it does not end the value.
                if (c == '\\' && i < s.size()) {
                    c = s[i++];
                    if (c == 'u' && i + 4 <= s.size()) {
                        int64_t code = 0;
                        if (!ParseNumber("0x" + std::string(s.substr(i, 4)), code)) {
                            ok = false;
                            return out;
                        }
                        c = char(code & 0xFF);
                        i += 4;
                    } else if (c == 'n') {
                        c = '\n';
                    } else if (c == 't') {
                        c = '\t';
                    } else if (c == 'r') {
                        c = '\r';
                    }
                }
                value += c;
            }
            if (!closed) {
                ok = false;
                return out;
            }
        } else {
            const size_t b = i;
            while (i < s.size() && !IsSpace(s[i])) ++i;
            value = std::string(s.substr(b, i - b));
        }
        out[key] = value;
    }
    return out;
}

// Both tags start with '#', which makes these lines plain comments to a reader that does not know
// them. ParseMapFile has to test for them before it skips comments.
constexpr std::string_view kDriveTag = "# tessaron-drive:";
constexpr std::string_view kScanTag = "# tessaron-scan:";

}  // namespace

// Only builds the text; writing it is the caller's task. Positions and sizes are in bytes, so
// sector 2048 of 512 bytes appears as 0x00100000.
std::string MapFileText(const ScanMap& m, const MapDrive& d, const MapFileInfo& info) {
    // A comment line holds one line: a line end or control character in a
    // value would start a line the map's readers take for a run.
    auto oneLine = [](std::string s) {
        for (char& c : s)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
        return s;
    };
    std::string t;
    t += "# Mapfile. Created by " + oneLine(info.creator) + " surface scan\n";
    if (!info.commandLine.empty()) t += "# Command line: " + oneLine(info.commandLine) + "\n";
    t += "# Start time:   " + oneLine(d.startTime) + "\n";
    t += "# Current time: " + oneLine(info.now) + "\n";
    if (info.finished) t += "# Finished\n";
    // Model and serial are quoted because Pairs ends an unquoted value at the first space.
    t += std::string(kDriveTag) + " model=" + Quoted(d.model) + " serial=" + Quoted(d.serial) +
         " sectors=" + std::to_string(m.lbaCount()) + " sector_size=" + std::to_string(d.sectorSize) + "\n";
    // Only the slow limit in force is written. Reading back, an absent slow_us becomes 0, which
    // makes the class decide again.
    t += std::string(kScanTag) + " start=" + std::to_string(d.startLba) + " end=" + std::to_string(d.endLba) +
         " block=" + std::to_string(d.blockSize) + " mode=" + Quoted(d.mode) +
         (d.slowUs > 0 ? " slow_us=" + std::to_string(d.slowUs) : " slow_class=" + std::to_string(d.slowClass)) +
         " started=" + Quoted(d.startTime) + "\n";
    t += "# current_pos  current_status  current_pass\n";
    const int64_t ss = d.sectorSize;
    // This has to come before the runs: ParseMapFile takes the first line that is not a comment as
    // the current position.
    t += HexPos(info.currentLba * ss) + "     " + (info.finished ? '+' : '?') + "               1\n";
    t += "#      pos        size  status\n";
    // Slow sectors were read: '+'. Neighbours that now say the same are one run.
    std::vector<MapRun> runs;
    // Each run is a copy, so the map keeps its slow states. Runs follow each other without gaps,
    // so joining is a plain sum: good 10, slow 5 and good 20 become one good run of 35.
    for (MapRun r : m.runs()) {
        if (r.state == MapState::slow) r.state = MapState::good;
        if (!runs.empty() && runs.back().state == r.state) runs.back().sectors += r.sectors;
        else runs.push_back(r);
    }
    // The values of MapState serve as the status characters themselves, so changing one changes
    // the file format.
    for (const MapRun& r : runs)
        t += HexPos(r.lba * ss) + "  " + HexPos(r.sectors * ss) + "  " + char(r.state) + "\n";
    return t;
}

// Reads and checks the whole text before touching m, so a failure leaves the caller's map as it
// was. d is cleared at the start and may be partly filled when a reason is returned.
std::string ParseMapFile(std::string_view text, ScanMap& m, MapDrive& d) {
    d = MapDrive{};
    struct Byte {
        int64_t pos, size;
        MapState st;
    };
    std::vector<Byte> runs;
    bool haveStatus = false, haveScan = false;
    int64_t lineNo = 0;
    // Stays -1 until the first run, which may therefore start past 0; sectors before it remain
    // untried.
    int64_t nextPos = -1;
    auto at = [&](const std::string& why) { return "line " + std::to_string(lineNo) + ": " + why; };
    size_t i = 0;
    while (i < text.size()) {
        size_t nl = text.find('\n', i);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(i, nl - i);
        i = nl + 1;
        ++lineNo;
        if (line.find('\0') != std::string_view::npos) return at("a NUL byte: not a map file");
        if (line.substr(0, kDriveTag.size()) == kDriveTag || line.substr(0, kScanTag.size()) == kScanTag) {
            const bool drive = line[2] == 't' && line.substr(0, kDriveTag.size()) == kDriveTag;
            bool ok = true;
            auto kv = Pairs(line.substr(drive ? kDriveTag.size() : kScanTag.size()), ok);
            if (!ok) return at("a damaged " + std::string(drive ? "drive" : "scan") + " line");
            // An absent optional key keeps the default in v, but a key that is present must be a
            // valid number even when optional.
            auto num = [&](const char* key, int64_t& v, bool needed) {
                auto it = kv.find(key);
                if (it == kv.end()) return !needed;
                return ParseNumber(it->second, v);
            };
            if (drive) {
                int64_t sectors = 0, ss = 512;
                if (!num("sectors", sectors, true) || !num("sector_size", ss, true) || ss <= 0 || ss > 65536 ||
                    !kv.count("model") || !kv.count("serial"))
                    return at("a damaged drive line");
                d.known = true;
                d.model = kv["model"];
                d.serial = kv["serial"];
                d.lbaCount = sectors;
                d.sectorSize = uint32_t(ss);
            } else {
                int64_t start = 0, end = -1, block = 256, slowUs = 0, slowClass = 5;
                if (!num("start", start, true) || !num("end", end, true) || !num("block", block, true) ||
                    !num("slow_us", slowUs, false) || !num("slow_class", slowClass, false) || block <= 0 ||
                    block > 65535 || end < start)
                    return at("a damaged scan line");
                haveScan = true;
                d.startLba = start;
                d.endLba = end;
                d.blockSize = uint32_t(block);
                d.slowUs = slowUs;
                // 7 is allowed because it is one above the highest class and so means that no
                // class is slow.
                d.slowClass = int(std::clamp<int64_t>(slowClass, 1, 7));
                if (kv.count("mode")) d.mode = kv["mode"];
                if (kv.count("started")) d.startTime = kv["started"];
            }
            continue;
        }
        const auto w = Words(line);
        if (w.empty() || w[0][0] == '#') continue;
        // The position line, such as "0x00000000 ? 1" with the last word optional, is checked for
        // form and then dropped. No value from it is kept.
        if (!haveStatus) {
            int64_t pos = 0;
            if (w.size() < 2 || w.size() > 3 || !ParseNumber(w[0], pos) || w[1].size() != 1 ||
                std::string_view("?*/-FG+").find(w[1][0]) == std::string_view::npos)
                return at("expected the current position and status, found \"" + std::string(line.substr(0, 60)) +
                          "\"");
            haveStatus = true;
            continue;
        }
        int64_t pos = 0, size = 0;
        if (w.size() != 3 || !ParseNumber(w[0], pos) || !ParseNumber(w[1], size) || w[2].size() != 1)
            return at("expected \"position size status\", found \"" + std::string(line.substr(0, 60)) + "\"");
        const char c = w[2][0];
        MapState st;
        switch (c) {
            case '?': st = MapState::untried; break;
            case '+': st = MapState::good; break;
            case '-': st = MapState::bad; break;
            case '*': st = MapState::failed; break;  // not yet trimmed: bad sectors inside
            case '/': st = MapState::slow; break;    // what older maps of ours wrote for slow
            default: return at(std::string("unknown status '") + c + "'");
        }
        if (size <= 0) return at("a run of size 0");
        // Checked before the sum is formed, so that pos + size below cannot overflow.
        if (pos > INT64_MAX - size) return at("a run beyond any drive");
        if (nextPos >= 0 && pos != nextPos)
            return at(pos < nextPos ? "runs overlap or are out of order" : "a gap between runs");
        nextPos = pos + size;
        runs.push_back({pos, size, st});
    }
    if (!haveStatus) return "not a map file: no current-position line";
    if (runs.empty()) return "not a map file: no runs";
    const int64_t ss = d.sectorSize;
    const int64_t bytes = nextPos;
    if (d.known) {
        // The limit on lbaCount is tested before the product, which therefore cannot overflow. The
        // runs must end exactly where the drive does.
        if (d.lbaCount <= 0 || d.lbaCount > INT64_MAX / ss || bytes != d.lbaCount * ss)
            return "the runs cover " + std::to_string(bytes) + " bytes but the drive line says " +
                   std::to_string(d.lbaCount) + " sectors of " + std::to_string(ss) + " bytes";
        // Our drive line comes with our scan line: without it the range is unknown.
        if (!haveScan) return "the drive line has no scan line (the range scanned) with it";
        // endLba is inclusive, so it may be lbaCount - 1 at most. The start needs no test, as the
        // scan line was refused if it lay past the end.
        if (d.endLba >= d.lbaCount) return "the scanned range lies beyond the drive";
    } else {
        // Rounds up so that a partial last sector is counted: 1000 bytes in sectors of 512 make 2.
        d.lbaCount = (bytes + ss - 1) / ss;
        d.startLba = 0;
        d.endLba = d.lbaCount - 1;
    }
    m.reset(d.lbaCount);
    // To another tool '/' is a failed area not yet scraped; only our own
    // older maps meant a slow one by it.
    if (!d.known)
        for (Byte& r : runs)
            if (r.st == MapState::slow) r.st = MapState::failed;
    // Runs that do not fall on sector bounds take the sectors they touch; a
    // sector shared with a failed run stays failed.
    for (const bool failed : {false, true})
        for (const Byte& r : runs) {
            // With sectors of 512, a good run over bytes 0-999 takes sectors 0 and 1, and a failed
            // run over bytes 1000-1535 takes 1 and 2. The second pass marks the failed one, so
            // sector 1 ends as failed. Untried runs are skipped because reset already made
            // everything untried.
            const int64_t first = r.pos / ss, end = (r.pos + r.size + ss - 1) / ss;
            if (r.st != MapState::untried && IsFailed(r.st) == failed) m.mark(first, end - first, r.st);
        }
    return "";
}

std::string LoadMapFile(const std::string& path, ScanMap& m, MapDrive& d) {
    std::string bytes;
    bool whole = false;
    // A map that was not read whole is refused before parsing, since its runs would stop early.
    const std::string why = ReadRegularFile(path, 256u << 20, bytes, &whole);
    if (!why.empty()) return "cannot read the map " + path + ": " + why;
    if (!whole) return "the map " + path + " is damaged: larger than 256 MiB";
    const std::string bad = ParseMapFile(bytes, m, d);
    return bad.empty() ? "" : "the map " + path + " is damaged: " + bad;
}

std::string MapResumeMismatch(const MapDrive& map, const std::string& model, const std::string& serial,
                              int64_t lbaCount, uint32_t sectorSize) {
    // Tested first, as the other fields identify a drive only when a drive line was read. Model
    // and serial must then match exactly, and so must the sector count and size.
    if (!map.known) return "the map names no drive (it was not written by a scan of this program)";
    auto shown = [](const std::string& s) { return "\"" + s + "\""; };
    if (map.model != model || map.serial != serial)
        return "the map is of " + shown(map.model) + " serial " + shown(map.serial) + ", the drive is " +
               shown(model) + " serial " + shown(serial);
    if (map.lbaCount != lbaCount || map.sectorSize != sectorSize)
        return "the map is of a drive of " + std::to_string(map.lbaCount) + " sectors of " +
               std::to_string(map.sectorSize) + " bytes, the drive has " + std::to_string(lbaCount) +
               " of " + std::to_string(sectorSize);
    return "";
}

// ---------------------------------------------------------------- sidecar

BlockLine BlockLineOf(const BlockResult& r, int64_t timeUs) {
    // timeUs comes from the caller and not from r. MarkSlowBlock later judges by this value, so it
    // must be the one given to BlockMapState for both to agree.
    BlockLine b;
    b.lba = r.lba;
    b.sectors = r.sectors;
    b.timeUs = timeUs;
    b.timeClass = r.timeClass;
    b.status = r.status;
    b.mark = r.cellMark;
    return b;
}

// Uses the same slow test as BlockMapState on a stored line.
void MarkSlowBlock(ScanMap& m, const BlockLine& b, const MapDrive& d) {
    if (b.status != 0 || b.timeClass == 0) return;
    const bool slow = d.slowUs > 0 ? b.timeUs >= d.slowUs : b.timeClass >= d.slowClass;
    // The block is marked only if all its sectors are still good in the map. If one of 256 is now
    // failed, the count is 255 and the map's newer knowledge stays.
    if (slow && m.countIn(MapState::good, b.lba, b.lba + b.sectors - 1) == b.sectors)
        m.mark(b.lba, b.sectors, MapState::slow);
}

// The single space after each colon matters, because ParseBlockJson searches for the key together
// with it. Class 0 is written as null, and the line end lets ReadSidecar tell a finished line from
// a cut one.
std::string BlockJson(const BlockLine& b) {
    return "{\"lba\": " + std::to_string(b.lba) + ", \"sectors\": " + std::to_string(b.sectors) +
           ", \"time_us\": " + std::to_string(b.timeUs) +
           ", \"class\": " + (b.timeClass ? std::to_string(b.timeClass) : "null") +
           ", \"status\": " + std::to_string(b.status) + ", \"mark\": " + JsonString(std::string(1, b.mark)) +
           "}\n";
}

// Reads the flat form that BlockJson writes and is no general JSON parser; the order of the fields
// is free. b is changed only when everything has been accepted.
bool ParseBlockJson(std::string_view line, BlockLine& b) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (line.size() < 2 || line.front() != '{' || line.back() != '}') return false;
    auto field = [&](std::string_view key) -> std::string_view {
        const std::string k = "\"" + std::string(key) + "\": ";
        const size_t p = line.find(k);
        // An absent key gives an empty view, which ParseNumber refuses, so every numeric field is
        // required.
        if (p == std::string_view::npos) return {};
        size_t b0 = p + k.size(), e = b0;
        if (b0 < line.size() && line[b0] == '"') {
            // A string is returned with its quotes. A backslash skips two characters, so an
            // escaped quote does not end it.
            e = b0 + 1;
            while (e < line.size() && line[e] != '"') e += line[e] == '\\' ? 2 : 1;
            return e < line.size() ? line.substr(b0, e - b0 + 1) : std::string_view{};
        }
        while (e < line.size() && line[e] != ',' && line[e] != '}') ++e;
        return line.substr(b0, e - b0);
    };
    int64_t lba = 0, sectors = 0, us = 0, status = 0, cls = 0;
    const auto l = field("lba"), s = field("sectors"), t = field("time_us"), c = field("class"),
               st = field("status"), mk = field("mark");
    if (!ParseNumber(l, lba) || !ParseNumber(s, sectors) || !ParseNumber(t, us) || !ParseNumber(st, status) ||
        sectors <= 0 || sectors > 65535 || status > 0xFFFF)
        return false;
    // null leaves cls at 0, the class of a bad block; a written number must be 1 to 6.
    if (c != "null" && (!ParseNumber(c, cls) || cls < 1 || cls > 6)) return false;
    b.lba = lba;
    b.sectors = sectors;
    b.timeUs = us;
    b.timeClass = int(cls);
    b.status = int(status);
    b.mark = ' ';
    // With its quotes a plain mark is 3 characters long and an escaped quote or backslash 4. Any
    // other form leaves the mark blank without refusing the line.
    if (mk.size() == 3) b.mark = mk[1];
    else if (mk.size() == 4 && mk[1] == '\\') b.mark = mk[2];
    return true;
}

std::string SidecarPath(const std::string& mapPath) { return mapPath + ".jsonl"; }

// Hands each line to the callback as it is read, so blocks before a damaged line have already been
// delivered when the error is returned.
std::string ReadSidecar(const std::string& path, const std::function<void(const BlockLine&)>& each, bool& found) {
    found = false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // No sidecar is a normal case: an empty reason with found still false. Callers need found
        // to tell this from an empty file.
        if (errno == ENOENT) return "";
        return "cannot read " + path + ": " + std::strerror(errno);
    }
    // Tested before opening, because opening a FIFO for reading would wait for a writer.
    if (!S_ISREG(st.st_mode)) return path + " is not a regular file";
    std::ifstream in(path, std::ios::binary);
    if (!in) return "cannot read " + path + ": " + std::strerror(errno);
    found = true;
    std::string line;
    int64_t n = 0;
    while (std::getline(in, line)) {
        // Empty lines are counted too, so the number in the error is the real line in the file.
        ++n;
        if (line.empty()) continue;
        BlockLine b;
        // Parsing comes before the end-of-file test, so a last line that lacks only its line end
        // is still used.
        if (ParseBlockJson(line, b)) {
            each(b);
            continue;
        }
        // A last line without its line end was cut by a power loss during a
        // write: dropped (a resume rewrites the sidecar without it).
        if (in.eof()) break;
        // The scan's summary object closes a run; anything else is damage.
        if (line.rfind("{\"started\"", 0) == 0) continue;
        return path + " line " + std::to_string(n) + ": not a block object";
    }
    return "";
}

// Gives local time without a zone. The text takes 19 characters, which fit the buffer.
std::string MapTimeNow() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

}  // namespace tsn
