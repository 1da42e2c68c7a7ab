/*
 * Checks the order in which a surface scan visits its blocks, without any drive. A walk is set up
 * by StartWalk(); then each round calls PlaceBlock() to fix the current block and AdvanceBlock()
 * to step on, which returns false once a fixed order is done. The tests compare exact block lists,
 * count how often each sector is hit, and turn the direction round in mid-walk. The end LBA
 * belongs to the range, and the random generators have fixed seeds, so a failure repeats.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "surface/BlockOrder.h"

namespace tsn {
namespace {

using Block = std::pair<int64_t, int>;  // first LBA, sectors

// Runs a whole walk and returns its blocks in the order visited. The block is recorded before
// AdvanceBlock() is asked, so the last one is in the list too.
std::vector<Block> Walk(int64_t start, int64_t end, uint16_t size, ScanDirection dir) {
    BlockWalk w;
    StartWalk(w, start, end, size, dir);
    std::mt19937_64 rng(1);
    std::vector<Block> out;
    do {
        PlaceBlock(w, rng);
        out.emplace_back(w.curLba, w.blockSize);
        if (out.size() > 10000) break;  // a walk that never ends
    } while (AdvanceBlock(w));
    return out;
}

TEST(BlockOrder, SequencesOfTheFixedOrders) {
    using D = ScanDirection;
    struct Case {
        int64_t start, end;
        uint16_t size;
        D dir;
        std::vector<Block> blocks;
    };
    // Forward order leaves the end sector to a block of its own: from 768 to 1023 it takes 255
    // sectors, then 1023 alone. Reverse order counts back from the end, so for 0..1000 the first
    // block starts at 1000 - 256 + 1 = 745, then come 489 and 233, and the 233 sectors left over
    // form the last block at 0.
    const Case cases[] = {
        {0, 1023, 256, D::Forward, {{0, 256}, {256, 256}, {512, 256}, {768, 255}, {1023, 1}}},
        {0, 1023, 256, D::Reverse, {{768, 256}, {512, 256}, {256, 256}, {0, 256}}},
        {0, 1000, 256, D::Reverse, {{745, 256}, {489, 256}, {233, 256}, {0, 233}}},
        // The fronts meet in the middle: the block between them comes last.
        {0, 1023, 256, D::Butterfly, {{0, 256}, {768, 256}, {256, 256}, {512, 256}}},
        {0, 1000, 256, D::Butterfly, {{0, 256}, {745, 256}, {256, 256}, {512, 233}}},
        {5, 5, 256, D::Forward, {{5, 1}}},
        {5, 5, 256, D::Reverse, {{5, 1}}},
        {5, 5, 256, D::Butterfly, {{5, 1}}},
        // A block larger than the range shrinks to it.
        {100, 110, 256, D::Forward, {{100, 10}, {110, 1}}},
        {100, 110, 256, D::Reverse, {{101, 10}, {100, 1}}},
        {2000, 2599, 200, D::Forward, {{2000, 200}, {2200, 200}, {2400, 199}, {2599, 1}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Walk(c.start, c.end, c.size, c.dir), c.blocks)
            << c.start << ".." << c.end << " dir " << int(c.dir);
}

TEST(BlockOrder, ForwardAndReverseCoverEverySectorOnce) {
    for (auto dir : {ScanDirection::Forward, ScanDirection::Reverse})
        for (int64_t end : {1, 2, 255, 256, 257, 511, 4097}) {
            // One counter per sector, end included. at() throws for a sector outside the range, so
            // a stray block fails the test.
            std::vector<int> hits(size_t(end + 1), 0);
            for (auto [lba, n] : Walk(0, end, 256, dir))
                for (int i = 0; i < n; ++i) ++hits.at(size_t(lba + i));
            for (int64_t l = 0; l <= end; ++l)
                EXPECT_EQ(hits[size_t(l)], 1)
                    << "end " << end << " lba " << l << " dir " << int(dir);
        }
}

// Forward, reverse and butterfly read every sector of the range once;
// random blocks stay inside it and reach its every sector, the last ones too.
TEST(BlockOrder, EveryOrderCoversEverySectorOfItsRange) {
    struct Case {
        int64_t start, end;
        uint16_t size;
    };
    const Case cases[] = {
        {0, 16383, 256}, {0, 1023, 256},   {0, 1000, 256},     {1'040'000, 1'100'000, 256},
        {5, 5, 256},     {10, 11, 256},    {100, 110, 256},    {3, 515, 256},
        {0, 4097, 1},    {7, 307, 7},      {1000, 1254, 255},  {1000, 1255, 255},
        {0, 2, 3},       {50, 53, 3},      {0, 65535, 65535},  {0, 200'000, 65535},
    };
    for (const Case& c : cases) {
        const auto count = size_t(c.end - c.start + 1);
        for (auto dir : {ScanDirection::Forward, ScanDirection::Reverse, ScanDirection::Butterfly}) {
            SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end) + " by " +
                         std::to_string(c.size) + " order " + std::to_string(int(dir)));
            std::vector<int> hits(count, 0);
            BlockWalk w;
            StartWalk(w, c.start, c.end, c.size, dir);
            std::mt19937_64 rng(1);
            size_t blocks = 0;
            do {
                PlaceBlock(w, rng);
                ASSERT_GE(w.blockSize, 1);
                ASSERT_LE(w.blockSize, c.size);
                ASSERT_GE(w.curLba, c.start);
                ASSERT_LE(w.curLba + w.blockSize - 1, c.end);
                for (int i = 0; i < w.blockSize; ++i) ++hits[size_t(w.curLba - c.start + i)];
                // A block holds at least one sector, so no correct walk needs more than count
                // blocks.
                ASSERT_LT(++blocks, count + 10) << "a walk that never ends";
            } while (AdvanceBlock(w));
            for (size_t l = 0; l < count; ++l)
                ASSERT_EQ(hits[l], 1) << "lba " << c.start + int64_t(l);
        }
        // The edge sectors are in one block start only: enough draws to hit it.
        if (count > 20'000) continue;
        SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end) + " random");
        std::vector<int> hits(count, 0);
        BlockWalk w;
        StartWalk(w, c.start, c.end, c.size, ScanDirection::Random);
        std::mt19937_64 rng(3);
        // A range has count - blockSize + 1 possible starts, and the draws allow at least 25 for
        // each: 1024 sectors in blocks of 256 give 769 starts and 19425 draws. StartWalk() must
        // already have cut blockSize to the range, or the unsigned difference would wrap.
        const size_t draws = 25 * (count - w.blockSize + 1) + 200;
        for (size_t d = 0; d < draws; ++d) {
            PlaceBlock(w, rng);
            ASSERT_GE(w.curLba, c.start);
            ASSERT_LE(w.curLba + w.blockSize - 1, c.end);
            for (int i = 0; i < w.blockSize; ++i) ++hits[size_t(w.curLba - c.start + i)];
            ASSERT_TRUE(AdvanceBlock(w));
        }
        // Random blocks overlap, so a sector may be hit more than once.
        for (size_t l = 0; l < count; ++l) EXPECT_GT(hits[l], 0) << "lba " << c.start + int64_t(l);
    }
}

// AdvanceBlock() reads the direction anew at each step: forward goes 0, 256, 512, and after the
// switch the walk goes back over 256 and 0 and ends.
TEST(BlockOrder, DirectionChangeContinuesFromTheCurrentBlock) {
    BlockWalk w;
    StartWalk(w, 0, 1023, 256, ScanDirection::Forward);
    ASSERT_TRUE(AdvanceBlock(w));
    ASSERT_TRUE(AdvanceBlock(w));
    EXPECT_EQ(w.curLba, 512);
    w.direction = ScanDirection::Reverse;
    ASSERT_TRUE(AdvanceBlock(w));
    EXPECT_EQ(w.curLba, 256);
    ASSERT_TRUE(AdvanceBlock(w));
    EXPECT_EQ(w.curLba, 0);
    EXPECT_FALSE(AdvanceBlock(w));
}

TEST(BlockOrder, RandomBlocksStayInsideEvenTinyRanges) {
    // 10..520 has 511 sectors, one short of two blocks of 256, and 10..10 has just one.
    struct Case {
        int64_t start, end;
        uint16_t size;
    };
    // Ranges of less than two blocks leave nothing to draw from.
    for (const Case& c : {Case{0, 1023, 256}, Case{10, 10, 256}, Case{10, 11, 256},
                          Case{10, 300, 256}, Case{10, 520, 256}, Case{0, 1'000'000, 2048}}) {
        BlockWalk w;
        StartWalk(w, c.start, c.end, c.size, ScanDirection::Random);
        std::mt19937_64 rng(7);
        for (int i = 0; i < 2000; ++i) {
            PlaceBlock(w, rng);
            ASSERT_GE(w.curLba, c.start);
            ASSERT_LE(w.curLba + w.blockSize - 1, c.end) << c.start << ".." << c.end;
            ASSERT_TRUE(AdvanceBlock(w));
        }
    }
}

}  // namespace
}  // namespace tsn
