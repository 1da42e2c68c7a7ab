#pragma once
#include <QDialog>
#include <QWidget>

#include "shell/App.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace tsn::ui {

// "Registry Monitor" (TIFm); its register indicators come with the monitor feature.
class RegisterMonitorWindow : public QWidget {
    Q_OBJECT
public:
    explicit RegisterMonitorWindow(App& app, QWidget* parent = nullptr);
};

// "Attention!" (TWriteWarn), asked before a write scan. Created once and
// reused; it keeps nothing between showings but what its edits show.
class WriteWarnDialog : public QDialog {
    Q_OBJECT
public:
    explicit WriteWarnDialog(App& app, QWidget* parent = nullptr);

    // Shows the dialog modally near `anchor`'s top-left; true for OK.
    bool run(QWidget* anchor);
    // Model -> edits.
    void sync();

    QLineEdit* startEdit() const { return start_; }
    QLineEdit* endEdit() const { return end_; }
    QWidget* buttonBar() const { return bar_; }
    QPushButton* okButton() const { return ok_; }
    QPushButton* cancelButton() const { return cancel_; }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    App& a_;
    QLineEdit* start_ = nullptr;
    QLineEdit* end_ = nullptr;
    QWidget* bar_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

}  // namespace tsn::ui
