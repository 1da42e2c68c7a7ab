/*
 * Draws access-time counts as bars over a logarithmic microsecond axis, straight from a Histogram
 * that it refers to but doesn't own. A poll through refresh() compares revisions and schedules a
 * repaint when they differ. Painting then asks hasBars() whether the model can be drawn, takes the
 * axis limits from AxisRange(), places bars and ticks with one shared mapping, and labels the
 * ticks that AxisTicks() picks using TickText().
 */
#include "ui/HistogramWidget.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "ui/WidgetUtil.h"

namespace tsn::ui {

namespace {

const QColor kAxis(110, 110, 110);
const QColor kFaint(150, 150, 150);

// Tick values per decade: the 1-2-5 steps, or finer ones for a short axis.
constexpr double kCoarse[] = {1, 2, 5};
constexpr double kFine[] = {1, 1.5, 2, 3, 5, 7};

}  // namespace

const QColor HistogramWidget::kBarColor(38, 86, 168);

// Only a reference to `h` is kept, so the model has to outlive the widget.
HistogramWidget::HistogramWidget(const Histogram& h, QWidget* parent) : QFrame(parent), h_(h) {
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    setFont(ListFont(8));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void HistogramWidget::setPlaceholder(const QString& text) {
    if (placeholder_ == text) return;
    placeholder_ = text;
    // With bars on show the text isn't visible, so a repaint would change nothing.
    if (!hasBars()) update();
}

bool HistogramWidget::hasBars() const {
    // Each bin needs an edge on both sides, hence one edge more than counts; paintEvent reads
    // edges[i + 1] on the strength of this.
    if (!h_.visible || h_.counts.empty() || h_.edges.size() != h_.counts.size() + 1) return false;
    // At least one count above zero also means the peak that paintEvent divides by is never zero.
    return std::any_of(h_.counts.begin(), h_.counts.end(), [](uint32_t n) { return n > 0; });
}

void HistogramWidget::refresh() {
    // A model change that leaves the revision as it was goes unnoticed here.
    if (h_.revision == revision_) return;
    revision_ = h_.revision;
    update();
}

std::pair<uint64_t, uint64_t> HistogramWidget::AxisRange(uint64_t first, uint64_t last) {
    // The bins' own span, at least a factor of three wide, with a little room
    // either side.
    double lo = std::log(double(std::max<uint64_t>(first, 1)));
    double hi = std::log(double(std::max(last, first + 1)));
    const double least = std::log(3.0);
    // Widening about the middle of the logarithms keeps the bins centred: edges 1000 and 1001 give
    // an axis from 540 to 1851 once the margin is added.
    if (hi - lo < least) {
        const double mid = (lo + hi) / 2;
        lo = mid - least / 2;
        hi = mid + least / 2;
    }
    // The margin is 6% of the logarithmic span, so it is a factor and not a fixed time: 100 to
    // 10000 becomes 75 to 13183.
    const double pad = (hi - lo) * 0.06;
    const auto a = uint64_t(std::max(1.0, std::floor(std::exp(lo - pad))));
    const auto b = uint64_t(std::ceil(std::exp(hi + pad)));
    // The upper end stays above the lower one, which keeps the span xOf divides by above zero.
    return {a, std::max(b, a + 1)};
}

std::vector<uint64_t> HistogramWidget::AxisTicks(uint64_t lo, uint64_t hi) {
    auto ticks = [lo, hi](const auto& steps) {
        std::vector<uint64_t> out, decades;
        // Counting decades in double lets the step past `hi` end the loop without integer
        // wrap-around.
        for (double decade = 1; decade <= double(hi); decade *= 10)
            for (double m : steps) {
                const double v = m * decade;
                // Ticks are whole microseconds, so 1.5 is dropped in the first decade while 15 and
                // 150 stay.
                if (v != std::floor(v) || v < double(lo) || v > double(hi)) continue;
                out.push_back(uint64_t(v));
                if (m == 1) decades.push_back(uint64_t(v));
            }
        // For 75 to 13183 the decades 100, 1000 and 10000 suffice; for 540 to 1851 the coarse
        // steps give only 1000, and the fine ones 700, 1000 and 1500.
        return decades.size() >= 3 ? decades : out;
    };
    auto out = ticks(kCoarse);
    return out.size() >= 3 ? out : ticks(kFine);
}

QString HistogramWidget::TickText(uint64_t us) {
    if (us < 1000) return QString("%1 us").arg(us);
    // The default number format drops trailing zeros: 1500 gives "1.5 ms", 2000 gives "2 ms".
    if (us < 1000000) return QString("%1 ms").arg(double(us) / 1000.0);
    return QString("%1 s").arg(double(us) / 1e6);
}

void HistogramWidget::paintEvent(QPaintEvent* e) {
    QFrame::paintEvent(e);
    QPainter p(this);
    const QRect area = contentsRect().adjusted(4, 3, -4, -2);
    const QFontMetrics fm(font());
    if (!hasBars()) {
        p.setPen(kFaint);
        p.drawText(area, Qt::AlignCenter | Qt::TextWordWrap, placeholder_);
        return;
    }

    // The plot over the axis labels; the peak's count at its top left.
    const int labelH = fm.height();
    const QRect plot(area.left(), area.top() + labelH, area.width(), area.height() - 2 * labelH - 3);
    if (plot.height() < 8 || plot.width() < 16) return;
    const auto [lo, hi] = AxisRange(h_.edges.front(), h_.edges.back());
    const double l0 = std::log(double(lo)), span = std::log(double(hi)) - l0;
    auto xOf = [&](uint64_t us) {
        const double t = (std::log(double(std::max<uint64_t>(us, 1))) - l0) / span;
        // Clamping keeps x on the plot's pixels, the last of which is width - 1 from the left.
        return plot.left() + int(std::lround(std::clamp(t, 0.0, 1.0) * (plot.width() - 1)));
    };
    const uint32_t peak = *std::max_element(h_.counts.begin(), h_.counts.end());

    p.setPen(Qt::NoPen);
    p.setBrush(kBarColor);
    for (size_t i = 0; i < h_.counts.size(); ++i) {
        if (h_.counts[i] == 0) continue;
        const int x0 = xOf(h_.edges[i]);
        // Edges that fall on the same pixel still give a bar one pixel wide.
        const int x1 = std::max(xOf(h_.edges[i + 1]), x0 + 1);
        // A bin with few hits stays visible: 1 of 200 on a 60-pixel plot rounds to 0 and is raised
        // to 1.
        const int hgt = std::max(1, int(std::lround(double(h_.counts[i]) / peak * plot.height())));
        // Neighbours wide enough keep a gap between them.
        const int w = x1 - x0 >= 4 ? x1 - x0 - 1 : x1 - x0;
        p.drawRect(x0, plot.bottom() + 1 - hgt, w, hgt);
    }

    p.setPen(kAxis);
    p.drawLine(plot.left(), plot.bottom() + 1, plot.right(), plot.bottom() + 1);
    // The tallest bar's count over a dotted line at its height: the y scale.
    QPen dots(kFaint, 1);
    dots.setDashPattern({1, 3});
    p.setPen(dots);
    const QString peakText = QString::number(peak);
    const int peakW = fm.horizontalAdvance(peakText);
    p.drawLine(plot.left(), plot.top() - 1, plot.right(), plot.top() - 1);
    p.setPen(kFaint);
    p.drawText(QRect(plot.left(), area.top() - 1, peakW + 2, labelH), Qt::AlignLeft | Qt::AlignVCenter,
               peakText);

    // Ticks and their times; a label that would run into the previous one is left out.
    int lastRight = area.left() - 100;
    const int ty = plot.bottom() + 3;
    for (uint64_t t : AxisTicks(lo, hi)) {
        const int x = xOf(t);
        const QString text = TickText(t);
        const int w = fm.horizontalAdvance(text);
        const int left = std::clamp(x - w / 2, area.left(), area.right() + 1 - w);
        p.setPen(kAxis);
        p.drawLine(x, plot.bottom() + 1, x, plot.bottom() + 3);
        // The tick mark is already drawn at this point, so a crowded time loses only its label.
        if (left <= lastRight + 6) continue;
        p.drawText(QRect(left, ty, w, labelH), Qt::AlignCenter, text);
        lastRight = left + w;
    }
}

}  // namespace tsn::ui
