#pragma once
// The program's windows on a virtual lab, offscreen, with scripted dialogs
// and a settings folder of their own: the set-up every window test shares.
#include <gtest/gtest.h>

#include <QTest>
#include <memory>
#include <regex>
#include <string>

#include "lab/DriveProfile.h"
#include "lab/Lab.h"
#include "lab/LabCatalog.h"
#include "support/TestSupport.h"
#include "ui/Gui.h"
#include "ui/UiSupport.h"

namespace tsn::ui {

// A sound lab drive that answers at once: the tests wait for nothing but
// the program.
inline lab::DriveProfile QuickLabProfile() {
    lab::DriveProfile p = lab::DefaultProfile();
    p.latency = lab::LatencyParams{0, 0, 0, 0, 0, 0, 0, 0};
    p.rpm = 0;
    p.defects.clear();
    return p;
}

class GuiFixture : public ::testing::Test {
public:
    void SetUp() override { TestQApp(); }

    // The lab with its built-in drive.
    static Platform LabPlatform() {
        Platform p;
        std::string err;
        EXPECT_TRUE(MakeLabPlatform(p, "", err)) << err;
        return p;
    }
    // The lab with `profile` as its test drive.
    static Platform LabPlatform(const lab::DriveProfile& profile) {
        Platform p;
        MakeLabPlatform(p, profile);
        return p;
    }

    // Creates the windows on `p`; the main window's creation runs the start-up.
    void start(Platform p) {
        GuiOptions o;
        o.startup.homeDir = dir.path();
        o.startup.fixedCpuMhz = 1000;
        o.dialogs = &dialogs;
        gui = std::make_unique<Gui>(std::move(p), o);
    }
    void start() { start(LabPlatform()); }
    void showActive() {
        gui->fm.show();
        gui->fm.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&gui->fm));
    }

    template <class W>
    W* child(const char* name) {
        W* w = gui->fm.findChild<W*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    App& a() { return gui->app; }
    size_t logCount(const std::string& text) const {
        size_t n = 0;
        for (const auto& it : gui->app.fm.StringLog.items) n += it.text == text;
        return n;
    }
    size_t logCount(const std::regex& re) const {
        size_t n = 0;
        for (const auto& it : gui->app.fm.StringLog.items) n += std::regex_match(it.text, re);
        return n;
    }
    bool logHas(const std::regex& re) const { return logCount(re) > 0; }

    test::TempDir dir;
    ScriptedDialogs dialogs;
    std::unique_ptr<Gui> gui;
};

}  // namespace tsn::ui
