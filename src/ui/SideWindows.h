#pragma once
#include <QDialog>
#include <array>
#include <QWidget>

#include "shell/App.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;

namespace tsn::ui {

// "Registry Monitor" (TIFm): the seven task-file registers in large digits,
// semi-transparent, on top of every window and docked at the top of the
// screen. The main window shows and hides it as the model says.
class RegisterMonitorWindow : public QWidget {
    Q_OBJECT
public:
    explicit RegisterMonitorWindow(App& app, QWidget* parent = nullptr);
    // Model -> widgets, visibility and opacity.
    void sync();
    QLabel* regEdit(int n) const { return regs_[size_t(n)]; }  // RegEdit1 is 0
    QSlider* transpTrk() const { return transp_; }

protected:
    // Closed by its own title bar: hidden as by a click on the panel.
    void closeEvent(QCloseEvent* e) override;

private:
    App& a_;
    std::array<QLabel*, 7> regs_{};
    QSlider* transp_ = nullptr;
    QRadioButton* colour_[2] = {};
    bool syncing_ = false;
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
