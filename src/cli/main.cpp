#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "cli/Cli.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    tsn::CliTerminal term;
    const char* type = std::getenv("TERM");
    term.progress = isatty(STDERR_FILENO) && type && *type && std::strcmp(type, "dumb") != 0;
    winsize ws{};
    if (term.progress && ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
        term.columns = ws.ws_col;
    return tsn::RunCli(args, std::cout, std::cerr, term);
}
