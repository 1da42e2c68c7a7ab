#pragma once
#include <QWidget>

#include "shell/App.h"

class QTabWidget;
class QTextBrowser;

namespace tsn::ui {

// The help file shown by the help window: tshhlp.htm in the program's
// folder, else dummi.htm there, else none (empty).
std::string HelpPagePath(const App& a);

// The help window "TPagesDlg": a Help tab with the help page and an About tab.
class HelpWindow : public QWidget {
    Q_OBJECT
public:
    explicit HelpWindow(App& app, QWidget* parent = nullptr);

    // F1 / actnHelp: load the page, caption = main caption + " Help", show non-modal.
    void open();
    QTextBrowser* browser() const { return browser_; }
    QTabWidget* tabs() const { return tabs_; }

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void loadPage();
    void tabChanged(int index);

    App& a_;
    QTabWidget* tabs_ = nullptr;
    QTextBrowser* browser_ = nullptr;
};

}  // namespace tsn::ui
