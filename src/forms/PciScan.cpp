/*
 * Lists the functions on the PCI buses and lets a row of that list become the drive channel.
 * ScanPciBus picks a source of configuration space, ports CF8h/CFCh when they are granted or else
 * the kernel's sysfs files, and passes it to PciScan, which knows only the PciConfigSource
 * interface. PciScan walks bus, device and function and reports through two callbacks: `stop`
 * keeps the window alive and can end the walk, `found` moves new rows into Psp. SelectPciChannel
 * later reads the ports back from the row's hexadecimal text, so the column layout of Psp binds
 * the two.
 */
#include "forms/PciScan.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "forms/Selection.h"
#include "platform/SystemFacts.h"
#include "forms/PassportView.h"
#include "shell/Format.h"
#include "shell/Shell.h"

namespace tsn {

namespace {

struct NameEntry {
    uint16_t id;
    const char* name;
};

// Vendor, device and class names of the scan list.
constexpr NameEntry kVendors[] = {
    {0x1000, "LSI Logic"},
    {0x1002, "ATI"},
    {0x100B, "NSC Inc"},
    {0x1022, "AMD"},
    {0x1039, "SiS"},
    {0x105A, "Promise"},
    {0x1095, "CMD/SiI"},
    {0x10B9, "ALi/ULi"},
    {0x10DE, "Nvidia"},
    {0x10EC, "Realtek"},
    {0x1103, "HPT"},
    {0x1106, "VIA"},
    {0x1109, "Adaptec"},
    {0x1283, "ITE"},
    {0x1DE1, "Tekram"},
    {0x8086, "Intel"},
    {0x907F, "Atronic"},
    {0xACE1, "ACE Lab"},
    {0xB00C, "IC Book"}};

// Keyed by the device ID alone: the list names controllers, not vendors.
constexpr NameEntry kDevices[] = {
    {0x0001, "53C810"},
    {0x0002, "87415/87560"},
    {0x0003, "HPT 343/345"},
    {0x0004, "HighPoint366"},
    {0x0005, "PC3000 Board"},
    {0x0008, "374 Rocket"},
    {0x0009, "HPT372N-133"},
    {0x002D, "CS5535 IDE"},
    {0x0035, "nForce4 IDE"},
    {0x0036, "nForce4 SATA"},
    {0x003E, "nForce4 SATA"},
    {0x0053, "nForce4 PATA"},
    {0x0054, "nForce4 SATA"},
    {0x0055, "nForce4 SATA"},
    {0x0065, "nForce II"},
    {0x0085, "Nf MCP2S IDE"},
    {0x008E, "nForce SATA"},
    {0x00D5, "nForce III"},
    {0x00E3, "nForce3 SATA"},
    {0x00E5, "nForce3 IDE"},
    {0x00EE, "Nf CK8S SATA"},
    {0x0180, "180 IDE UDMA"},
    {0x0181, "181 IDE UDMA"},
    {0x0182, "965/965L IDE"},
    {0x01BC, "nForce I"},
    {0x0502, "SCx200 IDE"},
    {0x0571, "VT82C571 IDE"},
    {0x0597, "5513A/B IDE"},
    {0x0601, "83C601 EIDE"},
    {0x0648, "CMD PCI-648"},
    {0x0D1C, "K-Tool Board"},
    {0x0D30, "Ultra ATA100"},
    {0x0D38, "PDC20263 IDE"},
    {0x1230, "i82371FB IDE"},
    {0x1234, "i82371MX IDE"},
    {0x1275, "PDC20275 133"},
    {0x2015, "2015PL EIDE"},
    {0x2411, "i82801AA IDE"},
    {0x2421, "i82801AB IDE"},
    {0x244A, "i82801BAM IDE"},
    {0x244B, "i82801BA IDE"},
    {0x245B, "i82801E IDE"},
    {0x248A, "i82801CAM"},
    {0x248B, "i82801CA IDE"},
    {0x24CA, "i82801DBM"},
    {0x24CB, "i82801DB IDE"},
    {0x24D1, "i82801EB IDE"},
    {0x24DB, "i82801EB/ER"},
    {0x24DF, "i82801ER"},
    {0x25B0, "6300ESB SATA"},
    {0x2652, "82801FR S150"},
    {0x2653, "i82801FBM"},
    {0x266F, "i915G Bridge"},
    {0x27C1, "i82801GR/GH"},
    {0x27C3, "i82801GR/GH"},
    {0x3112, "SATALink3112"},
    {0x3114, "3114 Soft 5"},
    {0x3124, "3124 PCI-X"},
    {0x3149, "VT8237 S150"},
    {0x3164, "VT6410 S150"},
    {0x3249, "VT6421 S150"},
    {0x3318, "PDC20318-150"},
    {0x3319, "PDC20319-150"},
    {0x3371, "PDC20371-150"},
    {0x3373, "FastTrak 378"},
    {0x3375, "PDC20375-150"},
    {0x3376, "FastTrak 376"},
    {0x3512, "SATALink3512"},
    {0x3515, "TX4300 SATA2"},
    {0x3519, "TX4200 SATA"},
    {0x3574, "SATAII-579"},
    {0x3577, "SATAII-779"},
    {0x3602, "83C602 EIDE"},
    {0x3D18, "SATAII-518"},
    {0x4149, "VT6420 IDE"},
    {0x4376, "4376 IDE"},
    {0x4379, "4379 SATA"},
    {0x437A, "437A SATA"},
    {0x4D30, "PDC20267 IDE"},
    {0x4D33, "PDC20246 U33"},
    {0x4D38, "PDC20262 U66"},
    {0x4D68, "Ultra 100TX2"},
    {0x4D69, "Ultra 133TX2"},
    {0x5215, "Main EIDE"},
    {0x5225, "M5225 EIDE"},
    {0x5228, "IDE Bridge"},
    {0x5229, "M5229 EIDE"},
    {0x5275, "PDC20276 IDE"},
    {0x5281, "CK0019A SATA"},
    {0x5287, "M5287 SATA"},
    {0x5513, "5513A/B IDE"},
    {0x6268, "PDC 20268R"},
    {0x7010, "i82371SB"},
    {0x7111, "i82371AB/MB"},
    {0x7199, "i82443MX"},
    {0x7275, "SBFastTrk133"},
    {0x7401, "AMD-755 IDE"},
    {0x7409, "AMD-756 IDE"},
    {0x7411, "AMD-766 IDE"},
    {0x7441, "AMD-768 IDE"},
    {0x7469, "AMD-8111 IDE"},
    {0x7601, "i82372FB IDE"},
    {0x8211, "8211/DX"},
    {0x8212, "8212F"},
    {0xD001, "PC87410 IDE"}};

constexpr NameEntry kClasses[] = {
    {0x0100, "SCSI"},
    {0x0101, "Int ATA"},
    {0x0102, "FDC"},
    {0x0103, "IPI"},
    {0x0104, "RAID"},
    {0x0180, "Ext ATA"},
    {0x0200, "Network"},
    {0x0202, "FDDI"},
    {0x0204, "ISDN"},
    {0x0280, "Network"},
    {0x0300, "Video"},
    {0x0301, "XGA"},
    {0x0302, "3D ctl"},
    {0x0380, "Display"},
    {0x0400, "Video"},
    {0x0401, "Audio"},
    {0x0480, "M-media"},
    {0x0500, "RAM mem"},
    {0x0501, "FLASH"},
    {0x0600, "Host"},
    {0x0601, "ISA brg"},
    {0x0602, "EISA"},
    {0x0604, "PCI brg"},
    {0x0605, "PCMCIA"},
    {0x0606, "NuBus"},
    {0x0607, "CardBus"},
    {0x0608, "RaceWay"},
    {0x0609, "PCI-PCI"},
    {0x0680, "Bridge"},
    {0x0700, "Serial"},
    {0x0701, "Parallel"},
    {0x0702, "Multiport"},
    {0x0703, "Modem"},
    {0x0780, "Comm"},
    {0x0C00, "FireWire"},
    {0x0C01, "ACCESS"},
    {0x0C02, "SSA"},
    {0x0C03, "USB ctrl"},
    {0x0C04, "Fibre"},
    {0x0C05, "SMBus"},
    {0x0C06, "Infini"},
    {0x0D00, "IRDA"},
    {0x0D01, "IR ctrl"},
    {0x0D10, "RF ctrl"},
    {0x0D80, "Wireless"}};

// Linear search, first match wins, so the tables need no order; an unknown ID gives nullptr and
// the callers fall back to hexadecimal.
template <size_t N>
const char* Lookup(const NameEntry (&table)[N], uint16_t id) {
    for (const auto& e : table)
        if (e.id == id) return e.name;
    return nullptr;
}

std::string Hex4(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04X", v & 0xFFFF);
    return b;
}

// One number per function: bus 0, device 31, function 2 gives 31 * 8 + 2 = 250. It has no room for
// a PCI domain.
uint32_t Key(unsigned bus, unsigned device, unsigned function) {
    return bus << 8 | (device & 31) << 3 | (function & 7);
}

bool StorageClass(uint16_t cls) { return cls == 0x0101 || cls == 0x0180 || cls == 0x0104; }

// Buses 0 to 10 are walked; a function on a higher bus does not appear in the list even if the
// source knows it.
constexpr int kBuses = 11;

}  // namespace

// Configuration mechanism #1: the address written to CF8h selects the register that the next read
// of CFCh returns, so the two accesses must stay together. Bit 31 enables the cycle, and the low
// two register bits are cleared because a whole dword is read. Bus 0, device 31, function 2,
// register 10h gives 8000FA10h.
uint32_t PciConfigRead(PortIo& io, uint8_t bus, uint8_t device, uint8_t function, uint8_t reg) {
    io.outl(0xCF8, 0x80000000u | uint32_t(bus) << 16 | uint32_t(device & 31) << 11 |
                       uint32_t(function & 7) << 8 | (reg & 0xFCu));
    return io.inl(0xCFC);
}

// Takes a snapshot: the files are read here once, and read() answers from config_. A folder that
// cannot be opened returns before available_ is set, which ScanPciBus treats as having no source.
SysfsPciConfig::SysfsPciConfig(const std::string& sysRoot)
    : folder_((std::filesystem::path(sysRoot) / "bus" / "pci" / "devices").string()) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder_, ec), end;
    if (ec) return;
    available_ = true;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        // "0000:00:1f.2"; anything else in the folder is not a function.
        unsigned domain = 0, bus = 0, device = 0, function = 0;
        char tail = 0;
        const std::string name = it->path().filename().string();
        // The extra %c catches trailing characters, since a fifth conversion makes the count
        // differ from 4, and the length test refuses shortened numbers. Domains other than 0 are
        // skipped because Key could not tell them apart from domain 0.
        if (std::sscanf(name.c_str(), "%4x:%2x:%2x.%1x%c", &domain, &bus, &device, &function, &tail) != 4 ||
            name.size() != 12 || domain != 0 || device > 31 || function > 7)
            continue;
        std::ifstream in(it->path() / "config", std::ios::binary);
        std::vector<uint8_t> bytes(256, 0xFF);
        in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
        if (in.gcount() < 4) continue;  // unreadable: as if not there
        // Keeps the length actually delivered: the kernel may give an unprivileged reader just the
        // first 64 bytes. The registers PciScan uses end at 1Fh and so lie within them.
        bytes.resize(size_t(in.gcount()));
        config_[Key(bus, device, function)] = std::move(bytes);
    }
}

uint32_t SysfsPciConfig::read(uint8_t bus, uint8_t device, uint8_t function, uint8_t reg) {
    auto it = config_.find(Key(bus, device, function));
    // A function without a stored copy reads as all ones, as an empty slot does on the bus, so
    // PciScan needs no separate test.
    if (it == config_.end()) return 0xFFFFFFFF;
    const auto& b = it->second;
    const size_t at = reg & 0xFC;
    // Bytes the kernel did not give read as all ones, like a register not there.
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v |= uint32_t(at + i < b.size() ? b[at + i] : 0xFF) << (8 * i);
    return v;
}

std::string PciVendorName(uint16_t vendor) {
    const char* n = Lookup(kVendors, vendor);
    return n ? n : Hex4(vendor) + "*";
}

std::string PciDeviceName(uint16_t deviceId) {
    const char* n = Lookup(kDevices, deviceId);
    return n ? n : "ID " + Hex4(deviceId) + "*";
}

std::string PciClassName(uint16_t classWord) {
    const char* n = Lookup(kClasses, classWord);
    return n ? n : Hex4(classWord);
}

PciScanResult PciScan(PciConfigSource& src, const PciScanOptions& o, const std::function<bool()>& stop,
                      const std::function<void(const PciScanResult&)>& found) {
    PciScanResult r;
    // Once set, `stopped` stays set and `stop` is not called again; an empty `stop` lets the walk
    // run to its end. What was found before a stop is still returned.
    auto stopped = [&] { return r.stopped = r.stopped || (stop && stop()); };
    for (int bus = 0; bus < kBuses; ++bus) {
        if (stopped()) return r;
        for (int dev = 0; dev < 32; ++dev) {
            if (stopped()) return r;
            for (int fn = 0; fn < 8; ++fn) {
                if (stopped()) return r;
                const auto b = uint8_t(bus), d = uint8_t(dev), f = uint8_t(fn);
                const uint32_t ids = src.read(b, d, f, 0x00);
                PciFunctionFound x{b, d, f, uint16_t(ids), uint16_t(ids >> 16), 0, false};
                // An empty function does not end the device: the loop goes on to the next one, so
                // function 0 may be absent.
                if (x.deviceId == 0xFFFF || x.deviceId == 0x0000) continue;
                // The high word of register 8 is base class and subclass; the low word,
                // programming interface and revision, is dropped: 01018A02h gives 0101h.
                x.classWord = uint16_t(src.read(b, d, f, 0x08) >> 16);
                const bool storage = StorageClass(x.classWord);
                // Being skipped here also bypasses the single-function break below, so a storage
                // function behind a non-storage function 0 is still reached.
                if (!o.allDevices && !storage) continue;
                const size_t first = r.rows.size();
                for (int ch = 1; ch <= (storage ? 2 : 1); ++ch) {
                    PciChannelRow row{x, ch, 0, 0};
                    // Only an I/O-port BAR (bit 0 set) holds ports; a memory
                    // BAR's address is no port and counts as 0.
                    auto ioPorts = [](uint32_t bar) { return bar & 1 ? uint16_t(bar & 0xFFFC) : uint16_t(0); };
                    // Channel 1 uses the BARs at 10h and 14h, channel 2 those at 18h and 1Ch: the
                    // first of a pair is the command block, the second the control block.
                    const uint32_t baseBar = src.read(b, d, f, ch == 1 ? 0x10 : 0x18);
                    row.base = ioPorts(baseBar);
                    // This device ID has its alternate port at a fixed offset from the base, so
                    // its second BAR is not read: base D000h gives D00Eh.
                    if (x.deviceId == 0x0005) {
                        row.alt = uint16_t(row.base + 0x0E);
                    } else {
                        // The alternate port is two bytes into the control block: D401h loses its
                        // flag bits, becomes D400h and then D402h. A BAR without I/O ports yields
                        // 0002h, which SelectPciChannel refuses.
                        row.alt = uint16_t(ioPorts(src.read(b, d, f, ch == 1 ? 0x14 : 0x1C)) + 2);
                        // Tests the raw BAR, not row.base: a memory BAR also gives base 0 but must
                        // not be taken for a legacy channel. The two channels are judged
                        // separately.
                        if (baseBar == 0 && x.classWord == 0x0101) {
                            // Compatibility mode: the legacy channels.
                            row.base = ch == 1 ? 0x1F0 : 0x170;
                            row.alt = ch == 1 ? 0x3F6 : 0x376;
                        }
                    }
                    r.rows.push_back(row);
                }
                x.multiFunction = (src.read(b, d, f, 0x0C) >> 16) & 0x80;
                // The flag, bit 7 of the header type, is read after the rows copied x, so it is
                // patched into those added since `first`.
                for (size_t i = first; i < r.rows.size(); ++i) r.rows[i].fn.multiFunction = x.multiFunction;
                r.functions.push_back(x);
                if (found) found(r);
                // Unless all functions were asked for, a listed function without the flag ends its
                // device and saves the remaining reads.
                if (!o.multiFunction && !x.multiFunction) break;
            }
        }
    }
    return r;
}

std::string PciLogLine(const PciFunctionFound& f) {
    return PciVendorName(f.vendor) + "/" + PciDeviceName(f.deviceId) + ", BUS: " + std::to_string(f.bus) +
           "/DEV: " + std::to_string(f.device) + "/FUN: " + std::to_string(f.function) +
           (f.multiFunction ? " M" : "");
}

namespace {

// "Vendor" in column 1 is what PspShowsPciResult looks for, and the six columns match the cells
// ScanPciBus fills; SelectPciChannel takes cells 4 and 5 as the ports.
void ShowPciColumns(ReportList& psp) {
    psp.rows.clear();
    psp.cellColors.clear();
    psp.selected = -1;
    psp.columns = {{"", 0}, {"Vendor", 67}, {" Name/ID", 117}, {"  Class", 66}, {"Base", 47}, {"Alt", 47}};
    ++psp.revision;
}

}  // namespace

PciScanRun ScanPciBus(App& a) {
    auto& c = a.ctx;
    auto& f = a.fm;
    PciScanRun run;
    BeginCommand(a);
    // Mechanism #1 needs its own two ports besides the channel's.
    std::string reason;
    // The order of the tests matters: the grant is requested only once port mode, access and the
    // port object are there. Eight ports from CF8h cover the address dword and the data dword at
    // CFCh. `reason` goes into the log line below.
    const bool ports = c.pioMode && c.portAccessReady && a.ports &&
                       (!a.sys || a.sys->grantPortAccess(0xCF8, 8, reason));
    std::unique_ptr<PciConfigSource> src;
    if (ports) {
        src = std::make_unique<PortPciConfig>(*a.ports);
    } else {
        // Without port access the kernel's copy of configuration space serves.
        auto sys = std::make_unique<SysfsPciConfig>(!a.sysRoot.empty() ? a.sysRoot
                                                    : a.sys                ? a.sys->sysfsRoot()
                                                                           : std::string("/sys"));
        // This exit leaves the present list untouched, since ShowPciColumns has not run yet, and
        // needs its own EndCommand.
        if (!sys->available()) {
            run.error = "no port access, and " + sys->folder() + " cannot be read";
            if (c.pioMode) {
                LogEvent(a, "PCI Bus Scan is disability w/o porttalk!", LogLine::add, LogAlert);
                f.PCIScanBtn.enabled = false;
            } else {
                LogEvent(a, "PCI Bus Scan: cannot read " + sys->folder(), LogLine::add, LogAlert);
            }
            EndCommand(a);
            a.notifyChanged();
            return run;
        }
        // Taken before sys is moved into src.
        run.sysfsFolder = sys->folder();
        src = std::move(sys);
    }
    run.source = src->kind();
    ShowPciColumns(f.Psp);
    LogEvent(a, "PCI Bus Scan...", LogLine::add, LogOk);
    if (!run.sysfsFolder.empty())
        LogEvent(a, "PCI configuration space read from " + run.sysfsFolder + " (" +
                        (c.pioMode ? "no port access" + (reason.empty() ? "" : ": " + reason) : "API mode") + ")",
                 LogLine::add, LogPlain);
    PciScanOptions o{f.PCIAllDevChk.checked, f.MFDevChk.checked};
    // Events are pumped before the flag is read, so a break raised by one of them takes effect at
    // this very check.
    auto stop = [&a] {
        a.pumpEvents();
        return a.ctx.BreakFlag.load();
    };
    // Each function's rows go to the list as it is found, so a long scan shows progress.
    auto found = [&](const PciScanResult& soFar) {
        // PciScan passes the whole result each time; the list's length tells how many rows are
        // already shown. That holds because ShowPciColumns emptied the list, and nothing else may
        // add rows meanwhile.
        for (size_t i = f.Psp.rows.size(); i < soFar.rows.size(); ++i) {
            const auto& row = soFar.rows[i];
            f.Psp.rows.push_back(ListRow{{"", PciVendorName(row.fn.vendor), PciDeviceName(row.fn.deviceId),
                                          PciClassName(row.fn.classWord), Hex4(row.base), Hex4(row.alt)},
                                         false});
        }
        ++f.Psp.revision;
        LogEvent(a, PciLogLine(soFar.functions.back()), LogLine::add, LogPlain);
    };
    run.result = PciScan(*src, o, stop, found);
    run.ran = true;
    f.Psp.cellColors.assign(f.Psp.rows.size(), {});
    ++f.Psp.revision;
    EndCommand(a);
    a.notifyChanged();
    return run;
}

void PCIScanBtnClick(App& a) { (void)ScanPciBus(a); }

void PasspMenuPciScan(App& a) {
    if (a.fm.PasspMenuPciScanEnabled) PCIScanBtnClick(a);
}

bool SelectPciChannel(App& a, int row) {
    auto& f = a.fm;
    auto& c = a.ctx;
    if (!PspShowsPciResult(f.Psp) || row < 0 || size_t(row) >= f.Psp.rows.size()) return false;
    const auto& cells = f.Psp.rows[size_t(row)].cells;
    if (cells.size() < 6) return false;
    // The selection moves even when the ports are refused below; the channel does not.
    f.Psp.selected = row;
    const auto base = uint16_t(HexTextToInt(cells[4]));
    const auto alt = uint16_t(HexTextToInt(cells[5]));
    // A row without I/O BARs shows 0000 (alternate 0002 or 000E); ports
    // below 100h are the board's own chips (DMA, interrupts, timer), never
    // a channel.
    if (base < 0x100 || alt < 0x100) {
        LogEvent(a, cells[1] + "/" + cells[2] + ": no I/O ports there, not a channel; the channel stays " +
                        HexText(c.basePort) + "h",
                 LogLine::add, LogAlert);
        return false;
    }
    if (base == 0x1F0 && !(c.primaryEnabled && c.primaryGate)) return false;  // primary blocked
    // A row off the legacy channels is a custom channel before its ports are
    // taken, so that the custom ports remembered are the row's.
    if (base != 0x1F0 && base != 0x170) f.PortBox.itemIndex = 2;
    c.basePort = base;
    c.altPort = c.statusPort = alt;
    f.BasePortEdit.enabled = f.AltPortEdit.enabled = true;
    f.BasePortEdit.text = HexText(base, 3);
    f.AltPortEdit.text = HexText(alt, 3);
    BasePortEditChange(a);
    AltPortEditChange(a);
    a.notifyChanged();
    return true;
}

}  // namespace tsn
