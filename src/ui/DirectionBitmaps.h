#pragma once
#include <QPixmap>
#include <string>

namespace tsn::ui {

// The scan direction buttons' bitmaps, 26 x 21, by resource name:
// "FWD_ON", "FWD_OFF", "REV_ON", "REV_OFF", "RND_ON", "RND_OFF", "BTF_ON",
// "BTF_OFF". An unknown name gives an empty pixmap.
QPixmap DirectionBitmap(const std::string& name);

}  // namespace tsn::ui
