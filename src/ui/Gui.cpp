#include "ui/Gui.h"

namespace tsn::ui {

Gui::Gui(Platform p, const GuiOptions& opt)
    : platform(std::move(p)),
      fm(app, platform, opt.dialogs ? opt.dialogs : &qtDialogs, opt.startup),
      ifm(app),
      warn(app),
      help(app) {
    qtDialogs.setParent(&fm);
    fm.setHelpWindow(&help);
}

}  // namespace tsn::ui
