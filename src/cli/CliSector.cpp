/*
 * Runs three commands that read or write one sector, list the partitions and switch the MBR
 * signature, by filling the window's form and calling the handlers behind it. Each command gives
 * up early when neither the API nor PIO mode is in use. A StepAlerts object is created before the
 * handler runs, so that a failure can be explained with what the handler reported. The outcome
 * goes out as one JSON line or as plain text, and a drive operation that fails ends in exit code
 * 1.
 */
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "cli/Commands.h"
#include "cli/Console.h"
#include "cli/Options.h"
#include "cli/Runtime.h"
#include "forms/PassportForm.h"
#include "platform/RegularFile.h"
#include "service/Partitions.h"
#include "service/SectorEditor.h"
#include "shell/App.h"
#include "shell/Format.h"
#include "shell/IniFile.h"
#include "shell/OemCodePage.h"
#include "shell/Shell.h"

namespace tsn::cli {

namespace {

// The sector as a hex dump: offset, 16 bytes, and their characters.
std::string SectorDump(const std::array<uint8_t, 512>& bytes) {
    // Offsets are decimal and count bytes: the rows are labelled 000, 016 and so on up to 496.
    std::string text;
    char line[96];
    for (size_t row = 0; row < bytes.size(); row += 16) {
        int n = std::snprintf(line, sizeof line, "%03zu:", row);
        // Each call appends at n, so the row grows to 4 + 16 * 3 = 52 characters, well inside the
        // 96 of the buffer.
        for (size_t i = 0; i < 16; ++i) n += std::snprintf(line + n, sizeof line - size_t(n), " %02X", bytes[row + i]);
        text += line;
        // The characters are appended to the string and not to the fixed buffer, since one byte
        // can become several in UTF-8.
        text += "  " + OemDisplayUtf8(std::span<const uint8_t>(bytes.data() + row, 16));
        text += "\n";
    }
    return text;
}

// Gives two lower-case digits per byte, high half first and without separators: 5A becomes "5a",
// and a whole sector gives 1024 characters.
std::string HexBytes(const std::array<uint8_t, 512>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string s;
    s.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        s += kDigits[b >> 4];
        s += kDigits[b & 15];
    }
    return s;
}

}  // namespace

// "sector": one sector read or written through the editor's handlers.
int RunSector(App& a, const Options& o, bool api, ScriptedDialogs& dialogs, Console& con) {
    if (!api && !a.ctx.pioMode)
        return con.fail(1, NoPortAccess(a), &a);
    // The words are indexed without a test here, so the argument check must already have supplied
    // both the action and the LBA.
    const bool write = o.words[0] == "write";
    std::string bytes;
    if (write) {
        bool whole = false;
        // The limit is one byte above a sector, so a file that is too long can be told from one of
        // exactly 512 bytes. The flag tells whether the size read is the file's full size and may
        // be quoted in the message.
        const std::string why = ReadRegularFile(o.inFile, 513, bytes, &whole);
        if (!why.empty()) return con.fail(1, "cannot read " + o.inFile + ": " + why, &a);
        if (bytes.size() != 512)
            return con.usage(o.inFile + " holds " + (whole ? std::to_string(bytes.size()) : "more than 512") +
                             " bytes; a sector is exactly 512");
    }
    // This has to come before the LBA is worked out, because the drive's sector count and sectors
    // per MiB are used from here on.
    if (const PassportReading p = ReadDrivePassport(a); !p.ok) return con.fail(1, p.error, &a);
    // The sector named exactly: one beyond the drive is not cut to its last.
    LbaArg v;
    ParseLbaArg("LBA", o.words[1], v);
    // Counting starts at 0, so a drive of 1000 sectors ends at LBA 999: 999 passes the test below
    // and 1000 is refused.
    const int64_t lastLba = int64_t(a.id.lbaCount) - 1;
    const int64_t wanted = ResolveLba(v, false, int64_t(a.id.lbaCount), a.ctx.sectorsPerMiB);
    // A value with a unit must fall on a sector boundary. Percentages are exempt, and a plain
    // number already counts sectors.
    if (v.unit && v.unit != '%' && !WholeSectors(v, a.ctx.sectorsPerMiB))
        return con.fail(2, "sector " + o.words[0] + " " + o.words[1] + " lies inside a sector: the drive has " +
                               SectorBytesText(a.ctx.sectorsPerMiB), &a, true);
    if (wanted > lastLba)
        return con.fail(2,
                        "sector " + o.words[0] + " " + o.words[1] +
                            (v.unit ? " (LBA " + std::to_string(wanted) + ")" : "") +
                            " is beyond the drive: its last LBA is " + std::to_string(lastLba),
                        &a, true);
    // The handlers take the LBA from this text field, so it must be filled before any of them is
    // called. The editor's own reading of it is then compared with the wanted number, and a
    // difference ends the command before a sector is read or written.
    a.fm.HexeditIn.text = std::to_string(wanted);
    std::string why;
    const std::optional<int64_t> lba = HexEditorLba(a, &why);
    if (!lba || *lba != wanted) return con.fail(1, "LBA " + std::to_string(wanted) + ": " + why, &a);
    // Checked before the drive is read: the sector would go nowhere.
    if (!write && !o.outFile.empty())
        if (const std::string bad = ReplaceableFileProblem(o.outFile); !bad.empty())
            return con.fail(1, "cannot write " + o.outFile + ": " + bad, &a);
    StepAlerts alerts(a);
    bool ok = false;
    if (write) {
        // The answer must be in place before the save handler runs, as the handler may ask the
        // system-disk question.
        dialogs.systemDiskAnswer = o.eraseSystemDisk;
        // The save handler takes its data from this buffer. The copy relies on the size test
        // above, which lets only 512 bytes through.
        std::memcpy(a.fm.HexE.data(), bytes.data(), 512);
        ok = HexESaveBtnClick(a);
        // A refusal over the system disk gets its own message naming the option to add; other
        // failures fall through to the alert text.
        if (!ok && dialogs.systemDiskAsked && !o.eraseSystemDisk)
            return con.fail(1, "the drive holds the running system; add --erase-system-disk to write to it", &a);
    } else {
        ok = HexeditInChange(a);
    }
    const std::string error =
        ok ? "" : alerts.reason(write ? "the sector did not read back as written" : "the sector could not be read");
    // The file is written only after a good read, so a failed read leaves an existing file as it
    // was.
    if (ok && !write && !o.outFile.empty()) {
        const std::string failed = WriteFileAtomically(
            o.outFile, std::string_view(reinterpret_cast<const char*>(a.fm.HexE.data()), a.fm.HexE.size()));
        if (!failed.empty()) return con.fail(1, "cannot write " + o.outFile + ": " + failed, &a);
    }
    if (o.json) {
        Json j;
        j["ok"] = ok;
        j["lba"] = *lba;
        // The bytes are included only after a successful read, when the buffer holds the sector
        // asked for.
        if (!write && ok) j["hex"] = HexBytes(a.fm.HexE);
        if (write) j["written"] = ok;
        if (!ok) j["error"] = error;
        j["log"] = JsonLog(a);
        con.write(con.out, JsonLine(j));
        return ok ? 0 : 1;
    }
    if (!ok) return con.fail(1, "sector " + std::to_string(*lba) + ": " + error, &a);
    // A read into a file prints nothing here, as the file itself is the result.
    if (write)
        con.write(con.out, "Sector " + std::to_string(*lba) + " written and read back the same\n");
    else if (o.outFile.empty())
        con.write(con.out, "Sector " + std::to_string(*lba) + "\n" + SectorDump(a.fm.HexE));
    return 0;
}

// "partitions": "View part data", printed as "Copy to clipboard" puts it.
int RunPartitions(App& a, const Options& o, bool api, Console& con) {
    auto& f = a.fm;
    if (!api && !a.ctx.pioMode)
        return con.fail(1, NoPortAccess(a), &a);
    // The analysis receives only the App, so the options reach it through these two checkboxes.
    f.PartAnalPassChk.checked = !o.noPassport;
    f.PartGetNameChk.checked = o.labels;
    StepAlerts alerts(a);
    const PartitionAnalysis s = AnalyzePartitions(a);
    // A single alert is enough to fail the command, and so is finding no partition at all, even if
    // every read worked.
    const bool ok = s.found > 0 && s.alerts == 0 && !s.readError;
    const std::string error = ok ? std::string() : alerts.reason("the partition table could not be read");
    if (o.json) {
        Json j;
        j["ok"] = ok;
        if (!ok) j["error"] = error;
        // Scheme and signature are decided apart: a sector that was read but lists no partitions
        // gives a null scheme and still shows its signature.
        j["scheme"] = s.gptUsed ? Json("gpt") : s.found > 0 ? Json("mbr") : Json(nullptr);
        j["signature"] = s.mbrRead ? Json(Hex4Text(s.signature)) : Json(nullptr);
        if (s.gptUsed) {
            Json gpt;
            gpt["copy"] = s.gptCopy;
            gpt["diskGuid"] = s.diskGuid;
            j["gpt"] = std::move(gpt);
        } else {
            j["gpt"] = nullptr;
        }
        Json partitions = Json::array();
        const auto& rows = f.PartList.rows;
        // Records and list rows are matched by index, record i belonging to row i, and the loop
        // ends with the shorter of the two.
        for (size_t i = 0; i < s.records.size() && i < rows.size(); ++i) {
            const PartitionRecord& r = s.records[i];
            const auto& c = rows[i].cells;
            Json x;
            x["n"] = c[kPartNCol];
            x["boot"] = c[kPartBootCol];
            x["system"] = c[kPartSystemCol];
            // The numeric type exists only for MBR entries. GPT entries carry a GUID instead, and
            // free space has no type number.
            x["type"] = r.gpt || r.freeSpace ? Json(nullptr) : Json(r.type);
            x["typeGuid"] = r.gpt ? Json(r.typeGuid) : Json(nullptr);
            x["start"] = r.start;
            x["end"] = r.end;
            x["sectors"] = r.sectors;
            x["size"] = c[kPartSizeCol];
            // The list shows " -" where there is no name, which becomes null in JSON.
            x["name"] = c[kPartNameCol] == " -" ? Json(nullptr) : Json(c[kPartNameCol]);
            x["free"] = r.freeSpace;
            partitions.push_back(std::move(x));
        }
        j["partitions"] = std::move(partitions);
        j["log"] = JsonLog(a);
        con.write(con.out, JsonLine(j));
    } else if (!f.PartList.rows.empty()) {
        con.write(con.out, PartListCopyText(f.PartList));
    }
    // Whatever rows were found have been printed by now, so a partial result still reaches
    // standard output while the error goes to the error stream.
    if (!ok) {
        con.write(con.err, "tessaron-cli: " + error + "\n");
        return 1;
    }
    return 0;
}

// "mbr on|off": "MBR ON" or "MBR OFF".
int RunMbr(App& a, ScriptedDialogs& dialogs, const Options& o, bool api, Console& con) {
    if (!api && !a.ctx.pioMode)
        return con.fail(1, NoPortAccess(a), &a);
    const bool on = o.words[0] == "on";
    // Only --erase-system-disk answers the system-disk question.
    dialogs.systemDiskAnswer = o.eraseSystemDisk;
    StepAlerts alerts(a);
    const MbrSwitchResult r = on ? RzBitBtn30Click(a) : RzBitBtn12Click(a);
    std::string error;
    // A refused question is tested before the general failure, so the message can quote the
    // question and name the option that answers it.
    if (r.cancelled)
        error = "mbr " + o.words[0] + " refused: " + DeviceName(a, a.ctx.apiDrive, a.ctx.apiLetter) +
                " is a system disk and \"" + dialogs.lastMessage +
                "\" was not answered Yes (add --erase-system-disk)";
    else if (!r.ok)
        error = alerts.reason("the MBR signature was not switched");
    // The word is stored low byte first, so AA55h is the byte pair 55h AAh on the disk.
    const uint16_t target = on ? 0xAA55 : 0x0000;
    if (o.json) {
        Json j;
        j["ok"] = r.ok;
        j["command"] = o.words[0];
        if (!r.ok) j["error"] = error;
        // The old value is reported only if the switch succeeded, something was written or the
        // question was refused; other failures give null.
        j["before"] = r.ok || r.written || r.cancelled ? Json(Hex4Text(r.before)) : Json(nullptr);
        j["after"] = r.ok ? Json(Hex4Text(target)) : Json(nullptr);
        j["written"] = r.written;
        j["log"] = JsonLog(a);
        con.write(con.out, JsonLine(j));
    } else if (r.ok) {
        // Success without a write means the signature already had the target value, hence
        // "unchanged".
        con.write(con.out, "MBR signature " + Hex4Text(target) + "h" +
                               (r.written ? " (was " + Hex4Text(r.before) + "h)" : " (unchanged)") + "\n");
    }
    if (!r.ok) {
        con.write(con.err, "tessaron-cli: " + error + "\n");
        return 1;
    }
    return 0;
}

}  // namespace tsn::cli
