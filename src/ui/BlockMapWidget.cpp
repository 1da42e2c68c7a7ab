/*
 * Paints a BlockMap's bytes as coloured cells, either as scrolled rows or as an overview of the
 * whole map, and turns mouse positions back into cells. refresh() is the entry for new data: it
 * takes the map's revision, resizes the scroll range, follows the current row and asks for a
 * repaint. Painting and hit testing both branch on overview_, and in overview mode they share
 * overviewLayout(), so a click lands on the square that was drawn. The overview is kept as an
 * image until the revision or the viewport size changes.
 */
#include "ui/BlockMapWidget.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QScrollBar>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "surface/ScanDisplay.h"

namespace tsn::ui {

namespace {

QColor Color(Rgb c) { return QColor((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF); }

// How bad a block's mark is: none, the speed classes from fast to slow, then
// every error mark.
int Severity(char mark) {
    if (mark == 0) return 0;
    // '1' to '6' map to 1 to 6, so '4' gives 4. Any other mark that is not zero gives 7, which
    // ranks the error marks as equals.
    if (mark >= '1' && mark <= '6') return mark - '0';
    return 7;
}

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
    // paintEvent() fills the damaged area itself, so Qt need not fill the viewport before it.
    viewport()->setAutoFillBackground(false);

    // The foot under the cells: the overview switch and the LBA under the mouse.
    setViewportMargins(0, 0, 0, kFootHeight);
    foot_ = new QWidget(this);
    foot_->setObjectName("MapFoot");
    auto* row = new QHBoxLayout(foot_);
    row->setContentsMargins(2, 0, 2, 0);
    row->setSpacing(6);
    wholeBtn_ = new QToolButton(foot_);
    wholeBtn_->setObjectName("MapWholeBtn");
    wholeBtn_->setText("Whole drive");
    wholeBtn_->setCheckable(true);
    wholeBtn_->setAutoRaise(true);
    wholeBtn_->setFocusPolicy(Qt::NoFocus);
    wholeBtn_->setToolTip("Every block of the map at once; a click on it shows its rows");
    wholeBtn_->setFixedHeight(kFootHeight);
    connect(wholeBtn_, &QToolButton::toggled, this, [this](bool on) { setOverview(on); });
    lbaLabel_ = new QLabel(foot_);
    lbaLabel_->setObjectName("MapLbaLabel");
    lbaLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(wholeBtn_);
    row->addWidget(lbaLabel_, 1);
}

// Puts the foot in the strip that the bottom viewport margin keeps free. QRect::bottom() is the
// last line inside the rectangle, hence the + 1. The width leaves vp.left() free on both sides and
// so runs under the scroll bar too.
void BlockMapWidget::placeFoot() {
    const QRect vp = viewport()->geometry();
    foot_->setGeometry(vp.left(), vp.bottom() + 1, width() - 2 * vp.left(), kFootHeight);
}

void BlockMapWidget::setOverview(bool on) {
    // setChecked() emits toggled(), which calls this method again with the button already right.
    // That inner call does the work, and the outer one then returns at the next test.
    if (wholeBtn_->isChecked() != on) wholeBtn_->setChecked(on);  // comes back here
    if (overview_ == on) return;
    overview_ = on;
    verticalScrollBar()->setEnabled(!on);
    // refresh() records the current row but does not scroll while the overview is on, so the
    // scroll is made up for here.
    if (!on && shownRow_ >= 0) scrollToRow(shownRow_);
    viewport()->update();
}

BlockMapWidget::OverviewLayout BlockMapWidget::overviewLayout() const {
    OverviewLayout l;
    const int64_t n = int64_t(map_.cells.size());
    const int w = viewport()->width(), h = viewport()->height();
    l.cols = std::max(w, 1);
    if (n <= 0 || w <= 0 || h <= 0) return l;
    // The largest square (no larger than a cell of the rows) that fits them all.
    int unit = int(std::min<double>(kCellWidth, std::sqrt(double(w) * h / double(n))));
    while (unit > 1 && (n + w / unit - 1) / (w / unit) * unit > h) --unit;
    l.unit = std::max(unit, 1);
    l.cols = std::max(w / l.unit, 1);
    const int64_t lines = std::max(h / l.unit, 1);
    const int64_t squares = int64_t(l.cols) * lines;
    // Rounded up so that the last blocks have a square too: 25000 blocks on 100 x 100 squares of
    // one pixel take 3 blocks a square.
    l.per = std::max<int64_t>(1, (n + squares - 1) / squares);
    return l;
}

int64_t BlockMapWidget::overviewCellAt(const QPoint& pos) const {
    const OverviewLayout l = overviewLayout();
    if (pos.x() < 0 || pos.y() < 0 || pos.x() / l.unit >= l.cols) return -1;
    const int64_t square = int64_t(pos.y() / l.unit) * l.cols + pos.x() / l.unit;
    const int64_t n = int64_t(map_.cells.size());
    // With one pixel a square, 100 squares a line and 3 blocks a square, the point (5, 2) is
    // square 205, which starts at block 615.
    const int64_t first = square * l.per;
    if (first >= n) return -1;
    int64_t worst = first;
    // The last square may stand for fewer blocks than l.per, hence the limit at n. The strict
    // comparison keeps the first of several equally bad blocks.
    for (int64_t k = first; k < std::min(n, first + l.per); ++k)
        if (Severity(map_.cells[size_t(k)]) > Severity(map_.cells[size_t(worst)])) worst = k;
    return worst;
}

void BlockMapWidget::paintOverview(QPainter& p) {
    const OverviewLayout l = overviewLayout();
    // The walk over the blocks is costly on a big map, so scrollless repaints reuse the image. The
    // key is revision_, which refresh() sets, so new marks show up after a refresh().
    if (overviewRevision_ != revision_ || overviewSize_ != viewport()->size() || overviewImage_.isNull()) {
        overviewRevision_ = revision_;
        overviewSize_ = viewport()->size();
        const int64_t n = int64_t(map_.cells.size());
        const int64_t squares = (n + l.per - 1) / l.per;
        const int lines = int(std::max<int64_t>(1, (squares + l.cols - 1) / l.cols));
        // The image holds one pixel for each square; drawImage() below enlarges it by l.unit.
        overviewImage_ = QImage(l.cols, lines, QImage::Format_RGB32);
        overviewImage_.fill(viewport()->palette().color(QPalette::Base));
        overviewErrors_.clear();
        for (int64_t q = 0; q < squares; ++q) {
            char worst = 0;
            const int64_t end = std::min(n, (q + 1) * l.per);
            for (int64_t k = q * l.per; k < end; ++k) {
                const char c = map_.cells[size_t(k)];
                if (Severity(c) > Severity(worst)) worst = c;
            }
            const Rgb rgb = MapCellColor(worst);
            if (worst != 0 && rgb != 0)
                overviewImage_.setPixel(int(q % l.cols), int(q / l.cols), 0xFF000000u | rgb);
            // Past kMaxErrorMarks the larger mark is left out, which bounds the list and the
            // painting time; the square still has its own pixel in the image.
            if (Severity(worst) == 7 && overviewErrors_.size() < kMaxErrorMarks)
                overviewErrors_.push_back({q, worst});
        }
    }
    p.drawImage(QRect(0, 0, overviewImage_.width() * l.unit, overviewImage_.height() * l.unit),
                overviewImage_);
    // A bad block that gets a pixel or two would go unseen: it gets a mark
    // of its colour around its spot.
    if (l.unit >= kMarkSize) return;
    for (const auto& [q, mark] : overviewErrors_) {
        // The centre of the square. At 2 pixels a square and 100 squares a line, square 205 has
        // its centre at (11, 5), and the mark covers x from 9 to 13.
        const int x = int(q % l.cols) * l.unit + l.unit / 2, y = int(q / l.cols) * l.unit + l.unit / 2;
        p.fillRect(QRect(x - kMarkSize / 2, y - kMarkSize / 2, kMarkSize, kMarkSize), Color(MapCellColor(mark)));
    }
}

void BlockMapWidget::refresh() {
    if (map_.revision == revision_) return;
    // A new map starts again at row 0.
    const bool fresh = map_.currentRow < shownRow_;
    revision_ = map_.revision;
    // The range must be current before any scrolling below, because QScrollBar clamps a value to
    // its range and would stop short of a newly added row.
    updateScrollRange();
    if (fresh) verticalScrollBar()->setValue(0);
    if (map_.currentRow != shownRow_) {
        shownRow_ = map_.currentRow;
        if (!overview_) scrollToRow(shownRow_);
    }
    viewport()->update();
}

void BlockMapWidget::updateScrollRange() {
    auto* sb = verticalScrollBar();
    const int h = viewport()->height();
    const int64_t total = int64_t(std::max(map_.rows, 0)) * kPitchY;
    sb->setPageStep(std::max(h, kPitchY));
    // The largest scroll value puts the last row at the bottom edge: 100 rows are 2000 pixels, so
    // a height of 500 gives 0 to 1500. The sum is done in 64 bits and clamped, since a scroll bar
    // holds an int.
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
    if (overview_) {
        const int64_t k = overviewCellAt(pos);
        // The column count is tested first because it divides the block number below.
        if (k < 0 || map_.columns <= 0) return {-1, -1};
        return {int(k % map_.columns), int(k / map_.columns)};
    }
    const int64_t y = int64_t(pos.y()) + verticalScrollBar()->value();
    // Negative positions are tested apart, since -5 / 11 is 0 in C++ and would name the first
    // column. Scrolled by 30, the point (25, 45) gives column 2 and row 75 / 20 = 3. The line
    // between two cells counts to the cell left of it or above it.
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
    if (overview_) return paintOverview(p);
    const int64_t top = verticalScrollBar()->value();
    // Limits the work to the rows the damaged area touches: scrolled by 30, an area from 0 to 99
    // needs rows 1 to 6.
    const int64_t first = std::max<int64_t>(0, (top + area.top()) / kPitchY);
    const int64_t last = std::min<int64_t>(map_.rows - 1, (top + area.bottom()) / kPitchY);
    paintRows(p, area, top, first, last);
}

// Shared by paintEvent() and renderAll(), so a saved picture matches the screen. It takes `top` as
// an argument and does not ask the scroll bar, which lets renderAll() paint from row 0.
void BlockMapWidget::paintRows(QPainter& p, const QRect& area, int64_t top, int64_t first, int64_t last) const {
    const int cols = map_.columns;
    const int lastCol = std::min(cols - 1, area.right() / kPitchX);
    if (map_.gridLines) {
        p.setPen(QColor(160, 160, 160));
        // The grid line falls on the spare pixel that the pitch leaves beside a cell, x = 10 for
        // column 0, so filling the cell does not cover it.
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
        // The cells may end before the last row does, so both the row and the column loop stop at
        // the byte count.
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
    // The height is tested before the product is formed. At 4 bytes a pixel, 100 columns are 1100
    // pixels wide, and 512 MiB then holds 6100 rows.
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
    // The handler has named the blocks under the mouse; the foot keeps them.
    const QString text = cell.x() >= 0 ? QString::fromStdString(map_.hint) : QString();
    if (lbaLabel_->text() != text) lbaLabel_->setText(text);
}

void BlockMapWidget::mousePressEvent(QMouseEvent* e) {
    // A click on the overview shows the rows of the block under it.
    if (!overview_ || e->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(e);
    // The cell is looked up before the mode changes, because cellAt() reads the same point
    // differently once the overview is off.
    const QPoint cell = cellAt(e->position().toPoint());
    if (cell.y() < 0) return;
    setOverview(false);
    // setOverview(false) may itself scroll to the current row, so the clicked row is brought into
    // view after it.
    scrollToRow(cell.y());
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
    placeFoot();
    // The new height changes the scroll range, which must be set before the current row is
    // scrolled back into view.
    updateScrollRange();
    if (shownRow_ >= 0 && !overview_) scrollToRow(shownRow_);
}

bool BlockMapWidget::viewportEvent(QEvent* e) {
    // The hint follows the mouse from the handler, not Qt's delayed tool tip.
    if (e->type() == QEvent::ToolTip) return true;
    return QAbstractScrollArea::viewportEvent(e);
}

}  // namespace tsn::ui
