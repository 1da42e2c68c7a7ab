#pragma once
#include <QAbstractScrollArea>
#include <QFont>
#include <QImage>
#include <cstdint>

#include "shell/Controls.h"

class QPainter;

namespace tsn::ui {

// The block map "Grid": one coloured cell per block, `columns` cells a row.
// A map may hold millions of blocks, so it paints the rows in view straight
// from the model's bytes and keeps no item per cell.
class BlockMapWidget : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int kCellWidth = 10;
    static constexpr int kRowHeight = 19;
    // One line between cells (drawn only with grid lines on).
    static constexpr int kPitchX = kCellWidth + 1;
    static constexpr int kPitchY = kRowHeight + 1;

    explicit BlockMapWidget(const BlockMap& map, QWidget* parent = nullptr);

    // Takes the model's state: repaints when it changed and scrolls the
    // current row into view when it moved (the newest row while scanning).
    void refresh();
    // Hover and double click reach the handlers only when on; the menu
    // always, with a cell only when on.
    void setMouseInput(bool on) { mouseInput_ = on; }
    bool mouseInput() const { return mouseInput_; }

    // The cell under a viewport point; a part is -1 when the point is not
    // over a cell (right of the last column, below the last row).
    QPoint cellAt(const QPoint& viewportPos) const;
    // Where a cell is drawn, in viewport coordinates.
    QRect cellRect(int col, int row) const;
    void scrollToRow(int row);
    // Every row of cells as the view paints them, not only those in view;
    // a null image when it would not fit in memory (see kMaxPictureBytes).
    QImage renderAll() const;
    static constexpr int64_t kMaxPictureBytes = int64_t(512) << 20;

signals:
    void cellHovered(int col, int row, const QPoint& globalPos);
    void menuRequested(int col, int row, const QPoint& globalPos);
    void doubleClicked();

protected:
    void paintEvent(QPaintEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    bool viewportEvent(QEvent* e) override;

private:
    void updateScrollRange();
    // Paints the rows first..last, row r at y = r * kPitchY - top, within `area`.
    void paintRows(QPainter& p, const QRect& area, int64_t top, int64_t first, int64_t last) const;

    const BlockMap& map_;
    uint64_t revision_ = ~uint64_t(0);
    int shownRow_ = -1;
    bool mouseInput_ = false;
    QFont font_;
};

}  // namespace tsn::ui
