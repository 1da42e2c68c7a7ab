#include <gtest/gtest.h>

#include "platform/linux/LinuxSystemFacts.h"

namespace tsn {
namespace {

// /proc/ioports of a PIIX machine: the controller's legacy ranges are listed
// under its PCI address whether or not a driver is bound.
constexpr const char* kFreeChannel =
    "0000-0cf7 : PCI Bus 0000:00\n"
    "  0170-0177 : 0000:00:01.1\n"
    "  01f0-01f7 : 0000:00:01.1\n"
    "  0376-0376 : 0000:00:01.1\n"
    "  03f6-03f6 : 0000:00:01.1\n"
    "  03f8-03ff : serial\n"
    "0d00-ffff : PCI Bus 0000:00\n"
    "  c000-c00f : 0000:00:01.1\n";

constexpr const char* kDriverBound =
    "0000-0cf7 : PCI Bus 0000:00\n"
    "  0170-0177 : 0000:00:01.1\n"
    "    0170-0177 : ata_piix\n"
    "  0376-0376 : 0000:00:01.1\n"
    "    0376-0376 : ata_piix\n"
    "  03f8-03ff : serial\n";

TEST(PortOwner, ControllerResourceAloneIsNoDriver) {
    EXPECT_EQ(FindPortOwner(kFreeChannel, 0x170, 8), "");
    EXPECT_EQ(FindPortOwner(kFreeChannel, 0x376, 1), "");
    EXPECT_EQ(FindPortOwner(kFreeChannel, 0x1F0, 8), "");
    // Bus windows of any bus number are not drivers either.
    EXPECT_EQ(FindPortOwner("0000-ffff : PCI Bus 0000:40\n", 0x170, 8), "");
    EXPECT_EQ(FindPortOwner("", 0x170, 8), "");
    EXPECT_EQ(FindPortOwner("garbage line\n-:\nzz-yy : x\n", 0x170, 8), "");
}

TEST(PortOwner, NestedDriverClaimIsReported) {
    EXPECT_EQ(FindPortOwner(kDriverBound, 0x170, 8), "ata_piix");
    EXPECT_EQ(FindPortOwner(kDriverBound, 0x376, 1), "ata_piix");
    EXPECT_EQ(FindPortOwner(kDriverBound, 0x3F8, 8), "serial");
    EXPECT_EQ(FindPortOwner(kDriverBound, 0x1F0, 8), "");
    // A legacy driver that claims the range directly, without a PCI parent.
    EXPECT_EQ(FindPortOwner("0170-0177 : pata_legacy\n", 0x174, 1), "pata_legacy");
}

}  // namespace
}  // namespace tsn
