#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tsn {

struct BlockResult;

// What a stretch of the drive came to, by the status characters of the
// rescue tools' map files, so that those tools read our maps as they are:
// `bad` is a sector that failed when read alone, `failed` a failed block
// whose sectors were not tried one by one. `slow` is read and slow; it lives
// in memory and in the sidecar, and the file says '+' (to the rescue tools
// '/' is a failed area). Older maps that have '/' read as slow.
enum class MapState : char { untried = '?', good = '+', bad = '-', failed = '*', slow = '/' };
constexpr bool IsFailed(MapState s) { return s == MapState::bad || s == MapState::failed; }
constexpr bool IsRead(MapState s) { return s == MapState::good || s == MapState::slow; }

struct MapRun {
    int64_t lba = 0;
    int64_t sectors = 0;
    MapState state = MapState::untried;
    bool operator==(const MapRun&) const = default;
};

// Which drive and which scan a map belongs to. Kept in comment lines, which
// other readers of the format skip.
struct MapDrive {
    bool known = false;  // the file had our drive line
    std::string model, serial;
    int64_t lbaCount = 0;
    uint32_t sectorSize = 512;
    int64_t startLba = 0, endLba = -1;  // the range scanned, inclusive
    uint32_t blockSize = 256;
    std::string mode = "verify";
    // A good block is slow from this time on (microseconds), or, with 0,
    // from this time class on.
    int64_t slowUs = 0;
    int slowClass = 5;
    std::string startTime;  // of the first run, "YYYY-MM-DD hh:mm:ss"
};

// The states of a whole drive as runs of sectors. Marking is O(log runs);
// a scan in order keeps appending to the run before it.
class ScanMap {
public:
    void reset(int64_t lbaCount);  // all untried
    int64_t lbaCount() const { return lbaCount_; }
    void mark(int64_t lba, int64_t sectors, MapState st);
    std::vector<MapRun> runs() const;
    // The runs of one state that overlap first..last, cut to it.
    std::vector<MapRun> runsOf(MapState st, int64_t first, int64_t last) const;
    MapState at(int64_t lba) const;
    int64_t count(MapState st) const;
    // Sectors bad or in failed blocks.
    int64_t countFailed() const { return count(MapState::bad) + count(MapState::failed); }
    // Sectors of this state within first..last.
    int64_t countIn(MapState st, int64_t first, int64_t last) const;

private:
    struct Run {
        int64_t end;  // exclusive
        MapState state;
    };
    std::map<int64_t, Run> runs_;
    int64_t lbaCount_ = 0;
};

// The state a block of the scan gives its sectors (a failed block: failed).
MapState BlockMapState(const BlockResult& r, int64_t timeUs, const MapDrive& d);

// The map file: a comment header, the current-position line, then one
// "pos size status" line per run, positions and sizes in bytes, hexadecimal.
struct MapFileInfo {
    std::string commandLine;
    std::string now;        // "YYYY-MM-DD hh:mm:ss"
    int64_t currentLba = 0;
    bool finished = false;
    std::string creator = "tessaron";  // the program that writes the map
};
std::string MapFileText(const ScanMap& m, const MapDrive& d, const MapFileInfo& info);
// Empty on success, else what is wrong and on which line. A map without our
// drive line (another tool's) is read too; `d.known` is then false and its
// size comes from its runs.
std::string ParseMapFile(std::string_view text, ScanMap& m, MapDrive& d);
// The file read (at most 256 MiB, a regular file) and parsed.
std::string LoadMapFile(const std::string& path, ScanMap& m, MapDrive& d);
// Why this map cannot be resumed on the drive (empty: it can).
std::string MapResumeMismatch(const MapDrive& map, const std::string& model, const std::string& serial,
                              int64_t lbaCount, uint32_t sectorSize);

// One block of the scan as the block objects of "scan --json" and the map's
// sidecar give it.
struct BlockLine {
    int64_t lba = 0;
    int64_t sectors = 0;
    int64_t timeUs = 0;
    int timeClass = 0;  // 0: bad (null)
    int status = 0;
    char mark = ' ';
};
BlockLine BlockLineOf(const BlockResult& r, int64_t timeUs);
// The file says '+' for a slow block: its sidecar object marks it slow
// again (by d's threshold) where the map says it read.
void MarkSlowBlock(ScanMap& m, const BlockLine& b, const MapDrive& d);
std::string BlockJson(const BlockLine& b);  // with the newline
// A block object; false for any other line (the summary object included).
bool ParseBlockJson(std::string_view line, BlockLine& b);
// The sidecar of a map file: the block objects of its scans, one a line.
std::string SidecarPath(const std::string& mapPath);
// Reads the sidecar's block objects in order. Empty on success (a missing
// file included: `found` is then false), else what is wrong.
std::string ReadSidecar(const std::string& path, const std::function<void(const BlockLine&)>& each,
                        bool& found);

// "YYYY-MM-DD hh:mm:ss" local time, now.
std::string MapTimeNow();

}  // namespace tsn
