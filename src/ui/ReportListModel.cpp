/*
 * Serves a form list to Qt's views from a private copy. refresh() takes captions, rows and colours
 * together, and the read methods answer from that copy and the fixed options in look_. The
 * constructor loads it once; after that, changes show only when the owner calls refresh().
 */
#include "ui/ReportListModel.h"

namespace tsn::ui {

ReportListModel::ReportListModel(const ListView& list, Look look, QObject* parent)
    : QAbstractTableModel(parent), list_(list), look_(std::move(look)) {
    refresh();
}

int ReportListModel::rowCount(const QModelIndex& parent) const {
    // A table's cells have no children, so a valid parent must give zero.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ReportListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant ReportListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) return {};
    const size_t r = size_t(index.row()), c = size_t(index.column());
    const ListRow& row = rows_[r];
    switch (role) {
        case Qt::DisplayRole:
            // A row may have fewer cells than there are columns; the rest show as blank.
            return c < row.cells.size() ? QString::fromStdString(row.cells[c]) : QString();
        case Qt::ToolTipRole:
            if (look_.cellTips && c < row.cells.size()) return QString::fromStdString(row.cells[c]);
            return {};
        // Needs no check like the one for cells: refresh() stores a colour for every column of
        // every row.
        case Qt::ForegroundRole: return colors_[r][c];
        case Qt::TextAlignmentRole: return columns_[c].alignment;
        case Qt::CheckStateRole:
            // The box is always empty and, as flags() leaves out ItemIsUserCheckable, cannot be
            // ticked.
            if (index.column() == look_.checkColumn) return Qt::Unchecked;
            return {};
        default: return {};
    }
}

QVariant ReportListModel::headerData(int section, Qt::Orientation o, int role) const {
    if (o != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
    if (role == Qt::DisplayRole) return columns_[size_t(section)].caption;
    if (role == Qt::TextAlignmentRole) return columns_[size_t(section)].alignment;
    return {};
}

Qt::ItemFlags ReportListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

bool ReportListModel::refresh() {
    auto columns = look_.columns();
    bool sameColumns = columns.size() == columns_.size();
    for (size_t i = 0; sameColumns && i < columns.size(); ++i)
        sameColumns = columns[i].caption == columns_[i].caption && columns[i].alignment == columns_[i].alignment;
    // The row count is compared too, which catches a list that grew or shrank under the same
    // revision.
    if (sameColumns && list_.revision == seenRevision_ && list_.rows.size() == rows_.size()) return false;
    // Views drop their indexes and selection here; all three copies must change before
    // endResetModel(), when views read again.
    beginResetModel();
    columns_ = std::move(columns);
    rows_ = list_.rows;
    colors_.assign(rows_.size(), {});
    for (size_t r = 0; r < rows_.size(); ++r)
        for (int c = 0; c < int(columns_.size()); ++c) colors_[r].push_back(ToQColor(look_.color(r, c)));
    seenRevision_ = list_.revision;
    endResetModel();
    return true;
}

}  // namespace tsn::ui
