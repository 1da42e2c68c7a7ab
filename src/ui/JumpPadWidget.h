#pragma once
#include <QWidget>

class QToolButton;

namespace tsn::ui {

// The four-way jump pad "Qn". Its arrow buttons report press, release and
// click with the pad code (1 up, 2 down, 4 left, 8 right); while the pad has
// the focus the arrow keys click them.
class JumpPadWidget : public QWidget {
    Q_OBJECT
public:
    enum Code { Up = 1, Down = 2, Left = 4, Right = 8 };

    explicit JumpPadWidget(QWidget* parent = nullptr);
    QToolButton* button(int code) const;

signals:
    void pressed(int code);
    void released(int code);
    void clicked(int code);
    void focusChanged(bool in);

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    QToolButton* buttons_[4] = {};
};

}  // namespace tsn::ui
