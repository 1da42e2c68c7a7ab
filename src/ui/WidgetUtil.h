#pragma once
#include <QFont>
#include <QSizePolicy>
#include <QString>
#include <string>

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

}  // namespace tsn::ui
