/*
 * Carries out the CLI commands that act on a single drive: control, acoustic level, protected
 * area, adapter power and security. Each command puts its options into the same form fields and
 * handlers that the window uses, then reports as JSON or text and returns an exit status. Apart
 * from control and power, they read the passport first, because a.id decides what the drive
 * supports and what the report says. The handlers' alerts are collected by StepAlerts, which
 * supplies the reason when a step fails.
 */
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "cli/Commands.h"
#include "cli/Console.h"
#include "cli/Options.h"
#include "cli/Runtime.h"
#include "device/Ata.h"
#include "forms/PassportForm.h"
#include "forms/PassportView.h"
#include "platform/RegularFile.h"
#include "service/DriveControl.h"
#include "service/Hpa.h"
#include "service/PowerAdapter.h"
#include "service/Security.h"
#include "shell/App.h"
#include "shell/Format.h"
#include "shell/Secret.h"
#include "shell/Shell.h"
#include "surface/SeekControl.h"

namespace tsn::cli {

namespace {

// The password of --password-file or --password-stdin: the first line, its
// end not included.
bool ReadCliPassword(const Options& o, const CliTerminal& term, std::string& password,
                     std::string& error) {
    // Either source ends up in bytes, and the first line is cut out of it afterwards. A password
    // from the standard input is read character by character up to the newline, so later lines are
    // not consumed from the stream.
    std::string bytes;
    // Bounds the read when the input has no newline. Whatever fills it is far above the accepted
    // length and is refused below.
    constexpr size_t kLimit = 4096;
    if (!o.passwordFile.empty()) {
        const std::string why = ReadRegularFile(o.passwordFile, kLimit, bytes);
        if (!why.empty()) {
            error = "cannot read the password file " + o.passwordFile + ": " + why;
            return false;
        }
    } else {
        std::istream& in = term.input ? *term.input : std::cin;
        char c = 0;
        while (bytes.size() < kLimit && in.get(c) && c != '\n') bytes.push_back(c);
    }
    // The stream loop drops the newline, so for that source find gives npos and the whole text is
    // taken. File contents may still hold further lines, which are cut here.
    const size_t end = bytes.find('\n');
    password.assign(bytes, 0, end == std::string::npos ? bytes.size() : end);
    // The raw copy goes as soon as the line is out of it, before any of the checks can return.
    WipeString(bytes);
    // Accepts a file with CRLF line ends: "abc\r\n" yields "abc". A line holding nothing but "\r"
    // becomes empty and is refused next.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    if (password.empty()) {
        error = "the password is empty";
        return false;
    }
    if (password.size() > kMaxPasswordChars) {
        // Wiped here because RunSecurity returns on this failure before its own wiping guards
        // exist.
        WipeString(password);
        error = "the password is longer than 32 bytes";
        return false;
    }
    return true;
}

Json SecurityStateJson(const DriveIdentity& id) {
    Json j;
    j["supported"] = id.securitySupported;
    j["enabled"] = id.securityEnabled;
    j["locked"] = id.securityLocked;
    j["frozen"] = id.securityFrozen;
    j["expired"] = id.securityExpired;
    // Null while no password is set, so that a reader does not take "high" for a setting in force.
    j["level"] = id.securityEnabled ? Json(id.securityLevelMax ? "max" : "high") : Json(nullptr);
    j["erase_minutes"] = id.eraseMinutes;
    return j;
}

std::string SecurityStateText(const DriveIdentity& id) {
    if (!id.securitySupported) return "security: not supported\n";
    auto yn = [](bool v) { return std::string(v ? "yes" : "no"); };
    std::string t = "security: supported\nenabled: " + yn(id.securityEnabled) +
                    "\nlocked: " + yn(id.securityLocked) + "\nfrozen: " + yn(id.securityFrozen) +
                    "\nattempts expired: " + yn(id.securityExpired) + "\n";
    if (id.securityEnabled) t += std::string("level: ") + (id.securityLevelMax ? "max" : "high") + "\n";
    // Zero minutes means no time to show, and the line is left out; the JSON form still carries
    // the 0.
    if (id.eraseMinutes > 0) t += "erase time: ~" + std::to_string(id.eraseMinutes) + " minutes\n";
    return t;
}

}  // namespace

// "control": one of the drive control group's buttons.
int RunControl(App& a, const Options& o, bool api, Console& con) {
    // With neither an API drive nor port mode there is no way to reach a device, so the command
    // ends before any handler runs.
    if (!api && !a.ctx.pioMode)
        return con.fail(1, NoPortAccess(a), &a);
    // Read without a check, so the argument parser must have made sure that there is at least one
    // word.
    const std::string& what = o.words[0];
    // A missing second word and any word other than "on" both count as off.
    const bool on = o.words.size() > 1 && o.words[1] == "on";
    std::string command = what;
    if (o.words.size() > 1) command += " " + o.words[1];

    StepAlerts alerts(a);
    bool ok = false;
    std::optional<int> rpm;
    bool stopped = false;
    if (what == "sleep") {
        ok = StopBtnClick(a);
    } else if (what == "recalibrate") {
        ok = RecBtnClick(a);
    } else if (what == "reset") {
        ok = ResetBtnClick(a);
    } else if (what == "write-cache") {
        // The button numbers do not run in parallel: 41 and 45 switch on, 40 and 46 switch off.
        ok = on ? RzBitBtn41Click(a) : RzBitBtn40Click(a);
    } else if (what == "look-ahead") {
        ok = on ? RzBitBtn45Click(a) : RzBitBtn46Click(a);
    } else {
        // Ctrl-C is Break All: the measurement stops and the look-ahead is
        // switched on again before the program ends.
        InterruptGuard guard;
        // The measurement runs inside one call, so this hook is the place where an interrupt can
        // be noticed. The stopped flag makes BreakAll run once, however often the hook is called
        // afterwards.
        a.processEvents = [&] {
            if (gInterrupt && !stopped) {
                stopped = true;
                BreakAll(a);
            }
        };
        const RpmMeasurement m = RzBitBtn43Click(a);
        // The hook refers to local variables, so it must be gone before they are; a later call
        // through it would reach dead storage.
        a.processEvents = nullptr;
        if (m.rpm > 0) rpm = m.rpm;
        // A speed alone is not success: look-ahead left off or an interrupted run makes the
        // command fail, although a measured speed is still reported.
        ok = m.rpm > 0 && !m.lookAheadLeftOff && !stopped;
    }

    const std::string error = ok ? std::string() : alerts.reason("control " + command + " failed");
    if (o.json) {
        Json j;
        j["command"] = command;
        j["ok"] = ok;
        if (!ok) j["error"] = error;
        if (what == "rpm") j["rpm"] = rpm ? Json(*rpm) : Json(nullptr);
        j["log"] = JsonLog(a);
        con.write(con.out, JsonLine(j));
    } else if (rpm) {
        con.write(con.out, std::to_string(*rpm) + " RPM\n");
    }
    // Tested before ok, so that an interrupted run returns the shell's usual status for a signal:
    // SIGINT, number 2, gives 130.
    if (stopped) return 128 + gInterrupt.load();
    if (!ok) {
        con.write(con.err, "tessaron-cli: " + error + "\n");
        return 1;
    }
    return 0;
}

// "aam": the level as the passport gives it, or one of the slider's settings.
int RunAam(App& a, const Options& o, bool api, Console& con) {
    auto& f = a.fm;
    if (!api && !a.ctx.pioMode)
        return con.fail(1, NoPortAccess(a), &a);
    // Fills a.id, on which the support test, the comparison and the output below all depend.
    if (const PassportReading p = ReadDrivePassport(a); !p.ok) return con.fail(1, p.error, &a);
    // Without any of the three options the command just reports the present level.
    const bool setting = !o.setValue.empty() || o.aamMin || o.aamOff;
    bool ok = true;
    std::string error;
    if (!a.id.aamSupported || a.id.nonAta) {
        // Reading a level that does not exist fails too: scripts test the status.
        ok = false;
        error = "the drive has no acoustic management";
    } else if (setting) {
        SeekControl sk(a);
        StepAlerts alerts(a);
        std::string wanted;
        if (!o.setValue.empty()) {
            // std::stoi throws on text that is no number, so the option must have been validated
            // before it gets here.
            f.AAMTrack.position = std::stoi(o.setValue);
            sk.AAMTrackChange();
            sk.ApplyAamLevel();
            // The wanted level is kept as text because the check below compares it with
            // AamLedText, where the two buttons' results read "MIN" and "OFF".
            wanted = AamLevelText(f.AAMTrack.position, uint8_t(f.AAMTrack.position));
        } else if (o.aamMin) {
            sk.AAMMinBtnClick();
            wanted = "MIN";
        } else {
            sk.AAMOffBtnClick();
            wanted = "OFF";
        }
        // The passport was read again after the command: what the drive took.
        if (AamLedText(a.id) != wanted) {
            ok = false;
            error = alerts.reason("the drive reports AAM " + AamLedText(a.id) + ", not " + wanted);
            // rfind with position 0 tests for a prefix. An alert is kept as the reason when it
            // starts with one of these two texts; any other is replaced by the plain mismatch, as
            // it would not explain the level.
            if (error.rfind("AAM command not taken", 0) != 0 && error.rfind("AAM blocked", 0) != 0)
                error = "the drive reports AAM " + AamLedText(a.id) + ", not " + wanted;
        }
    }
    const std::string text = a.id.aamSupported && !a.id.nonAta ? AamLedText(a.id) : "not supported";
    if (o.json) {
        Json j;
        j["ok"] = ok;
        j["supported"] = a.id.aamSupported && !a.id.nonAta;
        // The raw passport value, written even for a drive without acoustic management;
        // "supported" tells whether it means anything.
        j["value"] = a.id.aamValue;
        j["text"] = text;
        if (!ok) j["error"] = error;
        j["log"] = JsonLog(a);
        con.write(con.out, JsonLine(j));
    } else {
        con.write(con.out, "AAM " + text + "\n");
    }
    if (!ok) {
        con.write(con.err, "tessaron-cli: " + error + "\n");
        return 1;
    }
    return 0;
}

// "hpa": the user and native sizes, or a new user size.
int RunHpa(App& a, const Options& o, bool api, Console& con) {
    auto& f = a.fm;
    if (!api && !a.ctx.pioMode)
        return con.fail(1, NoPortAccess(a), &a);
    if (const PassportReading p = ReadDrivePassport(a); !p.ok) return con.fail(1, p.error, &a);
    if (a.id.nonAta) return con.fail(1, "the drive has no host protected area (not an ATA drive)", &a);
    bool ok = true;
    std::string error;
    std::optional<int64_t> native;
    // Taken before any change, so that the report can show the old size beside the new one.
    const int64_t before = a.id.lbaCount;
    int64_t asked = 0;
    if (!o.setValue.empty()) {
        // Checked before the drive gets any size command: the non-destructive switch forbids a
        // change, while a plain query is still allowed.
        if (f.NonDestrChk.checked)
            return con.fail(1, "hpa --set changes the drive's size and is switched off (\"" +
                                   f.NonDestrChk.caption + "\")", &a);
        // A share is of the native size, so it is read first.
        {
            StepAlerts alerts(a);
            // Needed for every kind of --set value, since the upper limit is checked against it as
            // well.
            native = ReadNativeSize(a);
            if (!native) return con.fail(1, alerts.reason("the drive did not answer READ NATIVE MAX ADDRESS"), &a);
        }
        LbaArg v;
        ParseLbaArg("--set", o.setValue, v);
        if (v.unit == '%') {
            // The product is formed in 128 bits so that a large size times the share cannot
            // overflow before the division. Fractions are dropped: 50 % of 1001 sectors is 50050 /
            // 100 = 500.
            asked = int64_t(__int128(*native) * v.number / 100);
        } else if (v.unit) {
            // A size in bytes has to come out as whole sectors. It is refused otherwise rather
            // than rounded, since the user would get a size that was not asked for.
            const std::optional<int64_t> whole = WholeSectors(v, a.ctx.sectorsPerMiB);
            if (!whole)
                return con.fail(2, "--set " + o.setValue + " is no whole number of " +
                                       SectorBytesText(a.ctx.sectorsPerMiB), &a, true);
            asked = *whole;
        } else {
            // A number without a unit is already a count of sectors.
            asked = int64_t(v.number);
        }
        const std::string named = "--set " + o.setValue + (v.unit ? " (" + std::to_string(asked) + " sectors)" : "");
        // Catches a plain 0 and also a share that rounds down to nothing, such as 1 % of 50
        // sectors.
        if (asked < 1) return con.fail(2, named + " is less than one sector", &a, true);
        // Equality is allowed: asking for the native size itself leaves nothing hidden.
        if (asked > *native)
            return con.fail(2, named + " is more than the native size, " + std::to_string(*native) +
                                   " sectors (last LBA " + std::to_string(*native - 1) + ")", &a, true);
        // The limit is on the last address, not the count. 268435456 sectors end at LBA 0x0FFFFFFF
        // and still fit 28 bits; one sector more does not. In port mode the user's switch decides,
        // in API mode the drive's own support.
        const bool ext = a.ctx.pioMode ? a.ctx.lba48 : a.id.lba48Supported;
        if (!ext && asked - 1 > 0x0FFFFFFF)
            return con.fail(2, named + " needs 48-bit commands" +
                                   std::string(a.ctx.pioMode ? " (--lba48)" : ", which the drive lacks"), &a, true);
        // SetHostProtectedArea is given no size, so the two form fields have to be filled before
        // the call.
        f.L1.text = std::to_string(asked);
        f.HPATpChk.checked = o.volatileSize;
        StepAlerts alerts(a);
        ok = SetHostProtectedArea(a);
        if (!ok) error = alerts.reason("the drive did not take the new size");
        // An accepted command is not enough: the size that a.id now reports must match the
        // request, or the run fails.
        if (ok && int64_t(a.id.lbaCount) != asked) {
            ok = false;
            error = "the drive reports " + std::to_string(a.id.lbaCount) + " sectors after SET MAX ADDRESS, not the " +
                    std::to_string(asked) + " asked for";
        }
    }
    if (ok) {
        // Asked again after a change, so the report shows the present state. If the change failed,
        // this is skipped and the earlier reading stays in native, so the sizes can still be
        // printed beside the error.
        StepAlerts alerts(a);
        native = ReadNativeSize(a);
        if (!native) {
            ok = false;
            error = alerts.reason("the drive did not answer READ NATIVE MAX ADDRESS");
        }
    }
    const int64_t user = a.id.lbaCount;
    // The part beyond the user size: native 1000 and user 900 give 100. A native size that is
    // missing or not above the user size gives 0 instead of a negative count.
    const int64_t hidden = native && *native > user ? *native - user : 0;
    auto sizeText = [&](int64_t n) {
        return std::to_string(n) + " sectors (" + PassportSizeText(a.ctx, n) + ")";
    };
    if (o.json) {
        Json j;
        j["ok"] = ok;
        j["user_sectors"] = user;
        if (!o.setValue.empty()) j["user_sectors_before"] = before;
        j["native_sectors"] = native ? Json(*native) : Json(nullptr);
        j["hidden_sectors"] = native ? Json(hidden) : Json(nullptr);
        if (!ok) j["error"] = error;
        j["log"] = JsonLog(a);
        con.write(con.out, JsonLine(j));
    } else if (native && o.native) {
        // The bare number, without unit or label, so that a script can use it directly.
        con.write(con.out, std::to_string(*native) + "\n");
    } else if (native) {
        std::string userLine = "user size: " + sizeText(user);
        // After --set: what it was and whether anything changed.
        if (!o.setValue.empty())
            userLine = user == before ? "user size: " + sizeText(user) + ", unchanged (it was this size before)"
                                      : "user size: " + sizeText(before) + " before, " + sizeText(user) + " now";
        con.write(con.out, userLine + "\nnative size: " + sizeText(*native) +
                               "\nhidden: " + std::to_string(hidden) + " sectors\n");
    }
    if (!ok) {
        con.write(con.err, "tessaron-cli: " + error + "\n");
        return 1;
    }
    return 0;
}

// "power": the external adapter on the channel's base + 16h.
int RunPower(App& a, const Options& o, Console& con) {
    // Stricter than the other commands: the adapter is reached through a port, so an API drive is
    // no substitute.
    if (!a.ctx.pioMode || !a.ctx.portAccessReady)
        return con.fail(1, NoPortAccess(a), &a);
    const std::string& what = o.words[0];
    // With base 0x170 this is 0x186.
    const uint16_t port = static_cast<uint16_t>(a.ctx.basePort + kPowerAdapterOffset);
    if (what == "status") {
        std::string reason;
        // The query reads the port directly, so it asks for access to this one port itself.
        if (a.sys && !a.sys->grantPortAccess(port, 1, reason))
            return con.fail(1, "no access to port " + HexText(port) + "h (" + reason + ")", &a);
        const uint8_t v = a.ports->inb(port);
        // Any value but 0 counts as on, including the FFh of an empty port. The text output points
        // that case out, and the JSON output carries the value read.
        const char* state = v == 0x00 ? "off" : "on";
        if (o.json) {
            Json j;
            j["ok"] = true;
            j["port"] = HexText(port);
            j["value"] = v;
            j["power"] = state;
            con.write(con.out, JsonLine(j));
        } else {
            con.write(con.out, "Power adapter at " + HexText(port) + "h: " + state + " (the port reads " +
                                   HexText(v) + "h" + (v == 0xFF ? ", as an empty port does" : "") + ")\n");
        }
        return 0;
    }
    const bool on = what == "on";
    StepAlerts alerts(a);
    const bool ok = SetAdapterPower(a, on);
    const std::string error = ok ? "" : alerts.reason("the adapter did not switch");
    if (o.json) {
        Json j;
        j["ok"] = ok;
        j["power"] = on ? "on" : "off";
        if (!ok) j["error"] = error;
        j["log"] = JsonLog(a);
        con.write(con.out, JsonLine(j));
    } else if (ok) {
        con.write(con.out, std::string("Drive power ") + (on ? "on" : "off") + " (adapter at " + HexText(port) +
                               "h)\n");
    }
    // In JSON mode the error is in the object alone; the other commands here repeat it on the
    // error stream.
    if (!ok && !o.json) con.write(con.err, "tessaron-cli: " + error + "\n");
    return ok ? 0 : 1;
}

// "security": the password commands of the security manager.
int RunSecurity(App& a, ScriptedDialogs& dialogs, const Options& o, bool api, Console& con,
                const CliTerminal& term) {
    auto& f = a.fm;
    // The password is in this process's memory for a moment.
    ExcludeFromCoreDumps();
    const std::string& what = o.words[0];
    std::string password, error;
    // The status query skips this, so it neither needs a password nor waits for input.
    if (what != "status" && !ReadCliPassword(o, term, password, error)) return con.fail(1, error, &a);
    // Destructors do the wiping, so each return below, early failures included, clears both the
    // local copy and the form's box.
    struct Wipe {
        std::string& text;
        ~Wipe() { WipeString(text); }
    } wipePassword{password}, wipeBox{f.PwdEdit.text};
    if (!api && !a.ctx.pioMode)
        return con.fail(1, NoPortAccess(a), &a);
    if (const PassportReading p = ReadDrivePassport(a); !p.ok) return con.fail(1, p.error, &a);
    // Whether a drive has security at all is its status.
    if ((a.id.nonAta || !a.id.securitySupported) && what != "status")
        return con.fail(1, "the drive has no ATA security", &a);

    StepAlerts alerts(a);
    SecurityResult r = SecurityResult::done;
    // Index 0 is the Master password and 1 the User password; in the level group 1 is Maximum and
    // 0 is High.
    f.PwdTypeGrp.itemIndex = o.master ? 0 : 1;
    f.PwdLevGrp.itemIndex = o.level == "max" ? 1 : 0;
    PwdTypeGrpClick(a);
    // Filled after the click handler has run, so that nothing it does to the box can lose the
    // password.
    f.PwdEdit.text = password;
    dialogs.yesAnswer = true;  // --yes
    // The general yes does not cover the system disk; that question is answered by its own option.
    dialogs.systemDiskAnswer = o.eraseSystemDisk;
    if (what == "lock") {
        r = LockBtnClick(a);
    } else if (what == "unlock") {
        // At level Maximum the Master password only erases: never as a side
        // effect of unlock.
        if (o.master && a.id.securityLevelMax)
            return con.fail(1,
                            "the drive is at level Maximum: its Master password only erases it "
                            "(security erase --master)",
                            &a);
        r = UnlockBtnClick(a);
    } else if (what == "disable") {
        r = DisablePassword(a);
    } else if (what == "erase") {
        // Whether the erase's end has been logged already.
        bool reported = false;
        if (o.master) {
            if (!a.id.securityLevelMax)
                return con.fail(1, "erase --master is for a drive at level Maximum; without --master "
                                   "the erase sets its own password first",
                                &a);
            // The Master erase goes through the unlock handler: at level Maximum, which was just
            // checked, that is what the Master password does.
            r = UnlockBtnClick(a);
        } else {
            // The erase button takes its password from the context. The value there is set aside,
            // replaced for this one call, wiped and then restored, so the run leaves it as it was.
            const std::string kept = a.ctx.erasePassword;
            a.ctx.erasePassword = password;
            r = PwdEraseBtnClick(a);
            WipeString(a.ctx.erasePassword);
            a.ctx.erasePassword = kept;
            reported = true;
        }
        // The busy state is read from the drive's registers, so the wait exists in port mode
        // alone.
        if (r == SecurityResult::done && a.ctx.pioMode && AtaIsBusy(a)) {
            // The drive erases on its own; its end shows in the status.
            InterruptGuard guard;
            LogEvent(a, "Erasing... the drive is busy until it has finished", LogLine::add, LogInfo);
            const Steady::time_point t0 = Steady::now();
            while (AtaIsBusy(a) && !gInterrupt) {
                if (con.progressWanted()) {
                    // Whole seconds split for display: 125 is shown as 2:05.
                    const int s = int(SecondsSince(t0));
                    char text[96];
                    std::snprintf(text, sizeof text, "erasing: %d:%02d of about %d minutes", s / 60,
                                  s % 60, a.id.eraseMinutes);
                    con.progress(text);
                }
                a.clock->sleepMs(200);
            }
            con.wipe();
            // An interrupt ends the waiting, not the erase, so the message must tell the user that
            // the drive is still at work.
            if (gInterrupt)
                return con.fail(130,
                                "interrupted: the drive goes on erasing and stays locked until it "
                                "has finished",
                                &a);
            // The erase was still running when the handler returned, so its end has yet to be
            // established by ReportEraseEnd.
            reported = false;
        }
        if (r == SecurityResult::done) {
            // If the end was already reported, the passport gives the verdict: a completed erase
            // leaves security disabled. Otherwise ReportEraseEnd finds out and logs it.
            const bool finished = reported ? !a.id.securityEnabled : ReportEraseEnd(a);
            if (!finished) r = SecurityResult::failed;
        }
    }
    const bool ok = r == SecurityResult::done;
    if (!ok)
        error = r == SecurityResult::cancelled ? alerts.reason("cancelled")
                                               : alerts.reason("the drive did not take the command");
    // The state is printed after a failure too, from a.id as the last passport reading left it.
    if (o.json) {
        Json j;
        j["ok"] = ok;
        j["command"] = what;
        j["state"] = SecurityStateJson(a.id);
        if (!ok) j["error"] = error;
        j["log"] = JsonLog(a);
        con.write(con.out, JsonLine(j));
    } else {
        con.write(con.out, SecurityStateText(a.id));
    }
    if (!ok) {
        con.write(con.err, "tessaron-cli: " + error + "\n");
        return 1;
    }
    return 0;
}

}  // namespace tsn::cli
