#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "lab/PortBus.h"

namespace tsn::lab {

// One tone the speaker gave: counter 2 of the interval timer in square-wave
// mode, its output switched onto the speaker through port 61h.
struct SpeakerTone {
    uint32_t divisor = 0;      // as loaded; a loaded 0 counts 65536
    double frequencyHz = 0;    // timer clock / divisor
    std::chrono::steady_clock::time_point start{};
    std::chrono::nanoseconds duration{0};
};

// The PC speaker: the interval timer's ports 40h-43h and the system control
// port 61h. Nothing sounds; every tone is recorded when it ends, so a test or
// a user of the lab can see what was played and for how long.
//
//  - 43h takes control words. Only counter 2 is modelled; a word for it sets
//    the access mode (LSB, MSB, or LSB then MSB) and the counting mode.
//  - 42h loads counter 2 in the chosen access mode. A complete count while
//    the speaker sounds ends the tone and starts one at the new pitch.
//  - 61h: bit 0 gates counter 2, bit 1 lets its output reach the speaker.
//    A tone runs while both are set, a count is loaded and counter 2 is in
//    square-wave mode (3, or its alias 7). Reads give the bits written, bit 4
//    toggling on every read like the refresh indicator.
//  - Counters 0 and 1 and the read-back command are ignored; counter reads
//    give 0.
class PitSpeaker : public PortDevice {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr uint32_t kTimerClockHz = 1193182;
    static constexpr size_t kMaxTones = 4096;  // the oldest go beyond this

    explicit PitSpeaker(PortBus& bus);
    ~PitSpeaker() override;
    PitSpeaker(const PitSpeaker&) = delete;
    PitSpeaker& operator=(const PitSpeaker&) = delete;

    uint32_t read(uint16_t port, int width) override;
    void write(uint16_t port, int width, uint32_t value) override;

    // Finished tones, oldest first.
    std::vector<SpeakerTone> tones() const;
    void clearTones();
    // A tone is sounding now.
    bool sounding() const;

    // Test hook: replaces steady_clock (nullptr restores it).
    void setClock(std::function<Clock::time_point()> now);

private:
    Clock::time_point now() const;
    bool audible() const;
    // After every change of the inputs: ends the tone that stopped (or whose
    // pitch changed) and starts the one that sounds now.
    void settle(bool pitchChanged);

    PortBus& bus_;
    mutable std::mutex mutex_;
    uint8_t access_ = 3;     // 1 LSB, 2 MSB, 3 LSB then MSB
    uint8_t mode_ = 0;       // counting mode of counter 2
    bool highNext_ = false;  // LSB/MSB flip-flop
    uint8_t lowByte_ = 0;
    uint32_t divisor_ = 0;
    bool loaded_ = false;
    uint8_t control_ = 0;    // port 61h
    bool refresh_ = false;
    bool sounding_ = false;
    Clock::time_point toneStart_{};
    uint32_t toneDivisor_ = 0;
    std::deque<SpeakerTone> tones_;
    std::function<Clock::time_point()> clock_;
};

}  // namespace tsn::lab
