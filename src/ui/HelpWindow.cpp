/*
 * Shows the help page and a short about text in a two-tab window whose state is kept in a_.help.
 * open() finds and loads the page, applies the stored geometry if the window is not already shown,
 * and marks it shown. closeEvent() writes the geometry back and clears that mark, so the next
 * open() restores it. Returning to the first tab looks for the main page again.
 */
#include "ui/HelpWindow.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QLabel>
#include <QTabWidget>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace tsn::ui {

// exeDir is joined to the name directly, so it must already end in a separator. A directory with
// one of these names is passed over.
std::string HelpPagePath(const App& a) {
    for (const char* name : {"tshhlp.htm", "dummi.htm"}) {
        std::string p = a.ctx.exeDir + name;
        if (QFileInfo(QString::fromStdString(p)).isFile()) return p;
    }
    return {};
}

namespace {

const char* kAbout =
    "<h2>Tessaron 4.3</h2>"
    "<p>Freeware (beta version)</p>"
    "<p>Tests and repairs hard drives at the ATA command level: drive passport, SMART, "
    "surface scan with defect handling, seek test and service commands.</p>"
    "<p>Without <b>--real</b> the program works on its virtual lab drive, so every function, "
    "the destructive ones included, can be tried without risk.</p>"
    "<p>Use at your own risk. Always keep a copy of the data you care about.</p>";

}  // namespace

HelpWindow::HelpWindow(App& app, QWidget* parent) : QWidget(parent, Qt::Window), a_(app) {
    setObjectName("TPagesDlg");
    setWindowTitle(QString::fromStdString(a_.help.Caption));
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(4, 4, 4, 4);
    tabs_ = new QTabWidget(this);
    browser_ = new QTextBrowser(tabs_);
    browser_->setObjectName("HelpBrowser");
    browser_->setOpenExternalLinks(false);
    tabs_->addTab(browser_, "Help");
    auto* about = new QLabel(kAbout, tabs_);
    about->setObjectName("AboutText");
    about->setWordWrap(true);
    about->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    about->setMargin(16);
    tabs_->addTab(about, "About");
    lay->addWidget(tabs_);
    // Connected last: adding the first tab makes it current and emits currentChanged, which would
    // otherwise run tabChanged() and change the caption during construction.
    connect(tabs_, &QTabWidget::currentChanged, this, &HelpWindow::tabChanged);
}

void HelpWindow::loadPage() {
    a_.help.pagePath = HelpPagePath(a_);
    // With no page on disk the browser is emptied, so that a page loaded earlier does not linger.
    if (a_.help.pagePath.empty()) {
        browser_->clear();
        return;
    }
    browser_->setSource(QUrl::fromLocalFile(QString::fromStdString(a_.help.pagePath)));
    browser_->reload();  // the file may have changed since it was last shown
}

void HelpWindow::open() {
    auto& h = a_.help;
    loadPage();
    h.Caption = a_.fm.Caption + " Help";
    setWindowTitle(QString::fromStdString(h.Caption));
    // Calling open() while the window is up keeps the place and size the user gave it.
    if (!h.shown) {
        resize(h.Width, h.Height);
        move(h.Left, h.Top);
    }
    h.shown = true;
    show();
    raise();
    activateWindow();
}

void HelpWindow::tabChanged(int index) {
    a_.help.TabIndex = index;
    if (index != 0) return;
    // Only tshhlp.htm is reloaded here; the fallback page stays as it is.
    std::string p = a_.ctx.exeDir + "tshhlp.htm";
    if (QFileInfo(QString::fromStdString(p)).isFile()) {
        a_.help.pagePath = p;
        browser_->setSource(QUrl::fromLocalFile(QString::fromStdString(p)));
        browser_->reload();
    }
    a_.help.Caption = "HELP";
    setWindowTitle("HELP");
}

void HelpWindow::closeEvent(QCloseEvent* e) {
    auto& h = a_.help;
    if (!h.shown) {  // never opened: keep the stored geometry
        QWidget::closeEvent(e);
        return;
    }
    h.Height = height();
    h.Width = width();
    h.Top = y();
    h.Left = x();
    h.shown = false;
    QWidget::closeEvent(e);
}

}  // namespace tsn::ui
