/*
 * Formats a decoded drive identity as label, value and note rows for display, and as aligned plain
 * text for copying. PassportRows picks the rows: a non-ATA device gets a short list, an ATA drive
 * the full one, with optional rows left out when their feature or probe is absent. The helpers
 * turn groups of flags into one text each and do not touch the drive. Identity and context must
 * come from the same read, since sizes are computed with the context's sector size.
 */
#include "driveinfo/PassportRows.h"

#include "protocol/Ata.h"
#include "shell/Format.h"

namespace tsn {

namespace {

bool Bit(uint16_t w, int b) { return (w >> b) & 1; }

std::string JoinItems(const std::vector<const char*>& items) {
    std::string s;
    for (const char* i : items) s += (s.empty() ? "" : ", ") + std::string(i);
    return s;
}

std::string SmartText(const DriveIdentity& id) {
    if (!id.smartSupported) return "Unknown or unsupported";
    std::string s = id.smartEnabled ? "Enabled" : "Disabled";
    if (id.smartErrorLog) s += ", Errlog";
    if (id.smartSelfTest) s += ", Selftest";
    return s;
}

std::string CacheText(const DriveIdentity& id) {
    // A buffer size of 0 means the drive gave none, so no number is shown.
    std::string s = id.bufferKb ? std::to_string(id.bufferKb) + "k; " : "Unk.size; ";
    s += id.lookAheadEnabled ? "L/A=ON; " : "L/A=OFF; ";
    s += id.writeCacheEnabled ? "Wr=ON; " : "Wr=OFF; ";
    return s;
}

// Features are listed in table order through member pointers, so a new flag needs only a table
// entry. LBA with AAM and DMA gives "LBA, AAM, DMA".
std::string SupportText(const DriveIdentity& id) {
    struct Feature {
        bool DriveIdentity::*flag;
        const char* text;
    };
    static constexpr Feature kFeatures[] = {
        {&DriveIdentity::hpaSupported, ", HPA"},
        {&DriveIdentity::aamSupported, ", AAM"},
        {&DriveIdentity::apmSupported, ", APM"},
        {&DriveIdentity::dlmSupported, ", DLM"},
    };
    std::string s = id.lbaSupported ? "LBA" : "CHS";
    for (const auto& f : kFeatures)
        if (id.*f.flag) s += f.text;
    return s + (id.dmaSupported ? ", DMA" : ", PIO");
}

// Frozen is independent of a password being set, so "OFF, Frozen" is possible. The level and lock
// state mean something only when security is on.
std::string SecurityText(const DriveIdentity& id) {
    if (!id.securitySupported) return "Not supported";
    std::string s;
    if (!id.securityEnabled) {
        s = "OFF";
    } else {
        s = "ON";
        s += id.securityLevelMax ? ", Max" : ", High";
        s += id.securityLocked ? ", Locked" : ", Unlocked";
    }
    if (id.securityFrozen) s += ", Frozen";
    return s;
}

// Items of the "ATA-8:" row: IDENTIFY word, bit, name.
std::string Ata8Text(const uint16_t* w) {
    struct Item {
        int word;
        int bit;
        const char* text;
    };
    // Table order is display order: word 206 = 1 and word 119 = 12h give "SCT, SFDLM, W-R-V". With
    // no item on, the text is empty and the caller drops the row.
    static constexpr Item kItems[] = {
        {206, 0, "SCT"}, {119, 4, "SFDLM"}, {119, 2, "WrUnk"}, {119, 1, "W-R-V"}};
    std::vector<const char*> on;
    for (const auto& i : kItems)
        if ((i.word != 119 || w[119] != 0) && Bit(w[i.word], i.bit)) on.push_back(i.text);
    return JoinItems(on);
}

const char* PowerText(PowerProbe p) {
    switch (p) {
        case PowerProbe::standby: return "Standby";
        case PowerProbe::active: return "Active";
        default: return "Unknown";
    }
}

}  // namespace

// Small sizes are shown in kb to avoid rounding them away: 2880 sectors of 512 bytes give "1440
// kb", and 20480 give "10 Mb". sectorsPerMiB must not be zero, which ReadIdentity ensures.
std::string PassportSizeText(const DriveContext& ctx, int64_t sectors) {
    if (sectors < 20480) return std::to_string(sectors * ctx.sectorSize / 1024) + " kb";
    return std::to_string(sectors / ctx.sectorsPerMiB) + " Mb";
}

// The two exact levels are tested first; other values read "Enabled" above the minimum and
// "Disabled" below it. The APM row uses the same scale.
const char* AcousticLevelText(uint8_t value) {
    if (value == ata::kAamMinimum) return "Minimum";
    if (value == ata::kAamMaximum) return "Maximum";
    return value > ata::kAamMinimum ? "Enabled" : "Disabled";
}

std::string AamLedText(const DriveIdentity& id) {
    if (id.nonAta || !id.aamSupported) return "AAM";
    if (id.aamValue == ata::kAamMinimum) return "MIN";
    if (id.aamValue == ata::kAamMaximum) return "MAX";
    if (id.aamValue < ata::kAamMinimum) return "OFF";
    // What remains lies above the minimum without being the maximum, and is shown as its number.
    return std::to_string(id.aamValue);
}

std::vector<PassportRow> PassportRows(const DriveIdentity& id, const DriveContext& ctx) {
    std::vector<PassportRow> rows;
    const bool ata = !id.nonAta;
    const uint16_t* w = id.identifyData.data();
    auto add = [&](const char* label, std::string value, std::string note = {}) {
        rows.push_back({label, std::move(value), std::move(note)});
    };
    auto diskSize = [&] {
        // An invalid size is tested first because lbaCount is then 0; the count the drive really
        // sent is shown instead.
        if (id.sizeInvalid)
            add("Disk size:", std::to_string(id.reportedCount) + " LBAs", "invalid");
        else if (id.lbaSupported)
            add("Disk size:", std::to_string(id.lbaCount) + " LBAs", PassportSizeText(ctx, id.lbaCount));
        else
            add("Disk size:", "LBA not supported");
    };
    auto chs = [&] {
        add("CHS:",
            std::to_string(id.cylinders) + "/" + std::to_string(id.heads) + "/" +
                std::to_string(id.sectorsPerTrack),
            PassportSizeText(ctx, id.chsCount));
    };

    add("Model:", id.model);
    // The list ends here for a non-ATA device, because the rows below rest on IDENTIFY data it did
    // not supply.
    if (!ata) {
        diskSize();
        chs();
        add("Features:", id.nonAtaFeatures);
        if (ctx.sectorSize != 0) add("Sector:", std::to_string(ctx.sectorSize) + " Bytes");
        return rows;
    }
    add("Firmware:", id.firmware);
    add("Serial:", id.serial);
    diskSize();
    // Shown only when the drive has more sectors than it offers to the user. A failed native size
    // read left -1 and so adds no row.
    if (id.nativeMeasured && id.nativeCount > id.lbaCount)
        add("**Real:", std::to_string(id.nativeCount) + " LBAs",
            std::to_string(id.nativeCount / ctx.sectorsPerMiB) + " Mb");
    chs();
    add("SMART:", SmartText(id));
    add("CACHE:", CacheText(id), id.lookAheadEnabled && id.writeCacheEnabled ? "ok" : "!");
    // The note names the highest UDMA mode supported, not the active one.
    add("Support:", SupportText(id), id.dmaSupported ? "UDMA-" + std::to_string(id.udmaMode) : "");
    if (id.aamSupported) add("AAM val:", std::to_string(id.aamValue), AcousticLevelText(id.aamValue));
    if (id.apmSupported) add("APM val:", std::to_string(id.apmValue), AcousticLevelText(id.apmValue));
    // An erase time of 0 means the drive reported none.
    if (id.securitySupported && id.eraseMinutes >= 1)
        add("Erase:", "~" + std::to_string(id.eraseMinutes) + " minutes");
    // The probe rows appear only if the port probes ran; a read from a file or through the API
    // leaves them notProbed.
    if (id.transferModeProbe != ProbeResult::notProbed)
        add("Status:", id.transferModeProbe == ProbeResult::passed ? "Passed" : "*Failed");
    if (id.powerModeProbe != PowerProbe::notProbed) add("Spindle:", PowerText(id.powerModeProbe));
    add("Security:", SecurityText(id), id.securityEnabled && id.securityExpired ? "*Expired" : "");
    if (std::string items = Ata8Text(w); !items.empty()) add("ATA-8:", items, " ");
    // Word 117 counts 16-bit words, so 2048 means 4096 bytes; 0 means no size was reported.
    if (w[117] != 0) add("Sector:", std::to_string(w[117] * 2) + " bytes", " ");
    return rows;
}

// Columns of 10, 27 and 9 characters, with a blank after the label, keep the copied lines aligned.
std::string CopyLine(const std::string& label, const std::string& value, const std::string& note) {
    return PadLeft(10, label) + " " + PadRight(27, value) + PadRight(9, note);
}

std::string PassportCopyText(const std::vector<PassportRow>& rows) {
    std::string s;
    for (const auto& r : rows) s += CopyLine(r.label, r.value, r.note) + "\n";
    return s;
}

}  // namespace tsn
