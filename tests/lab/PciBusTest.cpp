#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "lab/PciBus.h"
#include "lab/PortBus.h"
#include "support/TestSupport.h"

namespace tsn::lab {
namespace {

class PciBusPorts : public ::testing::Test {
protected:
    void SetUp() override {
        pci.add(0, 3, 2, PciBus::Header(0x8086, 0x7010, 0x0101, 0x80, 0x80, {0xD001, 0xD401, 0, 0}));
    }
    void select(unsigned bus, unsigned dev, unsigned fn, unsigned reg, bool enable = true) {
        bus_.outl(0xCF8, (enable ? 0x80000000u : 0) | bus << 16 | dev << 11 | fn << 8 | reg);
    }
    PortBus bus_;
    PciBus pci{bus_};
};

TEST_F(PciBusPorts, MechanismOneReadsTheSelectedDword) {
    select(0, 3, 2, 0x00);
    EXPECT_EQ(bus_.inl(0xCF8), 0x80001A00u);  // the address reads back
    EXPECT_EQ(bus_.inl(0xCFC), 0x70108086u);
    EXPECT_EQ(bus_.inw(0xCFE), 0x7010);  // byte lanes of the data dword
    EXPECT_EQ(bus_.inb(0xCFD), 0x80);
    select(0, 3, 2, 0x0B);  // the low two bits are not part of the register
    EXPECT_EQ(bus_.inl(0xCFC) >> 16, 0x0101u);
    select(0, 3, 2, 0x10);
    EXPECT_EQ(bus_.inl(0xCFC), 0xD001u);
    EXPECT_EQ(pci.readsOf(0, 3, 2), 5);
}

TEST_F(PciBusPorts, AbsentFunctionsAndDisabledCyclesReadAllOnes) {
    select(0, 3, 1, 0x00);
    EXPECT_EQ(bus_.inl(0xCFC), 0xFFFFFFFFu);
    select(0, 3, 2, 0x00, false);
    EXPECT_EQ(bus_.inl(0xCFC), 0xFFFFFFFFu);
    // Only a dword write reaches the address register.
    select(0, 3, 2, 0x00);
    bus_.outb(0xCF8, 0x00);
    EXPECT_EQ(bus_.inl(0xCFC), 0x70108086u);
    // Writes to configuration space go nowhere; ports beside the bus still float.
    bus_.outl(0xCFC, 0);
    EXPECT_EQ(bus_.inl(0xCFC), 0x70108086u);
    EXPECT_EQ(bus_.inl(0xCF4), 0xFFFFFFFFu);
    EXPECT_EQ(bus_.inb(0xD00), 0xFF);
}

TEST(PciBusSysfs, TreeHoldsTheFirst64BytesOfEachFunction) {
    test::TempDir dir;
    PortBus ports;
    PciBus pci(ports);
    pci.add(10, 31, 7, PciBus::Header(0x1095, 0x3112, 0x0180, 0, 0, {0xD001, 0, 0, 0}));
    pci.writeSysfsTree(dir.path());
    std::ifstream in(dir.path() + "/bus/pci/devices/0000:0a:1f.7/config", std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    ASSERT_EQ(bytes.size(), 64u);
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x95\x10\x12\x31", 4));
    EXPECT_EQ(bytes.substr(0x10, 2), std::string("\x01\xD0", 2));
}

}  // namespace
}  // namespace tsn::lab
