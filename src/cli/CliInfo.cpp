/*
 * Prints what is known of a drive: its passport, the device list and its SMART data. RunPassport
 * and RunSmart take their input from a saved file or from the drive, and decoding is left to
 * shared readers. Here the result is turned into JSON or aligned text and into an exit status of 0
 * or 1. Failures are still reported as a JSON object when JSON was asked for, with the reason
 * repeated on the error stream.
 */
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
#include "forms/PassportForm.h"
#include "forms/PassportView.h"
#include "driveinfo/Smart.h"
#include "forms/SmartControl.h"
#include "shell/App.h"
#include "shell/Format.h"
#include "shell/Shell.h"

namespace tsn::cli {

namespace {

// These words go into the JSON output, so changing one changes what scripts see. Any state other
// than the two named ones reads as not probed.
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

// Every decoded field, in a stable order.
Json IdentityJson(const DriveIdentity& id) {
    // Fields are copied without looking at their support flags: aamValue, for example, is written
    // even if aamSupported is false, so a reader has to test the flag first.
    Json j;
    j["model"] = id.model;
    j["serial"] = id.serial;
    j["firmware"] = id.firmware;
    j["nonAta"] = id.nonAta;
    j["lbaCount"] = id.lbaCount;
    j["maxLba"] = id.maxLba;
    j["cylinders"] = id.cylinders;
    j["heads"] = id.heads;
    j["sectorsPerTrack"] = id.sectorsPerTrack;
    j["chsCount"] = id.chsCount;
    j["nativeCount"] = id.nativeCount;
    j["hpaCurrentCount"] = id.hpaCurrentCount;
    j["hpaStep"] = id.hpaStep;
    j["lbaSupported"] = id.lbaSupported;
    j["lba48Supported"] = id.lba48Supported;
    j["dmaSupported"] = id.dmaSupported;
    j["udmaMode"] = id.udmaMode;
    j["sataDevice"] = id.sataDevice;
    j["bufferKb"] = id.bufferKb;
    j["smartSupported"] = id.smartSupported;
    j["smartEnabled"] = id.smartEnabled;
    j["smartErrorLog"] = id.smartErrorLog;
    j["smartSelfTest"] = id.smartSelfTest;
    j["hpaSupported"] = id.hpaSupported;
    j["dlmSupported"] = id.dlmSupported;
    j["apmSupported"] = id.apmSupported;
    j["apmValue"] = id.apmValue;
    j["aamSupported"] = id.aamSupported;
    j["aamValue"] = id.aamValue;
    j["writeCacheEnabled"] = id.writeCacheEnabled;
    j["lookAheadEnabled"] = id.lookAheadEnabled;
    j["securitySupported"] = id.securitySupported;
    j["securityEnabled"] = id.securityEnabled;
    j["securityLocked"] = id.securityLocked;
    j["securityFrozen"] = id.securityFrozen;
    j["securityExpired"] = id.securityExpired;
    j["securityLevelMax"] = id.securityLevelMax;
    j["eraseMinutes"] = id.eraseMinutes;
    j["driveFamily"] = id.driveFamily;
    j["blockTimeBase"] = id.blockTimeBase;
    j["transferModeProbe"] = ProbeText(id.transferModeProbe);
    j["powerModeProbe"] = PowerText(id.powerModeProbe);
    return j;
}

// Writes bytes in memory order, high half first: 0A 01 becomes "0a01". A multi-byte number stored
// low byte first therefore appears reversed.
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
        // A file can be long enough and still be refused for its size. The reader's own reason is
        // then used, less its leading "Error! ", which is 7 characters long, because this message
        // brings its own opening.
        if (a.id.sizeInvalid)
            why = p.error.rfind("Error! ", 0) == 0 ? p.error.substr(7) : p.error;
        if (!p.ok) p.error = "cannot load the passport file " + o.file + ": " + why;
    } else if (!api && !a.ctx.pioMode) {
        // Only the text is set here; the failure itself rests on a new PassportReading having ok
        // false.
        p.error = NoPortAccess(a);
    } else {
        p = ReadDrivePassport(a);
    }
    const bool ok = p.ok;

    if (o.json) {
        Json j;
        j["ok"] = ok;
        if (!ok) j["error"] = p.error;
        j["log"] = JsonLog(a);
        // Written on failure as well, with whatever a.id holds, so the "ok" field has to be read
        // first.
        j["identity"] = IdentityJson(a.id);
        Json rows = Json::array();
        for (const PassportRow& r : p.rows) rows.push_back(Json::array({r.label, r.value, r.note}));
        j["rows"] = std::move(rows);
        out << JsonLine(j);
    } else if (ok) {
        // The passport list as "Copy ALL" puts it on the clipboard.
        out << PassportCopyText(p.rows);
    }
    // Flushed before the error is written, so that the two streams appear in order when they share
    // a terminal.
    out.flush();
    if (!ok) {
        err << "tessaron-cli: " << p.error << "\n";
        return 1;
    }
    return 0;
}

// JSON carries exact counts beside the shown texts, while the table has the shown texts alone. An
// empty list is still a success: an empty array, or just the heading.
void PrintDevices(const std::vector<ApiDevice>& devices, bool json, std::ostream& out) {
    if (json) {
        Json list = Json::array();
        for (const ApiDevice& d : devices) {
            std::string kind = ApiDeviceKindName(KindOf(d));
            // JSON uses the kind in lower case; the table further down prints it unchanged.
            std::transform(kind.begin(), kind.end(), kind.begin(), ::tolower);
            Json x;
            x["drive"] = d.drive;
            // "name": the kernel's name, as --api also takes it.
            x["name"] = d.name;
            x["kind"] = kind;
            // Calculated in 64 bits: 4194304 sectors of 512 bytes already make 2147483648, one
            // more than a signed 32-bit integer holds.
            x["bytes"] = d.sectors * int64_t(d.sectorBytes);
            x["sectors"] = d.sectors;
            x["sectorBytes"] = d.sectorBytes;
            x["sizeText"] = ApiDeviceSizeText(d);
            x["note"] = ApiDeviceNote(d);
            list.push_back(std::move(x));
        }
        Json j;
        j["ok"] = true;
        j["devices"] = std::move(list);
        out << JsonLine(j);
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
    // Two separate outcomes: ok is about reading the data, accepted about the test command. The
    // exit status is 0 when both hold.
    bool ok = true, accepted = true;
    SmartData d;
    // Remains 0xFF when the status was not asked for, as with a file.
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
        // The test command goes out before the read, so the data printed below shows the drive as
        // it is after the command.
        if (!o.test.empty()) {
            if (o.test == "abort") {
                accepted = AbortSmartTest(a);
            } else {
                // Used without a null check, so the option parser must let through only names that
                // this lookup knows.
                const CliSmartTest* pick = FindCliSmartTest(o.test);
                const SmartTestChoice& choice = SmartTestChoiceAt(pick->choice);
                // The vendor-specific entry has no fixed code in the choice list, so its code
                // comes from the CLI's own table; the log name comes from the choice in both
                // cases.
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
    // Test lines are decoded from the data block, so without a successful read the list stays
    // empty instead of showing an unfilled block.
    const std::vector<SmartTestLine> tests =
        haveData ? SmartTestLines(d.data) : std::vector<SmartTestLine>{};

    if (o.json) {
        Json j;
        j["ok"] = ok && accepted;
        if (!error.empty()) j["error"] = error;
        if (!o.test.empty()) {
            j["test"] = o.test;
            j["accepted"] = accepted;
        }
        j["status"] = SmartStatusName(status);
        j["statusCode"] = int(status);
        // A negative result means no temperature and gives null. Otherwise the low byte is taken
        // as signed, so 31 stays 31 and 246 becomes -10.
        j["temperature"] = t >= 0 ? Json(int(int8_t(t))) : Json(nullptr);
        j["log"] = JsonLog(a);
        Json attributes = Json::array();
        for (const SmartAttribute& s : d.attributes) {
            const SmartAttributeEntry& e = s.entry;
            Json x;
            x["id"] = int(e.id);
            x["name"] = s.name;
            x["flags"] = e.flagWord();
            x["preFailure"] = e.preFailure();
            x["current"] = int(e.current);
            x["worst"] = int(e.worst);
            x["threshold"] = int(s.threshold);
            // The untouched bytes go beside the text form, so a script can do its own decoding.
            x["raw"] = HexBytes(e.raw, sizeof e.raw);
            x["rawShown"] = s.rawText;
            x["health"] = s.health;
            attributes.push_back(std::move(x));
        }
        j["attributes"] = std::move(attributes);
        Json testLines = Json::array();
        for (const SmartTestLine& l : tests) {
            Json x;
            x["text"] = l.text;
            x["value"] = l.value;
            testLines.push_back(std::move(x));
        }
        j["tests"] = std::move(testLines);
        if (haveData) {
            j["offlineStatus"] = int(d.data.offlineStatus);
            j["selfTestStatus"] = int(d.data.selfTestStatus);
            j["meter"] = SmtMeterPosition(d.data.selfTestStatus);
            j["data"] = HexBytes(&d.data, sizeof d.data);
            j["thresholds"] = HexBytes(&d.thresholds, sizeof d.thresholds);
        } else {
            // The same keys are present with null values, so a reader finds one set of fields
            // whether or not the read worked.
            for (const char* key : {"offlineStatus", "selfTestStatus", "meter", "data", "thresholds"}) j[key] = nullptr;
        }
        out << JsonLine(j);
    } else {
        // The attribute table is left out after a test command, where the test lines and the
        // status are what was asked for.
        if (o.test.empty() && ok && haveData) out << SmartCopyText(d.attributes) << "\n";
        for (const auto& l : tests) out << PadRight(68, l.text) << "  " << l.value << "\n";
        out << "SMART status: " << SmartStatusName(status) << "\n";
    }
    // A refused test fails the run even if the read worked. An accepted test followed by a failed
    // read still returns 0, because ok was left true above.
    if (!ok || !accepted) {
        err << "tessaron-cli: " << error << "\n";
        return 1;
    }
    return 0;
}

}  // namespace tsn::cli
