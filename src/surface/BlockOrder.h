#pragma once
#include <cstdint>
#include <random>
#include <vector>

namespace tsn {

// Sectors first..last, inclusive.
struct LbaSpan {
    int64_t first = 0;
    int64_t last = 0;
};

enum class ScanDirection : uint8_t { Forward = 0, Reverse = 1, Random = 2, Butterfly = 3 };

// Where the scan stands in its range. The direction may change between two
// blocks; the next advance then follows the new direction from curLba.
struct BlockWalk {
    int64_t startLba = 0;
    int64_t endLba = 0;  // inclusive
    int64_t rangeLen = 1;
    ScanDirection direction = ScanDirection::Forward;
    uint16_t blockSizeSet = 256;
    uint16_t blockSize = 256;
    int64_t curLba = 0;
    int64_t fwdLba = 0;   // butterfly front pointer
    int64_t backLba = 0;  // butterfly rear pointer
    int64_t midLba = 0;   // butterfly meeting point
    bool backTurn = false;
    bool lastBlock = false;  // reverse: the final, shorter block was issued
    // A forward walk that continues an earlier scan: only the blocks of the
    // range's grid that reach into one of these (ordered, disjoint) spans
    // are visited. Empty: every block.
    std::vector<LbaSpan> todo;
    size_t todoIndex = 0;
};

// Sets up the walk over startLba..endLba (inclusive) with blocks of
// blockSizeSet sectors.
void StartWalk(BlockWalk& w, int64_t startLba, int64_t endLba, uint16_t blockSizeSet,
               ScanDirection direction);

// Chooses curLba for the coming block (random and butterfly; forward and
// reverse have it already).
void PlaceBlock(BlockWalk& w, std::mt19937_64& rng);

// After a block: butterfly bookkeeping, then the next position. False when
// the range is done. Random scans end by time, so they always go on here.
bool AdvanceBlock(BlockWalk& w);

}  // namespace tsn
