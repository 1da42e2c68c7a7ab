#pragma once
#include <cstdint>
#include <optional>

#include "shell/App.h"

namespace tsn {

// " Host protected area ": READ NATIVE MAX ADDRESS and SET MAX ADDRESS
// (28- or 48-bit as the 48-bit box says), on the ports or as ATA
// pass-through. SET MAX always follows a READ NATIVE MAX that completed,
// with nothing in between.

// "HPA": sets the user size to the count in L1 (volatile with "TEMP").
// With `askFirst` a permanent size is sent only after the user's Yes to a
// question naming it (the window asks; the CLI has its --yes).
// True when the drive took the new size.
bool SetHostProtectedArea(App& a, bool askFirst = false);
// "RHPA": reads the native size into the panel. The count read, or none
// when the drive was not ready or refused the command.
std::optional<int64_t> ReadNativeSize(App& a);
// The slider proposes a size in L1; nothing is sent.
void HpaSliderChanged(App& a);
// Writes a size into L1: sectors, or whole MiB and " Mb" with "LBA/Mb".
void ShowHpaSize(App& a, int64_t count);

}  // namespace tsn
