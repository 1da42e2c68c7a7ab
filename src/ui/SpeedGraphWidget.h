#pragma once
#include <QImage>
#include <QWidget>
#include <cstdint>
#include <vector>

#include "shell/Controls.h"

namespace tsn::ui {

// The speed graph "GF": a black image with a dotted grid and the model's
// line segments. The image is kept between paints; a refresh draws only the
// segments added since the last one, and starts over when the model drew a
// new background.
class SpeedGraphWidget : public QWidget {
    Q_OBJECT
public:
    explicit SpeedGraphWidget(const SpeedGraph& graph, QWidget* parent = nullptr);

    void refresh();
    const QImage& image() const { return image_; }
    // Mouse moves reach the handler only when on (the graph is chosen).
    void setMouseInput(bool on);
    QSize sizeHint() const override { return image_.size(); }

    static const QColor kGridColor;

signals:
    void mouseMoved(int x, int y);
    void clicked();

protected:
    void paintEvent(QPaintEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    void drawBackground();
    bool drawnIsPrefix() const;

    const SpeedGraph& g_;
    QImage image_;
    std::vector<GraphSegment> drawn_;
    uint64_t revision_ = ~uint64_t(0);
    bool mouseInput_ = false;
};

}  // namespace tsn::ui
