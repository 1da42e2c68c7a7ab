/*
 * Drives the hex view with synthetic key and mouse events, reads back its bytes, caret, selection,
 * clipboard text and painted pixels, and then checks the DOS code page conversions without a
 * widget. The view tests start from a ramp in which an offset tells the value of its byte, so
 * expected numbers can be worked out from the offset alone. Keys go through a small script player
 * that sends events straight to the widget. Table-driven tests run their cases on one view, so
 * each case sets the state it depends on before it plays its keys.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <map>
#include <memory>
#include <vector>

#include "shell/OemCodePage.h"
#include "ui/HexView.h"
#include "ui/UiSupport.h"

namespace tsn::ui {
namespace {

using Column = HexView::Column;

// Bytes 0, 1, 2, ... so that an offset names its byte.
QByteArray Ramp(int size = HexView::kDefaultSize) {
    // The value wraps after 255, so each value occurs twice in a 512-byte sector: offset 44 and
    // offset 300 both hold 0x2C.
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i) b[i] = char(i & 0xFF);
    return b;
}

// Builds the key events by hand so that characters without a key code of their own, such as a
// box-drawing corner, can be typed as well. sendEvent delivers at once, so the view has handled
// the whole text when this returns.
void SendText(QWidget* w, const QString& text) {
    for (QChar ch : text) {
        // For ASCII letters and digits Qt's key code equals the upper-case character: 'a' becomes
        // 0x41, which is Qt::Key_A. Other characters get Key_unknown and reach the view only
        // through the event's text.
        const int key = ch.isLetterOrNumber() && ch.unicode() < 0x80 ? ch.toUpper().unicode() : int(Qt::Key_unknown);
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(ch));
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(w, &press);
        QApplication::sendEvent(w, &release);
    }
}

// Plays a script of space-separated keys: "<Right>", "<S-Down>", "<C-End>",
// "<CS-End>" name keys; anything else is typed as text.
void Play(QWidget* w, const QString& script) {
    static const std::map<QString, Qt::Key> kKeys = {
        {"Right", Qt::Key_Right}, {"Left", Qt::Key_Left},         {"Up", Qt::Key_Up},
        {"Down", Qt::Key_Down},   {"Home", Qt::Key_Home},         {"End", Qt::Key_End},
        {"PgUp", Qt::Key_PageUp}, {"PgDn", Qt::Key_PageDown},     {"Tab", Qt::Key_Tab},
        {"Del", Qt::Key_Delete},  {"Backspace", Qt::Key_Backspace}, {"Ins", Qt::Key_Insert},
        {"Enter", Qt::Key_Return},
    };
    // Spaces only separate tokens, so a script cannot type a space: "g z" types g and then z.
    for (const QString& token : script.split(' ', Qt::SkipEmptyParts)) {
        if (!(token.startsWith('<') && token.endsWith('>'))) {
            SendText(w, token);
            continue;
        }
        QString name = token.mid(1, token.size() - 2);
        Qt::KeyboardModifiers mods;
        // "CS-End" splits into the prefix "CS", which sets both Control and Shift, and the name
        // "End". A name without a dash is used whole, with no modifiers.
        if (const qsizetype dash = name.indexOf('-'); dash > 0) {
            const QString prefix = name.left(dash);
            if (prefix.contains('S')) mods |= Qt::ShiftModifier;
            if (prefix.contains('C')) mods |= Qt::ControlModifier;
            name = name.mid(dash + 1);
        }
        const auto it = kKeys.find(name);
        // A fatal assertion leaves only this function. A misspelt key therefore drops the rest of
        // the script and fails the test, while the caller still runs its remaining checks.
        ASSERT_NE(it, kKeys.end()) << name.toStdString();
        QTest::keyClick(w, it->second, mods);
    }
}

// Gives each test a shown view of its preferred size with the ramp loaded. The size matters to the
// scrolling and paging tests, which need some rows of the sector to be out of sight.
class HexViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        view.resize(view.sizeHint());
        view.show();  // lays out the viewport
        view.setData(Ramp());
    }
    // Returns a point in viewport coordinates, so mouse events must go to view.viewport() and not
    // to the view. A byte scrolled out of sight has an empty rectangle, which is reported here
    // because a click at its centre would hit something else.
    QPoint centre(int offset, Column c) {
        const QRect r = view.byteRect(offset, c);
        EXPECT_FALSE(r.isEmpty()) << offset;
        return r.center();
    }
    // Members are built in the order they are declared, and a QWidget cannot be constructed
    // without a QApplication. Moving this line below the view would break every test of the
    // fixture.
    QApplication& app = TestQApp();  // before the view
    HexView view;
};

// Uses a view of its own, because the fixture's has already been given the ramp.
TEST_F(HexViewTest, StartsAsOneZeroedSectorWithTheCaretOnTheFirstHexDigit) {
    HexView fresh;
    EXPECT_EQ(fresh.data(), QByteArray(512, '\0'));
    EXPECT_EQ(fresh.caretPosition(), 0);
    EXPECT_EQ(fresh.caretNibble(), 0);
    EXPECT_EQ(fresh.caretColumn(), Column::Hex);
    EXPECT_FALSE(fresh.isModified());
}

// One script and its outcome. The nibble is 0 when the caret is on the high digit of a byte and 1
// when it is on the low one.
struct EditCase {
    const char* name;
    int caret;
    Column column;
    QString keys;
    std::vector<std::pair<int, int>> bytes;  // offset, value afterwards
    int caretAfter;
    int nibbleAfter;
};

TEST_F(HexViewTest, KeysOverwriteBytesAndMoveTheCaret) {
    // At offset 511 the typed "123" turns 0xFF into 0x1F, then 0x12; the caret has nowhere to go
    // and stays on the low digit, so the 3 gives 0x13. In "7 <Right> 8" byte 4 goes from 0x04 to
    // 0x74, and the move skips its low digit, so the 8 lands in the high digit of byte 5 and makes
    // 0x85.
    const EditCase cases[] = {
        {"two digits fill a byte and move on", 0, Column::Hex, "4d", {{0, 0x4D}, {1, 0x01}}, 1, 0},
        {"the high digit keeps the low nibble", 15, Column::Hex, "a", {{15, 0xAF}}, 15, 1},
        {"upper-case digits", 2, Column::Hex, "FE", {{2, 0xFE}}, 3, 0},
        {"a run of digits fills bytes in turn", 16, Column::Hex, "55aa00", {{16, 0x55}, {17, 0xAA}, {18, 0x00}}, 19, 0},
        {"the last byte keeps the caret on its low digit", 511, Column::Hex, "123",
         {{511, 0x13}, {510, 0xFE}}, 511, 1},
        {"letters that are not digits change nothing", 3, Column::Hex, "g z", {{3, 0x03}}, 3, 0},
        {"a move starts the next byte at its high digit", 4, Column::Hex, "7 <Right> 8",
         {{4, 0x74}, {5, 0x85}}, 5, 1},
        {"Tab moves to the characters", 32, Column::Hex, "<Tab> AB", {{32, 0x41}, {33, 0x42}}, 34, 0},
        {"Tab again moves back to the digits", 32, Column::Hex, "<Tab> <Tab> 9", {{32, 0x90}}, 32, 1},
        {"characters are written in the DOS code page", 40, Column::Text, QString::fromUtf8("ß Ç ░ ╔"),
         {{40, 0xE1}, {41, 0x80}, {42, 0xB0}, {43, 0xC9}}, 44, 0},
        {"a character the code page lacks changes nothing", 40, Column::Text, QString::fromUtf8("€ ✓"),
         {{40, 40}}, 40, 0},
        {"the last character keeps the caret", 511, Column::Text, "xy", {{511, 'y'}}, 511, 0},
        {"digits in the character column are characters", 50, Column::Text, "7", {{50, '7'}}, 51, 0},
        {"Delete, Backspace, Insert and Enter change nothing", 60, Column::Hex, "<Del> <Backspace> <Ins> <Enter>",
         {{60, 60}, {61, 61}}, 60, 0},
        {"Delete changes nothing in the character column", 60, Column::Text, "<Del> <Backspace>",
         {{60, 60}}, 60, 0},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Loading the ramp again undoes the previous case's edits and puts the caret back on a
        // high digit. It does not move the caret to the start, so position and column are set as
        // well.
        view.setData(Ramp());
        view.setCaretColumn(c.column);
        view.setCaretPosition(c.caret);
        Play(&view, c.keys);
        // The editor only overwrites: no key, Delete and Insert included, may change the length of
        // the sector.
        EXPECT_EQ(view.size(), 512);
        for (auto [offset, value] : c.bytes) EXPECT_EQ(view.byteAt(offset), value) << "offset " << offset;
        EXPECT_EQ(view.caretPosition(), c.caretAfter);
        EXPECT_EQ(view.caretNibble(), c.nibbleAfter);
    }
}

// One navigation script with the offset at which the caret must end.
struct MoveCase {
    const char* name;
    int caret;
    QString keys;
    int caretAfter;
};

TEST_F(HexViewTest, NavigationStaysInsideTheSector) {
    const int page = view.visibleRows() * 16;
    // The paging cases rely on these bounds: 5 + page must still lie in the sector, while 490 +
    // page must run past its end.
    ASSERT_GT(page, 16);
    ASSERT_LT(page, 512);
    // Vertical moves keep the column even when they are cut short. From 490, which is column 10, a
    // page down stops on the last row at 496 + 10 = 506; from 20, column 4, a page up stops at 4.
    const MoveCase cases[] = {
        {"right", 5, "<Right>", 6},
        {"right off the end", 511, "<Right> <Right>", 511},
        {"left off the start", 0, "<Left>", 0},
        {"right wraps to the next row", 15, "<Right>", 16},
        {"down a row", 5, "<Down>", 21},
        {"down from the last row", 500, "<Down>", 500},
        {"up from the first row", 7, "<Up>", 7},
        {"home and end of a row", 37, "<Home>", 32},
        {"end of a row", 37, "<End>", 47},
        {"start of the sector", 300, "<C-Home>", 0},
        {"end of the sector", 3, "<C-End>", 511},
        {"a page down keeps the column", 5, "<PgDn>", 5 + page},
        {"a page down past the end stops on the last row", 490, "<PgDn>", 506},
        {"a page up past the start stops on the first row", 20, "<PgUp>", 4},
    };
    // The data is not reloaded between cases, so a move that wrote anything would also show in the
    // cases after it.
    for (const MoveCase& c : cases) {
        SCOPED_TRACE(c.name);
        view.setCaretPosition(c.caret);
        Play(&view, c.keys);
        EXPECT_EQ(view.caretPosition(), c.caretAfter);
        EXPECT_FALSE(view.hasSelection());
        EXPECT_EQ(view.size(), 512);
        EXPECT_FALSE(view.isModified());
    }
}

TEST_F(HexViewTest, TheCaretRowIsScrolledIntoView) {
    view.setCaretPosition(0);
    Play(&view, "<C-End>");
    // Half of the rows fit, so the first and the last byte are never visible together. An empty
    // rectangle is the sign that a row is scrolled out.
    EXPECT_FALSE(view.byteRect(511, Column::Hex).isEmpty());
    EXPECT_TRUE(view.byteRect(0, Column::Hex).isEmpty());
    Play(&view, "<C-Home>");
    EXPECT_FALSE(view.byteRect(0, Column::Hex).isEmpty());
}

// One selecting script, the range it must leave and the text that Ctrl+C must then give.
struct SelectCase {
    const char* name;
    int caret;
    QString keys;
    int start, length;
    QString hex;
};

TEST_F(HexViewTest, ShiftMovesSelectAndCopyTakesTheSelection) {
    // The selection includes both the byte it began on and the byte under the caret, so three
    // steps right from 2 cover 2 to 5, four bytes. In the case that crosses the anchor the caret
    // goes 9, 10, 9, 8 and leaves 8 to 9 selected.
    const SelectCase cases[] = {
        {"shift right", 2, "<S-Right> <S-Right> <S-Right>", 2, 4, "02 03 04 05"},
        {"shift left", 9, "<S-Left> <S-Left>", 7, 3, "07 08 09"},
        {"back over the anchor", 9, "<S-Right> <S-Left> <S-Left>", 8, 2, "08 09"},
        {"a row breaks the hex into lines", 0, "<S-Down>", 0, 17,
         "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n10"},
        {"to the end of the sector", 508, "<CS-End>", 508, 4, "FC FD FE FF"},
        {"a plain move ends the selection", 4, "<S-Right> <Right>", 6, 0, ""},
    };
    for (const SelectCase& c : cases) {
        SCOPED_TRACE(c.name);
        view.setCaretPosition(c.caret);
        Play(&view, c.keys);
        EXPECT_EQ(view.selectionLength(), c.length);
        // Without a selection a copy takes the whole sector, so the copy check would not fit this
        // case.
        if (c.length == 0) continue;
        EXPECT_EQ(view.selectionStart(), c.start);
        // Emptied first, so that text left by an earlier case cannot pass for a fresh copy.
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), c.hex);
    }
}

TEST_F(HexViewTest, CopyAsTextUsesTheCharacterColumn) {
    QByteArray b(512, '\0');
    // 3 + 8 + 8 = 19 bytes, which makes the hex copy break after 16 and leave three for a second
    // line. The control bytes 0D, 0A and 7F come out as dots in the text copy, so it keeps one
    // character for each byte.
    const QByteArray boot = QByteArray::fromHex("EB5890") + "MSDOS5.0" + QByteArray::fromHex("0D0AC9CDBBB0E17F");
    b.replace(0, boot.size(), boot);
    view.setData(b);
    view.setSelection(0, boot.size());
    view.copyText();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8("\u03B4X\u00C9MSDOS5.0..╔═╗░ß."));
    view.copyHex();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "EB 58 90 4D 53 44 4F 53 35 2E 30 0D 0A C9 CD BB\nB0 E1 7F");
}

TEST_F(HexViewTest, WithNothingSelectedCopyTakesTheWholeSector) {
    view.copyHex();
    const QStringList lines = QGuiApplication::clipboard()->text().split('\n');
    ASSERT_EQ(lines.size(), 32);
    EXPECT_EQ(lines.front(), "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F");
    EXPECT_EQ(lines.back(), "F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF");
    view.copyText();
    // Exactly 512 characters means that the text copy, unlike the hex copy, has no line breaks.
    EXPECT_EQ(QGuiApplication::clipboard()->text().size(), 512);
}

TEST_F(HexViewTest, TheContextMenuCopiesAsHexOrText) {
    view.setSelection(0x41, 3);
    // Created without a parent, so the test owns the menu and has to delete it.
    std::unique_ptr<QMenu> menu(view.createContextMenu(nullptr));
    std::map<QString, QAction*> actions;
    for (QAction* a : menu->actions())
        if (!a->isSeparator()) actions[a->text()] = a;
    ASSERT_TRUE(actions.count("Copy as hex"));
    ASSERT_TRUE(actions.count("Copy as text"));
    actions["Copy as text"]->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "ABC");
    actions["Copy as hex"]->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "41 42 43");
}

TEST_F(HexViewTest, TypingOverASelectionWritesOneByteAtTheCaret) {
    // Selects 10 to 14 and leaves the caret on 14. The two digits then turn 0x0E into 0xFE and
    // 0xFF, and the rest of the selection is neither cleared nor filled.
    view.setSelection(10, 5);
    Play(&view, "ff");
    EXPECT_FALSE(view.hasSelection());
    EXPECT_EQ(view.byteAt(14), 0xFF);
    for (int i : {10, 11, 12, 13, 15}) EXPECT_FALSE(view.changed(i)) << i;
}

TEST_F(HexViewTest, ChangedMarksFollowTheBytesSinceSetData) {
    QSignalSpy spy(&view, &HexView::byteChanged);
    view.setCaretPosition(7);
    Play(&view, "07");  // the same value: nothing changes
    EXPECT_EQ(spy.count(), 0);
    EXPECT_FALSE(view.isModified());

    view.setCaretPosition(7);
    // The first digit makes 0x07 into 0xA7 and the second makes it 0xA5, hence two signals, the
    // last of which carries the finished value.
    Play(&view, "a5");
    EXPECT_TRUE(view.changed(7));
    EXPECT_FALSE(view.changed(6));
    EXPECT_FALSE(view.changed(8));
    EXPECT_TRUE(view.isModified());
    ASSERT_EQ(spy.count(), 2);  // one per nibble
    EXPECT_EQ(spy.last().at(0).toInt(), 7);
    EXPECT_EQ(spy.last().at(1).toInt(), 0xA5);
    EXPECT_EQ(view.data()[7], char(0xA5));

    // Typing the first value back clears the mark.
    view.setCaretPosition(7);
    Play(&view, "07");
    EXPECT_FALSE(view.changed(7));
    EXPECT_FALSE(view.isModified());

    // Typing "07" moved the caret on to byte 8, so one step left returns to byte 7.
    Play(&view, "<Left> ee");
    EXPECT_TRUE(view.isModified());
    // Handing the view its own bytes makes them the new baseline: the edited 0xEE stays but no
    // longer counts as changed.
    view.setData(view.data());
    EXPECT_FALSE(view.isModified());
    EXPECT_FALSE(view.changed(7));
    EXPECT_EQ(view.byteAt(7), 0xEE);
}

TEST_F(HexViewTest, ReadOnlyMovesAndCopiesButNeverWrites) {
    view.setReadOnly(true);
    view.setCaretPosition(3);
    // Refused characters do not move the caret either. It is still on 3 when Shift+Right takes it
    // to 4, which selects two bytes.
    Play(&view, "ab <Tab> xy <S-Right>");
    EXPECT_EQ(view.data(), Ramp());
    EXPECT_EQ(view.caretPosition(), 4);
    EXPECT_EQ(view.selectionLength(), 2);
}

TEST_F(HexViewTest, SetDataKeepsTheCaretWhereTheNewDataReachesIt) {
    view.setCaretPosition(300);
    // One digit leaves the caret on the low nibble and the data modified, so the reload has both
    // to reset.
    Play(&view, "a");
    view.setData(Ramp());
    EXPECT_EQ(view.caretPosition(), 300);
    EXPECT_EQ(view.caretNibble(), 0);
    EXPECT_FALSE(view.isModified());
    // Offset 300 does not exist in 64 bytes, so the caret falls back to the last one, 63.
    view.setData(QByteArray(64, 'x'));
    EXPECT_EQ(view.size(), 64);
    EXPECT_EQ(view.caretPosition(), 63);
    Play(&view, "<Down> <PgDn> <C-End> <Right>");
    EXPECT_EQ(view.caretPosition(), 63);

    const std::vector<uint8_t> bytes = {1, 2, 3};
    view.setData(std::span<const uint8_t>(bytes));
    EXPECT_EQ(view.data(), QByteArray::fromHex("010203"));

    // An empty view ignores keys and copies nothing.
    view.setData(QByteArray());
    Play(&view, "12 <Right> <Tab> a");
    EXPECT_EQ(view.size(), 0);
    view.copyHex();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "");
}

TEST_F(HexViewTest, MousePlacesTheCaretAndDragSelects) {
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, centre(37, Column::Hex));
    EXPECT_EQ(view.caretPosition(), 37);
    EXPECT_EQ(view.caretColumn(), Column::Hex);

    // The right digit of a cell puts the caret on the low nibble.
    const QRect r = view.byteRect(40, Column::Hex);
    // Half the cell plus a sixth is two thirds of its width, which lies on the right digit. Typing
    // c there turns 0x28 into 0x2C.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(r.center().x() + r.width() / 6, r.center().y()));
    EXPECT_EQ(view.caretPosition(), 40);
    EXPECT_EQ(view.caretNibble(), 1);
    Play(&view, "c");
    EXPECT_EQ(view.byteAt(40), 0x2C);

    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, centre(50, Column::Text));
    EXPECT_EQ(view.caretPosition(), 50);
    EXPECT_EQ(view.caretColumn(), Column::Text);

    // Clicks outside the bytes (the offsets, the header) leave the caret.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(2, r.center().y()));
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(r.center().x(), 2));
    EXPECT_EQ(view.caretPosition(), 50);

    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, centre(20, Column::Hex));
    QTest::mouseMove(view.viewport(), centre(40, Column::Hex));
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, centre(40, Column::Hex));
    EXPECT_EQ(view.selectionStart(), 20);
    EXPECT_EQ(view.selectionLength(), 21);

    // Shift keeps the anchor of the drag at 20 and moves only the other end, so the range flips to
    // 10 to 20, eleven bytes.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::ShiftModifier, centre(10, Column::Hex));
    EXPECT_EQ(view.selectionStart(), 10);
    EXPECT_EQ(view.selectionLength(), 11);

    // A click without moving is not a selection.
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, centre(5, Column::Text));
    QTest::mouseMove(view.viewport(), centre(5, Column::Text) + QPoint(1, 0));
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, centre(5, Column::Text));
    EXPECT_FALSE(view.hasSelection());
    EXPECT_EQ(view.caretPosition(), 5);
}

TEST_F(HexViewTest, DraggingBelowTheRowsScrollsOnToTheEnd) {
    const QPoint press = centre(5, Column::Hex);
    const QPoint below(press.x(), view.viewport()->height() + 10);
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, press);
    QTest::mouseMove(view.viewport(), below);
    // No further mouse moves are sent, so the view has to keep scrolling by itself while the
    // button is held. The loop gives it about two seconds to reach the last row, which starts at
    // 31 * 16 = 496.
    for (int i = 0; i < 100 && view.caretPosition() < 496; ++i) QTest::qWait(20);
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, below);
    EXPECT_EQ(view.selectionStart(), 5);
    EXPECT_EQ(view.caretPosition(), 501);  // the last row, the column of the press
    EXPECT_EQ(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum());
    // Released, it scrolls no further.
    view.verticalScrollBar()->setValue(0);
    // Long enough for a scroll timer that was still running to move the bar away from 0.
    QTest::qWait(120);
    EXPECT_EQ(view.verticalScrollBar()->value(), 0);
}

TEST_F(HexViewTest, DoubleClickIsSignalled) {
    QSignalSpy spy(&view, &HexView::doubleClicked);
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, centre(3, Column::Hex));
    EXPECT_EQ(spy.count(), 1);
    EXPECT_FALSE(view.isModified());
}

TEST_F(HexViewTest, PaintShowsChangedBytesDarkRedOnLightYellow) {
    view.setCaretPosition(100);
    Play(&view, "<Tab> Z");  // byte 100, from the character column
    view.setCaretColumn(Column::Hex);
    // Moves the caret off byte 100, so that its marking cannot cover the colours under test. Both
    // rows are within the sixteen that are visible.
    view.setCaretPosition(200);
    const QImage img = view.viewport()->grab().toImage();
    for (Column c : {Column::Hex, Column::Text}) {
        const QRect changed = view.byteRect(100, c);
        const QRect plain = view.byteRect(101, c);
        ASSERT_FALSE(changed.isEmpty());
        // A pixel just inside the corner shows the background, clear of the glyph.
        EXPECT_EQ(img.pixelColor(changed.topLeft() + QPoint(1, 1)), HexView::changedBackground());
        EXPECT_EQ(img.pixelColor(plain.topLeft() + QPoint(1, 1)), QColor(Qt::white));
        // Some of the glyph is drawn in the changed colour.
        bool darkRed = false;
        for (int y = changed.top(); y <= changed.bottom(); ++y)
            for (int x = changed.left(); x <= changed.right(); ++x)
                darkRed |= img.pixelColor(x, y) == HexView::changedForeground();
        EXPECT_TRUE(darkRed);
    }
}

TEST_F(HexViewTest, ItsSizeShowsHalfTheSectorAndScrollsToTheRest) {
    const QSize hint = view.sizeHint();
    view.resize(hint);
    EXPECT_EQ(view.visibleRows(), 16);
    const QRect lastHex = view.byteRect(15, Column::Hex);
    const QRect lastText = view.byteRect(15, Column::Text);
    EXPECT_LE(lastText.right(), view.viewport()->width());
    EXPECT_LT(lastHex.right(), lastText.left());
    EXPECT_GT(hint.height(), view.minimumSizeHint().height());
    // 33 row heights would be the sector's 32 rows and one more, so the preferred height has to
    // stay below that of the full sector.
    EXPECT_LT(hint.height(), 33 * lastHex.height());
}

// ---- the DOS code page ----------------------------------------------------------

TEST(OemCodePage, KnownPoints) {
    const std::pair<uint8_t, char32_t> points[] = {
        {0x41, U'A'},     {0x80, U'Ç'}, {0x9E, U'₧'}, {0xB0, U'░'}, {0xC9, U'╔'},
        {0xDB, U'█'},     {0xE1, U'ß'}, {0xE6, U'µ'}, {0xFE, U'■'}, {0xFF, 0x00A0},
        {0x7E, U'~'},     {0x20, U' '},
    };
    for (auto [byte, c] : points) {
        // The byte is printed as an int, because a uint8_t would go to the stream as a raw
        // character.
        EXPECT_EQ(OemToUnicode(byte), c) << int(byte);
        EXPECT_EQ(UnicodeToOem(c), byte) << int(byte);
    }
}

// The round trip also proves that no two bytes share a character: one of them would come back as
// the other.
TEST(OemCodePage, EveryByteHasItsOwnCharacterAndComesBack) {
    for (int b = 0; b < 256; ++b) {
        const auto back = UnicodeToOem(OemToUnicode(uint8_t(b)));
        ASSERT_TRUE(back.has_value()) << b;
        EXPECT_EQ(*back, b);
    }
    EXPECT_FALSE(UnicodeToOem(U'€'));
    EXPECT_FALSE(UnicodeToOem(0x2500 + 0x7F));
}

TEST(OemCodePage, PrintableRangeRoundTripsThroughUtf8) {
    std::string bytes;
    for (int b = 0x20; b < 0x100; ++b)
        if (b != 0x7F) bytes += char(b);
    // 0x7F is left out because it is displayed as a dot and would come back as 0x2E. The other 223
    // characters each take one UTF-16 unit, so the QString's size can be compared with the byte
    // count.
    const std::string utf8 = OemDisplayUtf8(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    EXPECT_EQ(QString::fromStdString(utf8).size(), qsizetype(bytes.size()));
    EXPECT_EQ(Utf8ToOem(utf8), bytes);
}

TEST(OemCodePage, ControlBytesShowAsDots) {
    for (int b : {0x00, 0x07, 0x0A, 0x0D, 0x1B, 0x1F, 0x7F}) {
        EXPECT_TRUE(IsOemControl(uint8_t(b)));
        EXPECT_EQ(OemDisplayUtf8(uint8_t(b)), ".") << b;
    }
    EXPECT_FALSE(IsOemControl(0x20));
    EXPECT_FALSE(IsOemControl(0xFF));
    EXPECT_EQ(OemDisplayUtf8(uint8_t(0xCD)), "═");
}

TEST(OemCodePage, Utf8ToOemRefusesWhatItCannotWrite) {
    const char* bad[] = {
        "\xE2\x82\xAC",  // euro sign: not in the code page
        "\xC3",          // cut short
        "\xE2\x96",      // cut short
        "\xC1\x81",      // 'A' in an overlong form
        "\xFF",          // no such lead byte
        "\xC3\x28",      // a lead byte without its continuation
    };
    // Decoded carelessly, C1 81 would give (1 << 6) | 1 = 0x41, so the overlong form has to be
    // refused by its encoding and not by its value.
    for (const char* s : bad) EXPECT_FALSE(Utf8ToOem(s)) << s;
    EXPECT_EQ(Utf8ToOem("NO NAME    "), "NO NAME    ");
    // An empty string is a valid result, distinct from the empty optional that means refusal.
    EXPECT_EQ(Utf8ToOem(""), "");
}

}  // namespace
}  // namespace tsn::ui
