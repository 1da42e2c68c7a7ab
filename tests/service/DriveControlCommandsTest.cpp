// The drive control group's commands: Sleep, Recall, Reset (and F3), the
// four cache switches and the RPM measurement, on the lab drive through the
// ports and through the kernel, and on a device without ATA.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "device/AtaPath.h"
#include "forms/PassportForm.h"
#include "service/DriveControl.h"
#include "shell/Shell.h"
#include "support/LabFixture.h"
#include "support/LogLine.h"

namespace tsn {
namespace {

using test::Line;

// Grants or refuses the raised priority as a test says, and counts every
// raise and restore (and that a restore hands back what its raise gave).
class PriorityClock : public test::NanoClock {
public:
    PriorityState grant;
    int raises = 0, restores = 0;
    bool restoredWhatWasRaised = true;
    std::function<void()> onRestore;

    PriorityState raisePriority() override {
        ++raises;
        PriorityState s = grant;
        s.priority = 1000 + raises;
        return s;
    }
    void restorePriority(const PriorityState& s) override {
        ++restores;
        restoredWhatWasRaised = restoredWhatWasRaised && s.priority == 1000 + raises;
        if (onRestore) onRestore();
    }
};

enum class Access { pio, api, nonAta };

const char* Name(Access m) {
    return m == Access::pio ? "PIO" : m == Access::api ? "API" : "API, no ATA";
}

constexpr uint16_t kWriteCacheBit = 1 << 5, kLookAheadBit = 1 << 6;

// An instant lab drive on the secondary channel; through the kernel,
// device 1 is the same drive and device 3 a flash stick without ATA.
class DriveControlCommands : public test::LabFixture {
protected:
    void SetUp() override { start(test::FastProfile(8192)); }
    void start(const lab::DriveProfile& profile) {
        build(profile);
        attachCatalog();
        a.fm.LogSaveTofChk.checked = false;
        // 48-bit commands on, as the first passport read of the drive leaves them.
        a.fm.biglbaChk.checked = a.ctx.lba48 = true;
        a.clock = &clock;
        clock.grant.raised = true;
        a.ataTrace = [this](const AtaTraceEntry& e) {
            commands.push_back(e.in.command);
            // The cache subcommands (the passport's transfer-mode probe is 03h).
            if (e.in.command == 0xEF && e.in.features != 0x03) setFeatures.push_back(e.in.features);
            pausedForEveryCommand = pausedForEveryCommand && a.workerPauseDepth > 0;
        };
    }
    void use(Access m) {
        a.ctx.pioMode = m == Access::pio;
        a.ctx.apiDrive = m == Access::nonAta ? 3 : 1;
        a.id.nonAta = m == Access::nonAta;
    }
    void forget() {
        a.fm.StringLog.items.clear();
        commands.clear();
        setFeatures.clear();
    }
    std::vector<Line> log() const {
        std::vector<Line> out;
        for (const LogItem& it : a.fm.StringLog.items) out.push_back({it.text, it.kind});
        return out;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const LogItem& it : a.fm.StringLog.items) out.push_back(it.text);
        return out;
    }
    uint16_t word85() const { return lab->drive().identify().word(85); }
    bool sent(uint8_t command) const {
        return std::find(commands.begin(), commands.end(), command) != commands.end();
    }

    PriorityClock clock;
    std::vector<uint8_t> commands;
    std::vector<uint8_t> setFeatures;
    bool pausedForEveryCommand = true;
};

TEST_F(DriveControlCommands, EachButtonInEachAccessMode) {
    const Line ready{"Waiting of readiness... Drive is ready", LogOk};
    const Line passport{"Get passport... OK", LogOk};
    const Line stoppedAta{"Stopping ATA drive... HD Spindle is stopped", LogOk};
    const Line stoppedScsi{"Stopping SCSI drive... HD Spindle is stopped", LogOk};
    const Line recalled{"Recallibration... OK", LogOk};
    struct Case {
        const char* name;
        Access access;
        bool (*click)(App&);
        bool ok;
        std::vector<Line> log;
        std::optional<bool> stopped{};  // the spindle afterwards (Recall: stopped before)
        uint8_t before = 0;             // SET FEATURES sent first: the state switched from
        uint16_t bit = 0;               // the bit of word 85 the command switches
        bool bitSet = false;
    };
    std::vector<Case> cases = {
        {"Sleep", Access::pio, StopBtnClick, true, {stoppedAta}, true},
        {"Sleep", Access::api, StopBtnClick, true, {stoppedAta}, true},
        {"Sleep", Access::nonAta, StopBtnClick, true, {stoppedScsi}},
        {"Recall", Access::pio, RecBtnClick, true, {ready, recalled}, false},
        {"Recall", Access::api, RecBtnClick, true, {recalled}, false},
        {"Recall", Access::nonAta, RecBtnClick, true, {recalled}},
        {"Reset", Access::pio, ResetBtnClick, true, {{"Reset OK", LogOk}}},
        // Through the kernel there is no soft reset (the button is hidden).
        {"Reset", Access::api, ResetBtnClick, false, {}},
        {"F3", Access::pio, DriveResetExecute, true, {{"Reset OK", LogOk}}},
        {"F3", Access::api, DriveResetExecute, false, {}},
    };
    struct Switch {
        const char* name;
        bool (*click)(App&);
        const char* text;
        uint8_t before;
        uint16_t bit;
        bool on;
    };
    const Switch switches[] = {
        {"Write cache OFF", RzBitBtn40Click, "Write cache OFF command...", 0x02, kWriteCacheBit, false},
        {"Write cache ON", RzBitBtn41Click, "Write cache ON command...", 0x82, kWriteCacheBit, true},
        {"Read cache OFF", RzBitBtn46Click, "Look ahead OFF command...", 0xAA, kLookAheadBit, false},
        {"Read cache ON", RzBitBtn45Click, "Look ahead ON command...", 0x55, kLookAheadBit, true},
    };
    for (Access m : {Access::pio, Access::api, Access::nonAta}) {
        for (const Switch& w : switches) {
            const bool ata = m != Access::nonAta;
            std::vector<Line> l{ata ? Line{std::string(w.text) + " OK", LogInfo}
                                    : Line{std::string(w.text) + " Error", LogAlert}};
            if (m == Access::pio) l.push_back(passport);
            if (ata)
                cases.push_back({w.name, m, w.click, true, l, std::nullopt, w.before, w.bit, w.on});
            else
                cases.push_back({w.name, m, w.click, false, l});
        }
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", " + Name(c.access));
        use(c.access);
        if (c.before) {
            ASSERT_TRUE(RunAta(a, NonDataCommand(0xEF, c.before)).ok());
        }
        if (c.stopped == false) StopSpindle(a);
        forget();
        pausedForEveryCommand = true;
        ASSERT_TRUE(a.ctx.BreakFlag);

        EXPECT_EQ(c.click(a), c.ok);
        EXPECT_EQ(log(), c.log);
        if (c.bit) {
            EXPECT_EQ((word85() & c.bit) != 0, c.bitSet) << std::hex << word85();
        }
        if (c.stopped) {
            EXPECT_EQ(lab->drive().spindleStopped(), *c.stopped);
        }
        EXPECT_TRUE(pausedForEveryCommand);
        EXPECT_EQ(a.workerPauseDepth, 0);
        EXPECT_TRUE(a.ctx.BreakFlag) << "left idle as it was found";
        if (c.access == Access::nonAta) {
            EXPECT_FALSE(sent(0xEF)) << "no SET FEATURES to a device without ATA";
        }
        // Only the ports read the passport after a cache switch; the passport
        // then shows the new state.
        if (c.bit) {
            EXPECT_EQ(sent(0xEC), c.access == Access::pio);
            if (c.access == Access::pio) {
                const DriveIdentity& id = a.id;
                EXPECT_EQ(c.bit == kWriteCacheBit ? id.writeCacheEnabled : id.lookAheadEnabled,
                          c.bitSet);
            }
        }
    }
}

// The passport's "Spindle:" row, read with the passport, follows Sleep and
// Recall instead of going on saying what it was.
TEST_F(DriveControlCommands, SpindleRowFollowsSleepAndRecall) {
    auto spindle = [this]() -> std::string {
        for (const ListRow& r : a.fm.Psp.rows)
            if (r.cells.size() > 2 && r.cells[1] == "Spindle:") return r.cells[2];
        return "(none)";
    };
    // The row is read on the ports only.
    use(Access::pio);
    a.fm.Psp.rows.clear();
    ASSERT_TRUE(GetDrivePassport(a, false, true));
    ASSERT_EQ(spindle(), "Active");
    const uint64_t rev = a.fm.Psp.revision;
    ASSERT_TRUE(StopBtnClick(a));
    EXPECT_TRUE(lab->drive().spindleStopped());
    EXPECT_EQ(spindle(), "Standby");
    EXPECT_GT(a.fm.Psp.revision, rev);
    ASSERT_TRUE(RecBtnClick(a));
    EXPECT_EQ(spindle(), "Active");
}

// A measuring window of 37390 x 10 ns: the instant drive counts a few dozen reads.
class RpmTest : public DriveControlCommands {
protected:
    void shortWindow() { a.ctx.ticksPer100us = 10; }
};

TEST_F(RpmTest, MeasuresWithTheLookAheadOffAndSwitchesItBackOn) {
    for (Access m : {Access::pio, Access::api}) {
        SCOPED_TRACE(Name(m));
        use(m);
        shortWindow();
        forget();
        clock.raises = clock.restores = 0;
        std::string lastLineAtRestore;
        clock.onRestore = [&] { lastLineAtRestore = a.fm.StringLog.items.back().text; };

        const RpmMeasurement r = MeasureRpm(a);
        ASSERT_GT(r.rpm, 0) << ::testing::PrintToString(texts());
        EXPECT_EQ(r.rpm % 16, 0);
        EXPECT_FALSE(r.lookAheadLeftOff);
        const std::string result = "Detecting RPM... " + std::to_string(r.rpm) + " RPM";
        std::vector<Line> expected;
        if (m == Access::pio) expected.push_back({"Waiting of readiness... Drive is ready", LogOk});
        expected.push_back({"Get passport... OK", m == Access::pio ? LogOk : LogInfo});
        expected.push_back({"Disable cache... OK", LogInfo});
        if (m == Access::pio) expected.push_back({"Waiting of readiness... Drive is ready", LogOk});
        expected.push_back({"Recallibration... OK", LogOk});
        expected.push_back({result, LogOk});
        expected.push_back({"Enable cache... OK", LogInfo});
        EXPECT_EQ(log(), expected);

        EXPECT_EQ(a.fm.RpmLED.caption, std::to_string(r.rpm));
        EXPECT_EQ(a.fm.RpmLED.color, kGreen);
        EXPECT_EQ(a.fm.RpmMeter.position, 0);
        EXPECT_EQ(setFeatures, (std::vector<uint8_t>{0x55, 0xAA}));
        EXPECT_TRUE(word85() & kLookAheadBit);
        // Real-time priority only for the counting thread, given back as the
        // counting ends (before its figure is written).
        EXPECT_EQ(clock.raises, 1);
        EXPECT_EQ(clock.restores, 1);
        EXPECT_TRUE(clock.restoredWhatWasRaised);
        EXPECT_EQ(lastLineAtRestore, "Detecting RPM...");
        EXPECT_TRUE(pausedForEveryCommand);
        EXPECT_EQ(a.workerPauseDepth, 0);
        EXPECT_TRUE(a.ctx.BreakFlag);
    }
}

// A window that takes longer than a revolution to repaint and to answer its
// events does not halve the figure: nothing of it runs between two reads.
TEST_F(RpmTest, ASlowWindowDoesNotSlowTheCounting) {
    lab::DriveProfile p = test::FastProfile(100'000);
    p.rpm = 7200;  // 8.3 ms a revolution
    for (Access m : {Access::pio, Access::api}) {
        SCOPED_TRACE(Name(m));
        start(p);
        use(m);
        // A quarter of the window (0.93 s): a quarter of the figure.
        a.ctx.ticksPer100us = 25'000;
        a.guiThread = std::this_thread::get_id();
        a.processEvents = [] { std::this_thread::sleep_for(std::chrono::milliseconds(12)); };
        a.changed = [] { std::this_thread::sleep_for(std::chrono::milliseconds(12)); };
        const RpmMeasurement r = MeasureRpm(a);
        a.processEvents = nullptr;
        a.changed = nullptr;
        // A read that misses its revolution every time gives half (or less);
        // a busy machine makes the odd read miss one too.
        EXPECT_GT(r.rpm, 7200 / 4 * 60 / 100) << ::testing::PrintToString(texts());
        EXPECT_LT(r.rpm, 7200 / 4 * 105 / 100) << ::testing::PrintToString(texts());
    }
}

// Without the right to raise it, the measurement runs at the priority the
// process has and one line says so.
TEST_F(RpmTest, PriorityThatMayNotBeRaised) {
    struct Case {
        bool realTime, nice;
        std::optional<std::string> note;
    };
    const Case cases[] = {
        {true, false, std::nullopt},
        {false, true, "Detecting RPM at raised priority: real-time priority not permitted"},
        {false, false, "Detecting RPM at normal priority: real-time priority not permitted"},
    };
    use(Access::pio);
    shortWindow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note.value_or("real time"));
        clock.grant.raised = c.realTime;
        clock.grant.niceRaised = c.nice;
        clock.raises = clock.restores = 0;
        forget();
        const RpmMeasurement r = MeasureRpm(a);
        EXPECT_GT(r.rpm, 0);
        const auto t = texts();
        ASSERT_GE(t.size(), 3u);
        // The note stands before the result line, which replaced "Detecting RPM...".
        const std::string before = t[t.size() - 3];
        if (c.note) {
            EXPECT_EQ(before, *c.note);
            EXPECT_EQ(a.fm.StringLog.items[t.size() - 3].kind, LogNote);
        } else {
            EXPECT_EQ(before, "Recallibration... OK");
        }
        EXPECT_EQ(clock.restores, clock.raises);
    }
}

// However the counting ends, the look-ahead is switched on again and the
// priority given back; a look-ahead that would not switch off is left alone.
TEST_F(RpmTest, EndsWithoutAFigure) {
    struct Case {
        const char* name;
        Access access;
        std::function<void()> arrange;
        std::vector<Line> tail;         // the last lines of the log
        std::vector<uint8_t> features;  // SET FEATURES sent
        bool counted;                   // the counting began (priority raised)
        bool readError = false;         // the lamp says "Error"
    };
    // Break All at the third look at the events once the counting has begun.
    auto breakMidway = [this] {
        a.ctx.ticksPer100us = 100000;  // the whole window: only a break ends it early
        auto looks = std::make_shared<int>(0);
        a.processEvents = [this, looks] {
            const auto& items = a.fm.StringLog.items;
            if (!items.empty() && items.back().text == "Detecting RPM..." && ++*looks == 3)
                BreakAll(a);
        };
    };
    auto unreadable = [this] {
        a.ctx.ticksPer100us = 100000;  // the whole window: the read error ends it
        lab->drive().markUnreadable(5, 5);
    };
    auto noLookAhead = [this] {
        lab::DriveProfile p = test::FastProfile(8192);
        p.features.lookAhead = false;
        start(p);
        use(Access::pio);
        shortWindow();
    };
    const Line interrupted{"Command interrupted by user!", LogAlert};
    const Line enabled{"Enable cache... OK", LogInfo};
    const Line readError{"Detecting RPM... read error! Process aborted", LogAlert};
    const Line notDisabled{"Disable cache... Error, process terminated", LogAlert};
    const std::vector<uint8_t> offAndOn{0x55, 0xAA};
    const std::vector<Case> cases = {
        {"Break All", Access::pio, breakMidway,
         {{"Detecting RPM...", LogInfo}, interrupted, enabled}, offAndOn, true},
        {"Break All", Access::api, breakMidway,
         {{"Detecting RPM...", LogInfo}, interrupted, enabled}, offAndOn, true},
        {"read error", Access::pio, unreadable, {readError, enabled}, offAndOn, true, true},
        {"read error", Access::api, unreadable, {readError, enabled}, offAndOn, true, true},
        {"look-ahead refused", Access::pio, noLookAhead, {notDisabled}, {0x55}, false},
        {"no ATA", Access::nonAta, nullptr, {notDisabled}, {}, false},
        {"device that does not open", Access::api, [this] { a.ctx.apiDrive = 2; },
         {{"Drive is corrupted! Process aborted", LogAlert}}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", " + Name(c.access));
        start(test::FastProfile(8192));
        use(c.access);
        shortWindow();
        if (c.arrange) c.arrange();
        forget();
        clock.raises = clock.restores = 0;

        const RpmMeasurement r = MeasureRpm(a);
        a.processEvents = nullptr;
        EXPECT_EQ(r.rpm, 0);
        EXPECT_FALSE(r.lookAheadLeftOff);
        const auto l = log();
        ASSERT_GE(l.size(), c.tail.size()) << ::testing::PrintToString(l);
        EXPECT_EQ(std::vector<Line>(l.end() - long(c.tail.size()), l.end()), c.tail)
            << ::testing::PrintToString(l);
        for (const Line& line : l) {
            EXPECT_FALSE(std::regex_match(line.text, std::regex("Detecting RPM... [0-9]+ RPM")))
                << line;
        }
        EXPECT_EQ(setFeatures, c.features);
        if (c.features.size() == 2) {
            EXPECT_TRUE(word85() & kLookAheadBit) << "switched on again";
        }
        EXPECT_EQ(clock.raises, c.counted ? 1 : 0);
        EXPECT_EQ(clock.restores, clock.raises);
        EXPECT_EQ(a.fm.RpmLED.caption, c.readError ? "Error" : "0");
        EXPECT_EQ(a.fm.RpmLED.color, c.readError ? kRed : kGreen);
        EXPECT_EQ(a.fm.RpmMeter.position, 0);
        EXPECT_EQ(a.workerPauseDepth, 0);
        EXPECT_TRUE(a.ctx.BreakFlag);
    }
}

}  // namespace
}  // namespace tsn
