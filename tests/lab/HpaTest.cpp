#include <gtest/gtest.h>

#include <vector>

#include "LabTestUtil.h"
#include "lab/AtaDrive.h"
#include "lab/Lab.h"

namespace tsn::lab {
namespace {

using test::InstantProfile;

constexpr int64_t kSectors = 1'000'000;

TaskFile Command(uint8_t cmd, uint64_t lba, uint16_t count = 0, uint8_t features = 0) {
    TaskFile tf;
    tf.command = cmd;
    tf.device = 0xE0;
    tf.features = features;
    tf.count = static_cast<uint8_t>(count);
    tf.countHob = static_cast<uint8_t>(count >> 8);
    if (cmd == 0x37 || cmd == 0x27 || cmd == 0x24 || cmd == 0x34 || cmd == 0x42)
        tf.setLba48(lba);
    else
        tf.setLba28(static_cast<uint32_t>(lba));
    return tf;
}

class Hpa : public ::testing::Test {
protected:
    AtaDrive drive{InstantProfile(kSectors)};

    AtaOutcome run(const TaskFile& tf) {
        std::vector<uint8_t> buf(drive.dataPhase(tf).bytes());
        return drive.execute(tf, buf);
    }
    // READ NATIVE MAX ADDRESS (EXT) and then SET MAX ADDRESS (EXT).
    AtaOutcome setMax(int64_t maxLba, bool permanent, bool ext = false) {
        EXPECT_TRUE(run(Command(ext ? 0x27 : 0xF8, 0)).ok());
        return run(Command(ext ? 0x37 : 0xF9, static_cast<uint64_t>(maxLba), permanent ? 1 : 0));
    }
    static bool aborted(const AtaOutcome& o) { return !o.ok() && o.error == ata::kErrAbrt; }
};

TEST_F(Hpa, SetMaxShrinksTheUserAreaAndIdentifyFollows) {
    for (bool ext : {false, true}) {
        SCOPED_TRACE(ext ? "SET MAX ADDRESS EXT" : "SET MAX ADDRESS");
        AtaDrive fresh(InstantProfile(kSectors));
        std::vector<uint8_t> none;
        fresh.execute(Command(ext ? 0x27 : 0xF8, 0), none);
        const AtaOutcome o = fresh.execute(Command(ext ? 0x37 : 0xF9, 499'999), none);
        ASSERT_TRUE(o.ok());
        EXPECT_EQ(fresh.capacity(), 500'000);
        EXPECT_EQ(fresh.nativeMax(), kSectors - 1);
        const IdentifyBlock id = fresh.identify();
        EXPECT_EQ(id.dwords(60, 2), 500'000u);
        EXPECT_EQ(id.dwords(100, 4), 500'000u);
        // READ NATIVE MAX still sees the whole drive.
        const AtaOutcome native = fresh.execute(Command(ext ? 0x27 : 0xF8, 0), none);
        EXPECT_EQ(ext ? native.regs.lba48() : native.regs.lba28(), uint64_t(kSectors - 1));
    }
}

TEST_F(Hpa, MediaCommandsBeyondTheNewMaxAreIdnf) {
    ASSERT_TRUE(setMax(499'999, false).ok());
    struct Case {
        TaskFile tf;
        bool ok;
    } cases[] = {
        {Command(0x20, 499'999, 1), true},
        {Command(0x20, 499'999, 2), false},  // runs past the max
        {Command(0x24, 500'000, 1), false},
        {Command(0x34, 500'000, 1), false},
        {Command(0x40, 600'000, 1), false},
        {Command(0x70, 500'000), false},
        {Command(0x70, 499'999), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "command " << std::hex << int(c.tf.command) << " at " << std::dec
                                        << c.tf.lba48());
        const AtaOutcome o = run(c.tf);
        EXPECT_EQ(o.ok(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(o.error, ata::kErrIdnf);
        }
    }
}

TEST_F(Hpa, SetMaxRefusals) {
    // Not directly after READ NATIVE MAX: a command in between breaks the pair.
    ASSERT_TRUE(run(Command(0xF8, 0)).ok());
    ASSERT_TRUE(run(Command(0xEC, 0)).ok());
    EXPECT_TRUE(aborted(run(Command(0xF9, 1000))));
    // The 48-bit read does not open the 28-bit command, nor the other way round.
    ASSERT_TRUE(run(Command(0x27, 0)).ok());
    EXPECT_TRUE(aborted(run(Command(0xF9, 1000))));
    ASSERT_TRUE(run(Command(0xF8, 0)).ok());
    EXPECT_TRUE(aborted(run(Command(0x37, 1000))));
    // The SET MAX password extensions are not offered.
    ASSERT_TRUE(run(Command(0xF8, 0)).ok());
    EXPECT_TRUE(aborted(run(Command(0xF9, 1000, 0, 0x01))));
    // Beyond the native max: ID not found, nothing changes.
    const AtaOutcome beyond = setMax(kSectors, false);
    EXPECT_FALSE(beyond.ok());
    EXPECT_EQ(beyond.error, ata::kErrIdnf);
    EXPECT_EQ(drive.capacity(), kSectors);
    // An area set by the 48-bit form is not changed by the 28-bit one.
    ASSERT_TRUE(setMax(1000, false, true).ok());
    EXPECT_TRUE(aborted(setMax(2000, false)));
    EXPECT_TRUE(setMax(2000, false, true).ok());
    EXPECT_EQ(drive.capacity(), 2001);
}

TEST_F(Hpa, NoSetMaxWithoutTheFeature) {
    DriveProfile p = InstantProfile(kSectors);
    p.features.hpa = false;
    AtaDrive plain(p);
    std::vector<uint8_t> none;
    ASSERT_TRUE(plain.execute(Command(0xF8, 0), none).ok());
    EXPECT_TRUE(aborted(plain.execute(Command(0xF9, 1000), none)));
    EXPECT_EQ(plain.capacity(), kSectors);
}

TEST_F(Hpa, TwentyEightBitFormRefusedAboveTwentyEightBits) {
    AtaDrive big(InstantProfile(int64_t{1} << 29));
    std::vector<uint8_t> none;
    ASSERT_TRUE(big.execute(Command(0xF8, 0), none).ok());
    EXPECT_TRUE(aborted(big.execute(Command(0xF9, 1000), none)));
    ASSERT_TRUE(big.execute(Command(0x27, 0), none).ok());
    EXPECT_TRUE(big.execute(Command(0x37, 1000), none).ok());
    EXPECT_EQ(big.capacity(), 1001);
}

TEST_F(Hpa, VolatileMaxIsLostAtPowerCyclePermanentStays) {
    ASSERT_TRUE(setMax(599'999, false).ok());
    ASSERT_TRUE(setMax(499'999, false).ok()) << "volatile values may follow each other";
    drive.powerCycle();
    EXPECT_EQ(drive.capacity(), kSectors);

    ASSERT_TRUE(setMax(399'999, true).ok());
    // After a permanent SET MAX the max stays put until the power cycles.
    EXPECT_TRUE(aborted(setMax(299'999, false)));
    EXPECT_TRUE(aborted(setMax(299'999, true)));
    EXPECT_EQ(drive.capacity(), 400'000);
    drive.powerCycle();
    EXPECT_EQ(drive.capacity(), 400'000);
    EXPECT_EQ(drive.identify().dwords(100, 4), 400'000u);
    // A volatile one on top of it lasts until the next power cycle.
    ASSERT_TRUE(setMax(299'999, false).ok());
    EXPECT_EQ(drive.capacity(), 300'000);
    drive.powerCycle();
    EXPECT_EQ(drive.capacity(), 400'000);
    // And the whole drive comes back with a permanent SET MAX to the native max.
    ASSERT_TRUE(setMax(kSectors - 1, true).ok());
    drive.powerCycle();
    EXPECT_EQ(drive.capacity(), kSectors);
}

TEST(LabPowerCycle, DropsTheCommandInProgressAndResetsTheDrive) {
    auto lab = Lab::create(InstantProfile(kSectors));
    AtaDrive& drive = lab->drive();
    std::vector<uint8_t> none;
    drive.execute(Command(0xF8, 0), none);
    ASSERT_TRUE(drive.execute(Command(0xF9, 999, 0), none).ok());
    drive.execute(Command(0xE0, 0), none);  // STANDBY IMMEDIATE
    ASSERT_TRUE(drive.spindleStopped());
    test::Host host(lab->ports(), Lab::kSecondaryBase, Lab::kSecondaryAlt);
    host.command28(0x20, 0, 1);  // a read left waiting for its data to be taken
    lab->powerCycle();
    EXPECT_EQ(drive.capacity(), kSectors);
    EXPECT_FALSE(drive.spindleStopped());
    EXPECT_EQ(host.status(), ata::kStatusDrdy | ata::kStatusDsc);
    EXPECT_EQ(host.reg(2), 0x01) << "signature in the registers";
}

}  // namespace
}  // namespace tsn::lab
