/*
 * Checks how the port bus finds the device for an access, using a recording device whose answers
 * encode the port and width it was given. An access belongs to the device mapped at its first port
 * and arrives there whole, whatever ports the rest of it covers. Reads that find no device return
 * all ones, and mappings may not share a port.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "lab/PortBus.h"

namespace tsn::lab {
namespace {

// Remembers accesses and answers reads with port + width so that routing
// mistakes show up as wrong values.
class Recorder : public PortDevice {
public:
    // A byte read of 0x303 yields 0x3031, which inb cuts to 0x31.
    uint32_t read(uint16_t port, int width) override { return port * 16u + static_cast<uint32_t>(width); }
    void write(uint16_t port, int width, uint32_t value) override { writes.push_back({port, width, value}); }
    struct Write {
        uint16_t port;
        int width;
        uint32_t value;
        bool operator==(const Write&) const = default;
    };
    std::vector<Write> writes;
};

TEST(PortBus, UnmappedPortsFloatHighAndSwallowWrites) {
    PortBus bus;
    Recorder dev;
    bus.map(0x300, 4, &dev);
    EXPECT_EQ(bus.inb(0x1F7), 0xFF);
    EXPECT_EQ(bus.inw(0x1F0), 0xFFFF);
    EXPECT_EQ(bus.inl(0x1F0), 0xFFFFFFFFu);
    uint16_t words[3] = {};
    bus.insw(0x304, words, 3);
    EXPECT_EQ(words[2], 0xFFFF);
    bus.outb(0x304, 1);
    // The four bytes would reach into 0x300 to 0x302, but the access starts below the mapping, so
    // the device must not see it.
    bus.outl(0x2FF, 1);
    EXPECT_TRUE(dev.writes.empty());
}

TEST(PortBus, RoutesEveryWidthToTheMappedDevice) {
    PortBus bus;
    Recorder dev;
    bus.map(0x300, 4, &dev);
    EXPECT_EQ(bus.inb(0x303), static_cast<uint8_t>(0x303u * 16 + 1));
    EXPECT_EQ(bus.inw(0x300), static_cast<uint16_t>(0x300u * 16 + 2));
    // Starts inside the mapping and runs one port past its end; it still arrives as a single
    // four-byte access.
    EXPECT_EQ(bus.inl(0x301), 0x301u * 16 + 4);
    bus.outb(0x300, 0x12);
    bus.outw(0x301, 0x3456);
    bus.outl(0x302, 0x789ABCDE);
    const std::vector<Recorder::Write> expected = {
        {0x300, 1, 0x12}, {0x301, 2, 0x3456}, {0x302, 4, 0x789ABCDE}};
    EXPECT_EQ(dev.writes, expected);
}

TEST(PortBus, DefaultStringTransfersRepeatSingleAccesses) {
    PortBus bus;
    Recorder dev;
    // One port is enough for dword strings, because the port does not advance between elements.
    bus.map(0x300, 1, &dev);
    uint32_t dwords[2] = {};
    bus.insl(0x300, dwords, 2);
    EXPECT_EQ(dwords[0], 0x300u * 16 + 4);
    EXPECT_EQ(dwords[1], 0x300u * 16 + 4);
    const uint16_t out[2] = {0xBEEF, 0x1234};
    bus.outsw(0x300, out, 2);
    const std::vector<Recorder::Write> expected = {{0x300, 2, 0xBEEF}, {0x300, 2, 0x1234}};
    EXPECT_EQ(dev.writes, expected);
}

TEST(PortBus, OverlappingMapIsAProgrammingError) {
    PortBus bus;
    Recorder a, b;
    bus.map(0x170, 8, &a);
    // The first mapping covers 0x170 to 0x177, so the two share port 0x177. The same call succeeds
    // once that range is unmapped.
    EXPECT_THROW(bus.map(0x177, 2, &b), std::logic_error);
    bus.unmap(0x170, 8);
    bus.map(0x177, 2, &b);
    EXPECT_EQ(bus.deviceAt(0x178), &b);
    EXPECT_EQ(bus.deviceAt(0x176), nullptr);
}

}  // namespace
}  // namespace tsn::lab
