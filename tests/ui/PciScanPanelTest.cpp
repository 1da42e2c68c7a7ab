// The PCI scan in the window: the panel of the Standard page, the result in
// the passport list, a row's selection and double click, the pop-up entry.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTest>

#include "ui/GuiFixture.h"

namespace tsn::ui {
namespace {

class PciScanPanelTest : public GuiFixture {
public:
    void SetUp() override {
        GuiFixture::SetUp();
        start();
        gui->fm.show();
    }
    QTableView* psp() { return child<QTableView>("Psp"); }
    QString cell(int r, int c) { return psp()->model()->index(r, c).data().toString(); }
    int rowOf(const QString& base) {
        for (int r = 0; r < psp()->model()->rowCount(); ++r)
            if (cell(r, 4) == base) return r;
        return -1;
    }
};

TEST_F(PciScanPanelTest, ScanSelectAndReadThePassport) {
    auto* btn = child<QPushButton>("PCIScanBtn");
    auto* all = child<QCheckBox>("PCIAllDevChk");
    auto* mf = child<QCheckBox>("MFDevChk");
    ASSERT_TRUE(btn && all && mf);
    EXPECT_EQ(btn->text(), "PCI Scan");
    EXPECT_EQ(all->text(), "All dev");
    EXPECT_EQ(mf->text(), "M/F");
    EXPECT_FALSE(all->isChecked());
    EXPECT_TRUE(child<QWidget>("PciScanPanel")->isVisible());

    QTest::mouseClick(btn, Qt::LeftButton);
    auto* m = psp()->model();
    ASSERT_EQ(m->rowCount(), 8);
    EXPECT_EQ(m->headerData(1, Qt::Horizontal).toString(), "Vendor");
    EXPECT_EQ(m->index(0, 1).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
    EXPECT_TRUE(psp()->isColumnHidden(0));
    EXPECT_EQ(cell(0, 2), "i82371SB");
    EXPECT_EQ(cell(0, 5), "03F6");

    // "All dev" lists the network card too.
    all->click();
    QTest::mouseClick(btn, Qt::LeftButton);
    EXPECT_EQ(m->rowCount(), 14);
    all->click();
    QTest::mouseClick(btn, Qt::LeftButton);

    // Selecting the native controller's row moves the channel there.
    psp()->selectRow(rowOf("D000"));
    EXPECT_EQ(a().ctx.basePort, 0xD000);
    EXPECT_EQ(child<QLineEdit>("BasePortEdit")->text(), "D000");
    EXPECT_EQ(child<QLineEdit>("AltPortEdit")->text(), "D402");

    // The lab drive sits on the secondary channel: a double click on its row
    // reads its passport.
    const int row = rowOf("0170");
    const QPoint at = psp()->visualRect(m->index(row, 2)).center();
    QTest::mouseClick(psp()->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(a().ctx.basePort, 0x170);
    QTest::mouseDClick(psp()->viewport(), Qt::LeftButton, {}, at);
    EXPECT_NE(m->headerData(1, Qt::Horizontal).toString(), "Vendor");
    EXPECT_EQ(a().id.model, gui->platform.lab->drive().profile().model);
}

// From " Secondary", the native controller's row is the custom channel that
// is remembered; rows without I/O ports are no channel, and a double click
// on one reads nothing.
TEST_F(PciScanPanelTest, RowsGiveOnlyTheirOwnIoChannels) {
    ASSERT_EQ(a().fm.PortBox.itemIndex, 1);
    a().ctx.customBase = 0xD400;
    a().ctx.customAlt = 0xD802;
    child<QCheckBox>("PCIAllDevChk")->click();
    QTest::mouseClick(child<QPushButton>("PCIScanBtn"), Qt::LeftButton);
    psp()->selectRow(rowOf("D000"));
    EXPECT_EQ(a().ctx.basePort, 0xD000);
    EXPECT_EQ(a().fm.PortBox.itemIndex, 2);
    EXPECT_EQ(a().ctx.customBase, 0xD000);
    EXPECT_EQ(a().ctx.customAlt, 0xD402);

    struct Case {
        const char* name;
        QString base;  // the row's base cell
    };
    const Case cases[] = {
        {"no BARs (host bridge)", "0000"},
        {"memory BAR for the alternate ports (network card)", "C000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int row = rowOf(c.base);
        ASSERT_GE(row, 0);
        const QPoint at = psp()->visualRect(psp()->model()->index(row, 2)).center();
        QTest::mouseClick(psp()->viewport(), Qt::LeftButton, {}, at);
        EXPECT_EQ(a().ctx.basePort, 0xD000);
        EXPECT_EQ(a().ctx.customBase, 0xD000);
        QTest::mouseDClick(psp()->viewport(), Qt::LeftButton, {}, at);
        EXPECT_EQ(a().ctx.basePort, 0xD000);
        EXPECT_EQ(psp()->model()->headerData(1, Qt::Horizontal).toString(), "Vendor") << "no passport read";
    }
    bool said = false;
    for (const auto& i : a().fm.StringLog.items) said |= i.text.find("not a channel") != std::string::npos;
    EXPECT_TRUE(said);
}

TEST_F(PciScanPanelTest, PopupEntryScansInBothModes) {
    auto* menu = gui->fm.findChild<QMenu*>("PasspMenu");
    ASSERT_NE(menu, nullptr);
    auto scan = [&] {
        emit menu->aboutToShow();
        for (auto* act : menu->actions())
            if (act->text() == "PCI Scan") {
                EXPECT_TRUE(act->isEnabled());
                act->trigger();
            }
    };
    scan();
    EXPECT_EQ(psp()->model()->headerData(1, Qt::Horizontal).toString(), "Vendor");
    EXPECT_EQ(psp()->model()->rowCount(), 8);

    // API mode: the panel goes, the pop-up reads the lab's bus as the
    // kernel's files, without a port read.
    child<QRadioButton>("APIRgAPI")->click();
    EXPECT_FALSE(child<QWidget>("PciScanPanel")->isVisible());
    const int reads = gui->platform.lab->pci().totalReads();
    psp()->model()->removeRows(0, 0);
    scan();
    EXPECT_EQ(psp()->model()->rowCount(), 8);
    EXPECT_EQ(gui->platform.lab->pci().totalReads(), reads);
    bool named = false;
    for (const auto& i : a().fm.StringLog.items)
        named |= i.text.starts_with("PCI configuration space read from ") && i.text.ends_with(" (API mode)");
    EXPECT_TRUE(named);
}

}  // namespace
}  // namespace tsn::ui
