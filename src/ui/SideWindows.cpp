/*
 * Builds two secondary windows that mirror parts of the shared App model. Each holds a reference
 * to the App and copies model values into its widgets in sync(), while user input travels the
 * other way through handler functions that take the App. The monitor also takes its visibility
 * from the model's shown flag, so a change to that flag has no effect until sync() runs. The write
 * dialog stores each keystroke in the model, calls the handler and then syncs both edits, so a
 * value adjusted by the handler appears at once.
 */
#include "ui/SideWindows.h"

#include <algorithm>

#include <QCloseEvent>
#include <QEvent>
#include <QGroupBox>
#include <QRadioButton>
#include <QSlider>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "forms/WriteGuard.h"
#include "shell/RegisterLeds.h"

namespace tsn::ui {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Carriage returns in the caption become newlines, which QLabel breaks lines on. The colour is
// packed as 0xRRGGBB, so 0xFF8000 gives rgb(255,128,0).
void StyleLabel(QLabel* l, const Label& m) {
    QString text = Q(m.caption);
    text.replace('\r', '\n');
    l->setText(text);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    const Rgb c = m.color;
    l->setStyleSheet(QString("color: rgb(%1,%2,%3);").arg((c >> 16) & 0xFF).arg((c >> 8) & 0xFF).arg(c & 0xFF));
}

}  // namespace

RegisterMonitorWindow::RegisterMonitorWindow(App& app, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint), a_(app) {
    auto& m = a_.ifm;
    setObjectName("TIFm");
    setWindowTitle(Q(m.Caption));
    // Shown beside the main window, it leaves the keyboard there.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedHeight(m.Height);
    setMinimumWidth(m.MinWidth);
    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(8, 0, 8, 0);
    QFont digits("Tahoma");
    digits.setPixelSize(42);
    digits.setBold(true);
    const char* tips[7] = {"Error", "Sector count", "LBA low", "LBA mid", "LBA high", "Device",
                           "Status"};
    // Index n stands for register offset n + 1: entry 0 is RegEdit1 with the tip "Error (base +
    // 1)", entry 6 is RegEdit7 with "Status (base + 7)".
    for (size_t n = 0; n < regs_.size(); ++n) {
        regs_[n] = new QLabel(this);
        regs_[n]->setObjectName(QString("RegEdit%1").arg(n + 1));
        regs_[n]->setFont(digits);
        regs_[n]->setToolTip(QString("%1 (base + %2)").arg(tips[n]).arg(n + 1));
        lay->addWidget(regs_[n]);
    }
    lay->addStretch();
    auto* side = new QVBoxLayout;
    side->setContentsMargins(0, 4, 0, 4);
    transp_ = new QSlider(Qt::Horizontal, this);
    transp_->setObjectName("TranspTrk");
    // The range is set before valueChanged is connected, so a value moved into the range here does
    // not reach the model.
    transp_->setRange(m.TranspTrk.min, m.TranspTrk.max);
    transp_->setTickInterval(m.TranspTrkFrequency);
    transp_->setTickPosition(QSlider::TicksBelow);
    transp_->setFixedWidth(m.TranspTrkRightGap);
    transp_->setToolTip("Opacity");
    connect(transp_, &QSlider::valueChanged, this, [this](int v) {
        if (!syncing_) TranspTrkChange(a_, v);
    });
    side->addWidget(transp_);
    auto* group = new QGroupBox(this);
    group->setObjectName("CopRlBS");
    auto* gl = new QHBoxLayout(group);
    gl->setContentsMargins(4, 0, 4, 0);
    for (int i = 0; i < 2; ++i) {
        colour_[i] = new QRadioButton(Q(m.CopRlBS.items[size_t(i)]), group);
        gl->addWidget(colour_[i]);
        // A change of choice toggles both buttons, one off and one on. Testing on makes the
        // handler run once, for the newly chosen one.
        connect(colour_[i], &QRadioButton::toggled, this, [this, i](bool on) {
            if (on && !syncing_) CopRlBSClick(a_, i);
        });
    }
    side->addWidget(group);
    lay->addLayout(side);
    // Has to come last, as it touches every label, the slider and the radio buttons. It also shows
    // the window if the model already says so.
    sync();
}

void RegisterMonitorWindow::sync() {
    // Setting the slider or a radio button below emits signals. The flag keeps them from being
    // taken for user input and makes a nested sync() return at once.
    if (syncing_) return;
    syncing_ = true;
    const auto& m = a_.ifm;
    for (size_t n = 0; n < regs_.size(); ++n) {
        const Label& l = m.RegEdit[n];
        // Text and style are written only when they differ, which spares a layout and a style pass
        // on each call.
        if (regs_[n]->text() != Q(l.caption)) regs_[n]->setText(Q(l.caption));
        const Rgb c = l.color;
        const QString style = QString("color: rgb(%1,%2,%3);")
                                  .arg((c >> 16) & 0xFF).arg((c >> 8) & 0xFF).arg(c & 0xFF);
        if (regs_[n]->styleSheet() != style) regs_[n]->setStyleSheet(style);
    }
    if (transp_->value() != m.TranspTrk.position) transp_->setValue(m.TranspTrk.position);
    // An index outside 0 and 1, such as -1 for no choice, leaves the buttons as they are.
    if (m.CopRlBS.itemIndex >= 0 && m.CopRlBS.itemIndex < 2)
        colour_[m.CopRlBS.itemIndex]->setChecked(true);
    // Maps 0..255 to Qt's 0..1, so 128 gives about 0.5.
    setWindowOpacity(m.AlphaBlendValue / 255.0);
    // Geometry is set only on the change from hidden to visible. While the window is up, further
    // calls leave its position alone.
    if (m.shown && !isVisible()) {
        // Docked along the top of the screen's free area.
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect free = screen->availableGeometry();
            setGeometry(free.left(), free.top() + m.Top, std::max(free.width(), m.MinWidth),
                        m.Height);
        }
        show();
    } else if (!m.shown && isVisible()) {
        hide();
    }
    // The guard is released at this single exit; an early return added above would have to release
    // it too, or later syncs would do nothing.
    syncing_ = false;
}

void RegisterMonitorWindow::closeEvent(QCloseEvent* e) {
    // Without this the model would still say shown, and the next sync() would bring the window
    // back.
    a_.ifm.shown = false;
    QWidget::closeEvent(e);
}

WriteWarnDialog::WriteWarnDialog(App& app, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      a_(app) {
    auto& w = a_.warn;
    setObjectName("TWriteWarn");
    setWindowTitle(Q(w.Caption));
    setModal(true);

    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(8, 6, 8, 0);
    lay->setSpacing(3);
    auto* l2 = new QLabel(this);
    l2->setObjectName("Label2");
    StyleLabel(l2, w.Label2);
    l2->setAlignment(Qt::AlignCenter);
    lay->addWidget(l2);
    auto* l1 = new QLabel(this);
    l1->setObjectName("Label1");
    StyleLabel(l1, w.Label1);
    l1->setAlignment(Qt::AlignCenter);
    lay->addWidget(l1);

    auto* edits = new QHBoxLayout;
    start_ = new QLineEdit(this);
    start_->setObjectName("StartLbaEdit");
    start_->setToolTip(Q(w.StartLbaEdit.hint));
    end_ = new QLineEdit(this);
    end_->setObjectName("EndLbaEdit");
    end_->setToolTip(Q(w.EndLbaEdit.hint));
    edits->addWidget(start_);
    edits->addWidget(end_);
    lay->addLayout(edits);
    // The scan's region follows every keystroke, so the caller just re-reads it.
    connect(start_, &QLineEdit::textEdited, this, [this](const QString& t) {
        // textEdited reports typing but not setText(), so the sync() at the end cannot start this
        // slot again.
        a_.warn.StartLbaEdit.text = t.toStdString();
        WriteWarnStartChange(a_);
        sync();
    });
    connect(end_, &QLineEdit::textEdited, this, [this](const QString& t) {
        a_.warn.EndLbaEdit.text = t.toStdString();
        WriteWarnEndChange(a_);
        sync();
    });

    // The bar's own surface fixes an empty region (see eventFilter).
    bar_ = new QWidget(this);
    bar_->setObjectName("RzDialogButtons1");
    bar_->setAutoFillBackground(true);
    bar_->setFixedHeight(36);
    bar_->installEventFilter(this);
    auto* bl = new QHBoxLayout(bar_);
    bl->setContentsMargins(8, 4, 8, 4);
    bl->addStretch();
    ok_ = new QPushButton("OK", bar_);
    cancel_ = new QPushButton("Cancel", bar_);
    // Enter pressed in either edit triggers the default button and so accepts the dialog.
    ok_->setDefault(true);
    bl->addWidget(ok_);
    bl->addWidget(cancel_);
    lay->addWidget(bar_);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

    setFixedSize(263, 145);
}

bool WriteWarnDialog::eventFilter(QObject* watched, QEvent* e) {
    // Presses on the buttons stay with the buttons; only the bar itself gets here.
    if (watched == bar_ && e->type() == QEvent::MouseButtonPress) {
        // The handler changes the model, and sync() then brings the result into the edits. The
        // event is still passed on below.
        WriteWarnBarClick(a_);
        sync();
    }
    return QDialog::eventFilter(watched, e);
}

void WriteWarnDialog::sync() {
    const QString s = Q(a_.warn.StartLbaEdit.text), e = Q(a_.warn.EndLbaEdit.text);
    // setText() moves the caret to the end, so an edit that already matches is left alone while
    // the user types in it.
    if (start_->text() != s) start_->setText(s);
    if (end_->text() != e) end_->setText(e);
}

bool WriteWarnDialog::run(QWidget* anchor) {
    // The dialog is reused, so the edits may still show the values of an earlier run.
    sync();
    if (anchor) {
        QPoint at = anchor->frameGeometry().topLeft() + QPoint(100, 100);
        // Keep it on a screen that cannot hold it at the usual place.
        if (QScreen* scr = anchor->screen()) {
            const QRect r = scr->availableGeometry();
            // With a free area from 0 to 1919 and a width of 263, a wanted x of 1800 becomes 1656.
            // The inner max keeps the upper bound from falling below the lower one, which
            // std::clamp does not allow.
            at.setX(std::clamp(at.x(), r.left(), std::max(r.left(), r.right() - width())));
            at.setY(std::clamp(at.y(), r.top(), std::max(r.top(), r.bottom() - height())));
        }
        move(at);
    }
    start_->setFocus();
    // Close box and Esc reject, as Cancel does.
    return exec() == QDialog::Accepted;
}

}  // namespace tsn::ui
