#pragma once
#include <QAbstractTableModel>

#include "shell/Controls.h"

namespace tsn::ui {

// The device list of API mode over the form's ListView. Rows change only as
// a whole (a new enumeration), so refresh() resets the model when the
// list's revision moves. The selected row's box is ticked.
class ApiListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { HiddenCol = 0, NumberCol = 1, SizeCol = 2, NoteCol = 3, MarkerCol = 4, ColumnCount = 5 };

    explicit ApiListModel(const ListView& list, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Returns true when the rows were rebuilt.
    bool refresh();

private:
    const ListView& list_;
    uint64_t seenRevision_ = ~uint64_t{0};
    // The rows as last shown: the view must not read rows the core is
    // rebuilding before the reset tells it so.
    std::vector<ListRow> rows_;
};

}  // namespace tsn::ui
