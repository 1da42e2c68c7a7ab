/*
 * Obtains a drive's identity from a saved file, from IDENTIFY over the ports or pass-through, or
 * from SCSI inquiry and geometry, and decodes it into the session. ReadIdentity drives the work:
 * it resets the old identity, fills the sector buffer, copies it to identifyData and decodes from
 * that copy. Sizes and flags come first, because the later port probes and the block time base
 * depend on them. The raw passport is written from the same copy, in the byte order the file
 * branch reads back.
 */
#include "driveinfo/Passport.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <vector>

#include "device/Api.h"
#include "device/Ata.h"
#include "device/AtaPath.h"
#include "platform/RegularFile.h"
#include "protocol/Ata.h"
#include "shell/Format.h"

namespace tsn {

namespace {

bool Bit(uint16_t w, int b) { return (w >> b) & 1; }

// Without the cast, bytes from 80h up would be negative where char is signed and would count as
// blanks.
bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 0x20; }

}  // namespace

std::string DecodeIdentifyText(const uint16_t* words, int first, int last, size_t maxLen) {
    std::string s;
    auto put = [&](uint8_t b) { s += (b < 0x20 || b > 0x7A) ? ' ' : static_cast<char>(b); };
    for (int i = first; i <= last; ++i) {
        put(static_cast<uint8_t>(words[i] >> 8));
        put(static_cast<uint8_t>(words[i] & 0xFF));
    }
    // Trimming comes before the cut to maxLen, so leading blanks do not use up the allowed length.
    size_t b = 0, e = s.size();
    while (b < e && IsBlankOrControl(s[b])) ++b;
    while (e > b && IsBlankOrControl(s[e - 1])) --e;
    s = s.substr(b, e - b);
    if (s.empty()) return " ";
    if (s.size() > maxLen) s.resize(maxLen);
    return s;
}

// The upper-cased model is searched for each text at any position and the first hit in table order
// wins, so the narrower texts must stay ahead of the broad ones: a model with both "DTLA" and
// "IBM" gets 13, not 2. No hit gives 0.
uint8_t DriveFamilyOf(const std::string& model) {
    struct Entry {
        const char* text;
        uint8_t code;
    };
    static constexpr Entry kFamilies[] = {
        {"TSU MPG", 14}, {"FUJ", 1},   {"DTLA", 13}, {"IBM", 2},   {"HTS", 2},  {"HDS", 2},
        {"MAX", 3},      {"SEA", 4},   {"ST", 4},    {"WD", 5},    {"TOSH", 6}, {"HIT", 7},
        {"SAMS", 8},     {"CONN", 9},  {"LANT", 12}, {"LP AS", 11}, {"QUAN", 10},
    };
    std::string up = model;
    std::transform(up.begin(), up.end(), up.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    for (const auto& e : kFamilies)
        if (up.find(e.text) != std::string::npos) return e.code;
    return 0;
}

// The lowest word comes first in both layouts, hence the loop from word 103 down to 100. Word 101
// = 1 with the others 0 gives 65536 sectors.
uint64_t IdentifySectorCount(const uint16_t* w, bool lba48) {
    if (!lba48) return uint64_t(w[60]) | uint64_t(w[61]) << 16;
    uint64_t n = 0;
    for (int i = 3; i >= 0; --i) n = n << 16 | w[100 + i];
    return n;
}

// Faster modes get a smaller base. Mode 0, which also stands for a drive reporting no UDMA mode,
// gives 18, and modes beyond the table give 4.
uint16_t BlockTimeBaseFor(uint8_t udmaMode) {
    static constexpr uint16_t kBase[] = {18, 15, 12, 9, 7, 5, 4};
    return udmaMode < 7 ? kBase[udmaMode] : 4;
}

// The AAM and APM values, the erase time and the finer security flags are written only when their
// feature is present. Otherwise they keep their former contents, so callers must check the feature
// flag first; ReadIdentity clears the security fields beforehand.
void DecodeIdentifyFlags(DriveIdentity& id, const uint16_t* w) {
    id.smartSupported = Bit(w[82], 0);
    id.smartEnabled = Bit(w[85], 0);
    id.smartErrorLog = Bit(w[84], 0);
    id.smartSelfTest = Bit(w[84], 1);
    // Word 21 counts 512-byte sectors, so 4096 becomes 2048 kB.
    id.bufferKb = w[21] / 2;
    id.lookAheadEnabled = Bit(w[85], 6);
    id.writeCacheEnabled = Bit(w[85], 5);
    id.aamSupported = Bit(w[83], 9);
    id.apmSupported = Bit(w[83], 3);
    id.dlmSupported = Bit(w[83], 0);
    id.dmaSupported = Bit(w[49], 8);
    id.udmaMode = 0;
    // The scan runs downwards to find the highest supported mode, which need not be the one in
    // use: a low byte of 3Fh gives mode 5.
    for (int n = 6; n >= 1; --n) {
        if (Bit(w[88], n)) {
            id.udmaMode = static_cast<uint8_t>(n);
            break;
        }
    }
    if (id.aamSupported) id.aamValue = static_cast<uint8_t>(w[94] & 0xFF);
    if (id.apmSupported) id.apmValue = static_cast<uint8_t>(w[91] & 0xFF);
    id.securitySupported = Bit(w[128], 0);
    if (id.securitySupported) {
        // Word 89 counts in units of two minutes: 30 means an hour.
        id.eraseMinutes = w[89] * 2;
        id.securityFrozen = Bit(w[128], 3);
        id.securityEnabled = Bit(w[128], 1);
        if (id.securityEnabled) {
            id.securityLevelMax = Bit(w[128], 8);
            id.securityLocked = Bit(w[128], 2);
            id.securityExpired = Bit(w[128], 4);
        }
    }
}

std::string InvalidSizeText(const DriveIdentity& id) {
    std::string why = "Error! Invalid drive size: " + std::to_string(id.reportedCount) + " LBAs";
    // A count of zero needs no explanation of limits; any other invalid count was above the
    // addressing range.
    if (id.reportedCount != 0)
        why += std::string(", more than ") + (id.lba48Supported ? "48" : "28") +
               "-bit addressing reaches (" + std::to_string(MaxSectorCount(id.lba48Supported)) +
               ")";
    return why;
}

// opt.lba48 records the choice, while ctx.lba48 is what commands are built from. They differ when
// the choice is off in pass-through mode: the context then stays at 48 bits.
void SetLba48(DriveSession& a, bool on) {
    a.opt.lba48 = on;
    if (!on && a.ctx.pioMode) {
        a.ctx.lba48 = false;
        if (a.id.lbaCount < 0x10000000) {
            LogEvent(a, "48bit access disabled", LogLine::add, LogInfo);
        } else {
            LogEvent(a, "[Warning!] Max LBA adres=" + std::to_string(a.id.lbaCount) +
                            ", but 48bit access disabled!?", LogLine::add, LogAlert);
            Beep(a, 500, 200);
        }
    } else {
        a.ctx.lba48 = true;
        LogEvent(a, "48bit access enabled", LogLine::add, LogInfo);
    }
}

namespace {

// The extra probes send further commands to the drive, so they are ruled out for a saved file and
// for an IDENTIFY-only read.
bool PioExtrasRun(const DriveSession& a, bool fromFile) {
    return !a.psp.AamRereadFlag && a.ctx.pioMode && !a.opt.identifyOnly && !fromFile;
}

// The 48-bit choice as the decoded passport demands.
void ChooseLba48(DriveSession& a, bool on) {
    // SetLba48 logs a line on every call, so it is called only for a real change.
    if (a.opt.lba48 != on) SetLba48(a, on);
}

// A device without ATA IDENTIFY: what SCSI inquiry and the geometry tell.
bool ReadNonAtaPassport(DriveSession& a, IdentityRead& out) {
    auto& id = a.id;
    auto& ctx = a.ctx;
    // Failure to open the device is the only thing that fails this read; missing geometry or
    // inquiry data is replaced by defaults.
    DeviceHandle h = OpenPhysicalDrive(a, ctx.apiDrive, ctx.apiLetter);
    if (!h) return false;
    id.lbaSupported = true;
    DriveGeometry g;
    QueryDriveGeometry(a, h.get(), g);
    ctx.sectorSize = g.bytesPerSector;
    uint32_t mediaType = g.mediaType;
    // With no capacity reported, one 512-byte sector stands in, which makes the last LBA 0. The
    // zero cylinders bring up the geometry warning below, and no scan block is suggested.
    if (g.totalSectors == 0) {
        ctx.sectorSize = 512;
        g.cylinders = 0;
        g.totalSectors = 1;
        mediaType = 0;
    } else {
        // The single values are tested before the range 1 to 25, which contains them, so types 12,
        // 20 and 21 are not flagged removable.
        if (mediaType == 12) {
            id.nonAtaFeatures += ", HDD";
        } else if (mediaType == 20 || mediaType == 21) {
            id.nonAtaFeatures += ", MO";
        } else if (mediaType >= 1 && mediaType <= 25) {
            id.nonAtaFeatures += ", Removable";
            id.removable = true;
        }
        // The kind is inferred from the sectors per track alone: 18 is taken as a floppy, 32 as a
        // CD, and 63 adds no label.
        if (g.sectorsPerTrack == 18) {
            id.nonAtaFeatures += ", FDD";
            out.suggestedBlock = 1;
            out.floppy = true;
        } else if (g.sectorsPerTrack == 32) {
            id.nonAtaFeatures += ", CD";
            out.suggestedBlock = 64;
        } else if (g.sectorsPerTrack == 63) {
            out.suggestedBlock = 256;
        } else {
            id.nonAtaFeatures += ", Virtual";
            out.suggestedBlock = 256;
        }
    }
    if (auto model = ScsiInquiryModel(h.get()))
        id.model = *model;
    else if (g.sectorsPerTrack == 18)
        id.model = "Floppy disk";
    else
        id.model = "Unknown non ATA drive";
    id.nonAta = true;
    id.lbaCount = g.totalSectors;
    id.cylinders = g.cylinders;
    id.heads = g.heads;
    id.sectorsPerTrack = g.sectorsPerTrack;
    h.reset();
    LogEvent(a, "Get passport... OK", LogLine::add, LogInfo);
    if (g.cylinders * int64_t(g.heads) * g.sectorsPerTrack == 0)
        LogEvent(a, "[Warning] Invalid drive geometry!", LogLine::add, LogAlert);
    return true;
}

}  // namespace

IdentityRead ReadIdentity(DriveSession& a, bool fromFile, const std::string& fileName) {
    IdentityRead out;
    auto& id = a.id;
    auto& ctx = a.ctx;
    if (ctx.settlePauses) a.clock->sleepMs(20);
    // Every security flag is the new read's: a password removed since the
    // last read must not leave the drive shown as locked.
    id.securityFrozen = id.securityExpired = false;
    id.securitySupported = id.securityEnabled = id.securityLocked = id.securityLevelMax = false;
    id.eraseMinutes = 0;
    id.nonAta = id.removable = false;
    ctx.sectorSize = 512;
    id.nonAtaFeatures = "Non ATA";
    id.transferModeProbe = ProbeResult::notProbed;
    id.powerModeProbe = PowerProbe::notProbed;
    id.nativeMeasured = false;
    id.sizeInvalid = false;
    // The buffer is copied to identifyData even when no IDENTIFY filled it, so it is cleared of
    // the previous drive's words first.
    ClearSectorBuffer(a);
    uint16_t* sb = a.buf->SectorBuffer.data();

    if (!fromFile) {
        if (ctx.pioMode) {
            // On the ports the drive has to be ready before it is reset or asked anything.
            if (!AtaWaitDriveReady(a)) return out.fail(IdentityFailure::notReady);
            if (a.opt.resetBeforeIdentify) ResetDrive(a);
        }
        a.pumpEvents();
    }

    if (fromFile) {
        // Opened without blocking; what is not a regular file is not read.
        std::string bytes;
        if (!ReadRegularFile(fileName, 512, bytes).empty() || bytes.size() < 512) {
            LogEvent(a, "Error! Incorrect length of file", LogLine::add, LogAlert);
            return out.fail(IdentityFailure::file);
        }
        // The file holds each word low byte first; building words from single bytes makes this
        // independent of the host: 5Ah, 04h becomes 045Ah.
        for (int i = 0; i < 256; ++i)
            sb[i] = static_cast<uint16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                          static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
    } else if (ctx.pioMode) {
        if (!AtaProbeDevice(a)) return out.fail(IdentityFailure::port);
        const AtaResult r = RunAta(a, IdentifyCommand(sb));
        if (!r.ok()) {
            LogEvent(a, "Get passport..." + ErrorRegisterText(r.code), LogLine::replace, LogAlert);
            return out.fail(IdentityFailure::drive);
        }
        LogEvent(a, "Get passport... OK", LogLine::replace, LogOk);
    } else {
        // A device that does not answer IDENTIFY is asked as SCSI.
        if (!a.opt.scsiIdentifyOnly && RunAta(a, IdentifyCommand(sb)).ok()) {
            id.nonAta = false;
            LogEvent(a, "Get passport... OK", LogLine::add, LogInfo);
            // Transfers address the drive in its logical sectors (4096 bytes on a 4Kn disk).
            ctx.sectorSize = ApiAtaSectorSize(a, sb);
        } else if (!ReadNonAtaPassport(a, out)) {
            return out.fail(IdentityFailure::drive);
        }
    }
    // A saved file counts as ATA, since nonAta was cleared above and only ReadNonAtaPassport sets
    // it.
    const bool ata = !id.nonAta;
    if (ata && !fromFile) {
        if (sb[1] == sb[3] || sb[3] > 4096 || sb[6] > 256)
            LogEvent(a, "[Warning] Invalid drive geometry!", LogLine::add, LogAlert);
    }

    int64_t result = 0;
    std::copy_n(sb, 256, id.identifyData.begin());
    // 512-byte sectors give 2048 per MiB and 4096-byte ones 256. The fallback keeps the value
    // above zero, because size texts divide by it.
    ctx.sectorsPerMiB = ctx.sectorSize ? 1048576 / ctx.sectorSize : 2048;
    if (ctx.sectorsPerMiB == 0) ctx.sectorsPerMiB = 2048;
    const uint16_t* w = id.identifyData.data();

    if (ata) {
        id.model = DecodeIdentifyText(w, 27, 46, 40);
        id.firmware = DecodeIdentifyText(w, 23, 26, 8);
        id.serial = DecodeIdentifyText(w, 10, 19, 20);
        id.lbaSupported = Bit(w[49], 9);
        id.lba48Supported = Bit(w[83], 10);
        id.sataDevice = w[76] != 0;
        id.cylinders = w[1];
        id.heads = w[3];
        id.sectorsPerTrack = w[6];
        if (!id.lba48Supported) ChooseLba48(a, false);
    } else {
        id.serial = id.firmware = "unknown";
    }
    // Widened before multiplying: 16383/16/63 gives 16514064 sectors.
    id.chsCount = id.cylinders * int64_t(id.heads) * id.sectorsPerTrack;

    if (id.lbaSupported) {
        if (ata) {
            const uint64_t n = IdentifySectorCount(w, id.lba48Supported);
            id.reportedCount = n;
            // A drive with LBA and no sectors, or more than its addressing
            // reaches, sent garbage: nothing may be scanned by that size.
            id.sizeInvalid = n == 0 || n > MaxSectorCount(id.lba48Supported);
            id.lbaCount = id.sizeInvalid ? 0 : static_cast<int64_t>(n);
        }
        // An invalid size has lbaCount 0, so the last LBA becomes -1; the failure itself is set at
        // the end.
        id.maxLba = id.lbaCount - 1;
        result = id.maxLba;
    }

    const bool extras = PioExtrasRun(a, fromFile);
    out.extras = extras;
    if (extras) {
        id.hpaSupported = Bit(w[82], 10);
        if (id.hpaSupported) {
            id.nativeMeasured = true;
            // The addressing is settled before the command is built, because ctx.lba48 picks both
            // its form and the registers the answer is read from.
            ChooseLba48(a, id.lba48Supported);
            const AtaResult r = RunAta(a, LbaCommand(ata::kReadNativeMax, 0, 0, ctx.lba48));
            if (!r.regsValid)
                id.nativeCount = -1;
            else
                id.nativeCount = int64_t(ctx.lba48 ? r.regs.lba48() : r.regs.lba28()) + 1;
            id.hpaStep = id.nativeCount / 400;
            // The smaller of native and user size. The drive returns the last native address,
            // hence the + 1 above, while an answer without registers leaves -1 here.
            id.hpaCurrentCount = id.nativeCount <= id.lbaCount ? id.nativeCount : id.lbaCount;
        }
    }

    if (ata) {
        DecodeIdentifyFlags(id, w);
        if (id.securityLocked) LogEvent(a, "This drive locked by ATA password!", LogLine::add, LogAlert);
        if (extras) {
            // Count 0Ch: PIO mode 4 with flow control.
            const AtaCommand pio4 = NonDataCommand(ata::kSetFeatures, ata::kFeatureSetTransferMode,
                                                   0x0C, 0x00, 0x4F, 0xC2);
            // A refused transfer mode is only recorded for display and does not fail the read.
            id.transferModeProbe = RunAta(a, pio4).ok() ? ProbeResult::passed : ProbeResult::failed;
            // The drive answers with its power state in the count register. If the command fails,
            // the probe stays notProbed, which is distinct from an unknown state.
            if (const AtaResult r = RunAta(a, NonDataCommand(ata::kCheckPowerMode)); r.ok()) {
                const uint8_t n = r.regs.count;
                id.powerModeProbe = n == ata::kPowerModeStandby  ? PowerProbe::standby
                                    : n == ata::kPowerModeActive ? PowerProbe::active
                                                                 : PowerProbe::unknown;
            }
        }
    }

    id.driveFamily = DriveFamilyOf(id.model);
    // Later rules override earlier ones. UDMA mode 5 gives 5, but a native count above 242000000
    // on an ATA drive ends at 3; a removable device of 2880 sectors in API mode gets 18.
    id.blockTimeBase = id.nonAta ? 5 : BlockTimeBaseFor(id.udmaMode);
    if (!ctx.pioMode && id.removable) id.blockTimeBase = id.lbaCount < 4096 ? 18 : 12;
    if (id.hpaSupported && id.nativeCount > 242000000 && ata) id.blockTimeBase = 3;
    out.maxLba = result;
    // Set last, so an invalid size still leaves a fully decoded identity that can be shown.
    if (id.sizeInvalid) out.failure = IdentityFailure::sizeInvalid;
    return out;
}

// The name is built from the model and serial in the session, so it is right only after the
// identity has been read.
std::string RawPassportPath(const DriveSession& a) {
    return a.ctx.logDir + "Passp_" + SanitizeFileName(a.id.model + "_" + a.id.serial) + ".bin";
}

void WriteRawPassport(DriveSession& a) {
    std::ofstream f(RawPassportPath(a), std::ios::binary | std::ios::trunc);
    // Keeping the file is optional: if it cannot be opened, the function returns without a
    // message.
    if (!f) return;
    char bytes[512];
    for (int i = 0; i < 256; ++i) {
        bytes[2 * i] = static_cast<char>(a.id.identifyData[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(a.id.identifyData[i] >> 8);
    }
    f.write(bytes, 512);
}

}  // namespace tsn
