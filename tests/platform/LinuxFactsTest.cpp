#include <gtest/gtest.h>

#include "platform/linux/LinuxSystemFacts.h"

namespace tsn {
namespace {

TEST(LinuxFacts, PortOwnerFromIoports) {
    const std::string text =
        "0000-0cf7 : PCI Bus 0000:00\n"
        "  0000-001f : dma1\n"
        "  0170-0177 : 0000:00:01.1\n"
        "    0170-0177 : ata_piix\n"
        "  01f0-01f7 : 0000:00:01.1\n"
        "  0376-0376 : 0000:00:01.1\n"
        "    0376-0376 : ata_piix\n"
        "0d00-ffff : PCI Bus 0000:00\n"
        "  c000-c03f : 0000:00:03.0\n";
    struct Case {
        uint16_t first, count;
        const char* owner;
    };
    const Case cases[] = {
        {0x170, 8, "ata_piix"},        {0x376, 1, "ata_piix"},  {0x1F0, 8, ""},
        {0x1E8, 8, ""},    {0x3F6, 1, ""},          {0xD400, 8, ""},
        {0xC020, 8, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindPortOwner(text, c.first, c.count), c.owner) << std::hex << c.first;
    EXPECT_EQ(FindPortOwner("", 0x170, 8), "");
    EXPECT_EQ(FindPortOwner("garbage line\n-:\nzz-yy : x\n", 0x170, 8), "");
}

TEST(LinuxFacts, RawIoCapabilityBit) {
    EXPECT_TRUE(HasCapability("Name:\tx\nCapEff:\t000001ffffffffff\n", 17));
    EXPECT_FALSE(HasCapability("CapEff:\t0000000000000000\n", 17));
    EXPECT_TRUE(HasCapability("CapEff:\t0000000000020000\n", 17));
    EXPECT_FALSE(HasCapability("no such line\n", 17));
}

}  // namespace
}  // namespace tsn
