// The window on the virtual lab, offscreen.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHelpEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QTreeView>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>

#include "forms/PassportForm.h"
#include "shell/Shell.h"
#include "ui/GuiFixture.h"
#include "ui/LogTableModel.h"
#include "ui/QtDialogs.h"
#include "ui/ReportListModel.h"

namespace tsn::ui {
namespace {

// The function shares its name with Qt's namespace. Qt::Key_F2 and the like still resolve, because
// a name in front of :: is looked up among namespaces and types only.
QApplication& Qt() { return TestQApp(); }

// Copies the texts, so a caller can go on searching them after the log has changed.
std::vector<std::string> Texts(const StringLogModel& log) {
    std::vector<std::string> out;
    for (const auto& it : log.items) out.push_back(it.text);
    return out;
}

// Counts whole-text matches among the lines the list holds now. A line that was later replaced is
// no longer found here, though the log file may still have it; fileCount looks there.
size_t CountText(const StringLogModel& log, const std::string& text) {
    size_t n = 0;
    for (const auto& it : log.items) n += it.text == text;
    return n;
}

// Every test starts with the program already running on the built-in lab drive, its settings and
// log in a temporary folder and the start line logged.
class MainWindowTest : public GuiFixture {
public:
    // The base class creates the application, which has to exist before start() builds the
    // windows.
    void SetUp() override {
        GuiFixture::SetUp();
        start();
    }

    // Counts occurrences of a piece of text in the log file, so callers pass the " : " in front
    // and the line end behind to match a whole entry. The file keeps lines that a later one has
    // replaced in the list.
    size_t fileCount(const std::string& s) {
        const std::string f = test::ReadText(dir.file("LOGS/eventlog.txt"));
        size_t n = 0;
        for (size_t p = f.find(s); p != std::string::npos; p = f.find(s, p + 1)) ++n;
        return n;
    }
    const StringLogModel& log() { return gui->app.fm.StringLog; }
    // Reads through the model, with the text, colour or alignment chosen by the role, so it works
    // for hidden columns and rows out of view too.
    QVariant cell(int row, int col, int role = Qt::DisplayRole) {
        auto* m = gui->fm.logModel();
        return m->data(m->index(row, col), role);
    }
};

TEST_F(MainWindowTest, OpensWithCaptionPagesAndStartLine) {
    EXPECT_EQ(gui->fm.objectName(), "TFm");
    EXPECT_EQ(gui->fm.windowTitle(), " Tessaron 4.3 Freeware (beta version)");
    EXPECT_EQ(QApplication::applicationName(), "Tessaron 4.3");
    auto* pages = child<QTabWidget>("GrayPanel");
    ASSERT_NE(pages, nullptr);
    QStringList tabs;
    for (int i = 0; i < pages->count(); ++i) tabs << pages->tabText(i);
    EXPECT_EQ(tabs, QStringList({"Standard ", " SMART ", " Tests ", "Advanced", "Setup"}));

    // The other windows exist with their captions and stay hidden.
    EXPECT_EQ(gui->ifm.windowTitle(), "Registry Monitor");
    EXPECT_EQ(gui->warn.windowTitle(), "Attention!");
    EXPECT_EQ(gui->help.windowTitle(), "Help");
    EXPECT_FALSE(gui->ifm.isVisible());
    EXPECT_FALSE(gui->warn.isVisible());
    EXPECT_FALSE(gui->help.isVisible());

    // The start line is the first row of the view, as the model has it.
    ASSERT_GE(gui->fm.logModel()->rowCount(), 1);
    const std::string first = cell(0, LogTableModel::TextCol).toString().toStdString();
    // The frequency comes from fixedCpuMhz in the fixture's start(), so this text does not depend
    // on the machine that runs the test.
    EXPECT_TRUE(first.starts_with("Starting Tessaron 4.3 Freeware (beta version), CPU frequency: 1000.00 MHz, "))
        << first;
    EXPECT_TRUE(first.ends_with(" found.")) << first;
    // Holds without any event processing in between: the model already has the start-up lines when
    // the windows are ready.
    EXPECT_EQ(gui->fm.logModel()->rowCount(), static_cast<int>(log().items.size()));

    // Status bar before the first read; the lab channel is the secondary one.
    EXPECT_EQ(child<QLabel>("HDPn1")->text(), "Press 'Passport' to init drive");
    EXPECT_EQ(child<QLabel>("PortInd")->text(), "Port 170h");
    EXPECT_EQ(child<QLabel>("BSYTimeLabel")->text(), "15 s");
    EXPECT_EQ(child<QLabel>("DRQTimeLabel")->text(), "100ms");
    EXPECT_EQ(child<QLabel>("DrdyTimeLabel")->text(), "1 s");
}

TEST_F(MainWindowTest, LogViewLook) {
    QTableView* v = gui->fm.logView();
    EXPECT_EQ(v->objectName(), "StringLog");
    // Caption and marker are columns of the model that only the view hides, so their data can
    // still be read through the model.
    EXPECT_TRUE(v->isColumnHidden(LogTableModel::CaptionCol));
    EXPECT_TRUE(v->isColumnHidden(LogTableModel::MarkerCol));
    EXPECT_FALSE(v->isColumnHidden(LogTableModel::TimeCol));
    EXPECT_EQ(v->columnWidth(LogTableModel::TimeCol), 70);
    EXPECT_GE(v->columnWidth(LogTableModel::TextCol), 579);
    EXPECT_EQ(cell(0, LogTableModel::TimeCol, Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
    EXPECT_EQ(v->palette().color(QPalette::Base), QColor(240, 255, 240));
    EXPECT_EQ(v->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(v->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(v->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_TRUE(v->showGrid());
    EXPECT_FALSE(gui->fm.logModel()->flags(gui->fm.logModel()->index(0, 3)) & Qt::ItemIsEditable);
}

// The Setup page's look options: each box changes what it names and
// nothing else.
TEST_F(MainWindowTest, LookOptionsOfTheSetupPage) {
    auto* port = child<QGroupBox>("PortPanel");
    auto* seek = child<QGroupBox>("SeekGrp");
    auto* device = child<QGroupBox>("PortGrp");
    ASSERT_TRUE(port && seek && device);
    EXPECT_FALSE(port->isFlat());
    // click() runs the box's handler before it returns, so the effect can be checked on the next
    // line.
    child<QCheckBox>("ClassicChk")->click();
    EXPECT_TRUE(port->isFlat() && seek->isFlat());
    EXPECT_FALSE(device->isFlat()) << "not one of the eleven";
    child<QCheckBox>("ClassicChk")->click();
    EXPECT_FALSE(port->isFlat() || seek->isFlat());

    // Grid lines: the SMART list and the map that exists now.
    EXPECT_TRUE(gui->fm.smartList()->showGrid());
    EXPECT_FALSE(a().fm.Grid.gridLines) << "a new map has none";
    child<QCheckBox>("GrLinesChk")->click();
    // The list and the map start out of step, with lines on in one and off in the other. The first
    // click turns both off and the second turns both on, and only that second click shows that the
    // map follows the box.
    EXPECT_FALSE(gui->fm.smartList()->showGrid());
    EXPECT_FALSE(a().fm.Grid.gridLines);
    child<QCheckBox>("GrLinesChk")->click();
    EXPECT_TRUE(gui->fm.smartList()->showGrid());
    EXPECT_TRUE(a().fm.Grid.gridLines);

    // Hints: a control's tip shows only while the box is ticked.
    auto* passport = child<QPushButton>("PASSBtn");
    ASSERT_NE(passport, nullptr);
    passport->setToolTip("Get drive passport");
    // Hides any tip left over and then sends the help event itself, so the result does not depend
    // on the pointer or on the hover delay.
    auto tipShown = [&] {
        QToolTip::hideText();
        QHelpEvent e(QEvent::ToolTip, QPoint(2, 2), passport->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(passport, &e);
        return QToolTip::isVisible();
    };
    showActive();
    EXPECT_FALSE(a().fm.HintChk.checked);
    EXPECT_FALSE(tipShown());
    child<QCheckBox>("HintChk")->click();
    EXPECT_TRUE(tipShown());
    QToolTip::hideText();
}

// The window on a 1280x720 screen: a panel and a title bar of about 32
// pixels each leave 656 pixels of height for it.
TEST_F(MainWindowTest, FitsASmallScreenAndSharesTheHeightWithTheLog) {
    showActive();
    auto* pages = child<QTabWidget>("GrayPanel");
    QSplitter* split = gui->fm.pageLogSplitter();
    ASSERT_NE(split, nullptr);
    EXPECT_EQ(split->widget(0), pages);
    EXPECT_TRUE(split->widget(1)->isAncestorOf(gui->fm.logView()));
    EXPECT_FALSE(split->childrenCollapsible());
    // The window can be made no smaller than the larger of the layout's need and the minimum set
    // on it, so that is the size that has to fit.
    const QSize least = gui->fm.minimumSizeHint().expandedTo(gui->fm.minimumSize());
    EXPECT_LE(least.width(), 1280);
    EXPECT_LE(least.height(), 720 - 64);

    // A taller window gives the log the height; the border moves it back.
    QCoreApplication::processEvents();
    // Measured only after pending layout events have run, as the later heights are compared with
    // it exactly.
    const int pagesHeight = pages->height();
    gui->fm.resize(gui->fm.size() + QSize(0, 200));
    QCoreApplication::processEvents();
    EXPECT_EQ(pages->height(), pagesHeight);
    const QList<int> sizes = split->sizes();
    // Takes 100 of the 200 pixels that the log has just gained, so the log has the room to give
    // and the pages grow by exactly that much.
    split->setSizes({sizes[0] + 100, sizes[1] - 100});
    EXPECT_EQ(pages->height(), pagesHeight + 100);

    // At its smallest every page still has the room it needs, and the log three lines.
    gui->fm.resize(least);
    QCoreApplication::processEvents();
    // A tab widget's height includes its tab bar, so each page needs its own minimum plus the
    // height of the bar.
    for (int i = 0; i < pages->count(); ++i)
        EXPECT_GE(pages->height(),
                  pages->widget(i)->minimumSizeHint().height() + pages->tabBar()->height())
            << i;
    const int row = gui->fm.logView()->verticalHeader()->defaultSectionSize();
    EXPECT_GE(gui->fm.logView()->viewport()->height(), 3 * row);
}

TEST_F(MainWindowTest, NewestLogLineStaysInViewAfterAResize) {
    showActive();
    // Eighty lines are more than the view can show at once, so the newest is visible only if the
    // view has scrolled to it.
    for (int i = 0; i < 80; ++i) LogEvent(a(), "line " + std::to_string(i), LogLine::add, LogInfo);
    gui->fm.sync();
    QTableView* v = gui->fm.logView();
    auto newestShown = [v] {
        const QModelIndex last =
            v->model()->index(v->model()->rowCount() - 1, LogTableModel::TextCol);
        // Rows only: a narrow window may cut the line's end.
        const QRect r = v->visualRect(last);
        // The whole height of the row has to be inside the viewport; a newest line cut at the
        // bottom edge does not count as shown.
        return r.height() > 0 && r.top() >= 0 && r.bottom() < v->viewport()->height();
    };
    ASSERT_TRUE(newestShown());
    // The border gives the pages more room, then the window gets smaller.
    QSplitter* split = gui->fm.pageLogSplitter();
    const QList<int> sizes = split->sizes();
    split->setSizes({sizes[0] + 100, sizes[1] - 100});
    QCoreApplication::processEvents();
    EXPECT_TRUE(newestShown());
    // Down to the smallest height the layout allows, the hardest case for keeping the last row in
    // view.
    gui->fm.resize(gui->fm.width(), gui->fm.minimumSizeHint().height());
    QCoreApplication::processEvents();
    EXPECT_TRUE(newestShown());

    // A log the user scrolled back stays where it was.
    v->scrollToTop();
    // Grows and then shrinks back, so both directions get the chance to move a log that has been
    // scrolled to its top.
    gui->fm.resize(gui->fm.width(), gui->fm.height() + 120);
    QCoreApplication::processEvents();
    gui->fm.resize(gui->fm.width(), gui->fm.height() - 120);
    QCoreApplication::processEvents();
    EXPECT_EQ(v->rowAt(0), 0);
}

// Qt's own file dialog cuts long names; the whole name is in a tip.
TEST_F(MainWindowTest, FileDialogShowsCutNamesWholeInATip) {
    // Ninety wide letters are sure to be cut in the 150-pixel column set below, while "a.bin"
    // fits.
    const std::string longName = "Passp_" + std::string(90, 'W') + "_SERIAL.bin";
    { std::ofstream(dir.file(longName)) << "x"; }
    { std::ofstream(dir.file("a.bin")) << "x"; }
    QFileDialog d(nullptr, "Open BIN file of passport", QString::fromStdString(dir.path()),
                  "BIN files (*.bin);;All files (*)");
    // The tip belongs to Qt's own dialog, and only that one has child widgets the test can find.
    d.setOption(QFileDialog::DontUseNativeDialog);
    d.setViewMode(QFileDialog::Detail);
    d.resize(520, 360);
    std::map<std::string, QString> tips;
    auto look = [&] {
        auto* view = d.findChild<QTreeView*>("treeView");
        ASSERT_NE(view, nullptr);
        // Qt reads the folder in the background, so the rows appear some time after the dialog
        // does. A failed assertion here leaves only the lambda.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return view->model()->rowCount(view->rootIndex()) >= 2; }));
        view->setColumnWidth(0, 150);
        // The name that fits goes first: a tip fades out for a while after it is hidden.
        for (const std::string& name : {std::string("a.bin"), longName}) {
            const auto found =
                view->model()->match(view->model()->index(0, 0, view->rootIndex()), Qt::DisplayRole,
                                     QString::fromStdString(name), 1, Qt::MatchExactly);
            ASSERT_EQ(found.size(), 1) << name;
            const QPoint at = view->visualRect(found[0]).center();
            QToolTip::hideText();
            QHelpEvent e(QEvent::ToolTip, at, view->viewport()->mapToGlobal(at));
            QApplication::sendEvent(view->viewport(), &e);
            // An empty string records that no tip was shown, which is what the name that fits must
            // give.
            tips[name] = QToolTip::isVisible() ? QToolTip::text() : QString();
        }
    };
    // After the dialog is up and its own start-up step (queued after this one) ran.
    QTimer::singleShot(0, &d, [&] {
        QTimer::singleShot(0, &d, [&] {
            look();
            d.reject();  // also after a failed look: a stuck dialog must not hang the run
        });
    });
    // Blocks until the queued lambda rejects the dialog. A cancelled dialog yields an empty path.
    EXPECT_EQ(RunFileDialog(d), "");
    EXPECT_EQ(tips[longName].toStdString(), longName);
    EXPECT_TRUE(tips["a.bin"].isEmpty());
}

TEST_F(MainWindowTest, PassportButtonReadsTheLabDrive) {
    gui->fm.show();
    auto* pass = child<QPushButton>("PASSBtn");
    ASSERT_NE(pass, nullptr);
    EXPECT_EQ(pass->text(), "Passport");
    EXPECT_EQ(pass->toolTip(), "Get ATA passport");
    // The whole read runs inside this click, so the log, the labels and the files can be checked
    // straight after it.
    QTest::mouseClick(pass, Qt::LeftButton);

    auto texts = Texts(log());
    EXPECT_EQ(CountText(log(), "Get passport... OK"), 1u);
    static const std::regex summary(R"(Model: .+; Capacity: \d+ LBAs; SN: .+; FW: .+)");
    auto it = std::find_if(texts.begin(), texts.end(),
                           [](const std::string& s) { return std::regex_match(s, summary); });
    // Fatal, because the iterator is dereferenced further down when the same line is looked for in
    // the file.
    ASSERT_NE(it, texts.end());

    // Status panes, the passport table and the buttons follow the model.
    EXPECT_EQ(child<QLabel>("HDPn1")->text().toStdString(), a().id.model);
    EXPECT_EQ(child<QLabel>("HdPn2")->text().toStdString(), "SN: " + a().id.serial);
    EXPECT_FALSE(a().fm.HDPn1Blink);
    auto* psp = gui->fm.passportModel();
    ASSERT_GE(psp->rowCount(), 1);
    // The table has to show the same model name as the status bar, since both are filled from
    // a().id.
    EXPECT_EQ(psp->index(0, 2).data().toString().toStdString(), a().id.model);
    EXPECT_TRUE(pass->isEnabled());
    EXPECT_TRUE(child<QToolButton>("PasspBtn")->isEnabled());

    // The log file mirrors the lines; the raw passport lands beside it.
    const std::string file = test::ReadText(dir.file("LOGS/eventlog.txt"));
    EXPECT_NE(file.find(" : Starting Tessaron 4.3"), std::string::npos);
    EXPECT_NE(file.find(" : Get passport... OK\n"), std::string::npos);
    EXPECT_NE(file.find(" : " + *it + "\n"), std::string::npos);
    namespace fs = std::filesystem;
    EXPECT_TRUE(fs::exists(RawPassportPath(a()))) << RawPassportPath(a());
    // 512 bytes is the size of the ATA identify block, so the file holds nothing besides the raw
    // data.
    EXPECT_EQ(fs::file_size(RawPassportPath(a())), 512u);
}

TEST_F(MainWindowTest, RowColoursFollowKindAndAge) {
    QTest::mouseClick(child<QPushButton>("PASSBtn"), Qt::LeftButton);
    auto* m = gui->fm.logModel();
    // Created after the read, so it records only the changes made by the lines logged below.
    QSignalSpy changed(m, &QAbstractItemModel::dataChanged);
    auto colour = [&](int row) { return cell(row, LogTableModel::TextCol, Qt::ForegroundRole).value<QColor>(); };
    // A newer line repaints the old newest row, so it can lose its blue on screen.
    auto repainted = [&](int row) {
        // Looks for a signal whose range covers the text cell of the row. The colour functions
        // read the model directly and would be right even if a view had never been told to
        // repaint.
        for (const auto& args : changed) {
            auto tl = args[0].toModelIndex(), br = args[1].toModelIndex();
            if (tl.row() <= row && row <= br.row() && tl.column() <= LogTableModel::TextCol &&
                LogTableModel::TextCol <= br.column())
                return true;
        }
        return false;
    };

    const int n = m->rowCount();
    EXPECT_EQ(colour(n - 1), QColor(0, 0, 255));
    // Once a line is no longer the newest, its colour depends on its marker alone: red for "4",
    // black for the others.
    for (int r = 0; r < n - 1; ++r)
        EXPECT_EQ(colour(r), log().items[size_t(r)].marker == "4" ? QColor(255, 0, 0) : QColor(0, 0, 0)) << r;

    LogEvent(a(), "Some failure", LogLine::add, LogAlert);
    EXPECT_EQ(m->rowCount(), n + 1);
    EXPECT_EQ(colour(n), QColor(255, 0, 0));  // red even when newest
    EXPECT_EQ(colour(n - 1), QColor(0, 0, 0));
    EXPECT_TRUE(repainted(n - 1));

    // Emptied before each step, so a repaint caused by an earlier line cannot satisfy the next
    // check.
    changed.clear();
    LogEvent(a(), "Next step", LogLine::add, LogInfo);
    EXPECT_EQ(colour(n + 1), QColor(0, 0, 255));
    EXPECT_EQ(colour(n), QColor(255, 0, 0));

    changed.clear();
    LogEvent(a(), "Next step... OK", LogLine::replace, LogOk);
    // Replacing rewrites the newest row in place, so the count stays at n + 2 and the view learns
    // of it through a data change.
    EXPECT_EQ(m->rowCount(), n + 2);
    EXPECT_EQ(cell(n + 1, LogTableModel::TextCol).toString(), "Next step... OK");
    EXPECT_TRUE(repainted(n + 1));
}

// While a read waits in processEvents, the user can still press keys and click.
// Nothing may start a second drive conversation; Esc and closing still work.
TEST_F(MainWindowTest, ActionsDuringAReadDoNotStartAnother) {
    // F2 and Esc are sent as key presses to the window, and shortcuts work only in an active one.
    showActive();
    struct Case {
        const char* name;
        std::function<void(MainWindowTest&)> during;
        bool breaks;  // the action is Break All
    };
    // The first four try to start a second conversation with the drive by different routes: the
    // button, its shortcut, a direct call of the handler and a change of device. Only the last is
    // meant to affect the running read.
    const Case cases[] = {
        {"Passport button", [](MainWindowTest& t) { t.child<QPushButton>("PASSBtn")->click(); }, false},
        {"F2", [](MainWindowTest& t) { QTest::keyClick(&t.gui->fm, Qt::Key_F2); }, false},
        {"passport handler", [](MainWindowTest& t) { t.gui->fm.passportClick(); }, false},
        {"slave box", [](MainWindowTest& t) { t.child<QCheckBox>("slavechk")->click(); }, false},
        {"Esc", [](MainWindowTest& t) { QTest::keyClick(&t.gui->fm, Qt::Key_Escape); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTest::qWait(15);  // let the event pump of the next read run at once
        const size_t before = log().items.size();
        const size_t breaksBefore = fileCount(" : Command interrupted by user!\n");
        bool ran = false, busy = false;
        // A zero timer fires only when events are processed, so the action runs in the middle of
        // the passportClick() below and not before it.
        QTimer::singleShot(0, &gui->fm, [&] {
            ran = true;
            busy = gui->fm.driveBusy();
            c.during(*this);
        });
        gui->fm.passportClick();
        ASSERT_TRUE(ran) << "the read never let events through";
        EXPECT_TRUE(busy);
        const auto all = Texts(log());
        // Only the lines that this case added are examined, as the log keeps growing from case to
        // case.
        const std::vector<std::string> added(all.begin() + long(before), all.end());
        const auto count = [&](const std::string& s) { return std::count(added.begin(), added.end(), s); };
        // The read's completion line may overwrite the break line in the list;
        // the log file keeps it.
        EXPECT_EQ(fileCount(" : Command interrupted by user!\n") - breaksBefore, c.breaks ? 1u : 0u);
        // A second read would log this line twice. After a break the outcome of the read is left
        // open, so nothing is demanded there.
        if (!c.breaks) {
            EXPECT_EQ(count("Get passport... OK"), 1);
        }
        EXPECT_EQ(count("Set SLAVE port (base=170, alternative=376)"), 0);
        // The refused click on the slave box must leave no trace: the model's flag and the tick on
        // the screen both have to be back to off.
        EXPECT_FALSE(a().fm.slavechk.checked);
        EXPECT_FALSE(child<QCheckBox>("slavechk")->isChecked());
        // The flag ends up set in the cases without Esc too, so at rest it does not say that the
        // user interrupted anything.
        EXPECT_TRUE(a().ctx.BreakFlag);
        EXPECT_TRUE(a().fm.PASSBtn.enabled);
    }
}

TEST_F(MainWindowTest, ClosingDuringAReadWaitsForItAndBreaks) {
    showActive();
    // Starts as true, so the test also fails if the timer never fires during the read.
    bool accepted = true;
    QTimer::singleShot(0, &gui->fm, [&] { accepted = gui->fm.close(); });
    gui->fm.passportClick();
    // The window refuses to close under a running read and asks for a break instead. It is still
    // visible when passportClick() returns and closes on a later pass of the event loop.
    EXPECT_FALSE(accepted);
    EXPECT_EQ(fileCount(" : Command interrupted by user!\n"), 1u);
    EXPECT_TRUE(gui->fm.isVisible());
    QTest::qWait(20);  // the deferred close
    EXPECT_FALSE(gui->fm.isVisible());
}

TEST_F(MainWindowTest, KeysWhileIdle) {
    showActive();
    auto* pages = child<QTabWidget>("GrayPanel");

    // Esc with nothing running logs nothing.
    const size_t before = log().items.size();
    QTest::keyClick(&gui->fm, Qt::Key_Escape);
    child<QPushButton>("BreakBtn")->click();
    EXPECT_EQ(log().items.size(), before);

    // F2 from another page shows the Standard page and reads the passport.
    pages->setCurrentIndex(4);
    // Shows that a page change reaches the model, which makes the return to page 0 below a real
    // change.
    EXPECT_EQ(a().fm.PageIndex, 4);
    QTest::keyClick(&gui->fm, Qt::Key_F2);
    EXPECT_EQ(pages->currentIndex(), 0);
    EXPECT_EQ(CountText(log(), "Get passport... OK"), 1u);

    // F2 with the button disabled does nothing.
    a().fm.PasspBtn.enabled = false;
    // Assigning a field of the model does not touch the widgets; this call makes the window take
    // over the new state.
    a().notifyChanged();
    EXPECT_FALSE(child<QToolButton>("PasspBtn")->isEnabled());
    QTest::keyClick(&gui->fm, Qt::Key_F2);
    // Still the one line from the first F2, so the disabled button has blocked the shortcut as
    // well.
    EXPECT_EQ(CountText(log(), "Get passport... OK"), 1u);

    // Closing while idle breaks nothing and logs nothing.
    const size_t n = log().items.size();
    EXPECT_TRUE(gui->fm.close());
    EXPECT_EQ(log().items.size(), n);
}

TEST_F(MainWindowTest, CheckBoxClicksReachModelAndContext) {
    // Each check looks at what the click did as well as at the model's tick where it can, since a
    // box could change its tick and leave the drive context alone. The last three boxes start
    // ticked, so their click turns them off. With the alternate status port off, status is read at
    // base + 7, for example 0x177 for a base of 0x170.
    const std::vector<std::pair<const char*, std::function<bool(App&)>>> cases = {
        {"lbasyncChk", [](App& a) { return a.ctx.refreshLbaAfterPassport && a.fm.lbasyncChk.checked; }},
        {"EnaBrkInCyclChk", [](App& a) { return a.ctx.EnableBreakLoops && a.fm.EnaBrkInCyclChk.checked; }},
        {"NonDestrChk", [](App& a) { return !a.ctx.primaryGate && a.fm.NonDestrChk.checked; }},
        {"RussianChk", [](App& a) { return a.fm.RussianChk.checked; }},
        {"slavechk", [](App& a) {
             return a.ctx.deviceSelect == 0x10 && !a.fm.StringLog.items.empty() &&
                    a.fm.StringLog.items.back().text.starts_with("Set SLAVE port");
         }},
        {"aschk", [](App& a) { return !a.fm.aschk.checked && a.ctx.statusPort == a.ctx.basePort + 7; }},
        {"PassChk", [](App& a) { return !a.fm.PassChk.checked; }},
        {"LogSaveTofChk", [](App& a) { return !a.fm.LogSaveTofChk.checked; }},
    };
    // The boxes are clicked in one window without a reset, so effects add up. The slave case reads
    // the newest log line and therefore has to be checked right after its own click.
    for (const auto& [name, effect] : cases) {
        SCOPED_TRACE(name);
        auto* box = child<QCheckBox>(name);
        ASSERT_NE(box, nullptr);
        box->click();
        EXPECT_TRUE(effect(a()));
    }
    // Model -> view: a handler's change shows without a click.
    a().fm.NonDestrChk.checked = false;
    a().fm.PASSBtn.enabled = false;
    a().notifyChanged();
    EXPECT_FALSE(child<QCheckBox>("NonDestrChk")->isChecked());
    EXPECT_FALSE(child<QPushButton>("PASSBtn")->isEnabled());
}

TEST_F(MainWindowTest, TrackBarsSetLabelsAndLimits) {
    // 1000 MHz: 100000 ticks per 100 us.
    struct Case {
        // One slider position with the label text and the tick count it must give. The limit is a
        // pointer to a member of the drive context, so one loop can check three different fields.
        const char* track;
        const char* label;
        int position;
        const char* text;
        int64_t DriveContext::*limit;
        int64_t ticks;
    };
    // A second is 10000 units of 100 us. Position 30 of the busy slider gives 30 * 10000 * 100000
    // = 30,000,000,000 ticks, which does not fit in 32 bits, hence the LL. The DRQ slider counts
    // in steps of 10 ms, 100 units each, so position 25 is 250 ms.
    const Case cases[] = {
        {"BSYTrack", "BSYTimeLabel", 30, "30 s", &DriveContext::busyTimeoutTicks, 30LL * 10000 * 100000},
        {"DRQTrack", "DRQTimeLabel", 25, "250ms", &DriveContext::drqTimeoutTicks, 25LL * 100 * 100000},
        {"DRDYTrack", "DrdyTimeLabel", 1, "1 s", &DriveContext::drdyTimeoutTicks, 10000LL * 100000},
        {"DRDYTrack", "DrdyTimeLabel", 7, "7 s", &DriveContext::drdyTimeoutTicks, 7LL * 10000 * 100000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto* s = child<QSlider>(c.track);
        ASSERT_NE(s, nullptr);
        s->setValue(c.position);
        EXPECT_EQ(child<QLabel>(c.label)->text(), c.text);
        EXPECT_EQ(a().ctx.*c.limit, c.ticks);
    }
}

TEST_F(MainWindowTest, LogMenuEntries) {
    QMenu* menu = gui->fm.logMenu();
    // Fatal, because the entries are addressed by number from here on.
    ASSERT_EQ(menu->actions().size(), 4);
    QStringList names;
    for (auto* act : menu->actions()) names << act->text();
    EXPECT_EQ(names, QStringList({"Select ALL strings", "Copy selected text", "Clear Log", "Save log to file"}));

    // The order matters: the last pass leaves writing allowed, and the save entry triggered
    // further down would do nothing if it were disabled.
    for (bool write : {false, true}) {
        a().ctx.WriteAllowed = write;
        // Takes the place of a right click. The menu has to open without blocking, because its
        // entries are examined while it is still up.
        emit gui->fm.logView()->customContextMenuRequested(QPoint(4, 4));
        EXPECT_EQ(menu->actions()[3]->isEnabled(), write);
        menu->close();
    }

    LogEvent(a(), "second line", LogLine::add, LogInfo);
    menu->actions()[0]->trigger();  // Select ALL
    EXPECT_EQ(gui->fm.logView()->selectionModel()->selectedRows().size(), gui->fm.logModel()->rowCount());
    menu->actions()[1]->trigger();  // Copy
    // The copied text arrives in the scripted dialogs and not on the system clipboard, which keeps
    // the test independent of the desktop.
    EXPECT_NE(dialogs.clipboard.find(" : Starting Tessaron 4.3"), std::string::npos);
    EXPECT_TRUE(dialogs.clipboard.ends_with(" : second line\n"));

    // The selection the user makes in the view is the one copied.
    gui->fm.logView()->selectRow(0);
    menu->actions()[1]->trigger();
    // Every copied row ends in a line break, so one break means one row.
    EXPECT_EQ(std::count(dialogs.clipboard.begin(), dialogs.clipboard.end(), '\n'), 1);
    EXPECT_NE(dialogs.clipboard.find("Starting"), std::string::npos);

    // The path that the scripted save dialog will return as the user's choice.
    dialogs.saveAnswer = dir.file("saved.txt");
    menu->actions()[3]->trigger();
    const std::string saved = test::ReadText(dialogs.saveAnswer);
    EXPECT_TRUE(saved.starts_with(" Tessaron 4.3 Freeware (beta version) log file. ")) << saved;
    EXPECT_NE(saved.find(" : second line\n"), std::string::npos);

    menu->actions()[2]->trigger();  // Clear: one empty row
    EXPECT_EQ(gui->fm.logModel()->rowCount(), 1);
    EXPECT_EQ(cell(0, LogTableModel::TextCol).toString(), "");
    menu->actions()[0]->trigger();
    menu->actions()[1]->trigger();
    // The row left by clearing is a real row: selecting and copying it gives an empty line and not
    // an empty string.
    EXPECT_EQ(dialogs.clipboard, "\n");
}

TEST_F(MainWindowTest, ClearFileButtonEmptiesTheLogFile) {
    const std::string path = dir.file("LOGS/eventlog.txt");
    // Makes sure there is something to clear, as an empty file would pass the next check by
    // itself.
    ASSERT_FALSE(test::ReadText(path).empty());
    child<QPushButton>("RzBitBtn1")->click();
    EXPECT_TRUE(test::ReadText(path).empty());
    LogEvent(a(), "after clearing", LogLine::add, LogInfo);
    // Logging has to carry on into the emptied file, so the button must not leave it closed or
    // removed for good.
    EXPECT_TRUE(test::ReadText(path).ends_with(" : after clearing\n"));
}

TEST_F(MainWindowTest, HelpWindowShowsThePageOfTheProgramFolder) {
    EXPECT_EQ(gui->help.objectName(), "TPagesDlg");
    // The files present in the program folder, and the page that the help window must choose from
    // them.
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> files;
        const char* expectFile;  // nullptr: no page
        const char* expectText;
    };
    const Case cases[] = {
        {"help page", {{"tshhlp.htm", "<html><body>HELP-MARK</body></html>"},
                       {"dummi.htm", "<html><body>DUMMY-MARK</body></html>"}},
         "tshhlp.htm", "HELP-MARK"},
        {"fallback page", {{"dummi.htm", "<html><body>DUMMY-MARK</body></html>"}}, "dummi.htm", "DUMMY-MARK"},
        {"no page", {}, nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what the previous case wrote; a tshhlp.htm left behind would win over the
        // fallback page. Removing a file that is not there is no error.
        for (const char* f : {"tshhlp.htm", "dummi.htm"}) std::filesystem::remove(dir.file(f));
        for (const auto& [file, text] : c.files) std::ofstream(dir.file(file)) << text;
        gui->help.close();
        showActive();  // shortcuts need an active window

        QTest::keyClick(&gui->fm, Qt::Key_F1);
        EXPECT_TRUE(gui->help.isVisible());
        // Closing between the cases keeps the size, so each opening still shows the initial one.
        EXPECT_EQ(gui->help.size(), QSize(660, 525));
        EXPECT_EQ(gui->help.windowTitle(), " Tessaron 4.3 Freeware (beta version) Help");
        EXPECT_EQ(a().help.pagePath, c.expectFile ? dir.file(c.expectFile) : std::string());
        EXPECT_EQ(gui->help.browser()->toPlainText().trimmed().toStdString(), c.expectText);
    }

    // Entering the Help tab reloads tshhlp.htm and names the window "HELP".
    std::ofstream(dir.file("tshhlp.htm")) << "<html><body>NEW-MARK</body></html>";
    // Goes to the other tab first, because a tab widget signals nothing when the current tab is
    // selected again.
    gui->help.tabs()->setCurrentIndex(1);
    EXPECT_EQ(gui->help.tabs()->tabText(1), "About");
    gui->help.tabs()->setCurrentIndex(0);
    EXPECT_EQ(gui->help.windowTitle(), "HELP");
    EXPECT_EQ(gui->help.browser()->toPlainText().trimmed(), "NEW-MARK");

    // Its geometry is kept for the next opening.
    gui->help.resize(600, 400);
    gui->help.close();
    EXPECT_EQ(a().help.Width, 600);
    EXPECT_EQ(a().help.Height, 400);
    EXPECT_FALSE(a().help.shown);
    gui->fm.showHelp();
    EXPECT_EQ(gui->help.size(), QSize(600, 400));
}

TEST_F(MainWindowTest, ShippedHelpPageLoads) {
    // Copies the real page from the source tree into the temporary folder, where the program under
    // test looks for it.
    std::filesystem::copy_file(std::string(TESSARON_SOURCE_DIR) + "/resources/tshhlp.htm",
                               dir.file("tshhlp.htm"));
    gui->fm.showHelp();
    const QString text = gui->help.browser()->toPlainText();
    EXPECT_EQ(gui->help.browser()->documentTitle(), "Tessaron 4.3 Help");
    // The name with <model> and <serial> is found in the plain text only if the page escapes its
    // angle brackets; otherwise the browser would take them for tags and drop them.
    for (const char* topic : {"PIO", "API", "virtual lab", "Break All", "Esc", "F1", "F2",
                              "LOGS/eventlog.txt", "Passp_<model>_<serial>.bin", "Select ALL strings"})
        EXPECT_TRUE(text.contains(topic)) << topic;
}

// The log model against a shadow that only learns what the model signals, as a
// view's cache would: after every refresh both must show the same rows.
TEST(LogTableModelTest, SignalsCoverEveryChange) {
    // There is no fixture here, so the test has to see to the application itself.
    Qt();
    using Op = std::function<void(App&)>;
    // These helpers return operations to be run later, so each holds its own copy of the text and
    // kind.
    auto line = [](std::string t, LogKind k = LogInfo) { return Op([=](App& a) { LogEvent(a, t, LogLine::add, k); }); };
    auto rewrite = [](std::string t) { return Op([=](App& a) { LogEvent(a, t, LogLine::replace, LogOk); }); };
    const Op clear = [](App& a) { LogClear(a); };
    const Op selectAll = [](App& a) { LogSelectAll(a); };
    struct Case {
        const char* name;
        std::vector<std::vector<Op>> looks;  // operations between two refreshes
    };
    // The hard cases change the log without a telling row count. Clearing leaves one empty row, so
    // three lines, a clear and two new ones make three again, and a model that compared counts
    // would miss it. With four new ones there are five rows, which looks like two lines appended
    // to the old three.
    const Case cases[] = {
        {"appends", {{line("a")}, {line("b"), line("c")}, {line("d", LogAlert)}, {line("e")}}},
        {"rewrite newest", {{line("a"), line("b...")}, {rewrite("b... OK")}}},
        {"append then rewrite in one look", {{line("a")}, {line("b..."), rewrite("b... OK")}}},
        {"rewrite then append in one look", {{line("a"), line("b...")}, {rewrite("b... OK"), line("c")}}},
        {"clear", {{line("a"), line("b"), line("c")}, {clear}}},
        {"clear then more lines", {{line("a"), line("b"), line("c")}, {clear, line("x"), line("y"), line("z"), line("w")}}},
        {"clear then as many lines", {{line("a"), line("b"), line("c")}, {clear, line("x"), line("y")}}},
        {"clear a single line", {{line("a")}, {clear}, {line("b")}}},
        {"select all", {{line("a"), line("b")}, {selectAll}}},
        {"rewrite on empty log adds", {{rewrite("first")}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        App a;
        // Without this the operations would also write a log file to disk.
        a.fm.LogSaveTofChk.checked = false;
        LogTableModel m(a.fm.StringLog);
        // Static because Qt's message handler is a plain function pointer, so the lambda given to
        // it cannot capture anything. It is shared by all cases and has to be emptied for each.
        static QStringList warnings;
        warnings.clear();
        auto previous = qInstallMessageHandler([](QtMsgType t, const QMessageLogContext&, const QString& msg) {
            if (t >= QtWarningMsg) warnings << msg;
        });
        // Checks the model's signals against Qt's own rules on every change. In this mode it
        // reports through warnings, which the handler above collects.
        QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Warning);
        std::vector<std::pair<QString, QColor>> shadow;
        // Takes the colour along with the text, so a row that loses its blue without a signal
        // makes the shadow differ.
        auto fetch = [&](int r) {
            return std::make_pair(m.data(m.index(r, LogTableModel::TextCol), Qt::DisplayRole).toString(),
                                  m.data(m.index(r, LogTableModel::TextCol), Qt::ForegroundRole).value<QColor>());
        };
        // No handler listens for removed rows, so a log that got shorter has to arrive as a reset
        // or the sizes checked below will not match.
        QObject::connect(&m, &QAbstractItemModel::modelReset, [&] {
            shadow.clear();
            for (int r = 0; r < m.rowCount(); ++r) shadow.push_back(fetch(r));
        });
        QObject::connect(&m, &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int first, int last) {
            for (int r = first; r <= last; ++r) shadow.insert(shadow.begin() + r, fetch(r));
        });
        QObject::connect(&m, &QAbstractItemModel::dataChanged, [&](const QModelIndex& tl, const QModelIndex& br) {
            for (int r = tl.row(); r <= br.row(); ++r) shadow[size_t(r)] = fetch(r);
        });
        for (const auto& look : c.looks) {
            for (const auto& op : look) op(a);
            m.refresh();
            ASSERT_EQ(m.rowCount(), static_cast<int>(a.fm.StringLog.items.size()));
            // Fatal, because the loop below indexes the shadow by the model's rows.
            ASSERT_EQ(shadow.size(), a.fm.StringLog.items.size());
            for (int r = 0; r < m.rowCount(); ++r) {
                EXPECT_EQ(shadow[size_t(r)], fetch(r)) << "row " << r;
                EXPECT_EQ(shadow[size_t(r)].first.toStdString(), a.fm.StringLog.items[size_t(r)].text);
            }
        }
        // refresh() returns whether it found a change, so a second call straight after the last
        // look has to return false.
        EXPECT_FALSE(m.refresh()) << "nothing changed since the last look";
        qInstallMessageHandler(previous);
        EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
    }
}

}  // namespace
}  // namespace tsn::ui
