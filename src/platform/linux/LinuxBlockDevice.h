#pragma once
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/BlockDevice.h"

namespace tsn {

// A block device node opened for raw transfers.
//
// Opening (OpenMode::shared) tries read-write, then read-only when the
// device refuses writing (EACCES, EROFS, EPERM); writes on a read-only device
// then fail with EBADF, or with EPERM where the kernel lets the read-write
// open through.
// Transfers use O_DIRECT so that timings are the drive's. Where O_DIRECT is
// refused at open (EINVAL), the device is opened buffered and every transfer
// is followed by posix_fadvise(DONTNEED) (writes by fdatasync first), which
// keeps the page cache from answering later reads.
//
// Not safe for concurrent calls on one object: the bounce buffer is shared.
class LinuxBlockDevice : public BlockDevice {
public:
    // nullptr with err set when the path cannot be opened or is not a block
    // device (ENOTBLK). sysRoot is where sysfs lives (tests pass a tree).
    // OpenMode::exclusive opens with O_EXCL and never falls back to reading.
    static std::unique_ptr<LinuxBlockDevice> open(const std::string& path, int& err,
                                                  const std::string& sysRoot = "/sys",
                                                  OpenMode mode = OpenMode::shared);
    ~LinuxBlockDevice() override;
    LinuxBlockDevice(const LinuxBlockDevice&) = delete;
    LinuxBlockDevice& operator=(const LinuxBlockDevice&) = delete;

    SgResult sgIo(const SgRequest& request) override;
    // Reads at any byte offset and into any buffer; unaligned ones go through
    // the bounce buffer. Past the end the count is short (or 0), as the
    // kernel says. Writes need offset and length in whole logical sectors
    // (EINVAL otherwise); an unaligned buffer is bounced.
    int64_t readAt(void* buf, size_t bytes, int64_t offset, int& err) override;
    int64_t writeAt(const void* buf, size_t bytes, int64_t offset, int& err) override;
    bool geometry(BlockGeometry& g, int& err) override;

    bool direct() const { return direct_; }
    bool writable() const { return writable_; }
    uint32_t logicalSectorSize() const { return sectorSize_; }

private:
    LinuxBlockDevice(int fd, bool direct, bool writable, std::string sysRoot);
    uint8_t* bounce();
    bool fastPath(const void* buf, size_t bytes, int64_t offset) const;
    void dropCache(int64_t offset, size_t bytes, bool wrote);

    int fd_;
    bool direct_;
    bool writable_;
    uint32_t sectorSize_ = 512;
    size_t memAlign_ = 4096;
    std::string sysRoot_;
    struct FreeDeleter {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, FreeDeleter> bounce_;
};

// Bytes the bounce buffer moves per transfer.
inline constexpr size_t kBounceBytes = 1u << 20;

}  // namespace tsn
