/*
 * Checks how a 512-byte IDENTIFY block becomes the drive passport in `a.id`, the log lines and the
 * form fields. The helpers for text, drive family and block time are tested alone first; then
 * ReadPassport takes blocks from files, and last from a simulated drive through its ports.
 * GetDrivePassport adds the memory of the previous drive, which decides what is refilled, logged
 * and saved. `a.id` and the log live on between reads in one test, and several checks compare
 * against what an earlier read left there.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "forms/PassportForm.h"
#include "shell/Shell.h"
#include "support/LabFixture.h"

namespace tsn {
namespace {

using test::LabFixture;

// Puts an ATA string into IDENTIFY words (high byte first, blank padded).
void PutText(uint16_t* w, int first, int last, const std::string& text) {
    std::string t = text;
    // The resize pads a short text and also cuts a long one; words 10 to 19, for example, hold 20
    // characters.
    t.resize(size_t(last - first + 1) * 2, ' ');
    for (int i = first; i <= last; ++i) {
        size_t k = size_t(i - first) * 2;
        // "AB" becomes 4142h. The casts to uint8_t keep a character above 7Fh from being
        // sign-extended over the other byte.
        w[i] = static_cast<uint16_t>(uint8_t(t[k]) << 8 | uint8_t(t[k + 1]));
    }
}

TEST(IdentifyText, Decoding) {
    struct Case {
        std::vector<uint16_t> words;
        std::string out;
    };
    // Bytes outside 20h to 7Ah turn into blanks, then the ends are trimmed: 7F 41 FF 42 becomes "A
    // B". A text with nothing left comes out as one blank, not as an empty string.
    const Case cases[] = {
        {{0x4142, 0x4320, 0x2020}, "ABC"},
        {{0x0000, 0x0000}, " "},
        {{0x2020, 0x2020}, " "},
        {{0x7B7A, 0x2020}, "z"},             // '{' blanked, 'z' kept
        {{0x417B, 0x7A42}, "A zB"},         // blanks inside stay
        {{0x7F41, 0xFF42}, "A B"},
        {{0x0141, 0x4209}, "AB"},
    };
    for (const auto& c : cases) {
        // The last word is included, hence the size minus 1; 40 is the limit on the length of the
        // text.
        EXPECT_EQ(DecodeIdentifyText(c.words.data(), 0, int(c.words.size()) - 1, 40), c.out);
    }
    uint16_t w[256] = {};
    PutText(w, 27, 46, std::string(40, 'M'));
    EXPECT_EQ(DecodeIdentifyText(w, 27, 46, 40), std::string(40, 'M'));
    PutText(w, 10, 19, "  SN123   ");
    EXPECT_EQ(DecodeIdentifyText(w, 10, 19, 20), "SN123");
}

TEST(DriveFamily, FirstMatchInTableOrder) {
    struct Case {
        const char* model;
        uint8_t family;
    };
    // Order matters where a model fits several entries: MAXTOR STM3500 contains ST but gives 3,
    // because Maxtor is found first. The search ignores case and looks inside words, so TEST gives
    // 4 through its ST. A model that fits nothing, like ACME DISK, gives 0.
    const Case cases[] = {
        {"FUJITSU MPG3204AT", 14}, {"FUJITSU MHT2040AT", 1}, {"IC35L040AVER07", 0},
        {"IBM-DTLA-307030", 13},   {"IBM-DJNA-371800", 2},   {"HTS541040G9AT00", 2},
        {"Maxtor 6Y080L0", 3},     {"MAXTOR STM3500", 3},    {"ST380011A", 4},
        {"Seagate", 4},            {"WDC WD800BB-00JHC0", 5}, {"TOSHIBA MK4032GAX", 6},
        {"HITACHI", 7},            {"SAMSUNG SP0411N", 8},   {"Conner CP30254", 9},
        {"QUANTUM LP AS", 11},     {"Quantum Fireball", 10}, {"LANTERN", 12},
        {"TESSLAB", 0},            {"TEST", 4},            {"lowercase st model", 4}, {"ACME DISK", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(DriveFamilyOf(c.model), c.family) << c.model;
}

TEST(BlockTimeBase, ByUltraDmaMode) {
    // The index is the UltraDMA mode, so the base falls from 18 for mode 0 to 4 for mode 6.
    const uint16_t expect[] = {18, 15, 12, 9, 7, 5, 4};
    for (uint8_t m = 0; m <= 6; ++m) EXPECT_EQ(BlockTimeBaseFor(m), expect[m]);
}

class PassportFile : public LabFixture {
protected:
    std::string writeFile(const std::string& name, const uint16_t* w, size_t bytes) {
        std::string path = dir.file(name);
        std::ofstream f(path, std::ios::binary);
        // The EEh filler shows up in bytes past the block, so a reader that used them would not
        // find harmless zeros.
        std::vector<char> b(bytes, '\xEE');
        // The second condition keeps both bytes of a word inside the buffer. With 511 bytes, word
        // 255 would need offset 511 and is left out whole.
        for (size_t i = 0; i < 256 && 2 * i + 1 < bytes; ++i) {
            // The file holds each word low byte first, so the characters of a text appear swapped
            // in pairs on disk.
            b[2 * i] = char(w[i] & 0xFF);
            b[2 * i + 1] = char(w[i] >> 8);
        }
        f.write(b.data(), std::streamsize(bytes));
        return path;
    }
};

TEST_F(PassportFile, SizeFromWordsByFortyEightBitFlagAndFileLength) {
    uint16_t w[256] = {};
    PutText(w, 27, 46, "ACME FILE DISK");
    PutText(w, 10, 19, "FILESN");
    PutText(w, 23, 26, "F1");
    // Bit 9 of word 49 says the drive supports LBA; without it the sector counts are not used.
    w[49] = 1 << 9;
    w[60] = 0x5678;
    w[61] = 0x0012;  // 28-bit count 125678h
    w[100] = 0x0000;
    w[101] = 0x0000;
    w[102] = 0x0001;  // 48-bit count 1_0000_0000h

    // The result is the last LBA, one below the count. The 48-bit words are already filled but
    // ignored, as bit 10 of word 83 is clear. A file longer than 512 bytes is accepted.
    EXPECT_EQ(ReadPassport(a, true, writeFile("p28.bin", w, 600)), 0x125678 - 1);
    EXPECT_EQ(a.id.lbaCount, 0x125678);
    EXPECT_EQ(a.id.model, "ACME FILE DISK");

    w[83] = 1 << 10;
    EXPECT_EQ(ReadPassport(a, true, writeFile("p48.bin", w, 512)), 0x1'0000'0000 - 1);
    EXPECT_TRUE(a.id.lba48Supported);

    // One byte too few is refused with a single log line, and a file that can't be opened also
    // gives -1. That keeps failure apart from the 0 returned for a drive without LBA.
    size_t lines = a.fm.StringLog.items.size();
    EXPECT_EQ(ReadPassport(a, true, writeFile("short.bin", w, 511)), -1);
    ASSERT_EQ(a.fm.StringLog.items.size(), lines + 1);
    EXPECT_EQ(a.fm.StringLog.items.back().text, "Error! Incorrect length of file");
    EXPECT_EQ(ReadPassport(a, true, dir.file("missing.bin")), -1);

    // No LBA support: the size stays as it was and the result is 0.
    w[49] = 0;
    int64_t before = a.id.lbaCount;
    EXPECT_EQ(ReadPassport(a, true, writeFile("nolba.bin", w, 512)), 0);
    EXPECT_EQ(a.id.lbaCount, before);
}

TEST_F(PassportFile, FlagsAndSecurity) {
    uint16_t w[256] = {};
    w[49] = (1 << 9) | (1 << 8);
    w[60] = 100;
    // The buffer size is counted in 512-byte units: 4096 of them are 2048 KB.
    w[21] = 4096;
    w[82] = 1 | (1 << 10);
    w[83] = (1 << 9) | (1 << 3) | 1;
    w[84] = 3;
    w[85] = 1 | (1 << 5) | (1 << 6);
    w[88] = 0x3F | (1 << 13);  // modes 0..5 supported, 5 selected
    // Word 91 holds the power management value. In word 94 only the low byte, FEh, is the acoustic
    // value in use.
    w[91] = 0x80;
    w[94] = 0x80FE;
    // The erase time is stored in steps of two minutes, so 30 means 60 minutes.
    w[89] = 30;
    // Bits 0 to 4 are supported, enabled, locked, frozen and expired; bit 8 is the maximum
    // security level.
    w[128] = 1 | 2 | 4 | 8 | 16 | (1 << 8);
    ReadPassport(a, true, writeFile("flags.bin", w, 512));
    const auto& id = a.id;
    EXPECT_TRUE(id.dmaSupported && id.smartSupported && id.smartEnabled && id.smartErrorLog &&
                id.smartSelfTest && id.aamSupported && id.apmSupported && id.dlmSupported &&
                id.writeCacheEnabled && id.lookAheadEnabled);
    EXPECT_EQ(id.bufferKb, 2048u);
    EXPECT_EQ(id.udmaMode, 5);
    EXPECT_EQ(id.aamValue, 0xFE);
    EXPECT_EQ(id.apmValue, 0x80);
    EXPECT_EQ(id.eraseMinutes, 60);
    EXPECT_TRUE(id.securitySupported && id.securityEnabled && id.securityLocked &&
                id.securityFrozen && id.securityExpired && id.securityLevelMax);
    // Follows from the selected UltraDMA mode 5, through the table tested in BlockTimeBase.
    EXPECT_EQ(id.blockTimeBase, 5);
    EXPECT_EQ(a.fm.StringLog.items.back().text, "This drive locked by ATA password!");
    // From a file nothing is probed.
    EXPECT_EQ(id.transferModeProbe, ProbeResult::notProbed);
    EXPECT_EQ(id.powerModeProbe, PowerProbe::notProbed);
}

class PassportPio : public LabFixture {
protected:
    void SetUp() override {
        LabFixture::SetUp();
        a.fm.PassChk.checked = true;
    }
    const std::string& lastLine() { return a.fm.StringLog.items.back().text; }
    bool hasLine(const std::string& text) {
        for (const auto& it : a.fm.StringLog.items)
            if (it.text == text) return true;
        return false;
    }
};

TEST_F(PassportPio, ReadsDecodesLogsAndSavesTheLabDrive) {
    const auto& p = lab->drive().profile();
    PASSBtnClick(a);
    const auto& id = a.id;
    EXPECT_EQ(id.model, p.model);
    EXPECT_EQ(id.serial, p.serial);
    EXPECT_EQ(id.firmware, p.firmware);
    EXPECT_EQ(id.lbaCount, p.sectors);
    EXPECT_EQ(id.maxLba, p.sectors - 1);
    EXPECT_TRUE(id.lba48Supported);
    EXPECT_EQ(id.udmaMode, p.udmaMode);
    EXPECT_TRUE(id.hpaSupported);
    // The lab drive hides no sectors, so the native and the current count agree.
    EXPECT_EQ(id.nativeCount, p.sectors);
    EXPECT_EQ(id.hpaCurrentCount, p.sectors);
    EXPECT_EQ(id.hpaStep, p.sectors / 400);
    EXPECT_EQ(id.transferModeProbe, ProbeResult::passed);
    EXPECT_EQ(id.powerModeProbe, PowerProbe::active);
    EXPECT_EQ(id.driveFamily, DriveFamilyOf(p.model));
    EXPECT_TRUE(a.fm.biglbaChk.checked && a.ctx.lba48);

    // The completion lines overwrite each other on screen; the file keeps them all.
    EXPECT_TRUE(hasLine("Get passport... OK"));
    // The search text includes the separator before the line and the newline after it, so the
    // short waiting line is not found inside the longer one that says the drive is ready.
    std::string file = test::ReadText(a.ctx.logFilePath);
    for (const char* l : {"Waiting of readiness...", "Waiting of readiness... Drive is ready",
                          "Get passport... OK"})
        EXPECT_NE(file.find(std::string(" : ") + l + "\n"), std::string::npos) << l;
    EXPECT_EQ(lastLine(), "Model: " + p.model + "; Capacity: " + std::to_string(p.sectors) +
                              " LBAs; SN: " + p.serial + "; FW: " + p.firmware);
    EXPECT_EQ(a.fm.EndLbaEdit.text, std::to_string(p.sectors - 1));
    EXPECT_TRUE(a.fm.MaxLbaButton.enabled);
    EXPECT_EQ(a.fm.HDPn1, p.model);
    EXPECT_TRUE(a.psp.DriveChangedFlag);

    std::string raw = RawPassportPath(a);
    EXPECT_EQ(raw, dir.path() + "/Passp_" + SanitizeFileName(p.model + "_" + p.serial) + ".bin");
    ASSERT_TRUE(std::filesystem::exists(raw));
    EXPECT_EQ(std::filesystem::file_size(raw), 512u);

    // The saved block reads back to the same passport.
    DriveIdentity first = a.id;
    // This read overwrites `a.id`, which is why a copy was taken first. Comparing the raw block as
    // well as the model shows that saving and loading keep the word order.
    ASSERT_EQ(ReadPassport(a, true, raw), p.sectors - 1);
    EXPECT_EQ(a.id.identifyData, first.identifyData);
    EXPECT_EQ(a.id.model, first.model);
}

TEST_F(PassportPio, DriveChangeMemory) {
    // The first read fills the memory of the drive. The raw file is then deleted, the flag cleared
    // and the End LBA field marked, so that whatever the second read touches can be seen.
    ASSERT_TRUE(GetDrivePassport(a, true, true));
    std::filesystem::remove(RawPassportPath(a));
    a.psp.DriveChangedFlag = false;
    a.fm.EndLbaEdit.text = "edited";

    // Same drive again: End LBA fields untouched, no summary, no raw file.
    size_t lines = a.fm.StringLog.items.size();
    ASSERT_TRUE(GetDrivePassport(a, true, true));
    EXPECT_EQ(a.fm.EndLbaEdit.text, "edited");
    EXPECT_FALSE(a.psp.DriveChangedFlag);
    EXPECT_FALSE(std::filesystem::exists(RawPassportPath(a)));
    EXPECT_EQ(a.fm.StringLog.items.size(), lines + 1);  // only the readiness line

    // Same model, another serial: changed, but no family remark and no raw file.
    auto p = test::FastProfile();
    p.serial = "OTHER SERIAL 0000001";
    // Replaces the simulated drive, so the next read meets the new serial number while the
    // remembered model stays the same.
    build(p);
    a.fm.RussianChk.checked = true;
    ASSERT_TRUE(GetDrivePassport(a, true, true));
    EXPECT_TRUE(a.psp.DriveChangedFlag);
    EXPECT_EQ(a.fm.EndLbaEdit.text, std::to_string(p.sectors - 1));
    // The path is made from the current model and serial, so this looks for the file of the new
    // drive, not the one deleted above.
    EXPECT_FALSE(std::filesystem::exists(RawPassportPath(a)));
}

TEST_F(PassportPio, FamilyRemarkOnlyForANewModelWithTheOptionOn) {
    auto p = test::FastProfile();
    // This model belongs to family 13, and no drive has been read before it in this test, so it
    // counts as a new model.
    p.model = "IBM-DTLA-307030";
    build(p);
    a.fm.RussianChk.checked = true;
    ASSERT_TRUE(GetDrivePassport(a, true, true));
    EXPECT_TRUE(hasLine("IBM DTLA. Хм, странно что он еще жив..."));
}

TEST_F(PassportPio, DriveErrors) {
    // Slave position with no slave: the device never becomes ready.
    a.ctx.deviceSelect = 0x10;
    // A lower limit keeps the test short, as the wait for readiness runs until it expires.
    a.ctx.drdyTimeoutTicks = 20'000'000;
    EXPECT_FALSE(GetDrivePassport(a, true, true));
    EXPECT_EQ(lastLine(), "Get drive passport: Drive error!");
    EXPECT_EQ(a.fm.HDPn1, "Passport error!");

    // Nothing on the channel and the ready check skipped: the floating bus
    // reads FFh, so BSY never clears and the "error register" reads FFh too.
    a.ctx.deviceSelect = 0;
    a.ctx.basePort = 0x1F0;
    a.ctx.altPort = a.ctx.statusPort = 0x3F6;
    // Skipping the ready check lets the read get as far as the wait for BSY, which has its own
    // limit below. The call must then fail and not decode the floating bus as a passport.
    a.opt.ignoreDrdy = true;
    a.ctx.busyTimeoutTicks = 20'000'000;
    EXPECT_EQ(ReadPassport(a, false, {}), -1);
    EXPECT_EQ(lastLine(), "Get passport... Error #FF");
}

TEST_F(PassportPio, TwentyEightBitDriveLeavesFortyEightBitOff) {
    auto p = test::FastProfile(200'000);
    p.lba48 = false;
    build(p);
    // Both start switched on, so the test shows that the read turns them off and does not just
    // leave them alone.
    a.fm.biglbaChk.checked = true;
    a.ctx.lba48 = true;
    ASSERT_EQ(ReadPassport(a, false, {}), 199'999);
    EXPECT_FALSE(a.fm.biglbaChk.enabled);
    EXPECT_FALSE(a.fm.biglbaChk.checked);
    EXPECT_FALSE(a.ctx.lba48);
    // The native size is still read from a drive without 48-bit commands.
    EXPECT_EQ(a.id.nativeCount, 200'000);
}

TEST_F(PassportPio, OnlyEchSkipsProbesAndNativeMax) {
    a.opt.identifyOnly = true;
    // A value the drive would not report; if it is still there afterwards, the native size was not
    // asked for.
    a.id.nativeCount = 42;
    ASSERT_GT(ReadPassport(a, false, {}), 0);
    EXPECT_EQ(a.id.nativeCount, 42);
    EXPECT_EQ(a.id.transferModeProbe, ProbeResult::notProbed);
    EXPECT_EQ(a.id.powerModeProbe, PowerProbe::notProbed);
}

}  // namespace
}  // namespace tsn
