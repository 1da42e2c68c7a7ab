// The partition viewer: the MBR and its chain of extended boot records, the
// GUID partition table behind a protective MBR, the list's texts and its
// clipboard table, and the MBR signature switch, on the lab drive through
// the ports and through the kernel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "forms/PassportForm.h"
#include "lab/DiskLayouts.h"
#include "service/Partitions.h"
#include "shell/Shell.h"
#include "support/LabFixture.h"

namespace tsn {
namespace {

using lab::DiskSectors;
using lab::MbrPart;
using lab::SectorImage;

// 2097152 sectors of 512 bytes make 1 GiB. The expected rows, sizes and alert texts below are
// worked out from this number, so changing it means changing them too.
constexpr int64_t kSectors = 2097152;  // 1 GiB
// Equals 2097151, where the backup GPT header lies. The 32 sectors before it hold the backup entry
// array (128 entries of 128 bytes are 16384 bytes), which is why the last usable LBA in the GPT
// tests is kSectors - 34 = 2097118.
constexpr int64_t kLast = kSectors - 1;

// Builds one table sector, for an MBR or an extended boot record alike. Parts go into slots 0, 1,
// 2 and 3 in the order given, as boot byte, type, start and sector count; a table has room for
// four. The start is stored as passed, so in an extended boot record it is a relative number.
SectorImage Table(std::initializer_list<MbrPart> parts, uint16_t signature = 0xAA55) {
    SectorImage s{};
    int i = 0;
    for (const MbrPart& p : parts) lab::SetMbrEntry(s, i++, p);
    lab::SetBootSignature(s, signature);
    return s;
}

// Uses EXPECT because the ASSERT macros need a function returning void. If the layout cannot be
// built, the test is marked failed with the reason and goes on with whatever sectors d holds.
DiskSectors Layout(const std::string& name) {
    DiskSectors d;
    std::string error;
    EXPECT_TRUE(lab::BuildLayout(name, kSectors, d, error)) << error;
    return d;
}

class PartitionViewer : public test::LabFixture {
protected:
    void SetUp() override { start(true); }
    // Builds a fresh lab drive and sets the options again. Tests call it at the top of a loop so
    // that no sector, unreadable mark or checkbox of the case before remains.
    void start(bool ports) {
        build(test::FastProfile(kSectors));
        attachCatalog();
        a.fm.LogSaveTofChk.checked = false;
        a.ctx.pioMode = ports;
        a.ctx.apiDrive = 1;
        // With this box on, the analysis adds the free-space row; tests that clear it expect the
        // partitions alone.
        a.fm.PartAnalPassChk.checked = true;
        // With this box off, MBR rows show " -" as their name, as no volume label is read. Names
        // of GPT partitions come from the table itself and appear either way.
        a.fm.PartGetNameChk.checked = false;
        a.ctx.settlePauses = false;  // the lab drive needs no settling
    }
    // Writes just the sectors given and leaves the rest of the media as it was, so several calls
    // add up. A test that reuses a drive must overwrite old sectors itself.
    void put(const DiskSectors& d) { lab::ApplyLayout(lab->drive(), d); }
    void put(int64_t lba, const SectorImage& s) { put(DiskSectors{{lba, s}}); }
    // The log is cleared first, so texts(), logged() and log() afterwards speak of this run alone.
    PartitionAnalysis analyze() {
        a.fm.StringLog.items.clear();
        return AnalyzePartitions(a);
    }
    // The visible cells of every row.
    std::vector<std::vector<std::string>> rows() const {
        std::vector<std::vector<std::string>> v;
        // The first cell of a row is not among the visible columns, so column 0 here is the
        // partition number. Every row must have at least that one cell, or the range would start
        // past its end.
        for (const auto& r : a.fm.PartList.rows) v.emplace_back(r.cells.begin() + 1, r.cells.end());
        return v;
    }
    // The kind counts only when filter is true. texts() returns every line, and so would
    // texts(LogAlert) without the second argument.
    std::vector<std::string> texts(LogKind only = LogPlain, bool filter = false) const {
        std::vector<std::string> v;
        for (const auto& i : a.fm.StringLog.items)
            if (!filter || i.kind == only) v.push_back(i.text);
        return v;
    }
    // Matches a part of a line of whatever kind, so a test that must rule out further messages has
    // to compare texts() instead.
    bool logged(const std::string& part) const {
        const auto t = texts();
        return std::any_of(t.begin(), t.end(),
                           [&](const std::string& s) { return s.find(part) != std::string::npos; });
    }
    std::string log() const {
        std::string s;
        for (const auto& t : texts()) s += t + "\n";
        return s;
    }
};

TEST(PartitionTypeNames, TheWholeTable) {
    const std::map<int, std::string> named = {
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
    // Walks all 256 values, so a type missing from the map is checked too: 03h must give "Unkn
    // 03", with two upper-case hex digits. The damaged GPT case further down relies on EEh being
    // one of these.
    for (int t = 0; t < 256; ++t) {
        char unknown[16];
        std::snprintf(unknown, sizeof unknown, "Unkn %02X", t);
        const auto it = named.find(t);
        EXPECT_EQ(PartitionTypeName(uint8_t(t)),
                  it != named.end() ? it->second : std::string(unknown))
            << "type " << t;
    }
}

TEST(PartitionLabels, BytesToText) {
    // A byte below 20h or above 7Ah becomes a blank, trailing blanks are cut and inner ones stay:
    // "AB{CD" followed by six blanks gives "AB CD", since the brace is 7Bh. In the literals the
    // character after a \x escape must not be a hex digit, or it would be read as part of the
    // escape.
    struct Case {
        std::string bytes;  // 11 bytes
        std::string text;
    } cases[] = {
        {"ELEVENCHARS", "ELEVENCHARS"},  // 11 characters shown whole
        {"DATA       ", "DATA"},
        {"MY  DISK   ", "MY  DISK"},
        {"AB{CD      ", "AB CD"},     // above 7Ah: a blank
        {"zzz\x1FX      ", "zzz X"},  // 7Ah kept, below 20h a blank
        {" LEADING   ", ""},          // a blank first: no label here
        {"\xE9XX        ", ""},
    };
    for (const Case& c : cases) {
        // LabelText gets a bare pointer without a length, so a literal of the wrong size would
        // make it read other bytes than intended.
        ASSERT_EQ(c.bytes.size(), 11u);
        EXPECT_EQ(LabelText(reinterpret_cast<const uint8_t*>(c.bytes.data())), c.text) << c.bytes;
    }
}

TEST_F(PartitionViewer, VolumeLabelsAtTheFat32PlaceThenTheFat16One) {
    // The two boot sectors carry their label at different places: offset 71 for FAT32 and 43 for
    // FAT16. LBA 200 therefore shows that the second place is tried when the first gives no label,
    // and the empty sector at 300 that " -" is returned when neither does.
    put(100, lab::FatBootSector("FAT32 LABEL", true));
    put(200, lab::FatBootSector("OLD FAT16", false));
    put(300, SectorImage{});
    EXPECT_EQ(ReadVolumeLabel(a, 100), "FAT32 LABEL");
    EXPECT_EQ(ReadVolumeLabel(a, 200), "OLD FAT16");
    EXPECT_EQ(ReadVolumeLabel(a, 300), " -");
    // A failed read must be told apart from a volume without a label, hence "error" and not " -".
    lab->drive().markUnreadable(400, 400);
    EXPECT_EQ(ReadVolumeLabel(a, 400), "error");
}

TEST_F(PartitionViewer, ExtendedChainWithTwoLogicalDrives) {
    for (bool ports : {true, false}) {
        SCOPED_TRACE(ports ? "ports" : "kernel");
        start(ports);
        put(Layout("mbr"));
        a.fm.PartGetNameChk.checked = true;
        const PartitionAnalysis s = analyze();
        // The MBR's extended entry starts at 411648, and the first logical drive 2048 sectors
        // later at 413696. The link to the next table is stored as 206848, counted from the start
        // of the extended partition: 411648 + 206848 = 618496. Its entry, again 2048 sectors on,
        // gives 620544. Adding the link to anything else would misplace the third row.
        const std::vector<std::vector<std::string>> want = {
            {"1", "Yes", "FAT-32", "2048", "411647", "200 MB", "LAB BOOT"},
            {"2", "Not", "FAT-16 New", "413696", "618495", "100 MB", "LAB DATA16"},
            // The second logical drive starts from its own EBR's LBA.
            {"3", "Not", "FAT-32", "620544", "1030143", "200 MB", "ARCHIVE32"},
            {"4", "Not", "free space", "1030144", std::to_string(kLast), "521 MB", " -"},
        };
        EXPECT_EQ(rows(), want) << log();
        // The free-space row has a record and a checkbox like the others but is not counted as a
        // partition found: three partitions, four records.
        EXPECT_EQ(s.found, 3);
        EXPECT_EQ(s.records.size(), 4u);
        EXPECT_EQ(a.fm.PartList.checked.size(), 4u);
        // The MBR's extended start, then the second EBR's link as stored.
        const auto info = texts(LogInfo, true);
        ASSERT_GE(info.size(), 3u);
        EXPECT_EQ(info[0], "Partinion analizer v1.1");
        EXPECT_EQ(std::count(info.begin(), info.end(), "Found abstract MBR, LBA 411648"), 1);
        EXPECT_EQ(std::count(info.begin(), info.end(), "Found abstract MBR, LBA 206848"), 1);
        EXPECT_TRUE(texts(LogAlert, true).empty()) << log();
    }
}

// Every entry is listed in table order, whatever its place on the disk; the
// free space begins after the partition that ends highest and covers none.
TEST_F(PartitionViewer, EveryEntryIsListedAndTheFreeSpaceCoversNone) {
    using Rows = std::vector<std::vector<std::string>>;
    // Free space runs to the last LBA of the disk whenever some is left behind the highest
    // partition end.
    const std::string last = std::to_string(kLast);
    // The first disk shows the order: the MBR's own partitions come first and the chain after
    // them, so the logical drive at 10000 + 63 = 10063 is row 3 although it lies before row 2.
    // Free space starts at 21000, after the highest end 20999, and gaps lower down are not listed.
    // In the third disk the link 20000 leads to 10000 + 20000 = 30000, and the entry there starts
    // at 30063.
    struct Case {
        const char* what;
        DiskSectors disk;
        Rows want;
    } cases[] = {
        {"primary after the extended entry",
         {{0, Table({{0x00, 0x07, 63, 1000}, {0x00, 0x05, 10000, 5000}, {0x80, 0x07, 20000, 1000}})},
          {10000, Table({{0x00, 0x83, 63, 2000}})}},
         {{"1", "Not", "NTFS", "63", "1062", "500 kB", " -"},
          {"2", "Yes", "NTFS", "20000", "20999", "500 kB", " -"},
          {"3", "Not", "Linux", "10063", "12062", "1000 kB", " -"},
          {"4", "Not", "free space", "21000", last, "1013 MB", " -"}}},
        {"primaries not in disk order",
         {{0, Table({{0x00, 0x83, 65536, 32768}, {0x00, 0x83, 2048, 30720}})}},
         {{"1", "Not", "Linux", "65536", "98303", "16 MB", " -"},
          {"2", "Not", "Linux", "2048", "32767", "15 MB", " -"},
          {"3", "Not", "free space", "98304", last, "976 MB", " -"}}},
        {"logical drive's link before its entry",
         {{0, Table({{0x00, 0x0F, 10000, 50000}, {0x00, 0x07, 2048, 4096}})},
          {10000, Table({{0x00, 0x05, 20000, 10000}, {0x00, 0x06, 63, 2000}})},
          {30000, Table({{0x00, 0x0B, 63, 3000}})}},
         {{"1", "Not", "NTFS", "2048", "6143", "2048 kB", " -"},
          {"2", "Not", "FAT-16 New", "10063", "12062", "1000 kB", " -"},
          {"3", "Not", "FAT-32", "30063", "33062", "1500 kB", " -"},
          {"4", "Not", "free space", "33063", last, "1007 MB", " -"}}},
        {"unknown boot byte between two",
         {{0, Table({{0x00, 0x83, 2048, 2048}, {0x42, 0x83, 8192, 2048}, {0x00, 0x07, 4096, 2048}})}},
         {{"1", "Not", "Linux", "2048", "4095", "1024 kB", " -"},
          {"2", "Unk", "Unknown", "0", "0", "0", " -"},
          {"3", "Not", "NTFS", "4096", "6143", "1024 kB", " -"},
          {"4", "Not", "free space", "6144", last, "1021 MB", " -"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new drive per case: extended boot records left at LBA 10000 or 30000 would otherwise
        // still be on the media.
        start(true);
        put(c.disk);
        const PartitionAnalysis s = analyze();
        // Sizes are cut, not rounded. The 2076152 free sectors of the first disk are 1013.7 MB and
        // show as "1013 MB"; 1000 sectors are 500 kB.
        EXPECT_EQ(rows(), c.want) << log();
        EXPECT_TRUE(texts(LogAlert, true).empty()) << log();
        // Records and rows run in parallel, the free-space row included, so one index serves both.
        EXPECT_EQ(s.records.size(), rows().size());
    }
}

// 80h means bootable and 00h not. Any other value makes the whole entry unknown, with zeros for
// its numbers, yet the row keeps its place: the entry after it is still number 2.
TEST_F(PartitionViewer, BootByteGivesTheRow) {
    struct Case {
        uint8_t boot;
        std::vector<std::string> first;
        std::string secondNumber;
    } cases[] = {
        {0x80, {"1", "Yes", "Linux", "2048", "4095", "1024 kB", " -"}, "2"},
        {0x00, {"1", "Not", "Linux", "2048", "4095", "1024 kB", " -"}, "2"},
        // Any other value: an unknown row, with its own number.
        {0x01, {"1", "Unk", "Unknown", "0", "0", "0", " -"}, "2"},
        {0x7F, {"1", "Unk", "Unknown", "0", "0", "0", " -"}, "2"},
        {0xFF, {"1", "Unk", "Unknown", "0", "0", "0", " -"}, "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.boot));
        start(true);
        put(0, Table({{c.boot, 0x83, 2048, 2048}, {0x00, 0x07, 4096, 2048}}));
        analyze();
        const auto r = rows();
        // Two entries and the free space. The unknown entry adds a row and must not end the
        // reading of the table.
        ASSERT_EQ(r.size(), 3u) << log();
        EXPECT_EQ(r[0], c.first);
        EXPECT_EQ(r[1][0], c.secondNumber);
        EXPECT_EQ(r[1][2], "NTFS");
    }
}

// The boundary is tested from both sides. 2048 + 2095104 sectors end at 2097151, the last LBA,
// leaving nothing. One sector fewer ends at 2097150 and leaves LBA 2097151 alone as free space,
// whose 512 bytes are cut to "0 kB".
TEST_F(PartitionViewer, NoFreeSpaceRowOnAFullDiskNorWithoutThePassport) {
    // Filled to the last LBA: no row starting after its end.
    put(0, Table({{0x80, 0x83, 2048, uint32_t(kSectors - 2048)}}));
    analyze();
    EXPECT_EQ(rows().size(), 1u) << log();
    // One sector left: a row of that one sector.
    put(0, Table({{0x80, 0x83, 2048, uint32_t(kSectors - 2049)}}));
    analyze();
    auto r = rows();
    ASSERT_EQ(r.size(), 2u) << log();
    EXPECT_EQ(r[1], (std::vector<std::string>{"2", "Not", "free space", std::to_string(kLast),
                                              std::to_string(kLast), "0 kB", " -"}));
    // The same table still has that free sector, so the missing row is due to the box alone.
    a.fm.PartAnalPassChk.checked = false;
    analyze();
    EXPECT_EQ(rows().size(), 1u);
}

TEST_F(PartitionViewer, ReadErrorsEndTheAnalysisKeepingTheRows) {
    // The extended boot record at LBA 10000 cannot be read. What the MBR gave before that stays
    // listed, and the free space is still worked out from it.
    put(0, Table({{0x80, 0x0C, 2048, 1000}, {0x00, 0x0F, 10000, 5000}}));
    lab->drive().markUnreadable(10000, 10000);
    analyze();
    EXPECT_EQ(rows().size(), 2u) << log();  // the partition and the free space
    const auto alerts = texts(LogAlert, true);
    // The order counts: the failing read names its sector first, then the analysis says what it
    // was reading.
    EXPECT_EQ(alerts, (std::vector<std::string>{"Error reading sector 10000",
                                                "Error reading boot sector"}));

    // Without the MBR there is nothing to keep: the rows of the run before must go as well, and a
    // third line says that no boot sector was found.
    lab->drive().markUnreadable(0, 0);
    analyze();
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(texts(LogAlert, true),
              (std::vector<std::string>{"Error reading sector 0", "Error reading boot sector",
                                        "Boot sector not found"}));
}

// Damaged tables: each says what is wrong in one line, keeps what it found
// and ends.
TEST_F(PartitionViewer, DamagedTablesGiveOneClearLine) {
    // The start of the extended partition, to which links in the chain are added. A stored link of
    // 0 thus means LBA 100000 itself, which is how the first case makes a loop.
    const uint32_t ext = 100000;
    // The link FFFFFF00h shows why addresses need 64 bits: 100000 + 4294967040 = 4295067040, while
    // a 32-bit sum would wrap to 99744, a sector that exists on this disk. A partition running
    // past the end (2000000 + 200000 - 1 = 2199999) leaves no free-space row. With overlapping
    // partitions the free space starts after the highest end, at 13100.
    struct Case {
        const char* what;
        DiskSectors disk;
        size_t rows;  // the free-space row included
        std::string alert;
    } cases[] = {
        {"EBR linking to itself",
         {{0, Table({{0x80, 0x0C, 2048, 1000}, {0x00, 0x0F, ext, 50000}})},
          {ext, Table({{0x00, 0x06, 63, 1000}, {0x00, 0x05, 0, 50000}})}},
         3,
         "Extended partition link to LBA 100000: that table was read before, the chain ends here"},
        {"second EBR linking back to the first", Layout("damaged-chain"), 4,
         "Extended partition link to LBA 411648: that table was read before, the chain ends here"},
        {"EBR link beyond the disk",
         {{0, Table({{0x80, 0x0C, 2048, 1000}, {0x00, 0x0F, ext, 50000}})},
          {ext, Table({{0x00, 0x06, 63, 1000}, {0x00, 0x05, 0xFFFFFF00, 5}})}},
         3,
         "Extended partition link to LBA 4295067040: beyond the disk's last LBA 2097151, the chain "
         "ends here"},
        {"extended entry beyond the disk",
         {{0, Table({{0x80, 0x0C, 2048, 1000}, {0x00, 0x0F, 0xF0000000, 50000}})}},
         2,
         "Extended partition link to LBA 4026531840: beyond the disk's last LBA 2097151, the chain "
         "ends here"},
        {"partition ending beyond the disk",
         {{0, Table({{0x80, 0x0C, 2048, 1000}, {0x00, 0x07, 2000000, 200000}})}},
         2,  // no free-space row after it
         "Partition 2 (LBA 2000000-2199999) ends beyond the disk's last LBA 2097151"},
        {"partitions overlapping",
         {{0, Table({{0x80, 0x0C, 2048, 10000}, {0x00, 0x07, 4096, 1000}, {0x00, 0x83, 13000, 100}})}},
         4,  // the free space after the highest end
         "Partition 2 (LBA 4096-5095) overlaps partition 1 (LBA 2048-12047)"},
        {"zero-length entry",
         {{0, Table({{0x80, 0x0C, 2048, 0}})}},
         2,
         "Partition 1 at LBA 2048 has no sectors"},
        {"table of all FFh",
         {{0,
           [] {
               SectorImage s{};
               // Fills from the first entry at offset 446 to the end of the sector, so the four
               // entries and the two signature bytes are all FFh.
               std::fill(s.begin() + 446, s.end(), 0xFF);
               return s;
           }()}},
         0,
         "LBA 0 holds no partition table: its entries are all FFh"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start(true);
        put(c.disk);
        const PartitionAnalysis s = analyze();
        EXPECT_EQ(rows().size(), c.rows) << log();
        // Rows and records must stay in step also when the analysis ends early.
        EXPECT_EQ(s.records.size(), rows().size());
        EXPECT_TRUE(logged(c.alert)) << log();
        EXPECT_GE(s.alerts, 1);
    }
}

TEST_F(PartitionViewer, F6ShowsTheAdvancedPageAndListsThePartitions) {
    put(Layout("mbr"));
    // Starts from another page so that the switch can be seen. The target is checked by its name,
    // not by a number, and the list is filled by the command itself, as analyze() is not called
    // here.
    a.fm.PageIndex = 0;
    const PartitionAnalysis s = ViewPartExecute(a);
    EXPECT_EQ(a.fm.Pages[size_t(a.fm.PageIndex)], "Advanced");
    EXPECT_EQ(s.found, 3);
    EXPECT_EQ(rows().size(), 4u);
}

// The signature does not decide whether the entries are read: the four rows appear as usual, and
// the missing signature is reported in the result and in the log.
TEST_F(PartitionViewer, MissingSignatureIsNotedAndTheTableStillListed) {
    put(Layout("unsigned"));
    const PartitionAnalysis s = analyze();
    EXPECT_EQ(s.signature, 0);
    EXPECT_EQ(rows().size(), 4u);
    EXPECT_TRUE(logged("MBR signature 0000h: the system sees no partition table on this disk"));
}

// ----- GUID partition table -----

class GptViewer : public PartitionViewer {
public:  // the damage of each case reaches in
    // Prepares the layout in memory only. Each test first changes the image as it needs and then
    // calls put(); without that call the drive holds no table.
    void SetUp() override {
        start(true);
        disk = Layout("gpt");
    }
    // Returns a reference into the image, primary at LBA 1 or backup at the last LBA. A change
    // made through it reaches the drive with the next put().
    SectorImage& header(bool primary) { return disk[primary ? 1 : kLast]; }
    // Stores the lowest byte first, as GPT fields are laid out: 80000000h in 4 bytes becomes 00 00
    // 00 80. The header's CRC is not touched, so a caller who wants the header accepted has to
    // seal it again.
    void setLe(SectorImage& s, size_t at, uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i, v >>= 8) s[at + i] = uint8_t(v);
    }
    DiskSectors disk;
};

TEST_F(GptViewer, ListsThePrimaryTable) {
    // start() replaces the drive but not the image, so the same layout is written once for each
    // way of access.
    for (bool ports : {true, false}) {
        SCOPED_TRACE(ports ? "ports" : "kernel");
        start(ports);
        put(disk);
        const PartitionAnalysis s = analyze();
        // The third partition has 2097118 - 1255424 + 1 = 841695 sectors, 410.9 MB, shown as "410
        // MB". It reaches the last usable LBA, so no free-space row follows, although 33 more
        // sectors lie behind it.
        const std::vector<std::vector<std::string>> want = {
            {"1", "Not", "EFI System", "2048", "206847", "100 MB", "EFI system partition"},
            {"2", "Not", "Basic data", "206848", "1255423", "512 MB", "Lab data"},
            // Up to the last usable LBA: no free space before the backup copy.
            {"3", "Not", "Linux", "1255424", std::to_string(kSectors - 34), "410 MB", "Lab root"},
        };
        EXPECT_EQ(rows(), want) << log();
        EXPECT_TRUE(s.gptUsed);
        EXPECT_EQ(s.gptCopy, "primary");
        EXPECT_EQ(s.diskGuid, "5A1B0C3D-7E8F-4A9B-8C7D-6E5F4A3B2C1D");
        EXPECT_EQ(s.records[0].typeGuid, "C12A7328-F81F-11D2-BA4B-00A0C93EC93B");
        EXPECT_TRUE(logged("Protective MBR (type EEh): reading the GUID partition table"));
        EXPECT_TRUE(logged("GPT: the primary copy is used, 3 partitions"));
        EXPECT_TRUE(texts(LogAlert, true).empty()) << log();
    }
}

// The free space lies between the header's usable LBAs, after the entry that
// ends highest: the backup array and header behind the last one are no
// free space.
TEST_F(GptViewer, FreeSpaceEndsAtTheLastUsableLba) {
    const std::string linux = "0FC63DAF-8483-4772-8E79-3D69D8477DE4";
    const std::string lastUsable = std::to_string(kSectors - 34);
    // WriteGpt adds to the map it is given, so the standard layout is dropped first. The entries
    // are passed as type GUID, own GUID, first LBA, last LBA, attributes and name.
    disk.clear();
    lab::WriteGpt(disk, kSectors, "11111111-2222-3333-4444-555555555555",
                  {{linux, "00000000-0000-0000-0000-000000000002", 40960, 59391, 0, "second"},
                   {linux, "00000000-0000-0000-0000-000000000001", 2048, 20479, 0, "first"}});
    put(disk);
    analyze();
    // Rows keep the order of the entry array, not that of the disk. The free space follows the
    // highest end: 59391 + 1 = 59392, which belongs to the first row here.
    const std::vector<std::vector<std::string>> want = {
        {"1", "Not", "Linux", "40960", "59391", "9216 kB", "second"},
        {"2", "Not", "Linux", "2048", "20479", "9216 kB", "first"},
        {"3", "Not", "free space", "59392", lastUsable, "994 MB", " -"},
    };
    EXPECT_EQ(rows(), want) << log();
    EXPECT_TRUE(texts(LogAlert, true).empty()) << log();
}

TEST_F(GptViewer, UnknownTypesKeepTheColumnsAndNamesKeepUnicode) {
    const std::string guid = "01234567-89AB-CDEF-0123-456789ABCDEF";
    disk.clear();
    // Attribute value 4 is the bit for legacy BIOS boot and gives "Yes" in the boot column. The
    // last character of the name lies beyond 16 bits, so in the table's UTF-16 it takes two units
    // that have to be joined again.
    lab::WriteGpt(disk, kSectors, "11111111-2222-3333-4444-555555555555",
                  {{guid, "00000000-0000-0000-0000-000000000001", 4096, 8191, 4, "Δεδομένα 𝄞"}});
    put(disk);
    const PartitionAnalysis s = analyze();
    const auto r = rows();
    ASSERT_EQ(r.size(), 2u) << log();
    EXPECT_EQ(r[0], (std::vector<std::string>{"1", "Yes", "Unknown", "4096", "8191", "2048 kB",
                                              "Δεδομένα 𝄞"}));
    // The GUID stays in the record and the log.
    EXPECT_EQ(s.records[0].typeGuid, guid);
    EXPECT_TRUE(logged("Partition 1: type GUID " + guid)) << log();
    // The text table has fixed columns, and a 36-character GUID in the type column would push the
    // others aside; "Unknown" keeps them in line.
    const std::string text = PartListCopyText(a.fm.PartList);
    EXPECT_NE(text.find("1  Yes  Unknown           4096        8191   2048 kB"),
              std::string::npos)
        << text;
}

TEST_F(GptViewer, DamagedCopiesAreNamedAndTheOtherUsed) {
    // Each case damages the image through a function, then names the copy that must be used and
    // the lines that must be logged. Damage without a new seal stops at the CRC check; damage
    // followed by SealGptHeader gets past it, so that the test of the field itself is reached.
    struct Case {
        const char* what;
        std::function<void(GptViewer&)> damage;
        std::string copy;  // "" when the MBR is listed as it stands
        std::vector<std::string> alerts;
    } cases[] = {
        {"primary header CRC",
         [](GptViewer& t) { t.header(true)[40] ^= 1; },
         "backup",
         {"GPT primary header (LBA 1): header CRC32 mismatch"}},
        {"primary entries CRC",
         [](GptViewer& t) { t.disk[2][0] ^= 0x80; },
         "backup",
         {"GPT primary header (LBA 1): entry array CRC32 mismatch"}},
        {"backup missing",
         [](GptViewer& t) { t.header(false) = SectorImage{}; },
         "primary",
         {"GPT backup header (LBA 2097151): no GPT signature"}},
        {"headers disagree",
         [](GptViewer& t) {
             // Sealed again, the backup is valid on its own and merely differs from the primary.
             // In that case the primary wins and the difference is reported.
             t.header(false)[56] ^= 0xFF;  // the disk GUID
             lab::SealGptHeader(t.header(false));
         },
         "primary",
         {"GPT: the primary and backup headers disagree (disk GUID)"}},
        {"entry count without bound",
         [](GptViewer& t) {
             // 4294967295 entries of 128 bytes would be about 512 GiB. The count has to be refused
             // before anything is read or reserved for it.
             t.setLe(t.header(true), 80, 0xFFFFFFFF, 4);
             lab::SealGptHeader(t.header(true));
         },
         "backup",
         {"GPT primary header (LBA 1): entry array of 4294967295 entries of 128 bytes is larger "
          "than "
          "the 1 MiB read here"}},
        {"entry size without bound",
         [](GptViewer& t) {
             // 128 × 2147483648 is 2 to the power of 38, which is 0 in 32 bits. A size check done
             // in 32 bits would take this array for an empty one.
             t.setLe(t.header(true), 84, 0x80000000, 4);
             lab::SealGptHeader(t.header(true));
         },
         "backup",
         {"GPT primary header (LBA 1): entry array of 128 entries of 2147483648 bytes"}},
        {"odd entry size",
         [](GptViewer& t) {
             // Smaller than the 128 bytes an entry of this layout takes, so the entries could not
             // be read whole.
             t.setLe(t.header(true), 84, 100, 4);
             lab::SealGptHeader(t.header(true));
         },
         "backup",
         {"GPT primary header (LBA 1): entry size 100 is invalid"}},
        {"array beyond the disk",
         [](GptViewer& t) {
             // The array takes 32 sectors, and from 2097149 it would run to 2097180, past the last
             // LBA 2097151. Its start alone is still on the disk, so the check has to use the end.
             t.setLe(t.header(true), 72, kLast - 2, 8);
             lab::SealGptHeader(t.header(true));
         },
         "backup",
         {"GPT primary header (LBA 1): entry array of 128 entries of 128 bytes at LBA 2097149 lies "
          "beyond the disk's last LBA 2097151"}},
        {"both damaged",
         [](GptViewer& t) {
             // Neither header is sealed again, so both fail their CRC and no copy is left to fall
             // back on.
             t.header(true)[40] ^= 1;
             t.header(false)[40] ^= 1;
         },
         "",
         {"GPT primary header (LBA 1): header CRC32 mismatch",
          "GPT backup header (LBA 2097151): header CRC32 mismatch",
          "No valid GUID partition table: the protective MBR is listed as it stands"}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        start(true);
        // Built anew for each case, since the damage changes this image in place and would
        // otherwise add up.
        disk = Layout("gpt");
        c.damage(*this);
        put(disk);
        const PartitionAnalysis s = analyze();
        EXPECT_EQ(s.gptCopy, c.copy) << log();
        for (const std::string& want : c.alerts) EXPECT_TRUE(logged(want)) << want << "\n" << log();
        if (c.copy == "backup")
            EXPECT_TRUE(logged("GPT: the backup copy at LBA 2097151 is used, 3 partitions"))
                << log();
        // An empty copy name means that no GPT was used. The list then shows the protective MBR's
        // own entry, and its type EEh has no name in the type table.
        if (c.copy.empty()) {
            // The protective entry itself, as the type table names it.
            ASSERT_GE(rows().size(), 1u);
            EXPECT_EQ(rows()[0][2], "Unkn EE");
        } else {
            EXPECT_EQ(rows().size(), 3u);
        }
    }
}

// The primary header holds the LBA of its backup, so the second copy can be checked without the
// disk size. Had it not been found, an alert like that of the "backup missing" case would be in
// the log.
TEST_F(GptViewer, WithoutThePassportTheBackupIsFoundThroughThePrimary) {
    put(disk);
    a.fm.PartAnalPassChk.checked = false;
    const PartitionAnalysis s = analyze();
    EXPECT_EQ(s.gptCopy, "primary");
    EXPECT_EQ(rows().size(), 3u);
    EXPECT_TRUE(texts(LogAlert, true).empty()) << log();
}

// Random and mutated tables: the parsers end, list boundedly and keep the
// list and its records together. A fixed seed keeps every run the same.
TEST_F(PartitionViewer, FuzzedTablesNeverHangOrCrash) {
    std::mt19937 rng(0x7E55A15);
    const DiskSectors bases[] = {Layout("mbr"), Layout("gpt")};
    auto byte = [&] { return uint8_t(rng()); };
    for (int run = 0; run < 300; ++run) {
        SCOPED_TRACE(run);
        // Every 50 runs the lab is built again, and the way of access changes with it: runs 0, 100
        // and 200 go through the ports, 50, 150 and 250 through the kernel.
        if (run % 50 == 0) start(run % 100 == 0);
        DiskSectors d = bases[run % 2];
        // Base and mode repeat every 2 and 3 runs, so six runs cover each pair once and 300 runs
        // cover each pair 50 times.
        const int mode = run % 3;
        for (auto& [lba, s] : d) {
            // The MBR, both headers and the first sector of the entry array are changed in every
            // run, as the analysis starts there. Other sectors are changed about one time in
            // three.
            if (lba != 0 && lba != 1 && lba != 2 && lba != kLast && rng() % 3 != 0) continue;
            if (mode == 0) {
                for (auto& b : s) b = byte();  // all random
            } else {
                // Changes 1 to 12 bytes at random places, so most of the sector stays plausible
                // and the parsers get further than with pure noise.
                for (int k = 0, n = 1 + int(rng() % 12); k < n; ++k) s[rng() % 512] = byte();
                // Keep the header valid now and then, so that the array and
                // the header fields behind the CRC are reached too.
                if (mode == 2 && (lba == 1 || lba == kLast) &&
                    std::memcmp(s.data(), "EFI PART", 8) == 0)
                    lab::SealGptHeader(s);
            }
        }
        // Random links into random sectors.
        for (int k = 0; k < 3; ++k) {
            SectorImage s{};
            for (auto& b : s) b = byte();
            // Offset 4 of a 16-byte entry is its type. Making it 05h about half of the time gives
            // these sectors many extended entries, so that a chain which arrives here tends to go
            // on.
            for (int e = 0; e < 4; ++e) s[446 + 16 * e + 4] = (rng() % 2) ? 0x05 : byte();
            d[int64_t(rng() % uint64_t(kSectors))] = s;
        }
        put(d);
        // The analysis must also end when it has no passport to take the disk's end from.
        a.fm.PartAnalPassChk.checked = rng() % 2;
        const PartitionAnalysis s = analyze();
        ASSERT_EQ(s.records.size(), a.fm.PartList.rows.size());
        ASSERT_EQ(a.fm.PartList.checked.size(), a.fm.PartList.rows.size());
        // The bound adds up three sources: 4097 tables with four entries each, 8192 GPT entries (1
        // MiB at 128 bytes each) and one free-space row, 24581 in all. It shows that the list
        // cannot grow without limit on looping or huge tables.
        ASSERT_LE(a.fm.PartList.rows.size(), 4u * 4097 + 8192 + 1);
        // The copy function and the row selection address cells by column, so a row must be
        // complete even when its entry was nonsense.
        for (const auto& r : a.fm.PartList.rows) ASSERT_EQ(r.cells.size(), size_t(kPartColumns));
        // Whatever was read, the text table can be built.
        EXPECT_FALSE(PartListCopyText(a.fm.PartList).empty());
        // Clean the media for the next run.
        for (const auto& [lba, sector] : d) put(lba, SectorImage{});
    }
}

TEST(PartitionClipboard, TableLayout) {
    ReportList list;
    // Puts the empty first cell in front, so the rows have the shape that the analysis gives them
    // and the columns line up.
    auto row = [](std::vector<std::string> c) {
        c.insert(c.begin(), "");
        return ListRow{c, false};
    };
    list.rows = {row({"1", "Yes", "FAT-32", "2048", "411647", "200 MB", "LAB BOOT"}),
                 row({"2", "Unk", "Unknown", "0", "0", "0", " -"}),
                 row({"10", "Not", "free space", "1030144", "2097151", "521 MB", " -"}),
                 row({"3", "Not", "FAT16 Stripe", "1", "2", "1 kB", "A long name here"}),
                 row({"100", "Not", "Linux", "123456789012", "1234567890123", "10000 GB", "x"}),
                 row({"4", "Not", "FAT-16 New", "413696", "618495", "100 MB", "LAB DATA16"})};
    const std::string dashes(63, '-');
    // Rows come out in list order, not sorted by number. Names are set to the right in ten places:
    // "LAB BOOT" gets two blanks before it, while "A long name here" is longer than the column and
    // is still written whole.
    const std::string want =
        dashes + "\n" + "N  Boot System         Start LBA   End LBA   Size      Name\n" + dashes +
        "\n" +
        "1  Yes  FAT-32            2048      411647    200 MB  LAB BOOT\n"
        "2  Unk  Unknown              0           0         0         -\n"
        "10 Not  free space     1030144     2097151    521 MB         -\n"
        // A value wider than its column takes blanks from the next one; a
        // name as wide as its column keeps a blank before it.
        "3  Not  FAT16 Stripe         1           2      1 kB A long name here\n"
        "100 Not Linux     123456789012 1234567890123 10000 GB        x\n"
        "4  Not  FAT-16 New      413696      618495    100 MB LAB DATA16\n";
    EXPECT_EQ(PartListCopyText(list), want);
}

TEST_F(PartitionViewer, CopyAndClear) {
    put(Layout("mbr"));
    analyze();
    MenuItem5Click(a);
    EXPECT_EQ(dialogs.clipboard, PartListCopyText(a.fm.PartList));
    // Comparing the clipboard with the function's own result would also hold if both lacked the
    // rows, so one known type name is looked for as well.
    EXPECT_NE(dialogs.clipboard.find("FAT-16 New"), std::string::npos);
    Clear1Click(a);
    EXPECT_TRUE(a.fm.PartList.rows.empty());
    // The checkboxes are kept in a list of their own and must be emptied together with the rows.
    EXPECT_TRUE(a.fm.PartList.checked.empty());
}

TEST_F(PartitionViewer, SelectingARowChoosesTheEditorsSector) {
    put(Layout("mbr"));
    analyze();
    auto& f = a.fm;
    auto& list = f.PartList;
    // A value that no row has, so it shows whether the selection wrote to the field.
    f.HexeditIn.text = "63";
    // The first sector of a partition, as the editor shows it.
    auto shows = [&](const std::string& label, size_t at) {
        // Compares the editor's text with the label from the given offset on. The offsets used
        // below are the label's places in the boot sector: 43 for FAT16 and 71 for FAT32.
        return std::string(f.HexE.begin() + at, f.HexE.begin() + at + label.size()) == label;
    };

    list.rows[1].selected = true;
    PartListSelectItem(a);
    EXPECT_EQ(f.HexeditIn.text, "63") << "not synchronised";
    // Nothing but this box differs from the call before, so it alone decides whether the editor
    // follows the list.
    f.AdvSyncHexPV.checked = true;
    PartListSelectItem(a);
    EXPECT_EQ(f.HexeditIn.text, "413696");
    EXPECT_EQ(f.Label6.caption, "Sec 413696");
    EXPECT_TRUE(shows("LAB DATA16", 43));
    // The last selected row counts.
    list.rows[2].selected = true;
    PartListSelectItem(a);
    EXPECT_EQ(f.Label6.caption, "Sec 620544");
    EXPECT_TRUE(shows("ARCHIVE32", 71));
    // A selected row without a Start or End: nothing at all.
    list.rows[0].cells[kPartEndCol].clear();
    // Rows 1 and 2 are still selected and complete. The incomplete row 0 nevertheless stops the
    // whole action, and the caption emptied below would show it if a sector had been loaded.
    list.rows[0].selected = true;
    f.Label6.caption.clear();
    PartListSelectItem(a);
    EXPECT_EQ(f.HexeditIn.text, "620544");
    EXPECT_TRUE(f.Label6.caption.empty());
}

// ----- MBR signature switch -----

class MbrSwitch : public PartitionViewer {
protected:
    // Every sector the layout wrote, as the media holds it now.
    std::map<int64_t, SectorImage> snapshot(const DiskSectors& d) {
        std::map<int64_t, SectorImage> m;
        // Looks at the media directly, without a command of the program under test. It covers just
        // the LBAs of the layout; a write elsewhere has to be caught in another way, such as the
        // count of stored sectors.
        for (const auto& [lba, s] : d) m[lba] = lab->drive().peekSector(lba);
        return m;
    }
    // Looks for the ATA write commands: 30h and 34h are the sector writes with 28 and 48 address
    // bits, CAh and 35h the DMA ones. The tests that use it turn the command log on before the
    // click.
    bool wrote() {
        for (const auto& c : lab->drive().commandLog())
            if (c.command == 0x30 || c.command == 0x34 || c.command == 0xCA || c.command == 0x35)
                return true;
        return false;
    }
};

TEST_F(MbrSwitch, OffAndOnChangeOnlyTheSignature) {
    for (bool ports : {true, false}) {
        SCOPED_TRACE(ports ? "ports" : "kernel");
        start(ports);
        const DiskSectors d = Layout("mbr");
        put(d);
        const auto before = snapshot(d);
        // The snapshot cannot see a sector outside the layout, so the number of sectors held by
        // the drive is compared as well.
        const int64_t stored = lab->drive().storedSectors();

        a.fm.StringLog.items.clear();
        MbrSwitchResult r = RzBitBtn12Click(a);
        EXPECT_TRUE(r.ok && r.written);
        EXPECT_EQ(r.before, 0xAA55);
        EXPECT_FALSE(dialogs.systemDiskAsked);
        EXPECT_EQ(texts(LogInfo, true).front(), "Switch MBR OFF command");
        EXPECT_EQ(texts().back(), "Signature AA55h found... Complete");
        auto after = snapshot(d);
        EXPECT_EQ(after[0][510], 0);
        EXPECT_EQ(after[0][511], 0);
        // Puts the two signature bytes back into the copy. If the copy then equals the earlier
        // state, no other byte of the MBR or of the other tables was changed.
        after[0][510] = 0x55;
        after[0][511] = 0xAA;
        EXPECT_EQ(after, before);
        EXPECT_EQ(lab->drive().storedSectors(), stored);

        a.fm.StringLog.items.clear();
        r = RzBitBtn30Click(a);
        EXPECT_TRUE(r.ok && r.written);
        EXPECT_EQ(texts(LogInfo, true).front(), "Switch MBR ON command");
        EXPECT_EQ(texts().back(), "Signature 0000h found... Complete");
        // Switching off and on again must give back the very same sectors, so the pair of commands
        // loses nothing.
        EXPECT_EQ(snapshot(d), before);
    }
}

TEST_F(MbrSwitch, SignatureAlreadyAtTargetIsNotWrittenAgain) {
    for (bool on : {true, false}) {
        SCOPED_TRACE(on ? "ON" : "OFF");
        start(true);
        // Each direction gets a disk that is already in the state asked for: signed for ON,
        // unsigned for OFF. That counts as success, with ok true and written false.
        put(Layout(on ? "mbr" : "unsigned"));
        lab->drive().setCommandLog(true);
        a.fm.StringLog.items.clear();
        const MbrSwitchResult r = on ? RzBitBtn30Click(a) : RzBitBtn12Click(a);
        EXPECT_TRUE(r.ok);
        EXPECT_FALSE(r.written);
        EXPECT_FALSE(wrote());
        EXPECT_EQ(texts().back(),
                  on ? "Signature AA55h found... Complete" : "Signature 0000h found... Complete");
    }
}

TEST_F(MbrSwitch, WriteGuardBlocksIt) {
    put(Layout("mbr"));
    a.fm.NonDestrChk.checked = true;
    // Turned on after the layout is in place, so the log covers the click.
    lab->drive().setCommandLog(true);
    a.fm.StringLog.items.clear();
    const MbrSwitchResult r = RzBitBtn12Click(a);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(wrote());
    EXPECT_EQ(lab->drive().peekSector(0)[510], 0x55);
    EXPECT_EQ(texts(LogAlert, true),
              (std::vector<std::string>{"The MBR switch writes to the drive and is switched off "
                                        "(\"Only non-destructive functions\")"}));
}

TEST_F(MbrSwitch, SystemDiskAsksFirst) {
    // Physical drive 0 of the lab is its system disk (with an MBR of its own).
    start(false);
    a.ctx.apiDrive = 0;
    // Taken after start(), which builds a new lab and attaches its catalog; a reference from
    // before would belong to the old one.
    auto& sys = catalog->systemDrive();
    // "No" has to come first: it leaves the signature in place, so the "Yes" pass still has
    // something to clear.
    for (bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        dialogs.systemDiskAsked = false;
        dialogs.systemDiskAnswer = yes;
        dialogs.yesAnswer = true;  // another question's answer never counts
        a.fm.StringLog.items.clear();
        const MbrSwitchResult r = RzBitBtn12Click(a);
        EXPECT_TRUE(dialogs.systemDiskAsked);
        EXPECT_EQ(dialogs.lastMessage, "!!! WARNING! DEACTIVATED SYSTEM DISK ???");
        EXPECT_EQ(r.ok, yes);
        EXPECT_EQ(r.cancelled, !yes);
        EXPECT_EQ(sys.peekSector(0)[510], yes ? 0x00 : 0x55);
        if (!yes) EXPECT_EQ(texts().back(), "Switch MBR OFF of the system disk cancelled");
    }
    // ON asks too before it writes to the system disk.
    dialogs.systemDiskAsked = false;
    dialogs.systemDiskAnswer = false;
    // The "Yes" pass left the signature at 0000h, so ON has a real write to ask about. Refusing
    // must leave byte 511 at 0.
    EXPECT_TRUE(RzBitBtn30Click(a).cancelled);
    EXPECT_EQ(dialogs.lastMessage, "!!! WARNING! ACTIVATED SYSTEM DISK ???");
    EXPECT_EQ(sys.peekSector(0)[511], 0x00);
    dialogs.systemDiskAnswer = true;
    EXPECT_TRUE(RzBitBtn30Click(a).ok);
    EXPECT_EQ(sys.peekSector(0)[511], 0xAA);
    // With the signature in place ON writes nothing and asks nothing.
    dialogs.systemDiskAsked = false;
    EXPECT_TRUE(RzBitBtn30Click(a).ok);
    EXPECT_FALSE(dialogs.systemDiskAsked);

    // The test drive is no system disk.
    a.ctx.apiDrive = 1;
    // The test drive has a signature to clear, so OFF really writes here and still must not ask.
    put(Layout("mbr"));
    dialogs.systemDiskAsked = false;
    EXPECT_TRUE(RzBitBtn12Click(a).ok);
    EXPECT_FALSE(dialogs.systemDiskAsked);
}

TEST_F(MbrSwitch, UnreadableMbrOrDriveEndsIt) {
    put(Layout("mbr"));
    // The switch reads the sector before it changes two bytes of it. If that read fails it has to
    // stop, as writing would replace the boot code and the table with unknown content.
    lab->drive().markUnreadable(0, 0);
    a.fm.StringLog.items.clear();
    EXPECT_FALSE(RzBitBtn12Click(a).ok);
    EXPECT_EQ(texts().back(), "Error reading MBR");
}

}  // namespace
}  // namespace tsn
