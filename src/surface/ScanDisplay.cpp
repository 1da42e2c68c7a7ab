/*
 * Turns scan results into what the form shows: a map cell per block, position, speed, time left,
 * percentage and a speed graph. ResetScanMap prepares an empty map and graph, then ShowBlock takes
 * the blocks one at a time, in order, because its counters and the map position in
 * ScanDisplayState carry over from block to block. Speeds are kept in graphPoints as well as
 * drawn, so a change of scale can rebuild the whole curve. Changes to the cells, the map layout or
 * the graph segments raise the revision of the grid or graph they touch.
 */
#include "surface/ScanDisplay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "shell/Format.h"

namespace tsn {

namespace {

constexpr int kGraphColumns = 377;  // the last column that takes a point
// More segments than this are folded into a redraw from the stored points,
// so a drive with many bad blocks cannot grow the graph without bound.
constexpr size_t kMaxSegments = 4096;

std::string Fixed1(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

// Sets spinner and curve together, so both show the same scale. A larger scale magnifies: the full
// height is about 997 MB/s divided by it, so 10 gives roughly 100 MB/s.
void SetGfMas(App& a, ScanDisplayState& d, int64_t scale) {
    // The spinner's range; a speed far off the scale must not leave it.
    const int s = static_cast<int>(std::clamp<int64_t>(scale, 1, 400));
    a.fm.GfMasEdit.value = s;
    RedrawSpeedGraph(a, d, s);
}

}  // namespace

// Marks '1' to '6' are the time classes from the worker. Error marks and the jump marks '<' and
// '>' share the default colour and are told apart by their text.
Rgb MapCellColor(char mark) {
    switch (mark) {
        case 0: return 0;
        case '1': return 0xE5E5E5;
        case '2': return 0xC7C7C7;
        case '3': return 0x919191;
        case '4': return 0x00FF00;
        case '5': return 0xFF8000;
        case '6': return 0xFF0000;
        default: return 0x0000FF;
    }
}

// The character '0' is a real error mark and shows its text; only the value 0 means an empty cell.
bool MapCellShowsText(char mark) { return mark != 0 && (mark < '1' || mark > '6'); }

void GrLinesChkClick(App& a) {
    a.fm.Grid.gridLines = a.fm.GrLinesChk.checked;
    ++a.fm.Grid.revision;
}

// The range, block size and direction in s must be set before this runs, as the reservation and
// the menu depend on them. Speed, graphSum, graphCeiling and mapDirection are left as they are.
void ResetScanMap(App& a, ScanDisplayState& d, const ScanState& s) {
    auto& g = a.fm.Grid;
    g.visible = a.fm.DisGridChk.checked;
    g.cells.clear();
    g.cells.shrink_to_fit();
    // One cell per block: reserve what a one-way scan fills, so a long scan
    // does not pay for repeated growth (random scans grow as they go).
    if (s.direction != ScanDirection::Random) {
        // A range of 1000000 sectors in blocks of 256 gives 3906 + 2 = 3908 cells.
        const int64_t blocks = s.rangeLen / std::max<int64_t>(s.blockSizeSet, 1) + 2;
        g.cells.reserve(size_t(std::min<int64_t>(blocks, int64_t(1) << 31)));
    }
    g.rows = 1;
    g.currentRow = 0;
    g.gridLines = false;
    g.hint = "LBA 0-0";
    g.hasMenu = s.direction == ScanDirection::Forward || s.direction == ScanDirection::Reverse;
    g.defaultDrawing = false;
    ++g.revision;
    d.mapCol = 0;
    d.mapRow = 0;
    d.pixelBlocks = 0;
    d.graphX = 0;
    // Must be emptied before SetGfMas below, whose redraw would otherwise bring back the previous
    // curve.
    d.graphPoints.fill(0);
    DrawGraphBackground(a, d);
    SetGfMas(a, d, 10);
}

void FitGridColumns(App& a, ScanDisplayState& d, bool scanRunning) {
    auto& g = a.fm.Grid;
    // A panel 585 wide gives 550 / 11 + 1 = 51 columns; a very narrow one still gets one column,
    // which keeps the divisions below valid.
    g.columns = std::max(1, (a.fm.GridPanelWidth - 35) / 11 + 1);
    // Cells are kept in block order, so the map reflows to the new width.
    const size_t n = g.cells.size();
    // mapRow and mapCol are the place of the next cell, so mapRow * columns + mapCol equals the
    // number of cells. With 120 cells in 51 columns that is row 2, column 18.
    d.mapRow = static_cast<int>(n / size_t(g.columns));
    d.mapCol = static_cast<int>(n % size_t(g.columns));
    g.rows = d.mapRow + 1;
    g.currentRow = d.mapRow;
    // While this is set, GridMouseMove answers "Unknown" instead of working out a range.
    d.mapNonLinear = scanRunning;
    ++g.revision;
}

void GridMouseMove(App& a, ScanDisplayState& d, const ScanState& s, int col, int row) {
    auto& g = a.fm.Grid;
    if (d.mapNonLinear) {
        g.hint = "Unknown";
        return;
    }
    if (col < 0 || row < 0 || col >= g.columns) {
        g.hint = "Out of range";
        return;
    }
    // Cell number in scan order. With 50 columns, row 1 and column 2 give 52; a forward scan from
    // LBA 1000 in blocks of 256 then shows 14312-14567. A reverse map counts down from endLba but
    // still prints the lower LBA first. Random and butterfly maps leave the hint as it was.
    const int64_t k = int64_t(row) * g.columns + col;
    const int64_t b = s.blockSizeSet;
    if (d.mapDirection == ScanDirection::Forward) {
        d.hintFirst = s.startLba + k * b;
        d.hintLast = d.hintFirst + b - 1;
        if (d.hintLast > s.endLba + b) return;
        if (d.hintLast > s.endLba) d.hintLast = s.endLba;
        g.hint = std::to_string(d.hintFirst) + "-" + std::to_string(d.hintLast);
    } else if (d.mapDirection == ScanDirection::Reverse) {
        d.hintFirst = s.endLba - k * b;
        d.hintLast = d.hintFirst - b + 1;
        if (d.hintLast < s.startLba) return;
        g.hint = std::to_string(d.hintLast) + "-" + std::to_string(d.hintFirst);
    }
}

void DrawGraphBackground(App& a, ScanDisplayState& d) {
    a.fm.GF.segments.clear();
    ++a.fm.GF.revision;
    d.lastX = d.lastY = 0;
}

// Continues from the last point in the current pen. A y above the top edge is held at 0, so a
// speed off the scale runs along the top.
void GraphLineTo(App& a, ScanDisplayState& d, int x, int y) {
    y = std::max(y, 0);
    a.fm.GF.segments.push_back({d.lastX, d.lastY, x, y, d.pen});
    ++a.fm.GF.revision;
    d.lastX = x;
    d.lastY = y;
}

// Rebuilds captions, divisor and curve from graphPoints. It leaves lastX and lastY at the last
// stored point, so the next live segment joins on.
void RedrawSpeedGraph(App& a, ScanDisplayState& d, int scale) {
    scale = std::clamp(scale, 1, 400);
    d.graphScale = scale;
    const double step = 140.0 / scale;
    // kB/s per pixel. At scale 10 this is 271, so 54200 kB/s stands 200 pixels high; the stored
    // point 5420 gives the same below, as 5420 * 10 / 271 = 200.
    d.graphDivisor = 2710.0 / scale;
    for (int i = 0; i < 7; ++i) {
        const double v = step * (i + 1);
        std::string text = v < 10 ? Fixed1(v) : std::to_string(static_cast<int64_t>(v));
        if (i == 6) text += " (Mb/s)";
        a.fm.Gl[size_t(i)].caption = text;
    }
    DrawGraphBackground(a, d);
    // Kept and put back at the end, because ShowBlock may rescale just before it draws its own
    // segment with this pen.
    const Rgb pen = d.pen;
    d.pen = kLime;
    for (int i = 0; i < kGraphColumns; ++i) {
        const uint16_t p = d.graphPoints[size_t(i)];
        // Zero means no point was stored, so the curve ends here.
        if (p == 0) break;
        if (p == kGraphErrorPoint) {
            d.pen = kRed;
            GraphLineTo(a, d, i, kGraphBottom);
            d.pen = kLime;
            continue;
        }
        const int y = kGraphBottom - static_cast<int>(std::trunc(p * scale / 271.0));
        if (i == 0) {
            d.lastX = 0;
            d.lastY = std::max(y, 0);
        }
        GraphLineTo(a, d, i, y);
    }
    d.pen = pen;
}

// Draws a red line down to the base at the current column without moving on, so several errors can
// fall on one column. The stored mark outlasts a later speed there, and a redraw shows them as one
// spike.
void MarkGraphError(App& a, ScanDisplayState& d) {
    d.pen = kRed;
    d.graphY = kGraphBottom;
    GraphLineTo(a, d, d.graphX, kGraphBottom);
    // graphX rests at 378 once the graph is full; errors after that are drawn but not stored.
    if (d.graphX <= kGraphColumns) d.graphPoints[size_t(d.graphX)] = kGraphErrorPoint;
    d.pen = kLime;
    if (a.fm.GF.segments.size() > kMaxSegments) RedrawSpeedGraph(a, d, d.graphScale);
}

void GFMouseMove(App& a, const ScanDisplayState& d, int x, int y) {
    const auto& gf = a.fm.GF;
    // The inverse of the graph's scale: at scale 10 the top edge reads 99.5 MB/s.
    const double mbs = 995.0 / d.graphScale * (gf.height - y) / gf.height;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.1f MB/s", mbs);
    a.fm.YCoord.caption = buf;
    const int64_t perMb = std::max<int64_t>(int64_t(a.ctx.sectorsPerMiB) - 6, 1);
    a.fm.XCoord.caption = std::to_string(int64_t(x) * d.lbasPerPixel / perMb) + " MB";
}

void ShowBlock(App& a, ScanDisplayState& d, const ScanState& s, const BlockResult& r) {
    auto& f = a.fm;
    auto& g = f.Grid;

    // Map
    g.cells.push_back(r.cellMark);
    // Steps on to the next free cell, keeping the relation to the cell count that FitGridColumns
    // sets up.
    if (d.mapCol < g.columns - 1) {
        ++d.mapCol;
    } else {
        d.mapCol = 0;
        ++d.mapRow;
        g.rows = d.mapRow + 1;
        g.currentRow = d.mapRow;
    }
    ++g.revision;

    // Position: fast blocks update it only every 12th time.
    switch (r.direction) {
        case ScanDirection::Forward:
        case ScanDirection::Reverse:
            if (r.fast) {
                if (++d.fastCount > 11) {
                    d.fastCount = 0;
                    f.LbaOut.text = std::to_string(r.lba);
                }
            } else {
                f.LbaOut.text = std::to_string(r.lba);
            }
            break;
        case ScanDirection::Random: f.LbaOut.text = std::to_string(r.lba); break;
        case ScanDirection::Butterfly:
            f.LbaOut.text = std::to_string(r.fwdLba + r.sectors);
            f.LbaOut1.text = std::to_string(r.backLba + r.sectors - 1);
            break;
    }

    // Speed and remaining time, every speedBlocks + 1 blocks.
    if (++d.speedCount > d.speedBlocks) {
        d.speedCount = 0;
        d.speedValid = true;
        const uint64_t now = r.tsc;
        d.lastInterval = now - d.lastSpeedTsc;
        // An interval under a millisecond counts as one: no division by zero.
        const uint64_t ms =
            std::max<uint64_t>(d.lastInterval / std::max<uint32_t>(a.ctx.ticksPerMs, 1), 1);
        // Bytes per millisecond equal kB/s. With 512-byte sectors, 250 blocks in 500 ms and 256
        // sectors a block: (128000 / 500 + 1) * 256 = 65792. The added 1 keeps the speed above
        // zero on slow drives.
        const uint64_t speed =
            (uint64_t(a.ctx.sectorSize) * uint64_t(d.speedBlocks) / ms + 1) * r.sectors;
        d.speed = static_cast<uint32_t>(std::min<uint64_t>(speed, UINT32_MAX));
        // Faster scans refresh less often per block: 65792 kB/s gives 32, an update every 33
        // blocks.
        d.mbRefresh = int((d.speed >> 11) & 255);
        if (r.direction != ScanDirection::Butterfly) f.LbaOut1.text = "0";
        f.SpeedLed.caption = " " + std::to_string(d.speed);
        f.SpeedLed.color = kLime;
        int64_t left = 0;
        switch (r.direction) {
            case ScanDirection::Forward:
                // Seconds left, at two 512-byte sectors per kB; the 1 rules out a zero divisor.
                // The butterfly case leaves out the 2, since each front gets half the speed.
                left = (s.endLba - r.lba) / (2 * int64_t(d.speed) + 1);
                break;
            case ScanDirection::Reverse:
                left = (r.lba - s.startLba) / (2 * int64_t(d.speed) + 1);
                break;
            case ScanDirection::Random: left = 0; break;
            case ScanDirection::Butterfly:
                left = (s.midLba - r.fwdLba) / (int64_t(d.speed) + 1);
                break;
        }
        f.ScTimeLed.caption = FormatHms(static_cast<int>(std::clamp<int64_t>(left, 0, INT32_MAX)));
        d.lastSpeedTsc = now;
    }

    // Megabytes and percentage, every mbRefresh + 1 blocks.
    if (++d.mbCount > d.mbRefresh) {
        d.mbCount = 0;
        const int64_t perMb = std::max<int64_t>(a.ctx.sectorsPerMiB, 1);
        // Shares and megabytes count over the scanned range, not from LBA 0;
        // a one-sector range is done when it starts.
        const int64_t from = r.lba - s.startLba;
        const double span = s.endLba > s.startLba ? double(s.endLba - s.startLba) : 1.0;
        switch (r.direction) {
            case ScanDirection::Forward:
                f.ScanMbLed.caption = " " + std::to_string(from / perMb);
                f.ScanPercentLed.caption = " " + Fixed1(100.0 * double(from) / span);
                break;
            case ScanDirection::Reverse:
                f.ScanMbLed.caption = " " + std::to_string((s.endLba - r.lba) / perMb);
                f.ScanPercentLed.caption = " " + Fixed1(100.0 - 100.0 * double(from) / span);
                break;
            case ScanDirection::Random:
                d.clockSample = std::chrono::system_clock::now();
                f.ScanMbLed.caption = " " + std::to_string(r.lba / perMb);
                f.ScanPercentLed.caption = " n/a";
                f.TrackBar.position =
                    static_cast<int>(20 * from / (s.endLba - s.startLba + 1));
                break;
            case ScanDirection::Butterfly: {
                // Both fronts have come as far in as the front one.
                const int64_t fromFront = r.fwdLba - s.startLba;
                // The back front has covered as much again, so half the sectors make a megabyte:
                // with 2048 per MiB, 10240 sectors in from the front show as 10.
                f.ScanMbLed.caption =
                    " " + std::to_string(fromFront / std::max<int64_t>(perMb >> 1, 1));
                const double half = s.midLba > s.startLba ? double(s.midLba - s.startLba) : 1.0;
                f.ScanPercentLed.caption =
                    " " + Fixed1(std::min(100.0, 100.0 * double(fromFront) / half));
                break;
            }
        }
    }

    // Graph: about one point per pixel column over the whole range. A range
    // narrower than the graph gets one point per block.
    if (++d.pixelBlocks >= std::max<int64_t>(d.blocksPerPixel, 1)) {
        d.pixelBlocks = 0;
        if (d.speed > 0) {
            if (d.graphX < 3) d.graphSum += d.speed;
            // Happens once, after three columns: their mean sets the first scale. 675000 puts that
            // speed about 249 of the 368 pixels high, leaving room for faster blocks.
            if (d.graphX == 3) {
                f.AdjScaleLabel.caption = a.id.model;
                d.graphSum /= 3;
                SetGfMas(a, d, 675000 / std::max<uint32_t>(d.graphSum, 1));
                d.graphCeiling = d.graphSum + d.graphSum / 4;
            }
        }
        // Rescales when the speed passes the ceiling: 150000 kB/s gives scale 4 and a new ceiling
        // of 187500. This has to come before graphY, because it changes graphDivisor.
        if (d.speed > d.graphCeiling) {
            d.graphCeiling = d.speed + d.speed / 4;
            SetGfMas(a, d, 675000 / d.speed);
        }
        d.graphY = static_cast<int>(std::trunc(kGraphBottom - d.speed / d.graphDivisor));
        // Until a first speed is measured nothing is drawn and the column does not advance.
        if (d.speedValid) {
            // The curve starts at its own first point, not with a line from the top left corner.
            if (d.graphX == 0) {
                d.lastX = 0;
                d.lastY = std::max(d.graphY, 0);
            }
            GraphLineTo(a, d, d.graphX, d.graphY);
            if (d.graphX <= kGraphColumns) {
                auto& p = d.graphPoints[size_t(d.graphX)];
                // kGraphErrorPoint marks an error; a faster speed stays below it.
                if (p != kGraphErrorPoint)
                    p = static_cast<uint16_t>(std::min<uint32_t>(d.speed / 10, 0xFFFE));
                ++d.graphX;
            }
        }
        d.pen = kLime;
    }
}

void ShowScanEnd(App& a) {
    a.fm.ScanPercentLed.caption = " 100";
    a.fm.Grid.enabled = true;
}

// Class c goes to label c - 1. The worker raises these counters before it posts the block, so they
// can be ahead of the map.
void ShowCounters(App& a, const ScanState& s) {
    for (size_t c = 1; c <= 6; ++c) a.fm.TimLab[c - 1].caption = std::to_string(s.classCount[c].load());
    a.fm.ErLab.caption = std::to_string(s.errorCount.load());
}

void ShowClassBounds(App& a, const ScanState& s) {
    // With a time factor of 10 the bounds are held in tenths of a millisecond: 50, 200, 500 and
    // 2000 are shown as 5, 20, 50 and 200.
    const int div = s.timeFactor == 10 ? 10 : 1;
    Label* labels[] = {&a.fm.scTim5, &a.fm.scTim20, &a.fm.scTim50, &a.fm.scTim200};
    for (size_t i = 0; i < 4; ++i) labels[i]->caption = std::to_string(s.classBounds[i + 1] / div);
    a.fm.scTim600.caption = s.directionFactor == 2 ? "1.2s" : "600";
}

}  // namespace tsn
