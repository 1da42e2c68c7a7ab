/*
 * Checks how PCI functions are found, filtered and turned into rows of channel ports, and what the
 * form does with those rows. The lower tests hand PciScan a configuration source, either the lab's
 * ports or a sysfs tree, and compare its result as flat text. The form tests call ScanPciBus,
 * which fills the passport list and the log; selecting a row then sets the base and alternate
 * ports, and a double click reads the drive there. A scan must therefore come before any
 * selection. The bus's read counter shows when the ports were left alone.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "forms/PciScan.h"
#include "forms/Selection.h"
#include "forms/PassportView.h"
#include "lab/PciBus.h"
#include "shell/Shell.h"
#include "support/LabFixture.h"
#include "support/LogLine.h"

namespace tsn {
namespace {

using lab::PciBus;

// An ID without a name is shown in hexadecimal with an asterisk after it, but an unknown class is
// shown as the bare number.
TEST(PciNames, KnownAndUnknownIds) {
    EXPECT_EQ(PciVendorName(0x8086), "Intel");
    EXPECT_EQ(PciVendorName(0xACE1), "ACE Lab");
    EXPECT_EQ(PciVendorName(0x1234), "1234*");
    EXPECT_EQ(PciDeviceName(0x0005), "PC3000 Board");
    EXPECT_EQ(PciDeviceName(0x24DB), "i82801EB/ER");
    EXPECT_EQ(PciDeviceName(0xD001), "PC87410 IDE");  // the last entry
    EXPECT_EQ(PciDeviceName(0x5678), "ID 5678*");
    EXPECT_EQ(PciClassName(0x0101), "Int ATA");
    EXPECT_EQ(PciClassName(0x0D80), "Wireless");
    EXPECT_EQ(PciClassName(0x0880), "0880");
}

// Reads through another source and remembers which registers it asked for.
class RecordingSource : public PciConfigSource {
public:
    // Keeps only a reference, so the inner source must outlive this object.
    explicit RecordingSource(PciConfigSource& inner) : inner_(inner) {}
    uint32_t read(uint8_t bus, uint8_t device, uint8_t function, uint8_t reg) override {
        // Packs the place into one number with device from bit 11 and function from bit 8: bus 0,
        // device 2, function 1, register 0 becomes 0x1100. wasAsked has to pack in the same way or
        // it finds nothing.
        asked.insert(uint32_t(bus) << 16 | uint32_t(device) << 11 | uint32_t(function) << 8 | reg);
        return inner_.read(bus, device, function, reg);
    }
    const char* kind() const override { return inner_.kind(); }
    bool wasAsked(unsigned bus, unsigned dev, unsigned fn, unsigned reg) const {
        return asked.count(bus << 16 | dev << 11 | fn << 8 | reg) != 0;
    }
    // A set, so repeated reads of a register count once and their order is lost.
    std::set<uint32_t> asked;

private:
    PciConfigSource& inner_;
};

// Gives one string for each row, not for each function, so a two-channel controller yields two.
// IDs pass through the name lookups, which means a wrong name fails these tests as well as a wrong
// port.
std::vector<std::string> RowTexts(const PciScanResult& r) {
    std::vector<std::string> out;
    char b[96];
    for (const auto& row : r.rows) {
        std::snprintf(b, sizeof b, "%s|%s|%s|%04X|%04X", PciVendorName(row.fn.vendor).c_str(),
                      PciDeviceName(row.fn.deviceId).c_str(), PciClassName(row.fn.classWord).c_str(),
                      row.base, row.alt);
        out.push_back(b);
    }
    return out;
}

// One device alone on a lab bus: the rows it gives.
TEST(PciScanRules, OneDeviceGivesItsChannelRows) {
    struct Case {
        const char* what;
        PciBus::Config header;
        bool allDevices;
        std::vector<std::string> rows;
    };
    // A BAR with bit 0 set is an I/O address and loses that flag: 0xD001 gives base D000. The
    // alternate port is the next BAR plus 2, so 0xD401 gives D402 and an empty BAR gives 0002. A
    // memory BAR has bit 0 clear and counts as empty. Device 0005h instead takes base + 0Eh, B000
    // to B00E, whatever its odd BARs hold. Storage classes give two rows, other classes one.
    const Case cases[] = {
        {"IDE in compatibility mode: the legacy channels",
         PciBus::Header(0x8086, 0x7010, 0x0101, 0x80, 0, {}), false,
         {"Intel|i82371SB|Int ATA|01F0|03F6", "Intel|i82371SB|Int ATA|0170|0376"}},
        {"native SATA reporting the IDE class: BAR0/BAR1 and BAR2/BAR3",
         PciBus::Header(0x1095, 0x3112, 0x0101, 0x8F, 0, {0xD001, 0xD401, 0xD801, 0xDC01}), false,
         {"CMD/SiI|SATALink3112|Int ATA|D000|D402", "CMD/SiI|SATALink3112|Int ATA|D800|DC02"}},
        {"native controller with channel registers 0: no legacy ports",
         PciBus::Header(0x1095, 0x3512, 0x0180, 0, 0, {}), false,
         {"CMD/SiI|SATALink3512|Ext ATA|0000|0002", "CMD/SiI|SATALink3512|Ext ATA|0000|0002"}},
        {"memory BARs hold no ports",
         PciBus::Header(0x1095, 0x3512, 0x0180, 0, 0, {0xFEBF1000, 0xFEBF2000, 0xFEBF3008, 0xFEBF4000}), false,
         {"CMD/SiI|SATALink3512|Ext ATA|0000|0002", "CMD/SiI|SATALink3512|Ext ATA|0000|0002"}},
        {"RAID controller", PciBus::Header(0x105A, 0x3373, 0x0104, 0, 0, {0xE001, 0xE401, 0xE801, 0xEC01}),
         false, {"Promise|FastTrak 378|RAID|E000|E402", "Promise|FastTrak 378|RAID|E800|EC02"}},
        {"device 0005h: alt = base + 0Eh on every row",
         PciBus::Header(0xACE1, 0x0005, 0x0101, 0, 0, {0xB001, 0x1235, 0xB401, 0x5679}), false,
         {"ACE Lab|PC3000 Board|Int ATA|B000|B00E", "ACE Lab|PC3000 Board|Int ATA|B400|B40E"}},
        {"device 0005h with BARs 0 keeps base 0", PciBus::Header(0xACE1, 0x0005, 0x0101, 0, 0, {}), false,
         {"ACE Lab|PC3000 Board|Int ATA|0000|000E", "ACE Lab|PC3000 Board|Int ATA|0000|000E"}},
        {"network card, storage only: not listed",
         PciBus::Header(0x10EC, 0x8139, 0x0200, 0, 0, {0xC001, 0xF0000000, 0, 0}), false, {}},
        {"network card, all devices: one row", PciBus::Header(0x10EC, 0x8139, 0x0200, 0, 0, {0xC001, 0xF0000000, 0, 0}),
         true, {"Realtek|ID 8139*|Network|C000|0002"}},
        {"unknown vendor, device and class", PciBus::Header(0x1234, 0x5678, 0x0880, 0, 0, {0x9001, 0x9401, 0, 0}),
         true, {"1234*|ID 5678*|0880|9000|9402"}},
        {"device ID 0000h is no device", PciBus::Header(0x8086, 0x0000, 0x0101, 0, 0, {}), true, {}},
    };
    for (const auto& c : cases) {
        // Fresh ports and a fresh bus for each case, so no device from an earlier case can add
        // rows.
        lab::PortBus ports;
        PciBus pci(ports);
        pci.add(3, 7, 0, c.header);
        PortPciConfig src(ports);
        // The options are all devices first, then multi-function.
        const auto r = PciScan(src, {c.allDevices, false});
        EXPECT_EQ(RowTexts(r), c.rows) << c.what;
    }
}

class PciScanLab : public test::LabFixture {
protected:
    void SetUp() override {
        LabFixture::SetUp();
        // Never the machine's own sysfs.
        a.sysRoot = dir.file("no-sys");
        a.ctx.ntFound = true;
        // In PIO mode this lets the scan read through the ports. Tests clear it to get the refusal
        // or the sysfs route.
        a.ctx.portAccessReady = true;
    }
    // Callers note the log size before an action and pass it here, so lines from the set-up don't
    // count.
    std::vector<test::Line> logFrom(size_t first) {
        std::vector<test::Line> out;
        const auto& items = a.fm.StringLog.items;
        for (size_t i = first; i < items.size(); ++i) out.push_back({items[i].text, items[i].kind});
        return out;
    }
    // Column 1 holds the vendor, 4 the base port and 5 the alternate port.
    std::vector<std::string> cells(int column) {
        std::vector<std::string> out;
        for (const auto& r : a.fm.Psp.rows) out.push_back(r.cells[size_t(column)]);
        return out;
    }
    int rowOf(const std::string& base) {
        const auto b = cells(4);
        // When no row has this base, the result is the number of rows, one past the last.
        return int(std::find(b.begin(), b.end(), base) - b.begin());
    }
};

// The lab machine's devices under each choice of the two boxes.
TEST_F(PciScanLab, OptionsChooseTheListedFunctions) {
    const std::vector<std::string> storage = {
        "Intel|i82371SB|Int ATA|01F0|03F6",       "Intel|i82371SB|Int ATA|0170|0376",
        "CMD/SiI|SATALink3112|Int ATA|D000|D402", "CMD/SiI|SATALink3112|Int ATA|D800|DC02",
        "Promise|FastTrak 378|RAID|E000|E402",    "Promise|FastTrak 378|RAID|E800|EC02",
        "ACE Lab|PC3000 Board|Ext ATA|B000|B00E", "ACE Lab|PC3000 Board|Ext ATA|B400|B40E"};
    // The multi-function box adds a controller that its device doesn't announce. Its rows come
    // after those of SATALink3112, the fifth and sixth in the list, since the scan goes through a
    // device's functions before it moves on.
    std::vector<std::string> multi = storage;
    multi.insert(multi.begin() + 4, {"CMD/SiI|SATALink3512|Ext ATA|A000|A402",
                                     "CMD/SiI|SATALink3512|Ext ATA|A800|AC02"});
    // Eight storage rows stay as they are and six other functions add one row each. SATALink3512
    // is absent, because listing all devices doesn't turn on the search for unannounced functions.
    const std::vector<std::string> all = {
        "Intel|ID 1237*|Host|0000|0002",          "Intel|ID 7000*|ISA brg|0000|0002",
        "Intel|i82371SB|Int ATA|01F0|03F6",       "Intel|i82371SB|Int ATA|0170|0376",
        "Intel|ID 7113*|Bridge|0000|0002",        "CMD/SiI|SATALink3112|Int ATA|D000|D402",
        "CMD/SiI|SATALink3112|Int ATA|D800|DC02", "Promise|FastTrak 378|RAID|E000|E402",
        "Promise|FastTrak 378|RAID|E800|EC02",    "Realtek|ID 8139*|Network|C000|0002",
        "ACE Lab|PC3000 Board|Ext ATA|B000|B00E", "ACE Lab|PC3000 Board|Ext ATA|B400|B40E",
        "Intel|ID 244E*|PCI brg|0000|0002",       "1234*|ID 5678*|0880|9000|0002"};
    struct Case {
        bool allDevices, multiFunction;
        // A reference, so the three lists above must live as long as the cases.
        const std::vector<std::string>& rows;
    };
    for (const Case& c : {Case{false, false, storage}, Case{false, true, multi}, Case{true, false, all}}) {
        PortPciConfig src(lab->ports());
        EXPECT_EQ(RowTexts(PciScan(src, {c.allDevices, c.multiFunction})), c.rows)
            << c.allDevices << c.multiFunction;
    }
}

TEST_F(PciScanLab, SingleFunctionDeviceIsNotProbedFurther) {
    PortPciConfig ports(lab->ports());
    RecordingSource src(ports);
    PciScan(src, {});
    // Single-function SATA controller: functions 1..7 are never read.
    EXPECT_TRUE(src.wasAsked(0, 2, 0, 0x00));
    for (unsigned fn = 1; fn < 8; ++fn) EXPECT_FALSE(src.wasAsked(0, 2, fn, 0x00)) << fn;
    // Skipped functions go on with the next: the host bridge's function 1 is read.
    EXPECT_TRUE(src.wasAsked(0, 0, 1, 0x00));
    // Device 0005h: BAR1 and BAR3 are never read.
    EXPECT_TRUE(src.wasAsked(0, 5, 0, 0x18));
    // BAR n is at register 0x10 + 4n, which makes 0x14 BAR1 and 0x1C BAR3. This board's alternate
    // port is derived from its base, so neither is needed.
    EXPECT_FALSE(src.wasAsked(0, 5, 0, 0x14));
    EXPECT_FALSE(src.wasAsked(0, 5, 0, 0x1C));
    // Buses 0..10 only.
    EXPECT_TRUE(src.wasAsked(10, 31, 0, 0x00));
    EXPECT_FALSE(src.wasAsked(11, 0, 0, 0x00));
}

TEST_F(PciScanLab, ButtonFillsThePassportListAndLogsEachFunction) {
    // A leftover passport row. The exact comparison of the vendor column below fails if the scan
    // doesn't clear it.
    a.fm.Psp.rows.push_back(ListRow{{"", "Model", "X", ""}, false});
    const size_t first = a.fm.StringLog.items.size();
    const auto run = ScanPciBus(a);
    EXPECT_TRUE(run.ran);
    EXPECT_EQ(run.source, "ports");
    ASSERT_EQ(a.fm.Psp.columns.size(), 6u);
    EXPECT_TRUE(PspShowsPciResult(a.fm.Psp));
    EXPECT_EQ(a.fm.Psp.columns[2].caption, " Name/ID");
    EXPECT_EQ(a.fm.Psp.columns[5].width, 47);
    EXPECT_EQ(cells(1), (std::vector<std::string>{"Intel", "Intel", "CMD/SiI", "CMD/SiI", "Promise", "Promise",
                                                  "ACE Lab", "ACE Lab"}));
    EXPECT_EQ(cells(5)[1], "0376");
    // The log has one line for each function, so four controllers give four lines after the
    // heading although the list holds eight rows.
    const std::vector<test::Line> want = {
        {"PCI Bus Scan...", LogOk},
        {"Intel/i82371SB, BUS: 0/DEV: 1/FUN: 1 M", LogPlain},
        {"CMD/SiI/SATALink3112, BUS: 0/DEV: 2/FUN: 0", LogPlain},
        {"Promise/FastTrak 378, BUS: 0/DEV: 3/FUN: 0", LogPlain},
        {"ACE Lab/PC3000 Board, BUS: 0/DEV: 5/FUN: 0", LogPlain}};
    EXPECT_EQ(logFrom(first), want);

    // All devices: the network card is listed and logged.
    a.fm.PCIAllDevChk.checked = true;
    const size_t second = a.fm.StringLog.items.size();
    ScanPciBus(a);
    bool networkLogged = false;
    // Looks for the line anywhere in the log, as its position depends on the other devices listed.
    for (const auto& l : logFrom(second)) networkLogged |= l.text == "Realtek/ID 8139*, BUS: 0/DEV: 4/FUN: 0";
    EXPECT_TRUE(networkLogged);
}

TEST_F(PciScanLab, BreakAllStopsAtTheNextFunction) {
    // Break All pressed once the compatibility-mode controller is listed.
    a.processEvents = [&] {
        if (!a.fm.Psp.rows.empty()) BreakAll(a);
    };
    const auto run = ScanPciBus(a);
    EXPECT_TRUE(run.result.stopped);
    EXPECT_EQ(a.fm.Psp.rows.size(), 2u);  // the IDE controller's channels only
}

TEST_F(PciScanLab, SelectingARowSetsTheChannel) {
    ScanPciBus(a);
    // Rows are looked up by base port rather than by a fixed index, so the test doesn't depend on
    // their order.
    SelectPciChannel(a, rowOf("D000"));
    EXPECT_EQ(a.ctx.basePort, 0xD000);
    EXPECT_EQ(a.ctx.altPort, 0xD402);
    EXPECT_EQ(a.fm.BasePortEdit.text, "D000");
    EXPECT_EQ(a.fm.AltPortEdit.text, "D402");
    EXPECT_TRUE(a.fm.BasePortEdit.enabled);
    EXPECT_EQ(a.fm.PortBox.itemIndex, 2);  // a custom channel

    // The primary channel is blocked: nothing changes, nothing is logged.
    a.ctx.primaryEnabled = false;
    const size_t lines = a.fm.StringLog.items.size();
    SelectPciChannel(a, rowOf("01F0"));
    EXPECT_EQ(a.ctx.basePort, 0xD000);
    EXPECT_EQ(a.fm.BasePortEdit.text, "D000");
    EXPECT_EQ(a.fm.StringLog.items.size(), lines);

    a.ctx.primaryEnabled = a.ctx.primaryGate = true;
    SelectPciChannel(a, rowOf("01F0"));
    EXPECT_EQ(a.ctx.basePort, 0x1F0);
    EXPECT_EQ(a.ctx.altPort, 0x3F6);
    EXPECT_EQ(a.fm.PortBox.itemIndex, 0);

    // A passport list is no scan result: selection there is not a channel.
    a.fm.Psp.columns[1].caption = "";
    SelectPciChannel(a, 1);
    EXPECT_EQ(a.ctx.basePort, 0x1F0);
}

TEST_F(PciScanLab, DoubleClickReadsThePassportOfTheSelectedChannel) {
    ScanPciBus(a);
    // The lab drive answers on the secondary channel, whose base is 0170.
    SelectPciChannel(a, rowOf("0170"));
    PspDblClick(a);
    // The passport has replaced the scan result in the same list, so a new scan is needed before
    // another channel can be picked.
    EXPECT_FALSE(PspShowsPciResult(a.fm.Psp));
    EXPECT_EQ(a.id.model, lab->drive().profile().model);
}

TEST_F(PciScanLab, WithoutPortAccessOrSysfsTheScanIsRefused) {
    // The fixture's sysRoot points to a missing directory, so with the ports refused no source is
    // left.
    a.ctx.portAccessReady = false;
    const auto run = ScanPciBus(a);
    EXPECT_FALSE(run.ran);
    EXPECT_EQ(a.fm.StringLog.items.back().text, "PCI Bus Scan is disability w/o porttalk!");
    EXPECT_EQ(a.fm.StringLog.items.back().kind, LogAlert);
    EXPECT_FALSE(a.fm.PCIScanBtn.enabled);
    // The refusal must come before the first configuration read.
    EXPECT_EQ(lab->pci().totalReads(), 0);
}

// The kernel's files give the same list as the ports, under every option.
TEST_F(PciScanLab, SysfsTreeGivesTheSameRowsAsThePorts) {
    const std::string root = dir.file("sys");
    lab->pci().writeSysfsTree(root);
    SysfsPciConfig sysfs(root);
    ASSERT_TRUE(sysfs.available());
    PortPciConfig ports(lab->ports());
    for (bool all : {false, true})
        for (bool mf : {false, true}) {
            const auto viaPorts = PciScan(ports, {all, mf});
            const auto viaSysfs = PciScan(sysfs, {all, mf});
            EXPECT_EQ(RowTexts(viaSysfs), RowTexts(viaPorts)) << all << mf;
            // Equal sizes are required before the loop indexes both lists.
            ASSERT_EQ(viaSysfs.functions.size(), viaPorts.functions.size());
            for (size_t i = 0; i < viaPorts.functions.size(); ++i)
                EXPECT_EQ(PciLogLine(viaSysfs.functions[i]), PciLogLine(viaPorts.functions[i]));
        }
}

TEST_F(PciScanLab, SysfsIgnoresWhatIsNoFunctionOfDomainZero) {
    const std::string root = dir.file("sys");
    const auto devices = std::filesystem::path(root) / "bus/pci/devices";
    // Writes only the first bytes of the header, which lets a test cut a file short. The count
    // must not exceed the header's size.
    auto put = [&](const std::string& name, const PciBus::Config& c, size_t bytes) {
        std::filesystem::create_directories(devices / name);
        std::ofstream(devices / name / "config", std::ios::binary)
            .write(reinterpret_cast<const char*>(c.data()), std::streamsize(bytes));
    };
    const auto ide = PciBus::Header(0x8086, 0x7010, 0x0101, 0x80, 0, {});
    put("0000:00:01.1", ide, 64);
    put("0001:00:02.0", ide, 64);      // another domain
    // Two bytes hold the vendor ID only; the device ID starts at offset 2.
    put("0000:00:03.0", ide, 2);       // unreadable IDs
    put("0000:00:04.0x", ide, 64);     // not a function's name
    std::filesystem::create_directories(devices / "0000:00:05.0");  // no config file
    SysfsPciConfig sysfs(root);
    // Both options are on, so no filter can hide a wrongly accepted entry. Only 0000:00:01.1
    // qualifies, and it gives two rows.
    EXPECT_EQ(RowTexts(PciScan(sysfs, {true, true})),
              (std::vector<std::string>{"Intel|i82371SB|Int ATA|01F0|03F6", "Intel|i82371SB|Int ATA|0170|0376"}));
    EXPECT_FALSE(SysfsPciConfig(dir.file("nothing")).available());
}

TEST_F(PciScanLab, ApiModeAndRefusedPortsReadTheSysfsTree) {
    lab->pci().writeSysfsTree(dir.file("sys"));
    a.sysRoot = dir.file("sys");
    // Two ways to the same source: API mode uses sysfs even with the ports ready, and PIO mode
    // falls back to it when they are refused.
    for (bool api : {true, false}) {
        a.ctx.pioMode = !api;
        a.ctx.portAccessReady = api;  // PIO mode: refused
        const size_t first = a.fm.StringLog.items.size();
        const auto run = ScanPciBus(a);
        EXPECT_EQ(run.source, "sysfs");
        EXPECT_EQ(a.fm.Psp.rows.size(), 8u);
        const auto log = logFrom(first);
        // The source is named in the second line, after the heading, so two lines must exist
        // before log[1] is read.
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(log[1].text, "PCI configuration space read from " + dir.file("sys") + "/bus/pci/devices (" +
                                   (api ? "API mode" : "no port access") + ")");
    }
    // Covers both passes: neither touched the bus through the ports.
    EXPECT_EQ(lab->pci().totalReads(), 0);
}

}  // namespace
}  // namespace tsn
