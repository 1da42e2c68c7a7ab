/*
 * Shows four arrow buttons around a hub and reports their use as signals carrying a direction
 * code. The mouse gives pressed, released and clicked through the buttons, while the arrow keys go
 * to the pad itself and give clicked alone. Focus changes repaint the hub and are passed on
 * through focusChanged.
 */
#include "ui/JumpPadWidget.h"

#include <QGridLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QToolButton>

namespace tsn::ui {

namespace {

struct Pad {
    int code;
    Qt::ArrowType arrow;
    const char* name;
    int row, col;
};
// buttons_ follows this order, and paintEvent counts on the up arrow being first.
constexpr Pad kPads[4] = {{JumpPadWidget::Up, Qt::UpArrow, "QnUp", 0, 1},
                          {JumpPadWidget::Down, Qt::DownArrow, "QnDown", 2, 1},
                          {JumpPadWidget::Left, Qt::LeftArrow, "QnLeft", 1, 0},
                          {JumpPadWidget::Right, Qt::RightArrow, "QnRight", 1, 2}};

}  // namespace

JumpPadWidget::JumpPadWidget(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    auto* lay = new QGridLayout(this);
    lay->setContentsMargins(3, 3, 3, 3);
    lay->setSpacing(1);
    for (int i = 0; i < 4; ++i) {
        const Pad& pad = kPads[i];
        auto* b = new QToolButton(this);
        b->setObjectName(pad.name);
        b->setArrowType(pad.arrow);
        b->setFixedSize(22, 22);
        // The pad keeps the focus, so the arrow keys go on working after a click.
        b->setFocusPolicy(Qt::NoFocus);
        const int code = pad.code;
        // Focus is requested before the signal goes out, so focus handling comes ahead of the
        // press.
        connect(b, &QToolButton::pressed, this, [this, code] {
            setFocus(Qt::MouseFocusReason);
            emit pressed(code);
        });
        connect(b, &QToolButton::released, this, [this, code] { emit released(code); });
        // Qt sends released before clicked, and no clicked when the mouse button comes up off the
        // arrow.
        connect(b, &QToolButton::clicked, this, [this, code] { emit clicked(code); });
        lay->addWidget(b, pad.row, pad.col);
        buttons_[i] = b;
    }
    setFixedSize(sizeHint());
}

// Gives null for a code that isn't in kPads.
QToolButton* JumpPadWidget::button(int code) const {
    for (int i = 0; i < 4; ++i)
        if (kPads[i].code == code) return buttons_[i];
    return nullptr;
}

void JumpPadWidget::keyPressEvent(QKeyEvent* e) {
    int code = 0;
    switch (e->key()) {
        case Qt::Key_Up: code = Up; break;
        case Qt::Key_Down: code = Down; break;
        case Qt::Key_Left: code = Left; break;
        case Qt::Key_Right: code = Right; break;
        // Other keys go to the base class, which leaves them for the parent.
        default: QWidget::keyPressEvent(e); return;
    }
    e->accept();
    // Auto-repeat isn't filtered, so a held key emits clicked again and again.
    emit clicked(code);
}

void JumpPadWidget::focusInEvent(QFocusEvent* e) {
    QWidget::focusInEvent(e);
    update();
    // Can follow an earlier true with no false between them, since focusOutEvent keeps quiet for
    // some reasons.
    emit focusChanged(true);
}

void JumpPadWidget::focusOutEvent(QFocusEvent* e) {
    QWidget::focusOutEvent(e);
    update();
    // Another window or a menu in front takes the focus only for a while.
    if (e->reason() != Qt::ActiveWindowFocusReason && e->reason() != Qt::PopupFocusReason)
        emit focusChanged(false);
}

void JumpPadWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The hub between the arrows, lit while the keys drive the pad.
    const QRect hub = buttons_[0]->geometry().translated(0, buttons_[0]->height() + 1);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(96, 96, 96), 1));
    p.setBrush(hasFocus() ? QColor(0, 200, 0) : QColor(160, 160, 160));
    p.drawEllipse(QRectF(hub).adjusted(5.5, 5.5, -5.5, -5.5));
    if (hasFocus()) {
        QStyleOptionFocusRect opt;
        opt.initFrom(this);
        opt.rect = rect().adjusted(1, 1, -1, -1);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &opt, &p, this);
    }
}

}  // namespace tsn::ui
