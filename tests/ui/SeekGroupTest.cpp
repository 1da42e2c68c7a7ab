// The Standard page's group " Seek, Acoustic management && BAD'er " on the
// lab: its controls, a seek test run from it, the access-time histogram and
// the acoustic management's slider and buttons.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <functional>
#include <string>

#include "lab/DriveProfile.h"
#include "lab/Lab.h"
#include "surface/SeekControl.h"
#include "ui/GuiFixture.h"
#include "ui/HistogramWidget.h"

namespace tsn::ui {
namespace {

class SeekGroupTest : public GuiFixture {
public:
    void SetUp() override {
        GuiFixture::SetUp();
        start(LabPlatform(QuickLabProfile()));
        showActive();
    }
    SeekControl& seek() { return gui->fm.seekControl(); }
    QPushButton* seekBtn() { return child<QPushButton>("SeekBtn"); }
    QString text(const char* label) { return child<QLabel>(label)->text(); }
    void click(const char* button) { QTest::mouseClick(child<QPushButton>(button), Qt::LeftButton); }
    // Passport, then the whole drive with Verify.
    void prepareWholeDrive() {
        click("PASSBtn");
        click("Button4");
        child<QRadioButton>("SeekModeGrp1")->click();
        ASSERT_EQ(a().fm.SeekModeGrp.itemIndex, 1);
    }
    bool waitSeekEnd() {
        return WaitFor([this] { return !seek().running() && seekBtn()->text() == "Seek"; });
    }
    // The histogram as painted has bars.
    bool paintsBars() {
        const QImage img = gui->fm.seekHistogram()->grab().toImage();
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (img.pixelColor(x, y) == HistogramWidget::kBarColor) return true;
        return false;
    }
    int aamLevel() { return gui->platform.lab->drive().identify().word(94) & 0xFF; }
};

TEST_F(SeekGroupTest, GroupHoldsItsControlsAndTheRangeButtonsFillTheEdits) {
    auto* group = child<QGroupBox>("SeekGrp");
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->title(), " Seek, Acoustic management && BAD'er ");
    EXPECT_TRUE(child<QWidget>("StandardSheet")->isAncestorOf(group));
    for (const char* name :
         {"SeekStartLbaEdit", "SeekEndLbaEdit", "Button2", "Button4", "SeekModeGrp", "Label67",
          "SeekTioLabel", "SeekTioEdit", "SeekLbaOut", "SeekCntOut", "SeekTimeLed", "TermoCtrlBox",
          "SeekGrpTmprtLed", "SeekBtn", "AAMLed", "AAMTrack", "AAMMinBtn", "AAMOffBtn", "SeekHistogram"}) {
        auto* w = child<QWidget>(name);
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(group->isAncestorOf(w)) << name;
        EXPECT_TRUE(w->isVisible()) << name;
    }
    EXPECT_EQ(text("Label67"), "Bad!");
    EXPECT_EQ(child<QPushButton>("Button4")->toolTip(), "Reset End LBA to maximum");
    EXPECT_EQ(seekBtn()->text(), "Seek");
    EXPECT_EQ(seekBtn()->palette().color(QPalette::ButtonText), QColor(0, 0, 255));
    EXPECT_EQ(text("SeekGrpTmprtLed"), "n/a");
    auto* track = child<QSlider>("AAMTrack");
    EXPECT_EQ(track->minimum(), 128);
    EXPECT_EQ(track->maximum(), 254);
    EXPECT_EQ(track->tickInterval(), 7);
    EXPECT_FALSE(track->isEnabled());  // until a passport says the drive has AAM

    // The limit: 250 ms, PageUp a step of 25.
    auto* limit = child<QSpinBox>("SeekTioEdit");
    EXPECT_EQ(limit->value(), 250);
    EXPECT_EQ(limit->minimum(), 1);
    EXPECT_EQ(limit->maximum(), 100000);
    limit->setFocus();
    QTest::keyClick(limit, Qt::Key_PageUp);
    EXPECT_EQ(a().fm.SeekTioEdit.value, 275);

    // "M": the drive's last LBA, then the focus on Seek; "0" the start.
    click("PASSBtn");
    ASSERT_GT(a().id.maxLba, 1);
    click("Button4");
    EXPECT_EQ(child<QLineEdit>("SeekEndLbaEdit")->text().toLongLong(), a().id.maxLba);
    EXPECT_TRUE(seekBtn()->hasFocus());
    auto* startEdit = child<QLineEdit>("SeekStartLbaEdit");
    startEdit->setFocus();
    startEdit->selectAll();
    QTest::keyClicks(startEdit, "777");
    EXPECT_EQ(a().fm.SeekStartLbaEdit.text, "777");
    click("Button2");
    EXPECT_EQ(startEdit->text(), "0");

    // "Bad!" stands for the fourth item: a click on it chooses it, in red.
    QTest::mouseClick(child<QLabel>("Label67"), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([this] { return a().fm.SeekModeGrp.itemIndex == 3; }, 5000));
    EXPECT_EQ(a().fm.SeekModeGrp.highlight, kRed);
    child<QRadioButton>("SeekModeGrp1")->click();
    EXPECT_EQ(a().fm.SeekModeGrp.highlight, kNavy);
}

// F5 from another page starts the test on the Standard page; the read-outs
// follow the worker; Stop ends it and the histogram shows its access times.
TEST_F(SeekGroupTest, F5StartsStopEndsAndTheHistogramShows) {
    prepareWholeDrive();
    EXPECT_EQ(gui->fm.seekHistogram()->placeholder(), "No test yet");
    EXPECT_FALSE(paintsBars());
    child<QTabWidget>("GrayPanel")->setCurrentIndex(2);
    QTest::keyClick(&gui->fm, Qt::Key_F5);
    EXPECT_EQ(child<QTabWidget>("GrayPanel")->currentIndex(), 0);
    ASSERT_TRUE(seek().running());
    EXPECT_EQ(seekBtn()->text(), "Stop");
    EXPECT_EQ(seekBtn()->palette().color(QPalette::ButtonText), QColor(255, 0, 0));
    EXPECT_FALSE(child<QRadioButton>("SeekModeGrp3")->isEnabled());
    EXPECT_EQ(logCount("Starting seek test: 0..." + std::to_string(a().id.maxLba) +
                       " LBA, verify, Timeout = 250ms"),
              1u);

    // The counter moves while the test runs (the display timer).
    ASSERT_TRUE(WaitFor([this] { return text("SeekCntOut").trimmed().toLongLong() > 0; }));
    EXPECT_EQ(gui->fm.seekHistogram()->placeholder(), "Test running...");
    QTest::mouseClick(seekBtn(), Qt::LeftButton);
    ASSERT_TRUE(waitSeekEnd());

    EXPECT_EQ(seekBtn()->palette().color(QPalette::ButtonText), QColor(0, 0, 255));
    EXPECT_TRUE(child<QRadioButton>("SeekModeGrp3")->isEnabled());
    const long seeks = text("SeekCntOut").trimmed().toLong();
    EXPECT_GT(seeks, 0);
    EXPECT_EQ(uint64_t(seeks), seek().lastEnd().histogram.count());
    auto* hist = gui->fm.seekHistogram();
    EXPECT_TRUE(hist->isVisible());
    EXPECT_TRUE(hist->hasBars());
    EXPECT_TRUE(paintsBars());
    // Shown with the spaces inside each figure kept from breaking.
    EXPECT_EQ(text("SeekHistSummary").replace(QChar(0xA0), ' ').toStdString(),
              std::to_string(seeks) + " seeks: " + AccessSummaryText(seek().lastEnd().histogram));
}

// A bounded run ends by itself; the next start clears the old histogram.
TEST_F(SeekGroupTest, BoundedRunEndsWithItsCountAndASecondStartClearsTheHistogram) {
    prepareWholeDrive();
    seek().state().seekLimit = 100;
    click("SeekBtn");
    ASSERT_TRUE(waitSeekEnd());
    EXPECT_EQ(text("SeekCntOut"), " 100");
    EXPECT_EQ(text("SeekTimeLed"), QString::fromStdString(seek().lastEnd().averageText + " ms"));
    EXPECT_TRUE(text("SeekHistSummary").replace(QChar(0xA0), ' ').startsWith("100 seeks: min "));
    EXPECT_TRUE(paintsBars());

    seek().state().seekLimit = 0;
    click("SeekBtn");
    ASSERT_TRUE(seek().running());
    EXPECT_FALSE(paintsBars());
    EXPECT_EQ(text("SeekHistSummary"), "");
    click("SeekBtn");
    ASSERT_TRUE(waitSeekEnd());
}

// "MIN" and "OFF" set the drive and move the slider to 128, whose text then
// follows the drive's value; the focus goes to the slider.
TEST_F(SeekGroupTest, AamButtonsAndTheSliderAt128) {
    click("PASSBtn");
    auto* track = child<QSlider>("AAMTrack");
    ASSERT_TRUE(track->isEnabled());
    EXPECT_EQ(text("AAMLed"), "MAX");
    struct Case {
        const char* button;
        const char* line;
        const char* led;  // at 128, by the drive's new value
        int level;        // IDENTIFY word 94's low byte
    };
    for (const Case& c : {Case{"AAMOffBtn", "AAM OFF command", "OFF", 0},
                          Case{"AAMMinBtn", "AAM minimum set (val=128)", "MIN", 128}}) {
        SCOPED_TRACE(c.button);
        click(c.button);
        EXPECT_EQ(logCount(c.line), 1u);
        EXPECT_EQ(aamLevel(), c.level);
        EXPECT_EQ(track->value(), 128);
        EXPECT_TRUE(track->hasFocus());
        // The user moves the slider away and back: no command until it is let go.
        const size_t lines = a().fm.StringLog.items.size();
        QTest::keyPress(track, Qt::Key_Right);
        EXPECT_EQ(text("AAMLed"), "129");
        QTest::keyPress(track, Qt::Key_Left);
        EXPECT_EQ(text("AAMLed"), c.led);
        EXPECT_EQ(a().fm.StringLog.items.size(), lines);
    }
    // Letting go of the key sends the level the slider shows.
    QTest::keyRelease(track, Qt::Key_Left);
    ASSERT_TRUE(WaitFor([this] { return logCount("Adjusting AAM, set value=128") == 1; }, 5000));
    EXPECT_EQ(aamLevel(), 128);
}

// A position set by the program moves the handle and calls nothing; the
// mouse's release sends what the handle shows.
TEST_F(SeekGroupTest, SliderSyncCallsNothingAndTheMouseReleaseSends) {
    click("PASSBtn");
    auto* track = child<QSlider>("AAMTrack");
    const size_t lines = a().fm.StringLog.items.size();
    a().fm.AAMTrack.position = 200;
    gui->fm.sync();
    EXPECT_EQ(track->value(), 200);
    EXPECT_EQ(text("AAMLed"), "MAX");
    QTest::qWait(20);
    EXPECT_EQ(a().fm.StringLog.items.size(), lines);
    EXPECT_EQ(aamLevel(), 254);

    // A click on the groove left of the handle: a page down, then the level goes.
    QStyleOptionSlider opt;
    opt.initFrom(track);
    opt.orientation = Qt::Horizontal;
    opt.state |= QStyle::State_Horizontal;
    opt.minimum = track->minimum();
    opt.maximum = track->maximum();
    opt.sliderPosition = opt.sliderValue = track->value();
    opt.tickPosition = track->tickPosition();
    opt.tickInterval = track->tickInterval();
    const QRect handle = track->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, track);
    QTest::mouseClick(track, Qt::LeftButton, {}, QPoint(handle.left() - 12, handle.center().y()));
    const int shown = track->value();
    ASSERT_LT(shown, 200);
    const std::string line = "Adjusting AAM, set value=" + std::to_string(shown);
    ASSERT_TRUE(WaitFor([&] { return logCount(line) == 1; }, 5000));
    EXPECT_EQ(aamLevel(), shown);
    EXPECT_EQ(text("AAMLed"), QString::number(shown));
}

TEST(HistogramAxis, RangeAndTicks) {
    struct Case {
        uint64_t first, last;
        QStringList ticks;
    };
    const Case cases[] = {
        // A test's usual spread: the finer steps, as two decades give too few.
        {6950, 21000, {"7 ms", "10 ms", "15 ms", "20 ms"}},
        // Wide: decades only.
        {200, 2000000, {"1 ms", "10 ms", "100 ms", "1 s"}},
        // One bin: widened to a factor of three around it.
        {8000, 8500, {"5 ms", "7 ms", "10 ms", "15 ms"}},
        // Below a microsecond there is no time to take the log of.
        {0, 5, {"1 us", "2 us", "5 us"}},
    };
    for (const auto& c : cases) {
        const auto [lo, hi] = HistogramWidget::AxisRange(c.first, c.last);
        SCOPED_TRACE(std::to_string(c.first) + ".." + std::to_string(c.last) + " -> " + std::to_string(lo) +
                     ".." + std::to_string(hi));
        EXPECT_LE(lo, std::max<uint64_t>(c.first, 1));
        EXPECT_GE(hi, c.last);
        QStringList got;
        for (uint64_t t : HistogramWidget::AxisTicks(lo, hi)) got << HistogramWidget::TickText(t);
        EXPECT_EQ(got, c.ticks);
    }
}

}  // namespace
}  // namespace tsn::ui
