#pragma once
#include <QColor>
#include <QWidget>

namespace tsn::ui {

// A round indicator lamp (the form's shapes such as BreakLed).
class ShapeWidget : public QWidget {
    Q_OBJECT
public:
    explicit ShapeWidget(QWidget* parent = nullptr);
    void setColor(const QColor& c);
    QColor color() const { return color_; }
    QSize sizeHint() const override { return {18, 18}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor color_{Qt::gray};
};

}  // namespace tsn::ui
