#include "surface/BlockOrder.h"

#include <algorithm>

namespace tsn {

void StartWalk(BlockWalk& w, int64_t startLba, int64_t endLba, uint16_t blockSizeSet,
               ScanDirection direction) {
    w.startLba = startLba;
    w.endLba = endLba;
    w.rangeLen = std::max<int64_t>(endLba - startLba, 1);
    w.direction = direction;
    w.blockSizeSet = blockSizeSet;
    // A block size of 0 would never move the walk.
    w.blockSize = static_cast<uint16_t>(
        std::clamp<int64_t>(std::min<int64_t>(blockSizeSet, w.rangeLen), 1, 65535));
    w.curLba = direction == ScanDirection::Reverse ? endLba - w.blockSize + 1 : startLba;
    w.fwdLba = startLba;
    w.backLba = std::max(startLba, endLba - w.blockSize + 1);
    w.midLba = (startLba + w.backLba) / 2;
    w.backTurn = false;
    w.lastBlock = false;
}

void PlaceBlock(BlockWalk& w, std::mt19937_64& rng) {
    switch (w.direction) {
        case ScanDirection::Random: {
            // A range of less than two blocks leaves no room to draw from:
            // the block then starts at startLba.
            const int64_t top = std::max<int64_t>(w.rangeLen - w.blockSize - 1, 0);
            w.curLba = w.startLba + std::uniform_int_distribution<int64_t>(0, top)(rng);
            break;
        }
        case ScanDirection::Butterfly: w.curLba = w.backTurn ? w.backLba : w.fwdLba; break;
        default: break;
    }
}

bool AdvanceBlock(BlockWalk& w) {
    switch (w.direction) {
        case ScanDirection::Random: return true;
        case ScanDirection::Butterfly:
            if (w.backTurn)
                w.backLba -= w.blockSize;
            else
                w.fwdLba += w.blockSize;
            w.backTurn = !w.backTurn;
            return w.fwdLba < w.midLba;
        case ScanDirection::Forward:
            if (w.curLba + 2 * int64_t(w.blockSize) <= w.endLba) {
                w.curLba += w.blockSize;
                return true;
            }
            w.curLba += w.blockSize;
            if (w.curLba > w.endLba) return false;
            // Ends with a one-sector block at endLba, after a shorter one.
            w.blockSize = static_cast<uint16_t>(std::max<int64_t>(w.endLba - w.curLba, 1));
            return true;
        case ScanDirection::Reverse:
            if (w.lastBlock) return false;
            if (w.curLba - w.blockSize >= w.startLba) {
                w.curLba -= w.blockSize;
                return true;
            }
            if (w.curLba > w.startLba) {
                w.blockSize = static_cast<uint16_t>(w.curLba - w.startLba);
                w.curLba = w.startLba;
                w.lastBlock = true;
                return true;
            }
            return false;
    }
    return false;
}

}  // namespace tsn
