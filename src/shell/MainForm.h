#pragma once
#include <array>
#include <string>
#include <vector>

#include "session/DriveSession.h"
#include "shell/Controls.h"

namespace tsn {

// One line of the event log: time, hidden kind marker ("4" alert, " " else), text.
struct LogItem {
    std::string time;
    std::string marker;
    std::string text;
    bool selected = false;
    LogKind kind = LogPlain;
};

struct StringLogModel : Control {
    std::vector<LogItem> items;
    uint64_t revision = 0;  // bumped on every change so views can repaint cheaply
};

// The SMART attribute list: rows plus how the list is drawn.
struct SmartListView : ListView {
    bool customDraw = true;  // off while it shows the start-up placeholders
    Rgb fontColor = kNavy;
};

// The list of SMART collection parameters and test states.
struct SmartTestListView : ListView {
    Rgb offlineColor = kGreen;   // row 4, chosen by the last read
    Rgb selfTestColor = kGreen;  // row 5
};

// The passport list; the PCI scan shows its result in it too.
struct PassportListView : ReportList {
    PassportListView() {
        background = 0xF0FFF0;
        textColor = kNavy;
    }
};

constexpr Rgb kLedGrey = 0x9F9F9F;  // an indicator that is off
constexpr Rgb kLedText = 0xD3D3D3;  // the register texts, light grey on black
constexpr Rgb kFuchsia = 0xFF00FF;

// A register LED: a rounded shape with a caption over it; either colour
// can be the lit one.
struct Led : Shape {
    std::string caption;
    Rgb captionColor = kWhite;
};

// State of the main window. Members are named as the controls they stand for.
struct MainForm {
    std::string Caption = " Tessaron 4.3 Freeware (beta version)";
    std::vector<std::string> Pages = {"Standard ", " SMART ", " Tests ", "Advanced", "Setup"};
    int PageIndex = 0;
    // Window geometry as the settings file keeps it.
    int Left = 10, Top = 10, Height = 556, Width = 757;
    // The control a handler gives the focus to (by name); the view takes it
    // and clears it.
    std::string FocusWanted;

    // Event log
    StringLogModel StringLog;
    CheckBox LogSaveTofChk{{}, "Save to file:", true};
    Edit LogFileEdit{{}, "eventlog.txt"};
    Edit LogDirEdit{{}, "LOGS"};
    Button RzBitBtn1{{}, "Clear File"};
    Panel LsGrpBox{{}, " Log settings "};
    Label Label72{{}, "Log dir:"};

    // Break All
    Button BreakBtn{{}, "Break All"};
    Shape BreakLed{{}, kLime};

    // Time-outs (Setup page)
    tsn::TrackBar BSYTrack{{}, 1, 60, 15};
    tsn::TrackBar DRQTrack{{}, 1, 60, 10};
    tsn::TrackBar DRDYTrack{{}, 1, 60, 1};
    Label BSYTimeLabel{{}, "15 s"};
    Label DRQTimeLabel{{}, "100ms"};
    Label DrdyTimeLabel{{}, "1 s"};
    CheckBox EnaBrkInCyclChk{{}, "Enable breaking internal loops", false};
    CheckBox NonDestrChk{{}, "Only non-destructive functions", false};
    CheckBox RussianChk{{}, "'I am speak Russian'", false};
    CheckBox lbasyncChk{{}, "Refresh LBA after passport (don't recom.)", false};
    RadioGroup RTChk{{},
                     "      Type of scan timer:",
                     {"RDTSC  (Universal, precision)", "MMTimer (NT, not load CPU)"},
                     1,
                     {}};
    CheckBox SwapUpDnkeysChk{{}, "Swap navigation Up/Dn keys", false};
    CheckBox ResBetwLoopScanChk{{}, "Reseting between LoopScan", true};
    CheckBox DontBlinkChk{{}, "Don't blink border of pause key", false};
    CheckBox CorrTimHDDChk{{}, "Timings depending on HDD", true};
    CheckBox ClassicChk{{}, "Classic group style", true};
    CheckBox GrLinesChk{{}, "Grid lines enabled", true};
    CheckBox HintChk{{}, "Hints", false};
    // The window's scans keep their maps next to the log, by drive.
    CheckBox SaveMapsChk{{}, "Save scan maps next to the log", false};
    // A failed block's sectors are read one by one after it: the map names the bad ones.
    CheckBox NarrowFailedChk{{}, "Read failed blocks sector by sector", false};
    CheckBox DntRmPcChk{{}, "Don't remember Primary chan.", true};
    // Advanced page options kept by the settings file.
    CheckBox AdvSyncHexPV{{}, "synchronize w. PV", false};
    CheckBox PartAnalPassChk{{}, "Analize passport", true};
    CheckBox PartGetNameChk{{}, "get name", true};
    CheckBox BellChk{{false, true, ""}, "Bell", false};
    CheckBox SndChk{{}, "All sound", false};

    // Device selection (Standard page)
    RadioGroup APIRg{{}, " Access ", {"API", "PIO"}, 1, {}};
    ComboBox PortBox{{}, {" Primary", "Secondary", " Custom"}, 1, "Secondary"};
    Edit BasePortEdit{Disabled(), "170"};
    Edit AltPortEdit{Disabled(), "376"};
    CheckBox slavechk{{}, "slave", false};
    CheckBox aschk{{}, "alt-st", true};
    CheckBox biglbaChk{{}, "48 bit", false};
    SpinEdit ApiNumEdit{{}, 1, 0, 24};
    Label ApinumLabel{{}, "Device #"};
    Label PortInd{{}, "Port 170h", kBlue};
    // Columns: hidden, "№", "   Size", " Note - click to refresh", hidden marker.
    ListView ApiList;
    int maxApiDevice = 0;
    CheckBox LogicChk{{}, "Show logical drives", true};
    CheckBox IgnoreFddChk{{}, "Ignore FDD", true};
    Panel PortPanel{{}, "PIO"};
    Panel HPAPanel{{}, " Host protected area "};
    Panel PciScanPanel{{}, "PCI"};
    Button ResetBtn{{true, true, "Soft RESET"}, "&Reset"};  // PIO mode only
    // The external power adapter: the font colour is the state, yellow on,
    // red off.
    Button PowerBtn{{true, true, "Power adaptor PC-3000 ON/OFF"}, "&Power", kYellow};
    Button PCIScanBtn{{true, true, "PCI bus scan, search additional ATA/SATA controllers"}, "PCI Scan"};
    CheckBox PCIAllDevChk{{true, true, "Search all PCI/AGP devices"}, "All dev", false};
    CheckBox MFDevChk{{true, true, "Multi-function devices search (recomended)"}, "M/F", false};
    bool PasspMenuPciScanEnabled = true;
    Panel IndPanel{{}, ""};
    Panel IndRegPanel{{}, ""};
    CheckBox AltSndChk{{}, "sound", false};
    int AltSndChkTop = 48;

    // Drive control (Standard page): spindle, recalibration, caches, RPM
    Button StopBtn{{true, true, "Stop HDD spindle (sleep)"}, "&Sleep"};
    Button RecBtn{{true, true, "Recallibration (10h)"}, "Re&call"};
    Button RzBitBtn41{{}, "Write cache ON"};
    Button RzBitBtn40{{}, "Write cache OFF"};
    Button RzBitBtn45{{}, "Read cache ON"};
    Button RzBitBtn46{{}, "Read cache OFF"};
    Button RzBitBtn43{{}, "Go"};
    Meter RpmMeter{{true, true, "Progress-bar"}, 0, 50, 0};
    Label RpmLED{{}, "0", kGreen};  // a lamp display of the measured speed

    // Passport list, its panel and pop-up menu
    PassportListView Psp;
    std::string PspHint = "Press 'Passport' button to view drive info";
    Panel Passpanel{{}, ""};
    int PasspanelWidth = 370;  // 426 when maximised
    PopupMenu PasspMenu{{{"Copy ALL", true}, {"Copy value", true}, {"Get Passport", true},
                         {"PCI Scan", true}, {"Maximize", true}}};
    Button RzBitBtn4{{true, true, "Open BIN file"}, "Open BIN"};
    CheckBox DisClinPassChk{{}, "Disable color into passport", false};
    CheckBox PspDblChk{{}, "Get passport on PCI double click", true};
    // Hidden multi-line edit in which copied text is put together.
    std::vector<std::string> clipboard;

    // Indicators of the passport group (PspIndGrp)
    Shape BigLbaLed{{}, kLedGrey};
    Label Label35{Disabled(), "LBA 48 bit"};
    Shape SataDevLed{{}, kLedGrey};
    Label Label3{Disabled(), "SATA dev"};
    Shape RemDrvLed{{}, kLedGrey};
    Shape VirtDrvLed{{}, kLedGrey};
    Label Label11{Disabled(), "Removable"};
    Label Label12{Disabled(), "Virtual"};

    // Passport options
    Button PASSBtn{{true, true, "Get ATA passport"}, "Passport"};
    Button PasspBtn{{true, true, "Get drive passport (ECh)"}, "Passp"};
    CheckBox PassChk{{true, true, "Save raw passport to BIN file"}, "save bin", true};
    CheckBox IgnDRDYChk{{}, "DRDY", false};
    CheckBox PspplusRstChk{{}, "reset+", false};
    CheckBox PspOnlyECChk{{}, "only ECh", false};
    CheckBox OnlyScsiPassChk{{}, "Only SCSI passport command", false};
    CheckBox dontgetdpchk{{}, "Don't get drive type (not recom.)", false};
    CheckBox SmrtChkFileSave{{}, "Save BIN", true};

    // Status bar panes
    std::string HDPn1 = "Press 'Passport' to init drive";
    bool HDPn1Blink = true;
    std::string HdPn2, HdPn3, HdPn4;
    int HDPn1Width = 189;
    int HdPn2Width = 165;

    // Controls that follow the drive, filled by later features
    Edit EndLbaEdit{{}, "1"};
    Edit SeekEndLbaEdit{{true, true, "End LBA"}, "1"};
    Button MaxLbaButton{{false, true, "Reset End LBA to maximum"}, "MAX"};
    tsn::TrackBar AAMTrack{{false, true, "AAM level fine set"}, 128, 254, 162};
    Button AAMOffBtn{{false, true, "AAM OFF (Maximum acoustic level, Maximum perfomance)"}, "OFF"};
    Button AAMMinBtn{{false, true, "AAM Minimum (Slow mode)"}, "MIN"};
    Label AAMLed{{true, true, "AAM value"}, "AAM"};
    CheckBox TermoCtrlBox{{true, true, "Thermocontrol ON/OFF"}, "t°", true};

    // " Host protected area " (Standard page)
    Edit L1{{true, true, "Example: \r131072134\r100 Mb\r204G\r17%\retc."}, "1"};
    Label Label16{{}, "[ LBA, kb, Mb, Gb, % ]"};
    tsn::TrackBar HpaTrack{{false, true, "HPA slider"}, 0, 400, 0};
    CheckBox HPATpChk{{true, true, "Set Temporary HPA"}, "TEMP", false};
    CheckBox HpaMbBox{{true, true, "Output mode: Mb or LBA"}, "LBA/Mb", false};
    Button HpaBtn{{true, true, "Set new max. LBA size"}, "HPA"};
    Button NHPABtn{{true, true, "Get native LBA size"}, "RHPA"};

    Timer IndTimer{false, 20};
    // Register LEDs (IndPanel) and the two registers in hex (IndRegPanel).
    // The status LEDs light their shape, except CORR and INX, which light
    // their caption; the error LEDs light their caption on a black shape.
    Led BsyLed{{{}, kBlack}, "BUSY"};
    Led DRDYLed{{{}, kBlack}, "DRDY"};
    Led WRFLed{{{}, kBlack}, "WRF"};
    Led DRSCLed{{{}, kBlack}, "DRSC"};
    Led DRQLed{{{}, kBlack}, "DRQ"};
    Led CorrLed{{{}, kBlack}, "CORR"};
    Led INXLed{{{}, kBlack}, "INX"};
    Led ErrLed{{{}, kBlack}, "ERR"};
    Led BBKLed{{{}, kBlack}, "BBK", kGray};
    Led UNCLed{{{}, kBlack}, "UNC", kGray};
    Led IDNFLed{{{}, kBlack}, "IDNF", kGray};
    Led ABRTLed{{{}, kBlack}, "ABRT", kGray};
    Led T0NFLed{{{}, kBlack}, "T0NF", kGray};
    Led AMNFLed{{{}, kBlack}, "AMNF", kGray};
    Label StRegL{{}, "00", kLedText};
    Label ErRegL{{}, "00", kLedText};
    // The last status and error values the poll read (or API mode showed).
    uint8_t indStatus = 0;
    uint8_t indError = 0;
    // The error register was read since the status last changed, at this
    // port and count of port commands: until a command, a reset or another
    // channel it cannot change, and is not read again.
    bool indErrorRead = false;
    uint16_t indErrorPort = 0;
    uint32_t indCommands = 0;

    // SMART page. SmartList rows hold the sub-items 0..8 (the hidden caption
    // column is not stored): ID, Name, VAL, Wrst, Tresh, Raw, Health, then
    // the hidden pre-failure mark and health letter.
    SmartListView SmartList;
    // Rows: text, value; the fourth and fifth rows take the status colours.
    SmartTestListView SmartTestList;
    Meter SmtMeter{{true, true, "Progress-bar"}, 0, 10, 0};
    Button SmartBtn{{}, "Get SMART"};
    Button RzBitBtn2{{}, "Open BIN"};
    CheckBox RzCheckBox5{{true, true, "Save encrypted SMART data to file"}, "Crypt it!", false};
    Label SmrtStLabel{{}, "- - - - -", kGray};
    Shape SmartLed{{}, kBlack};
    Label SeekTmprtLed{{true, true, "Drive temperature"}, "n/a", kBlack};
    Panel SmartTestPanel{{}, ""};
    int SmartTestPanelHeight = 112;
    Button SmartOnBtn{{true, true, "Enable SMART operations"}, "ON"};
    Button SmartOFFBtn{{true, true, "Disable SMART operations"}, "Off"};
    Button SmartAtsOnBtn{{true, true, "Enable attributes autosave"}, "AutoSave ON"};
    Button SmartAtsOFFBtn{{true, true, "Disable attributes autosave"}, "AutoSave OFF"};
    ComboBox SmScanBox{{},
                       {"Off-line data collect", "Off-line short test", "Ext. off-line routine",
                        "Selective routine", "Short test (captive)", "Ext. test (captive)",
                        "Selective test (captive)", "Vendor specific", "Conveyance test"},
                       0,
                       "Off-line data collect"};
    SpinEdit SmVSTestEdit{Disabled(), 0, 0, 255};
    bool SmVSTestEditFocused = false;
    Button RzBitBtn13{{true, true, "Start SMART test"}, "Begin"};
    Button RzBitBtn29{{true, true, "Abort SMART test"}, "Abort"};
    CheckBox SmTimerChk{{}, "ON", false};
    SpinEdit NumberEdit8{{}, 60, 1, 777};
    Label NumberEdit8Label{{}, "[ period ]"};
    Shape SmTimerLED{{}, kGray};
    Timer SmartTimer{false, 60000};

    // Controls of the scan, seek test, security and sector editor that the
    // access mode and the write guard switch
    ComboBox ScBlockSizeBox{{}, {"32", "64", "128", "256"}, 3, "256"};
    CheckBox ErLogBx600{{}, "", true};
    RadioGroup ScanRWGrp{{}, " Mode ", {"verify", "read", "write"}, 0, {}};
    RadioGroup ScRemapGroup{{}, " Action ", {"Ignore   ", "Remap", "Erase", "Restore"}, 0, {}};
    RadioGroup SeekModeGrp{{true, true, "Access method"}, "", {"Seek", "Verify", "Read", ""}, 0, {}};
    CheckBox ScDftChk{{}, "Defectoscop", false};
    CheckBox EnLwChk{Disabled(), "Long writing", false};
    CheckBox RstAftJmpChk{{}, "Reset after jump", false};
    CheckBox DDDChk{{false, false, "Data Distortion Detect System (c)"}, "DDD Enable", false};
    CheckBox ScNumLbaChk{{true, false, "Write numbers o\u0430 LBA into disk"}, "wr LBA num", false};
    Edit StartLbaEdit{{true, true, "Start LBA"}, "0"};

    // " Seek, Acoustic management && BAD'er " (Standard page)
    Edit SeekStartLbaEdit{{true, true, "Start LBA"}, "0"};
    Button Button2{{true, true, "Reset Start LBA to zero"}, "0"};
    Button Button4{{true, true, "Reset End LBA to maximum"}, "M"};
    Label Label67{{}, "Bad!", kRed};
    SpinEdit SeekTioEdit{{true, true, "Limit access time"}, 250, 1, 100000};
    Label SeekTioLabel{{}, "Limit:"};
    Label SeekLbaOut{{true, true, "Current LBA"}, " 0"};
    Label SeekCntOut{{true, true, "Seeks counter"}, " 0"};
    Label SeekTimeLed{{true, true, "Average access time"}, "0.0 ms"};
    Button SeekBtn{{true, true, "Start seek test or AAM control"}, "Seek", kBlue};
    // The access times of the last test, shown when it ends.
    Histogram SeekHistogram;

    // " Tests " page: scan control
    Button ScanStartBtn{{true, true, "Begin/Stop surface scan"}, "Start", kBlue};
    Button PauseBtn{{}, "Pause"};
    Shape PauseLed{{}, kSilver};
    Timer AniTimer{false, 100};
    Button Button3{{true, true, "Reset  start LBA to zero"}, "0"};
    ComboBox ScanTimeEdit{{},
                          {"never", "20", "50", "100", "250", "500", "1000", "10000", "30000",
                           "never"},
                          7,
                          "10000"};
    ComboBox EndScanVarBox{{},
                           {"End of test", "Stop spindle", "Loop test", "HD power off",
                            "Shutdown PC"},
                           0,
                           "End of test"};
    TimeEdit RndScTimeEdit{{true, true, "Random test time (1min...23h:59m)"}, 10};
    Image ImgFWD{{true, true, "Forward scan"}, "FWD_ON"};
    Image ImgREV{{true, true, "Reverse scan"}, "REV_OFF"};
    Image ImgRND{{true, true, "Random scan"}, "RND_OFF"};
    Image ImgBTF{{true, true, "Buttrefly scan"}, "BTF_OFF"};
    Control Qn{true, true, "Jump during surface scan"};
    bool QnFocused = false;  // the arrow keys drive the pad
    CheckBox AutoRepQnChk{{}, "Auto repeat jump keys,ms:", true};
    SpinEdit QnRepTimeBox{{}, 50, 20, 900};
    Timer BtnTimer{false, 50};
    PopupMenu ScanMenu{{{"Set as Start LBA", true}, {"Set as End LBA", true}, {"Cancel", true}}};
    CheckBox ErLogBx50{{}, "", false};
    CheckBox ErLogBx200{{}, "", false};
    CheckBox ErLogBxbig{{}, "", true};
    CheckBox ErLogBxErr{{}, "", true};
    Meter DftMeter{{true, true, "Progress-bar"}, 0, 256, 0};

    // " Tests " page: scan display
    BlockMap Grid{{false, true, "LBA 0-0"}, {}};
    int GridPanelWidth = 377;
    bool ScanSplitEnabled = true;
    SpeedGraph GF{{false, true, ""}, 377, 373, {}};
    std::array<Label, 7> Gl{{{{}, "14"}, {{}, "28"}, {{}, "42"}, {{}, "56"}, {{}, "70"},
                             {{}, "84"}, {{}, "98 (Mb/s)"}}};  // Gl0..Gl6
    std::array<Label, 8> gfs{{{{}, "0"}, {{}, "10"}, {{}, "20"}, {{}, "30"}, {{}, "40"},
                              {{}, "50"}, {{}, "60"}, {{}, "70"}}};  // gfs0..gfs7
    Label XCoord{{}, ""};
    Label YCoord{{}, ""};
    Label AdjScaleLabel{{false, false, ""}, "Adjusting scale..."};
    SpinEdit GfMasEdit{{true, false, "Manual scale adjust"}, 10, 1, 400};
    CheckBox DisGridChk{{true, true, "Grid OFF"}, "Grid", true};
    std::array<Label, 6> TimLab{{{{}, "0"}, {{}, "0"}, {{}, "0"}, {{}, "0"}, {{}, "0"}, {{}, "0"}}};  // Tim1Lab..Tim6Lab
    Label ErLab{{}, "0"};
    Label scTim5{{}, "5"}, scTim20{{}, "20"}, scTim50{{}, "50"}, scTim200{{}, "200"},
        scTim600{{}, "600"}, scTim600plus{{}, ">"};
    Button ScanClrListBtn{{true, true, "Clear counters to zero"}, "RS"};
    Edit LbaOut{{true, true, "Current LBA"}, "0"};
    Edit LbaOut1{{true, true, "Current LBA-II for butterfly"}, "0", 0xC5C4BE, kGray};
    Label SpeedLed{{}, " 0", kLime};
    Label ScanMbLed{{}, " 0", kLime};
    Label ScanPercentLed{{}, " 0", kLime};
    Label ScanPercTx{{}, "%"};
    Label ScTimeLed{{true, true, "Remain time (Click -> Start time)"}, "00:00:00"};

    // " Security manager " (Standard page)
    Panel SecurPanel{{}, " Security manager "};
    Button LockBtn{{true, true, "Set ATA password"}, "Lock"};
    Button UnlockBtn{{true, true,
                      "Remove password from HDD. Need valid User password or Master password (if "
                      "level=High)"},
                     "Unlock"};
    RadioGroup PwdTypeGrp{{true, true, "Master or User password type"}, "", {"Master", "User"}, 1, {}};
    RadioGroup PwdLevGrp{{true, true, "Security level"}, "", {"High", "Max"}, 0, {}};
    // At most 32 characters, or "file: " and a password file's name. The
    // window masks it unless the user asks to see it.
    Edit PwdEdit{{}, "gravimol"};
    bool PwdShown = false;
    Button FilePwdBtn{{true, true, "Send password from file"}, "F"};
    Button PwdEraseBtn{{true, true,
                        "Start security erase process. Need Maximum security level, and valid "
                        "Master password."},
                       "Erase"};
    CheckBox EraseBeepChk{{true, true, "Beep after drive readiness"}, "beep", false};
    // Sector editor: the LBA entry, and the 512 bytes the view shows (the
    // view edits them in place; revision moves when the program loads new
    // ones). The partition panel below is 113 pixels high or folded to 0.
    LbaSpinEdit HexeditIn{Disabled(), "63", 0};
    std::array<uint8_t, 512> HexE{};
    uint64_t HexERevision = 0;
    int PartPanelHeight = 113;
    Button HexEOppenBtn{Disabled(), "Open"};
    Button HexESaveBtn{Disabled(), "Save"};
    Label Label6{{}, "Press 'Passport'"};

    // " Partition viewer " (Advanced page). PartList rows carry a check box
    // each; their cells follow the columns, the first of which is hidden.
    struct PartListView : ReportList {
        PartListView() {
            columns = {{"", 0, 0, 0, false},          {"N", 24, 0, 0, false},
                       {"Boot", 36, 0, 0, false},     {"    System", 80, 0, 0, false},
                       {"Start LBA  ", 84, 0, 0, false}, {"End LBA   ", 84, 0, 0, false},
                       {"Size     ", 64, 0, 0, false},  {"Name", 80, 0, 0, true}};
        }
        std::vector<bool> checked;  // per row
    };
    Button PartBtn{{true, true, "View partitions (F6)"}, "View part data"};
    PartListView PartList;
    PopupMenu PartMenu{{{"Copy to clipboard", true}, {"Clear", true}}};
    Button RzBitBtn30{{true, true, "Write signature 55AAh to MBR"}, "MBR ON"};
    Button RzBitBtn12{{true, true, "Change signature 55AAh to 0000h on MBR"}, "MBR OFF"};

    // Progress of a random scan (named as the control; declared last because
    // the name hides the type inside the form).
    tsn::TrackBar TrackBar{{false, false, ""}, 0, 20, 0};
};

// Register monitor window: the seven readable task-file registers in large
// digits, docked at the top of the screen, semi-transparent.
struct RegisterMonitorForm {
    std::string Caption = "Registry Monitor";
    bool shown = false;  // the monitor-visible flag
    int Height = 92;
    int MinWidth = 200;
    int Top = 0;
    int AlphaBlendValue = 255;  // opacity, 0..255
    // RegEdit1..RegEdit7: error, sector count, LBA low, mid, high, device, status.
    std::array<Label, 7> RegEdit{{{{}, "R1", kGreen}, {{}, "R2", kGreen}, {{}, "R3", kGreen},
                                  {{}, "R4", kGreen}, {{}, "R5", kGreen}, {{}, "R6", kGreen},
                                  {{}, "R7", kGreen}}};
    tsn::TrackBar TranspTrk{{}, 100, 255, 225};
    int TranspTrkFrequency = 20;
    int TranspTrkRightGap = 100;  // from the window's right edge
    RadioGroup CopRlBS{{}, "", {"green", "yellow"}, 0, {}};
};

// Help window.
struct HelpForm {
    std::string Caption = "Help";
    std::string pagePath;  // file shown in the browser, empty when none
    int Height = 525, Width = 660, Top = 10, Left = 10;
    int TabIndex = 0;
    bool shown = false;
};

// "Attention!" write warning dialog.
struct WriteWarnForm {
    std::string Caption = "Attention!";
    Label Label2{{}, "HDD WILL BE CHANGED", kNavy};
    Label Label1{{}, "Region of disc you have entered \rwill be erased. Please check your \rentries again, and correct it.", kRed};
    Edit StartLbaEdit{{true, true, "Start LBA"}, "0"};
    Edit EndLbaEdit{{true, true, "End LBA"}, "1"};
    bool refused = true;
    bool shown = false;
};

}  // namespace tsn
