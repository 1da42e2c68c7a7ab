// The Standard page's group " Host protected area ": the size to set (a
// count, a value with a unit or a percentage), the slider that proposes one
// between nothing and the native size, and the buttons that set the size
// and read the native one.
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

#include "service/Hpa.h"
#include "ui/MainWindow.h"
#include "ui/WidgetUtil.h"

namespace tsn::ui {

QWidget* MainWindow::buildHpaGroup(QWidget* parent) {
    auto& f = a_.fm;
    auto* g = Named(new QGroupBox(parent), "HPAPanel");
    bind(g, f.HPAPanel);
    g->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    auto* lay = GroupGrid(g);

    // The size is read when "HPA" is pressed; typing only keeps it.
    auto* size = Named(new QLineEdit(g), "L1");
    size->setAlignment(Qt::AlignRight);
    bind(size, f.L1);
    auto* units = Named(new QLabel(g), "Label16");
    bind(units, f.Label16);
    units->setAlignment(Qt::AlignCenter);

    auto* track = Named(new QSlider(Qt::Horizontal, g), "HpaTrack");
    track->setTickPosition(QSlider::NoTicks);
    track->setPageStep(10);
    bind(track, f.HpaTrack, [this] { HpaSliderChanged(a_); });

    auto* temp = Named(new QCheckBox(g), "HPATpChk");
    auto* mb = Named(new QCheckBox(g), "HpaMbBox");
    bind(temp, f.HPATpChk);
    bind(mb, f.HpaMbBox);

    auto* set = Named(new QPushButton(g), "HpaBtn");
    auto* native = Named(new QPushButton(g), "NHPABtn");
    for (auto* b : {set, native}) b->setMinimumWidth(56);
    bind(set, f.HpaBtn, [this] { driveCommand([this] { SetHostProtectedArea(a_, true); }); });
    bind(native, f.NHPABtn, [this] { driveCommand([this] { ReadNativeSize(a_); }); });

    lay->addWidget(size, 0, 0, 1, 2);
    lay->addWidget(units, 1, 0, 1, 2);
    lay->addWidget(track, 2, 0, 1, 2);
    lay->addWidget(temp, 3, 0);
    lay->addWidget(mb, 3, 1);
    lay->addWidget(set, 4, 0);
    lay->addWidget(native, 4, 1);
    lay->setRowStretch(5, 1);
    return g;
}

}  // namespace tsn::ui
