#pragma once
#include <QFont>
#include <QGridLayout>
#include <QLabel>
#include <QSizePolicy>
#include <QString>
#include <string>

#include "ui/ReportListModel.h"

// Small helpers shared by the pages of the main window.
namespace tsn::ui {

inline QString Q(const std::string& s) { return QString::fromStdString(s); }

// The lists' Tahoma; the condensed face comes closest to its width.
inline QFont ListFont(int points, bool bold = false) {
    QFont f;
    f.setFamilies({"Tahoma", "DejaVu Sans Condensed", "Verdana", "DejaVu Sans"});
    f.setPointSize(points);
    f.setBold(bold);
    return f;
}

template <class W>
W* Named(W* w, const char* name) {
    w->setObjectName(name);
    return w;
}

// A control that comes and goes with the mode keeps its place in the
// layout, so that nothing around it moves.
template <class W>
W* RetainSpace(W* w) {
    QSizePolicy p = w->sizePolicy();
    p.setRetainSizeWhenHidden(true);
    w->setSizePolicy(p);
    return w;
}

// A label's text colour (black: the style's own).
// The grid of a small group box on the Standard page.
inline QGridLayout* GroupGrid(QWidget* group) {
    auto* lay = new QGridLayout(group);
    lay->setContentsMargins(8, 4, 8, 6);
    lay->setHorizontalSpacing(6);
    lay->setVerticalSpacing(4);
    return lay;
}

inline void SetTextColor(QLabel* w, Rgb c) {
    // Style sheets are costly to re-parse; set only on a change.
    const QVariant key = QVariant::fromValue<uint>(c);
    if (w->property("tsnColor") == key) return;
    w->setProperty("tsnColor", key);
    w->setStyleSheet(c == kBlack ? QString() : QString("color: %1;").arg(ToQColor(c).name()));
}

}  // namespace tsn::ui
