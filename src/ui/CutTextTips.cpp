/*
 * Catches tool tip events on an item view's viewport and shows a cell's full text when the column
 * is too narrow for it. add() attaches one filter to a view, and eventFilter() finds the cell
 * under the mouse and asks CellTextCut() whether its text fits. Whatever the filter does not
 * answer goes on to the view.
 */
#include "ui/CutTextTips.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QToolTip>

namespace tsn::ui {

CutTextTips::CutTextTips(QAbstractItemView* view) : QObject(view), view_(view) {
    // Tool tip events for cells arrive at the viewport, not at the view, so the filter sits there.
    view->viewport()->installEventFilter(this);
}

void CutTextTips::add(QAbstractItemView* view) {
    // The property marks a view that already has its filter, so repeated calls, as from
    // addToViewsOf(), add no second one.
    if (!view || view->property("tsnCutTextTips").toBool()) return;
    view->setProperty("tsnCutTextTips", true);
    // The view is the QObject parent, which owns the filter and deletes it.
    new CutTextTips(view);
}

void CutTextTips::addToViewsOf(QWidget* root) {
    if (!root) return;
    for (auto* v : root->findChildren<QAbstractItemView*>()) add(v);
}

bool CutTextTips::eventFilter(QObject*, QEvent* e) {
    if (e->type() != QEvent::ToolTip) return false;
    const auto* he = static_cast<QHelpEvent*>(e);
    const QModelIndex i = view_->indexAt(he->pos());
    // No cell, or one with a tip of its own: the view's usual handling.
    if (!i.isValid() || i.data(Qt::ToolTipRole).isValid()) return false;
    if (!CellTextCut(view_, i)) return false;
    QToolTip::showText(he->globalPos(), i.data(Qt::DisplayRole).toString(), view_->viewport(),
                       view_->visualRect(i));
    return true;
}

bool CellTextCut(const QAbstractItemView* view, const QModelIndex& index) {
    if (!view || !index.isValid() || index.data(Qt::DisplayRole).toString().isEmpty()) return false;
    // The option the view would paint the cell with, as far as its size goes.
    QStyleOptionViewItem opt;
    opt.initFrom(view);
    opt.font = view->font();
    opt.fontMetrics = QFontMetrics(view->font());
    const int icon = view->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, view);
    opt.decorationSize = view->iconSize().isValid() ? view->iconSize() : QSize(icon, icon);
    opt.decorationPosition = QStyleOptionViewItem::Left;
    opt.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    opt.textElideMode = Qt::ElideNone;
    opt.rect = view->visualRect(index);
    const QAbstractItemDelegate* d = view->itemDelegateForIndex(index);
    // The delegate's own size hint counts icon, check box and margins along with the text. A hint
    // of 120 in a column 90 wide means the text is cut.
    return d && d->sizeHint(opt, index).width() > opt.rect.width();
}

}  // namespace tsn::ui
