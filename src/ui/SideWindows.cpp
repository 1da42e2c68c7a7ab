#include "ui/SideWindows.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QLabel>
#include <QVBoxLayout>

namespace tsn::ui {

RegisterMonitorWindow::RegisterMonitorWindow(App& app, QWidget* parent)
    : QWidget(parent, Qt::Window) {
    setObjectName("TIFm");
    setWindowTitle(QString::fromStdString(app.ifm.Caption));
    auto* lay = new QVBoxLayout(this);
    auto* l = new QLabel("Task-file registers of the selected channel.", this);
    l->setAlignment(Qt::AlignCenter);
    lay->addWidget(l);
    resize(320, 200);
}

WriteWarnDialog::WriteWarnDialog(App& app, QWidget* parent) : QDialog(parent) {
    setObjectName("TWriteWarn");
    setWindowTitle(QString::fromStdString(app.warn.Caption));
    auto* lay = new QVBoxLayout(this);
    auto* l = new QLabel("This operation writes to the drive. The data in the affected "
                         "sectors will be lost.\n\nContinue?",
                         this);
    l->setWordWrap(true);
    lay->addWidget(l);
    auto* bb = new QDialogButtonBox(QDialogButtonBox::Yes | QDialogButtonBox::No, this);
    bb->button(QDialogButtonBox::No)->setDefault(true);
    connect(bb, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(bb, &QDialogButtonBox::rejected, this, &QDialog::reject);
    lay->addWidget(bb);
    setModal(true);
}

}  // namespace tsn::ui
