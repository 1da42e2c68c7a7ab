// The Standard page's drive control group on the lab: its buttons, the F3
// reset and the RPM measurement's meter and lamp.
#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <string>

#include "ui/GuiFixture.h"
#include "ui/ReportListModel.h"

namespace tsn::ui {
namespace {

class DriveControlGroupTest : public GuiFixture {
public:
    void SetUp() override {
        GuiFixture::SetUp();
        start();
        showActive();
    }
    const std::string& lastLine() { return a().fm.StringLog.items.back().text; }
    // The value the passport list shows beside `label`; empty when no such row.
    std::string pspValue(const std::string& label) {
        auto* m = gui->fm.passportModel();
        for (int r = 0; r < m->rowCount(); ++r)
            if (m->index(r, 1).data().toString().toStdString() == label)
                return m->index(r, 2).data().toString().toStdString();
        return {};
    }
};

TEST_F(DriveControlGroupTest, ButtonsRunTheirCommands) {
    auto* page = child<QWidget>("StandardSheet");
    for (const char* name : {"StopBtn", "RecBtn", "ResetBtn", "RzBitBtn41", "RzBitBtn40",
                             "RzBitBtn45", "RzBitBtn46", "RzBitBtn43", "RpmLED", "RpmMeter"}) {
        auto* w = child<QWidget>(name);
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(page->isAncestorOf(w)) << name;
    }
    EXPECT_EQ(child<QPushButton>("StopBtn")->toolTip(), "Stop HDD spindle (sleep)");
    EXPECT_EQ(child<QPushButton>("ResetBtn")->toolTip(), "Soft RESET");
    EXPECT_EQ(child<QLabel>("RpmLED")->text(), "0");
    EXPECT_EQ(child<QProgressBar>("RpmMeter")->maximum(), 50);

    // A look-ahead switch reads the passport again: the list shows the new state.
    child<QPushButton>("RzBitBtn46")->click();
    EXPECT_EQ(logCount("Look ahead OFF command... OK"), 1u);
    EXPECT_NE(pspValue("CACHE:").find("L/A=OFF"), std::string::npos) << pspValue("CACHE:");
    child<QPushButton>("RzBitBtn45")->click();
    EXPECT_NE(pspValue("CACHE:").find("L/A=ON"), std::string::npos) << pspValue("CACHE:");

    // The passport's spindle row follows Sleep and Recall.
    ASSERT_EQ(pspValue("Spindle:"), "Active");
    child<QPushButton>("StopBtn")->click();
    EXPECT_EQ(lastLine(), "Stopping ATA drive... HD Spindle is stopped");
    EXPECT_TRUE(gui->platform.lab->drive().spindleStopped());
    EXPECT_EQ(pspValue("Spindle:"), "Standby");
    child<QPushButton>("RecBtn")->click();
    EXPECT_EQ(lastLine(), "Recallibration... OK");
    EXPECT_FALSE(gui->platform.lab->drive().spindleStopped());
    EXPECT_EQ(pspValue("Spindle:"), "Active");
    EXPECT_TRUE(a().ctx.BreakFlag);
}

// F3 resets the drive on the ports; through the kernel it does nothing.
TEST_F(DriveControlGroupTest, F3ResetsOnlyOnThePorts) {
    QTest::keyClick(&gui->fm, Qt::Key_F3);
    EXPECT_EQ(logCount("Reset OK"), 1u);

    child<QRadioButton>("APIRgAPI")->click();
    ASSERT_EQ(a().fm.APIRg.itemIndex, 0);
    EXPECT_FALSE(child<QPushButton>("ResetBtn")->isVisibleTo(&gui->fm));
    const size_t lines = a().fm.StringLog.items.size();
    QTest::keyClick(&gui->fm, Qt::Key_F3);
    EXPECT_EQ(a().fm.StringLog.items.size(), lines);
}

// While the speed is measured the lamp says "Wait" and the meter moves; Esc
// ends it without a figure, and the look-ahead is switched on again.
TEST_F(DriveControlGroupTest, MeterAndLampDuringTheMeasurementAndEsc) {
    auto* led = child<QLabel>("RpmLED");
    auto* meter = child<QProgressBar>("RpmMeter");
    QString shownText;
    int shownMeter = 0;
    bool escaped = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (escaped || lastLine() != "Detecting RPM..." || meter->value() < 2) return;
        shownText = led->text();
        shownMeter = meter->value();
        escaped = true;
        QTest::keyClick(&gui->fm, Qt::Key_Escape);
    });
    poll.start();
    child<QPushButton>("RzBitBtn43")->click();
    poll.stop();

    ASSERT_TRUE(escaped) << lastLine();
    EXPECT_EQ(shownText, "Wait");
    EXPECT_GE(shownMeter, 2);
    EXPECT_EQ(lastLine(), "Enable cache... OK");
    EXPECT_EQ(logCount("Command interrupted by user!"), 1u);
    EXPECT_EQ(led->text(), "0");
    EXPECT_EQ(meter->value(), 0);
    EXPECT_TRUE(gui->platform.lab->drive().identify().word(85) & 0x40);
    EXPECT_FALSE(gui->fm.driveBusy());
}

}  // namespace
}  // namespace tsn::ui
