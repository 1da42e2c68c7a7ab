#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "device/AtaPath.h"
#include "shell/App.h"

namespace tsn {

// ---- On-wire blocks -------------------------------------------------------

// One 12-byte attribute entry of the SMART data block.
struct SmartAttributeEntry {
    uint8_t id;  // 0: unused, ends the list
    uint8_t flags[2];
    uint8_t current;
    uint8_t worst;
    uint8_t raw[6];
    uint8_t reserved;

    bool preFailure() const { return flags[0] & 1; }
    uint16_t flagWord() const { return static_cast<uint16_t>(flags[0] | flags[1] << 8); }
    // The low 32 bits of the raw value, little-endian.
    uint32_t raw32() const {
        return uint32_t(raw[0]) | uint32_t(raw[1]) << 8 | uint32_t(raw[2]) << 16 |
               uint32_t(raw[3]) << 24;
    }
};
static_assert(sizeof(SmartAttributeEntry) == 12);

// SMART READ DATA (512 bytes).
struct SmartDataBlock {
    uint8_t revision[2];
    SmartAttributeEntry entries[30];
    uint8_t offlineStatus;   // 362
    uint8_t selfTestStatus;  // 363: status code in bits 7..4, tenths left in 3..0
    uint8_t offlineSeconds[2];
    uint8_t vendor1;
    uint8_t offlineCapability;
    uint8_t smartCapability[2];
    uint8_t errorLogging;
    uint8_t vendor2;
    uint8_t shortPollMinutes;     // 372
    uint8_t extendedPollMinutes;  // 373
    uint8_t rest[138];

    uint16_t offlineTotalSeconds() const {
        return static_cast<uint16_t>(offlineSeconds[0] | offlineSeconds[1] << 8);
    }
    uint8_t selfTestCode() const { return selfTestStatus >> 4; }
};
static_assert(sizeof(SmartDataBlock) == 512);
static_assert(offsetof(SmartDataBlock, entries) == 2);
static_assert(offsetof(SmartDataBlock, offlineStatus) == 362);
static_assert(offsetof(SmartDataBlock, offlineSeconds) == 364);
static_assert(offsetof(SmartDataBlock, shortPollMinutes) == 372);

struct SmartThresholdEntry {
    uint8_t id;
    uint8_t threshold;
    uint8_t reserved[10];
};
static_assert(sizeof(SmartThresholdEntry) == 12);

// SMART READ THRESHOLDS (512 bytes).
struct SmartThresholdBlock {
    uint8_t revision[2];
    SmartThresholdEntry entries[30];
    uint8_t rest[150];
};
static_assert(sizeof(SmartThresholdBlock) == 512);

// The blocks as bytes of a sector buffer (words hold two bytes, low first).
SmartDataBlock SmartDataFromWords(const uint16_t* words);
SmartThresholdBlock SmartThresholdsFromWords(const uint16_t* words);
std::array<uint8_t, 512> SectorBytes(const uint16_t* words);

// ---- Decoders -------------------------------------------------------------

// How much of the raw value an attribute shows.
enum class RawMask : uint8_t { low32, low16, low8, temperature };
RawMask RawMaskFor(uint16_t id);
uint32_t MaskedRaw(uint16_t id, uint32_t raw32);
bool IsTemperatureId(uint16_t id);

std::string SmartAttributeName(uint8_t driveFamily, uint16_t id);
std::string SmartAttributeName(const App& a, uint16_t id);

// 1..5 bullets; temperatures count as 90.
int SmartHealthLevel(uint16_t id, uint8_t current);
char SmartHealthLetter(int level);  // 'r', 'y', 'g'

// "40°C/104°F" for the temperature byte.
std::string TemperatureRawText(uint8_t value);
// Signed byte followed by " °C".
std::string TemperatureText(uint8_t t);

// One attribute, decoded as the list shows it.
struct SmartAttribute {
    SmartAttributeEntry entry{};
    uint8_t threshold = 0;
    std::string name;     // for the drive's family
    std::string rawText;  // the masked raw value; a temperature in °C and °F
    int health = 1;       // 1..5 bullets
};
SmartAttribute DecodeSmartAttribute(const SmartAttributeEntry& e, uint8_t threshold,
                                    uint8_t driveFamily);

// The nine sub-items of one SmartList row.
ListRow SmartListRow(const SmartAttribute& attribute);
ListRow SmartListRow(const SmartAttributeEntry& e, uint8_t threshold, uint8_t driveFamily);
// Colour of sub-item `column` (0 = ID ... 6 = Health) of a list row.
Rgb SmartListCellColor(const ListRow& row, int column);
// As drawn: the font colour while custom draw is off.
Rgb SmartListCellColor(const SmartListView& list, size_t row, int column);

struct StatusText {
    const char* text;
    Rgb color;
};
StatusText OfflineStatusText(uint8_t status);
StatusText SelfTestStatusText(uint8_t code);
int SmtMeterPosition(uint8_t selfTestStatus);
// The five lines of the test states: polling times, off-line and self-test status.
struct SmartTestLine {
    std::string text;
    std::string value;
};
std::vector<SmartTestLine> SmartTestLines(const SmartDataBlock& d);
// Rebuilds the five rows, the row colours and the meter from a data block.
void FillSmartTestList(App& a, const SmartDataBlock& d);
Rgb SmartTestListCellColor(const SmartTestListView& list, size_t row, int column);

// ---- Operations -----------------------------------------------------------

// What one SMART read gave.
struct SmartData {
    // The masked raw value of the last attribute `attributeId`; −2 when the
    // block came from the drive without it; −1 when nothing was read.
    int32_t result = -1;
    bool read = false;     // a data block came from the drive or the file
    bool decoded = false;  // `data` holds a block: the one read, or zeros after a drive's failure
    SmartDataBlock data{};
    SmartThresholdBlock thresholds{};
    std::vector<SmartAttribute> attributes;  // of a block read, up to the first unused entry
};
// SMART READ DATA and THRESHOLDS of the selected drive, or a raw data block
// from a file; logs as Get SMART does.
SmartData ReadSmartData(App& a, uint8_t attributeId, bool fromFile, const std::string& fileName);
// Fills the attribute list, the test states and the meter.
void ShowSmart(App& a, const SmartData& d);
// ReadSmartData, shown.
int32_t ReadSmart(App& a, uint8_t attributeId, bool fromFile, const std::string& fileName);
int32_t ReadDriveTemperature(App& a);
// 1 good, 0 threshold exceeded, FFh unknown.
uint8_t SmartReturnStatus(App& a);
// One SMART command on the selected drive; a device without ATA has no SMART
// and is sent nothing.
AtaResult RunSmartCommand(App& a, const AtaCommand& c);
const char* SmartStatusName(uint8_t status);  // "GOOD", "BAD", "Unknown"
std::string SmartRawPath(const App& a);

void FillSmartPlaceholders(App& a);

// What Get SMART gave.
struct SmartReading {
    bool passportRead = true;  // PIO reads the passport first; nothing follows when it fails
    SmartData smart;
    bool statusAsked = false;  // SMART RETURN STATUS was sent (not after a failed read)
    uint8_t status = 0xFF;     // its verdict, as SmartReturnStatus
};
// Get SMART's steps with the workers held: the passport (PIO), the blocks,
// SMART RETURN STATUS, and their log lines. `quiet`: the refresh's reads log
// only what went wrong. The caller begins the command.
SmartReading GetSmart(App& a, bool quiet);

// Handlers of the SMART page
// "Get SMART", F9. Returns what the temperature read gave (−1: nothing was
// read, also when the passport failed or a read is already running).
int32_t SmartBtnClick(App& a);
// Get SMART after BeginCommand, for a caller that keeps SmartBtn disabled
// meanwhile (the refresh timer).
int32_t RunGetSmart(App& a);
void RzBitBtn2Click(App& a);       // "Open BIN", menu "Open BIN file"
void SmartClearScreen(App& a);     // menu "Clear screen"
void SmartToggleTestPanel(App& a); // menu "Maximize", double click
std::string SmartMenuPanelCaption(const App& a);
// "Copy ALL to Clipboard"; also returns the text.
std::string SmartCopyAll(App& a);
// The same text of decoded attributes.
std::string SmartCopyText(const std::vector<SmartAttribute>& attributes);

}  // namespace tsn
