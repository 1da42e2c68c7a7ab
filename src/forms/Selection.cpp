/*
 * Turns the user's choice of a target, either an I/O channel or an entry of the API device list,
 * into the shared state in a.ctx, and keeps the form in step with it. SwitchAccessMode moves
 * between the two worlds: it clears the passport, swaps the visible controls and, for API mode,
 * may list the devices and run the spinner's handler. A click on a numbered row and a change of
 * the spinner both store a drive number and then ask for the passport. On the PIO side the channel
 * box and the port edits write basePort and altPort, from which the status port is derived. The
 * list code relies on physical drives coming first, so that row index and drive number agree.
 */
#include "forms/Selection.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "device/Api.h"
#include "device/AtaPath.h"
#include "device/Ata.h"
#include "forms/PassportForm.h"
#include "protocol/Ata.h"
#include "shell/Format.h"
#include "shell/RegisterLeds.h"
#include "shell/Shell.h"
#include "shell/ScanOptions.h"

namespace tsn {

// minDigits is a minimum width filled with zeros: 1F0h with 4 gives "01F0", and a longer value is
// not cut to it. The buffer has room for the eight digits of a 32-bit value.
std::string HexText(unsigned value, int minDigits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", minDigits, value);
    return buf;
}

// The status register is the eighth port of the task file, so base 1F0h gives 1F7h. The alternate
// port returns the same status without clearing a pending interrupt. The result is a stored copy:
// it has to be derived again after basePort, altPort or the option changes.
void SetStatusPortFromCheckbox(App& a) {
    a.ctx.statusPort = a.opt.altStatus ? a.ctx.altPort : static_cast<uint16_t>(a.ctx.basePort + 7);
}

// Box item 0 is the primary channel, 2 the external one, and any other index falls to the
// secondary. The ports are set in both access modes; the log lines appear in PIO mode only.
void SelectChannel(App& a) {
    auto& c = a.ctx;
    auto& f = a.fm;
    f.BasePortEdit.enabled = f.AltPortEdit.enabled = false;
    auto setPorts = [&](uint16_t base, uint16_t alt) {
        c.basePort = base;
        c.altPort = alt;
        f.BasePortEdit.text = HexText(base);
        f.AltPortEdit.text = HexText(alt);
    };
    switch (f.PortBox.itemIndex) {
        case 0:
            // Both flags must be set for the primary channel. With either one off the choice ends
            // on the secondary ports.
            if (c.primaryGate && c.primaryEnabled) {
                setPorts(0x1F0, 0x3F6);
                if (c.pioMode)
                    LogEvent(a, "Select PRIMARY port: base=1F0h, alternative=3F6h", LogLine::add, LogAlert);
            } else {
                setPorts(0x170, 0x376);
                if (c.pioMode) {
                    LogEvent(a, "Primary port is blocked. Please, read manual", LogLine::add, LogAlert);
                    LogEvent(a, "Select SECONDARY port: base=170, alternative=376h", LogLine::add, LogInfo);
                }
                // The box is moved along with the ports, otherwise it would go on showing the
                // primary channel while commands go to 170h.
                f.PortBox.itemIndex = 1;
                f.PortBox.text = "Secondary";
            }
            break;
        case 2:
            // The external pair is kept apart from the current ports, so a detour over the primary
            // or secondary channel does not lose it. Only this choice opens the two edits for
            // typing.
            f.BasePortEdit.enabled = f.AltPortEdit.enabled = true;
            c.basePort = c.customBase;
            c.altPort = c.customAlt;
            f.BasePortEdit.text = HexText(c.customBase, 4);
            f.AltPortEdit.text = HexText(c.customAlt, 4);
            if (c.pioMode)
                LogEvent(a, "Select EXTERNAL port: base=" + HexText(c.basePort) +
                                "h, alternative=" + HexText(c.altPort) + "h", LogLine::add, LogInfo);
            break;
        default:
            setPorts(0x170, 0x376);
            if (c.pioMode)
                LogEvent(a, "Select SECONDARY port: base=170h, alternative=376h", LogLine::add, LogInfo);
            break;
    }
    // Has to follow the switch, since it computes from the base and alternative ports just chosen.
    SetStatusPortFromCheckbox(a);
    a.notifyChanged();
}

// Shows the target that the current mode uses. In API mode drive FFh means a device chosen by
// name, so the caption takes apiLetter instead of a number; such a device counts as non-zero and
// is blue like drives 1 and up.
void UpdatePortIndicator(App& a) {
    auto& c = a.ctx;
    auto& l = a.fm.PortInd;
    l.enabled = true;
    if (c.pioMode) {
        l.caption = "Port " + HexText(c.basePort) + "h";
        l.color = c.basePort == 0x170 ? kBlue : c.basePort == 0x1F0 ? kRed : kMaroon;
    } else {
        l.caption = c.apiDrive == 0xFF ? "Device " + c.apiLetter + ":"
                                       : "Device " + std::to_string(c.apiDrive);
        l.color = c.apiDrive != 0 ? kBlue : kRed;
    }
    a.notifyChanged();
}

// The options are taken from the form first because the status port is chosen by a.opt, not by the
// checkbox itself.
void aschkClick(App& a) {
    TransportOptionsFromForm(a);
    SetStatusPortFromCheckbox(a);
}

void slavechkClick(App& a) {
    auto& c = a.ctx;
    std::string ports = "(base=" + HexText(c.basePort) + ", alternative=" + HexText(c.statusPort) + ")";
    if (a.fm.slavechk.checked) {
        c.deviceSelect = ata::kDeviceDev1;
        LogEvent(a, "Set SLAVE port " + ports, LogLine::add, LogInfo);
    } else {
        LogEvent(a, "Set MASTER port " + ports, LogLine::add, LogInfo);
        c.deviceSelect = 0x00;
    }
    // The choice is stored in every mode, but the hardware is touched only when PIO mode is on and
    // the ports may be used.
    if (c.pioMode && c.portAccessReady) AtaSelectDevice(a);
}

// Asks for the eight task file ports from the base (1F0h..1F7h for the primary) and the single
// alternative port. The first refusal ends it with false and leaves the explanation in reason. A
// kernel driver that owns the ports is only reported in the log; the grant still counts as a
// success.
bool GrantPortAccess(App& a, std::string& reason) {
    auto& c = a.ctx;
    if (!a.sys->grantPortAccess(c.basePort, 8, reason)) return false;
    if (!a.sys->grantPortAccess(c.altPort, 1, reason)) return false;
    std::string owner = a.sys->portOwner(c.basePort, 8);
    if (owner.empty()) owner = a.sys->portOwner(c.altPort, 1);
    if (!owner.empty())
        LogEvent(a, "[Warning] Ports " + HexText(c.basePort) + "h.." + HexText(c.basePort + 7) +
                        "h are claimed by the kernel driver \"" + owner +
                        "\": PIO commands may collide with it", LogLine::add, LogAlert);
    return true;
}

}  // namespace tsn

namespace tsn {

// t is a sector count and s the sector size; perMiB must not be zero. The unit is picked by sector
// count, not by bytes: 20480 sectors of 512 bytes give "10240 kB", one more gives "10 MB".
// Divisions cut off, so 20480001 such sectors become 10000 MiB and then "9 GB".
std::string ApiSizeText(int64_t t, uint32_t s, uint32_t perMiB) {
    if (t <= 0) return "0";
    if (t == 1) return std::to_string(s) + " B";
    // The product is formed in 64 bits before the division, so sectors smaller than 1 kB do not
    // lose their remainder early.
    if (t <= 20480) return std::to_string(t * int64_t(s) / 1024) + " kB";
    if (t <= 20480000) return std::to_string(t / perMiB) + " MB";
    return std::to_string(t / perMiB / 1024) + " GB";
}

// Column 1 is green for a device listed by name and black for a drive number, which works because
// letters sort after '9'. Column 3 takes its colour from the marker in cell 4. Rows with too few
// cells fall back to black.
Rgb ApiListCellColor(const ListRow& row, int column) {
    if (column == 1) {
        const std::string& t = row.cells.size() > 1 ? row.cells[1] : std::string();
        return !t.empty() && t[0] > '9' ? kGreen : kBlack;
    }
    if (column != 3) return kBlack;
    const std::string m = row.cells.size() > 4 ? row.cells[4] : std::string();
    if (m == "0") return kNavy;
    if (m == "1") return 0x0000DF;
    if (m == "x") return kRed;
    if (m == "2") return kGreen;
    return kBlack;
}

namespace {

// The row colours go together with the rows, and the raised revision marks the list as changed.
// The texts return to the prompts shown before a passport is read.
void ClearPassportList(App& a) {
    a.fm.Psp.rows.clear();
    a.fm.Psp.cellColors.clear();
    a.fm.Psp.selected = -1;
    ++a.fm.Psp.revision;
    a.fm.HDPn1 = "Press 'Passport' to init drive";
    a.fm.PspHint = "Press 'Passport' button to view drive info";
    a.fm.HdPn2.clear();
    a.fm.HdPn3.clear();
    a.fm.HdPn4.clear();
}

// Moves the highlight to ctx.apiDrive without going through ApiListSelect, so no passport is
// requested from here. The drive number serves directly as row index. Drive FFh, or a number
// beyond the list, leaves nothing selected.
void SelectApiRowQuietly(App& a) {
    auto& l = a.fm.ApiList;
    int r = a.ctx.apiDrive;
    for (auto& row : l.rows) row.selected = false;
    l.selected = -1;
    if (a.ctx.apiDrive != 0xFF && r < int(l.rows.size())) {
        l.rows[size_t(r)].selected = true;
        l.selected = r;
    }
    ++l.revision;
}

// Presses the passport button the way a user would, when it is enabled.
void PressPassport(App& a) {
    if (a.fm.PasspBtn.enabled) PASSBtnClick(a);
}

// data must hold the full 512 bytes of an IDENTIFY answer. Words are put together low byte first,
// whatever the host's byte order; bytes 54 and 55 make word 27. The model occupies words 27 to 46,
// which is 40 characters.
std::string ModelFromIdentify(const uint8_t* data) {
    uint16_t w[256];
    for (int i = 0; i < 256; ++i) w[i] = static_cast<uint16_t>(data[2 * i] | data[2 * i + 1] << 8);
    return DecodeIdentifyText(w, 27, 46, 40);
}

}  // namespace

void APIRgClick(App& a) { SwitchAccessMode(a, true); }

// Item 0 of the mode group is API access, any other is PIO. With listDevices false the form is
// arranged for the mode, but no device is listed and the spinner's handler is not run.
void SwitchAccessMode(App& a, bool listDevices) {
    auto& f = a.fm;
    auto& c = a.ctx;
    const bool api = f.APIRg.itemIndex == 0;
    f.HexeditIn.enabled = f.HexEOppenBtn.enabled = f.HexESaveBtn.enabled = false;
    f.Label6.caption = "Press 'Passport'";
    ClearPassportList(a);
    if (api) {
        // Cleared early because ApiNumEditChange, called at the end, returns at once while pioMode
        // is set.
        c.pioMode = false;
        if (listDevices) {
            EnumerateApiDevices(a);
            // Through the signed cast the "by name" value FFh is logged as -1.
            LogEvent(a, "API access enabled, device #" + std::to_string(int(int8_t(c.apiDrive))), LogLine::add,
                     LogInfo);
        }
    } else {
        // Remembered for the way back: the return to API mode puts this number into the spinner,
        // where ApiNumEditChange limits it to the drives then listed.
        c.lastApiDevice = c.apiDrive;
        LogEvent(a, "PIO access enabled. Base=" + HexText(c.basePort) + "h, Alt=" +
                        HexText(c.statusPort) + "h", LogLine::add, LogInfo);
    }
    f.IgnDRDYChk.visible = f.biglbaChk.visible = f.PspplusRstChk.visible =
        f.PspOnlyECChk.visible = !api;
    f.RemDrvLed.visible = f.VirtDrvLed.visible = f.Label11.visible = f.Label12.visible = api;
    // In API mode the pop-up's scan reads the kernel's copies of the
    // configuration space: it needs no port access.
    f.PasspMenuPciScanEnabled = api ? c.ntFound : c.ntFound && c.portAccessReady;
    if (api) f.HDPn1Blink = true;
    // HPA and security go through ATA pass-through in API mode.
    f.PortPanel.visible = f.PciScanPanel.visible = f.ResetBtn.visible = !api;
    f.ApiList.visible = api;
    if (api) SelectApiRowQuietly(a);
    f.IndPanel.enabled = !api;
    f.IndTimer.enabled = !api;
    f.IndRegPanel.visible = !api;
    // The LEDs start over from dark: the poll's in PIO mode, the last
    // pass-through's answer in API mode.
    ResetStatusLeds(f);
    if (api) ShowApiRegisters(a);
    f.AltSndChkTop = api ? 5 : 48;
    f.ApiNumEdit.visible = f.ApinumLabel.visible = api;
    if (api) {
        // Items 0 and 3 are not available in API mode, so the selection moves to 2 and cannot rest
        // on a disabled item. In PIO mode item 0 is enabled before it is selected, and item 3
        // stays off while the non-destructive box is checked.
        f.SeekModeGrp.setItemEnabled(0, false);
        f.SeekModeGrp.setItemEnabled(3, false);
        f.SeekModeGrp.itemIndex = 2;
    } else {
        f.SeekModeGrp.enabled = true;
        f.SeekModeGrp.setItemEnabled(0, true);
        f.SeekModeGrp.setItemEnabled(3, !f.NonDestrChk.checked);
        f.SeekModeGrp.itemIndex = 0;
    }
    f.RstAftJmpChk.enabled = !api;
    f.ScanRWGrp.itemIndex = api ? 1 : 0;
    if (!api) f.DDDChk.checked = false;
    ApplyScanModeOptions(f, api, f.NonDestrChk.checked);
    SetBlockSizeChoices(a, api);
    // Must be set before UpdatePortIndicator, which decides by it whether to show a port or a
    // device.
    if (!api) c.pioMode = true;
    UpdatePortIndicator(a);
    // The spinner may still be disabled from a device chosen by name, and its handler ignores a
    // disabled spinner. Once enabled, the handler sets the drive, the highlight and the indicator
    // and presses the passport button.
    if (api && listDevices) {
        // Setting the spinner runs its change handler, as typing does.
        f.ApiNumEdit.enabled = true;
        f.ApiNumEdit.value = c.lastApiDevice;
        ApiNumEditChange(a);
    }
    a.notifyChanged();
}

namespace {

// Sectors in a MiB for the size texts; 2048 where the sector size says nothing.
uint32_t SectorsPerMiB(uint32_t sectorBytes) {
    // The quotient is also zero for a sector larger than 1 MiB, so both odd cases end at 2048 and
    // callers can divide by the result. A 4096-byte sector gives 256.
    const uint32_t n = sectorBytes ? 1048576 / sectorBytes : 0;
    return n ? n : 2048;
}

// A fixed drive would get the default text, but ListApiDevices leaves that kind out.
const char* LogicalKindText(LogicalKind k) {
    switch (k) {
        case LogicalKind::removable: return "Removable drive";
        case LogicalKind::remote: return "Network drive";
        case LogicalKind::cdrom: return "CD-ROM";
        case LogicalKind::ramdisk: return "RAM disk";
        default: return "Unknown logical";
    }
}

// The hidden marker column of the list, which colours the note.
const char* ApiDeviceMarker(ApiDeviceKind k) {
    // These strings are the ones ApiListCellColor compares with, so a change here needs the same
    // change there.
    switch (k) {
        case ApiDeviceKind::ata: return "1";
        case ApiDeviceKind::other: return "0";
        case ApiDeviceKind::logical: return "2";
        default: return "x";
    }
}

}  // namespace

// Being logical outranks the state, so a logical drive that did not open is still logical. A drive
// in use counts as "other" because it was not asked whether it speaks ATA. Disconnected drives and
// those with invalid geometry are unusable.
ApiDeviceKind KindOf(const ApiDevice& d) {
    if (d.logical) return ApiDeviceKind::logical;
    switch (d.state) {
        case ApiDeviceState::ready: return d.ata ? ApiDeviceKind::ata : ApiDeviceKind::other;
        case ApiDeviceState::inUse: return ApiDeviceKind::other;
        default: return ApiDeviceKind::unusable;
    }
}

const char* ApiDeviceKindName(ApiDeviceKind k) {
    switch (k) {
        case ApiDeviceKind::ata: return "ATA";
        case ApiDeviceKind::other: return "other";
        case ApiDeviceKind::logical: return "logical";
        default: return "unusable";
    }
}

// A physical drive in use is sized like a ready one, from the kernel's sector count. Without
// sectors a physical drive shows "0 kb", while a logical one gets the "0" of ApiSizeText.
std::string ApiDeviceSizeText(const ApiDevice& d) {
    if (d.logical)
        return d.state == ApiDeviceState::disconnected
                   ? "-"
                   : ApiSizeText(d.sectors, d.sectorBytes, SectorsPerMiB(d.sectorBytes));
    switch (d.state) {
        case ApiDeviceState::disconnected: return "  -";
        case ApiDeviceState::invalidGeometry: return "0 kb";
        default:
            return d.sectors ? ApiSizeText(d.sectors, d.sectorBytes, SectorsPerMiB(d.sectorBytes))
                             : "0 kb";
    }
}

std::string ApiDeviceNote(const ApiDevice& d) {
    if (d.logical) return LogicalKindText(d.logicalKind);
    switch (d.state) {
        case ApiDeviceState::disconnected: return "Disconnected drive";
        case ApiDeviceState::invalidGeometry: return "Invalid geometry";
        case ApiDeviceState::inUse: return "In use, not probed: " + d.holder;
        case ApiDeviceState::ready: break;
    }
    // Only ready drives get this far. The parts add up: a removable drive without a known model
    // and with 2048-byte sectors reads "Removable Non ATA drive, sector=2048 B".
    std::string note = d.removable ? "Removable " : "";
    if (d.virtualDisk) {
        note += "Virtual drive";
    } else {
        note += d.model.value_or("Non ATA drive");
        if (d.sectorBytes != 0 && d.sectorBytes != 512)
            note += ", sector=" + std::to_string(d.sectorBytes) + " B";
    }
    // An empty model string is a value too, so value_or does not replace it; the blank keeps the
    // cell from being empty.
    return note.empty() ? " " : note;
}

ApiListOptions ApiListOptionsOf(const MainForm& f) {
    ApiListOptions o;
    o.onlyScsi = f.OnlyScsiPassChk.checked;
    o.logicalDrives = f.LogicChk.checked;
    o.ignoreFloppies = f.IgnoreFddChk.checked;
    return o;
}

// Physical drives come first and in number order, then the logical ones. If only drives 0 and 2
// open, three entries result and number 1 is listed as disconnected, which keeps index and drive
// number equal. The sector size in the context is rewritten for each drive and holds the last
// one's value on return. Without a catalog the list is empty.
std::vector<ApiDevice> ListApiDevices(App& a, const ApiListOptions& o) {
    auto& c = a.ctx;
    std::vector<ApiDevice> list;
    std::vector<PhysicalDrive> drives = a.catalog ? a.catalog->physicalDrives() : std::vector<PhysicalDrive>{};
    // Probe the first 25 drive numbers; the highest that opens bounds the list.
    // Listing only looks: every open is read-only.
    int maxOpened = -1;
    for (int n = 0; n < 25 && n < int(drives.size()); ++n) {
        if (OpenPhysicalDrive(a, static_cast<uint8_t>(n), c.apiLetter, OpenMode::readOnly))
            maxOpened = n;
    }

    for (int n = 0; n <= maxOpened; ++n) {
        // Reset for each drive, so one that does not open does not inherit the sector size of the
        // drive before it.
        c.sectorSize = 512;
        ApiDevice d;
        d.drive = std::to_string(n);
        d.name = drives[size_t(n)].name;
        DeviceHandle h =
            OpenPhysicalDrive(a, static_cast<uint8_t>(n), c.apiLetter, OpenMode::readOnly);
        // A drive the system is using gets no command from a listing: its
        // size is the kernel's, and the note says what uses it.
        d.holder = h ? a.catalog->holder(d.name) : "";
        if (!h) {
            d.state = ApiDeviceState::disconnected;
        } else if (!d.holder.empty()) {
            d.state = ApiDeviceState::inUse;
            DriveGeometry g;
            QueryKernelGeometry(h.get(), g);
            // The sector size is used only when the kernel also reported sectors; otherwise 512
            // stands in.
            c.sectorSize = g.totalSectors ? g.bytesPerSector : 512;
            c.sectorsPerMiB = SectorsPerMiB(c.sectorSize);
            d.sectors = g.totalSectors;
            d.sectorBytes = c.sectorSize;
        } else {
            DriveGeometry g;
            QueryDriveGeometry(a, h.get(), g);
            c.sectorSize = g.bytesPerSector;
            // No sectors means no usable geometry: the drive stays in the list, but gets no ATA or
            // SCSI probe.
            if (g.totalSectors == 0) {
                c.sectorSize = 512;
                d.state = ApiDeviceState::invalidGeometry;
            } else {
                d.state = ApiDeviceState::ready;
                c.sectorsPerMiB = SectorsPerMiB(c.sectorSize);
                d.sectors = g.totalSectors;
                d.sectorBytes = c.sectorSize;
                d.removable = g.mediaType == 11;
                // Only drives that report 63 sectors per track are asked for a model. Any other
                // value marks the drive as virtual, and no identify or inquiry is sent.
                if (g.sectorsPerTrack == 63) {
                    // The probe uses the shared sector buffer, so its former contents are
                    // overwritten and the model is copied out before the next drive reuses it.
                    uint8_t* identify = reinterpret_cast<uint8_t*>(a.buf->SectorBuffer.data());
                    // A probe of the list, not a command on the selected
                    // drive: the register LEDs keep what that one answered.
                    const uint32_t shown = a.lastApiRegs.load();
                    // With onlyScsi set the condition stops before RunAta, so no ATA command goes
                    // out and the model comes from the SCSI inquiry. If that fails too, model
                    // stays unset and the note says "Non ATA drive".
                    d.ata = !o.onlyScsi &&
                             RunAta(a, *h, ForDriveNumber(IdentifyCommand(identify), n)).ok();
                    a.lastApiRegs.store(shown);
                    if (d.ata)
                        d.model = ModelFromIdentify(identify);
                    else if (auto model = ScsiInquiryModel(h.get()))
                        d.model = *model;
                } else {
                    d.virtualDisk = true;
                }
            }
        }
        list.push_back(std::move(d));
    }

    if (o.logicalDrives && a.catalog) {
        for (const auto& l : a.catalog->logicalDrives()) {
            // Handlers can run here in the middle of the listing, which is why EnumerateApiDevices
            // keeps the list disabled until its rows are complete.
            a.pumpEvents();
            if (l.kind == LogicalKind::fixed) continue;
            // Floppies are the "fd" devices here.
            if (o.ignoreFloppies && l.name.rfind("fd", 0) == 0) continue;
            ApiDevice d;
            d.drive = d.name = l.name;
            d.logical = true;
            d.logicalKind = l.kind;
            // Drive number FFh tells the open to go by the name, here and for a row chosen by
            // name.
            if (DeviceHandle h = OpenPhysicalDrive(a, 0xFF, l.name, OpenMode::readOnly)) {
                d.state = ApiDeviceState::ready;
                DriveGeometry g;
                if (a.catalog->holder(l.name).empty())
                    QueryDriveGeometry(a, h.get(), g);
                else
                    QueryKernelGeometry(h.get(), g);  // in use: no command to it
                c.sectorSize = g.bytesPerSector;
                c.sectorsPerMiB = SectorsPerMiB(c.sectorSize);
                d.sectors = g.totalSectors;
                d.sectorBytes = c.sectorSize;
            }
            list.push_back(std::move(d));
        }
    }
    return list;
}

// Rebuilds the list from the form's options. The cells of a row are an empty one, the drive number
// or name, the size, the note and the hidden marker; ApiListSelect reads cell 1 and
// ApiListCellColor reads cells 1 and 4, so their order matters.
void EnumerateApiDevices(App& a) {
    BeginCommand(a);
    auto& f = a.fm;
    auto& list = f.ApiList;
    list.enabled = false;  // no partial rows are drawn or clicked
    list.rows.clear();
    list.selected = -1;
    int physical = 0;
    for (const ApiDevice& d : ListApiDevices(a, ApiListOptionsOf(f))) {
        physical += !d.logical;
        // The kernel's name tells apart two disks of one size and model.
        std::string note = ApiDeviceNote(d);
        if (!d.logical && !d.name.empty()) note = d.name + ": " + note;
        list.rows.push_back(ListRow{
            {"", d.drive, ApiDeviceSizeText(d), note, ApiDeviceMarker(KindOf(d))}, false});
    }
    // The spinner covers the physical drives only: three of them give 0..2. With none the limit is
    // 0, never negative, as the clamp in ApiNumEditChange needs.
    f.maxApiDevice = physical > 0 ? physical - 1 : 0;
    f.ApiNumEdit.max = f.maxApiDevice;
    list.enabled = true;
    ++list.revision;
    a.ctx.BreakFlag = true;
    a.notifyChanged();
}

// A row index outside the list is ignored. A row whose cell 1 starts with a digit is a physical
// drive; any other is opened by name.
void ApiListSelect(App& a, int row) {
    auto& f = a.fm;
    auto& c = a.ctx;
    if (row < 0 || row >= int(f.ApiList.rows.size())) return;
    for (auto& r : f.ApiList.rows) r.selected = false;
    f.ApiList.rows[size_t(row)].selected = true;
    f.ApiList.selected = row;
    const std::string& name = f.ApiList.rows[size_t(row)].cells[1];
    // The cast is needed because isdigit is undefined for negative char values.
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) {
        c.apiDrive = 0xFF;
        c.apiLetter = name;
        // A named device has no number, and the disabled spinner makes ApiNumEditChange leave
        // apiDrive at FFh.
        f.ApiNumEdit.enabled = false;
        UpdatePortIndicator(a);
        PressPassport(a);
    } else {
        c.apiDrive = static_cast<uint8_t>(row);
        f.ApiNumEdit.enabled = true;
        // When the spinner already shows this drive there is no change to handle, so the indicator
        // and passport are done directly. Otherwise the handler does both, and either way the
        // passport is requested once.
        if (f.ApiNumEdit.value == c.apiDrive) {
            UpdatePortIndicator(a);
            PressPassport(a);
        } else {
            f.ApiNumEdit.value = c.apiDrive;
            ApiNumEditChange(a);
        }
    }
    f.SmTimerChk.checked = false;
    a.notifyChanged();
}

void ApiListDblClick(App& a) {
    if (a.fm.PASSBtn.enabled)
        PASSBtnClick(a);
    else
        ClearPassportList(a);
}

// Does nothing in PIO mode or while the spinner is disabled. apiDrive is stored before the calls
// below, as the highlight and the indicator are read from it. The limit comes from at most 25
// probed drives, so the value fits its 8 bits.
void ApiNumEditChange(App& a) {
    auto& f = a.fm;
    if (a.ctx.pioMode || !f.ApiNumEdit.enabled) return;
    f.ApiNumEdit.value = std::clamp(f.ApiNumEdit.value, 0, f.maxApiDevice);
    a.ctx.apiDrive = static_cast<uint8_t>(f.ApiNumEdit.value);
    SelectApiRowQuietly(a);
    UpdatePortIndicator(a);
    PressPassport(a);
}

// The typed base decides the channel shown in the box: 170h selects secondary, 1F0h primary if it
// is allowed, anything else external. An edit counts at each step, so typing 170 digit by digit
// passes through the external bases 1h and 17h first.
void BasePortEditChange(App& a) {
    auto& c = a.ctx;
    auto& f = a.fm;
    const auto typed = static_cast<uint16_t>(HexTextToInt(f.BasePortEdit.text));
    // Base 0 would put the task file on the DMA controller's ports: an
    // edit on its way to a value keeps the channel it had.
    if (typed == 0) return;
    c.basePort = typed;
    if (c.basePort == 0x170) {
        // AltPortEditChange reads the port back from the edit's text, so the text must be set
        // before the call.
        f.AltPortEdit.text = "376";
        AltPortEditChange(a);
        f.PortBox.itemIndex = 1;
    } else if (c.basePort != 0x1F0) {
        f.PortBox.itemIndex = 2;
        c.customBase = c.basePort;  // decided now, not by what the box showed before
    } else if (c.primaryGate && c.primaryEnabled) {
        f.AltPortEdit.text = "3F6";
        AltPortEditChange(a);
        f.PortBox.itemIndex = 0;
    } else {
        // A typed 1F0h ends on the secondary channel here, as it does in SelectChannel, and both
        // edits are rewritten to show the ports really in use.
        LogEvent(a, "Primary port is blocked. Please, read manual", LogLine::add, LogAlert);
        c.basePort = 0x170;
        c.altPort = c.statusPort = 0x376;
        f.BasePortEdit.text = "170";
        f.AltPortEdit.text = "376";
        LogEvent(a, "Select SECONDARY port: base=170, alternative=376h", LogLine::add, LogInfo);
        f.PortBox.itemIndex = 1;
    }
    // Taken from the index, so it has to wait until the branches above have settled it.
    f.PortBox.text = f.PortBox.items[size_t(f.PortBox.itemIndex)];
    UpdatePortIndicator(a);
}

// The status port follows the new value only when the alternate status option is on; otherwise it
// stays at base + 7.
void AltPortEditChange(App& a) {
    auto& c = a.ctx;
    c.altPort = static_cast<uint16_t>(HexTextToInt(a.fm.AltPortEdit.text));
    if (a.fm.PortBox.itemIndex == 2) c.customAlt = c.altPort;
    SetStatusPortFromCheckbox(a);
    UpdatePortIndicator(a);
}

// The wide list keeps block size times sector size within 1 MiB: 2048 sectors of 512 bytes and 512
// sectors of 2048 bytes both reach it exactly. It depends on ctx.sectorSize at the time of the
// call. The narrow list ends at 256 and also resets the chosen text to that.
void SetBlockSizeChoices(App& a, bool wide) {
    auto& box = a.fm.ScBlockSizeBox;
    box.items = {"32", "64", "128", "256"};
    if (wide) {
        // Only sizes whose bytes fit the 1 MiB block buffer: with 4096-byte
        // sectors a block ends at 256.
        if (a.ctx.sectorSize <= 2048) box.items.push_back("512");
        if (a.ctx.sectorSize <= 512) {
            box.items.push_back("1024");
            box.items.push_back("2048");
        }
    } else {
        box.text = "256";
    }
}

// Floppies are filtered only among the logical drives, so the box has no effect unless those are
// listed.
void LogicChkClick(App& a) { a.fm.IgnoreFddChk.enabled = a.fm.LogicChk.checked; }

void SetSelectionControlsEnabled(App& a, bool enable) {
    auto& f = a.fm;
    f.RTChk.enabled = f.PCIScanBtn.enabled = f.ApiList.enabled = f.ApiNumEdit.enabled = enable;
    // The mode group needs more than the others: without the driver flag and port access it stays
    // disabled even when the rest is released.
    f.APIRg.enabled = enable && a.ctx.ntFound && a.ctx.portAccessReady;
    a.notifyChanged();
}

}  // namespace tsn
