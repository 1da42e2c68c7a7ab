/*
 * Implements the Dialogs interface with Qt's message boxes, file dialogs and clipboard. The two
 * file name methods only set up a dialog and hand it to RunFileDialog(), which shows it and turns
 * a cancel into an empty string. Boxes and file dialogs block their caller until answered, while
 * Qt goes on handling events.
 */
#include "ui/QtDialogs.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>

#include "ui/CutTextTips.h"
#include "ui/SideWindows.h"

namespace tsn::ui {

namespace {

QMessageBox::Icon IconOf(MsgIcon icon) {
    switch (icon) {
        case MsgIcon::warning: return QMessageBox::Warning;
        case MsgIcon::error: return QMessageBox::Critical;
        default: return QMessageBox::Information;
    }
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

void QtDialogs::message(const std::string& text, MsgIcon icon) {
    QMessageBox box(IconOf(icon), QApplication::applicationName(), Q(text), QMessageBox::Ok, parent_);
    box.exec();
}

bool QtDialogs::askYesNo(const std::string& text, MsgIcon icon) {
    QMessageBox box(IconOf(icon), QApplication::applicationName(), Q(text),
                    QMessageBox::Yes | QMessageBox::No, parent_);
    box.setDefaultButton(QMessageBox::No);  // destructive questions default to the safe answer
    // Anything but Yes counts as no, including closing the box.
    return box.exec() == QMessageBox::Yes;
}

std::string QtDialogs::saveFileName(const std::string& title, const std::string& filter,
                                    const std::string& dir, const std::string& defaultName) {
    // Joins folder and name, so "/logs" and "scan.map" preselect "/logs/scan.map".
    QFileDialog d(parent_, Q(title), QDir(Q(dir)).filePath(Q(defaultName)), Q(filter));
    d.setAcceptMode(QFileDialog::AcceptSave);
    // AnyFile accepts a name that does not exist yet, as a save needs.
    d.setFileMode(QFileDialog::AnyFile);
    return RunFileDialog(d);
}

std::string QtDialogs::openFileName(const std::string& title, const std::string& filter,
                                    const std::string& dir) {
    QFileDialog d(parent_, Q(title), Q(dir), Q(filter));
    d.setAcceptMode(QFileDialog::AcceptOpen);
    d.setFileMode(QFileDialog::ExistingFile);
    return RunFileDialog(d);
}

std::string RunFileDialog(QFileDialog& d) {
    // Qt's own dialog cuts long file names; its lists exist once it is up.
    // (A desktop's native dialog has no such lists and shows names itself.)
    QTimer::singleShot(0, &d, [&d] { CutTextTips::addToViewsOf(&d); });
    if (d.exec() != QDialog::Accepted) return {};
    const QStringList files = d.selectedFiles();
    // Only the first file is used, even if the dialog allows several.
    return files.isEmpty() ? std::string() : files.first().toStdString();
}

void QtDialogs::setClipboardText(const std::string& text) {
    QApplication::clipboard()->setText(Q(text));
}

// warn_ turns null when the dialog is destroyed; without a dialog nothing is shown and the answer
// is false.
bool QtDialogs::execWriteWarn() { return warn_ && warn_->run(parent_); }

}  // namespace tsn::ui
