#pragma once
#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace tsn {

// What the CLI may assume of its standard error.
struct CliTerminal {
    // A terminal that takes "\r" and erase-line: a scan shows a progress line.
    bool progress = false;
    int columns = 80;
    // Where --password-stdin reads; nullptr: the process's standard input.
    std::istream* input = nullptr;
};

// The headless front end. Returns the process exit status.
int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
           const CliTerminal& term = {});

}  // namespace tsn
