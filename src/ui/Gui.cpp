/*
 * Joins the windows over one App; the links to warn, help and ifm are set in the body, once those
 * objects are constructed.
 */
#include "ui/Gui.h"

#include <QApplication>

namespace tsn::ui {

Gui::Gui(Platform p, const GuiOptions& opt)
    : platform(std::move(p)),
      fm(app, platform, opt.dialogs ? opt.dialogs : &qtDialogs, opt.startup),
      ifm(app),
      warn(app, &fm),
      help(app) {
    QApplication::setApplicationName("Tessaron 4.3");
    qtDialogs.setParent(&fm);
    qtDialogs.setWriteWarn(&warn);
    fm.setHelpWindow(&help);
    fm.setMonitorWindow(&ifm);
}

}  // namespace tsn::ui
