#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "surface/AccessHistogram.h"
#include "surface/SeekTest.h"

namespace tsn {
namespace {

TEST(SeekTest, LimitInTheWaitsUnit) {
    struct Case {
        int32_t ms;
        bool tenths;
        int64_t units;
    } cases[] = {
        {250, true, 2500},  // polled by the time-stamp counter: 0.1 ms steps
        {250, false, 250},  // the 1-ms timer and API mode
        {1, true, 10},
        {100000, true, 1000000},
        {0, false, 1},  // never zero: a zero limit would time out every seek
        {-5, true, 10},
        {200000, false, 100000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SeekLimitUnits(c.ms, c.tenths), c.units) << c.ms << (c.tenths ? " tenths" : " ms");
}

TEST(SeekTest, RangeIsClampedToTheDrive) {
    struct Case {
        int64_t start, end, count;
        SeekRange want;
    } cases[] = {
        {0, 999, 1000, {0, 999, false, false}},
        {10, 20, 1000, {10, 20, false, false}},
        {0, 5000, 1000, {0, 999, false, true}},       // end beyond the drive
        {5000, 6000, 1000, {999, 999, true, true}},   // start beyond: end follows
        {999, 999, 1000, {999, 999, true, false}},    // the last sector is shown again
        {30, 10, 1000, {30, 30, false, true}},        // end before start
        {0, 0, 1, {0, 0, true, false}},               // a one-sector drive
    };
    for (const auto& c : cases) {
        const SeekRange r = ClampSeekRange(c.start, c.end, c.count);
        EXPECT_EQ(r.start, c.want.start) << c.start << ".." << c.end;
        EXPECT_EQ(r.end, c.want.end) << c.start << ".." << c.end;
        EXPECT_EQ(r.startChanged, c.want.startChanged) << c.start << ".." << c.end;
        EXPECT_EQ(r.endChanged, c.want.endChanged) << c.start << ".." << c.end;
    }
}

// Hands out the values it was given, then values spread over the whole
// range (a generator stuck on one rejected value would never end a draw).
struct ScriptedRng {
    using result_type = uint64_t;
    std::vector<uint64_t> values;
    size_t used = 0;
    static constexpr uint64_t min() { return 0; }
    static constexpr uint64_t max() { return UINT64_MAX; }
    uint64_t operator()() {
        const size_t i = used++;
        return i < values.size() ? values[i] : uint64_t(i) * 0x9E3779B97F4A7C15u;
    }
};

TEST(SeekTest, DrawsStayInTheRangeWhateverTheGenerator) {
    const uint64_t big = uint64_t(1) << 40;  // a range above 2^32 sectors
    for (uint64_t n : {uint64_t(1), uint64_t(2), uint64_t(3), uint64_t(1000), big, UINT64_MAX}) {
        for (uint64_t v : {uint64_t(0), uint64_t(1), UINT64_MAX / 2, UINT64_MAX - 1, UINT64_MAX}) {
            ScriptedRng rng{{v, v, v}};
            EXPECT_LT(UniformBelow(rng, n), n) << n << " " << v;
        }
    }
    ScriptedRng top{{UINT64_MAX}};
    EXPECT_EQ(DrawSeekLba(top, int64_t(big), int64_t(2 * big)), int64_t(2 * big) - 1);
    ScriptedRng any{{12345}};
    EXPECT_EQ(DrawSeekLba(any, 77, 77), 77);  // Start = End: every seek goes there
    EXPECT_EQ(any.used, 0u);
    ScriptedRng zero{{0}};
    EXPECT_EQ(DrawSeekLba(zero, 5, 9), 5);
}

TEST(SeekTest, DrawsAreUnbiased) {
    // 2^64 mod 3 = 1: the one low value that would favour a result is drawn again.
    ScriptedRng rng{{0, uint64_t(1) << 63}};
    EXPECT_EQ(UniformBelow(rng, 3), 1u);
    EXPECT_EQ(rng.used, 2u);
    // And a real generator fills a small range evenly; End itself is never drawn.
    std::mt19937_64 mt(42);
    std::array<int, 4> hits{};
    for (int i = 0; i < 30000; ++i) {
        const int64_t lba = DrawSeekLba(mt, 100, 103);
        ASSERT_GE(lba, 100);
        ASSERT_LT(lba, 103);
        ++hits[size_t(lba - 100)];
    }
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(hits[size_t(k)], 10000, 500) << k;
}

TEST(SeekTest, Texts) {
    EXPECT_EQ(SeekStartLine(0, 1000, 1, 250), "Starting seek test: 0...1000 LBA, verify, Timeout = 250ms");
    EXPECT_EQ(SeekStartLine(5, 6, 0, 20), "Starting seek test: 5...6 LBA, Timeout = 20ms");
    EXPECT_EQ(SeekMethodText(2), ", reading");
    EXPECT_EQ(SeekMethodText(3), ", writing (bader!)");
    EXPECT_EQ(SeekMethodText(7), ", unknown method");

    // Sums of 64 waits, in tenths of a millisecond or in milliseconds.
    EXPECT_EQ(SeekAverageText(64 * 84, 64, true), "8.4");
    EXPECT_EQ(SeekAverageText(64 * 84 + 63, 64, true), "8.4");  // integer division
    EXPECT_EQ(SeekAverageText(64 * 8, 64, false), "8.0");
    EXPECT_EQ(SeekAverageText(100, 64, false), "1.5");
    EXPECT_EQ(SeekAverageText(0, 0, true), "0.0");
    EXPECT_EQ(SeekAverageText(UINT32_MAX * uint64_t(64), 64, false), "4294967295.0");

    struct Aam {
        int p;
        uint8_t value;
        const char* text;
    } aam[] = {{100, 0xFE, "OFF"}, {128, 0x80, "MIN"}, {128, 0xC0, "MIN"}, {128, 0x00, "OFF"},
               {128, 0x7F, "OFF"}, {162, 0x80, "162"}, {253, 0, "253"},   {254, 0, "MAX"}};
    for (const auto& c : aam) EXPECT_EQ(AamLevelText(c.p, c.value), c.text) << c.p << " " << int(c.value);
}

TEST(SeekTest, ErrorReports) {
    struct Case {
        int error;
        SeekMethod method;
        bool ports;
        uint8_t reg;
        const char* text;
    } cases[] = {
        {0, SeekMethod::seek, true, 0, ""},
        {1, SeekMethod::verify, true, 0, "Seek timeout error: 251 ms! (LBA 4242)"},
        {1, SeekMethod::bader, false, 0, "Seek timeout error: 251 ms! (LBA 4242)"},
        {2, SeekMethod::read, true, 0x40, "Seek unknown error! (LBA 4242)"},
        {2, SeekMethod::bader, true, 0x04, "This disk not supported long-writing!"},
        {2, SeekMethod::bader, true, 0x10, "Seek unknown error! (LBA 4242)"},
        {2, SeekMethod::bader, false, 0x04, "Seek unknown error! (LBA 4242)"},
    };
    for (const auto& c : cases) {
        SeekEnd e;
        e.error = c.error;
        e.method = c.method;
        e.ports = c.ports;
        e.errorReg = c.reg;
        e.lba = 4242;
        e.waitedMs = 251;
        EXPECT_EQ(SeekErrorText(e), c.text) << c.error << " " << int(c.reg);
    }
}

TEST(AccessHistogram, BinsCoverEveryTimeOnce) {
    for (uint64_t v : {uint64_t(0), uint64_t(1), uint64_t(15), uint64_t(16), uint64_t(17),
                       uint64_t(31), uint64_t(32), uint64_t(1000), uint64_t(8191), uint64_t(8192),
                       uint64_t(123456789), uint64_t(1) << 39}) {
        const int i = AccessHistogram::BinOf(v);
        EXPECT_LE(AccessHistogram::BinLow(i), v) << v;
        EXPECT_GT(AccessHistogram::BinHigh(i), v) << v;
        // No bin is wider than 1/16 of what it holds.
        if (v >= 16) {
            EXPECT_LE(AccessHistogram::BinHigh(i) - AccessHistogram::BinLow(i), v / 16 + 1) << v;
        }
    }
    EXPECT_EQ(AccessHistogram::BinOf(UINT64_MAX), AccessHistogram::kBins - 1);
    for (int i = 1; i < AccessHistogram::kBins; ++i)
        ASSERT_EQ(AccessHistogram::BinHigh(i - 1), AccessHistogram::BinLow(i)) << i;
}

TEST(AccessHistogram, Statistics) {
    AccessHistogram h;
    EXPECT_EQ(h.percentile(0.5), 0u);
    EXPECT_EQ(AccessSummaryText(h), "no seeks");
    // 99 accesses of 8 ms and one of 20 ms.
    for (int i = 0; i < 99; ++i) h.add(8000);
    h.add(20000);
    EXPECT_EQ(h.count(), 100u);
    EXPECT_EQ(h.min(), 8000u);
    EXPECT_EQ(h.max(), 20000u);
    EXPECT_DOUBLE_EQ(h.mean(), 8120.0);
    // Within one bin of the sample, never below it.
    EXPECT_GE(h.percentile(0.5), 8000u);
    EXPECT_LT(h.percentile(0.5), 8000u + 8000u / 16);
    EXPECT_LT(h.percentile(0.99), 8000u + 8000u / 16);
    EXPECT_EQ(h.percentile(1.0), 20000u);
    EXPECT_EQ(AccessSummaryText(h), "min 8.00 ms, mean 8.12 ms, p50 8.19 ms, p99 8.19 ms, max 20.0 ms");
    EXPECT_EQ(AccessTimeText(850), "850 us");
    EXPECT_EQ(AccessTimeText(1.5e6), "1.50 s");
}

}  // namespace
}  // namespace tsn
