/*
 * Holds the table that describes each command: its words, options, help, argument check and the
 * function that runs it. Lookup, the list of names and the general help are all drawn from that
 * table, so an entry added there appears in all of them. Each run lambda picks out of the
 * CliContext just what its command needs, which keeps the Run functions free of the table's types.
 * Table and global options are built on first use and stay unchanged afterwards.
 */
#include "cli/Commands.h"

#include <algorithm>
#include <span>

#include "cli/Console.h"
#include "cli/HelpText.h"
#include "cli/Options.h"
#include "lab/Lab.h"
#include "shell/Dialogs.h"
#include "shell/Format.h"

namespace tsn::cli {

namespace {

// For lists of structures: the callable picks the name out of each entry. Accepted values thus
// come from the same tables the commands work with, and need no second list here.
template <class List, class Name>
std::vector<std::string> Names(const List& list, Name name) {
    std::vector<std::string> v;
    for (const auto& x : list) v.push_back(name(x));
    return v;
}

// For plain arrays of C strings, which convert to the span; the missing second argument selects
// this overload.
std::vector<std::string> Names(std::span<const char* const> list) {
    return std::vector<std::string>(list.begin(), list.end());
}

// "abort" has no entry in kCliSmartTests, so it is added by hand to be among the values listed for
// --test.
std::vector<std::string> SmartTestNames() {
    std::vector<std::string> v = Names(kCliSmartTests, [](const CliSmartTest& t) { return t.name; });
    v.push_back("abort");
    return v;
}

// Options that more than one command takes.
CliOption Start() { return {"--start", "LBA"}; }
CliOption End() { return {"--end", "LBA"}; }
// The third field lists the values the option may take. Options without such a list leave their
// value to the command's own check.
CliOption Timer() { return {"--timer", "T", Names(kTimers)}; }
// An empty second field marks a flag, one that takes no value.
CliOption Yes() { return {"--yes", ""}; }
CliOption EraseSystemDisk() { return {"--erase-system-disk", ""}; }
CliOption File() { return {"--file", "FILE"}; }

// The order of the entries is the order in which help and the name list show them. Fields left out
// keep their defaults; leaving out words, for instance, makes TakesWords false.
std::vector<CliCommand> MakeCommands() {
    std::vector<CliCommand> t;
    t.push_back({
        .name = "passport",
        .summary = "read and decode the drive's IDENTIFY data",
        .help = kPassportHelp,
        .options = {File()},
        .run = [](CliContext& c) { return RunPassport(*c.app, c.o, c.api, c.con.out, c.con.err); },
    });
    // Uses only the device list and not the App, and returns 0 even when the list is empty.
    t.push_back({
        .name = "devices",
        .summary = "list the drives that --api can name",
        .help = kDevicesHelp,
        .run =
            [](CliContext& c) {
                PrintDevices(c.devices, c.o.json, c.con.out);
                return 0;
            },
    });
    t.push_back({
        .name = "smart",
        .summary = "read SMART attributes and status, or start a self-test",
        .help = kSmartHelp,
        .options = {File(), {"--test", "NAME", SmartTestNames()}},
        .run = [](CliContext& c) { return RunSmart(*c.app, c.o, c.api, c.con.out, c.con.err); },
    });
    // The only entry with a runSeveral function. That one receives the platform in place of a
    // single App and its dialogs, since it runs scans in parallel.
    t.push_back({
        .name = "scan",
        .summary = "scan the surface block by block, timing every block",
        .help = kScanHelp,
        .options =
            {
                Start(),
                End(),
                {"--block", "N"},
                {"--mode", "M", Names(kScanModes)},
                Yes(),
                EraseSystemDisk(),
                {"--action", "A", Names(kDefectActions)},
                {"--defectoscope", ""},
                {"--ddd", ""},
                {"--lba-stamp", ""},
                {"--long-write", ""},
                {"--order", "O", Names(kScanOrders)},
                {"--random-time", "H:MM"},
                {"--timeout", "MS|never"},
                Timer(),
                {"--end-action", "A", Names(kEndActions, [](const CliEndAction& e) { return e.name; })},
                {"--loops", "N"},
                {"--map", "FILE"},
                {"--resume", ""},
                {"--force", ""},
                {"--narrow-failed", ""},
                {"--slow-ms", "MS"},
            },
        .check = ParseScanArgs,
        .run = [](CliContext& c) { return RunScan(*c.app, *c.dialogs, c.o, c.api, c.con); },
        .runSeveral = [](CliContext& c) { return RunParallelScans(c.platform, c.o, c.con); },
    });
    // The actions come from kCliControls, so a control added there is listed here without a
    // change.
    t.push_back({
        .name = "control",
        .words = "WHAT",
        .actions = Names(kCliControls, [](const CliControl& k) { return k.name; }),
        .summary = "sleep, recalibrate, reset, switch the write cache or the\n"
                   "look-ahead on or off, or measure the spindle speed",
        .help = kControlHelp,
        .check = ParseControlArgs,
        .run = [](CliContext& c) { return RunControl(*c.app, c.o, c.api, c.con); },
    });
    // Yes() serves two ends in RunSeek: it answers the questions the handlers ask, and it is
    // required before the bader method starts.
    t.push_back({
        .name = "seek",
        .summary = "time random accesses in a range (seek, verify or read),\n"
                   "or make sectors unreadable on purpose (bader)",
        .help = kSeekHelp,
        .options =
            {
                Start(),
                End(),
                {"--method", "M", Names(kSeekMethods)},
                {"--limit", "MS"},
                {"--count", "N"},
                {"--time", "H:MM"},
                {"--no-thermo", ""},
                Timer(),
                Yes(),
            },
        .check = ParseSeekArgs,
        .run = [](CliContext& c) { return RunSeek(*c.app, *c.dialogs, c.o, c.api, c.con); },
    });
    // Only --set carries a value; --min and --off are flags, and how the three combine is left to
    // the check function.
    t.push_back({
        .name = "aam",
        .summary = "read or set the drive's acoustic management level",
        .help = kAamHelp,
        .options = {{"--set", "N"}, {"--min", ""}, {"--off", ""}},
        .check = ParseAamArgs,
        .run = [](CliContext& c) { return RunAam(*c.app, c.o, c.api, c.con); },
    });
    t.push_back({
        .name = "hpa",
        .summary = "read the native size, or hide sectors above a new size",
        .help = kHpaHelp,
        .options = {{"--native", ""}, {"--set", "SIZE"}, {"--volatile", ""}, Yes()},
        .check = ParseHpaArgs,
        .run = [](CliContext& c) { return RunHpa(*c.app, c.o, c.api, c.con); },
    });
    // The only run function that also receives c.term. The placeholder "high|max" is written out
    // by hand, so it has to be kept in step with kSecurityLevels.
    t.push_back({
        .name = "security",
        .words = "WHAT",
        .actions = Names(kSecurityActions),
        .summary = "the drive's ATA password: status, lock, unlock,\n"
                   "disable or erase",
        .help = kSecurityHelp,
        .options =
            {
                {"--password-file", "FILE"},
                {"--password-stdin", ""},
                {"--master", ""},
                {"--level", "high|max", Names(kSecurityLevels)},
                Yes(),
                EraseSystemDisk(),
            },
        .check = ParseSecurityArgs,
        .run = [](CliContext& c) { return RunSecurity(*c.app, *c.dialogs, c.o, c.api, c.con, c.term); },
    });
    // Marked for the platform stage because it works on the virtual drive itself: run uses
    // c.platform.lab and leaves c.app alone.
    t.push_back({
        .name = "lab",
        .words = "power-cycle",
        .actions = {"power-cycle"},
        .summary = "switch the virtual drive off and on (with --lab-state)",
        .help = kLabHelp,
        .stage = CliStage::platform,
        .check = ParseLabArgs,
        .run = [](CliContext& c) { return RunLab(*c.platform.lab, c.o, c.con); },
    });
    // The registers belong to a port channel, so --api is refused by the table and RunRegs needs
    // no api argument.
    t.push_back({
        .name = "regs",
        .summary = "read the channel's seven task-file registers once (not\n"
                   "with --api)",
        .help = kRegsHelp,
        .refuses = {"--api"},
        .run = [](CliContext& c) { return RunRegs(*c.app, c.o, c.con); },
    });
    t.push_back({
        .name = "pci",
        .summary = "list the ATA/SATA/RAID controllers on the PCI bus with\n"
                   "the ports of their channels",
        .help = kPciHelp,
        .options = {{"--all", ""}, {"--multifunction", ""}},
        // The bus scan names no drive.
        .stage = CliStage::program,
        .run =
            [](CliContext& c) {
                const Options& o = c.o;
                // The virtual drive's platform is passed with --lab, or when neither --pio nor
                // --api was given. With --pio alone the pointer is null, and --lab wins if both
                // are present.
                return RunPci(*c.app, o, o.lab || (!o.pio && !o.apiGiven) ? c.platform.lab.get() : nullptr,
                              c.con);
            },
    });
    // The adapter is switched through ports, so --api is refused here as well.
    t.push_back({
        .name = "power",
        .words = "on|off|status",
        .actions = {"on", "off", "status"},
        .summary = "switch the drive's external power adapter (ports only)",
        .help = kPowerHelp,
        .refuses = {"--api"},
        .check = ParsePowerArgs,
        .run = [](CliContext& c) { return RunPower(*c.app, c.o, c.con); },
    });
    // One entry covers both directions: RunSector looks at --out only when reading and at --in
    // only when writing.
    t.push_back({
        .name = "sector",
        .words = "read|write",
        .actions = {"read", "write"},
        .summary = "read one sector as a hex dump or into a file, or write\n"
                   "one from a file of 512 bytes",
        .help = kSectorHelp,
        .options = {{"--out", "FILE"}, {"--hex", ""}, {"--in", "FILE"}, Yes(), EraseSystemDisk()},
        .check = ParseSectorArgs,
        .run = [](CliContext& c) { return RunSector(*c.app, c.o, c.api, *c.dialogs, c.con); },
    });
    // Neither option changes what is printed directly; RunPartitions turns them into the two
    // checkboxes that steer the analysis.
    t.push_back({
        .name = "partitions",
        .summary = "list the partitions of the MBR and its extended boot\n"
                   "records, or of the GUID partition table",
        .help = kPartitionsHelp,
        .options = {{"--labels", ""}, {"--no-passport", ""}},
        .run = [](CliContext& c) { return RunPartitions(*c.app, c.o, c.api, c.con); },
    });
    // --erase-system-disk is the option that answers the system-disk question in RunMbr; --yes has
    // no part in that answer.
    t.push_back({
        .name = "mbr",
        .words = "on|off",
        .actions = {"on", "off"},
        .summary = "switch the MBR's boot signature on (55h AAh) or off",
        .help = kMbrHelp,
        .options = {Yes(), EraseSystemDisk()},
        .check = ParseMbrArgs,
        .run = [](CliContext& c) { return RunMbr(*c.app, *c.dialogs, c.o, c.api, c.con); },
    });
    // Works on two map files and no drive, so the options that choose one are refused and run uses
    // no App. There is no action list, as the words are file names.
    t.push_back({
        .name = "compare",
        .words = "OLD NEW",
        .summary = "compare two scan maps of a drive: blocks that became\n"
                   "bad, slower or recovered",
        .help = kCompareHelp,
        .refuses = {"--lab", "--profile", "--lab-state", "--api", "--pio"},
        .stage = CliStage::platform,
        .run = [](CliContext& c) { return RunCompare(c.o, c.con); },
    });
    return t;
}

}  // namespace

// The static local is built once, on the first call, and lives until the program ends. References
// and pointers into the table therefore stay valid.
const std::vector<CliCommand>& Commands() {
    static const std::vector<CliCommand> table = MakeCommands();
    return table;
}

// These options belong to no single command. The fourth field is the short form, and the empty
// braces before it stand for a value list that is not restricted.
const std::vector<CliOption>& GlobalOptions() {
    static const std::vector<CliOption> options = {
        // Which drive.
        {"--lab", ""},
        {"--profile", "FILE"},
        {"--lab-state", "FILE"},
        {"--api", "N|NAME"},
        {"--pio", ""},
        {"--base", "HEX"},
        {"--alt", "HEX"},
        {"--primary", ""},
        {"--slave", ""},
        {"--lba48", ""},
        // General.
        {"--json", ""},
        {"--quiet", "", {}, "-q"},
        {"--trace", ""},
        {"--dir", "DIR"},
        {"--no-settings", ""},
        {"--help", "", {}, "-h"},
        {"--version", ""},
    };
    return options;
}

// Returns a pointer into the static table, which the caller must not free, or null for an unknown
// name. Names must match exactly, including case.
const CliCommand* FindCommand(std::string_view name) {
    for (const CliCommand& c : Commands())
        if (c.name == name) return &c;
    return nullptr;
}

bool IsCommand(const std::string& word) { return FindCommand(word) != nullptr; }

// False for an unknown command as well as for one without words, so a caller that needs the
// difference must ask IsCommand.
bool TakesWords(const std::string& command) {
    const CliCommand* c = FindCommand(command);
    return c && !c->words.empty();
}

// Joins the names with commas and puts " or " before the last: a, b and c give "a, b or c". The
// first name is tested first, so a single entry gets no separator.
std::string CommandNamesText() {
    const auto& t = Commands();
    std::string s;
    for (size_t i = 0; i < t.size(); ++i)
        s += (i == 0 ? "" : i + 1 == t.size() ? " or " : ", ") + t[i].name;
    return s;
}

// Table summaries contain line breaks for the help layout; here each becomes a space for use in
// running text.
std::string OneLine(std::string_view summary) {
    std::string s(summary);
    std::replace(s.begin(), s.end(), '\n', ' ');
    return s;
}

// A known command gives its own help text. Anything else, an empty name included, gives the
// general help with the list of commands.
std::string HelpFor(const std::string& command) {
    if (const CliCommand* c = FindCommand(command)) return std::string(c->help);
    // The list: the usage in 20 columns, then the summary; its further lines
    // under the first.
    std::string list;
    for (const CliCommand& c : Commands()) {
        const std::string usage = c.words.empty() ? c.name : c.name + " " + c.words;
        std::string_view rest = c.summary;
        list += "  " + PadRight(20, usage);
        // The flag forces one pass even for an empty summary, so the line with the usage still
        // gets its line break.
        for (bool first = true; !rest.empty() || first; first = false) {
            const size_t end = std::min(rest.find('\n'), rest.size());
            // Further lines are indented by 22 spaces, the 2 of the margin plus the 20 of the
            // padded usage, so they line up under the first.
            list += (first ? "" : std::string(22, ' ')) + std::string(rest.substr(0, end)) + "\n";
            // Takes off the line and its break. The last line has no break, so end + 1 would pass
            // the end of the view and is cut to its size: for "ab\ncd" it removes 3 characters,
            // then 2.
            rest.remove_prefix(std::min(end + 1, rest.size()));
        }
    }
    return kHelpHead + list + kHelpTail;
}

}  // namespace tsn::cli
