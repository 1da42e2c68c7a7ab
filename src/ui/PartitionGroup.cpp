// The Advanced page's group " Partition viewer ": the list of partitions
// with a check box per row and its pop-up ("Copy to clipboard", "Clear"),
// "View part data" with its two options, the MBR signature switch, and F6,
// which shows the page and reads the partitions.
#include <QAction>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QPushButton>
#include <QTableView>

#include "service/Partitions.h"
#include "ui/MainWindow.h"
#include "ui/WidgetUtil.h"

namespace tsn::ui {

// Each control is tied to its state in a_.fm. The table shows the model's copy of the list, while
// selections and clicks go back into the form state or run a command. Widgets inside the group
// belong to it; the model, menu and F6 action are children of the window.
QWidget* MainWindow::buildPartitionGroup(QWidget* parent) {
    auto& f = a_.fm;
    auto* g = Named(new QGroupBox(" Partition viewer ", parent), "PartPanelGroup");
    auto* lay = GroupGrid(g);

    auto* list = Named(new QTableView(g), "PartList");
    ReportListModel::Look look;
    // Called on each refresh, so a changed caption reaches the header without building the table
    // again.
    look.columns = [this] {
        std::vector<ReportListModel::Column> out;
        for (size_t i = 0; i < a_.fm.PartList.columns.size(); ++i) {
            // Numbers read best right-aligned.
            const bool number = i >= kPartStartCol && i <= kPartSizeCol;
            out.push_back({Q(a_.fm.PartList.columns[i].caption),
                           int(number ? Qt::AlignRight | Qt::AlignVCenter
                                      : Qt::AlignLeft | Qt::AlignVCenter)});
        }
        return out;
    };
    // Row and column are ignored: the whole list has one text colour.
    look.color = [this](size_t, int) { return a_.fm.PartList.textColor; };
    look.checkColumn = int(kPartHiddenCol);
    look.cellTips = true;
    // The model keeps a reference to f.PartList, not a copy of the object, so the form must
    // outlive it.
    auto* model = new ReportListModel(f.PartList, std::move(look), this);
    list->setModel(model);
    list->setFont(ListFont(8));
    list->setShowGrid(true);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setWordWrap(false);
    list->verticalHeader()->hide();
    list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Measured from the list's font, so setFont() has to come first.
    list->verticalHeader()->setDefaultSectionSize(QFontMetrics(list->font()).height() + 4);
    list->horizontalHeader()->setSectionsClickable(false);
    list->horizontalHeader()->setStretchLastSection(true);
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    list->setMinimumHeight(90);
    // Widths are stored unscaled: with a listScale_ of 1.5 the check box column gets int(22 * 1.5)
    // = 33 pixels.
    auto applyColumns = [this, list] {
        const auto& cols = a_.fm.PartList.columns;
        for (int i = 0; i < int(cols.size()); ++i) {
            // The first column carries only the row's check box.
            const int w = i == int(kPartHiddenCol) ? 22 : cols[size_t(i)].width;
            list->setColumnWidth(i, int(w * listScale_));
        }
    };
    // Needed once here: the model's constructor has already loaded the list, so the first
    // refresh() below may find nothing new and skip the widths.
    applyColumns();
    syncers_.push_back([this, list, model, applyColumns] {
        bindControl(list, a_.fm.PartList);
        // Widths are set again only after a rebuild; otherwise columns the user has dragged would
        // jump back at each sync.
        if (model->refresh()) applyColumns();
    });
    // Connected after setModel(), which gives the view a new selection model; setting another
    // model later would lose this link.
    connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this, list] {
        if (syncing_) return;
        auto& rows = a_.fm.PartList.rows;
        // The signal reports only what changed, so the flags are cleared and set again from the
        // full selection.
        for (auto& r : rows) r.selected = false;
        // The view's rows come from the model's copy and the core's list may be shorter by now:
        // row 4 is skipped when only three rows are left.
        for (const QModelIndex& i : list->selectionModel()->selectedRows())
            if (size_t(i.row()) < rows.size()) rows[size_t(i.row())].selected = true;
        // With "synchronize w. PV" the sector editor reads the first sector.
        driveCommand([this] { PartListSelectItem(a_); });
    });

    auto* menu = Named(new QMenu(this), "PartMenu");
    // Matched to PartMenu.items by position, so both must keep the same order; the loop below
    // stops at the shorter of the two.
    const std::function<void()> entries[] = {
        [this] { handle([this] { MenuItem5Click(a_); }); },
        [this] { handle([this] { Clear1Click(a_); }); },
    };
    for (size_t i = 0; i < f.PartMenu.items.size() && i < std::size(entries); ++i) {
        // A copy for the lambda, since entries is gone once this method returns.
        auto run = entries[i];
        menu->addAction(Q(f.PartMenu.items[i].caption), this, [this, run] {
            if (!syncing_) run();
        });
    }
    // A scroll area reports the position in viewport coordinates; mapping it from the list itself
    // would shift the menu by the header's height.
    connect(list, &QWidget::customContextMenuRequested, this,
            [menu, list](const QPoint& pos) { menu->popup(list->viewport()->mapToGlobal(pos)); });

    auto* view = Named(new QPushButton(g), "PartBtn");
    bind(view, f.PartBtn, [this] { driveCommand([this] { PartBtnClick(a_); }); });
    auto* pass = Named(new QCheckBox(g), "PartAnalPassChk");
    auto* name = Named(new QCheckBox(g), "PartGetNameChk");
    bind(pass, f.PartAnalPassChk);
    bind(name, f.PartGetNameChk);
    auto* on = Named(new QPushButton(g), "RzBitBtn30");
    auto* off = Named(new QPushButton(g), "RzBitBtn12");
    bind(on, f.RzBitBtn30, [this] { driveCommand([this] { RzBitBtn30Click(a_); }); });
    bind(off, f.RzBitBtn12, [this] { driveCommand([this] { RzBitBtn12Click(a_); }); });

    auto* viewPart = Named(new QAction("View partitions", this), "ViewPart");
    viewPart->setShortcut(Qt::Key_F6);
    viewPart->setShortcutContext(Qt::WindowShortcut);
    connect(viewPart, &QAction::triggered, this,
            [this] { driveCommand([this] { ViewPartExecute(a_); }); });
    // The action sits in no menu, so F6 works only because the window itself holds it.
    addAction(viewPart);

    // Spans the five rows taken by the controls beside it; one more control needs a larger span.
    lay->addWidget(list, 0, 0, 5, 1);
    lay->addWidget(view, 0, 1);
    lay->addWidget(pass, 1, 1);
    lay->addWidget(name, 2, 1);
    lay->addWidget(on, 3, 1);
    lay->addWidget(off, 4, 1);
    lay->setColumnStretch(0, 1);
    return g;
}

}  // namespace tsn::ui
