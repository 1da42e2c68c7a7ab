// The passport list and the " SMART " page on the lab drive, offscreen.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <algorithm>
#include <chrono>
#include <regex>

#include "forms/PassportView.h"
#include "driveinfo/Smart.h"
#include "lab/AtaDrive.h"
#include "lab/Lab.h"
#include "ui/CutTextTips.h"
#include "ui/GuiFixture.h"
#include "ui/ReportListModel.h"
#include "ui/ShapeWidget.h"

namespace tsn::ui {
namespace {

// QColor compares its colour spec and exact components, so a model colour one step off any of
// these fails the checks. The values have to match those the list models return for the foreground
// role.
const QColor kNavyC(0, 0, 128), kBlueC(0, 0, 255), kGreenC(0, 128, 0), kRedC(255, 0, 0),
    kGreyC(128, 128, 128), kTealC(0, 128, 128), kOliveC(128, 128, 0), kPurpleC(128, 0, 128),
    kOrangeC(255, 128, 0), kMaroonC(128, 0, 0);

// Each test gets a lab drive with the form shown and no passport read yet. It then acts as a user
// would: it clicks widgets found by name, opens menu entries and sends keys. The result is read
// from the list models, the form state behind a(), the log through logCount() and, where the
// traffic matters, the drive's own command log.
class DriveInfoPagesTest : public GuiFixture {
public:
    void SetUp() override {
        GuiFixture::SetUp();
        start();
        // isVisible() is true only when all parents are shown too, so the visibility checks below
        // depend on this.
        gui->fm.show();
    }

    // Looked up through gui on each call, because the reference belongs to the present gui and
    // must not be kept across a gui.reset().
    lab::AtaDrive& drive() { return gui->platform.lab->drive(); }

    static QString text(ReportListModel* m, int r, int c) { return m->index(r, c).data().toString(); }
    // A cell without a foreground colour gives an invalid QColor, which equals none of the
    // constants above, so a missing colour fails a check instead of passing as some default.
    static QColor color(ReportListModel* m, int r, int c) {
        return m->index(r, c).data(Qt::ForegroundRole).value<QColor>();
    }
    // The row of the list whose column `col` shows `key`; -1 when none.
    static int rowOf(ReportListModel* m, int col, const QString& key) {
        // The whole text must match, and the topmost row wins if two rows show the same key.
        for (int r = 0; r < m->rowCount(); ++r)
            if (text(m, r, col) == key) return r;
        return -1;
    }
    // Opens a pop-up menu's entries as the user would see them, then runs one.
    static QAction* entry(QMenu* menu, const QString& caption) {
        // The signal is sent without popping the menu up, which lets its handlers bring captions
        // and enabled states up to date. The caption must match exactly. Callers that trigger the
        // result directly need an entry that exists, as the null return isn't checked there.
        emit menu->aboutToShow();
        for (auto* act : menu->actions())
            if (act->text() == caption) return act;
        return nullptr;
    }
    // Captions come in menu order, and a plain separator would appear as an empty string, so
    // comparing the full list also checks the order and that nothing was added.
    static QStringList captions(QMenu* menu) {
        emit menu->aboutToShow();
        QStringList out;
        for (auto* act : menu->actions()) out << act->text();
        return out;
    }
    // A double click is the second press of a click.
    static void doubleClick(QTableView* v, int row, int col) {
        // visualRect() is in viewport coordinates, which is why the events go to the viewport and
        // not to the view itself.
        const QPoint at = v->visualRect(v->model()->index(row, col)).center();
        // The item view accepts a double click only on the index that was pressed last; without
        // this click it would treat the double click as an ordinary press and toggle nothing.
        QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(v->viewport(), Qt::LeftButton, {}, at);
    }
    // IDENTIFY commands the drive ran since its command log was started:
    // on the ports every SMART read reads the passport first.
    size_t identifies() {
        // The count is cumulative: a test that expects one more read after a first one has to
        // expect 2.
        const auto log = drive().commandLog();
        return size_t(
            std::count_if(log.begin(), log.end(), [](const auto& c) { return c.command == 0xEC; }));
    }
    void showSmartPage() { child<QTabWidget>("GrayPanel")->setCurrentIndex(1); }
    void passport() { QTest::mouseClick(child<QPushButton>("PASSBtn"), Qt::LeftButton); }
    // Row 4 is the last of the five rows in the test list and holds the self-test status. It
    // changes only when SMART data is read again, so a test must read before it looks here.
    QString selfTestText() { return text(gui->fm.smartTestListModel(), 4, 0); }
};

// ---------------------------------------------------------------- passport

TEST_F(DriveInfoPagesTest, PassportListRowsColoursAndColourSwitch) {
    auto* m = gui->fm.passportModel();
    auto* hint = child<QLabel>("PspHint");
    EXPECT_EQ(m->rowCount(), 0);
    EXPECT_TRUE(hint->isVisible());
    EXPECT_EQ(hint->text(), "Press 'Passport' button to view drive info");
    EXPECT_EQ(gui->fm.passportList()->toolTip(), "Press 'Passport' button to view drive info");

    passport();
    // The model shows one row for each row of the form's passport. Both checks are fatal because
    // the lookups below need a filled list.
    ASSERT_EQ(m->rowCount(), int(a().fm.Psp.rows.size()));
    ASSERT_GE(m->rowCount(), 10);
    EXPECT_FALSE(hint->isVisible());
    EXPECT_TRUE(gui->fm.passportList()->toolTip().isEmpty());
    auto* v = gui->fm.passportList();
    EXPECT_TRUE(v->isColumnHidden(0));
    EXPECT_EQ(m->headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), "             Drive passport:");
    EXPECT_FALSE(v->horizontalHeader()->sectionsClickable());
    EXPECT_EQ(v->palette().color(QPalette::Base), QColor(240, 255, 240));

    // What the lab drive's rows look like: (label, column, text, colour).
    struct Case {
        const char* label;
        int column;
        // Null where only the colour is checked, because the value is not fixed by this test.
        const char* text;
        QColor color;
    };
    const Case cases[] = {
        {"Model:", 1, "Model:", kNavyC},
        {"Model:", 2, "TESSLAB TL80-LAB 8G", kNavyC},
        {"Firmware:", 2, nullptr, kGreenC},
        {"Serial:", 2, "5TL08A2217X9M40QK3R7", kNavyC},  // third row: navy throughout
        {"Disk size:", 1, "Disk size:", kBlueC},         // fourth row: blue throughout
        {"Disk size:", 3, "7680 Mb", kBlueC},
        {"CHS:", 3, nullptr, kTealC},
        {"SMART:", 2, "Enabled, Errlog, Selftest", kGreenC},
        {"CACHE:", 3, "ok", kGreenC},
        {"Support:", 2, nullptr, kBlueC},
        {"AAM val:", 2, nullptr, kPurpleC},
        {"Security:", 2, "OFF", kGreenC},
        {"Spindle:", 2, "Active", kGreenC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.label) + " column " + std::to_string(c.column));
        const int r = rowOf(m, 1, c.label);
        // rowOf() gives -1 for a label that is not listed; stopping here keeps that from being
        // reported as a wrong text or colour.
        ASSERT_GE(r, 0);
        if (c.text) {
            EXPECT_EQ(text(m, r, c.column), c.text);
        }
        EXPECT_EQ(color(m, r, c.column), c.color);
    }

    // "Disable color into passport" on the Setup page: the list's navy everywhere.
    QTest::mouseClick(child<QCheckBox>("DisClinPassChk"), Qt::LeftButton);
    EXPECT_TRUE(a().fm.DisClinPassChk.checked);
    // The rows already on screen lose their colours without a new read. Counting starts at column
    // 1 because column 0 is hidden.
    for (int r = 0; r < m->rowCount(); ++r)
        for (int c = 1; c < 4; ++c) EXPECT_EQ(color(m, r, c), kNavyC) << r << "," << c;
    // A new read keeps them off; unticking brings them back.
    passport();
    // The firmware value is a good probe: it is green with colours on, while the model and serial
    // rows are navy either way.
    EXPECT_EQ(color(m, rowOf(m, 1, "Firmware:"), 2), kNavyC);
    QTest::mouseClick(child<QCheckBox>("DisClinPassChk"), Qt::LeftButton);
    EXPECT_EQ(color(m, rowOf(m, 1, "Firmware:"), 2), kGreenC);
}

// A value wider than its column is cut; the tip shows all of it.
TEST_F(DriveInfoPagesTest, CutPassportValuesShowWholeInATip) {
    auto p = lab::DefaultProfile();
    // 8 characters and 32 wide letters make 40, the full length of the model field in the ATA
    // IDENTIFY data, so the name arrives without padding and the tip can be compared with it as it
    // is.
    p.model = "TESSLAB " + std::string(32, 'W');
    // The form made by SetUp() goes first, and every widget or model pointer has to be fetched
    // after the new start.
    gui.reset();
    start(LabPlatform(p));
    gui->fm.show();
    passport();
    auto* v = gui->fm.passportList();
    auto* m = gui->fm.passportModel();
    auto tipAt = [&](int row) {
        const QPoint at = v->visualRect(m->index(row, 2)).center();
        // Hidden first so that a tip left from another cell isn't read as this cell's answer.
        QToolTip::hideText();
        QHelpEvent e(QEvent::ToolTip, at, v->viewport()->mapToGlobal(at));
        // Sending the event directly skips the hover delay; the tip is up, or not, when
        // sendEvent() returns.
        QApplication::sendEvent(v->viewport(), &e);
        return QToolTip::isVisible() ? QToolTip::text().toStdString() : std::string();
    };
    const int model = rowOf(m, 1, "Model:"), firmware = rowOf(m, 1, "Firmware:");
    ASSERT_GE(model, 0);
    ASSERT_GE(firmware, 0);
    // (A tip fades out for a while after it is hidden: the cell that fits goes first.)
    EXPECT_FALSE(CellTextCut(v, m->index(firmware, 2)));
    EXPECT_EQ(tipAt(firmware), "");
    EXPECT_TRUE(CellTextCut(v, m->index(model, 2)));
    EXPECT_EQ(tipAt(model), p.model);
}

TEST_F(DriveInfoPagesTest, PassportLampsFollowTheRead) {
    // The lab drive lights one lamp and leaves the other grey, so the test covers both results of
    // a read. Each lamp's caption is enabled and disabled along with it.
    auto lamp = [&](const char* n) { return child<ShapeWidget>(n)->color(); };
    EXPECT_EQ(lamp("BigLbaLed"), QColor(159, 159, 159));
    EXPECT_FALSE(child<QLabel>("Label35")->isEnabled());
    EXPECT_EQ(child<QLabel>("Label35")->text(), "LBA 48 bit");
    EXPECT_EQ(child<QLabel>("Label3")->text(), "SATA dev");
    passport();
    EXPECT_EQ(lamp("BigLbaLed"), QColor(0, 255, 0));
    EXPECT_TRUE(child<QLabel>("Label35")->isEnabled());
    // The lab drive is a parallel one.
    EXPECT_EQ(lamp("SataDevLed"), QColor(159, 159, 159));
    EXPECT_FALSE(child<QLabel>("Label3")->isEnabled());
}

TEST_F(DriveInfoPagesTest, PassportMenuCopiesAndMaximizes) {
    passport();
    QMenu* menu = gui->fm.passportMenu();
    EXPECT_EQ(captions(menu), QStringList({"Copy ALL", "Copy value", "Get Passport", "PCI Scan", "Maximize"}));

    entry(menu, "Copy ALL")->trigger();
    // Copied text ends up in the fixture's dialogs object, where it can be compared with what the
    // formatter returns for the same rows.
    EXPECT_EQ(dialogs.clipboard, PassportCopyText(a().fm.Psp));
    EXPECT_TRUE(dialogs.clipboard.starts_with("    Model: TESSLAB TL80-LAB 8G")) << dialogs.clipboard;

    // Copy value takes the row the user selected in the view.
    auto* v = gui->fm.passportList();
    v->selectRow(rowOf(gui->fm.passportModel(), 1, "Serial:"));
    entry(menu, "Copy value")->trigger();
    EXPECT_EQ(dialogs.clipboard, a().id.serial);

    // Maximize widens the panel and the entry then reads "Show ALL"; the
    // double click toggles it back.
    auto* panel = child<QWidget>("Passpanel");
    // Taken before the change, so that the way back can be checked against the real widget width
    // as well as against the form's 370.
    const int narrow = panel->width();
    entry(menu, "Maximize")->trigger();
    EXPECT_EQ(a().fm.PasspanelWidth, 426);
    EXPECT_GT(panel->width(), narrow);
    EXPECT_NE(entry(menu, "Show ALL"), nullptr);
    // Column 1 is used because the hidden column 0 has no rectangle to click.
    doubleClick(v, 1, 1);
    EXPECT_EQ(a().fm.PasspanelWidth, 370);
    EXPECT_EQ(panel->width(), narrow);
    EXPECT_NE(entry(menu, "Maximize"), nullptr);

    // Get Passport reads again.
    const size_t reads = logCount("Get passport... OK");
    // The log already holds the read from the start of the test, hence the comparison with an
    // earlier count.
    entry(menu, "Get Passport")->trigger();
    EXPECT_EQ(logCount("Get passport... OK"), reads + 1);

    // The PCI entry is there, enabled only as the model says.
    for (bool on : {false, true}) {
        // Only the form's flag is set here; entry() announces the menu again, and that carries the
        // flag over to the action.
        a().fm.PasspMenuPciScanEnabled = on;
        EXPECT_EQ(entry(menu, "PCI Scan")->isEnabled(), on);
    }
}

// ---------------------------------------------------------------- SMART

TEST_F(DriveInfoPagesTest, SmartListLookAndGreyPlaceholders) {
    auto* v = gui->fm.smartList();
    auto* m = gui->fm.smartListModel();
    EXPECT_EQ(v->palette().color(QPalette::Base), QColor(254, 251, 239));
    EXPECT_TRUE(v->showGrid());
    EXPECT_TRUE(v->font().bold());
    EXPECT_EQ(v->font().pointSize(), 9);
    EXPECT_EQ(v->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_FALSE(v->horizontalHeader()->sectionsClickable());
    QStringList heads;
    // Columns 0 to 6 are the visible ones. Columns 7 and 8 stay hidden, and column 8 carries the
    // letter that decides the health colour.
    for (int c = 0; c < 7; ++c) heads << m->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    EXPECT_EQ(heads, QStringList({"ID ", " Name", "VAL", "Wrst ", "Tresh", "Raw      ", "Health"}));
    EXPECT_TRUE(v->isColumnHidden(7));
    EXPECT_TRUE(v->isColumnHidden(8));
    // Name is the widest column, VAL centred, the numbers right-aligned.
    for (int c : {0, 2, 3, 4, 5, 6}) EXPECT_GT(v->columnWidth(1), v->columnWidth(c)) << c;
    // VAL must equal the centre alignment exactly, while the number columns are tested for the
    // right-aligned bit alone, since their value may also hold a vertical flag.
    EXPECT_EQ(m->index(0, 2).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
    for (int c : {0, 3, 4, 5})
        EXPECT_TRUE(m->index(0, c).data(Qt::TextAlignmentRole).toInt() & Qt::AlignRight) << c;
    // Every row shows an unused box.
    EXPECT_EQ(m->index(0, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    // The box is drawn because the model returns a check state; without the checkable flag a click
    // can't change it.
    EXPECT_FALSE(m->flags(m->index(0, 0)) & Qt::ItemIsUserCheckable);

    // Before any read: sixteen grey placeholders.
    ASSERT_EQ(m->rowCount(), 16);
    EXPECT_EQ(text(m, 0, 1), "Raw read error rate");
    for (int r = 0; r < m->rowCount(); ++r)
        for (int c = 0; c < 7; ++c) EXPECT_EQ(color(m, r, c), kGreyC) << r << "," << c;
    EXPECT_EQ(child<QLabel>("SmrtStLabel")->text(), "- - - - -");
}

TEST_F(DriveInfoPagesTest, F9ShowsTheSmartPageAndReadsTheLabDrive) {
    ASSERT_EQ(a().fm.PageIndex, 0);
    gui->fm.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&gui->fm));  // shortcuts need an active window
    QTest::keyClick(&gui->fm, Qt::Key_F9);
    EXPECT_EQ(child<QTabWidget>("GrayPanel")->currentIndex(), 1);
    auto* m = gui->fm.smartListModel();
    ASSERT_EQ(m->rowCount(), int(a().fm.SmartList.rows.size()));
    ASSERT_GT(m->rowCount(), 10);
    EXPECT_EQ(logCount("SMART status = GOOD"), 1u);
    EXPECT_EQ(child<QLabel>("SmrtStLabel")->text(), "GOOD");
    EXPECT_EQ(child<ShapeWidget>("SmartLed")->color(), QColor(0, 255, 0));

    const int temp = rowOf(m, 0, "194");
    ASSERT_GE(temp, 0);
    static const std::regex tempText(R"(-?\d+°C/-?\d+°F)");
    // The temperature label is built from this text: everything before the first degree sign with
    // C, then a space and the unit. A raw value of "35°C/95°F" must therefore give "35 °C".
    const std::string raw = text(m, temp, 5).toStdString();
    EXPECT_TRUE(std::regex_match(raw, tempText)) << raw;
    EXPECT_EQ(child<QLabel>("SeekTmprtLed")->text().toStdString(),
              raw.substr(0, raw.find("°C")) + " °C");

    // Colours by column; the raw of the counters by their value.
    struct Case {
        const char* id;
        int column;
        QColor color;
    };
    const Case cases[] = {
        {"1", 0, kNavyC},     {"1", 2, kTealC},   {"1", 3, kGreyC},  {"1", 4, kOliveC},
        {"194", 1, kBlueC},   {"194", 5, kBlueC}, {"5", 1, kPurpleC}, {"9", 5, kMaroonC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " column " + std::to_string(c.column));
        const int r = rowOf(m, 0, c.id);
        ASSERT_GE(r, 0);
        EXPECT_EQ(color(m, r, c.column), c.color);
    }
    const int realloc = rowOf(m, 0, "5");
    // The expected colour follows the value read, so the check holds whether or not the lab drive
    // reports reallocated sectors.
    EXPECT_EQ(color(m, realloc, 5), text(m, realloc, 5) == "0" ? kGreenC : kRedC);
    // Health: a blank and one to five bullets, coloured by the hidden letter.
    static const std::regex bullets("^ (•){1,5}$");
    for (int r = 0; r < m->rowCount(); ++r) {
        // The text is matched as UTF-8 bytes and a bullet takes several of them. The group in the
        // pattern makes the repeat count whole bullets and not just the last byte.
        const std::string h = text(m, r, 6).toStdString();
        EXPECT_TRUE(std::regex_match(h, bullets)) << r << ": " << h;
        const QString letter = text(m, r, 8);
        // "r" means red and "y" amber; any other letter is expected to be green.
        const QColor want = letter == "r" ? kRedC : letter == "y" ? QColor(255, 196, 55) : QColor(0, 115, 0);
        EXPECT_EQ(color(m, r, 6), want) << r;
    }

    auto* t = gui->fm.smartTestListModel();
    ASSERT_EQ(t->rowCount(), 5);
    EXPECT_EQ(t->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
              "Parameters of SMART data collections tests / Status after tests:");
    EXPECT_EQ(text(t, 1, 0), "Short self-test routine recommended polling time (in minutes)");
    EXPECT_EQ(color(t, 1, 1), kBlueC);
    EXPECT_EQ(color(t, 4, 0), kGreenC);
    EXPECT_EQ(child<QProgressBar>("SmtMeter")->value(), a().fm.SmtMeter.position);
    EXPECT_EQ(child<QProgressBar>("SmtMeter")->maximum(), 10);
}

TEST_F(DriveInfoPagesTest, SmartMenuCopiesClearsAndTogglesThePanel) {
    // A tab widget hides the pages that aren't current, so the panel's visibility can be tested
    // only with this page in front.
    showSmartPage();
    QTest::mouseClick(child<QPushButton>("SmartBtn"), Qt::LeftButton);
    QMenu* menu = gui->fm.smartMenu();
    EXPECT_EQ(captions(menu), QStringList({"Get S.M.A.R.T.   [ F9 ]", "Copy ALL to Clipboard", "Clear screen",
                                           "Open BIN file", "Maximize panel"}));
    entry(menu, "Copy ALL to Clipboard")->trigger();
    EXPECT_EQ(dialogs.clipboard, SmartCopyAll(a()));
    EXPECT_NE(dialogs.clipboard.find("HDA Temperature"), std::string::npos);

    auto* panel = child<QWidget>("SmartTestPanel");
    EXPECT_TRUE(panel->isVisible());
    entry(menu, "Maximize panel")->trigger();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_NE(entry(menu, "Show smart-test panel"), nullptr);
    auto* v = gui->fm.smartList();
    // This has to come before the list is cleared, because it needs a row to click on.
    doubleClick(v, 0, 1);
    EXPECT_TRUE(panel->isVisible());

    entry(menu, "Clear screen")->trigger();
    EXPECT_EQ(gui->fm.smartListModel()->rowCount(), 0);
    EXPECT_EQ(gui->fm.smartTestListModel()->rowCount(), 0);
    // Four dashes after clearing, where the label shows five before the first read.
    EXPECT_EQ(child<QLabel>("SmrtStLabel")->text(), "- - - -");
    EXPECT_EQ(child<ShapeWidget>("SmartLed")->color(), QColor(0, 0, 0));

    const size_t reads = logCount("Get S.M.A.R.T. command... OK");
    entry(menu, "Get S.M.A.R.T.   [ F9 ]")->trigger();
    EXPECT_EQ(logCount("Get S.M.A.R.T. command... OK"), reads + 1);
}

// A short self-test followed by the refresh timer: in progress, then done;
// the timer goes on at its period.
TEST_F(DriveInfoPagesTest, SelfTestFollowedByTheRefreshTimer) {
    drive().setSmartTimeScale(0.02);  // the one-minute short test in 1.2 s
    showSmartPage();
    auto* choice = child<QComboBox>("SmScanBox");
    choice->setCurrentIndex(1);
    // setCurrentIndex() doesn't send activated(), which Qt keeps for a choice made by the user, so
    // the test sends it. The fatal check that follows makes sure the form took the choice.
    emit choice->activated(1);
    ASSERT_EQ(a().fm.SmScanBox.text, "Off-line short test");
    QTest::mouseClick(child<QPushButton>("RzBitBtn13"), Qt::LeftButton);
    EXPECT_EQ(logCount("Starting Off-line short SMART Test (1)"), 1u);
    // Starting the test doesn't refresh the lists; this read does, and it must come within the 1.2
    // s the test lasts.
    QTest::mouseClick(child<QPushButton>("SmartBtn"), Qt::LeftButton);
    EXPECT_EQ(selfTestText(), "Self-test routine in progress !!!");
    EXPECT_EQ(color(gui->fm.smartTestListModel(), 4, 0), kOrangeC);
    EXPECT_LT(child<QProgressBar>("SmtMeter")->value(), 10);

    child<QSpinBox>("NumberEdit8")->setValue(1);
    QTest::mouseClick(child<QCheckBox>("SmTimerChk"), Qt::LeftButton);
    QTimer* timer = gui->fm.smartTimer();
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 1000);
    EXPECT_EQ(child<ShapeWidget>("SmTimerLED")->color(), QColor(255, 196, 55));

    // Switched on after the clicks above, so that the IDENTIFY commands counted later come from
    // the refresh and not from the button's read.
    drive().setCommandLog(true);
    const size_t lines = a().fm.StringLog.items.size();
    const auto start = std::chrono::steady_clock::now();
    // qWaitFor() runs the event loop, which lets the timer fire and the list update while the
    // condition is polled.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !selfTestText().contains("in progress"); }, 5000));
    EXPECT_EQ(selfTestText(),
              "The previous self-test routine completed without error or no self-test has ever been run");
    EXPECT_EQ(color(gui->fm.smartTestListModel(), 4, 0), kGreenC);
    EXPECT_EQ(child<QProgressBar>("SmtMeter")->value(), 10);  // all done
    // Still running, one read per period at most, and the refresh is quiet.
    QTest::qWait(1100);
    EXPECT_TRUE(timer->isActive());
    // The elapsed seconds equal the number of one-second periods. The extra 1 below allows for a
    // tick early in the first period: after 3.2 s up to 4 reads pass, and 5 would fail.
    const double periods = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const size_t reads = identifies();
    EXPECT_GE(reads, 2u);
    EXPECT_LE(double(reads), periods + 1);
    // The only status line in the log is still the one from the button; timer reads add none.
    EXPECT_EQ(a().fm.StringLog.items.size(), lines);
    EXPECT_EQ(logCount("SMART status = GOOD"), 1u);

    QTest::mouseClick(child<QCheckBox>("SmTimerChk"), Qt::LeftButton);
    EXPECT_FALSE(timer->isActive());
    EXPECT_EQ(child<ShapeWidget>("SmTimerLED")->color(), QColor(128, 128, 128));
}

// A tick that arrives while another command talks to the drive is dropped.
TEST_F(DriveInfoPagesTest, TimerTickDuringACommandStartsNoSecondOne) {
    showSmartPage();
    child<QSpinBox>("NumberEdit8")->setValue(1);
    QTest::mouseClick(child<QCheckBox>("SmTimerChk"), Qt::LeftButton);
    ASSERT_TRUE(gui->fm.smartTimer()->isActive());
    int ticks = 0;
    // Keeps the original hook, which the replacement still calls and which is put back after the
    // command.
    auto pump = a().processEvents;
    a().processEvents = [&] {
        // The counter goes up before the tick is sent and stops at three. If a tick did start a
        // command, that command's own event processing would come back here, and the limit ends
        // the nesting.
        if (gui->fm.driveBusy() && ticks < 3) {
            ++ticks;
            // timeout() is a private signal that can't be emitted from outside QTimer, so it is
            // invoked by name. The direct connection runs the slots at once, in the middle of the
            // passport command.
            QMetaObject::invokeMethod(gui->fm.smartTimer(), "timeout", Qt::DirectConnection);
        }
        pump();
    };
    drive().setCommandLog(true);
    passport();
    // The replacement refers to local variables of this test, so it must not outlive them.
    a().processEvents = pump;
    // Without at least one tick during the command, the checks that follow would pass without
    // having tested anything.
    EXPECT_GT(ticks, 0);
    EXPECT_EQ(identifies(), 1u) << "the passport's own";
    EXPECT_EQ(logCount("Get passport... OK"), 1u);
    EXPECT_TRUE(gui->fm.smartTimer()->isActive());
    // Once the command is over a tick reads again (with the passport, on the ports).
    QMetaObject::invokeMethod(gui->fm.smartTimer(), "timeout", Qt::DirectConnection);
    // The log was not restarted: one IDENTIFY from the passport plus one from this tick.
    EXPECT_EQ(identifies(), 2u);
}

TEST_F(DriveInfoPagesTest, AbortInterruptsARunningTest) {
    drive().setSmartTimeScale(1.0);  // the extended test stays in progress
    showSmartPage();
    auto* choice = child<QComboBox>("SmScanBox");
    choice->setCurrentIndex(2);
    emit choice->activated(2);
    QTest::mouseClick(child<QPushButton>("RzBitBtn13"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>("SmartBtn"), Qt::LeftButton);
    ASSERT_EQ(selfTestText(), "Self-test routine in progress !!!");

    QTest::mouseClick(child<QPushButton>("RzBitBtn29"), Qt::LeftButton);
    EXPECT_EQ(logCount("Send abort SMART test command"), 1u);
    EXPECT_EQ(logCount("Error after command!"), 0u);
    EXPECT_EQ(child<QSpinBox>("SmVSTestEdit")->value(), 127);
    // The abort alone doesn't update the status row, so the drive has to be read again before the
    // text can change.
    QTest::mouseClick(child<QPushButton>("SmartBtn"), Qt::LeftButton);
    // On the ports the soft reset comes first and interrupts the test.
    EXPECT_EQ(selfTestText(),
              "The self-test routine was interrupted by the host with a hardware or software reset");
    // Blue marks the interrupted test, as against orange while one is running and green after one
    // that ended without error.
    EXPECT_EQ(color(gui->fm.smartTestListModel(), 4, 0), kBlueC);
}

}  // namespace
}  // namespace tsn::ui
