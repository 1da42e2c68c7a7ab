/*
 * Support code for the benchmarks: a temp folder, a started program on an instant lab drive, and
 * the arithmetic that turns sparse time stamps into a pace. A lab session writes a drive profile
 * into its folder, builds the platform from it and runs the start-up, stopping at the first
 * failure with the reason kept in its error text. The pace functions work on one stamp per
 * sampling interval plus the finish time, so they are meant to be called after the scan has ended.
 */
#include "BenchSupport.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/Startup.h"
#include "lab/Lab.h"

namespace tsn::bench {

TempFolder::TempFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tsn-bench-XXXXXX").string();
    // mkdtemp overwrites the X's in place, hence the mutable string; on failure the path stays
    // empty, which LabSession tests.
    char* p = mkdtemp(tmpl.data());
    path_ = p ? p : std::string();
}

TempFolder::~TempFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

std::string ZeroLatencyProfile(int64_t sectors) {
    std::ostringstream s;
    s << "model = TESSLAB BENCH DISK\n"
      << "serial = TLBENCH0000000001\n"
      << "sectors = " << sectors << "\n"
      << "features = smart, smart-self-test, hpa\n"
      << "rpm = 0\n"
      << "overhead = 0ms\n"
      << "seek_track = 0ms\n"
      << "seek_full = 0ms\n"
      // The format wants a rate: one at which a block takes well under 1 ns.
      << "rate_outer = 1e12\n"
      << "rate_inner = 1e12\n"
      << "zones = 1\n"
      << "retry = 0ms\n"
      << "reset = 0ms\n";
    return s.str();
}

void StartProgram(App& a, Platform& p, ScriptedDialogs& dialogs, const std::string& home) {
    a.dialogs = &dialogs;
    AttachPlatform(a, p);
    StartupOptions so;
    so.homeDir = home;
    RunStartup(a, so);
}

LabSession::LabSession(int64_t sectors) : app(std::make_unique<App>()) {
    if (dir.path().empty()) {
        error = "cannot create a temp folder";
        return;
    }
    const std::string profile = dir.file("bench.profile");
    // The temporary stream closes at the end of this statement, so the profile is complete on disk
    // before the platform loads it.
    std::ofstream(profile) << ZeroLatencyProfile(sectors);
    if (!MakeLabPlatform(platform, profile, error)) {
        // ok() looks at the error text alone, so a failure must never leave it empty.
        if (error.empty()) error = "cannot load the lab profile";
        return;
    }
    // Whatever is left of modelled time goes too.
    platform.lab->drive().setLatencyScale(0);
    StartProgram(*app, platform, dialogs, dir.path());
}

bool Report(const Figure& f) {
    // The ratio is for reading only; a zero target prints 0 and the verdict below still compares
    // the values.
    const double ratio = f.target != 0 ? f.value / f.target : 0;
    const bool met = f.higherIsBetter ? f.value >= f.target : f.value <= f.target;
    std::printf("%-52s %12.2f %-8s target %s %10.2f %-8s ratio %6.3f  %s\n", f.name.c_str(),
                f.value, f.unit.c_str(), f.higherIsBetter ? ">=" : "<=", f.target, f.unit.c_str(),
                ratio, met ? "ok" : "MISSED");
    std::fflush(stdout);
    return met;
}

double PeakMemoryMiB() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line)) {
        // The kernel gives this figure in kB after a six-character label: 204800 becomes 200 MiB.
        if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    }
    return -1;
}

double PaceSampler::secondsPerBlock(double from, double to) const {
    if (samples_.size() < 2 || count_ < 2) return 0;
    auto at = [&](double frac, uint64_t& block) {
        if (frac >= 1.0) {
            block = count_ - 1;
            return last_;
        }
        // Rounds to the nearest stored sample, whose block number is index times interval. With
        // 10240 blocks sampled every 1024, 0.5 gives index 5, block 5120; 1.0 takes the finish
        // time and block 10239 instead.
        const size_t i =
            std::min(samples_.size() - 1, size_t(frac * double(count_) / double(every_) + 0.5));
        block = i * every_;
        return samples_[i];
    };
    uint64_t b0 = 0, b1 = 0;
    const double t0 = at(from, b0);
    const double t1 = at(to, b1);
    return b1 > b0 ? (t1 - t0) / double(b1 - b0) : 0;
}

double PaceSampler::slicedSecondsPerBlock(double from, double to, int slices) const {
    std::vector<double> v;
    for (int k = 0; k < slices; ++k) {
        const double x =
            secondsPerBlock(from + (to - from) * k / slices, from + (to - from) * (k + 1) / slices);
        // A slice whose ends round to the same sample, or over which the clock did not advance,
        // gives 0 and is left out of the median.
        if (x > 0) v.push_back(x);
    }
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double PaceSampler::typicalSecondsPerBlock(double from, double to) const {
    if (samples_.size() < 2 || count_ < 2) return 0;
    const double perSample = double(count_) / double(every_);
    // Only intervals wholly inside the range count: with 10 intervals' worth of blocks, 0.25 to
    // 0.75 gives first 3 and end 7, so intervals 3 to 6.
    const size_t first = size_t(std::ceil(from * perSample));
    const size_t end = std::min(samples_.size() - 1, size_t(to * perSample));
    std::vector<double> v;
    for (size_t i = first; i < end; ++i)
        if (samples_[i + 1] > samples_[i]) v.push_back((samples_[i + 1] - samples_[i]) / double(every_));
    if (v.empty()) return secondsPerBlock(from, to);
    std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
    return v[v.size() / 2];
}

}  // namespace tsn::bench
