/*
 * Compares two saved surface maps of equally sized drives and reports what became bad, slower or
 * readable again. CompareMaps loads both maps, walks their run lists together for the state
 * changes, then looks for slowdowns by the time classes of the sidecars, or by the good and slow
 * states when either sidecar is absent. It returns an empty string on success and otherwise the
 * reason, with the result only partly filled. ComparisonText and ComparisonJson render the filled
 * result and compute nothing new.
 */
#include "surface/MapCompare.h"

#include <algorithm>

#include "shell/Format.h"

namespace tsn {

namespace {

struct ClassRow {
    int64_t lba;
    int64_t sectors;
    int cls;
};

// The sidecar's good blocks by LBA; a block scanned again keeps its last time.
std::string LoadClasses(const std::string& mapPath, std::vector<ClassRow>& rows, bool& found) {
    std::vector<ClassRow> all;
    const std::string why =
        ReadSidecar(SidecarPath(mapPath), [&](const BlockLine& b) { all.push_back({b.lba, b.sectors, b.timeClass}); },
                    found);
    if (!why.empty()) return why;
    // The sort must be stable: rows with the same LBA stay in the sidecar's order, so the loop
    // below, which overwrites the previous row, ends with the latest one.
    std::stable_sort(all.begin(), all.end(), [](const ClassRow& a, const ClassRow& b) { return a.lba < b.lba; });
    rows.clear();
    for (const ClassRow& r : all) {
        if (!rows.empty() && rows.back().lba == r.lba) rows.back() = r;
        else rows.push_back(r);
    }
    return "";
}

bool Readable(MapState s) { return IsRead(s); }

// Counts n sectors into total and records the change, extending the last range when it ends right
// at lba with the same two states. With 100..149 in the list, adding 150..199 of the same kind
// leaves one range of 100 sectors. Calls must come in ascending LBA order for neighbours to merge.
// The classes stay 0, as these changes come from states alone.
void Add(std::vector<MapChange>& list, int64_t& total, int64_t lba, int64_t n, MapState from, MapState to) {
    total += n;
    if (!list.empty()) {
        MapChange& l = list.back();
        if (l.lba + l.sectors == lba && l.from == from && l.to == to) {
            l.sectors += n;
            return;
        }
    }
    list.push_back({lba, n, 0, 0, from, to});
}

// The end is inclusive: 8 sectors from 100 give "LBA 100-107".
std::string Range(int64_t lba, int64_t n) {
    return n == 1 ? "LBA " + std::to_string(lba)
                  : "LBA " + std::to_string(lba) + "-" + std::to_string(lba + n - 1);
}

// "1 range", "3 ranges".
std::string Count(size_t n, const char* what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

std::string DriveText(const MapDrive& d) {
    if (!d.known) return "no drive named";
    return d.model + " serial " + d.serial + (d.startTime.empty() ? "" : ", started " + d.startTime);
}

// bad and failed share one word, so reports do not tell them apart; a state not listed here reads
// as "untried".
const char* StateName(MapState s) {
    switch (s) {
        case MapState::good: return "good";
        case MapState::slow: return "slow";
        case MapState::bad:
        case MapState::failed: return "bad";
        default: return "untried";
    }
}

}  // namespace

std::string CompareMaps(const std::string& oldPath, const std::string& newPath, MapComparison& c) {
    // Clears what an earlier comparison left, since the lists and totals below are only added to.
    c = MapComparison{};
    c.oldPath = oldPath;
    c.newPath = newPath;
    ScanMap a, b;
    if (std::string why = LoadMapFile(oldPath, a, c.oldDrive); !why.empty()) return why;
    if (std::string why = LoadMapFile(newPath, b, c.newDrive); !why.empty()) return why;
    const MapDrive &da = c.oldDrive, &db = c.newDrive;
    // Sector size and sector count must both match, because everything below compares the maps by
    // LBA.
    if (a.lbaCount() * da.sectorSize != b.lbaCount() * db.sectorSize || da.sectorSize != db.sectorSize)
        return "the maps are of drives of different sizes (" + std::to_string(a.lbaCount()) + " and " +
               std::to_string(b.lbaCount()) + " sectors of " + std::to_string(da.sectorSize) + " and " +
               std::to_string(db.sectorSize) + " bytes)";
    // Different drives only earn a warning and the comparison goes on; a map that names no drive
    // raises none.
    if (da.known && db.known && (da.model != db.model || da.serial != db.serial))
        c.warning = "the maps name different drives: \"" + da.model + "\" serial \"" + da.serial + "\" and \"" +
                    db.model + "\" serial \"" + db.serial + "\"";

    // Both run lists walked side by side.
    const auto ra = a.runs(), rb = b.runs();
    size_t i = 0, j = 0;
    // The walk takes pieces that end where either run ends, so each piece has one state per map.
    // Old run 0..99 against new runs 0..59 and 60..99 gives the pieces 0..59 and 60..99. Since pos
    // starts at 0 and moves from end to end, both lists must start at LBA 0 and have no gaps.
    int64_t pos = 0;
    while (i < ra.size() && j < rb.size()) {
        const int64_t endA = ra[i].lba + ra[i].sectors, endB = rb[j].lba + rb[j].sectors;
        const int64_t end = std::min(endA, endB);
        const MapState from = ra[i].state, to = rb[j].state;
        // Only a change between readable and failed counts; a piece that is neither on one side is
        // passed over.
        if (Readable(from) && IsFailed(to)) Add(c.becameBad, c.badSectors, pos, end - pos, from, to);
        else if (IsFailed(from) && Readable(to)) Add(c.recovered, c.recoveredSectors, pos, end - pos, from, to);
        pos = end;
        // When both runs end together both indexes move; moving just one would leave a run that is
        // already used up.
        if (endA == end) ++i;
        if (endB == end) ++j;
    }

    std::vector<ClassRow> ca, cb;
    bool fa = false, fb = false;
    if (std::string why = LoadClasses(oldPath, ca, fa); !why.empty()) return why;
    if (std::string why = LoadClasses(newPath, cb, fb); !why.empty()) return why;
    // Classes can be compared only when both sidecars were found; one alone is not enough.
    c.byClass = fa && fb;
    if (c.byClass) {
        // Blocks of the same place and size that both read: a class up or more.
        size_t k = 0;
        // Both lists are sorted with one row per LBA, so k only moves forward and the pass is
        // linear.
        for (const ClassRow& n : cb) {
            while (k < ca.size() && ca[k].lba < n.lba) ++k;
            if (k >= ca.size()) break;
            const ClassRow& o = ca[k];
            // A block of another size is skipped, as its time is not comparable, and so is class 0
            // on either side. Class 2 to 3 counts as slower; 3 to 2 or 3 to 3 does not.
            if (o.lba != n.lba || o.sectors != n.sectors || o.cls == 0 || n.cls == 0 || n.cls <= o.cls) continue;
            // Pushed directly and not through Add, so neighbouring blocks stay separate entries
            // with their own classes. The states are those of the block's first sector.
            c.slower.push_back({n.lba, n.sectors, o.cls, n.cls, a.at(n.lba), b.at(n.lba)});
            c.slowerSectors += n.sectors;
        }
    } else {
        // Without the times, slower is good turned slow.
        for (size_t x = 0, y = 0; x < ra.size() && y < rb.size();) {
            const int64_t endA = ra[x].lba + ra[x].sectors, endB = rb[y].lba + rb[y].sectors;
            const int64_t lo = std::max(ra[x].lba, rb[y].lba), hi = std::min(endA, endB);
            if (lo < hi && ra[x].state == MapState::good && rb[y].state == MapState::slow)
                Add(c.slower, c.slowerSectors, lo, hi - lo, MapState::good, MapState::slow);
            // On equal ends only x moves. The next pair then has no overlap, lo < hi fails, and y
            // catches up.
            if (endA <= endB) ++x;
            else ++y;
        }
    }
    return "";
}

std::string ComparisonText(const MapComparison& c) {
    std::string t;
    t += "Old: " + c.oldPath + " (" + DriveText(c.oldDrive) + ")\n";
    t += "New: " + c.newPath + " (" + DriveText(c.newDrive) + ")\n";
    if (!c.warning.empty()) t += "Warning: " + c.warning + "\n";
    t += "\nBecame bad: " + Count(size_t(c.badSectors), "sector") + " in " + Count(c.becameBad.size(), "range") + "\n";
    for (const MapChange& m : c.becameBad)
        t += "  " + Range(m.lba, m.sectors) + " (" + StateName(m.from) + " before)\n";
    // The unit follows how the list was built: single blocks with classes, merged ranges without.
    t += "Slower by a class or more: " + Count(size_t(c.slowerSectors), "sector") + " in " +
         (c.byClass ? Count(c.slower.size(), "block") + "\n"
                    : Count(c.slower.size(), "range") + " (good turned slow; no sidecars)\n");
    for (const MapChange& m : c.slower)
        t += "  " + Range(m.lba, m.sectors) +
             (c.byClass ? " class " + std::to_string(m.fromClass) + " -> " + std::to_string(m.toClass) : std::string()) +
             "\n";
    t += "Recovered: " + Count(size_t(c.recoveredSectors), "sector") + " in " + Count(c.recovered.size(), "range") + "\n";
    for (const MapChange& m : c.recovered) t += "  " + Range(m.lba, m.sectors) + " (" + StateName(m.to) + " now)\n";
    t += "\nTotals: " + std::to_string(c.badSectors) + " sectors became bad, " + std::to_string(c.slowerSectors) +
         " sectors slower, " + std::to_string(c.recoveredSectors) + " sectors recovered\n";
    return t;
}

// Builds one JSON object ending in a newline. "ok" is always true here, so it suits only a
// comparison for which CompareMaps returned an empty string. An unnamed drive and an absent
// warning become null, not empty strings.
std::string ComparisonJson(const MapComparison& c) {
    auto list = [&](const std::vector<MapChange>& v, bool classes) {
        std::string s = "[";
        for (size_t k = 0; k < v.size(); ++k) {
            const MapChange& m = v[k];
            s += std::string(k ? ", " : "") + "{\"lba\": " + std::to_string(m.lba) +
                 ", \"sectors\": " + std::to_string(m.sectors) + ", \"from\": " + JsonString(StateName(m.from)) +
                 ", \"to\": " + JsonString(StateName(m.to));
            // Only the slower list can carry classes, and only when by_class is true; elsewhere
            // they would all be 0.
            if (classes)
                s += ", \"from_class\": " + std::to_string(m.fromClass) + ", \"to_class\": " + std::to_string(m.toClass);
            s += "}";
        }
        return s + "]";
    };
    auto drive = [&](const MapDrive& d) {
        return "{\"model\": " + (d.known ? JsonString(d.model) : "null") +
               ", \"serial\": " + (d.known ? JsonString(d.serial) : "null") +
               ", \"sectors\": " + std::to_string(d.lbaCount) + "}";
    };
    return "{\"ok\": true, \"old\": " + JsonString(c.oldPath) + ", \"new\": " + JsonString(c.newPath) +
           ", \"old_drive\": " + drive(c.oldDrive) + ", \"new_drive\": " + drive(c.newDrive) +
           ", \"warning\": " + (c.warning.empty() ? "null" : JsonString(c.warning)) +
           ", \"by_class\": " + (c.byClass ? "true" : "false") + ", \"became_bad\": " + list(c.becameBad, false) +
           ", \"slower\": " + list(c.slower, c.byClass) + ", \"recovered\": " + list(c.recovered, false) +
           ", \"totals\": {\"bad_sectors\": " + std::to_string(c.badSectors) +
           ", \"slower_sectors\": " + std::to_string(c.slowerSectors) +
           ", \"recovered_sectors\": " + std::to_string(c.recoveredSectors) + "}}\n";
}

}  // namespace tsn
