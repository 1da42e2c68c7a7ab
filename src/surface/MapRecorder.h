#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "surface/ScanMap.h"

namespace tsn {

struct BlockResult;

// Keeps the map file and its sidecar of one scan: every block marks its
// sectors and adds its object to the sidecar; the map is written whole and
// atomically now and then and at the end, so that an interrupted scan leaves
// a map that says what was done.
class MapRecorder {
public:
    MapRecorder() = default;
    ~MapRecorder();
    MapRecorder(const MapRecorder&) = delete;
    MapRecorder& operator=(const MapRecorder&) = delete;

    // A new map of the drive `d` (its identity, range, block size and slow
    // threshold set) at `path`; the sidecar starts empty. Empty on success.
    std::string create(const std::string& path, const MapDrive& d, const std::string& commandLine);
    // The map at `path` continued: it must be of this drive (model, serial,
    // size). Its range, block size, mode and threshold are the scan's; what
    // is still untried there is remaining(). The sidecar keeps the objects
    // of blocks the map says are done.
    std::string resume(const std::string& path, const std::string& model, const std::string& serial,
                       int64_t lbaCount, uint32_t sectorSize, const std::string& commandLine);

    const std::string& path() const { return path_; }
    const MapDrive& drive() const { return d_; }
    const ScanMap& map() const { return map_; }
    // The untried runs of the range.
    std::vector<MapRun> remaining() const;
    // Where the map's first runs lie when read back in block order: the old
    // blocks, for a display that shows them before the scan goes on.
    const std::string& sidecarPath() const { return sidecar_; }

    void block(const BlockResult& r, int64_t timeUs);
    // Writes the map (and flushes the sidecar) when the last write is
    // `every` ago. Empty, or why the write failed.
    std::string saveIfDue(int64_t currentLba, std::chrono::seconds every = std::chrono::seconds(30));
    std::string save(int64_t currentLba, bool finished);
    // The last write; the sidecar gets the summary line (may be empty).
    std::string close(int64_t currentLba, bool finished, const std::string& summaryLine);
    bool isOpen() const { return fd_ >= 0; }
    std::string creator = "tessaron";  // named in the map's first line

private:
    std::string openSidecar(bool keepDone);
    std::string flush();

    std::string path_, sidecar_, commandLine_;
    ScanMap map_;
    MapDrive d_;
    int fd_ = -1;
    std::string pending_;
    std::chrono::steady_clock::time_point lastSave_{};
    std::string failed_;  // the first write that failed, said once
};

}  // namespace tsn
