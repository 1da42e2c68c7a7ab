/*
 * Feeds a Qt table view from the core's ListView through a private copy of its rows. refresh()
 * compares the list's revision and row count with that copy: on a difference it resets the model
 * around a new copy, otherwise it reports just the ticks that moved. The cell queries read the
 * copy, so a change in the core stays unseen until refresh() runs.
 */
#include "ui/ApiListModel.h"

#include <QColor>

#include "forms/Selection.h"

namespace tsn::ui {

ApiListModel::ApiListModel(const ListView& list, QObject* parent)
    : QAbstractTableModel(parent), list_(list) {
    refresh();
}

int ApiListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ApiListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant ApiListModel::data(const QModelIndex& index, int role) const {
    // The row is tested against the present count because an index may have been made before a
    // reset that left fewer rows.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const ListRow& row = rows_[size_t(index.row())];
    const int col = index.column();
    switch (role) {
        case Qt::DisplayRole:
            // A row may hold fewer cells than ColumnCount; the missing ones show as empty text.
            return size_t(col) < row.cells.size() ? QString::fromStdString(row.cells[size_t(col)]) : QString();
        case Qt::ForegroundRole: {
            const Rgb c = ApiListCellColor(row, col);
            // Red sits in bits 16 to 23, so 0xFF8000 becomes QColor(255, 128, 0).
            return QColor((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
        }
        case Qt::TextAlignmentRole:
            return col == NumberCol ? int(Qt::AlignCenter) : int(Qt::AlignLeft | Qt::AlignVCenter);
        case Qt::CheckStateRole:
            // The first shown column carries the row's box.
            if (col == NumberCol) return row.selected ? Qt::Checked : Qt::Unchecked;
            return {};
        default: return {};
    }
}

QVariant ApiListModel::headerData(int section, Qt::Orientation o, int role) const {
    if (o != Qt::Horizontal) return {};
    if (role == Qt::DisplayRole) {
        static const char* const titles[ColumnCount] = {"", "№", "   Size", " Note - click to refresh", ""};
        return section >= 0 && section < ColumnCount ? QString::fromUtf8(titles[section]) : QString();
    }
    if (role == Qt::TextAlignmentRole)
        return section == NumberCol ? int(Qt::AlignCenter) : int(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

Qt::ItemFlags ApiListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

bool ApiListModel::refresh() {
    // The size test keeps list_.rows[i] in range in the loop below, should the two counts differ
    // under one revision.
    if (list_.revision == seenRevision_ && list_.rows.size() == rows_.size()) {
        // Same rows; only the ticks may have moved with the selection.
        for (size_t i = 0; i < rows_.size(); ++i) {
            if (rows_[i].selected == list_.rows[i].selected) continue;
            rows_[i].selected = list_.rows[i].selected;
            emit dataChanged(index(int(i), NumberCol), index(int(i), NumberCol), {Qt::CheckStateRole});
        }
        return false;
    }
    beginResetModel();
    // The copy must change between the begin and end calls, or the view would hold indexes into
    // rows that are gone.
    rows_ = list_.rows;
    seenRevision_ = list_.revision;
    endResetModel();
    return true;
}

}  // namespace tsn::ui
