#include <gtest/gtest.h>

#include <filesystem>

#include "app/Startup.h"
#include "lab/LabCatalog.h"
#include "support/LabFixture.h"
#include "support/SpyCatalog.h"

namespace tsn {
namespace {

class StartupTest : public test::LabFixture {
protected:
    class Facts : public SystemFacts {
    public:
        bool api = true, ports = true;
        std::string owner;
        std::string osName() override { return "Linux 6.1.0-test"; }
        bool apiAvailable() override { return api; }
        bool grantPortAccess(uint16_t, uint16_t, std::string& reason) override {
            reason = "the process lacks CAP_SYS_RAWIO (run as root)";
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
    EXPECT_EQ(a.ctx.ticksPer100us, 299900u);
    EXPECT_EQ(a.ctx.drdyTimeoutTicks, 1LL * 10000 * 299900);
    EXPECT_EQ(a.ctx.drqTimeoutTicks, 100LL * 10 * 299900);
    EXPECT_TRUE(a.ctx.pioMode);
    EXPECT_TRUE(a.ctx.portAccessReady);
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
    EXPECT_NE(dialogs.lastMessage.find("CAP_SYS_RAWIO"), std::string::npos);
}

// A front end that works through the kernel on a drive it names: no port
// access asked for (nor its refusal logged), and no drive opened.
TEST_F(StartupTest, ApiOnlyStartTouchesNoDevice) {
    lab::LabCatalog labCatalog(*lab);
    test::SpyCatalog spy(labCatalog);
    a.catalog = &spy;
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

TEST_F(StartupTest, KernelDriverOnTheChannelIsReported) {
    facts.owner = "ata_piix";
    start();
    bool warned = false;
    for (const auto& it : a.fm.StringLog.items)
        warned |= it.kind == LogAlert && it.text.find("ata_piix") != std::string::npos;
    EXPECT_TRUE(warned);
}

TEST_F(StartupTest, NoWriteMeansNoFolderAndNoFileControls) {
    a.ctx.WriteAllowed = false;
    start();
    EXPECT_FALSE(std::filesystem::exists(a.ctx.logDir));
    EXPECT_FALSE(a.fm.PassChk.enabled);
    EXPECT_FALSE(a.fm.LogDirEdit.enabled);
}

}  // namespace
}  // namespace tsn
