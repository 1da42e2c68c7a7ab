/*
 * Runs three console commands, a PCI bus scan, a power cycle of the lab drive and a single read of
 * the task-file registers, and prints each result as one JSON object or as plain text. The PCI and
 * register commands work on the App: the scan takes its settings from the form's check boxes, the
 * register read depends on the context's port flags. Each function builds its output, hands it to
 * the console in one write and returns the exit status, which is 0 unless con.fail supplied it.
 */
#include <array>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Console.h"
#include "cli/Options.h"
#include "cli/Runtime.h"
#include "forms/PciScan.h"
#include "lab/Lab.h"
#include "service/PowerAdapter.h"
#include "shell/App.h"
#include "shell/Format.h"
#include "shell/RegisterLeds.h"
#include "shell/Shell.h"

namespace tsn::cli {

// `lab` may be null; it changes only the folder shown, not the scan.
int RunPci(App& a, const Options& o, lab::Lab* lab, Console& con) {
    // ScanPciBus is given only the App, so both boxes must be set from the options before the
    // call.
    a.fm.PCIAllDevChk.checked = o.pciAll;
    a.fm.MFDevChk.checked = o.pciMultiFunction;
    const PciScanRun run = ScanPciBus(a);
    // Only a scan that did not run fails. One that ran and found nothing goes on and returns 0.
    if (!run.ran) return con.fail(1, "PCI bus scan: " + run.error, &a);
    // The lab's tree is a temporary folder: name the place it stands for.
    const std::string folder =
        run.sysfsFolder.empty() ? "" : lab ? std::string("/sys/bus/pci/devices (the lab's)") : run.sysfsFolder;
    const auto& rows = run.result.rows;
    std::ostringstream s;
    if (o.json) {
        Json j;
        j["ok"] = true;
        j["source"] = run.source;
        // Without a sysfs folder the key is left out; the text output names the ports instead.
        if (!folder.empty()) j["folder"] = folder;
        j["stopped"] = run.result.stopped;
        j["log"] = JsonLog(a);
        Json list = Json::array();
        for (const auto& r : rows) {
            Json x;
            x["vendor"] = PciVendorName(r.fn.vendor);
            x["name"] = PciDeviceName(r.fn.deviceId);
            x["class"] = PciClassName(r.fn.classWord);
            x["base"] = Hex4Text(r.base);
            x["alt"] = Hex4Text(r.alt);
            x["vendorId"] = Hex4Text(r.fn.vendor);
            x["deviceId"] = Hex4Text(r.fn.deviceId);
            x["classWord"] = Hex4Text(r.fn.classWord);
            x["bus"] = int(r.fn.bus);
            x["device"] = int(r.fn.device);
            x["function"] = int(r.fn.function);
            x["multiFunction"] = r.fn.multiFunction;
            x["channel"] = r.channel;
            list.push_back(std::move(x));
        }
        j["rows"] = std::move(list);
        s << JsonLine(j);
    } else {
        s << "Source: " << (folder.empty() ? "ports CF8h/CFCh" : folder) << "\n";
        if (rows.empty()) {
            s << (o.pciAll ? "No PCI device answered.\n" : "No storage controller found (--all lists every device).\n");
        } else {
            // The widths here must match those of the row format below. They are minimums, so a
            // longer name shifts the rest of its row, and snprintf cuts a line at 127 characters.
            char line[128];
            std::snprintf(line, sizeof line, "%-10s %-13s %-9s %-4s %-4s %s\n", "Vendor", "Name/ID", "Class", "Base",
                          "Alt", "Bus/Dev/Fun");
            s << line;
            for (const auto& r : rows) {
                // Function 2 of device 31 on bus 0 ends its row with "0/31/2", or "0/31/2 M" when
                // it is multi-function.
                std::snprintf(line, sizeof line, "%-10s %-13s %-9s %-4s %-4s %d/%d/%d%s\n",
                              PciVendorName(r.fn.vendor).c_str(), PciDeviceName(r.fn.deviceId).c_str(),
                              PciClassName(r.fn.classWord).c_str(), Hex4Text(r.base).c_str(), Hex4Text(r.alt).c_str(),
                              r.fn.bus, r.fn.device, r.fn.function, r.fn.multiFunction ? " M" : "");
                s << line;
            }
        }
    }
    con.write(con.out, s.str());
    return 0;
}

// "lab power-cycle": the drive is switched off and on; the state is saved by the caller.
int RunLab(lab::Lab& lab, const Options& o, Console& con) {
    lab.powerCycle();
    if (o.json) {
        Json j;
        j["ok"] = true;
        j["command"] = "power-cycle";
        con.write(con.out, JsonLine(j));
    } else {
        con.write(con.out, "The lab drive was switched off and on.\n");
    }
    return 0;
}

// "regs": one look at the task-file registers, as the register monitor takes it.
int RunRegs(App& a, const Options& o, Console& con) {
    if (!a.ctx.pioMode || !a.ctx.portAccessReady)
        return con.fail(1, NoPortAccess(a), &a);
    // Both tables follow the index order of the array read below: 0 is error, 6 is status. The
    // first gives the JSON keys, the second the text labels.
    static constexpr const char* kNames[7] = {"error",   "count",  "lbaLow", "lbaMid",
                                              "lbaHigh", "device", "status"};
    static constexpr const char* kLabels[7] = {"error", "count", "LBA low", "LBA mid",
                                               "LBA high", "device", "status"};
    // Everything below decodes this one reading, so the values and the bit names belong together.
    const std::array<uint8_t, 7> r = ReadTaskFileRegisters(a);
    const uint8_t status = r[6], error = r[0];
    // Status 51h is not busy and has bit 0 set, so the error bits are named; D1h is busy, so they
    // are not.
    const bool busy = status & 0x80;
    const std::vector<std::string> statusBits = StatusBitNames(status);
    // The error register speaks only when the status has ERR (after a reset
    // it holds the diagnostic code).
    const bool errorValid = !busy && (status & 0x01);
    const std::vector<std::string> errorBits =
        errorValid ? ErrorBitNames(error) : std::vector<std::string>{};
    if (o.json) {
        Json j;
        j["ok"] = true;
        j["base"] = HexText(a.ctx.basePort);
        j["busy"] = busy;
        Json registers;
        for (size_t n = 0; n < r.size(); ++n) registers[kNames[n]] = r[n];
        j["registers"] = std::move(registers);
        j["statusBits"] = statusBits;
        j["errorBits"] = errorBits;
        con.write(con.out, JsonLine(j));
        return 0;
    }
    auto join = [](const std::vector<std::string>& v) {
        std::string s;
        for (const std::string& x : v) s += (s.empty() ? "" : " ") + x;
        return s;
    };
    // A busy drive is no failure: all seven values are still printed, under this warning.
    std::string text = "Task-file registers at " + HexText(a.ctx.basePort) + "h" +
                       (busy ? " (busy: only the status holds)" : "") + "\n";
    for (size_t n = 0; n < r.size(); ++n) {
        char line[64];
        std::snprintf(line, sizeof line, "  %-9s %02X", kLabels[n], r[n]);
        text += line;
        // The conditional yields a temporary copy, which the const reference keeps alive until the
        // end of this turn of the loop.
        const std::vector<std::string>& bits = n == 6 ? statusBits : n == 0 ? errorBits : std::vector<std::string>{};
        if (!bits.empty()) text += "  " + join(bits);
        text += "\n";
    }
    con.write(con.out, text);
    return 0;
}

}  // namespace tsn::cli
