#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "shell/App.h"

namespace tsn {

// " Partition viewer ": the master boot record and the chain of extended
// boot records behind it, or the GUID partition table behind a protective
// MBR, listed in PartList; the MBR's boot signature switched on and off.
// Every sector goes through the one-sector operations of either access mode.

// PartList cells follow its columns; the first column is hidden and empty.
enum PartColumn : size_t {
    kPartHiddenCol,
    kPartNCol,
    kPartBootCol,
    kPartSystemCol,
    kPartStartCol,
    kPartEndCol,
    kPartSizeCol,
    kPartNameCol,
    kPartColumns
};

// The type byte of an MBR entry as the list names it ("Unkn 3D" for a
// value without a name).
std::string PartitionTypeName(uint8_t type);
// A GUID as 16 bytes on disk (the first three fields little-endian), in the
// usual upper-case text form.
std::string GuidText(const uint8_t* bytes);
// The name of a common GPT partition type, or "" for another one.
std::string GptTypeName(const std::string& guidText);

// What one row of PartList stands for (the command line prints it).
struct PartitionRecord {
    int number = 0;
    std::string boot;  // "Yes", "Not" or "Unk"
    bool gpt = false;
    uint8_t type = 0;      // MBR type byte
    std::string typeGuid;  // GPT type
    std::string partGuid;  // GPT unique partition GUID
    int64_t start = 0;
    int64_t end = 0;
    int64_t sectors = 0;
    std::string name;  // as the Name column shows it
    bool freeSpace = false;
};

// The state of one analysis; reset at every run.
struct PartitionAnalysis {
    int n = 1;                 // number of the next listed partition
    int found = 0;             // partitions found
    int chain = 0;             // extended entries followed
    int64_t extendedBase = 0;  // LBA of the MBR's extended partition
    int64_t tableBase = 0;     // LBA of the table being read
    int64_t nextLba = 0;
    int extendedInTable = 0;
    bool follow = false;    // the table held an extended entry to follow
    int64_t lastStart = 0;  // the last listed partition
    int64_t lastEnd = 0;
    bool passportRead = false;  // this run read the passport
    int64_t diskLast = -1;      // the disk's last LBA when this run knows it
    // Beyond the plain MBR chain:
    bool mbrRead = false;
    uint16_t signature = 0;      // the MBR's word at byte 510
    bool protectiveMbr = false;  // an entry of type EEh: a GPT disk
    bool gptTried = false;       // the GPT was looked for (and not used)
    bool gptUsed = false;
    std::string gptCopy;  // "primary" or "backup"
    std::string diskGuid;
    int64_t usableFirst = -1;  // the GPT header's usable LBAs (-1: no GPT used)
    int64_t usableLast = -1;
    bool readError = false;
    int alerts = 0;                        // alert lines of this run
    std::vector<PartitionRecord> records;  // one per PartList row
};

// "View part data" (PartBtnClick): the whole analysis; fills PartList.
PartitionAnalysis AnalyzePartitions(App& a);
inline PartitionAnalysis PartBtnClick(App& a) { return AnalyzePartitions(a); }
// Reads the table at lba into SectorBuffer and analyses its entries: the
// LBA an extended entry carries, 0, or -1 when the sector cannot be read.
int64_t ReadPartitionTable(App& a, PartitionAnalysis& s, int64_t lba);
// The volume label of the FAT boot sector at lba: "error", " -" or the text.
std::string ReadVolumeLabel(App& a, int64_t lba);
// The 11 label bytes as the list shows them (bytes outside 20h..7Ah become
// blanks; trimmed; "" when the first is a blank).
std::string LabelText(const uint8_t* bytes);

// F6 (action ViewPart): the "Advanced" page, then "View part data".
PartitionAnalysis ViewPartExecute(App& a);

// "Copy to clipboard" (MenuItem5Click): the list as a text table.
std::string PartListCopyText(const ReportList& list);
void MenuItem5Click(App& a);
// "Clear".
void Clear1Click(App& a);
// A row chosen: with "synchronize w. PV" the sector editor shows the
// partition's first sector.
void PartListSelectItem(App& a);

// "MBR ON" / "MBR OFF".
struct MbrSwitchResult {
    bool ok = false;
    bool written = false;
    bool cancelled = false;  // the system-disk question was answered No
    uint16_t before = 0;     // the signature found
};
MbrSwitchResult MbrSignatureOn(App& a);
MbrSwitchResult MbrSignatureOff(App& a);
MbrSwitchResult RzBitBtn30Click(App& a);
// Asks first when the drive is the system disk.
MbrSwitchResult RzBitBtn12Click(App& a);

}  // namespace tsn
