#pragma once
// The command line: the options as given, and the checks that refuse what
// does not go together before anything starts.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "forms/SmartControl.h"
#include "surface/ScanState.h"

namespace tsn::cli {

struct Options {
    bool lab = false;
    bool pio = false;
    bool apiGiven = false;  // --api, even with an empty value
    std::string api;
    std::vector<std::string> apis;  // every --api, in order
    std::string commandLine;  // as given, for the map's header
    std::string profile;
    std::string labState;
    std::string base, alt;
    bool primary = false;
    bool slave = false;
    bool lba48 = false;
    std::string dir;
    bool noSettings = false;
    std::string command;
    bool json = false;
    bool quiet = false;
    bool trace = false;
    bool help = false;
    bool version = false;
    std::string file;
    std::string test;  // smart --test
    // scan
    std::string start, end, block, mode, order, timeout, randomTime, endAction, timer;
    int loops = 0;  // 0: a loop test runs until stopped
    bool yes = false;
    bool eraseSystemDisk = false;
    std::string action;  // defect action
    bool defectoscope = false, ddd = false, lbaStamp = false, longWrite = false;
    std::string map, slowMs;
    bool resume = false, force = false, narrowFailed = false;
    std::vector<std::string> words;  // control WHAT [on|off], lab WHAT
    // seek
    std::string method, limit, count, time;
    bool noThermo = false;
    // aam, hpa
    std::string setValue;  // --set: aam's level, hpa's size
    bool aamMin = false, aamOff = false;
    bool native = false, volatileSize = false;
    // security
    std::string passwordFile;
    bool passwordStdin = false, master = false;
    std::string level;
    // pci
    bool pciAll = false, pciMultiFunction = false;
    // sector
    std::string inFile, outFile;
    bool hexDump = false;
    // partitions
    bool labels = false, noPassport = false;
};

// Values of the scan options, by the item index of their control.
inline constexpr const auto& kScanModes = kScanModeNames;
inline constexpr const char* kScanOrders[] = {"forward", "reverse", "random", "butterfly"};
inline constexpr const char* kDefectActions[] = {"ignore", "remap", "erase", "restore"};
// EndScanVarBox items.
struct CliEndAction {
    const char* name;
    int item;
};
inline constexpr CliEndAction kEndActions[] = {
    {"end", 0}, {"stop-spindle", 1}, {"loop", 2}, {"power-off", 3}, {"shutdown", 4}};
inline constexpr const char* kTimers[] = {"rdtsc", "mmtimer"};
inline constexpr const char* kSeekMethods[] = {"seek", "verify", "read", "bader"};
inline constexpr const char* kSecurityActions[] = {"status", "lock", "unlock", "disable", "erase"};
inline constexpr const char* kSecurityLevels[] = {"high", "max"};

// control WHAT: whether it takes on or off.
struct CliControl {
    const char* name;
    bool takesSwitch;
};
inline constexpr CliControl kCliControls[] = {{"sleep", false},     {"recalibrate", false},
                                              {"reset", false},     {"write-cache", true},
                                              {"look-ahead", true}, {"rpm", false}};

// smart --test NAME: the SmScanBox item (or the vendor subcommand) it starts.
struct CliSmartTest {
    const char* name;
    int choice;
    int vendorSubcommand;
};
inline constexpr CliSmartTest kCliSmartTests[] = {
    {"offline", 0, 0},       {"short", 1, 0},          {"extended", 2, 0},
    {"conveyance", kVendorSpecificChoice, 3},          {"short-captive", 4, 0},
    {"extended-captive", 5, 0},
};
const CliSmartTest* FindCliSmartTest(const std::string& name);

template <size_t N>
int IndexOf(const char* const (&names)[N], const std::string& value) {
    for (size_t i = 0; i < N; ++i)
        if (value == names[i]) return int(i);
    return -1;
}
int EndActionItem(const std::string& name);
bool AllDigits(const std::string& s);
// "H:MM" of the random-scan time picker (1 minute to 23:59); minutes or -1.
int ParseHoursMinutes(const std::string& text);

// An LBA option as typed: a sector number, a size (digits, then K, M, G or
// T, optionally followed by B or iB) or a share of the drive (digits and %).
// The window's fields drop whatever is not a digit ("-5" is 5); here
// anything else is an error.
struct LbaArg {
    uint64_t number = 0;
    char unit = 0;  // 0, 'K', 'M', 'G', 'T' or '%'
};
// The reason `text` is no LBA, or empty.
std::string ParseLbaArg(const std::string& option, const std::string& text, LbaArg& v);
// The sector an LBA option names on a drive of lbaCount sectors.
int64_t ResolveLba(const LbaArg& v, bool isEnd, int64_t lbaCount, int64_t sectorsPerMiB);
// A size with its unit in the drive's sectors; none when it ends inside a sector.
std::optional<int64_t> WholeSectors(const LbaArg& v, int64_t sectorsPerMiB);
std::string SectorBytesText(int64_t sectorsPerMiB);

// The checks of one command's own options and words, once the command
// line as a whole has been taken (ParseOptions).
bool ParseScanArgs(const Options& o, std::string& error);
bool ParseControlArgs(const Options& o, std::string& error);
bool ParseSeekArgs(const Options& o, std::string& error);
bool ParseLabArgs(const Options& o, std::string& error);
bool ParsePowerArgs(const Options& o, std::string& error);
bool ParseSectorArgs(const Options& o, std::string& error);
bool ParseAamArgs(const Options& o, std::string& error);
bool ParseHpaArgs(const Options& o, std::string& error);
bool ParseSecurityArgs(const Options& o, std::string& error);
bool ParseMbrArgs(const Options& o, std::string& error);

// The command line as a whole: every option known, each with a command it
// goes with, and the drive named at most one way. Help and --version end it.
bool ParseOptions(const std::vector<std::string>& args, Options& o, std::string& error);
// ParseOptions, then the command's own checks. `error` is the one line a
// usage error prints.
bool ParseArgs(const std::vector<std::string>& args, Options& o, std::string& error);

// "170", "170h" or "0x170".
bool ParseHexPort(const std::string& text, uint16_t& port);

}  // namespace tsn::cli
