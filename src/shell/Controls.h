#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Plain state of the window controls. Program logic reads and writes these;
// the Qt layer mirrors them onto widgets and tests assert on them.
namespace tsn {

using Rgb = uint32_t;  // 0xRRGGBB
constexpr Rgb kBlack = 0x000000, kWhite = 0xFFFFFF, kRed = 0xFF0000, kBlue = 0x0000FF,
              kLime = 0x00FF00, kGray = 0x808080, kGreen = 0x008000, kMaroon = 0x800000,
              kNavy = 0x000080, kYellow = 0xFFFF00, kSilver = 0xC0C0C0;

struct Control {
    bool enabled = true;
    bool visible = true;
    std::string hint;
};

inline Control Disabled() {
    Control c;
    c.enabled = false;
    return c;
}

struct CheckBox : Control {
    std::string caption;
    bool checked = false;
};

struct Button : Control {
    std::string caption;
    Rgb fontColor = kBlack;
};

struct Edit : Control {
    std::string text;
    Rgb color = kWhite;  // background
    Rgb fontColor = kBlack;
};

struct Label : Control {
    std::string caption;
    Rgb color = kBlack;
};

struct TrackBar : Control {
    int min = 0;
    int max = 10;
    int position = 0;
};

struct ComboBox : Control {
    std::vector<std::string> items;
    int itemIndex = -1;
    std::string text;
    std::vector<bool> itemEnabled{};  // empty: every item can be chosen
    std::vector<std::string> itemHints{};  // per item; empty: none
    bool itemOn(size_t i) const { return i >= itemEnabled.size() || itemEnabled[i]; }
    void setItemEnabled(size_t i, bool on) {
        if (itemEnabled.size() < items.size()) itemEnabled.resize(items.size(), true);
        if (i < itemEnabled.size()) itemEnabled[i] = on;
    }
};

struct RadioGroup : Control {
    std::string caption;
    std::vector<std::string> items;
    int itemIndex = -1;
    std::vector<bool> itemEnabled;  // empty: every item follows `enabled`
    std::vector<std::string> itemHints{};  // per item; empty: none
    Rgb highlight = kNavy;  // the colour of the chosen item
    bool itemOn(size_t i) const { return i >= itemEnabled.size() || itemEnabled[i]; }
    void setItemEnabled(size_t i, bool on) {
        if (itemEnabled.size() < items.size()) itemEnabled.resize(items.size(), true);
        if (i < itemEnabled.size()) itemEnabled[i] = on;
    }
};

struct Shape : Control {
    Rgb color = kGray;
};

struct Panel : Control {
    std::string caption;
    Rgb color = kSilver;
};

struct SpinEdit : Control {
    int value = 0;
    int min = 0;
    int max = 0;
};

struct Timer {
    bool enabled = false;
    int intervalMs = 0;
};

// A progress meter (a bar of `max` steps).
struct Meter : Control {
    int min = 0;
    int max = 10;
    int position = 0;
};

// A report-style list of rows of sub-item texts.
struct ListRow {
    std::vector<std::string> cells;
    bool selected = false;
};

struct ListView : Control {
    std::vector<ListRow> rows;
    int selected = -1;
    uint64_t revision = 0;
};

struct ListColumn {
    std::string caption;
    int width = 0;  // 0: hidden
    int minWidth = 0;
    int maxWidth = 0;  // 0: no limit
    bool autoSize = false;
};

// A report list with captioned columns and the colour of each cell, per row
// (an empty row of colours: the list's own text colour).
struct ReportList : ListView {
    std::vector<ListColumn> columns;
    std::vector<std::vector<Rgb>> cellColors;
    Rgb background = kWhite;
    Rgb textColor = kBlack;
};

// A spin edit over sector numbers, which outgrow int.
// An LBA entry: a number, or a size or share of the drive ("100 Mb", "17%").
struct LbaSpinEdit : Control {
    std::string text;
    int64_t max = 0;
};

struct MenuItem {
    std::string caption;
    bool enabled = true;
};

struct PopupMenu {
    std::vector<MenuItem> items;
};

// An image that shows one of the program's bitmaps by resource name.
struct Image : Control {
    std::string bitmap;
};

// A time picker of hours and minutes ("H:mm").
struct TimeEdit : Control {
    int minutes = 0;
};

// The block map: one cell per block, filled row by row. Cells hold the
// block's one-character mark (0: empty); the view paints only what it shows.
struct BlockMap : Control {
    std::vector<char> cells;  // row-major, `columns` per row
    int columns = 32;
    int rows = 1;
    int currentRow = 0;       // kept in view
    bool defaultDrawing = false;
    bool gridLines = false;
    bool hasMenu = true;      // the pop-up menu is offered
    uint64_t revision = 0;    // bumped on every change
    char cell(int col, int row) const {
        const size_t k = size_t(row) * size_t(columns) + size_t(col);
        return col >= 0 && row >= 0 && col < columns && k < cells.size() ? cells[k] : 0;
    }
};

// One line of the speed graph.
struct GraphSegment {
    int x0, y0, x1, y1;
    Rgb color;
};

// The speed graph image: a black background with a dotted grid, and the
// lines drawn on it since the background was last drawn.
struct SpeedGraph : Control {
    int width = 377;
    int height = 373;
    std::vector<GraphSegment> segments;
    uint64_t revision = 0;
};

// A histogram over bins of growing width: bin i counts the samples from
// edges[i] up to edges[i + 1] (microseconds), and a line sums them up.
struct Histogram : Control {
    std::vector<uint32_t> counts;
    std::vector<uint64_t> edges;  // counts.size() + 1 of them
    std::string summary;
    uint64_t revision = 0;
};

}  // namespace tsn
