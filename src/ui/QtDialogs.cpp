#include "ui/QtDialogs.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>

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
    return box.exec() == QMessageBox::Yes;
}

std::string QtDialogs::saveFileName(const std::string& title, const std::string& filter,
                                    const std::string& dir, const std::string& defaultName) {
    QString start = QDir(Q(dir)).filePath(Q(defaultName));
    return QFileDialog::getSaveFileName(parent_, Q(title), start, Q(filter)).toStdString();
}

std::string QtDialogs::openFileName(const std::string& title, const std::string& filter,
                                    const std::string& dir) {
    return QFileDialog::getOpenFileName(parent_, Q(title), Q(dir), Q(filter)).toStdString();
}

void QtDialogs::setClipboardText(const std::string& text) {
    QApplication::clipboard()->setText(Q(text));
}

bool QtDialogs::execWriteWarn() { return warn_ && warn_->run(parent_); }

}  // namespace tsn::ui
