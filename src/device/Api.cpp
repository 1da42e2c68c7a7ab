#include "device/Api.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "device/Ata.h"
#include "protocol/Ata.h"
#include "protocol/Scsi.h"

namespace tsn {

namespace {

SgResult Scsi(BlockDevice* h, std::initializer_list<uint8_t> cdb, DataDir dir, void* data,
              uint32_t len, uint32_t timeoutMs) {
    SgRequest rq;
    std::copy(cdb.begin(), cdb.end(), rq.cdb.begin());
    rq.cdbLen = static_cast<uint8_t>(cdb.size());
    rq.dir = dir;
    rq.data = data;
    rq.dataLen = len;
    rq.timeoutMs = timeoutMs;
    return h->sgIo(rq);
}

SgResult Scsi(BlockDevice* h, const std::array<uint8_t, 16>& cdb, uint8_t cdbLen, DataDir dir,
              void* data, uint32_t len, uint32_t timeoutMs) {
    SgRequest rq;
    rq.cdb = cdb;
    rq.cdbLen = cdbLen;
    rq.dir = dir;
    rq.data = data;
    rq.dataLen = len;
    rq.timeoutMs = timeoutMs;
    return h->sgIo(rq);
}

bool Good(const SgResult& r) { return ScsiGood(r); }

// The kernel has no SCSI path to this device (a loop or virtual disk).
bool NoPassThrough(const SgResult& r) {
    return !r.sent && (r.errnoValue == ENOTTY || r.errnoValue == EINVAL ||
                       r.errnoValue == ENOSYS || r.errnoValue == EOPNOTSUPP);
}

void NoteFailure(const SgResult& r, AtaResult* out) {
    if (!out) return;
    out->reached = r.sent && TransportOk(r);
    out->errnoValue = r.sent ? 0 : r.errnoValue;
    out->timedOut = TransportTimedOut(r);
    if (!r.sent) {
        out->code = StatusFromErrno(r.errnoValue);
    } else if (!TransportOk(r)) {
        // Failed in the host or the driver: no sense tells more.
        out->code = ata::kErrAbrt;
    } else {
        out->sense = ParseSense(r.sense.data(), r.senseLen);
        out->code = StatusFromSense(out->sense);
    }
}

}  // namespace

namespace {

// The catalog's entry for physical drive `number`, or for the logical drive
// `letter` when number is FFh; nullopt when there is none.
std::optional<PhysicalDrive> FindDevice(DriveSession& a, uint8_t number, const std::string& letter) {
    if (!a.catalog) return std::nullopt;
    if (number == 0xFF) {
        for (const auto& l : a.catalog->logicalDrives())
            if (l.name == letter) return PhysicalDrive{l.name, l.path};
        return std::nullopt;
    }
    auto drives = a.catalog->physicalDrives();
    if (number >= drives.size()) return std::nullopt;
    return drives[number];
}

}  // namespace

std::string DevicePath(DriveSession& a, uint8_t number, const std::string& letter) {
    auto d = FindDevice(a, number, letter);
    return d ? d->path : std::string();
}

std::string DeviceName(DriveSession& a, uint8_t number, const std::string& letter) {
    auto d = FindDevice(a, number, letter);
    return d ? d->name : std::string();
}

DeviceHandle OpenPhysicalDrive(DriveSession& a, uint8_t number, const std::string& letter, OpenMode mode,
                               int* errOut) {
    if (!a.ctx.ntFound || !a.catalog) return nullptr;
    std::string path = DevicePath(a, number, letter);
    if (path.empty()) return nullptr;
    int err = 0;
    DeviceHandle h = a.catalog->open(path, err, mode);
    if (!h && errOut) *errOut = err;
    return h;
}

namespace {

std::string InUseText(const std::string& path, const std::string& held) {
    return "Device " + path + " is in use (" + held + "): unmount it first; nothing was written";
}

}  // namespace

std::string DeviceInUse(DriveSession& a, uint8_t number, const std::string& letter) {
    if (!a.catalog) return {};
    // The exclusive open alone does not see a disk whose partition is
    // mounted: the kernel claims the partition, not the disk.
    const std::string held = a.catalog->holder(DeviceName(a, number, letter));
    return held.empty() ? std::string() : InUseText(DevicePath(a, number, letter), held);
}

DeviceHandle OpenForWriting(DriveSession& a, uint8_t number, const std::string& letter, std::string& why,
                            int* errOut) {
    why.clear();
    if (!a.ctx.ntFound || !a.catalog) return nullptr;
    const std::string path = DevicePath(a, number, letter);
    if (path.empty()) return nullptr;
    why = DeviceInUse(a, number, letter);
    if (!why.empty()) return nullptr;
    int err = 0;
    DeviceHandle h = a.catalog->open(path, err, OpenMode::exclusive);
    if (h) return h;
    if (errOut) *errOut = err;
    if (err == EBUSY) why = InUseText(path, "it is held by another program or the kernel");
    return nullptr;
}

int32_t ApiBlockSectors(uint32_t sectorSize) {
    if (sectorSize == 0) return 0;
    const size_t fit = sizeof(SectorBuffers::ApiBlockBuffer) / sectorSize;
    return static_cast<int32_t>(std::min<size_t>(fit, 2048));
}

namespace {

int64_t Transfer(BlockDevice* h, int32_t count, void* rd, const void* wr, int32_t sectorSize,
                 int64_t lba, AtaResult* r) {
    if (!h || count <= 0 || sectorSize <= 0) return 0;
    int err = 0;
    const size_t bytes = size_t(count) * size_t(sectorSize);
    const int64_t n = rd ? h->readAt(rd, bytes, lba * sectorSize, err)
                         : h->writeAt(wr, bytes, lba * sectorSize, err);
    if (n < 0) {
        if (r) {
            r->errnoValue = err;
            r->code = StatusFromErrno(err);
            // EIO and the like are the drive's answer; a refusal of the call is not.
            r->reached = r->code == ata::kErrUnc || r->code == ata::kErrIdnf;
        }
        return 0;
    }
    if (r) {
        r->reached = true;
        r->completed = size_t(n) == bytes;
        if (!r->completed) r->code = ata::kErrIdnf;  // ran into the end of the device
    }
    return n;
}

}  // namespace

int64_t ReadSectorsAt(BlockDevice* h, int32_t count, void* buffer, int32_t sectorSize, int64_t lba,
                      AtaResult* r) {
    return Transfer(h, count, buffer, nullptr, sectorSize, lba, r);
}

int64_t WriteSectorsAt(BlockDevice* h, int32_t count, const void* buffer, int32_t sectorSize,
                       int64_t lba, AtaResult* r) {
    return Transfer(h, count, nullptr, buffer, sectorSize, lba, r);
}

bool GetDiskGeometry(BlockDevice* h, DiskGeometryBlock& g) {
    if (!h) return false;
    BlockGeometry k;
    int err = 0;
    if (!h->geometry(k, err) || k.sizeBytes == 0) return false;
    g.bytesPerSector = k.logicalSectorSize ? k.logicalSectorSize : 512;
    g.exactSectors = static_cast<int64_t>(k.sizeBytes / g.bytesPerSector);
    // The kernel's CHS view is a made-up translation (64/32 for small SCSI
    // disks, 255/63 for larger ones); what the program reads from it is the
    // kind of device, so it is normalised: floppies keep 18 sectors per
    // track, other disks get the usual 255/63, and a device without any CHS
    // view (loop, network block device) reads as virtual with 1/1.
    if (k.chsKnown && k.heads && k.sectorsPerTrack == 18) {
        g.tracksPerCylinder = k.heads;
        g.sectorsPerTrack = 18;
    } else if (k.chsKnown && k.heads && k.sectorsPerTrack) {
        g.tracksPerCylinder = 255;
        g.sectorsPerTrack = 63;
    } else {
        g.tracksPerCylinder = 1;
        g.sectorsPerTrack = 1;
    }
    g.cylinders = g.exactSectors / (int64_t(g.tracksPerCylinder) * g.sectorsPerTrack);
    g.mediaType = k.removable ? 11 : 12;
    return true;
}

std::optional<std::string> ScsiInquiryModel(BlockDevice* h) {
    if (!h) return std::nullopt;
    uint8_t data[96] = {};
    SgResult r = Scsi(h, {scsi::kInquiry, 0, 0, 0, 96, 0}, DataDir::in, data, sizeof data, 5000);
    if (!Good(r)) return std::nullopt;
    std::string t;
    for (int i = 8; i < 96 && t.size() < 24; ++i) t += data[i] < 0x20 ? ' ' : char(data[i]);
    size_t b = t.find_first_not_of(' '), e = t.find_last_not_of(' ');
    return b == std::string::npos ? std::string() : t.substr(b, e - b + 1);
}

bool ScsiStopUnit(BlockDevice* h) {
    if (!h) return false;
    return Good(Scsi(h, {scsi::kStartStopUnit, 0, 0, 0, 0, 0}, DataDir::none, nullptr, 0, 20000));
}

bool ScsiVerify(DriveSession& a, BlockDevice* h, uint32_t count, int64_t lba, AtaResult* out) {
    if (!h) return false;
    std::array<uint8_t, 16> cdb{};
    uint8_t len;
    if (lba >= 0 && uint64_t(lba) + count <= 0x1'0000'0000ULL && count <= 0xFFFF) {
        cdb[0] = scsi::kVerify10;  // no byte check
        PutBe(&cdb[2], uint64_t(lba), 4);
        PutBe(&cdb[7], count, 2);
        len = 10;
    } else {
        cdb[0] = scsi::kVerify16;  // beyond 2^32 sectors the 10-byte form would wrap
        PutBe(&cdb[2], uint64_t(lba), 8);
        PutBe(&cdb[10], count, 4);
        len = 16;
    }
    SgResult r = Scsi(h, cdb, len, DataDir::none, nullptr, 0, 5000);
    if (NoPassThrough(r)) {
        // Without a SCSI path the kernel offers reads only: verify by reading,
        // in as many reads as the scratch buffer needs for this sector size.
        if (!a.api.verifyScratch) a.api.verifyScratch = std::make_unique<VerifyScratch>();
        auto& scratch = a.api.verifyScratch->bytes;
        const int32_t ss = static_cast<int32_t>(a.ctx.sectorSize);
        const int32_t per = ss > 0 ? static_cast<int32_t>(scratch.size() / size_t(ss)) : 0;
        if (per == 0) {
            if (out) out->code = ata::kErrAbrt;
            return false;
        }
        for (int32_t done = 0; done < int32_t(count);) {
            const int32_t n = std::min<int32_t>(per, int32_t(count) - done);
            if (ReadSectorsAt(h, n, scratch.data(), ss, lba + done, out) != int64_t(n) * ss)
                return false;
            done += n;
        }
        return true;
    }
    if (!Good(r)) {
        NoteFailure(r, out);
        return false;
    }
    if (out) {
        out->reached = true;
        out->completed = true;
    }
    return true;
}

std::optional<ScsiCapacity> ScsiReadCapacity(BlockDevice* h) {
    if (!h) return std::nullopt;
    uint8_t d[8] = {};
    SgResult r =
        Scsi(h, {scsi::kReadCapacity10, 0, 0, 0, 0, 0, 0, 0, 0, 0}, DataDir::in, d, sizeof d, 5000);
    if (!Good(r)) return std::nullopt;
    ScsiCapacity c;
    c.lastLba = GetBe(d, 4);
    c.blockLength = static_cast<uint32_t>(GetBe(d + 4, 4));
    if (c.lastLba == 0xFFFFFFFFu) {
        // The 10-byte answer saturates: the 16-byte one has the real size.
        uint8_t e[32] = {};
        SgResult r16 = Scsi(h,
                            {scsi::kServiceActionIn16, scsi::kReadCapacity16, 0, 0, 0, 0, 0, 0, 0, 0,
                             0, 0, 0, 32, 0, 0},
                            DataDir::in, e, sizeof e, 5000);
        if (!Good(r16)) return std::nullopt;
        c.lastLba = GetBe(e, 8);
        c.blockLength = static_cast<uint32_t>(GetBe(e + 8, 4));
    }
    return c;
}

void QueryDriveGeometry(DriveSession& a, BlockDevice* h, DriveGeometry& g) {
    bool capacitySet = false;
    if (const auto cap = ScsiReadCapacity(h)) {
        g.bytesPerSector = static_cast<uint16_t>(cap->blockLength);
        g.totalSectors = static_cast<int64_t>(cap->lastLba + 1);
        g.sectorsPerTrack = 63;
        g.heads = 16;
        g.cylinders = g.totalSectors / 1008;
        g.mediaType = 0;
        capacitySet = true;
        if (a.opt.skipDriveType) {
            if (g.bytesPerSector == 0) g.bytesPerSector = 512;
            return;
        }
    }
    DiskGeometryBlock d;
    if (GetDiskGeometry(h, d)) {
        g.bytesPerSector = static_cast<uint16_t>(d.bytesPerSector);
        // The kernel knows the exact size; whole cylinders would cut it.
        if (!capacitySet) g.totalSectors = d.exactSectors;
        g.sectorsPerTrack = d.sectorsPerTrack;
        g.mediaType = d.mediaType;
        g.cylinders = d.cylinders;
        g.heads = d.tracksPerCylinder;
    } else {
        g.bytesPerSector = 512;
        g.totalSectors = 0;
        g.sectorsPerTrack = 63;
        g.mediaType = 0;
        g.cylinders = 0;
        g.heads = 0;
    }
    if (g.bytesPerSector == 0) g.bytesPerSector = 512;
}

void QueryKernelGeometry(BlockDevice* h, DriveGeometry& g) {
    g = DriveGeometry{};
    DiskGeometryBlock d;
    if (!GetDiskGeometry(h, d)) return;
    g.totalSectors = d.exactSectors;
    g.bytesPerSector = static_cast<uint16_t>(d.bytesPerSector ? d.bytesPerSector : 512);
    g.mediaType = d.mediaType;
    g.cylinders = d.cylinders;
    g.heads = d.tracksPerCylinder;
    g.sectorsPerTrack = d.sectorsPerTrack;
}

std::string UnableToOpenText(const DriveSession& a) {
    if (a.ctx.apiDrive == 0xFF) return "Unable to open logical drive " + a.ctx.apiLetter + ":";
    return "Unable to open physical drive #" + std::to_string(a.ctx.apiDrive);
}

uint8_t ApiStopUnit(DriveSession& a) {
    DeviceHandle h = OpenPhysicalDrive(a, a.ctx.apiDrive, a.ctx.apiLetter);
    if (!h) {
        LogEvent(a, "Unable to open physical drive #" + std::to_string(int(int8_t(a.ctx.apiDrive))),
                 LogLine::add, LogAlert);
        return 255;
    }
    return ScsiStopUnit(h.get()) ? 1 : 0;
}

uint32_t IdentifyLogicalSectorSize(const uint16_t* w) {
    // Word 106 is valid when bits 15..14 are 01b; bit 12: the logical sector
    // is longer than 256 words, and words 117-118 give its length in words.
    if ((w[106] & 0xC000) != 0x4000 || !(w[106] & 0x1000)) return 512;
    const uint64_t bytes = (uint64_t(w[117]) | uint64_t(w[118]) << 16) * 2;
    const bool powerOfTwo = (bytes & (bytes - 1)) == 0;
    return bytes >= 512 && bytes <= 65536 && powerOfTwo ? static_cast<uint32_t>(bytes) : 512;
}

uint32_t ApiAtaSectorSize(DriveSession& a, const uint16_t* w) {
    const uint32_t drive = IdentifyLogicalSectorSize(w);
    DiskGeometryBlock g;
    DeviceHandle h = OpenPhysicalDrive(a, a.ctx.apiDrive, a.ctx.apiLetter, OpenMode::readOnly);
    if (!h || !GetDiskGeometry(h.get(), g) || g.bytesPerSector == 0) return drive;
    if (g.bytesPerSector != drive)
        LogEvent(a,
                 "[Warning] The kernel addresses this drive in sectors of " +
                     std::to_string(g.bytesPerSector) + " bytes, its passport says " +
                     std::to_string(drive) + ": LBAs are the kernel's",
                 LogLine::add, LogAlert);
    return g.bytesPerSector;
}

namespace {

// Where a sector larger than the 512-byte sector buffers is read whole.
uint8_t* SectorScratch(DriveSession& a, int32_t ss) {
    if (ss <= 0 || size_t(ss) > sizeof(SectorScratchBlock::bytes)) return nullptr;
    if (!a.api.sectorScratch) a.api.sectorScratch = std::make_unique<SectorScratchBlock>();
    return a.api.sectorScratch->bytes.data();
}

// One sector command at lba on an open device (API mode) or the ports.
AtaResult OneSector(DriveSession& a, BlockDevice* h, uint8_t command, int64_t lba, void* data,
                    uint32_t bytes) {
    const bool ext = SelectedAtaCaps(a).lba48;
    if (!ext && !FitsLba28(lba)) {
        AtaResult r;
        r.code = ata::kErrIdnf;  // beyond 28-bit addressing: never sent
        return r;
    }
    const AtaCommand c = LbaCommand(command, lba, 1, ext, data, bytes);
    return h ? RunAta(a, *h, c) : RunAta(a, c);
}

// The sector's first 512 bytes into `target`: the whole sector is read, into
// the scratch block when it is larger.
bool ReadOneSector(DriveSession& a, BlockDevice* h, int64_t lba, void* target) {
    const int32_t ss = a.ctx.pioMode ? 512 : static_cast<int32_t>(a.ctx.sectorSize);
    void* whole = ss <= 512 ? target : SectorScratch(a, ss);
    if (ss <= 0 || !whole) return false;
    if (!OneSector(a, h, ata::kReadSectors, lba, whole, uint32_t(ss)).ok()) return false;
    if (whole != target) std::memcpy(target, whole, 512);
    return true;
}

bool ReadSectorTo(DriveSession& a, int64_t lba, void* target) {
    if (a.ctx.pioMode) return ReadOneSector(a, nullptr, lba, target);
    DeviceHandle h = OpenPhysicalDrive(a, a.ctx.apiDrive, a.ctx.apiLetter, OpenMode::readOnly);
    return h && ReadOneSector(a, h.get(), lba, target);
}

}  // namespace

bool ReadSectorToBuffer(DriveSession& a, int64_t lba) {
    return ReadSectorTo(a, lba, a.buf->SectorBuffer.data());
}

bool ReadSectorToSecondBuffer(DriveSession& a, int64_t lba) {
    return ReadSectorTo(a, lba, a.buf->SecondSectorBuffer.data());
}

bool WriteSectorFromBuffer(DriveSession& a, int64_t lba) {
    uint8_t* data = reinterpret_cast<uint8_t*>(a.buf->SectorBuffer.data());
    // Every write says where it went, whoever asked for it.
    auto written = [&](uint32_t bytes) {
        LogEvent(a, "Sector " + std::to_string(lba) + " written (" + std::to_string(bytes) + " bytes)", LogLine::add,
                 LogInfo);
        return true;
    };
    if (a.ctx.pioMode) {
        if (!OneSector(a, nullptr, ata::kWriteSectors, lba, data, 512).ok()) return false;
        written(512);
        // Read back by the drive itself: a sector it cannot read is reported there.
        return !OneSector(a, nullptr, ata::kReadVerifySectors, lba, nullptr, 0).timedOut;
    }
    std::string why;
    DeviceHandle h = OpenForWriting(a, a.ctx.apiDrive, a.ctx.apiLetter, why);
    if (!h) {
        if (!why.empty()) LogEvent(a, why, LogLine::add, LogAlert);
        return false;
    }
    const int32_t ss = static_cast<int32_t>(a.ctx.sectorSize);
    if (ss <= 512)
        return ss > 0 && OneSector(a, h.get(), ata::kWriteSectors, lba, data, uint32_t(ss)).ok() &&
               written(uint32_t(ss));
    // Only the first 512 bytes are the caller's: the rest is written back as read.
    uint8_t* whole = SectorScratch(a, ss);
    if (!whole || !OneSector(a, h.get(), ata::kReadSectors, lba, whole, uint32_t(ss)).ok())
        return false;
    std::memcpy(whole, data, 512);
    return OneSector(a, h.get(), ata::kWriteSectors, lba, whole, uint32_t(ss)).ok() &&
           written(uint32_t(ss));
}

}  // namespace tsn
