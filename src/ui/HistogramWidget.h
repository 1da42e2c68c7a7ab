#pragma once
#include <QColor>
#include <QFrame>
#include <QString>
#include <cstdint>
#include <utility>
#include <vector>

#include "shell/Controls.h"

namespace tsn::ui {

// The access-time histogram "SeekHistogram": one bar per bin over a
// logarithmic time axis, the bars' height linear up to the tallest. Empty
// bins or a hidden model leave the frame with a line of text instead.
class HistogramWidget : public QFrame {
    Q_OBJECT
public:
    explicit HistogramWidget(const Histogram& h, QWidget* parent = nullptr);

    // Repaints when the model changed since the last call.
    void refresh();
    // Shown in the empty frame ("no test yet").
    void setPlaceholder(const QString& text);
    QString placeholder() const { return placeholder_; }
    // True when the frame shows bars.
    bool hasBars() const;

    static const QColor kBarColor;

    QSize sizeHint() const override { return {300, 104}; }
    QSize minimumSizeHint() const override { return {260, 90}; }

    // The labelled times of an axis from lo to hi (microseconds): 1-2-5
    // steps, thinned to decades when those give three labels or more, and
    // finer steps when fewer than three fall inside.
    static std::vector<uint64_t> AxisTicks(uint64_t lo, uint64_t hi);
    // The axis for bin edges from `first` to `last`: their span, widened to
    // a factor of three at least, with a margin either side.
    static std::pair<uint64_t, uint64_t> AxisRange(uint64_t first, uint64_t last);
    // "1 ms", "200 us", "2 s".
    static QString TickText(uint64_t us);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    const Histogram& h_;
    uint64_t revision_ = ~uint64_t(0);
    QString placeholder_;
};

}  // namespace tsn::ui
