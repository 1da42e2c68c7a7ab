#include "shell/Speaker.h"

namespace tsn {

void SpeakerBeep(App& a, uint16_t, uint16_t) { a.pumpEvents(); }
void PlayEndMelody(App&) {}

}  // namespace tsn
