#pragma once
#include <cstdint>
#include <map>

namespace tsn::lab {

using LbaRanges = std::map<int64_t, int64_t>;  // first → last, disjoint

// First LBA of [lba, lba+count) that lies in the set, or -1.
int64_t FirstIn(const LbaRanges& set, int64_t lba, int64_t count);
// Adds [first, last], merging with ranges it overlaps or touches.
void AddRange(LbaRanges& set, int64_t first, int64_t last);
void RemoveRange(LbaRanges& set, int64_t first, int64_t last);

}  // namespace tsn::lab
