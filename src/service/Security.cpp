#include "service/Security.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <random>
#include <set>
#include <string>

#include "device/Ata.h"
#include "device/AtaPath.h"
#include "forms/WriteGuard.h"
#include "forms/PassportForm.h"
#include "platform/RegularFile.h"
#include "protocol/Ata.h"
#include "shell/Secret.h"

#include <sodium.h>
#include "shell/Shell.h"
#include "shell/Speaker.h"

namespace tsn {

namespace {

constexpr size_t kBlockBytes = 512;
constexpr const char* kFilePrefix = "file: ";

bool MasterChosen(const App& a) { return a.fm.PwdTypeGrp.itemIndex == 0; }
bool MaximumChosen(const App& a) { return a.fm.PwdLevGrp.itemIndex == 1; }

// UTF-8 characters of a text (what the box counts).
size_t CharCount(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

std::string TypeText(const App& a) {
    std::string t = std::string(". Type: ") + (MasterChosen(a) ? "MASTER" : "USER");
    if (!MasterChosen(a)) t += std::string(", level: ") + (MaximumChosen(a) ? "MAXIMUM" : "HIGH");
    return t;
}

std::string BareName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A password file named in the box: relative to the folder the file dialog
// last chose, else to the current folder.
std::string ResolvePasswordFile(const App& a, const std::string& name) {
    if (name.empty() || name[0] == '/' || a.ctx.passwordFileDir.empty()) return name;
    if (a.ctx.passwordFileDir == "/") return "/" + name;
    return a.ctx.passwordFileDir + "/" + name;
}

// Waits on the GUI thread while letting the window run.
void WaitMs(App& a, int ms) {
    for (int left = ms; left > 0; left -= 50) {
        a.pumpEvents();
        a.clock->sleepMs(left < 50 ? left : 50);
    }
}

// The register values every security command carries: features, LBA 0 and
// device A0h. Through the kernel the count names the one block that moves.
AtaCommand SecurityCommand(const App& a, uint8_t command, const uint8_t* block) {
    const uint8_t count = a.ctx.pioMode ? 0 : 1;
    if (!block) return NonDataCommand(command, 0, count);
    return DataOutCommand(command, block, kBlockBytes, 0, count);
}

// How a password-carrying command ended.
enum class Sent : uint8_t { ok, notBuilt, notTaken, refused, failedAfterData };

// A device or bridge that refuses the pass-through is named here (notTaken);
// the drive's own refusals are the callers' to name, with `reason`.
Sent SendWithPassword(App& a, AtaSequence& seq, uint8_t command, std::string* reason) {
    SecretBytes block(kBlockBytes);
    if (!BuildPasswordBlock(a, block.data())) {
        LogEvent(a, "Password not send!", LogLine::add, LogAlert);
        return Sent::notBuilt;
    }
    const AtaResult r = seq.run(SecurityCommand(a, command, block.data()));
    if (r.ok()) return Sent::ok;
    if (PassThroughRefused(a, r)) {
        LogEvent(a,
                 PassThroughRefusedText(
                     command == ata::kSecuritySetPassword ? "SECURITY SET PASSWORD"
                     : command == ata::kSecurityUnlock    ? "SECURITY UNLOCK"
                                                          : "SECURITY DISABLE PASSWORD"),
                 LogLine::add, LogAlert);
        return Sent::notTaken;
    }
    if (reason) *reason = ErrorRegisterText(r.timedOut ? 0 : r.code);
    return r.blocksMoved > 0 ? Sent::failedAfterData : Sent::refused;
}

// The flags of the read that opened a command name the drive's state in
// its failure lines.
struct Flags {
    bool frozen = false, expired = false, levelMax = false, enabled = false, locked = false;
};
Flags FlagsOf(const DriveIdentity& id) {
    return {id.securityFrozen, id.securityExpired, id.securityLevelMax, id.securityEnabled,
            id.securityLocked};
}

bool ReadFlags(App& a) {
    if (!GetDrivePassport(a, false, true)) return false;
    if (a.id.nonAta || !a.id.securitySupported) {
        LogEvent(a, "The drive has no ATA security", LogLine::add, LogAlert);
        return false;
    }
    return true;
}

// Lock, Unlock (which removes the password) and Disable change what the
// drive keeps: refused under the write guard, before anything is sent.
bool PasswordChangeAllowed(App& a) {
    if (!a.fm.NonDestrChk.checked) return true;
    LogEvent(a, "Password commands are switched off (\"" + a.fm.NonDestrChk.caption + "\")", LogLine::add, LogAlert);
    return false;
}

// The opening of Lock, Unlock and Disable: the workers held, the passport
// read for the flags that name a failure, the device opened once for the
// commands that follow.
template <class Body>
SecurityResult WithDrive(App& a, Body body) {
    BeginCommand(a);
    if (!PasswordChangeAllowed(a)) return SecurityResult::cancelled;
    WorkersPaused paused(a);
    if (!ReadFlags(a)) return SecurityResult::failed;
    const Flags flags = FlagsOf(a.id);
    AtaSequence seq(a);
    if (!seq.open()) return SecurityResult::failed;
    return body(seq, flags);
}

// The drives ("model/serial") that Erase locked with its password in this
// run of the program and has not yet seen erased: Erase goes on from the
// erase step on them.
std::set<std::string>& DrivesLockedByErase() {
    static std::set<std::string> drives;
    return drives;
}
std::string DriveKey(const App& a) { return a.id.model + "/" + a.id.serial; }
bool LockedByErase(const App& a) { return DrivesLockedByErase().count(DriveKey(a)) > 0; }

// Erase is refused under the write guard and, for the system disk, without
// its own confirmation.
bool EraseAllowed(App& a) {
    if (a.fm.NonDestrChk.checked) {
        LogEvent(a, "Security erase is switched off (\"" + a.fm.NonDestrChk.caption + "\")", LogLine::add,
                 LogAlert);
        return false;
    }
    if (IsSystemDisk(a) && !a.dialogs->confirmSystemDiskErase("!!! SYSTEM DISK ERASING !!!")) {
        LogEvent(a, "Security erase of the system disk cancelled", LogLine::add, LogAlert);
        return false;
    }
    return true;
}

// SECURITY ERASE UNIT's longest time: the drive's own figure (IDENTIFY word
// 89, in 2-minute units) with a margin, or a day when it gives none.
uint32_t EraseTimeoutMs(const App& a) {
    const uint64_t minutes = a.id.eraseMinutes > 0 ? uint64_t(a.id.eraseMinutes) * 2 + 10 : 24 * 60;
    return uint32_t(std::min<uint64_t>(minutes * 60000, UINT32_MAX));
}

}  // namespace

bool ReportEraseEnd(App& a) {
    if (!GetDrivePassport(a, false, true)) return false;
    const bool finished = !a.id.securityEnabled;
    if (finished) DrivesLockedByErase().erase(DriveKey(a));
    if (!finished)
        LogEvent(a,
                 std::string("The security erase did not finish: the drive is still ") +
                     (a.id.securityLocked ? "locked" : "protected by its password") +
                     ". Run the erase again",
                 LogLine::add, LogAlert);
    else
        LogEvent(a, "Security ERASE done", LogLine::add, LogInfo);
    return finished;
}

namespace {

}  // namespace

bool BuildPasswordBlock(App& a, uint8_t* block) {
    auto& f = a.fm;
    ClearSecurityBuffer(a);
    sodium_memzero(block, kBlockBytes);
    const std::string type = TypeText(a);
    uint16_t control = MasterChosen(a) ? 0x0001 : 0x0000;
    if (MaximumChosen(a)) control |= 0x0100;
    block[0] = uint8_t(control & 0xFF);
    block[1] = uint8_t(control >> 8);
    const std::string& text = f.PwdEdit.text;
    if (text.rfind(kFilePrefix, 0) == 0) {
        const std::string name = text.substr(std::strlen(kFilePrefix));
        SecretBytes bytes(kMaxPasswordChars);
        std::string content;
        bool whole = false;
        const std::string why = ReadRegularFile(ResolvePasswordFile(a, name), kMaxPasswordChars, content, &whole);
        if (!why.empty()) {
            LogEvent(a, "File error!", LogLine::add, LogAlert);
            return false;
        }
        const bool shortFile = content.size() < kMaxPasswordChars;
        if (!shortFile) std::memcpy(block + 2, content.data(), kMaxPasswordChars);
        WipeString(content);
        if (shortFile) {
            LogEvent(a, "File has incorrect length!", LogLine::add, LogAlert);
            return false;
        }
        // The box keeps the bare name; the folder it was found in is kept
        // so that the next command finds it again.
        const std::string path = ResolvePasswordFile(a, name);
        if (const auto slash = path.find_last_of('/'); slash != std::string::npos)
            a.ctx.passwordFileDir = slash == 0 ? "/" : path.substr(0, slash);
        f.PwdEdit.text = kFilePrefix + BareName(name);
        LogEvent(a, "Send password from file: " + BareName(name) + type, LogLine::replace, LogInfo);
        return true;
    }
    if (text.size() > kMaxPasswordChars) {
        LogEvent(a, "The password is longer than 32 bytes", LogLine::add, LogAlert);
        return false;
    }
    std::memcpy(block + 2, text.data(), text.size());
    LogEvent(a, "Send password: \"" + std::string(CharCount(text), '*') + "\"" + type, LogLine::replace, LogInfo);
    return true;
}

SecurityResult LockBtnClick(App& a) {
    return WithDrive(a, [&](AtaSequence& seq, const Flags& flags) {
        std::string reason;
        switch (SendWithPassword(a, seq, ata::kSecuritySetPassword, &reason)) {
            case Sent::ok: {
                const auto& f = a.fm;
                LogEvent(a,
                         std::string(f.PwdTypeGrp.itemIndex == 0 ? "Master" : "User") +
                             " password written to the drive (SECURITY SET PASSWORD, level " +
                             (f.PwdLevGrp.itemIndex == 1 ? "Max" : "High") + ")",
                         LogLine::add, LogInfo);
                LogEvent(a, "Security operation complete", LogLine::add, LogOk);
                GetDrivePassport(a, false, true);
                return SecurityResult::done;
            }
            case Sent::notBuilt:
                return SecurityResult::notSent;
            case Sent::notTaken:
                return SecurityResult::failed;
            case Sent::refused:
                // The drive refused the command before its password.
                if (flags.frozen)
                    LogEvent(a, "Pwd error: drive FROZEN!", LogLine::add, LogAlert);
                else if (flags.locked)
                    LogEvent(a, "Pwd error: drive LOCKED! Unlock it first", LogLine::add, LogAlert);
                else
                    LogEvent(a, "Pwd error," + reason, LogLine::add, LogAlert);
                return SecurityResult::failed;
            case Sent::failedAfterData:
                break;
        }
        LogEvent(a, "Error after PWD," + reason, LogLine::add, LogAlert);
        return SecurityResult::failed;
    });
}

namespace {

// The failure line of Unlock and Disable, named by the flags of the opening read.
void DisableFailed(App& a, const Flags& flags) {
    if (flags.expired)
        LogEvent(a, "Error after DISPWD: attempts EXPIRED", LogLine::add, LogAlert);
    else if (flags.frozen)
        LogEvent(a, "Error after DISPWD: drive FROZEN", LogLine::add, LogAlert);
    else
        LogEvent(a, "Error after DISPWD", LogLine::add, LogAlert);
}

// One password command of Unlock: its line, the command with the block and
// its success line.
SecurityResult PasswordStep(App& a, AtaSequence& seq, const Flags& flags, uint8_t command,
                            const char* starting, const char* complete) {
    LogEvent(a, starting, LogLine::add, LogInfo);
    const Sent s = SendWithPassword(a, seq, command, nullptr);
    if (s == Sent::notBuilt) return SecurityResult::notSent;
    if (s == Sent::notTaken) return SecurityResult::failed;
    if (s != Sent::ok) {
        DisableFailed(a, flags);
        return SecurityResult::failed;
    }
    LogEvent(a, complete, LogLine::add, LogOk);
    return SecurityResult::done;
}

}  // namespace

SecurityResult UnlockBtnClick(App& a) {
    return WithDrive(a, [&](AtaSequence& seq, const Flags& flags) {
        if (flags.levelMax && MasterChosen(a)) {
            if (!a.dialogs->askYesNo(
                    "Security level = MAXIMUM\r\nNeed security erase. User data will be lost!",
                    MsgIcon::warning))
                return SecurityResult::cancelled;
            if (!EraseAllowed(a)) return SecurityResult::cancelled;
            return SecurityEraseUnit(a);
        }
        SecurityResult r =
            PasswordStep(a, seq, flags, ata::kSecurityUnlock, "Unlocking HDD", "Unlock complete");
        if (r == SecurityResult::done)
            r = PasswordStep(a, seq, flags, ata::kSecurityDisablePassword, "Disable Password",
                             "PWD removing complete");
        if (r == SecurityResult::done) GetDrivePassport(a, false, true);
        return r;
    });
}

SecurityResult DisablePassword(App& a) {
    return WithDrive(a, [&](AtaSequence& seq, const Flags& flags) {
        const SecurityResult r =
            PasswordStep(a, seq, flags, ata::kSecurityDisablePassword, "Disable Password",
                         "PWD removing complete");
        if (r == SecurityResult::done) GetDrivePassport(a, false, true);
        return r;
    });
}

SecurityResult SecurityEraseUnit(App& a) {
    if (!MasterChosen(a)) {
        LogEvent(a, "Need MASTER password!", LogLine::add, LogAlert);
        return SecurityResult::failed;
    }
    if (ReadPassport(a, false, "") == -1) return SecurityResult::failed;
    if (!a.id.securityLevelMax) {
        LogEvent(a, "Need MAX security level of HDD!", LogLine::add, LogAlert);
        return SecurityResult::failed;
    }
    // The block is made before anything is sent, so a password that cannot
    // be used never leaves the drive prepared and waiting for its data.
    SecretBytes block(kBlockBytes);
    if (!BuildPasswordBlock(a, block.data())) {
        LogEvent(a, "Password not send!", LogLine::add, LogAlert);
        return SecurityResult::notSent;
    }
    auto report = [&](uint8_t error) {
        LogEvent(a, "Error after DISPWD," + ErrorRegisterText(error), LogLine::add, LogAlert);
        return SecurityResult::failed;
    };
    auto seq = std::make_shared<AtaSequence>(a);
    if (!seq->open()) return SecurityResult::failed;
    LogEvent(a, "HDD Erase Prepare", LogLine::add, LogInfo);
    const AtaResult prep = seq->run(SecurityCommand(a, ata::kSecurityErasePrepare, nullptr));
    if (!prep.ok()) {
        if (PassThroughRefused(a, prep)) {
            LogEvent(a, PassThroughRefusedText("SECURITY ERASE PREPARE"), LogLine::add, LogAlert);
            return SecurityResult::failed;
        }
        return report(prep.timedOut ? 0 : prep.code);
    }
    AtaCommand unit = SecurityCommand(a, ata::kSecurityEraseUnit, block.data());
    if (a.ctx.pioMode) {
        // The drive takes the password and erases; it stays busy meanwhile.
        unit.leaveRunning = true;
        const AtaResult r = seq->run(unit);
        if (!r.ok()) return report(r.timedOut ? 0 : r.code);
        WaitMs(a, 3000);
        // A drive that refused the password is not busy erasing: it says so.
        if (!AtaIsBusy(a)) {
            if (const uint8_t e = AtaCheckError(a); e != 0) return report(e);
        }
        return SecurityResult::done;
    }
    // Through the kernel the request returns when the erase has ended: it
    // runs on its own thread so that the window stays alive meanwhile.
    unit.timeoutMs = EraseTimeoutMs(a);
    auto owned = std::make_shared<SecretBytes>(std::move(block));
    unit.data = owned->data();
    std::future<AtaResult> done =
        std::async(std::launch::async, [seq, unit, owned] { return seq->run(unit); });
    LogEvent(a, "Security erase running: the drive answers when it has finished (up to " +
                    std::to_string(unit.timeoutMs / 60000) + " minutes)",
             LogLine::add, LogInfo);
    while (done.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) a.pumpEvents();
    const AtaResult r = done.get();
    if (!r.ok()) {
        if (PassThroughRefused(a, r)) {
            LogEvent(a, PassThroughRefusedText("SECURITY ERASE UNIT"), LogLine::add, LogAlert);
            return SecurityResult::failed;
        }
        return report(r.timedOut ? 0 : r.code);
    }
    return SecurityResult::done;
}

SecurityResult PwdEraseBtnClick(App& a) {
    auto& f = a.fm;
    BeginCommand(a);
    if (!a.dialogs->askYesNo("Security erase! User data will be lost!", MsgIcon::warning))
        return SecurityResult::cancelled;
    if (!EraseAllowed(a)) return SecurityResult::cancelled;
    const std::string keptText = f.PwdEdit.text;
    const int keptType = f.PwdTypeGrp.itemIndex, keptLevel = f.PwdLevGrp.itemIndex;
    auto restore = [&] {
        WipeString(f.PwdEdit.text);
        f.PwdEdit.text = keptText;
        f.PwdTypeGrp.itemIndex = keptType;
        f.PwdLevGrp.itemIndex = keptLevel;
        PwdTypeGrpClick(a);
    };
    // A drive that an interrupted erase left with its password (locked at
    // level Maximum) cannot take a new one: the erase goes on from its last
    // step, with the password it set.
    if (ReadPassport(a, false, "") == -1) return SecurityResult::failed;
    if (!a.id.securityEnabled) DrivesLockedByErase().erase(DriveKey(a));
    bool resume = false;
    if (a.id.securitySupported && a.id.securityEnabled && a.id.securityLevelMax) {
        if (LockedByErase(a)) {
            resume = true;
        } else if (a.id.securityLocked) {
            // Not locked by Erase in this session: it may be, after a restart.
            resume = a.dialogs->askYesNo(
                "The drive is locked at security level MAXIMUM.\r\nIf an erase of this program "
                "was cut short, it can finish it with its erase password (Setup).\r\nGo on?",
                MsgIcon::warning);
            if (!resume) {
                LogEvent(a,
                         "The drive is locked at level Maximum: choose Master, type its Master "
                         "password and press Unlock to erase it",
                         LogLine::add, LogAlert);
                return SecurityResult::cancelled;
            }
        }
    }
    f.PwdEdit.text = a.ctx.erasePassword;
    f.PwdTypeGrp.itemIndex = 0;
    SecurityResult r = SecurityResult::done;
    if (resume) {
        LogEvent(a, "The drive keeps the erase password: the erase goes on", LogLine::add, LogInfo);
    } else {
        // A step the drive refused ends the erase: the next ones would fail too.
        r = LockBtnClick(a);
        if (r == SecurityResult::done) {
            WaitMs(a, 1000);
            f.PwdTypeGrp.itemIndex = 1;
            f.PwdLevGrp.itemIndex = 1;
            r = LockBtnClick(a);
            if (r == SecurityResult::done) DrivesLockedByErase().insert(DriveKey(a));
        }
    }
    if (r == SecurityResult::done) {
        WaitMs(a, 1000);
        f.PwdTypeGrp.itemIndex = 0;
        WorkersPaused paused(a);
        r = SecurityEraseUnit(a);
    }
    restore();
    if (r != SecurityResult::done) {
        a.notifyChanged();
        return r;
    }
    const bool ports = a.ctx.pioMode;
    if (f.EraseBeepChk.checked) {
        a.ctx.eraseBeep = true;
        while (ports && AtaIsBusy(a) && a.ctx.eraseBeep) WaitMs(a, 200);
        if (f.EraseBeepChk.checked) PlayEndMelody(a);
    }
    f.EraseBeepChk.checked = false;
    a.ctx.eraseBeep = false;
    if (!ports || !AtaIsBusy(a)) ReportEraseEnd(a);
    a.notifyChanged();
    return SecurityResult::done;
}

void ForgetEraseLocks() { DrivesLockedByErase().clear(); }

void FilePwdBtnClick(App& a) {
    auto& f = a.fm;
    const std::string path = a.dialogs->openFileName("Open password file", "All files (*.*)",
                                                     a.ctx.passwordFileDir);
    if (path.empty()) return;
    std::string content;
    const std::string why = ReadRegularFile(path, kMaxPasswordChars, content);
    const bool shortFile = why.empty() && content.size() < kMaxPasswordChars;
    WipeString(content);
    if (!why.empty()) {
        LogEvent(a, "Open file: " + path + " - Error", LogLine::replace, LogAlert);
        return;
    }
    if (shortFile) {
        LogEvent(a, "File has incorrect length!", LogLine::add, LogAlert);
        return;
    }
    LogEvent(a, "Open file: " + path, LogLine::add, LogInfo);
    const auto slash = path.find_last_of('/');
    if (slash != std::string::npos) a.ctx.passwordFileDir = path.substr(0, slash);
    f.PwdEdit.text = kFilePrefix + BareName(path);
    a.notifyChanged();
}

void PwdTypeGrpClick(App& a) {
    a.fm.PwdLevGrp.enabled = !MasterChosen(a);
    a.notifyChanged();
}

void EraseBeepChkClick(App& a) { a.ctx.eraseBeep = a.fm.EraseBeepChk.checked; }

void PwdEditChange(App& a) {
    ExcludeFromCoreDumps();
    const std::string& t = a.fm.PwdEdit.text;
    if ((t != "ZOVA" && t != "zova") || !a.fm.RussianChk.checked) return;
    static const char* const kLines[] = {
        "Выпей брому!", "Этот винт радиоактивен!", "Превед!",
        "This drive spins faster when nobody is looking.", "Выпей йаду!",
    };
    static std::minstd_rand pick{std::random_device{}()};
    a.dialogs->message(kLines[pick() % 5], MsgIcon::info);
}

bool RefuseLockedDrive(App& a) {
    if (!a.id.securityLocked) return false;
    LogEvent(a,
             "The drive is locked by its ATA password: unlock it first (\"Unlock\" in the "
             "Security manager, or tessaron-cli security unlock)",
             LogLine::add, LogAlert);
    return true;
}

}  // namespace tsn
