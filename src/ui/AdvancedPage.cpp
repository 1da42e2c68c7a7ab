// The "Advanced" page: the sector editor in its upper half (the LBA entry,
// Open, Save, the status text and the hex view of one sector) and the
// partition viewer below it, which a double click in the view folds away.
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "service/SectorEditor.h"
#include "ui/HexView.h"
#include "ui/MainWindow.h"
#include "ui/WidgetUtil.h"

namespace tsn::ui {

QWidget* MainWindow::buildSectorEditor(QWidget* parent) {
    auto& f = a_.fm;
    auto* g = Named(new QGroupBox(" Sector editor ", parent), "HexEGrp");
    auto* lay = new QVBoxLayout(g);
    lay->setSpacing(6);

    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    // The sector is read when the user presses Enter or leaves the entry.
    auto* lba = Named(new QLineEdit(g), "HexeditIn");
    lba->setToolTip("Sector to show: an LBA, or a size or share of the drive (\"100 Mb\", \"17%\")");
    lba->setAlignment(Qt::AlignRight);
    lba->setMaximumWidth(150);
    syncers_.push_back([this, lba] {
        const auto& m = a_.fm.HexeditIn;
        bindControl(lba, m);
        if (!lba->hasFocus() && lba->text() != Q(m.text)) lba->setText(Q(m.text));
    });
    // Enter reads again also when the text stayed (the drive may have
    // changed); leaving the entry reads only a changed one. The entry then
    // shows what was read (a value past the end as the last sector), so the
    // leaving that follows Enter reads nothing more.
    auto read = [this, lba] {
        a_.fm.HexeditIn.text = lba->text().toStdString();
        driveCommand([this] { HexeditInChange(a_); });
        lba->setText(Q(a_.fm.HexeditIn.text));
    };
    connect(lba, &QLineEdit::editingFinished, this, [this, lba, read] {
        if (syncing_ || !lba->isEnabled() || lba->text() == Q(a_.fm.HexeditIn.text)) return;
        if (refuse(Talk::drive)) return;
        read();
    });
    connect(lba, &QLineEdit::returnPressed, this, [this, lba, read] {
        if (syncing_ || !lba->isEnabled() || refuse(Talk::drive)) return;
        read();
    });
    auto* open = Named(new QPushButton(g), "HexEOppenBtn");
    auto* save = Named(new QPushButton(g), "HexESaveBtn");
    bind(open, f.HexEOppenBtn, [this] { driveCommand([this] { HexEOppenBtnClick(a_); }); });
    bind(save, f.HexESaveBtn, [this] { driveCommand([this] { HexESaveBtnClick(a_); }); });
    save->setToolTip("Write the view to the sector, then read it back");
    auto* status = Named(new QLabel(g), "Label6");
    bind(status, f.Label6);
    status->setMinimumWidth(110);
    auto* sync = Named(new QCheckBox(g), "AdvSyncHexPV");
    bind(sync, f.AdvSyncHexPV);
    sync->setToolTip("A selected partition shows its first sector here");
    row->addWidget(new QLabel("LBA:", g));
    row->addWidget(lba);
    row->addWidget(open);
    row->addWidget(save);
    row->addWidget(status, 1);
    row->addWidget(sync);
    lay->addLayout(row);

    hexView_ = Named(new HexView(g), "HexE");
    syncers_.push_back([this, shown = uint64_t(-1)]() mutable {
        const auto& f = a_.fm;
        if (shown == f.HexERevision) return;
        shown = f.HexERevision;
        hexView_->setData(std::span<const uint8_t>(f.HexE.data(), f.HexE.size()));
    });
    // Edits go to the model at once; Save takes them from there.
    connect(hexView_, &HexView::byteChanged, this, [this](int offset, quint8 value) {
        if (offset >= 0 && size_t(offset) < a_.fm.HexE.size()) a_.fm.HexE[size_t(offset)] = value;
    });
    connect(hexView_, &HexView::doubleClicked, this, [this] { handle([this] { HexEDblClick(a_); }); });
    lay->addWidget(hexView_, 1);
    return g;
}

QWidget* MainWindow::buildAdvancedPage() {
    auto* page = new QWidget;
    auto* lay = new QVBoxLayout(page);
    lay->setContentsMargins(8, 8, 8, 8);
    lay->setSpacing(8);
    lay->addWidget(buildSectorEditor(page), 3);
    auto* parts = Named(new QWidget(page), "PartPanel");
    auto* pl = new QVBoxLayout(parts);
    pl->setContentsMargins(0, 0, 0, 0);
    pl->addWidget(buildPartitionGroup(parts));
    syncers_.push_back([this, parts] { parts->setVisible(a_.fm.PartPanelHeight != 0); });
    lay->addWidget(parts, 2);
    return page;
}

}  // namespace tsn::ui
