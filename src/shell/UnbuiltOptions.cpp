#include "shell/UnbuiltOptions.h"

namespace tsn {

namespace {

constexpr const char* kNotYet = " is not available in this version";

}  // namespace

bool DefectActionBuilt(int item) { return item == 0; }  // "Ignore"

bool EndActionBuilt(int item) { return item != 3; }  // all but "HD power off"

void KeepUnbuiltOptionsOff(MainForm& f) {
    auto& actions = f.ScRemapGroup;
    actions.itemHints.resize(actions.items.size());
    for (size_t i = 0; i < actions.items.size(); ++i) {
        if (DefectActionBuilt(int(i))) continue;
        actions.setItemEnabled(i, false);
        actions.itemHints[i] =
            "\"" + actions.items[i] + "\"" + kNotYet + ": bad blocks are left as they are";
    }
    if (!DefectActionBuilt(actions.itemIndex)) actions.itemIndex = 0;

    f.ScDftChk.checked = false;
    f.ScDftChk.enabled = false;
    f.ScDftChk.hint = "\"Defectoscop\"" + std::string(kNotYet) +
                      ": bad blocks are counted and logged as whole blocks";
    f.EnLwChk.checked = false;
    f.EnLwChk.enabled = false;
    f.EnLwChk.hint = "\"Long writing\"" + std::string(kNotYet) + ": a write scan writes zeros";

    auto& end = f.EndScanVarBox;
    end.itemHints.resize(end.items.size());
    for (size_t i = 0; i < end.items.size(); ++i) {
        if (EndActionBuilt(int(i))) continue;
        end.setItemEnabled(i, false);
        end.itemHints[i] =
            "\"" + end.items[i] + "\"" + kNotYet + ": there is no power adapter to switch";
    }
    if (!EndActionBuilt(end.itemIndex)) {
        end.itemIndex = 0;
        end.text = end.items[0];
    }
}

}  // namespace tsn
