/*
 * Forces the scan options that are not built into a disabled, unselected state. The two predicates
 * decide which list items are built, and KeepUnbuiltOptionsOff uses them twice per list: first to
 * grey the refused items, then to move a selection off one. Nothing here enables an option, so
 * repeated calls give the same result.
 */
#include "shell/UnbuiltOptions.h"

#include <string>

namespace tsn {

namespace {

constexpr const char* kNotYet = " is not available in this version";

// Greys the items of a list that `built` refuses, each with its reason.
template <class List, class Built>
void KeepItemsOff(List& list, Built built, const std::string& reason) {
    // One hint per item must exist before the loop indexes them; built items keep the hint they
    // had.
    list.itemHints.resize(list.items.size());
    for (size_t i = 0; i < list.items.size(); ++i) {
        if (built(int(i))) continue;
        list.setItemEnabled(i, false);
        list.itemHints[i] = "\"" + list.items[i] + "\"" + kNotYet + ": " + reason;
    }
}

}  // namespace

bool DefectActionBuilt(int item) { return item == 0; }  // "Ignore"

bool EndActionBuilt(int item) { return item != 3; }  // all but "HD power off"

void KeepUnbuiltOptionsOff(MainForm& f) {
    auto& actions = f.ScRemapGroup;
    KeepItemsOff(actions, DefectActionBuilt, "bad blocks are left as they are");
    if (!DefectActionBuilt(actions.itemIndex)) actions.itemIndex = 0;

    f.ScDftChk.checked = false;
    f.ScDftChk.enabled = false;
    f.ScDftChk.hint = "\"Defectoscop\"" + std::string(kNotYet) +
                      ": bad blocks are counted and logged as whole blocks";
    f.EnLwChk.checked = false;
    f.EnLwChk.enabled = false;
    f.EnLwChk.hint = "\"Long writing\"" + std::string(kNotYet) + ": a write scan writes zeros";

    auto& end = f.EndScanVarBox;
    KeepItemsOff(end, EndActionBuilt, "there is no power adapter to switch");
    // Item 3 selected becomes item 0, and the text follows so that it matches the selection.
    if (!EndActionBuilt(end.itemIndex)) {
        end.itemIndex = 0;
        end.text = end.items[0];
    }
}

}  // namespace tsn
