#pragma once
#include <string>

#include "platform/SystemFacts.h"

namespace tsn {

class LinuxSystemFacts : public SystemFacts {
public:
    std::string osName() override;
    bool apiAvailable() override;
    bool grantPortAccess(uint16_t first, uint16_t count, std::string& reason) override;
    std::string portOwner(uint16_t first, uint16_t count) override;
    std::string exeDir() override;
};

// Helpers shared with tests: parse the text of /proc/ioports and the
// effective capability mask of /proc/self/status.
std::string FindPortOwner(const std::string& ioportsText, uint16_t first, uint16_t count);
bool HasCapability(const std::string& statusText, int capability);

}  // namespace tsn
