#pragma once
#include <QPointer>
#include <QWidget>
#include <string>

#include "shell/Dialogs.h"

class QFileDialog;

namespace tsn::ui {

class WriteWarnDialog;

// Runs a file dialog; the chosen file, or empty when it was cancelled. Long
// names cut off in the dialog's lists show whole in a tip.
std::string RunFileDialog(QFileDialog& dialog);

// Message boxes, file dialogs and the clipboard of the desktop.
class QtDialogs : public Dialogs {
public:
    void setParent(QWidget* parent) { parent_ = parent; }
    void setWriteWarn(WriteWarnDialog* dialog) { warn_ = dialog; }

    void message(const std::string& text, MsgIcon icon) override;
    bool askYesNo(const std::string& text, MsgIcon icon) override;
    std::string saveFileName(const std::string& title, const std::string& filter,
                             const std::string& dir, const std::string& defaultName) override;
    std::string openFileName(const std::string& title, const std::string& filter,
                             const std::string& dir) override;
    void setClipboardText(const std::string& text) override;
    bool execWriteWarn() override;

private:
    QPointer<QWidget> parent_;
    QPointer<WriteWarnDialog> warn_;
};

}  // namespace tsn::ui
