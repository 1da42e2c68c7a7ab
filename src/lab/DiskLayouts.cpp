/*
 * Builds the opening contents of a disk in memory as a sparse map from LBA to 512-byte image, then
 * copies that map onto a drive. BuildLayout checks the name and the disk size, then hands over to
 * the MBR or the GPT builder, which compose sectors from small writers of little-endian numbers,
 * CHS triples, GUIDs and UTF-16 names. Checksums are computed last, once the bytes they cover are
 * final. ApplyLayout pokes the finished sectors into the drive's media, and LBAs absent from the
 * map are left as they were.
 */
#include "lab/DiskLayouts.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <span>

namespace tsn::lab {

namespace {

// Writes the low `bytes` bytes of v, lowest first; higher bits are dropped without notice, so the
// caller picks a width that fits.
void PutLe(uint8_t* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i, v >>= 8) p[i] = uint8_t(v);
}

// CHS for 255 heads and 63 sectors; past cylinder 1023 the customary 1023/254/63.
void PutChs(uint8_t* p, int64_t lba) {
    // LBA 2048 gives cylinder 0, head 2048 / 63 = 32 and sector 2048 % 63 + 1 = 33, as sectors
    // count from 1.
    int64_t c = lba / (255 * 63), h = lba / 63 % 255, s = lba % 63 + 1;
    if (c > 1023) c = 1023, h = 254, s = 63;
    p[0] = uint8_t(h);
    // The sector takes bits 0 to 5, and bits 8 and 9 of the cylinder go into bits 6 and 7. The
    // capped address 1023/254/63 therefore comes out as FE FF FF.
    p[1] = uint8_t(s | ((c >> 2) & 0xC0));
    p[2] = uint8_t(c);
}

// -1 marks a character that is no hex digit.
int Nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// UTF-8 to UTF-16LE code units (at most `units`).
void PutUtf16(uint8_t* p, const std::string& s, size_t units) {
    size_t n = 0;
    for (size_t i = 0; i < s.size() && n < units;) {
        const uint8_t c = uint8_t(s[i]);
        uint32_t cp = c;
        int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        // Keeps the payload bits of the lead byte: five for a two-byte sequence, four for three
        // bytes, three for four.
        if (more) cp = c & (0x3F >> more);
        ++i;
        // The bound on i also ends a sequence that the string cuts short.
        for (; more > 0 && i < s.size(); --more, ++i) cp = cp << 6 | (uint8_t(s[i]) & 0x3F);
        if (cp >= 0x10000) {
            // A surrogate pair goes in whole or not at all: with 35 of 36 units used, the name
            // ends here.
            if (n + 2 > units) break;
            // U+1F600 leaves F600h, whose upper ten bits give D83Dh and lower ten bits DE00h.
            cp -= 0x10000;
            PutLe(p + 2 * n++, 0xD800 + (cp >> 10), 2);
            PutLe(p + 2 * n++, 0xDC00 + (cp & 0x3FF), 2);
        } else {
            PutLe(p + 2 * n++, cp, 2);
        }
    }
}

// zlib's CRC-32, started from its own initial value, is the checksum GPT uses for headers and
// entry arrays.
uint32_t Crc(const uint8_t* p, size_t n) {
    return uint32_t(crc32(crc32(0L, Z_NULL, 0), p, uInt(n)));
}

constexpr int64_t kLayoutMinSectors = 2097152;  // 1 GiB

// The demonstration disk: a primary FAT-32 and an extended partition with
// a FAT-16 and a FAT-32 logical drive. `backLink`: the second EBR links
// back to the first, a chain without end.
void MbrDisk(DiskSectors& out, bool sign, bool backLink) {
    // The extended partition begins right after the primary one (2048 + 409600 = 411648), and the
    // second EBR right after the first logical drive (2048 + 204800 = 206848, counted from kExt).
    constexpr uint32_t kExt = 411648, kEbr2Rel = 206848;
    SectorImage mbr{};
    SetMbrEntry(mbr, 0, {0x80, 0x0C, 2048, 409600});
    SetMbrEntry(mbr, 1, {0x00, 0x0F, kExt, 1048576});
    PutLe(mbr.data() + 440, 0x7E55A015, 4);
    // Without the signature the partition entries are still written, so just the last two bytes
    // differ.
    SetBootSignature(mbr, sign ? 0xAA55 : 0x0000);
    out[0] = mbr;
    out[2048] = FatBootSector("LAB BOOT", true);

    SectorImage ebr1{};
    SetMbrEntry(ebr1, 0, {0x00, 0x06, 2048, 204800});
    // A link entry counts from the start of the extended partition, while a volume entry counts
    // from its own EBR. The second volume thus lies at 411648 + 206848 + 2048 = 620544.
    SetMbrEntry(ebr1, 1, {0x00, 0x05, kEbr2Rel, 411648});
    SetBootSignature(ebr1, 0xAA55);
    out[kExt] = ebr1;
    out[kExt + 2048] = FatBootSector("LAB DATA16", false);

    SectorImage ebr2{};
    SetMbrEntry(ebr2, 0, {0x00, 0x0B, 2048, 409600});
    // Start 0 is relative to the extended partition and so names the first EBR again.
    if (backLink) SetMbrEntry(ebr2, 1, {0x00, 0x05, 0, 206848});
    SetBootSignature(ebr2, 0xAA55);
    out[kExt + kEbr2Rel] = ebr2;
    out[kExt + kEbr2Rel + 2048] = FatBootSector("ARCHIVE32", true);
}

void GptDisk(DiskSectors& out, int64_t sectors) {
    // The last 33 sectors hold the 32-sector backup array and the backup header. This must agree
    // with the last usable LBA that WriteGpt puts in the headers for 128 entries.
    const uint64_t lastUsable = uint64_t(sectors) - 34;
    WriteGpt(out, sectors, "5A1B0C3D-7E8F-4A9B-8C7D-6E5F4A3B2C1D",
             {{"C12A7328-F81F-11D2-BA4B-00A0C93EC93B", "0B1C2D3E-4F50-4162-8374-A5B6C7D8E9F0", 2048,
               206847, 0, "EFI system partition"},
              {"EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", "1B1C2D3E-4F50-4162-8374-A5B6C7D8E9F1",
               206848, 1255423, 0, "Lab data"},
              {"0FC63DAF-8483-4772-8E79-3D69D8477DE4", "2B1C2D3E-4F50-4162-8374-A5B6C7D8E9F2",
               1255424, lastUsable, 0, "Lab root"}});
    out[2048] = FatBootSector("EFI", true);
}

}  // namespace

void SetMbrEntry(SectorImage& s, int i, const MbrPart& p) {
    uint8_t* e = s.data() + 446 + 16 * i;
    e[0] = p.boot;
    PutChs(e + 1, p.start);
    e[4] = p.type;
    // The sum is taken in 64 bits because start plus count can pass 32 bits, as in a protective
    // entry of the largest count.
    PutChs(e + 5, int64_t(p.start) + p.count - 1);
    PutLe(e + 8, p.start, 4);
    PutLe(e + 12, p.count, 4);
}

void SetBootSignature(SectorImage& s, uint16_t word) { PutLe(s.data() + 510, word, 2); }

// Fills in the jump, the OEM name, two geometry fields, the label and the type text; the remaining
// fields stay zero.
SectorImage FatBootSector(const std::string& label, bool fat32) {
    SectorImage s{};
    const uint8_t jump[3] = {0xEB, uint8_t(fat32 ? 0x58 : 0x3C), 0x90};
    std::memcpy(s.data(), jump, 3);
    std::memcpy(s.data() + 3, "TESSLAB ", 8);
    PutLe(s.data() + 11, 512, 2);  // bytes per sector
    s[13] = 8;                     // sectors per cluster
    std::string padded = label.substr(0, 11);
    padded.resize(11, ' ');
    const size_t labelAt = fat32 ? 71 : 43;
    // The signature byte precedes a four-byte volume ID, left zero here, and then the label.
    s[labelAt - 5] = 0x29;  // extended boot signature
    std::memcpy(s.data() + labelAt, padded.data(), 11);
    std::memcpy(s.data() + labelAt + 11, fat32 ? "FAT32   " : "FAT16   ", 8);
    SetBootSignature(s, 0xAA55);
    return s;
}

std::array<uint8_t, 16> GuidBytes(const std::string& text) {
    std::array<uint8_t, 16> raw{};
    size_t n = 0;
    // Takes two digits at a time and skips dashes; a text that ends early leaves the remaining
    // bytes zero.
    for (size_t i = 0; i + 1 < text.size() && n < 16;) {
        if (text[i] == '-') {
            ++i;
            continue;
        }
        raw[n++] = uint8_t(Nibble(text[i]) << 4 | Nibble(text[i + 1]));
        i += 2;
    }
    // C12A7328-F81F-11D2 becomes 28 73 2A C1, 1F F8, D2 11; the last eight bytes keep their order.
    std::array<uint8_t, 16> b = raw;
    // The first three fields are stored little-endian.
    std::reverse(b.begin(), b.begin() + 4);
    std::reverse(b.begin() + 4, b.begin() + 6);
    std::reverse(b.begin() + 6, b.begin() + 8);
    return b;
}

void SealGptHeader(SectorImage& h) {
    // The length to checksum comes from the header itself, so a changed size field changes what is
    // covered. The minimum below keeps the CRC inside the sector.
    const uint32_t size = uint32_t(h[12] | h[13] << 8 | h[14] << 16 | uint32_t(h[15]) << 24);
    // The CRC is defined over a header whose CRC field is zero, so the old value has to go first.
    PutLe(h.data() + 16, 0, 4);
    PutLe(h.data() + 16, Crc(h.data(), std::min<size_t>(size, h.size())), 4);
}

void WriteGpt(DiskSectors& out, int64_t sectors, const std::string& diskGuid,
              const std::vector<GptPart>& parts, uint32_t entries) {
    const uint64_t last = uint64_t(sectors) - 1;
    // Rounds up to whole sectors: 128 entries take 16384 bytes, or 32 sectors.
    const uint64_t arraySectors = (uint64_t(entries) * 128 + 511) / 512;
    std::vector<uint8_t> array(arraySectors * 512, 0);
    for (size_t i = 0; i < parts.size() && i < entries; ++i) {
        uint8_t* e = array.data() + 128 * i;
        const GptPart& p = parts[i];
        const auto type = GuidBytes(p.typeGuid), unique = GuidBytes(p.partGuid);
        std::memcpy(e, type.data(), 16);
        std::memcpy(e + 16, unique.data(), 16);
        PutLe(e + 32, p.first, 8);
        PutLe(e + 40, p.last, 8);
        PutLe(e + 48, p.attributes, 8);
        PutUtf16(e + 56, p.name, 36);
    }
    // Covers the entries alone, without the padding that fills up the last sector.
    const uint32_t arrayCrc = Crc(array.data(), size_t(entries) * 128);

    SectorImage mbr{};
    // One entry of type EEh spans the disk from LBA 1, its count capped at what 32 bits hold.
    SetMbrEntry(mbr, 0, {0x00, 0xEE, 1, uint32_t(std::min<uint64_t>(last, 0xFFFFFFFF))});
    SetBootSignature(mbr, 0xAA55);
    out[0] = mbr;

    // The two headers differ in their own LBA, the other's LBA and the array's place, so each is
    // sealed with its own CRC.
    auto header = [&](uint64_t self, uint64_t other, uint64_t arrayLba) {
        SectorImage h{};
        std::memcpy(h.data(), "EFI PART", 8);
        PutLe(h.data() + 8, 0x00010000, 4);
        PutLe(h.data() + 12, 92, 4);
        PutLe(h.data() + 24, self, 8);
        PutLe(h.data() + 32, other, 8);
        // With 128 entries the first usable LBA is 34, behind the MBR, the header and the array.
        PutLe(h.data() + 40, 2 + arraySectors, 8);
        PutLe(h.data() + 48, last - 1 - arraySectors, 8);
        const auto g = GuidBytes(diskGuid);
        std::memcpy(h.data() + 56, g.data(), 16);
        PutLe(h.data() + 72, arrayLba, 8);
        PutLe(h.data() + 80, entries, 4);
        PutLe(h.data() + 84, 128, 4);
        PutLe(h.data() + 88, arrayCrc, 4);
        SealGptHeader(h);
        return h;
    };
    out[1] = header(1, last, 2);
    out[int64_t(last)] = header(last, 1, last - arraySectors);
    for (uint64_t i = 0; i < arraySectors; ++i) {
        SectorImage s;
        std::memcpy(s.data(), array.data() + 512 * i, 512);
        out[int64_t(2 + i)] = s;
        out[int64_t(last - arraySectors + i)] = s;
    }
}

const char* LayoutNames() { return "mbr, unsigned, damaged-chain or gpt"; }

bool BuildLayout(const std::string& name, int64_t sectors, DiskSectors& out, std::string& error) {
    // Cleared before the checks, so a failed call leaves an empty map.
    out.clear();
    if (name != "mbr" && name != "unsigned" && name != "damaged-chain" && name != "gpt") {
        error = "unknown layout '" + name + "' (" + LayoutNames() + ")";
        return false;
    }
    // The fixed partition positions need this room: the MBR layouts reach LBA 1460223, and the
    // last GPT partition starts at 1255424.
    if (sectors < kLayoutMinSectors) {
        error =
            "layout " + name + " needs at least " + std::to_string(kLayoutMinSectors) + " sectors";
        return false;
    }
    if (name == "gpt")
        GptDisk(out, sectors);
    else
        MbrDisk(out, name != "unsigned", name == "damaged-chain");
    return true;
}

void ApplyLayout(AtaDrive& drive, const DiskSectors& sectors) {
    for (const auto& [lba, data] : sectors)
        drive.pokeSector(lba, std::span<const uint8_t, kSectorSize>(data.data(), data.size()));
}

}  // namespace tsn::lab
