/*
 * Models the PC speaker as a small state machine behind ports 40h-43h and 61h. Port writes change
 * the mode, count and gate state, then call settle, which compares what should sound with what
 * does and closes or opens a tone. Finished tones go into a bounded queue that tones copies out.
 * The public calls take the mutex; the private helpers count on the caller holding it.
 */
#include "lab/PitSpeaker.h"

namespace tsn::lab {

namespace {

constexpr uint16_t kCounter0 = 0x40, kCounter2 = 0x42, kControlWord = 0x43, kSystemControl = 0x61;
constexpr uint8_t kGate2 = 0x01, kSpeakerData = 0x02;

}  // namespace

PitSpeaker::PitSpeaker(PortBus& bus) : bus_(bus) {
    bus_.map(kCounter0, 4, this);
    bus_.map(kSystemControl, 1, this);
}

PitSpeaker::~PitSpeaker() {
    bus_.unmap(kCounter0, 4);
    bus_.unmap(kSystemControl, 1);
}

// Settle calls this with the mutex held, so a replacement clock must not call back into this
// object.
PitSpeaker::Clock::time_point PitSpeaker::now() const { return clock_ ? clock_() : Clock::now(); }

bool PitSpeaker::audible() const {
    return (control_ & (kGate2 | kSpeakerData)) == (kGate2 | kSpeakerData) && loaded_ &&
           (mode_ & 0x03) == 0x03;
}

// At most one tone is open at a time. A pitch change while audible runs both blocks: the first
// records the old tone under toneDivisor_, the second opens the new one with divisor_.
void PitSpeaker::settle(bool pitchChanged) {
    const bool on = audible();
    if (sounding_ && (!on || pitchChanged)) {
        const Clock::time_point end = now();
        SpeakerTone t;
        t.divisor = toneDivisor_;
        t.frequencyHz = double(kTimerClockHz) / double(toneDivisor_);
        t.start = toneStart_;
        t.duration = std::chrono::duration_cast<std::chrono::nanoseconds>(end - toneStart_);
        tones_.push_back(t);
        if (tones_.size() > kMaxTones) tones_.pop_front();
        sounding_ = false;
    }
    if (on && !sounding_) {
        sounding_ = true;
        toneStart_ = now();
        toneDivisor_ = divisor_;
    }
}

uint32_t PitSpeaker::read(uint16_t port, int width) {
    std::lock_guard lock(mutex_);
    uint32_t v = 0;
    for (int i = 0; i < width; ++i) {
        const uint16_t p = static_cast<uint16_t>(port + i);
        uint8_t b = 0;
        if (p == kSystemControl) {
            // The flip comes before the use, so the first read shows bit 4 set and the second
            // shows it clear.
            refresh_ = !refresh_;
            b = static_cast<uint8_t>((control_ & 0x0F) | (refresh_ ? 0x10 : 0));
        }
        v |= uint32_t{b} << (8 * i);
    }
    return v;
}

void PitSpeaker::write(uint16_t port, int width, uint32_t value) {
    std::lock_guard lock(mutex_);
    for (int i = 0; i < width; ++i) {
        const uint16_t p = static_cast<uint16_t>(port + i);
        const uint8_t b = static_cast<uint8_t>(value >> (8 * i));
        if (p == kControlWord) {
            // Counter 2, and not a latch command (access 0).
            if ((b >> 6) != 2 || ((b >> 4) & 0x03) == 0) continue;
            access_ = (b >> 4) & 0x03;
            // B6h, for example, is 10 11 011 0 in binary: counter 2, access 3, mode 3.
            mode_ = (b >> 1) & 0x07;
            highNext_ = false;
            // A new control word stops the counter until a count is loaded.
            loaded_ = false;
            settle(false);
        } else if (p == kCounter2) {
            bool complete = true;
            if (access_ == 1) {
                divisor_ = b;
            } else if (access_ == 2) {
                divisor_ = uint32_t{b} << 8;
            } else if (!highNext_) {
                lowByte_ = b;
                highNext_ = true;
                // Half a count must not reach settle: the old pitch goes on until the high byte
                // comes.
                complete = false;
            } else {
                divisor_ = uint32_t{b} << 8 | lowByte_;
                highNext_ = false;
            }
            if (!complete) continue;
            if (divisor_ == 0) divisor_ = 65536;
            loaded_ = true;
            // Reloading the count that already sounds keeps the tone as one record. A9h then 04h
            // gives 1193, about 1000 Hz.
            settle(divisor_ != toneDivisor_);
        } else if (p == kSystemControl) {
            control_ = b;
            settle(false);
        }
    }
}

std::vector<SpeakerTone> PitSpeaker::tones() const {
    std::lock_guard lock(mutex_);
    return {tones_.begin(), tones_.end()};
}

void PitSpeaker::clearTones() {
    std::lock_guard lock(mutex_);
    tones_.clear();
}

bool PitSpeaker::sounding() const {
    std::lock_guard lock(mutex_);
    return sounding_;
}

void PitSpeaker::setClock(std::function<Clock::time_point()> clock) {
    std::lock_guard lock(mutex_);
    clock_ = std::move(clock);
}

}  // namespace tsn::lab
