#include <array>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Console.h"
#include "cli/Options.h"
#include "cli/Runtime.h"
#include "device/PciScan.h"
#include "lab/Lab.h"
#include "service/PowerAdapter.h"
#include "shell/App.h"
#include "shell/Format.h"
#include "shell/RegisterLeds.h"
#include "shell/Shell.h"

namespace tsn::cli {

int RunPci(App& a, const Options& o, lab::Lab* lab, Console& con) {
    a.fm.PCIAllDevChk.checked = o.pciAll;
    a.fm.MFDevChk.checked = o.pciMultiFunction;
    const PciScanRun run = ScanPciBus(a);
    if (!run.ran) return con.fail(1, "PCI bus scan: " + run.error, &a);
    // The lab's tree is a temporary folder: name the place it stands for.
    const std::string folder =
        run.sysfsFolder.empty() ? "" : lab ? std::string("/sys/bus/pci/devices (the lab's)") : run.sysfsFolder;
    const auto& rows = run.result.rows;
    std::ostringstream s;
    if (o.json) {
        s << "{\"ok\": true, \"source\": " << JsonString(run.source);
        if (!folder.empty()) s << ", \"folder\": " << JsonString(folder);
        s << ", \"stopped\": " << (run.result.stopped ? "true" : "false") << ", \"log\": " << JsonLog(a)
          << ", \"rows\": [";
        for (size_t i = 0; i < rows.size(); ++i) {
            const auto& r = rows[i];
            s << (i ? ", " : "") << "{\"vendor\": " << JsonString(PciVendorName(r.fn.vendor))
              << ", \"name\": " << JsonString(PciDeviceName(r.fn.deviceId))
              << ", \"class\": " << JsonString(PciClassName(r.fn.classWord))
              << ", \"base\": " << JsonString(Hex4Text(r.base)) << ", \"alt\": " << JsonString(Hex4Text(r.alt))
              << ", \"vendorId\": " << JsonString(Hex4Text(r.fn.vendor))
              << ", \"deviceId\": " << JsonString(Hex4Text(r.fn.deviceId))
              << ", \"classWord\": " << JsonString(Hex4Text(r.fn.classWord)) << ", \"bus\": " << int(r.fn.bus)
              << ", \"device\": " << int(r.fn.device) << ", \"function\": " << int(r.fn.function)
              << ", \"multiFunction\": " << (r.fn.multiFunction ? "true" : "false")
              << ", \"channel\": " << r.channel << "}";
        }
        s << "]}\n";
    } else {
        s << "Source: " << (folder.empty() ? "ports CF8h/CFCh" : folder) << "\n";
        if (rows.empty()) {
            s << (o.pciAll ? "No PCI device answered.\n" : "No storage controller found (--all lists every device).\n");
        } else {
            char line[128];
            std::snprintf(line, sizeof line, "%-10s %-13s %-9s %-4s %-4s %s\n", "Vendor", "Name/ID", "Class", "Base",
                          "Alt", "Bus/Dev/Fun");
            s << line;
            for (const auto& r : rows) {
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
    con.write(con.out, o.json ? "{\"ok\": true, \"command\": \"power-cycle\"}\n"
                              : "The lab drive was switched off and on.\n");
    return 0;
}

// "regs": one look at the task-file registers, as the register monitor takes it.
int RunRegs(App& a, const Options& o, Console& con) {
    if (!a.ctx.pioMode || !a.ctx.portAccessReady)
        return con.fail(1, NoPortAccess(a), &a);
    static constexpr const char* kNames[7] = {"error",   "count",  "lbaLow", "lbaMid",
                                              "lbaHigh", "device", "status"};
    static constexpr const char* kLabels[7] = {"error", "count", "LBA low", "LBA mid",
                                               "LBA high", "device", "status"};
    const std::array<uint8_t, 7> r = ReadTaskFileRegisters(a);
    const uint8_t status = r[6], error = r[0];
    const bool busy = status & 0x80;
    const std::vector<std::string> statusBits = StatusBitNames(status);
    // The error register speaks only when the status has ERR (after a reset
    // it holds the diagnostic code).
    const bool errorValid = !busy && (status & 0x01);
    const std::vector<std::string> errorBits =
        errorValid ? ErrorBitNames(error) : std::vector<std::string>{};
    auto join = [](const std::vector<std::string>& v, const char* sep, bool quoted) {
        std::string s;
        for (const std::string& x : v) s += (s.empty() ? "" : sep) + (quoted ? JsonString(x) : x);
        return s;
    };
    if (o.json) {
        std::string j = "{\"ok\": true, \"base\": " + JsonString(HexText(a.ctx.basePort)) +
                        ", \"busy\": " + (busy ? "true" : "false") + ", \"registers\": {";
        for (size_t n = 0; n < r.size(); ++n)
            j += std::string(n ? ", " : "") + "\"" + kNames[n] + "\": " + std::to_string(r[n]);
        j += "}, \"statusBits\": [" + join(statusBits, ", ", true) + "], \"errorBits\": [" +
             join(errorBits, ", ", true) + "]}\n";
        con.write(con.out, j);
        return 0;
    }
    std::string text = "Task-file registers at " + HexText(a.ctx.basePort) + "h" +
                       (busy ? " (busy: only the status holds)" : "") + "\n";
    for (size_t n = 0; n < r.size(); ++n) {
        char line[64];
        std::snprintf(line, sizeof line, "  %-9s %02X", kLabels[n], r[n]);
        text += line;
        const std::vector<std::string>& bits = n == 6 ? statusBits : n == 0 ? errorBits : std::vector<std::string>{};
        if (!bits.empty()) text += "  " + join(bits, " ", false);
        text += "\n";
    }
    con.write(con.out, text);
    return 0;
}

}  // namespace tsn::cli
