#include "surface/BlockOrder.h"

#include <algorithm>

namespace tsn {

namespace {

// The size of the forward walk's block at `lba`: near the end of the range
// it is cut short, and the last block is one sector.
int64_t ForwardBlockAt(const BlockWalk& w, int64_t lba) {
    const int64_t size = w.blockSize;
    return lba + size <= w.endLba ? size : std::max<int64_t>(w.endLba - lba, 1);
}

// The first block at or after `next`, on the walk's own grid, that reaches
// into a span still to do; -1 when none is left.
int64_t NextTodoBlock(BlockWalk& w, int64_t next) {
    const int64_t step = std::max<int64_t>(w.blockSizeSet, 1);
    for (;;) {
        while (w.todoIndex < w.todo.size() && w.todo[w.todoIndex].last < next) ++w.todoIndex;
        if (w.todoIndex >= w.todo.size()) return -1;
        const LbaSpan& s = w.todo[w.todoIndex];
        if (s.first <= next + ForwardBlockAt(w, next) - 1) return next;
        const int64_t aligned = w.startLba + (s.first - w.startLba) / step * step;
        // Past the grid's last full block only the range's last sector is
        // a block of its own.
        next = aligned > next ? aligned : w.endLba;
    }
}

}  // namespace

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
    // The butterfly's back blocks are full ones from the range's end down;
    // whatever lies between the two fronts at the end is one last block.
    w.backLba = endLba - std::clamp<int64_t>(blockSizeSet, 1, 65535) + 1;
    w.midLba = (startLba + endLba + 1) / 2;
    w.backTurn = false;
    w.lastBlock = false;
    w.todoIndex = 0;
    if (!w.todo.empty() && direction == ScanDirection::Forward) {
        const int64_t first = NextTodoBlock(w, startLba);
        w.curLba = first < 0 ? endLba + 1 : first;
        if (first > startLba) w.blockSize = static_cast<uint16_t>(ForwardBlockAt(w, first));
    }
}

void PlaceBlock(BlockWalk& w, std::mt19937_64& rng) {
    switch (w.direction) {
        case ScanDirection::Random: {
            // Any block that lies inside the range, its last sector included;
            // a range no longer than a block is one block from startLba.
            const int64_t sectors = w.endLba - w.startLba + 1;
            const int64_t top = std::max<int64_t>(sectors - w.blockSize, 0);
            w.curLba = w.startLba + std::uniform_int_distribution<int64_t>(0, top)(rng);
            break;
        }
        case ScanDirection::Butterfly: {
            const int64_t size = std::clamp<int64_t>(w.blockSizeSet, 1, 65535);
            const int64_t backEnd = w.backLba + size - 1;
            const int64_t left = backEnd - w.fwdLba + 1;
            if (left <= size) {
                // The sectors between the fronts: the walk's last block.
                w.curLba = w.fwdLba;
                w.blockSize = static_cast<uint16_t>(std::max<int64_t>(left, 1));
            } else {
                w.curLba = w.backTurn ? w.backLba : w.fwdLba;
                w.blockSize = static_cast<uint16_t>(size);
            }
            break;
        }
        default: break;
    }
}

bool AdvanceBlock(BlockWalk& w) {
    switch (w.direction) {
        case ScanDirection::Random: return true;
        case ScanDirection::Butterfly: {
            const int64_t size = std::clamp<int64_t>(w.blockSizeSet, 1, 65535);
            // The block just done closed the gap between the fronts.
            if (w.curLba == w.fwdLba && w.curLba + w.blockSize - 1 >= w.backLba + size - 1) {
                w.fwdLba = w.curLba + w.blockSize;
                return false;
            }
            if (w.backTurn)
                w.backLba -= w.blockSize;
            else
                w.fwdLba += w.blockSize;
            w.backTurn = !w.backTurn;
            return w.fwdLba <= w.backLba + size - 1;
        }
        case ScanDirection::Forward: {
            int64_t next = w.curLba + w.blockSize;
            if (!w.todo.empty() && (next = NextTodoBlock(w, next)) < 0) return false;
            if (next + int64_t(w.blockSize) <= w.endLba) {
                w.curLba = next;
                return true;
            }
            w.curLba = next;
            if (w.curLba > w.endLba) return false;
            // Ends with a one-sector block at endLba, after a shorter one.
            w.blockSize = static_cast<uint16_t>(std::max<int64_t>(w.endLba - w.curLba, 1));
            return true;
        }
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
