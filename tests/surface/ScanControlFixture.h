#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "forms/PassportForm.h"
#include "lab/LabCatalog.h"
#include "support/LabFixture.h"
#include "surface/ScanControl.h"

namespace tsn::test {

// The " Tests " page on a lab drive, driven as the window drives it.
class ScanControlTest : public LabFixture {
protected:
    void SetUp() override { setUpDrive(FastProfile(8192)); }
    void setUpDrive(const lab::DriveProfile& p) {
        build(p);
        catalog = std::make_unique<lab::LabCatalog>(*lab);
        a.catalog = catalog.get();
        a.ctx.ntFound = true;
        a.ctx.apiDrive = 1;
        a.ctx.BreakFlag = false;
        sc = std::make_unique<ScanControl>(a);
        sc->onBlockShown = [this](const BlockResult& r) { shown.push_back(r); };
        a.fm.BellChk.checked = false;
        // A drive seen for the first time gets its whole range at the start.
        ASSERT_TRUE(GetDrivePassport(a, false, true));
    }
    // Every sector takes 0.25 ms, so a scan is still in mid-range when the
    // display shows its first blocks.
    void useSlowDrive() {
        sc.reset();
        lab::DriveProfile p = FastProfile(8192);
        p.defects.push_back({lab::DefectKind::slow, 0, 8191, 0.25});
        setUpDrive(p);
    }
    void range(const std::string& start, const std::string& end, const std::string& block) {
        a.fm.StartLbaEdit.text = start;
        a.fm.EndLbaEdit.text = end;
        a.fm.ScBlockSizeBox.text = block;
    }
    void useApi(bool api) { a.ctx.pioMode = !api; }
    bool run() {
        sc->ScanBtnClick();
        return sc->waitIdle(20000);
    }
    std::vector<std::string> logTexts() const {
        std::vector<std::string> v;
        for (const auto& i : a.fm.StringLog.items) v.push_back(i.text);
        return v;
    }
    bool logged(const std::string& text) const {
        auto v = logTexts();
        return std::find(v.begin(), v.end(), text) != v.end();
    }
    size_t countLogged(const std::string& prefix) const {
        auto v = logTexts();
        return size_t(std::count_if(v.begin(), v.end(),
                                    [&](const std::string& s) { return s.rfind(prefix, 0) == 0; }));
    }

    std::unique_ptr<lab::LabCatalog> catalog;
    std::unique_ptr<ScanControl> sc;
    std::vector<BlockResult> shown;
};

}  // namespace tsn::test
