/*
 * Checks which commands restart a drive in standby, first on the drive itself and then through the
 * SCSI bridge's START STOP UNIT. Spindle state is read in two ways, from the model directly and
 * with CHECK POWER MODE, and the two must agree. The state lives in the drive, so bridges that
 * share one drive see the same spindle.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "LabTestUtil.h"
#include "ScsiTestUtil.h"
#include "lab/SatBridge.h"

namespace tsn::lab {
namespace {

using namespace test;

// Runs one command on the drive directly, with neither ports nor bridge between. The buffer takes
// its size from the drive's own answer about the data phase, so commands with and without data go
// through the same path.
AtaOutcome Exec(AtaDrive& d, uint8_t command, uint8_t count = 1, uint8_t features = 0, uint32_t lba = 0) {
    TaskFile tf;
    tf.command = command;
    tf.count = count;
    tf.features = features;
    tf.device = ata::kDeviceLba;
    tf.setLba28(lba);
    std::vector<uint8_t> data(d.dataPhase(tf).bytes());
    return d.execute(tf, data);
}

// CHECK POWER MODE answers in the count register: 0xFF for active, 0x00 for standby. It must not
// wake the drive, or the checks below would disturb what they measure.
uint8_t PowerMode(AtaDrive& d) { return Exec(d, 0xE5).regs.count; }

TEST(PowerMode, StandbyStopsTheSpindleUntilAMediaCommand) {
    struct Case {
        const char* what;
        uint8_t command, features;
        bool spinsUp;
    };
    const Case cases[] = {
        {"READ SECTORS", 0x20, 0, true},
        {"READ SECTORS EXT", 0x24, 0, true},
        {"WRITE SECTORS", 0x30, 0, true},
        {"READ VERIFY SECTORS", 0x40, 0, true},
        {"SEEK", 0x70, 0, true},
        {"RECALIBRATE", 0x10, 0, true},
        {"IDENTIFY DEVICE", 0xEC, 0, false},
        {"CHECK POWER MODE", 0xE5, 0, false},
        {"SET FEATURES, transfer mode", 0xEF, 0x03, false},
        {"READ NATIVE MAX ADDRESS", 0xF8, 0, false},
        {"an unknown opcode", 0x99, 0, false},
    };
    AtaDrive d(InstantProfile());
    EXPECT_FALSE(d.spindleStopped());
    EXPECT_EQ(PowerMode(d), 0xFF);
    for (const Case& c : cases) {
        // STANDBY IMMEDIATE and STANDBY. The count of 0 passed below leaves the standby timer of
        // 0xE2 disabled; the spindle stops at once either way.
        for (uint8_t standby : {0xE0, 0xE2}) {
            SCOPED_TRACE(testing::Message() << c.what << " after " << std::hex << int(standby));
            ASSERT_TRUE(Exec(d, standby, 0).ok());
            ASSERT_TRUE(d.spindleStopped());
            ASSERT_EQ(PowerMode(d), 0x00);
            Exec(d, c.command, 1, c.features);
            EXPECT_EQ(d.spindleStopped(), !c.spinsUp);
            EXPECT_EQ(PowerMode(d), c.spinsUp ? 0xFF : 0x00);
            Exec(d, 0x10);  // running again for the next case
        }
    }
}

TEST(PowerMode, BridgeStartStopUnitDrivesTheSpindle) {
    auto drive = std::make_shared<AtaDrive>(InstantProfile());
    SatBridge bridge(drive);
    Exec(*drive, 0x20, 1, 0, 5000);  // the heads away from LBA 0
    EXPECT_EQ(bridge.sgIo(Cdb({0x1B, 0, 0, 0, 0x00, 0})).scsiStatus, 0);
    EXPECT_TRUE(drive->spindleStopped());
    EXPECT_TRUE(bridge.stopped());

    // Another handle of the same drive sees it stopped; a start spins it up
    // with a read at LBA 0.
    SatBridge other(drive);
    // Bit 0 of byte 4 is START. The bridge that sends it is not the one that stopped the drive.
    EXPECT_EQ(other.sgIo(Cdb({0x1B, 0, 0, 0, 0x01, 0})).scsiStatus, 0);
    EXPECT_FALSE(drive->spindleStopped());
    // The head rests one past the last sector read, so 1 shows a one-sector read at LBA 0; the
    // earlier read at 5000 had moved it away.
    EXPECT_EQ(drive->headPosition(), 1);

    // A refused request leaves the drive as it was.
    EXPECT_EQ(CodeOf(bridge.sgIo(Cdb({0x1B, 0, 0, 0, 0x02, 0}))), (SenseCode{0x05, 0x24, 0x00}));
    EXPECT_FALSE(drive->spindleStopped());
}

}  // namespace
}  // namespace tsn::lab
