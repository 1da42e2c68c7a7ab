// The window and its settings file: where it opens, the sound boxes, and a
// save that fails while the window can still say so.
#include <gtest/gtest.h>

#include <QApplication>
#include <QAbstractButton>
#include <QCheckBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <string>

#include "ui/GuiFixture.h"

namespace tsn::ui {
namespace {

class WindowSettingsTest : public GuiFixture {
public:
    void writeSettings(const std::string& text) {
        std::ofstream(dir.file("tsn40.ini"), std::ios::binary) << text;
    }
};

// A stored place on no screen (a second monitor gone) centres the window on
// the primary screen; one that a screen shows is kept.
TEST_F(WindowSettingsTest, StoredPlaceOnlyWhenAScreenShowsIt) {
    const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        const char* name;
        int x, y;
        bool kept;
    };
    const Case cases[] = {
        {"far right and below", 3000, 2000, false},
        {"left of every screen", -5000, 20, false},
        {"above every screen", 20, -900, false},
        {"on the screen", free.left() + 30, free.top() + 40, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeSettings("[Position]\nX=" + std::to_string(c.x) + "\nY=" + std::to_string(c.y) + "\n");
        start();
        ASSERT_TRUE(a().ctx.settingsRead);
        if (c.kept) {
            EXPECT_EQ(gui->fm.pos(), QPoint(c.x, c.y));
        } else {
            const QPoint centre = gui->fm.frameGeometry().center();
            EXPECT_LE((centre - free.center()).manhattanLength(), 2)
                << centre.x() << "," << centre.y();
        }
        gui.reset();
    }
}

// "All sound" rules "Bell" whenever it changes, and the Setup page's small
// "sound" box always agrees with it.
TEST_F(WindowSettingsTest, SoundBoxesAgreeAndRuleTheBell) {
    writeSettings("[Setup]\nAll Sound=0\nBell=1\n");
    start();
    auto* all = child<QCheckBox>("SndChk");
    auto* bell = child<QCheckBox>("BellChk");
    auto* sound = child<QCheckBox>("AltSndChk");
    ASSERT_TRUE(all && bell && sound);
    EXPECT_EQ(sound->text(), "sound");
    EXPECT_FALSE(bell->isEnabled());
    EXPECT_FALSE(sound->isChecked());

    all->click();
    EXPECT_TRUE(bell->isEnabled());
    EXPECT_TRUE(sound->isChecked());
    sound->click();
    EXPECT_FALSE(all->isChecked());
    EXPECT_FALSE(bell->isEnabled());
    sound->click();
    EXPECT_TRUE(all->isChecked());
    EXPECT_TRUE(bell->isEnabled());
}

// Closing writes the settings; when that fails the window says why before
// it goes, and the file there is not replaced.
TEST_F(WindowSettingsTest, FailedSaveIsShownBeforeTheWindowCloses) {
    start();
    // A folder where the file should be: nothing can replace it.
    const std::string blocked = dir.file("blocked");
    std::filesystem::create_directories(blocked + "/tsn40.ini/inside");
    a().ctx.settingsPath = blocked + "/tsn40.ini";
    const int before = dialogs.messages;
    gui->fm.show();
    gui->fm.close();
    EXPECT_EQ(dialogs.messages, before + 1);
    EXPECT_NE(dialogs.lastMessage.find("could not be saved to " + a().ctx.settingsPath), std::string::npos)
        << dialogs.lastMessage;
    EXPECT_TRUE(std::filesystem::is_directory(blocked + "/tsn40.ini/inside"));
    EXPECT_TRUE(gui->fm.settingsSaved());

    // A good place is written at the close, not later.
    gui.reset();
    start();
    gui->fm.show();
    gui->fm.close();
    EXPECT_TRUE(std::filesystem::exists(dir.file("tsn40.ini")));
}

// The opening size on a laptop's screen: with a title bar of 30 pixels and a
// panel of 30 (reported by the screen or not) the whole window shows,
// Break All and the status bar included.
TEST_F(WindowSettingsTest, OpensWithinALaptopScreen) {
    start();
    const QSize least = gui->fm.minimumSizeHint().expandedTo(gui->fm.minimumSize());
    const QSize wanted = gui->fm.sizeHint().expandedTo(QSize(1400, 900));  // pages that would grow
    struct Case {
        const char* name;
        QRect free, full;
    };
    const Case cases[] = {
        {"1366x768, panel not reported", {0, 0, 1366, 768}, {0, 0, 1366, 768}},
        {"1366x768, panel reported", {0, 30, 1366, 738}, {0, 0, 1366, 768}},
        {"1280x720, panel not reported", {0, 0, 1280, 720}, {0, 0, 1280, 720}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QSize opened = MainWindow::OpeningSize(wanted, c.free, c.full, 30).expandedTo(least);
        EXPECT_LE(opened.width(), c.full.width());
        EXPECT_LE(opened.height() + 30 + 30, c.full.height());
        if (c.full.width() == 1366) EXPECT_LE(opened.width(), 1300);
    }
}

// A window smaller than a page scrolls that page: its lowest control can
// still be brought into view.
TEST_F(WindowSettingsTest, APageScrollsInASmallWindow) {
    start();
    gui->fm.show();
    gui->fm.resize(gui->fm.minimumSizeHint().expandedTo(gui->fm.minimumSize()));
    QApplication::processEvents();
    auto* scroll = gui->fm.findChild<QScrollArea*>("StandardSheetScroll");
    ASSERT_NE(scroll, nullptr);
    QWidget* page = scroll->widget();
    ASSERT_GT(page->minimumSizeHint().height(), scroll->viewport()->height());
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
    // The lowest visible button of the page.
    QWidget* lowest = nullptr;
    for (QWidget* w : page->findChildren<QAbstractButton*>()) {
        if (!w->isVisibleTo(page)) continue;
        const int bottom = w->mapTo(page, QPoint(0, w->height())).y();
        if (!lowest || bottom > lowest->mapTo(page, QPoint(0, lowest->height())).y()) lowest = w;
    }
    ASSERT_NE(lowest, nullptr);
    scroll->ensureWidgetVisible(lowest, 0, 0);
    const QPoint seen = lowest->mapTo(scroll->viewport(), QPoint(0, lowest->height()));
    EXPECT_LE(seen.y(), scroll->viewport()->height());
}

}  // namespace
}  // namespace tsn::ui
