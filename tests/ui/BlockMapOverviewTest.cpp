// The block map's whole-drive overview: every block at once, scaled to the
// map's area, with the bad ones visible however far up their rows are, and
// the LBA under the mouse kept in the map's foot.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "surface/ScanControl.h"
#include "surface/ScanDisplay.h"
#include "ui/BlockMapWidget.h"
#include "ui/GuiFixture.h"

namespace tsn::ui {
namespace {

constexpr QRgb kErrorBlue = 0xFF0000FF;

int CountPixels(const QImage& img, QRgb color) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) n += (img.pixel(x, y) | 0xFF000000u) == color;
    return n;
}

void Hover(QWidget* vp, const QPoint& at) {
    QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(vp->mapToGlobal(at)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &move);
}

class BlockMapOverviewTest : public GuiFixture {};

// A full scan of a drive with three bad blocks far up the map: the rows in
// view after it show none of them; the overview shows all three, names the
// LBA under the mouse without any hint setting, and a click shows its rows.
TEST_F(BlockMapOverviewTest, WholeDriveShowsTheBadBlocksAfterAFullScan) {
    lab::DriveProfile p = QuickLabProfile();
    p.sectors = 1'000'000;
    p.defects = {{lab::DefectKind::unc, 20000, 20000, 0},
                 {lab::DefectKind::unc, 50001, 50002, 0},
                 {lab::DefectKind::idnf, 90000, 90000, 0}};
    start(LabPlatform(p));
    showActive();
    a().fm.HintChk.checked = false;
    ScanControl& scan = gui->fm.scanControl();
    child<QTabWidget>("GrayPanel")->setCurrentIndex(2);
    QTest::mouseClick(child<QPushButton>("PASSBtn"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>("Button3"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>("MaxLbaButton"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>("ScanStartBtn"), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] {
        return !scan.running() && child<QPushButton>("ScanStartBtn")->text() == "Start";
    }));
    QApplication::processEvents();

    BlockMapWidget* map = gui->fm.blockMap();
    QWidget* vp = map->viewport();
    const auto& g = a().fm.Grid;
    std::vector<int64_t> bad;
    for (size_t k = 0; k < g.cells.size(); ++k)
        if (MapCellShowsText(g.cells[k])) bad.push_back(int64_t(k));
    ASSERT_EQ(bad, (std::vector<int64_t>{78, 195, 351}));

    // The rows in view: the last ones, no bad block among them.
    EXPECT_EQ(CountPixels(vp->grab().toImage(), kErrorBlue), 0);

    auto* whole = child<QToolButton>("MapWholeBtn");
    ASSERT_TRUE(whole->isVisible());
    whole->click();
    ASSERT_TRUE(map->overview());
    const QImage shot = vp->grab().toImage();
    const BlockMapWidget::OverviewLayout l = map->overviewLayout();
    ASSERT_EQ(l.per, 1);
    ASSERT_GE(l.unit, 2);
    // Every block fits the area.
    EXPECT_LE((int64_t(g.cells.size()) + l.cols - 1) / l.cols * l.unit, vp->height());
    // Each bad block a square of its own, or a 5 x 5 mark where squares are smaller.
    const int side = std::max(l.unit, 5);
    EXPECT_EQ(CountPixels(shot, kErrorBlue), 3 * side * side);
    auto centre = [&](int64_t k) {
        return QPoint(int(k % l.cols) * l.unit + l.unit / 2, int(k / l.cols) * l.unit + l.unit / 2);
    };
    for (int64_t k : bad) EXPECT_EQ(shot.pixel(centre(k)) | 0xFF000000u, kErrorBlue) << k;
    if (const char* shots = std::getenv("TESSARON_SHOTS_DIR")) {
        Hover(vp, centre(195));
        gui->fm.grab().save(QString::fromUtf8(shots) + "/whole-drive-map.png");
    }

    // The LBA under the mouse stays in the foot, hints off.
    auto* lba = child<QLabel>("MapLbaLabel");
    Hover(vp, centre(195));
    EXPECT_EQ(lba->text().toStdString(), "49920-50175");
    ASSERT_TRUE(lba->isVisible());

    // A click shows the rows of that block.
    QTest::mouseClick(vp, Qt::LeftButton, Qt::NoModifier, centre(195));
    EXPECT_FALSE(map->overview());
    EXPECT_FALSE(whole->isChecked());
    const QRect cell = map->cellRect(int(195 % g.columns), int(195 / g.columns));
    EXPECT_TRUE(vp->rect().contains(cell)) << cell.y();
    EXPECT_GT(CountPixels(vp->grab().toImage(), kErrorBlue), 0);
}

// A map of more blocks than the area has pixels: a pixel stands for several
// blocks and shows the worst of them; the mouse over it finds that block.
TEST_F(BlockMapOverviewTest, ASpotOfManyBlocksShowsTheWorstOfThem) {
    TestQApp();
    BlockMap m;
    m.columns = 32;
    m.cells.assign(3'000'000, '1');
    const int64_t badAt = 2'345'679;
    m.cells[size_t(badAt)] = 'U';
    m.cells[size_t(badAt - 1)] = '6';
    m.rows = int((m.cells.size() + 31) / 32);
    m.currentRow = m.rows - 1;
    ++m.revision;
    BlockMapWidget w(m);
    w.resize(377, 373);
    w.show();
    w.refresh();
    w.setMouseInput(true);
    w.setOverview(true);
    const auto l = w.overviewLayout();
    ASSERT_GT(l.per, 1);
    ASSERT_EQ(l.unit, 1);
    const QImage shot = w.viewport()->grab().toImage();
    // One bad spot, drawn as a mark of 5 x 5 pixels so that it shows.
    EXPECT_EQ(CountPixels(shot, kErrorBlue), 25);
    const int64_t square = badAt / l.per;
    const QPoint at(int(square % l.cols), int(square / l.cols));
    EXPECT_EQ(shot.pixel(at) | 0xFF000000u, kErrorBlue);
    EXPECT_EQ(CountPixels(shot, 0xFFFF0000), 0) << "the worst block of a spot wins";
    EXPECT_EQ(w.cellAt(at), QPoint(int(badAt % 32), int(badAt / 32)));
    // Beyond the last block: no cell.
    EXPECT_EQ(w.cellAt(QPoint(l.cols - 1, w.viewport()->height() - 1)), QPoint(-1, -1));
}

}  // namespace
}  // namespace tsn::ui
