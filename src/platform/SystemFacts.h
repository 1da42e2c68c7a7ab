#pragma once
#include <cstdint>
#include <string>

namespace tsn {

// What the start-up sequence needs to know about the host.
class SystemFacts {
public:
    virtual ~SystemFacts() = default;
    // Kernel name and release, e.g. "Linux 6.1.0-18-amd64".
    virtual std::string osName() = 0;
    // Whether the block-device pass-through path can be used at all.
    virtual bool apiAvailable() = 0;
    // Ask for port I/O permission on [first, first+count) for this process.
    // On failure `reason` says why in one line.
    virtual bool grantPortAccess(uint16_t first, uint16_t count, std::string& reason) = 0;
    // Name of a kernel driver that claims a port in [first, first+count), or
    // empty when none does.
    virtual std::string portOwner(uint16_t first, uint16_t count) = 0;
    // Folder of the running program, with a trailing '/'.
    virtual std::string exeDir() = 0;
};

}  // namespace tsn
