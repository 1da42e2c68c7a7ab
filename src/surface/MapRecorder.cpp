/*
 * Keeps two files per scan in step: a map of sector states, held in memory and rewritten whole,
 * and a sidecar that grows by one object per block. create() or resume() comes first and opens the
 * sidecar; block() then marks the map and buffers text in pending_. save() flushes that buffer
 * before it writes the map, and close() is a last save that also gives up the descriptor. Write
 * errors come back as text, with an empty string for success.
 */
#include "surface/MapRecorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "shell/IniFile.h"
#include "surface/ScanEngine.h"

namespace tsn {

MapRecorder::~MapRecorder() {
    if (fd_ >= 0) ::close(fd_);
}

std::string MapRecorder::create(const std::string& path, const MapDrive& d, const std::string& commandLine) {
    path_ = path;
    sidecar_ = SidecarPath(path);
    commandLine_ = commandLine;
    d_ = d;
    d_.known = true;
    if (d_.startTime.empty()) d_.startTime = MapTimeNow();
    map_.reset(d_.lbaCount);
    if (std::string why = openSidecar(false); !why.empty()) return why;
    // The map exists from the start: a scan that cannot write it does not run.
    return save(d_.startLba, false);
}

std::string MapRecorder::resume(const std::string& path, const std::string& model, const std::string& serial,
                                int64_t lbaCount, uint32_t sectorSize, const std::string& commandLine) {
    path_ = path;
    sidecar_ = SidecarPath(path);
    commandLine_ = commandLine;
    if (std::string why = LoadMapFile(path, map_, d_); !why.empty()) return why;
    // The drive is checked before openSidecar(), so a map of another drive is refused with its
    // sidecar still untouched.
    if (std::string why = MapResumeMismatch(d_, model, serial, lbaCount, sectorSize); !why.empty())
        return "cannot resume " + path + ": " + why;
    return openSidecar(true);
}

std::vector<MapRun> MapRecorder::remaining() const {
    return map_.runsOf(MapState::untried, d_.startLba, d_.endLba);
}

std::string MapRecorder::openSidecar(bool keepDone) {
    // Neither file may replace a device, a FIFO or a folder of that name.
    for (const std::string& p : {path_, sidecar_})
        if (std::string why = ReplaceableFileProblem(p); !why.empty()) return "cannot write " + p + ": " + why;
    if (keepDone) {
        // Objects of blocks the map does not count as done (a run killed
        // between two writes of the map) are dropped: those blocks are
        // scanned again and bring their own.
        std::string kept;
        bool found = false;
        const std::string why = ReadSidecar(
            sidecar_,
            [&](const BlockLine& b) {
                const int64_t last = b.lba + b.sectors - 1;
                const auto open = map_.runsOf(MapState::untried, b.lba, last);
                if (!open.empty()) return;
                kept += BlockJson(b);
                MarkSlowBlock(map_, b, d_);
            },
            found);
        if (!why.empty()) return "cannot resume " + path_ + ": the sidecar " + why;
        if (found) {
            // The rewrite comes before the open below, so the descriptor refers to the file as
            // rewritten.
            if (std::string w = WriteFileAtomically(sidecar_, kept); !w.empty()) return w;
        }
    }
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (keepDone ? O_APPEND : O_TRUNC);
    fd_ = ::open(sidecar_.c_str(), flags, 0644);
    if (fd_ < 0) return "cannot write " + sidecar_ + ": " + std::strerror(errno);
    if (keepDone) ::lseek(fd_, 0, SEEK_END);
    return "";
}

void MapRecorder::block(const BlockResult& r, int64_t timeUs) {
    const MapState st = BlockMapState(r, timeUs, d_);
    // Take a block at 1000 of 256 sectors whose only bad sector is 1010: 1000-1255 is marked good,
    // then 1010 bad. The order matters, as the wide mark would wipe out the single one. A failed
    // block that was not narrowed is marked failed as a whole.
    if (st == MapState::failed && r.narrowed) {
        // Read one by one: the map names the bad sectors alone.
        map_.mark(r.lba, r.sectors, MapState::good);
        for (const int64_t lba : r.badSectors) map_.mark(lba, 1, MapState::bad);
    } else {
        map_.mark(r.lba, r.sectors, st);
    }
    pending_ += BlockJson(BlockLineOf(r, timeUs));
    // Text is written out once 1,048,576 bytes are waiting. block() returns nothing, so the first
    // error is parked in failed_ for save() to report.
    if (pending_.size() >= (1u << 20)) {
        if (std::string why = flush(); !why.empty() && failed_.empty()) failed_ = why;
    }
}

std::string MapRecorder::flush() {
    size_t done = 0;
    while (fd_ >= 0 && done < pending_.size()) {
        const ssize_t n = ::write(fd_, pending_.data() + done, pending_.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const std::string why = "cannot write " + sidecar_ + ": " + std::strerror(n < 0 ? errno : EIO);
            // What was already written leaves the buffer, so a later flush() goes on from there
            // and repeats no bytes.
            pending_.erase(0, done);
            return why;
        }
        done += size_t(n);
    }
    pending_.clear();
    return "";
}

std::string MapRecorder::saveIfDue(int64_t currentLba, std::chrono::seconds every) {
    if (std::chrono::steady_clock::now() - lastSave_ < every) return "";
    return save(currentLba, false);
}

std::string MapRecorder::save(int64_t currentLba, bool finished) {
    // Stamped before the attempt, so after a failure saveIfDue() waits the full interval again.
    lastSave_ = std::chrono::steady_clock::now();
    // The sidecar first: it may hold more than the map, never less.
    std::string why = flush();
    if (why.empty() && fd_ >= 0) ::fdatasync(fd_);
    MapFileInfo info;
    info.creator = creator;
    info.commandLine = commandLine_;
    info.now = MapTimeNow();
    info.currentLba = currentLba;
    info.finished = finished;
    const std::string w = WriteFileAtomically(path_, MapFileText(map_, d_, info));
    // The first reason wins: this flush, then this map write, then an earlier failure from
    // block().
    if (why.empty()) why = w;
    if (why.empty()) why = failed_;
    return why;
}

std::string MapRecorder::close(int64_t currentLba, bool finished, const std::string& summaryLine) {
    // Queued behind the last block objects, so the flush in save() writes the summary after them.
    pending_ += summaryLine;
    const std::string why = save(currentLba, finished);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return why;
}

}  // namespace tsn
