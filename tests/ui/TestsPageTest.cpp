// The " Tests " page on a lab drive, offscreen: scans started from the page,
// the block map, the speed graph, the pad and the keys.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QElapsedTimer>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <algorithm>
#include <functional>
#include <regex>

#include "lab/DriveProfile.h"
#include "lab/Lab.h"
#include "lab/LabCatalog.h"
#include "surface/ScanControl.h"
#include "ui/BlockMapWidget.h"
#include "ui/DirectionBitmaps.h"
#include "ui/GuiFixture.h"
#include "ui/JumpPadWidget.h"
#include "ui/SpeedGraphWidget.h"

namespace tsn::ui {
namespace {

QColor ToColor(Rgb c) { return QColor((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF); }

// Processes events until cond holds; generous, for a busy machine.
// An instant drive with a few bad and one slow sector; with 256-sector
// blocks they fall into blocks 78, 195 (two sectors), 273 (slow) and 351.
constexpr int64_t kSlowLba = 70000;
constexpr double kSlowMs = 300;
lab::DriveProfile ScanProfile(int64_t sectors = 100000) {
    lab::DriveProfile p = QuickLabProfile();
    p.sectors = sectors;
    p.defects = {{lab::DefectKind::unc, 20000, 20000, 0},
                 {lab::DefectKind::unc, 50001, 50002, 0},
                 {lab::DefectKind::slow, kSlowLba, kSlowLba, kSlowMs},
                 {lab::DefectKind::idnf, 90000, 90000, 0}};
    return p;
}

class TestsPageTest : public GuiFixture {
public:
    void start(const lab::DriveProfile& profile) {
        GuiFixture::start(LabPlatform(profile));
        showActive();
    }

    ScanControl& scan() { return gui->fm.scanControl(); }
    BlockMapWidget* map() { return gui->fm.blockMap(); }
    QPushButton* startBtn() { return child<QPushButton>("ScanStartBtn"); }
    QString text(const char* label) { return child<QLabel>(label)->text(); }

    // The whole drive from the page: passport, "0", "MAX", then "Start".
    void startWholeDrive() {
        child<QTabWidget>("GrayPanel")->setCurrentIndex(2);
        QTest::mouseClick(child<QPushButton>("PASSBtn"), Qt::LeftButton);
        QTest::mouseClick(child<QPushButton>("Button3"), Qt::LeftButton);
        QTest::mouseClick(child<QPushButton>("MaxLbaButton"), Qt::LeftButton);
        ASSERT_EQ(child<QLineEdit>("EndLbaEdit")->text().toLongLong(), a().id.maxLba);
        QTest::mouseClick(startBtn(), Qt::LeftButton);
        ASSERT_EQ(startBtn()->text(), "Stop");
    }
    bool waitScanEnd() {
        return WaitFor([this] { return !scan().running() && startBtn()->text() == "Start"; });
    }
    // A mouse move over the map's viewport, as the pointer gives it.
    void hover(const QPoint& at) {
        QWidget* vp = map()->viewport();
        QMouseEvent e(QEvent::MouseMove, at, vp->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(vp, &e);
    }
    QPoint cellCentre(size_t block) {
        const int cols = a().fm.Grid.columns;
        return map()->cellRect(int(block % size_t(cols)), int(block / size_t(cols))).center();
    }
};

TEST_F(TestsPageTest, ScanFromThePageCountsMarksAndPaintsTheBlocks) {
    start(ScanProfile());
    startWholeDrive();
    ASSERT_TRUE(waitScanEnd());

    const auto& cells = a().fm.Grid.cells;
    ASSERT_GT(cells.size(), 351u);
    EXPECT_EQ(cells[78], 'x');
    EXPECT_EQ(cells[195], 'x');
    EXPECT_EQ(cells[351], 'S');
    // The slow block is a good one; its class is what the clock counted (a
    // tick-counting timer may count less on a busy machine).
    EXPECT_TRUE(cells[273] >= '1' && cells[273] <= '6') << cells[273];

    // Counters: three bad blocks, every other block in the class of its cell.
    EXPECT_EQ(text("ErLab"), "3");
    for (char c = '1'; c <= '6'; ++c) {
        const std::string label = std::string("Tim") + c + "Lab";
        EXPECT_EQ(text(label.c_str()).toLong(), std::count(cells.begin(), cells.end(), c)) << label;
    }
    // Classes 5 and 6 are logged as warnings by default, 3 and 4 are not.
    const long warnings = std::count(cells.begin(), cells.end(), '5') + std::count(cells.begin(), cells.end(), '6');
    const std::string results = "***** Scan results: Warnings - " + std::to_string(warnings) + ", errors - 3 *****";
    EXPECT_EQ(std::count_if(a().fm.StringLog.items.begin(), a().fm.StringLog.items.end(),
                            [&](const LogItem& it) { return it.text == results; }),
              1)
        << results;
    EXPECT_EQ(logCount(std::regex("Block 19968 .*")), 1u);  // logged by the block's start

    // "Start" again, in blue; the position where the scan ended.
    EXPECT_EQ(startBtn()->text(), "Start");
    EXPECT_TRUE(startBtn()->isEnabled());
    EXPECT_EQ(startBtn()->palette().color(QPalette::ButtonText), QColor(0, 0, 255));
    EXPECT_EQ(child<QLineEdit>("LbaOut")->text().toStdString(), a().fm.LbaOut.text);
    EXPECT_EQ(text("ScanPercentLed"), " 100");

    // The painted map: every cell in its colour, marks in yellow, gaps and
    // the cells after the last block left white.
    ASSERT_EQ(map()->verticalScrollBar()->value(), 0);  // the few rows fit
    const QImage img = map()->viewport()->grab().toImage();
    for (size_t k : {size_t(0), size_t(78), size_t(195), size_t(273), size_t(351), cells.size() - 1}) {
        SCOPED_TRACE(k);
        const QRect r = map()->cellRect(int(k % 32), int(k / 32));
        EXPECT_EQ(img.pixelColor(r.topLeft() + QPoint(1, 1)), ToColor(MapCellColor(cells[k])));
        EXPECT_EQ(img.pixelColor(r.right() + 1, r.center().y()), QColor(Qt::white));
        bool yellow = false;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) yellow |= img.pixelColor(x, y) == QColor(Qt::yellow);
        EXPECT_EQ(yellow, MapCellShowsText(cells[k]));
    }
    const QRect after = map()->cellRect(int(cells.size() % 32), int(cells.size() / 32));
    if (cells.size() % 32) {
        EXPECT_EQ(img.pixelColor(after.center()), QColor(Qt::white));
    }
}

TEST_F(TestsPageTest, MapHintsMenuAndWidthAfterTheScan) {
    start(ScanProfile());
    startWholeDrive();
    ASSERT_TRUE(waitScanEnd());

    // The cell's LBA range as the hint, at once.
    hover(cellCentre(78));
    EXPECT_EQ(a().fm.Grid.hint, "19968-20223");
    EXPECT_EQ(QToolTip::text(), "19968-20223");
    // Below the last row there is no cell.
    const int rows = a().fm.Grid.rows;
    hover(QPoint(5, rows * BlockMapWidget::kPitchY + 5));
    EXPECT_EQ(a().fm.Grid.hint, "Out of range");

    // The pop-up menu takes the cell last pointed at.
    hover(cellCentre(78));
    QMenu* menu = gui->fm.scanMenu();
    emit menu->aboutToShow();
    QStringList captions;
    for (auto* act : menu->actions())
        if (!act->isSeparator()) captions << act->text();
    EXPECT_EQ(captions, QStringList({"Set 19968 as Start LBA", "Set 20223 as End LBA", "Cancel", "Save map...",
                                     "Open map...", "Compare maps...", "Save picture (PNG)..."}));
    menu->actions()[1]->trigger();
    EXPECT_EQ(child<QLineEdit>("EndLbaEdit")->text(), "20223");
    menu->actions()[0]->trigger();
    EXPECT_EQ(child<QLineEdit>("StartLbaEdit")->text(), "19968");

    // A double click widens the panel and the map reflows to 51 columns.
    auto* panel = child<QFrame>("GridPanel");
    QTest::mouseDClick(map()->viewport(), Qt::LeftButton, {}, cellCentre(3));
    EXPECT_EQ(panel->width(), 594);
    EXPECT_EQ(a().fm.Grid.columns, 51);
    hover(map()->cellRect(40, 1).center());
    EXPECT_EQ(a().fm.Grid.hint, std::to_string(91 * 256) + "-" + std::to_string(92 * 256 - 1));
    QTest::mouseDClick(map()->viewport(), Qt::LeftButton, {}, cellCentre(3));
    EXPECT_EQ(panel->width(), 377);
    EXPECT_EQ(a().fm.Grid.columns, 32);
}

TEST_F(TestsPageTest, GridBoxSwitchesBetweenMapAndSpeedGraph) {
    start(ScanProfile());
    startWholeDrive();
    ASSERT_TRUE(waitScanEnd());
    auto* graph = gui->fm.speedGraph();
    auto* scale = child<QSpinBox>("GfMasEdit");
    EXPECT_TRUE(map()->isVisible());
    EXPECT_FALSE(graph->isVisible());
    EXPECT_FALSE(scale->isVisible());

    QTest::mouseClick(child<QCheckBox>("DisGridChk"), Qt::LeftButton);
    EXPECT_FALSE(map()->isVisible());
    EXPECT_TRUE(graph->isVisible());
    EXPECT_TRUE(scale->isVisible());
    EXPECT_EQ(graph->size(), QSize(377, 373));
    // The scan drew its line and its error marks over the black, dotted image.
    const QImage img = graph->image();
    int lime = 0, red = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            lime += img.pixelColor(x, y) == QColor(0, 255, 0);
            red += img.pixelColor(x, y) == QColor(255, 0, 0);
        }
    EXPECT_GT(lime, 0);
    EXPECT_GT(red, 0);
    EXPECT_EQ(img.pixelColor(0, 0), SpeedGraphWidget::kGridColor);

    // Read-outs under the cross.
    QMouseEvent move(QEvent::MouseMove, QPointF(100, 186), graph->mapToGlobal(QPointF(100, 186)),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(graph, &move);
    EXPECT_TRUE(WaitFor([&] { return text("YCoord").endsWith(" MB/s"); }, 5000)) << text("YCoord").toStdString();
    EXPECT_TRUE(text("XCoord").endsWith(" MB"));

    QTest::mouseClick(child<QCheckBox>("DisGridChk"), Qt::LeftButton);
    EXPECT_TRUE(map()->isVisible());
    EXPECT_FALSE(graph->isVisible());
    EXPECT_FALSE(scale->isVisible());
}

// Controls that come and go keep their room: no row of the page moves when
// the order, the mode or the view changes.
TEST_F(TestsPageTest, ChoosingOrderModeOrViewMovesNoRow) {
    start(ScanProfile());
    child<QTabWidget>("GrayPanel")->setCurrentIndex(2);
    const char* watched[] = {
        "ScanRWGrp",     "ScRemapGroup", "ScDftChk",  "DftMeter",     "DisGridChk",
        "CountersPanel", "LbaOut",       "ScTimeLed", "AutoRepQnChk", "Qn"};
    auto where = [&] {
        QCoreApplication::processEvents();
        std::vector<QRect> out;
        for (const char* name : watched) {
            auto* w = child<QWidget>(name);
            out.emplace_back(w->mapTo(&gui->fm, QPoint(0, 0)), w->size());
        }
        return out;
    };
    const auto before = where();
    struct Step {
        const char* what;
        std::function<void()> act;
        const char* appears;  // a control the step shows
    };
    const Step steps[] = {
        {"random order", [&] { QTest::mouseClick(child<QLabel>("ImgRND"), Qt::LeftButton); },
         "TrackBar"},
        {"forward again", [&] { QTest::mouseClick(child<QLabel>("ImgFWD"), Qt::LeftButton); },
         "ScanPercentLed"},
        {"write mode", [&] { child<QRadioButton>("ScanRWGrp2")->click(); }, nullptr},
        {"speed graph", [&] { QTest::mouseClick(child<QCheckBox>("DisGridChk"), Qt::LeftButton); },
         "GfMasEdit"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        if (s.appears) {
            EXPECT_TRUE(child<QWidget>(s.appears)->isVisible());
        }
        EXPECT_EQ(where(), before);
    }
}

TEST_F(TestsPageTest, PausedScanBlinksAndThePadKeysJumpIt) {
    start(ScanProfile(4'000'000));
    startWholeDrive();
    auto* pad = gui->fm.jumpPad();
    EXPECT_TRUE(pad->hasFocus());  // the arrow keys drive the pad during the scan

    QTest::mouseClick(child<QPushButton>("PauseBtn"), Qt::LeftButton);
    EXPECT_EQ(child<QPushButton>("PauseBtn")->text(), "Continue");
    auto* led = child<QFrame>("PauseLed");
    EXPECT_TRUE(WaitFor([&] { return led->palette().color(QPalette::Window) == QColor(0, 0, 255); }, 10000));

    // The right arrow is a coarse jump; from a pause it resumes the scan.
    QTest::keyClick(pad, Qt::Key_Right);
    EXPECT_EQ(child<QPushButton>("PauseBtn")->text(), "Pause");

    // A held pad button repeats through BtnTimer while the scan runs.
    auto* timer = gui->fm.findChild<QTimer*>("BtnTimer");
    ASSERT_NE(timer, nullptr);
    QTest::mousePress(pad->button(JumpPadWidget::Up), Qt::LeftButton);
    EXPECT_TRUE(timer->isActive());
    EXPECT_TRUE(pad->hasFocus());
    QTest::mouseRelease(pad->button(JumpPadWidget::Up), Qt::LeftButton);
    EXPECT_FALSE(timer->isActive());

    ASSERT_TRUE(WaitFor([this] {
        const auto& c = a().fm.Grid.cells;
        return std::find(c.begin(), c.end(), '>') != c.end() || !scan().running();
    }));
    const auto& c = a().fm.Grid.cells;
    EXPECT_NE(std::find(c.begin(), c.end(), '>'), c.end());
    QTest::mouseClick(startBtn(), Qt::LeftButton);  // Stop
    ASSERT_TRUE(waitScanEnd());
}

TEST_F(TestsPageTest, F4StartsFromAnyPageAndStopsARunningScan) {
    start(ScanProfile(4'000'000));
    auto* pages = child<QTabWidget>("GrayPanel");
    ASSERT_EQ(pages->currentIndex(), 0);
    QTest::keyClick(&gui->fm, Qt::Key_F4);
    EXPECT_EQ(pages->currentIndex(), 2);
    EXPECT_EQ(startBtn()->text(), "Stop");
    EXPECT_EQ(startBtn()->palette().color(QPalette::ButtonText), QColor(255, 0, 0));
    pages->setCurrentIndex(4);
    QTest::keyClick(&gui->fm, Qt::Key_F4);
    EXPECT_EQ(pages->currentIndex(), 2);
    ASSERT_TRUE(waitScanEnd());
    EXPECT_EQ(logCount(std::regex("Command interrupted by user!")), 1u);
    EXPECT_EQ(logCount(std::regex(R"(\*\*\*\*\* Scan results: .*)")), 1u);
}

// The action group and its boxes from the page: Erase presets its time-out
// and turns red, a write scan takes the group away, and a scan with Erase
// marks the erased blocks on the map. "HD power off" is offered.
TEST_F(TestsPageTest, DefectActionsFromThePage) {
    start(ScanProfile());
    auto* erase = child<QRadioButton>("ScRemapGroup2");
    ASSERT_TRUE(erase->isEnabled());
    QTest::mouseClick(erase, Qt::LeftButton);
    EXPECT_EQ(a().fm.ScRemapGroup.itemIndex, 2);
    EXPECT_EQ(child<QComboBox>("ScanTimeEdit")->currentText(), "200");
    EXPECT_TRUE(child<QGroupBox>("ScRemapGroup")->styleSheet().contains("ff0000"));
    EXPECT_FALSE(child<QCheckBox>("ScDftChk")->isHidden());
    EXPECT_TRUE(child<QCheckBox>("DDDChk")->isHidden());

    QTest::mouseClick(child<QRadioButton>("ScanRWGrp2"), Qt::LeftButton);
    EXPECT_FALSE(child<QGroupBox>("ScRemapGroup")->isEnabled());
    EXPECT_EQ(a().fm.ScRemapGroup.itemIndex, 0);
    EXPECT_TRUE(child<QCheckBox>("EnLwChk")->isEnabled());
    EXPECT_TRUE(child<QCheckBox>("ScDftChk")->isHidden());
    QTest::mouseClick(child<QRadioButton>("ScanRWGrp0"), Qt::LeftButton);
    EXPECT_TRUE(child<QGroupBox>("ScRemapGroup")->isEnabled());
    QTest::mouseClick(erase, Qt::LeftButton);

    startWholeDrive();
    ASSERT_TRUE(waitScanEnd());
    const auto& cells = a().fm.Grid.cells;
    // Blocks 78 and 195 (unreadable) and 273 (slower than 200 ms) erased;
    // block 351 (sector ID not found) cannot be.
    EXPECT_EQ(std::count(cells.begin(), cells.end(), 'W'), 3);
    EXPECT_EQ(std::count(cells.begin(), cells.end(), 'x'), 1);
    EXPECT_EQ(a().fm.DftMeter.position, 0);

    auto* end = child<QComboBox>("EndScanVarBox");
    auto* items = qobject_cast<QStandardItemModel*>(end->model());
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(end->itemText(3), "HD power off");
    EXPECT_TRUE(items->item(3)->isEnabled());
}

TEST_F(TestsPageTest, TimerTypeOnTheSetupPage) {
    start(ScanProfile());
    auto* tsc = child<QRadioButton>("RTChk0");
    auto* mm = child<QRadioButton>("RTChk1");
    EXPECT_EQ(tsc->text(), "RDTSC  (Universal, precision)");
    EXPECT_TRUE(mm->isChecked());
    EXPECT_FALSE(scan().state().useTscTimer);
    child<QTabWidget>("GrayPanel")->setCurrentIndex(4);
    QTest::mouseClick(tsc, Qt::LeftButton);
    EXPECT_EQ(a().fm.RTChk.itemIndex, 0);
    EXPECT_TRUE(scan().state().useTscTimer);
    EXPECT_FALSE(mm->isChecked());
}

// ---------------------------------------------------------------- widgets

TEST(SpeedGraphWidgetTest, DrawsNewLinesAndStartsOverOnANewBackground) {
    TestQApp();
    SpeedGraph g;
    SpeedGraphWidget w(g);
    const QColor lime(0, 255, 0), red(255, 0, 0);
    g.segments.push_back({10, 100, 20, 100, kLime});
    ++g.revision;
    w.refresh();
    EXPECT_EQ(w.image().pixelColor(15, 100), lime);
    g.segments.push_back({20, 100, 20, 368, kRed});
    ++g.revision;
    w.refresh();
    EXPECT_EQ(w.image().pixelColor(15, 100), lime);
    EXPECT_EQ(w.image().pixelColor(20, 200), red);

    // A redraw clears the lines and draws them again (here fewer and elsewhere).
    g.segments = {{0, 50, 30, 50, kLime}};
    ++g.revision;
    w.refresh();
    EXPECT_EQ(w.image().pixelColor(15, 50), lime);
    EXPECT_NE(w.image().pixelColor(15, 100), lime);
    EXPECT_NE(w.image().pixelColor(20, 200), red);
    // The same count again, but another first line: a redraw too.
    g.segments = {{0, 60, 30, 60, kLime}};
    ++g.revision;
    w.refresh();
    EXPECT_EQ(w.image().pixelColor(15, 60), lime);
    EXPECT_NE(w.image().pixelColor(15, 50), lime);
}

TEST(BlockMapWidgetTest, BigMapKeepsTheNewestRowInViewAndPaintsIt) {
    TestQApp();
    BlockMap m;
    m.columns = 32;
    // Four million blocks: nothing per cell but the model's byte.
    m.cells.assign(4'000'000, '1');
    m.cells.back() = 'x';
    m.rows = int(m.cells.size() / 32) + 1;
    m.currentRow = m.rows - 1;
    ++m.revision;
    BlockMapWidget w(m);
    w.resize(377, 373);
    w.show();
    w.refresh();
    auto* sb = w.verticalScrollBar();
    EXPECT_EQ(sb->value(), sb->maximum());
    const size_t last = m.cells.size() - 1;
    const QRect r = w.cellRect(int(last % 32), int(last / 32));
    ASSERT_TRUE(w.viewport()->rect().contains(r));
    const QImage img = w.viewport()->grab().toImage();
    EXPECT_EQ(img.pixelColor(r.topLeft() + QPoint(1, 1)), QColor(0, 0, 255));
    EXPECT_EQ(img.pixelColor(w.cellRect(0, int(last / 32)).topLeft() + QPoint(1, 1)), QColor(229, 229, 229));
    EXPECT_EQ(w.cellAt(r.center()), QPoint(int(last % 32), int(last / 32)));
    EXPECT_EQ(w.cellAt(QPoint(32 * BlockMapWidget::kPitchX + 1, 5)).x(), -1);

    // A new map starts at the top again.
    m.cells.assign(5, '2');
    m.rows = 1;
    m.currentRow = 0;
    ++m.revision;
    w.refresh();
    EXPECT_EQ(sb->value(), 0);
}

TEST(DirectionBitmapsTest, OnAndOffBitmapsOfEachDirection) {
    TestQApp();
    for (const char* d : {"FWD", "REV", "RND", "BTF"}) {
        const QImage on = DirectionBitmap(std::string(d) + "_ON").toImage();
        const QImage off = DirectionBitmap(std::string(d) + "_OFF").toImage();
        EXPECT_EQ(on.size(), QSize(26, 21)) << d;
        EXPECT_EQ(off.size(), QSize(26, 21)) << d;
        EXPECT_NE(on, off) << d;
    }
    EXPECT_NE(DirectionBitmap("FWD_ON").toImage(), DirectionBitmap("REV_ON").toImage());
    EXPECT_TRUE(DirectionBitmap("UP_ON").isNull());
}

}  // namespace
}  // namespace tsn::ui
