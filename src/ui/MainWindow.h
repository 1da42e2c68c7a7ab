#pragma once
#include <QMainWindow>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Platform.h"
#include "app/Startup.h"
#include "shell/App.h"

namespace tsn {
class ScanControl;
class SeekControl;
}

class QAbstractButton;
class QAction;
class QFrame;
class QCheckBox;
class QComboBox;
class QDialog;
class QGroupBox;
class QItemSelection;
class QLabel;
class QLayout;
class QLineEdit;
class QMenu;
class QProgressBar;
class QRadioButton;
class QSlider;
class QSpinBox;
class QSplitter;
class QTabWidget;
class QTableView;
class QVBoxLayout;
class QTimer;

namespace tsn::ui {

class ApiListModel;
class BlockMapWidget;
class HelpWindow;
class RegisterMonitorWindow;
class HexView;
class HistogramWidget;
class JumpPadWidget;
class LogTableModel;
class ReportListModel;
class ShapeWidget;
class SpeedGraphWidget;

// The main window "TFm". It mirrors the form model (App::fm) onto its
// widgets and turns user actions into calls of the model's handlers.
// Widgets carry the names of the controls they show (objectName).
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // Runs the start-up sequence on `platform` as part of the window's creation.
    MainWindow(App& app, Platform& platform, Dialogs* dialogs, const StartupOptions& opt,
               QWidget* parent = nullptr);
    ~MainWindow() override;

    void setHelpWindow(HelpWindow* help) { help_ = help; }
    // The register monitor follows the model with the main window.
    void setMonitorWindow(RegisterMonitorWindow* monitor);
    QTimer* indTimer() const { return indTimer_; }
    // True once closing has written the settings (or tried to and said so).
    bool settingsSaved() const { return settingsSaved_; }
    // The opening size: what the pages want within a screen's free area,
    // less a title bar and a panel the screen may not report.
    static QSize OpeningSize(QSize wanted, const QRect& free, const QRect& full, int titleBar);

    // Model -> widgets.
    void sync();

    // User actions, also used by the keyboard shortcuts.
    void passportClick();  // PASSBtn, PasspBtn
    void drivePassport();  // F2
    void smartClick();     // SmartBtn "Get SMART"
    void driveSmart();     // F9: the SMART page, then Get SMART
    void breakAllClick();  // Break All, Esc
    void driveScan();      // F4: the " Tests " page, then Start (or Stop)
    void scanStartClick(); // ScanStartBtn
    void driveSeek();      // F5: the "Standard " page, then Seek (or Stop)
    void seekClick();      // SeekBtn
    void showHelp();       // F1
    void driveReset();     // F3: ResetBtn in PIO mode, nothing in API mode
    // Clicks "API" and then the list row of `which`: a row number or a
    // device name. False when there is no such row.
    bool chooseApiDevice(const std::string& which);

    bool driveBusy() const { return busy_ > 0; }
    QSplitter* pageLogSplitter() const { return split_; }
    QTableView* logView() const { return logView_; }
    LogTableModel* logModel() const { return logModel_; }
    QTableView* apiList() const { return apiList_; }
    ApiListModel* apiListModel() const { return apiModel_; }
    QMenu* logMenu() const { return logMenu_; }
    QTableView* passportList() const { return psp_; }
    ReportListModel* passportModel() const { return pspModel_; }
    // The pop-up menus; their entries follow the model when they open (aboutToShow).
    QMenu* passportMenu() const { return pspMenu_; }
    QTableView* smartList() const { return smartList_; }
    ReportListModel* smartListModel() const { return smartModel_; }
    ReportListModel* smartTestListModel() const { return smartTestModel_; }
    QMenu* smartMenu() const { return smartMenu_; }
    QTimer* smartTimer() const { return smartTimer_; }
    ScanControl& scanControl() { return *scan_; }
    BlockMapWidget* blockMap() const { return map_; }
    SpeedGraphWidget* speedGraph() const { return graph_; }
    JumpPadWidget* jumpPad() const { return pad_; }
    QMenu* scanMenu() const { return scanMenu_; }
    // The speed graph's pop-up menu.
    QMenu* graphMenu() const { return graphMenu_; }
    // The private folder of this window's scan maps (removed with the window).
    const std::string& mapFolder() const { return mapDir_; }
    // The block map's entries; also reached from the menus.
    void saveMapClick();
    void openMapClick();
    void compareMapsClick();
    // The block map (every row) or the speed graph as a PNG file.
    void savePictureClick(bool graph);
    SeekControl& seekControl() { return *seek_; }
    HistogramWidget* seekHistogram() const { return histogram_; }
    HexView* hexView() const { return hexView_; }

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    QWidget* buildStandardPage();
    QWidget* buildSetupPage();
    // The Standard page's drive control group: Sleep, Recall, Reset, the
    // cache switches and the RPM measurement.
    QWidget* buildDriveControls(QWidget* parent);
    QWidget* buildPassportList(QWidget* parent);
    // " Seek, Acoustic management && BAD'er ": the seek test's range,
    // method, read-outs and histogram, and the AAM slider and buttons.
    QWidget* buildSeekGroup(QWidget* parent);
    QLayout* buildAamRow(QWidget* parent);
    // " Host protected area ": the size to set, the slider that proposes
    // one, and HPA / RHPA.
    QWidget* buildHpaGroup(QWidget* parent);
    // " Security manager ": Lock, Unlock, Erase and the password they send.
    QWidget* buildSecurityGroup(QWidget* parent);
    // "Advanced": the sector editor above the partition viewer.
    QWidget* buildAdvancedPage();
    QWidget* buildSectorEditor(QWidget* parent);
    // " Partition viewer " (the Advanced page's lower half): the list with
    // its pop-up, "View part data", the two options, MBR ON/OFF, and F6.
    QWidget* buildPartitionGroup(QWidget* parent);
    QWidget* buildSmartPage();
    QWidget* buildSmartControls(QWidget* parent);
    void smartTimerTick();
    void bindShape(ShapeWidget* w, const Shape& m);
    QWidget* buildTestsPage();
    QWidget* buildScanControls(QWidget* parent);
    QWidget* buildScanReadouts(QWidget* parent);
    QWidget* buildGridPanel(QWidget* parent);
    QWidget* buildScanOptions(QWidget* parent);  // the Setup page's scan group
    void buildScanTimers();
    // Scan maps: the menus' entries, the compare dialog, and where the
    // scans keep their maps (SaveMapsChk or the private folder).
    void buildMapActions();
    void applyMapOptions();
    // A failed file action: a message box and the log.
    void mapError(const std::string& text);
    QWidget* buildLogArea();
    // The first size: what the pages need and a log of a dozen lines, within
    // the screen's free area.
    void fitToScreen();
    // The stored size and place, the place only when it is on a screen;
    // otherwise the window is centred on the primary screen.
    void restorePlace();
    void buildStatusBar();
    void buildActions();

    // Each bind registers how the widget mirrors its control and connects
    // the user's action to the model (and the handler, when given).
    // Controls whose handler talks to the drive ignore the user while a
    // command runs (the widget snaps back to the model).
    enum class Talk { none, drive };
    void bind(QCheckBox* w, CheckBox& m, std::function<void()> handler = {}, Talk talk = Talk::none);
    void bind(QAbstractButton* w, Button& m, std::function<void()> handler);
    void bind(QLabel* w, Label& m);
    void bind(QLineEdit* w, Edit& m, std::function<void()> onFinished = {}, Talk talk = Talk::none);
    void bind(QSlider* w, TrackBar& m, std::function<void()> handler);
    void bind(QComboBox* w, ComboBox& m, std::function<void()> handler, Talk talk = Talk::none);
    void bind(QGroupBox* w, Panel& m);
    void bindControl(QWidget* w, const Control& m);
    // A radio group: one button per item, named `name` + item number.
    QGroupBox* bindRadioGroup(QWidget* parent, const char* name, RadioGroup& m,
                              std::function<void()> handler = {}, int columns = 1,
                              Talk talk = Talk::none);
    // An editable combo box: items to pick and a text to type.
    void bindEditable(QComboBox* w, ComboBox& m, std::function<void()> handler = {});
    // A label drawn as a lamp display: the model's colour on black.
    void bindLed(QLabel* w, Label& m);

    // Scan: the worker's reports are drained on the GUI thread, one queued
    // call at a time; the window follows at most once a frame.
    void postScanDrain();
    void drainScan();
    void requestFrame();
    void frameTick();
    // Runs a scan handler that does not wait for the drive.
    void scanHandle(const std::function<void(ScanControl&)>& fn);
    void focusPadIfShown();
    // Seek test: the same one-queued-drain scheme; the read-outs follow the
    // worker by a timer.
    void postSeekDrain();
    void drainSeek();
    void seekTimerTick();

    // Runs a handler that talks to the drive; refuses a second one while the
    // first waits inside processEvents (one drive, one conversation).
    bool driveCommand(const std::function<void()>& fn);
    // Runs a handler that does not touch the drive.
    void handle(const std::function<void()>& fn);

    QWidget* buildApiList(QWidget* parent);
    void accessModeClick(int item);
    // Port edits run their handler on every keystroke, like typing into the
    // original edits; permission follows when the user leaves the edit.
    void bindPortEdit(QLineEdit* w, Edit& m, void (*change)(App&));
    // Port permission for the channel's ports; `always` asks even when they
    // did not change since the last grant.
    void grantPorts(bool always);
    bool refuse(Talk talk);
    void blinkTick();
    void logContextMenu(const QPoint& pos);
    void logSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);

    App& a_;
    HelpWindow* help_ = nullptr;
    RegisterMonitorWindow* monitor_ = nullptr;
    QTimer* indTimer_ = nullptr;  // IndTimer: the register LEDs' poll
    // IndPanel and IndRegPanel: the register LEDs and the two registers.
    QWidget* buildIndicators(QWidget* parent);
    std::vector<std::function<void()>> syncers_;
    bool syncing_ = false;
    int busy_ = 0;
    bool closePending_ = false;
    bool settingsSaved_ = false;

    QTabWidget* pages_ = nullptr;
    QSplitter* split_ = nullptr;
    QWidget* logArea_ = nullptr;
    QTableView* logView_ = nullptr;
    bool logAtEnd_ = true;
    LogTableModel* logModel_ = nullptr;
    QMenu* logMenu_ = nullptr;
    QAction* logSaveAction_ = nullptr;
    QTableView* psp_ = nullptr;
    ReportListModel* pspModel_ = nullptr;
    QWidget* passpanel_ = nullptr;
    QLabel* pspHint_ = nullptr;
    QMenu* pspMenu_ = nullptr;
    QTableView* smartList_ = nullptr;
    ReportListModel* smartModel_ = nullptr;
    QTableView* smartTestList_ = nullptr;
    ReportListModel* smartTestModel_ = nullptr;
    QWidget* smartTestPanel_ = nullptr;
    QProgressBar* smtMeter_ = nullptr;
    QMenu* smartMenu_ = nullptr;
    QTimer* smartTimer_ = nullptr;
    // Column widths of the lists are given for an 8-pixel-wide font; wider
    // fonts stretch them.
    double listScale_ = 1.0;
    QLabel* hdPn_[4] = {};
    QTimer* blinkTimer_ = nullptr;
    bool blinkOn_ = false;
    ShapeWidget* breakLed_ = nullptr;
    QRadioButton* apiRadio_ = nullptr;
    QRadioButton* pioRadio_ = nullptr;
    QGroupBox* apiRg_ = nullptr;
    QTableView* apiList_ = nullptr;
    ApiListModel* apiModel_ = nullptr;
    QSpinBox* apiNum_ = nullptr;
    // The ports the last permission was granted for.
    uint16_t grantedBase_ = 0;
    uint16_t grantedAlt_ = 0;

    // " Tests " page
    std::unique_ptr<ScanControl> scan_;
    QFrame* gridPanel_ = nullptr;
    BlockMapWidget* map_ = nullptr;
    SpeedGraphWidget* graph_ = nullptr;
    JumpPadWidget* pad_ = nullptr;
    QMenu* scanMenu_ = nullptr;
    QMenu* graphMenu_ = nullptr;
    QDialog* compareDlg_ = nullptr;
    std::string mapDir_;
    QTimer* frameTimer_ = nullptr;
    QTimer* btnTimer_ = nullptr;
    QTimer* aniTimer_ = nullptr;
    std::atomic<bool> drainQueued_{false};
    bool draining_ = false;
    bool frameDirty_ = false;

    // " Seek, Acoustic management && BAD'er "
    std::unique_ptr<SeekControl> seek_;
    HistogramWidget* histogram_ = nullptr;
    HexView* hexView_ = nullptr;
    QTimer* seekTimer_ = nullptr;
    std::atomic<bool> seekDrainQueued_{false};
    bool seekDraining_ = false;
};

}  // namespace tsn::ui
