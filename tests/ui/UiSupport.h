#pragma once
#include <QApplication>

namespace tsn::ui {

// One QApplication for the whole test program, offscreen unless told otherwise.
inline QApplication& TestQApp() {
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never destroyed: Qt's own exit-time objects still need it.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

}  // namespace tsn::ui
