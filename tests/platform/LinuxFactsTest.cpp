/*
 * Checks that HasCapability finds the CapEff line, reads its hex mask and tests the given bit;
 * without that line it is false.
 */
#include <gtest/gtest.h>

#include "platform/linux/LinuxSystemFacts.h"

namespace tsn {
namespace {

TEST(LinuxFacts, RawIoCapabilityBit) {
    EXPECT_TRUE(HasCapability("Name:\tx\nCapEff:\t000001ffffffffff\n", 17));
    EXPECT_FALSE(HasCapability("CapEff:\t0000000000000000\n", 17));
    // 0x20000 is 1 << 17, so only the tested bit is set.
    EXPECT_TRUE(HasCapability("CapEff:\t0000000000020000\n", 17));
    EXPECT_FALSE(HasCapability("no such line\n", 17));
}

}  // namespace
}  // namespace tsn
