#include "device/Api.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "device/Ata.h"
#include "shell/Shell.h"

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

void NoteFailure(App& a, const SgResult& r) {
    a.api.lastTimedOut = false;
    if (!r.sent) {
        a.api.lastErrno = r.errnoValue;
        a.api.lastStatus = StatusFromErrno(r.errnoValue);
    } else if (!TransportOk(r)) {
        // Failed in the host or the driver: no sense tells more.
        a.api.lastErrno = 0;
        a.api.lastTimedOut = TransportTimedOut(r);
        a.api.lastStatus = 0x04;
    } else {
        a.api.lastErrno = 0;
        a.api.lastStatus = StatusFromSense(ParseSense(r.sense.data(), r.senseLen));
    }
}

}  // namespace

namespace {

// The catalog's entry for physical drive `number`, or for the logical drive
// `letter` when number is FFh; nullopt when there is none.
std::optional<PhysicalDrive> FindDevice(App& a, uint8_t number, const std::string& letter) {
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

std::string DevicePath(App& a, uint8_t number, const std::string& letter) {
    auto d = FindDevice(a, number, letter);
    return d ? d->path : std::string();
}

std::string DeviceName(App& a, uint8_t number, const std::string& letter) {
    auto d = FindDevice(a, number, letter);
    return d ? d->name : std::string();
}

DeviceHandle OpenPhysicalDrive(App& a, uint8_t number, const std::string& letter, OpenMode mode) {
    if (!a.ctx.ntFound || !a.catalog) return nullptr;
    std::string path = DevicePath(a, number, letter);
    if (path.empty()) return nullptr;
    int err = 0;
    DeviceHandle h = a.catalog->open(path, err, mode);
    if (!h) a.api.lastErrno = err;
    return h;
}

DeviceHandle OpenForWriting(App& a, uint8_t number, const std::string& letter, std::string& why) {
    why.clear();
    if (!a.ctx.ntFound || !a.catalog) return nullptr;
    const std::string path = DevicePath(a, number, letter);
    if (path.empty()) return nullptr;
    // The exclusive open alone does not see a disk whose partition is
    // mounted: the kernel claims the partition, not the disk.
    std::string held = a.catalog->holder(DeviceName(a, number, letter));
    DeviceHandle h;
    if (held.empty()) {
        int err = 0;
        h = a.catalog->open(path, err, OpenMode::exclusive);
        if (h) return h;
        a.api.lastErrno = err;
        if (err != EBUSY) return nullptr;
        held = "it is held by another program or the kernel";
    }
    why = "Device " + path + " is in use (" + held + "): unmount it first; nothing was written";
    return nullptr;
}

int32_t ApiBlockSectors(uint32_t sectorSize) {
    if (sectorSize == 0) return 0;
    const size_t fit = sizeof(SectorBuffers::ApiBlockBuffer) / sectorSize;
    return static_cast<int32_t>(std::min<size_t>(fit, 2048));
}

int64_t ReadSectorsAt(App& a, BlockDevice* h, int32_t count, void* buffer, int32_t sectorSize,
                      int64_t lba) {
    if (!h || count <= 0) return 0;
    int err = 0;
    const size_t bytes = size_t(count) * size_t(sectorSize);
    int64_t n = h->readAt(buffer, bytes, lba * sectorSize, err);
    if (n < 0) {
        a.api.lastErrno = err;
        a.api.lastStatus = StatusFromErrno(err);
        return 0;
    }
    if (size_t(n) < bytes) a.api.lastStatus = 0x10;  // ran into the end of the device
    return n;
}

int64_t WriteSectorsAt(App& a, BlockDevice* h, int32_t count, const void* buffer,
                       int32_t sectorSize, int64_t lba) {
    if (!h || count <= 0) return 0;
    int err = 0;
    const size_t bytes = size_t(count) * size_t(sectorSize);
    int64_t n = h->writeAt(buffer, bytes, lba * sectorSize, err);
    if (n < 0) {
        a.api.lastErrno = err;
        a.api.lastStatus = StatusFromErrno(err);
        return 0;
    }
    if (size_t(n) < bytes) a.api.lastStatus = 0x10;
    return n;
}

bool SmartIoctl(App& a, BlockDevice* h, uint8_t drive, int32_t bufferSize, uint8_t features,
                uint8_t count, uint8_t lbaLow, uint8_t lbaMid, uint8_t lbaHigh, uint8_t driveHead,
                uint8_t command, std::optional<AtaReturnRegs>* regsOut) {
    if (regsOut) regsOut->reset();
    if (!h) return false;
    auto& out = a.api.SmartOutBuffer;
    out.fill(0);
    AtaTaskRegs r;
    r.features = features;
    r.count = count;
    r.lbaLow = lbaLow;
    r.lbaMid = lbaMid;
    r.lbaHigh = lbaHigh;
    r.device = static_cast<uint8_t>(driveHead | ((drive & 1) * 0x10));
    r.command = command;
    a.pumpEvents();
    PassResult p;
    if (bufferSize > 0) {
        uint32_t blocks = uint32_t(bufferSize) / 512;
        if (blocks == 0 || blocks * 512 > out.size() - 16) return false;
        p = AtaPassThrough(*h, r, AtaProtocol::pioIn, out.data() + 16, blocks, false);
    } else {
        // Non-data commands return the registers, as SMART RETURN STATUS needs.
        p = AtaPassThrough(*h, r, AtaProtocol::nonData, nullptr, 0, true);
        if (p.regsValid) {
            const uint8_t regs[8] = {p.regs.error, p.regs.count, p.regs.lbaLow, p.regs.lbaMid,
                                     p.regs.lbaHigh, p.regs.device, p.regs.status, 0};
            std::memcpy(out.data() + 16, regs, 8);
        }
    }
    std::memcpy(out.data(), &bufferSize, 4);
    out[4] = p.ataOk ? 0 : 1;  // driver error
    out[5] = p.regsValid ? p.regs.error : 0;
    if (regsOut && p.regsValid) *regsOut = p.regs;
    if (!p.sent) {
        a.api.lastErrno = p.errnoValue;
        a.api.lastStatus = StatusFromErrno(p.errnoValue);
    } else if (!p.transportOk) {
        a.api.lastErrno = 0;
        a.api.lastStatus = 0x04;
    }
    return p.ataOk;
}

bool SmartCommand(App& a, uint8_t drive, int32_t bufferSize, uint8_t features, uint8_t count,
                  uint8_t lbaLow, uint8_t lbaMid, uint8_t lbaHigh, uint8_t driveHead,
                  uint8_t command, std::optional<AtaReturnRegs>* regsOut) {
    if (regsOut) regsOut->reset();
    if (a.ctx.pioMode || a.id.nonAta) return false;
    DeviceHandle h = OpenPhysicalDrive(a, drive, a.ctx.apiLetter);
    if (!h) {
        if (a.ctx.apiDrive == 0xFF)
            LogEvent(a, "Unable to open logical drive " + a.ctx.apiLetter + ":", 0, LogAlert);
        else
            LogEvent(a, "Unable to open physical drive #" + std::to_string(drive), 0, LogAlert);
        return false;
    }
    return SmartIoctl(a, h.get(), drive, bufferSize, features, count, lbaLow, lbaMid, lbaHigh,
                      driveHead, command, regsOut);
}

IdeResult IdePassThrough(App& a, int32_t dataSize, uint8_t features, uint8_t count,
                         uint8_t lbaLow, uint8_t lbaMid, uint8_t lbaHigh, uint8_t driveHead,
                         uint8_t command) {
    IdeResult res;
    DeviceHandle h = OpenPhysicalDrive(a, a.ctx.apiDrive, a.ctx.apiLetter);
    if (!h || dataSize != 0) return res;  // every caller sends a non-data command
    AtaTaskRegs r{features, count, lbaLow, lbaMid, lbaHigh, driveHead, command};
    PassResult p = AtaPassThrough(*h, r, AtaProtocol::nonData, nullptr, 0, true);
    res.success = p.transportOk && (p.regsValid || p.ataOk);
    res.error = p.regs.error;
    res.count = p.regs.count;
    res.lbaLow = p.regs.lbaLow;
    res.lbaMid = p.regs.lbaMid;
    res.lbaHigh = p.regs.lbaHigh;
    res.device = p.regs.device;
    res.status = p.regs.status;
    return res;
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

bool ScsiInquiryModel(App& a, BlockDevice* h) {
    if (!h) return false;
    uint8_t data[96] = {};
    SgResult r = Scsi(h, {0x12, 0, 0, 0, 96, 0}, DataDir::in, data, sizeof data, 5000);
    if (!Good(r)) return false;
    std::string t;
    for (int i = 8; i < 96 && t.size() < 24; ++i) t += data[i] < 0x20 ? ' ' : char(data[i]);
    size_t b = t.find_first_not_of(' '), e = t.find_last_not_of(' ');
    a.api.ScsiModelText = b == std::string::npos ? std::string() : t.substr(b, e - b + 1);
    return true;
}

bool ScsiStopUnit(BlockDevice* h) {
    if (!h) return false;
    return Good(Scsi(h, {0x1B, 0, 0, 0, 0, 0}, DataDir::none, nullptr, 0, 20000));
}

bool ScsiVerify(App& a, BlockDevice* h, uint16_t count, int64_t lba) {
    if (!h) return false;
    std::array<uint8_t, 16> cdb{};
    uint8_t len;
    if (lba >= 0 && uint64_t(lba) + count <= 0x1'0000'0000ULL) {
        cdb[0] = 0x2F;  // VERIFY(10), no byte check
        PutBe(&cdb[2], uint64_t(lba), 4);
        PutBe(&cdb[7], count, 2);
        len = 10;
    } else {
        cdb[0] = 0x8F;  // VERIFY(16): beyond 2^32 sectors the 10-byte form would wrap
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
            a.api.lastStatus = 0x04;
            return false;
        }
        for (int32_t done = 0; done < count;) {
            const int32_t n = std::min<int32_t>(per, count - done);
            if (ReadSectorsAt(a, h, n, scratch.data(), ss, lba + done) != int64_t(n) * ss)
                return false;
            done += n;
        }
        return true;
    }
    if (!Good(r)) {
        NoteFailure(a, r);
        return false;
    }
    return true;
}

bool ScsiReadCapacity(App& a, BlockDevice* h) {
    if (!h) return false;
    uint8_t d[8] = {};
    SgResult r = Scsi(h, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, DataDir::in, d, sizeof d, 5000);
    if (!Good(r)) return false;
    a.api.capacityLastLba = static_cast<uint32_t>(GetBe(d, 4));
    a.api.capacityBlockLength = static_cast<uint32_t>(GetBe(d + 4, 4));
    a.api.capacityLastLba64 = a.api.capacityLastLba;
    if (a.api.capacityLastLba == 0xFFFFFFFFu) {
        // The 10-byte answer saturates: the 16-byte one has the real size.
        uint8_t e[32] = {};
        SgResult r16 = Scsi(h, {0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0},
                            DataDir::in, e, sizeof e, 5000);
        if (!Good(r16)) return false;
        a.api.capacityLastLba64 = GetBe(e, 8);
        a.api.capacityBlockLength = static_cast<uint32_t>(GetBe(e + 8, 4));
    }
    return true;
}

void QueryDriveGeometry(App& a, BlockDevice* h, DriveGeometry& g) {
    bool capacitySet = false;
    if (ScsiReadCapacity(a, h)) {
        g.bytesPerSector = static_cast<uint16_t>(a.api.capacityBlockLength);
        g.totalSectors = static_cast<int64_t>(a.api.capacityLastLba64 + 1);
        g.sectorsPerTrack = 63;
        g.heads = 16;
        g.cylinders = g.totalSectors / 1008;
        g.mediaType = 0;
        capacitySet = true;
        if (a.fm.dontgetdpchk.checked) {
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

uint8_t ApiStopUnit(App& a) {
    DeviceHandle h = OpenPhysicalDrive(a, a.ctx.apiDrive, a.ctx.apiLetter);
    if (!h) {
        LogEvent(a, "Unable to open physical drive #" + std::to_string(int(int8_t(a.ctx.apiDrive))),
                 0, LogAlert);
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

uint32_t ApiAtaSectorSize(App& a, const uint16_t* w) {
    const uint32_t drive = IdentifyLogicalSectorSize(w);
    DiskGeometryBlock g;
    DeviceHandle h = OpenPhysicalDrive(a, a.ctx.apiDrive, a.ctx.apiLetter, OpenMode::readOnly);
    if (!h || !GetDiskGeometry(h.get(), g) || g.bytesPerSector == 0) return drive;
    if (g.bytesPerSector != drive)
        LogEvent(a,
                 "[Warning] The kernel addresses this drive in sectors of " +
                     std::to_string(g.bytesPerSector) + " bytes, its passport says " +
                     std::to_string(drive) + ": LBAs are the kernel's",
                 0, LogAlert);
    return g.bytesPerSector;
}

namespace {

bool PioReadSector(App& a, int64_t lba, SectorTarget target) {
    if (AtaWaitBusyClear(a) == -1) return false;
    AtaSendLbaCommand(a, nullptr, 1, 0x20, lba);
    if (AtaWaitBusyClear(a) == -1) return false;
    if (!AtaWaitDrq(a)) return false;
    if (!AtaReadSectorData(a, target)) return false;
    return AtaCheckError(a) == 0;
}

// Where a sector larger than the 512-byte sector buffers is read whole.
uint8_t* SectorScratch(App& a, int32_t ss) {
    if (ss <= 0 || size_t(ss) > sizeof(SectorScratchBlock::bytes)) return nullptr;
    if (!a.api.sectorScratch) a.api.sectorScratch = std::make_unique<SectorScratchBlock>();
    return a.api.sectorScratch->bytes.data();
}

bool ReadOneSector(App& a, BlockDevice* h, int64_t lba, void* target) {
    const int32_t ss = static_cast<int32_t>(a.ctx.sectorSize);
    if (ss <= 512) return ss > 0 && ReadSectorsAt(a, h, 1, target, ss, lba) == ss;
    uint8_t* whole = SectorScratch(a, ss);
    if (!whole || ReadSectorsAt(a, h, 1, whole, ss, lba) != ss) return false;
    std::memcpy(target, whole, 512);
    return true;
}

bool ApiReadSector(App& a, int64_t lba, void* target) {
    DeviceHandle h = OpenPhysicalDrive(a, a.ctx.apiDrive, a.ctx.apiLetter, OpenMode::readOnly);
    if (!h) return false;
    return ReadOneSector(a, h.get(), lba, target);
}

}  // namespace

bool ReadSectorToBuffer(App& a, int64_t lba) {
    if (a.ctx.pioMode) return PioReadSector(a, lba, SectorTarget::First);
    return ApiReadSector(a, lba, a.buf->SectorBuffer.data());
}

bool ReadSectorToSecondBuffer(App& a, int64_t lba) {
    if (a.ctx.pioMode) return PioReadSector(a, lba, SectorTarget::Second);
    return ApiReadSector(a, lba, a.buf->SecondSectorBuffer.data());
}

bool WriteSectorFromBuffer(App& a, int64_t lba) {
    if (a.ctx.pioMode) {
        if (AtaWaitBusyClear(a) == -1) return false;
        bool r1 = AtaSendLbaCommand(a, nullptr, 1, 0x30, lba);
        if (AtaWaitBusyClear(a) == -1) return false;
        if (!AtaWaitDrq(a)) return false;
        if (!AtaWriteSectorData(a)) return false;
        bool r2 = AtaSendLbaCommand(a, nullptr, 1, 0x40, lba);
        if (AtaWaitBusyClear(a) == -1) return false;
        return r1 && r2;
    }
    std::string why;
    DeviceHandle h = OpenForWriting(a, a.ctx.apiDrive, a.ctx.apiLetter, why);
    if (!h) {
        if (!why.empty()) LogEvent(a, why, 0, LogAlert);
        return false;
    }
    const int32_t ss = static_cast<int32_t>(a.ctx.sectorSize);
    if (ss <= 512)
        return ss > 0 && WriteSectorsAt(a, h.get(), 1, a.buf->SectorBuffer.data(), ss, lba) == ss;
    // Only the first 512 bytes are the caller's: the rest is written back as read.
    uint8_t* whole = SectorScratch(a, ss);
    if (!whole || ReadSectorsAt(a, h.get(), 1, whole, ss, lba) != ss) return false;
    std::memcpy(whole, a.buf->SectorBuffer.data(), 512);
    return WriteSectorsAt(a, h.get(), 1, whole, ss, lba) == ss;
}

}  // namespace tsn
