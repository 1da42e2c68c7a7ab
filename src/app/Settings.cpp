/*
 * Keeps the program's settings in an INI file through one table, in which an entry ties a section
 * and key to functions that set, default and print a value of the form or the context. Loading
 * parses the file, then walks a separate reading order and looks up the table entry for each pair,
 * so handlers run in that order whatever the file's own. Saving walks the table itself and builds
 * the text anew. An entry that is to be read back therefore needs a line in both lists. Plain
 * copies of the file's text are wiped after use, as they may carry passwords.
 */
#include "app/Settings.h"

#include <unistd.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "forms/Selection.h"
#include "forms/WriteGuard.h"
#include "platform/RegularFile.h"
#include "service/Security.h"
#include "shell/IniFile.h"
#include "shell/PasswordSetting.h"
#include "shell/Shell.h"
#include "shell/Speaker.h"
#include "surface/ScanDisplay.h"
#include "surface/SeekControl.h"

namespace tsn {

namespace {

// The cap given to ReadRegularFile, 1048576 bytes. The log line in LoadSettings spells it out as 1
// MiB, so the two change together.
constexpr size_t kMaxSettingsBytes = 1 << 20;

constexpr const char* kNotWhole = "not a whole number";

// The whole text must be the number: "12 ", "1.5" and "+5" are refused, since from_chars takes
// neither a plus sign nor surrounding blanks. A number too large for long long also gives nullopt,
// so its caller reports it as not whole rather than out of range.
std::optional<long long> ParseInt(std::string_view s) {
    long long v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}

// Takes its text by value because the separator is changed in place: "0,5" is read as "0.5".
std::optional<double> ParseReal(std::string text) {
    // Either decimal separator, as files written under another locale have it.
    for (char& c : text)
        if (c == ',') c = '.';
    // strtod consumes nothing from an empty text, and the end test below would then hold and pass
    // it as 0.
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // The end is compared with the string's size, so trailing characters are refused. strtod also
    // accepts "inf" and "nan" and turns an overflow into infinity; isfinite stops these before
    // they reach any arithmetic.
    if (end != text.c_str() + text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Steps from lead byte to lead byte and checks the shape of each sequence: a lead byte that sets
// the length, then continuation bytes of the form 10xxxxxx. An empty text passes, so Text tests
// for that itself.
bool ValidUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = s[i];
        // The top bits give the length: D0h >> 5 is 6, so two bytes; E2h >> 4 is 14, so three; F0h
        // >> 3 is 30, so four. A stray continuation byte such as 80h matches none of them and
        // gives 0.
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // Must come before the inner loop: a sequence cut off at the end of the text would
        // otherwise be read past its last byte.
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        // Turns away control characters such as NUL, CR and LF; tab is the one below 20h that
        // passes.
        if (c < 0x20 && c != '\t') return false;
        i += n;
    }
    return true;
}

// One key of the table. `apply` takes the file's text and returns what is
// wrong with it (empty when it was used); `reset` applies the default then;
// `text` is what is written. Keys without `text` are read only, keys
// without `apply` written only. What is wrong never quotes the value: a
// damaged line may hold a password.
struct Key {
    // Bare pointers, not copies: the table fills them from string literals, which outlive it.
    const char* section;
    const char* name;
    std::function<std::string(App&, const std::string&)> apply;
    // LoadSettings calls this without a null check once it has found `apply`, so an entry with
    // `apply` must have a `reset` too.
    std::function<void(App&)> reset;
    // Returning nullopt leaves the key out of the written file; an empty string is still a value
    // and is written.
    std::function<std::optional<std::string>(App&)> text;
};

Key Box(const char* section, const char* name, CheckBox MainForm::*box,
        std::function<void(App&)> handler = nullptr) {
    // The control is set before the handler runs, because handlers get the App alone and several
    // read the new state back from the control. Both `apply` and `reset` go through here, so a
    // default runs the handler as well.
    auto set = [box, handler](App& a, bool v) {
        (a.fm.*box).checked = v;
        if (handler) handler(a);
    };
    // The default is taken from a freshly built MainForm, so changing a box's initial state in the
    // form changes the default here too.
    return {section, name,
            [set](App& a, const std::string& v) -> std::string {
                // Any non-zero int counts as checked: 2 and -1 both tick the box and are written
                // back as 1.
                const auto n = ParseInt(v);
                if (!n) return kNotWhole;
                // 4294967296 is a whole number to ParseInt but does not fit an int, so it gets its
                // own message.
                if (*n < INT_MIN || *n > INT_MAX) return "out of range for a yes/no value";
                set(a, *n != 0);
                return {};
            },
            [set, box](App& a) { set(a, (MainForm{}.*box).checked); },
            [box](App& a) { return std::string((a.fm.*box).checked ? "1" : "0"); }};
}

// Bounds are inclusive and are checked when reading; what `get` returns is written as it is. `def`
// is not checked either, so a new entry must pass a default within its own bounds.
Key Int(const char* section, const char* name, int lo, int hi, int def,
        std::function<int(App&)> get, std::function<void(App&, int)> put) {
    // The lambdas capture by copy since they outlive this call: they live on in the returned Key.
    return {section, name,
            [=](App& a, const std::string& v) -> std::string {
                const auto n = ParseInt(v);
                if (!n) return kNotWhole;
                // Compared as long long, before the cast below. 4294967297 would become 1 if it
                // were cast first and could slip into the range.
                if (*n < lo || *n > hi)
                    return "out of its range " + std::to_string(lo) + ".." + std::to_string(hi);
                put(a, int(*n));
                return {};
            },
            [=](App& a) { put(a, def); }, [=](App& a) { return std::to_string(get(a)); }};
}

// Range and default come from the bar of a fresh MainForm, so the file can hold just the positions
// the control's own limits allow.
Key Track(const char* section, const char* name, tsn::TrackBar MainForm::*bar) {
    const tsn::TrackBar d = MainForm{}.*bar;
    return Int(section, name, d.min, d.max, d.position, [bar](App& a) { return (a.fm.*bar).position; },
               [bar](App& a, int v) {
                   (a.fm.*bar).position = v;
                   // Runs after the position is stored, and once for each of the three timeout
                   // keys. While the first is being loaded the other two bars still hold their
                   // earlier positions; the last call sees all three.
                   ApplyTimeouts(a);
               });
}

// An entry for a text field. The checks run before the field is touched, so a refused value leaves
// it as it was until LoadSettings calls `reset`.
Key Text(const char* section, const char* name, Edit MainForm::*edit, bool plainName) {
    const std::string def = (MainForm{}.*edit).text;
    return {section, name,
            [edit, plainName](App& a, const std::string& v) -> std::string {
                if (v.empty()) return "empty";
                // Counts bytes, not characters: 127 letters of two bytes each fit, 128 make 256
                // and are refused.
                if (v.size() > 255) return "longer than 255 bytes";
                if (!ValidUtf8(v)) return "not text";
                // A file or folder name: never a path of its own.
                if (plainName && (v.find('/') != std::string::npos || v == "." || v == ".."))
                    return "a path, not a name";
                (a.fm.*edit).text = v;
                return {};
            },
            [edit, def](App& a) { (a.fm.*edit).text = def; },
            [edit](App& a) { return (a.fm.*edit).text; }};
}

// Without `text` SettingsText skips the key. It starts from an empty document, so a saved file
// lacks the key, and loading that file gives the default.
Key ReadOnly(Key k) {
    k.text = nullptr;
    return k;
}

// With no `apply` LoadSettings passes the entry over, which is why the missing `reset` is never
// called.
Key WriteOnly(const char* section, const char* name, std::function<std::optional<std::string>(App&)> text) {
    return {section, name, nullptr, nullptr, std::move(text)};
}

// The table in the order the file is written.
std::vector<Key> Table(const SecretKeyPlace& keys, bool* rewritePassword) {
    // The password entries hold `keys` by reference and `rewritePassword` as a pointer, so the
    // table must not outlive what either refers to.
    std::vector<Key> t;
    t.push_back(WriteOnly("Info", "Author", [](App&) { return std::string("Tessaron drive tester"); }));
    t.push_back(Int("Position", "X", -32768, 32767, 10, [](App& a) { return a.fm.Left; },
                    [](App& a, int v) { a.fm.Left = v; }));
    t.push_back(Int("Position", "Y", -32768, 32767, 10, [](App& a) { return a.fm.Top; },
                    [](App& a, int v) { a.fm.Top = v; }));
    t.push_back(Int("Position", "Height", 100, 32767, 556, [](App& a) { return a.fm.Height; },
                    [](App& a, int v) { a.fm.Height = v; }));
    t.push_back(Int("Position", "Width", 100, 32767, 757, [](App& a) { return a.fm.Width; },
                    [](App& a, int v) { a.fm.Width = v; }));
    t.push_back(WriteOnly("Position", "Name", [](App& a) { return a.fm.Caption; }));
    t.push_back(Int("Position", "PageIndex", 0, 4, 0, [](App& a) { return a.fm.PageIndex; },
                    [](App& a, int v) { a.fm.PageIndex = v; }));
    t.push_back(Int("Position", "Help Width", 100, 32767, 660, [](App& a) { return a.help.Width; },
                    [](App& a, int v) { a.help.Width = v; }));
    t.push_back(Int("Position", "Help Height", 100, 32767, 525, [](App& a) { return a.help.Height; },
                    [](App& a, int v) { a.help.Height = v; }));
    t.push_back(Int("Position", "Help Y", -32768, 32767, 10, [](App& a) { return a.help.Top; },
                    [](App& a, int v) { a.help.Top = v; }));
    t.push_back(Int("Position", "Help X", -32768, 32767, 10, [](App& a) { return a.help.Left; },
                    [](App& a, int v) { a.help.Left = v; }));
    t.push_back(Track("Setup", "BUSY Timeout", &MainForm::BSYTrack));
    t.push_back(Track("Setup", "DRQ Timeout", &MainForm::DRQTrack));
    t.push_back(Track("Setup", "DRDY Timeout", &MainForm::DRDYTrack));
    t.push_back(Box("Setup", "All Sound", &MainForm::SndChk, SndChkClick));
    t.push_back(Box("Setup", "Bell", &MainForm::BellChk));
    // The handler copies the box into the context, so the two agree after a load, whether the
    // value came from the file or from the default.
    t.push_back(Box("Setup", "RefreshLBA", &MainForm::lbasyncChk,
                    [](App& a) { a.ctx.refreshLbaAfterPassport = a.fm.lbasyncChk.checked; }));
    t.push_back(Box("Setup", "EnableBreakIntLoops", &MainForm::EnaBrkInCyclChk,
                    [](App& a) { a.ctx.EnableBreakLoops = a.fm.EnaBrkInCyclChk.checked; }));
    t.push_back(Box("Setup", "NonDestr", &MainForm::NonDestrChk, ApplyWriteGuard));
    t.push_back(Box("Setup", "SwapUpDn", &MainForm::SwapUpDnkeysChk));
    t.push_back(Box("Setup", "Classic style", &MainForm::ClassicChk));
    t.push_back(Box("Setup", "Grid lines", &MainForm::GrLinesChk, GrLinesChkClick));
    t.push_back(Box("Setup", "PCI d-click", &MainForm::PspDblChk));
    // The hook is a slot that may be empty, so it is tested before the call; the box is set either
    // way.
    t.push_back(Box("Setup", "Save maps", &MainForm::SaveMapsChk, [](App& a) {
        if (a.onMapOptionsChanged) a.onMapOptionsChanged();
    }));
    t.push_back(Box("Setup", "Narrow failed blocks", &MainForm::NarrowFailedChk,
                    [](App& a) { if (a.onScanOptionsChanged) a.onScanOptionsChanged(); }));
    t.push_back(Box("Setup", "SaveLogFile", &MainForm::LogSaveTofChk));
    t.push_back(Text("Setup", "LogFileName", &MainForm::LogFileEdit, true));
    t.push_back(Text("Setup", "LogDirName", &MainForm::LogDirEdit, true));
    // With 0 here SaveSettings writes nothing, so the file that holds the 0 is not rewritten and
    // the lock lasts from run to run. Any other int allows writing, and so does a missing key.
    t.push_back(ReadOnly(Int("Setup", "Write", INT_MIN, INT_MAX, 1,
                             [](App& a) { return int(a.ctx.WriteAllowed); },
                             [](App& a, int v) { a.ctx.WriteAllowed = v != 0; })));
    t.push_back(Int("Setup", "API Enable", INT_MIN, INT_MAX, 1,
                    [](App& a) { return a.fm.APIRg.itemIndex == 0 ? 0 : 1; },
                    [](App& a, int v) { a.ctx.pioMode = v != 0; }));
    t.push_back(Box("Setup", "Russian", &MainForm::RussianChk));
    t.push_back(Box("Setup", "Only SCSI passport", &MainForm::OnlyScsiPassChk, TransportOptionsFromForm));
    t.push_back(Box("Setup", "Dont get drive passport", &MainForm::dontgetdpchk, TransportOptionsFromForm));
    t.push_back(ReadOnly(Int("Common", "AutoInstallDriver", INT_MIN, INT_MAX, 1,
                             [](App& a) { return int(a.ctx.autoInstallDriver); },
                             [](App& a, int v) { a.ctx.autoInstallDriver = v != 0; })));
    t.push_back(Int("Scan", "Timer", 0, 1, 1, [](App& a) { return a.fm.RTChk.itemIndex; },
                    [](App& a, int v) { a.fm.RTChk.itemIndex = v; }));
    t.push_back(Box("Scan", "Reset between Loop", &MainForm::ResBetwLoopScanChk));
    t.push_back(Box("Scan", "DontBlink", &MainForm::DontBlinkChk));
    t.push_back(Box("Scan", "CorrTimHDD", &MainForm::CorrTimHDDChk));
    t.push_back(Box("Scan", "AutoRepJmp", &MainForm::AutoRepQnChk));
    t.push_back(Int("Scan", "Jmp Interval", 20, 900, 50, [](App& a) { return a.fm.QnRepTimeBox.value; },
                    [](App& a, int v) { a.fm.QnRepTimeBox.value = v; }));
    // A date-time of which the time of day counts: 10.1 is 2:24.
    t.push_back({"Scan", "Time of RND",
                 [](App& a, const std::string& v) -> std::string {
                     const auto d = ParseReal(v);
                     if (!d) return "not a number";
                     // Refused before the conversions below. Up to 1e7 a double still keeps the
                     // fraction of a day far finer than a minute.
                     if (std::fabs(*d) > 1e7) return "out of range for a date";
                     // floor, not truncation, keeps the fraction positive for negative dates:
                     // -0.25 becomes 0.75, which is 18:00.
                     const double day = *d - std::floor(*d);
                     // 10.1 leaves 0.1, and 0.1 * 1440 is 144 minutes. Rounding can reach a full
                     // day: 0.9999 gives 1439.856, rounded to 1440, and the remainder turns that
                     // into 0, which the next test refuses.
                     const int minutes = int(std::lround(day * 1440)) % 1440;
                     if (minutes < 1) return "a time of day under one minute";
                     a.fm.RndScTimeEdit.minutes = minutes;
                     return {};
                 },
                 [](App& a) { a.fm.RndScTimeEdit.minutes = 144; },
                 [](App& a) {
                     // Six decimals are enough to come back to the same minute: one minute is
                     // written as 0.000694, which times 1440 is 0.999 and rounds to 1. The day
                     // part of the value read is not kept, so 10.1 is written back as 0.100000.
                     char buf[32];
                     std::snprintf(buf, sizeof buf, "%.6f", a.fm.RndScTimeEdit.minutes / 1440.0);
                     return std::string(buf);
                 }});
    t.push_back(Box("ATA Checkboxes", "BinToFile", &MainForm::PassChk));
    t.push_back(Box("ATA Checkboxes", "Only EC", &MainForm::PspOnlyECChk, TransportOptionsFromForm));
    t.push_back(Box("ATA Checkboxes", "+reset", &MainForm::PspplusRstChk, TransportOptionsFromForm));
    t.push_back(Box("ATA Checkboxes", "AllDev", &MainForm::PCIAllDevChk));
    t.push_back(Box("ATA Checkboxes", "AltStat", &MainForm::aschk, aschkClick));
    t.push_back(Box("ATA Checkboxes", "TermoCtrl", &MainForm::TermoCtrlBox, ShowThermoBox));
    t.push_back(Box("ATA Checkboxes", "HPA Tmp", &MainForm::HPATpChk));
    t.push_back(Box("ATA Checkboxes", "HPA Mb", &MainForm::HpaMbBox));
    t.push_back(Box("Hint", "Hints", &MainForm::HintChk));
    t.push_back(Box("SMART Checkboxes", "SaveBIN", &MainForm::SmrtChkFileSave));
    t.push_back(Int("SMART Checkboxes", "Window heigh", 20, 2000, 112,
                    [](App& a) { return a.fm.SmartTestPanelHeight; },
                    [](App& a, int v) { a.fm.SmartTestPanelHeight = v; }));
    // " Primary" is not remembered when the user said so.
    t.push_back(Int("ATA Port", "Channel", 0, 2, 1,
                    [](App& a) {
                        // Changes what is written, not the control: the box stays on 0 for the
                        // rest of the run while the file gets 1, the key's default.
                        const int i = a.fm.PortBox.itemIndex;
                        return a.fm.DntRmPcChk.checked && i == 0 ? 1 : i;
                    },
                    [](App& a, int v) { a.fm.PortBox.itemIndex = v; }));
    t.push_back(ReadOnly(Int("ATA Port", "Enable PM", INT_MIN, INT_MAX, 0,
                             [](App& a) { return int(a.ctx.primaryEnabled); },
                             [](App& a, int v) { a.ctx.primaryEnabled = v != 0; })));
    // Written in decimal: the default D400h appears in the file as 54272. The range ends at FFFFh
    // so that the cast to uint16_t loses nothing, and 0 is refused.
    t.push_back(Int("ATA Port", "CustomBase", 1, 0xFFFF, 0xD400, [](App& a) { return int(a.ctx.customBase); },
                    [](App& a, int v) { a.ctx.customBase = uint16_t(v); }));
    t.push_back(Int("ATA Port", "CustomAlt", 1, 0xFFFF, 0xD802, [](App& a) { return int(a.ctx.customAlt); },
                    [](App& a, int v) { a.ctx.customAlt = uint16_t(v); }));
    t.push_back(Box("ATA Port", "Remember Primary", &MainForm::DntRmPcChk));
    // A logical drive (FFh) is kept as -1 and comes back as device 1.
    // The machine's and the lab's last devices each under a key of their own.
    for (const bool lab : {false, true})
        t.push_back(Int("API", lab ? "Last lab device" : "Last API device", -1, 255, 1,
                        [lab](App& a) { return a.virtualLab == lab ? int(int8_t(a.ctx.apiDrive)) : a.otherApiDevice; },
                        [lab](App& a, int v) {
                            // One of the two keys matches the mode the program runs in and goes to
                            // the context. The other is parked in otherApiDevice and written back
                            // unchanged, so a lab run does not lose the machine's device. A parked
                            // -1 stays -1 until its own mode loads it. virtualLab must be set
                            // before loading and keep its value until saving, or the two keys
                            // trade places.
                            if (a.virtualLab == lab)
                                a.ctx.lastApiDevice = v == -1 ? 1 : v;
                            else
                                a.otherApiDevice = v;
                        }));
    t.push_back(Box("API", "Ignore FDD", &MainForm::IgnoreFddChk));
    t.push_back(Box("API", "Show logical", &MainForm::LogicChk, LogicChkClick));
    // BAD'er is never remembered.
    t.push_back(Int("Seek", "Method", 0, 2, 0,
                    [](App& a) { return a.fm.SeekModeGrp.itemIndex == 3 ? 0 : a.fm.SeekModeGrp.itemIndex; },
                    [](App& a, int v) {
                        // The range ends at 2, so a 3 put into the file by hand is refused and
                        // ends as method 0, just as a 3 on the form is written as 0.
                        a.fm.SeekModeGrp.itemIndex = v;
                        ShowSeekMethod(a);
                    }));
    t.push_back(Int("Seek", "Timeout", 1, 100000, 200, [](App& a) { return a.fm.SeekTioEdit.value; },
                    [](App& a, int v) { a.fm.SeekTioEdit.value = v; }));
    t.push_back(Int("Security", "Method", 0, 1, 1, [](App& a) { return a.fm.PwdTypeGrp.itemIndex; },
                    [](App& a, int v) {
                        // The index is stored first, as the click handler gets nothing but the
                        // App. The reading order puts this key before both passwords, so the
                        // handler has run by the time they are loaded.
                        a.fm.PwdTypeGrp.itemIndex = v;
                        PwdTypeGrpClick(a);
                    }));
    t.push_back(Int("Security", "Level", 0, 1, 0, [](App& a) { return a.fm.PwdLevGrp.itemIndex; },
                    [](App& a, int v) { a.fm.PwdLevGrp.itemIndex = v; }));
    // Builds both password entries. `field` returns a reference to the string itself, so the entry
    // reads, wipes and replaces it in place without a further copy.
    auto password = [&keys, rewritePassword](const char* name, auto field, const std::string& def) {
        // `apply` never complains, so `reset` runs just for a key missing from the file. For an
        // unusable value the field takes whatever text ReadStoredPassword returns.
        return Key{"Security", name,
                   [&keys, rewritePassword, field](App& a, const std::string& v) -> std::string {
                       // The field's present value is an argument here, so the wipe has to come
                       // after this call.
                       StoredPassword p = ReadStoredPassword(a, v, field(a), keys);
                       if (rewritePassword && p.rewrite) *rewritePassword = true;
                       // Wipe, swap, wipe: the old password is cleared first, the swap moves the
                       // new one in without an extra string, and the temporary, which now has the
                       // field's former contents, is cleared before it is released.
                       WipeString(field(a));
                       field(a).swap(p.text);
                       WipeString(p.text);
                       return {};  // an unusable value has been logged already
                   },
                   [field, def](App& a) { field(a) = def; },
                   [&keys, field](App& a) {
                       // Nothing is written in the clear: a password that
                       // cannot be protected is left out.
                       return PasswordToStore(a, field(a), keys);
                   }};
    };
    t.push_back(password("Password", [](App& a) -> std::string& { return a.fm.PwdEdit.text; }, "gravimol"));
    t.push_back(password("Erase password", [](App& a) -> std::string& { return a.ctx.erasePassword; }, "qorn"));
    t.push_back(Box("Scan", "Reset after jump", &MainForm::RstAftJmpChk));
    t.push_back(Box("Advanced", "Sync PA", &MainForm::AdvSyncHexPV));
    t.push_back(Box("Advanced", "Passp Anal", &MainForm::PartAnalPassChk));
    t.push_back(Box("Advanced", "Get name", &MainForm::PartGetNameChk));
    return t;
}

// The reading order, where it differs from the table's.
constexpr std::pair<const char*, const char*> kReadOrder[] = {
    {"Position", "X"}, {"Position", "Y"}, {"Position", "Height"}, {"Position", "Width"},
    {"Position", "PageIndex"}, {"Common", "AutoInstallDriver"}, {"Position", "Help Height"},
    {"Position", "Help Width"}, {"Position", "Help X"}, {"Position", "Help Y"},
    {"Setup", "BUSY Timeout"}, {"Setup", "DRQ Timeout"}, {"Setup", "DRDY Timeout"},
    {"Setup", "All Sound"}, {"Setup", "Bell"}, {"Setup", "RefreshLBA"}, {"Setup", "SaveLogFile"},
    {"Setup", "SwapUpDn"}, {"Setup", "LogFileName"}, {"Setup", "LogDirName"}, {"Setup", "Write"},
    {"Setup", "Classic style"}, {"Setup", "Grid lines"}, {"Setup", "EnableBreakIntLoops"},
    {"Setup", "NonDestr"}, {"Setup", "PCI d-click"}, {"Setup", "Save maps"},
    {"Setup", "Narrow failed blocks"}, {"Setup", "API Enable"}, {"Setup", "Russian"},
    {"Setup", "Only SCSI passport"}, {"Setup", "Dont get drive passport"}, {"Scan", "Timer"},
    {"Scan", "Reset between Loop"}, {"Scan", "Reset after jump"}, {"Scan", "DontBlink"},
    {"Scan", "CorrTimHDD"}, {"Scan", "AutoRepJmp"}, {"Scan", "Jmp Interval"}, {"Scan", "Time of RND"},
    {"ATA Checkboxes", "BinToFile"}, {"ATA Checkboxes", "Only EC"}, {"ATA Checkboxes", "+reset"},
    {"ATA Checkboxes", "AllDev"}, {"ATA Checkboxes", "AltStat"}, {"ATA Checkboxes", "TermoCtrl"},
    {"ATA Checkboxes", "HPA Tmp"}, {"ATA Checkboxes", "HPA Mb"}, {"Hint", "Hints"},
    {"SMART Checkboxes", "SaveBIN"}, {"SMART Checkboxes", "Window heigh"}, {"ATA Port", "Channel"},
    {"ATA Port", "Enable PM"}, {"ATA Port", "CustomBase"}, {"ATA Port", "CustomAlt"},
    {"ATA Port", "Remember Primary"}, {"API", "Last API device"}, {"API", "Last lab device"},
    {"API", "Ignore FDD"},
    {"API", "Show logical"}, {"Seek", "Method"}, {"Seek", "Timeout"}, {"Security", "Method"},
    {"Security", "Level"}, {"Security", "Password"}, {"Security", "Erase password"},
    {"Advanced", "Sync PA"}, {"Advanced", "Passp Anal"}, {"Advanced", "Get name"},
};

}  // namespace

// Tries the program's folder first and the user's folder second. With neither, `path` stays empty,
// which SaveSettings takes as nothing to do.
SettingsPlace ChooseSettingsPlace(const std::string& exeDir) {
    SettingsPlace p;
    // An empty folder name means the current one. It also keeps `dir` from being empty, which
    // back() below needs.
    std::string dir = exeDir.empty() ? "./" : exeDir;
    if (dir.back() != '/') dir += '/';
    // Creating a file in a folder takes both write and search permission, so both are asked for. A
    // folder that does not exist fails the test too and leads to the second choice.
    if (::access(dir.c_str(), W_OK | X_OK) == 0) {
        p.path = dir + kSettingsFileName;
        p.nextToProgram = true;
        return p;
    }
    // Of the key file's path just the folder is used: "cfg/key" gives "cfg/" plus the settings
    // name. With no slash npos + 1 wraps to 0, the folder part is empty and the bare name is left.
    const SecretKeyPlace key = SecretKeyPlace::FromEnvironment();
    if (key.path.empty()) return p;
    // The key file's folder: the user's configuration folder of the program.
    p.path = key.path.substr(0, key.path.rfind('/') + 1) + kSettingsFileName;
    return p;
}

// The order of steps matters. Temporaries are removed under the WriteAllowed that the context
// holds on entry, because the file's own "Write" key is not known until the values are applied
// near the end.
bool LoadSettings(App& a, const std::string& path, const SecretKeyPlace& keys) {
    // A run killed while it saved left its temporary: it holds the settings, secrets included.
    if (a.ctx.WriteAllowed && !path.empty()) RemoveStaleTemporaries(path);
    std::string bytes;
    bool whole = true;
    const std::string why = ReadRegularFile(path, kMaxSettingsBytes, bytes, &whole);
    // On this path no entry is applied or reset and no handler runs: the defaults are whatever the
    // form and the context already hold.
    if (!why.empty()) {
        // A missing file is normal on a first start and is not logged. The test compares text, so
        // it depends on the exact wording ReadRegularFile returns.
        if (why != "no such file") LogEvent(a, "Settings file " + path + ": " + why + "; defaults used", LogLine::add, LogAlert);
        return false;
    }
    const std::vector<Key> table = Table(keys, nullptr);
    // Loading goes on with the part that was read; a key found only beyond the cut counts as
    // missing and takes its default.
    if (!whole) LogEvent(a, "Settings file " + path + " is larger than 1 MiB; only its start is read", LogLine::add, LogAlert);
    std::vector<std::string> problems;
    // Faulty lines are collected in `problems` and the remaining ones are still used, so one
    // damaged line does not cost the user the other settings.
    const IniDocument doc = IniDocument::Parse(bytes, &problems);
    // The raw text may contain passwords and is not needed once parsed. This relies on `doc`
    // keeping its own copy of the values.
    WipeString(bytes);
    for (const std::string& p : problems) LogEvent(a, "Settings file: " + p + " (passed over)", LogLine::add, LogAlert);
    for (const auto& s : doc.sections()) {
        bool known = false;
        // Sections alone are checked here; an unknown key inside a known section is passed over
        // without a log line.
        for (const Key& k : table) known = known || s.name == k.section;
        if (!known) LogEvent(a, "Settings file: unknown section [" + s.name + "] passed over", LogLine::add, LogAlert);
    }
    for (const auto& [section, name] : kReadOrder) {
        for (const Key& k : table) {
            // Compared as string_view, since comparing the bare pointers would compare addresses.
            // Write-only entries are skipped here, before `reset` could be called on them.
            if (std::string_view(k.section) != section || std::string_view(k.name) != name || !k.apply) continue;
            const auto v = doc.get(section, name);
            if (!v) {
                k.reset(a);  // a key missing from the file takes the table's default
                break;
            }
            // A refusing `apply` has changed nothing, so the `reset` below is what puts the
            // default in place and runs its handler.
            if (const std::string wrong = k.apply(a, *v); !wrong.empty()) {
                LogEvent(a, std::string("Settings file: [") + section + "] " + name + " cannot be used (" + wrong +
                                "); the default is taken",
                         LogLine::add, LogAlert);
                k.reset(a);
            }
            break;
        }
    }
    // True means that a file was read, even if some or all of its values were refused.
    return true;
}

// Built from an empty document, not from the file on disk, so unknown sections or keys that were
// in the old file are not carried over.
std::string SettingsText(App& a, const SecretKeyPlace& keys) {
    IniDocument doc;
    for (const Key& k : Table(keys, nullptr))
        if (k.text)
            if (const auto v = k.text(a)) doc.set(k.section, k.name, *v);
    return doc.text();
}

std::vector<std::pair<std::string, std::string>> SettingsKeysRead() {
    // An empty key place will do here: the entries are tested for having `apply`, but none of
    // their functions is called.
    const SecretKeyPlace none;
    const std::vector<Key> table = Table(none, nullptr);
    std::vector<std::pair<std::string, std::string>> keys;
    // Lists what can really be loaded: a pair of the reading order with no readable entry in the
    // table is left out. There is no break, so an entry doubled in the table would show up twice.
    for (const auto& [section, name] : kReadOrder)
        for (const Key& k : table)
            if (k.apply && std::string_view(k.section) == section && std::string_view(k.name) == name)
                keys.emplace_back(section, name);
    return keys;
}

bool SaveSettings(App& a, const std::string& path, const SecretKeyPlace& keys, std::string* error) {
    // True here means that nothing failed, not that a file exists: with writing forbidden or no
    // path the call does nothing.
    if (!a.ctx.WriteAllowed || path.empty()) return true;
    std::string text = SettingsText(a, keys);
    const std::string why = WriteFileAtomically(path, text);
    // Wiped before the result is looked at, so that the text is cleared on failure as well as on
    // success.
    WipeString(text);
    if (why.empty()) return true;
    LogEvent(a, "Unable to write to " + path + " (" + why + ")", LogLine::add, LogAlert);
    // Set on failure alone; after a success the caller's string still has its earlier contents, so
    // the return value is what to test.
    if (error) *error = why;
    return false;
}

}  // namespace tsn
