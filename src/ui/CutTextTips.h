#pragma once
#include <QObject>

class QAbstractItemView;
class QModelIndex;
class QWidget;

namespace tsn::ui {

// Shows the whole text of an item view's cell as a tip when the cell shows
// only part of it. Cells that fit get none, and tips of the model win.
class CutTextTips : public QObject {
public:
    // Watches `view` for as long as it lives.
    static void add(QAbstractItemView* view);
    // Every item view under `root` (a file dialog's lists, for example).
    static void addToViewsOf(QWidget* root);

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    explicit CutTextTips(QAbstractItemView* view);
    QAbstractItemView* view_;
};

// Whether the cell shows less than its whole text at its present width.
bool CellTextCut(const QAbstractItemView* view, const QModelIndex& index);

}  // namespace tsn::ui
