#pragma once
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTest>

#include <functional>

namespace tsn::ui {

// One QApplication for the whole test program, offscreen unless told otherwise.
inline QApplication& TestQApp() {
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt keeps its own settings (the file dialog's last folder) under the
    // user's configuration folder: the tests keep theirs in a temporary one.
    const QByteArray config = QDir::tempPath().toUtf8() + "/tessaron-ui-tests-config";
    QDir().mkpath(QString::fromUtf8(config));
    qputenv("XDG_CONFIG_HOME", config);
    // ... and so does the window's folder of scan maps, under the cache folder.
    const QByteArray cache = QDir::tempPath().toUtf8() + "/tessaron-ui-tests-cache";
    QDir().mkpath(QString::fromUtf8(cache));
    qputenv("XDG_CACHE_HOME", cache);
    // Never destroyed: Qt's own exit-time objects still need it.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Runs the event loop until `cond` holds; false when `ms` passed first.
inline bool WaitFor(const std::function<bool()>& cond, int ms = 60000) {
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > ms) return false;
        QTest::qWait(10);
    }
    return true;
}

}  // namespace tsn::ui
