/*
 * Checks how SMART sector data is decoded and shown, from raw bytes to list rows, colours,
 * captions and copied text. The early tests call the decoding functions directly, with tables of
 * inputs and expected results. The later ones share a fixture that writes a block to a temporary
 * file, loads it with ReadSmart or the open button, and then looks at the lists, the log and the
 * dialogs. Thresholds do not come from that file: they must be in SecondSectorBuffer before the
 * load. BlockBytes builds the input for both kinds of test, so its offsets have to agree with the
 * layout that the decoder expects.
 */
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <vector>

#include "forms/PassportForm.h"
#include "driveinfo/Smart.h"
#include "shell/Shell.h"
#include "support/TestSupport.h"

namespace tsn {
namespace {

// Expected colours that the tests spell out as numbers, in 0xRRGGBB order: kOrange is red FF,
// green 80, blue 00.
constexpr Rgb kTeal = 0x008080, kOlive = 0x808000, kPurple = 0x800080, kOrange = 0xFF8000;

// A SMART data block put together byte by byte, as a drive sends it.
struct BlockBytes {
    // Starts zeroed, which the tests rely on: a slot that is not filled has ID 0, and an ID of 0
    // ends the attribute list.
    std::array<uint8_t, 512> b{};
    // Fills one 12-byte attribute entry. The table begins at byte 2, so slot 1 starts at byte 14
    // and slot 29 covers bytes 350 to 361. Keep slot within 0 to 29: slot 30 would start at byte
    // 362 and overwrite the offline status.
    BlockBytes& attr(size_t slot, uint8_t id, uint8_t flags, uint8_t current, uint8_t worst,
                     std::array<uint8_t, 6> raw = {}) {
        // Bytes 2 and 11 of the entry are not written and keep their old value, which is zero in a
        // fresh block.
        uint8_t* e = b.data() + 2 + 12 * slot;
        e[0] = id;
        e[1] = flags;
        e[3] = current;
        e[4] = worst;
        for (size_t i = 0; i < 6; ++i) e[5 + i] = raw[i];
        // Returning the block itself lets calls be chained, one per slot.
        return *this;
    }
    // Threshold entries have the same 12-byte spacing as attributes, with the value right after
    // the ID. A block is meant to hold either attributes or thresholds, since both use the same
    // bytes.
    BlockBytes& threshold(size_t slot, uint8_t id, uint8_t value) {
        b[2 + 12 * slot] = id;
        b[3 + 12 * slot] = value;
        return *this;
    }
    // Packs the bytes into the 256 words that the decoder takes, low byte first whatever the
    // host's byte order. Bytes 364 and 365 holding 0x34 and 0x12 become word 182 with the value
    // 0x1234.
    std::vector<uint16_t> words() const {
        std::vector<uint16_t> w(256);
        for (size_t i = 0; i < 256; ++i) w[i] = static_cast<uint16_t>(b[2 * i] | b[2 * i + 1] << 8);
        return w;
    }
};

// Passes a single attribute through the real decoder, so that row tests use an entry as it comes
// out of a block and not one filled in by hand.
SmartAttributeEntry Entry(uint8_t id, uint8_t flags, uint8_t cur, uint8_t worst,
                          std::array<uint8_t, 6> raw) {
    BlockBytes bb;
    bb.attr(0, id, flags, cur, worst, raw);
    // The vector from words() lives until the end of this statement, and the entry is returned by
    // value, so the result does not depend on the vector.
    return SmartDataFromWords(bb.words().data()).entries[0];
}

// Puts known bytes at the first and last slot and at the fields after the table, so a shifted
// offset or swapped byte order shows up as a wrong value.
TEST(SmartBlocks, ViewsReadTheLittleEndianFields) {
    BlockBytes bb;
    bb.attr(0, 9, 0x03, 91, 90, {0x15, 0x1F, 0x02, 0x01, 0xAA, 0xBB});
    bb.attr(29, 254, 0x00, 1, 2);
    bb.b[362] = 0x82;
    // The high half of this byte is the self-test code: 0xF3 gives 15. The low half, 3, is the
    // part that the meter test below deals with.
    bb.b[363] = 0xF3;
    bb.b[364] = 0x34;
    bb.b[365] = 0x12;
    bb.b[372] = 2;
    bb.b[373] = 120;
    const auto w = bb.words();
    const SmartDataBlock d = SmartDataFromWords(w.data());
    EXPECT_EQ(d.entries[0].id, 9);
    EXPECT_TRUE(d.entries[0].preFailure());
    EXPECT_EQ(d.entries[0].raw32(), 0x01021F15u);  // bytes 9 and 10 are not used
    EXPECT_EQ(d.entries[29].id, 254);
    EXPECT_EQ(d.offlineStatus, 0x82);
    EXPECT_EQ(d.selfTestCode(), 15);
    EXPECT_EQ(d.offlineTotalSeconds(), 0x1234);
    EXPECT_EQ(d.shortPollMinutes, 2);
    EXPECT_EQ(d.extendedPollMinutes, 120);
    // SectorBytes has to undo words() exactly, giving back all 512 bytes in their first order.
    EXPECT_EQ(SectorBytes(w.data()), bb.b);
}

// Pins the name for an ID within a drive family. A family without its own name for an ID gets the
// common one: family 5 differs at 200 but shares 192 and 201 with family 0. Names are compared in
// full, so a changed wording must be changed here too.
TEST(SmartNames, PerFamily) {
    struct Case {
        uint8_t family;
        // Wider than the ID byte in a block so that 300 can be tried; in 8 bits it would wrap to
        // 44.
        uint16_t id;
        const char* name;
    };
    const Case cases[] = {
        {0, 1, "Raw read error rate"},
        {0, 2, "Throughput perfomance"},
        {0, 13, "Soft read error rate"},
        {0, 14, "unknown attribut"},
        {0, 0, "unknown attribut"},
        {0, 255, "unknown attribut"},
        {0, 300, "unknown attribut"},
        {0, 99, "Average FHC"},
        {0, 191, "G-SENSOR shock counter"},
        {0, 221, "G-SENSOR shock counter"},
        {0, 254, "G-SENSOR shock counter"},
        {0, 194, "HDA Temperature"},
        {0, 231, "HDA Temperature"},
        {0, 207, "Spin Current (?)"},
        {0, 209, "Offline seek perfomance"},
        // Fujitsu (codes 1 and 14) rename 192, 195 and 201..206
        {0, 192, "Power-off retract count"},
        {1, 192, "Emergency retract cycles"},
        {14, 192, "Emergency retract cycles"},
        {0, 195, "Hardware ECC recovered"},
        {1, 195, "ECC on the fly count"},
        {0, 201, "Off-track errors count"},
        {14, 201, "Detected TA count"},
        {0, 202, "DAM errors count"},
        {1, 202, "TA counter increased"},
        {0, 203, "ECC Errors count"},
        {1, 203, "Run out cancel"},
        {0, 204, "Corrections Count"},
        {1, 204, "Shock count write opern"},
        {0, 205, "TA Errors count"},
        {1, 205, "Shock rate write opern"},
        {0, 206, "Calibration Time"},
        {14, 206, "Flying height"},
        {1, 207, "Spin Current (?)"},
        {1, 228, "Power-off retract count"},
        // family 5 renames only 200
        {0, 200, "Write error rate"},
        {1, 200, "Write error rate"},
        {5, 200, "Multi zone error rate"},
        {5, 192, "Power-off retract count"},
        {5, 201, "Off-track errors count"},
        {4, 200, "Write error rate"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SmartAttributeName(c.family, c.id), c.name)
            << "family " << int(c.family) << " id " << c.id;

    // This overload takes the family from the program state. The model text has to map to code 1
    // or 14, because in the table above those give this name for 192, while family 0 gives
    // another.
    App a;
    a.id.driveFamily = DriveFamilyOf("FUJITSU MHT2040AT");
    EXPECT_EQ(SmartAttributeName(a, 192), "Emergency retract cycles");
}

// Drives pack extra data into the upper raw bytes of some attributes, so the ID decides how much
// of the value is shown. For ID 5, 0x00020001 keeps its low 16 bits and shows 1; for ID 191,
// 0x00000201 keeps its low 8 bits and also shows 1; for ID 199 all 32 bits stay.
TEST(SmartDecode, RawValueMaskedById) {
    struct Case {
        uint16_t id;
        uint32_t raw;
        uint32_t shown;
        RawMask mask;
    };
    const Case cases[] = {
        {5, 0x00020001, 1, RawMask::low16},      {196, 0xFFFF1234, 0x1234, RawMask::low16},
        {197, 0x00010000, 0, RawMask::low16},    {198, 0xABCDEF01, 0xEF01, RawMask::low16},
        {191, 0x00000201, 1, RawMask::low8},     {221, 0xFFFFFFFF, 0xFF, RawMask::low8},
        {190, 0x00001E2A, 0x2A, RawMask::temperature},
        {194, 0x2D1E0028, 0x28, RawMask::temperature},
        {231, 0x000000F6, 0xF6, RawMask::temperature},
        {9, 0xFFFFFFFF, 0xFFFFFFFF, RawMask::low32}, {199, 0x00010000, 0x10000, RawMask::low32},
        {1, 0x12345678, 0x12345678, RawMask::low32},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RawMaskFor(c.id), c.mask) << c.id;
        EXPECT_EQ(MaskedRaw(c.id, c.raw), c.shown) << c.id;
    }
}

// The byte is a signed Celsius value: 0xF6 is 246 - 256 = -10, and -10 * 9 / 5 + 32 = 14. The
// fraction must be dropped after 32 is added: for -1 the sum is 30.2 and shows 30, while cutting
// -1.8 to -1 first would give 31.
TEST(SmartDecode, TemperatureTexts) {
    struct Case {
        uint8_t value;
        const char* raw;    // Raw column
        const char* label;  // TemperatureText
    };
    const Case cases[] = {
        {0x28, "40\u00B0C/104\u00B0F", "40 \u00B0C"},
        {0xF6, "-10\u00B0C/14\u00B0F", "-10 \u00B0C"},
        {0x00, "0\u00B0C/32\u00B0F", "0 \u00B0C"},
        {0xFF, "-1\u00B0C/30\u00B0F", "-1 \u00B0C"},     // 30.2
        {0xED, "-19\u00B0C/-2\u00B0F", "-19 \u00B0C"},   // -2.2 toward zero
        {0xEC, "-20\u00B0C/-4\u00B0F", "-20 \u00B0C"},
        {0xD8, "-40\u00B0C/-40\u00B0F", "-40 \u00B0C"},
        {0x80, "-128\u00B0C/-198\u00B0F", "-128 \u00B0C"},  // -198.4
        {0x7F, "127\u00B0C/260\u00B0F", "127 \u00B0C"},     // 260.6
        {0x25, "37\u00B0C/98\u00B0F", "37 \u00B0C"},        // 98.6
    };
    for (const auto& c : cases) {
        // The cast is for the failure message, where a uint8_t would be printed as a character and
        // not as a number.
        EXPECT_EQ(TemperatureRawText(c.value), c.raw) << int(c.value);
        EXPECT_EQ(TemperatureText(c.value), c.label) << int(c.value);
    }
}

// Levels follow the current value: below 40 is 1, from 40 it is 2, from 60 it is 3, from 80 it is
// 4 and from 100 it is 5. The temperature IDs 190, 194 and 231 stay at 4 whatever the value, so
// 194 gives 4 both at 0 and at 100.
TEST(SmartDecode, HealthLevelsAtTheBandEdges) {
    struct Case {
        uint16_t id;
        uint8_t current;
        int level;
        char letter;
    };
    const Case cases[] = {
        {1, 0, 1, 'r'},    {1, 19, 1, 'r'},   {1, 20, 1, 'r'},   {1, 39, 1, 'r'},
        {1, 40, 2, 'r'},   {1, 59, 2, 'r'},   {1, 60, 3, 'y'},   {1, 79, 3, 'y'},
        {1, 80, 4, 'y'},   {1, 99, 4, 'y'},   {1, 100, 5, 'g'},  {1, 253, 5, 'g'},
        {1, 255, 5, 'g'},  {194, 0, 4, 'y'},  {194, 100, 4, 'y'}, {190, 253, 4, 'y'},
        {231, 10, 4, 'y'}, {5, 100, 5, 'g'},
    };
    for (const auto& c : cases) {
        const int level = SmartHealthLevel(c.id, c.current);
        EXPECT_EQ(level, c.level) << c.id << "/" << int(c.current);
        // The letter is taken from the computed level, not from the table: 1 and 2 give r, 3 and 4
        // give y, 5 gives g.
        EXPECT_EQ(SmartHealthLetter(level), c.letter) << c.id << "/" << int(c.current);
    }
}

// Bit 7 makes no difference for codes 0, 2, 4, 5 and 6, so 0x02 and 0x82 read the same. Code 3 is
// the exception: 0x03 means in progress but 0x83 is unknown, so the bit cannot simply be masked
// off before the lookup.
TEST(SmartDecode, OfflineStatusTextsAndColours) {
    struct Case {
        uint8_t value;
        const char* text;
        Rgb color;
    };
    const Case cases[] = {
        {0x00, "Off-line data collection activity was never started", kGray},
        {0x80, "Off-line data collection activity was never started", kGray},
        {0x02, "Off-line data collection activity was completed without error", kGreen},
        {0x82, "Off-line data collection activity was completed without error", kGreen},
        {0x03, "ReservedOff-line activity in progress!", kOrange},
        {0x83, "Unknown status", kGreen},
        {0x04, "Off-line data collection was suspended by command from host", kPurple},
        {0x84, "Off-line data collection was suspended by command from host", kPurple},
        {0x05, "Off-line data collection was aborted by command from host", kPurple},
        {0x85, "Off-line data collection was aborted by command from host", kPurple},
        {0x06, "Off-line data collection was aborted by device with a fatal error!", kRed},
        {0x86, "Off-line data collection was aborted by device with a fatal error!", kRed},
        {0x01, "Unknown status", kGreen},
        {0x07, "Unknown status", kGreen},
        {0x81, "Unknown status", kGreen},
        {0xFF, "Unknown status", kGreen},
    };
    for (const auto& c : cases) {
        const StatusText s = OfflineStatusText(c.value);
        // The text is a C string, so it needs the string comparison; EXPECT_EQ would compare the
        // pointers.
        EXPECT_STREQ(s.text, c.text) << int(c.value);
        EXPECT_EQ(s.color, c.color) << int(c.value);
    }
}

// Takes the code already shifted down from the high half of the status byte, so the range is 0 to
// 15. The codes tried from 7 to 14 share the text for a failed read element.
TEST(SmartDecode, SelfTestStatusTextsAndColours) {
    const char* read = "The previous self-test completed having the read element of the test failed";
    struct Case {
        uint8_t code;
        const char* text;
        Rgb color;
    };
    const Case cases[] = {
        {0, "The previous self-test routine completed without error or no self-test has ever been run", kGreen},
        {1, "The self-test routine was aborted by the host", kPurple},
        {2, "The self-test routine was interrupted by the host with a hardware or software reset", kBlue},
        {3, "A fatal error or unknown test error occurred while the device was executing its "
            "self-testroutineand the device was unable to complete the self-test routine", kRed},
        {4, "The previous self-test completed having a test element that failed and the test "
            "element that failed is not known", kRed},
        {5, "The previous self-test completed having the electrical element of the test failed", kRed},
        {6, "The previous self-test completed having the servo (and/or seek) test element of the "
            "test failed", kRed},
        {7, read, kRed},  {8, read, kRed},  {11, read, kRed}, {14, read, kRed},
        {15, "Self-test routine in progress !!!", kOrange},
    };
    for (const auto& c : cases) {
        const StatusText s = SelfTestStatusText(c.code);
        EXPECT_STREQ(s.text, c.text) << int(c.code);
        EXPECT_EQ(s.color, c.color) << int(c.code);
    }
}

// The low half of the status byte counts the tenths still to do, and the meter shows 10 minus
// that: 0xF3 gives 10 - 3 = 7. Values above 10 stop at 0, as with 0xFB. The high half has no
// effect here, so 0x75 gives 5.
TEST(SmartDecode, MeterShowsTheDoneTenths) {
    struct Case {
        uint8_t status;
        int position;
    };
    // A completed test (code 0) fills the meter; before, it went back to 0.
    const Case cases[] = {{0xF3, 7}, {0xF1, 9}, {0xF9, 1}, {0xFA, 0}, {0xF0, 10},
                          {0xFB, 0}, {0xFF, 0}, {0x00, 10}, {0x75, 5}};
    for (const auto& c : cases) EXPECT_EQ(SmtMeterPosition(c.status), c.position) << int(c.status);
}

// Checks the cells of a row together with the colours worked out from them. The raw colour for IDs
// 5, 191 and 199 depends on the masked value: bytes 00 00 02 00 under ID 5 show 0 and stay green,
// though the full 32-bit value is not zero.
TEST(SmartList, RowCellsAndColours) {
    // Cell 7 looks blank in both forms but differs: a no-break space in the rows with the
    // pre-failure flag, a plain space in the others. Cell 6 has one bullet for each health level.
    const std::string nbsp = "\u00A0", b = "\u2022";
    struct Case {
        SmartAttributeEntry e;
        uint8_t threshold;
        // Nine cells for seven coloured columns: the last two hold the pre-failure mark and the
        // health letter. The letter goes with the Health colour: r with kRed, y with 0xFFC437, g
        // with 0x007300.
        std::vector<std::string> cells;
        std::array<Rgb, 7> colors;  // ID, Name, VAL, Wrst, Tresh, Raw, Health
    };
    const Case cases[] = {
        {Entry(194, 0x22, 62, 47, {0x28, 0, 0, 0, 0x1E, 0x2D}), 0,
         {"194", "HDA Temperature", "62", "47", "0", "40\u00B0C/104\u00B0F", " " + b + b + b + b, " ", "y"},
         {kNavy, kBlue, kTeal, kGray, kOlive, kBlue, 0xFFC437}},
        {Entry(194, 0x22, 100, 100, {0xF6, 0, 0, 0, 0, 0}), 0,
         {"194", "HDA Temperature", "100", "100", "0", "-10\u00B0C/14\u00B0F", " " + b + b + b + b, " ", "y"},
         {kNavy, kBlue, kTeal, kGray, kOlive, kBlue, 0xFFC437}},
        // 5: low 16 bits, red above 0; purple name even when pre-failure
        {Entry(5, 0x33, 100, 100, {0x01, 0x00, 0x02, 0x00, 0, 0}), 36,
         {"5", "Reallocated sector count", "100", "100", "36", "1", " " + b + b + b + b + b, nbsp, "g"},
         {kNavy, kPurple, kTeal, kGray, kOlive, kRed, 0x007300}},
        {Entry(5, 0x33, 100, 100, {0x00, 0x00, 0x02, 0x00, 0, 0}), 36,
         {"5", "Reallocated sector count", "100", "100", "36", "0", " " + b + b + b + b + b, nbsp, "g"},
         {kNavy, kPurple, kTeal, kGray, kOlive, kGreen, 0x007300}},
        {Entry(199, 0x02, 200, 200, {0x07, 0, 0, 0, 0, 0}), 0,
         {"199", "Ultra DMA CRC errors", "200", "200", "0", "7", " " + b + b + b + b + b, " ", "g"},
         {kNavy, kGray, kTeal, kGray, kOlive, kRed, 0x007300}},
        {Entry(191, 0x02, 59, 59, {0x00, 0x01, 0, 0, 0, 0}), 0,
         {"191", "G-SENSOR shock counter", "59", "59", "0", "0", " " + b + b, " ", "r"},
         {kNavy, kGray, kTeal, kGray, kOlive, kGreen, kRed}},
        // other IDs: full 32 bits, maroon; the name green for pre-failure
        {Entry(1, 0x0F, 39, 30, {0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00}), 16,
         {"1", "Raw read error rate", "39", "30", "16", "4294967295", " " + b, nbsp, "r"},
         {kNavy, kGreen, kTeal, kGray, kOlive, kMaroon, kRed}},
        {Entry(9, 0x32, 80, 80, {0xD5, 0x1E, 0, 0, 0, 0}), 0,
         {"9", "Power-on time", "80", "80", "0", "7893", " " + b + b + b + b, " ", "y"},
         {kNavy, kGray, kTeal, kGray, kOlive, kMaroon, 0xFFC437}},
        {Entry(77, 0x00, 60, 1, {}), 2,
         {"77", "unknown attribut", "60", "1", "2", "0", " " + b + b + b, " ", "y"},
         {kNavy, kGray, kTeal, kGray, kOlive, kMaroon, 0xFFC437}},
    };
    for (const auto& c : cases) {
        const ListRow row = SmartListRow(c.e, c.threshold, 0);
        EXPECT_EQ(row.cells, c.cells) << int(c.e.id);
        for (int col = 0; col < 7; ++col)
            EXPECT_EQ(SmartListCellColor(row, col), c.colors[size_t(col)])
                << "id " << int(c.e.id) << " column " << col;
    }
}

// The program state with a temporary log folder and no drive.
class SmartFiles : public ::testing::Test {
protected:
    // Connects the scripted clock and dialogs before a test runs, so that no real window is
    // needed, and sends the log into the temporary folder.
    void SetUp() override {
        a.clock = &clock;
        a.dialogs = &dialogs;
        a.ctx.logDir = dir.path() + "/";
        a.ctx.logFilePath = dir.file("eventlog.txt");
    }
    // Writes a file of exactly size bytes and returns its path. Below 512 the block is cut off;
    // above it the rest is filled with 0x5A, so a size of 600 adds 88 bytes that must not be read
    // as data. A file of the same name is replaced.
    std::string write(const std::string& name, const BlockBytes& bb, size_t size) {
        std::vector<char> bytes(size, '\x5A');
        for (size_t i = 0; i < size && i < 512; ++i) bytes[i] = static_cast<char>(bb.b[i]);
        std::string path = dir.file(name);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the path is handed out.
        std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(size));
        return path;
    }
    // Puts the thresholds where ReadSmart finds them. Call it before ReadSmart, which copies them
    // into the rows while it builds them.
    void setThresholds(const BlockBytes& bb) {
        const auto w = bb.words();
        std::copy(w.begin(), w.end(), a.buf->SecondSectorBuffer.begin());
    }
    std::vector<std::string> column(int c) const {
        std::vector<std::string> out;
        for (const auto& r : a.fm.SmartList.rows) out.push_back(r.cells[size_t(c)]);
        return out;
    }
    // Gives an empty string for an empty log, as back() must not be called on an empty container.
    std::string lastLog() const {
        return a.fm.StringLog.items.empty() ? std::string() : a.fm.StringLog.items.back().text;
    }

    // The folder, clock and dialogs are declared before the program state because it keeps
    // pointers to two of them: members are destroyed in reverse order, so these outlive it.
    test::TempDir dir;
    test::NanoClock clock;
    ScriptedDialogs dialogs;
    App a;
};

TEST_F(SmartFiles, LoadsTheFirstBlockOfALongerFile) {
    BlockBytes bb;
    bb.attr(0, 1, 0x0B, 100, 100)
        .attr(1, 194, 0x22, 62, 47, {0x28, 0, 0, 0, 0x1E, 0x2D})
        .attr(2, 5, 0x33, 100, 100, {1, 0, 2, 0, 0, 0})
        .attr(3, 194, 0x22, 62, 47, {0x2A, 0, 0, 0, 0, 0});  // the last 194 row wins
    bb.b[362] = 0x82;
    bb.b[363] = 0xF3;
    bb.b[364] = 0x58;
    // High half 15 means a test in progress, low half 3 means 30% left, which puts the meter at 7.
    bb.b[365] = 0x02;
    // Low byte first: 0x58 and 0x02 make 0x0258, or 600 seconds.
    bb.b[372] = 1;
    bb.b[373] = 2;
    // Thresholds are taken by slot, whatever ID the threshold entry names.
    BlockBytes thr;
    thr.threshold(0, 200, 16).threshold(1, 201, 0).threshold(2, 202, 36).threshold(3, 203, 7);
    setThresholds(thr);

    const std::string path = write("a.bin", bb, 600);
    // The result is the temperature byte of the attribute asked for. Slots 1 and 3 both have ID
    // 194, with 0x28 and 0x2A, and the later one is returned although both get a row.
    EXPECT_EQ(ReadSmart(a, 194, true, path), 0x2A);
    EXPECT_EQ(column(0), (std::vector<std::string>{"1", "194", "5", "194"}));
    EXPECT_EQ(column(4), (std::vector<std::string>{"16", "0", "36", "7"}));
    EXPECT_EQ(column(5)[1], "40\u00B0C/104\u00B0F");
    EXPECT_EQ(column(5)[2], "1");
    EXPECT_TRUE(a.fm.SmartList.customDraw);
    EXPECT_EQ(a.fm.SmartList.fontColor, kNavy);

    const auto& t = a.fm.SmartTestList;
    // An ASSERT and not an EXPECT, because the loop below indexes five rows and must not run if
    // there are fewer.
    ASSERT_EQ(t.rows.size(), 5u);
    const std::vector<std::vector<std::string>> want = {
        {"Total time in seconds to complete off-line data collection activity", "600"},
        {"Short self-test routine recommended polling time (in minutes)", "1"},
        {"Extended self-test routine recommended polling time (in minutes)", "2"},
        {"Off-line data collection activity was completed without error", "82h"},
        {"Self-test routine in progress !!!", "30% left"},
    };
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(t.rows[i].cells, want[i]) << i;
    // Column 0 of rows 3 and 4 takes the colour of the status text shown there; rows 0 and 2 use
    // the plain kNavy.
    EXPECT_EQ(SmartTestListCellColor(t, 3, 0), kGreen);
    EXPECT_EQ(SmartTestListCellColor(t, 4, 0), kOrange);
    EXPECT_EQ(SmartTestListCellColor(t, 0, 0), kNavy);
    EXPECT_EQ(SmartTestListCellColor(t, 2, 0), kNavy);
    EXPECT_EQ(SmartTestListCellColor(t, 4, 1), kBlue);
    EXPECT_EQ(a.fm.SmtMeter.position, 7);
}

// A file under 512 bytes yields -1 and a log alert. The attribute list is emptied, but the test
// list keeps what the last good file put there.
TEST_F(SmartFiles, ShortFileIsRefusedAndLeavesTheTestListAlone) {
    BlockBytes good;
    good.attr(0, 194, 0x22, 62, 47, {0x28});
    good.b[362] = 0x82;
    ASSERT_EQ(ReadSmart(a, 194, true, write("good.bin", good, 512)), 0x28);
    // A copy and not a reference, since the rows themselves are what later calls could change.
    const auto before = a.fm.SmartTestList.rows;

    BlockBytes other;
    other.attr(0, 9, 0, 1, 1);
    // One byte too few and an empty file are the two ends of the refused range.
    for (size_t size : {size_t(511), size_t(0)}) {
        EXPECT_EQ(ReadSmart(a, 194, true, write("short.bin", other, size)), -1) << size;
        EXPECT_EQ(lastLog(), "Error! Incorrect length of file");
        EXPECT_EQ(a.fm.StringLog.items.back().kind, LogAlert);
        EXPECT_TRUE(a.fm.SmartList.rows.empty());
        // The good block shows 82h in this row, whereas the short one has a zero status byte and
        // would show 00h, so the comparison can tell if refused data got through.
        EXPECT_EQ(a.fm.SmartTestList.rows[3].cells, before[3].cells);
    }
    EXPECT_EQ(ReadSmart(a, 194, true, dir.file("missing.bin")), -1);
    EXPECT_EQ(lastLog(), "Error! Incorrect length of file");
}

// Covers both ways the list can end: at the first entry with ID 0, or after slot 29 when no such
// entry exists. Neither block has ID 194, so both loads return -1.
TEST_F(SmartFiles, EntryCountsAndMissingTemperature) {
    // An empty first entry: no rows, still the five test rows.
    BlockBytes empty;
    empty.attr(1, 9, 0, 100, 100);  // never reached
    EXPECT_EQ(ReadSmart(a, 194, true, write("e.bin", empty, 512)), -1);
    EXPECT_TRUE(a.fm.SmartList.rows.empty());
    EXPECT_EQ(a.fm.SmartTestList.rows.size(), 5u);

    // All thirty entries used: thirty rows; the bytes after them are not an entry.
    BlockBytes full;
    // IDs run from 1 to 30 because a 0 would end the list early.
    for (size_t i = 0; i < 30; ++i) full.attr(i, static_cast<uint8_t>(i + 1), 0, 100, 100);
    full.b[362] = 0x00;
    EXPECT_EQ(ReadSmart(a, 194, true, write("f.bin", full, 512)), -1);
    ASSERT_EQ(a.fm.SmartList.rows.size(), 30u);
    EXPECT_EQ(a.fm.SmartList.rows[29].cells[0], "30");
    EXPECT_EQ(a.fm.SmartTestList.rows[3].cells[1], "00h");
}

TEST_F(SmartFiles, OpenBinShowsTheTemperatureOnlyWhenThereIsOne) {
    BlockBytes hot, none;
    hot.attr(0, 194, 0x22, 62, 47, {0xF6});
    none.attr(0, 9, 0x22, 62, 47, {0x10});
    // A marker text that no load would produce, so an untouched caption can be recognised.
    a.fm.SeekTmprtLed.caption = "n/a";

    dialogs.openAnswer = "";  // cancelled
    RzBitBtn2Click(a);
    EXPECT_EQ(a.fm.SeekTmprtLed.caption, "n/a");

    dialogs.openAnswer = write("hot.bin", hot, 512);
    RzBitBtn2Click(a);
    EXPECT_EQ(a.fm.SeekTmprtLed.caption, "-10 \u00B0C");

    // This file loads properly but has no attribute 194, so the list is replaced while the caption
    // keeps the earlier temperature.
    dialogs.openAnswer = write("none.bin", none, 512);
    RzBitBtn2Click(a);
    EXPECT_EQ(a.fm.SeekTmprtLed.caption, "-10 \u00B0C");
    EXPECT_EQ(a.fm.SmartList.rows.size(), 1u);
}

// Fixes the copied table character by character. Widths count characters and not bytes: the degree
// sign and bullets take several bytes in UTF-8, yet 40°C/104°F fills the same ten places as
// 4294967295.
TEST_F(SmartFiles, CopyAllLayout) {
    BlockBytes bb;
    bb.attr(0, 1, 0x0B, 100, 99)
        .attr(1, 194, 0x22, 62, 47, {0x28, 0, 0, 0, 0x1E, 0x2D})
        .attr(2, 9, 0x32, 91, 91, {0xFF, 0xFF, 0xFF, 0xFF});
    BlockBytes thr;
    // Only slot 0 gets a threshold, so the other two rows print 0.
    thr.threshold(0, 1, 16);
    setThresholds(thr);
    ReadSmart(a, 194, true, write("c.bin", bb, 512));
    const std::string text = SmartCopyAll(a);
    const std::string dash(73, '-');
    const std::string b = "\u2022";
    const std::string want =
        dash + "\n" +
        "  ID      Name                   Value  Worst  Tresh       Raw    Health\n" + dash + "\n" +
        "  1 Raw read error rate           100     99     16            0   " + b + b + b + b + b + " \n" +
        "194 HDA Temperature                62     47      0   40\u00B0C/104\u00B0F   " + b + b + b + b + "  \n" +
        "  9 Power-on time                  91     91      0   4294967295   " + b + b + b + b + "  \n";
    EXPECT_EQ(text, want);
    // The same text is both returned and placed on the clipboard.
    EXPECT_EQ(dialogs.clipboard, want);
}

// Follows the list from sample rows to cleared, then the test panel through two toggles.
TEST_F(SmartFiles, PlaceholdersClearScreenAndPanelToggle) {
    FillSmartPlaceholders(a);
    const auto& l = a.fm.SmartList;
    ASSERT_EQ(l.rows.size(), 16u);
    // Sample rows have eight cells, not the nine of a loaded row, so there is no health letter in
    // them; with customDraw off, the colour lookup below gives plain kGray.
    EXPECT_EQ(l.rows[0].cells,
              (std::vector<std::string>{"1", "Raw read error rate", "0", "0", "0", "0", "*", "0"}));
    EXPECT_EQ(l.rows[13].cells[1], "unknown attribut");
    EXPECT_EQ(l.rows[15].cells[0], "16");
    EXPECT_FALSE(l.customDraw);
    EXPECT_EQ(SmartListCellColor(l, 4, 1), kGray);  // no per-cell colours yet

    SmartClearScreen(a);
    EXPECT_TRUE(a.fm.SmartList.rows.empty());
    EXPECT_TRUE(a.fm.SmartTestList.rows.empty());
    EXPECT_EQ(a.fm.SmartLed.color, kBlack);
    EXPECT_EQ(a.fm.SmrtStLabel.caption, "- - - -");
    EXPECT_EQ(a.fm.SmrtStLabel.color, kGray);

    // The caption depends on the panel height: at 0 it offers to show the panel, otherwise to
    // maximize it. Toggling a closed panel opens it at 110.
    EXPECT_EQ(SmartMenuPanelCaption(a), "Maximize panel");
    SmartToggleTestPanel(a);
    EXPECT_EQ(a.fm.SmartTestPanelHeight, 0);
    EXPECT_EQ(SmartMenuPanelCaption(a), "Show smart-test panel");
    SmartToggleTestPanel(a);
    EXPECT_EQ(a.fm.SmartTestPanelHeight, 110);
}

}  // namespace
}  // namespace tsn
