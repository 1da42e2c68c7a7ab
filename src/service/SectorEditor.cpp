/*
 * Moves one sector between the drive and the hex view by way of SectorBuffer, which both reading
 * and saving overwrite. The entry text is turned into an LBA first, then a locked drive is
 * refused, and only then is the sector accessed. Saving also has to pass the write guard, and it
 * ends with the same read that opening uses, so the view shows what the drive returns.
 */
#include "service/SectorEditor.h"

#include <algorithm>
#include <cstring>

#include "device/Api.h"
#include "forms/WriteGuard.h"
#include "service/Security.h"
#include "shell/Format.h"
#include "shell/Shell.h"

namespace tsn {

namespace {

constexpr int kPartPanelHeight = 113;

// The sector buffers hold the sector's bytes in their order.
void ShowSectorBuffer(App& a) {
    std::memcpy(a.fm.HexE.data(), a.buf->SectorBuffer.data(), a.fm.HexE.size());
    ++a.fm.HexERevision;
}

// Reads `lba` into the view; the status text names it, red with " Err" when
// the read failed (the view is then all zeros).
bool ReadIntoView(App& a, int64_t lba, std::string text) {
    const bool ok = ReadSectorToBuffer(a, lba);
    if (!ok) {
        // Zeroing keeps bytes of an earlier sector from appearing under the new number.
        a.buf->SectorBuffer.fill(0);
        text += " Err";
    }
    a.fm.Label6.color = ok ? kBlue : kRed;
    a.fm.Label6.caption = text;
    ShowSectorBuffer(a);
    return ok;
}

// The editor writes outside the scan's write checks: the guard and the
// system disk's question still hold.
bool SaveAllowed(App& a) {
    if (a.fm.NonDestrChk.checked) {
        LogEvent(a, "Sector writing is switched off (\"" + a.fm.NonDestrChk.caption + "\")", LogLine::add, LogAlert);
        return false;
    }
    // With no dialogs to ask, a write to the system disk is refused.
    if (IsSystemDisk(a) && (!a.dialogs || !a.dialogs->confirmSystemDiskErase(
                                              "!!! WARNING! WRITING TO THE SYSTEM DISK ???"))) {
        LogEvent(a, "Sector writing to the system disk cancelled", LogLine::add, LogAlert);
        return false;
    }
    return true;
}

}  // namespace

void ClearHexView(App& a) {
    // Clearing goes through the second buffer, so SectorBuffer keeps its contents.
    a.buf->SecondSectorBuffer.fill(0);
    std::memcpy(a.fm.HexE.data(), a.buf->SecondSectorBuffer.data(), a.fm.HexE.size());
    ++a.fm.HexERevision;
}

std::optional<int64_t> HexEditorLba(App& a, std::string* error) {
    auto& e = a.fm.HexeditIn;
    std::optional<int64_t> lba = ParseLbaEntry(a, e.text, error);
    if (!lba) return std::nullopt;
    // A sector count of 0 gives -1 here, which is reported as no drive. With 1000 sectors the last
    // LBA is 999, so an entry of 5000 becomes 999 and its text is rewritten to match.
    const int64_t last = int64_t(a.id.lbaCount) - 1;
    if (last < 0) {
        if (error) *error = "no drive with sectors";
        return std::nullopt;
    }
    if (*lba > last) {
        *lba = last;
        e.text = std::to_string(last);
    }
    return lba;
}

bool HexeditInChange(App& a) {
    WorkersPaused paused(a);
    std::string why;
    const std::optional<int64_t> lba = HexEditorLba(a, &why);
    if (!lba) {
        a.fm.Label6.color = kRed;
        a.fm.Label6.caption = "Sec ? Err";
        LogEvent(a, "Sector editor: \"" + a.fm.HexeditIn.text + "\" is no LBA (" + why + ")", LogLine::add, LogAlert);
        a.notifyChanged();
        return false;
    }
    if (RefuseLockedDrive(a)) {
        a.fm.Label6.color = kRed;
        a.fm.Label6.caption = "Locked";
        a.notifyChanged();
        return false;
    }
    const std::string text = "Sec " + std::to_string(*lba);
    // The notification goes out before the read so that the waiting text can show while the drive
    // is busy.
    a.fm.Label6.caption = "Wait...";
    a.notifyChanged();
    const bool ok = ReadIntoView(a, *lba, text);
    a.notifyChanged();
    return ok;
}

void HexEOppenBtnClick(App& a) {
    a.fm.HexeditIn.text = "00";
    HexeditInChange(a);
    a.fm.HexESaveBtn.enabled = true;
    a.notifyChanged();
}

bool HexESaveBtnClick(App& a) {
    WorkersPaused paused(a);
    std::string why;
    // The target is worked out afresh from the entry, with the same clamping as for a read.
    const std::optional<int64_t> lba = HexEditorLba(a, &why);
    if (!lba) {
        LogEvent(a, "Sector editor: \"" + a.fm.HexeditIn.text + "\" is no LBA (" + why + ")", LogLine::add, LogAlert);
        return false;
    }
    if (RefuseLockedDrive(a) || !SaveAllowed(a)) return false;
    const std::string text = "Sec " + std::to_string(*lba);
    a.fm.Label6.caption = text;
    // A copy is needed because the read-back below overwrites HexE, and the final comparison needs
    // the bytes as edited.
    std::array<uint8_t, 512> wanted = a.fm.HexE;
    std::memcpy(a.buf->SectorBuffer.data(), wanted.data(), wanted.size());
    const bool written = WriteSectorFromBuffer(a, *lba);
    const bool read = ReadIntoView(a, *lba, text);
    a.notifyChanged();
    // The read result must be checked too: a failed read zeroes the view, which would equal an
    // all-zero sector that was to be written.
    return written && read && a.fm.HexE == wanted;
}

void HexEDblClick(App& a) {
    a.fm.PartPanelHeight = a.fm.PartPanelHeight == 0 ? kPartPanelHeight : 0;
    a.notifyChanged();
}

}  // namespace tsn
