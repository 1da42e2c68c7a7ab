// Scan maps in the window, offscreen on a lab drive: where the window's
// scans keep their maps, and the block map's entries that save, open and
// compare maps and save the pictures.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QCheckBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

#include "app/Settings.h"
#include "shell/IniFile.h"
#include "surface/ScanControl.h"
#include "surface/ScanDisplay.h"
#include "surface/ScanMap.h"
#include "ui/BlockMapWidget.h"
#include "ui/GuiFixture.h"
#include "ui/SpeedGraphWidget.h"

namespace tsn::ui {
namespace {

namespace fs = std::filesystem;

// An instant drive with bad blocks at 78, 195 and 351 (256-sector blocks).
lab::DriveProfile DefectProfile(int64_t sectors = 100000) {
    lab::DriveProfile p = QuickLabProfile();
    p.sectors = sectors;
    p.defects = {{lab::DefectKind::unc, 20000, 20000, 0},
                 {lab::DefectKind::unc, 50001, 50002, 0},
                 {lab::DefectKind::idnf, 90000, 90000, 0}};
    return p;
}

size_t SidecarBlocks(const std::string& path) {
    size_t n = 0;
    bool found = false;
    EXPECT_EQ(ReadSidecar(path, [&](const BlockLine&) { ++n; }, found), "");
    EXPECT_TRUE(found) << path;
    return n;
}

class ScanMapUiTest : public GuiFixture {
public:
    void start(const lab::DriveProfile& profile) {
        GuiFixture::start(LabPlatform(profile));
        showActive();
    }
    ScanControl& scan() { return gui->fm.scanControl(); }
    QMenu* menu() { return gui->fm.scanMenu(); }
    // An entry of the block map's menu as it is when the menu opens.
    QAction* entry(const char* name) {
        emit menu()->aboutToShow();
        auto* act = menu()->findChild<QAction*>(name);
        EXPECT_NE(act, nullptr) << name;
        return act;
    }
    void scanWholeDrive() {
        child<QTabWidget>("GrayPanel")->setCurrentIndex(2);
        QTest::mouseClick(child<QPushButton>("PASSBtn"), Qt::LeftButton);
        QTest::mouseClick(child<QPushButton>("Button3"), Qt::LeftButton);
        QTest::mouseClick(child<QPushButton>("MaxLbaButton"), Qt::LeftButton);
        QTest::mouseClick(child<QPushButton>("ScanStartBtn"), Qt::LeftButton);
        ASSERT_TRUE(WaitFor([this] {
            return !scan().running() && child<QPushButton>("ScanStartBtn")->text() == "Start";
        }));
    }
    // The last scan's map saved through the menu as `name` in the test folder.
    std::string saveMap(const std::string& name) {
        dialogs.saveAnswer = dir.file(name);
        QAction* save = entry("SaveMapAct");
        EXPECT_TRUE(save->isEnabled());
        save->trigger();
        return dir.file(name);
    }
};

TEST_F(ScanMapUiTest, SavedMapAndSidecarOpenWithoutTheDrive) {
    start(DefectProfile());
    // Before any scan the map takes no mouse input, yet its menu opens: a
    // saved map can be opened at any time, there is nothing to save yet.
    QWidget* vp = gui->fm.blockMap()->viewport();
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(20, 20), vp->mapToGlobal(QPoint(20, 20)));
    QApplication::sendEvent(vp, &click);
    ASSERT_TRUE(WaitFor([this] { return menu()->isVisible(); }, 5000));
    EXPECT_FALSE(menu()->actions()[0]->isEnabled()) << "no range before a scan";
    EXPECT_FALSE(menu()->findChild<QAction*>("SaveMapAct")->isEnabled());
    EXPECT_TRUE(menu()->findChild<QAction*>("OpenMapAct")->isEnabled());
    menu()->close();
    const std::string folder = gui->fm.mapFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(scan().mapOptions().path, folder + "/last-scan.map");
    EXPECT_FALSE(scan().mapOptions().automatic);

    scanWholeDrive();
    ASSERT_NE(scan().mapRecorder(), nullptr);
    EXPECT_EQ(scan().mapRecorder()->path(), folder + "/last-scan.map");
    const std::vector<char> scanned = a().fm.Grid.cells;
    ASSERT_GT(scanned.size(), 351u);

    // Typed without an extension: the map gets ".map", its sidecar follows.
    const std::string saved = saveMap("drive") + ".map";
    ScanMap m;
    MapDrive d;
    ASSERT_EQ(LoadMapFile(saved, m, d), "");
    EXPECT_TRUE(d.known);
    EXPECT_EQ(m.countFailed(), 256 * 3);
    EXPECT_EQ(m.count(MapState::untried), 0);
    EXPECT_EQ(SidecarBlocks(SidecarPath(saved)), scanned.size());
    EXPECT_TRUE(logHas(std::regex("Scan map saved to " + saved + " and .*")));
    // Nothing else is left next to it (no temporary file).
    for (const auto& e : fs::directory_iterator(dir.path())) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name == "drive.map" || name == "drive.map.jsonl" || e.is_directory()) << name;
    }

    // Opened over an empty map: the same cells, from the file alone.
    a().fm.Grid.cells.clear();
    dialogs.openAnswer = saved;
    const int messages = dialogs.messages;
    entry("OpenMapAct")->trigger();
    EXPECT_EQ(dialogs.messages, messages);
    EXPECT_EQ(a().fm.Grid.cells.size(), SidecarBlocks(SidecarPath(saved)));
    EXPECT_EQ(a().fm.Grid.cells, scanned);
    EXPECT_FALSE(scan().running());

    // The window's folder goes with the window.
    gui.reset();
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(ScanMapUiTest, DamagedOrMissingMapsAreSaidAndLeaveTheView) {
    start(DefectProfile());
    scanWholeDrive();
    const std::vector<char> scanned = a().fm.Grid.cells;
    const struct {
        const char* name;
        const char* text;  // nullptr: no file
        const char* said;
    } cases[] = {
        {"damaged.map", "# map\n0x0 +\n0x0 0x200 +\n0x200 zz -\n", "is damaged: line 4: "},
        {"empty.map", "", "is damaged: "},
        {"absent.map", nullptr, "Cannot read the map "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        if (c.text) std::ofstream(path) << c.text;
        dialogs.openAnswer = path;
        const int messages = dialogs.messages;
        entry("OpenMapAct")->trigger();
        ASSERT_EQ(dialogs.messages, messages + 1);
        EXPECT_NE(dialogs.lastMessage.find(c.said), std::string::npos) << dialogs.lastMessage;
        EXPECT_NE(dialogs.lastMessage.find(path), std::string::npos) << dialogs.lastMessage;
        EXPECT_EQ(a().fm.StringLog.items.back().text, dialogs.lastMessage);
        EXPECT_EQ(a().fm.Grid.cells, scanned);
    }
    // The window goes on: another scan runs as before.
    scanWholeDrive();
    EXPECT_EQ(a().fm.Grid.cells.size(), scanned.size());
}

TEST_F(ScanMapUiTest, PicturesHoldEveryRowAndTheWholeGraph) {
    // Far more rows than the panel shows.
    start(DefectProfile(1000000));
    scanWholeDrive();
    const auto& g = a().fm.Grid;
    const int64_t rows = (int64_t(g.cells.size()) + g.columns - 1) / g.columns;
    ASSERT_GT(rows * BlockMapWidget::kPitchY, gui->fm.blockMap()->viewport()->height() * 3);

    dialogs.saveAnswer = dir.file("blocks");
    entry("SaveMapPictureAct")->trigger();
    QImage img(QString::fromStdString(dir.file("blocks.png")));
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.width(), g.columns * BlockMapWidget::kPitchX);
    EXPECT_EQ(img.height(), rows * BlockMapWidget::kPitchY);
    // The first and the last cell, out of view, in their colours.
    const size_t last = g.cells.size() - 1;
    const QPoint lastCell(int(last % size_t(g.columns)) * BlockMapWidget::kPitchX + 1,
                          int(last / size_t(g.columns)) * BlockMapWidget::kPitchY + 1);
    for (auto [k, at] : {std::pair{size_t(0), QPoint(1, 1)}, std::pair{last, lastCell}}) {
        const Rgb c = MapCellColor(g.cells[k]);
        EXPECT_EQ(img.pixelColor(at), QColor((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF)) << k;
    }

    QMenu* graphMenu = gui->fm.graphMenu();
    ASSERT_NE(graphMenu, nullptr);
    emit graphMenu->aboutToShow();
    dialogs.saveAnswer = dir.file("speed.png");
    graphMenu->findChild<QAction*>("SaveGraphPictureAct")->trigger();
    const QImage graph(QString::fromStdString(dir.file("speed.png")));
    EXPECT_EQ(graph.size(), QSize(a().fm.GF.width, a().fm.GF.height));
}

TEST_F(ScanMapUiTest, CompareDialogSaysWhatBecameBad) {
    start(DefectProfile());
    scanWholeDrive();
    const std::string newer = saveMap("new.map");
    // The same drive and range, all good before.
    ScanMap m;
    MapDrive d;
    ASSERT_EQ(LoadMapFile(newer, m, d), "");
    ScanMap before;
    before.reset(d.lbaCount);
    before.mark(d.startLba, d.endLba - d.startLba + 1, MapState::good);
    const std::string older = dir.file("old.map");
    ASSERT_EQ(WriteFileAtomically(older, MapFileText(before, d, MapFileInfo{"", "2026-01-01 00:00:00", 0, true})), "");

    entry("CompareMapsAct")->trigger();
    auto* dlg = child<QDialog>("CompareMapsDlg");
    ASSERT_TRUE(dlg->isVisible());
    auto* oldEdit = dlg->findChild<QLineEdit*>("OldMapEdit");
    auto* newEdit = dlg->findChild<QLineEdit*>("NewMapEdit");
    auto* out = dlg->findChild<QPlainTextEdit*>("CompareText");
    ASSERT_TRUE(oldEdit && newEdit && out);
    EXPECT_TRUE(out->isReadOnly());
    // The last scan's map is offered as the newer one.
    EXPECT_EQ(newEdit->text().toStdString(), scan().mapRecorder()->path());

    dialogs.openAnswer = older;
    QTest::mouseClick(dlg->findChild<QToolButton*>("OldMapBrowse"), Qt::LeftButton);
    EXPECT_EQ(oldEdit->text().toStdString(), older);
    dialogs.openAnswer = newer;
    QTest::mouseClick(dlg->findChild<QToolButton*>("NewMapBrowse"), Qt::LeftButton);
    // While the maps are read the dialog says so, with a busy cursor and the
    // button off.
    std::vector<std::string> shown;
    bool busyWhileComparing = false;
    auto* compareBtn = dlg->findChild<QPushButton*>("CompareBtn");
    auto watch = QObject::connect(out, &QPlainTextEdit::textChanged, [&] {
        shown.push_back(out->toPlainText().toStdString());
        if (shown.size() == 1)
            busyWhileComparing = QApplication::overrideCursor() &&
                                 QApplication::overrideCursor()->shape() == Qt::BusyCursor &&
                                 !compareBtn->isEnabled();
    });
    QTest::mouseClick(compareBtn, Qt::LeftButton);
    QObject::disconnect(watch);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), "Comparing the maps...");
    EXPECT_TRUE(busyWhileComparing);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(compareBtn->isEnabled());
    const std::string text = out->toPlainText().toStdString();
    EXPECT_NE(text.find("Became bad: 768 sectors in 3 ranges"), std::string::npos) << text;

    // A map that cannot be read says why instead.
    std::ofstream(dir.file("bad.map")) << "not a map\n";
    oldEdit->setText(QString::fromStdString(dir.file("bad.map")));
    QTest::mouseClick(dlg->findChild<QPushButton*>("CompareBtn"), Qt::LeftButton);
    EXPECT_EQ(out->toPlainText().left(16), "Cannot compare: ");
}

TEST_F(ScanMapUiTest, SaveMapsSettingPutsTheMapsNextToTheLog) {
    std::ofstream(dir.file("tsn40.ini")) << "[Setup]\nSave maps=1\n";
    start(DefectProfile());
    auto* box = child<QCheckBox>("SaveMapsChk");
    EXPECT_TRUE(box->isChecked());
    EXPECT_EQ(box->text(), "Save scan maps next to the log");
    EXPECT_TRUE(scan().mapOptions().automatic);
    EXPECT_TRUE(scan().mapOptions().replay);

    scanWholeDrive();
    const std::string automatic = scan().automaticMapPath();
    EXPECT_EQ(scan().mapRecorder()->path(), automatic);
    EXPECT_TRUE(fs::exists(automatic));
    EXPECT_FALSE(fs::exists(gui->fm.mapFolder() + "/last-scan.map"));

    // Unticked: the private folder again, and so in the settings file.
    child<QTabWidget>("GrayPanel")->setCurrentIndex(4);
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_FALSE(scan().mapOptions().automatic);
    EXPECT_EQ(scan().mapOptions().path, gui->fm.mapFolder() + "/last-scan.map");
    const std::string text = SettingsText(a(), SecretKeyPlace::InConfigDir(dir.path() + "/cfg"));
    EXPECT_NE(text.find("\nSave maps=0\n"), std::string::npos);
}

}  // namespace
}  // namespace tsn::ui
