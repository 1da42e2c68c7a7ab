#include "service/Hpa.h"

#include <string>

#include "device/Ata.h"
#include "device/AtaPath.h"
#include "forms/PassportForm.h"
#include "forms/PassportView.h"
#include "protocol/Ata.h"
#include "shell/Dialogs.h"
#include "shell/Format.h"
#include "shell/Shell.h"

namespace tsn {

namespace {

constexpr int64_t kMaxLba28 = 0x0FFFFFFF;

// The 48-bit forms: on the ports as the 48-bit box says; through the kernel
// whenever the drive has them.
bool UseExt(const App& a) { return a.ctx.pioMode ? a.ctx.lba48 : a.id.lba48Supported; }

int64_t ReturnedLba(const AtaResult& r, bool ext) {
    return int64_t(ext ? r.regs.lba48() : r.regs.lba28());
}

// The registers' answer of a command that must not fail; on the ports a
// further BSY wait follows, as after every register read.
bool Answered(App& a, const AtaResult& r) {
    if (!r.ok() || !r.regsValid) return false;
    return !a.ctx.pioMode || AtaWaitBusyClear(a) != -1;
}

bool DriveReady(App& a) {
    if (!a.ctx.pioMode) {
        if (!a.id.nonAta) return true;
        LogEvent(a, "Non-ATA drive has no host protected area", LogLine::add, LogAlert);
        return false;
    }
    return AtaWaitDriveReady(a);
}

}  // namespace

void ShowHpaSize(App& a, int64_t count) {
    a.fm.L1.text = HpaSizeText(a, count);
    a.notifyChanged();
}

void HpaSliderChanged(App& a) {
    auto& id = a.id;
    const int p = a.fm.HpaTrack.position;
    id.hpaCurrentCount = p == 400 ? id.nativeCount : p * id.hpaStep;
    ShowHpaSize(a, id.hpaCurrentCount);
}

bool SetHostProtectedArea(App& a, bool askFirst) {
    auto& f = a.fm;
    // A new max address changes what the drive shows: the write guard holds.
    if (f.NonDestrChk.checked) {
        LogEvent(a, "HPA setting is switched off (\"" + f.NonDestrChk.caption + "\")", LogLine::add, LogAlert);
        return false;
    }
    WorkersPaused paused(a);
    if (!DriveReady(a)) return false;
    const bool temporary = f.HPATpChk.checked;
    const std::string word = temporary ? "temporarily" : "permanent";
    std::string why;
    const auto parsed = ParseLbaEntry(a, f.L1.text, &why);
    // A share is of the native size, which the sequence reads right before
    // SET MAX: the user size may already be cut.
    const size_t lastChar = f.L1.text.find_last_not_of(' ');
    const bool share = lastChar != std::string::npos && f.L1.text[lastChar] == '%';
    // A size that does not parse, or none at all, is never sent: SET MAX
    // would cut the drive to whatever it became.
    if (!parsed || (*parsed < 1 && !share)) {
        LogEvent(a, parsed ? "HPA size must be at least 1 sector" : why, LogLine::add, LogAlert);
        return false;
    }
    const std::string shareDigits = DigitsOnly(f.L1.text);
    const int64_t percent = share && shareDigits.size() <= 7 ? std::stoll(shareDigits) : 0;
    if (share && (percent < 1 || percent > 100)) {
        LogEvent(a, "HPA share must be from 1% to 100% of the native size", LogLine::add, LogAlert);
        return false;
    }
    int64_t n = *parsed;
    const bool ext = UseExt(a);
    // On the ports this line takes the place of "Waiting of readiness...".
    const bool waited = a.ctx.pioMode && !a.opt.ignoreDrdy;
    // False when the size cannot go out; the line that announces it otherwise.
    auto announce = [&] {
        // A max address the 28-bit command cannot carry is not cut to fit.
        if (n < 1 || (!ext && n - 1 > kMaxLba28)) {
            LogEvent(a,
                     n < 1 ? "HPA size must be at least 1 sector"
                           : "HPA size " + std::to_string(n) + " sectors needs the 48-bit commands",
                     LogLine::add, LogAlert);
            return false;
        }
        f.L1.text = std::to_string(n);
        // A permanent size outlives the session: the user says yes to the
        // size the drive will get before it is sent.
        if (askFirst && !temporary) {
            const std::string q =
                "Set the drive's size to " + std::to_string(n) + " sectors (" + PassportSizeText(a.ctx, n) +
                ")?\n\nThe drive now has " + std::to_string(a.id.lbaCount) +
                " sectors. The new size is permanent: it stays after the drive is powered off, and the "
                "sectors past it cannot be read or written until the size is set again.";
            if (!a.dialogs || !a.dialogs->askYesNo(q, MsgIcon::warning)) {
                LogEvent(a, "HPA: the size was not changed (cancelled)", LogLine::add, LogInfo);
                return false;
            }
        }
        LogEvent(a,
                 "Set HPA Command, Max LBA=" + std::to_string(n - 1) + ", " + std::to_string(n) +
                     " sectors (" + std::to_string(n / a.ctx.sectorsPerMiB) + " Mb), " + word,
                 waited ? LogLine::replace : LogLine::add, LogInfo);
        return true;
    };
    if (!share && !announce()) return false;

    auto failed = [&](const AtaResult& r, const char* command) {
        if (PassThroughRefused(a, r))
            LogEvent(a, PassThroughRefusedText(command), LogLine::add, LogAlert);
        else
            LogEvent(a,
                     "HPA Error! " + ErrorRegisterText(a.ctx.pioMode ? AtaCheckError(a) : r.code) +
                         ". Press 'PASSPORT' key and try again, or else try restart HDD",
                     LogLine::add, LogAlert);
        return false;
    };
    AtaSequence seq(a);
    if (!seq.open()) return false;
    const AtaResult native = seq.run(LbaCommand(ata::kReadNativeMax, 0, 0, ext));
    if (!Answered(a, native)) return failed(native, "READ NATIVE MAX ADDRESS");
    if (share) {
        n = int64_t(__int128(ReturnedLba(native, ext) + 1) * percent / 100);
        if (!announce()) return false;
    }
    const AtaResult set = seq.run(LbaCommand(ata::kSetMax, n - 1, temporary ? 0 : 1, ext));
    if (set.timedOut) return failed(set, "SET MAX ADDRESS");
    const uint8_t e = a.ctx.pioMode ? AtaCheckError(a) : set.ok() ? 0 : set.code;
    if (e == ata::kErrIdnf) {
        LogEvent(a, "HPA error! Wrong LBA parameters or need power-restart!", LogLine::add, LogAlert);
        return false;
    }
    if (e != 0 || !set.ok()) return failed(set, "SET MAX ADDRESS");
    if (a.ctx.pioMode && AtaWaitBusyClear(a) == -1) return true;
    const int64_t before = a.id.lbaCount;
    GetDrivePassport(a, false, true);
    // A technician who removes a hidden area must see when none went.
    if (a.id.lbaCount == before)
        LogEvent(a, "HPA: the user size was " + std::to_string(before) + " sectors already; nothing changed", LogLine::add,
                 LogNote);
    const std::string end = std::to_string(n - 1);
    f.EndLbaEdit.text = f.SeekEndLbaEdit.text = end;
    a.scanEndLba = n - 1;
    if (!a.ctx.pioMode)
        LogEvent(a, "The system sees the new size after the device is rescanned or reconnected", LogLine::add,
                 LogInfo);
    a.notifyChanged();
    return true;
}

std::optional<int64_t> ReadNativeSize(App& a) {
    auto& f = a.fm;
    auto& id = a.id;
    WorkersPaused paused(a);
    if (!DriveReady(a)) return std::nullopt;
    LogEvent(a, "Get native size...", a.ctx.pioMode && !a.opt.ignoreDrdy ? LogLine::replace : LogLine::add, LogInfo);
    BeginCommand(a);
    const bool ext = UseExt(a);
    const AtaResult r = RunAta(a, LbaCommand(ata::kReadNativeMax, 0, 0, ext));
    EndCommand(a);
    if (!r.ok() || !r.regsValid) {
        if (PassThroughRefused(a, r))
            LogEvent(a, PassThroughRefusedText("READ NATIVE MAX ADDRESS"), LogLine::add, LogAlert);
        LogEvent(a, "Get native size... command aborted", PassThroughRefused(a, r) ? LogLine::add : LogLine::replace, LogAlert);
        return std::nullopt;
    }
    const int64_t m = ReturnedLba(r, ext) + 1;
    id.nativeCount = m;
    id.hpaStep = m / 400;
    f.L1.text = std::to_string(m);
    LogEvent(a,
             "Get native size...OK, " + std::to_string(m) + " LBAs" + " (" +
                 std::to_string(m / a.ctx.sectorsPerMiB) + " Mb)",
             LogLine::replace, LogOk);
    id.hpaCurrentCount = m;
    // Through the kernel the passport measures nothing: the slider comes
    // alive with the first native size read here.
    f.HpaTrack.enabled = true;
    f.HpaTrack.position = 400;
    ShowHpaSize(a, id.hpaCurrentCount);
    return m;
}

}  // namespace tsn
