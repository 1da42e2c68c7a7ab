/*
 * Opens a Linux block device and carries SCSI generic requests, byte-addressed reads and writes,
 * and size queries to it over one file descriptor. The static open settles the access mode,
 * whether O_DIRECT works and whether writing is possible, and the constructor then fixes the
 * sector size and memory alignment that later transfers depend on. Reads and writes go straight
 * through when buffer, length and offset suit direct I/O, else in chunks through one aligned
 * bounce buffer. Where O_DIRECT was refused, the page cache is used and the touched range is
 * dropped after each transfer. Failures come back as errno values.
 */
#include "platform/linux/LinuxBlockDevice.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/linux/LinuxDeviceCatalog.h"

namespace tsn {

namespace {

// Moves all n bytes unless the kernel reports the end (short count) or an
// error (-1, even after partial progress: the errno says more than a count).
int64_t TransferFull(bool write, int fd, uint8_t* p, size_t n, int64_t off, int& err) {
    // A single pread or pwrite may move less than asked, so the loop carries on from where it
    // stopped. err is written only on failure, which is why callers clear it first.
    size_t done = 0;
    while (done < n) {
        ssize_t r = write ? ::pwrite(fd, p + done, n - done, off + static_cast<int64_t>(done))
                          : ::pread(fd, p + done, n - done, off + static_cast<int64_t>(done));
        if (r < 0) {
            if (errno == EINTR) continue;
            err = errno;
            return -1;
        }
        if (r == 0) break;
        done += static_cast<size_t>(r);
    }
    return static_cast<int64_t>(done);
}

}  // namespace

// Returns an owning pointer, or nullptr with err set. The modes to try are listed from most to
// least access, and the first that opens wins.
std::unique_ptr<LinuxBlockDevice> LinuxBlockDevice::open(const std::string& path, int& err,
                                                         const std::string& sysRoot,
                                                         OpenMode mode) {
    err = 0;
    // Checked before opening: opening a FIFO or a terminal could block or
    // have side effects.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        err = errno;
        return nullptr;
    }
    if (!S_ISBLK(st.st_mode)) {
        err = ENOTBLK;
        return nullptr;
    }
    std::vector<int> tries;
    switch (mode) {
        case OpenMode::readOnly: tries = {O_RDONLY}; break;
        case OpenMode::shared: tries = {O_RDWR, O_RDONLY}; break;
        // The kernel refuses O_EXCL with EBUSY while anything holds the device.
        case OpenMode::exclusive: tries = {O_RDWR | O_EXCL}; break;
    }
    for (size_t t = 0; t < tries.size(); ++t) {
        const int access = tries[t];
        const bool lastTry = t + 1 == tries.size();
        bool direct = true;
        int fd = ::open(path.c_str(), access | O_DIRECT | O_CLOEXEC);
        // EINVAL is how open reports that O_DIRECT is not supported; the second open goes through
        // the page cache, and direct stays false so that dropCache does its work.
        if (fd < 0 && errno == EINVAL) {
            direct = false;
            fd = ::open(path.c_str(), access | O_CLOEXEC);
        }
        if (fd < 0) {
            int e = errno;
            // Only a refusal of write access leads on to the read-only try. Other errors, such as
            // a missing device, would be the same again and are returned at once.
            if (!lastTry && (e == EACCES || e == EROFS || e == EPERM)) continue;
            err = e;
            return nullptr;
        }
        // The path may have come to name something else since the stat above, so the opened
        // descriptor itself is checked.
        if (::fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode)) {
            ::close(fd);
            err = ENOTBLK;
            return nullptr;
        }
        // Newer kernels open a read-only device for writing and refuse the
        // writes themselves (EPERM).
        int ro = 0;
        // If BLKROGET fails, the device counts as writable. In shared mode a read-only device
        // still opens, with writable false.
        bool writable =
            (access & O_ACCMODE) == O_RDWR && !(::ioctl(fd, BLKROGET, &ro) == 0 && ro != 0);
        if (mode == OpenMode::exclusive && !writable) {
            ::close(fd);
            err = EROFS;
            return nullptr;
        }
        return std::unique_ptr<LinuxBlockDevice>(
            new LinuxBlockDevice(fd, direct, writable, sysRoot));
    }
    err = EACCES;
    return nullptr;
}

LinuxBlockDevice::LinuxBlockDevice(int fd, bool direct, bool writable, std::string sysRoot)
    : fd_(fd), direct_(direct), writable_(writable), sysRoot_(std::move(sysRoot)) {
    // If the query fails, sectorSize_ keeps its initial value.
    int ss = 0;
    if (::ioctl(fd_, BLKSSZGET, &ss) == 0 && ss > 0) sectorSize_ = static_cast<uint32_t>(ss);
    // The kernel's own memory alignment is often 512, but 4096 is always enough.
    memAlign_ = std::max<size_t>(4096, sectorSize_);
}

// Closing the descriptor also gives up the claim of an exclusive open.
LinuxBlockDevice::~LinuxBlockDevice() { ::close(fd_); }

SgResult LinuxBlockDevice::sgIo(const SgRequest& request) {
    SgResult res;
    // A CDB length of zero or beyond the 16-byte array is refused here, with sent left false.
    if (request.cdbLen == 0 || request.cdbLen > request.cdb.size()) {
        res.errnoValue = EINVAL;
        return res;
    }
    // The header takes a non-const pointer, so the command goes out from a copy and the caller's
    // request stays untouched.
    std::array<uint8_t, 16> cdb = request.cdb;
    sg_io_hdr_t h{};
    h.interface_id = 'S';
    h.cmd_len = request.cdbLen;
    h.cmdp = cdb.data();
    switch (request.dir) {
        case DataDir::none: h.dxfer_direction = SG_DXFER_NONE; break;
        case DataDir::in: h.dxfer_direction = SG_DXFER_FROM_DEV; break;
        case DataDir::out: h.dxfer_direction = SG_DXFER_TO_DEV; break;
    }
    if (request.dir != DataDir::none) {
        h.dxfer_len = request.dataLen;
        h.dxferp = request.data;
    }
    h.mx_sb_len = static_cast<unsigned char>(res.sense.size());
    h.sbp = res.sense.data();
    h.timeout = request.timeoutMs;
    // A failure here means the request was not carried out. A command the drive rejects still
    // passes, with sent true and the reason in status and sense.
    if (::ioctl(fd_, SG_IO, &h) != 0) {
        res.errnoValue = errno;
        return res;
    }
    res.sent = true;
    res.scsiStatus = h.status;
    res.hostStatus = h.host_status;
    res.driverStatus = h.driver_status;
    res.senseLen = std::min<uint8_t>(h.sb_len_wr, static_cast<uint8_t>(res.sense.size()));
    res.resid = h.resid;
    return res;
}

uint8_t* LinuxBlockDevice::bounce() {
    // Allocated on first need and kept. Reads and writes share this one buffer, so two bounced
    // transfers must not overlap in time.
    if (!bounce_) {
        // A whole number of alignment units, as aligned_alloc requires.
        size_t size = std::max<size_t>(kBounceBytes, sectorSize_);
        size = (size + memAlign_ - 1) / memAlign_ * memAlign_;
        bounce_.reset(static_cast<uint8_t*>(std::aligned_alloc(memAlign_, size)));
    }
    return bounce_.get();
}

bool LinuxBlockDevice::fastPath(const void* buf, size_t bytes, int64_t offset) const {
    // Page cache I/O has no alignment demands.
    if (!direct_) return true;
    return reinterpret_cast<uintptr_t>(buf) % memAlign_ == 0 && bytes % sectorSize_ == 0 &&
           static_cast<uint64_t>(offset) % sectorSize_ == 0;
}

void LinuxBlockDevice::dropCache(int64_t offset, size_t bytes, bool wrote) {
    if (direct_) return;
    // Dirty pages are not dropped; write them out first.
    if (wrote) ::fdatasync(fd_);
    ::posix_fadvise(fd_, offset, static_cast<off_t>(bytes), POSIX_FADV_DONTNEED);
}

int64_t LinuxBlockDevice::readAt(void* buf, size_t bytes, int64_t offset, int& err) {
    err = 0;
    if (offset < 0) {
        err = EINVAL;
        return -1;
    }
    if (bytes == 0) return 0;
    auto* out = static_cast<uint8_t*>(buf);
    if (fastPath(buf, bytes, offset)) {
        int64_t n = TransferFull(false, fd_, out, bytes, offset, err);
        if (n > 0) dropCache(offset, static_cast<size_t>(n), false);
        return n;
    }
    uint8_t* b = bounce();
    if (!b) {
        err = ENOMEM;
        return -1;
    }
    const size_t ss = sectorSize_;
    const size_t chunk = kBounceBytes - kBounceBytes % ss;
    size_t done = 0;
    while (done < bytes) {
        const uint64_t pos = static_cast<uint64_t>(offset) + done;
        // Direct reads must start on a sector boundary, so the read begins earlier and the surplus
        // is skipped. With 512-byte sectors, 100 bytes at offset 1000 give skip 488 and start 512;
        // want is 588, rounded up to 1024, and 100 bytes are copied from b + 488.
        const size_t skip = pos % ss;
        const uint64_t start = pos - skip;
        size_t want = std::min(bytes - done + skip, chunk);
        want = (want + ss - 1) / ss * ss;
        int64_t n = TransferFull(false, fd_, b, want, static_cast<int64_t>(start), err);
        if (n < 0) return -1;
        // When the device ends at or before the wanted position, nothing usable was read; without
        // this test the subtraction would wrap.
        size_t got = static_cast<size_t>(n) > skip ? static_cast<size_t>(n) - skip : 0;
        size_t take = std::min(got, bytes - done);
        std::memcpy(out + done, b + skip, take);
        done += take;
        if (static_cast<size_t>(n) < want) break;  // the end of the device
    }
    return static_cast<int64_t>(done);
}

int64_t LinuxBlockDevice::writeAt(const void* buf, size_t bytes, int64_t offset, int& err) {
    err = 0;
    // No read-modify-write: a sector is written whole or not at all.
    if (offset < 0 || static_cast<uint64_t>(offset) % sectorSize_ != 0 ||
        bytes % sectorSize_ != 0) {
        err = EINVAL;
        return -1;
    }
    if (bytes == 0) return 0;
    // Offset and length are known to be whole sectors by now, so for a direct descriptor only the
    // buffer's address decides.
    if (fastPath(buf, bytes, offset)) {
        int64_t n = TransferFull(true, fd_, static_cast<uint8_t*>(const_cast<void*>(buf)), bytes,
                                 offset, err);
        if (n > 0) dropCache(offset, static_cast<size_t>(n), true);
        return n;
    }
    uint8_t* b = bounce();
    if (!b) {
        err = ENOMEM;
        return -1;
    }
    const auto* in = static_cast<const uint8_t*>(buf);
    const size_t chunk = kBounceBytes - kBounceBytes % sectorSize_;
    size_t done = 0;
    while (done < bytes) {
        // Both operands are multiples of the sector size, so each piece is too.
        size_t want = std::min(bytes - done, chunk);
        std::memcpy(b, in + done, want);
        int64_t n = TransferFull(true, fd_, b, want, offset + static_cast<int64_t>(done), err);
        if (n < 0) return -1;
        done += static_cast<size_t>(n);
        if (static_cast<size_t>(n) < want) break;
    }
    return static_cast<int64_t>(done);
}

bool LinuxBlockDevice::geometry(BlockGeometry& g, int& err) {
    err = 0;
    g = BlockGeometry{};
    uint64_t size = 0;
    if (::ioctl(fd_, BLKGETSIZE64, &size) != 0) {
        err = errno;
        return false;
    }
    int ss = 0;
    if (::ioctl(fd_, BLKSSZGET, &ss) != 0) {
        err = errno;
        return false;
    }
    g.sizeBytes = size;
    g.logicalSectorSize = static_cast<uint32_t>(ss);
    hd_geometry geo{};
    // CHS is optional: a failed or zero answer leaves chsKnown false and avoids dividing by zero
    // below.
    if (::ioctl(fd_, HDIO_GETGEO, &geo) == 0 && geo.heads != 0 && geo.sectors != 0) {
        g.chsKnown = true;
        g.heads = geo.heads;
        g.sectorsPerTrack = geo.sectors;
        // The ioctl's cylinder count is 16 bits and wraps on big disks.
        uint64_t cyl = size / 512 / (uint64_t{geo.heads} * geo.sectors);
        // For 1,000,204,886,016 bytes with 255 heads and 63 sectors this gives 121601, where 16
        // bits would hold 56065.
        g.cylinders = static_cast<uint32_t>(std::min<uint64_t>(cyl, UINT32_MAX));
    }
    struct stat st {};
    // If this fails, removable stays false and the call still succeeds.
    if (::fstat(fd_, &st) == 0)
        g.removable = SysfsRemovable(sysRoot_, major(st.st_rdev), minor(st.st_rdev));
    return true;
}

}  // namespace tsn
