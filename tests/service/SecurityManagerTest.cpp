// The security manager: the password block, and Lock, Unlock, Erase with
// their failure lines on the lab drive's security state machine, through
// the ports and through the kernel.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "device/Ata.h"
#include "device/AtaPath.h"
#include "forms/PassportForm.h"
#include "service/Security.h"
#include "shell/Shell.h"
#include "support/LabFixture.h"
#include "support/LogLine.h"

namespace tsn {
namespace {

using test::Line;

lab::DriveProfile SecureProfile(double eraseMs = 20) {
    lab::DriveProfile p = test::FastProfile(100'000);
    p.features.security = true;
    p.securityEraseMs = eraseMs;
    return p;
}

class SecurityManager : public test::LabFixture {
protected:
    void SetUp() override { start(SecureProfile()); }
    void start(const lab::DriveProfile& profile, bool ports = true) {
        ForgetEraseLocks();
        build(profile);
        attachCatalog();
        a.fm.LogSaveTofChk.checked = false;
        a.ctx.pioMode = ports;
        a.ctx.apiDrive = 1;
        a.fm.StringLog.items.clear();
    }
    void choose(const std::string& password, bool master = false, bool maximum = false) {
        a.fm.PwdEdit.text = password;
        a.fm.PwdTypeGrp.itemIndex = master ? 0 : 1;
        a.fm.PwdLevGrp.itemIndex = maximum ? 1 : 0;
        PwdTypeGrpClick(a);
    }
    uint16_t word128() { return lab->drive().identify().word(128); }
    std::vector<Line> log() const {
        std::vector<Line> v;
        for (const auto& i : a.fm.StringLog.items) v.push_back({i.text, i.kind});
        return v;
    }
    std::string lastAlert() const {
        for (auto it = a.fm.StringLog.items.rbegin(); it != a.fm.StringLog.items.rend(); ++it)
            if (it->kind == LogAlert) return it->text;
        return "";
    }
    bool hasLine(const Line& l) const {
        const auto v = log();
        return std::find(v.begin(), v.end(), l) != v.end();
    }
    bool logMentions(const std::string& s) const {
        for (const auto& i : a.fm.StringLog.items)
            if (i.text.find(s) != std::string::npos) return true;
        return false;
    }
};

constexpr uint16_t kEnabled = 0x0002, kLocked = 0x0004, kFrozen = 0x0008, kExpired = 0x0010,
                   kMaximum = 0x0100;

TEST_F(SecurityManager, PasswordBlockFollowsTypeLevelAndSource) {
    const std::string shortFile = dir.file("short.bin"), longFile = dir.file("long.bin");
    std::ofstream(shortFile, std::ios::binary) << std::string(31, 'x');
    std::string forty;
    for (int i = 0; i < 40; ++i) forty.push_back(char('A' + i % 26));
    std::ofstream(longFile, std::ios::binary) << forty;
    struct Case {
        const char* name;
        std::string text;
        bool master, maximum;
        bool built;
        std::array<uint8_t, 2> control;
        std::string field;  // bytes 2..: the password as sent
        Line line;
    };
    const std::vector<Case> cases = {
        {"user max", "abc", false, true, true, {0x00, 0x01}, "abc",
         {"Send password: \"***\". Type: USER, level: MAXIMUM", LogInfo}},
        {"user high", "gravimol", false, false, true, {0x00, 0x00}, "gravimol",
         {"Send password: \"********\". Type: USER, level: HIGH", LogInfo}},
        // The level group is off for Master, yet its item sets bit 8.
        {"master keeps level bit", "m", true, true, true, {0x01, 0x01}, "m",
         {"Send password: \"*\". Type: MASTER", LogInfo}},
        {"file of 40 bytes", "file: " + longFile, false, false, true, {0x00, 0x00},
         forty.substr(0, 32), {"Send password from file: long.bin. Type: USER, level: HIGH", LogInfo}},
        {"file of 31 bytes", "file: " + shortFile, false, false, false, {}, "",
         {"File has incorrect length!", LogAlert}},
        {"missing file", "file: " + dir.file("none"), false, false, false, {}, "",
         {"File error!", LogAlert}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        a.fm.StringLog.items.clear();
        choose(c.text, c.master, c.maximum);
        std::array<uint8_t, 512> block;
        block.fill(0xEE);
        ASSERT_EQ(BuildPasswordBlock(a, block.data()), c.built);
        EXPECT_EQ(log().back(), c.line);
        if (!c.built) continue;
        EXPECT_EQ(block[0], c.control[0]);
        EXPECT_EQ(block[1], c.control[1]);
        std::array<uint8_t, 32> field{};
        std::memcpy(field.data(), c.field.data(), c.field.size());
        EXPECT_TRUE(std::equal(field.begin(), field.end(), block.begin() + 2));
        EXPECT_TRUE(std::all_of(block.begin() + 34, block.end(), [](uint8_t b) { return b == 0; }));
    }
    // A file named in the box shows its bare name afterwards.
    choose("file: " + longFile);
    std::array<uint8_t, 512> block{};
    ASSERT_TRUE(BuildPasswordBlock(a, block.data()));
    EXPECT_EQ(a.fm.PwdEdit.text, "file: long.bin");
}

// A file named by its full path locks the drive; the box then shows its bare
// name, and the same box unlocks it again: the folder is kept.
TEST_F(SecurityManager, PasswordFileByFullPathWorksAgainFromTheBox) {
    const std::string sub = dir.file("keys");
    ASSERT_EQ(std::system(("mkdir -p '" + sub + "'").c_str()), 0);
    std::ofstream(sub + "/pw.bin", std::ios::binary) << std::string(32, 'k');
    a.ctx.passwordFileDir = dir.path();  // another folder chosen before
    choose("file: " + sub + "/pw.bin");
    ASSERT_EQ(LockBtnClick(a), SecurityResult::done);
    EXPECT_EQ(a.fm.PwdEdit.text, "file: pw.bin");
    lab->powerCycle();
    a.fm.StringLog.items.clear();
    EXPECT_EQ(UnlockBtnClick(a), SecurityResult::done) << lastAlert();
    EXPECT_FALSE(hasLine({"File error!", LogAlert}));
    EXPECT_EQ(word128() & (kEnabled | kLocked), 0);
}

TEST_F(SecurityManager, LockPowerCycleUnlockInBothAccessModes) {
    for (bool ports : {true, false}) {
        SCOPED_TRACE(ports ? "ports" : "kernel");
        start(SecureProfile(), ports);
        choose("s3cret");
        ASSERT_EQ(LockBtnClick(a), SecurityResult::done);
        EXPECT_TRUE(hasLine({"Security operation complete", LogOk}));
        EXPECT_TRUE(a.id.securityEnabled);
        EXPECT_FALSE(a.id.securityLocked);

        lab->powerCycle();
        EXPECT_EQ(word128() & (kEnabled | kLocked), kEnabled | kLocked);
        ASSERT_EQ(UnlockBtnClick(a), SecurityResult::done);
        EXPECT_TRUE(hasLine({"Send password: \"******\". Type: USER, level: HIGH", LogInfo}));
        EXPECT_TRUE(hasLine({"Unlock complete", LogOk}));
        EXPECT_TRUE(hasLine({"PWD removing complete", LogOk}));
        // Said by the read before the unlock, not by the one after it.
        const auto l = log();
        EXPECT_EQ(std::count(l.begin(), l.end(), Line{"This drive locked by ATA password!", LogAlert}), 1);
        EXPECT_EQ(word128() & (kEnabled | kLocked), 0);
        EXPECT_FALSE(a.id.securityEnabled);
        EXPECT_FALSE(logMentions("s3cret"));
    }
}

TEST_F(SecurityManager, FailuresNameTheDriveState) {
    choose("right");
    ASSERT_EQ(LockBtnClick(a), SecurityResult::done);
    lab->powerCycle();

    // Wrong passwords: the first five count down, the sixth meets an
    // expired counter (named from the flags read before it).
    choose("wrong");
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(UnlockBtnClick(a), SecurityResult::failed);
        EXPECT_EQ(lastAlert(), "Error after DISPWD");
    }
    EXPECT_TRUE(word128() & kExpired);
    EXPECT_EQ(UnlockBtnClick(a), SecurityResult::failed);
    EXPECT_EQ(lastAlert(), "Error after DISPWD: attempts EXPIRED");
    // Even the right one is refused until the power cycle.
    choose("right");
    EXPECT_EQ(UnlockBtnClick(a), SecurityResult::failed);
    lab->powerCycle();
    EXPECT_EQ(UnlockBtnClick(a), SecurityResult::done);

    // FREEZE LOCK: every password command is refused.
    ASSERT_TRUE(RunAta(a, NonDataCommand(0xF5)).ok());
    EXPECT_TRUE(word128() & kFrozen);
    EXPECT_EQ(LockBtnClick(a), SecurityResult::failed);
    EXPECT_EQ(lastAlert(), "Pwd error: drive FROZEN!");
}

TEST_F(SecurityManager, MasterOnMaximumLevelOffersTheEraseInstead) {
    lab->drive().pokeSector(10, std::array<uint8_t, 512>{0x5A});
    choose("user", false, true);
    ASSERT_EQ(LockBtnClick(a), SecurityResult::done);
    ASSERT_TRUE(word128() & kMaximum);
    choose(lab->drive().profile().masterPassword, true);
    // No: nothing is sent after the question.
    dialogs.yesAnswer = false;
    EXPECT_EQ(UnlockBtnClick(a), SecurityResult::cancelled);
    EXPECT_EQ(dialogs.lastMessage, "Security level = MAXIMUM\r\nNeed security erase. User data will be lost!");
    EXPECT_TRUE(word128() & kEnabled);
    // Yes: the factory Master password erases the drive.
    dialogs.yesAnswer = true;
    EXPECT_EQ(UnlockBtnClick(a), SecurityResult::done);
    EXPECT_TRUE(logMentions("HDD Erase Prepare"));
    a.clock->sleepMs(50);
    EXPECT_EQ(lab->drive().peekSector(10)[0], 0);
}

TEST_F(SecurityManager, EraseButtonErasesWithItsOwnPasswordAndRestoresTheGroup) {
    for (bool ports : {true, false}) {
        SCOPED_TRACE(ports ? "ports" : "kernel");
        start(SecureProfile(), ports);
        lab->drive().pokeSector(7, std::array<uint8_t, 512>{0x42});
        choose("mine", false, false);
        dialogs.yesAnswer = true;
        a.fm.EraseBeepChk.checked = true;
        EraseBeepChkClick(a);
        ASSERT_EQ(PwdEraseBtnClick(a), SecurityResult::done);
        EXPECT_EQ(dialogs.lastMessage, "Security erase! User data will be lost!");
        EXPECT_EQ(lab->drive().peekSector(7)[0], 0);
        EXPECT_EQ(word128() & kEnabled, 0);
        EXPECT_TRUE(hasLine({"Security ERASE done", LogInfo}));
        // The group is as the user left it.
        EXPECT_EQ(a.fm.PwdEdit.text, "mine");
        EXPECT_EQ(a.fm.PwdTypeGrp.itemIndex, 1);
        EXPECT_EQ(a.fm.PwdLevGrp.itemIndex, 0);
        EXPECT_FALSE(a.fm.EraseBeepChk.checked);
        EXPECT_FALSE(logMentions(a.ctx.erasePassword));
    }
}

TEST_F(SecurityManager, EraseIsRefusedUnderTheWriteGuardAndOnNo) {
    lab->drive().pokeSector(7, std::array<uint8_t, 512>{0x42});
    dialogs.yesAnswer = false;
    EXPECT_EQ(PwdEraseBtnClick(a), SecurityResult::cancelled);
    dialogs.yesAnswer = true;
    a.fm.NonDestrChk.checked = true;
    EXPECT_EQ(PwdEraseBtnClick(a), SecurityResult::cancelled);
    EXPECT_EQ(lastAlert(), "Security erase is switched off (\"Only non-destructive functions\")");
    EXPECT_EQ(lab->drive().peekSector(7)[0], 0x42);
    EXPECT_EQ(word128() & kEnabled, 0);
}

TEST_F(SecurityManager, PowerLossDuringEraseLeavesTheDriveLockedAndSaysSo) {
    start(SecureProfile(60'000));
    lab->drive().pokeSector(7, std::array<uint8_t, 512>{0x42});
    dialogs.yesAnswer = true;
    a.fm.EraseBeepChk.checked = true;
    EraseBeepChkClick(a);
    // The beep's wait watches BSY; the power goes in the middle of it.
    bool cut = false;
    a.guiThread = std::this_thread::get_id();
    a.processEvents = [&] {
        if (!cut && a.ctx.eraseBeep && AtaIsBusy(a)) {
            cut = true;
            lab->powerCycle();
        }
    };
    EXPECT_EQ(PwdEraseBtnClick(a), SecurityResult::done);
    EXPECT_TRUE(cut);
    EXPECT_EQ(word128() & (kEnabled | kLocked), kEnabled | kLocked);
    EXPECT_EQ(lab->drive().peekSector(7)[0], 0x42);
    EXPECT_EQ(lastAlert(), "The security erase did not finish: the drive is still locked. Run the erase again");
}

// Answers the questions in turn (no once the list has run out).
struct Answers : ScriptedDialogs {
    std::vector<bool> answers;
    bool askYesNo(const std::string& text, MsgIcon icon) override {
        ScriptedDialogs::askYesNo(text, icon);
        if (answers.empty()) return false;
        const bool yes = answers.front();
        answers.erase(answers.begin());
        return yes;
    }
};

// Erase again on a drive that an erase cut short left locked at level
// Maximum with the erase password: it goes on from the erase step, sends no
// UNLOCK (that would spend one of the drive's tries) and never shows the password.
TEST_F(SecurityManager, EraseGoesOnAfterAnInterruptedErase) {
    struct Case {
        const char* name;
        bool sameSession;  // the window that began the erase is still open
        bool answer;       // to the question asked in a new session
        bool erased;
    };
    const Case cases[] = {
        {"same session", true, false, true},
        {"new session, yes", false, true, true},
        {"new session, no", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(SecureProfile(60'000));
        lab->drive().pokeSector(7, std::array<uint8_t, 512>{0x42});
        choose("mine");
        dialogs.yesAnswer = true;
        a.fm.EraseBeepChk.checked = true;
        EraseBeepChkClick(a);
        bool cut = false;
        a.guiThread = std::this_thread::get_id();
        a.processEvents = [&] {
            if (!cut && a.ctx.eraseBeep && AtaIsBusy(a)) {
                cut = true;
                lab->powerCycle();
            }
        };
        ASSERT_EQ(PwdEraseBtnClick(a), SecurityResult::done);
        a.processEvents = nullptr;
        ASSERT_TRUE(cut);
        ASSERT_EQ(word128() & (kEnabled | kLocked | kMaximum), kEnabled | kLocked | kMaximum);

        if (!c.sameSession) ForgetEraseLocks();
        lab->drive().setLatencyScale(20.0 / 60'000);
        Answers answers;
        answers.answers = {true, c.answer};
        a.dialogs = &answers;
        std::vector<uint8_t> sent;
        a.ataTrace = [&](const AtaTraceEntry& e) { sent.push_back(e.in.command); };
        a.fm.StringLog.items.clear();
        const SecurityResult r = PwdEraseBtnClick(a);
        a.ataTrace = nullptr;
        a.dialogs = &dialogs;
        a.clock->sleepMs(50);
        EXPECT_EQ(std::count(sent.begin(), sent.end(), uint8_t(0xF2)), 0);
        EXPECT_EQ(std::count(sent.begin(), sent.end(), uint8_t(0xF1)), 0);
        EXPECT_EQ(answers.messages, c.sameSession ? 1 : 2);
        if (c.erased) {
            EXPECT_EQ(r, SecurityResult::done);
            EXPECT_EQ(lab->drive().peekSector(7)[0], 0);
            EXPECT_EQ(word128() & kEnabled, 0);
            EXPECT_TRUE(hasLine({"Security ERASE done", LogInfo}));
        } else {
            EXPECT_EQ(r, SecurityResult::cancelled);
            EXPECT_TRUE(sent.empty() || std::count(sent.begin(), sent.end(), uint8_t(0xF4)) == 0);
            EXPECT_EQ(lab->drive().peekSector(7)[0], 0x42);
            EXPECT_EQ(lastAlert(),
                      "The drive is locked at level Maximum: choose Master, type its Master "
                      "password and press Unlock to erase it");
        }
        // The group is as the user left it; the password never shows.
        EXPECT_EQ(a.fm.PwdEdit.text, "mine");
        EXPECT_FALSE(logMentions(a.ctx.erasePassword));
    }
}

// A drive locked at level Maximum by another password is not tried with the
// erase password unasked; a yes tries it once through ERASE UNIT, which the
// drive refuses, and no UNLOCK is spent.
TEST_F(SecurityManager, EraseAsksBeforeTryingItsPasswordOnAnotherLock) {
    choose("theirs", false, true);
    ASSERT_EQ(LockBtnClick(a), SecurityResult::done);
    lab->powerCycle();
    lab->drive().pokeSector(7, std::array<uint8_t, 512>{0x42});
    Answers answers;
    answers.answers = {true, true};
    a.dialogs = &answers;
    std::vector<uint8_t> sent;
    a.ataTrace = [&](const AtaTraceEntry& e) { sent.push_back(e.in.command); };
    EXPECT_EQ(PwdEraseBtnClick(a), SecurityResult::failed);
    a.ataTrace = nullptr;
    a.dialogs = &dialogs;
    EXPECT_EQ(answers.messages, 2);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), uint8_t(0xF2)), 0);
    EXPECT_EQ(lab->drive().peekSector(7)[0], 0x42);
    EXPECT_EQ(word128() & (kEnabled | kLocked), kEnabled | kLocked);
    EXPECT_FALSE(logMentions(a.ctx.erasePassword));
}

TEST_F(SecurityManager, PasswordEditExtras) {
    // Master switches the level group off.
    choose("x", true);
    EXPECT_FALSE(a.fm.PwdLevGrp.enabled);
    choose("x", false);
    EXPECT_TRUE(a.fm.PwdLevGrp.enabled);

    for (bool russian : {false, true}) {
        a.fm.RussianChk.checked = russian;
        dialogs.messages = 0;
        a.fm.PwdEdit.text = "ZOVA";
        PwdEditChange(a);
        EXPECT_EQ(dialogs.messages, russian ? 1 : 0);
    }
    a.fm.PwdEdit.text = "zov";
    dialogs.messages = 0;
    PwdEditChange(a);
    EXPECT_EQ(dialogs.messages, 0);
}

}  // namespace
}  // namespace tsn
