/*
 * Sounds the program's beeps and end melody and checks the tones that the lab's speaker timer
 * recorded, by divisor, length and order. SetUp meets the conditions for sound that the tests rely
 * on, and a test that expects silence takes one away. The processEvents callback counts in pumped
 * how often a beep lets pending events run.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "lab/Lab.h"
#include "shell/Speaker.h"
#include "support/LabFixture.h"

namespace tsn {
namespace {

using namespace std::chrono_literals;

// The program's beeps go to the lab's speaker timer, which records them.
class SpeakerTest : public test::LabFixture {
protected:
    void SetUp() override {
        LabFixture::SetUp();
        a.ctx.ntFound = true;
        a.fm.SndChk.checked = true;
        a.fm.BellChk.checked = true;
        a.processEvents = [this] { ++pumped; };
    }
    std::vector<lab::SpeakerTone> tones() { return lab->speaker().tones(); }

    int pumped = 0;
};

TEST_F(SpeakerTest, BeepPlaysOneToneOfTheTimerDivisor) {
    SpeakerBeep(a, 500, 30);
    const auto t = tones();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].divisor, 500u);
    // The PC timer runs at 1193182 Hz, so divisor 500 sounds at about 2386.4 Hz.
    EXPECT_NEAR(t[0].frequencyHz, 1193182.0 / 500, 1e-9);
    EXPECT_GE(t[0].duration, 30ms);
    EXPECT_FALSE(lab->speaker().sounding());
    // The speaker is switched off again: port 61h holds 0 (bit 4 toggles by itself).
    EXPECT_EQ(a.ports->inb(0x61) & 0x0F, 0x00);
    EXPECT_EQ(pumped, 1);
}

TEST_F(SpeakerTest, BeepIsSilentWithoutSoundOrPortAccess) {
    struct Case {
        const char* what;
        bool sound, ntFound, portAccess;
        size_t tones;
    };
    // With ntFound set, a tone also needs portAccessReady; with ntFound clear it plays even though
    // portAccessReady is false.
    const Case cases[] = {
        {"all sound off", false, true, true, 0},
        {"API host without port access", true, true, false, 0},
        {"host without API and without port access", true, false, false, 1},
        {"port access", true, true, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The recording grows from case to case: without this the last case would count two tones
        // instead of one.
        lab->speaker().clearTones();
        pumped = 0;
        a.fm.SndChk.checked = c.sound;
        a.ctx.ntFound = c.ntFound;
        a.ctx.portAccessReady = c.portAccess;
        SpeakerBeep(a, 500, 5);
        EXPECT_EQ(tones().size(), c.tones);
        EXPECT_EQ(pumped, 1) << "pending events run even when silent";
    }
}

TEST_F(SpeakerTest, EndMelodyIsFiveRisingDivisorsOf70Ms) {
    PlayEndMelody(a);
    const auto t = tones();
    ASSERT_EQ(t.size(), 5u);
    for (size_t i = 0; i < t.size(); ++i) {
        // The divisors run 300, 400, 500, 600, 700. A larger divisor means a lower pitch, so the
        // melody falls from about 3977 Hz to about 1705 Hz.
        EXPECT_EQ(t[i].divisor, 300u + 100u * i);
        EXPECT_GE(t[i].duration, 70ms);
        if (i > 0) {
            EXPECT_GE(t[i].start, t[i - 1].start + t[i - 1].duration) << "tones do not overlap";
        }
    }
}

TEST_F(SpeakerTest, EndMelodyNeedsTheBellAndAllSound) {
    // Either box alone silences the melody. Both passes expect no tone at all, so the recording
    // needs no clearing between them.
    for (auto [bell, sound] : {std::pair{false, true}, std::pair{true, false}}) {
        a.fm.BellChk.checked = bell;
        a.fm.SndChk.checked = sound;
        PlayEndMelody(a);
        EXPECT_TRUE(tones().empty()) << "bell " << bell << " sound " << sound;
    }
}

}  // namespace
}  // namespace tsn
