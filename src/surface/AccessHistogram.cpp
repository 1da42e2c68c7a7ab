/*
 * Sorts access times into log-scale bins and reads percentiles and summary texts back from them.
 * BinOf and BinLow are inverses at bin edges, and percentile relies on that when it turns a bin
 * index back into a time.
 */
#include "surface/AccessHistogram.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>

namespace tsn {

int AccessHistogram::BinOf(uint64_t us) {
    if (us < uint64_t(kSub)) return int(us);
    const int octave = std::bit_width(us) - 1;  // >= kSubBits
    // For 100 us the octave is 6, 100 >> 2 is 25 and top is 9, so the bin is 16 + 2 * 16 + 9 = 57;
    // BinLow(57) gives 25 << 2 = 100 again.
    const int top = int(us >> (octave - kSubBits)) - kSub;  // the next 4 bits
    const int i = kSub + (octave - kSubBits) * kSub + top;
    // Times of 2^40 us and more share the last bin.
    return std::min(i, kBins - 1);
}

uint64_t AccessHistogram::BinLow(int i) {
    if (i < kSub) return uint64_t(i);
    const int octave = (i - kSub) / kSub + kSubBits;
    const int top = (i - kSub) % kSub;
    return uint64_t(kSub + top) << (octave - kSubBits);
}

uint64_t AccessHistogram::percentile(double q) const {
    if (count_ == 0) return 0;
    q = std::clamp(q, 0.0, 1.0);
    // The rank of the sample asked for, 1-based (nearest rank).
    const auto rank = std::max<uint64_t>(1, uint64_t(std::ceil(q * double(count_))));
    uint64_t seen = 0;
    for (int i = 0; i < kBins; ++i) {
        seen += counts_[size_t(i)];
        if (seen >= rank) {
            // The last bin's upper edge is UINT64_MAX - 1, so the clamp to max_ is what keeps the
            // answer a real time there.
            const uint64_t high = i < kSub ? uint64_t(i) : BinHigh(i) - 1;
            return std::clamp(high, min(), max_);
        }
    }
    return max_;
}

std::string AccessTimeText(double us) {
    char buf[32];
    if (us < 1000)
        std::snprintf(buf, sizeof buf, "%.0f us", us);
    else if (us < 10000)
        std::snprintf(buf, sizeof buf, "%.2f ms", us / 1000);
    else if (us < 100000)
        std::snprintf(buf, sizeof buf, "%.1f ms", us / 1000);
    else if (us < 1000000)
        std::snprintf(buf, sizeof buf, "%.0f ms", us / 1000);
    else
        std::snprintf(buf, sizeof buf, "%.2f s", us / 1e6);
    return buf;
}

std::string AccessSummaryText(const AccessHistogram& h) {
    if (h.count() == 0) return "no seeks";
    return "min " + AccessTimeText(double(h.min())) + ", mean " + AccessTimeText(h.mean()) +
           ", p50 " + AccessTimeText(double(h.percentile(0.5))) + ", p99 " +
           AccessTimeText(double(h.percentile(0.99))) + ", max " +
           AccessTimeText(double(h.max()));
}

}  // namespace tsn
