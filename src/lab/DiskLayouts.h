#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "lab/AtaDrive.h"

namespace tsn::lab {

// Initial contents of a lab disk: partition tables and the boot sectors
// their partitions start with, built here rather than by outside tools.
using SectorImage = std::array<uint8_t, kSectorSize>;
using DiskSectors = std::map<int64_t, SectorImage>;

// One 16-byte entry of an MBR or EBR table.
struct MbrPart {
    uint8_t boot = 0;  // 80h: active
    uint8_t type = 0;
    uint32_t start = 0;  // relative to the table's base as the format has it
    uint32_t count = 0;
};
// Entry i (0..3) of the table in s, with CHS fields for 255 heads, 63 sectors.
void SetMbrEntry(SectorImage& s, int i, const MbrPart& p);
// The little-endian word at byte 510 (AA55h: 55h AAh).
void SetBootSignature(SectorImage& s, uint16_t word);
// A FAT boot sector whose volume label stands where FAT12/16 (byte 43) or
// FAT32 (byte 71) keeps it.
SectorImage FatBootSector(const std::string& label, bool fat32);

// A GUID's text as its 16 bytes on disk (first three fields little-endian).
std::array<uint8_t, 16> GuidBytes(const std::string& text);

struct GptPart {
    std::string typeGuid;
    std::string partGuid;
    uint64_t first = 0, last = 0;
    uint64_t attributes = 0;
    std::string name;  // UTF-8, stored as UTF-16
};
// The protective MBR, the primary header (LBA 1) and array (LBA 2), the
// backup array and header (the last LBA) of a disk of `sectors`, with
// `entries` entries of 128 bytes and both CRC32s.
void WriteGpt(DiskSectors& out, int64_t sectors, const std::string& diskGuid,
              const std::vector<GptPart>& parts, uint32_t entries = 128);
// Recomputes a header's CRC32 (after a test changed a field of it).
void SealGptHeader(SectorImage& header);

// The named layouts a profile can give ("layout = mbr"): "mbr" (a primary
// FAT-32 and an extended partition with two logical drives), "unsigned"
// (the same without the boot signature), "damaged-chain" (the same with the
// second EBR linking back to the first) and "gpt". False, with the reason,
// for an unknown name or a disk too small for it.
bool BuildLayout(const std::string& name, int64_t sectors, DiskSectors& out, std::string& error);
const char* LayoutNames();
// Writes the sectors onto the drive's media.
void ApplyLayout(AtaDrive& drive, const DiskSectors& sectors);

}  // namespace tsn::lab
