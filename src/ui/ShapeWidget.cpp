/*
 * Draws a filled ellipse in one colour with a darker rim; setColor stores the colour and schedules
 * the repaint.
 */
#include "ui/ShapeWidget.h"

#include <QPainter>

namespace tsn::ui {

ShapeWidget::ShapeWidget(QWidget* parent) : QWidget(parent) {
    setFixedSize(sizeHint());
}

void ShapeWidget::setColor(const QColor& c) {
    // Setting the same colour again costs no repaint.
    if (c == color_) return;
    color_ = c;
    update();
}

void ShapeWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color_.darker(170), 1));
    p.setBrush(color_);
    // The pen reaches half a pixel beyond the path, so the inset keeps the rim from being clipped.
    p.drawEllipse(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5));
}

}  // namespace tsn::ui
