#pragma once
#include <QAbstractTableModel>

#include "shell/MainForm.h"

namespace tsn::ui {

// Table view of the event log items. The log only ever appends a row or
// rewrites its newest one between clears, so refresh() inserts the new rows
// and repaints the old newest row (it turns from blue to black) instead of
// resetting the whole model.
class LogTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { CaptionCol = 0, TimeCol = 1, MarkerCol = 2, TextCol = 3, ColumnCount = 4 };

    explicit LogTableModel(const StringLogModel& log, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Brings the rows in line with the log; returns true when anything changed.
    bool refresh();

private:
    const StringLogModel& log_;
    int shown_ = 0;
    uint64_t seenRevision_ = 0;
};

}  // namespace tsn::ui
