/*
 * Runs the program's startup against a simulated machine and checks what it leaves behind: log
 * lines, chosen channel and ports, timeouts, the state of the form and the log folder on disk. The
 * fixture supplies the App with its dialogs, and a scripted SystemFacts answers for the operating
 * system. Startup consults both while it runs, so a test first changes the form, the context or
 * the scripted answers, then starts, then inspects the App. Tests that need other options or a
 * catalog that counts opens call RunStartup themselves.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/Startup.h"
#include "lab/LabCatalog.h"
#include "support/LabFixture.h"
#include "support/SpyCatalog.h"

namespace tsn {
namespace {

class StartupTest : public test::LabFixture {
protected:
    // Fixed answers about the system, so that no result depends on the rights or drivers of the
    // machine running the tests.
    class Facts : public SystemFacts {
    public:
        bool api = true, ports = true;
        std::string owner;
        std::string refusal = "the process lacks CAP_SYS_RAWIO (run as root)";
        std::string osName() override { return "Linux 6.1.0-test"; }
        bool apiAvailable() override { return api; }
        bool grantPortAccess(uint16_t, uint16_t, std::string& reason) override {
            // The reason is filled in even when access is granted, so startup has to go by the
            // returned value and not by the presence of a text.
            reason = refusal;
            return ports;
        }
        std::string portOwner(uint16_t, uint16_t) override { return owner; }
        std::string exeDir() override { return "/nonexistent/"; }
        PowerOffResult powerOff(std::string& reason) override {
            reason = "not during a test";
            return PowerOffResult::failed;
        }
    };
    void start() {
        a.sys = &facts;
        StartupOptions o;
        o.homeDir = dir.path();
        // A given frequency keeps the start line and the tick counts exact on every machine.
        o.fixedCpuMhz = 2999.987;
        RunStartup(a, o);
    }
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        for (const auto& it : a.fm.StringLog.items) out.push_back(it.text);
        return out;
    }
    Facts facts;
};

TEST_F(StartupTest, StartLineLogFolderTimeoutsAndChannel) {
    start();
    auto l = lines();
    ASSERT_GE(l.size(), 2u);
    EXPECT_EQ(l[0],
              "Starting Tessaron 4.3 Freeware (beta version), CPU frequency: 2999.99 MHz, "
              "Linux 6.1.0-test found.");
    EXPECT_EQ(l[1], "Select SECONDARY port: base=170h, alternative=376h");
    EXPECT_EQ(a.ctx.logDir, dir.path() + "/LOGS/");
    EXPECT_TRUE(std::filesystem::is_directory(a.ctx.logDir));
    EXPECT_EQ(test::ReadText(a.ctx.logFilePath).substr(0, 11), "12:34:56 : ");
    // The start line rounds 2999.987 to 2999.99, but the ticks come from whole megahertz: 2999 *
    // 100 us = 299900, not 299998.
    EXPECT_EQ(a.ctx.ticksPer100us, 299900u);
    // 10000 units of 100 us are one second; the 1000 units of the next line are 100 ms.
    EXPECT_EQ(a.ctx.drdyTimeoutTicks, 1LL * 10000 * 299900);
    EXPECT_EQ(a.ctx.drqTimeoutTicks, 100LL * 10 * 299900);
    EXPECT_TRUE(a.ctx.pioMode);
    EXPECT_TRUE(a.ctx.portAccessReady);
    // Status is read at the alternative port, not at 177h (170h + 7), where a read would also
    // clear a pending interrupt.
    EXPECT_EQ(a.ctx.statusPort, 0x376);
    EXPECT_EQ(a.fm.PortInd.caption, "Port 170h");
    EXPECT_TRUE(a.fm.IndTimer.enabled);
    EXPECT_TRUE(a.ctx.BreakFlag);
}

TEST_F(StartupTest, PrimaryChannelStaysBlockedByDefault) {
    a.fm.PortBox.itemIndex = 0;
    start();
    auto l = lines();
    ASSERT_GE(l.size(), 3u);
    EXPECT_EQ(l[1], "Primary port is blocked. Please, read manual");
    EXPECT_EQ(l[2], "Select SECONDARY port: base=170, alternative=376h");
    EXPECT_EQ(a.fm.PortBox.itemIndex, 1);
    EXPECT_EQ(a.ctx.basePort, 0x170);
}

TEST_F(StartupTest, NoPortAccessFallsBackWithAMessage) {
    facts.ports = false;
    start();
    EXPECT_FALSE(a.ctx.pioMode);
    EXPECT_FALSE(a.fm.APIRg.enabled);
    // The word comes from the scripted refusal, so finding it shows that the system's own reason
    // reaches the user.
    EXPECT_NE(dialogs.lastMessage.find("CAP_SYS_RAWIO"), std::string::npos);
}

// A front end that works through the kernel on a drive it names: no port
// access asked for (nor its refusal logged), and no drive opened.
TEST_F(StartupTest, ApiOnlyStartTouchesNoDevice) {
    lab::LabCatalog labCatalog(*lab);
    test::SpyCatalog spy(labCatalog);
    a.catalog = &spy;
    // Were the ports asked for, this refusal would raise a dialog as in the test above; the zero
    // message count below relies on that.
    facts.ports = false;
    a.sys = &facts;
    StartupOptions o;
    o.homeDir = dir.path();
    o.fixedCpuMhz = 2999.987;
    o.apiOnly = true;
    RunStartup(a, o);
    EXPECT_FALSE(a.ctx.pioMode);
    EXPECT_FALSE(a.ctx.portAccessReady);
    EXPECT_EQ(a.fm.APIRg.itemIndex, 0);
    EXPECT_EQ(spy.totalOpens(), 0);
    EXPECT_EQ(dialogs.messages, 0);
    for (const std::string& l : lines()) {
        EXPECT_EQ(l.find("Port"), std::string::npos) << l;  // no port lines at all
        EXPECT_EQ(l.find("port"), std::string::npos) << l;
        EXPECT_EQ(l.find("passport"), std::string::npos) << l;
    }
    EXPECT_TRUE(a.fm.ApiList.rows.empty());
}

// Why the ports were refused is kept for a front end to say (root whose
// ioperm failed is not told to run as root).
TEST_F(StartupTest, PortRefusalReasonIsKept) {
    facts.ports = false;
    facts.refusal = "ioperm failed: Operation not permitted";
    start();
    EXPECT_EQ(a.ctx.portAccessRefusal, "ioperm failed: Operation not permitted");
}

// A front end that names its device itself: the window's API mode, channel
// and ports in the settings file neither switch it to the kernel's drives
// nor open any of them.
TEST_F(StartupTest, DeviceFromCallerOverridesTheSettingsAccessMode) {
    lab::LabCatalog labCatalog(*lab);
    test::SpyCatalog spy(labCatalog);
    // 496 and 1014 are 1F0h and 3F6h, stored as the custom channel (index 2). Had the caller's
    // pass used them, its base port would be 1F0h and not 170h.
    std::ofstream(dir.file("tsn40.ini"))
        << "[Setup]\nAPI Enable=0\n[API]\nLast API device=0\n[ATA Port]\nChannel=2\nCustomBase=496\nCustomAlt=1014\n";
    for (const bool caller : {false, true}) {
        SCOPED_TRACE(caller ? "device from the caller" : "window");
        App fresh;
        fresh.dialogs = &dialogs;
        fresh.ports = a.ports;
        fresh.clock = a.clock;
        fresh.catalog = caller ? static_cast<DeviceCatalog*>(&spy) : &labCatalog;
        fresh.sys = &facts;
        StartupOptions o;
        o.homeDir = dir.path();
        o.fixedCpuMhz = 2999.987;
        o.deviceFromCaller = caller;
        RunStartup(fresh, o);
        EXPECT_EQ(fresh.ctx.pioMode, caller);
        if (caller) {
            EXPECT_EQ(spy.totalOpens(), 0);
            EXPECT_EQ(fresh.ctx.basePort, 0x170);
            for (const auto& it : fresh.fm.StringLog.items)
                EXPECT_EQ(it.text.find("API access enabled"), std::string::npos) << it.text;
        }
    }
}

TEST_F(StartupTest, KernelDriverOnTheChannelIsReported) {
    facts.owner = "ata_piix";
    start();
    bool warned = false;
    // Only an alert counts; an ordinary line naming the driver would leave the flag false.
    for (const auto& it : a.fm.StringLog.items)
        warned |= it.kind == LogAlert && it.text.find("ata_piix") != std::string::npos;
    EXPECT_TRUE(warned);
}

TEST_F(StartupTest, NoWriteMeansNoFolderAndNoFileControls) {
    // Cleared before start(), since the folder is made during startup.
    a.ctx.WriteAllowed = false;
    start();
    EXPECT_FALSE(std::filesystem::exists(a.ctx.logDir));
    EXPECT_FALSE(a.fm.PassChk.enabled);
    EXPECT_FALSE(a.fm.LogDirEdit.enabled);
}

}  // namespace
}  // namespace tsn
