#include "ui/MainWindow.h"

#include <QAction>
#include <algorithm>
#include <filesystem>
#include <chrono>
#include <cstdio>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QStandardItemModel>
#include <QStyle>
#include <QStatusBar>
#include <QScrollArea>
#include <QTabWidget>
#include <QTableView>
#include <QProgressBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <tuple>
#include <utility>

#include "app/Settings.h"
#include "forms/PciScan.h"
#include "forms/Selection.h"
#include "forms/WriteGuard.h"
#include "forms/PassportForm.h"
#include "forms/PassportView.h"
#include "driveinfo/Smart.h"
#include "service/DriveControl.h"
#include "service/PowerAdapter.h"
#include "shell/Dialogs.h"
#include "shell/RegisterLeds.h"
#include "shell/Shell.h"
#include "shell/Speaker.h"
#include "surface/ScanControl.h"
#include "surface/SeekControl.h"
#include "ui/ApiListModel.h"
#include "ui/CutTextTips.h"
#include "ui/HelpWindow.h"
#include "ui/LogTableModel.h"
#include "ui/ReportListModel.h"
#include "ui/WidgetUtil.h"
#include "ui/RegisterLedWidgets.h"
#include "ui/ShapeWidget.h"
#include "ui/SideWindows.h"

namespace tsn::ui {

namespace {

QColor ToColor(Rgb c) { return ToQColor(c); }

// The log's pale green.
const QColor kListBack(240, 255, 240);

// "Hints": the main window's tool tips show only while the box is ticked.
// Tips that show a cell's cut text, and the map's LBA under the mouse, are
// content rather than hints and stay.
class HintGate : public QObject {
public:
    HintGate(QWidget* window, const CheckBox& hints) : QObject(window), window_(window), hints_(hints) {
        qApp->installEventFilter(this);
    }
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() != QEvent::ToolTip || hints_.checked || !o->isWidgetType()) return false;
        auto* w = static_cast<QWidget*>(o);
        if (w->window() != window_) return false;
        return !qobject_cast<QAbstractItemView*>(w->parentWidget());
    }

private:
    QWidget* window_;
    const CheckBox& hints_;
};

// The group boxes that "Classic group style" switches between the framed
// style and a flat one.
constexpr const char* kStyledGroups[] = {"PortPanel",    "HPAPanel",      "SeekGrp",      "SecurPanel",
                                         "SmartMainGrp", "SmartCtrlGrp",  "SmartTimerGrp", "SmartTestGrp",
                                         "CacheBox",     "RPMBox",        "PartBox"};

// A page that scrolls where the screen is smaller than the page: the window
// then fits a small screen, and no control is out of reach.
class PageScroll : public QScrollArea {
public:
    explicit PageScroll(QWidget* page) {
        setObjectName(page->objectName() + "Scroll");
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setWidget(page);
    }
    // The page's own wish, not the scroll area's cap: a large screen shows
    // every page whole.
    QSize sizeHint() const override { return widget()->sizeHint(); }
    // The page whole where the screen has room for it and the log's few
    // lines; less, down to a small page, where it has not.
    QSize minimumSizeHint() const override {
        QSize least = widget()->minimumSizeHint();
        if (const QScreen* sc = screen()) {
            const QSize room = sc->availableGeometry().size() - QSize(40, 260);
            least = least.boundedTo(room.expandedTo(QSize(320, 160)));
        }
        return least;
    }
};

}  // namespace

MainWindow::MainWindow(App& app, Platform& platform, Dialogs* dialogs, const StartupOptions& opt,
                       QWidget* parent)
    : QMainWindow(parent),
      a_(app),
      scan_(std::make_unique<ScanControl>(app)),
      seek_(std::make_unique<SeekControl>(app)) {
    setObjectName("TFm");
    setWindowTitle(Q(a_.fm.Caption));

    auto* central = new QWidget(this);
    auto* lay = new QVBoxLayout(central);
    lay->setContentsMargins(6, 6, 6, 4);
    lay->setSpacing(6);
    pages_ = Named(new QTabWidget(central), "GrayPanel");
    const QString pageNames[] = {"StandardSheet", "SmartSheet", "TestsSheet", "AdvancedSheet",
                                 "SetupSheet"};
    {
        // Tahoma 9 pt bold averages 6 pixels a character.
        const QFontMetricsF fm(ListFont(9, true));
        listScale_ = std::max(1.0, fm.averageCharWidth() / 6.0);
    }
    QWidget* pageWidgets[] = {
        buildStandardPage(),
        buildSmartPage(),
        buildTestsPage(),
        buildAdvancedPage(),
        buildSetupPage()};
    for (size_t i = 0; i < a_.fm.Pages.size() && i < 5; ++i) {
        pageWidgets[i]->setObjectName(pageNames[i]);
        pages_->addTab(new PageScroll(pageWidgets[i]), Q(a_.fm.Pages[i]));
    }
    // The pages and the log share the height; the user moves the border.
    // A taller window gives its extra height to the log, where every result
    // is reported.
    split_ = Named(new QSplitter(Qt::Vertical, central), "PageLogSplit");
    split_->setChildrenCollapsible(false);
    split_->addWidget(pages_);
    logArea_ = buildLogArea();
    split_->addWidget(logArea_);
    split_->setStretchFactor(0, 0);
    split_->setStretchFactor(1, 1);
    lay->addWidget(split_, 1);
    setCentralWidget(central);
    buildStatusBar();
    buildActions();
    buildScanTimers();
    connect(pages_, &QTabWidget::currentChanged, this, [this](int i) {
        if (!syncing_) a_.fm.PageIndex = i;
    });

    // The window's creation runs the start-up sequence. The scan control is
    // there first: the start-up's Break All and passport reach it.
    a_.dialogs = dialogs;
    AttachPlatform(a_, platform);
    scan_->onPosted = [this] { postScanDrain(); };
    seek_->onPosted = [this] { postSeekDrain(); };
    RunStartup(a_, opt);
    // The access mode is known now; the class bounds follow it.
    scan_->computeClassBounds();
    if (a_.ctx.portAccessReady) {
        grantedBase_ = a_.ctx.basePort;
        grantedAlt_ = a_.ctx.altPort;
    }

    // Changes made while the scan's reports are drained show at the next frame.
    a_.changed = [this] {
        if (draining_)
            requestFrame();
        else
            sync();
    };
    a_.processEvents = [last = std::chrono::steady_clock::time_point{}]() mutable {
        // Status polls call this in tight loops; a few times per frame is enough.
        auto now = std::chrono::steady_clock::now();
        if (now - last < std::chrono::milliseconds(10)) return;
        last = now;
        QCoreApplication::processEvents();
    };
    new HintGate(this, a_.fm.HintChk);
    syncers_.push_back([this, classic = -1]() mutable {
        if (classic == int(a_.fm.ClassicChk.checked)) return;
        classic = a_.fm.ClassicChk.checked;
        for (const char* name : kStyledGroups)
            if (auto* g = findChild<QGroupBox*>(name)) g->setFlat(!classic);
    });
    sync();
    // After the first sync the lists and panels have their sizes.
    fitToScreen();
    // Where the user left the window last time, when a screen still shows it.
    if (a_.ctx.settingsRead) restorePlace();
}

void MainWindow::restorePlace() {
    QSize size = QSize(a_.fm.Width, a_.fm.Height);
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (primary) {
        const int titleBar = style()->pixelMetric(QStyle::PM_TitleBarHeight) + 8;
        size = OpeningSize(size, primary->availableGeometry(), primary->geometry(), titleBar);
    }
    resize(size.expandedTo(minimumSizeHint()));
    // Kept when a screen has enough of the window's top edge to grab it by.
    const QRect top(QPoint(a_.fm.Left, a_.fm.Top), QSize(width(), 30));
    const int needed = std::min(width(), 120);
    for (const QScreen* s : QGuiApplication::screens()) {
        const QRect seen = top.intersected(s->availableGeometry());
        if (seen.width() >= needed && seen.height() >= 20) {
            move(a_.fm.Left, a_.fm.Top);
            return;
        }
    }
    if (primary) move(primary->availableGeometry().center() - QPoint(width() / 2, height() / 2));
}

QSize MainWindow::OpeningSize(QSize wanted, const QRect& free, const QRect& full, int titleBar) {
    // A screen that reports no panel may still have one the window manager
    // keeps to itself: room for a 30-pixel one is left.
    const int panel = free.height() >= full.height() ? 30 : 0;
    // A little short of the whole width, so that the frame and a panel at
    // the side fit too.
    return wanted.boundedTo(QSize(free.width() * 95 / 100, free.height() - titleBar - panel));
}

void MainWindow::fitToScreen() {
    // Controls hidden before the first show leave stale sizes in the
    // layouts' caches; measure afresh, so that the window is not held at
    // an older minimum either.
    for (QWidget* w : findChildren<QWidget*>()) w->updateGeometry();
    for (QLayout* l : findChildren<QLayout*>()) l->invalidate();
    layout()->activate();

    // What the pages would like and a log of a dozen lines, within the
    // screen's free area (panels left out) less a title bar.
    const int logWanted =
        12 * logView_->verticalHeader()->defaultSectionSize() + 2 * logView_->frameWidth();
    const int logLeast = logArea_->minimumSizeHint().height();
    QSize want = sizeHint();
    want.setHeight(want.height() - logArea_->sizeHint().height() + std::max(logWanted, logLeast));
    want.setWidth(std::max(want.width(), 980));
    if (const QScreen* screen = this->screen()) {
        const int titleBar = style()->pixelMetric(QStyle::PM_TitleBarHeight) + 8;
        want = OpeningSize(want, screen->availableGeometry(), screen->geometry(), titleBar);
    }
    resize(want.expandedTo(minimumSizeHint()));
    layout()->activate();

    // The log gets its dozen lines first; the pages what is left, between
    // what they need and what they would like.
    const int total = split_->height() - split_->handleWidth();
    const int pagesLeast = pages_->minimumSizeHint().height();
    const int pages = std::clamp(total - logWanted, pagesLeast,
                                 std::max(pagesLeast, pages_->sizeHint().height()));
    split_->setSizes({pages, std::max(total - pages, logLeast)});
}

MainWindow::~MainWindow() {
    // The workers end before the window they report to.
    seek_.reset();
    scan_.reset();
    a_.onMapOptionsChanged = nullptr;
    // The maps of this window's scans go with it.
    if (!mapDir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(mapDir_, ec);
    }
    // The App outlives the window; it must not call back into it.
    a_.changed = nullptr;
    a_.processEvents = nullptr;
}

// ---------------------------------------------------------------- pages

QWidget* MainWindow::buildStandardPage() {
    auto& f = a_.fm;
    auto* page = new QWidget;
    auto* grid = new QHBoxLayout(page);
    grid->setContentsMargins(8, 8, 8, 8);
    grid->setSpacing(8);

    auto* left = new QVBoxLayout;
    left->setSpacing(8);

    // Device selection
    auto* dev = Named(new QGroupBox(" Device ", page), "PortGrp");
    auto* dl = new QVBoxLayout(dev);
    dl->setSpacing(6);
    auto* top = new QHBoxLayout;
    apiRg_ = Named(new QGroupBox(Q(f.APIRg.caption), dev), "APIRg");
    auto* rl = new QHBoxLayout(apiRg_);
    rl->setContentsMargins(8, 2, 8, 2);
    apiRadio_ = Named(new QRadioButton(Q(f.APIRg.items[0]), apiRg_), "APIRgAPI");
    pioRadio_ = Named(new QRadioButton(Q(f.APIRg.items[1]), apiRg_), "APIRgPIO");
    apiRadio_->setToolTip("Drives through the kernel's block devices");
    pioRadio_->setToolTip("Direct access to the task-file ports");
    rl->addWidget(pioRadio_);
    rl->addWidget(apiRadio_);
    connect(apiRadio_, &QRadioButton::clicked, this, [this] { accessModeClick(0); });
    connect(pioRadio_, &QRadioButton::clicked, this, [this] { accessModeClick(1); });
    syncers_.push_back([this] {
        auto& g = a_.fm.APIRg;
        apiRg_->setEnabled(g.enabled);
        apiRadio_->setEnabled(g.itemOn(0) && a_.ctx.ntFound);
        pioRadio_->setEnabled(g.itemOn(1) && a_.ctx.portAccessReady);
        apiRadio_->setChecked(g.itemIndex == 0);
        pioRadio_->setChecked(g.itemIndex == 1);
    });
    // The mode box keeps its height whatever room the group has.
    apiRg_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    top->addWidget(apiRg_);
    top->addStretch();
    // The PCI scan (PIO mode) beside the mode, where the row has room: its
    // result goes to the passport list, where a row's selection picks the
    // channel.
    auto* pci = Named(new QWidget(dev), "PciScanPanel");
    syncers_.push_back([this, pci] { bindControl(pci, a_.fm.PciScanPanel); });
    auto* pciRow = new QHBoxLayout(pci);
    pciRow->setContentsMargins(0, 0, 0, 0);
    pciRow->setSpacing(4);
    auto* pciBtn = Named(new QPushButton(pci), "PCIScanBtn");
    auto* pciAll = Named(new QCheckBox(pci), "PCIAllDevChk");
    auto* pciMf = Named(new QCheckBox(pci), "MFDevChk");
    bind(pciBtn, f.PCIScanBtn, [this] { driveCommand([this] { PCIScanBtnClick(a_); }); });
    bind(pciAll, f.PCIAllDevChk);
    bind(pciMf, f.MFDevChk);
    pciRow->addWidget(pciBtn);
    pciRow->addWidget(pciAll);
    pciRow->addWidget(pciMf);
    // Hidden in API mode; its room stays, so that nothing else moves.
    top->addWidget(RetainSpace(pci));
    top->addStretch();
    auto* portInd = Named(new QLabel(dev), "PortInd");
    QFont bold = portInd->font();
    bold.setBold(true);
    portInd->setFont(bold);
    // At least as wide as the usual channel's text, so that switching to a
    // device number moves nothing.
    portInd->setMinimumWidth(QFontMetrics(bold).horizontalAdvance("Port 170h"));
    portInd->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    bind(portInd, f.PortInd);
    top->addWidget(portInd);
    dl->addLayout(top);

    // PIO: the channel. API: the device list takes the same place.
    auto* portPanel = Named(new QGroupBox(dev), "PortPanel");
    portPanel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    bind(portPanel, f.PortPanel);
    auto* ppl = new QGridLayout(portPanel);
    ppl->setHorizontalSpacing(8);
    auto* portBox = Named(new QComboBox(portPanel), "PortBox");
    bind(portBox, f.PortBox, [this] {
        driveCommand([this] {
            SelectChannel(a_);
            grantPorts(true);
        });
    }, Talk::drive);
    ppl->addWidget(new QLabel("Channel:", portPanel), 0, 0);
    ppl->addWidget(portBox, 0, 1, 1, 3);

    auto* base = Named(new QLineEdit(portPanel), "BasePortEdit");
    auto* alt = Named(new QLineEdit(portPanel), "AltPortEdit");
    base->setToolTip("Base port (hex)");
    alt->setToolTip("Alternate status / device control port (hex)");
    bindPortEdit(base, f.BasePortEdit, &BasePortEditChange);
    bindPortEdit(alt, f.AltPortEdit, &AltPortEditChange);
    ppl->addWidget(new QLabel("Base:", portPanel), 1, 0);
    ppl->addWidget(base, 1, 1);
    ppl->addWidget(new QLabel("Alt:", portPanel), 1, 2, Qt::AlignRight);
    ppl->addWidget(alt, 1, 3);

    auto* slave = Named(new QCheckBox(portPanel), "slavechk");
    auto* as = Named(new QCheckBox(portPanel), "aschk");
    auto* big = Named(new QCheckBox(portPanel), "biglbaChk");
    bind(slave, f.slavechk, [this] { driveCommand([this] { slavechkClick(a_); }); }, Talk::drive);
    bind(as, f.aschk, [this] { aschkClick(a_); });
    bind(big, f.biglbaChk, [this] { biglbaChkClick(a_); });
    auto* checks = new QHBoxLayout;
    checks->addWidget(slave);
    checks->addWidget(as);
    checks->addWidget(big);
    checks->addStretch();
    ppl->addLayout(checks, 2, 0, 1, 4);
    // The channel and the device list take turns in one place, which is
    // as tall as the taller of them whichever is shown: switching the mode
    // moves nothing on the page.
    auto* body = new QGridLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->addWidget(RetainSpace(portPanel), 0, 0, Qt::AlignTop);
    body->addWidget(RetainSpace(buildApiList(dev)), 0, 0);
    body->setRowStretch(0, 1);
    auto* numRow = new QHBoxLayout;
    auto* numLabel = Named(new QLabel(dev), "ApinumLabel");
    bind(numLabel, f.ApinumLabel);
    apiNum_ = Named(new QSpinBox(dev), "ApiNumEdit");
    apiNum_->setToolTip("Number of the physical drive");
    apiNum_->setMinimumWidth(64);
    syncers_.push_back([this] {
        const auto& m = a_.fm.ApiNumEdit;
        bindControl(apiNum_, m);
        apiNum_->setRange(m.min, m.max);
        apiNum_->setValue(m.value);
    });
    connect(apiNum_, &QSpinBox::valueChanged, this, [this](int v) {
        auto& m = a_.fm.ApiNumEdit;
        if (syncing_ || v == m.value || refuse(Talk::drive)) return;
        driveCommand([this, v] {
            a_.fm.ApiNumEdit.value = v;
            ApiNumEditChange(a_);
        });
    });
    numRow->addWidget(RetainSpace(numLabel));
    numRow->addWidget(RetainSpace(apiNum_));
    numRow->addStretch();
    // The register LEDs show in both modes, in the row the device number
    // leaves: the page gets no taller.
    numRow->addWidget(buildIndicators(dev));
    body->addLayout(numRow, 1, 0);
    dl->addLayout(body, 1);
    left->addWidget(dev, 1);

    // Passport
    auto* pg = Named(new QGroupBox(" Passport ", page), "PspGrp");
    // Buttons and boxes: the device group above takes what height is left.
    pg->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* pl = new QGridLayout(pg);
    auto* pass = Named(new QPushButton(pg), "PASSBtn");
    pass->setMinimumHeight(34);
    QFont pf = pass->font();
    pf.setBold(true);
    pass->setFont(pf);
    bind(pass, f.PASSBtn, [this] { passportClick(); });
    pl->addWidget(pass, 0, 0);
    auto* openBin = Named(new QPushButton(pg), "RzBitBtn4");
    openBin->setMinimumHeight(34);
    bind(openBin, f.RzBitBtn4, [this] { driveCommand([this] { RzBitBtn4Click(a_); }); });
    pl->addWidget(openBin, 0, 1);
    pl->setColumnStretch(0, 2);
    pl->setColumnStretch(1, 1);
    const std::pair<const char*, CheckBox*> opts[] = {{"PassChk", &f.PassChk},
                                                      {"IgnDRDYChk", &f.IgnDRDYChk},
                                                      {"PspplusRstChk", &f.PspplusRstChk},
                                                      {"PspOnlyECChk", &f.PspOnlyECChk}};
    int i = 0;
    for (auto [name, model] : opts) {
        auto* c = Named(new QCheckBox(pg), name);
        bind(c, *model, [this] { TransportOptionsFromForm(a_); });
        // The port-only boxes keep their room in API mode.
        RetainSpace(c);
        pl->addWidget(c, 1 + i / 2, i % 2);
        ++i;
    }
    // PspIndGrp: what the last read found; the last two only in API mode.
    auto* lamps = Named(new QGridLayout, "PspIndGrp");
    lamps->setHorizontalSpacing(4);
    const std::tuple<const char*, Shape*, const char*, Label*> lampRows[] = {
        {"BigLbaLed", &f.BigLbaLed, "Label35", &f.Label35},
        {"SataDevLed", &f.SataDevLed, "Label3", &f.Label3},
        {"RemDrvLed", &f.RemDrvLed, "Label11", &f.Label11},
        {"VirtDrvLed", &f.VirtDrvLed, "Label12", &f.Label12}};
    int lamp = 0;
    for (auto [ledName, led, labelName, label] : lampRows) {
        auto* w = Named(new ShapeWidget(pg), ledName);
        auto* l = Named(new QLabel(pg), labelName);
        bindShape(w, *led);
        bind(l, *label);
        // The API-mode lamps keep their room in PIO mode.
        RetainSpace(w);
        RetainSpace(l);
        lamps->addWidget(w, lamp / 2, (lamp % 2) * 2);
        lamps->addWidget(l, lamp / 2, (lamp % 2) * 2 + 1);
        ++lamp;
    }
    lamps->setColumnStretch(1, 1);
    lamps->setColumnStretch(3, 1);
    pl->addLayout(lamps, 3, 0, 1, 2);
    page->findChild<QCheckBox*>("IgnDRDYChk")->setToolTip("Do not wait for drive ready (DRDY)");
    page->findChild<QCheckBox*>("PspplusRstChk")->setToolTip("Reset + ECh");
    page->findChild<QCheckBox*>("PspOnlyECChk")->setToolTip("Send only ECh command, without spin detect and HPA");
    // The host protected area beside the passport, in the room the device
    // list leaves: the page gets no taller.
    auto* lower = new QHBoxLayout;
    lower->setSpacing(8);
    lower->addWidget(pg, 1);
    lower->addWidget(buildHpaGroup(page), 0);
    left->addLayout(lower);
    grid->addLayout(left, 1);
    // Drive control, the security manager and the passport list over the
    // seek group: the page is no taller than the device and passport groups
    // make it.
    auto* right = new QVBoxLayout;
    right->setSpacing(8);
    auto* upper = new QHBoxLayout;
    upper->setSpacing(8);
    upper->addWidget(buildDriveControls(page), 1);
    upper->addWidget(buildSecurityGroup(page), 0);
    upper->addWidget(buildPassportList(page), 0);
    right->addLayout(upper, 1);
    right->addWidget(buildSeekGroup(page), 0);
    grid->addLayout(right, 0);
    return page;
}

QWidget* MainWindow::buildIndicators(QWidget* parent) {
    auto& f = a_.fm;
    auto* box = new QWidget(parent);
    auto* lay = new QHBoxLayout(box);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(4);
    auto* panel = Named(new IndicatorPanel(box), "IndPanel");
    panel->onClick = [this] { handle([this] { IndPanelClick(a_); }); };
    auto* grid = new QGridLayout(panel);
    grid->setContentsMargins(2, 2, 2, 2);
    grid->setSpacing(1);
    // Status bits 7..0 over the error bits that have an indicator.
    const std::pair<const char*, Led*> leds[] = {
        {"BsyLed", &f.BsyLed},   {"DRDYLed", &f.DRDYLed}, {"WRFLed", &f.WRFLed},
        {"DRSCLed", &f.DRSCLed}, {"DRQLed", &f.DRQLed},   {"CorrLed", &f.CorrLed},
        {"INXLed", &f.INXLed},   {"ErrLed", &f.ErrLed},   {"BBKLed", &f.BBKLed},
        {"UNCLed", &f.UNCLed},   {"IDNFLed", &f.IDNFLed}, {"ABRTLed", &f.ABRTLed},
        {"T0NFLed", &f.T0NFLed}, {"AMNFLed", &f.AMNFLed}};
    std::vector<std::pair<LedWidget*, const Led*>> widgets;
    int i = 0;
    for (auto [name, model] : leds) {
        auto* w = Named(new LedWidget(panel), name);
        w->setLed(*model);
        // Each error bit under the status bit of the same number.
        static constexpr int kErrorColumn[6] = {0, 1, 3, 5, 6, 7};
        grid->addWidget(w, i < 8 ? 0 : 1, i < 8 ? i : kErrorColumn[i - 8]);
        widgets.emplace_back(w, model);
        ++i;
    }
    lay->addWidget(panel);
    auto* regs = Named(new QFrame(box), "IndRegPanel");
    regs->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    regs->setAutoFillBackground(true);
    QPalette black = regs->palette();
    black.setColor(QPalette::Window, Qt::black);
    regs->setPalette(black);
    auto* rl = new QVBoxLayout(regs);
    rl->setContentsMargins(3, 0, 3, 0);
    rl->setSpacing(0);
    auto* st = Named(new QLabel(regs), "StRegL");
    auto* er = Named(new QLabel(regs), "ErRegL");
    QFont mono("Monospace");
    mono.setStyleHint(QFont::TypeWriter);
    mono.setBold(true);
    for (auto* l : {st, er}) {
        l->setFont(mono);
        l->setAlignment(Qt::AlignCenter);
        rl->addWidget(l);
    }
    st->setToolTip("Status register");
    er->setToolTip("Error register");
    // Kept in place in API mode, where the panel is hidden.
    RetainSpace(regs);
    lay->addWidget(regs);
    lay->addStretch();
    syncers_.push_back([this, panel, regs, st, er, widgets] {
        auto& f = a_.fm;
        panel->setEnabled(f.IndPanel.enabled);
        regs->setVisible(f.IndRegPanel.visible);
        for (auto [w, m] : widgets) w->setLed(*m);
        for (auto [l, m] : {std::pair{st, &f.StRegL}, std::pair{er, &f.ErRegL}}) {
            if (l->text() != Q(m->caption)) l->setText(Q(m->caption));
            const Rgb c = m->color;
            const QString style = QString("color: rgb(%1,%2,%3);")
                                      .arg((c >> 16) & 0xFF).arg((c >> 8) & 0xFF).arg(c & 0xFF);
            if (l->styleSheet() != style) l->setStyleSheet(style);
        }
        indTimer_->setInterval(f.IndTimer.intervalMs);
        if (f.IndTimer.enabled != indTimer_->isActive()) {
            if (f.IndTimer.enabled) indTimer_->start();
            else indTimer_->stop();
        }
    });
    // The poll runs on this thread, also while a command waits for the drive.
    indTimer_ = new QTimer(this);
    indTimer_->setObjectName("IndTimer");
    connect(indTimer_, &QTimer::timeout, this, [this] { IndTimerTimer(a_); });
    return box;
}

void MainWindow::setMonitorWindow(RegisterMonitorWindow* monitor) {
    monitor_ = monitor;
    if (monitor_) monitor_->sync();
}

QWidget* MainWindow::buildDriveControls(QWidget* parent) {
    auto& f = a_.fm;
    // A column of its own: the page is as tall as the device and passport
    // groups already make it.
    auto* box = Named(new QGroupBox(" Drive control ", parent), "DriveCtlGrp");
    auto* lay = new QVBoxLayout(box);
    lay->setSpacing(8);

    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    auto* stop = Named(new QPushButton(box), "StopBtn");
    auto* rec = Named(new QPushButton(box), "RecBtn");
    auto* reset = Named(new QPushButton(box), "ResetBtn");
    bind(stop, f.StopBtn, [this] { driveCommand([this] { StopBtnClick(a_); }); });
    bind(rec, f.RecBtn, [this] { driveCommand([this] { RecBtnClick(a_); }); });
    bind(reset, f.ResetBtn, [this] { driveCommand([this] { ResetBtnClick(a_); }); });
    // Reset is for the ports only; its place stays when it is hidden.
    RetainSpace(reset);
    for (auto* b : {stop, rec, reset}) row->addWidget(b);
    lay->addLayout(row);

    auto* cache = Named(new QGroupBox(" cache ", box), "CacheBox");
    auto* cl = new QGridLayout(cache);
    cl->setSpacing(4);
    const std::tuple<const char*, Button*, bool (*)(App&)> switches[] = {
        {"RzBitBtn41", &f.RzBitBtn41, &RzBitBtn41Click},
        {"RzBitBtn40", &f.RzBitBtn40, &RzBitBtn40Click},
        {"RzBitBtn45", &f.RzBitBtn45, &RzBitBtn45Click},
        {"RzBitBtn46", &f.RzBitBtn46, &RzBitBtn46Click}};
    int i = 0;
    for (auto [name, model, handler] : switches) {
        auto* b = Named(new QPushButton(cache), name);
        bind(b, *model, [this, handler] { driveCommand([this, handler] { handler(a_); }); });
        cl->addWidget(b, i / 2, i % 2);
        ++i;
    }
    lay->addWidget(cache);

    auto* rpm = Named(new QGroupBox(" Determine RPM ", box), "RPMBox");
    auto* rl = new QGridLayout(rpm);
    rl->setSpacing(4);
    auto* go = Named(new QPushButton(rpm), "RzBitBtn43");
    bind(go, f.RzBitBtn43, [this] { driveCommand([this] { RzBitBtn43Click(a_); }); });
    auto* led = Named(new QLabel(rpm), "RpmLED");
    bindLed(led, f.RpmLED);
    auto* meter = Named(new QProgressBar(rpm), "RpmMeter");
    meter->setTextVisible(false);
    meter->setMaximumHeight(10);
    syncers_.push_back([this, meter] {
        const auto& m = a_.fm.RpmMeter;
        bindControl(meter, m);
        meter->setRange(m.min, m.max);
        meter->setValue(m.position);
    });
    rl->addWidget(go, 0, 0);
    rl->addWidget(led, 0, 1);
    rl->addWidget(meter, 1, 0, 1, 2);
    rl->setColumnStretch(0, 1);
    rl->setColumnStretch(1, 1);
    // The external power adapter beside the RPM box, where the group has
    // room: its text colour is the state, yellow on and red off, on a dark
    // face where both colours read.
    auto* power = Named(new QPushButton(box), "PowerBtn");
    bind(power, f.PowerBtn, [this] { driveCommand([this] { PowerBtnClick(a_); }); });
    syncers_.push_back([this, power, shown = Rgb(1)]() mutable {
        if (shown == a_.fm.PowerBtn.fontColor) return;
        shown = a_.fm.PowerBtn.fontColor;
        power->setStyleSheet(QString("QPushButton { background: #303030; color: %1; font-weight: bold; }"
                                     "QPushButton:disabled { color: #808080; }")
                                 .arg(ToColor(shown).name()));
    });
    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(6);
    bottom->addWidget(rpm, 1);
    bottom->addWidget(power, 0, Qt::AlignBottom);
    lay->addLayout(bottom);
    lay->addStretch();
    return box;
}

QWidget* MainWindow::buildSetupPage() {
    auto& f = a_.fm;
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(8, 8, 8, 8);
    grid->setSpacing(8);

    auto* tg = Named(new QGroupBox(" Time-outs ", page), "TimeoutGrp");
    auto* tl = new QGridLayout(tg);
    struct TrackRow {
        const char* title;
        const char* track;
        const char* label;
        TrackBar* model;
        Label* labelModel;
        void (*handler)(App&);
        const char* hint;
    };
    const TrackRow rows[] = {
        {"BSY", "BSYTrack", "BSYTimeLabel", &f.BSYTrack, &f.BSYTimeLabel, &BSYTrackChange,
         "Longest wait for BSY to clear"},
        {"DRQ", "DRQTrack", "DRQTimeLabel", &f.DRQTrack, &f.DRQTimeLabel, &DRQTrackChange,
         "Longest wait for DRQ (10 ms steps)"},
        {"DRDY", "DRDYTrack", "DrdyTimeLabel", &f.DRDYTrack, &f.DrdyTimeLabel, &DRDYTrackChange,
         "Longest wait for the drive to become ready"},
    };
    int r = 0;
    for (const auto& row : rows) {
        auto* s = Named(new QSlider(Qt::Horizontal, tg), row.track);
        s->setToolTip(row.hint);
        s->setMinimumWidth(180);
        auto* l = Named(new QLabel(tg), row.label);
        l->setMinimumWidth(48);
        auto handler = row.handler;
        bind(s, *row.model, [this, handler] { handler(a_); });
        bind(l, *row.labelModel);
        tl->addWidget(new QLabel(row.title, tg), r, 0);
        tl->addWidget(s, r, 1);
        tl->addWidget(l, r, 2);
        ++r;
    }
    grid->addWidget(tg, 0, 0);

    auto* lg = Named(new QGroupBox(page), "LsGrpBox");
    bind(lg, f.LsGrpBox);
    auto* ll = new QGridLayout(lg);
    auto* saveTo = Named(new QCheckBox(lg), "LogSaveTofChk");
    bind(saveTo, f.LogSaveTofChk);
    auto* file = Named(new QLineEdit(lg), "LogFileEdit");
    bind(file, f.LogFileEdit);
    auto* dirLabel = Named(new QLabel(lg), "Label72");
    bind(dirLabel, f.Label72);
    auto* dir = Named(new QLineEdit(lg), "LogDirEdit");
    bind(dir, f.LogDirEdit);
    file->setToolTip("Takes effect at the next start");
    dir->setToolTip("Folder under the program's folder; takes effect at the next start");
    auto* clear = Named(new QPushButton(lg), "RzBitBtn1");
    bind(clear, f.RzBitBtn1, [this] { handle([this] { ClearLogFileClick(a_); }); });
    ll->addWidget(saveTo, 0, 0);
    ll->addWidget(file, 0, 1);
    ll->addWidget(dirLabel, 1, 0);
    ll->addWidget(dir, 1, 1);
    ll->addWidget(clear, 2, 1, Qt::AlignRight);
    grid->addWidget(lg, 0, 1);

    auto* og = Named(new QGroupBox(" Options ", page), "OptionsGrp");
    auto* ol = new QGridLayout(og);
    auto* brk = Named(new QCheckBox(og), "EnaBrkInCyclChk");
    bind(brk, f.EnaBrkInCyclChk, [this] { a_.ctx.EnableBreakLoops = a_.fm.EnaBrkInCyclChk.checked; });
    auto* nd = Named(new QCheckBox(og), "NonDestrChk");
    bind(nd, f.NonDestrChk, [this] { ApplyWriteGuard(a_); });
    auto* ru = Named(new QCheckBox(og), "RussianChk");
    bind(ru, f.RussianChk);
    auto* sync = Named(new QCheckBox(og), "lbasyncChk");
    bind(sync, f.lbasyncChk, [this] { a_.ctx.refreshLbaAfterPassport = a_.fm.lbasyncChk.checked; });
    auto* colorsOff = Named(new QCheckBox(og), "DisClinPassChk");
    bind(colorsOff, f.DisClinPassChk, [this] { DisClinPassChkClick(a_); });
    auto* pciDbl = Named(new QCheckBox(og), "PspDblChk");
    bind(pciDbl, f.PspDblChk);
    auto* classic = Named(new QCheckBox(og), "ClassicChk");
    bind(classic, f.ClassicChk);
    auto* lines = Named(new QCheckBox(og), "GrLinesChk");
    bind(lines, f.GrLinesChk, [this] { GrLinesChkClick(a_); });
    auto* hints = Named(new QCheckBox(og), "HintChk");
    bind(hints, f.HintChk);
    auto* maps = Named(new QCheckBox(og), "SaveMapsChk");
    bind(maps, f.SaveMapsChk, [this] { applyMapOptions(); });
    maps->setToolTip("Every scan keeps its map in the log folder, named by the drive, and offers to resume it");
    auto* narrow = Named(new QCheckBox(og), "NarrowFailedChk");
    bind(narrow, f.NarrowFailedChk, [this] {
        if (a_.onScanOptionsChanged) a_.onScanOptionsChanged();
    });
    narrow->setToolTip("After a block that fails, its sectors are read one by one, once: the map names the bad sectors");
    auto* sound = Named(new QCheckBox(og), "AltSndChk");
    bind(sound, f.AltSndChk, [this] { AltSndChkClick(a_); });
    sound->setToolTip("Sounds on or off, as \"All sound\"");
    // Two columns: behaviour on the left, looks on the right.
    int row = 0;
    for (auto* c : {brk, nd, ru, sync, colorsOff, sound}) ol->addWidget(c, row++, 0);
    row = 0;
    for (auto* c : {pciDbl, classic, lines, hints, maps, narrow}) ol->addWidget(c, row++, 1);
    ol->setRowStretch(6, 1);
    grid->addWidget(og, 1, 0);

    // What API mode lists and asks of a device.
    auto* dg = Named(new QGroupBox(" Devices ", page), "ApiOptionsGrp");
    auto* dgl = new QVBoxLayout(dg);
    auto* logic = Named(new QCheckBox(dg), "LogicChk");
    bind(logic, f.LogicChk, [this] { LogicChkClick(a_); });
    auto* fdd = Named(new QCheckBox(dg), "IgnoreFddChk");
    bind(fdd, f.IgnoreFddChk);
    auto* scsi = Named(new QCheckBox(dg), "OnlyScsiPassChk");
    bind(scsi, f.OnlyScsiPassChk, [this] { TransportOptionsFromForm(a_); });
    auto* dontGet = Named(new QCheckBox(dg), "dontgetdpchk");
    bind(dontGet, f.dontgetdpchk, [this] { TransportOptionsFromForm(a_); });
    logic->setToolTip("List the partitions of removable drives after the physical drives");
    fdd->setToolTip("Leave floppy drives out of the list");
    scsi->setToolTip("Ask devices only with SCSI INQUIRY, never with ATA IDENTIFY");
    for (auto* c : {logic, fdd, scsi, dontGet}) dgl->addWidget(c);
    dgl->addStretch();
    grid->addWidget(dg, 1, 1);
    grid->addWidget(buildScanOptions(page), 2, 0, 1, 2);
    grid->setRowStretch(3, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    return page;
}

QWidget* MainWindow::buildLogArea() {
    auto& f = a_.fm;
    auto* area = new QWidget;
    auto* lay = new QHBoxLayout(area);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(6);

    logView_ = Named(new QTableView(area), "StringLog");
    logModel_ = new LogTableModel(f.StringLog, this);
    logView_->setModel(logModel_);
    logView_->horizontalHeader()->hide();
    logView_->verticalHeader()->hide();
    logView_->setShowGrid(true);
    logView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    logView_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    logView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    logView_->setWordWrap(false);
    logView_->setTextElideMode(Qt::ElideRight);
    logView_->setFont(ListFont(10));
    logView_->setColumnHidden(LogTableModel::CaptionCol, true);
    logView_->setColumnHidden(LogTableModel::MarkerCol, true);
    logView_->setColumnWidth(LogTableModel::TimeCol, 70);
    logView_->setColumnWidth(LogTableModel::TextCol, 579);
    logView_->horizontalHeader()->setStretchLastSection(true);
    // Fixed row heights keep appending cheap for long logs.
    auto* vh = logView_->verticalHeader();
    vh->setSectionResizeMode(QHeaderView::Fixed);
    vh->setDefaultSectionSize(QFontMetrics(logView_->font()).height() + 4);
    QPalette p = logView_->palette();
    p.setColor(QPalette::Base, kListBack);
    p.setColor(QPalette::Text, Qt::black);
    p.setColor(QPalette::Highlight, QColor(0, 0, 128));
    p.setColor(QPalette::HighlightedText, Qt::white);
    logView_->setPalette(p);
    // Three lines at the least: the pages may take the rest of a small screen.
    logView_->setMinimumHeight(3 * vh->defaultSectionSize() + 2 * logView_->frameWidth());
    // A view that showed the newest line keeps showing it when it is made
    // smaller (a resize, the splitter); one scrolled back stays where it is.
    auto* bar = logView_->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this,
            [this, bar](int v) { logAtEnd_ = v >= bar->maximum(); });
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int max) {
        if (logAtEnd_) bar->setValue(max);
    });
    logView_->setContextMenuPolicy(Qt::CustomContextMenu);
    CutTextTips::add(logView_);
    connect(logView_, &QWidget::customContextMenuRequested, this, &MainWindow::logContextMenu);
    connect(logView_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &MainWindow::logSelectionChanged);
    lay->addWidget(logView_, 1);

    logMenu_ = Named(new QMenu(this), "LogMenu");
    logMenu_->addAction("Select ALL strings", this, [this] {
        handle([this] { LogSelectAll(a_); });
        logView_->selectAll();
    });
    logMenu_->addAction("Copy selected text", this, [this] { handle([this] { LogCopySelectedText(a_); }); });
    logMenu_->addAction("Clear Log", this, [this] { handle([this] { LogClear(a_); }); });
    logSaveAction_ = logMenu_->addAction("Save log to file", this, [this] { handle([this] { LogSaveToFile(a_); }); });

    // Panel4: Break All and its lamp.
    auto* side = Named(new QWidget(area), "Panel4");
    side->setFixedWidth(112);
    auto* sl = new QVBoxLayout(side);
    sl->setContentsMargins(0, 0, 0, 0);
    auto* brk = Named(new QPushButton(side), "BreakBtn");
    brk->setMinimumHeight(48);
    QFont bf = brk->font();
    bf.setBold(true);
    brk->setFont(bf);
    brk->setToolTip("Stop the running operation (Esc)");
    bind(brk, f.BreakBtn, [this] { breakAllClick(); });
    sl->addWidget(brk);
    auto* ledRow = new QHBoxLayout;
    breakLed_ = Named(new ShapeWidget(side), "BreakLed");
    breakLed_->setToolTip("Grey: an operation was started; lime: stopped by Break All");
    syncers_.push_back([this] { breakLed_->setColor(ToColor(a_.fm.BreakLed.color)); });
    ledRow->addStretch();
    ledRow->addWidget(breakLed_);
    ledRow->addStretch();
    sl->addLayout(ledRow);
    auto* escHint = new QLabel("Esc", side);
    escHint->setAlignment(Qt::AlignCenter);
    escHint->setEnabled(false);
    sl->addWidget(escHint);
    sl->addStretch();
    lay->addWidget(side, 0);
    return area;
}

void MainWindow::buildStatusBar() {
    auto* sb = Named(new QStatusBar(this), "HdPanel");
    const char* names[4] = {"HDPn1", "HdPn2", "HdPn3", "HdPn4"};
    const int widths[4] = {189, 165, 110, 0};
    for (int i = 0; i < 4; ++i) {
        hdPn_[i] = Named(new QLabel(sb), names[i]);
        hdPn_[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        hdPn_[i]->setContentsMargins(4, 0, 4, 0);
        hdPn_[i]->setAutoFillBackground(true);
        if (widths[i]) hdPn_[i]->setMinimumWidth(widths[i]);
        sb->addWidget(hdPn_[i], widths[i] ? 0 : 1);
    }
    setStatusBar(sb);
    syncers_.push_back([this] {
        auto& f = a_.fm;
        hdPn_[0]->setText(Q(f.HDPn1));
        hdPn_[1]->setText(Q(f.HdPn2));
        hdPn_[2]->setText(Q(f.HdPn3));
        hdPn_[3]->setText(Q(f.HdPn4));
        if (f.HDPn1Blink && !blinkTimer_->isActive()) blinkTimer_->start();
        if (!f.HDPn1Blink) {
            blinkTimer_->stop();
            blinkOn_ = false;
            hdPn_[0]->setBackgroundRole(QPalette::Window);
        }
    });
    blinkTimer_ = new QTimer(this);
    blinkTimer_->setInterval(500);
    connect(blinkTimer_, &QTimer::timeout, this, &MainWindow::blinkTick);
    QPalette p = hdPn_[0]->palette();
    p.setColor(QPalette::Highlight, Qt::yellow);
    hdPn_[0]->setPalette(p);
}

void MainWindow::blinkTick() {
    blinkOn_ = a_.fm.HDPn1Blink && !blinkOn_;
    hdPn_[0]->setBackgroundRole(blinkOn_ ? QPalette::Highlight : QPalette::Window);
}

void MainWindow::buildActions() {
    auto& f = a_.fm;
    auto* tb = Named(new QToolBar("Drive", this), "ToolBar1");
    tb->setMovable(false);
    tb->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    tb->setIconSize(QSize(16, 16));
    auto* passp = Named(new QToolButton(tb), "PasspBtn");
    passp->setIcon(style()->standardIcon(QStyle::SP_DriveHDIcon));
    passp->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    bind(passp, f.PasspBtn, [this] { passportClick(); });
    tb->addWidget(passp);
    tb->addSeparator();
    addToolBar(Qt::TopToolBarArea, tb);

    auto* dp = Named(new QAction("Get Passport", this), "DrivePassport");
    dp->setShortcut(Qt::Key_F2);
    dp->setShortcutContext(Qt::WindowShortcut);
    connect(dp, &QAction::triggered, this, &MainWindow::drivePassport);
    addAction(dp);

    auto* ds = Named(new QAction("Get S.M.A.R.T.", this), "DriveSmart");
    ds->setShortcut(Qt::Key_F9);
    ds->setShortcutContext(Qt::WindowShortcut);
    connect(ds, &QAction::triggered, this, &MainWindow::driveSmart);
    addAction(ds);

    auto* scan = Named(new QAction("DriveScan", this), "DriveScan");
    scan->setShortcut(Qt::Key_F4);
    scan->setShortcutContext(Qt::WindowShortcut);
    connect(scan, &QAction::triggered, this, &MainWindow::driveScan);
    addAction(scan);

    auto* seek = Named(new QAction("DriveSeek", this), "DriveSeek");
    seek->setShortcut(Qt::Key_F5);
    seek->setShortcutContext(Qt::WindowShortcut);
    connect(seek, &QAction::triggered, this, &MainWindow::driveSeek);
    addAction(seek);

    auto* reset = Named(new QAction("Drive reset", this), "DriveReset");
    reset->setShortcut(Qt::Key_F3);
    reset->setShortcutContext(Qt::WindowShortcut);
    connect(reset, &QAction::triggered, this, &MainWindow::driveReset);
    addAction(reset);

    auto* help = Named(new QAction("Help", this), "actnHelp");
    help->setShortcut(Qt::Key_F1);
    help->setShortcutContext(Qt::WindowShortcut);
    help->setToolTip("Help (F1)");
    help->setIcon(style()->standardIcon(QStyle::SP_MessageBoxQuestion));
    connect(help, &QAction::triggered, this, &MainWindow::showHelp);
    addAction(help);
    tb->addAction(help);

    // Break All is the form's cancel button: Esc presses it.
    auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    esc->setObjectName("BreakShortcut");
    connect(esc, &QShortcut::activated, this, &MainWindow::breakAllClick);
}

// ---------------------------------------------------------------- binding

void MainWindow::bindControl(QWidget* w, const Control& m) {
    w->setEnabled(m.enabled);
    // A hidden page is not "hidden" by the model; only toggle explicit changes.
    if (w->isVisibleTo(w->parentWidget()) != m.visible) w->setVisible(m.visible);
    // Hints break their lines with "\r".
    QString hint = Q(m.hint);
    if (hint.contains('\r')) hint.replace("\r\n", "\n").replace('\r', '\n');
    if (w->toolTip() != hint && !m.hint.empty()) w->setToolTip(hint);
}

bool MainWindow::refuse(Talk talk) {
    if (talk != Talk::drive || !busy_) return false;
    sync();
    return true;
}

void MainWindow::bind(QCheckBox* w, CheckBox& m, std::function<void()> handler, Talk talk) {
    syncers_.push_back([this, w, &m] {
        bindControl(w, m);
        w->setText(Q(m.caption));
        w->setChecked(m.checked);
    });
    connect(w, &QCheckBox::clicked, this, [this, &m, handler, talk](bool on) {
        if (syncing_ || refuse(talk)) return;
        handle([&m, on, handler] {
            m.checked = on;
            if (handler) handler();
        });
    });
}

void MainWindow::bind(QAbstractButton* w, Button& m, std::function<void()> handler) {
    syncers_.push_back([this, w, &m] {
        bindControl(w, m);
        w->setText(Q(m.caption));
    });
    connect(w, &QAbstractButton::clicked, this, [this, handler] {
        if (!syncing_) handler();
    });
}

void MainWindow::bindShape(ShapeWidget* w, const Shape& m) {
    syncers_.push_back([this, w, &m] {
        bindControl(w, m);
        w->setColor(ToColor(m.color));
    });
}

void MainWindow::bind(QLabel* w, Label& m) {
    syncers_.push_back([this, w, &m] {
        bindControl(w, m);
        w->setText(Q(m.caption));
        SetTextColor(w, m.color);
    });
}

void MainWindow::bind(QLineEdit* w, Edit& m, std::function<void()> onFinished, Talk talk) {
    syncers_.push_back([this, w, &m] {
        bindControl(w, m);
        // Leave the text alone while the user types in it.
        if (!w->hasFocus() && w->text() != Q(m.text)) w->setText(Q(m.text));
    });
    connect(w, &QLineEdit::textEdited, this, [this, &m, talk](const QString& t) {
        if (!syncing_ && !refuse(talk)) m.text = t.toStdString();
    });
    if (onFinished)
        connect(w, &QLineEdit::editingFinished, this, [this, &m, w, onFinished, talk] {
            if (syncing_ || refuse(talk)) return;
            m.text = w->text().toStdString();
            onFinished();
        });
}

void MainWindow::bind(QSlider* w, TrackBar& m, std::function<void()> handler) {
    syncers_.push_back([this, w, &m] {
        bindControl(w, m);
        w->setRange(m.min, m.max);
        w->setValue(m.position);
    });
    connect(w, &QSlider::valueChanged, this, [this, &m, handler](int v) {
        if (syncing_ || v == m.position) return;
        handle([&m, v, handler] {
            m.position = v;
            handler();
        });
    });
}

void MainWindow::bind(QComboBox* w, ComboBox& m, std::function<void()> handler, Talk talk) {
    syncers_.push_back([this, w, &m] {
        bindControl(w, m);
        bool same = w->count() == static_cast<int>(m.items.size());
        for (int i = 0; same && i < w->count(); ++i) same = w->itemText(i) == Q(m.items[size_t(i)]);
        if (!same) {
            w->clear();
            for (const auto& s : m.items) w->addItem(Q(s));
        }
        // Items that cannot be chosen are shown greyed, with their hint.
        auto* items = qobject_cast<QStandardItemModel*>(w->model());
        for (int i = 0; items && i < w->count(); ++i) {
            const size_t k = size_t(i);
            if (QStandardItem* it = items->item(i); it && it->isEnabled() != m.itemOn(k))
                it->setEnabled(m.itemOn(k));
            const QString tip = k < m.itemHints.size() ? Q(m.itemHints[k]) : QString();
            if (w->itemData(i, Qt::ToolTipRole).toString() != tip)
                w->setItemData(i, tip, Qt::ToolTipRole);
        }
        w->setCurrentIndex(m.itemIndex);
    });
    connect(w, &QComboBox::activated, this, [this, &m, handler, talk](int i) {
        if (syncing_ || refuse(talk) || i < 0 || i >= static_cast<int>(m.items.size())) return;
        if (!m.itemOn(size_t(i))) {
            sync();
            return;
        }
        m.itemIndex = i;
        m.text = m.items[size_t(i)];
        handler();
    });
}

void MainWindow::bind(QGroupBox* w, Panel& m) {
    syncers_.push_back([this, w, &m] {
        bindControl(w, m);
        w->setTitle(Q(m.caption));
    });
}

void MainWindow::sync() {
    if (syncing_) return;
    syncing_ = true;
    auto& f = a_.fm;
    setWindowTitle(Q(f.Caption));
    for (auto& s : syncers_) s();
    if (monitor_) monitor_->sync();
    if (pages_->currentIndex() != f.PageIndex) pages_->setCurrentIndex(f.PageIndex);
    if (!f.FocusWanted.empty()) {
        // Taken once, whether or not the control can have it now.
        const std::string name = std::exchange(f.FocusWanted, std::string());
        if (auto* w = findChild<QWidget*>(Q(name)); w && w->isEnabled()) w->setFocus(Qt::OtherFocusReason);
    }
    if (logModel_->refresh()) logView_->scrollToBottom();
    syncing_ = false;
}

// ---------------------------------------------------------------- handlers

void MainWindow::handle(const std::function<void()>& fn) {
    fn();
    sync();
}

bool MainWindow::driveCommand(const std::function<void()>& fn) {
    if (busy_) return false;
    ++busy_;
    fn();
    --busy_;
    sync();
    if (closePending_ && !busy_) QTimer::singleShot(0, this, &QWidget::close);
    return true;
}

void MainWindow::passportClick() { driveCommand([this] { PASSBtnClick(a_); }); }

void MainWindow::drivePassport() {
    a_.fm.PageIndex = 0;
    sync();
    if (a_.fm.PasspBtn.enabled) passportClick();
}

void MainWindow::driveReset() {
    driveCommand([this] { DriveResetExecute(a_); });
}

void MainWindow::breakAllClick() { handle([this] { BreakAll(a_); }); }

void MainWindow::showHelp() {
    if (help_) help_->open();
}

bool MainWindow::chooseApiDevice(const std::string& which) {
    if (a_.fm.APIRg.itemIndex != 0) apiRadio_->click();
    if (a_.fm.APIRg.itemIndex != 0) return false;
    const auto& rows = a_.fm.ApiList.rows;
    int row = -1;
    if (!which.empty() && std::all_of(which.begin(), which.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
        row = std::stoi(which);
    } else {
        // Physical rows show numbers; their names come from the catalog.
        const auto drives = a_.catalog ? a_.catalog->physicalDrives() : std::vector<PhysicalDrive>{};
        for (size_t i = 0; i < drives.size() && i < rows.size() && row < 0; ++i)
            if (drives[i].name == which) row = int(i);
        for (size_t i = 0; i < rows.size() && row < 0; ++i)
            if (rows[i].cells.size() > 1 && rows[i].cells[1] == which) row = int(i);
    }
    if (row < 0 || row >= int(rows.size())) return false;
    if (row != a_.fm.ApiList.selected) apiList_->selectRow(row);
    return a_.fm.ApiList.selected == row;
}

void MainWindow::accessModeClick(int item) {
    // A click on the item already chosen changes nothing.
    if (syncing_ || a_.fm.APIRg.itemIndex == item || refuse(Talk::drive)) return;
    driveCommand([this, item] {
        a_.fm.APIRg.itemIndex = item;
        APIRgClick(a_);
    });
}

void MainWindow::bindPortEdit(QLineEdit* w, Edit& m, void (*change)(App&)) {
    w->setMaxLength(4);
    w->setFixedWidth(56);
    syncers_.push_back([this, w, &m] {
        bindControl(w, m);
        if (!w->hasFocus() && w->text() != Q(m.text)) w->setText(Q(m.text));
    });
    // Every keystroke moves the port, as the handler reads any text.
    connect(w, &QLineEdit::textEdited, this, [this, w, &m, change](const QString& t) {
        if (syncing_) return;
        if (!refuse(Talk::drive))
            handle([this, &m, change, &t] {
                m.text = t.toStdString();
                change(a_);
            });
        // A refused primary channel puts "170" back under the cursor as well.
        if (w->text() != Q(m.text)) w->setText(Q(m.text));
    });
    // Permission for the new ports once the user is done typing.
    connect(w, &QLineEdit::editingFinished, this, [this] {
        if (!syncing_ && !busy_) driveCommand([this] { grantPorts(false); });
    });
}

void MainWindow::grantPorts(bool always) {
    auto& c = a_.ctx;
    if (!c.pioMode) return;
    if (!always && c.basePort == grantedBase_ && c.altPort == grantedAlt_) return;
    std::string reason;
    if (GrantPortAccess(a_, reason)) {
        grantedBase_ = c.basePort;
        grantedAlt_ = c.altPort;
    } else {
        LogEvent(a_, "Port access not granted: " + reason, LogLine::add, LogAlert);
    }
    UpdatePortIndicator(a_);
}

QWidget* MainWindow::buildApiList(QWidget* parent) {
    auto& f = a_.fm;
    apiList_ = Named(new QTableView(parent), "ApiList");
    apiModel_ = new ApiListModel(f.ApiList, this);
    apiList_->setModel(apiModel_);
    apiList_->setColumnHidden(ApiListModel::HiddenCol, true);
    apiList_->setColumnHidden(ApiListModel::MarkerCol, true);
    apiList_->verticalHeader()->hide();
    apiList_->setShowGrid(true);
    apiList_->setSelectionBehavior(QAbstractItemView::SelectRows);
    apiList_->setSelectionMode(QAbstractItemView::SingleSelection);
    apiList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    apiList_->setWordWrap(false);
    apiList_->setFont(ListFont(9));
    auto* vh = apiList_->verticalHeader();
    vh->setSectionResizeMode(QHeaderView::Fixed);
    vh->setDefaultSectionSize(QFontMetrics(apiList_->font()).height() + 6);
    auto* hh = apiList_->horizontalHeader();
    hh->setSectionsClickable(true);
    hh->setHighlightSections(false);
    hh->setStretchLastSection(true);
    // Partition names ("nvme0n1p1") need more room than drive numbers.
    hh->setMinimumSectionSize(48);
    hh->setSectionResizeMode(ApiListModel::NumberCol, QHeaderView::ResizeToContents);
    hh->setSectionResizeMode(ApiListModel::SizeCol, QHeaderView::ResizeToContents);
    QPalette p = apiList_->palette();
    p.setColor(QPalette::Base, QColor(239, 239, 239));
    apiList_->setPalette(p);
    // Room for the header and four devices; more scroll.
    apiList_->setMinimumSize(
        380, hh->sizeHint().height() + 4 * vh->defaultSectionSize() + 2 * apiList_->frameWidth());
    apiList_->setToolTip("Double click: read the passport again");
    CutTextTips::add(apiList_);
    syncers_.push_back([this] {
        const auto& l = a_.fm.ApiList;
        bindControl(apiList_, l);
        apiModel_->refresh();
        const auto rows = apiList_->selectionModel()->selectedRows();
        const int shown = rows.isEmpty() ? -1 : rows.first().row();
        if (shown == l.selected) return;
        if (l.selected >= 0 && l.selected < apiModel_->rowCount())
            apiList_->selectRow(l.selected);
        else
            apiList_->clearSelection();
    });
    connect(apiList_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (syncing_) return;
        const auto rows = apiList_->selectionModel()->selectedRows();
        if (rows.isEmpty()) return;
        const int r = rows.first().row();
        if (r == a_.fm.ApiList.selected || refuse(Talk::drive)) return;
        driveCommand([this, r] { ApiListSelect(a_, r); });
    });
    connect(apiList_, &QAbstractItemView::doubleClicked, this, [this] {
        if (!syncing_ && !refuse(Talk::drive)) driveCommand([this] { ApiListDblClick(a_); });
    });
    // Any column header lists the devices again.
    connect(hh, &QHeaderView::sectionClicked, this, [this] {
        if (!syncing_ && !refuse(Talk::drive)) driveCommand([this] { EnumerateApiDevices(a_); });
    });
    return apiList_;
}

void MainWindow::logContextMenu(const QPoint& pos) {
    logSaveAction_->setEnabled(a_.ctx.WriteAllowed);
    logMenu_->popup(logView_->viewport()->mapToGlobal(pos));
}

void MainWindow::logSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
    // Copy the view's selection into the model, where the menu handlers read it.
    auto& items = a_.fm.StringLog.items;
    auto mark = [&items](const QItemSelection& sel, bool on) {
        for (const auto& range : sel)
            for (int r = range.top(); r <= range.bottom(); ++r)
                if (r >= 0 && static_cast<size_t>(r) < items.size()) items[size_t(r)].selected = on;
    };
    mark(deselected, false);
    mark(selected, true);
}

void MainWindow::closeEvent(QCloseEvent* e) {
    BreakAll(a_);
    if (busy_) {
        // The running command unwinds first; the window closes after it.
        closePending_ = true;
        e->ignore();
        return;
    }
    sync();
    if (help_) help_->close();
    // The settings file keeps where the window was.
    a_.fm.Left = x(), a_.fm.Top = y(), a_.fm.Width = width(), a_.fm.Height = height();
    // Written while the window can still say that it failed.
    if (!settingsSaved_) {
        settingsSaved_ = true;
        std::string why;
        if (!SaveSettings(a_, a_.ctx.settingsPath, SecretKeyPlace::FromEnvironment(), &why) && a_.dialogs)
            a_.dialogs->message("The settings could not be saved to " + a_.ctx.settingsPath + ": " + why +
                                    ".\nThe settings file there is kept as it was.",
                                MsgIcon::error);
    }
    QMainWindow::closeEvent(e);
}

}  // namespace tsn::ui
