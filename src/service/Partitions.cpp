/*
 * Reads a drive's partition tables into the form's list and a PartitionAnalysis, and switches the
 * MBR's boot signature on or off. AnalyzePartitions starts at the MBR, follows the chain of
 * extended tables, and hands over to ListGpt when an MBR entry has type EEh. Both routes add their
 * rows through AddRow, which keeps list rows and records in step; the overlap check and the
 * trailing free-space row come afterwards, since they need the finished records. Sectors arrive in
 * one shared buffer, so whatever must outlast the next read is copied out first, while volume
 * labels use the second buffer.
 */
#include "service/Partitions.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <set>

#include "device/Api.h"
#include "device/Ata.h"
#include "forms/WriteGuard.h"
#include "forms/PassportForm.h"
#include "service/SectorEditor.h"
#include "shell/Format.h"
#include "shell/Shell.h"

namespace tsn {

namespace {

struct TypeName {
    uint8_t type;
    const char* name;
};

// Two of these strings steer the analysis and are not just display text: AnalyzeEntry skips an
// entry named "not used" and treats one named "extn" (05h, 0Fh) as a link to another table.
// Rewording either one changes which entries are listed or followed.
constexpr TypeName kTypeNames[] = {
    {0x00, "not used"},   {0x01, "FAT-12"},       {0x02, "XENIX"},      {0x04, "FAT-16 Old"},
    {0x05, "extn"},       {0x06, "FAT-16 New"},   {0x07, "NTFS"},       {0x08, "OS/2"},
    {0x09, "AIX DATA"},   {0x0A, "OPUS"},         {0x0B, "FAT-32"},     {0x0C, "FAT-32"},
    {0x0E, "FAT-32"},     {0x0F, "extn"},         {0x12, "EISADIAG"},   {0x17, "NTFS Hid"},
    {0x18, "AST"},        {0x19, "Photon"},       {0x1B, "FAT-32 Hid"}, {0x1C, "FAT-32 Hid"},
    {0x1E, "FAT-32 Hid"}, {0x20, "OFS1"},         {0x21, "FSo2"},       {0x24, "NEC DOS"},
    {0x38, "Theos"},      {0x3C, "PQ PM"},        {0x40, "VENIX"},      {0x41, "MAC OS"},
    {0x42, "SFS"},        {0x45, "EUMEL"},        {0x4F, "Oberon"},     {0x50, "Ontrack"},
    {0x51, "NOVELL"},     {0x52, "CP/M"},         {0x55, "EZ-Drive"},   {0x56, "Golden"},
    {0x5C, "EDISK"},      {0x61, "Speed"},        {0x63, "BSD 4.3"},    {0x75, "PC/IX"},
    {0x7E, "F.I.X."},     {0x80, "Minix"},        {0x81, "Linux"},      {0x82, "Linux swap"},
    {0x83, "Linux"},      {0x86, "FAT16 Stripe"}, {0x87, "HPFS"},       {0x93, "Amoeba"},
    {0x98, "ROM-DOS"},    {0x99, "Mylex"},        {0xA0, "Phoenix"},    {0xA5, "FreeBSD"},
    {0xA6, "OpenBSD"},    {0xA9, "NetBSD"},       {0xB6, "FAT16 Mir1"}, {0xB7, "NTFS Mir1"},
    {0xC0, "DR DOS"},     {0xC6, "FAT16 Mirr2"},  {0xC7, "NTFS Mir2"},  {0xE2, "DOS ROM"},
    {0xEB, "BeOS BFS"},   {0xF5, "Prologue"},     {0xFE, "LANstep"},
};

// The GUID text must be in the upper-case form GuidText prints, because GptTypeName compares the
// strings exactly.
struct GuidName {
    const char* guid;
    const char* name;
};

constexpr GuidName kGptTypes[] = {
    {"C12A7328-F81F-11D2-BA4B-00A0C93EC93B", "EFI System"},
    {"21686148-6449-6E6F-744E-656564454649", "BIOS boot"},
    {"024DEE41-33E7-11D3-9D69-0008C781F39F", "MBR scheme"},
    {"E3C9E316-0B5C-4DB8-817D-F92DF00215AE", "MS Reserved"},
    {"EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", "Basic data"},
    {"DE94BBA4-06D1-4D40-A16A-BFD50179D6AC", "Win RE"},
    {"5808C8AA-7E8F-42E0-85D2-E1E90434CFB3", "LDM meta"},
    {"AF9B60A0-1431-4F62-BC68-3311714A69AD", "LDM data"},
    {"0FC63DAF-8483-4772-8E79-3D69D8477DE4", "Linux"},
    {"0657FD6D-A4AB-43C4-84E5-0933C84B4F4F", "Linux swap"},
    {"E6D6D379-F507-44C2-A23C-238F2A3DF928", "Linux LVM"},
    {"A19D880F-05FC-4D3B-A006-743F0F84911E", "Linux RAID"},
    {"4F68BCE3-E8CD-4DB1-96E7-FBCAF984B709", "Linux root"},
    {"933AC7E1-2EB4-4F13-B844-0E14E2AEF915", "Linux home"},
    {"BC13C2FF-59E6-4262-A352-B275FD6F7172", "Linux boot"},
    {"48465300-0000-11AA-AA11-00306543ECAC", "Apple HFS+"},
    {"7C3457EF-0000-11AA-AA11-00306543ECAC", "Apple APFS"},
    {"516E7CB4-6ECF-11D6-8FF8-00022D09712B", "FreeBSD"},
    {"516E7CB5-6ECF-11D6-8FF8-00022D09712B", "FreeBSD swap"},
    {"516E7CB6-6ECF-11D6-8FF8-00022D09712B", "FreeBSD UFS"},
    {"516E7CBA-6ECF-11D6-8FF8-00022D09712B", "FreeBSD ZFS"},
};

// The longest entry array read: 1 MiB, 8192 entries of 128 bytes (the
// usual array has 128).
constexpr uint64_t kMaxGptArrayBytes = uint64_t{1} << 20;
// Extended boot records followed at most in one run.
constexpr size_t kMaxTables = 4096;
// Four entries of 16 bytes start here and end at 510, right where the two signature bytes begin
// (446 + 64 = 510).
constexpr size_t kEntriesAt = 446;

// Built byte by byte, so it works at unaligned offsets and on a host of either byte order. The
// casts come before the shifts: a top byte of 80h or more shifted by 24 as a plain int would reach
// the sign bit.
uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t Le64(const uint8_t* p) { return uint64_t(Le32(p)) | uint64_t(Le32(p + 4)) << 32; }

// Pads with zeros to `digits` but never cuts: Hex(0x55, 4) gives "0055", and a longer value prints
// in full. Sixteen digits, the most a 64-bit value needs, fit the buffer.
std::string Hex(uint64_t v, int digits) {
    char b[24];
    std::snprintf(b, sizeof b, "%0*llX", digits, static_cast<unsigned long long>(v));
    return b;
}

// A view into the shared buffer, not a copy: the next ReadSectorToBuffer replaces what it points
// at. Callers that read further sectors must take their values out first.
const uint8_t* SectorBytes(const App& a) {
    return reinterpret_cast<const uint8_t*>(a.buf->SectorBuffer.data());
}

// Counts the finding as well as logging it, so a problem reported through LogEvent alone does not
// show in s.alerts.
void Alert(App& a, PartitionAnalysis& s, const std::string& text) {
    ++s.alerts;
    LogEvent(a, text, LogLine::add, LogAlert);
}

// Grows the list and s.records together, so after Clear1Click and with a fresh PartitionAnalysis,
// record i describes row i. The cells come without the list's leading column, which is inserted
// here as an empty cell. Pushing to s.records may move its elements, so pointers into it must not
// be used after this call.
void AddRow(App& a, PartitionAnalysis& s, const PartitionRecord& r,
            std::vector<std::string> cells) {
    auto& list = a.fm.PartList;
    cells.insert(cells.begin(), std::string());
    list.rows.push_back({std::move(cells), false});
    list.checked.push_back(false);
    ++list.revision;
    s.records.push_back(r);
}

// A listed partition that does not fit the disk, or has no sectors, is said
// so; the row stays as the table gives it.
void CheckExtent(App& a, PartitionAnalysis& s, int number, int64_t start, int64_t end,
                 int64_t sectors) {
    const std::string which = "Partition " + std::to_string(number) + " (LBA " +
                              std::to_string(start) + "-" + std::to_string(end) + ")";
    // The empty case comes first because such a partition's end means nothing: start 100 with 0
    // sectors has the computed end 99. A diskLast of -1 stands for an unknown disk size and turns
    // the second check off.
    if (sectors == 0)
        Alert(a, s,
              "Partition " + std::to_string(number) + " at LBA " + std::to_string(start) +
                  " has no sectors");
    else if (s.diskLast >= 0 && end > s.diskLast)
        Alert(a, s, which + " ends beyond the disk's last LBA " + std::to_string(s.diskLast));
}

// Numbers the partition with the current s.n and advances it last, so the row, the record and the
// messages of CheckExtent carry the same number.
void AddPartition(App& a, PartitionAnalysis& s, PartitionRecord r, const std::string& system) {
    r.number = s.n;
    r.boot = r.boot.empty() ? "Not" : r.boot;
    AddRow(a, s, r,
           {std::to_string(s.n), r.boot, system, std::to_string(r.start), std::to_string(r.end),
            FormatPartitionSize(a, 0, r.sectors), r.name});
    CheckExtent(a, s, s.n, r.start, r.end, r.sectors);
    s.lastStart = r.start;
    s.lastEnd = r.end;
    ++s.n;
}

// One 16-byte entry of the table at s.tableBase.
int64_t AnalyzeEntry(App& a, PartitionAnalysis& s, const uint8_t* e) {
    // Within the entry, byte 0 is the boot flag, byte 4 the type, bytes 8-11 the start and bytes
    // 12-15 the sector count. The result is the start of a table to follow, or 0; since a link
    // could itself hold 0, the caller goes by s.follow and not by the value.
    const std::string name = PartitionTypeName(e[4]);
    if (name == "not used") return 0;
    if (name == "extn") {
        ++s.extendedInTable;
        // One table yields at most one link; a second extended entry is neither listed nor
        // followed. ReadPartitionTable resets the counter for each table.
        if (s.extendedInTable > 1) return 0;
        s.follow = true;
        ++s.chain;
        // Returned as it stands in the entry, with no base added. What it is relative to depends
        // on the depth of the chain, which AnalyzePartitions resolves.
        const uint32_t start = Le32(e + 8);
        LogEvent(a, "Found abstract MBR, LBA " + std::to_string(start), LogLine::add, LogInfo);
        return start;
    }
    ++s.found;
    // A boot flag other than 80h or 00h makes the other fields doubtful, so the row shows zeros
    // instead of them. The entry still counts as found and uses up a number, but AddPartition is
    // bypassed and no extent is checked.
    if (e[0] != 0x80 && e[0] != 0x00) {
        PartitionRecord r;
        r.number = s.n;
        r.boot = "Unk";
        r.type = e[4];
        AddRow(a, s, r, {std::to_string(s.n), "Unk", "Unknown", "0", "0", "0", " -"});
        ++s.n;
        return 0;
    }
    PartitionRecord r;
    r.boot = e[0] == 0x80 ? "Yes" : "Not";
    r.type = e[4];
    // Starts are relative to the table that holds the entry: 63 in a table at LBA 6000 is LBA
    // 6063.
    r.start = s.tableBase + int64_t(Le32(e + 8));
    r.sectors = Le32(e + 12);
    // The end is inclusive: start 2048 with 204800 sectors ends at 206847. An entry with start 0
    // and no sectors gets end 0 instead of -1.
    r.end = r.start + r.sectors == 0 ? 0 : r.start + r.sectors - 1;
    r.name = a.fm.PartGetNameChk.checked ? ReadVolumeLabel(a, r.start) : " -";
    AddPartition(a, s, r, name);
    return 0;
}

// ----- GUID partition table -----

struct GptHeader {
    // The LBA the header was read from; ParseGptHeader has checked that the header names the same
    // one. altLba is where the header says the other copy lies.
    int64_t myLba = 0;
    uint64_t altLba = 0;
    uint64_t firstUsable = 0, lastUsable = 0;
    // entriesLba, count and entrySize come straight from the disk. ReadGptEntries relies on
    // ParseGptHeader having bounded them and must not run on a header that was refused.
    uint64_t entriesLba = 0;
    uint32_t count = 0, entrySize = 0, arrayCrc = 0;
    std::string diskGuid;
};

// Both LBAs are inclusive, so a partition from 2048 to 4095 has 2048 sectors. They stay unsigned
// as on disk; ListGpt brings them into the signed range.
struct GptEntry {
    std::string typeGuid, partGuid, name;
    uint64_t first = 0, last = 0, attributes = 0;
};

// UTF-16LE up to the first NUL as UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf16Name(const uint8_t* p, size_t units) {
    std::string out;
    // Appends one code point as one to four UTF-8 bytes. U+00E9, for example, takes the second
    // branch: C0h | 3 and 80h | 29h give C3 A9.
    auto put = [&](uint32_t c) {
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | c >> 6);
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | c >> 12);
            out += char(0x80 | (c >> 6 & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | c >> 18);
            out += char(0x80 | (c >> 12 & 0x3F));
            out += char(0x80 | (c >> 6 & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    };
    for (size_t i = 0; i < units; ++i) {
        uint32_t c = uint32_t(p[2 * i]) | uint32_t(p[2 * i + 1]) << 8;
        if (c == 0) break;
        // A high surrogate is joined with the next unit only if that one exists within `units` and
        // is a low surrogate. D83Dh DE00h gives 10000h + (3Dh << 10) + 200h = U+1F600, and the
        // extra ++i steps over the second half.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units) {
            const uint32_t d = uint32_t(p[2 * i + 2]) | uint32_t(p[2 * i + 3]) << 8;
            if (d >= 0xDC00 && d < 0xE000) {
                put(0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00));
                ++i;
                continue;
            }
        }
        if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;
        // Control characters would break the list and the log.
        put(c < 0x20 ? 0xFFFD : c);
    }
    return out;
}

// Why the header in `sector`, read at lba, is no valid GPT header ("" when it is).
std::string ParseGptHeader(const uint8_t* sector, int64_t lba, int64_t diskLast, GptHeader& h) {
    if (std::memcmp(sector, "EFI PART", 8) != 0) return "no GPT signature";
    const uint32_t headerSize = Le32(sector + 12);
    // The lower limit covers the last field read below (offset 88, 4 bytes); the upper one keeps
    // the CRC inside the 512-byte copy.
    if (headerSize < 92 || headerSize > 512)
        return "header size " + std::to_string(headerSize) + " is invalid";
    std::array<uint8_t, 512> copy;
    std::memcpy(copy.data(), sector, 512);
    // The header's CRC is defined with its own field set to zero. The copy leaves the shared
    // buffer as it was read, so the stored value can still be taken from it.
    std::memset(copy.data() + 16, 0, 4);
    const uint32_t stored = Le32(sector + 16);
    const uint32_t computed = uint32_t(crc32(crc32(0L, Z_NULL, 0), copy.data(), headerSize));
    if (stored != computed)
        return "header CRC32 mismatch (stored " + Hex(stored, 8) + "h, computed " +
               Hex(computed, 8) + "h)";
    // Tested after the CRC, so the number in this message comes from a header that is intact but
    // belongs at another LBA, such as a copy left where the disk once ended.
    if (Le64(sector + 24) != uint64_t(lba))
        return "it gives its own LBA as " + std::to_string(Le64(sector + 24));
    h.myLba = lba;
    h.altLba = Le64(sector + 32);
    h.firstUsable = Le64(sector + 40);
    h.lastUsable = Le64(sector + 48);
    h.diskGuid = GuidText(sector + 56);
    h.entriesLba = Le64(sector + 72);
    h.count = Le32(sector + 80);
    h.entrySize = Le32(sector + 84);
    h.arrayCrc = Le32(sector + 88);
    if (h.entrySize < 128 || h.entrySize % 128 != 0)
        return "entry size " + std::to_string(h.entrySize) + " is invalid";
    // Two 32-bit factors cannot overflow 64 bits. The usual 128 entries of 128 bytes make 16384
    // bytes, or 32 sectors: from LBA 2 they fill 2 to 33.
    const uint64_t bytes = uint64_t(h.count) * h.entrySize;
    const std::string array = "entry array of " + std::to_string(h.count) + " entries of " +
                              std::to_string(h.entrySize) + " bytes";
    if (bytes > kMaxGptArrayBytes) return array + " is larger than the 1 MiB read here";
    const uint64_t sectors = (bytes + 511) / 512;
    // The order matters: the INT64_MAX test rules out overflow before entriesLba + sectors is
    // formed, and it also makes the later casts to int64_t fit. With diskLast 33, an array of 32
    // sectors at LBA 2 just passes (34 is not greater than 34).
    if (h.entriesLba < 1 || h.entriesLba > uint64_t(INT64_MAX) - sectors ||
        (diskLast >= 0 && h.entriesLba + sectors > uint64_t(diskLast) + 1))
        return array + " at LBA " + std::to_string(h.entriesLba) + " lies beyond the disk" +
               (diskLast >= 0 ? "'s last LBA " + std::to_string(diskLast) : std::string());
    return {};
}

// Reads the header's entry array sector by sector, checks its CRC32 and
// keeps the used entries. "" or why the array cannot be used.
std::string ReadGptEntries(App& a, const GptHeader& h, std::vector<GptEntry>& out) {
    out.clear();
    const uint64_t bytes = uint64_t(h.count) * h.entrySize;
    uLong crc = crc32(0L, Z_NULL, 0);
    for (uint64_t off = 0; off < bytes; off += 512) {
        // A stop by the user comes back as a reason like any other, so a half-read array never
        // counts as valid.
        if (a.ctx.BreakFlag) return "reading stopped";
        const int64_t lba = int64_t(h.entriesLba + off / 512);
        if (!ReadSectorToBuffer(a, lba))
            return "entry array: error reading sector " + std::to_string(lba);
        const uint8_t* s = SectorBytes(a);
        // The last sector may be used in part: the CRC covers count * entrySize bytes and not the
        // rest of that sector.
        const size_t take = size_t(std::min<uint64_t>(512, bytes - off));
        crc = crc32(crc, s, uInt(take));
        // Entries are 128 bytes or a multiple: each starts on a 128-byte
        // boundary, so its fields lie within one sector.
        for (size_t at = 0; at < take; at += 128) {
            // With entries of 256 bytes, the 128-byte steps at 128, 384 and so on fall in the
            // middle of an entry and are passed over.
            if ((off + at) % h.entrySize != 0) continue;
            const uint8_t* e = s + at;
            static constexpr uint8_t kZero[16] = {};
            // A zero type GUID marks an unused entry. Its bytes have already gone into the CRC,
            // which covers unused slots too.
            if (std::memcmp(e, kZero, 16) == 0) continue;
            GptEntry g;
            g.typeGuid = GuidText(e);
            g.partGuid = GuidText(e + 16);
            g.first = Le64(e + 32);
            g.last = Le64(e + 40);
            g.attributes = Le64(e + 48);
            // 36 UTF-16 units are 72 bytes, from offset 56 to the end of the 128-byte entry.
            g.name = Utf16Name(e + 56, 36);
            out.push_back(std::move(g));
        }
    }
    // The checksum is known only after the last sector, so `out` is already filled when this
    // fails. Callers must go by the returned text and not by whether there are entries.
    if (uint32_t(crc) != h.arrayCrc)
        return "entry array CRC32 mismatch (stored " + Hex(h.arrayCrc, 8) + "h, computed " +
               Hex(uint32_t(crc), 8) + "h)";
    return {};
}

// Header and entries may be partly filled after a failure; use them only when `valid` is set.
struct GptCopy {
    bool valid = false;
    GptHeader header;
    std::vector<GptEntry> entries;
};

GptCopy ReadGptCopy(App& a, PartitionAnalysis& s, int64_t lba, const std::string& what) {
    GptCopy c;
    const std::string where = "GPT " + what + " header (LBA " + std::to_string(lba) + "): ";
    if (!ReadSectorToBuffer(a, lba)) {
        Alert(a, s, where + "error reading sector " + std::to_string(lba));
        return c;
    }
    std::string why = ParseGptHeader(SectorBytes(a), lba, s.diskLast, c.header);
    // The entry array is read into the same buffer the header came from. That works because
    // ParseGptHeader has stored the fields it needs in c.header.
    if (why.empty()) why = ReadGptEntries(a, c.header, c.entries);
    if (!why.empty()) {
        Alert(a, s, where + why);
        return c;
    }
    c.valid = true;
    return c;
}

// The fields in which two valid headers differ.
std::string Disagreement(const GptHeader& p, const GptHeader& b) {
    std::string d;
    auto add = [&](bool differ, const char* field) {
        if (differ) d += (d.empty() ? "" : ", ") + std::string(field);
    };
    add(p.diskGuid != b.diskGuid, "disk GUID");
    add(p.firstUsable != b.firstUsable || p.lastUsable != b.lastUsable, "usable LBAs");
    add(p.count != b.count || p.entrySize != b.entrySize, "entry count or size");
    // Comparing the two array CRCs is enough, since ReadGptEntries has matched each against the
    // entries actually read.
    add(p.arrayCrc != b.arrayCrc, "entries");
    // Each header must point at the place where the other was found. If the primary names LBA 999
    // but the backup was read at 1999, the places are reported.
    add(p.altLba != uint64_t(b.myLba) || b.altLba != uint64_t(p.myLba), "places of the copies");
    return d;
}

// The GPT behind a protective MBR, listed; false when neither copy is valid.
bool ListGpt(App& a, PartitionAnalysis& s) {
    LogEvent(a, "Protective MBR (type EEh): reading the GUID partition table", LogLine::add, LogInfo);
    // The one-sector operations hand over a sector's first 512 bytes: an
    // entry array on larger sectors cannot be read whole, nor checked.
    if (!a.ctx.pioMode && a.ctx.sectorSize > 512) {
        Alert(a, s,
              "GPT on sectors of " + std::to_string(a.ctx.sectorSize) +
                  " bytes is not read: the sector buffers hold 512 bytes");
        return false;
    }
    GptCopy primary = ReadGptCopy(a, s, 1, "primary");
    // The disk's last LBA is preferred over the primary's own pointer, because it can be known
    // even when the primary is damaged. The pointer serves only when the size is unknown and the
    // primary is valid.
    int64_t backupLba = s.diskLast;
    if (backupLba < 0 && primary.valid && primary.header.altLba <= uint64_t(INT64_MAX))
        backupLba = int64_t(primary.header.altLba);
    GptCopy backup;
    // False here does not mean that both copies are bad; AnalyzePartitions tests BreakFlag as well
    // before it falls back to the MBR.
    if (a.ctx.BreakFlag) return false;
    // LBA 1 holds the primary, so a backup can only lie above it.
    if (backupLba > 1) {
        backup = ReadGptCopy(a, s, backupLba, "backup");
    } else {
        Alert(a, s,
              "GPT backup header: not looked for, the disk's size is unknown (tick \"" +
                  a.fm.PartAnalPassChk.caption + "\")");
    }
    if (primary.valid && backup.valid) {
        const std::string d = Disagreement(primary.header, backup.header);
        if (!d.empty()) Alert(a, s, "GPT: the primary and backup headers disagree (" + d + ")");
    }
    if (!primary.valid && !backup.valid) return false;
    // The primary wins whenever it is valid, even if the two disagree; the disagreement has been
    // reported above.
    const GptCopy& used = primary.valid ? primary : backup;
    s.gptUsed = true;
    s.gptCopy = primary.valid ? "primary" : "backup";
    s.diskGuid = used.header.diskGuid;
    if (primary.valid)
        LogEvent(
            a,
            "GPT: the primary copy is used, " + std::to_string(used.entries.size()) + " partitions",
            LogLine::add, LogOk);
    else
        LogEvent(a,
                 "GPT: the backup copy at LBA " + std::to_string(backupLba) + " is used, " +
                     std::to_string(used.entries.size()) + " partitions",
                 LogLine::add, LogNote);
    // Clamped before the cast, as a value above INT64_MAX would turn negative and upset the
    // free-space limits.
    s.usableFirst = int64_t(std::min<uint64_t>(used.header.firstUsable, uint64_t(INT64_MAX)));
    s.usableLast = int64_t(std::min<uint64_t>(used.header.lastUsable, uint64_t(INT64_MAX)));
    for (const GptEntry& g : used.entries) {
        if (a.ctx.BreakFlag) break;
        ++s.found;
        PartitionRecord r;
        r.gpt = true;
        // Attribute bit 2: bootable by a legacy BIOS.
        r.boot = g.attributes & 4 ? "Yes" : "Not";
        r.typeGuid = g.typeGuid;
        r.partGuid = g.partGuid;
        // An extent that fails this test is listed with its start as its end and 0 sectors.
        // CheckExtent then reports it as empty, and the overlap and free-space steps pass it over.
        const bool ordered = g.first <= g.last && g.last <= uint64_t(INT64_MAX);
        r.start = int64_t(std::min<uint64_t>(g.first, uint64_t(INT64_MAX)));
        r.end = ordered ? int64_t(g.last) : r.start;
        r.sectors = ordered ? r.end - r.start + 1 : 0;
        if (!ordered)
            Alert(a, s,
                  "Partition " + std::to_string(s.n) + ": its last LBA " + std::to_string(g.last) +
                      " lies before its first LBA " + std::to_string(g.first));
        // The name in the GPT entry comes first; the partition's boot sector is read for a label
        // only when that name is empty and the option is ticked.
        r.name = !g.name.empty()               ? g.name
                 : a.fm.PartGetNameChk.checked ? ReadVolumeLabel(a, r.start)
                                               : " -";
        const std::string type = GptTypeName(g.typeGuid);
        // A GUID would not fit the column: the log and the record keep it.
        if (type.empty())
            LogEvent(a, "Partition " + std::to_string(s.n) + ": type GUID " + g.typeGuid, LogLine::add,
                     LogInfo);
        AddPartition(a, s, r, type.empty() ? "Unknown" : type);
    }
    return true;
}

// Changes just the two signature bytes of LBA 0 and writes the rest of the sector back as read.
// EndCommand has to be called on each way out after BeginCommand. In the result, `written` says
// that the write succeeded, while `ok` also covers a signature that was already as wanted.
MbrSwitchResult SwitchMbr(App& a, bool on) {
    MbrSwitchResult res;
    BeginCommand(a);
    WorkersPaused paused(a);
    LogEvent(a, on ? "Switch MBR ON command" : "Switch MBR OFF command", LogLine::add, LogInfo);
    // The write guard is tested before the drive is touched.
    if (a.fm.NonDestrChk.checked) {
        LogEvent(a,
                 "The MBR switch writes to the drive and is switched off (\"" +
                     a.fm.NonDestrChk.caption + "\")",
                 LogLine::add, LogAlert);
        EndCommand(a);
        return res;
    }
    if (ReadPassport(a, false, {}) <= 0) {
        LogEvent(a, "Drive is corrupted! Process aborted", LogLine::add, LogAlert);
        EndCommand(a);
        return res;
    }
    if (!ReadSectorToBuffer(a, 0)) {
        LogEvent(a, "Error reading MBR", LogLine::add, LogAlert);
        EndCommand(a);
        return res;
    }
    uint8_t* sector = reinterpret_cast<uint8_t*>(a.buf->SectorBuffer.data());
    // Stored low byte first: AA55h puts 55h at offset 510 and AAh at 511. OFF clears both bytes,
    // and the partition entries stay in place.
    const uint16_t target = on ? 0xAA55 : 0x0000;
    res.before = uint16_t(sector[510] | sector[511] << 8);
    const std::string text = "Signature " + Hex(res.before, 4) + "h" + " found... ";
    // When the signature already has the wanted value, nothing is asked or written and the switch
    // still ends as complete.
    if (res.before != target) {
        // MBR OFF asked before it started; ON asks only when it would write.
        if (on && IsSystemDisk(a) &&
            !a.dialogs->confirmSystemDiskErase("!!! WARNING! ACTIVATED SYSTEM DISK ???")) {
            res.cancelled = true;
            LogEvent(a, "Switch MBR ON of the system disk cancelled", LogLine::add, LogAlert);
            EndCommand(a);
            return res;
        }
        sector[510] = uint8_t(target);
        sector[511] = uint8_t(target >> 8);
        if (!WriteSectorFromBuffer(a, 0)) {
            LogEvent(a, text + "Error writing MBR", LogLine::add, LogAlert);
            EndCommand(a);
            return res;
        }
        res.written = true;
        // The buffer is compared once more after the write. A mismatch returns with `written` set
        // and `ok` not set, and without the "Complete" line.
        if (uint16_t(sector[510] | sector[511] << 8) != target) {
            EndCommand(a);
            return res;
        }
    }
    LogEvent(a, text + "Complete", LogLine::add, LogOk);
    res.ok = true;
    EndCommand(a);
    return res;
}

}  // namespace

// A type missing from the table comes back as text such as "Unkn EE", never empty, so AnalyzeEntry
// lists it like any other partition.
std::string PartitionTypeName(uint8_t type) {
    for (const TypeName& t : kTypeNames)
        if (t.type == type) return t.name;
    return "Unkn " + Hex(type, 2);
}

// The first three groups are stored little-endian and the last eight bytes in reading order: 28 73
// 2A C1 1F F8 D2 11 BA 4B begins "C12A7328-F81F-11D2-BA4B". The 36 characters and the NUL fit the
// buffer.
std::string GuidText(const uint8_t* b) {
    char s[40];
    std::snprintf(s, sizeof s, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Le32(b),
                  unsigned(b[4] | b[5] << 8), unsigned(b[6] | b[7] << 8), b[8], b[9], b[10], b[11],
                  b[12], b[13], b[14], b[15]);
    return s;
}

// Empty for an unknown type; ListGpt then logs the GUID and shows "Unknown" in the list.
std::string GptTypeName(const std::string& guidText) {
    for (const GuidName& g : kGptTypes)
        if (guidText == g.guid) return g.name;
    return {};
}

// Takes an 11-byte label field. Bytes outside 20h-7Ah become blanks, and a field that starts with
// a blank counts as no label; otherwise trailing blanks go, so "NO NAME" padded with four blanks
// gives "NO NAME".
std::string LabelText(const uint8_t* bytes) {
    std::string t(11, ' ');
    for (size_t i = 0; i < 11; ++i)
        if (bytes[i] >= 0x20 && bytes[i] <= 0x7A) t[i] = char(bytes[i]);
    if (t[0] == ' ') return {};
    // The first character is known not to be a blank here, so the search always finds a position.
    return t.substr(0, t.find_last_not_of(' ') + 1);
}

// Uses the second sector buffer, so the table or header in the first one survives. The label is
// looked for at offset 71, its place in a FAT32 boot sector, and then at 43, its place in FAT12
// and FAT16. A failed read gives "error", which ends up in the name column.
std::string ReadVolumeLabel(App& a, int64_t lba) {
    if (!ReadSectorToSecondBuffer(a, lba)) return "error";
    const uint8_t* s = reinterpret_cast<const uint8_t*>(a.buf->SecondSectorBuffer.data());
    std::string t = LabelText(s + 71);
    if (!t.empty()) return t;
    t = LabelText(s + 43);
    return t.empty() ? " -" : t;
}

// Lists one table and tells whether another follows. -1 means that the sector could not be read;
// otherwise s.follow says whether the result is a link, and 0 without it ends the chain.
int64_t ReadPartitionTable(App& a, PartitionAnalysis& s, int64_t lba) {
    s.follow = false;
    s.extendedInTable = 0;
    int64_t result = -1;
    if (!ReadSectorToBuffer(a, lba)) {
        const bool outOfRange = a.fm.PartAnalPassChk.checked && lba > a.id.lbaCount;
        Alert(
            a, s,
            "Error reading sector " + std::to_string(lba) + (outOfRange ? ": out of range!" : ""));
        return -1;
    }
    // The entries stay put while labels are read into the second buffer.
    std::array<uint8_t, 512> sector;
    std::memcpy(sector.data(), SectorBytes(a), sector.size());
    const uint8_t* entries = sector.data() + kEntriesAt;
    // The signature and the EEh type are looked at only in the first table of the chain, not in
    // extended ones. A wrong signature is noted, and the entries are listed all the same.
    const bool mbr = lba == 0 && s.chain == 0;
    if (mbr) {
        s.mbrRead = true;
        s.signature = uint16_t(sector[510] | sector[511] << 8);
        if (s.signature != 0xAA55)
            LogEvent(a,
                     "MBR signature " + Hex(s.signature, 4) +
                         "h: the system sees no partition table on this disk",
                     LogLine::add, LogNote);
    }
    // Entries full of FFh would otherwise be listed as four unknown partitions.
    if (std::all_of(entries, entries + 64, [](uint8_t b) { return b == 0xFF; })) {
        Alert(a, s,
              "LBA " + std::to_string(lba) + " holds no partition table: its entries are all FFh");
        return 0;
    }
    if (mbr && !s.gptTried) {
        // Any of the four slots may hold the EEh entry. Returning before AnalyzeEntry keeps the
        // MBR's entries out of the list while the GPT is tried; once gptTried is set, a second
        // pass lists them, with EEh as "Unkn EE".
        for (int i = 0; i < 4; ++i) {
            if (entries[16 * i + 4] == 0xEE) {
                s.protectiveMbr = true;
                return 0;
            }
        }
    }
    // Every entry is listed, whatever its place; the first extended one is
    // followed afterwards.
    result = 0;
    for (int i = 0; i < 4; ++i) {
        const bool following = s.follow;
        const int64_t r = AnalyzeEntry(a, s, entries + 16 * i);
        // Keeps the value of the entry that switched s.follow on; the entries after it return 0
        // and must not overwrite the link.
        if (!following && s.follow) result = r;
    }
    return result;
}

// Runs in three stages: the tables are listed, the extents are compared with each other, and the
// free space behind them is added. A problem in the chain ends only the first stage, so the
// partitions found up to then are still checked.
PartitionAnalysis AnalyzePartitions(App& a) {
    auto& f = a.fm;
    PartitionAnalysis s;
    BeginCommand(a);
    WorkersPaused paused(a);
    LogEvent(a, "Partinion analizer v1.1", LogLine::add, LogInfo);
    Clear1Click(a);
    if (f.PartAnalPassChk.checked) {
        // A failed read unticks the option, and the run goes on without a disk size: links and
        // extents are then not checked against the end of the disk, and no free space is listed.
        if (ReadPassport(a, false, {}) < 0)
            f.PartAnalPassChk.checked = false;
        else
            s.passportRead = true;
    }
    // Links and fields are checked against the disk only when this run
    // knows its size.
    s.diskLast = s.passportRead && a.id.lbaCount > 0 ? a.id.maxLba : -1;
    if (a.ctx.pioMode && !AtaWaitDriveReady(a)) {
        EndCommand(a);
        a.notifyChanged();
        return s;
    }
    // A damaged chain may lead back to a table already read: each is read once.
    std::set<int64_t> seen;
    while (!a.ctx.BreakFlag) {
        seen.insert(s.nextLba);
        const int64_t r = ReadPartitionTable(a, s, s.nextLba);
        if (r == -1) {
            LogEvent(a, "Error reading boot sector", LogLine::add, LogAlert);
            s.readError = true;
            break;
        }
        if (s.protectiveMbr && !s.gptTried) {
            // A listed GPT ends the loop with no MBR entry shown. When neither copy is valid,
            // `continue` reads the same sector again, since nextLba has not moved.
            if (ListGpt(a, s) || a.ctx.BreakFlag) break;
            // Neither copy is valid: the MBR as it stands.
            s.gptTried = true;
            Alert(a, s, "No valid GUID partition table: the protective MBR is listed as it stands");
            continue;
        }
        if (!s.follow) break;
        // The link in the MBR is absolute, the later ones are relative to the first extended
        // table. With an MBR link of 1000, the next table is at 1000 and becomes the base; a link
        // of 5000 found there leads to 6000.
        const int64_t next = s.chain <= 1 ? r : r + s.extendedBase;
        const std::string link = "Extended partition link to LBA " + std::to_string(next);
        if (seen.count(next)) {
            Alert(a, s, link + ": that table was read before, the chain ends here");
            break;
        }
        if (s.diskLast >= 0 && next > s.diskLast) {
            Alert(a, s,
                  link + ": beyond the disk's last LBA " + std::to_string(s.diskLast) +
                      ", the chain ends here");
            break;
        }
        // Bounds a chain that never repeats a table but does not end either.
        if (seen.size() >= kMaxTables) {
            Alert(a, s,
                  link + ": more than " + std::to_string(kMaxTables) +
                      " tables, the chain ends here");
            break;
        }
        // Set once, at the first link, because the deeper links stay relative to it; tableBase
        // moves along with each table, as the partition starts are relative to the table they
        // stand in.
        if (s.chain <= 1) s.extendedBase = r;
        s.nextLba = next;
        s.tableBase = next;
    }
    // The partitions in disk order: overlaps are damage; the free space
    // follows the highest end (entries need not be in disk order).
    std::vector<const PartitionRecord*> parts;
    // These pointers lead into s.records, so no row may be added until the last use of `parts` and
    // `reach`.
    for (const PartitionRecord& r : s.records)
        if (!r.freeSpace && r.sectors > 0) parts.push_back(&r);
    std::stable_sort(parts.begin(), parts.end(),
                     [](const PartitionRecord* x, const PartitionRecord* y) {
                         return x->start < y->start;
                     });
    // Comparing with the neighbour alone would miss some overlaps. For 100-999, 200-299 and
    // 500-600, the third does not touch the second but lies within the first, which is still the
    // one that reaches highest.
    const PartitionRecord* reach = nullptr;  // the one ending highest so far
    std::vector<std::string> overlaps;
    for (const PartitionRecord* r : parts) {
        if (reach && r->start <= reach->end)
            overlaps.push_back("Partition " + std::to_string(r->number) + " (LBA " +
                               std::to_string(r->start) + "-" + std::to_string(r->end) +
                               ") overlaps partition " + std::to_string(reach->number) + " (LBA " +
                               std::to_string(reach->start) + "-" + std::to_string(reach->end) +
                               ")");
        if (!reach || r->end > reach->end) reach = r;
    }
    for (const std::string& o : overlaps) Alert(a, s, o);
    if (s.found == 0) {
        LogEvent(a, "Boot sector not found", LogLine::add, LogAlert);
        ++s.alerts;
    } else if (f.PartAnalPassChk.checked && s.passportRead) {
        // A GPT's free space lies between its usable LBAs: the backup copy
        // sits behind the last one.
        PartitionRecord r;
        r.start = s.gptUsed ? std::max<int64_t>(s.usableFirst, 1) : 1;
        r.end = s.gptUsed ? std::min<int64_t>(s.usableLast, a.id.maxLba) : a.id.maxLba;
        // Free space is one row behind the highest end; gaps between partitions are not shown.
        // With a highest end of 999999 and a last LBA of 1999999, the row runs from 1000000 over
        // 1000000 sectors. `reach` is null when no partition has sectors, and the start then stays
        // at its lower limit.
        if (reach) r.start = std::max(r.start, reach->end + 1);
        // Nothing is added when the partitions reach the last usable LBA or go past it.
        if (r.start <= r.end) {
            r.number = s.n;
            r.boot = "Not";
            r.freeSpace = true;
            r.sectors = r.end - r.start + 1;
            r.name = " -";
            AddRow(a, s, r,
                   {std::to_string(s.n), "Not", "free space", std::to_string(r.start),
                    std::to_string(r.end), FormatPartitionSize(a, 0, r.sectors), " -"});
        }
    }
    EndCommand(a);
    a.notifyChanged();
    return s;
}

// Brings the "Advanced" page to the front before the analysis starts; if there is no such page,
// the current one stays.
PartitionAnalysis ViewPartExecute(App& a) {
    const auto& pages = a.fm.Pages;
    const auto advanced = std::find(pages.begin(), pages.end(), "Advanced");
    if (advanced != pages.end()) a.fm.PageIndex = int(advanced - pages.begin());
    a.notifyChanged();
    return PartBtnClick(a);
}

// The widths add up to 62, and a full size column is followed by one blank before the name, which
// matches the 63 dashes.
std::string PartListCopyText(const ReportList& list) {
    const std::string dashes(63, '-');
    std::string t = dashes + "\n" +
                    "N  Boot System         Start LBA   End LBA   Size      Name\n" + dashes + "\n";
    struct Field {
        size_t column;
        size_t width;
        bool right;
    };
    constexpr Field kFields[] = {{kPartNCol, 3, false},      {kPartBootCol, 5, false},
                                 {kPartSystemCol, 10, false}, {kPartStartCol, 12, true},
                                 {kPartEndCol, 12, true},     {kPartSizeCol, 10, true},
                                 {kPartNameCol, 10, true}};
    for (const ListRow& r : list.rows) {
        // Each field ends where its column ends; a value wider than its
        // column takes the blanks of the next one, keeping one blank between
        // the two ("100 MB" and a ten-letter label must not run together).
        std::string line;
        size_t end = 0;
        for (const Field& fld : kFields) {
            const std::string v = fld.column < r.cells.size() ? r.cells[fld.column] : std::string();
            const size_t start = end;
            end += fld.width;
            // Right-aligned values are padded up to the column's end. After "1  Not  NTFS" (12
            // characters), a start of 2048 gets 30 - 12 - 4 = 14 blanks and ends at column 30; a
            // value that does not fit gets a single blank.
            if (fld.right)
                line.append(line.size() + v.size() < end ? end - line.size() - v.size() : 1, ' ');
            else if (line.size() < start)
                line.append(start - line.size(), ' ');
            else if (!line.empty())
                line += ' ';
            line += v;
        }
        t += line + "\n";
    }
    return t;
}

void MenuItem5Click(App& a) {
    if (a.dialogs) a.dialogs->setClipboardText(PartListCopyText(a.fm.PartList));
}

// Empties the lists that run parallel to the rows along with them and resets the selection, so no
// index points at a removed row.
void Clear1Click(App& a) {
    auto& list = a.fm.PartList;
    list.rows.clear();
    list.checked.clear();
    list.cellColors.clear();
    list.selected = -1;
    ++list.revision;
    a.notifyChanged();
}

void PartListSelectItem(App& a) {
    auto& f = a.fm;
    const ListRow* last = nullptr;
    for (const ListRow& r : f.PartList.rows) {
        // With several rows selected the last one counts, but one selected row without a start or
        // end LBA ends the whole call.
        if (!r.selected) continue;
        if (r.cells.size() <= kPartEndCol || r.cells[kPartStartCol].empty() ||
            r.cells[kPartEndCol].empty())
            return;
        last = &r;
    }
    if (!last || !f.AdvSyncHexPV.checked) return;
    // The sector editor loads the sector when its LBA entry changes.
    f.HexeditIn.text = last->cells[kPartStartCol];
    HexeditInChange(a);
    a.notifyChanged();
}

MbrSwitchResult MbrSignatureOn(App& a) { return SwitchMbr(a, true); }
MbrSwitchResult MbrSignatureOff(App& a) { return SwitchMbr(a, false); }
MbrSwitchResult RzBitBtn30Click(App& a) { return MbrSignatureOn(a); }

// The question comes before SwitchMbr begins, so a refusal leaves no command started and no sector
// read. MbrSignatureOff itself asks nothing, so a caller that uses it directly has to ask first.
MbrSwitchResult RzBitBtn12Click(App& a) {
    if (IsSystemDisk(a) &&
        !a.dialogs->confirmSystemDiskErase("!!! WARNING! DEACTIVATED SYSTEM DISK ???")) {
        LogEvent(a, "Switch MBR OFF of the system disk cancelled", LogLine::add, LogAlert);
        MbrSwitchResult r;
        r.cancelled = true;
        return r;
    }
    return MbrSignatureOff(a);
}

}  // namespace tsn
