// The Standard page's " Host protected area " and " Security manager "
// groups on the lab: the slider's proposals, HPA and RHPA on the drive, the
// masked password box, Lock and Unlock, the write guard and the easter egg.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "device/AtaPath.h"
#include "lab/AtaDrive.h"
#include "lab/DriveProfile.h"
#include "service/Security.h"
#include "ui/GuiFixture.h"

namespace tsn::ui {
namespace {

constexpr uint16_t kSecurityEnabled = 0x0002, kSecurityLocked = 0x0004;

// A drive that answers at once, with ATA security and a host protected area.
lab::DriveProfile QuickProfile() {
    lab::DriveProfile p = QuickLabProfile();
    p.securityEraseMs = 20;
    return p;
}

class ProtectGroupsTest : public GuiFixture {
public:
    void SetUp() override {
        GuiFixture::SetUp();
        start(LabPlatform(QuickProfile()));
        showActive();
    }
    lab::AtaDrive& drive() { return gui->platform.lab->drive(); }
    void click(const char* button) { QTest::mouseClick(child<QPushButton>(button), Qt::LeftButton); }
    // Replaces what the box holds by typing, as the user does.
    void type(const char* edit, const QString& text) {
        auto* e = child<QLineEdit>(edit);
        e->setFocus();
        e->selectAll();
        QTest::keyClick(e, Qt::Key_Delete);
        for (QChar ch : text) {
            // keyClicks knows only Latin-1 keys; other letters come as text.
            if (ch.unicode() < 0x80)
                QTest::keyClick(e, ch.toLatin1());
            else
                QTest::sendKeyEvent(QTest::Click, e, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        }
    }
    QLineEdit* pwd() { return child<QLineEdit>("PwdEdit"); }
    QString l1() { return child<QLineEdit>("L1")->text(); }
    bool logMentions(const std::string& s) const {
        for (const auto& it : gui->app.fm.StringLog.items)
            if (it.text.find(s) != std::string::npos) return true;
        return false;
    }
};

TEST_F(ProtectGroupsTest, GroupsHoldTheirControlsInBothModes) {
    auto* page = child<QWidget>("StandardSheet");
    auto* hpa = child<QGroupBox>("HPAPanel");
    auto* sec = child<QGroupBox>("SecurPanel");
    ASSERT_TRUE(hpa && sec);
    EXPECT_EQ(hpa->title(), " Host protected area ");
    EXPECT_EQ(sec->title(), " Security manager ");
    const std::pair<QGroupBox*, const char*> texts[] = {
        {hpa, "HPATpChk=TEMP"},  {hpa, "HpaMbBox=LBA/Mb"}, {hpa, "HpaBtn=HPA"},
        {hpa, "NHPABtn=RHPA"},   {hpa, "Label16=[ LBA, kb, Mb, Gb, % ]"},
        {sec, "LockBtn=Lock"},   {sec, "UnlockBtn=Unlock"},  {sec, "PwdTypeGrp0=Master"},
        {sec, "PwdTypeGrp1=User"}, {sec, "PwdLevGrp0=High"}, {sec, "PwdLevGrp1=Max"},
        {sec, "FilePwdBtn=F"},   {sec, "PwdEraseBtn=Erase"}, {sec, "EraseBeepChk=beep"},
    };
    for (auto [group, nameText] : texts) {
        const QString s = nameText;
        const QString name = s.section('=', 0, 0), text = s.section('=', 1);
        auto* w = group->findChild<QWidget*>(name);
        ASSERT_NE(w, nullptr) << name.toStdString();
        const QVariant shown = w->property("text");
        EXPECT_EQ(shown.toString(), text) << name.toStdString();
    }
    EXPECT_TRUE(page->isAncestorOf(hpa));
    EXPECT_TRUE(page->isAncestorOf(sec));
    EXPECT_EQ(child<QLineEdit>("L1")->toolTip(), "Example: \n131072134\n100 Mb\n204G\n17%\netc.");
    EXPECT_EQ(child<QPushButton>("UnlockBtn")->toolTip(),
              "Remove password from HDD. Need valid User password or Master password (if level=High)");
    auto* track = child<QSlider>("HpaTrack");
    EXPECT_EQ(track->minimum(), 0);
    EXPECT_EQ(track->maximum(), 400);
    EXPECT_EQ(track->tickPosition(), QSlider::NoTicks);
    EXPECT_FALSE(track->isEnabled());  // until a passport measures the native size
    EXPECT_EQ(child<QRadioButton>("PwdTypeGrp1")->isChecked(), true);

    // Master leaves the level to the drive's state: the level group goes grey.
    auto* level = child<QGroupBox>("PwdLevGrp");
    child<QRadioButton>("PwdTypeGrp0")->click();
    EXPECT_FALSE(level->isEnabled());
    child<QRadioButton>("PwdTypeGrp1")->click();
    EXPECT_TRUE(level->isEnabled());

    // The write guard switches Erase off and on.
    auto* guard = child<QCheckBox>("NonDestrChk");
    const bool guarded = guard->isChecked();
    EXPECT_EQ(child<QPushButton>("PwdEraseBtn")->isEnabled(), !guarded);
    guard->click();
    EXPECT_EQ(child<QPushButton>("PwdEraseBtn")->isEnabled(), guarded);
    guard->click();
    EXPECT_EQ(child<QPushButton>("PwdEraseBtn")->isEnabled(), !guarded);

    // Through the kernel both groups stay.
    child<QRadioButton>("APIRgAPI")->click();
    ASSERT_EQ(a().fm.APIRg.itemIndex, 0);
    EXPECT_TRUE(hpa->isVisible());
    EXPECT_TRUE(sec->isVisible());
}

// The slider proposes sizes in L1; HPA sets the one typed there, and RHPA
// brings the native size back to the slider.
TEST_F(ProtectGroupsTest, SliderProposesAndHpaSetsTheUserSize) {
    click("PASSBtn");
    auto* track = child<QSlider>("HpaTrack");
    ASSERT_TRUE(track->isEnabled());
    EXPECT_EQ(track->value(), 400);
    const int64_t native = drive().nativeMax() + 1;
    const int64_t step = native / 400;
    ASSERT_GT(step, 0);
    track->setValue(200);
    EXPECT_EQ(l1().toLongLong(), 200 * step);
    track->setValue(400);
    EXPECT_EQ(l1().toLongLong(), native);  // not 400 steps: the whole drive
    child<QCheckBox>("HpaMbBox")->click();
    track->setValue(200);
    EXPECT_EQ(l1(), QString("%1 Mb").arg(200 * step / 2048));
    child<QCheckBox>("HpaMbBox")->click();

    type("L1", "100 Mb");
    EXPECT_EQ(a().fm.L1.text, "100 Mb");
    dialogs.yesAnswer = true;  // the permanent size's question
    click("HpaBtn");
    EXPECT_EQ(drive().capacity(), 204800);
    EXPECT_EQ(a().id.lbaCount, 204800);
    EXPECT_EQ(l1(), "204800");
    EXPECT_LT(track->value(), 400);

    click("NHPABtn");
    EXPECT_EQ(track->value(), 400);
    EXPECT_EQ(l1().toLongLong(), native);
    EXPECT_EQ(drive().capacity(), 204800);  // RHPA only reads
}

// After a passport L1 holds the drive's own size; a permanent size is set
// only after a Yes to a question that names it and says it stays.
TEST_F(ProtectGroupsTest, PermanentHpaAsksFirstNamingTheSize) {
    const int64_t before = drive().capacity();
    click("PASSBtn");
    EXPECT_EQ(l1().toLongLong(), before);

    type("L1", "1");
    dialogs.yesAnswer = false;
    const int asked = dialogs.messages;
    click("HpaBtn");
    EXPECT_EQ(dialogs.messages, asked + 1);
    EXPECT_NE(dialogs.lastMessage.find("size to 1 sectors"), std::string::npos) << dialogs.lastMessage;
    EXPECT_NE(dialogs.lastMessage.find("powered off"), std::string::npos) << dialogs.lastMessage;
    EXPECT_EQ(drive().capacity(), before);  // No: nothing sent
    EXPECT_TRUE(logMentions("not changed"));

    // TEMP lasts until the power goes: no question.
    child<QCheckBox>("HPATpChk")->click();
    type("L1", "204800");
    click("HpaBtn");
    EXPECT_EQ(dialogs.messages, asked + 1);
    EXPECT_EQ(drive().capacity(), 204800);
}

TEST_F(ProtectGroupsTest, PasswordBoxMasksCutsAndShowsFileNames) {
    ASSERT_EQ(pwd()->text(), "gravimol");
    EXPECT_EQ(pwd()->echoMode(), QLineEdit::Password);
    EXPECT_NE(pwd()->displayText(), "gravimol");
    for (const QString& s : {pwd()->toolTip(), pwd()->accessibleName(), gui->fm.windowTitle()})
        EXPECT_FALSE(s.contains("gravimol")) << s.toStdString();

    // The eye shows it and hides it again.
    auto* eye = child<QAction>("PwdShowBtn");
    eye->trigger();
    EXPECT_TRUE(a().fm.PwdShown);
    EXPECT_EQ(pwd()->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(pwd()->displayText(), "gravimol");
    eye->trigger();
    EXPECT_FALSE(a().fm.PwdShown);
    EXPECT_EQ(pwd()->echoMode(), QLineEdit::Password);

    // Typing stops at the 32 bytes the drive takes, at a whole character.
    struct Case {
        const char* name;
        QString typed, kept;
    };
    const Case cases[] = {
        {"latin", QString(40, 'k'), QString(32, 'k')},
        {"two-byte letters", QString(20, QChar(0x0436)), QString(16, QChar(0x0436))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        type("PwdEdit", c.typed);
        EXPECT_EQ(pwd()->text().toStdString(), c.kept.toStdString());
        EXPECT_EQ(a().fm.PwdEdit.text, c.kept.toStdString());
    }

    // "F": a file's name, however long, shows as it is.
    const std::string name = "a-password-file-with-a-rather-long-name.bin";
    std::ofstream(dir.file(name), std::ios::binary) << std::string(40, 'p');
    dialogs.openAnswer = dir.file(name);
    click("FilePwdBtn");
    EXPECT_EQ(a().fm.PwdEdit.text, "file: " + name);
    EXPECT_EQ(pwd()->text().toStdString(), "file: " + name);
    EXPECT_EQ(pwd()->echoMode(), QLineEdit::Normal);
    // Typed back to a password, it is masked again.
    type("PwdEdit", "abc");
    EXPECT_EQ(pwd()->echoMode(), QLineEdit::Password);
}

// Lock sets a user password on the drive; Unlock with the same password
// unlocks it and takes the password off. The password is never logged.
TEST_F(ProtectGroupsTest, LockThenUnlockLeavesTheDriveOpen) {
    type("PwdEdit", "s3cret-word");
    click("LockBtn");
    EXPECT_EQ(logCount("Security operation complete"), 1u);
    EXPECT_EQ(logCount("User password written to the drive (SECURITY SET PASSWORD, level High)"), 1u);
    EXPECT_TRUE(drive().identify().word(128) & kSecurityEnabled);
    EXPECT_TRUE(a().id.securityEnabled);

    click("UnlockBtn");
    EXPECT_EQ(logCount("PWD removing complete"), 1u);
    const uint16_t w128 = drive().identify().word(128);
    EXPECT_FALSE(w128 & kSecurityEnabled);
    EXPECT_FALSE(w128 & kSecurityLocked);
    EXPECT_FALSE(a().id.securityEnabled);
    EXPECT_TRUE(logMentions("Send password: \"***********\""));
    EXPECT_FALSE(logMentions("s3cret"));
}

// While a command runs, what it sends cannot change: the erase swaps in its
// own password and waits between its steps, with the window alive.
TEST_F(ProtectGroupsTest, PasswordControlsRefuseChangesDuringACommand) {
    ASSERT_FALSE(child<QCheckBox>("NonDestrChk")->isChecked());
    dialogs.yesAnswer = true;
    bool tried = false;
    std::string duringText;
    int duringType = -1;
    QTimer::singleShot(300, &gui->fm, [&] {
        tried = gui->fm.driveBusy();
        type("PwdEdit", "x");
        child<QRadioButton>("PwdTypeGrp1")->click();
        duringText = a().fm.PwdEdit.text;
        duringType = a().fm.PwdTypeGrp.itemIndex;
    });
    click("PwdEraseBtn");
    ASSERT_TRUE(tried);
    EXPECT_EQ(duringText, a().ctx.erasePassword);
    EXPECT_EQ(duringType, 0);  // the erase's first step locks as Master
    // The erase ran with its own password and gave the box back.
    EXPECT_TRUE(logMentions("Security ERASE done"));
    EXPECT_EQ(a().fm.PwdEdit.text, "gravimol");
    EXPECT_EQ(pwd()->text(), "gravimol");
    EXPECT_FALSE(drive().identify().word(128) & kSecurityEnabled);
}

// A power loss in the middle of Erase leaves the drive locked at level
// Maximum with the erase password; Erase again finishes the erase instead
// of answering "Unlock it first", and no unlock try is spent.
TEST_F(ProtectGroupsTest, EraseAgainFinishesAnEraseCutShort) {
    ForgetEraseLocks();
    dialogs.yesAnswer = true;
    child<QCheckBox>("EraseBeepChk")->click();
    ASSERT_TRUE(a().fm.EraseBeepChk.checked);
    bool cut = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!cut && logMentions("HDD Erase Prepare")) {
            cut = true;
            gui->platform.lab->powerCycle();
            drive().setLatencyScale(1.0);
        }
    });
    poll.start();
    // The erase of this drive takes a minute: the power goes first.
    drive().setLatencyScale(60'000.0 / 20);
    click("PwdEraseBtn");
    poll.stop();
    ASSERT_TRUE(cut);
    ASSERT_EQ(drive().identify().word(128) & (kSecurityEnabled | kSecurityLocked),
              kSecurityEnabled | kSecurityLocked);
    EXPECT_EQ(logCount("The security erase did not finish: the drive is still locked. Run the erase again"), 1u);

    std::vector<uint8_t> sent;
    const auto kept = a().ataTrace;
    a().ataTrace = [&](const AtaTraceEntry& e) {
        sent.push_back(e.in.command);
        if (kept) kept(e);
    };
    click("PwdEraseBtn");
    a().ataTrace = kept;
    EXPECT_EQ(std::count(sent.begin(), sent.end(), uint8_t(0xF2)), 0);
    EXPECT_EQ(logCount("Pwd error: drive LOCKED! Unlock it first"), 0u);
    EXPECT_EQ(logCount("Security ERASE done"), 1u);
    EXPECT_FALSE(drive().identify().word(128) & kSecurityEnabled);
    EXPECT_FALSE(logMentions(a().ctx.erasePassword));
    if (const char* shots = std::getenv("TESSARON_SHOTS_DIR"))
        gui->fm.grab().save(QString::fromUtf8(shots) + "/erase-recovery.png");
}

// "ZOVA" answers only with the Russian option ticked.
TEST_F(ProtectGroupsTest, ZovaEasterEggNeedsTheRussianOption) {
    struct Case {
        bool russian;
        const char* typed;
        int messages;
    };
    for (const Case& c : {Case{false, "ZOVA", 0}, Case{true, "ZOVA", 1}, Case{true, "zova", 1}}) {
        SCOPED_TRACE(c.typed);
        SCOPED_TRACE(c.russian);
        a().fm.RussianChk.checked = c.russian;
        dialogs.messages = 0;
        type("PwdEdit", c.typed);
        EXPECT_EQ(dialogs.messages, c.messages);
    }
}

}  // namespace
}  // namespace tsn::ui
