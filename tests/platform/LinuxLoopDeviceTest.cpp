/*
 * Runs LinuxBlockDevice and LinuxDeviceCatalog against a real loop device backed by a sparse
 * temporary image. The fixture makes the image, attaches it and opens dev_ before each test body;
 * without root, or when attaching fails, the test is skipped. Data written through dev_ is
 * numbered by sector, then compared through the device and, in one test, in the image file itself.
 * Other tests open further handles beside dev_, or close it first when something else has to hold
 * the device. A second fixture repeats the setup with a read-only attachment.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>

#include "platform/linux/LinuxBlockDevice.h"
#include "support/LoopDevice.h"
#include "platform/linux/LinuxDeviceCatalog.h"
#include "support/TestSupport.h"

namespace tsn {
namespace {

constexpr uint64_t kImageBytes = 64ull << 20;
// 67108864 / 512 = 131072 sectors, so the last valid LBA is 131071.
constexpr uint64_t kSectors = kImageBytes / 512;

// Memory from aligned_alloc has to go back through free; the default deleter of a uint8_t[]
// pointer would call delete[].
struct AlignedFree {
    void operator()(uint8_t* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<uint8_t[], AlignedFree>;
// aligned_alloc wants a size that is a multiple of the alignment.
Buffer Aligned(size_t bytes) {
    // Rounds up to whole 4096-byte blocks: 512 gives 4096, 4097 gives 8192, and 0 counts as 1 and
    // still gives one block.
    const size_t whole = (std::max<size_t>(bytes, 1) + 4095) / 4096 * 4096;
    return Buffer(static_cast<uint8_t*>(std::aligned_alloc(4096, whole)));
}

// Sector `lba` carries its own number in every byte pair, so a misplaced
// sector shows.
void FillSector(uint8_t* p, uint64_t lba) {
    for (size_t i = 0; i < 512; i += 2) {
        // LBA 2000 is 0x07D0, so its sector repeats D0 A2 (07 xor A5). The xor keeps sector 0 from
        // looking like an unwritten, all-zero one. Only the low 16 bits count: sectors 65536 apart
        // look the same.
        p[i] = static_cast<uint8_t>(lba);
        p[i + 1] = static_cast<uint8_t>((lba >> 8) ^ 0xA5);
    }
}

class LinuxLoopDevice : public ::testing::Test {
protected:
    // The skips and fatal assertions here return from this function only. That is enough because
    // SetUp does nothing after the call, and gtest does not run the test body once SetUp has
    // skipped or failed fatally.
    void attach(bool readOnly) {
        if (geteuid() != 0) GTEST_SKIP() << "loop devices need root";
        ASSERT_FALSE(tmp_.path().empty());
        image_ = tmp_.file("disk.img");
        int fd = open(image_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        // Only the length is set, so sectors that were never written read as zeros; the write test
        // relies on this for its untouched sector.
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(kImageBytes)), 0);  // sparse
        close(fd);
        // An empty string means the attachment worked; otherwise it holds the reason, which
        // becomes the skip message.
        std::string why = loop_.attach(image_, readOnly);
        if (!why.empty()) GTEST_SKIP() << "cannot attach a loop device: " << why;
        int err = 0;
        dev_ = LinuxBlockDevice::open(loop_.path, err);
        ASSERT_NE(dev_, nullptr) << strerror(err);
    }
    void SetUp() override { attach(false); }

    // Reads the backing file directly, bypassing the loop device. A short or failed read fails the
    // test but still returns a string of the full length, zero where nothing was read.
    std::string readImage(uint64_t offset, size_t bytes) {
        std::string out(bytes, '\0');
        int fd = open(image_.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(pread(fd, out.data(), bytes, static_cast<off_t>(offset)),
                  static_cast<ssize_t>(bytes));
        close(fd);
        return out;
    }

    // Members are destroyed in reverse order, so dev_ closes before loop_ goes, and loop_ goes
    // before the directory that holds the image. Keep this order when adding members.
    test::TempDir tmp_;
    std::string image_;
    test::LoopAttachment loop_;
    std::unique_ptr<LinuxBlockDevice> dev_;
};

TEST_F(LinuxLoopDevice, ListedWithGeometryAndNotSystem) {
    LinuxDeviceCatalog cat;
    std::vector<PhysicalDrive> drives = cat.physicalDrives();
    auto it = std::find_if(drives.begin(), drives.end(),
                           [&](const PhysicalDrive& d) { return d.name == loop_.name; });
    ASSERT_NE(it, drives.end()) << loop_.name;
    EXPECT_EQ(it->path, loop_.path);
    // Nothing is mounted from the device here; the mount test below expects the opposite answer.
    EXPECT_FALSE(cat.isSystemDevice(loop_.name));

    BlockGeometry g;
    int err = 0;
    ASSERT_TRUE(dev_->geometry(g, err)) << strerror(err);
    EXPECT_EQ(g.sizeBytes, kImageBytes);
    EXPECT_EQ(g.logicalSectorSize, 512u);
    EXPECT_FALSE(g.removable);
    EXPECT_TRUE(dev_->direct());
    EXPECT_TRUE(dev_->writable());
    // Whether the CHS geometry is known is only recorded, so neither answer fails the test.
    RecordProperty("chs_known", g.chsKnown ? "yes" : "no");
}

TEST_F(LinuxLoopDevice, WritesReachTheImageAndReadBack) {
    // Covers both ends of the device. None of these is sector 5 or lies in 2000 to 2015, which the
    // checks below use for other purposes.
    const uint64_t lbas[] = {0, 1, 63, 4095, 100000, kSectors - 1};
    Buffer buf = Aligned(512);
    int err = 0;
    for (uint64_t lba : lbas) {
        FillSector(buf.get(), lba);
        EXPECT_EQ(dev_->writeAt(buf.get(), 512, static_cast<int64_t>(lba * 512), err), 512)
            << lba << " " << strerror(err);
    }
    // A run of sectors in one call.
    Buffer run = Aligned(16 * 512);
    // Each sector is filled for its own target LBA, 2000 to 2015, so a run written in the wrong
    // order or place fails the comparison.
    for (uint64_t i = 0; i < 16; ++i) FillSector(run.get() + i * 512, 2000 + i);
    EXPECT_EQ(dev_->writeAt(run.get(), 16 * 512, 2000 * 512, err), 16 * 512) << strerror(err);

    Buffer back = Aligned(16 * 512);
    for (uint64_t lba : lbas) {
        FillSector(buf.get(), lba);
        ASSERT_EQ(dev_->readAt(back.get(), 512, static_cast<int64_t>(lba * 512), err), 512);
        EXPECT_EQ(std::memcmp(back.get(), buf.get(), 512), 0) << lba;
    }
    ASSERT_EQ(dev_->readAt(back.get(), 16 * 512, 2000 * 512, err), 16 * 512);
    EXPECT_EQ(std::memcmp(back.get(), run.get(), 16 * 512), 0);

    // The handle is closed first; from here on the bytes come from the backing file, not through
    // the device that wrote them.
    dev_.reset();
    for (uint64_t lba : lbas) {
        FillSector(buf.get(), lba);
        EXPECT_EQ(readImage(lba * 512, 512), std::string(reinterpret_cast<char*>(buf.get()), 512))
            << lba;
    }
    EXPECT_EQ(readImage(2000 * 512, 16 * 512),
              std::string(reinterpret_cast<char*>(run.get()), 16 * 512));
    EXPECT_EQ(readImage(5 * 512, 512), std::string(512, '\0'));  // untouched
}

// Misaligned buffers and offsets go through the bounce buffer, including
// transfers bigger than it.
TEST_F(LinuxLoopDevice, UnalignedTransfersUseTheBounceBuffer) {
    // Three bounce buffers and a remainder, so one transfer cannot fit in a single pass through
    // the buffer.
    const size_t big = 3 * kBounceBytes + 4096;
    const uint64_t base = 10000 * 512;
    // The extra 4096 bytes leave known data behind `big`, needed by the case that reads `big`
    // bytes from one byte after `base`.
    Buffer pattern = Aligned(big + 4096);
    for (size_t i = 0; i < big + 4096; i += 512) FillSector(pattern.get() + i, (base + i) / 512);
    int err = 0;
    // Written from an odd address: bounced on the way out as well.
    Buffer odd = Aligned(big + 4096 + 1);
    std::memcpy(odd.get() + 1, pattern.get(), big + 4096);
    ASSERT_EQ(dev_->writeAt(odd.get() + 1, big + 4096, static_cast<int64_t>(base), err),
              static_cast<int64_t>(big + 4096))
        << strerror(err);

    // The cases shift the buffer, the offset, the length or several at once. {0, 500, 24} crosses
    // a sector boundary, taking 12 bytes from sector 10000 and 12 from 10001; {64, 4096, 4096} has
    // only its buffer address off a 4096 boundary.
    struct Case {
        size_t bufShift;
        uint64_t skip;  // bytes after `base`
        size_t bytes;
    } cases[] = {
        {1, 0, 512}, {3, 0, 8 * 512},     {0, 100, 300},    {0, 500, 24},
        {7, 1, big}, {0, 511, big - 511}, {64, 4096, 4096},
    };
    Buffer out = Aligned(big + 4096 + 64);
    for (const Case& c : cases) {
        // 0xEE marks bytes the read must not touch. The fill reaches past the furthest guard byte
        // checked below, at big + 7.
        std::memset(out.get(), 0xEE, big + 64);
        int64_t n =
            dev_->readAt(out.get() + c.bufShift, c.bytes, static_cast<int64_t>(base + c.skip), err);
        EXPECT_EQ(n, static_cast<int64_t>(c.bytes))
            << c.bufShift << "/" << c.skip << "/" << c.bytes << " " << strerror(err);
        EXPECT_EQ(std::memcmp(out.get() + c.bufShift, pattern.get() + c.skip, c.bytes), 0)
            << c.bufShift << "/" << c.skip << "/" << c.bytes;
        if (c.bufShift > 0) {
            EXPECT_EQ(out[c.bufShift - 1], 0xEE);  // nothing written before
        }
        // For {0, 100, 300} this is out[300]: the device delivers whole sectors, but only the
        // requested bytes may reach the caller.
        EXPECT_EQ(out[c.bufShift + c.bytes], 0xEE);  // nor after
    }

    // Writes are whole sectors or nothing.
    EXPECT_EQ(dev_->writeAt(pattern.get(), 512, static_cast<int64_t>(base + 1), err), -1);
    EXPECT_EQ(err, EINVAL);
    EXPECT_EQ(dev_->writeAt(pattern.get(), 100, static_cast<int64_t>(base), err), -1);
    EXPECT_EQ(err, EINVAL);
    EXPECT_EQ(dev_->readAt(out.get(), 512, -512, err), -1);
    EXPECT_EQ(err, EINVAL);
}

TEST_F(LinuxLoopDevice, EndOfDeviceGivesShortCounts) {
    Buffer buf = Aligned(4096);
    int err = 0;
    const auto end = static_cast<int64_t>(kImageBytes);
    // Asks for two sectors starting at the last one, so just 512 bytes exist.
    int64_t straddle = dev_->readAt(buf.get(), 1024, end - 512, err);
    EXPECT_NE(straddle, 1024);
    EXPECT_EQ(straddle, 512) << strerror(err);  // what the kernel gives: the part before the end
    // A read starting exactly at the end may report either zero bytes or an error, but an error
    // must come with its errno.
    int64_t past = dev_->readAt(buf.get(), 512, end, err);
    EXPECT_TRUE(past == 0 || (past == -1 && err != 0)) << past;
    // The odd address sends the same read through the bounce buffer, which must give the same
    // short count as the direct path.
    int64_t bounced = dev_->readAt(buf.get() + 1, 1024, end - 512, err);
    EXPECT_EQ(bounced, 512);
    // Only a full count is ruled out; the actual result and errno are recorded, not asserted.
    int64_t write = dev_->writeAt(buf.get(), 512, end, err);
    EXPECT_NE(write, 512);
    RecordProperty("write_past_end", std::to_string(write) + " errno " + std::to_string(err));
}

TEST_F(LinuxLoopDevice, SgIoIsReportedWhateverTheAnswer) {
    Buffer data = Aligned(4096);
    std::memset(data.get(), 0, 96);
    SgRequest inquiry;
    // INQUIRY with an allocation length of 0x60 in byte 4, which matches dataLen and the 96 bytes
    // cleared above.
    inquiry.cdb = {0x12, 0x00, 0x00, 0x00, 0x60, 0x00};
    inquiry.cdbLen = 6;
    inquiry.dir = DataDir::in;
    inquiry.data = data.get();
    inquiry.dataLen = 0x60;
    inquiry.timeoutMs = 2000;
    SgResult r = dev_->sgIo(inquiry);
    // Either answer passes, provided it is consistent: a sent request has no errno, a refused one
    // has to say why.
    if (r.sent) {
        EXPECT_EQ(r.errnoValue, 0);
        EXPECT_LE(r.senseLen, r.sense.size());
        RecordProperty("sg_io", "sent, status " + std::to_string(r.scsiStatus));
    } else {
        EXPECT_NE(r.errnoValue, 0);
        RecordProperty("sg_io", std::string("refused: ") + strerror(r.errnoValue));
    }
    std::cout << "SG_IO INQUIRY on " << loop_.name << ": "
              << (r.sent ? "sent" : std::string("refused, ") + strerror(r.errnoValue)) << "\n";

    SgRequest empty;  // no CDB: refused before the kernel sees it
    r = dev_->sgIo(empty);
    EXPECT_FALSE(r.sent);
    EXPECT_EQ(r.errnoValue, EINVAL);
}

// Looking, sharing and writing exclusively, next to the fixture's own open.
TEST_F(LinuxLoopDevice, OpenModes) {
    Buffer buf = Aligned(4096);
    int err = 0;
    auto ro = LinuxBlockDevice::open(loop_.path, err, "/sys", OpenMode::readOnly);
    ASSERT_NE(ro, nullptr) << strerror(err);
    EXPECT_FALSE(ro->writable());
    EXPECT_EQ(ro->readAt(buf.get(), 4096, 0, err), 4096);
    EXPECT_EQ(ro->writeAt(buf.get(), 4096, 0, err), -1);
    EXPECT_EQ(err, EBADF);

    // This succeeds while dev_ and ro are open, so plain handles do not block an exclusive one.
    auto mine = LinuxBlockDevice::open(loop_.path, err, "/sys", OpenMode::exclusive);
    ASSERT_NE(mine, nullptr) << strerror(err);
    EXPECT_TRUE(mine->writable());
    // One exclusive holder at a time; plain opens are not kept out.
    EXPECT_EQ(LinuxBlockDevice::open(loop_.path, err, "/sys", OpenMode::exclusive), nullptr);
    EXPECT_EQ(err, EBUSY);
    EXPECT_NE(LinuxBlockDevice::open(loop_.path, err, "/sys", OpenMode::shared), nullptr);
    // Closing the handle gives up the claim, so the next exclusive open works. That one is a
    // temporary and closes at the end of its statement, leaving no holder for the catalog to name.
    mine.reset();
    EXPECT_NE(LinuxBlockDevice::open(loop_.path, err, "/sys", OpenMode::exclusive), nullptr)
        << strerror(err);
    EXPECT_EQ(LinuxDeviceCatalog().holder(loop_.name), "");
}

// A mounted filesystem holds its device: no exclusive open, and the catalog
// names the mount.
TEST_F(LinuxLoopDevice, MountedFilesystemHoldsTheDevice) {
    // With the fixture's own handle gone, the mount alone accounts for the EBUSY below.
    dev_.reset();
    test::TempDir mnt;
    // Declared after mnt so that it is destroyed first, while the mount point's directory object
    // still exists.
    test::MountedFilesystem fs;
    std::string why = fs.mount(loop_.path, mnt.path());
    if (!why.empty()) GTEST_SKIP() << why;
    int err = 0;
    EXPECT_EQ(LinuxBlockDevice::open(loop_.path, err, "/sys", OpenMode::exclusive), nullptr);
    EXPECT_EQ(err, EBUSY);
    LinuxDeviceCatalog cat;
    EXPECT_EQ(cat.holder(loop_.name), loop_.name + " is mounted at " + mnt.path());
    // The holder can be asked for by name or by path; both give the same text, which uses the
    // name.
    EXPECT_EQ(cat.holder(loop_.path), loop_.name + " is mounted at " + mnt.path());
    EXPECT_TRUE(cat.isSystemDevice(loop_.name));
}

class LinuxLoopDeviceReadOnly : public LinuxLoopDevice {
protected:
    // The default-mode open inside attach must succeed on the read-only device too, or each test
    // here fails in SetUp.
    void SetUp() override { attach(true); }
};

TEST_F(LinuxLoopDeviceReadOnly, ExclusiveOpenForWritingIsRefused) {
    int err = 0;
    // Unlike the default mode, exclusive mode does not settle for a read-only handle: it returns
    // null with the reason in err.
    EXPECT_EQ(LinuxBlockDevice::open(loop_.path, err, "/sys", OpenMode::exclusive), nullptr);
    EXPECT_TRUE(err == EROFS || err == EACCES) << strerror(err);
}

TEST_F(LinuxLoopDeviceReadOnly, OpensForReadingAndWritesFail) {
    EXPECT_FALSE(dev_->writable());
    Buffer buf = Aligned(4096);
    int err = 0;
    EXPECT_EQ(dev_->readAt(buf.get(), 4096, 0, err), 4096) << strerror(err);
    EXPECT_EQ(dev_->writeAt(buf.get(), 4096, 0, err), -1);
    // EBADF when the kernel refused the read-write open, EPERM when it
    // refuses the write itself.
    EXPECT_TRUE(err == EBADF || err == EPERM) << strerror(err);
}

}  // namespace
}  // namespace tsn
