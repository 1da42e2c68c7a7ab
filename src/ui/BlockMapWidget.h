#pragma once
#include <QAbstractScrollArea>
#include <QFont>
#include <QImage>
#include <cstdint>
#include <utility>
#include <vector>

#include "shell/Controls.h"

class QLabel;
class QPainter;
class QToolButton;

namespace tsn::ui {

// The block map "Grid": one coloured cell per block, `columns` cells a row.
// A map may hold millions of blocks, so it paints the rows in view straight
// from the model's bytes and keeps no item per cell. "Whole drive" in its
// foot draws every block at once, scaled to the area; a spot of the overview
// that stands for several blocks takes the colour of the worst of them. The
// foot also keeps the LBA under the mouse.
class BlockMapWidget : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int kCellWidth = 10;
    static constexpr int kRowHeight = 19;
    // One line between cells (drawn only with grid lines on).
    static constexpr int kPitchX = kCellWidth + 1;
    static constexpr int kPitchY = kRowHeight + 1;
    static constexpr int kFootHeight = 18;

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

    // The whole map at once instead of its rows.
    void setOverview(bool on);
    bool overview() const { return overview_; }
    // The overview's layout: a square of `unit` pixels stands for `per`
    // blocks, `cols` squares a line.
    struct OverviewLayout {
        int unit = 1;
        int64_t per = 1;
        int cols = 1;
    };
    OverviewLayout overviewLayout() const;
    static constexpr int64_t kMaxPictureBytes = int64_t(512) << 20;

signals:
    void cellHovered(int col, int row, const QPoint& globalPos);
    void menuRequested(int col, int row, const QPoint& globalPos);
    void doubleClicked();

protected:
    void paintEvent(QPaintEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    bool viewportEvent(QEvent* e) override;

private:
    void updateScrollRange();
    // Paints the rows first..last, row r at y = r * kPitchY - top, within `area`.
    void paintRows(QPainter& p, const QRect& area, int64_t top, int64_t first, int64_t last) const;

    void paintOverview(QPainter& p);
    void placeFoot();
    // The worst block of the overview's square at a viewport point, or -1.
    int64_t overviewCellAt(const QPoint& pos) const;

    const BlockMap& map_;
    bool overview_ = false;
    QImage overviewImage_;
    // The overview's squares that hold a bad block, and its mark.
    std::vector<std::pair<int64_t, char>> overviewErrors_;
    static constexpr size_t kMaxErrorMarks = 20000;
    static constexpr int kMarkSize = 5;
    uint64_t overviewRevision_ = ~uint64_t(0);
    QSize overviewSize_;
    QWidget* foot_ = nullptr;
    QToolButton* wholeBtn_ = nullptr;
    QLabel* lbaLabel_ = nullptr;
    uint64_t revision_ = ~uint64_t(0);
    int shownRow_ = -1;
    bool mouseInput_ = false;
    QFont font_;
};

}  // namespace tsn::ui
