#pragma once
#include <QAbstractTableModel>
#include <QColor>
#include <functional>
#include <vector>

#include "shell/Controls.h"

namespace tsn::ui {

// A report list of the form model (Psp, SmartList, SmartTestList) as a
// read-only table. The rows, captions and cell colours are copied when the
// list's revision moves, so the view never reads rows the core is
// rebuilding. Cell c of a row is the row's sub-item c.
class ReportListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    struct Column {
        QString caption;
        int alignment = Qt::AlignLeft | Qt::AlignVCenter;
    };
    struct Look {
        std::function<std::vector<Column>()> columns;
        // Colour of (row, column) in the core's list, read at refresh time.
        std::function<Rgb(size_t row, int column)> color;
        // The column that shows the row's (unused) check box; -1: none.
        int checkColumn = -1;
        // Cells show their whole text as a tip.
        bool cellTips = false;
    };

    ReportListModel(const ListView& list, Look look, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Returns true when the rows were rebuilt.
    bool refresh();

private:
    const ListView& list_;
    Look look_;
    uint64_t seenRevision_ = ~uint64_t{0};
    std::vector<Column> columns_;
    std::vector<ListRow> rows_;
    std::vector<std::vector<QColor>> colors_;
};

inline QColor ToQColor(Rgb c) { return QColor((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF); }

}  // namespace tsn::ui
