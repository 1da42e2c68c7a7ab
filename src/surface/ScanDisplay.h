#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include "shell/App.h"
#include "surface/ScanEngine.h"

namespace tsn {

// What the " Tests " page shows of a running scan, kept between blocks.
struct ScanDisplayState {
    int mapCol = 0;
    int mapRow = 0;
    ScanDirection mapDirection = ScanDirection::Forward;
    bool mapNonLinear = false;  // cells no longer follow the range in order
    int64_t hintFirst = 0, hintLast = 0;

    int fastCount = 0;
    int speedBlocks = 250;
    int speedCount = 0, mbCount = 0;
    bool speedValid = false;
    uint32_t speed = 1;  // kB/s
    int mbRefresh = 1;
    uint64_t lastSpeedTsc = 0;
    uint64_t lastInterval = 0;
    std::string scanStartText;
    std::chrono::system_clock::time_point clockSample{};

    int64_t lbasPerPixel = 0;
    int64_t blocksPerPixel = 0;
    int64_t pixelBlocks = 0;
    int graphX = 0;
    int graphY = 0;
    std::array<uint16_t, 380> graphPoints{};
    int graphScale = 10;
    double graphDivisor = 271.0;
    uint32_t graphSum = 0;
    uint32_t graphCeiling = 300000;
    int lastX = 0, lastY = 0;
    Rgb pen = kLime;
};

constexpr uint16_t kGraphErrorPoint = 0xFFFF;
constexpr int kGraphBottom = 368;

// Colour of a map cell by its mark (0: not painted).
Rgb MapCellColor(char mark);
bool MapCellShowsText(char mark);

// Map
void ResetScanMap(App& a, ScanDisplayState& d, const ScanState& s);
void FitGridColumns(App& a, ScanDisplayState& d, bool scanRunning);
// "Grid lines enabled": the cell lines of the map that exists now (a new map
// starts without them); the SMART list follows the box itself.
void GrLinesChkClick(App& a);
// Hint of the cell under the mouse (col, row; negative: not over a cell).
void GridMouseMove(App& a, ScanDisplayState& d, const ScanState& s, int col, int row);

// Graph
void DrawGraphBackground(App& a, ScanDisplayState& d);
void GraphLineTo(App& a, ScanDisplayState& d, int x, int y);
void RedrawSpeedGraph(App& a, ScanDisplayState& d, int scale);
void MarkGraphError(App& a, ScanDisplayState& d);
void GFMouseMove(App& a, const ScanDisplayState& d, int x, int y);

// One block as the display shows it (map cell, position, speed, megabytes,
// percentage, graph). Times come from the block's own time stamp, so a
// display that runs behind the worker shows the same values.
void ShowBlock(App& a, ScanDisplayState& d, const ScanState& s, const BlockResult& r);
void ShowScanEnd(App& a);
// Counter labels from the scan's counters.
void ShowCounters(App& a, const ScanState& s);
// Class bound labels after ComputeClassBounds / SetDirectionFactor.
void ShowClassBounds(App& a, const ScanState& s);

}  // namespace tsn
