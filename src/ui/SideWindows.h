#pragma once
#include <QDialog>
#include <QWidget>

#include "shell/App.h"

namespace tsn::ui {

// "Registry Monitor" (TIFm); its register indicators come with the monitor feature.
class RegisterMonitorWindow : public QWidget {
    Q_OBJECT
public:
    explicit RegisterMonitorWindow(App& app, QWidget* parent = nullptr);
};

// "Attention!" (TWriteWarn), asked before destructive writes.
class WriteWarnDialog : public QDialog {
    Q_OBJECT
public:
    explicit WriteWarnDialog(App& app, QWidget* parent = nullptr);
};

}  // namespace tsn::ui
