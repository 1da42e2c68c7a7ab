// The register LEDs on the Standard page and the register monitor window.
#include <gtest/gtest.h>

#include <QLabel>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include "device/AtaPath.h"
#include "forms/Selection.h"
#include "ui/GuiFixture.h"
#include "ui/RegisterLedWidgets.h"

namespace tsn::ui {
namespace {

class RegisterLedsUi : public GuiFixture {
protected:
    void SetUp() override {
        GuiFixture::SetUp();
        start();
        ASSERT_TRUE(a().ctx.pioMode);
    }
};

TEST_F(RegisterLedsUi, TheTimerPollsAndTheLedsFollow) {
    QTimer* timer = gui->fm.indTimer();
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 20);
    // A command the lab drive aborts leaves ERR and ABRT up.
    ASSERT_FALSE(RunAta(a(), NonDataCommand(0x01)).ok());
    auto* err = child<LedWidget>("ErrLed");
    auto* abrt = child<LedWidget>("ABRTLed");
    auto* st = child<QLabel>("StRegL");
    auto* er = child<QLabel>("ErRegL");
    ASSERT_TRUE(err && abrt && st && er);
    EXPECT_TRUE(QTest::qWaitFor([&] { return er->text() == "04"; }, 2000));
    EXPECT_EQ(st->text(), "51");
    EXPECT_EQ(err->shapeColor(), QColor(255, 0, 0));
    EXPECT_EQ(abrt->captionColor(), QColor(255, 0, 0));
    EXPECT_EQ(child<LedWidget>("DRDYLed")->shapeColor(), QColor(0, 0, 255));
    EXPECT_EQ(child<LedWidget>("UNCLed")->captionColor(), QColor(128, 128, 128));

    // API mode: no poll, the panel takes no clicks and the registers hide.
    a().ctx.ntFound = true;
    a().fm.APIRg.itemIndex = 0;
    APIRgClick(a());
    gui->fm.sync();
    EXPECT_FALSE(timer->isActive());
    EXPECT_FALSE(child<QWidget>("IndPanel")->isEnabled());
}

TEST_F(RegisterLedsUi, APanelClickShowsTheMonitorOnTopAndSemiTransparent) {
    gui->fm.show();
    auto* panel = child<QWidget>("IndPanel");
    ASSERT_NE(panel, nullptr);
    QTest::mouseClick(panel, Qt::LeftButton);
    EXPECT_TRUE(gui->ifm.isVisible());
    EXPECT_TRUE(gui->ifm.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_NEAR(gui->ifm.windowOpacity(), 225 / 255.0, 0.01);
    EXPECT_EQ(gui->ifm.height(), 92);
    EXPECT_TRUE(QTest::qWaitFor([&] { return gui->ifm.regEdit(6)->text() == "50"; }, 2000));

    gui->ifm.transpTrk()->setValue(160);
    QTest::mouseClick(panel, Qt::LeftButton);
    EXPECT_FALSE(gui->ifm.isVisible());
    QTest::mouseClick(panel, Qt::LeftButton);
    EXPECT_TRUE(gui->ifm.isVisible());
    EXPECT_NEAR(gui->ifm.windowOpacity(), 160 / 255.0, 0.01);
    // Its own close button hides it as the panel does.
    gui->ifm.close();
    EXPECT_FALSE(a().ifm.shown);
}

}  // namespace
}  // namespace tsn::ui
