#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace tsn {

// Access times in fixed log-scale bins: exact below 16 us, then 16 bins per
// power of two (each at most 1/16 = 6.25 % wide) up to about 12 days. A few
// KiB whatever the number of samples, so a test may run for days; min, max
// and the mean are exact, the percentiles are within one bin.
class AccessHistogram {
public:
    static constexpr int kSubBits = 4;
    static constexpr int kSub = 1 << kSubBits;  // bins per octave
    static constexpr int kOctaves = 36;         // 16 us .. 2^40 us
    static constexpr int kBins = kSub + kOctaves * kSub;

    void add(uint64_t us) {
        ++counts_[size_t(BinOf(us))];
        ++count_;
        sum_ += us;
        if (us < min_) min_ = us;
        if (us > max_) max_ = us;
    }
    void clear() { *this = AccessHistogram(); }

    uint64_t count() const { return count_; }
    uint64_t min() const { return count_ ? min_ : 0; }
    uint64_t max() const { return max_; }
    double mean() const { return count_ ? double(sum_) / double(count_) : 0; }
    // The time under which the fraction q (0..1) of the samples lie: the
    // upper edge of the bin that holds it, never beyond the largest sample.
    uint64_t percentile(double q) const;
    uint32_t bin(int i) const { return counts_[size_t(i)]; }

    static int BinOf(uint64_t us);
    // The smallest time that falls in bin i, and the one just past it.
    static uint64_t BinLow(int i);
    static uint64_t BinHigh(int i) { return i + 1 < kBins ? BinLow(i + 1) : UINT64_MAX; }

private:
    std::array<uint32_t, kBins> counts_{};
    uint64_t count_ = 0;
    uint64_t sum_ = 0;
    uint64_t min_ = UINT64_MAX;
    uint64_t max_ = 0;
};

// "12.3 ms", "850 us", "1.20 s": a time with three significant figures.
std::string AccessTimeText(double us);
// "min 1.20 ms, mean 8.41 ms, p50 8.10 ms, p99 17.9 ms, max 21.0 ms"
std::string AccessSummaryText(const AccessHistogram& h);

}  // namespace tsn
