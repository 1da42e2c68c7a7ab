#include "ui/BlockMapWidget.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QScrollBar>
#include <algorithm>
#include <cstdint>

#include "surface/ScanDisplay.h"

namespace tsn::ui {

namespace {

QColor Color(Rgb c) { return QColor((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF); }

}  // namespace

BlockMapWidget::BlockMapWidget(const BlockMap& map, QWidget* parent)
    : QAbstractScrollArea(parent), map_(map) {
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::NoFocus);  // the map is not a tab stop
    viewport()->setMouseTracking(true);
    viewport()->setCursor(Qt::PointingHandCursor);
    verticalScrollBar()->setSingleStep(kPitchY);
    // The marks are written in bold yellow Tahoma, 11 pixels high.
    font_.setFamilies({"Tahoma", "DejaVu Sans Condensed", "Verdana", "DejaVu Sans"});
    font_.setPixelSize(11);
    font_.setBold(true);
    QPalette p = viewport()->palette();
    p.setColor(QPalette::Base, Qt::white);
    viewport()->setPalette(p);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(false);
}

void BlockMapWidget::refresh() {
    if (map_.revision == revision_) return;
    // A new map starts again at row 0.
    const bool fresh = map_.currentRow < shownRow_;
    revision_ = map_.revision;
    updateScrollRange();
    if (fresh) verticalScrollBar()->setValue(0);
    if (map_.currentRow != shownRow_) {
        shownRow_ = map_.currentRow;
        scrollToRow(shownRow_);
    }
    viewport()->update();
}

void BlockMapWidget::updateScrollRange() {
    auto* sb = verticalScrollBar();
    const int h = viewport()->height();
    const int64_t total = int64_t(std::max(map_.rows, 0)) * kPitchY;
    sb->setPageStep(std::max(h, kPitchY));
    sb->setRange(0, int(std::clamp<int64_t>(total - h, 0, INT32_MAX)));
}

void BlockMapWidget::scrollToRow(int row) {
    if (row < 0) return;
    auto* sb = verticalScrollBar();
    const int64_t top = int64_t(row) * kPitchY;
    const int64_t bottom = top + kPitchY;
    const int h = viewport()->height();
    // The least move that shows the whole row, as a grid does for its current row.
    if (top < sb->value())
        sb->setValue(int(std::min<int64_t>(top, INT32_MAX)));
    else if (bottom > sb->value() + h)
        sb->setValue(int(std::min<int64_t>(bottom - h, INT32_MAX)));
}

QPoint BlockMapWidget::cellAt(const QPoint& pos) const {
    const int64_t y = int64_t(pos.y()) + verticalScrollBar()->value();
    int col = pos.x() >= 0 ? pos.x() / kPitchX : -1;
    int64_t row = y >= 0 ? y / kPitchY : -1;
    if (col >= map_.columns) col = -1;
    if (row >= map_.rows) row = -1;
    return {col, int(row)};
}

QRect BlockMapWidget::cellRect(int col, int row) const {
    const int64_t y = int64_t(row) * kPitchY - verticalScrollBar()->value();
    return QRect(col * kPitchX, int(y), kCellWidth, kRowHeight);
}

void BlockMapWidget::paintEvent(QPaintEvent* e) {
    QPainter p(viewport());
    const QRect area = e->rect();
    p.fillRect(area, viewport()->palette().color(QPalette::Base));
    if (map_.columns <= 0 || map_.rows <= 0) return;
    const int64_t top = verticalScrollBar()->value();
    const int64_t first = std::max<int64_t>(0, (top + area.top()) / kPitchY);
    const int64_t last = std::min<int64_t>(map_.rows - 1, (top + area.bottom()) / kPitchY);
    paintRows(p, area, top, first, last);
}

void BlockMapWidget::paintRows(QPainter& p, const QRect& area, int64_t top, int64_t first, int64_t last) const {
    const int cols = map_.columns;
    const int lastCol = std::min(cols - 1, area.right() / kPitchX);
    if (map_.gridLines) {
        p.setPen(QColor(160, 160, 160));
        for (int c = 0; c <= lastCol; ++c) p.drawLine(c * kPitchX + kCellWidth, area.top(), c * kPitchX + kCellWidth, area.bottom());
        for (int64_t r = first; r <= last; ++r) {
            const int y = int(r * kPitchY - top) + kRowHeight;
            p.drawLine(area.left(), y, area.right(), y);
        }
    }
    p.setFont(font_);
    p.setPen(Qt::yellow);
    const size_t n = map_.cells.size();
    for (int64_t r = first; r <= last; ++r) {
        const size_t base = size_t(r) * size_t(cols);
        if (base >= n) break;
        const int y = int(r * kPitchY - top);
        for (int c = 0; c <= lastCol && base + size_t(c) < n; ++c) {
            const char mark = map_.cells[base + size_t(c)];
            if (mark == 0) continue;
            const Rgb rgb = MapCellColor(mark);
            if (rgb == 0) continue;
            const QRect cell(c * kPitchX, y, kCellWidth, kRowHeight);
            p.fillRect(cell, Color(rgb));
            if (MapCellShowsText(mark)) p.drawText(cell, Qt::AlignCenter, QString(QChar::fromLatin1(mark)));
        }
    }
}

QImage BlockMapWidget::renderAll() const {
    const int cols = std::max(map_.columns, 1);
    const int64_t rows = std::max<int64_t>(1, (int64_t(map_.cells.size()) + cols - 1) / cols);
    const int64_t w = int64_t(cols) * kPitchX, h = rows * kPitchY;
    if (h > INT32_MAX / 2 || w * h * 4 > kMaxPictureBytes) return {};
    QImage img(int(w), int(h), QImage::Format_RGB32);
    if (img.isNull()) return {};
    img.fill(viewport()->palette().color(QPalette::Base));
    QPainter p(&img);
    paintRows(p, img.rect(), 0, 0, rows - 1);
    return img;
}

void BlockMapWidget::mouseMoveEvent(QMouseEvent* e) {
    if (!mouseInput_) return;
    const QPoint cell = cellAt(e->position().toPoint());
    emit cellHovered(cell.x(), cell.y(), e->globalPosition().toPoint());
}

void BlockMapWidget::mouseDoubleClickEvent(QMouseEvent* e) {
    if (mouseInput_ && e->button() == Qt::LeftButton) emit doubleClicked();
}

void BlockMapWidget::contextMenuEvent(QContextMenuEvent* e) {
    // The menu also opens a saved map, so it is there without mouse input;
    // no cell is taken then.
    const QPoint cell = mouseInput_ ? cellAt(e->pos()) : QPoint(-1, -1);
    emit menuRequested(cell.x(), cell.y(), e->globalPos());
}

void BlockMapWidget::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    updateScrollRange();
    if (shownRow_ >= 0) scrollToRow(shownRow_);
}

bool BlockMapWidget::viewportEvent(QEvent* e) {
    // The hint follows the mouse from the handler, not Qt's delayed tool tip.
    if (e->type() == QEvent::ToolTip) return true;
    return QAbstractScrollArea::viewportEvent(e);
}

}  // namespace tsn::ui
