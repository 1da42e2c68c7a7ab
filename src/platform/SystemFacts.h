#pragma once
#include <cstdint>
#include <string>

namespace tsn {

// What came of a request to power the machine off.
enum class PowerOffResult {
    requested,  // the system took the request; it shuts down on its own time
    recorded,   // a virtual machine took note of it and goes on running
    failed,     // refused or impossible; the reason says why
};

// What the start-up sequence needs to know about the host, and the one
// request the program makes of it.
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
    // Ask the system to power the machine off; on failure `reason` says why
    // in one line.
    virtual PowerOffResult powerOff(std::string& reason) = 0;
    // Where the kernel's sysfs files are read (the PCI bus without ports).
    virtual std::string sysfsRoot() { return "/sys"; }
};

}  // namespace tsn
