/*
 * Checks the drive's SMART model: the data, threshold and log blocks, self-tests and off-line
 * collection, and the attributes that follow temperature, hours and bad sectors. Some tests talk
 * to the command core directly, others go through the task-file ports or the SCSI bridge to show
 * that both report the same. Progress is a function of the clock, so a test starts something,
 * moves the clock and reads the status back. The fixtures therefore give the drive a clock they
 * own, and the few tests on the wall clock speed SMART time up with a scale instead.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "LabTestUtil.h"
#include "ScsiTestUtil.h"
#include "lab/Lab.h"
#include "lab/SatBridge.h"
#include "lab/SmartBlocks.h"

namespace tsn::lab {
namespace {

using namespace std::chrono_literals;
using namespace test;
using Clock = std::chrono::steady_clock;
using Block = std::array<uint8_t, kSectorSize>;

constexpr int64_t kSectors = 1'000'000;
// The short test scans the first 1% of 1,000,000 sectors, so 10,000, and reaches this one after 30
// of its 60 seconds.
constexpr int64_t kShortUnc = 5000;     // half-way through the short test's 1%
constexpr int64_t kLateUnc = 600'000;   // 60% into the extended test
constexpr double kShortS = 60, kExtendedS = 600, kOfflineS = 300;

// Without an argument the profile gets the eight attributes below; a list passed in replaces them
// entirely. The fields are ID, flags, current, worst, threshold and raw value, and bit 0 of the
// flags marks a pre-failure attribute. Tests rely on the order, since it decides the slot an
// attribute takes in the data block, and on the 35 °C start and 45 °C load temperatures.
DriveProfile SmartProfile(std::vector<SmartAttributeSetting> attributes = {}) {
    DriveProfile p = InstantProfile(kSectors);
    p.features.smartSelfTest = true;
    if (attributes.empty())
        attributes = {{1, 0x0003, 100, 100, 16, 0},   {5, 0x0003, 100, 100, 36, 0},
                      {9, 0x0002, 99, 99, 0, 1000},   {187, 0x0002, 100, 100, 0, 0},
                      {194, 0x0002, 65, 60, 0, 35},   {196, 0x0002, 100, 100, 0, 0},
                      {197, 0x0002, 100, 100, 0, 0},  {198, 0x0002, 100, 100, 0, 0}};
    p.smart.attributes = std::move(attributes);
    p.smart.shortTestMs = kShortS * 1000;
    p.smart.extendedTestMs = kExtendedS * 1000;
    p.smart.offlineMs = kOfflineS * 1000;
    p.smart.loadTemperature = 45;
    return p;
}

// 4Fh and C2h in LBA mid and high are the signature a SMART command must carry. LBA low selects
// the self-test or the log, depending on the feature.
TaskFile SmartTf(uint8_t feature, uint8_t lbaLow = 0, uint8_t count = 0) {
    TaskFile tf;
    tf.command = 0xB0;
    tf.features = feature;
    tf.count = count;
    tf.lbaLow = lbaLow;
    tf.lbaMid = 0x4F;
    tf.lbaHigh = 0xC2;
    tf.device = 0xA0;
    return tf;
}

// The last byte of a SMART block is chosen so that all 512 bytes add up to 0 modulo 256.
bool SumsToZero(const Block& b) {
    uint8_t sum = 0;
    for (uint8_t x : b) sum = static_cast<uint8_t>(sum + x);
    return sum == 0;
}

// Copied rather than cast, so neither the alignment of the byte array nor aliasing matters.
SmartDataBlock AsData(const Block& b) {
    SmartDataBlock d;
    std::memcpy(&d, b.data(), sizeof d);
    return d;
}

// Returns a pointer into the block passed in, so the block must be a named object that lives as
// long as the pointer is used. Null means that no slot holds the ID.
const SmartAttributeEntry* Find(const SmartDataBlock& d, uint8_t id) {
    for (const SmartAttributeEntry& e : d.attributes)
        if (e.id == id) return &e;
    return nullptr;
}

// The command core with a clock the test moves.
class SmartDrive : public ::testing::Test {
public:
    // The default argument lets the test framework construct the fixture, while derived fixtures
    // pass their own profile. The lambda holds this, so the drive must not be run after the
    // fixture is gone.
    explicit SmartDrive(DriveProfile p = SmartProfile()) : drive(std::make_shared<AtaDrive>(p)) {
        drive->setClock([this] { return now; });
    }

    AtaOutcome run(const TaskFile& tf, Block* out = nullptr) {
        // The core gets a full zeroed sector even for commands without data, so callers need not
        // care about the data phase.
        Block buf{};
        const AtaOutcome r = drive->execute(tf, buf);
        if (out != nullptr) *out = buf;
        return r;
    }
    SmartDataBlock readData() {
        Block b;
        EXPECT_TRUE(run(SmartTf(0xD0), &b).ok());
        EXPECT_TRUE(SumsToZero(b));
        return AsData(b);
    }
    // Reads a fresh data block on each call, so the value reflects the clock at that moment. A
    // missing attribute gives all ones, which no 48-bit raw value can equal, so a comparison fails
    // instead of passing by accident.
    uint64_t raw(uint8_t id) {
        const SmartDataBlock d = readData();
        const SmartAttributeEntry* e = Find(d, id);
        return e != nullptr ? e->raw.get() : ~uint64_t{0};
    }
    uint8_t testStatus() { return readData().selfTestStatus; }
    bool start(uint8_t sub) { return run(SmartTf(0xD4, sub)).ok(); }
    // Moves the clock forward by a step; it does not set a time since the start. Fractions of a
    // second are kept down to the clock's own tick.
    void elapse(double seconds) { now += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)); }
    SelfTestDescriptor newestLog() {
        Block b;
        EXPECT_TRUE(run(SmartTf(0xD5, 0x06, 1), &b).ok());
        EXPECT_TRUE(SumsToZero(b));
        SelfTestLog log;
        std::memcpy(&log, b.data(), sizeof log);
        EXPECT_GT(log.newest, 0);
        // The index in the log counts from 1 and 0 means an empty log, hence the check above.
        // Adding 20 modulo 21 subtracts one without going negative: 1 gives entry 0 and 21 gives
        // entry 20.
        return log.entries[(log.newest + 20) % 21];
    }
    // Uses the 48-bit write, with the count split over the two count registers. The buffer is
    // sized from the count, so the meaning of 0 as 65,536 sectors, which verify() makes use of,
    // does not work here.
    void write(int64_t first, uint16_t count) {
        TaskFile tf;
        tf.command = 0x34;
        tf.device = ata::kDeviceLba;
        tf.count = static_cast<uint8_t>(count);
        tf.countHob = static_cast<uint8_t>(count >> 8);
        tf.setLba48(static_cast<uint64_t>(first));
        std::vector<uint8_t> data(size_t{count} * kSectorSize, 0x5A);
        EXPECT_TRUE(drive->execute(tf, data).ok());
    }
    // A 48-bit verify moves no data. A count of 0 stands for 65,536 sectors, and the load tests
    // pass it for that reason.
    AtaOutcome verify(int64_t first, uint16_t count) {
        TaskFile tf;
        tf.command = 0x42;
        tf.device = ata::kDeviceLba;
        tf.count = static_cast<uint8_t>(count);
        tf.countHob = static_cast<uint8_t>(count >> 8);
        tf.setLba48(static_cast<uint64_t>(first));
        return drive->execute(tf, {});
    }

    // Declared before drive so that it has a value by the time the drive can ask for it. It starts
    // at the real time and then stands still until elapse() is called.
    Clock::time_point now = Clock::now();
    std::shared_ptr<AtaDrive> drive;
};

// --- Blocks as the host sees them, through both front ends ----------------

class SmartPaths : public ::testing::Test {
public:
    static DriveProfile Profile() {
        DriveProfile p = SmartProfile();
        // 1.5 minutes, chosen off a full minute: the data block has to report it as 2.
        p.smart.conveyanceTestMs = 90'000;
        return p;
    }
    // Must stay ahead of host and bridge, which are built from its ports and its drive. Both front
    // ends reach the same drive, so their answers can be compared.
    std::unique_ptr<Lab> lab = Lab::create(Profile());
    Host host{lab->ports(), Lab::kSecondaryBase, Lab::kSecondaryAlt};
    SatBridge bridge{lab->driveHandle()};

    // One 512-byte SMART block by way of the task-file ports.
    bool readByPorts(uint8_t feature, Block& out) {
        // The 28-bit address 0xC24F00 puts 00 in LBA low, 4Fh in LBA mid and C2h in LBA high.
        host.command28(0xB0, 0xC24F00, 0, feature, 0x00);
        // 0x58 is ready with DRQ set, so a sector is waiting. Once 256 words have been read DRQ
        // must drop, which leaves the 0x50 tested at the end.
        if (!host.waitNotBusy() || host.status() != 0x58) return false;
        const std::vector<uint16_t> w = host.readWords(256);
        for (size_t i = 0; i < w.size(); ++i) {
            out[2 * i] = static_cast<uint8_t>(w[i]);
            out[2 * i + 1] = static_cast<uint8_t>(w[i] >> 8);
        }
        return host.status() == 0x50;
    }
    // The same through ATA PASS-THROUGH, with count and sector number 1 as
    // the SMART interface of API mode sends them.
    bool readByBridge(uint8_t feature, Block& out) {
        TaskFile tf = SmartTf(feature, 0x01, 0x01);
        const SgResult r = bridge.sgIo(PassThrough16(tf, kPioIn, kToHost | kInBlocks | kLenInCount, false, out,
                                                     DataDir::in));
        return r.sent && r.scsiStatus == 0;
    }
    // SMART RETURN STATUS: LBA mid and high after the command.
    std::pair<uint8_t, uint8_t> statusByPorts() {
        host.command28(0xB0, 0xC24F00, 0, 0xDA, 0x00);
        EXPECT_TRUE(host.waitNotBusy());
        EXPECT_EQ(host.status(), 0x50);
        return {host.reg(4), host.reg(5)};
    }
    std::pair<uint8_t, uint8_t> statusByBridge() {
        // A successful command returns no registers by itself. The check-condition flag makes the
        // bridge deliver them in a sense descriptor, which FromDescriptor() then reads.
        const SgResult r = bridge.sgIo(PassThrough16(SmartTf(0xDA, 1, 1), kNonData, kCkCond, false));
        const ReturnedRegs regs = FromDescriptor(r);
        EXPECT_EQ(regs.status & ata::kStatusErr, 0);
        return {static_cast<uint8_t>(regs.lba >> 8), static_cast<uint8_t>(regs.lba >> 16)};
    }
};

TEST_F(SmartPaths, DataAndThresholdBlocksAreTheSameOnBothPaths) {
    using Reader = bool (SmartPaths::*)(uint8_t, Block&);
    const std::pair<const char*, Reader> paths[] = {{"ports", &SmartPaths::readByPorts},
                                                    {"bridge", &SmartPaths::readByBridge}};
    for (const auto& [name, read] : paths) {
        SCOPED_TRACE(name);
        Block data{}, thresholds{};
        ASSERT_TRUE((this->*read)(0xD0, data));
        ASSERT_TRUE((this->*read)(0xD1, thresholds));
        EXPECT_TRUE(SumsToZero(data));
        EXPECT_TRUE(SumsToZero(thresholds));

        // Binding the reference to a member of the temporary profile keeps the whole profile alive
        // until the end of the block.
        const std::vector<SmartAttributeSetting>& want = Profile().smart.attributes;
        // Both blocks hold 30 entries of 12 bytes from byte 2 on, and the same attribute takes the
        // same slot in each. Slots past the configured ones must carry ID 0.
        for (size_t i = 0; i < 30; ++i) {
            const uint8_t id = i < want.size() ? want[i].id : 0;
            EXPECT_EQ(data[2 + 12 * i], id) << "slot " << i;
            EXPECT_EQ(thresholds[2 + 12 * i], id) << "slot " << i;
            if (i < want.size()) {
                EXPECT_EQ(data[3 + 12 * i] & 1, want[i].flags & 1) << "pre-failure bit, slot " << i;
                EXPECT_EQ(thresholds[3 + 12 * i], want[i].threshold) << "slot " << i;
            }
        }
        // Attribute 5 in slot 1: current 100, worst 100; 9 in slot 2: raw 1000.
        EXPECT_EQ(data[2 + 12 + 3], 100);
        // The raw value starts at byte 5 of an entry, low byte first: 1000 is E8 03.
        EXPECT_EQ(data[2 + 24 + 5] | data[2 + 24 + 6] << 8, 1000);
        EXPECT_EQ(data[2 + 48 + 5], 35) << "temperature in raw byte 0";
        EXPECT_EQ(data[362], 0x00) << "off-line collection never started";
        EXPECT_EQ(data[363], 0x00);
        // Total collection time in seconds: 300 is stored as 2C 01.
        EXPECT_EQ(data[364] | data[365] << 8, kOfflineS);
        EXPECT_EQ(data[367] & 0x31, 0x31) << "off-line immediate, self-tests, conveyance";
        EXPECT_EQ(data[372], 1);
        // Poll times are in minutes, rounded up: 600 s gives 10 here and the 90 s conveyance test
        // gives 2 in the next byte.
        EXPECT_EQ(data[373], 10);
        EXPECT_EQ(data[374], 2);
    }
}

TEST_F(SmartPaths, ReturnStatusRegistersOnBothPaths) {
    EXPECT_EQ(statusByPorts(), std::make_pair(uint8_t{0x4F}, uint8_t{0xC2}));
    EXPECT_EQ(statusByBridge(), std::make_pair(uint8_t{0x4F}, uint8_t{0xC2}));
}

// Runs one attribute at a time through both front ends. An attribute trips when its current value
// is at or below its threshold, provided that the pre-failure bit is set and the threshold is not
// 0. The verdict is carried by the LBA registers, which come back with the signature bytes swapped
// in their nibbles, while the status stays good.
TEST(SmartReturnStatus, ThresholdsOfPreFailureAttributesDecide) {
    struct Case {
        const char* name;
        SmartAttributeSetting attribute;
        bool exceeded;
    };
    const Case cases[] = {
        {"pre-failure above its threshold", {5, 0x0003, 37, 37, 36, 0}, false},
        {"pre-failure at its threshold", {5, 0x0003, 36, 36, 36, 0}, true},
        {"pre-failure below its threshold", {3, 0x0033, 10, 10, 24, 0}, true},
        {"old-age below its threshold", {12, 0x0002, 5, 5, 20, 0}, false},
        {"pre-failure with threshold 0", {1, 0x0003, 0, 0, 0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The list is not empty, so SmartProfile takes it as it is: a harmless attribute 9 and the
        // one on trial.
        auto lab = Lab::create(SmartProfile({{9, 0x0002, 100, 100, 0, 1}, c.attribute}));
        Host host(lab->ports(), Lab::kSecondaryBase, Lab::kSecondaryAlt);
        host.command28(0xB0, 0xC24F00, 0, 0xDA);
        ASSERT_TRUE(host.waitNotBusy());
        EXPECT_EQ(host.status(), 0x50) << "the verdict is not an error";
        EXPECT_EQ(host.reg(4), c.exceeded ? 0xF4 : 0x4F);
        EXPECT_EQ(host.reg(5), c.exceeded ? 0x2C : 0xC2);

        SatBridge bridge(lab->driveHandle());
        const SgResult r = bridge.sgIo(PassThrough16(SmartTf(0xDA, 1, 1), kNonData, kCkCond, false));
        // The 1 sent in LBA low comes back unchanged beside the signature, which gives 0xC24F01
        // for a pass and 0x2CF401 for a failure.
        EXPECT_EQ(FromDescriptor(r).lba, c.exceeded ? 0x2CF401u : 0xC24F01u);
    }
}

// --- Switching SMART on and off -------------------------------------------

TEST_F(SmartDrive, DisabledSmartAbortsEverythingButEnable) {
    // DISABLE last: the loop below runs them all with SMART on.
    const TaskFile gated[] = {SmartTf(0xD0), SmartTf(0xD1),          SmartTf(0xD2, 0, 0xF1),
                              SmartTf(0xD4, 0x01), SmartTf(0xD5, 0x06, 1), SmartTf(0xDA),
                              SmartTf(0xDB, 0, 0xF8), SmartTf(0xD9)};
    // With SMART off even a second DISABLE OPERATIONS aborts, which is why that command is in the
    // list as well.
    ASSERT_TRUE(run(SmartTf(0xD9)).ok());
    EXPECT_EQ(drive->identify().word(85) & 1, 0) << "IDENTIFY shows SMART off";
    for (const TaskFile& tf : gated) {
        SCOPED_TRACE(int(tf.features));
        EXPECT_EQ(drive->dataPhase(tf).bytes(), 0u) << "no data phase for a command that aborts";
        const AtaOutcome r = run(tf);
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(r.error, ata::kErrAbrt);
    }
    ASSERT_TRUE(run(SmartTf(0xD8)).ok());
    EXPECT_EQ(drive->identify().word(85) & 1, 1);
    // Zero also shows that the self-test command refused above did not start anything; a running
    // test would read F9h here.
    EXPECT_EQ(testStatus(), 0x00) << "READ DATA works again after ENABLE";
    for (const TaskFile& tf : gated) EXPECT_TRUE(run(tf).ok()) << int(tf.features);
}

TEST_F(SmartDrive, MalformedSmartCommandsAbort) {
    TaskFile noSignature = SmartTf(0xD0);
    noSignature.lbaHigh = 0x00;
    // After the missing signature come an unused feature, an autosave count other than 00h and
    // F1h, three self-test subcommands this profile does not offer, a log address other than 06h,
    // and log 06h with two sectors. Subcommand 03h is the conveyance test, for which SmartProfile
    // sets no time.
    const TaskFile cases[] = {noSignature,          SmartTf(0xD3),         SmartTf(0xD2, 0, 0x22),
                              SmartTf(0xD4, 0x04),  SmartTf(0xD4, 0x03),   SmartTf(0xD4, 0x40),
                              SmartTf(0xD5, 0x01, 1), SmartTf(0xD5, 0x06, 2)};
    for (const TaskFile& tf : cases) {
        const AtaOutcome r = run(tf);
        EXPECT_EQ(r.error, ata::kErrAbrt) << std::hex << int(tf.features) << " " << int(tf.lbaLow);
    }
    DriveProfile plain = SmartProfile();
    plain.features.smart = false;
    AtaDrive without(plain);
    Block b{};
    // ENABLE OPERATIONS cannot switch on a feature the profile leaves out.
    EXPECT_FALSE(without.execute(SmartTf(0xD8), b).ok()) << "a drive without SMART";
    plain.features.smart = true;
    plain.features.smartSelfTest = false;
    AtaDrive noTests(plain);
    EXPECT_FALSE(noTests.execute(SmartTf(0xD4, 0x01), b).ok()) << "a drive without self-tests";
    EXPECT_TRUE(noTests.execute(SmartTf(0xD4, 0x00), b).ok()) << "off-line collection is still there";
}

// --- Self-tests -------------------------------------------------------------

TEST_F(SmartDrive, SelfTestsCountDownAndEndWithTheirVerdict) {
    // Byte 363 holds the result in its high nibble, with F for running, and the tenths still to go
    // in the low one. The tenths are rounded up and capped at 9: at 0.51 of the run 49% are left,
    // which gives F5h, and at the start 100% gives F9h. A read failure freezes the count where it
    // happened: a bad sector at 60% of the extended test ends it with 74h.
    struct Case {
        const char* name;
        uint8_t subcommand;
        double seconds;
        int64_t unc;  // -1: a clean surface
        std::vector<std::pair<double, uint8_t>> statusAt;  // fraction of the run → byte 363
        int64_t failingLba;
    };
    const Case cases[] = {
        {"short, clean", 0x01, kShortS, -1, {{0, 0xF9}, {0.05, 0xF9}, {0.51, 0xF5}, {0.96, 0xF1}, {1.001, 0x00}}, -1},
        {"extended, clean", 0x02, kExtendedS, -1, {{0.25, 0xF8}, {0.99, 0xF1}, {1.001, 0x00}}, -1},
        {"short, bad sector in its 1%", 0x01, kShortS, kShortUnc, {{0.45, 0xF6}, {0.55, 0x75}, {2, 0x75}}, kShortUnc},
        {"short, bad sector past its 1%", 0x01, kShortS, kLateUnc, {{0.92, 0xF1}, {1.001, 0x00}}, -1},
        {"extended, late bad sector", 0x02, kExtendedS, kLateUnc, {{0.59, 0xF5}, {0.61, 0x74}}, kLateUnc},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new drive per case keeps log entries and pending sectors from carrying over. The clock
        // belongs to the drive, so it has to be installed again.
        drive = std::make_shared<AtaDrive>(SmartProfile());
        drive->setClock([this] { return now; });
        if (c.unc >= 0) drive->markUnreadable(c.unc, c.unc);
        ASSERT_TRUE(start(c.subcommand));
        double at = 0;
        for (const auto& [fraction, status] : c.statusAt) {
            // The table gives absolute fractions but elapse() takes a step. From 0.45 to 0.55 of a
            // 60 s test the clock moves 6 s.
            elapse((fraction - at) * c.seconds);
            at = fraction;
            EXPECT_EQ(testStatus(), status) << "at " << fraction;
        }
        const SelfTestDescriptor log = newestLog();
        EXPECT_EQ(log.subcommand, c.subcommand);
        EXPECT_EQ(log.status, testStatus());
        // All ones stand for no failing sector. The short test with the bad sector at 600,000 ends
        // this way, because its scan stops long before it.
        EXPECT_EQ(log.failingLba.get(), c.failingLba < 0 ? 0xFFFFFFFFu : uint64_t(c.failingLba));
        EXPECT_EQ(raw(197), c.failingLba < 0 ? 0u : 1u) << "a failed test leaves the sector pending";
    }
}

TEST_F(SmartDrive, DriveAnswersOtherCommandsDuringAnOffLineTest) {
    ASSERT_TRUE(start(0x02));
    // Half of the run is left, hence F5h below, and the commands in between must neither fail nor
    // disturb the test.
    elapse(kExtendedS / 2);
    EXPECT_TRUE(verify(0, 256).ok());
    EXPECT_TRUE(drive->identify().sealed());
    EXPECT_EQ(testStatus(), 0xF5);
}

TEST_F(SmartDrive, AbortReplaceAndResetEndARunningTest) {
    struct Case {
        const char* name;
        // Takes the fixture by its base type, which works because SmartDrive keeps its members
        // public.
        std::function<void(SmartDrive&)> interrupt;
        // Stopped at 30%, so 70% remain and the low nibble is 7. The high nibble is 1 for an abort
        // by the host and 2 for a reset.
        uint8_t status;  // of the extended test, stopped at 30%
    };
    const Case cases[] = {
        {"abort 7Fh", [](SmartDrive& t) { EXPECT_TRUE(t.start(0x7F)); }, 0x17},
        {"software reset", [](SmartDrive& t) { t.drive->softReset(); }, 0x27},
        {"a new self-test", [](SmartDrive& t) { EXPECT_TRUE(t.start(0x01)); }, 0x17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(start(0x02));
        elapse(kExtendedS * 0.3);
        c.interrupt(*this);
        Block b;
        ASSERT_TRUE(run(SmartTf(0xD5, 0x06, 1), &b).ok());
        SelfTestLog log;
        std::memcpy(&log, b.data(), sizeof log);
        // The extended test's entry is the newest: a replacing test logs when it ends.
        const bool replaced = c.name == std::string("a new self-test");
        const SelfTestDescriptor& e = log.entries[(log.newest + 20) % 21];
        EXPECT_EQ(e.subcommand, 0x02);
        EXPECT_EQ(e.status, c.status);
        // With a replacing test the two views differ: the log still ends with the aborted extended
        // test, while the data block already shows the short test at its start.
        EXPECT_EQ(testStatus(), replaced ? 0xF9 : c.status);
        elapse(kExtendedS);  // whatever runs now ends
    }
    EXPECT_TRUE(start(0x7F)) << "abort with nothing running is harmless";
}

TEST_F(SmartDrive, OffLineCollectionFindsUnreadableSectors) {
    // Three bad sectors lie in the first half of the 1,000,000 and one in the second, so the
    // pending count tells how far the scan has come.
    drive->markUnreadable(100'000, 100'002);
    drive->markUnreadable(900'000, 900'000);
    ASSERT_TRUE(run(SmartTf(0xDB, 0, 0xF8)).ok());  // automatic off-line on: bit 7 of 362
    EXPECT_EQ(readData().offlineStatus, 0x80);
    ASSERT_TRUE(start(0x00));
    // While the collection runs the byte reads 03h without bit 7; the automatic setting shows
    // again once it has ended, as 82h when complete.
    EXPECT_EQ(readData().offlineStatus, 0x03);
    elapse(kOfflineS / 2);
    EXPECT_EQ(readData().offlineStatus, 0x03);
    EXPECT_EQ(raw(197), 3u) << "the first half is scanned";
    EXPECT_EQ(raw(198), 0u) << "198 waits for the end of the scan";
    elapse(kOfflineS / 2);
    EXPECT_EQ(readData().offlineStatus, 0x82);
    EXPECT_EQ(raw(197), 4u);
    EXPECT_EQ(raw(198), 4u);
    EXPECT_EQ(testStatus(), 0x00) << "collection does not touch the self-test status";

    ASSERT_TRUE(start(0x00));
    ASSERT_TRUE(start(0x01));
    // 05h is an abort by the host, and bit 7 is the automatic setting made at the start of the
    // test.
    EXPECT_EQ(readData().offlineStatus, 0x85) << "a self-test aborts the collection";
}

// Captive tests keep BSY up for their whole run; the channel and the drive
// share the test's clock.
class SmartCaptive : public ::testing::Test {
protected:
    SmartCaptive() {
        // The drive works out how long the test lasts and the channel how long BSY stays up. With
        // different clocks the two could disagree about the end.
        lab->secondary().setClock([this] { return now; });
        lab->drive().setClock([this] { return now; });
    }
    uint8_t testStatus() {
        host.command28(0xB0, 0xC24F00, 0, 0xD0);
        EXPECT_TRUE(host.waitNotBusy());
        const std::vector<uint16_t> w = host.readWords(256);
        // Words arrive low byte first, so odd byte 363 is the high half of word 181. The whole
        // sector is read to finish the transfer before the next command.
        return static_cast<uint8_t>(w[363 / 2] >> 8);
    }
    Clock::time_point now = Clock::now();
    std::unique_ptr<Lab> lab = Lab::create(SmartProfile());
    Host host{lab->ports(), Lab::kSecondaryBase, Lab::kSecondaryAlt};
};

TEST_F(SmartCaptive, BusyForTheWholeTestThenDone) {
    // LBA low is 82h: bit 7 asks for captive mode and 02h is the extended test.
    host.command28(0xB0, 0xC24F82, 0, 0xD4);
    EXPECT_EQ(host.status() & 0x80, 0x80);
    now += std::chrono::seconds(static_cast<int>(kExtendedS) - 1);
    // Read from the alternate status register at 599 s of 600. One second more and BSY has to be
    // gone, with nothing else touching the drive in between.
    EXPECT_EQ(host.altStatus() & 0x80, 0x80) << "still busy a second before the end";
    now += 1s;
    EXPECT_EQ(host.status(), 0x50);
    EXPECT_EQ(testStatus(), 0x00);
}

TEST_F(SmartCaptive, FailureEndsEarlyWithTheFailureSignature) {
    lab->drive().markUnreadable(kShortUnc, kShortUnc);
    host.command28(0xB0, 0xC24F81, 0, 0xD4);
    // The clock stops at 31 s of a 60 s test, so a drive that ran on to the end would still be
    // busy here.
    now += std::chrono::seconds(static_cast<int>(kShortS / 2) + 1);  // the bad sector sits half-way
    EXPECT_EQ(host.status(), 0x51);
    EXPECT_EQ(host.error(), ata::kErrAbrt);
    // A failed captive test reports F4h and 2Ch in LBA mid and high, the same pair that RETURN
    // STATUS uses for an exceeded threshold.
    EXPECT_EQ(host.reg(4), 0xF4);
    EXPECT_EQ(host.reg(5), 0x2C);
    EXPECT_EQ(testStatus(), 0x75);
}

TEST_F(SmartCaptive, SoftResetInterruptsIt) {
    host.command28(0xB0, 0xC24F82, 0, 0xD4);
    now += std::chrono::seconds(static_cast<int>(kExtendedS * 0.4));
    // Setting and clearing SRST makes one software reset. It comes at 40% of the run, so the
    // status ends as 26h: interrupted by a reset with 60% to go.
    host.control(0x04);
    host.control(0x00);
    // Gives the reset a second of the fixture's clock before the status is read.
    now += 1s;
    ASSERT_EQ(host.status(), 0x50);
    EXPECT_EQ(testStatus(), 0x26);
}

TEST(SmartCaptiveBridge, CallBlocksForTheScaledTest) {
    auto drive = std::make_shared<AtaDrive>(SmartProfile());
    drive->setSmartTimeScale(1e-3);  // the 60 s short test in 60 ms
    SatBridge bridge(drive);
    const auto t0 = Clock::now();
    // No clock is installed here, so the call really waits. The lower bound sits just under the 60
    // ms of the scaled test and the upper one leaves room for a busy machine.
    const SgResult r = bridge.sgIo(PassThrough16(SmartTf(0xD4, 0x81), kNonData, 0, false));
    const auto took = Clock::now() - t0;
    EXPECT_EQ(r.scsiStatus, 0);
    EXPECT_GE(took, 55ms);
    EXPECT_LT(took, 2s);
    EXPECT_EQ(drive->smartData().selfTestStatus, 0x00);
}

// --- Attributes that follow the drive ---------------------------------------

class SmartLoad : public SmartDrive {
protected:
    static DriveProfile Profile() {
        DriveProfile p = SmartProfile();
        // The load loops verify 300 stretches of 65,536 sectors, which end at 19,660,800, so the
        // drive has to be larger than that.
        p.sectors = 20'000'000;
        p.latency = LatencyParams{};  // real media rates for the modelled busy time
        return p;
    }
    // Scale 0 removes the waiting but not the modelled media time, and it is the media time that
    // warms the drive.
    SmartLoad() : SmartDrive(Profile()) { drive->setLatencyScale(0); }
    // The raw value packs three temperatures: the present one in byte 0, the lowest in byte 4 and
    // the highest in byte 5.
    int temperature() { return static_cast<int>(raw(194) & 0xFF); }
};

TEST_F(SmartLoad, TemperatureRisesUnderLoadAndFallsWhenIdle) {
    ASSERT_EQ(temperature(), 35);
    // About 0.43 s of media time per 65536 sectors: 140 of them ≈ 60 s busy.
    for (int i = 0; i < 140; ++i) ASSERT_TRUE(verify(int64_t{i % 300} * 65536, 0).ok());
    // About 60 s of work must bring the drive part of the way from 35 towards 45, so the bounds
    // leave room on both sides.
    const int warm = temperature();
    EXPECT_GE(warm, 39);
    EXPECT_LE(warm, 43);
    SmartDataBlock d = readData();
    const SmartAttributeEntry* t = Find(d, 194);
    // The normalised value is 100 minus the temperature, so it falls as the drive warms, and worst
    // has to follow it down.
    EXPECT_EQ(t->current, 100 - warm);
    EXPECT_LE(t->worst, t->current);
    EXPECT_EQ((t->raw.get() >> 40) & 0xFF, uint64_t(warm)) << "highest seen";
    EXPECT_EQ((t->raw.get() >> 32) & 0xFF, 35u) << "lowest seen";

    // Some 860 s of media time, far more than the drive needs to reach its limit.
    for (int i = 0; i < 2000; ++i) verify(int64_t{i % 300} * 65536, 0);
    EXPECT_EQ(temperature(), 45) << "no hotter than the load temperature";

    elapse(60);
    EXPECT_EQ(temperature(), 42) << "one degree per 20 s idle";
    elapse(3600);
    EXPECT_EQ(temperature(), 35) << "back to ambient, not below";
    // Cooling down does not lower the highest value seen.
    EXPECT_EQ((raw(194) >> 40) & 0xFF, 45u);
}

// The test hook puts the drive at a temperature; load and rest carry on
// from there, towards the load and the start temperature.
TEST_F(SmartLoad, SetTemperatureIsShownAndLoadAndRestGoOnFromIt) {
    drive->setTemperature(40);
    SmartDataBlock d = drive->smartData();
    const SmartAttributeEntry* t = Find(d, 194);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->raw.get() & 0xFF, 40u);
    EXPECT_EQ((t->raw.get() >> 40) & 0xFF, 40u) << "highest seen";
    // 100 minus the 40 degrees just set.
    EXPECT_EQ(t->current, 60);
    EXPECT_EQ(drive->temperature(), 40);
    EXPECT_EQ(temperature(), 40) << "SMART READ DATA shows the same";

    for (int i = 0; i < 140; ++i) ASSERT_TRUE(verify(int64_t{i % 300} * 65536, 0).ok());
    EXPECT_GE(temperature(), 44) << "about 60 s of media work warms it further";
    EXPECT_LE(temperature(), 45);
    elapse(3600);
    EXPECT_EQ(temperature(), 35) << "cools back to the start temperature";

    // Below the start temperature, so rest now works upwards: 100 s at one degree per 20 s lead
    // from 20 to 25, and the hour after that stops at 35.
    drive->setTemperature(20);
    EXPECT_EQ((raw(194) >> 32) & 0xFF, 20u) << "lowest seen";
    elapse(100);
    EXPECT_EQ(temperature(), 25) << "warms back up when idle, 1 °C per 20 s";
    elapse(3600);
    EXPECT_EQ(temperature(), 35);

    // 0 and 128 lie just outside the range the hook accepts, which is 1 to 127.
    EXPECT_THROW(drive->setTemperature(0), std::invalid_argument);
    EXPECT_THROW(drive->setTemperature(128), std::invalid_argument);
}

// On the wall clock with a fast SMART clock, as a seek test's thermocontrol
// would watch it: the commands' media time still warms the drive.
TEST_F(SmartLoad, MediaWorkWarmsTheDriveAtAFastSmartClock) {
    // A null clock puts the drive back on the wall clock. At a scale of 1e-2 the 20 s in which an
    // idle drive loses a degree pass in 0.2 s of real time.
    drive->setClock(nullptr);
    drive->setSmartTimeScale(1e-2);
    drive->setTemperature(36);
    for (int i = 0; i < 600; ++i) ASSERT_TRUE(verify(int64_t{i % 300} * 65536, 0).ok());
    EXPECT_GT(temperature(), 36);
}

TEST_F(SmartLoad, SmartTimeScaleSpeedsUpTheClock) {
    drive->setClock(nullptr);
    drive->setSmartTimeScale(1e-6);  // a second of drive time per microsecond
    ASSERT_TRUE(start(0x01));
    // Sleeping may take longer than asked but not less, so the 60 s test has surely ended and at
    // least one full hour of 3600 s has passed.
    std::this_thread::sleep_for(5ms);  // ~5000 s of drive time
    EXPECT_EQ(testStatus(), 0x00);
    EXPECT_GE(raw(9), 1001u) << "power-on hours went on too";
}

TEST_F(SmartDrive, PowerOnHoursFollowTheClock) {
    EXPECT_EQ(raw(9), 1000u);
    // One second short of the hour must not count yet; the second added below completes it. The
    // following 24 hours then lead from 1001 to 1025.
    elapse(3599);
    EXPECT_EQ(raw(9), 1000u);
    elapse(1);
    EXPECT_EQ(raw(9), 1001u);
    elapse(24 * 3600);
    EXPECT_EQ(raw(9), 1025u);
}

TEST_F(SmartDrive, ReadErrorsMakePendingSectorsAndWritesReallocateThem) {
    drive->markUnreadable(5000, 5002);
    // The range is 4990 to 5009. The verify stops at 5000, so the bad sectors 5001 and 5002 have
    // not been seen yet.
    EXPECT_EQ(verify(4990, 20).error, ata::kErrUnc);
    EXPECT_EQ(raw(197), 1u) << "only the sector the verify stopped on is known";
    EXPECT_EQ(raw(187), 1u);

    // The write covers all three bad sectors. The two that were never pending are reallocated as
    // well, and the pending count goes back to 0.
    write(4990, 20);
    EXPECT_EQ(raw(5), 3u) << "every rewritten bad sector is reallocated";
    EXPECT_EQ(raw(196), 3u);
    EXPECT_EQ(raw(197), 0u);
    EXPECT_TRUE(verify(4990, 20).ok());

    // The normalised value drops a point per ten reallocations.
    drive->markUnreadable(10'000, 10'016);
    write(10'000, 17);
    const SmartDataBlock d = readData();
    EXPECT_EQ(Find(d, 5)->raw.get(), 20u);
    EXPECT_EQ(Find(d, 5)->current, 98);
    EXPECT_EQ(Find(d, 5)->worst, 98);
    write(10'000, 17);
    EXPECT_EQ(raw(5), 20u) << "writing good sectors reallocates nothing";
}

TEST_F(SmartDrive, AutosaveTakesOnlyItsTwoCounts) {
    // 00h turns autosave off and F1h turns it on. LBA low is ignored, so a 1 in it does no harm.
    EXPECT_TRUE(run(SmartTf(0xD2, 0, 0x00)).ok());
    EXPECT_TRUE(run(SmartTf(0xD2, 0x01, 0xF1)).ok()) << "API mode puts 1 in LBA low";
    EXPECT_EQ(run(SmartTf(0xD2, 0, 0x01)).error, ata::kErrAbrt);
}

// --- Profiles ---------------------------------------------------------------

TEST(SmartProfileText, AttributeLinesAndTimes) {
    DriveProfile p;
    std::string err;
    // The raw value of attribute 194 is consistent with its other columns: byte 0 is 26h or 38 °C
    // for a current value of 62, and byte 5 is 35h or 53 °C for a worst of 47. The last raw value
    // is 2^48 - 1, the largest that fits.
    ASSERT_TRUE(ParseProfile("sectors = 1000\n"
                             "smart = 5 pre 100 99 36 7\n"
                             "smart = 194 old 62 47 0 0x351400000026\n"
                             "smart = 200 0x001A 200 200 51 281474976710655\n"
                             "smart_short_test = 90s\n"
                             "smart_extended_test = 1.5h\n"
                             "smart_conveyance_test = 2min\n"
                             "smart_offline = 400ms\n"
                             "smart_load_temperature = 50\n",
                             p, err))
        << err;
    ASSERT_EQ(p.smart.attributes.size(), 3u);
    const SmartAttributeSetting& a = p.smart.attributes[0];
    EXPECT_EQ(a.id, 5);
    // The words pre and old are tested through bit 0 alone; a number such as 0x001A must come
    // through whole.
    EXPECT_EQ(a.flags & 1, 1);
    EXPECT_EQ(a.current, 100);
    EXPECT_EQ(a.worst, 99);
    EXPECT_EQ(a.threshold, 36);
    EXPECT_EQ(a.raw, 7u);
    EXPECT_EQ(p.smart.attributes[1].flags & 1, 0);
    EXPECT_EQ(p.smart.attributes[1].raw, 0x351400000026u);
    EXPECT_EQ(p.smart.attributes[2].flags, 0x001A);
    EXPECT_EQ(p.smart.attributes[2].raw, 0xFFFFFFFFFFFFu);
    EXPECT_EQ(p.smart.shortTestMs, 90'000);
    EXPECT_EQ(p.smart.extendedTestMs, 5'400'000);
    EXPECT_EQ(p.smart.conveyanceTestMs, 120'000);
    EXPECT_EQ(p.smart.offlineMs, 400);
    EXPECT_EQ(p.smart.loadTemperature, 50);

    const std::pair<std::string, std::string> bad[] = {
        {"smart = 0 pre 100 100 0 0", "line 2: smart: attribute ID must be 1 to 255, got '0'"},
        {"smart = 5 pre 100 100 36", "line 2: smart: expected 'ID FLAGS CURRENT WORST THRESHOLD RAW', e.g. '5 pre 100 100 36 0'"},
        {"smart = 5 new 100 100 36 0", "line 2: smart: flags must be pre, old or a 16-bit number, got 'new'"},
        {"smart = 5 pre 256 100 36 0", "line 2: smart: current, worst and threshold must be 0 to 255, got '256'"},
        {"smart = 5 pre 100 100 36 281474976710656", "line 2: smart: raw value must fit 48 bits, got '281474976710656'"},
        {"smart = 5 pre 100 100 36 0\nsmart = 5 old 1 1 1 1", "line 3: smart: attribute 5 given again"},
        {"smart_short_test = 20", "line 2: smart_short_test: expected a time such as 250ms, 800us or 1.5s, got '20'"},
    };
    for (const auto& [text, message] : bad) {
        EXPECT_FALSE(ParseProfile("sectors = 1000\n" + text + "\n", p, err)) << text;
        EXPECT_EQ(err, message);
    }
    std::string many = "sectors = 1000\n";
    for (int id = 1; id <= 31; ++id) many += "smart = " + std::to_string(id) + " old 100 100 0 0\n";
    EXPECT_FALSE(ParseProfile(many, p, err));
    EXPECT_EQ(err, "line 32: smart: more than 30 attributes");
    std::string full = "sectors = 1000\ntemperature = 40\n";
    for (int id = 1; id <= 30; ++id) full += "smart = " + std::to_string(id) + " old 100 100 0 0\n";
    EXPECT_FALSE(ParseProfile(full, p, err));
    EXPECT_EQ(err, "line 2: temperature: no room for attribute 194 next to 30 smart lines");
}

// 'temperature' sets where the drive starts, rests and (12 above it) settles under load.
TEST(SmartProfileText, TemperatureKeyStartsTheDriveThere) {
    DriveProfile p;
    std::string err;
    ASSERT_TRUE(ParseProfile("sectors = 1000\nfeatures = smart\nsmart = 5 pre 100 100 36 0\ntemperature = 28\n", p,
                             err))
        << err;
    AtaDrive drive(p);
    EXPECT_EQ(drive.temperature(), 28);
    const SmartDataBlock d = drive.smartData();
    EXPECT_EQ(d.attributes[0].id, 5);
    EXPECT_EQ(d.attributes[1].id, 194) << "after the smart lines";
    // 1Ch is 28 and appears in byte 5 for the highest, byte 4 for the lowest and byte 0 for the
    // present temperature.
    EXPECT_EQ(d.attributes[1].raw.get(), 0x1C1C0000001Cu) << "28, lowest and highest 28";
    EXPECT_EQ(d.attributes[1].current, 72);
}

TEST(SmartProfileText, DefaultDriveHasAHealthyRealisticSet) {
    const DriveProfile p = DefaultProfile();
    std::set<int> ids;
    int preFailure = 0;
    for (const SmartAttributeSetting& a : p.smart.attributes) {
        // insert() reports false for an ID that is already in the set, so this catches duplicates.
        EXPECT_TRUE(ids.insert(a.id).second) << int(a.id);
        if (a.flags & 1) {
            ++preFailure;
            EXPECT_GT(a.threshold, 0) << int(a.id);
            // Strictly above, because a value equal to its threshold already counts as exceeded. A
            // threshold of 0 would never trip, hence the check before it.
            EXPECT_GT(a.current, a.threshold) << int(a.id);
        }
        EXPECT_GE(a.current, a.worst) << int(a.id);
    }
    EXPECT_GE(ids.size(), 15u);
    EXPECT_GE(preFailure, 4);
    for (int id : {1, 5, 9, 12, 194, 197, 198, 199}) EXPECT_TRUE(ids.count(id)) << id;

    AtaDrive drive(p);
    const int t = drive.temperature();
    EXPECT_GE(t, 30);
    EXPECT_LE(t, 45);
    Block b{};
    const AtaOutcome r = drive.execute(SmartTf(0xDA), b);
    // F4h here would mean an exceeded threshold.
    EXPECT_EQ(r.regs.lbaMid, 0x4F) << "the default drive passes";
    const SmartDataBlock d = drive.smartData();
    EXPECT_GE(d.extendedPollMinutes, d.shortPollMinutes);
}

}  // namespace
}  // namespace tsn::lab
