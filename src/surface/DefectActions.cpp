// The defect actions a bad block gets and the write patterns of a write
// scan. They run on the scan's worker, on the scan's own path and device
// handle, between two blocks; what they show goes through the sink like the
// blocks do.
#include <cstring>
#include <string>
#include <vector>

#include "device/Ata.h"
#include "protocol/Ata.h"
#include "surface/ScanEngine.h"

namespace tsn {

namespace {

constexpr uint32_t kDistortionPattern = 0x55AA55AA;

}  // namespace

int64_t FindPatternMismatch(const uint8_t* bytes, size_t size, uint32_t pattern) {
    const uint64_t wide = uint64_t(pattern) << 32 | pattern;
    const size_t words = size / 4;
    // Chunks of 64 bytes OR-reduced: the compiler turns the inner loop into
    // vector compares, and a clean block (the usual case) never branches.
    size_t i = 0;
    for (; i + 16 <= words; i += 16) {
        uint64_t diff = 0;
        for (size_t k = 0; k < 8; ++k) {
            uint64_t v;
            std::memcpy(&v, bytes + (i + 2 * k) * 4, 8);
            diff |= v ^ wide;
        }
        if (diff != 0) break;
    }
    for (; i < words; ++i) {
        uint32_t v;
        std::memcpy(&v, bytes + i * 4, 4);
        if (v != pattern) return static_cast<int64_t>(i);
    }
    return -1;
}

std::string DistortionText(uint32_t wordRead) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04X", wordRead & 0xFFFF);
    return std::string("Writen 55AAh, read ") + hex + "h";
}

bool ScanEngine::ext() { return taskFile_ ? taskFile_->capabilities().lba48 : caps_.lba48; }

int32_t ScanEngine::sectorBytes() const {
    // The ports move 512-byte sectors; the kernel's device its own size.
    if (taskFile_) return 512;
    const auto ss = static_cast<int32_t>(a_.ctx.sectorSize);
    return ss >= 512 && ss <= 65536 ? ss : 512;
}

bool ScanEngine::breakLoops() const { return a_.ctx.BreakFlag && a_.ctx.EnableBreakLoops; }

uint8_t* ScanEngine::scratch() {
    if (!scratch_) scratch_ = std::make_unique<SectorScratchBlock>();
    return scratch_->bytes.data();
}

AtaResult ScanEngine::run(const AtaCommand& c) {
    // The blocks on the ports are traced by the scan itself; the actions'
    // commands are ordinary ones.
    if (a_.ataTrace && taskFile_) {
        TracingPath traced(*path_, a_.ataTrace);
        return traced.execute(c);
    }
    return path().execute(c);
}

AtaResult ScanEngine::sector(uint8_t command, int64_t lba, void* data) {
    const bool e = ext();
    if (!e && !FitsLba28(lba)) {
        AtaResult r;
        r.code = 0x48;  // beyond 28-bit addressing: never sent
        return r;
    }
    const uint32_t bytes = data ? uint32_t(sectorBytes()) : 0;
    return run(LbaCommand(command, lba, 1, e, data, bytes));
}

bool ScanEngine::writeCompareBlock(AtaPath& path, uint32_t sectors, AtaResult& res) {
    const size_t bytes = size_t(sectors) * size_t(sectorBytes());
    if (!pattern_) pattern_ = std::make_unique<VerifyScratch>();
    auto& p = pattern_->bytes;
    // Filled anew whenever it is not what it should be: a layer below that
    // changes the data on its way to the disk may change the writer's buffer
    // in place, and the next block must still be written with 55AAh.
    if (FindPatternMismatch(p.data(), std::min(bytes, p.size()), kDistortionPattern) >= 0)
        for (size_t i = 0; i < p.size(); i += 4) std::memcpy(&p[i], &kDistortionPattern, 4);
    const bool e = caps_.lba48;
    const auto size = static_cast<uint32_t>(p.size());
    res = path.execute(LbaCommand(ata::kWriteSectors, s_.curLba, sectors, e, p.data(), size));
    if (!res.ok()) return true;
    const uint64_t writeTicks = res.ticks;
    auto& buffer = a_.buf->ApiBlockBuffer;
    blockDirty_ = true;
    res = path.execute(LbaCommand(ata::kReadSectors, s_.curLba, sectors, e, buffer.data(),
                                  uint32_t(buffer.size())));
    res.ticks += writeTicks;
    if (!res.ok()) return true;
    const int64_t at = FindPatternMismatch(buffer.data(), std::min(bytes, buffer.size()),
                                           kDistortionPattern);
    if (at < 0) return true;
    uint32_t word;
    std::memcpy(&word, buffer.data() + at * 4, 4);
    s_.blockStatus = 0x81;
    s_.distortionText = DistortionText(word);
    return false;
}

bool ScanEngine::longWriteBlock() {
    // The sector as read, then the same 512 bytes with the 8 ECC bytes the
    // drive itself gives for them: the sector is rewritten as it stands. Zero
    // bytes in place of the ECC would make a drive that takes them as ECC
    // turn every readable sector it rewrites unreadable.
    uint8_t* data = scratch();
    uint8_t* raw = data + 1024;
    longStatus_ = 0;
    // A failed step ends the block with its error code.
    auto failed = [&](const AtaResult& r) {
        if (r.ok()) return false;
        if (r.timedOut) AtaPulseSoftReset(a_);
        longStatus_ = r.code ? r.code : ata::kErrAbrt;
        return true;
    };
    for (int n = 1; n <= s_.blockSize; ++n) {
        const int64_t lba = s_.curLba + n - 1;
        sink_.onSector(n, lba);
        if (breakLoops()) return false;
        std::memset(data, 0, 512);
        if (!FitsLba28(lba)) {
            longStatus_ = 0x48;  // WRITE LONG has no 48-bit form
            break;
        }
        if (failed(run(LbaCommand(ata::kReadSectors, lba, 1, false, data, 512)))) break;
        if (failed(run(LongCommand(ata::kReadLong, lba, raw)))) break;
        if (std::memcmp(raw, data, 512) != 0) {
            // The drive corrected what it read: its raw bytes are not the
            // sector's data. An ordinary write gives it data and ECC anew.
            if (failed(run(LbaCommand(ata::kWriteSectors, lba, 1, false, data, 512)))) break;
            continue;
        }
        if (failed(run(LongCommand(ata::kWriteLong, lba, raw)))) break;
    }
    return true;
}

bool ScanEngine::analyseBadBlock() {
    const int64_t first = s_.curLba;
    const uint64_t per100us = std::max<uint32_t>(a_.ctx.ticksPer100us, 1);
    uint8_t* data = scratch();
    for (int i = 0; i < s_.blockSize; ++i) {
        const int64_t lba = first + i;
        sink_.onSector(i, lba);
        if (breakLoops()) return true;
        // t in 100-us steps, -1 for a drive that stayed busy.
        int32_t t = AtaWaitBusyClear(a_);
        uint16_t status = 0;
        bool report = t == -1;
        if (!report) {
            const AtaResult r = sector(ata::kReadSectors, lba, data);
            t = r.timedOut ? -1 : static_cast<int32_t>(std::min<uint64_t>(r.ticks / per100us, INT32_MAX));
            if (r.timedOut || (!r.ok() && !r.reached)) AtaPulseSoftReset(a_);
            status = r.timedOut ? 0 : r.code;
            report = t == -1 || status != 0 || (s_.timeoutMs > 0 && t > s_.timeoutMs / 2);
        }
        if (!report) continue;
        std::string text = "Sector " + std::to_string(lba) + ": ";
        if (status != 0) {
            text += ErrorRegisterText(status);
        } else if (t == -1) {
            text += "timeout -1 ms";
        } else {
            // The count is in 100-us steps; the line says milliseconds.
            text += "timeout " + std::to_string(t / 10) + "." + std::to_string(t % 10) + " ms";
        }
        sink_.onLog(text, false, LogAlert);
        AtaWaitBusyClear(a_);
        s_.cellMark = 'N';
        ++s_.errorCount;
        // A forward scan goes on with the sector after the reported one.
        s_.curLba = s_.curLba + i + 1 - s_.blockSize;
        if (a_.ctx.settlePauses) a_.clock->sleepMs(700);
        AtaWaitBusyClear(a_);
        return true;
    }
    return true;
}

bool ScanEngine::remapBadSector() {
    const int64_t first = s_.curLba;
    uint8_t* data = scratch();
    const auto size = static_cast<size_t>(sectorBytes());
    for (int i = 0; i < s_.blockSize; ++i) {
        const int64_t lba = first + i;
        sink_.onSector(i, lba);
        if (breakLoops()) return true;
        const AtaResult r = sector(ata::kReadSectors, lba, data);
        if (r.ok()) continue;
        if (r.timedOut && taskFile_) AtaPulseSoftReset(a_);
        const std::string head = "LBA " + std::to_string(lba) + " try REMA";
        sink_.onLog(head + "R...", true, LogPlain);
        s_.cellMark = 'R';
        FillRemapPattern(data, size);
        const AtaResult w = sector(ata::kWriteSectors, lba, data);
        if (w.ok()) {
            sink_.onLog(head + "P... complete", true, LogOk);
            sink_.onLog("Sector " + std::to_string(lba) + " written (" + std::to_string(size) + " bytes)",
                        false, LogInfo);
        } else
            sink_.onLog(head + "P... Error", true, LogAlert);
        s_.curLba = s_.curLba + i + 1 - s_.blockSize;
        return true;
    }
    return true;
}

void ScanEngine::narrowFailedBlock(BlockResult& r) {
    // The scan's own command, one sector at a time: a read scan reads, a
    // verify scan verifies. Tried once; a Break All leaves the block failed whole.
    const bool read = s_.mode == ScanMode::Read;
    uint8_t* data = read ? scratch() : nullptr;
    std::vector<int64_t> bad;
    for (int i = 0; i < r.sectors; ++i) {
        const int64_t lba = r.lba + i;
        sink_.onSector(i + 1, lba);
        if (breakLoops() || a_.ctx.BreakFlag) return;
        const AtaResult res = sector(read ? ata::kReadSectors : ata::kReadVerifySectors, lba, data);
        if (res.ok()) continue;
        if (res.timedOut && taskFile_) AtaPulseSoftReset(a_);
        bad.push_back(lba);
    }
    sink_.onLog("Block " + std::to_string(r.lba) + ": " + std::to_string(bad.size()) + " of " +
                    std::to_string(r.sectors) + " sectors bad when read one by one",
                false, bad.empty() ? LogInfo : LogAlert);
    r.narrowed = true;
    r.badSectors = std::move(bad);
}

void ScanEngine::eraseBlock() {
    const int64_t first = s_.curLba;
    const int n = s_.blockSize;
    const std::string range = std::to_string(n) + " sectors";
    const std::string span =
        "(" + std::to_string(first) + ".." + std::to_string(first + n - 1) + ")...";
    const std::string head = "Block " + std::to_string(first) + " try Erase " + range;
    sink_.onLog(head + " " + span, true, LogAlert);
    uint8_t* data = scratch();
    const auto size = static_cast<size_t>(sectorBytes());
    // A sector whose write failed still holds its old data, however well
    // the block verifies afterwards.
    bool allWritten = true;
    // The sectors that took their zeros, one line per run of them, after
    // the block's own line (which replaces its "try" line).
    std::vector<std::string> writes;
    int64_t runFrom = -1, runTo = -1;
    auto logRun = [&] {
        if (runFrom < 0) return;
        const std::string bytes = std::to_string(uint64_t(runTo - runFrom + 1) * size) + " bytes";
        writes.push_back(runFrom == runTo ? "Sector " + std::to_string(runFrom) + " written (" + bytes + ")"
                                          : "Sectors " + std::to_string(runFrom) + ".." +
                                                std::to_string(runTo) + " written (" + bytes + ")");
        runFrom = -1;
    };
    auto logWrites = [&] {
        for (const std::string& w : writes) sink_.onLog(w, false, LogInfo);
    };
    for (int i = 0; i < n; ++i) {
        const int64_t lba = first + i;
        sink_.onSector(i, lba);
        if (breakLoops()) {
            logRun();
            logWrites();
            return;
        }
        std::memset(data, 0, size);
        const AtaResult w = sector(ata::kWriteSectors, lba, data);
        if (w.timedOut && taskFile_) AtaPulseSoftReset(a_);
        if (w.ok()) {
            if (runFrom < 0) runFrom = lba;
            runTo = lba;
        } else {
            allWritten = false;
            logRun();
        }
        s_.cellMark = 'W';
    }
    logRun();
    const bool e = ext();
    AtaResult v;
    if (allWritten && (e || FitsLba28(first + n - 1)))
        v = run(LbaCommand(ata::kReadVerifySectors, first, uint32_t(n), e));
    if (allWritten && v.ok()) {
        sink_.onLog(head + span + " complete", true, LogInfo);
    } else {
        if (v.timedOut && taskFile_) AtaPulseSoftReset(a_);
        s_.cellMark = 'x';
        sink_.onLog(head + span + " Fail", true, LogAlert);
    }
    logWrites();
}

}  // namespace tsn
