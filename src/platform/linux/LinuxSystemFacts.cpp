/*
 * Answers questions about the running system from /proc and /sys, obtains access to I/O ports and
 * starts the system's power-off. The text parsers HasCapability and FindPortOwner work on strings
 * passed in, and the methods feed them the live files. grantPortAccess and RunProgram return false
 * with a reason in words; RunProgram waits for its child to finish.
 */
#include "platform/linux/LinuxSystemFacts.h"
#include "platform/linux/TextFile.h"

#include <fcntl.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define TSN_HAVE_PORTS 1
#endif

namespace tsn {

namespace {
// Bit position in the CapEff mask that HasCapability tests.
constexpr int kCapSysRawio = 17;

// "dddd:bb:dd.f", hexadecimal.
bool IsPciAddress(const std::string& s) {
    // The length is checked first, which makes the fixed positions valid to read.
    if (s.size() != 12 || s[4] != ':' || s[7] != ':' || s[10] != '.') return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11})
        if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

}  // namespace

std::string LinuxSystemFacts::osName() {
    utsname u{};
    if (uname(&u) != 0) return "unknown";
    return std::string(u.sysname) + " " + u.release;
}

bool LinuxSystemFacts::apiAvailable() { return access("/sys/block", R_OK) == 0; }

bool HasCapability(const std::string& statusText, int capability) {
    std::istringstream in(statusText);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("CapEff:", 0) == 0) {
            unsigned long long mask = std::stoull(TrimText(line.substr(7)), nullptr, 16);
            // The mask is hexadecimal: 20000 has only bit 17 set, so shifting it right by 17
            // leaves 1.
            return (mask >> capability) & 1ULL;
        }
    }
    return false;
}

std::string FindPortOwner(const std::string& ioportsText, uint16_t first, uint16_t count) {
    // Lines look like "  0170-0177 : ata_piix" (nested entries are indented).
    std::istringstream in(ioportsText);
    std::string line;
    // Inclusive end: first 0x1F0 with count 8 gives 0x1F7.
    const unsigned last = first + count - 1u;
    std::string owner;
    while (std::getline(in, line)) {
        size_t dash = line.find('-');
        size_t colon = line.find(':');
        // The dash must come before the colon, since a dash in the owner's name does not make a
        // range.
        if (dash == std::string::npos || colon == std::string::npos || dash > colon) continue;
        unsigned long lo = 0, hi = 0;
        try {
            lo = std::stoul(TrimText(line.substr(0, dash)), nullptr, 16);
            hi = std::stoul(TrimText(line.substr(dash + 1, colon - dash - 1)), nullptr, 16);
        } catch (...) {
            continue;
        }
        // Any overlap counts, even of a single port. For 0x1F0 to 0x1F7 the entry 0170-0177 is
        // skipped because it ends below the first port.
        if (hi < first || lo > last) continue;
        std::string name = TrimText(line.substr(colon + 1));
        // Resource names of bare ranges are not drivers: a bus window, or a
        // PCI device's own (legacy IDE) range named by its address
        // "0000:00:01.1"; a driver's claim is nested under it.
        if (name.empty() || name.rfind("PCI Bus ", 0) == 0 || IsPciAddress(name)) continue;
        owner = name;  // the innermost (latest listed) claim wins
    }
    return owner;
}

bool LinuxSystemFacts::grantPortAccess(uint16_t first, uint16_t count, std::string& reason) {
#ifdef TSN_HAVE_PORTS
    // Checked beforehand so that the usual cause gets a plain explanation.
    if (!HasCapability(ReadTextFile("/proc/self/status"), kCapSysRawio)) {
        reason = "the process lacks CAP_SYS_RAWIO (run as root)";
        return false;
    }
    // First 0x3F8 with count 8 ends at 0x3FF and still fits ioperm; one port more needs iopl.
    const unsigned last = first + count - 1u;
    // ioperm reaches only the first 1024 ports; beyond that the whole I/O
    // privilege level is needed.
    int rc = last < 0x400 ? ioperm(first, count, 1) : iopl(3);
    if (rc != 0) {
        reason = std::string(last < 0x400 ? "ioperm" : "iopl") + " failed: " + std::strerror(errno);
        return false;
    }
    return true;
#else
    (void)first;
    (void)count;
    reason = "no I/O port space on this processor";
    return false;
#endif
}

std::string LinuxSystemFacts::portOwner(uint16_t first, uint16_t count) {
    return FindPortOwner(ReadTextFile("/proc/ioports"), first, count);
}

bool RunProgram(const std::vector<std::string>& argv, std::string& reason) {
    if (argv.empty()) {
        reason = "no program given";
        return false;
    }
    // Everything the child needs is built before the fork: after it, only
    // async-signal-safe calls.
    std::vector<char*> args;
    // The pointers refer to the caller's strings, which must stay unchanged until the child has
    // called execvp.
    for (const std::string& s : argv) args.push_back(const_cast<char*>(s.c_str()));
    args.push_back(nullptr);
    // execErr carries the errno of a failed exec, errOut the child's stderr. With O_CLOEXEC a
    // successful exec closes the write end of execErr, and the parent reads end of file.
    int execErr[2], errOut[2];
    if (pipe2(execErr, O_CLOEXEC) != 0) {
        reason = std::string("pipe failed: ") + std::strerror(errno);
        return false;
    }
    if (pipe2(errOut, O_CLOEXEC) != 0) {
        reason = std::string("pipe failed: ") + std::strerror(errno);
        close(execErr[0]);
        close(execErr[1]);
        return false;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
        }
        // The copy made by dup2 does not inherit close-on-exec, so stderr stays open in the new
        // program.
        dup2(errOut[1], 2);
        execvp(args[0], args.data());
        // Reached only when execvp failed, as it does not return otherwise.
        const int e = errno;
        (void)!write(execErr[1], &e, sizeof e);
        // _exit skips exit handlers and the flushing of stdio buffers copied from the parent.
        _exit(127);
    }
    // The parent's write ends must be closed, or the reads below would never see end of file.
    close(execErr[1]);
    close(errOut[1]);
    if (pid < 0) {
        reason = std::string("fork failed: ") + std::strerror(errno);
        close(execErr[0]);
        close(errOut[0]);
        return false;
    }
    int startErr = 0;
    ssize_t got;
    do got = read(execErr[0], &startErr, sizeof startErr);
    while (got < 0 && errno == EINTR);
    close(execErr[0]);
    // Drain stderr to its end so that a talkative child never blocks on it.
    std::string errText;
    char buf[512];
    for (;;) {
        const ssize_t n = read(errOut[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Text beyond the limit is read but not kept.
        if (errText.size() < 4096) errText.append(buf, static_cast<size_t>(n));
    }
    close(errOut[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A complete errno arrived, so the program never started, and this reason says more than
    // status 127.
    if (got == static_cast<ssize_t>(sizeof startErr)) {
        reason = "cannot run " + argv[0] + ": " + std::strerror(startErr);
        return false;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    if (WIFSIGNALED(status))
        reason = argv[0] + " was killed by signal " + std::to_string(WTERMSIG(status));
    else
        reason = argv[0] + " exited with status " + std::to_string(WEXITSTATUS(status));
    // Only the first line of stderr goes into the reason.
    const std::string first = TrimText(errText.substr(0, errText.find('\n')));
    if (!first.empty()) reason += ": " + first;
    return false;
}

PowerOffResult LinuxSystemFacts::powerOff(std::string& reason) {
    // The option keeps systemctl from waiting for a password. Success means that it accepted the
    // request, not that the machine is off.
    return RunProgram({"systemctl", "--no-ask-password", "poweroff"}, reason) ? PowerOffResult::requested
                                                                              : PowerOffResult::failed;
}

std::string LinuxSystemFacts::exeDir() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "./";
    // readlink adds no terminating zero, so the length it returns sets the end. "/opt/x/tool" then
    // yields "/opt/x/", with the slash kept.
    std::string path(buf, static_cast<size_t>(n));
    return path.substr(0, path.rfind('/') + 1);
}

}  // namespace tsn
