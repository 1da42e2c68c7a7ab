#include "cli/Cli.h"

#include <algorithm>
#include <string>

#include "app/Platform.h"
#include "cli/Commands.h"
#include "cli/Console.h"
#include "cli/Options.h"
#include "cli/Runtime.h"
#include "lab/Lab.h"
#include "lab/LabState.h"
#include "platform/RegularFile.h"
#include "shell/App.h"
#include "shell/Dialogs.h"

#ifndef TESSARON_VERSION
#define TESSARON_VERSION "unknown"
#endif

namespace tsn {

namespace {

using namespace cli;

// The command on the platform it builds; RunCli keeps the platform and the
// lab state for the save that follows.
int RunCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               const CliTerminal& term, Platform& platform, lab::LabStateFile& state) {
    Options o;
    std::string error;
    Console con(out, err);
    con.term = term;
    // Known before the arguments are understood, so that a usage error is a
    // JSON object too.
    con.json = std::find(args.begin(), args.end(), "--json") != args.end();
    if (!ParseArgs(args, o, error)) {
        con.command = o.command;
        return con.usage(error);
    }
    con.command = o.command;
    con.json = o.json;  // an option's value that reads "--json" is no --json
    o.commandLine = "tessaron-cli";
    for (const std::string& w : args) o.commandLine += " " + w;
    con.quiet = o.quiet;
    if (o.version) {
        con.write(out, std::string("tessaron-cli ") + TESSARON_VERSION + "\n");
        return 0;
    }
    if (o.help) {
        con.write(out, HelpFor(o.command));
        return 0;
    }
    if (!o.file.empty()) {
        // Refused before anything starts: a missing file, a FIFO or a device.
        std::string bytes;
        const std::string why = ReadRegularFile(o.file, 0, bytes);
        if (!why.empty())
            return con.fail(1,
                            std::string(o.command == "smart" ? "cannot load the SMART file "
                                                             : "cannot load the passport file ") +
                                o.file + ": " + why);
    }

    if (!o.lab && (o.pio || o.apiGiven)) {
        platform = MakeLinuxPlatform();
    } else if (!MakeLabPlatform(platform, o.profile, error)) {
        return con.fail(2, error);
    }
    if (!o.labState.empty()) {
        if (const std::string why = state.open(*platform.lab, o.labState); !why.empty())
            return con.fail(2, why);
    }

    const CliCommand& command = *FindCommand(o.command);
    CliContext c{o, con, term, platform};
    if (command.stage == CliStage::platform) return command.run(c);
    if (command.runSeveral && o.apis.size() > 1) return command.runSeveral(c);

    App a;
    ScriptedDialogs dialogs;
    if (const int status = SetUpApp(a, dialogs, platform, o, con, [&](const LogItem& item) { con.log(item); });
        status >= 0)
        return status;
    c.app = &a;
    c.dialogs = &dialogs;
    c.api = o.apiGiven || o.command == "devices";
    if (command.stage == CliStage::program) return command.run(c);

    if (const int status = SelectApi(a, o, o.api, con, c.devices); status >= 0) return status;
    return command.run(c);
}

}  // namespace

int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
           const CliTerminal& term) {
    Platform platform;
    lab::LabStateFile state;
    const int status = RunCommand(args, out, err, term, platform, state);
    // After every command that ran, a failed or stopped one too.
    if (!state.isOpen()) return status;
    const std::string why = state.save(*platform.lab);
    if (why.empty()) return status;
    err << "tessaron-cli: " << why << "\n" << std::flush;
    return status == 0 ? 1 : status;
}

}  // namespace tsn
