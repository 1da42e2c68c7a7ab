// The " Tests " page: scan controls, the block map and the speed graph, the
// counters and read-outs, and the jump pad. The scan's worker reports reach
// the page through ScanControl on the GUI thread.
#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimeEdit>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "shell/Speaker.h"
#include "surface/ScanControl.h"
#include "ui/BlockMapWidget.h"
#include "ui/DirectionBitmaps.h"
#include "ui/JumpPadWidget.h"
#include "ui/MainWindow.h"
#include "ui/SpeedGraphWidget.h"
#include "ui/WidgetUtil.h"

namespace tsn::ui {

namespace {

// Compared with both the model's PageIndex and the tab widget's index, so it must match the
// position at which this page is added.
constexpr int kTestsPage = 2;
// The map and the graph share a panel of the graph's height.
constexpr int kGridPanelHeight = 373;

QColor Color(Rgb c) { return QColor((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF); }

// Runs fn when the left button goes down on a widget that has no click of its own.
class PressFilter : public QObject {
public:
    // The filter is a child of the widget it watches and is deleted with it. That is why callers
    // can create one with new and keep no pointer.
    PressFilter(QWidget* w, std::function<void()> fn) : QObject(w), fn_(std::move(fn)) {
        w->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::MouseButtonPress &&
            static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton)
            fn_();
        // The press is only observed. Returning false lets the widget handle it as usual, for
        // instance to place the caret or take focus.
        return false;
    }

private:
    std::function<void()> fn_;
};

// The splitter "ScanSplit" right of the map: dragging it gives the map panel
// a new width, which the handler takes when the button is released.
class SplitHandle : public QWidget {
public:
    // The panel is borrowed, not owned, and must live as long as the handle. The callback receives
    // the final width once per drag.
    SplitHandle(QWidget* parent, QWidget* panel, std::function<void(int)> moved)
        : QWidget(parent), panel_(panel), moved_(std::move(moved)) {
        setFixedWidth(6);
        setCursor(Qt::SplitHCursor);
    }

protected:
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton) return;
        dragging_ = true;
        // Global coordinates are needed because the handle moves along as the panel is resized; a
        // position local to the handle would shift under the mouse.
        startX_ = e->globalPosition().toPoint().x();
        startWidth_ = panel_->width();
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (!dragging_) return;
        // The width is worked out from the start of the drag, not from the last move, so errors do
        // not add up. A panel 300 wide, grabbed at x = 1000 and dragged to 1060, becomes 360;
        // dragged to 700 it would be 0 and is held at 46.
        const int w = std::clamp(startWidth_ + e->globalPosition().toPoint().x() - startX_, 46, 1200);
        panel_->setFixedWidth(w);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        // A release without a drag, or of another button during one, is ignored, so the callback
        // runs only after a left press on this handle.
        if (!dragging_ || e->button() != Qt::LeftButton) return;
        dragging_ = false;
        moved_(panel_->width());
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(palette().color(isEnabled() ? QPalette::Mid : QPalette::Midlight));
        // Draws a grip of nine dots, three pixels apart, centred on the handle. The paler palette
        // colour marks the disabled state.
        for (int y = height() / 2 - 12; y <= height() / 2 + 12; y += 3) p.drawPoint(width() / 2, y);
    }

private:
    QWidget* panel_;
    std::function<void(int)> moved_;
    bool dragging_ = false;
    int startX_ = 0;
    int startWidth_ = 0;
};

// The families are tried in order, and the style hint asks for any monospaced font if none is
// installed. Equal digit widths keep a changing number from jittering.
QFont LedFont(int points) {
    QFont f;
    f.setFamilies({"DejaVu Sans Mono", "Liberation Mono", "Courier New", "Monospace"});
    f.setStyleHint(QFont::Monospace);
    f.setPointSize(points);
    f.setBold(true);
    return f;
}

// A legend square of the counters.
QLabel* LegendShape(QWidget* parent, const char* name, const QColor& c) {
    auto* w = Named(new QLabel(parent), name);
    w->setFixedSize(14, 14);
    w->setStyleSheet(QString("background-color: %1; border: 1px solid #606060;").arg(c.name()));
    return w;
}

QLabel* Caption(QWidget* parent, const QString& text) {
    auto* l = new QLabel(text, parent);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return l;
}

}  // namespace

// ---------------------------------------------------------------- binding helpers

QGroupBox* MainWindow::bindRadioGroup(QWidget* parent, const char* name, RadioGroup& m,
                                      std::function<void()> handler, int columns, Talk talk) {
    // The lambdas below keep a reference to the model group, so it must outlive this window's
    // widgets. The buttons are children of the box and need no other owner.
    auto* box = Named(new QGroupBox(Q(m.caption), parent), name);
    auto* lay = new QGridLayout(box);
    lay->setContentsMargins(6, 2, 6, 4);
    lay->setHorizontalSpacing(8);
    lay->setVerticalSpacing(0);
    std::vector<QRadioButton*> buttons;
    auto* group = new QButtonGroup(box);
    for (size_t i = 0; i < m.items.size(); ++i) {
        auto* b = new QRadioButton(Q(m.items[i]), box);
        b->setObjectName(QString("%1%2").arg(name).arg(i));
        group->addButton(b, int(i));
        // Fills row by row: with three columns, item 4 goes to row 1, column 1. The count of
        // columns must not be zero.
        lay->addWidget(b, int(i) / columns, int(i) % columns);
        buttons.push_back(b);
        const int item = int(i);
        // clicked comes from the user and not from setChecked(), so the syncer cannot trigger this
        // slot. A refused click leaves the model unchanged, and the next sync checks the model's
        // item again, which unchecks the clicked button.
        connect(b, &QRadioButton::clicked, this, [this, &m, item, handler, talk] {
            if (syncing_ || item == m.itemIndex || refuse(talk)) return;
            handle([&m, item, handler] {
                // The index is stored before the handler runs, so the handler already sees the new
                // choice.
                m.itemIndex = item;
                if (handler) handler();
            });
        });
    }
    syncers_.push_back([this, box, buttons, &m] {
        bindControl(box, m);
        box->setTitle(Q(m.caption));
        // The chosen item in the group's highlight colour (red for what writes).
        const QString style = QString("QRadioButton:checked { color: #%1; }")
                                  .arg(uint(m.highlight), 6, 16, QChar('0'));
        // The colour is padded to six hex digits, as a style sheet needs: 0xFF becomes #0000ff. An
        // unchanged sheet is not set again, since Qt would restyle the box and all its buttons.
        if (box->styleSheet() != style) box->setStyleSheet(style);
        for (size_t i = 0; i < buttons.size(); ++i) {
            buttons[i]->setEnabled(m.itemOn(i));
            // The list of hints may be shorter than the list of items; an item past its end gets
            // an empty tip.
            const QString tip = i < m.itemHints.size() ? Q(m.itemHints[i]) : QString();
            if (buttons[i]->toolTip() != tip) buttons[i]->setToolTip(tip);
            if (buttons[i]->isChecked() != (m.itemIndex == int(i))) buttons[i]->setChecked(m.itemIndex == int(i));
        }
    });
    return box;
}

// Ties an editable box to a model that holds both a list and free text. Typing changes only the
// text, while picking an entry sets the index and the text. The box must be made editable here
// before its line edit can be connected.
void MainWindow::bindEditable(QComboBox* w, ComboBox& m, std::function<void()> handler) {
    w->setEditable(true);
    // Keeps Enter from adding the typed text to the list, which would then no longer match the
    // model's items.
    w->setInsertPolicy(QComboBox::NoInsert);
    syncers_.push_back([this, w, &m] {
        bindControl(w, m);
        // The count is compared first, then each entry until one differs. The list is rebuilt only
        // on a difference, because clear() also drops the text in the edit.
        bool same = w->count() == int(m.items.size());
        for (int i = 0; same && i < w->count(); ++i) same = w->itemText(i) == Q(m.items[size_t(i)]);
        if (!same) {
            w->clear();
            for (const auto& s : m.items) w->addItem(Q(s));
        }
        // Leave the text alone while the user types in it.
        if (!w->hasFocus() && w->currentText() != Q(m.text)) w->setEditText(Q(m.text));
    });
    // textEdited fires for typing but not for setEditText(), so the text written by the syncer
    // does not come back as user input.
    connect(w->lineEdit(), &QLineEdit::textEdited, this, [this, &m, handler](const QString& t) {
        if (syncing_) return;
        handle([&m, handler, t] {
            m.text = t.toStdString();
            if (handler) handler();
        });
    });
    connect(w, &QComboBox::activated, this, [this, w, &m, handler](int i) {
        // The position comes from the widget's list, so it is checked against the model's list
        // before it is used as an index there.
        if (syncing_ || i < 0 || i >= int(m.items.size())) return;
        handle([w, &m, handler, i] {
            m.itemIndex = i;
            m.text = m.items[size_t(i)];
            // The syncer above leaves the text alone while the box has the focus, so the chosen
            // entry is written here directly.
            w->setEditText(QString::fromStdString(m.text));
            if (handler) handler();
        });
    });
}

// Sets the fixed look once and leaves text and colour to the syncer. A caller that wants another
// font or alignment has to set it after this call.
void MainWindow::bindLed(QLabel* w, Label& m) {
    w->setFont(LedFont(10));
    w->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    w->setMargin(2);
    syncers_.push_back([this, w, &m] {
        bindControl(w, m);
        if (w->text() != Q(m.caption)) w->setText(Q(m.caption));
        // A lamp display lights in lime unless told otherwise.
        const Rgb c = m.color == kBlack ? kLime : m.color;
        // The colour last applied is kept on the widget as a property, so the style sheet is
        // rebuilt only when it changes. On the first pass the property is not set and cannot equal
        // the key, so the style is applied.
        const QVariant key = QVariant::fromValue<uint>(c);
        if (w->property("tsnLed") == key) return;
        w->setProperty("tsnLed", key);
        w->setStyleSheet(QString("background-color: black; color: %1; border: 1px inset #808080;")
                             .arg(Color(c).name()));
    });
}

// ---------------------------------------------------------------- scan plumbing

void MainWindow::postScanDrain() {
    // Any thread. One queued drain at a time; it takes everything waiting.
    if (drainQueued_.exchange(true)) return;
    // The exchange lets the first caller queue a drain and sends later callers away until that
    // drain starts, so a burst of reports costs one event. The queued connection moves the work to
    // the thread this window lives in.
    QMetaObject::invokeMethod(this, [this] { drainScan(); }, Qt::QueuedConnection);
}

void MainWindow::drainScan() {
    // Without this check a nested event loop could enter scan_->drain() a second time while the
    // first call is still in the middle of its work.
    if (draining_) {
        // A handler inside the drain let events run; the outer drain goes on
        // and this one comes back once it is done.
        QTimer::singleShot(1, this, [this] { drainScan(); });
        return;
    }
    // Cleared before draining, not after. A report that arrives during the drain then queues a new
    // one; clearing the flag afterwards could swallow that wake-up and leave the report waiting.
    drainQueued_ = false;
    draining_ = true;
    scan_->drain();
    draining_ = false;
    requestFrame();
}

// Merges any number of requests into one sync() on the next tick. The timer runs only while there
// is something to show, so it is started here when idle.
void MainWindow::requestFrame() {
    frameDirty_ = true;
    if (!frameTimer_->isActive()) frameTimer_->start();
}

void MainWindow::frameTick() {
    // Blocks posted without a wake-up are taken here, once a frame.
    if (scan_->running() && !draining_) drainScan();
    // A tick with nothing new stops the timer. During a scan this is not reached with a clean
    // flag, because drainScan() above requests a frame each time; the exception is a tick inside a
    // running drain, and there the outer drain requests a frame when it ends.
    if (!frameDirty_) {
        frameTimer_->stop();
        return;
    }
    // Cleared before sync(), so a request made while syncing survives and gets its own frame.
    frameDirty_ = false;
    sync();
}

void MainWindow::scanHandle(const std::function<void(ScanControl&)>& fn) {
    // fn is captured by reference, so this depends on handle() calling it before it returns. Work
    // that runs later would need a copy.
    handle([this, &fn] { fn(*scan_); });
}

void MainWindow::focusPadIfShown() {
    // Only the model's flag is set here. The syncer in buildTestsPage() moves the real keyboard
    // focus on the next sync.
    if (a_.fm.PageIndex == kTestsPage) a_.fm.QnFocused = true;
}

// One button both starts and stops, so running() decides the route: a stop goes straight to the
// scan, while a start goes through driveCommand().
void MainWindow::scanStartClick() {
    // Stop works even while another command waits for the drive.
    if (scan_->running())
        scanHandle([](ScanControl& s) { s.ScanBtnClick(); });
    else
        driveCommand([this] { scan_->ScanBtnClick(); });
}

// Takes the same two routes as scanStartClick(), since this action too may be called while a scan
// is running.
void MainWindow::driveScan() {
    if (scan_->running())
        scanHandle([](ScanControl& s) { s.DriveScanExecute(); });
    else
        driveCommand([this] { scan_->DriveScanExecute(); });
}

void MainWindow::buildScanTimers() {
    frameTimer_ = Named(new QTimer(this), "FrameTimer");
    // 16 ms allows about sixty frames a second, however fast the worker reports.
    frameTimer_->setInterval(16);
    connect(frameTimer_, &QTimer::timeout, this, &MainWindow::frameTick);
    btnTimer_ = Named(new QTimer(this), "BtnTimer");
    // The tick goes to the scan directly, and the changes it makes to the model are shown through
    // the next frame, together with others waiting.
    connect(btnTimer_, &QTimer::timeout, this, [this] {
        scan_->BtnTimerTimer();
        requestFrame();
    });
    aniTimer_ = Named(new QTimer(this), "AniTimer");
    connect(aniTimer_, &QTimer::timeout, this, [this] {
        scan_->AniTimerTimer();
        requestFrame();
    });
    // The model owns the state of both timers. Code that wants one to run sets its enabled flag,
    // and this syncer starts or stops the Qt timer to match.
    syncers_.push_back([this] {
        auto mirror = [](QTimer* t, const Timer& m) {
            // An interval of 0 would make a QTimer fire on every pass of the event loop, so the
            // least is 1 ms.
            const int ms = std::max(m.intervalMs, 1);
            // Setting the interval of a running timer restarts it. Doing so on each sync, at up to
            // sixty a second, could keep a slower timer from ever firing.
            if (t->interval() != ms) t->setInterval(ms);
            if (m.enabled && !t->isActive()) t->start();
            if (!m.enabled && t->isActive()) t->stop();
        };
        mirror(btnTimer_, a_.fm.BtnTimer);
        mirror(aniTimer_, a_.fm.AniTimer);
    });
}

// ---------------------------------------------------------------- page

QWidget* MainWindow::buildTestsPage() {
    // Lays out the map panel, the splitter, the controls and the read-outs from left to right. The
    // panel is built first because the splitter needs a pointer to it. buildScanReadouts() creates
    // pad_, which the focus syncer at the end uses, so it must have run before the first sync.
    auto* page = new QWidget;
    auto* lay = new QHBoxLayout(page);
    lay->setContentsMargins(6, 6, 6, 6);
    lay->setSpacing(4);
    auto* panel = buildGridPanel(page);
    lay->addWidget(panel, 0, Qt::AlignTop);
    auto* split = new SplitHandle(page, panel, [this](int w) {
        // The width is handed to the scan control when the drag ends. From then on the syncer in
        // buildGridPanel() applies whatever width the model holds.
        scanHandle([w](ScanControl& s) { s.ScanSplitMoved(w); });
    });
    split->setObjectName("ScanSplit");
    split->setFixedHeight(kGridPanelHeight);
    syncers_.push_back([this, split] { split->setEnabled(a_.fm.ScanSplitEnabled); });
    lay->addWidget(split, 0, Qt::AlignTop);
    lay->addWidget(buildScanControls(page), 0, Qt::AlignTop);
    lay->addWidget(buildScanReadouts(page), 0, Qt::AlignTop);
    lay->addStretch(1);

    // Focus goes to the pad whenever the page comes up, so the arrow keys jump.
    connect(pages_, &QTabWidget::currentChanged, this, [this](int i) {
        // The flag is set in the model only; the syncer below gives the pad the focus once the
        // page is current and the pad is enabled.
        if (i == kTestsPage) a_.fm.QnFocused = true;
    });
    syncers_.push_back([this] {
        auto& f = a_.fm;
        // All four conditions matter: the flag asks for the focus, the page must be in front, a
        // pad that has the focus needs no second call, and a disabled one could not take it.
        if (f.QnFocused && pages_->currentIndex() == kTestsPage && !pad_->hasFocus() && pad_->isEnabled())
            pad_->setFocus(Qt::OtherFocusReason);
    });
    return page;
}

// Stacks the map and the graph at the same origin in one panel and shows at most one of them.
// Hovering, clicking and the context menu go to the scan control, while size, visibility and
// contents come back through the syncer at the end.
QWidget* MainWindow::buildGridPanel(QWidget* parent) {
    auto& f = a_.fm;
    gridPanel_ = Named(new QFrame(parent), "GridPanel");
    gridPanel_->setFixedSize(f.GridPanelWidth, kGridPanelHeight);

    // The graph lies under the map; the map covers it while it is shown.
    graph_ = Named(new SpeedGraphWidget(f.GF, gridPanel_), "GF");
    graph_->move(0, 0);
    map_ = Named(new BlockMapWidget(f.Grid, gridPanel_), "Grid");
    map_->setGeometry(0, 0, f.GridPanelWidth, kGridPanelHeight);

    // Axis labels and read-outs drawn over the graph.
    QFont small = ListFont(7);
    // The labels are children of the graph, so they hide along with it. Being transparent for the
    // mouse, they let moves and clicks through to the graph beneath, and the coordinates have no
    // gaps where text is drawn.
    auto overlay = [&](const char* name, const QColor& color, const QFont& font) {
        auto* l = Named(new QLabel(graph_), name);
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
        l->setFont(font);
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, color);
        l->setPalette(p);
        return l;
    };
    const QColor axis(150, 150, 150);
    for (int k = 0; k < 7; ++k) {
        // The temporary holding the name lives to the end of this statement, which covers the
        // call.
        auto* l = overlay(QString("Gl%1").arg(k).toLatin1().constData(), axis, small);
        // Label k sits on the line of (k + 1) label steps above the bottom.
        const int y = 368 - int(std::lround((k + 1) * 140000.0 / 2710.0));
        // Traced for k = 0: one step is 51.66, rounded to 52, so y is 316 and the label goes to
        // 310. For k = 6 the steps add up to 362, y is 6 and the label lands at 0. The max keeps a
        // label from leaving the top.
        l->move(3, std::max(0, y - 6));
        Label& m = f.Gl[size_t(k)];
        // m refers to the model's own label, not to a local copy, so the capture stays valid after
        // the loop has ended.
        syncers_.push_back([l, &m] {
            if (l->text() != Q(m.caption)) {
                l->setText(Q(m.caption));
                l->adjustSize();
            }
        });
    }
    for (int k = 0; k < 8; ++k) {
        auto* l = overlay(QString("gfs%1").arg(k).toLatin1().constData(), axis, small);
        Label& m = f.gfs[size_t(k)];
        // One label for every second vertical grid line, using the same integer step as the
        // graph's background. With a width of 450 the step is 30, so label 3 belongs to x = 180.
        const int x = 2 * k * (f.GF.width / 15);
        syncers_.push_back([l, &m, x] {
            // Position depends on the label's height, so it is computed after adjustSize() and
            // only when the text has changed.
            if (l->text() == Q(m.caption)) return;
            l->setText(Q(m.caption));
            l->adjustSize();
            l->move(std::max(1, x + 2), kGridPanelHeight - l->height() - 1);
        });
    }
    QFont readout = ListFont(8, true);
    auto* xc = overlay("XCoord", QColor(255, 255, 0), readout);
    auto* yc = overlay("YCoord", QColor(255, 255, 0), readout);
    auto* adj = overlay("AdjScaleLabel", QColor(255, 255, 255), ListFont(9, true));
    adj->setAlignment(Qt::AlignCenter);
    adj->setGeometry(60, 4, f.GF.width - 120, 18);
    syncers_.push_back([this, xc, yc, adj] {
        auto& f = a_.fm;
        // Both read-outs take the same steps: compare, set the text, then resize to it. Their
        // widths must be right before the moves below.
        for (auto [w, m] : {std::pair{xc, &f.XCoord}, std::pair{yc, &f.YCoord}}) {
            if (w->text() == Q(m->caption)) continue;
            w->setText(Q(m->caption));
            w->adjustSize();
        }
        // Keeps the right edge six pixels from the graph's border; since the width follows the
        // text, the left edge has to be set anew.
        xc->move(f.GF.width - xc->width() - 6, 22);
        yc->move(f.GF.width - yc->width() - 6, 36);
        bindControl(adj, f.AdjScaleLabel);
        adj->setText(Q(f.AdjScaleLabel.caption));
    });

    connect(map_, &BlockMapWidget::cellHovered, this, [this](int col, int row, const QPoint& at) {
        // The cell is reported first, so that the hint read from the model below is the one in
        // force after the move.
        scan_->GridMouseMove(col, row);
        // Shown at once where the mouse is; gone half a second later.
        QToolTip::showText(at, Q(a_.fm.Grid.hint), map_->viewport(), QRect(), 500);
    });
    connect(map_, &BlockMapWidget::doubleClicked, this,
            [this] { scanHandle([](ScanControl& s) { s.GridDblClick(); }); });
    scanMenu_ = Named(new QMenu(this), "ScanMenu");
    // These three actions correspond by position to items 0, 1 and 2 of the model's menu. The same
    // order is used again when the menu opens, so a change in one place needs the other.
    QAction* setStart = scanMenu_->addAction(Q(f.ScanMenu.items[0].caption));
    QAction* setEnd = scanMenu_->addAction(Q(f.ScanMenu.items[1].caption));
    scanMenu_->addSeparator();
    QAction* cancel = scanMenu_->addAction(Q(f.ScanMenu.items[2].caption));
    connect(scanMenu_, &QMenu::aboutToShow, this, [this, setStart, setEnd, cancel] {
        // The scan control gets its turn before the captions and enabled states are copied, so
        // whatever it sets in the model is already in the menu that appears.
        scanHandle([](ScanControl& s) { s.ScanMenuPopup(); });
        const auto& items = a_.fm.ScanMenu.items;
        QAction* acts[] = {setStart, setEnd, cancel};
        // The second bound covers a model with fewer items; an action without one keeps its
        // earlier caption and state.
        for (size_t i = 0; i < 3 && i < items.size(); ++i) {
            acts[i]->setText(Q(items[i].caption));
            acts[i]->setEnabled(items[i].enabled);
        }
        // The range items only where the map follows the range in order;
        // the map's own entries always.
        if (!a_.fm.Grid.hasMenu || !a_.fm.Grid.enabled) {
            // Only the actions are switched off, not the model's items. The next opening copies
            // the states afresh, so nothing has to be switched back on.
            setStart->setEnabled(false);
            setEnd->setEnabled(false);
        }
    });
    connect(setStart, &QAction::triggered, this,
            [this] { scanHandle([](ScanControl& s) { s.SetasStartLBAClick(); }); });
    connect(setEnd, &QAction::triggered, this,
            [this] { scanHandle([](ScanControl& s) { s.SetasEndLBAClick(); }); });
    connect(map_, &BlockMapWidget::menuRequested, this, [this](int col, int row, const QPoint& at) {
        // The menu acts on the cell under the mouse.
        scan_->GridMouseMove(col, row);
        scanMenu_->popup(at);
    });
    buildMapActions();
    connect(graph_, &SpeedGraphWidget::mouseMoved, this, [this](int x, int y) {
        // Mouse moves can come faster than the screen needs them. Asking for a frame, not syncing
        // at once, limits the redraws to one per tick.
        scan_->GFMouseMove(x, y);
        requestFrame();
    });
    connect(graph_, &SpeedGraphWidget::clicked, this, [this] {
        // Focus to the scale spinner when it is there.
        if (a_.fm.GfMasEdit.visible) findChild<QSpinBox*>("GfMasEdit")->setFocus();
    });

    syncers_.push_back([this] {
        auto& f = a_.fm;
        const int w = f.GridPanelWidth;
        // The minimum is compared as well because a panel may happen to have the right width
        // without being fixed to it.
        if (gridPanel_->width() != w || gridPanel_->minimumWidth() != w) gridPanel_->setFixedWidth(w);
        if (map_->width() != w) map_->setFixedSize(w, kGridPanelHeight);
        const bool mapShown = f.Grid.visible;
        // isVisibleTo() asks whether the map would show if the panel did. isVisible() would be
        // false whenever another tab is in front, and setVisible() would then be repeated on each
        // sync.
        if (map_->isVisibleTo(gridPanel_) != mapShown) map_->setVisible(mapShown);
        // The map has priority: the graph appears only when the model wants it and the map is
        // hidden.
        const bool graphShown = f.GF.visible && !mapShown;
        if (graph_->isVisibleTo(gridPanel_) != graphShown) graph_->setVisible(graphShown);
        map_->setMouseInput(f.Grid.enabled);
        // A hidden graph also stops forwarding mouse moves and drops its cross cursor.
        graph_->setMouseInput(graphShown);
        // Both pictures are refreshed even when hidden, so switching between them needs no extra
        // step.
        map_->refresh();
        graph_->refresh();
    });
    return gridPanel_;
}

// Builds the column of scan settings from top to bottom. Each widget is tied to a field of the
// model, either by a bind helper or by its own syncer plus a signal handler. Those lambdas refer
// to the model's fields directly, so the App must outlive them.
QWidget* MainWindow::buildScanControls(QWidget* parent) {
    auto& f = a_.fm;
    auto* col = Named(new QWidget(parent), "ScanCtrlPanel");
    auto* v = new QVBoxLayout(col);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(5);

    // Range, block size, time-out, end of test.
    auto* rg = new QGridLayout;
    rg->setHorizontalSpacing(4);
    rg->setVerticalSpacing(3);
    auto* startEdit = Named(new QLineEdit(col), "StartLbaEdit");
    auto* endEdit = Named(new QLineEdit(col), "EndLbaEdit");
    bind(startEdit, f.StartLbaEdit);
    bind(endEdit, f.EndLbaEdit);
    auto* zero = Named(new QPushButton(col), "Button3");
    auto* max = Named(new QPushButton(col), "MaxLbaButton");
    for (auto* b : {zero, max}) b->setFixedWidth(42);
    bind(zero, f.Button3, [this] { scanHandle([](ScanControl& s) { s.Button3Click(); }); });
    bind(max, f.MaxLbaButton, [this] { scanHandle([](ScanControl& s) { s.MaxLbaButtonClick(); }); });
    rg->addWidget(Caption(col, "Start LBA:"), 0, 0);
    rg->addWidget(startEdit, 0, 1);
    rg->addWidget(zero, 0, 2);
    rg->addWidget(Caption(col, "End LBA:"), 1, 0);
    rg->addWidget(endEdit, 1, 1);
    rg->addWidget(max, 1, 2);

    auto* block = Named(new QComboBox(col), "ScBlockSizeBox");
    bindEditable(block, f.ScBlockSizeBox);
    // The line edit exists only once bindEditable() has made the box editable, so this line cannot
    // move above that call.
    block->lineEdit()->setMaxLength(4);
    block->setToolTip("Block size, sectors");
    auto* timeout = Named(new QComboBox(col), "ScanTimeEdit");
    // The handler may call the scan directly, because bindEditable() already runs it inside
    // handle().
    bindEditable(timeout, f.ScanTimeEdit, [this] { scan_->ScanTimeEditChange(); });
    timeout->lineEdit()->setMaxLength(6);
    timeout->setToolTip("Block time-out, ms");
    auto* sizes = new QHBoxLayout;
    sizes->setSpacing(4);
    sizes->addWidget(block, 1);
    sizes->addWidget(Caption(col, "Timeout:"));
    sizes->addWidget(timeout, 1);
    rg->addWidget(Caption(col, "Block:"), 2, 0);
    rg->addLayout(sizes, 2, 1, 1, 2);

    auto* endVar = Named(new QComboBox(col), "EndScanVarBox");
    // On a change the scan control is told through scanHandle(), so it works on the choice within
    // the same wrapping as the other commands of this column.
    bind(endVar, f.EndScanVarBox, [this] { scanHandle([](ScanControl& s) { s.EndScanVarBoxChange(); }); });
    endVar->setToolTip("What happens at the end of the scan");
    rg->addWidget(Caption(col, "At end:"), 3, 0);
    rg->addWidget(endVar, 3, 1, 1, 2);
    rg->setColumnStretch(1, 1);
    v->addLayout(rg);

    // Start / Stop and Pause with its blinking border.
    auto* run = new QHBoxLayout;
    run->setSpacing(6);
    auto* start = Named(new QPushButton(col), "ScanStartBtn");
    QFont bf = start->font();
    bf.setBold(true);
    bf.setPointSize(bf.pointSize() + 2);
    start->setFont(bf);
    start->setMinimumSize(96, 38);
    bind(start, f.ScanStartBtn, [this] { scanStartClick(); });
    syncers_.push_back([this, start] {
        const QColor c = Color(a_.fm.ScanStartBtn.fontColor);
        // Syncers run on every frame during a scan. Returning early when the colour matches avoids
        // a palette change, and the repaint it brings, each time.
        if (start->palette().color(QPalette::ButtonText) == c) return;
        QPalette p = start->palette();
        p.setColor(QPalette::ButtonText, c);
        start->setPalette(p);
    });
    auto* led = Named(new QFrame(col), "PauseLed");
    // The frame is the blinking border: the layout leaves three pixels around the button, and the
    // background filled there shows the Window colour. Without the automatic fill that colour
    // would not be painted.
    led->setAutoFillBackground(true);
    auto* ll = new QHBoxLayout(led);
    ll->setContentsMargins(3, 3, 3, 3);
    auto* pause = Named(new QPushButton(led), "PauseBtn");
    pause->setMinimumSize(84, 32);
    bind(pause, f.PauseBtn, [this] { scanHandle([](ScanControl& s) { s.PauseBtnClick(); }); });
    ll->addWidget(pause);
    syncers_.push_back([this, led] {
        bindControl(led, a_.fm.PauseLed);
        const QColor c = Color(a_.fm.PauseLed.color);
        // The model's colour changes with the blinking, and the palette is touched only when it
        // really differs from what is shown.
        if (led->palette().color(QPalette::Window) == c) return;
        QPalette p = led->palette();
        p.setColor(QPalette::Window, c);
        led->setPalette(p);
    });
    run->addWidget(start, 1);
    run->addWidget(led, 0);
    v->addLayout(run);

    // Directions and the random scan's time.
    auto* dirs = new QHBoxLayout;
    dirs->setSpacing(3);
    const std::tuple<const char*, Image*, ScanDirection> images[] = {
        {"ImgFWD", &f.ImgFWD, ScanDirection::Forward},
        {"ImgREV", &f.ImgREV, ScanDirection::Reverse},
        {"ImgRND", &f.ImgRND, ScanDirection::Random},
        {"ImgBTF", &f.ImgBTF, ScanDirection::Butterfly}};
    for (auto [name, model, dir] : images) {
        auto* img = Named(new QLabel(col), name);
        img->setFixedSize(26, 21);
        img->setCursor(Qt::PointingHandCursor);
        // A label has no click signal, so a filter catches the press. The direction is captured by
        // value, which gives each picture its own.
        new PressFilter(img, [this, dir] { scanHandle([dir](ScanControl& s) { s.ImgMouseDown(dir); }); });
        // Names the model image itself, so the syncer does not depend on the loop's variable,
        // which is gone after this pass.
        Image& m = *model;
        syncers_.push_back([this, img, &m] {
            bindControl(img, m);
            const QString name = Q(m.bitmap);
            // The name of the picture on display is kept as a property of the label, so a new
            // pixmap is fetched only after the model's bitmap name has changed.
            if (img->property("tsnBitmap").toString() == name) return;
            img->setProperty("tsnBitmap", name);
            img->setPixmap(DirectionBitmap(m.bitmap));
        });
        dirs->addWidget(img);
    }
    dirs->addSpacing(6);
    auto* rnd = Named(new QTimeEdit(col), "RndScTimeEdit");
    rnd->setDisplayFormat("H:mm");
    // A random scan's time runs from one minute to 23:59, so 0:00 cannot be entered.
    rnd->setTimeRange(QTime(0, 1), QTime(23, 59));
    syncers_.push_back([this, rnd] {
        const auto& m = a_.fm.RndScTimeEdit;
        bindControl(rnd, m);
        // Splits the minutes into a clock time: 90 becomes 1:30. The clamps guard QTime against
        // values outside a day, so 1500 gives 23:00.
        const QTime t(std::clamp(m.minutes / 60, 0, 23), std::clamp(m.minutes % 60, 0, 59));
        if (rnd->time() != t) rnd->setTime(t);
    });
    connect(rnd, &QTimeEdit::timeChanged, this, [this](const QTime& t) {
        const int minutes = t.hour() * 60 + t.minute();
        // Two guards against echoes: syncing_ covers changes made by the syncer, and the
        // comparison drops a signal that brings nothing new.
        if (syncing_ || minutes == a_.fm.RndScTimeEdit.minutes) return;
        scanHandle([this, minutes](ScanControl& s) {
            // The new time is stored before the click handler runs, so the handler reads the
            // changed value.
            a_.fm.RndScTimeEdit.minutes = minutes;
            s.RndScTimeEditClick();
        });
    });
    // A press on the field counts as a click even if the time stays the same, as it runs the same
    // handler as a change.
    new PressFilter(rnd, [this] { scan_->RndScTimeEditClick(); });
    dirs->addWidget(rnd, 1);
    v->addLayout(dirs);

    auto* track = Named(new QSlider(Qt::Horizontal, col), "TrackBar");
    // Shown only for a random scan; its room is kept so the rows below stay put.
    RetainSpace(track);
    // It shows where a random scan is; the user does not move it.
    track->setAttribute(Qt::WA_TransparentForMouseEvents);
    track->setFocusPolicy(Qt::NoFocus);
    track->setTickPosition(QSlider::TicksBelow);
    syncers_.push_back([this, track] {
        const auto& m = a_.fm.TrackBar;
        bindControl(track, m);
        // The range has to come before the value. In the other order, a position beyond the old
        // range would be cut down to it.
        track->setRange(m.min, m.max);
        track->setValue(m.position);
    });
    v->addWidget(track);

    // Mode, defect action and their options.
    v->addWidget(bindRadioGroup(col, "ScanRWGrp", f.ScanRWGrp, [this] { scan_->ScanRWGrpClick(); }, 3));
    // Both radio groups pass handlers that call the scan directly; bindRadioGroup() already wraps
    // them in handle() after storing the chosen index.
    v->addWidget(bindRadioGroup(col, "ScRemapGroup", f.ScRemapGroup,
                                [this] { scan_->ScRemapGroupClick(); }, 2));
    auto* opts = new QHBoxLayout;
    auto* dft = Named(new QCheckBox(col), "ScDftChk");
    bind(dft, f.ScDftChk, [this] { scan_->ScDftChkClick(); });
    dft->setToolTip("Analyse the sectors of bad blocks");
    auto* lw = Named(new QCheckBox(col), "EnLwChk");
    bind(lw, f.EnLwChk, [this] { scan_->EnLwChkClick(); });
    auto* ddd = Named(new QCheckBox(col), "DDDChk");
    bind(ddd, f.DDDChk, [this] { scan_->DDDChkClick(); });
    auto* stamp = Named(new QCheckBox(col), "ScNumLbaChk");
    bind(stamp, f.ScNumLbaChk, [this] { scan_->ScNumLbaChkClick(); });
    for (QWidget* w : {static_cast<QWidget*>(dft), static_cast<QWidget*>(lw),
                       static_cast<QWidget*>(ddd), static_cast<QWidget*>(stamp)})
        opts->addWidget(w);
    opts->addStretch();
    v->addLayout(opts);
    auto* meter = Named(new QProgressBar(col), "DftMeter");
    meter->setTextVisible(false);
    meter->setFixedHeight(8);
    syncers_.push_back([this, meter] {
        const auto& m = a_.fm.DftMeter;
        bindControl(meter, m);
        // QProgressBar shows a busy animation when both ends are zero. Raising the top to at least
        // min + 1 turns an empty 0..0 into 0..1, which draws as an empty bar.
        meter->setRange(m.min, std::max(m.max, m.min + 1));
        // The bar ignores a value outside its range and would keep the old one. Clamping makes 120
        // in a range of 0..100 show as full.
        meter->setValue(std::clamp(m.position, m.min, std::max(m.max, m.min + 1)));
    });
    v->addWidget(meter);

    // The map or the graph, and the graph's scale.
    auto* view = new QHBoxLayout;
    auto* gridChk = Named(new QCheckBox(col), "DisGridChk");
    bind(gridChk, f.DisGridChk, [this] { scan_->DisGridChkClick(); });
    auto* scale = Named(new QSpinBox(col), "GfMasEdit");
    scale->setMinimumWidth(64);
    RetainSpace(scale);
    syncers_.push_back([this, scale] {
        const auto& m = a_.fm.GfMasEdit;
        bindControl(scale, m);
        // Narrowing the range can change the value and emit valueChanged. The slot below drops
        // such a signal by its syncing_ test, which depends on that flag being set while syncers
        // run.
        scale->setRange(m.min, m.max);
        if (scale->value() != m.value) scale->setValue(m.value);
    });
    connect(scale, &QSpinBox::valueChanged, this, [this](int v) {
        auto& m = a_.fm.GfMasEdit;
        if (syncing_ || v == m.value) return;
        scanHandle([&m, v](ScanControl& s) {
            // As with the other spin box and the time field, the model is updated first and the
            // scan control is told afterwards.
            m.value = v;
            s.GfMasEditChange();
        });
    });
    view->addWidget(gridChk);
    view->addWidget(scale);
    view->addStretch();
    v->addLayout(view);
    v->addStretch(1);
    // Measured after all rows are in, so the hint covers them. The fixed width keeps later changes
    // of text from shifting the columns to the right.
    col->setFixedWidth(std::max(col->sizeHint().width(), 262));
    return col;
}

// Builds the column of results: the counters, the positions and lamp displays, and the jump pad.
// Most widgets here only show the model; the exceptions are the log boxes, the clear button, the
// clock and the row of jump settings.
QWidget* MainWindow::buildScanReadouts(QWidget* parent) {
    auto& f = a_.fm;
    auto* col = Named(new QWidget(parent), "ScanInfoPanel");
    auto* v = new QVBoxLayout(col);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(5);

    // Counters by time class, the error counter and what goes to the log.
    auto* cg = Named(new QFrame(col), "CountersPanel");
    cg->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    auto* cl = new QGridLayout(cg);
    cl->setContentsMargins(6, 4, 6, 4);
    cl->setHorizontalSpacing(6);
    cl->setVerticalSpacing(2);
    // The arrays from here on are parallel: index i selects the colour, object name, bound, log
    // box and counter of one time class. A class added or moved must be changed in all of them.
    // The shape names do not follow numeric order, so they cannot be built from i.
    const QColor legend[6] = {QColor(202, 202, 202), QColor(169, 169, 173), QColor(128, 128, 128),
                              QColor(0, 255, 0),     QColor(255, 128, 0),   QColor(255, 0, 0)};
    const char* shapeNames[6] = {"Shape1", "Shape2", "Shape4", "Shape6", "Shape5", "Shape3"};
    const char* boundNames[6] = {"scTim5", "scTim20", "scTim50", "scTim200", "scTim600", "scTim600plus"};
    Label* bounds[6] = {&f.scTim5, &f.scTim20, &f.scTim50, &f.scTim200, &f.scTim600, &f.scTim600plus};
    // The null entries mark the two fastest classes, which have no log box. The loop below tests
    // for null before it creates one.
    CheckBox* logBoxes[6] = {nullptr, nullptr, &f.ErLogBx50, &f.ErLogBx200, &f.ErLogBx600, &f.ErLogBxbig};
    const char* logNames[6] = {nullptr, nullptr, "ErLogBx50", "ErLogBx200", "ErLogBx600", "ErLogBxbig"};
    auto* head = new QLabel("ms", cg);
    head->setEnabled(false);
    cl->addWidget(head, 0, 1, Qt::AlignRight);
    auto* logHead = new QLabel("log", cg);
    logHead->setEnabled(false);
    cl->addWidget(logHead, 0, 3, Qt::AlignCenter);
    QFont countFont = ListFont(9, true);
    // Creates a counter cell and its syncer; the time classes and the error counter share it. The
    // reference to the model's label is what the syncer reads later.
    auto counter = [&](const char* name, Label& m) {
        auto* l = Named(new QLabel(cg), name);
        l->setFont(countFont);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        l->setMinimumWidth(84);
        l->setStyleSheet("background-color: white; border: 1px solid #a0a0a0; padding: 0px 3px;");
        syncers_.push_back([this, l, &m] {
            bindControl(l, m);
            if (l->text() != Q(m.caption)) l->setText(Q(m.caption));
        });
        return l;
    };
    for (int i = 0; i < 6; ++i) {
        // Row 0 holds the headings, so class i goes to row i + 1. Six classes fill rows 1 to 6,
        // which puts the error counter in row 7.
        const int row = i + 1;
        cl->addWidget(LegendShape(cg, shapeNames[i], legend[i]), row, 0);
        auto* b = Named(new QLabel(cg), boundNames[i]);
        b->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        b->setMinimumWidth(30);
        bind(b, *bounds[i]);
        cl->addWidget(b, row, 1);
        // Object names count from 1 and the model's array from 0: i = 0 joins "Tim1Lab" to
        // TimLab[0].
        const std::string tim = "Tim" + std::to_string(i + 1) + "Lab";
        cl->addWidget(counter(tim.c_str(), f.TimLab[size_t(i)]), row, 2);
        if (logBoxes[i]) {
            auto* c = Named(new QCheckBox(cg), logNames[i]);
            // A click on a box takes the keyboard away from the jump pad. The handler asks for it
            // back, so that the arrow keys go on jumping.
            bind(c, *logBoxes[i], [this] { focusPadIfShown(); });
            c->setToolTip("Log these blocks");
            cl->addWidget(c, row, 3, Qt::AlignCenter);
        }
    }
    auto* x = Named(new QLabel("x", cg), "ErrShape");
    x->setFixedSize(14, 14);
    x->setAlignment(Qt::AlignCenter);
    x->setFont(ListFont(8, true));
    x->setStyleSheet("background-color: #0000ff; color: #ffff00;");
    cl->addWidget(x, 7, 0);
    cl->addWidget(Caption(cg, "Err"), 7, 1);
    cl->addWidget(counter("ErLab", f.ErLab), 7, 2);
    auto* errLog = Named(new QCheckBox(cg), "ErLogBxErr");
    bind(errLog, f.ErLogBxErr, [this] { focusPadIfShown(); });
    errLog->setToolTip("Log bad blocks");
    cl->addWidget(errLog, 7, 3, Qt::AlignCenter);
    auto* rs = Named(new QPushButton(cg), "ScanClrListBtn");
    rs->setFixedSize(32, 22);
    bind(rs, f.ScanClrListBtn, [this] { scanHandle([](ScanControl& s) { s.ScanClrListBtnClick(); }); });
    // Sits in the heading row above the counts, a cell the headings "ms" and "log" leave free.
    cl->addWidget(rs, 0, 2, Qt::AlignLeft);
    v->addWidget(cg);

    // Position, speed, amount, percentage, remaining time.
    auto* rg = new QGridLayout;
    rg->setHorizontalSpacing(4);
    rg->setVerticalSpacing(3);
    QFont lbaFont = ListFont(9, true);
    // Makes a field that only shows a position. It takes no focus, so a click on it leaves the
    // arrow keys with the jump pad. Text is bound in the usual way, and the colours need a syncer
    // of their own.
    auto lbaEdit = [&](const char* name, Edit& m) {
        auto* e = Named(new QLineEdit(col), name);
        e->setReadOnly(true);
        e->setFocusPolicy(Qt::NoFocus);
        e->setFont(lbaFont);
        e->setAlignment(Qt::AlignRight);
        bind(e, m);
        syncers_.push_back([e, &m] {
            const QColor back = Color(m.color), text = Color(m.fontColor);
            QPalette p = e->palette();
            // Both colours must match for the early return; if either differs, one palette with
            // both is set.
            if (p.color(QPalette::Base) == back && p.color(QPalette::Text) == text) return;
            p.setColor(QPalette::Base, back);
            p.setColor(QPalette::Text, text);
            e->setPalette(p);
        });
        return e;
    };
    rg->addWidget(Caption(col, "LBA:"), 0, 0);
    rg->addWidget(lbaEdit("LbaOut", f.LbaOut), 0, 1, 1, 2);
    rg->addWidget(Caption(col, "LBA-II:"), 1, 0);
    rg->addWidget(lbaEdit("LbaOut1", f.LbaOut1), 1, 1, 1, 2);
    // Places a lamp display in column 1 and its unit in column 2. A null unit leaves column 2
    // empty, which the percentage row needs for a label bound to the model.
    auto led = [&](const char* name, Label& m, const char* unit, int row) {
        auto* l = Named(new QLabel(col), name);
        bindLed(l, m);
        l->setMinimumWidth(96);
        rg->addWidget(l, row, 1);
        if (unit) {
            auto* u = new QLabel(unit, col);
            rg->addWidget(u, row, 2);
            return u;
        }
        return static_cast<QLabel*>(nullptr);
    };
    led("SpeedLed", f.SpeedLed, "kb/s", 2);
    led("ScanMbLed", f.ScanMbLed, "Mb", 3);
    // The percentage is hidden during a random scan; the clock below stays put.
    led("ScanPercentLed", f.ScanPercentLed, nullptr, 4);
    // Looks up the label just created by its object name, so the name here must stay equal to the
    // one passed to led().
    RetainSpace(col->findChild<QLabel*>("ScanPercentLed"));
    auto* perc = Named(new QLabel(col), "ScanPercTx");
    RetainSpace(perc);
    bind(perc, f.ScanPercTx);
    rg->addWidget(perc, 4, 2);
    auto* time = Named(new QLabel(col), "ScTimeLed");
    bindLed(time, f.ScTimeLed);
    // Must follow bindLed(), which sets the smaller font and right alignment; the clock replaces
    // both.
    time->setFont(LedFont(14));
    time->setAlignment(Qt::AlignCenter);
    time->setCursor(Qt::PointingHandCursor);
    // The clock is a label too, so its click comes through a press filter.
    new PressFilter(time, [this] { scanHandle([](ScanControl& s) { s.ScTimeLedClick(); }); });
    rg->addWidget(time, 5, 0, 1, 3);
    rg->setColumnStretch(1, 1);
    v->addLayout(rg);

    // The jump pad, its repeat and the reset after a jump.
    auto* repRow = new QHBoxLayout;
    repRow->setSpacing(4);
    auto* autoRep = Named(new QCheckBox(col), "AutoRepQnChk");
    bind(autoRep, f.AutoRepQnChk, [this] { scan_->AutoRepQnChkClick(); });
    auto* repTime = Named(new QSpinBox(col), "QnRepTimeBox");
    repTime->setSingleStep(5);
    repTime->setToolTip("Repeat interval of a held jump key, ms");
    syncers_.push_back([this, repTime] {
        const auto& m = a_.fm.QnRepTimeBox;
        bindControl(repTime, m);
        // As with the other ranges, the limits go first, so that the value is not cut to old ones.
        repTime->setRange(m.min, m.max);
        if (repTime->value() != m.value) repTime->setValue(m.value);
    });
    connect(repTime, &QSpinBox::valueChanged, this, [this](int v) {
        auto& m = a_.fm.QnRepTimeBox;
        // Ignores the syncer's own changes and a value the model already has; otherwise a sync
        // would be reported as a change of interval.
        if (syncing_ || v == m.value) return;
        scanHandle([&m, v](ScanControl& s) {
            m.value = v;
            s.QnRepTimeBoxChange();
        });
    });
    repRow->addWidget(autoRep);
    repRow->addWidget(repTime);
    repRow->addStretch();
    v->addLayout(repRow);

    auto* jp = new QHBoxLayout;
    jp->setSpacing(8);
    pad_ = Named(new JumpPadWidget(col), "Qn");
    syncers_.push_back([this] { bindControl(pad_, a_.fm.Qn); });
    // Turns a call on the scan control into a slot that takes a key code. The inner lambda copies
    // fn, since the argument is gone by the time a signal arrives. While busy_ is set, the pad's
    // signals are dropped.
    auto padCall = [this](auto fn) {
        return [this, fn](int code) {
            if (busy_) return;  // a jump may reset the drive
            scanHandle([fn, code](ScanControl& s) { fn(s, code); });
        };
    };
    // Press, release and click are passed on separately, so the scan control can tell a held key
    // from a single jump. The release needs no code and ignores it.
    connect(pad_, &JumpPadWidget::pressed, this, padCall([](ScanControl& s, int c) { s.QnMouseDown(c); }));
    connect(pad_, &JumpPadWidget::released, this, padCall([](ScanControl& s, int) { s.QnMouseUp(); }));
    connect(pad_, &JumpPadWidget::clicked, this, padCall([](ScanControl& s, int c) { s.QnClick(c); }));
    connect(pad_, &JumpPadWidget::focusChanged, this, [this](bool in) {
        // Records where the focus really is. If the flag stayed set after the user moved to
        // another field, the syncer in buildTestsPage() would pull the focus back to the pad.
        if (!syncing_) a_.fm.QnFocused = in;
    });
    auto* rst = Named(new QCheckBox(col), "RstAftJmpChk");
    bind(rst, f.RstAftJmpChk, [this] { focusPadIfShown(); });
    rst->setToolTip("Reset HDD after jump");
    jp->addWidget(pad_, 0, Qt::AlignTop);
    jp->addWidget(rst, 0, Qt::AlignVCenter);
    jp->addStretch();
    v->addLayout(jp);
    v->addStretch(1);
    // As in the controls column, the width is taken once everything is in place and is at least
    // 250.
    col->setFixedWidth(std::max(col->sizeHint().width(), 250));
    return col;
}

// Builds a group of scan options for whichever parent the caller gives. It binds to the same model
// as the rest, so its settings take effect without a direct link to the Tests page.
QWidget* MainWindow::buildScanOptions(QWidget* parent) {
    auto& f = a_.fm;
    auto* g = Named(new QGroupBox(" Surface scan ", parent), "ScanOptionsGrp");
    auto* l = new QHBoxLayout(g);
    l->addWidget(bindRadioGroup(g, "RTChk", f.RTChk, [this] { scan_->RTChkClick(); }), 0, Qt::AlignTop);
    auto* checks = new QGridLayout;
    const std::pair<const char*, CheckBox*> boxes[] = {
        {"SwapUpDnkeysChk", &f.SwapUpDnkeysChk}, {"ResBetwLoopScanChk", &f.ResBetwLoopScanChk},
        {"DontBlinkChk", &f.DontBlinkChk},       {"CorrTimHDDChk", &f.CorrTimHDDChk},
        {"BellChk", &f.BellChk},                 {"SndChk", &f.SndChk}};
    int i = 0;
    for (auto [name, model] : boxes) {
        auto* c = Named(new QCheckBox(g), name);
        // The model's address identifies the one box with a handler; the others just keep their
        // state in the model.
        if (model == &f.SndChk)
            bind(c, *model, [this] { SndChkClick(a_); });
        else
            bind(c, *model);
        // Fills column by column with three rows each: box 4, "BellChk", goes to row 1, column 1.
        checks->addWidget(c, i % 3, i / 3);
        ++i;
    }
    l->addLayout(checks, 1);
    return g;
}

}  // namespace tsn::ui
