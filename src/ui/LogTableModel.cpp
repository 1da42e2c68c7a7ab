#include "ui/LogTableModel.h"

#include <QColor>

#include "shell/Shell.h"

namespace tsn::ui {

LogTableModel::LogTableModel(const StringLogModel& log, QObject* parent)
    : QAbstractTableModel(parent), log_(log) {
    shown_ = static_cast<int>(log_.items.size());
    seenRevision_ = log_.revision;
}

int LogTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : shown_; }

int LogTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant LogTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= shown_ ||
        static_cast<size_t>(index.row()) >= log_.items.size())
        return {};
    const LogItem& it = log_.items[static_cast<size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
            switch (index.column()) {
                case TimeCol: return QString::fromStdString(it.time);
                case MarkerCol: return QString::fromStdString(it.marker);
                case TextCol: return QString::fromStdString(it.text);
                default: return QString();
            }
        case Qt::ForegroundRole: {
            Rgb c = LogRowColor(log_, static_cast<size_t>(index.row()));
            return QColor((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
        }
        case Qt::TextAlignmentRole:
            if (index.column() == TimeCol) return int(Qt::AlignCenter);
            return int(Qt::AlignLeft | Qt::AlignVCenter);
        default: return {};
    }
}

Qt::ItemFlags LogTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;  // read-only
}

bool LogTableModel::refresh() {
    const uint64_t rev = log_.revision;
    if (rev == seenRevision_) return false;
    const int n = static_cast<int>(log_.items.size());
    const uint64_t delta = rev - seenRevision_;
    seenRevision_ = rev;

    if (n < shown_) {  // cleared
        beginResetModel();
        shown_ = n;
        endResetModel();
        return true;
    }
    // Each LogEvent bumps the revision once and either appends a row or rewrites
    // the newest one, so with at most one bump more than the appended rows only
    // the old newest row can differ (it also turns from blue to black). More
    // bumps (a clear followed by new lines) repaint every shown row, which costs
    // no more than repainting the visible part.
    if (shown_ > 0) {
        const uint64_t appended = static_cast<uint64_t>(n - shown_);
        const int first = delta <= appended + 1 ? shown_ - 1 : 0;
        emit dataChanged(index(first, 0), index(shown_ - 1, ColumnCount - 1));
    }
    if (n > shown_) {
        beginInsertRows({}, shown_, n - 1);
        shown_ = n;
        endInsertRows();
    }
    return true;
}

}  // namespace tsn::ui
