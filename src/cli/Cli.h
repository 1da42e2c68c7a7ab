#pragma once
#include <ostream>
#include <string>
#include <vector>

namespace tsn {

// The headless front end. Returns the process exit status.
int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tsn
