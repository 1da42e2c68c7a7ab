#pragma once
#include <QFont>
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

}  // namespace tsn::ui
