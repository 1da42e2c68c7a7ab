// The settings file: every key round trips, the keys with rules of their
// own, a damaged file, the atomic write, and random damage read safely.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include <fstream>
#include <random>
#include <string>

#include "app/Settings.h"
#include "shell/IniFile.h"
#include "shell/PasswordSetting.h"
#include "shell/Speaker.h"
#include "support/TestSupport.h"

namespace tsn {
namespace {

class SettingsFile : public ::testing::Test {
protected:
    SecretKeyPlace keys() const { return SecretKeyPlace::InConfigDir(dir.path() + "/cfg"); }
    std::string file() const { return dir.file("tsn40.ini"); }
    void write(const std::string& text) { std::ofstream(file(), std::ios::binary) << text; }
    std::string alerts(const App& a) const {
        std::string s;
        for (const auto& i : a.fm.StringLog.items)
            if (i.kind == LogAlert) s += i.text + "\n";
        return s;
    }
    test::TempDir dir;
};

TEST_F(SettingsFile, EveryKeyComesBack) {
    App a;
    a.fm.Left = 33, a.fm.Top = 44, a.fm.Height = 700, a.fm.Width = 900, a.fm.PageIndex = 3;
    a.help.Width = 500;
    a.fm.BSYTrack.position = 30, a.fm.DRQTrack.position = 20, a.fm.DRDYTrack.position = 5;
    a.fm.SndChk.checked = a.fm.BellChk.checked = a.fm.NonDestrChk.checked = true;
    a.fm.ClassicChk.checked = a.fm.GrLinesChk.checked = false;
    a.fm.LogFileEdit.text = "drive.log";
    a.fm.LogDirEdit.text = "Журнал";
    a.fm.RTChk.itemIndex = 0;
    a.fm.QnRepTimeBox.value = 125;
    a.fm.RndScTimeEdit.minutes = 144;
    a.fm.aschk.checked = false;
    a.fm.PCIAllDevChk.checked = true;
    a.fm.HPATpChk.checked = a.fm.HpaMbBox.checked = a.fm.HintChk.checked = true;
    a.fm.SmartTestPanelHeight = 150;
    a.fm.PortBox.itemIndex = 2;
    a.ctx.customBase = 0xE000, a.ctx.customAlt = 0xE402;
    a.fm.SeekModeGrp.itemIndex = 2, a.fm.SeekTioEdit.value = 999;
    a.fm.PwdTypeGrp.itemIndex = 0, a.fm.PwdLevGrp.itemIndex = 1;
    a.fm.PwdEdit.text = "new pass";
    a.ctx.erasePassword = "wipe-it";
    a.fm.PartGetNameChk.checked = false;
    ASSERT_TRUE(SaveSettings(a, file(), keys()));
    const std::string text = test::ReadText(file());
    EXPECT_EQ(text.rfind("[Info]\nAuthor=", 0), 0u) << text;
    EXPECT_EQ(text.find("new pass"), std::string::npos) << "never in the clear";
    EXPECT_EQ(text.find("wipe-it"), std::string::npos);

    App b;
    LoadSettings(b, file(), keys());
    EXPECT_EQ(alerts(b), "");
    EXPECT_EQ(b.fm.Left, 33);
    EXPECT_EQ(b.fm.Top, 44);
    EXPECT_EQ(b.fm.Height, 700);
    EXPECT_EQ(b.fm.Width, 900);
    EXPECT_EQ(b.fm.PageIndex, 3);
    EXPECT_EQ(b.help.Width, 500);
    EXPECT_EQ(b.fm.BSYTrack.position, 30);
    EXPECT_EQ(b.fm.DRQTrack.position, 20);
    EXPECT_EQ(b.fm.DRDYTrack.position, 5);
    EXPECT_TRUE(b.fm.SndChk.checked && b.fm.BellChk.checked && b.fm.NonDestrChk.checked);
    // Their handlers ran: the bell follows "All sound", the write guard is on.
    EXPECT_TRUE(b.fm.BellChk.enabled && b.fm.AltSndChk.checked);
    EXPECT_FALSE(b.fm.PwdEraseBtn.enabled);
    EXPECT_FALSE(b.fm.ClassicChk.checked || b.fm.GrLinesChk.checked);
    EXPECT_EQ(b.fm.LogFileEdit.text, "drive.log");
    EXPECT_EQ(b.fm.LogDirEdit.text, "Журнал");
    EXPECT_EQ(b.fm.RTChk.itemIndex, 0);
    EXPECT_EQ(b.fm.QnRepTimeBox.value, 125);
    EXPECT_EQ(b.fm.RndScTimeEdit.minutes, 144);
    EXPECT_FALSE(b.fm.aschk.checked);
    EXPECT_TRUE(b.fm.PCIAllDevChk.checked);
    EXPECT_TRUE(b.fm.HPATpChk.checked && b.fm.HpaMbBox.checked && b.fm.HintChk.checked);
    EXPECT_EQ(b.fm.SmartTestPanelHeight, 150);
    EXPECT_EQ(b.fm.PortBox.itemIndex, 2);
    EXPECT_EQ(b.ctx.customBase, 0xE000);
    EXPECT_EQ(b.ctx.customAlt, 0xE402);
    EXPECT_EQ(b.fm.SeekModeGrp.itemIndex, 2);
    EXPECT_EQ(b.fm.SeekTioEdit.value, 999);
    EXPECT_EQ(b.fm.PwdTypeGrp.itemIndex, 0);
    EXPECT_FALSE(b.fm.PwdLevGrp.enabled) << "Master: its handler ran";
    EXPECT_EQ(b.fm.PwdLevGrp.itemIndex, 1);
    EXPECT_EQ(b.fm.PwdEdit.text, "new pass");
    EXPECT_EQ(b.ctx.erasePassword, "wipe-it");
    EXPECT_FALSE(b.fm.PartGetNameChk.checked);
}

// A session on the machine and one on the lab each come back to their own
// last device: the lab's device 2 is not the machine's disk 2.
TEST_F(SettingsFile, TheMachineAndTheLabRememberTheirOwnDevice) {
    write("[API]\nLast API device=2\nLast lab device=3\n");
    for (const bool lab : {false, true}) {
        SCOPED_TRACE(lab ? "lab" : "machine");
        App a;
        a.virtualLab = lab;
        LoadSettings(a, file(), keys());
        EXPECT_EQ(a.ctx.lastApiDevice, lab ? 3 : 2);
        // The session's own device is written back; the other's is kept.
        a.ctx.apiDrive = 5;
        const IniDocument doc = IniDocument::Parse(SettingsText(a, keys()));
        EXPECT_EQ(doc.get("API", "Last API device"), lab ? "2" : "5");
        EXPECT_EQ(doc.get("API", "Last lab device"), lab ? "5" : "3");
    }
    // A file of the machine alone: the lab starts at its first device.
    write("[API]\nLast API device=2\n");
    App b;
    b.virtualLab = true;
    LoadSettings(b, file(), keys());
    EXPECT_EQ(b.ctx.lastApiDevice, 1);
}

TEST_F(SettingsFile, KeysWithRulesOfTheirOwn) {
    App a;
    // " Primary" with "Don't remember Primary chan." is kept as Secondary;
    // a logical drive as -1; BAD'er as Seek.
    a.fm.PortBox.itemIndex = 0;
    a.fm.DntRmPcChk.checked = true;
    a.ctx.apiDrive = 0xFF;
    a.fm.SeekModeGrp.itemIndex = 3;
    a.fm.APIRg.itemIndex = 0;
    const IniDocument doc = IniDocument::Parse(SettingsText(a, keys()));
    EXPECT_EQ(doc.get("ATA Port", "Channel"), "1");
    EXPECT_EQ(doc.get("API", "Last API device"), "-1");
    EXPECT_EQ(doc.get("Seek", "Method"), "0");
    EXPECT_EQ(doc.get("Setup", "API Enable"), "0");
    EXPECT_EQ(doc.get("Position", "Name"), "Tessaron 4.3 Freeware (beta version)");
    // Read only: never written back.
    EXPECT_FALSE(doc.get("Setup", "Write"));
    EXPECT_FALSE(doc.get("Common", "AutoInstallDriver"));
    EXPECT_FALSE(doc.get("ATA Port", "Enable PM"));

    write("[API]\nLast API device=-1\n[Setup]\nAPI Enable=0\nWrite=0\n[ATA Port]\nEnable PM=1\n");
    App b;
    LoadSettings(b, file(), keys());
    EXPECT_EQ(b.ctx.lastApiDevice, 1);
    EXPECT_FALSE(b.ctx.pioMode);
    EXPECT_FALSE(b.ctx.WriteAllowed);
    EXPECT_TRUE(b.ctx.primaryEnabled);
    // "Write" = 0: nothing is written at exit.
    EXPECT_TRUE(SaveSettings(b, file(), keys()));
    EXPECT_EQ(test::ReadText(file()).find("Author"), std::string::npos);
}

TEST_F(SettingsFile, PlainPasswordOfAnOlderFileIsReadAndStoredProtected) {
    write("[Security]\nPassword=oldone\n");
    App a;
    LoadSettings(a, file(), keys());
    EXPECT_EQ(a.fm.PwdEdit.text, "oldone");
    ASSERT_TRUE(SaveSettings(a, file(), keys()));
    const auto stored = IniDocument::Parse(test::ReadText(file())).get("Security", "Password");
    ASSERT_TRUE(stored);
    EXPECT_TRUE(IsProtectedSecret(*stored)) << *stored;
    App b;
    LoadSettings(b, file(), keys());
    EXPECT_EQ(b.fm.PwdEdit.text, "oldone");
}

TEST_F(SettingsFile, DamagedFileFallsBackKeyByKey) {
    write(std::string("garbage line\n[Setup]\nBUSY Timeout=99\nBUSY Timeout=20\nDRQ Timeout=abc\n"
                      "DRDY Timeout=7\nLogDirName=../../etc\nLogFileName=bad\x01name\n[Nowhere]\nx=1\n"
                      "[Scan]\nJmp Interval=5\nTime of RND=nonsense\n[Position]\nX=12\nY="));
    App a;
    LoadSettings(a, file(), keys());
    // The bad ones take their defaults, the good ones are read.
    EXPECT_EQ(a.fm.BSYTrack.position, 15) << "out of range; the first of the two counts";
    EXPECT_EQ(a.fm.DRQTrack.position, 10);
    EXPECT_EQ(a.fm.DRDYTrack.position, 7);
    EXPECT_EQ(a.fm.LogDirEdit.text, "LOGS");
    EXPECT_EQ(a.fm.LogFileEdit.text, "eventlog.txt");
    EXPECT_EQ(a.fm.QnRepTimeBox.value, 50);
    EXPECT_EQ(a.fm.RndScTimeEdit.minutes, 144);
    EXPECT_EQ(a.fm.Left, 12);
    EXPECT_EQ(a.fm.Top, 10);
    const std::string log = alerts(a);
    // Each line names the key and what is wrong, never the value.
    for (const char* said :
         {"not a key", "given again", "[Setup] BUSY Timeout cannot be used (out of its range 1..60)",
          "[Setup] DRQ Timeout cannot be used (not a whole number)", "[Setup] LogDirName cannot be used (a path, not a name)",
          "[Setup] LogFileName cannot be used (not text)", "unknown section [Nowhere]",
          "[Scan] Jmp Interval cannot be used (out of its range 20..900)",
          "[Scan] Time of RND cannot be used (not a number)", "[Position] Y cannot be used (not a whole number)"})
        EXPECT_NE(log.find(said), std::string::npos) << said << "\n" << log;
    for (const char* value : {"=99", "abc", "../../etc", "nonsense", "=5"})
        EXPECT_EQ(log.find(value), std::string::npos) << value << "\n" << log;
}

// A damaged line never brings its value to the log: a [Security] line may
// hold a password, and a protected value with nothing after its prefix is
// damaged before any decoding.
TEST_F(SettingsFile, DamagedLinesAreNamedNeverQuoted) {
    struct Case {
        const char* name;
        std::string text;
        std::string said;
    };
    const Case cases[] = {
        {"level with a password after it", "[Security]\nLevel=4294967296=s3cretpw\n",
         "[Security] Level cannot be used (not a whole number)"},
        {"method", "[Security]\nMethod=s3cretpw\n", "[Security] Method cannot be used (not a whole number)"},
        {"empty protected value", "[Security]\nPassword=tsn-sb1:\n",
         "The stored password cannot be used (the protected value is empty)"},
        {"empty protected erase password", "[Security]\nErase password=tsn-sb1:\n",
         "The stored password cannot be used (the protected value is empty)"},
        {"protected value that is no base64", "[Security]\nPassword=tsn-sb1:s3cretpw!\n",
         "The stored password cannot be used"},
        {"another section", "[Setup]\nLogFileName=s3cretpw\x01\n", "[Setup] LogFileName cannot be used (not text)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.text);
        App a;
        LoadSettings(a, file(), keys());
        const std::string log = alerts(a);
        EXPECT_NE(log.find(c.said), std::string::npos) << log;
        EXPECT_EQ(log.find("s3cretpw"), std::string::npos) << log;
        EXPECT_EQ(a.fm.PwdEdit.text, "gravimol");
    }
}

// A key missing from the file takes the table's default; a number out of a
// key's range is refused, never cut to 32 bits.
TEST_F(SettingsFile, DefaultsAreTheTablesAndRangesAreWhole) {
    write("[Position]\nX=12\n");
    App a;
    a.fm.SmrtChkFileSave.checked = false;
    ASSERT_TRUE(LoadSettings(a, file(), keys()));
    EXPECT_TRUE(a.fm.SmrtChkFileSave.checked);
    EXPECT_EQ(a.fm.SeekTioEdit.value, 200);
    EXPECT_EQ(a.fm.RndScTimeEdit.minutes, 144);
    EXPECT_TRUE(App{}.fm.SmrtChkFileSave.checked) << "the form's own box";

    write("[Setup]\nWrite=4294967296\nAPI Enable=4294967296\nAll Sound=4294967296\n"
          "[ATA Port]\nEnable PM=4294967297\n[Common]\nAutoInstallDriver=-4294967296\n");
    App b;
    LoadSettings(b, file(), keys());
    EXPECT_TRUE(b.ctx.WriteAllowed);
    EXPECT_TRUE(b.ctx.pioMode);
    EXPECT_FALSE(b.ctx.primaryEnabled);
    EXPECT_TRUE(b.ctx.autoInstallDriver);
    EXPECT_FALSE(b.fm.SndChk.checked);
    const std::string log = alerts(b);
    for (const char* said : {"[Setup] Write cannot be used (out of its range", "[Setup] API Enable cannot be used",
                             "[Setup] All Sound cannot be used", "[ATA Port] Enable PM cannot be used",
                             "[Common] AutoInstallDriver cannot be used"})
        EXPECT_NE(log.find(said), std::string::npos) << said << "\n" << log;
}

// "All sound" rules "Bell" and the small "sound" box whenever it changes,
// not only when the file is read.
TEST_F(SettingsFile, AllSoundRulesBellAfterTheFileToo) {
    write("[Setup]\nAll Sound=0\nBell=1\n");
    App a;
    LoadSettings(a, file(), keys());
    EXPECT_FALSE(a.fm.BellChk.enabled);
    a.fm.SndChk.checked = true;
    SndChkClick(a);
    EXPECT_TRUE(a.fm.BellChk.enabled);
    EXPECT_TRUE(a.fm.AltSndChk.checked);
    a.fm.AltSndChk.checked = false;
    AltSndChkClick(a);
    EXPECT_FALSE(a.fm.SndChk.checked);
    EXPECT_FALSE(a.fm.BellChk.enabled);
}

TEST_F(SettingsFile, FailedWriteKeepsTheOldFile) {
    write("[Position]\nX=77\n");
    App a;
    a.fm.LogDirEdit.text = std::string(200, 'x');  // a file larger than the limit below
    // A disk that fills up in the middle of the write.
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto* oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool saved = SaveSettings(a, file(), keys());
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(saved);
    EXPECT_EQ(test::ReadText(file()), "[Position]\nX=77\n");
    EXPECT_NE(alerts(a).find("Unable to write to " + file()), std::string::npos) << alerts(a);
}

// A run killed while it saved left a temporary holding the settings; the
// next run removes it when it reads the settings, and a save removes those
// of the file it replaces. A temporary younger than this run may be another
// run's save under way; other names are not ours.
TEST_F(SettingsFile, TemporariesOfAKilledSaveAreRemoved) {
    namespace fs = std::filesystem;
    write("[Position]\nX=77\n");
    const std::string stale = file() + ".Ab12Cd", young = file() + ".Zz99Yy", shortName = file() + ".Ab12C",
                      backup = file() + ".backup", other = dir.file("other.ini.Qq11Ww");
    for (const std::string& p : {stale, young, shortName, backup, other}) std::ofstream(p) << "[Setup]\n";
    const auto hourAgo = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const std::string& p : {stale, shortName, backup, other}) fs::last_write_time(p, hourAgo);
    App a;
    a.ctx.WriteAllowed = true;
    LoadSettings(a, file(), keys());
    EXPECT_FALSE(fs::exists(stale));
    for (const std::string& p : {young, shortName, backup, other}) EXPECT_TRUE(fs::exists(p)) << p;

    std::ofstream(stale) << "[Setup]\n";
    fs::last_write_time(stale, hourAgo);
    ASSERT_TRUE(SaveSettings(a, file(), keys()));
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(young));
}

// The settings replace a regular file only: a FIFO or a link to a device of
// that name is left as it is (a link to a file is followed).
TEST_F(SettingsFile, OnlyARegularFileIsReplaced) {
    namespace fs = std::filesystem;
    App a;
    a.ctx.WriteAllowed = true;
    ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
    EXPECT_FALSE(SaveSettings(a, file(), keys()));
    EXPECT_EQ(fs::status(file()).type(), fs::file_type::fifo);
    EXPECT_NE(alerts(a).find("a FIFO, not a regular file"), std::string::npos) << alerts(a);
    fs::remove(file());
    fs::create_symlink("/dev/null", file());
    EXPECT_FALSE(SaveSettings(a, file(), keys()));
    EXPECT_TRUE(fs::is_symlink(file()));
    fs::remove(file());
    write("[Position]\nX=77\n");
    fs::rename(file(), dir.file("real.ini"));
    fs::create_symlink(dir.file("real.ini"), file());
    EXPECT_TRUE(SaveSettings(a, file(), keys()));
    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_NE(test::ReadText(dir.file("real.ini")), "[Position]\nX=77\n");
}

TEST_F(SettingsFile, RandomDamageIsReadSafely) {
    App base;
    // Stored passwords in the file: no damage ever brings one to the log,
    // neither the password nor a piece of its protected form.
    const std::string secret = "Zq8-s3cret-77", eraseSecret = "Ew4-erase-91";
    base.fm.PwdEdit.text = secret;
    base.ctx.erasePassword = eraseSecret;
    const std::string good = SettingsText(base, keys());
    std::vector<std::string> pieces = {secret, eraseSecret};
    const IniDocument stored = IniDocument::Parse(good);
    for (const char* key : {"Password", "Erase password"}) {
        const auto v = stored.get("Security", key);
        ASSERT_TRUE(v && IsProtectedSecret(*v));
        const std::string payload = v->substr(v->find(':') + 1);
        for (size_t at = 0; at + 10 <= payload.size(); at += 5) pieces.push_back(payload.substr(at, 10));
    }
    auto wholeLog = [](const App& a) {
        std::string s;
        for (const auto& i : a.fm.StringLog.items) s += i.text + "\n";
        return s;
    };
    std::mt19937 rng(1234);
    for (int round = 0; round < 300; ++round) {
        std::string t = good;
        const int edits = 1 + int(rng() % 20);
        for (int e = 0; e < edits && !t.empty(); ++e) {
            const size_t at = rng() % t.size();
            switch (rng() % 4) {
                case 0: t[at] = char(rng() % 256); break;
                case 1: t.erase(at, rng() % 16); break;
                case 2: t.insert(at, 1 + rng() % 8, char(rng() % 256)); break;
                case 3: t.resize(at); break;
            }
        }
        write(t);
        App a;
        LoadSettings(a, file(), keys());
        ASSERT_GE(a.fm.BSYTrack.position, 1);
        ASSERT_LE(a.fm.BSYTrack.position, 60);
        ASSERT_GE(a.fm.PortBox.itemIndex, 0);
        ASSERT_LE(a.fm.PortBox.itemIndex, 2);
        ASSERT_LE(a.fm.PwdEdit.text.size(), 32u);
        ASSERT_EQ(a.fm.LogDirEdit.text.find('/'), std::string::npos);
        const std::string log = wholeLog(a);
        for (const std::string& p : pieces) ASSERT_EQ(log.find(p), std::string::npos) << p << "\n" << log;
    }
}

// The stored-password reader alone, on random damage of a protected value
// and on random text behind the marker: it never logs what it was given.
TEST_F(SettingsFile, StoredPasswordReaderNeverLogsItsInput) {
    std::string error;
    const std::string good = ProtectSecret("Kp2-hidden-55", keys(), &error);
    ASSERT_FALSE(good.empty()) << error;
    std::mt19937 rng(4321);
    for (int round = 0; round < 500; ++round) {
        std::string t = round % 2 ? good : std::string(kProtectedSecretPrefix);
        const int edits = round % 2 ? 1 + int(rng() % 6) : 0;
        for (int e = 0; e < edits && !t.empty(); ++e) {
            const size_t at = rng() % t.size();
            switch (rng() % 3) {
                case 0: t[at] = char(33 + rng() % 94); break;
                case 1: t.erase(at, 1 + rng() % 8); break;
                case 2: t.resize(at); break;
            }
        }
        if (round % 2 == 0)
            for (int n = int(rng() % 40); n > 0; --n) t += char(33 + rng() % 94);
        App a;
        const StoredPassword p = ReadStoredPassword(a, t, "fallback", keys());
        ASSERT_TRUE(p.text == "fallback" || p.fromFile);
        for (const auto& i : a.fm.StringLog.items) {
            ASSERT_EQ(i.text.find("Kp2-hidden-55"), std::string::npos) << i.text;
            if (t.size() > kProtectedSecretPrefix.size() + 6)
                ASSERT_EQ(i.text.find(t.substr(kProtectedSecretPrefix.size())), std::string::npos) << i.text;
        }
    }
}

}  // namespace
}  // namespace tsn
