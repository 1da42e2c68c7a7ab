#pragma once
#include <string>
#include <vector>

#include "platform/SystemFacts.h"

namespace tsn {

class LinuxSystemFacts : public SystemFacts {
public:
    std::string osName() override;
    bool apiAvailable() override;
    bool grantPortAccess(uint16_t first, uint16_t count, std::string& reason) override;
    std::string portOwner(uint16_t first, uint16_t count) override;
    std::string exeDir() override;
    // systemctl asks logind, which lets the user of the active seat power
    // off without a password prompt.
    PowerOffResult powerOff(std::string& reason) override;
};

// Helpers shared with tests: parse the text of /proc/ioports and the
// effective capability mask of /proc/self/status.
std::string FindPortOwner(const std::string& ioportsText, uint16_t first, uint16_t count);
bool HasCapability(const std::string& statusText, int capability);
// Runs argv[0] (searched in PATH) with its arguments, without a shell, and
// waits for it. False with a one-line reason when it cannot be started, is
// killed or exits non-zero (with the first line it wrote to stderr).
bool RunProgram(const std::vector<std::string>& argv, std::string& reason);

}  // namespace tsn
