// The Standard page's group " Seek, Acoustic management && BAD'er ": the
// seek test's range, access method, limit, read-outs and access-time
// histogram, and the acoustic management's slider and buttons. The test's
// worker reaches the window through SeekControl on the GUI thread.
#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <functional>

#include "surface/SeekControl.h"
#include "ui/HistogramWidget.h"
#include "ui/MainWindow.h"
#include "ui/ReportListModel.h"
#include "ui/WidgetUtil.h"

namespace tsn::ui {

namespace {

// The limit's spin box: PageUp and PageDown step by 25 ms.
class LimitSpinBox : public QSpinBox {
public:
    using QSpinBox::QSpinBox;

protected:
    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_PageUp || e->key() == Qt::Key_PageDown) {
            stepBy(e->key() == Qt::Key_PageUp ? 25 : -25);
            e->accept();
            return;
        }
        QSpinBox::keyPressEvent(e);
    }
};

// Calls fn for the events `wanted` accepts; the widget still gets them.
class EventHook : public QObject {
public:
    EventHook(QWidget* w, std::function<bool(QEvent*)> wanted, std::function<void()> fn)
        : QObject(w), wanted_(std::move(wanted)), fn_(std::move(fn)) {
        w->installEventFilter(this);
    }
    bool eventFilter(QObject* o, QEvent* e) override {
        if (o == parent() && wanted_(e)) {
            // After the widget has taken the event (a release ends the drag first).
            QTimer::singleShot(0, this, [this] { fn_(); });
        }
        return false;
    }

private:
    std::function<bool(QEvent*)> wanted_;
    std::function<void()> fn_;
};

bool IsLeftRelease(QEvent* e) {
    return e->type() == QEvent::MouseButtonRelease &&
           static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton;
}

// The keys that move a slider, let go (not the auto-repeat).
bool IsSliderKeyRelease(QEvent* e) {
    if (e->type() != QEvent::KeyRelease) return false;
    auto* k = static_cast<QKeyEvent*>(e);
    if (k->isAutoRepeat()) return false;
    switch (k->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        return true;
    default:
        return false;
    }
}

QLabel* Caption(QWidget* parent, const QString& text) {
    auto* l = new QLabel(text, parent);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return l;
}

// "335 seeks: min 7.00 ms, mean 15.0 ms, ...": lines break between the
// figures, never inside one.
QString WrapByItem(const QString& text) {
    QStringList items = text.split(", ");
    for (QString& item : items) {
        item.replace(' ', QChar(0xA0));
        item.replace(QString(":") + QChar(0xA0), ": ");
    }
    return items.join(", ");
}

void SetButtonTextColor(QPushButton* b, Rgb c) {
    const QColor q = ToQColor(c);
    if (b->palette().color(QPalette::ButtonText) == q) return;
    QPalette p = b->palette();
    p.setColor(QPalette::ButtonText, q);
    b->setPalette(p);
}

}  // namespace

QWidget* MainWindow::buildSeekGroup(QWidget* parent) {
    auto& f = a_.fm;
    auto* g = Named(new QGroupBox(" Seek, Acoustic management && BAD'er ", parent), "SeekGrp");
    g->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* lay = new QHBoxLayout(g);
    lay->setContentsMargins(8, 4, 8, 6);
    lay->setSpacing(8);

    // Range, limit and Seek / Stop, the access method and the read-outs; the
    // AAM row under them.
    auto* controls = new QVBoxLayout;
    controls->setSpacing(6);
    auto* upper = new QHBoxLayout;
    upper->setSpacing(8);
    auto* range = new QGridLayout;
    range->setHorizontalSpacing(4);
    range->setVerticalSpacing(4);
    auto* startEdit = Named(new QLineEdit(g), "SeekStartLbaEdit");
    auto* endEdit = Named(new QLineEdit(g), "SeekEndLbaEdit");
    for (auto* e : {startEdit, endEdit}) {
        // Room for the LBAs of the largest drives.
        e->setFixedWidth(QFontMetrics(e->font()).horizontalAdvance("00000000000") + 10);
        e->setAlignment(Qt::AlignRight);
    }
    bind(startEdit, f.SeekStartLbaEdit);
    bind(endEdit, f.SeekEndLbaEdit);
    auto* zero = Named(new QPushButton(g), "Button2");
    auto* max = Named(new QPushButton(g), "Button4");
    for (auto* b : {zero, max}) b->setFixedWidth(28);
    bind(zero, f.Button2, [this] { handle([this] { seek_->Button2Click(); }); });
    bind(max, f.Button4, [this] { handle([this] { seek_->Button4Click(); }); });
    range->addWidget(Caption(g, "Start:"), 0, 0);
    range->addWidget(startEdit, 0, 1);
    range->addWidget(zero, 0, 2);
    range->addWidget(Caption(g, "End:"), 1, 0);
    range->addWidget(endEdit, 1, 1);
    range->addWidget(max, 1, 2);

    auto* limitLabel = Named(new QLabel(g), "SeekTioLabel");
    limitLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    bind(limitLabel, f.SeekTioLabel);
    auto* limit = Named(new LimitSpinBox(g), "SeekTioEdit");
    limit->setSuffix(" ms");
    limit->setSingleStep(1);
    limit->setAlignment(Qt::AlignRight);
    syncers_.push_back([this, limit] {
        const auto& m = a_.fm.SeekTioEdit;
        bindControl(limit, m);
        limit->setRange(m.min, m.max);
        if (limit->value() != m.value) limit->setValue(m.value);
    });
    connect(limit, &QSpinBox::valueChanged, this, [this](int v) {
        auto& m = a_.fm.SeekTioEdit;
        if (syncing_ || v == m.value) return;
        handle([this, &m, v] {
            m.value = v;
            seek_->SeekTioEditChange();
        });
    });
    range->addWidget(limitLabel, 2, 0);
    range->addWidget(limit, 2, 1);

    auto* seekBtn = Named(new QPushButton(g), "SeekBtn");
    QFont sf = seekBtn->font();
    sf.setBold(true);
    sf.setPointSize(sf.pointSize() + 1);
    seekBtn->setFont(sf);
    seekBtn->setMinimumHeight(30);
    bind(seekBtn, f.SeekBtn, [this] { seekClick(); });
    syncers_.push_back([this, seekBtn] { SetButtonTextColor(seekBtn, a_.fm.SeekBtn.fontColor); });
    range->addWidget(seekBtn, 3, 1, 1, 2);
    upper->addLayout(range);

    // The access method, with "Bad!" beside its captionless fourth item.
    auto* method = bindRadioGroup(g, "SeekModeGrp", f.SeekModeGrp, [this] { seek_->SeekModeGrpClick(); });
    auto* ml = static_cast<QGridLayout*>(method->layout());
    ml->setContentsMargins(6, 4, 8, 4);
    ml->setVerticalSpacing(2);
    auto* bad = method->findChild<QRadioButton*>("SeekModeGrp3");
    ml->removeWidget(bad);
    auto* badRow = new QHBoxLayout;
    badRow->setSpacing(3);
    badRow->addWidget(bad);
    auto* badLabel = Named(new QLabel(method), "Label67");
    bind(badLabel, f.Label67);
    // Red while the item can be chosen, greyed with it.
    syncers_.push_back([this, badLabel] {
        const auto& g = a_.fm.SeekModeGrp;
        SetTextColor(badLabel, g.enabled && g.itemOn(3) ? a_.fm.Label67.color : kGray);
    });
    QFont bf = badLabel->font();
    bf.setBold(true);
    badLabel->setFont(bf);
    badLabel->setToolTip("BAD'er: makes the sectors it reaches unreadable (WRITE LONG)");
    badRow->addWidget(badLabel);
    badRow->addStretch();
    ml->addLayout(badRow, 3, 0);
    // The label stands for the item: a click on it chooses the item.
    new EventHook(badLabel, IsLeftRelease, [bad] {
        if (bad->isEnabled()) bad->click();
    });
    upper->addWidget(method, 0, Qt::AlignTop);

    // Read-outs: where the test is, how many seeks, their average, the temperature.
    auto* outs = new QGridLayout;
    outs->setHorizontalSpacing(4);
    outs->setVerticalSpacing(4);
    auto led = [&](const char* name, Label& m, const char* caption, int row) {
        auto* l = Named(new QLabel(g), name);
        bindLed(l, m);
        l->setMinimumWidth(QFontMetrics(l->font()).horizontalAdvance("00000000000") + 8);
        outs->addWidget(Caption(g, caption), row, 0);
        outs->addWidget(l, row, 1);
        return l;
    };
    led("SeekLbaOut", f.SeekLbaOut, "LBA:", 0);
    led("SeekCntOut", f.SeekCntOut, "Seeks:", 1);
    led("SeekTimeLed", f.SeekTimeLed, "Avg:", 2);
    auto* thermo = Named(new QCheckBox(g), "TermoCtrlBox");
    bind(thermo, f.TermoCtrlBox, [this] { seek_->TermoCtrlBoxClick(); });
    outs->addWidget(thermo, 3, 0, Qt::AlignRight);
    // The SMART page shows the same temperature; this is the group's own label.
    auto* temp = Named(new QLabel(g), "SeekGrpTmprtLed");
    bindLed(temp, f.SeekTmprtLed);
    outs->addWidget(temp, 3, 1);
    outs->setRowStretch(4, 1);
    upper->addLayout(outs);
    controls->addLayout(upper);
    controls->addLayout(buildAamRow(g));
    controls->addStretch();
    lay->addLayout(controls);

    // The access times of the last test.
    auto* hist = new QVBoxLayout;
    hist->setSpacing(2);
    histogram_ = Named(new HistogramWidget(f.SeekHistogram, g), "SeekHistogram");
    histogram_->setToolTip("Access times of the last test: seeks per time bin, on a logarithmic time scale");
    auto* summary = Named(new QLabel(g), "SeekHistSummary");
    summary->setFont(ListFont(8));
    summary->setWordWrap(true);
    summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    summary->setMinimumHeight(2 * QFontMetrics(summary->font()).lineSpacing());
    summary->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    syncers_.push_back([this, summary] {
        const auto& h = a_.fm.SeekHistogram;
        histogram_->refresh();
        histogram_->setPlaceholder(seek_->running() ? "Test running..."
                                   : h.summary.empty() ? "No test yet"
                                                       : Q(h.summary));
        const QString text = h.visible ? WrapByItem(Q(h.summary)) : QString();
        if (summary->text() != text) summary->setText(text);
    });
    hist->addWidget(histogram_, 1);
    hist->addWidget(summary);
    lay->addLayout(hist, 1);

    // The worker's LBA and counter, a few times a second while a test runs.
    seekTimer_ = Named(new QTimer(this), "SeekTimer");
    seekTimer_->setInterval(100);
    connect(seekTimer_, &QTimer::timeout, this, &MainWindow::seekTimerTick);
    syncers_.push_back([this] {
        const bool run = seek_->running();
        if (run && !seekTimer_->isActive()) seekTimer_->start();
        if (!run && seekTimer_->isActive()) seekTimer_->stop();
    });
    return g;
}

QLayout* MainWindow::buildAamRow(QWidget* parent) {
    auto& f = a_.fm;
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    auto* led = Named(new QLabel(parent), "AAMLed");
    bindLed(led, f.AAMLed);
    led->setAlignment(Qt::AlignCenter);
    led->setFixedWidth(QFontMetrics(led->font()).horizontalAdvance("0000") + 10);

    auto* track = Named(new QSlider(Qt::Horizontal, parent), "AAMTrack");
    track->setTickPosition(QSlider::TicksBelow);
    track->setTickInterval(7);
    track->setSingleStep(1);
    track->setPageStep(7);
    track->setMinimumWidth(120);
    syncers_.push_back([this, track] {
        const auto& m = a_.fm.AAMTrack;
        bindControl(track, m);
        track->setRange(m.min, m.max);
        // Within the sync: moving the handle calls nothing.
        if (track->value() != m.position) track->setValue(m.position);
    });
    // Moving shows the level; letting go (mouse or key) sends it.
    connect(track, &QSlider::valueChanged, this, [this](int v) {
        auto& m = a_.fm.AAMTrack;
        if (syncing_ || v == m.position || refuse(Talk::drive)) return;
        handle([this, &m, v] {
            m.position = v;
            seek_->AAMTrackChange();
        });
    });
    auto apply = [this, track] {
        if (busy_ || !track->isEnabled()) return;
        driveCommand([this, track] {
            // The level the handle shows: the drive's value may lie outside the range.
            a_.fm.AAMTrack.position = track->value();
            seek_->ApplyAamLevel();
        });
    };
    new EventHook(track, IsLeftRelease, apply);
    new EventHook(track, IsSliderKeyRelease, apply);

    auto* min = Named(new QPushButton(parent), "AAMMinBtn");
    auto* off = Named(new QPushButton(parent), "AAMOffBtn");
    for (auto* b : {min, off}) b->setFixedWidth(QFontMetrics(b->font()).horizontalAdvance("OFF") + 24);
    bind(min, f.AAMMinBtn, [this] { driveCommand([this] { seek_->AAMMinBtnClick(); }); });
    bind(off, f.AAMOffBtn, [this] { driveCommand([this] { seek_->AAMOffBtnClick(); }); });
    row->addWidget(Caption(parent, "AAM:"));
    row->addWidget(led);
    row->addWidget(track, 1);
    row->addWidget(min);
    row->addWidget(off);
    return row;
}

// ---------------------------------------------------------------- seek plumbing

void MainWindow::postSeekDrain() {
    // Any thread. One queued drain at a time; it takes everything waiting.
    if (seekDrainQueued_.exchange(true)) return;
    QMetaObject::invokeMethod(this, [this] { drainSeek(); }, Qt::QueuedConnection);
}

void MainWindow::drainSeek() {
    // The end of a test and the thermocontrol talk to the drive: not inside
    // another drive command, nor inside a drain that let events run.
    if (seekDraining_ || busy_) {
        QTimer::singleShot(10, this, [this] { drainSeek(); });
        return;
    }
    seekDrainQueued_ = false;
    seekDraining_ = true;
    seek_->drain();
    seekDraining_ = false;
    requestFrame();
}

void MainWindow::seekTimerTick() {
    seek_->showProgress();
    requestFrame();
}

void MainWindow::seekClick() {
    // Stop works even while another command waits for the drive.
    if (seek_->running())
        handle([this] { seek_->SeekBtnClick(); });
    else
        driveCommand([this] { seek_->SeekBtnClick(); });
}

void MainWindow::driveSeek() {
    if (seek_->running())
        handle([this] { seek_->DriveSeekExecute(); });
    else if (a_.fm.SeekBtn.enabled)
        driveCommand([this] { seek_->DriveSeekExecute(); });
}

}  // namespace tsn::ui
