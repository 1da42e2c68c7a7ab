// The checked-in settings file: each key it holds lands in its own field,
// the program reads no key the file lacks, and writing the settings back
// gives the file's bytes. The file holds every key with a value that is not
// its default, so that a key renamed in both the reader and the writer (or
// wired to another field) fails here, since the file keeps the old name.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/Settings.h"
#include "shell/IniFile.h"
#include "shell/Secret.h"
#include "support/TestSupport.h"

namespace tsn {
namespace {

using KeyName = std::pair<std::string, std::string>;

std::string GoldenText() {
    return test::ReadText(std::string(TESSARON_SOURCE_DIR) + "/tests/data/tsn40-golden.ini");
}

// The golden file is the writer's bytes, then (after a comment) the keys
// the program reads and never writes.
constexpr const char* kReadOnlyPart = "\n\n; ";

std::string WrittenPart(const std::string& golden) { return golden.substr(0, golden.find(kReadOnlyPart) + 1); }

// The [section] and key names of a settings text.
std::set<KeyName> KeysOf(const std::string& text) {
    std::set<KeyName> keys;
    const IniDocument doc = IniDocument::Parse(text);
    for (const auto& s : doc.sections())
        for (const auto& k : s.keys) keys.emplace(s.name, k.name);
    return keys;
}

std::string Flag(bool b) { return b ? "1" : "0"; }

struct Expectation {
    const char* section;
    const char* name;
    std::function<std::string(const App&)> field;  // where the key's value lands
    std::string value;                             // what the golden file puts there
};

// Every key the program reads, the field it must reach, and the value the
// golden file gives it.
std::vector<Expectation> Expectations() {
    using S = std::string;
    const auto n = [](int v) { return std::to_string(v); };
    return {
        {"Position", "X", [=](const App& a) { return n(a.fm.Left); }, "111"},
        {"Position", "Y", [=](const App& a) { return n(a.fm.Top); }, "122"},
        {"Position", "Height", [=](const App& a) { return n(a.fm.Height); }, "633"},
        {"Position", "Width", [=](const App& a) { return n(a.fm.Width); }, "844"},
        {"Position", "PageIndex", [=](const App& a) { return n(a.fm.PageIndex); }, "3"},
        {"Position", "Help Width", [=](const App& a) { return n(a.help.Width); }, "505"},
        {"Position", "Help Height", [=](const App& a) { return n(a.help.Height); }, "406"},
        {"Position", "Help Y", [=](const App& a) { return n(a.help.Top); }, "77"},
        {"Position", "Help X", [=](const App& a) { return n(a.help.Left); }, "88"},
        {"Setup", "BUSY Timeout", [=](const App& a) { return n(a.fm.BSYTrack.position); }, "31"},
        {"Setup", "DRQ Timeout", [=](const App& a) { return n(a.fm.DRQTrack.position); }, "22"},
        {"Setup", "DRDY Timeout", [=](const App& a) { return n(a.fm.DRDYTrack.position); }, "7"},
        {"Setup", "All Sound", [](const App& a) { return Flag(a.fm.SndChk.checked); }, "1"},
        {"Setup", "Bell", [](const App& a) { return Flag(a.fm.BellChk.checked); }, "1"},
        {"Setup", "RefreshLBA", [](const App& a) { return Flag(a.fm.lbasyncChk.checked); }, "1"},
        {"Setup", "EnableBreakIntLoops", [](const App& a) { return Flag(a.fm.EnaBrkInCyclChk.checked); }, "1"},
        {"Setup", "NonDestr", [](const App& a) { return Flag(a.fm.NonDestrChk.checked); }, "1"},
        {"Setup", "SwapUpDn", [](const App& a) { return Flag(a.fm.SwapUpDnkeysChk.checked); }, "1"},
        {"Setup", "Classic style", [](const App& a) { return Flag(a.fm.ClassicChk.checked); }, "0"},
        {"Setup", "Grid lines", [](const App& a) { return Flag(a.fm.GrLinesChk.checked); }, "0"},
        {"Setup", "PCI d-click", [](const App& a) { return Flag(a.fm.PspDblChk.checked); }, "0"},
        {"Setup", "Save maps", [](const App& a) { return Flag(a.fm.SaveMapsChk.checked); }, "1"},
        {"Setup", "Narrow failed blocks", [](const App& a) { return Flag(a.fm.NarrowFailedChk.checked); }, "1"},
        {"Setup", "SaveLogFile", [](const App& a) { return Flag(a.fm.LogSaveTofChk.checked); }, "0"},
        {"Setup", "LogFileName", [](const App& a) { return a.fm.LogFileEdit.text; }, "golden.log"},
        {"Setup", "LogDirName", [](const App& a) { return a.fm.LogDirEdit.text; }, "golden-logs"},
        {"Setup", "Write", [](const App& a) { return Flag(a.ctx.WriteAllowed); }, "0"},
        {"Setup", "API Enable", [](const App& a) { return Flag(a.ctx.pioMode); }, "0"},
        {"Setup", "Russian", [](const App& a) { return Flag(a.fm.RussianChk.checked); }, "1"},
        {"Setup", "Only SCSI passport", [](const App& a) { return Flag(a.fm.OnlyScsiPassChk.checked); }, "1"},
        {"Setup", "Dont get drive passport", [](const App& a) { return Flag(a.fm.dontgetdpchk.checked); }, "1"},
        {"Common", "AutoInstallDriver", [](const App& a) { return Flag(a.ctx.autoInstallDriver); }, "0"},
        {"Scan", "Timer", [=](const App& a) { return n(a.fm.RTChk.itemIndex); }, "0"},
        {"Scan", "Reset between Loop", [](const App& a) { return Flag(a.fm.ResBetwLoopScanChk.checked); }, "0"},
        {"Scan", "Reset after jump", [](const App& a) { return Flag(a.fm.RstAftJmpChk.checked); }, "1"},
        {"Scan", "DontBlink", [](const App& a) { return Flag(a.fm.DontBlinkChk.checked); }, "1"},
        {"Scan", "CorrTimHDD", [](const App& a) { return Flag(a.fm.CorrTimHDDChk.checked); }, "0"},
        {"Scan", "AutoRepJmp", [](const App& a) { return Flag(a.fm.AutoRepQnChk.checked); }, "0"},
        {"Scan", "Jmp Interval", [=](const App& a) { return n(a.fm.QnRepTimeBox.value); }, "125"},
        // 0.416667 of a day: 10:00.
        {"Scan", "Time of RND", [=](const App& a) { return n(a.fm.RndScTimeEdit.minutes); }, "600"},
        {"ATA Checkboxes", "BinToFile", [](const App& a) { return Flag(a.fm.PassChk.checked); }, "0"},
        {"ATA Checkboxes", "Only EC", [](const App& a) { return Flag(a.fm.PspOnlyECChk.checked); }, "1"},
        {"ATA Checkboxes", "+reset", [](const App& a) { return Flag(a.fm.PspplusRstChk.checked); }, "1"},
        {"ATA Checkboxes", "AllDev", [](const App& a) { return Flag(a.fm.PCIAllDevChk.checked); }, "1"},
        {"ATA Checkboxes", "AltStat", [](const App& a) { return Flag(a.fm.aschk.checked); }, "0"},
        {"ATA Checkboxes", "TermoCtrl", [](const App& a) { return Flag(a.fm.TermoCtrlBox.checked); }, "0"},
        {"ATA Checkboxes", "HPA Tmp", [](const App& a) { return Flag(a.fm.HPATpChk.checked); }, "1"},
        {"ATA Checkboxes", "HPA Mb", [](const App& a) { return Flag(a.fm.HpaMbBox.checked); }, "1"},
        {"Hint", "Hints", [](const App& a) { return Flag(a.fm.HintChk.checked); }, "1"},
        {"SMART Checkboxes", "SaveBIN", [](const App& a) { return Flag(a.fm.SmrtChkFileSave.checked); }, "0"},
        {"SMART Checkboxes", "Window heigh", [=](const App& a) { return n(a.fm.SmartTestPanelHeight); }, "151"},
        {"ATA Port", "Channel", [=](const App& a) { return n(a.fm.PortBox.itemIndex); }, "2"},
        {"ATA Port", "Enable PM", [](const App& a) { return Flag(a.ctx.primaryEnabled); }, "1"},
        {"ATA Port", "CustomBase", [=](const App& a) { return n(a.ctx.customBase); }, "57344"},
        {"ATA Port", "CustomAlt", [=](const App& a) { return n(a.ctx.customAlt); }, "58370"},
        {"ATA Port", "Remember Primary", [](const App& a) { return Flag(a.fm.DntRmPcChk.checked); }, "0"},
        // Off the lab, "Last lab device" is kept for the lab's next session.
        {"API", "Last API device", [=](const App& a) { return n(a.ctx.lastApiDevice); }, "3"},
        {"API", "Last lab device", [=](const App& a) { return n(a.otherApiDevice); }, "4"},
        {"API", "Ignore FDD", [](const App& a) { return Flag(a.fm.IgnoreFddChk.checked); }, "0"},
        {"API", "Show logical", [](const App& a) { return Flag(a.fm.LogicChk.checked); }, "0"},
        {"Seek", "Method", [=](const App& a) { return n(a.fm.SeekModeGrp.itemIndex); }, "2"},
        {"Seek", "Timeout", [=](const App& a) { return n(a.fm.SeekTioEdit.value); }, "999"},
        {"Security", "Method", [=](const App& a) { return n(a.fm.PwdTypeGrp.itemIndex); }, "0"},
        {"Security", "Level", [=](const App& a) { return n(a.fm.PwdLevGrp.itemIndex); }, "1"},
        {"Security", "Password", [](const App& a) { return S(a.fm.PwdEdit.text); }, "golden-user"},
        {"Security", "Erase password", [](const App& a) { return S(a.ctx.erasePassword); }, "golden-erase"},
        {"Advanced", "Sync PA", [](const App& a) { return Flag(a.fm.AdvSyncHexPV.checked); }, "1"},
        {"Advanced", "Passp Anal", [](const App& a) { return Flag(a.fm.PartAnalPassChk.checked); }, "0"},
        {"Advanced", "Get name", [](const App& a) { return Flag(a.fm.PartGetNameChk.checked); }, "0"},
    };
}

// The passwords are in the golden file as an older file had them, plain:
// the program writes them protected, with a key made for the test.
const std::set<std::string> kPasswordKeys = {"Password", "Erase password"};

class SettingsGolden : public ::testing::Test {
protected:
    SecretKeyPlace keys() const { return SecretKeyPlace::InConfigDir(dir.path() + "/cfg"); }
    std::string file() const { return dir.file("tsn40.ini"); }
    void load(App& a, const std::string& text) {
        std::ofstream(file(), std::ios::binary) << text;
        ASSERT_TRUE(LoadSettings(a, file(), keys()));
    }
    static std::string alerts(const App& a) {
        std::string s;
        for (const auto& i : a.fm.StringLog.items)
            if (i.kind == LogAlert) s += i.text + "\n";
        return s;
    }
    // The written text with each protected password replaced by what it protects.
    std::string withPasswordsOpened(const std::string& written) {
        std::string out;
        size_t at = 0;
        while (at < written.size()) {
            size_t end = written.find('\n', at);
            end = end == std::string::npos ? written.size() : end + 1;
            std::string line = written.substr(at, end - at);
            const size_t eq = line.find('=');
            if (eq != std::string::npos && kPasswordKeys.count(line.substr(0, eq))) {
                const std::string stored = line.substr(eq + 1, line.find('\n') - eq - 1);
                EXPECT_TRUE(IsProtectedSecret(stored)) << line;
                UnprotectResult u = UnprotectSecret(stored, keys());
                EXPECT_EQ(u.kind, UnprotectKind::unprotected) << line;
                line = line.substr(0, eq + 1) + u.text + "\n";
                WipeString(u.text);
            }
            out += line;
            at = end;
        }
        return out;
    }
    test::TempDir dir;
};

TEST_F(SettingsGolden, TheFileHoldsEveryKeyReadAndTheTestNamesEachOne) {
    const std::vector<KeyName> read = SettingsKeysRead();
    const std::set<KeyName> readSet(read.begin(), read.end());
    const std::set<KeyName> inFile = KeysOf(GoldenText());
    for (const KeyName& k : read)
        EXPECT_TRUE(inFile.count(k)) << "read, not in the golden file: [" << k.first << "] " << k.second;
    // The rest of the file is what the program writes and never reads.
    App a;
    const std::set<KeyName> written = KeysOf(SettingsText(a, keys()));
    for (const KeyName& k : inFile)
        EXPECT_TRUE(readSet.count(k) || written.count(k))
            << "in the golden file, neither read nor written: [" << k.first << "] " << k.second;
    std::set<KeyName> expected;
    for (const Expectation& e : Expectations()) expected.emplace(e.section, e.name);
    EXPECT_EQ(expected, readSet) << "every key read has its field checked below";
}

TEST_F(SettingsGolden, EachKeyLandsInItsOwnFieldWithAValueNotItsDefault) {
    App fresh;
    App defaults;  // an empty file: every key reset to the table's default
    load(defaults, "");
    App golden;
    load(golden, GoldenText());
    EXPECT_EQ(alerts(golden), "");
    for (const Expectation& e : Expectations()) {
        SCOPED_TRACE(std::string("[") + e.section + "] " + e.name);
        EXPECT_EQ(e.field(golden), e.value);
        EXPECT_NE(e.field(fresh), e.value) << "the golden value is a default";
        EXPECT_NE(e.field(defaults), e.value) << "the golden value is the table's default";
    }
}

TEST_F(SettingsGolden, WritingBackGivesTheFilesBytes) {
    const std::string golden = GoldenText();
    ASSERT_NE(golden.find(kReadOnlyPart), std::string::npos);
    App a;
    load(a, golden);
    // What the start-up does between reading and writing: the access box
    // follows the mode read, and the device of the last session is selected.
    a.fm.APIRg.itemIndex = a.ctx.pioMode ? 1 : 0;
    a.ctx.apiDrive = static_cast<uint8_t>(a.ctx.lastApiDevice);
    const std::string written = SettingsText(a, keys());
    EXPECT_EQ(written.find("golden-user"), std::string::npos) << "never in the clear";
    EXPECT_EQ(withPasswordsOpened(written), WrittenPart(golden));
}

}  // namespace
}  // namespace tsn
