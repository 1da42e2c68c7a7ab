// The passport list of the Standard page and the " SMART " page.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "forms/PciScan.h"
#include "forms/PassportView.h"
#include "driveinfo/Smart.h"
#include "forms/SmartControl.h"
#include "ui/CutTextTips.h"
#include "ui/MainWindow.h"
#include "ui/ReportListModel.h"
#include "ui/ShapeWidget.h"
#include "ui/WidgetUtil.h"

namespace tsn::ui {

namespace {

constexpr Qt::Alignment kLeft = Qt::AlignLeft | Qt::AlignVCenter;
constexpr Qt::Alignment kRight = Qt::AlignRight | Qt::AlignVCenter;
constexpr Qt::Alignment kCenter = Qt::AlignCenter;

// A report list: read-only, whole rows, fixed row heights, headers that
// do not sort.
void SetUpReportView(QTableView* v, const QFont& font, Rgb back, Rgb text, bool grid) {
    v->setFont(font);
    v->setShowGrid(grid);
    v->setSelectionBehavior(QAbstractItemView::SelectRows);
    v->setSelectionMode(QAbstractItemView::SingleSelection);
    v->setEditTriggers(QAbstractItemView::NoEditTriggers);
    v->setWordWrap(false);
    v->setTextElideMode(Qt::ElideRight);
    v->verticalHeader()->hide();
    // Row heights are fixed at the font's height plus 4. The self-test panel works out its own
    // height from the same sum, so the two must change together.
    auto* vh = v->verticalHeader();
    vh->setSectionResizeMode(QHeaderView::Fixed);
    vh->setDefaultSectionSize(QFontMetrics(font).height() + 4);
    auto* hh = v->horizontalHeader();
    hh->setSectionsClickable(false);
    hh->setHighlightSections(false);
    // Without this the style's minimum section width could keep a narrow column wider than the
    // width asked for.
    hh->setMinimumSectionSize(0);
    QPalette p = v->palette();
    p.setColor(QPalette::Base, ToQColor(back));
    p.setColor(QPalette::Text, ToQColor(text));
    // The selection stays visible when the list loses the focus.
    p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Active, QPalette::Highlight));
    p.setColor(QPalette::Inactive, QPalette::HighlightedText,
               p.color(QPalette::Active, QPalette::HighlightedText));
    v->setPalette(p);
    // With this policy a right click arrives as customContextMenuRequested, which the pages
    // connect to their own menus.
    v->setContextMenuPolicy(Qt::CustomContextMenu);
    // Values cut by a narrow column show whole in a tip.
    CutTextTips::add(v);
}

// The bold font is derived from the button's own, so family and size stay those of the style. The
// height is a minimum, which leaves room for a larger font.
QPushButton* BoldButton(QWidget* parent, const char* name, int height) {
    auto* b = Named(new QPushButton(parent), name);
    QFont f = b->font();
    f.setBold(true);
    b->setFont(f);
    b->setMinimumHeight(height);
    return b;
}

}  // namespace

// ---------------------------------------------------------------- passport

QWidget* MainWindow::buildPassportList(QWidget* parent) {
    // The widgets are built once here. From then on the syncer carries the form's state to them,
    // and the signal handlers carry the user's actions back to the form. The handlers test
    // syncing_ so that changes made by the syncer are not taken for the user's.
    auto& f = a_.fm;
    passpanel_ = Named(new QWidget(parent), "Passpanel");
    // The list and, over it, its hint share one cell.
    auto* lay = new QGridLayout(passpanel_);
    lay->setContentsMargins(0, 0, 0, 0);
    psp_ = Named(new QTableView(passpanel_), "Psp");
    ReportListModel::Look look;
    // The look is given as functions that read the form when called, because the passport and the
    // PCI scan result share this list with different columns.
    look.columns = [this] {
        std::vector<ReportListModel::Column> out;
        // The scan result centres its vendor column.
        const bool pci = PspShowsPciResult(a_.fm.Psp);
        for (size_t i = 0; i < a_.fm.Psp.columns.size(); ++i)
            out.push_back({Q(a_.fm.Psp.columns[i].caption), int(pci && i == 1 ? Qt::AlignCenter : kLeft)});
        return out;
    };
    look.color = [this](size_t r, int c) {
        const auto& p = a_.fm.Psp;
        // A cell's own colour wins where there is one. cellColors may have fewer rows or columns
        // than the list, so both sizes are tested before the list's text colour is used instead.
        if (r < p.cellColors.size() && size_t(c) < p.cellColors[r].size()) return p.cellColors[r][size_t(c)];
        return p.textColor;
    };
    pspModel_ = new ReportListModel(f.Psp, std::move(look), this);
    // Setting the model gives the view a new selection model, so this must come before the
    // connection to selectionModel() below.
    psp_->setModel(pspModel_);
    SetUpReportView(psp_, ListFont(9, true), f.Psp.background, f.Psp.textColor, false);
    psp_->setMinimumHeight(220);
    lay->addWidget(psp_, 0, 0);

    // The form's hint, also written into the empty list until the first read.
    pspHint_ = Named(new QLabel(passpanel_), "PspHint");
    // Disabling the label gives the hint the palette's greyed text.
    pspHint_->setEnabled(false);
    pspHint_->setAlignment(Qt::AlignCenter);
    // The alignment keeps the label at its own size in the middle of the shared cell; without it
    // the label would be stretched over the whole list.
    lay->addWidget(pspHint_, 0, 0, Qt::AlignCenter);

    auto applyColumns = [this] {
        const auto& cols = a_.fm.Psp.columns;
        auto* hh = psp_->horizontalHeader();
        for (int i = 0; i < int(cols.size()); ++i) {
            const auto& c = cols[size_t(i)];
            // A width of 0 in the form means a hidden column. The flag is set both ways, because a
            // column hidden for one kind of content may be shown for the next.
            psp_->setColumnHidden(i, c.width == 0);
            if (c.width == 0) continue;
            // The value column takes what the panel leaves, so Maximize widens it.
            const bool stretch = i == 2 && cols.size() == 4;
            hh->setSectionResizeMode(i, stretch ? QHeaderView::Stretch : QHeaderView::Interactive);
            // The form's widths are scaled to the list's font: 100 at a scale of 1.25 gives 125
            // pixels. A stretched column gets its width from the header, so none is set for it.
            if (!stretch) psp_->setColumnWidth(i, int(std::lround(c.width * listScale_)));
        }
    };
    syncers_.push_back([this, applyColumns] {
        const auto& f = a_.fm;
        bindControl(psp_, f.Psp);
        // Columns are laid out again just when the model reports a rebuild, so widths the user has
        // dragged survive the syncs in between.
        if (pspModel_->refresh()) applyColumns();
        const QString hint = Q(f.PspHint);
        psp_->setToolTip(hint);
        pspHint_->setText(hint);
        pspHint_->setVisible(!hint.isEmpty() && pspModel_->rowCount() == 0);
        // The form's width covers the inside of the list, so the frame is added on both sides: 300
        // at a scale of 1.5 with a frame of 1 gives 452.
        const int w = int(std::lround(f.PasspanelWidth * listScale_)) + 2 * psp_->frameWidth();
        if (passpanel_->width() != w || passpanel_->minimumWidth() != w) passpanel_->setFixedWidth(w);
        const auto sel = psp_->selectionModel()->selectedRows();
        const int shown = sel.isEmpty() ? -1 : sel.first().row();
        // The selection is touched only when it differs from the form's. A selected index outside
        // the rows, -1 included, clears it.
        if (shown != f.Psp.selected) {
            if (f.Psp.selected >= 0 && f.Psp.selected < pspModel_->rowCount())
                psp_->selectRow(f.Psp.selected);
            else
                psp_->clearSelection();
        }
    });
    connect(psp_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        // selectRow() and clearSelection() in the syncer raise this signal too; without the test a
        // sync would run the channel choice as if the user had clicked.
        if (syncing_) return;
        const auto sel = psp_->selectionModel()->selectedRows();
        // The form takes the row first, since the channel choice below reads it from there.
        a_.fm.Psp.selected = sel.isEmpty() ? -1 : sel.first().row();
        // A row of the scan result makes its channel the PIO channel.
        if (a_.fm.Psp.selected >= 0 && PspShowsPciResult(a_.fm.Psp))
            handle([this] { SelectPciChannel(a_, a_.fm.Psp.selected); });
    });
    connect(psp_, &QAbstractItemView::doubleClicked, this, [this] {
        if (syncing_) return;
        // On the PCI result the double click may read the passport.
        if (PspShowsPciResult(a_.fm.Psp))
            driveCommand([this] { PspDblClick(a_); });
        else
            handle([this] { PspDblClick(a_); });
    });

    pspMenu_ = Named(new QMenu(this), "PasspMenu");
    // These run by position: entry i belongs to item i of the form's menu, so a change in the
    // order of either list needs the same change in the other.
    const std::function<void()> entries[] = {
        [this] { handle([this] { PasspMenuCopyAll(a_); }); },
        [this] { handle([this] { PasspMenuCopyValue(a_); }); },
        [this] { driveCommand([this] { PasspMenuGetPassport(a_); }); },
        [this] { driveCommand([this] { PasspMenuPciScan(a_); }); },
        [this] { handle([this] { PasspMenuMaximize(a_); }); },
    };
    for (size_t i = 0; i < f.PasspMenu.items.size(); ++i) {
        // An item beyond the end of the entries gets a function that does nothing, so the menu
        // still shows it without reading past the array.
        auto run = i < std::size(entries) ? entries[i] : std::function<void()>([] {});
        // `run` is captured by value because it and `entries` are locals, gone long before the
        // user picks an item.
        pspMenu_->addAction(Q(f.PasspMenu.items[i].caption), this, [this, run] {
            if (!syncing_) run();
        });
    }
    connect(pspMenu_, &QMenu::aboutToShow, this, [this] {
        // The form's popup handler runs before its captions and enabled flags are copied to the
        // actions, so the menu opens with whatever it has just set.
        PasspMenuPopup(a_);
        const auto& items = a_.fm.PasspMenu.items;
        const auto actions = pspMenu_->actions();
        for (int i = 0; i < actions.size() && size_t(i) < items.size(); ++i) {
            actions[i]->setText(Q(items[size_t(i)].caption));
            actions[i]->setEnabled(items[size_t(i)].enabled);
        }
    });
    connect(psp_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // For a scroll area the signal's position is in viewport coordinates, so the viewport does
        // the mapping; mapping through the view would be off by the header and frame.
        pspMenu_->popup(psp_->viewport()->mapToGlobal(pos));
    });
    return passpanel_;
}

// ---------------------------------------------------------------- SMART

QWidget* MainWindow::buildSmartPage() {
    // The page has the attribute list above the self-test panel on the left and the controls on
    // the right. As on the passport list, syncers bring the form's state to the widgets; the menu
    // and the timer started from here act on the same form through handle() and driveCommand().
    auto& f = a_.fm;
    auto* page = new QWidget;
    auto* grid = new QHBoxLayout(page);
    grid->setContentsMargins(8, 8, 8, 8);
    grid->setSpacing(8);
    auto* left = new QVBoxLayout;
    left->setSpacing(6);

    smartList_ = Named(new QTableView(page), "SmartList");
    ReportListModel::Look look;
    // Nine columns are declared, though the last two have no caption and are hidden below. Their
    // number stays fixed, which lets the widths be set once.
    look.columns = [] {
        return std::vector<ReportListModel::Column>{
            {"ID ", int(kRight)},   {" Name", int(kLeft)},  {"VAL", int(kCenter)},
            {"Wrst ", int(kRight)}, {"Tresh", int(kRight)}, {"Raw      ", int(kRight)},
            {"Health", int(kLeft)}, {"", int(kLeft)},       {"", int(kLeft)}};
    };
    look.color = [this](size_t r, int c) { return SmartListCellColor(a_.fm.SmartList, r, c); };
    // Each row carries a box nothing reads, as the list always had.
    look.checkColumn = 0;
    smartModel_ = new ReportListModel(f.SmartList, std::move(look), this);
    smartList_->setModel(smartModel_);
    const QFont listFont = ListFont(9, true);
    SetUpReportView(smartList_, listFont, 0xFEFBEF, f.SmartList.fontColor, true);
    {
        // ID, Name, VAL, Wrst, Tresh, Raw, Health; the ID column also holds the box.
        const int widths[] = {37, 166, 43, 45, 45, 91, 56};
        // The check box takes room from the ID column, so the indicator's width and 8 pixels
        // around it are added to that column alone.
        const int box = smartList_->style()->pixelMetric(QStyle::PM_IndicatorWidth) + 8;
        int total = 0;
        for (int i = 0; i < 7; ++i) {
            // Each column is rounded by itself and the rounded widths are summed, so the list's
            // fixed width matches its columns exactly. At a scale of 1.25 the ID column is 46.25,
            // rounded to 46, plus the box.
            const int w = int(std::lround(widths[i] * listScale_)) + (i == 0 ? box : 0);
            smartList_->setColumnWidth(i, w);
            total += w;
        }
        smartList_->setColumnHidden(7, true);
        smartList_->setColumnHidden(8, true);
        smartList_->horizontalHeader()->setStretchLastSection(false);
        // Room for the vertical scroll bar is always included, so its appearance covers no column
        // and brings up no horizontal bar.
        smartList_->setFixedWidth(total + smartList_->style()->pixelMetric(QStyle::PM_ScrollBarExtent) +
                                  2 * smartList_->frameWidth() + 2);
    }
    smartList_->setMinimumHeight(180);
    syncers_.push_back([this] {
        const auto& l = a_.fm.SmartList;
        bindControl(smartList_, l);
        if (smartList_->showGrid() != a_.fm.GrLinesChk.checked) smartList_->setShowGrid(a_.fm.GrLinesChk.checked);
        // The result is not needed: the columns are fixed above, so a rebuild calls for no new
        // layout.
        smartModel_->refresh();
    });
    connect(smartList_, &QAbstractItemView::doubleClicked, this, [this] {
        if (!syncing_) handle([this] { SmartToggleTestPanel(a_); });
    });
    // The list takes the height that is left, while the test panel below has no stretch; hiding
    // the panel gives its space to the list.
    left->addWidget(smartList_, 1);

    // The self-test panel: collection times and test states.
    smartTestPanel_ = Named(new QWidget(page), "SmartTestPanel");
    auto* tl = new QVBoxLayout(smartTestPanel_);
    tl->setContentsMargins(0, 0, 0, 0);
    smartTestList_ = Named(new QTableView(smartTestPanel_), "SmartTestList");
    ReportListModel::Look testLook;
    testLook.columns = [] {
        return std::vector<ReportListModel::Column>{
            {"Parameters of SMART data collections tests / Status after tests:", int(kLeft)},
            {"Value", int(kCenter)}};
    };
    testLook.color = [this](size_t r, int c) { return SmartTestListCellColor(a_.fm.SmartTestList, r, c); };
    // Long status texts are cut; the whole text is in the cell's tip.
    testLook.cellTips = true;
    smartTestModel_ = new ReportListModel(f.SmartTestList, std::move(testLook), this);
    smartTestList_->setModel(smartTestModel_);
    const QFont testFont = ListFont(8, true);
    SetUpReportView(smartTestList_, testFont, kWhite, kNavy, false);
    smartTestList_->setColumnWidth(0, int(std::lround(401 * listScale_)));
    smartTestList_->horizontalHeader()->setStretchLastSection(true);
    smartTestList_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    smartTestList_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Header, five rows and the frame twice. With a font 14 pixels high the rows take 5 * 18 = 90.
    // Both scroll bars are off, so no space is counted for them.
    const int testHeight = smartTestList_->horizontalHeader()->sizeHint().height() +
                           5 * (QFontMetrics(testFont).height() + 4) + 2 * smartTestList_->frameWidth();
    tl->addWidget(smartTestList_);
    smartTestPanel_->setFixedHeight(testHeight);
    syncers_.push_back([this] {
        const auto& f = a_.fm;
        smartTestModel_->refresh();
        // The form's height serves here just as a flag for shown or hidden; the panel's real
        // height is the fixed one set above.
        const bool shown = f.SmartTestPanelHeight > 0;
        // isVisibleTo() tells whether the panel itself is hidden. isVisible() would also be false
        // while the whole page is out of view, and setVisible() would then be called at each sync.
        if (smartTestPanel_->isVisibleTo(smartTestPanel_->parentWidget()) != shown)
            smartTestPanel_->setVisible(shown);
    });
    left->addWidget(smartTestPanel_, 0);
    grid->addLayout(left, 0);
    grid->addWidget(buildSmartControls(page), 1);

    smartMenu_ = Named(new QMenu(this), "SmartMenu");
    smartMenu_->addAction("Get S.M.A.R.T.   [ F9 ]", this, [this] {
        if (!syncing_) smartClick();
    });
    smartMenu_->addAction("Copy ALL to Clipboard", this, [this] { handle([this] { SmartCopyAll(a_); }); });
    smartMenu_->addAction("Clear screen", this, [this] { handle([this] { SmartClearScreen(a_); }); });
    smartMenu_->addAction("Open BIN file", this, [this] { driveCommand([this] { RzBitBtn2Click(a_); }); });
    // The caption depends on the panel's state, so the action is kept and its text set again each
    // time the menu opens.
    auto* panel = smartMenu_->addAction(Q(SmartMenuPanelCaption(a_)), this,
                                        [this] { handle([this] { SmartToggleTestPanel(a_); }); });
    connect(smartMenu_, &QMenu::aboutToShow, this, [this, panel] {
        panel->setText(Q(SmartMenuPanelCaption(a_)));
        // This relies on the read command being the first action added; an action put before it
        // would be enabled or disabled in its place.
        smartMenu_->actions().first()->setEnabled(a_.fm.SmartBtn.enabled);
    });
    connect(smartList_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        smartMenu_->popup(smartList_->viewport()->mapToGlobal(pos));
    });

    smartTimer_ = new QTimer(this);
    smartTimer_->setObjectName("SmartTimer");
    connect(smartTimer_, &QTimer::timeout, this, &MainWindow::smartTimerTick);
    syncers_.push_back([this] {
        // The form's timer is the master and the QTimer follows it. An interval of 0 is not passed
        // on, because a QTimer at 0 fires whenever the event loop is idle.
        const auto& t = a_.fm.SmartTimer;
        // A running timer restarts on a new interval: only set real changes.
        if (t.intervalMs > 0 && smartTimer_->interval() != t.intervalMs) smartTimer_->setInterval(t.intervalMs);
        // start() on a running timer begins its period anew, so frequent syncs would keep pushing
        // the next tick away; hence the isActive() test.
        if (t.enabled && !smartTimer_->isActive()) smartTimer_->start();
        if (!t.enabled && smartTimer_->isActive()) smartTimer_->stop();
    });
    return page;
}

// Builds four groups from top to bottom: reading and status, drive operations, self-tests, and
// periodic refresh. Buttons that send the drive a command go through driveCommand(), while
// handlers for plain form state use handle() or write the field directly.
QWidget* MainWindow::buildSmartControls(QWidget* parent) {
    auto& f = a_.fm;
    auto* box = new QWidget(parent);
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(6);

    // Reading and the drive's verdict.
    auto* rg = Named(new QGroupBox(" S.M.A.R.T. ", box), "SmartMainGrp");
    auto* rl = new QGridLayout(rg);
    auto* get = BoldButton(rg, "SmartBtn", 34);
    get->setToolTip("Read the attributes and the status (F9)");
    bind(get, f.SmartBtn, [this] { smartClick(); });
    rl->addWidget(get, 0, 0, 1, 2);
    auto* led = Named(new ShapeWidget(rg), "SmartLed");
    bindShape(led, f.SmartLed);
    auto* status = Named(new QLabel(rg), "SmrtStLabel");
    QFont sf = ListFont(12, true);
    status->setFont(sf);
    // The width is reserved for the placeholder text plus 12 pixels, so a shorter status does not
    // make the label narrower.
    status->setMinimumWidth(QFontMetrics(sf).horizontalAdvance("- - - - -") + 12);
    status->setAlignment(Qt::AlignCenter);
    // A QLabel does not paint its Window colour by itself, so without this the coloured background
    // set in the syncer would not show.
    status->setAutoFillBackground(true);
    status->setToolTip("SMART RETURN STATUS of the drive");
    syncers_.push_back([this, status] {
        const auto& f = a_.fm;
        bindControl(status, f.SmrtStLabel);
        status->setText(Q(f.SmrtStLabel.caption));
        // "BAD!" is white: it sits on the LED's red.
        const QColor fg = ToQColor(f.SmrtStLabel.color);
        // White text takes the LED's colour as its ground. Other text gets an invalid QColor,
        // which marks that the parent's background is to be used.
        const QColor bg = f.SmrtStLabel.color == kWhite ? ToQColor(f.SmartLed.color) : QColor();
        QPalette p = status->palette();
        p.setColor(QPalette::WindowText, fg);
        // The parent's colour is written explicitly, since the palette is a copy of the label's
        // last one and would otherwise keep the LED's colour after the status changes.
        p.setColor(QPalette::Window, bg.isValid() ? bg : status->parentWidget()->palette().color(QPalette::Window));
        status->setPalette(p);
    });
    auto* statusRow = new QHBoxLayout;
    statusRow->addWidget(led);
    statusRow->addWidget(status);
    statusRow->addStretch();
    auto* temp = Named(new QLabel(rg), "SeekTmprtLed");
    QFont tf = temp->font();
    tf.setBold(true);
    temp->setFont(tf);
    bind(temp, f.SeekTmprtLed);
    statusRow->addWidget(new QLabel("t°:", rg));
    statusRow->addWidget(temp);
    rl->addLayout(statusRow, 0, 2, 1, 2);
    auto* open = Named(new QPushButton(rg), "RzBitBtn2");
    open->setToolTip("Open BIN file");
    bind(open, f.RzBitBtn2, [this] { driveCommand([this] { RzBitBtn2Click(a_); }); });
    auto* save = Named(new QCheckBox(rg), "SmrtChkFileSave");
    save->setToolTip("Save the raw SMART data to a BIN file at each read");
    bind(save, f.SmrtChkFileSave);
    auto* crypt = Named(new QCheckBox(rg), "RzCheckBox5");
    bind(crypt, f.RzCheckBox5);
    rl->addWidget(open, 1, 0, 1, 2);
    rl->addWidget(save, 1, 2);
    rl->addWidget(crypt, 1, 3);
    rl->setColumnStretch(1, 1);
    col->addWidget(rg);

    // SMART operations and attribute autosave.
    auto* og = Named(new QGroupBox(" SMART operations ", box), "SmartCtrlGrp");
    auto* ol = new QHBoxLayout(og);
    // This array and opHandlers are matched by index, so a button added, removed or moved in one
    // needs the same in the other.
    const std::pair<const char*, Button*> ops[] = {{"SmartOnBtn", &f.SmartOnBtn},
                                                   {"SmartOFFBtn", &f.SmartOFFBtn},
                                                   {"SmartAtsOnBtn", &f.SmartAtsOnBtn},
                                                   {"SmartAtsOFFBtn", &f.SmartAtsOFFBtn}};
    void (*const opHandlers[])(App&) = {&SmartOnBtnClick, &SmartOFFBtnClick, &SmartAtsOnBtnClick,
                                        &SmartAtsOFFBtnClick};
    for (size_t i = 0; i < std::size(ops); ++i) {
        auto* b = Named(new QPushButton(og), ops[i].first);
        // The handler is copied into a local for the lambda to capture by value, because the array
        // ends with this method and the click comes later.
        auto h = opHandlers[i];
        bind(b, *ops[i].second, [this, h] { driveCommand([this, h] { h(a_); }); });
        ol->addWidget(b);
    }
    col->addWidget(og);

    // Off-line routines and self-tests.
    auto* tg = Named(new QGroupBox(" Self-test ", box), "SmartTestGrp");
    auto* tgl = new QGridLayout(tg);
    auto* choice = Named(new QComboBox(tg), "SmScanBox");
    auto* sub = Named(new QSpinBox(tg), "SmVSTestEdit");
    sub->setToolTip("Subcommand of the vendor specific routine");
    bind(choice, f.SmScanBox, [this, sub] {
        handle([this] { SmScanBoxChange(a_); });
        // The flag is read after the change handler has run, so the focus follows the choice just
        // made.
        if (a_.fm.SmVSTestEditFocused) sub->setFocus();
    });
    syncers_.push_back([this, sub] {
        const auto& m = a_.fm.SmVSTestEdit;
        bindControl(sub, m);
        // The range goes first because QSpinBox clamps a value to it: with an old range of 0 to
        // 10, a value of 50 would end up as 10.
        sub->setRange(m.min, m.max);
        sub->setValue(m.value);
    });
    connect(sub, &QSpinBox::valueChanged, this, [this](int v) {
        // setRange() in the syncer can clamp the old value and raise this signal before setValue()
        // runs. The syncing_ test keeps that passing number from overwriting the form's value.
        if (!syncing_) a_.fm.SmVSTestEdit.value = v;
    });
    tgl->addWidget(choice, 0, 0, 1, 2);
    tgl->addWidget(sub, 0, 2);
    auto* begin = BoldButton(tg, "RzBitBtn13", 26);
    auto* abort = BoldButton(tg, "RzBitBtn29", 26);
    bind(begin, f.RzBitBtn13, [this] { driveCommand([this] { RzBitBtn13Click(a_); }); });
    bind(abort, f.RzBitBtn29, [this] { driveCommand([this] { RzBitBtn29Click(a_); }); });
    tgl->addWidget(begin, 1, 0);
    tgl->addWidget(abort, 1, 1);
    smtMeter_ = Named(new QProgressBar(tg), "SmtMeter");
    // The text shows the position over the maximum, so 3 of 10 reads "3/10".
    smtMeter_->setFormat("%v/%m");
    syncers_.push_back([this] {
        const auto& m = a_.fm.SmtMeter;
        bindControl(smtMeter_, m);
        // The range must be set first, as QProgressBar ignores a value outside its present range.
        smtMeter_->setRange(m.min, m.max);
        smtMeter_->setValue(m.position);
    });
    tgl->addWidget(smtMeter_, 2, 0, 1, 3);
    tgl->setColumnStretch(0, 1);
    tgl->setColumnStretch(1, 1);
    col->addWidget(tg);

    // Periodic refresh, how a running test is followed.
    auto* pg = Named(new QGroupBox(" Refresh ", box), "SmartTimerGrp");
    auto* pl = new QHBoxLayout(pg);
    auto* on = Named(new QCheckBox(pg), "SmTimerChk");
    on->setToolTip("Read SMART again every period");
    bind(on, f.SmTimerChk, [this] { SmTimerChkClick(a_); });
    auto* period = Named(new QSpinBox(pg), "NumberEdit8");
    period->setSuffix(" s");
    syncers_.push_back([this, period] {
        const auto& m = a_.fm.NumberEdit8;
        bindControl(period, m);
        // Range before value, and the handler below guarded by syncing_, for the same reasons as
        // with the subcommand box.
        period->setRange(m.min, m.max);
        period->setValue(m.value);
    });
    connect(period, &QSpinBox::valueChanged, this, [this](int v) {
        if (!syncing_) a_.fm.NumberEdit8.value = v;
    });
    auto* periodLabel = Named(new QLabel(pg), "NumberEdit8Label");
    bind(periodLabel, f.NumberEdit8Label);
    auto* timerLed = Named(new ShapeWidget(pg), "SmTimerLED");
    bindShape(timerLed, f.SmTimerLED);
    pl->addWidget(timerLed);
    pl->addWidget(on);
    pl->addWidget(period);
    pl->addWidget(periodLabel);
    pl->addStretch();
    col->addWidget(pg);
    col->addStretch();
    return box;
}

// The one way to a user's SMART read, shared by the button, the list's menu and driveSmart().
void MainWindow::smartClick() { driveCommand([this] { SmartBtnClick(a_); }); }

// Switches the form to the SMART page and then reads. sync() comes between, so the widgets show
// the new page before the read starts; with the read button disabled in the form, the page changes
// and nothing is read.
void MainWindow::driveSmart() {
    a_.fm.PageIndex = 1;
    sync();
    if (a_.fm.SmartBtn.enabled) smartClick();
}

void MainWindow::smartTimerTick() {
    // A tick while another command talks to the drive is dropped, not queued.
    if (busy_) return;
    // The tick goes through driveCommand() like a click, as it reads the drive too. The period
    // itself is kept by the form's timer, which the syncer in buildSmartPage() follows.
    driveCommand([this] { SmTimerTick(a_); });
}

}  // namespace tsn::ui
