/*
 * Serves a SCSI device's block transfers from a sparse map of chunks in memory. Reads and writes
 * split a request at chunk borders and hold the mutex throughout, so handles sharing the media
 * never see another's transfer half done.
 */
#include "lab/NonAtaDevice.h"

#include <algorithm>
#include <cstring>

namespace tsn::lab {

void FlashMedia::read(int64_t lba, int64_t count, uint8_t* dst) const {
    std::lock_guard lock(mutex_);
    while (count > 0) {
        const int64_t index = lba / kChunkSectors;
        const int64_t within = lba % kChunkSectors;
        // Stops at the chunk's end: 20 sectors from LBA 120 become 8 in chunk 0 and 12 in chunk 1.
        const int64_t n = std::min(count, kChunkSectors - within);
        const size_t bytes = static_cast<size_t>(n) * kSectorSize;
        if (auto it = chunks_.find(index); it != chunks_.end())
            std::memcpy(dst, it->second->data() + within * kSectorSize, bytes);
        else
            std::memset(dst, 0, bytes);
        lba += n;
        count -= n;
        dst += bytes;
    }
}

void FlashMedia::write(int64_t lba, int64_t count, const uint8_t* src) {
    std::lock_guard lock(mutex_);
    while (count > 0) {
        const int64_t index = lba / kChunkSectors;
        const int64_t within = lba % kChunkSectors;
        const int64_t n = std::min(count, kChunkSectors - within);
        const size_t bytes = static_cast<size_t>(n) * kSectorSize;
        auto it = chunks_.find(index);
        // Zeros over a chunk never written leave it absent.
        if (it == chunks_.end() && std::any_of(src, src + bytes, [](uint8_t b) { return b != 0; }))
            it = chunks_.emplace(index, std::make_unique<Chunk>()).first;
        // make_unique zero-fills a new chunk, so the sectors around the written part still read as
        // zeros. Zeros over an existing chunk must be copied, to replace the old data; the chunk
        // stays in the map.
        if (it != chunks_.end()) std::memcpy(it->second->data() + within * kSectorSize, src, bytes);
        lba += n;
        count -= n;
        src += bytes;
    }
}

size_t FlashMedia::chunksKept() const {
    std::lock_guard lock(mutex_);
    return chunks_.size();
}

NonAtaDevice::NonAtaDevice(std::shared_ptr<FlashMedia> media, Identity id)
    : media_(std::move(media)), id_(std::move(id)) {}

int NonAtaDevice::transfer(int64_t lba, int64_t count, uint8_t* data, bool write) {
    if (write)
        media_->write(lba, count, data);
    else
        media_->read(lba, count, data);
    // The media calls report no failure, so this is the only result.
    return 0;
}

}  // namespace tsn::lab
