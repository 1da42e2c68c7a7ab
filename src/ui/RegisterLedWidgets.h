#pragma once
#include <QColor>
#include <QFrame>
#include <QWidget>
#include <functional>

#include "shell/MainForm.h"

namespace tsn::ui {

// One register LED: a black rounded rectangle, filled with the lit colour
// of the LEDs that light their shape, with the caption drawn over it.
class LedWidget : public QWidget {
    Q_OBJECT
public:
    explicit LedWidget(QWidget* parent = nullptr);
    // Repaints only when the colours change.
    void setLed(const Led& m);
    QColor shapeColor() const { return shape_; }
    QColor captionColor() const { return caption_; }
    QString caption() const { return text_; }
    QSize sizeHint() const override { return {28, 12}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString text_;
    QColor shape_{Qt::black};
    QColor caption_{Qt::white};
};

// IndPanel: a black strip that a click on shows or hides the monitor.
class IndicatorPanel : public QFrame {
    Q_OBJECT
public:
    explicit IndicatorPanel(QWidget* parent = nullptr);
    std::function<void()> onClick;

protected:
    void mousePressEvent(QMouseEvent* e) override;
};

}  // namespace tsn::ui
