/*
 * Shows a speed graph from a cached image that grows with the model's segment list. refresh()
 * compares the model with the segments already drawn, then either adds the new ones or redraws
 * everything, and paintEvent() copies the image. The model is held by reference and must outlive
 * the widget.
 */
#include "ui/SpeedGraphWidget.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

namespace tsn::ui {

namespace {

QColor Color(Rgb c) { return QColor((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF); }

bool Same(const GraphSegment& a, const GraphSegment& b) {
    return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1 && a.color == b.color;
}

}  // namespace

// The dark 3-D shadow colour of the frame and the dotted grid.
const QColor SpeedGraphWidget::kGridColor(64, 64, 64);

SpeedGraphWidget::SpeedGraphWidget(const SpeedGraph& graph, QWidget* parent)
    : QWidget(parent), g_(graph), image_(std::max(graph.width, 1), std::max(graph.height, 1), QImage::Format_RGB32) {
    setFixedSize(image_.size());
    // The image covers the whole fixed-size widget, so Qt need not erase the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    drawBackground();
}

void SpeedGraphWidget::setMouseInput(bool on) {
    mouseInput_ = on;
    setCursor(on ? Qt::CrossCursor : Qt::ArrowCursor);
}

void SpeedGraphWidget::drawBackground() {
    image_.fill(Qt::black);
    QPainter p(&image_);
    const int w = image_.width(), h = image_.height();
    p.setPen(kGridColor);
    p.drawRect(0, 0, w - 1, h - 1);
    QPen dots(kGridColor, 1);
    dots.setDashPattern({1, 2});
    p.setPen(dots);
    for (int i = 0; i <= 15; ++i) {
        // Integer step: a width of 460 gives 30, which puts the last line at x = 450.
        const int x = i * (w / 15);
        p.drawLine(x, 0, x, h - 1);
    }
    for (int i = 0; i <= 14; ++i) {
        const int y = 7 + i * (h / 14);
        p.drawLine(0, y, w - 1, y);
    }
}

bool SpeedGraphWidget::drawnIsPrefix() const {
    const auto& s = g_.segments;
    // A list shorter than what is drawn can only be a new one, while an empty drawn list is a
    // prefix of anything.
    if (drawn_.size() > s.size()) return false;
    if (drawn_.empty()) return true;
    // The first and the last drawn line tell a redrawn graph from a grown one.
    return Same(drawn_.front(), s.front()) && Same(drawn_.back(), s[drawn_.size() - 1]);
}

void SpeedGraphWidget::refresh() {
    // The count catches segments added without a new revision.
    if (g_.revision == revision_ && drawn_.size() == g_.segments.size()) return;
    revision_ = g_.revision;
    if (!drawnIsPrefix()) {
        drawBackground();
        drawn_.clear();
    }
    const auto& s = g_.segments;
    if (drawn_.size() < s.size()) {
        QPainter p(&image_);
        // With 10 segments drawn and 13 in the model, only 10, 11 and 12 are painted.
        for (size_t i = drawn_.size(); i < s.size(); ++i) {
            const GraphSegment& l = s[i];
            p.setPen(Color(l.color));
            p.drawLine(l.x0, l.y0, l.x1, l.y1);
        }
        drawn_.insert(drawn_.end(), s.begin() + long(drawn_.size()), s.end());
    }
    update();
}

void SpeedGraphWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawImage(0, 0, image_);
}

void SpeedGraphWidget::mouseMoveEvent(QMouseEvent* e) {
    if (!mouseInput_) return;
    const QPoint at = e->position().toPoint();
    emit mouseMoved(at.x(), at.y());
}

void SpeedGraphWidget::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) emit clicked();
}

}  // namespace tsn::ui
