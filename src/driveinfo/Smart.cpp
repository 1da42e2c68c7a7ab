/*
 * Fetches a drive's SMART data, decodes it and puts it on screen or into copy text. Data moves in
 * one direction: the commands or a saved file fill the shared word buffers, ReadSmartData turns
 * those into a SmartData value, and ShowSmart builds list rows and the self-test panel from it.
 * GetSmart wraps the read for a live drive by pausing the workers, asking for the verdict as well
 * and resuming them, while RunGetSmart paints what it returns. Row colours are worked out later
 * from the cell texts alone, so the cell order set in SmartListRow is a contract with the colour
 * and copy functions.
 */
#include "driveinfo/Smart.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>

#include "device/Api.h"
#include "device/Ata.h"
#include "device/AtaPath.h"
#include "forms/PassportForm.h"
#include "platform/RegularFile.h"
#include "protocol/Ata.h"
#include "shell/Format.h"
#include "shell/Shell.h"

namespace tsn {

// A drive marked nonAta is sent nothing; the caller gets a default-constructed result and has to
// judge it with ok() like any other.
AtaResult RunSmartCommand(App& a, const AtaCommand& c) {
    if (a.id.nonAta) return AtaResult{};
    return RunAta(a, c);
}

namespace {

constexpr Rgb kTeal = 0x008080, kOlive = 0x808000, kPurple = 0x800080, kOrange = 0xFF8000,
              kHealthYellow = 0xFFC437, kHealthGreen = 0x007300;

// SMART command B0h with its signature in LBA mid/high.

const char* const kNbsp = "\xC2\xA0";
// Three bytes but one character on screen, so a bar of five bullets is 15 bytes long and five
// columns wide. Padding by byte length would misalign the copied table.
const char* const kBullet = "\xE2\x80\xA2";

// Families 1 and 14 share the second name column of kNames.
bool IsFujitsu(uint8_t family) { return family == 1 || family == 14; }

// One attribute name with up to two family-specific replacements; a null replacement means the
// common name applies to that family too.
struct NameEntry {
    uint16_t id;
    const char* name;
    const char* fujitsu;  // null: as name
    const char* family5;  // null: as name
};

constexpr NameEntry kNames[] = {
    {1, "Raw read error rate", nullptr, nullptr},
    {2, "Throughput perfomance", nullptr, nullptr},
    {3, "Spin-up time", nullptr, nullptr},
    {4, "Number of spin-up times", nullptr, nullptr},
    {5, "Reallocated sector count", nullptr, nullptr},
    {6, "Read channel margin", nullptr, nullptr},
    {7, "Seek error rate", nullptr, nullptr},
    {8, "Seek time perfomance", nullptr, nullptr},
    {9, "Power-on time", nullptr, nullptr},
    {10, "Spin-up retries", nullptr, nullptr},
    {11, "Recalibration retries", nullptr, nullptr},
    {12, "Start/stop count", nullptr, nullptr},
    {13, "Soft read error rate", nullptr, nullptr},
    {99, "Average FHC", nullptr, nullptr},
    {100, "Max Negative FHC", nullptr, nullptr},
    {101, "Max Positive FHC", nullptr, nullptr},
    {184, "End-to-End Error", nullptr, nullptr},
    {187, "Reported UNC Error", nullptr, nullptr},
    {188, "Command Timeout", nullptr, nullptr},
    {189, "High Fly Writes", nullptr, nullptr},
    {190, "Airflow Temperature", nullptr, nullptr},
    {191, "G-SENSOR shock counter", nullptr, nullptr},
    {192, "Power-off retract count", "Emergency retract cycles", nullptr},
    {193, "Load/unload cycle count", nullptr, nullptr},
    {194, "HDA Temperature", nullptr, nullptr},
    {195, "Hardware ECC recovered", "ECC on the fly count", nullptr},
    {196, "Reallocated event count", nullptr, nullptr},
    {197, "Current pending sectors", nullptr, nullptr},
    {198, "Offline scan UNC sectors", nullptr, nullptr},
    {199, "Ultra DMA CRC errors", nullptr, nullptr},
    {200, "Write error rate", nullptr, "Multi zone error rate"},
    {201, "Off-track errors count", "Detected TA count", nullptr},
    {202, "DAM errors count", "TA counter increased", nullptr},
    {203, "ECC Errors count", "Run out cancel", nullptr},
    {204, "Corrections Count", "Shock count write opern", nullptr},
    {205, "TA Errors count", "Shock rate write opern", nullptr},
    {206, "Calibration Time", "Flying height", nullptr},
    {207, "Spin Current (?)", nullptr, nullptr},
    {208, "Spin buzzes count", nullptr, nullptr},
    {209, "Offline seek perfomance", nullptr, nullptr},
    {210, "Vibration During Write", nullptr, nullptr},
    {211, "Vibration During Read", nullptr, nullptr},
    {212, "Shock During Write", nullptr, nullptr},
    {220, "Disk shift", nullptr, nullptr},
    {221, "G-SENSOR shock counter", nullptr, nullptr},
    {222, "Loaded hours", nullptr, nullptr},
    {223, "Load retry count", nullptr, nullptr},
    {224, "Load friction", nullptr, nullptr},
    {225, "Load cycle count", nullptr, nullptr},
    {226, "Load-in time", nullptr, nullptr},
    {227, "Torque amplification", nullptr, nullptr},
    {228, "Power-off retract count", nullptr, nullptr},
    {229, "Fly height measurement", nullptr, nullptr},
    {230, "GMR head amplitude", nullptr, nullptr},
    {231, "HDA Temperature", nullptr, nullptr},
    {240, "Head flying hours", nullptr, nullptr},
    {250, "Read error retry rate", nullptr, nullptr},
    {254, "G-SENSOR shock counter", nullptr, nullptr},
};

// How much of the 32-bit raw value counts for an attribute. Ids without an entry use all 32 bits.
struct MaskEntry {
    uint16_t id;
    RawMask mask;
};

constexpr MaskEntry kMasks[] = {
    {5, RawMask::low16},   {196, RawMask::low16},        {197, RawMask::low16},
    {198, RawMask::low16}, {191, RawMask::low8},         {221, RawMask::low8},
    {190, RawMask::temperature}, {194, RawMask::temperature}, {231, RawMask::temperature},
};

struct OfflineEntry {
    uint8_t value;
    StatusText status;
};

// Matched on the whole byte, so a value with bit 7 set needs its own entry: 0x02 and 0x82 are both
// listed with the same text, while a value found nowhere here gets the fallback of
// OfflineStatusText.
constexpr OfflineEntry kOffline[] = {
    {0x00, {"Off-line data collection activity was never started", kGray}},
    {0x80, {"Off-line data collection activity was never started", kGray}},
    {0x02, {"Off-line data collection activity was completed without error", kGreen}},
    {0x82, {"Off-line data collection activity was completed without error", kGreen}},
    {0x03, {"ReservedOff-line activity in progress!", kOrange}},
    {0x04, {"Off-line data collection was suspended by command from host", kPurple}},
    {0x84, {"Off-line data collection was suspended by command from host", kPurple}},
    {0x05, {"Off-line data collection was aborted by command from host", kPurple}},
    {0x85, {"Off-line data collection was aborted by command from host", kPurple}},
    {0x06, {"Off-line data collection was aborted by device with a fatal error!", kRed}},
    {0x86, {"Off-line data collection was aborted by device with a fatal error!", kRed}},
};

// Shared by the eight codes 7 to 14, which the table below does not tell apart.
constexpr const char* kReadElementFailed =
    "The previous self-test completed having the read element of the test failed";

// Indexed by the status code (bits 7..4 of byte 363).
constexpr StatusText kSelfTest[16] = {
    {"The previous self-test routine completed without error or no self-test has ever been run",
     kGreen},
    {"The self-test routine was aborted by the host", kPurple},
    {"The self-test routine was interrupted by the host with a hardware or software reset", kBlue},
    {"A fatal error or unknown test error occurred while the device was executing its "
     "self-testroutineand the device was unable to complete the self-test routine",
     kRed},
    {"The previous self-test completed having a test element that failed and the test element "
     "that failed is not known",
     kRed},
    {"The previous self-test completed having the electrical element of the test failed", kRed},
    {"The previous self-test completed having the servo (and/or seek) test element of the test "
     "failed",
     kRed},
    {kReadElementFailed, kRed},
    {kReadElementFailed, kRed},
    {kReadElementFailed, kRed},
    {kReadElementFailed, kRed},
    {kReadElementFailed, kRed},
    {kReadElementFailed, kRed},
    {kReadElementFailed, kRed},
    {kReadElementFailed, kRed},
    {"Self-test routine in progress !!!", kOrange},
};

// Yields an empty string past the end of a row, so rows of different lengths can be read alike:
// the placeholder rows have 8 cells, the decoded ones 9.
std::string Cell(const ListRow& row, size_t i) {
    return i < row.cells.size() ? row.cells[i] : std::string();
}

// Recovers the attribute id from the row's first cell. Anything empty, non-numeric or longer than
// five digits gives 0, which no colour rule matches; the same test keeps std::stoul from throwing.
uint16_t RowId(const ListRow& row) {
    const std::string t = Cell(row, 0);
    if (t.empty() || t.find_first_not_of("0123456789") != std::string::npos || t.size() > 5)
        return 0;
    return static_cast<uint16_t>(std::stoul(t));
}

// Characters of a UTF-8 text: the padding counts what the list shows.
size_t TextWidth(const std::string& s) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so the bytes E2 80 A2 of a
    // bullet count once.
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Text already as wide as the column is returned whole, never cut. The comparison also keeps the
// unsigned subtraction from wrapping round.
std::string PadLeftShown(int width, const std::string& s) {
    const size_t w = TextWidth(s);
    return w >= size_t(width) ? s : std::string(size_t(width) - w, ' ') + s;
}

std::string PadRightShown(int width, const std::string& s) {
    const size_t w = TextWidth(s);
    return w >= size_t(width) ? s : s + std::string(size_t(width) - w, ' ');
}

// Writes the low byte first by arithmetic, so the result does not depend on the host's byte order:
// word 0x1234 becomes 34 12. Needs 256 words in and room for 512 bytes out.
void WordsToBytes(const uint16_t* words, uint8_t* out) {
    for (size_t i = 0; i < 256; ++i) {
        out[2 * i] = static_cast<uint8_t>(words[i] & 0xFF);
        out[2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
    }
}

// The inverse of WordsToBytes. A trailing odd byte is dropped, because a word is stored only when
// both of its bytes lie within count.
void BytesToWords(const uint8_t* bytes, size_t count, uint16_t* words) {
    for (size_t i = 0; i + 1 < count; i += 2)
        words[i / 2] = static_cast<uint16_t>(bytes[i] | bytes[i + 1] << 8);
}

// Stores the sector as it was read, before any decoding, so LoadSmartFile can take it back byte
// for byte. An earlier file for the same model and serial is overwritten, and a file that cannot
// be opened is skipped silently. The caller checks that writing is allowed.
void WriteRawSmart(App& a) {
    std::ofstream f(SmartRawPath(a), std::ios::binary | std::ios::trunc);
    if (!f) return;
    auto bytes = SectorBytes(a.buf->SectorBuffer.data());
    f.write(reinterpret_cast<const char*>(bytes.data()), 512);
}

// SMART READ DATA and READ THRESHOLDS from the drive into the two sector
// buffers. Returns false when nothing was read.
bool ReadSmartBlocks(App& a) {
    // Has to come first, since a drive with SMART disabled rejects the other SMART commands. A
    // failure here returns without a message of its own.
    if (!RunSmartCommand(a, SmartNonData(ata::kSmartEnableOperations)).ok()) return false;
    if (!RunSmartCommand(a, SmartDataIn(ata::kSmartReadData, a.buf->SectorBuffer.data())).ok()) {
        LogEvent(a, "Get tresholds... Error!", LogLine::add, LogAlert);
        return false;
    }
    LogEvent(a, "Get S.M.A.R.T. command... OK", LogLine::replace, LogOk);
    // The result is not checked: once the data sector has arrived, the read counts as successful
    // whatever happens to the thresholds.
    RunSmartCommand(a, SmartDataIn(ata::kSmartReadThresholds, a.buf->SecondSectorBuffer.data()));
    return true;
}

// Loads a raw SMART file into SectorBuffer; false (after its message) for a
// file that is missing or shorter than a block.
bool LoadSmartFile(App& a, const std::string& fileName) {
    // Opened without blocking; what is not a regular file is not read.
    std::string bytes;
    // Both tests come before SectorBuffer is touched, so a refused file leaves the buffer as it
    // was.
    if (!ReadRegularFile(fileName, 512, bytes).empty() || bytes.size() < 512) {
        LogEvent(a, "Error! Incorrect length of file", LogLine::add, LogAlert);
        return false;
    }
    // Converting to words puts the file where a drive read would have left its sector, so both
    // sources share one decoder.
    BytesToWords(reinterpret_cast<const uint8_t*>(bytes.data()), 512, a.buf->SectorBuffer.data());
    return true;
}

}  // namespace

// ---- Blocks ----------------------------------------------------------------

std::array<uint8_t, 512> SectorBytes(const uint16_t* words) {
    std::array<uint8_t, 512> b{};
    WordsToBytes(words, b.data());
    return b;
}

// Goes through a byte array and memcpy because the fields of the block do not all fall on word
// boundaries. SmartDataBlock must therefore match the sector's byte layout exactly, without
// padding.
SmartDataBlock SmartDataFromWords(const uint16_t* words) {
    auto b = SectorBytes(words);
    SmartDataBlock d;
    std::memcpy(&d, b.data(), sizeof d);
    return d;
}

SmartThresholdBlock SmartThresholdsFromWords(const uint16_t* words) {
    auto b = SectorBytes(words);
    SmartThresholdBlock t;
    std::memcpy(&t, b.data(), sizeof t);
    return t;
}

// ---- Decoders --------------------------------------------------------------

RawMask RawMaskFor(uint16_t id) {
    for (const auto& m : kMasks)
        if (m.id == id) return m.mask;
    return RawMask::low32;
}

// Being a temperature is defined by the mask table alone: 190, 194 and 231. Adding an id there
// with the temperature mask also changes its raw text, health level and colours.
bool IsTemperatureId(uint16_t id) { return RawMaskFor(id) == RawMask::temperature; }

// Drops the high bits that are not part of the shown number. For id 5 a raw value of 0x00010003
// becomes 3; for id 194 a raw value of 0x002D0028 becomes 0x28, or 40.
uint32_t MaskedRaw(uint16_t id, uint32_t raw32) {
    switch (RawMaskFor(id)) {
        case RawMask::low16: return raw32 & 0xFFFF;
        case RawMask::low8:
        case RawMask::temperature: return raw32 & 0xFF;
        case RawMask::low32: break;
    }
    return raw32;
}

// Takes the first entry with the id, then prefers the family's own name where there is one. Id 192
// is "Emergency retract cycles" for family 1 and "Power-off retract count" for family 5; id 200 is
// "Multi zone error rate" for family 5 only.
std::string SmartAttributeName(uint8_t family, uint16_t id) {
    for (const auto& e : kNames) {
        if (e.id != id) continue;
        if (IsFujitsu(family) && e.fujitsu) return e.fujitsu;
        if (family == 5 && e.family5) return e.family5;
        return e.name;
    }
    return "unknown attribut";
}

std::string SmartAttributeName(const App& a, uint16_t id) {
    return SmartAttributeName(a.id.driveFamily, id);
}

// Maps the normalised value to 1 to 5 bullets, 20 points each: 100 and 253 both give 5, 79 gives
// 3, and 10 would give 0 but is raised to 1. Temperature ids are fixed at 90, hence level 4,
// whatever the drive reports.
int SmartHealthLevel(uint16_t id, uint8_t current) {
    int v = IsTemperatureId(id) ? 90 : current;
    v = std::min(v, 100);
    return std::max(v / 20, 1);
}

// Green needs level 5, a current value of at least 100; levels 3 and 4 are yellow. Temperature
// rows, fixed at level 4, are thus yellow.
char SmartHealthLetter(int level) { return level <= 2 ? 'r' : level <= 4 ? 'y' : 'g'; }

std::string TemperatureRawText(uint8_t value) {
    // The byte is read as signed Celsius. 0x28 is 40 and gives (720 + 320) / 10 = 104 F; 0xF6 is
    // -10 and gives (-180 + 320) / 10 = 14 F.
    const int c = static_cast<int8_t>(value);
    // ×1.8 + 32 in tenths; integer division truncates toward zero.
    const int f = (c * 18 + 320) / 10;
    return SignedByteText(value) + "\xC2\xB0" + "C" + "/" + std::to_string(f) + "\xC2\xB0" + "F";
}

std::string TemperatureText(uint8_t t) { return SignedByteText(t) + " \xC2\xB0" + "C"; }

// Masks the raw value before formatting it, so a temperature already fits the single byte it is
// cast to. The threshold is passed in because it comes from a separate sector.
SmartAttribute DecodeSmartAttribute(const SmartAttributeEntry& e, uint8_t threshold,
                                    uint8_t family) {
    const uint32_t raw = MaskedRaw(e.id, e.raw32());
    SmartAttribute s;
    s.entry = e;
    s.threshold = threshold;
    s.name = SmartAttributeName(family, e.id);
    s.rawText =
        IsTemperatureId(e.id) ? TemperatureRawText(static_cast<uint8_t>(raw)) : std::to_string(raw);
    s.health = SmartHealthLevel(e.id, e.current);
    return s;
}

ListRow SmartListRow(const SmartAttribute& s) {
    const SmartAttributeEntry& e = s.entry;
    std::string health = " ";
    for (int i = 0; i < s.health; ++i) health += kBullet;
    ListRow r;
    // The last two cells carry state for SmartListCellColor rather than text to read. Cell 7 marks
    // a pre-failure attribute with a no-break space, which looks as blank as the plain space of
    // the others, and cell 8 holds the health letter.
    r.cells = {
        std::to_string(e.id),
        s.name,
        std::to_string(e.current),
        std::to_string(e.worst),
        std::to_string(s.threshold),
        s.rawText,
        health,
        e.preFailure() ? kNbsp : " ",
        std::string(1, SmartHealthLetter(s.health)),
    };
    return r;
}

ListRow SmartListRow(const SmartAttributeEntry& e, uint8_t threshold, uint8_t family) {
    return SmartListRow(DecodeSmartAttribute(e, threshold, family));
}

// Works from the cell texts only, so any change to their order or format in SmartListRow has to be
// matched here.
Rgb SmartListCellColor(const ListRow& row, int column) {
    const uint16_t id = RowId(row);
    switch (column) {
        case 0: return kNavy;
        case 1:
            if (id == 5 || (id >= 196 && id <= 198)) return kPurple;
            if (IsTemperatureId(id)) return kBlue;
            return Cell(row, 7) == kNbsp ? kGreen : kGray;
        case 2: return kTeal;
        case 3: return kGray;
        case 4: return kOlive;
        case 5:
            // These are error counters where only zero is good. The test sees the masked text, so
            // id 5 with raw 0x00010000 shows "0" and is green.
            if (id == 5 || id == 191 || (id >= 196 && id <= 199)) return Cell(row, 5) == "0" ? kGreen : kRed;
            if (IsTemperatureId(id)) return kBlue;
            return kMaroon;
        case 6: {
            const std::string l = Cell(row, 8);
            if (l == "r") return kRed;
            if (l == "y") return kHealthYellow;
            if (l == "g") return kHealthGreen;
            return kNavy;
        }
        default: return kNavy;
    }
}

// With customDraw off, as for the placeholder rows, or with a row index past the end, the whole
// list's font colour applies.
Rgb SmartListCellColor(const SmartListView& list, size_t row, int column) {
    if (!list.customDraw || row >= list.rows.size()) return list.fontColor;
    return SmartListCellColor(list.rows[row], column);
}

StatusText OfflineStatusText(uint8_t status) {
    for (const auto& e : kOffline)
        if (e.value == status) return e.status;
    return {"Unknown status", kGreen};
}

// The mask keeps the index inside the 16 entries whatever code is passed.
StatusText SelfTestStatusText(uint8_t code) { return kSelfTest[code & 0x0F]; }

int SmtMeterPosition(uint8_t selfTestStatus) {
    // A test that completed has nothing left; one that ended otherwise
    // shows how far it got.
    if ((selfTestStatus >> 4) == 0) return 10;
    // The low four bits are the tenths of the test still to run. Status 0xF3 has 3 left and puts
    // the meter at 7; values above 10 put it at 0.
    const int r = selfTestStatus & 0x0F;
    return r > 10 ? 0 : 10 - r;
}

std::vector<SmartTestLine> SmartTestLines(const SmartDataBlock& d) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X", d.offlineStatus);
    return {
        {"Total time in seconds to complete off-line data collection activity",
         std::to_string(d.offlineTotalSeconds())},
        {"Short self-test routine recommended polling time (in minutes)",
         std::to_string(d.shortPollMinutes)},
        {"Extended self-test routine recommended polling time (in minutes)",
         std::to_string(d.extendedPollMinutes)},
        {OfflineStatusText(d.offlineStatus).text, std::string(hex) + "h"},
        {SelfTestStatusText(d.selfTestCode()).text, std::to_string(d.selfTestCode())},
    };
}

// Rebuilds the panel from one data block. While a test runs (code 15) the value in row 4 is
// overwritten: status 0xF3 shows "30% left" instead of "15", and the low four bits are capped at
// 10 so the figure stays within 100%.
void FillSmartTestList(App& a, const SmartDataBlock& d) {
    auto& l = a.fm.SmartTestList;
    const StatusText off = OfflineStatusText(d.offlineStatus);
    const StatusText self = SelfTestStatusText(d.selfTestCode());
    l.rows.clear();
    for (auto& line : SmartTestLines(d)) {
        ListRow r;
        r.cells = {std::move(line.text), std::move(line.value)};
        l.rows.push_back(std::move(r));
    }
    // A running test's row says how much of it is left, not its code.
    if (d.selfTestCode() == 15 && l.rows.size() > 4)
        l.rows[4].cells[1] = std::to_string(std::min(d.selfTestStatus & 0x0F, 10) * 10) + "% left";
    // Kept beside the rows because the status byte is no longer at hand when a cell's colour is
    // asked for.
    l.offlineColor = off.color;
    l.selfTestColor = self.color;
    ++l.revision;
    a.fm.SmtMeter.position = SmtMeterPosition(d.selfTestStatus);
}

// The value column is tested first, so the status colours reach only the text in the other column.
Rgb SmartTestListCellColor(const SmartTestListView& list, size_t row, int column) {
    if (column == 1) return kBlue;
    if (row == 3) return list.offlineColor;
    if (row == 4) return list.selfTestColor;
    return kNavy;
}

// ---- Operations ------------------------------------------------------------

std::string SmartRawPath(const App& a) {
    // Only the model and serial are sanitised, which leaves the separators of logDir intact.
    // logDir must already end in one, since none is added.
    return a.ctx.logDir + "SMART_" + SanitizeFileName(a.id.model + "_" + a.id.serial) + ".bin";
}

namespace {

// Also turns customDraw back on, which FillSmartPlaceholders switches off, and drops the
// selection, as its index would refer to a row that is gone.
void ClearSmartList(App& a) {
    auto& list = a.fm.SmartList;
    list.customDraw = true;
    list.fontColor = kNavy;
    list.rows.clear();
    list.selected = -1;
    ++list.revision;
}

}  // namespace

// Reads and decodes without touching the lists. In the returned result, -1 stands for nothing
// read, -2 for a drive read that did not contain attributeId, and otherwise it is that attribute's
// masked raw value. A refused file returns at once with nothing decoded.
SmartData ReadSmartData(App& a, uint8_t attributeId, bool fromFile, const std::string& fileName) {
    SmartData d;
    if (fromFile) {
        if (!LoadSmartFile(a, fileName)) return d;
        d.read = true;
    } else {
        if (!a.fm.SmTimerChk.checked) LogEvent(a, "Get S.M.A.R.T. command...", LogLine::add, LogInfo);
        // Must precede the read: SectorBuffer is decoded below even when the read fails, and an
        // earlier drive's or file's data would then appear as this one's.
        ClearSectorBuffer(a);
        d.read = ReadSmartBlocks(a);
        if (d.read) {
            // Set before the attribute loop, which replaces it if the requested id turns up.
            d.result = -2;
            if (a.fm.SmrtChkFileSave.checked && a.ctx.WriteAllowed) WriteRawSmart(a);
        }
    }
    // Set even after a failed drive read, so ShowSmart still refreshes the self-test panel; the
    // attribute list stays empty in that case.
    d.decoded = true;
    d.data = SmartDataFromWords(a.buf->SectorBuffer.data());
    if (!d.read) return d;
    d.thresholds = SmartThresholdsFromWords(a.buf->SecondSectorBuffer.data());
    for (size_t i = 0; i < 30; ++i) {
        const SmartAttributeEntry& e = d.data.entries[i];
        // The first zero id ends the table; entries behind it are not looked at.
        if (e.id == 0) break;
        // Thresholds are matched by position, not by id, so both tables have to list the
        // attributes in the same order.
        d.attributes.push_back(
            DecodeSmartAttribute(e, d.thresholds.entries[i].threshold, a.id.driveFamily));
        // If the id occurs twice, the later entry wins. A temperature is masked to 0 to 255 and so
        // cannot be confused with the negative codes; -10 degrees comes back as 246 and is made
        // signed again by TemperatureText.
        if (e.id == attributeId) d.result = static_cast<int32_t>(MaskedRaw(e.id, e.raw32()));
    }
    return d;
}

void ShowSmart(App& a, const SmartData& d) {
    auto& list = a.fm.SmartList;
    ClearSmartList(a);
    for (const SmartAttribute& s : d.attributes) {
        // Handlers may run between two rows, so d has to be a value that they do not change; the
        // callers here pass their own local copy.
        a.pumpEvents();
        list.rows.push_back(SmartListRow(s));
    }
    // ClearSmartList counted a revision for the empty list, so the rows added since then need
    // another.
    if (d.read) ++list.revision;
    if (d.decoded) FillSmartTestList(a, d.data);
    a.notifyChanged();
}

// Reads and shows in one call, but unlike GetSmart neither pauses the workers nor asks for the
// drive's verdict.
int32_t ReadSmart(App& a, uint8_t attributeId, bool fromFile, const std::string& fileName) {
    // The old rows go before the read, which may pump events.
    ClearSmartList(a);
    const SmartData d = ReadSmartData(a, attributeId, fromFile, fileName);
    ShowSmart(a, d);
    return d.result;
}

int32_t ReadDriveTemperature(App& a) { return ReadSmart(a, 194, false, std::string()); }

uint8_t SmartReturnStatus(App& a) {
    const AtaResult r = RunSmartCommand(a, SmartNonData(ata::kSmartReturnStatus));
    // A bridge that runs the command but hands back no registers says
    // nothing about the verdict, which is in LBA mid and high.
    if (!r.ok() || !r.regsValid) return 0xFF;
    // A healthy drive hands the command's signature back unchanged in LBA mid and high. If either
    // register differs the answer is 0, bad.
    return r.regs.lbaMid == ata::kSmartLbaMid && r.regs.lbaHigh == ata::kSmartLbaHigh ? 1 : 0;
}

const char* SmartStatusName(uint8_t status) {
    return status == 1 ? "GOOD" : status == 0 ? "BAD" : "Unknown";
}

// Grey sample rows for ids 1 to 16. Ids 14 to 16 have no entry in kNames and appear as "unknown
// attribut". Switching customDraw off keeps the colour rules from treating these rows as real
// readings.
void FillSmartPlaceholders(App& a) {
    auto& list = a.fm.SmartList;
    list.rows.clear();
    for (uint16_t id = 1; id <= 16; ++id) {
        ListRow r;
        r.cells = {std::to_string(id), SmartAttributeName(a, id), "0", "0", "0", "0", "*", "0"};
        list.rows.push_back(std::move(r));
    }
    list.customDraw = false;
    list.fontColor = kGray;
    ++list.revision;
}

// The button's enabled flag doubles as the busy flag. ShowSmart pumps events while it fills the
// list, so a second click can arrive before the first has returned; it gets -1 and starts nothing.
int32_t SmartBtnClick(App& a) {
    auto& f = a.fm;
    if (!f.SmartBtn.enabled) return -1;  // a read is already running
    f.SmartBtn.enabled = false;
    BeginCommand(a);
    const int32_t t = RunGetSmart(a);
    f.SmartBtn.enabled = true;
    a.notifyChanged();
    return t;
}

SmartReading GetSmart(App& a, bool quiet) {
    PauseWorkers(a);
    a.notifyChanged();
    a.clock->sleepMs(70);
    // The refresh repeats this every tick: only what went wrong is logged.
    QuietLog quietLog(a, quiet);
    SmartReading r;
    // Runs once; the loop exists so that each early exit by break still reaches ResumeWorkers.
    do {
        // In PIO mode the passport is read again before SMART. If that fails, passportRead tells
        // RunGetSmart to leave the display as it is.
        if (a.ctx.pioMode && !GetDrivePassport(a, true, true)) {
            r.passportRead = false;
            break;
        }
        r.smart = ReadSmartData(a, 194, false, std::string());
        // Only -1 stops here. With -2 the data was read but has no attribute 194, and the verdict
        // is still worth asking for.
        if (r.smart.result == -1) {
            LogEvent(a,
                     !a.ctx.pioMode && a.ctx.apiDrive == 0xFF
                         ? "Get S.M.A.R.T. command... Error, that's a logical drive!"
                         : "Get S.M.A.R.T. command... Error reading S.M.A.R.T!",
                     LogLine::replace, LogAlert);
            break;
        }
        // Lets RunGetSmart tell a verdict from the initial value of status when an early exit
        // skipped the command.
        r.statusAsked = true;
        r.status = SmartReturnStatus(a);
        // This break leaves the loop, whereas those in the switch below leave only the switch.
        if (quiet) break;
        switch (r.status) {
            case 1: LogEvent(a, "SMART status = GOOD", LogLine::add, LogOk); break;
            case 0: LogEvent(a, "SMART status = BAD", LogLine::add, LogAlert); break;
            default: LogEvent(a, "SMART status = Unknown", LogLine::add, LogInfo); break;
        }
    } while (false);
    ResumeWorkers(a);
    return r;
}

// Both negative results show as " n/a". After a failed passport read, the lists, temperature,
// label and lamp all keep what they showed before.
int32_t RunGetSmart(App& a) {
    auto& f = a.fm;
    const SmartReading r = GetSmart(a, f.SmTimerChk.checked);
    if (r.passportRead) {
        ShowSmart(a, r.smart);
        const int32_t t = r.smart.result;
        f.SeekTmprtLed.caption = t >= 0 ? TemperatureText(static_cast<uint8_t>(t)) : " n/a";
        struct Look {
            const char* caption;
            Rgb text, led;
        };
        // The test for "not asked" comes first, because status means nothing until then; 0xFF from
        // SmartReturnStatus falls under the same yellow look.
        const Look look = !r.statusAsked || r.status > 1 ? Look{"UNCN", kBlack, kYellow}
                          : r.status == 1                ? Look{"GOOD", kNavy, kLime}
                                                         : Look{"BAD!", kWhite, kRed};
        f.SmrtStLabel.caption = look.caption;
        f.SmrtStLabel.color = look.text;
        f.SmartLed.color = look.led;
    }
    a.notifyChanged();
    return r.smart.result;
}

// A file holds no answer to the status command, so the GOOD/BAD label and lamp are left alone. The
// temperature caption changes only when attribute 194 was found.
void RzBitBtn2Click(App& a) {
    if (!a.dialogs) return;
    const std::string file = a.dialogs->openFileName(
        "Open BIN file of SMART", "BIN files (*.bin);;All files (*)", a.ctx.logDir);
    if (file.empty()) return;
    const int32_t t = ReadSmart(a, 194, true, file);
    if (t >= 0) a.fm.SeekTmprtLed.caption = TemperatureText(static_cast<uint8_t>(t));
    a.notifyChanged();
}

// Empties both lists and sets the verdict to its idle look; the temperature caption and the
// self-test meter are not reset.
void SmartClearScreen(App& a) {
    auto& f = a.fm;
    f.SmartList.rows.clear();
    ++f.SmartList.revision;
    f.SmartTestList.rows.clear();
    ++f.SmartTestList.revision;
    f.SmartLed.color = kBlack;
    f.SmrtStLabel.color = kGray;
    f.SmrtStLabel.caption = "- - - -";
    a.notifyChanged();
}

void SmartToggleTestPanel(App& a) {
    auto& h = a.fm.SmartTestPanelHeight;
    // Any positive height counts as open and is set to 0; otherwise the panel opens at 110.
    h = h <= 0 ? 110 : 0;
    a.notifyChanged();
}

std::string SmartMenuPanelCaption(const App& a) {
    return a.fm.SmartTestPanelHeight <= 0 ? "Show smart-test panel" : "Maximize panel";
}

namespace {

std::string CopyText(const std::vector<ListRow>& rows) {
    // 73 is the width of a row: 3 + 1 + 24 + 9 + 7 + 7 + 2 + 11 + 2 + 7. Change it together with
    // the column widths below.
    const std::string dashes(73, '-');
    std::string out = dashes + "\n";
    out += "  ID      Name                   Value  Worst  Tresh       Raw    Health\n";
    out += dashes + "\n";
    for (const auto& r : rows) {
        // Cells 7 and 8 are left out, as they only serve the colouring. Widths are counted in
        // shown characters so that the bullets line up.
        out += PadLeftShown(3, Cell(r, 0)) + " " + PadRightShown(24, Cell(r, 1)) +
               PadLeftShown(9, Cell(r, 2)) + PadLeftShown(7, Cell(r, 3)) +
               PadLeftShown(7, Cell(r, 4)) + "  " + PadLeftShown(11, Cell(r, 5)) + "  " +
               PadRightShown(7, Cell(r, 6)) + "\n";
    }
    return out;
}

}  // namespace

// The text is returned even when there are no dialogs and hence no clipboard to put it on.
std::string SmartCopyAll(App& a) {
    const std::string out = CopyText(a.fm.SmartList.rows);
    if (a.dialogs) a.dialogs->setClipboardText(out);
    return out;
}

// Builds the same rows the list would show, so the text matches "Copy ALL" without the list having
// to be filled.
std::string SmartCopyText(const std::vector<SmartAttribute>& attributes) {
    std::vector<ListRow> rows;
    for (const auto& s : attributes) rows.push_back(SmartListRow(s));
    return CopyText(rows);
}

}  // namespace tsn
