/*
 * Searches and edits sets of inclusive LBA ranges keyed by first LBA; looking one entry back from
 * upper_bound is enough because the ranges are disjoint.
 */
#include "lab/LbaRanges.h"

#include <algorithm>
#include <iterator>

namespace tsn::lab {

int64_t FirstIn(const LbaRanges& set, int64_t lba, int64_t count) {
    auto it = set.upper_bound(lba);
    if (it != set.begin() && std::prev(it)->second >= lba) return lba;
    if (it != set.end() && it->first < lba + count) return it->first;
    return -1;
}

void AddRange(LbaRanges& set, int64_t first, int64_t last) {
    auto it = set.upper_bound(first);
    // The + 1 also catches a range that only touches: adding 10 to 19 to {0 to 9} leaves 0 to 19.
    if (it != set.begin() && std::prev(it)->second + 1 >= first) --it;
    while (it != set.end() && it->first <= last + 1) {
        first = std::min(first, it->first);
        last = std::max(last, it->second);
        it = set.erase(it);
    }
    set.emplace(first, last);
}

void RemoveRange(LbaRanges& set, int64_t first, int64_t last) {
    auto it = set.upper_bound(first);
    if (it != set.begin()) --it;
    while (it != set.end() && it->first <= last) {
        const auto [lo, hi] = *it;
        if (hi < first) {
            ++it;
            continue;
        }
        // lo and hi are copies, so they survive the erase: cutting 5 to 6 from 0 to 9 leaves 0 to
        // 4 and 7 to 9.
        it = set.erase(it);
        if (lo < first) set.emplace(lo, first - 1);
        if (hi > last) set.emplace(last + 1, hi);
    }
}

}  // namespace tsn::lab
