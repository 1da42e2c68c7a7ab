/*
 * Draws the small register LEDs and the strip that reports clicks. setLed() compares the new state
 * with the stored one and asks for a repaint only if they differ; paintEvent() then draws from the
 * stored values alone. The strip leaves what a click does to its onClick callback.
 */
#include "ui/RegisterLedWidgets.h"

#include <QMouseEvent>
#include <QPainter>

namespace tsn::ui {

namespace {

// Red is in the high byte of the low 24 bits: 0xFF8000 gives 255, 128, 0.
QColor Color(Rgb c) { return QColor((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF); }

}  // namespace

LedWidget::LedWidget(QWidget* parent) : QWidget(parent) {
    setFixedSize(sizeHint());
    QFont f = font();
    f.setPixelSize(8);
    f.setBold(true);
    setFont(f);
}

void LedWidget::setLed(const Led& m) {
    const QString text = QString::fromStdString(m.caption);
    const QColor shape = Color(m.color), caption = Color(m.captionColor);
    if (text == text_ && shape == shape_ && caption == caption_) return;
    text_ = text;
    shape_ = shape;
    caption_ = caption;
    setToolTip(text_);
    update();
}

void LedWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(60, 60, 60), 1));
    p.setBrush(shape_);
    // The half-pixel inset centres the one-pixel outline on whole pixels, so no edge is cut off.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    // A caption over a lit shape reads in black, else in its own colour.
    p.setPen(shape_ != Qt::black && caption_ == Qt::white ? QColor(Qt::black) : caption_);
    p.drawText(rect(), Qt::AlignCenter, text_);
}

IndicatorPanel::IndicatorPanel(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);
    setCursor(Qt::PointingHandCursor);
    setToolTip("Registry Monitor: click to show or hide");
}

void IndicatorPanel::mousePressEvent(QMouseEvent* e) {
    // An empty std::function throws when called, hence the test of onClick.
    if (e->button() == Qt::LeftButton && isEnabled() && onClick) onClick();
    QFrame::mousePressEvent(e);
}

}  // namespace tsn::ui
