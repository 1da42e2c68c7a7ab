#include <algorithm>
#include <cctype>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cli/Commands.h"
#include "cli/Console.h"
#include "cli/Options.h"
#include "cli/Runtime.h"
#include "device/Api.h"
#include "driveinfo/Passport.h"
#include "driveinfo/PassportView.h"
#include "driveinfo/Smart.h"
#include "driveinfo/SmartControl.h"
#include "shell/App.h"
#include "shell/Format.h"
#include "shell/Shell.h"

namespace tsn::cli {

namespace {

const char* ProbeText(ProbeResult p) {
    switch (p) {
        case ProbeResult::passed: return "passed";
        case ProbeResult::failed: return "failed";
        default: return "notProbed";
    }
}

const char* PowerText(PowerProbe p) {
    switch (p) {
        case PowerProbe::standby: return "standby";
        case PowerProbe::active: return "active";
        case PowerProbe::unknown: return "unknown";
        default: return "notProbed";
    }
}

// Every decoded field as (name, JSON value) pairs, in a stable order.
std::vector<std::pair<std::string, std::string>> IdentityFields(const DriveIdentity& id) {
    auto b = [](bool v) { return std::string(v ? "true" : "false"); };
    auto n = [](auto v) { return std::to_string(v); };
    return {
        {"model", JsonString(id.model)},
        {"serial", JsonString(id.serial)},
        {"firmware", JsonString(id.firmware)},
        {"nonAta", b(id.nonAta)},
        {"lbaCount", n(id.lbaCount)},
        {"maxLba", n(id.maxLba)},
        {"cylinders", n(id.cylinders)},
        {"heads", n(id.heads)},
        {"sectorsPerTrack", n(id.sectorsPerTrack)},
        {"chsCount", n(id.chsCount)},
        {"nativeCount", n(id.nativeCount)},
        {"hpaCurrentCount", n(id.hpaCurrentCount)},
        {"hpaStep", n(id.hpaStep)},
        {"lbaSupported", b(id.lbaSupported)},
        {"lba48Supported", b(id.lba48Supported)},
        {"dmaSupported", b(id.dmaSupported)},
        {"udmaMode", n(id.udmaMode)},
        {"sataDevice", b(id.sataDevice)},
        {"bufferKb", n(id.bufferKb)},
        {"smartSupported", b(id.smartSupported)},
        {"smartEnabled", b(id.smartEnabled)},
        {"smartErrorLog", b(id.smartErrorLog)},
        {"smartSelfTest", b(id.smartSelfTest)},
        {"hpaSupported", b(id.hpaSupported)},
        {"dlmSupported", b(id.dlmSupported)},
        {"apmSupported", b(id.apmSupported)},
        {"apmValue", n(id.apmValue)},
        {"aamSupported", b(id.aamSupported)},
        {"aamValue", n(id.aamValue)},
        {"writeCacheEnabled", b(id.writeCacheEnabled)},
        {"lookAheadEnabled", b(id.lookAheadEnabled)},
        {"securitySupported", b(id.securitySupported)},
        {"securityEnabled", b(id.securityEnabled)},
        {"securityLocked", b(id.securityLocked)},
        {"securityFrozen", b(id.securityFrozen)},
        {"securityExpired", b(id.securityExpired)},
        {"securityLevelMax", b(id.securityLevelMax)},
        {"eraseMinutes", n(id.eraseMinutes)},
        {"driveFamily", n(id.driveFamily)},
        {"blockTimeBase", n(id.blockTimeBase)},
        {"transferModeProbe", JsonString(ProbeText(id.transferModeProbe))},
        {"powerModeProbe", JsonString(PowerText(id.powerModeProbe))},
    };
}

std::string HexBytes(const void* data, size_t size) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t v = static_cast<const uint8_t*>(data)[i];
        s += kHex[v >> 4];
        s += kHex[v & 15];
    }
    return s;
}

}  // namespace

// "passport": the drive's IDENTIFY data (or a raw file), as the passport
// list shows it.
int RunPassport(App& a, const Options& o, bool api, std::ostream& out, std::ostream& err) {
    PassportReading p;
    if (!o.file.empty()) {
        p = LoadPassportFile(a, o.file);
        // A file of the wrong length says so; one that decodes to an
        // impossible size gives that reason.
        std::string why = "shorter than 512 bytes";
        if (a.id.sizeInvalid)
            why = p.error.rfind("Error! ", 0) == 0 ? p.error.substr(7) : p.error;
        if (!p.ok) p.error = "cannot load the passport file " + o.file + ": " + why;
    } else if (!api && !a.ctx.pioMode) {
        p.error = NoPortAccess(a);
    } else {
        p = ReadDrivePassport(a);
    }
    const bool ok = p.ok;

    if (o.json) {
        out << "{\"ok\": " << (ok ? "true" : "false");
        if (!ok) out << ", \"error\": " << JsonString(p.error);
        out << ", \"log\": " << JsonLog(a) << ", \"identity\": {";
        bool first = true;
        for (const auto& [k, v] : IdentityFields(a.id)) {
            out << (first ? "" : ", ") << JsonString(k) << ": " << v;
            first = false;
        }
        out << "}, \"rows\": [";
        first = true;
        for (const PassportRow& r : p.rows) {
            out << (first ? "[" : ", [") << JsonString(r.label) << ", " << JsonString(r.value)
                << ", " << JsonString(r.note) << "]";
            first = false;
        }
        out << "]}\n";
    } else if (ok) {
        // The passport list as "Copy ALL" puts it on the clipboard.
        out << PassportCopyText(p.rows);
    }
    out.flush();
    if (!ok) {
        err << "tessaron-cli: " << p.error << "\n";
        return 1;
    }
    return 0;
}

void PrintDevices(const std::vector<ApiDevice>& devices, bool json, std::ostream& out) {
    if (json) {
        out << "{\"ok\": true, \"devices\": [";
        for (size_t i = 0; i < devices.size(); ++i) {
            const ApiDevice& d = devices[i];
            std::string kind = ApiDeviceKindName(KindOf(d));
            std::transform(kind.begin(), kind.end(), kind.begin(), ::tolower);
            // "name": the kernel's name, as --api also takes it.
            out << (i ? ", " : "") << "{\"drive\": " << JsonString(d.drive)
                << ", \"name\": " << JsonString(d.name) << ", \"kind\": " << JsonString(kind)
                << ", \"bytes\": " << d.sectors * int64_t(d.sectorBytes)
                << ", \"sectors\": " << d.sectors << ", \"sectorBytes\": " << d.sectorBytes
                << ", \"sizeText\": " << JsonString(ApiDeviceSizeText(d))
                << ", \"note\": " << JsonString(ApiDeviceNote(d)) << "}";
        }
        out << "]}\n";
        return;
    }
    out << PadRight(8, "No") << PadRight(12, "Size") << PadRight(46, "Note") << "Kind\n";
    for (const ApiDevice& d : devices)
        out << PadRight(8, d.drive) << PadRight(12, ApiDeviceSizeText(d))
            << PadRight(46, ApiDeviceNote(d)) << ApiDeviceKindName(KindOf(d)) << "\n";
}

// "smart": Get SMART (or a raw file), printed from what the read decoded;
// with --test, a routine started or aborted first.
int RunSmart(App& a, const Options& o, bool api, std::ostream& out, std::ostream& err) {
    std::string error;
    bool ok = true, accepted = true;
    SmartData d;
    uint8_t status = 0xFF;
    if (!o.file.empty()) {
        // A file that is missing or no regular file was refused at the start.
        d = ReadSmartData(a, 194, true, o.file);
        ok = d.read;
        if (!ok) error = "cannot load the SMART file " + o.file + ": shorter than 512 bytes";
    } else if (!api && !a.ctx.pioMode) {
        error = NoPortAccess(a);
        ok = false;
    } else {
        if (!o.test.empty()) {
            if (o.test == "abort") {
                accepted = AbortSmartTest(a);
            } else {
                const CliSmartTest* pick = FindCliSmartTest(o.test);
                const SmartTestChoice& choice = SmartTestChoiceAt(pick->choice);
                accepted = StartSmartTest(a,
                                          pick->choice == kVendorSpecificChoice
                                              ? uint8_t(pick->vendorSubcommand)
                                              : choice.subcommand,
                                          choice.logName);
            }
            if (!accepted) error = "the drive refused the SMART command";
        }
        BeginCommand(a);
        const SmartReading r = GetSmart(a, false);
        d = r.smart;
        if (r.statusAsked) status = r.status;
        // After a test command the exit status tells whether the drive took it;
        // a captive routine keeps the drive busy, so the read may well fail.
        if (!d.read && o.test.empty()) {
            ok = false;
            error = "SMART read failed";
        }
    }
    const int32_t t = d.result;
    // Without a SMART block read there is nothing to show but the status.
    const bool haveData = d.read;
    const std::vector<SmartTestLine> tests =
        haveData ? SmartTestLines(d.data) : std::vector<SmartTestLine>{};

    if (o.json) {
        out << "{\"ok\": " << (ok && accepted ? "true" : "false");
        if (!error.empty()) out << ", \"error\": " << JsonString(error);
        if (!o.test.empty()) out << ", \"test\": " << JsonString(o.test) << ", \"accepted\": " << (accepted ? "true" : "false");
        out << ", \"status\": " << JsonString(SmartStatusName(status)) << ", \"statusCode\": " << int(status)
            << ", \"temperature\": " << (t >= 0 ? std::to_string(int(int8_t(t))) : "null");
        out << ", \"log\": " << JsonLog(a) << ", \"attributes\": [";
        for (size_t i = 0; i < d.attributes.size(); ++i) {
            const SmartAttribute& s = d.attributes[i];
            const SmartAttributeEntry& e = s.entry;
            out << (i ? ", " : "") << "{\"id\": " << int(e.id) << ", \"name\": " << JsonString(s.name)
                << ", \"flags\": " << e.flagWord() << ", \"preFailure\": " << (e.preFailure() ? "true" : "false")
                << ", \"current\": " << int(e.current) << ", \"worst\": " << int(e.worst)
                << ", \"threshold\": " << int(s.threshold) << ", \"raw\": \"" << HexBytes(e.raw, sizeof e.raw)
                << "\", \"rawShown\": " << JsonString(s.rawText) << ", \"health\": " << s.health << "}";
        }
        out << "], \"tests\": [";
        for (size_t i = 0; i < tests.size(); ++i)
            out << (i ? ", " : "") << "{\"text\": " << JsonString(tests[i].text)
                << ", \"value\": " << JsonString(tests[i].value) << "}";
        out << "], ";
        if (haveData)
            out << "\"offlineStatus\": " << int(d.data.offlineStatus)
                << ", \"selfTestStatus\": " << int(d.data.selfTestStatus)
                << ", \"meter\": " << SmtMeterPosition(d.data.selfTestStatus) << ", \"data\": \""
                << HexBytes(&d.data, sizeof d.data) << "\", \"thresholds\": \""
                << HexBytes(&d.thresholds, sizeof d.thresholds) << "\"}\n";
        else
            out << "\"offlineStatus\": null, \"selfTestStatus\": null, \"meter\": null, "
                   "\"data\": null, \"thresholds\": null}\n";
    } else {
        if (o.test.empty() && ok && haveData) out << SmartCopyText(d.attributes) << "\n";
        for (const auto& l : tests) out << PadRight(68, l.text) << "  " << l.value << "\n";
        out << "SMART status: " << SmartStatusName(status) << "\n";
    }
    if (!ok || !accepted) {
        err << "tessaron-cli: " << error << "\n";
        return 1;
    }
    return 0;
}

}  // namespace tsn::cli
