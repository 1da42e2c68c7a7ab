// The Standard page's group " Security manager ": Lock, Unlock and Erase
// with the password they send, typed into a masked box or taken from a file.
#include <QAction>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>

#include "service/Security.h"
#include "ui/MainWindow.h"
#include "ui/WidgetUtil.h"

namespace tsn::ui {

namespace {

const QString kFilePrefix = "file: ";

// The password field holds 32 bytes: typed text beyond them is cut, at a
// whole character, so that what the box shows is what the drive gets.
QString FitPassword(const QString& text) {
    QString out;
    size_t bytes = 0;
    for (char32_t c : text.toUcs4()) {
        const size_t n = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (bytes + n > kMaxPasswordChars) break;
        bytes += n;
        out += QString::fromUcs4(&c, 1);
    }
    return out;
}

// An eye; struck through while the password shows (a click hides it again).
QIcon EyeIcon(const QColor& ink, const QColor& paper, bool struck) {
    const qreal scale = 2;
    QPixmap pm(QSize(16, 16) * scale);
    pm.setDevicePixelRatio(scale);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(ink, 1.3));
    QPainterPath lid;
    lid.moveTo(1.5, 8);
    lid.quadTo(8, 1, 14.5, 8);
    lid.quadTo(8, 15, 1.5, 8);
    p.drawPath(lid);
    p.setBrush(ink);
    p.drawEllipse(QPointF(8, 8), 2.3, 2.3);
    if (struck) {
        // A gap of the box's colour along the stroke keeps the eye readable.
        p.setPen(QPen(paper, 3.4));
        p.drawLine(QPointF(2.5, 14), QPointF(13.5, 2));
        p.setPen(QPen(ink, 1.4));
        p.drawLine(QPointF(2.5, 14), QPointF(13.5, 2));
    }
    p.end();
    return QIcon(pm);
}

}  // namespace

QWidget* MainWindow::buildSecurityGroup(QWidget* parent) {
    auto& f = a_.fm;
    auto* g = Named(new QGroupBox(parent), "SecurPanel");
    bind(g, f.SecurPanel);
    g->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    auto* lay = GroupGrid(g);

    auto* lock = Named(new QPushButton(g), "LockBtn");
    auto* unlock = Named(new QPushButton(g), "UnlockBtn");
    for (auto* b : {lock, unlock}) b->setMinimumWidth(56);
    bind(lock, f.LockBtn, [this] { driveCommand([this] { LockBtnClick(a_); }); });
    bind(unlock, f.UnlockBtn, [this] { driveCommand([this] { UnlockBtnClick(a_); }); });
    lay->addWidget(lock, 0, 0);
    lay->addWidget(unlock, 0, 1);

    // What the commands send must not change under a running one.
    auto* type = bindRadioGroup(g, "PwdTypeGrp", f.PwdTypeGrp, [this] { PwdTypeGrpClick(a_); }, 1,
                                Talk::drive);
    auto* level = bindRadioGroup(g, "PwdLevGrp", f.PwdLevGrp, {}, 1, Talk::drive);
    lay->addWidget(type, 1, 0, 1, 2);
    lay->addWidget(level, 2, 0, 1, 2);

    // The password, masked unless the user asks to see it. A password file's
    // name is no secret and shows as it is.
    auto* pwd = Named(new QLineEdit(g), "PwdEdit");
    pwd->setEchoMode(QLineEdit::Password);
    pwd->setToolTip("ATA password, up to 32 characters (\"F\": from a file)");
    pwd->setAccessibleName("Password");
    pwd->setMinimumWidth(60);
    // Smaller dots: more of a long password fits the narrow box.
    pwd->setStyleSheet("QLineEdit { lineedit-password-character: 8226; }");
    // The eye inside the box shows or hides what it holds.
    auto* show = Named(new QAction(pwd), "PwdShowBtn");
    show->setCheckable(true);
    pwd->addAction(show, QLineEdit::TrailingPosition);
    auto* file = Named(new QPushButton(g), "FilePwdBtn");
    file->setFixedWidth(QFontMetrics(file->font()).horizontalAdvance("F") + 20);
    syncers_.push_back([this, pwd, show] {
        const auto& m = a_.fm.PwdEdit;
        const bool shown = a_.fm.PwdShown;
        bindControl(pwd, m);
        if (pwd->text() != Q(m.text)) pwd->setText(Q(m.text));
        const auto echo = shown || pwd->text().startsWith(kFilePrefix) ? QLineEdit::Normal
                                                                        : QLineEdit::Password;
        if (pwd->echoMode() != echo) pwd->setEchoMode(echo);
        if (show->isChecked() != shown) show->setChecked(shown);
        // The action checks itself on a click, before the model follows.
        const QVariant drawn = show->property("tsnShown");
        if (!drawn.isValid() || drawn.toBool() != shown) {
            show->setProperty("tsnShown", shown);
            show->setIcon(EyeIcon(pwd->palette().color(QPalette::Text),
                                 pwd->palette().color(QPalette::Base), shown));
            show->setToolTip(shown ? "Hide the password" : "Show the password");
        }
    });
    connect(pwd, &QLineEdit::textEdited, this, [this, pwd](const QString& typed) {
        if (syncing_ || refuse(Talk::drive)) return;
        QString text = typed;
        if (!text.startsWith(kFilePrefix)) text = FitPassword(text);
        if (text != typed) {
            const int at = std::min(pwd->cursorPosition(), int(text.size()));
            pwd->setText(text);
            pwd->setCursorPosition(at);
        }
        handle([this, &text] {
            a_.fm.PwdEdit.text = text.toStdString();
            PwdEditChange(a_);
        });
    });
    connect(show, &QAction::triggered, this, [this](bool on) {
        if (!syncing_) handle([this, on] { a_.fm.PwdShown = on; });
    });
    bind(file, f.FilePwdBtn, [this] {
        if (!refuse(Talk::drive)) handle([this] { FilePwdBtnClick(a_); });
    });
    auto* pwdRow = new QHBoxLayout;
    pwdRow->setSpacing(4);
    pwdRow->addWidget(pwd, 1);
    pwdRow->addWidget(file);
    lay->addLayout(pwdRow, 3, 0, 1, 2);

    // The write guard switches Erase; "beep" ends the wait for the drive.
    auto* erase = Named(new QPushButton(g), "PwdEraseBtn");
    erase->setMinimumWidth(56);
    bind(erase, f.PwdEraseBtn, [this] { driveCommand([this] { PwdEraseBtnClick(a_); }); });
    auto* beep = Named(new QCheckBox(g), "EraseBeepChk");
    bind(beep, f.EraseBeepChk, [this] { EraseBeepChkClick(a_); });
    // Erase destroys the data: it keeps apart at the foot of the group.
    lay->setRowStretch(4, 1);
    lay->addWidget(erase, 5, 0);
    lay->addWidget(beep, 5, 1);
    return g;
}

}  // namespace tsn::ui
