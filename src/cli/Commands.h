#pragma once
// The commands of tessaron-cli, in one table: what the top-level help lists,
// what each command's help says, the options it takes and the function that
// runs it. A man page and the shell completion can be made from it, so the
// option lists are those the parser takes, no more and no fewer (the tests
// hold the two together).
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/Platform.h"
#include "cli/Cli.h"
#include "forms/Selection.h"

namespace tsn {
struct App;
class ScriptedDialogs;
namespace lab {
class Lab;
}
}  // namespace tsn

namespace tsn::cli {

struct Options;
struct Console;

// One option as the command line takes it.
struct CliOption {
    std::string name = {};  // "--end"
    std::string value = {};  // what it takes, as its help names it ("LBA"); empty: a switch
    // The values it takes when they are a fixed set; empty otherwise.
    std::vector<std::string> choices = {};
    std::string alias = {};  // "-q" for --quiet
};

// What a command runs with. The stage of its row says how much is ready.
struct CliContext {
    const Options& o;
    Console& con;
    const CliTerminal& term;
    Platform& platform;
    App* app = nullptr;                   // from CliStage::program on
    ScriptedDialogs* dialogs = nullptr;   // from CliStage::program on
    bool api = false;                     // the drive is reached through the kernel
    std::vector<ApiDevice> devices = {};  // 'devices': the list
};

// How far the start goes before a command runs.
enum class CliStage {
    platform,  // the lab or the machine is there, no program (lab, compare)
    program,   // the program has started as the window does, no drive picked (pci)
    drive,     // and the drive of --api is picked
};

struct CliCommand {
    std::string name = {};
    // What follows the name in the usage ("WHAT", "on|off|status"); empty
    // when it takes no words.
    std::string words = {};
    // The fixed first words, when there is such a set (control's, power's).
    std::vector<std::string> actions = {};
    // The summary of the top-level help's list. Where the list breaks it
    // into lines it holds '\n'; OneLine() gives it as one line.
    std::string summary = {};
    std::string_view help = {};  // 'tessaron-cli COMMAND --help'
    // The options of this command beyond GlobalOptions().
    std::vector<CliOption> options = {};
    // The global options it refuses (compare names no drive, regs reads the ports).
    std::vector<std::string> refuses = {};
    CliStage stage = CliStage::drive;
    // The command's own checks of its options and words; nullptr: none.
    bool (*check)(const Options&, std::string&) = nullptr;
    int (*run)(CliContext&) = nullptr;
    // The run of several drives at once (several --api); nullptr: one only.
    int (*runSeveral)(CliContext&) = nullptr;
};

// Every command, in the order of the top-level help.
const std::vector<CliCommand>& Commands();
// The options every command takes, but those its row refuses: the drive's
// and the general ones.
const std::vector<CliOption>& GlobalOptions();
const CliCommand* FindCommand(std::string_view name);
bool IsCommand(const std::string& word);
// Whether the command takes words after its name (control WHAT, compare OLD NEW).
bool TakesWords(const std::string& command);
// "passport, devices, ... or compare"
std::string CommandNamesText();
std::string OneLine(std::string_view summary);
// The command's help, or the top-level help for none or an unknown one.
std::string HelpFor(const std::string& command);

// The commands, by the file they live in, each with the arguments it needs;
// the rows call them.
// CliInfo.cpp
int RunPassport(App& a, const Options& o, bool api, std::ostream& out, std::ostream& err);
void PrintDevices(const std::vector<ApiDevice>& devices, bool json, std::ostream& out);
int RunSmart(App& a, const Options& o, bool api, std::ostream& out, std::ostream& err);
// CliScan.cpp
int RunScan(App& a, ScriptedDialogs& dialogs, const Options& o, bool api, Console& con);
int RunParallelScans(Platform& platform, const Options& o, Console& con);
int RunCompare(const Options& o, Console& con);
// CliSeek.cpp
int RunSeek(App& a, ScriptedDialogs& dialogs, const Options& o, bool api, Console& con);
// CliDrive.cpp
int RunControl(App& a, const Options& o, bool api, Console& con);
int RunAam(App& a, const Options& o, bool api, Console& con);
int RunHpa(App& a, const Options& o, bool api, Console& con);
int RunPower(App& a, const Options& o, Console& con);
int RunSecurity(App& a, ScriptedDialogs& dialogs, const Options& o, bool api, Console& con,
                const CliTerminal& term);
// CliSector.cpp
int RunSector(App& a, const Options& o, bool api, ScriptedDialogs& dialogs, Console& con);
int RunPartitions(App& a, const Options& o, bool api, Console& con);
int RunMbr(App& a, ScriptedDialogs& dialogs, const Options& o, bool api, Console& con);
// CliLab.cpp
int RunPci(App& a, const Options& o, lab::Lab* lab, Console& con);
int RunLab(lab::Lab& lab, const Options& o, Console& con);
int RunRegs(App& a, const Options& o, Console& con);

}  // namespace tsn::cli
