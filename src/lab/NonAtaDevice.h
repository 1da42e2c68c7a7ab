#pragma once
#include <array>
#include <map>
#include <memory>
#include <mutex>

#include "lab/AtaDrive.h"
#include "lab/ScsiDisk.h"

namespace tsn::lab {

// The media of a flash device: sparse, kept in chunks of 64 KiB once
// something other than zeros is written to them. Thread-safe; shared by
// every open handle of the device.
class FlashMedia {
public:
    explicit FlashMedia(int64_t sectors) : sectors_(sectors) {}

    int64_t sectors() const { return sectors_; }
    void read(int64_t lba, int64_t count, uint8_t* dst) const;
    void write(int64_t lba, int64_t count, const uint8_t* src);
    size_t chunksKept() const;

private:
    static constexpr int64_t kChunkSectors = 128;
    using Chunk = std::array<uint8_t, kChunkSectors * kSectorSize>;

    mutable std::mutex mutex_;
    const int64_t sectors_;
    std::map<int64_t, std::unique_ptr<Chunk>> chunks_;
};

// A removable device behind a bridge that speaks SCSI block commands but no
// ATA translation (a USB flash stick, a card reader): INQUIRY, READ
// CAPACITY, VERIFY and byte I/O work, ATA PASS-THROUGH is an unknown opcode
// (ILLEGAL REQUEST 20h/00h). Instant; the media has no defects.
class NonAtaDevice : public ScsiDisk {
public:
    NonAtaDevice(std::shared_ptr<FlashMedia> media, Identity id);

protected:
    Identity identity() const override { return id_; }
    int64_t blocks() const override { return media_->sectors(); }
    // The small-device geometry the kernel reports for such sticks.
    Shape shape() const override { return {64, 32}; }
    std::optional<MediaFailure> verify(int64_t, int64_t, uint32_t, bool& timedOut) override {
        timedOut = false;
        return std::nullopt;
    }
    int transfer(int64_t lba, int64_t count, uint8_t* data, bool write) override;

private:
    std::shared_ptr<FlashMedia> media_;
    Identity id_;
};

}  // namespace tsn::lab
