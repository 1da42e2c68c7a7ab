#pragma once
#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QByteArray>
#include <cstdint>
#include <span>

class QMenu;

namespace tsn::ui {

// A hex view over a block of bytes (one 512-byte sector by default): 16
// bytes a row with decimal offsets, the hex column and the character column
// in the DOS code page. Editing overwrites bytes in place; the size never
// changes and there is no undo. Bytes that differ from what setData gave are
// drawn dark red on light yellow.
class HexView : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int kBytesPerRow = 16;
    static constexpr int kDefaultSize = 512;

    enum class Column { Hex, Text };

    explicit HexView(QWidget* parent = nullptr);

    // Shows `bytes` as the unchanged contents; the view takes their size.
    // The caret stays where it was when the new data still reaches it.
    void setData(const QByteArray& bytes);
    void setData(std::span<const uint8_t> bytes);
    QByteArray data() const { return data_; }
    int size() const { return int(data_.size()); }
    uint8_t byteAt(int offset) const { return uint8_t(data_[offset]); }

    // Changed: differs from the byte setData gave.
    bool isModified() const;
    bool changed(int offset) const;

    void setReadOnly(bool on) { readOnly_ = on; }
    bool isReadOnly() const { return readOnly_; }

    // The caret sits on a byte, in one column; in the hex column typing
    // overwrites its high nibble first, then the low one.
    int caretPosition() const { return caret_; }
    int caretNibble() const { return nibble_; }
    Column caretColumn() const { return column_; }
    // Clears the selection; `offset` is clamped to the data.
    void setCaretPosition(int offset);
    void setCaretColumn(Column c);

    // The selected bytes, from `selectionStart()` on; length 0 when none.
    int selectionStart() const;
    int selectionLength() const;
    bool hasSelection() const { return selecting_; }
    // Selects `length` bytes from `start` and puts the caret on the last.
    void setSelection(int start, int length);
    void selectAll();
    void clearSelection();

    // The selection (the whole view when nothing is selected) as hex
    // ("4D 5A 90", 16 bytes a line) or as the character column shows it.
    QString selectedHex() const;
    QString selectedText() const;
    // The same to the clipboard.
    void copyHex();
    void copyText();
    // The pop-up menu: "Copy as hex", "Copy as text", "Select all".
    QMenu* createContextMenu(QWidget* parent);

    // Where a byte is drawn in a column, in viewport coordinates (empty when
    // scrolled out of view); and the byte under a viewport point, -1 if none.
    QRect byteRect(int offset, Column c) const;
    int hitTest(const QPoint& viewportPos, Column* column = nullptr, int* nibble = nullptr) const;
    void ensureCaretVisible();
    // Whole rows the viewport shows; PgUp and PgDn move by this many.
    int visibleRows() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The fill and text of changed bytes.
    static QColor changedBackground();
    static QColor changedForeground();

signals:
    void byteChanged(int offset, quint8 value);
    void caretMoved(int offset);
    void selectionChanged();
    void doubleClicked();

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void changeEvent(QEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void timerEvent(QTimerEvent* e) override;

private:
    struct Metrics {
        int charWidth = 8;
        int rowHeight = 16;
        int ascent = 12;
        int headerHeight = 16;
        int offsetWidth = 40;  // the offset column, its padding included
        int hexCell = 24;      // one byte in the hex column
        int textLeft = 0;      // where the character column starts
        int textCell = 8;
        int fullWidth = 0;
    };
    void updateMetrics();
    void updateScrollBars();
    int rowCount() const { return (size() + kBytesPerRow - 1) / kBytesPerRow; }
    int offsetDigits() const;
    // Moves the caret; `extend` grows the selection from its anchor.
    void moveCaret(int offset, bool extend, int nibble = 0);
    void writeByte(int offset, uint8_t value);
    bool typeHex(int digit);
    bool typeText(const QString& text);
    void placeFromMouse(const QPoint& pos, bool extend);
    void dragTo(const QPoint& viewportPos);

    QByteArray data_;
    QByteArray original_;
    bool readOnly_ = false;
    int caret_ = 0;
    int nibble_ = 0;
    Column column_ = Column::Hex;
    int anchor_ = 0;
    bool selecting_ = false;
    bool dragging_ = false;
    QPoint dragPos_;
    QBasicTimer scrollTimer_;
    Metrics m_;
};

}  // namespace tsn::ui
