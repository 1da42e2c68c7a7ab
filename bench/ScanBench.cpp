// Whole-scan benchmarks: the engine's own cost on an instant lab drive, a
// read scan against fio on a loop device, and a scan of a very large drive.
// Each prints its figures one a line and exits 0 (all met), 1 (a target
// missed), 2 (could not run) or 77 (skipped here).
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "ScanDriver.h"
#include "device/Api.h"
#include "forms/Selection.h"
#include "forms/PassportForm.h"
#include "platform/linux/LinuxDeviceCatalog.h"
#include "support/LoopDevice.h"

namespace tsn::bench {
namespace {

constexpr double kEngineBlocksPerSecond = 300'000;
constexpr double kFioShare = 0.97;
constexpr double kPeakMemoryMiB = 256;
constexpr double kPaceDrift = 0.10;

struct Args {
    std::vector<std::string> words;
    std::string get(const std::string& key, const std::string& def) const {
        for (size_t i = 0; i + 1 < words.size(); ++i)
            if (words[i] == key) return words[i + 1];
        return def;
    }
    int64_t num(const std::string& key, int64_t def) const {
        const std::string v = get(key, "");
        return v.empty() ? def : std::strtoll(v.c_str(), nullptr, 10);
    }
};

Via ViaFrom(const Args& args) {
    return args.get("--via", "control") == "engine" ? Via::engine : Via::control;
}

// API mode on physical drive `number` of the catalog, or PIO mode on the
// selected channel, as the access-mode radio group and the passport button
// leave the program.
bool SelectDrive(App& a, bool pio, uint8_t number, std::string& error) {
    a.fm.APIRg.itemIndex = pio ? 1 : 0;
    a.ctx.apiDrive = number;
    APIRgClick(a);
    a.ctx.apiDrive = number;
    PASSBtnClick(a);
    if (a.fm.HDPn1 == "Passport error!" || a.id.lbaCount <= 0) {
        error = "passport read failed";
        return false;
    }
    return true;
}

// Target 1: blocks per second of a verify scan of an instant lab drive.
int RunLab(const Args& args) {
    const bool pio = args.get("--access", "api") == "pio";
    const int64_t sectors = args.num("--sectors", pio ? 200'000'000 : 400'000'000);
    const auto block = uint16_t(args.num("--block", 256));
    const Via via = ViaFrom(args);
    LabSession lab(sectors);
    if (!lab.ok()) {
        std::fprintf(stderr, "lab: %s\n", lab.error.c_str());
        return 2;
    }
    App& a = *lab.app;
    std::string error;
    if (!SelectDrive(a, pio, 1, error)) {
        std::fprintf(stderr, "lab: %s\n", error.c_str());
        return 2;
    }
    ScanOutcome r = RunScan(a, via, ScanMode::Verify, 0, sectors - 1, block);
    if (!r.error.empty()) {
        std::fprintf(stderr, "lab: %s\n", r.error.c_str());
        return 2;
    }
    const std::string what = std::string(pio ? "PIO (IDE channel)" : "API (SAT bridge)") +
                             " verify, " + (via == Via::engine ? "engine" : "display") +
                             ", blocks/s";
    std::printf("# %s: %llu blocks of %u sectors in %.2f s (start %.1f ms), %.2f s of CPU; %s\n",
                what.c_str(), (unsigned long long)r.blocks, block, r.seconds, r.startSeconds * 1e3,
                r.cpuSeconds, r.results.c_str());
    const double rate = r.runSeconds() > 0 ? double(r.blocks - 1) / r.runSeconds() : 0;
    return Report({what, rate, "blocks/s", kEngineBlocksPerSecond}) ? 0 : 1;
}

// Read bandwidth in bytes per second of one fio pass over the device.
double FioReadBytesPerSecond(const std::string& device, std::string& error) {
    const std::string cmd = "fio --name=seqread --filename=" + device +
                            " --readonly --direct=1 --rw=read --bs=128k --ioengine=psync"
                            " --numjobs=1 --output-format=json 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
        error = "cannot run fio";
        return 0;
    }
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int st = pclose(p);
    const size_t read = out.find("\"read\"");
    const size_t key = read == std::string::npos ? read : out.find("\"bw_bytes\"", read);
    if (st != 0 || key == std::string::npos) {
        error = "fio failed: " + out.substr(0, 400);
        return 0;
    }
    const size_t colon = out.find(':', key);
    return std::strtod(out.c_str() + colon + 1, nullptr);
}

bool FillImage(const std::string& path, int64_t bytes, std::string& error) {
    std::ofstream f(path, std::ios::binary);
    std::vector<char> chunk(1 << 20);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = char('A' + (i * 7) % 26);
    for (int64_t done = 0; done < bytes && f; done += int64_t(chunk.size()))
        f.write(chunk.data(), std::streamsize(chunk.size()));
    f.flush();
    if (!f) {
        error = "cannot write the image " + path;
        return false;
    }
    f.close();
    // Written back before timing starts, so that writeback does not compete.
    if (FILE* h = std::fopen(path.c_str(), "rb")) {
        fsync(fileno(h));
        std::fclose(h);
    }
    return true;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Target 2: a read scan through the kernel against fio on the same loop device.
int RunLoop(const Args& args) {
    if (geteuid() != 0) {
        std::printf("# loop: skipped, loop devices need root\n");
        return kSkipped;
    }
    const int64_t mib = args.num("--image-mib", 2048);
    const int rounds = int(args.num("--rounds", 7));
    const auto block = uint16_t(args.num("--block", 256));
    const Via via = ViaFrom(args);
    TempFolder dir;
    const std::string image = dir.file("scan.img");
    std::string error;
    if (dir.path().empty() || !FillImage(image, mib << 20, error)) {
        std::fprintf(stderr, "loop: %s\n", error.empty() ? "no temp folder" : error.c_str());
        return 2;
    }
    test::LoopAttachment loop;
    error = loop.attach(image, true);
    // The device keeps the file open and goes when this process closes it:
    // nothing is left behind, however the benchmark ends.
    std::filesystem::remove(image);
    if (!error.empty()) {
        std::printf("# loop: skipped, cannot attach a loop device: %s\n", error.c_str());
        return kSkipped;
    }

    Platform platform = MakeLinuxPlatform();
    platform.catalog = std::make_unique<test::OnlyLoopCatalog>(loop.name);
    ScriptedDialogs dialogs;
    App a;
    StartProgram(a, platform, dialogs, dir.path());
    if (!a.ctx.ntFound || !SelectDrive(a, false, 0, error)) {
        std::fprintf(stderr, "loop: %s\n", error.empty() ? "no block devices" : error.c_str());
        return 2;
    }
    const int64_t sectors = (mib << 20) / 512;
    // fio runs before and after every scan; each scan is set against the
    // mean of its two neighbours, so that the load of the machine, which
    // drifts, weighs on both sides alike.
    auto runFio = [&](double& out) {
        out = FioReadBytesPerSecond(loop.path, error);
        if (out <= 0) std::fprintf(stderr, "loop: %s\n", error.c_str());
        return out > 0;
    };
    double fioBefore = 0;
    if (!runFio(fioBefore)) return 2;
    std::vector<double> ratios, fios{fioBefore}, scans;
    for (int i = 0; i < rounds; ++i) {
        ScanOutcome r = RunScan(a, via, ScanMode::Read, 0, sectors - 1, block);
        if (!r.error.empty()) {
            std::fprintf(stderr, "loop: %s\n", r.error.c_str());
            return 2;
        }
        double fioAfter = 0;
        if (!runFio(fioAfter)) return 2;
        // The first block is the reference point; the start's own waits
        // (passport, recalibration) are not part of the transfer.
        const double s = r.runSeconds() > 0 ? double(sectors - block) * 512 / r.runSeconds() : 0;
        const double f = (fioBefore + fioAfter) / 2;
        ratios.push_back(s / f);
        scans.push_back(s);
        fios.push_back(fioAfter);
        std::printf(
            "# loop round %d: scan %.0f MB/s, fio around it %.0f MB/s, ratio %.3f "
            "(%llu blocks in %.3f s, start %.1f ms, %.2f s of CPU; %s)\n",
            i + 1, s / 1e6, f / 1e6, s / f, (unsigned long long)r.blocks, r.seconds,
            r.startSeconds * 1e3, r.cpuSeconds, r.results.c_str());
        fioBefore = fioAfter;
    }
    std::printf(
        "# loop: %s, %lld MiB image, %u-sector blocks, %d rounds: median scan %.0f MB/s, "
        "median fio %.0f MB/s, best scan %.0f MB/s, best fio %.0f MB/s\n",
        loop.path.c_str(), (long long)mib, block, rounds, Median(scans) / 1e6, Median(fios) / 1e6,
        *std::max_element(scans.begin(), scans.end()) / 1e6,
        *std::max_element(fios.begin(), fios.end()) / 1e6);
    const std::string what = std::string("API read scan on a loop device, ") +
                             (via == Via::engine ? "engine" : "display") + ", share of fio";
    return Report({what, Median(ratios), "x fio", kFioShare}) ? 0 : 1;
}

// Target 3: a 20 TB drive, peak memory and the pace at its end.
int RunScale(const Args& args) {
    const int64_t sectors = args.num("--sectors", int64_t(20'000'000'000'000 / 512));
    const auto block = uint16_t(args.num("--block", 2048));
    const Via via = ViaFrom(args);
    LabSession lab(sectors);
    if (!lab.ok()) {
        std::fprintf(stderr, "scale: %s\n", lab.error.c_str());
        return 2;
    }
    App& a = *lab.app;
    std::string error;
    if (!SelectDrive(a, false, 1, error)) {
        std::fprintf(stderr, "scale: %s\n", error.c_str());
        return 2;
    }
    ScanOutcome r = RunScan(a, via, ScanMode::Verify, 0, sectors - 1, block);
    if (!r.error.empty()) {
        std::fprintf(stderr, "scale: %s\n", r.error.c_str());
        return 2;
    }
    // Each end is judged by the median of its five 1% slices: one slice is a
    // tenth of a second, short enough for a burst of other work on the
    // machine to move it by a fifth.
    auto endPace = [](const PaceSampler& p, double from, auto slicePace) {
        std::vector<double> v;
        for (int k = 0; k < 5; ++k) v.push_back(slicePace(p, from + k / 100.0, from + (k + 1) / 100.0));
        std::sort(v.begin(), v.end());
        return v[2];
    };
    auto wall = [](const PaceSampler& p, double a, double b) { return p.typicalSecondsPerBlock(a, b); };
    auto cpu = [](const PaceSampler& p, double a, double b) { return p.slicedSecondsPerBlock(a, b); };
    const double first = endPace(r.pace, 0, wall);
    const double last = endPace(r.pace, 0.95, wall);
    std::printf(
        "# scale: %lld sectors, %llu blocks of %u in %.1f s (%.0f blocks/s); "
        "first 1%%s %.3f us/block, last 1%%s %.3f us/block; map %zu cells; %s\n",
        (long long)sectors, (unsigned long long)r.blocks, block, r.seconds,
        double(r.blocks) / r.seconds, first * 1e6, last * 1e6, r.mapCells, r.results.c_str());
    std::printf("# scale: us/block by 1%% at the start:");
    for (int k = 0; k < 10; ++k)
        std::printf(" %.3f", r.pace.secondsPerBlock(k / 100.0, (k + 1) / 100.0) * 1e6);
    std::printf("; by 10%%:");
    for (int k = 0; k < 10; ++k)
        std::printf(" %.3f", r.pace.secondsPerBlock(k / 10.0, (k + 1) / 10.0) * 1e6);
    std::printf("\n");
    bool ok = Report({"20 TB scan, peak memory", PeakMemoryMiB(), "MiB", kPeakMemoryMiB, false});
    // A pace that changes over the range means per-block work that depends
    // on how far the scan has come, or a start that costs more than the
    // rest. Processor time per block says the same without the other
    // programs on the machine.
    const double cpuFirst = endPace(r.cpuPace, 0, cpu);
    const double cpuLast = endPace(r.cpuPace, 0.95, cpu);
    std::printf(
        "# scale: last / first 1%%s: time per block %.3f, CPU time per block %.3f "
        "(CPU %.3f us, then %.3f us)\n",
        first > 0 ? last / first : 0, cpuFirst > 0 ? cpuLast / cpuFirst : 0, cpuFirst * 1e6,
        cpuLast * 1e6);
    auto drift = [](double a, double b) { return a > 0 ? std::abs(b / a - 1) * 100 : 100; };
    ok &= Report({"20 TB scan, last vs first 1%s time per block", drift(first, last), "%",
                  kPaceDrift * 100, false});
    ok &= Report({"20 TB scan, last vs first 1%s CPU time per block", drift(cpuFirst, cpuLast),
                  "%", kPaceDrift * 100, false});
    if (via == Via::control)
        ok &= Report({"20 TB scan, map bytes per block",
                      r.blocks ? double(r.mapCells) / double(r.blocks) : 0, "B", 1, false});
    return ok ? 0 : 1;
}

}  // namespace
}  // namespace tsn::bench

int main(int argc, char** argv) {
    using namespace tsn::bench;
    Args args;
    for (int i = 2; i < argc; ++i) args.words.emplace_back(argv[i]);
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "lab") return RunLab(args);
    if (what == "loop") return RunLoop(args);
    if (what == "scale") return RunScale(args);
    std::fprintf(stderr,
                 "usage: tessaron-scan-bench lab [--access api|pio] [--sectors N] [--block N]\n"
                 "       tessaron-scan-bench loop [--image-mib N] [--rounds N] [--block N]\n"
                 "       tessaron-scan-bench scale [--sectors N] [--block N]\n"
                 "  every one also takes --via engine|control (default control)\n");
    return 2;
}
