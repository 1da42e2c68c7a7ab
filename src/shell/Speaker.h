#pragma once
#include <cstdint>

#include "shell/App.h"

namespace tsn {

// One PC-speaker tone of 1193182 Hz / divisor for ms milliseconds.
void SpeakerBeep(App& a, uint16_t divisor, uint16_t ms);
// Five rising tones at the end of a test, when the melody is chosen.
void PlayEndMelody(App& a);

// "All sound" and the small "sound" box always agree; "Bell" can be ticked
// only while sounds are on. Each runs whenever its box changes.
void SndChkClick(App& a);
void AltSndChkClick(App& a);

}  // namespace tsn
