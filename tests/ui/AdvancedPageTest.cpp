// The "Advanced" page's sector editor on the lab drive: the entry, Open,
// the hex view's edits reaching the drive with Save, the guard, and the
// double click that folds the partition viewer; "&Power" beside the RPM box.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "ui/GuiFixture.h"
#include "ui/HexView.h"

namespace tsn::ui {
namespace {

class AdvancedPageTest : public GuiFixture {
public:
    void SetUp() override {
        GuiFixture::SetUp();
        start(LabPlatform(QuickLabProfile()));
        showActive();
    }
    lab::AtaDrive& drive() { return gui->platform.lab->drive(); }
    void click(const char* button) { QTest::mouseClick(child<QPushButton>(button), Qt::LeftButton); }
    QString status() { return child<QLabel>("Label6")->text(); }
};

TEST_F(AdvancedPageTest, OpenEditSaveAndReadAnotherSector) {
    std::array<uint8_t, 512> boot{};
    boot[0] = 0xEB, boot[510] = 0x55, boot[511] = 0xAA;
    drive().pokeSector(0, boot);
    auto* entry = child<QLineEdit>("HexeditIn");
    EXPECT_FALSE(entry->isEnabled()) << "before a passport";
    EXPECT_EQ(status(), "Press 'Passport'");

    gui->fm.passportClick();
    EXPECT_EQ(status(), "Press 'Open'");
    click("HexEOppenBtn");
    HexView* view = gui->fm.hexView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(status(), "Sec 0");
    EXPECT_EQ(view->byteAt(0), 0xEB);
    EXPECT_EQ(view->byteAt(511), 0xAA);

    // Two hex digits typed over byte 1, then saved.
    view->setFocus();
    view->setCaretPosition(1);
    QTest::keyClicks(view, "4d");
    EXPECT_TRUE(view->changed(1));
    click("HexESaveBtn");
    EXPECT_EQ(drive().peekSector(0)[1], 0x4D);
    EXPECT_FALSE(view->isModified()) << "shown as read back";
    EXPECT_EQ(logCount("Sector 0 written (512 bytes)"), 1u);

    // Another sector by its entry: a size, read when Enter is pressed.
    drive().pokeSector(2048, boot);
    entry->setFocus();
    entry->selectAll();
    QTest::keyClicks(entry, "1 Mb");
    QTest::keyClick(entry, Qt::Key_Return);
    EXPECT_EQ(status(), "Sec 2048");
    EXPECT_EQ(view->byteAt(0), 0xEB);

    // Past the end: the entry shows the last sector, which is read once.
    gui->platform.lab->drive().setCommandLog(true);
    entry->selectAll();
    QTest::keyClicks(entry, "99999999999");
    QTest::keyClick(entry, Qt::Key_Return);
    entry->clearFocus();
    const std::string last = std::to_string(a().id.lbaCount - 1);
    EXPECT_EQ(entry->text().toStdString(), last);
    EXPECT_EQ(status().toStdString(), "Sec " + last);
    EXPECT_EQ(gui->platform.lab->drive().commandLog().size(), 1u);
}

TEST_F(AdvancedPageTest, GuardKeepsTheSectorAndDoubleClickFoldsThePartitions) {
    gui->fm.passportClick();
    click("HexEOppenBtn");
    HexView* view = gui->fm.hexView();
    view->setFocus();
    view->setCaretPosition(0);
    QTest::keyClicks(view, "ff");
    child<QCheckBox>("NonDestrChk")->click();
    click("HexESaveBtn");
    EXPECT_EQ(drive().peekSector(0)[0], 0x00);

    auto* parts = child<QWidget>("PartPanel");
    EXPECT_FALSE(parts->isHidden());
    emit view->doubleClicked();
    EXPECT_TRUE(parts->isHidden());
    emit view->doubleClicked();
    EXPECT_FALSE(parts->isHidden());
}

TEST_F(AdvancedPageTest, PowerButtonShowsTheStateInItsColour) {
    auto* power = child<QPushButton>("PowerBtn");
    ASSERT_NE(power, nullptr);
    EXPECT_EQ(power->text(), "&Power");
    EXPECT_TRUE(power->styleSheet().contains("#ffff00"));
    QTest::mouseClick(power, Qt::LeftButton);
    EXPECT_FALSE(gui->platform.lab->secondary().powered());
    EXPECT_TRUE(power->styleSheet().contains("#ff0000"));
    QTest::mouseClick(power, Qt::LeftButton);
    EXPECT_TRUE(gui->platform.lab->secondary().powered());
}

}  // namespace
}  // namespace tsn::ui
