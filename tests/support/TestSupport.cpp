/*
 * Gives the tests temporary folders, shell commands with captured output and an App wired to a lab
 * drive. LabFixture::build() makes the lab and points the App at it and at the fixture's own
 * clock, dialogs and folder; attachCatalog() works on that lab, so it has to come after build().
 */
#include "support/TestSupport.h"
#include "session/Timing.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "shell/Shell.h"

namespace tsn::test {

TempDir::TempDir() {
    // mkdtemp() writes the folder's name over the X characters, so it needs this writable string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "tsn-test-XXXXXX").string();
    char* p = mkdtemp(tmpl.data());
    path_ = p ? p : std::string();
}

TempDir::~TempDir() {
    // With an error code remove_all() reports a failed removal here instead of throwing out of the
    // destructor.
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

std::string ReadText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

CmdResult RunShell(const std::string& cmd) {
    CmdResult r;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int st = pclose(p);
    // A command ended by a signal has no exit status and gives -1.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

bool HavePython() { return RunShell("command -v python3 >/dev/null 2>&1").status == 0; }

void UseNanoTiming(App& a) {
    ApplyClockRate(a.ctx, 1000.0);
    ApplyTimeouts(a);
}

}  // namespace tsn::test

#include "support/LabFixture.h"

namespace tsn::test {

lab::DriveProfile FastProfile(int64_t sectors) {
    lab::DriveProfile p = lab::DefaultProfile();
    p.sectors = sectors;
    p.latency = lab::LatencyParams{0, 0, 0, 0, 0, 0, 0, 0};
    p.rpm = 0;
    p.defects.clear();
    return p;
}

void LabFixture::build(const lab::DriveProfile& profile) {
    lab = lab::Lab::create(profile);
    a.ports = &lab->ports();
    a.clock = &clock;
    a.dialogs = &dialogs;
    a.ctx.exeDir = dir.path() + "/";
    a.ctx.logDir = dir.path() + "/";
    a.ctx.logFilePath = dir.file("eventlog.txt");
    a.ctx.portAccessReady = true;
    UseNanoTiming(a);
}

void LabFixture::attachCatalog() {
    catalog = std::make_unique<lab::LabCatalog>(*lab);
    a.catalog = catalog.get();
    a.ctx.ntFound = true;
}

}  // namespace tsn::test
