/*
 * Lets callers open the lab's disks and partitions by path. The constructor writes a partition
 * table into sector 0 of the system disk and of the flash stick. A path is then resolved to a
 * whole disk or a partition, and the result is built in layers: a bridge or flash device at the
 * bottom, a partition window over it, a read-only shell on top when asked for. The layers are new
 * for each open, while the media behind them are shared with the catalog.
 */
#include "lab/LabCatalog.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "lab/Lab.h"
#include "lab/SatBridge.h"

namespace tsn::lab {

namespace {

// A little-endian number made of single bytes. It needs no alignment, so the structs below have no
// padding, and the host's byte order does not matter: 2048 in four bytes is 00 08 00 00.
template <size_t N>
struct LeField {
    std::array<uint8_t, N> b{};
    void set(uint64_t v) {
        for (size_t i = 0; i < N; ++i, v >>= 8) b[i] = static_cast<uint8_t>(v);
    }
};

struct MbrEntry {
    uint8_t status;  // 80h: boot
    std::array<uint8_t, 3> chsFirst;
    uint8_t type;
    std::array<uint8_t, 3> chsLast;
    LeField<4> lbaFirst;
    LeField<4> sectors;
};
struct Mbr {
    uint8_t code[440];
    LeField<4> diskSignature;
    uint8_t reserved[2];
    MbrEntry entries[4];
    uint8_t bootSignature[2];  // 55h AAh
};
// The struct is copied to the disk as one raw sector, so its size must come out exactly: 440 + 4 +
// 2 + 4 * 16 + 2 = 512.
static_assert(sizeof(MbrEntry) == 16 && sizeof(Mbr) == 512);

// Positions and lengths count sectors. lab0p2 begins at 2048 + 2097152 = 2099200, right behind
// lab0p1, and takes the rest of its disk.
struct Partition {
    const char* name;
    int64_t first;
    int64_t sectors;
    uint8_t type;
    bool boot;
};

// lab0: /boot (1 GiB) and the root filesystem; lab3: one FAT32 (LBA) partition.
constexpr Partition kSystemParts[] = {
    {"lab0p1", 2048, 2097152, 0x83, true},
    {"lab0p2", 2099200, LabCatalog::kSystemSectors - 2099200, 0x83, false},
};
constexpr Partition kFlashParts[] = {
    {"lab3p1", 2048, LabCatalog::kFlashSectors - 2048, 0x0C, false},
};

// The names are four characters long; openDevice relies on that when it cuts a partition's name
// down to its disk.
constexpr const char* kDiskNames[] = {"lab0", "lab1", "lab2", "lab3"};

// CHS of an LBA for 255 heads and 63 sectors; past cylinder 1023 the
// customary 1023/254/63.
std::array<uint8_t, 3> Chs(int64_t lba) {
    // LBA 2048 gives cylinder 0, head 32 and sector 33, since sectors count from 1: the bytes 20h
    // 21h 00h.
    int64_t c = lba / (255 * 63);
    int64_t h = lba / 63 % 255;
    int64_t s = lba % 63 + 1;
    if (c > 1023) c = 1023, h = 254, s = 63;
    // The cylinder has ten bits: its upper two share a byte with the sector. 1023/254/63 becomes
    // FEh FFh FFh, which is why larger cylinders must be capped first.
    return {static_cast<uint8_t>(h), static_cast<uint8_t>(s | ((c >> 2) & 0xC0)),
            static_cast<uint8_t>(c)};
}

// The table has four slots, so parts may hold at most four partitions. Slots that are not filled
// stay zero.
Mbr BuildMbr(std::span<const Partition> parts, uint32_t signature) {
    Mbr m{};
    m.diskSignature.set(signature);
    for (size_t i = 0; i < parts.size(); ++i) {
        const Partition& p = parts[i];
        MbrEntry& e = m.entries[i];
        e.status = p.boot ? 0x80 : 0x00;
        e.chsFirst = Chs(p.first);
        e.type = p.type;
        // The last sector is inclusive, hence the minus one: lab0p1 ends at 2048 + 2097152 - 1 =
        // 2099199.
        e.chsLast = Chs(p.first + p.sectors - 1);
        e.lbaFirst.set(static_cast<uint64_t>(p.first));
        e.sectors.set(static_cast<uint64_t>(p.sectors));
    }
    m.bootSignature[0] = 0x55;
    m.bootSignature[1] = 0xAA;
    return m;
}

DriveProfile SystemDiskProfile() {
    DriveProfile p;
    p.model = "TESSLAB SYS-64 SSD";
    p.serial = "TLS64B0A7731C2E9";
    p.firmware = "SY2.10B1";
    p.sectors = LabCatalog::kSystemSectors;
    p.rpm = 0;
    p.udmaMode = 6;
    p.latency = LatencyParams{0.02, 0, 0, 0, 0, 0, 0, 0};  // flash: a small constant per command
    p.features.smart = p.features.writeCache = p.features.lookAhead = true;
    return p;
}

// A partition opened on its own: byte I/O is shifted into the partition and
// cut at its end; SCSI requests go to the whole disk, as the kernel passes them.
class PartitionDevice : public BlockDevice {
public:
    PartitionDevice(std::unique_ptr<BlockDevice> disk, const Partition& p)
        : disk_(std::move(disk)), first_(p.first), sectors_(p.sectors) {}

    SgResult sgIo(const SgRequest& request) override { return disk_->sgIo(request); }
    int64_t readAt(void* buf, size_t bytes, int64_t offset, int& err) override {
        if (!clamp(bytes, offset, err)) return -1;
        // At or past the partition's end a read yields 0 bytes, as at the end of a file, and the
        // disk is not asked.
        if (bytes == 0) return 0;
        return disk_->readAt(buf, bytes, offset + first_ * kSectorSize, err);
    }
    int64_t writeAt(const void* buf, size_t bytes, int64_t offset, int& err) override {
        if (!clamp(bytes, offset, err)) return -1;
        // A write that starts at the end or beyond fails, while one that crosses the end is
        // shortened and returns what the disk reports for the shorter length.
        if (bytes == 0 && offset >= end()) {
            err = ENOSPC;
            return -1;
        }
        return disk_->writeAt(buf, bytes, offset + first_ * kSectorSize, err);
    }
    bool geometry(BlockGeometry& g, int& err) override {
        if (!disk_->geometry(g, err)) return false;
        // The other geometry fields stay those of the whole disk.
        g.sizeBytes = static_cast<uint64_t>(end());
        return true;
    }

private:
    int64_t end() const { return sectors_ * static_cast<int64_t>(kSectorSize); }
    // Checks alignment, then shortens bytes to what the partition still holds: 8 sectors at sector
    // 96 of a 100-sector partition become 4. The end is sector-aligned, so the cut length is too.
    bool clamp(size_t& bytes, int64_t offset, int& err) const {
        if (offset < 0 || offset % kSectorSize != 0 || bytes % kSectorSize != 0) {
            err = EINVAL;
            return false;
        }
        // The offset is compared first, because a negative difference cast to size_t would turn
        // into a huge length.
        bytes = offset >= end() ? 0 : std::min<size_t>(bytes, static_cast<size_t>(end() - offset));
        return true;
    }

    std::unique_ptr<BlockDevice> disk_;
    int64_t first_;
    int64_t sectors_;
};

// A device opened for looking only: writes fail as on a read-only descriptor.
class ReadOnlyDevice : public BlockDevice {
public:
    explicit ReadOnlyDevice(std::unique_ptr<BlockDevice> dev) : dev_(std::move(dev)) {}
    SgResult sgIo(const SgRequest& request) override { return dev_->sgIo(request); }
    int64_t readAt(void* buf, size_t bytes, int64_t offset, int& err) override {
        return dev_->readAt(buf, bytes, offset, err);
    }
    int64_t writeAt(const void*, size_t, int64_t, int& err) override {
        // The error write(2) gives for a descriptor that is not open for writing.
        err = EBADF;
        return -1;
    }
    bool geometry(BlockGeometry& g, int& err) override { return dev_->geometry(g, err); }

private:
    std::unique_ptr<BlockDevice> dev_;
};

}  // namespace

// Takes a shared handle, so the catalog keeps the test drive alive by itself.
LabCatalog::LabCatalog(Lab& lab) : LabCatalog(lab.driveHandle()) {}

LabCatalog::LabCatalog(std::shared_ptr<AtaDrive> testDrive)
    : system_(std::make_shared<AtaDrive>(SystemDiskProfile())),
      test_(std::move(testDrive)),
      flash_(std::make_shared<FlashMedia>(kFlashSectors)) {
    const Mbr systemMbr = BuildMbr(kSystemParts, 0x7E55A001);
    system_->pokeSector(0, std::span<const uint8_t, kSectorSize>(
                               reinterpret_cast<const uint8_t*>(&systemMbr), kSectorSize));
    const Mbr flashMbr = BuildMbr(kFlashParts, 0x7E55A002);
    flash_->write(0, 1, reinterpret_cast<const uint8_t*>(&flashMbr));
}

std::vector<PhysicalDrive> LabCatalog::physicalDrives() {
    std::vector<PhysicalDrive> out;
    for (const char* name : kDiskNames) out.push_back({name, kPathPrefix + std::string(name)});
    return out;
}

std::vector<LogicalDrive> LabCatalog::logicalDrives() {
    std::vector<LogicalDrive> out;
    for (const Partition& p : kSystemParts)
        out.push_back({p.name, kPathPrefix + std::string(p.name), LogicalKind::fixed});
    for (const Partition& p : kFlashParts)
        out.push_back({p.name, kPathPrefix + std::string(p.name), LogicalKind::removable});
    return out;
}

// Returns null for names that are not an openable whole disk, without setting an error; openDevice
// then goes on to the partitions.
std::unique_ptr<BlockDevice> LabCatalog::openDisk(const std::string& name) {
    std::unique_ptr<SatBridge> bridge;
    if (name == "lab0") bridge = std::make_unique<SatBridge>(system_);
    if (name == "lab1") bridge = std::make_unique<SatBridge>(test_);
    if (bridge) {
        bridge->setFixedSenseOnError(fixedSense_);
        return bridge;
    }
    if (name == "lab3") {
        ScsiDisk::Identity id{"TESSLAB", "Pocket Flash 8G", "1.00", "TLPF8G20240117", true};
        return std::make_unique<NonAtaDevice>(flash_, std::move(id));
    }
    return nullptr;
}

std::unique_ptr<BlockDevice> LabCatalog::open(const std::string& path, int& err, OpenMode mode) {
    std::unique_ptr<BlockDevice> dev = openDevice(path, err);
    // The shell goes on last, so it covers disks and partitions alike. On failure dev is null and
    // err comes from openDevice.
    if (dev && mode == OpenMode::readOnly) return std::make_unique<ReadOnlyDevice>(std::move(dev));
    return dev;
}

std::string LabCatalog::holder(const std::string&) {
    // Nothing in the lab mounts its devices: its system disk is guarded by
    // the system-disk question alone.
    return {};
}

std::unique_ptr<BlockDevice> LabCatalog::openDevice(const std::string& path, int& err) {
    const std::string prefix = kPathPrefix;
    if (path.compare(0, prefix.size(), prefix) != 0) {
        err = ENOENT;
        return nullptr;
    }
    const std::string name = path.substr(prefix.size());
    if (name == "lab2") {
        err = ENOMEDIUM;  // the slot is there, the card is not
        return nullptr;
    }
    if (auto disk = openDisk(name)) return disk;
    using Parts = std::span<const Partition>;
    for (Parts parts : {Parts(kSystemParts), Parts(kFlashParts)}) {
        for (const Partition& p : parts) {
            if (name != p.name) continue;
            // "lab0p2" is cut to "lab0", and the partition gets a disk object of its own. The
            // tables name partitions of lab0 and lab3 alone, both of which openDisk knows.
            return std::make_unique<PartitionDevice>(openDisk(name.substr(0, 4)), p);
        }
    }
    err = ENOENT;
    return nullptr;
}

// Takes a bare name or a full path: "lab0p1" and "lab:/dev/lab0p1" both count as the system.
bool LabCatalog::isSystemDevice(const std::string& name) {
    const std::string prefix = kPathPrefix;
    const std::string bare =
        name.compare(0, prefix.size(), prefix) == 0 ? name.substr(prefix.size()) : name;
    if (bare == "lab0") return true;
    return std::any_of(std::begin(kSystemParts), std::end(kSystemParts),
                       [&](const Partition& p) { return bare == p.name; });
}

}  // namespace tsn::lab
