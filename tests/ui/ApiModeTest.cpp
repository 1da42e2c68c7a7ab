// Device selection in the window on the lab: the access switch, the device
// list, the port edits, the write guard box and the "Attention!" dialog.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <functional>
#include <regex>

#include "forms/WriteGuard.h"
#include "ui/ApiListModel.h"
#include "ui/GuiFixture.h"
#include "ui/ReportListModel.h"
#include "ui/ShapeWidget.h"

namespace tsn::ui {
namespace {

// Counts the port permissions asked of the host.
class CountingFacts : public SystemFacts {
public:
    // Takes over the real facts object. Every override passes its call on and returns the inner
    // result, so the lab behaves the same with the counter in place.
    explicit CountingFacts(std::unique_ptr<SystemFacts> inner) : inner_(std::move(inner)) {}
    std::string osName() override { return inner_->osName(); }
    bool apiAvailable() override { return inner_->apiAvailable(); }
    bool grantPortAccess(uint16_t first, uint16_t count, std::string& reason) override {
        // Only requests for eight ports are recorded; one with another count goes through
        // unrecorded. The entry is made before the inner call answers, so a refused request counts
        // as well.
        if (count == 8) grantedBases.push_back(first);
        return inner_->grantPortAccess(first, count, reason);
    }
    std::string portOwner(uint16_t first, uint16_t count) override { return inner_->portOwner(first, count); }
    std::string exeDir() override { return inner_->exeDir(); }
    PowerOffResult powerOff(std::string& reason) override { return inner_->powerOff(reason); }
    // Kept in the order of the requests, duplicates included. The tests compare size() before and
    // after a step and read back() for the latest base.
    std::vector<uint16_t> grantedBases;

private:
    std::unique_ptr<SystemFacts> inner_;
};

// Starts the window on the lab with the counting facts in place. The helpers act on widgets as a
// user would and read back what is displayed, while a() gives the application state behind it, so
// a test can check that both agree.
class ApiModeTest : public GuiFixture {
public:
    void SetUp() override {
        GuiFixture::SetUp();
        Platform p = LabPlatform();
        auto facts = std::make_unique<CountingFacts>(std::move(p.sys));
        // The plain pointer has to be taken before the next line moves the object into the
        // platform, which then goes on to start(). After that the test has no other handle on the
        // counter.
        facts_ = facts.get();
        p.sys = std::move(facts);
        start(std::move(p));
        gui->fm.show();
    }

    QTableView* list() { return gui->fm.apiList(); }
    ApiListModel* listModel() { return gui->fm.apiListModel(); }
    // All roles come back as text, so check-state callers convert it again with toInt():
    // Qt::Checked is 2 and Qt::Unchecked is 0.
    QString cell(int row, int col, int role = Qt::DisplayRole) {
        return listModel()->data(listModel()->index(row, col), role).toString();
    }
    QColor cellColor(int row, int col) {
        return listModel()->data(listModel()->index(row, col), Qt::ForegroundRole).value<QColor>();
    }
    // A visible widget, as the user sees it on its page.
    bool shown(const char* name) {
        // A missing name is reported as a failure but does not stop the test, so the return below
        // has to cope with a null pointer. Searching for plain QWidget lets one helper serve
        // labels, lists, boxes and lamps.
        auto* w = gui->fm.findChild<QWidget*>(name);
        EXPECT_NE(w, nullptr) << name;
        // Asks about visibility relative to the main window: a hidden parent in between, such as a
        // panel, also makes the answer false.
        return w && w->isVisibleTo(&gui->fm);
    }
    void switchTo(int item) { child<QRadioButton>(item == 0 ? "APIRgAPI" : "APIRgPIO")->click(); }
    void clickRow(int row) {
        // The rectangle is in viewport coordinates, which is why the click goes to the viewport
        // and not to the table. The Note column is visible, so its cell has an area to hit; a
        // hidden column would not.
        const QRect r = list()->visualRect(listModel()->index(row, ApiListModel::NoteCol));
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, r.center());
    }
    void doubleClickRow(int row) {
        const QRect r = list()->visualRect(listModel()->index(row, ApiListModel::NoteCol));
        // A double click is the second press of a click.
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, r.center());
        QTest::mouseDClick(list()->viewport(), Qt::LeftButton, {}, r.center());
    }
    // Gives -1 when nothing is selected, which can match no expected row.
    int shownRow() {
        const auto rows = list()->selectionModel()->selectedRows();
        return rows.isEmpty() ? -1 : rows.first().row();
    }
    QColor lamp(const char* name) { return child<ShapeWidget>(name)->color(); }
    // The value the passport list shows beside `label`; empty when no such row.
    std::string pspValue(const std::string& label) {
        auto* m = gui->fm.passportModel();
        for (int r = 0; r < m->rowCount(); ++r)
            if (m->index(r, 1).data().toString().toStdString() == label)
                return m->index(r, 2).data().toString().toStdString();
        // A missing label and a row with an empty value look the same to the caller.
        return {};
    }

    // Not owned: the object belongs to the platform handed to start(), so the pointer is good only
    // while that platform lives.
    CountingFacts* facts_ = nullptr;
};

TEST_F(ApiModeTest, SwitchToApiListsTheLabDevicesInPlaceOfTheChannel) {
    // The test begins in port mode, as these checks establish. Without them, the visibility checks
    // after the switch could pass on a window that had never changed.
    EXPECT_TRUE(child<QRadioButton>("APIRgAPI")->isEnabled());
    EXPECT_TRUE(shown("PortPanel"));
    EXPECT_FALSE(shown("ApiList"));
    EXPECT_FALSE(shown("ApiNumEdit"));

    switchTo(0);
    EXPECT_FALSE(a().ctx.pioMode);
    EXPECT_TRUE(child<QRadioButton>("APIRgAPI")->isChecked());
    EXPECT_EQ(logCount("API access enabled, device #1"), 1u);

    // The switch table: what API mode shows and hides.
    for (const char* name : {"ApiList", "ApiNumEdit", "ApinumLabel", "RemDrvLed", "VirtDrvLed", "Label11", "Label12"})
        EXPECT_TRUE(shown(name)) << name;
    // The reverse of the list above. BackToPioRestoresTheChannelControls checks the same two sets
    // the other way round, so a control added to one mode belongs in both tests.
    for (const char* name : {"PortPanel", "IgnDRDYChk", "biglbaChk", "PspplusRstChk", "PspOnlyECChk"})
        EXPECT_FALSE(shown(name)) << name;
    EXPECT_EQ(child<QLabel>("Label11")->text(), "Removable");
    EXPECT_EQ(child<QLabel>("Label12")->text(), "Virtual");

    // Four physical slots, each named as the kernel names it (two disks of
    // one size and model are told apart), then the flash stick's partition.
    struct Row {
        const char* number;
        const char* size;
        const char* note;
        const char* marker;
        QColor noteColor;
    };
    // Marker and note colour go together: 1 with the brighter blue, 0 with the darker blue, x with
    // red and 2 with green. The row order matters beyond this test, since others click rows 0, 1,
    // 3 and 4 by number.
    const Row rows[] = {
        {"0", "64 GB", "lab0: TESSLAB SYS-64 SSD", "1", QColor(0, 0, 223)},
        {"1", "7680 MB", "lab1: TESSLAB TL80-LAB 8G", "1", QColor(0, 0, 223)},
        {"2", "  -", "lab2: Disconnected drive", "x", QColor(255, 0, 0)},
        {"3", "7633 MB", "lab3: Removable TESSLAB Pocket Flash 8G", "0", QColor(0, 0, 128)},
        {"lab3p1", "7633 MB", "Removable drive", "2", QColor(0, 128, 0)},
    };
    // Stops the test on a wrong count, because the loop below would otherwise ask the model for
    // rows it does not have.
    ASSERT_EQ(listModel()->rowCount(), int(std::size(rows)));
    for (int r = 0; r < int(std::size(rows)); ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(cell(r, ApiListModel::NumberCol), rows[r].number);
        EXPECT_EQ(cell(r, ApiListModel::SizeCol), rows[r].size);
        EXPECT_EQ(cell(r, ApiListModel::NoteCol), rows[r].note);
        EXPECT_EQ(cell(r, ApiListModel::MarkerCol), rows[r].marker);
        EXPECT_EQ(cellColor(r, ApiListModel::NoteCol), rows[r].noteColor);
        EXPECT_EQ(cellColor(r, ApiListModel::SizeCol), QColor(0, 0, 0));
        // Drive letters and partition names are green, numbers black.
        EXPECT_EQ(cellColor(r, ApiListModel::NumberCol), r == 4 ? QColor(0, 128, 0) : QColor(0, 0, 0));
    }

    // The look of the list.
    QTableView* v = list();
    EXPECT_TRUE(v->isColumnHidden(ApiListModel::HiddenCol));
    // Hidden from the user but still filled: the tests read the marker through the model, which
    // does not depend on what the view shows.
    EXPECT_TRUE(v->isColumnHidden(ApiListModel::MarkerCol));
    EXPECT_TRUE(v->showGrid());
    EXPECT_EQ(v->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(v->palette().color(QPalette::Base), QColor(239, 239, 239));
    auto header = [&](int c) { return listModel()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(); };
    EXPECT_EQ(header(1), QString::fromUtf8("№"));
    EXPECT_EQ(header(2), "   Size");
    EXPECT_EQ(header(3), " Note - click to refresh");
    EXPECT_EQ(listModel()->data(listModel()->index(0, 1), Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));

    // The remembered device is selected and ticked, and its passport read.
    EXPECT_EQ(shownRow(), 1);
    for (int r = 0; r < listModel()->rowCount(); ++r)
        EXPECT_EQ(cell(r, 1, Qt::CheckStateRole).toInt(), r == 1 ? Qt::Checked : Qt::Unchecked) << r;
    auto* num = child<QSpinBox>("ApiNumEdit");
    EXPECT_EQ(num->minimum(), 0);
    // The spinner covers the four physical slots, 0 to 3. The partition in row 4 has a name and no
    // number, so the spinner cannot reach it.
    EXPECT_EQ(num->maximum(), 3);
    EXPECT_EQ(num->value(), 1);
    // Switching, filling the list and selecting the remembered row together cause one read, not
    // one for each step.
    EXPECT_EQ(logCount("Get passport... OK"), 1u);
}

// The page keeps its layout whichever mode is chosen: the channel's and
// the list's boxes take turns in the same room.
TEST_F(ApiModeTest, SwitchingTheAccessModeMovesNothingElse) {
    auto* pages = child<QTabWidget>("GrayPanel");
    auto* access = child<QGroupBox>("APIRg");
    auto* passport = child<QGroupBox>("PspGrp");
    // Lets pending layout work finish before the sizes are recorded. Otherwise a late layout pass
    // could look like a change caused by the switch.
    QCoreApplication::processEvents();
    const QSize window = gui->fm.size();
    const int pagesHeight = pages->height();
    const QRect accessBox = access->geometry(), passportBox = passport->geometry();
    // No empty room in the mode box: it is as tall as its buttons need.
    EXPECT_EQ(access->height(), access->sizeHint().height());
    // Goes to API mode, back to port mode and to API mode again, so both directions are compared
    // with the same starting layout, and a shift that builds up with each switch would show.
    for (int item : {0, 1, 0}) {
        SCOPED_TRACE(item == 0 ? "API" : "PIO");
        switchTo(item);
        QCoreApplication::processEvents();
        // Proves that the switch took place; unchanged sizes would mean nothing if the mode had
        // stayed the same.
        EXPECT_EQ(shown("ApiList"), item == 0);
        EXPECT_EQ(gui->fm.size(), window);
        EXPECT_EQ(pages->height(), pagesHeight);
        EXPECT_EQ(access->geometry(), accessBox);
        EXPECT_EQ(passport->geometry(), passportBox);
    }
}

TEST_F(ApiModeTest, ClickedRowReadsThatDevice) {
    switchTo(0);
    struct Case {
        int row;
        // This text is also put into a regular expression as it stands. The present names hold
        // only letters, digits, spaces and hyphens, so they match literally; a name with brackets
        // or a plus sign would need escaping.
        std::string model;
        // An empty string means that the case expects no particular serial, not that the drive
        // must report an empty one.
        std::string serial;
        QString port;
        // Red is expected for device 0, as it is for port 1F0h in the write guard test; the other
        // devices here show blue.
        const char* portColor;
        // False only for row 4, the partition, which has no drive number for the spinner to hold.
        bool numberEnabled;
        bool removableLit;
    };
    const QColor lime(0, 255, 0);
    // Each row differs from the one before, so every click is a selection.
    const Case cases[] = {
        {3, "TESSLAB Pocket Flash 8G", "unknown", "Device 3", "#0000ff", true, true},
        {0, "TESSLAB SYS-64 SSD", "", "Device 0", "#ff0000", true, false},
        {1, "TESSLAB TL80-LAB 8G", "5TL08A2217X9M40QK3R7", "Device 1", "#0000ff", true, false},
        {4, "TESSLAB Pocket Flash 8G", "unknown", "Device lab3p1:", "#0000ff", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        // The switch to API mode has already logged a read, so each case counts from here and
        // expects exactly one more.
        const size_t reads = logCount("Get passport... OK");
        clickRow(c.row);
        EXPECT_EQ(a().fm.ApiList.selected, c.row);
        EXPECT_EQ(shownRow(), c.row);
        EXPECT_EQ(logCount("Get passport... OK"), reads + 1);
        EXPECT_EQ(a().id.model, c.model);
        if (!c.serial.empty()) {
            EXPECT_EQ(a().id.serial, c.serial);
        }
        // The summary line and the passport table name the device.
        EXPECT_TRUE(logHas(std::regex("Model: " + c.model + "; Capacity: \\d+ LBAs.*")));
        EXPECT_EQ(pspValue("Model:"), c.model);
        // Only an ATA drive has its serial compared with the table; for the stick the model row is
        // enough.
        if (!a().id.nonAta) {
            EXPECT_EQ(pspValue("Serial:"), a().id.serial);
        }
        auto* ind = child<QLabel>("PortInd");
        EXPECT_EQ(ind->text(), c.port);
        EXPECT_TRUE(ind->styleSheet().contains(c.portColor)) << ind->styleSheet().toStdString();
        EXPECT_EQ(child<QSpinBox>("ApiNumEdit")->isEnabled(), c.numberEnabled);
        // Only lime counts as lit. An unlit lamp may have any other colour, so the test does not
        // depend on which one is used.
        EXPECT_EQ(lamp("RemDrvLed") == lime, c.removableLit);
        EXPECT_NE(lamp("VirtDrvLed"), lime);
    }
    // The stick has no IDENTIFY: its own feature list, not the last ATA drive's.
    EXPECT_EQ(pspValue("Features:"), a().id.nonAtaFeatures);
}

TEST_F(ApiModeTest, NumberSpinnerAndListFollowEachOther) {
    switchTo(0);
    auto* num = child<QSpinBox>("ApiNumEdit");
    num->setFocus();
    QTest::keyClick(num, Qt::Key_Up);  // 1 -> 2, the empty slot
    EXPECT_EQ(a().ctx.apiDrive, 2);
    EXPECT_EQ(shownRow(), 2);
    EXPECT_EQ(cell(2, 1, Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_EQ(child<QLabel>("PortInd")->text(), "Device 2");
    // An empty slot can still be chosen: number, tick and port label all follow, and only the
    // passport read fails.
    EXPECT_EQ(a().fm.HDPn1, "Passport error!");

    // The list's choice shows in the spinner.
    clickRow(0);
    EXPECT_EQ(num->value(), 0);
    EXPECT_EQ(a().ctx.apiDrive, 0);

    // Typed numbers choose as well.
    num->selectAll();
    // The text was selected first, so the 3 replaces the 0 left by the row click. The choice takes
    // effect as it is typed, without Enter.
    QTest::keyClicks(num, "3");
    EXPECT_EQ(num->value(), 3);
    EXPECT_EQ(a().ctx.apiDrive, 3);
    EXPECT_EQ(shownRow(), 3);
}

TEST_F(ApiModeTest, HeaderClickListsAgainWithTheSetupOptions) {
    switchTo(0);
    auto* logic = child<QCheckBox>("LogicChk");
    auto* fdd = child<QCheckBox>("IgnoreFddChk");
    EXPECT_EQ(logic->text(), "Show logical drives");
    EXPECT_EQ(fdd->text(), "Ignore FDD");
    EXPECT_EQ(child<QCheckBox>("OnlyScsiPassChk")->text(), "Only SCSI passport command");
    EXPECT_EQ(child<QCheckBox>("dontgetdpchk")->text(), "Don't get drive type (not recom.)");
    EXPECT_TRUE(fdd->isEnabled());

    logic->click();
    EXPECT_FALSE(a().fm.LogicChk.checked);
    // The floppy option applies only while logical drives are listed, so it is greyed out together
    // with them.
    EXPECT_FALSE(fdd->isEnabled());
    child<QCheckBox>("OnlyScsiPassChk")->click();
    EXPECT_EQ(listModel()->rowCount(), 5);  // nothing listed until asked

    auto* hh = list()->horizontalHeader();
    // Five pixels in from the left edge of the Size section, so that the click lands inside that
    // section. The position is relative to the header's viewport, where the click is sent.
    const int x = hh->sectionViewportPosition(ApiListModel::SizeCol) + 5;
    QTest::mouseClick(hh->viewport(), Qt::LeftButton, {}, QPoint(x, hh->height() / 2));
    // Five rows become four because the partition lab3p1 is a logical drive and is no longer
    // listed. The physical slots keep their row numbers, which the checks below rely on.
    ASSERT_EQ(listModel()->rowCount(), 4);
    // Asked only by SCSI, the ATA drives show their inquiry text and count as others.
    EXPECT_EQ(cell(1, ApiListModel::MarkerCol), "0");
    EXPECT_EQ(cellColor(1, ApiListModel::NoteCol), QColor(0, 0, 128));
    EXPECT_EQ(cell(2, ApiListModel::MarkerCol), "x");
}

TEST_F(ApiModeTest, DoubleClickReadsThePassportAgain) {
    switchTo(0);
    // Row 1 is already selected after the switch, so the first press chooses nothing new. The
    // whole double click must therefore add one read, not two.
    const size_t reads = logCount("Get passport... OK");
    doubleClickRow(1);
    EXPECT_EQ(logCount("Get passport... OK"), reads + 1);
    EXPECT_EQ(a().fm.ApiList.selected, 1);
}

TEST_F(ApiModeTest, BackToPioRestoresTheChannelControls) {
    switchTo(0);
    clickRow(3);
    switchTo(1);
    EXPECT_TRUE(a().ctx.pioMode);
    // The device chosen by the click is remembered when API mode is left; the end of this test
    // relies on it to find row 3 selected again.
    EXPECT_EQ(a().ctx.lastApiDevice, 3);
    EXPECT_EQ(logCount("PIO access enabled. Base=170h, Alt=376h"), 1u);
    for (const char* name : {"PortPanel", "IgnDRDYChk", "biglbaChk", "PspplusRstChk", "PspOnlyECChk"})
        EXPECT_TRUE(shown(name)) << name;
    for (const char* name : {"ApiList", "ApiNumEdit", "ApinumLabel", "RemDrvLed", "VirtDrvLed", "Label11", "Label12"})
        EXPECT_FALSE(shown(name)) << name;
    auto* ind = child<QLabel>("PortInd");
    EXPECT_EQ(ind->text(), "Port 170h");
    EXPECT_TRUE(ind->styleSheet().contains("#0000ff"));
    // The passport list waits for a new read.
    EXPECT_EQ(gui->fm.passportModel()->rowCount(), 0);
    EXPECT_EQ(child<QLabel>("HDPn1")->text(), "Press 'Passport' to init drive");

    // The drive answers on the ports again.
    const size_t reads = logCount("Get passport... OK");
    child<QPushButton>("PASSBtn")->click();
    EXPECT_EQ(logCount("Get passport... OK"), reads + 1);
    EXPECT_EQ(a().id.model, "TESSLAB TL80-LAB 8G");

    // Back in API mode the device used last is chosen again.
    switchTo(0);
    EXPECT_EQ(shownRow(), 3);
    EXPECT_EQ(child<QSpinBox>("ApiNumEdit")->value(), 3);
}

// A read waits in processEvents; device changes during it are refused and
// the controls snap back to the device being read.
TEST_F(ApiModeTest, DeviceChangesWaitForTheRunningRead) {
    switchTo(0);
    struct Case {
        const char* name;
        // Receives the fixture as an argument, so the table's lambdas need no captures and can
        // still use its helpers.
        std::function<void(ApiModeTest&)> during;
    };
    const Case cases[] = {
        {"row click", [](ApiModeTest& t) { t.clickRow(3); }},
        {"double click", [](ApiModeTest& t) { t.doubleClickRow(1); }},
        {"spinner", [](ApiModeTest& t) { t.child<QSpinBox>("ApiNumEdit")->setValue(0); }},
        {"header", [](ApiModeTest& t) {
             auto* hh = t.list()->horizontalHeader();
             QTest::mouseClick(hh->viewport(), Qt::LeftButton, {}, QPoint(10, hh->height() / 2));
         }},
        {"PIO", [](ApiModeTest& t) { t.switchTo(1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTest::qWait(15);  // let the next read's event pump run at once
        const size_t reads = logCount("Get passport... OK");
        // Taken before the read and compared afterwards, to show that the device list was not
        // built again, which the header case would otherwise do.
        const uint64_t revision = a().fm.ApiList.revision;
        bool ran = false;
        // A zero timer fires as soon as events are next processed. Here that happens inside
        // passportClick(), while the read is waiting, so the user's action falls in the middle of
        // it.
        QTimer::singleShot(0, &gui->fm, [&] {
            ran = true;
            c.during(*this);
        });
        gui->fm.passportClick();
        // If the action had not run during the read, every check below would pass without having
        // tested anything.
        ASSERT_TRUE(ran);
        // One read in all: the interrupted one finishes, and the refused action neither starts
        // another at once nor leaves one queued.
        EXPECT_EQ(logCount("Get passport... OK"), reads + 1);
        EXPECT_FALSE(a().ctx.pioMode);
        EXPECT_EQ(a().ctx.apiDrive, 1);
        EXPECT_EQ(a().fm.ApiList.revision, revision);
        EXPECT_EQ(shownRow(), 1);
        EXPECT_EQ(child<QSpinBox>("ApiNumEdit")->value(), 1);
        EXPECT_TRUE(child<QRadioButton>("APIRgAPI")->isChecked());
    }
}

TEST_F(ApiModeTest, WriteGuardBoxDisablesWriteItemsAndThePrimaryChannel) {
    auto* guard = child<QCheckBox>("NonDestrChk");
    auto* portBox = child<QComboBox>("PortBox");
    a().ctx.primaryEnabled = true;  // "Enable PM": only the guard stands in the way
    // Gathers the write controls in a fixed order: the scan's write item, the seek test's write
    // item and the security erase button. Each call also checks that the Remap and Erase items
    // agree with the scan's, so that rule is tested in every state the test passes through.
    auto writeItems = [&] {
        const auto& f = a().fm;
        // The defect actions that write (Remap, Erase) follow the guard in
        // both access modes.
        EXPECT_EQ(f.ScRemapGroup.itemOn(1), f.ScanRWGrp.itemOn(2));
        EXPECT_EQ(f.ScRemapGroup.itemOn(2), f.ScanRWGrp.itemOn(2));
        return std::vector<bool>{f.ScanRWGrp.itemOn(2), f.SeekModeGrp.itemOn(3), f.PwdEraseBtn.enabled};
    };
    // Works only from Secondary, one step below Primary. The refused attempt puts the box back
    // there, so the same key press can be tried again once the guard is off.
    auto choosePrimary = [&] {
        portBox->setFocus();
        QTest::keyClick(portBox, Qt::Key_Up);  // Secondary -> Primary
    };
    const std::vector<bool> allOn(3, true), allOff(3, false);

    guard->click();
    EXPECT_TRUE(a().fm.NonDestrChk.checked);
    EXPECT_EQ(writeItems(), allOff);
    // The gate stays closed although primaryEnabled is set, so the guard alone is enough to block
    // the primary channel.
    EXPECT_FALSE(a().ctx.primaryGate);
    choosePrimary();
    EXPECT_EQ(logCount("Primary port is blocked. Please, read manual"), 1u);
    EXPECT_EQ(portBox->currentText(), "Secondary");
    EXPECT_EQ(a().ctx.basePort, 0x170);

    guard->click();
    EXPECT_EQ(writeItems(), allOn);
    choosePrimary();
    EXPECT_EQ(a().ctx.basePort, 0x1F0);
    EXPECT_EQ(portBox->currentText(), " Primary");
    EXPECT_EQ(child<QLabel>("PortInd")->text(), "Port 1F0h");
    EXPECT_TRUE(child<QLabel>("PortInd")->styleSheet().contains("#ff0000"));

    // In API mode clearing the guard leaves the seek test's write mode off;
    // the security erase goes through pass-through.
    switchTo(0);
    // The first click sets the guard and the second clears it, so the result comes from clearing
    // it in API mode and is not left over from port mode.
    guard->click();
    guard->click();
    EXPECT_EQ(writeItems(), (std::vector<bool>{true, false, true}));
}

TEST_F(ApiModeTest, PortEditsFollowTypingAndAskPermissionWhenDone) {
    showActive();  // leaving an edit needs focus events
    auto* portBox = child<QComboBox>("PortBox");
    auto* base = child<QLineEdit>("BasePortEdit");
    auto* alt = child<QLineEdit>("AltPortEdit");
    EXPECT_FALSE(base->isEnabled());
    portBox->setFocus();
    QTest::keyClick(portBox, Qt::Key_Down);  // Secondary -> Custom
    ASSERT_EQ(portBox->currentText(), " Custom");
    EXPECT_TRUE(base->isEnabled());
    EXPECT_TRUE(alt->isEnabled());

    struct Case {
        const char* typed;
        uint16_t base;
        const char* channel;
        // Null means that the alternate port is not checked. It is given where typing a known base
        // fills it in: 170 brings 376.
        const char* altText;
        const char* shownBase;
    };
    // The cases run in order, each from the state the last one left. 1G0 is read as digits 1, 0, 0
    // and gives 0x100, though the edit keeps the typed text. 1F0 is refused, so the port, the
    // channel and the edit's own text all return to 170.
    const Case cases[] = {
        {"1G0", 0x100, " Custom", nullptr, "1G0"},   // not a hex digit counts as 0
        {"1e8", 0x1E8, " Custom", nullptr, "1e8"},
        {"170", 0x170, "Secondary", "376", "170"},
        {"1F0", 0x170, "Secondary", "376", "170"},  // primary blocked: back to 170 at once
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        base->setFocus();
        base->selectAll();
        // Counted after the edit has the focus and before the first key, so that requests caused
        // by the typing alone would show.
        const size_t grants = facts_->grantedBases.size();
        QTest::keyClicks(base, c.typed);
        EXPECT_EQ(a().ctx.basePort, c.base);
        EXPECT_EQ(portBox->currentText(), c.channel);
        if (c.altText) {
            EXPECT_EQ(alt->text(), c.altText);
        }
        EXPECT_EQ(base->text(), c.shownBase);
        // No permission per keystroke; one when the user leaves the edit.
        EXPECT_EQ(facts_->grantedBases.size(), grants);
        // Moving the focus is what ends the edit and asks for the ports. This needs the window to
        // be active, hence showActive() at the start.
        alt->setFocus();
        // Must stop the test when nothing was recorded, since back() on an empty vector is
        // undefined.
        ASSERT_FALSE(facts_->grantedBases.empty());
        EXPECT_EQ(facts_->grantedBases.back(), c.base);
    }
    EXPECT_EQ(child<QLabel>("PortInd")->text(), "Port 170h");

    // Leaving an edit without a change asks nothing.
    const size_t grants = facts_->grantedBases.size();
    base->setFocus();
    alt->setFocus();
    EXPECT_EQ(facts_->grantedBases.size(), grants);
}

// ---------------------------------------------------------------- "Attention!"

class WriteWarnTest : public ApiModeTest {
public:
    // Runs the scan's confirmation through the desktop dialogs; `act` plays
    // the user once the dialog is up.
    bool confirm(const std::function<void(WriteWarnDialog&)>& act) {
        // The confirmation goes through a().dialogs, so the desktop dialogs have to be put there
        // before ConfirmWriteRegion() is called.
        a().dialogs = &gui->qtDialogs;
        bool acted = false;
        // ConfirmWriteRegion() does not return until the dialog is closed, so the user's part has
        // to be queued beforehand. The zero timer fires once the dialog is processing events.
        QTimer::singleShot(0, &gui->warn, [&] {
            acted = true;
            EXPECT_TRUE(gui->warn.isVisible());
            act(gui->warn);
            if (gui->warn.isVisible()) gui->warn.done(QDialog::Rejected);  // a stuck test must not hang
        });
        const bool ok = ConfirmWriteRegion(a());
        // Fails when the confirmation returned without running the queued action, for example
        // because no dialog was opened.
        EXPECT_TRUE(acted);
        return ok;
    }
};

TEST_F(WriteWarnTest, LooksAndSitsBesideTheMainWindow) {
    gui->fm.move(40, 30);
    a().fm.StartLbaEdit.text = "1000";
    a().fm.EndLbaEdit.text = "2000";
    confirm([&](WriteWarnDialog& d) {
        EXPECT_EQ(d.windowTitle(), "Attention!");
        EXPECT_EQ(d.size(), QSize(263, 145));
        // Equal minimum and maximum sizes mean that the user cannot resize the dialog.
        EXPECT_EQ(d.minimumSize(), d.maximumSize());
        EXPECT_TRUE(d.isModal());
        // Measured from the window's actual frame, so the check holds even if the desktop did not
        // place it at the requested point. At 40, 30 the dialog would belong at 140, 130.
        EXPECT_EQ(d.pos(), gui->fm.frameGeometry().topLeft() + QPoint(100, 100));
        auto* l2 = d.findChild<QLabel*>("Label2");
        auto* l1 = d.findChild<QLabel*>("Label1");
        // A failure here leaves only this lambda, not the test. confirm() then finds the dialog
        // still open and rejects it.
        ASSERT_TRUE(l1 && l2);
        EXPECT_EQ(l2->text(), "HDD WILL BE CHANGED");
        EXPECT_TRUE(l2->font().bold());
        EXPECT_TRUE(l2->styleSheet().contains("rgb(0,0,128)"));
        EXPECT_EQ(l1->text(), "Region of disc you have entered \nwill be erased. Please check your \n"
                              "entries again, and correct it.");
        EXPECT_TRUE(l1->font().bold());
        EXPECT_TRUE(l1->styleSheet().contains("rgb(255,0,0)"));
        EXPECT_EQ(d.startEdit()->toolTip(), "Start LBA");
        EXPECT_EQ(d.endEdit()->toolTip(), "End LBA");
        EXPECT_EQ(d.startEdit()->text(), "1000");
        EXPECT_EQ(d.endEdit()->text(), "2000");
        EXPECT_EQ(d.okButton()->text(), "OK");
        EXPECT_EQ(d.cancelButton()->text(), "Cancel");
        d.okButton()->click();
    });
}

TEST_F(WriteWarnTest, EditsWriteTheScanRegionAtOnce) {
    // Fixes the size conversion for the entries below: 100 Mb is 100 * 2048 = 204800 sectors, and
    // 1g is 1024 * 2048 = 2097152.
    a().ctx.sectorsPerMiB = 2048;
    EXPECT_TRUE(confirm([&](WriteWarnDialog& d) {
        d.startEdit()->selectAll();
        QTest::keyClicks(d.startEdit(), "100 Mb");
        EXPECT_EQ(a().fm.StartLbaEdit.text, "204800");
        // Checked while the dialog is still open: both the scan page's text and the number behind
        // it change with the typing and do not wait for OK.
        EXPECT_EQ(a().scanStartLba, 204800);
        EXPECT_EQ(d.startEdit()->text(), "100 Mb");  // the user's text stays as typed
        d.endEdit()->selectAll();
        QTest::keyClicks(d.endEdit(), "1g");
        EXPECT_EQ(a().fm.EndLbaEdit.text, "2097152");
        EXPECT_EQ(a().scanEndLba, 2097152);
        d.okButton()->click();
    }));
    EXPECT_FALSE(a().warn.refused);
}

TEST_F(WriteWarnTest, BarSurfaceClickEndsTheRegionAfterItsStart) {
    struct Case {
        const char* name;
        bool onButton;  // a press on a button is the button's, not the bar's
        const char* end;
    };
    const Case cases[] = {{"bar surface", false, "501"}, {"OK button", true, "500"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both ends are set again for each case, because the bar click in the first one moves the
        // end from 500 to 501.
        a().fm.StartLbaEdit.text = "500";
        a().fm.EndLbaEdit.text = "500";
        confirm([&](WriteWarnDialog& d) {
            QWidget* target = c.onButton ? static_cast<QWidget*>(d.okButton()) : d.buttonBar();
            // The point 4, 4 lies in the bar's corner, clear of the buttons, so the bar itself
            // gets the press. The OK button is hit in its centre and must leave the end at 500.
            QTest::mouseClick(target, Qt::LeftButton, {}, c.onButton ? target->rect().center() : QPoint(4, 4));
            EXPECT_EQ(d.endEdit()->text(), c.end);
            EXPECT_EQ(a().fm.EndLbaEdit.text, c.end);
            d.cancelButton()->click();
        });
    }
}

TEST_F(WriteWarnTest, OnlyOkProceeds) {
    struct Case {
        const char* name;
        std::function<void(WriteWarnDialog&)> act;
        bool ok;
    };
    const Case cases[] = {
        {"OK", [](WriteWarnDialog& d) { d.okButton()->click(); }, true},
        {"Enter", [](WriteWarnDialog& d) { QTest::keyClick(d.startEdit(), Qt::Key_Return); }, true},
        {"Cancel", [](WriteWarnDialog& d) { d.cancelButton()->click(); }, false},
        {"Esc", [](WriteWarnDialog& d) { QTest::keyClick(d.startEdit(), Qt::Key_Escape); }, false},
        {"close box", [](WriteWarnDialog& d) { d.close(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(confirm(c.act), c.ok);
        // The stored flag must always be the opposite of the returned answer, so code that looks
        // at either one reaches the same decision.
        EXPECT_EQ(a().warn.refused, !c.ok);
        // The same dialog object is used for every case, so each way of closing it has to leave it
        // hidden for the next.
        EXPECT_FALSE(gui->warn.isVisible());
    }
}

}  // namespace
}  // namespace tsn::ui
