/*
 * Drives a modelled PC speaker through port writes and checks which writes count as a tone, and
 * with what divisor, start and length. The fixture puts the speaker on a bare bus and feeds it a
 * clock that stands still until a test moves it, so durations are exact. A tone is read back after
 * port 61h has been cleared. The last test repeats the sequence through a full lab to show that
 * its port bus reaches a speaker too.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

#include "LabTestUtil.h"
#include "lab/Lab.h"
#include "lab/PitSpeaker.h"

namespace tsn::lab {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The speaker on its own bus, with a clock the test moves.
class PitSpeakerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The lambda reads the member on each call, so assigning to now is enough to move the
        // speaker's time.
        speaker.setClock([this] { return now; });
    }
    void out(uint16_t port, uint8_t v) { bus.outb(port, v); }
    // What a program writes for one tone, up to switching the speaker on.
    void startTone(uint16_t divisor) {
        // 0xB6 selects counter 2, low byte then high byte, mode 3. A divisor of 1193 (0x04A9)
        // therefore goes out as 0xA9, then 0x04.
        out(0x43, 0xB6);
        out(0x42, static_cast<uint8_t>(divisor));
        out(0x42, static_cast<uint8_t>(divisor >> 8));
        // Bit 0 opens the counter's gate and bit 1 connects its output to the speaker; the OR
        // keeps the other bits as they were read.
        out(0x61, static_cast<uint8_t>(bus.inb(0x61) | 0x03));
    }

    Clock::time_point now = Clock::time_point{} + 1h;
    PortBus bus;
    // Built from bus, so it must stay declared after it: members are constructed in order and
    // destroyed in reverse.
    PitSpeaker speaker{bus};
};

TEST_F(PitSpeakerTest, RecordsATone) {
    const auto t0 = now;
    startTone(1193);
    EXPECT_TRUE(speaker.sounding());
    now += 70ms;
    out(0x61, 0x00);
    EXPECT_FALSE(speaker.sounding());
    const auto tones = speaker.tones();
    ASSERT_EQ(tones.size(), 1u);
    EXPECT_EQ(tones[0].divisor, 1193u);
    // The PIT input runs at 1193182 Hz, and 1193182 / 1193 is about 1000.15.
    EXPECT_NEAR(tones[0].frequencyHz, 1000.15, 0.01);
    EXPECT_EQ(tones[0].start, t0);
    EXPECT_EQ(tones[0].duration, 70ms);
}

TEST_F(PitSpeakerTest, WhatMakesASound) {
    struct Case {
        const char* what;
        std::vector<std::pair<uint16_t, uint8_t>> writes;
        std::vector<uint32_t> divisors;  // of the tones recorded, after 61h is cleared
    };
    // The counter 0 row writes nothing to counter 2, whose last control word came from the mode 0
    // row before it. Keep it behind a row that leaves counter 2 unable to sound.
    const Case cases[] = {
        {"gate only", {{0x43, 0xB6}, {0x42, 0x00}, {0x42, 0x02}, {0x61, 0x01}}, {}},
        {"speaker data only", {{0x43, 0xB6}, {0x42, 0x00}, {0x42, 0x02}, {0x61, 0x02}}, {}},
        {"half a count", {{0x43, 0xB6}, {0x42, 0x00}, {0x61, 0x03}}, {}},
        {"one-shot mode", {{0x43, 0xB0}, {0x42, 0x00}, {0x42, 0x02}, {0x61, 0x03}}, {}},
        {"counter 0 programmed", {{0x43, 0x36}, {0x40, 0x00}, {0x40, 0x02}, {0x61, 0x03}}, {}},
        {"LSB only", {{0x43, 0x96}, {0x42, 0x80}, {0x61, 0x03}}, {0x80}},
        {"MSB only", {{0x43, 0xA6}, {0x42, 0x02}, {0x61, 0x03}}, {0x200}},
        {"count 0 is 65536", {{0x43, 0xB6}, {0x42, 0x00}, {0x42, 0x00}, {0x61, 0x03}}, {65536}},
        {"mode 7 is a square wave", {{0x43, 0xBE}, {0x42, 0x00}, {0x42, 0x02}, {0x61, 0x03}}, {0x200}},
        {"new pitch while sounding",
         {{0x43, 0xB6}, {0x42, 0x00}, {0x42, 0x02}, {0x61, 0x03}, {0x42, 0x00}, {0x42, 0x03}},
         {0x200, 0x300}},
        {"same count again", {{0x43, 0xB6}, {0x42, 0x00}, {0x42, 0x02}, {0x61, 0x03}, {0x42, 0x00}, {0x42, 0x02}},
         {0x200}},
        {"new control word silences", {{0x43, 0xB6}, {0x42, 0x00}, {0x42, 0x02}, {0x61, 0x03}, {0x43, 0xB6}},
         {0x200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        speaker.clearTones();
        for (auto [port, v] : c.writes) {
            out(port, v);
            now += 10ms;
        }
        // Ends a tone that is still running and silences the speaker before the next row.
        out(0x61, 0x00);
        std::vector<uint32_t> got;
        for (const SpeakerTone& t : speaker.tones()) got.push_back(t.divisor);
        EXPECT_EQ(got, c.divisors);
    }
}

TEST_F(PitSpeakerTest, SystemControlPortReadsBack) {
    out(0x61, 0x03);
    const uint8_t a = bus.inb(0x61), b = bus.inb(0x61);
    EXPECT_EQ(a & 0x0F, 0x03);
    EXPECT_EQ(b & 0x0F, 0x03);
    EXPECT_NE(a & 0x10, b & 0x10) << "the refresh bit toggles";
}

TEST_F(PitSpeakerTest, KeepsTheNewestTones) {
    // The clock is not moved here, so tones of zero length are kept as well. Divisors start at
    // 100; the three oldest (100 to 102) drop out and 103 comes first.
    for (size_t i = 0; i < PitSpeaker::kMaxTones + 3; ++i) {
        startTone(static_cast<uint16_t>(100 + i));
        out(0x61, 0x00);
    }
    const auto tones = speaker.tones();
    ASSERT_EQ(tones.size(), PitSpeaker::kMaxTones);
    EXPECT_EQ(tones.front().divisor, 103u);
}

TEST(LabSpeaker, SitsOnTheLabsPortBus) {
    auto lab = Lab::create(test::InstantProfile());
    PortIo& io = lab->ports();
    io.outb(0x43, 0xB6);
    io.outb(0x42, 0x34);
    io.outb(0x42, 0x12);
    io.outb(0x61, 0x03);
    io.outb(0x61, 0x00);
    ASSERT_EQ(lab->speaker().tones().size(), 1u);
    EXPECT_EQ(lab->speaker().tones()[0].divisor, 0x1234u);
}

}  // namespace
}  // namespace tsn::lab
