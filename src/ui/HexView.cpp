/*
 * Draws a block of bytes as decimal row offsets, hex cells and OEM characters, and lets the user
 * select, copy and overwrite them without changing the block's length. Keyboard and mouse input
 * end in moveCaret(), which keeps caret, anchor and nibble consistent, or in writeByte(), which
 * changes one byte and reports it. updateMetrics() turns the font into the cell sizes that
 * painting, hit testing and scrolling all read, so it must run before any of them. A second copy
 * of the bytes, taken in setData(), is the reference for marking changes.
 */
#include "ui/HexView.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QScrollBar>
#include <QTimerEvent>
#include <algorithm>

#include "shell/OemCodePage.h"

namespace tsn::ui {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Control codes are drawn as a dot, so every byte fills exactly one character cell.
QString OemCell(uint8_t b) {
    if (IsOemControl(b)) return QStringLiteral(".");
    const char32_t c = OemToUnicode(b);
    return QString::fromUcs4(&c, 1);
}

// Returns -1 for anything but an ASCII hex digit, which keyPressEvent() takes as "not a digit".
int HexDigitValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return -1;
}

}  // namespace

// Fixed colours, not palette ones: they are meant for the white background and black text that the
// constructor gives the viewport.
QColor HexView::changedBackground() { return QColor(255, 255, 192); }
QColor HexView::changedForeground() { return QColor(128, 0, 0); }

HexView::HexView(QWidget* parent) : QAbstractScrollArea(parent) {
    QFont f;
    // Courier New where it is installed, else a face with the same metrics or
    // any fixed-pitch one: the columns must line up.
    f.setFamilies({"Courier New", "Liberation Mono", "DejaVu Sans Mono", "Nimbus Mono PS"});
    f.setStyleHint(QFont::Monospace);
    f.setFixedPitch(true);
    f.setPointSize(10);
    setFont(f);
    setFocusPolicy(Qt::StrongFocus);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setCursor(Qt::IBeamCursor);
    // Only the viewport's palette is pinned to black on white. paintEvent() takes the offset
    // column, the header and the selection from the widget's own palette, so those still follow
    // the desktop theme.
    QPalette p = viewport()->palette();
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::Text, Qt::black);
    viewport()->setPalette(p);
    viewport()->setBackgroundRole(QPalette::Base);
    // setFont() sends a FontChange only if the font really changes, so the metrics are computed
    // here in any case. updateScrollBars() divides by the row height and must not see a zero.
    updateMetrics();
    setData(QByteArray(kDefaultSize, '\0'));
}

// ---- data ------------------------------------------------------------------

void HexView::setData(const QByteArray& bytes) {
    // Compared before data_ is replaced. A new size can change the number of offset digits, and
    // with it every column position.
    const bool resized = bytes.size() != data_.size();
    data_ = bytes;
    // Both arrays get the same bytes and so the same length, which changed() relies on when it
    // indexes them with one offset. QByteArray shares its storage, so the second copy costs little
    // until the first edit.
    original_ = bytes;
    const bool hadSelection = selecting_;
    selecting_ = false;
    dragging_ = false;
    const int oldCaret = caret_;
    // The caret keeps its offset where the new data reaches that far: caret 300 stays for 512
    // bytes but becomes 99 for 100 bytes. The inner max keeps the clamp range valid for empty
    // data, where the caret is 0.
    caret_ = std::clamp(caret_, 0, std::max(size() - 1, 0));
    anchor_ = caret_;
    nibble_ = 0;  // a half-typed byte does not carry over to new data
    if (resized) updateMetrics();
    updateScrollBars();
    viewport()->update();
    // Signals go out last, when data, caret and scroll ranges agree, so a slot may query the view.
    if (hadSelection) emit selectionChanged();
    if (caret_ != oldCaret) emit caretMoved(caret_);
}

void HexView::setData(std::span<const uint8_t> bytes) {
    // This QByteArray constructor copies the bytes, so the caller's buffer need not outlive the
    // call.
    setData(QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
}

// Compares contents, not edit history: typing the old value back makes the data unmodified again.
bool HexView::isModified() const { return data_ != original_; }

bool HexView::changed(int offset) const {
    return offset >= 0 && offset < size() && data_[offset] != original_[offset];
}

// The offset is not checked here; callers pass the caret after making sure the data is not empty.
// Writing the value already there neither repaints nor emits byteChanged, so callers that also
// change the caret or nibble must repaint themselves.
void HexView::writeByte(int offset, uint8_t value) {
    if (uint8_t(data_[offset]) == value) return;
    data_[offset] = char(value);
    viewport()->update();
    emit byteChanged(offset, value);
}

// ---- caret and selection ---------------------------------------------------

void HexView::setCaretPosition(int offset) { moveCaret(offset, false); }

void HexView::setCaretColumn(Column c) {
    if (c == column_) return;
    column_ = c;
    // A half-typed byte is dropped, so on return to the hex column typing starts at the high
    // digit.
    nibble_ = 0;
    viewport()->update();
}

// The one place that moves the caret for keys, mouse and setSelection(). Offsets outside the data
// are clamped, so callers may pass caret_ - 1 or caret_ + 1 unchecked. Empty data returns first
// because the clamp would have no valid range.
void HexView::moveCaret(int offset, bool extend, int nibble) {
    if (size() == 0) return;
    offset = std::clamp(offset, 0, size() - 1);
    const bool hadSelection = selecting_;
    const int oldCaret = caret_;
    if (extend) {
        // The first extending move pins the anchor at the old caret; later ones leave it, so a
        // selection can shrink and then grow on the other side of the anchor.
        if (!selecting_) anchor_ = caret_;
        selecting_ = true;
    } else {
        selecting_ = false;
        anchor_ = offset;
    }
    caret_ = offset;
    nibble_ = nibble;
    ensureCaretVisible();
    viewport()->update();
    // Also emitted when a selection has just been dropped, so listeners hear of its end as well as
    // of its changes.
    if (selecting_ || hadSelection) emit selectionChanged();
    if (caret_ != oldCaret) emit caretMoved(caret_);
}

int HexView::selectionStart() const { return selecting_ ? std::min(anchor_, caret_) : caret_; }

// Both ends count: anchor 10 and caret 14 give 5 bytes, and anchor equal to caret gives 1. Without
// a selection the length is 0 while selectionStart() is the caret, so the range is empty.
int HexView::selectionLength() const {
    return selecting_ ? std::abs(caret_ - anchor_) + 1 : 0;
}

void HexView::setSelection(int start, int length) {
    if (size() == 0) return;
    if (length <= 0) {
        moveCaret(start, false);
        return;
    }
    start = std::clamp(start, 0, size() - 1);
    // The last selected byte, not one past it: start 100 and length 10 give 109. The two moves
    // below put the anchor on start and the caret on this byte, so a later extending move changes
    // the far end.
    const int last = std::min(start + length - 1, size() - 1);
    moveCaret(start, false);
    moveCaret(last, true);
}

void HexView::selectAll() { setSelection(0, size()); }

// Leaves caret and nibble alone, which typeHex() needs: it calls this between the two digits of a
// byte.
void HexView::clearSelection() {
    if (!selecting_) return;
    selecting_ = false;
    anchor_ = caret_;
    viewport()->update();
    emit selectionChanged();
}

// Without a selection the whole block is taken; selectedText() does the same.
QString HexView::selectedHex() const {
    const int start = selecting_ ? selectionStart() : 0;
    const int length = selecting_ ? selectionLength() : size();
    QString s;
    s.reserve(length * 3);
    for (int i = 0; i < length; ++i) {
        // Line breaks are counted from the start of the selection, not from the row on screen.
        // With 16 bytes in a row, 20 bytes copied from offset 5 break before offset 21.
        if (i > 0) s += (i % kBytesPerRow == 0) ? QChar('\n') : QChar(' ');
        const auto b = uint8_t(data_[start + i]);
        s += QChar(kHexDigits[b >> 4]);
        s += QChar(kHexDigits[b & 0xF]);
    }
    return s;
}

QString HexView::selectedText() const {
    const int start = selecting_ ? selectionStart() : 0;
    const int length = selecting_ ? selectionLength() : size();
    const auto* p = reinterpret_cast<const uint8_t*>(data_.constData()) + start;
    const std::string utf8 = OemDisplayUtf8(std::span<const uint8_t>(p, size_t(length)));
    return QString::fromStdString(utf8);
}

void HexView::copyHex() { QGuiApplication::clipboard()->setText(selectedHex()); }
void HexView::copyText() { QGuiApplication::clipboard()->setText(selectedText()); }

// Deleting the menu is left to the caller or to the parent widget.
QMenu* HexView::createContextMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->addAction(tr("Copy as hex"), this, &HexView::copyHex);
    menu->addAction(tr("Copy as text"), this, &HexView::copyText);
    menu->addSeparator();
    menu->addAction(tr("Select all"), this, &HexView::selectAll);
    return menu;
}

// ---- editing ---------------------------------------------------------------

bool HexView::typeHex(int digit) {
    if (readOnly_ || size() == 0) return false;
    clearSelection();
    const auto old = uint8_t(data_[caret_]);
    // The first digit replaces the high half and stays on the byte, the second replaces the low
    // half and moves on. Over 3C, typing A gives AC and then 5 gives A5, so byteChanged can be
    // emitted twice for one byte.
    if (nibble_ == 0) {
        writeByte(caret_, uint8_t((digit << 4) | (old & 0x0F)));
        nibble_ = 1;
        // Needed even though writeByte() repaints: if the digit equals the old one, writeByte()
        // returns early, yet the caret block must still move to the low digit.
        viewport()->update();
    } else {
        writeByte(caret_, uint8_t((old & 0xF0) | digit));
        // The last byte keeps the caret: the view never grows.
        if (caret_ + 1 < size())
            moveCaret(caret_ + 1, false);
        else
            viewport()->update();
    }
    return true;
}

bool HexView::typeText(const QString& text) {
    if (readOnly_ || size() == 0) return false;
    // Counted in code points, so a character stored as a surrogate pair is still one. Longer
    // input, such as a composed string, is refused as a whole.
    const QList<uint> ucs = text.toUcs4();
    if (ucs.size() != 1) return false;
    const char32_t c = ucs[0];
    if (c < 0x20 || c == 0x7F) return false;  // Backspace, Delete, Enter, Escape...
    const auto b = UnicodeToOem(c);
    // A character with no OEM byte is refused before the selection is touched.
    if (!b) return false;
    clearSelection();
    writeByte(caret_, *b);
    if (caret_ + 1 < size()) moveCaret(caret_ + 1, false);
    return true;
}

// ---- geometry --------------------------------------------------------------

int HexView::offsetDigits() const {
    const int lastRow = std::max(rowCount() - 1, 0) * kBytesPerRow;
    return std::max(3, int(QString::number(lastRow).size()));
}

// All positions are in content coordinates, before horizontal scrolling. With a character width of
// 8, 3 offset digits and 16 bytes in a row, the offset column is 40 wide and a hex cell 24, the
// text starts at 40 + 384 + 8 = 432, a text cell is 9, and the full width is 432 + 144 + 8 = 584.
void HexView::updateMetrics() {
    const QFontMetrics fm(font());
    m_.charWidth = std::max(1, fm.horizontalAdvance(QLatin1Char('0')));
    m_.rowHeight = fm.height() + 4;
    m_.ascent = fm.ascent();
    m_.headerHeight = m_.rowHeight;
    const int cw = m_.charWidth;
    m_.offsetWidth = (offsetDigits() + 2) * cw;
    m_.hexCell = 3 * cw;
    m_.textLeft = m_.offsetWidth + kBytesPerRow * m_.hexCell + cw;
    m_.textCell = cw + 1;
    m_.fullWidth = m_.textLeft + kBytesPerRow * m_.textCell + cw;
    verticalScrollBar()->setSingleStep(1);
    horizontalScrollBar()->setSingleStep(cw);
    // The size hints are computed from these metrics, so layouts have to ask for them again.
    updateGeometry();
}

// Counts whole rows only. The minimum of 1 keeps paging and scrolling moving in a view too low for
// a single row.
int HexView::visibleRows() const {
    return std::max(1, (viewport()->height() - m_.headerHeight) / m_.rowHeight);
}

// The vertical bar counts rows, the horizontal one pixels. With 32 rows and 10 visible, the
// vertical range is 0 to 22, so the last row stops at the bottom edge.
void HexView::updateScrollBars() {
    const int visible = visibleRows();
    auto* v = verticalScrollBar();
    v->setPageStep(visible);
    v->setRange(0, std::max(0, rowCount() - visible));
    auto* h = horizontalScrollBar();
    h->setPageStep(viewport()->width());
    h->setRange(0, std::max(0, m_.fullWidth - viewport()->width()));
}

// Viewport coordinates, with both scroll positions applied. The result is empty for an offset
// outside the data or a row scrolled out of view; a row cut off by the bottom edge still has a
// rectangle.
QRect HexView::byteRect(int offset, Column c) const {
    if (offset < 0 || offset >= size()) return {};
    const int row = offset / kBytesPerRow - verticalScrollBar()->value();
    if (row < 0) return {};
    const int y = m_.headerHeight + row * m_.rowHeight;
    if (y >= viewport()->height()) return {};
    const int col = offset % kBytesPerRow;
    const int x0 = -horizontalScrollBar()->value();
    if (c == Column::Hex)
        return QRect(x0 + m_.offsetWidth + col * m_.hexCell, y, m_.hexCell, m_.rowHeight);
    return QRect(x0 + m_.textLeft + col * m_.textCell, y, m_.textCell, m_.rowHeight);
}

// The inverse of byteRect(): returns the byte under a viewport point, or -1 for the header, the
// offset column, the gap before the text and the space after the last byte. The outputs are
// written only on a hit, so a caller's defaults survive a miss.
int HexView::hitTest(const QPoint& pos, Column* column, int* nibble) const {
    if (pos.y() < m_.headerHeight) return -1;
    const int row = (pos.y() - m_.headerHeight) / m_.rowHeight + verticalScrollBar()->value();
    if (row >= rowCount()) return -1;
    const int x = pos.x() + horizontalScrollBar()->value();
    int col = -1;
    Column where = Column::Hex;
    int half = 0;
    if (x >= m_.offsetWidth && x < m_.offsetWidth + kBytesPerRow * m_.hexCell) {
        col = (x - m_.offsetWidth) / m_.hexCell;
        // The digits sit in the middle of the cell, one character each.
        const int digitsLeft = m_.offsetWidth + col * m_.hexCell + (m_.hexCell - 2 * m_.charWidth) / 2;
        // With a character width of 8 the cell is 24 wide and the digits start 4 in, so x from 12
        // on means the low digit. The blank margins count towards the nearer digit.
        half = x >= digitsLeft + m_.charWidth ? 1 : 0;
    } else if (x >= m_.textLeft && x < m_.textLeft + kBytesPerRow * m_.textCell) {
        col = (x - m_.textLeft) / m_.textCell;
        where = Column::Text;
    }
    if (col < 0) return -1;
    const int offset = row * kBytesPerRow + col;
    if (offset >= size()) return -1;
    if (column) *column = where;
    if (nibble) *nibble = half;
    return offset;
}

void HexView::ensureCaretVisible() {
    if (size() == 0) return;
    const int row = caret_ / kBytesPerRow;
    auto* v = verticalScrollBar();
    // Scrolls just far enough. With 10 visible rows from row 5, a caret on row 20 sets the bar to
    // 11, which makes row 20 the last whole row shown.
    if (row < v->value())
        v->setValue(row);
    else if (row >= v->value() + visibleRows())
        v->setValue(row - visibleRows() + 1);
    // Horizontally, in content coordinates.
    const int col = caret_ % kBytesPerRow;
    const int left = column_ == Column::Hex ? m_.offsetWidth + col * m_.hexCell : m_.textLeft + col * m_.textCell;
    const int right = left + (column_ == Column::Hex ? m_.hexCell : m_.textCell);
    auto* h = horizontalScrollBar();
    if (left < h->value())
        h->setValue(left);
    else if (right > h->value() + viewport()->width())
        h->setValue(right - viewport()->width());
}

QSize HexView::sizeHint() const {
    const int frame = 2 * frameWidth();
    // Half the sector at once, the rest a scroll away.
    return QSize(m_.fullWidth + frame + verticalScrollBar()->sizeHint().width(),
                 m_.headerHeight + 16 * m_.rowHeight + frame);
}

// Wide enough for offsets and hex cells; the character column may need scrolling.
QSize HexView::minimumSizeHint() const {
    const int frame = 2 * frameWidth();
    return QSize(m_.textLeft + frame + verticalScrollBar()->sizeHint().width(),
                 m_.headerHeight + 4 * m_.rowHeight + frame);
}

// ---- painting --------------------------------------------------------------

void HexView::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    const QPalette& pal = palette();
    const QPalette& vpal = viewport()->palette();
    const int w = viewport()->width();
    const int h = viewport()->height();
    const int x0 = -horizontalScrollBar()->value();
    const int cw = m_.charWidth;
    const int hexRight = x0 + m_.offsetWidth + kBytesPerRow * m_.hexCell;
    const int textRight = x0 + m_.textLeft + kBytesPerRow * m_.textCell;
    const QColor base = vpal.color(QPalette::Base);
    const QColor text = vpal.color(QPalette::Text);
    const QColor margin = pal.color(QPalette::Window);
    const QColor marginText = pal.color(QPalette::WindowText);
    const QColor grid(208, 208, 208);
    const QColor gridStrong(160, 160, 160);
    const bool focused = hasFocus();

    p.fillRect(QRect(0, 0, w, h), base);
    p.setFont(font());

    const int first = verticalScrollBar()->value();
    // One more than the whole rows that fit, to cover a row cut off at the bottom. If the rows fit
    // exactly, the extra one starts at the viewport's edge and byteRect() returns an empty
    // rectangle for it.
    const int rowsShown = (h - m_.headerHeight) / m_.rowHeight + 1;
    const int last = std::min(rowCount(), first + rowsShown);
    const int bodyBottom = m_.headerHeight + (last - first) * m_.rowHeight;

    // The offset column.
    p.fillRect(QRect(x0, m_.headerHeight, m_.offsetWidth, h - m_.headerHeight), margin);
    p.setPen(marginText);
    for (int r = first; r < last; ++r) {
        const QRect cell(x0, m_.headerHeight + (r - first) * m_.rowHeight, m_.offsetWidth - cw, m_.rowHeight);
        p.drawText(cell, Qt::AlignRight | Qt::AlignVCenter, QString::number(r * kBytesPerRow));
    }

    const int selStart = selectionStart();
    const int selEnd = selStart + selectionLength();
    const QColor hi = pal.color(QPalette::Highlight);
    const QColor hiText = pal.color(QPalette::HighlightedText);

    for (int i = first * kBytesPerRow; i < std::min(size(), last * kBytesPerRow); ++i) {
        const auto b = uint8_t(data_[i]);
        const bool sel = i >= selStart && i < selEnd;
        const bool chg = changed(i);
        QColor bg = base, fg = text;
        // Selection colours win over the changed marking, so a changed byte does not show as such
        // while selected.
        if (sel)
            bg = hi, fg = hiText;
        else if (chg)
            bg = changedBackground(), fg = changedForeground();

        const QRect hr = byteRect(i, Column::Hex);
        const QRect tr = byteRect(i, Column::Text);
        // Has to come before the drawing below, which derives its digit cells from this rectangle.
        if (hr.isEmpty()) continue;  // the row below the last one in view
        if (bg != base) {
            p.fillRect(hr, bg);
            p.fillRect(tr, bg);
        }
        const int digitsLeft = hr.left() + (m_.hexCell - 2 * cw) / 2;
        const QRect d0(digitsLeft, hr.top(), cw, hr.height());
        const QRect d1(digitsLeft + cw, hr.top(), cw, hr.height());
        const bool isCaret = i == caret_ && size() > 0;
        // The caret: a solid block on the nibble or character being typed
        // over while the view has the focus, an outline otherwise; the same
        // byte in the other column is outlined.
        QRect block;
        if (isCaret) {
            if (column_ == Column::Hex)
                block = nibble_ == 0 ? d0 : d1;
            else
                block = tr;
        }
        const bool solid = isCaret && focused;
        // Swaps the two colours for the cell that holds the caret. Because it uses the byte's own
        // pair, the block stays readable on selected and changed bytes too.
        auto drawChar = [&](const QRect& r, const QString& s) {
            const bool inverted = solid && r == block;
            if (inverted) p.fillRect(r, fg);
            p.setPen(inverted ? bg : fg);
            p.drawText(r, Qt::AlignCenter, s);
        };
        drawChar(d0, QString(QChar(kHexDigits[b >> 4])));
        drawChar(d1, QString(QChar(kHexDigits[b & 0xF])));
        drawChar(tr, OemCell(b));
        if (isCaret) {
            p.setPen(QPen(text, 1));
            const QRect other = column_ == Column::Hex ? tr : hr;
            p.drawRect(other.adjusted(0, 0, -1, -1));
            if (!focused) p.drawRect(block.adjusted(0, 0, -1, -1));
        }
    }

    // Grid lines: every cell in the hex column, rows across both columns, and
    // stronger lines that split off the offsets, the halves of a row and the
    // character column.
    p.setPen(grid);
    // Each line is drawn on the last pixel row above r, so the loop runs up to and including last
    // to close the bottom row. For the first row that pixel belongs to the header, hence the skip.
    for (int r = first; r <= last; ++r) {
        const int y = m_.headerHeight + (r - first) * m_.rowHeight - 1;
        if (y < m_.headerHeight) continue;
        p.drawLine(x0 + m_.offsetWidth, y, hexRight - 1, y);
        p.drawLine(x0 + m_.textLeft, y, textRight - 1, y);
    }
    for (int c = 1; c < kBytesPerRow; ++c) {
        // The middle line is drawn in the stronger colour below.
        if (c == kBytesPerRow / 2) continue;
        const int x = x0 + m_.offsetWidth + c * m_.hexCell - 1;
        p.drawLine(x, m_.headerHeight, x, bodyBottom - 1);
    }
    p.setPen(gridStrong);
    const int mid = x0 + m_.offsetWidth + (kBytesPerRow / 2) * m_.hexCell - 1;
    p.drawLine(mid, 0, mid, bodyBottom - 1);
    for (int x : {x0 + m_.offsetWidth - 1, hexRight - 1, x0 + m_.textLeft - 1, textRight})
        p.drawLine(x, 0, x, std::max(bodyBottom - 1, m_.headerHeight));

    // The header: column numbers, fixed above the scrolling rows.
    p.fillRect(QRect(0, 0, w, m_.headerHeight - 1), margin);
    p.setPen(gridStrong);
    p.drawLine(0, m_.headerHeight - 1, w, m_.headerHeight - 1);
    p.setPen(marginText);
    for (int c = 0; c < kBytesPerRow; ++c) {
        const QRect cell(x0 + m_.offsetWidth + c * m_.hexCell, 0, m_.hexCell, m_.headerHeight - 1);
        p.drawText(cell, Qt::AlignCenter, QString::number(c));
    }
    for (int x : {x0 + m_.offsetWidth - 1, mid, hexRight - 1, x0 + m_.textLeft - 1, textRight}) {
        p.setPen(gridStrong);
        p.drawLine(x, 0, x, m_.headerHeight - 1);
    }
}

// ---- input -----------------------------------------------------------------

bool HexView::event(QEvent* e) {
    if (e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        // Tab switches between the columns; Ctrl+Tab leaves the view, as in
        // other widgets that take Tab for themselves.
        if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
            if (k->modifiers() & Qt::ControlModifier) {
                focusNextPrevChild(k->key() == Qt::Key_Tab && !(k->modifiers() & Qt::ShiftModifier));
            } else {
                setCaretColumn(column_ == Column::Hex ? Column::Text : Column::Hex);
                // setCaretColumn() does not scroll, and the other column may lie outside a narrow
                // viewport.
                ensureCaretVisible();
            }
            return true;
        }
    } else if (e->type() == QEvent::ShortcutOverride) {
        // Keys the view uses win over the window's shortcuts while it has the focus.
        auto* k = static_cast<QKeyEvent*>(e);
        const bool typing = !k->text().isEmpty() && k->text()[0].isPrint() &&
                            !(k->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
        // Accepting a ShortcutOverride makes Qt deliver the key as an ordinary KeyPress, so typing
        // a digit reaches keyPressEvent() even if the window uses that key as a shortcut.
        if (typing || k->matches(QKeySequence::Copy) || k->matches(QKeySequence::SelectAll)) {
            e->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(e);
}

void HexView::keyPressEvent(QKeyEvent* e) {
    if (e->matches(QKeySequence::Copy)) {
        copyHex();
        return;
    }
    if (e->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    // Everything below divides up or indexes existing bytes, so an empty view hands the key on.
    if (size() == 0) {
        QAbstractScrollArea::keyPressEvent(e);
        return;
    }

    const int row = caret_ / kBytesPerRow;
    const int rowStart = row * kBytesPerRow;
    const int lastRow = rowCount() - 1;
    const int page = visibleRows() * kBytesPerRow;
    // Keeps the column when a move would leave the data: the caret stops at
    // the first or last row, and in a short last row at the last byte.
    auto vertical = [&](int delta) {
        int target = caret_ + delta;
        // Examples with 16 bytes in a row: a page up from 37 that would go below 0 lands on 5, the
        // same column in the first row. With 20 bytes, a step down from 10 aims at 26, which does
        // not exist, and stops at 19.
        if (target < 0) target = caret_ % kBytesPerRow;
        if (target >= size()) {
            target = lastRow * kBytesPerRow + caret_ % kBytesPerRow;
            if (target >= size()) target = size() - 1;
        }
        return target;
    };
    struct Move {
        QKeySequence::StandardKey move, select;
        int target;
    };
    // Targets are computed from the current caret for all moves at once; those one past either end
    // are left to the clamp in moveCaret(). Each entry pairs a plain move with its selecting form,
    // which differs only in extend.
    const Move moves[] = {
        {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar, caret_ + 1},
        {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar, caret_ - 1},
        {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine,
         row < lastRow ? vertical(kBytesPerRow) : caret_},
        {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine,
         row > 0 ? caret_ - kBytesPerRow : caret_},
        {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine, rowStart},
        {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine,
         std::min(rowStart + kBytesPerRow, size()) - 1},
        {QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage, vertical(page)},
        {QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage, vertical(-page)},
        {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument, 0},
        {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument, size() - 1},
    };
    for (const Move& m : moves) {
        const bool extend = e->matches(m.select);
        if (extend || e->matches(m.move)) {
            moveCaret(m.target, extend);
            return;
        }
    }

    // Bytes are only ever overwritten: Insert, Delete and Backspace do nothing.
    switch (e->key()) {
        case Qt::Key_Insert:
        case Qt::Key_Delete:
        case Qt::Key_Backspace:
            e->accept();
            return;
        default:
            break;
    }

    const QString t = e->text();
    // Keys held with Ctrl, Alt or Meta are not typing and go on to the base class.
    const bool plain = !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    if (plain && !t.isEmpty()) {
        if (column_ == Column::Hex) {
            const int digit = t.size() == 1 ? HexDigitValue(t[0]) : -1;
            // A refused digit, as in a read-only view, falls through to the check below and is
            // swallowed like other printable keys.
            if (digit >= 0 && typeHex(digit)) return;
        } else if (typeText(t)) {
            return;
        }
        // Other printable keys are swallowed so they do not reach shortcuts.
        if (t[0].isPrint()) return;
    }
    QAbstractScrollArea::keyPressEvent(e);
}

// column_ is set directly, not through setCaretColumn(), since moveCaret() sets the nibble and
// repaints anyway. The clicked half counts only for a plain click in the hex column; extending a
// selection starts at the high digit.
void HexView::placeFromMouse(const QPoint& pos, bool extend) {
    Column c = column_;
    int half = 0;
    const int offset = hitTest(pos, &c, &half);
    if (offset < 0) return;
    column_ = c;
    moveCaret(offset, extend, c == Column::Hex && !extend ? half : 0);
}

void HexView::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(e);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    placeFromMouse(e->position().toPoint(), e->modifiers() & Qt::ShiftModifier);
    dragging_ = true;
}

void HexView::mouseMoveEvent(QMouseEvent* e) {
    if (!dragging_ || !(e->buttons() & Qt::LeftButton) || size() == 0) return;
    // Remembered for timerEvent(), which has no mouse position of its own.
    dragPos_ = e->position().toPoint();
    dragTo(dragPos_);
    // Held above or below the rows, the drag scrolls on by itself.
    const bool outside = dragPos_.y() < m_.headerHeight || dragPos_.y() >= viewport()->height();
    // A running timer is not restarted, or steady mouse movement would keep putting off the next
    // 50 ms tick.
    if (outside && !scrollTimer_.isActive())
        scrollTimer_.start(50, this);
    else if (!outside)
        scrollTimer_.stop();
}

void HexView::timerEvent(QTimerEvent* e) {
    if (e->timerId() != scrollTimer_.timerId()) {
        QAbstractScrollArea::timerEvent(e);
        return;
    }
    // setData() ends a drag without stopping the timer, so the next tick stops it here.
    if (!dragging_) {
        scrollTimer_.stop();
        return;
    }
    auto* v = verticalScrollBar();
    if (dragPos_.y() < m_.headerHeight)
        v->setValue(v->value() - 1);
    else if (dragPos_.y() >= viewport()->height())
        v->setValue(v->value() + 1);
    // The pointer is still, but the rows moved under it, so the selection end is worked out again.
    dragTo(dragPos_);
}

// Unlike hitTest() this does not miss: points outside are pulled to the nearest row, column and
// existing byte. It needs non-empty data, which mouseMoveEvent() checks before it starts the
// timer.
void HexView::dragTo(const QPoint& pos) {
    // The nearest byte in the column the drag started in.
    const int x = pos.x() + horizontalScrollBar()->value();
    const int rowY = std::clamp(pos.y(), m_.headerHeight, viewport()->height() - 1);
    const int row =
        std::clamp((rowY - m_.headerHeight) / m_.rowHeight + verticalScrollBar()->value(), 0, rowCount() - 1);
    const int x0 = column_ == Column::Hex ? m_.offsetWidth : m_.textLeft;
    const int cell = column_ == Column::Hex ? m_.hexCell : m_.textCell;
    const int col = x < x0 ? 0 : std::min((x - x0) / std::max(1, cell), kBytesPerRow - 1);
    const int target = std::min(row * kBytesPerRow + col, size() - 1);
    // A press that has not left its byte is still a click, not a selection.
    if (!selecting_ && target == caret_) return;
    moveCaret(target, true);
}

void HexView::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseReleaseEvent(e);
        return;
    }
    dragging_ = false;
    scrollTimer_.stop();
}

// The base class is not called because its default treats a double click as another press. The
// first press has already placed the caret, and no new drag begins.
void HexView::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) emit doubleClicked();
}

void HexView::contextMenuEvent(QContextMenuEvent* e) {
    QMenu* menu = createContextMenu(this);
    // popup() returns at once, so the menu cannot be deleted here; without this attribute each one
    // would live as long as the view.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(e->globalPos());
}

void HexView::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    // The number of whole rows and the visible width have changed, and with them both scroll
    // ranges.
    updateScrollBars();
}

void HexView::changeEvent(QEvent* e) {
    if (e->type() == QEvent::FontChange) {
        // Metrics first: the scroll ranges are computed from the new row height and full width.
        updateMetrics();
        updateScrollBars();
        viewport()->update();
    }
    QAbstractScrollArea::changeEvent(e);
}

// Repaints instead of shifting the pixels as they are, because the header must stay in place when
// the rows scroll.
void HexView::scrollContentsBy(int, int) { viewport()->update(); }

void HexView::focusInEvent(QFocusEvent* e) {
    // The caret is solid with the focus and an outline without it, so both focus events repaint.
    viewport()->update();
    QAbstractScrollArea::focusInEvent(e);
}

void HexView::focusOutEvent(QFocusEvent* e) {
    // Ends a drag at once, so the view does not go on selecting and scrolling after the focus has
    // moved elsewhere.
    dragging_ = false;
    scrollTimer_.stop();
    viewport()->update();
    QAbstractScrollArea::focusOutEvent(e);
}

}  // namespace tsn::ui
