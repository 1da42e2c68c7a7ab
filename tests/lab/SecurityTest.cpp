/*
 * Takes a simulated drive through the states of the ATA security feature set: setting passwords,
 * locking by power cycle, unlocking, freezing and erasing. The fixture sizes the data of a command
 * to the phase the drive announces, executes it, and reads the resulting state back from IDENTIFY
 * word 128. Time comes from a clock that the tests move by hand, and it decides whether an erase
 * has finished when the power goes. Order matters: a user password locks the drive at the next
 * power cycle, and ERASE UNIT has to follow ERASE PREPARE directly.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "LabTestUtil.h"
#include "lab/AtaDrive.h"

namespace tsn::lab {
namespace {

using namespace std::chrono_literals;

constexpr uint16_t kSupported = 0x0001, kEnabled = 0x0002, kLocked = 0x0004, kFrozen = 0x0008,
                   kExpired = 0x0010, kEnhanced = 0x0020, kMaximum = 0x0100;

TaskFile Command(uint8_t cmd, uint32_t lba = 0, uint8_t count = 1) {
    TaskFile tf;
    tf.command = cmd;
    tf.device = 0xE0;
    tf.count = count;
    tf.setLba28(lba);
    return tf;
}

// The 512-byte data block of the password commands. Byte 0 holds the master and enhanced bits,
// byte 1 the level, bytes 2 to 33 the password and bytes 34 and 35 the identifier, low byte first,
// so 0x0042 becomes 42 00. A longer password is cut at 32 bytes and a shorter one is padded with
// the zeros the vector starts with. Tests fill it by position, so the order of the fields matters.
struct Block {
    std::string password;
    bool master = false;
    bool maximum = false;
    bool enhanced = false;
    uint16_t masterId = 0;

    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> b(kSectorSize);
        b[0] = static_cast<uint8_t>((master ? 0x01 : 0) | (enhanced ? 0x02 : 0));
        b[1] = maximum ? 0x01 : 0;
        std::memcpy(b.data() + 2, password.data(), std::min<size_t>(password.size(), 32));
        b[34] = static_cast<uint8_t>(masterId);
        b[35] = static_cast<uint8_t>(masterId >> 8);
        return b;
    }
};

DriveProfile SecureProfile() {
    DriveProfile p = test::InstantProfile(100'000);
    p.features.security = true;
    return p;
}

class Security : public ::testing::Test {
protected:
    // Declared before drive because make() runs in drive's initialiser and hands out a lambda that
    // reads this member. Drives made later in a test share the same clock.
    std::chrono::steady_clock::time_point clock{};

    std::unique_ptr<AtaDrive> make(DriveProfile p = SecureProfile()) {
        auto d = std::make_unique<AtaDrive>(std::move(p));
        d->setClock([this] { return clock; });
        return d;
    }
    std::unique_ptr<AtaDrive> drive = make();

    static AtaOutcome run(AtaDrive& d, const TaskFile& tf, std::vector<uint8_t> data = {}) {
        const DataPhase phase = d.dataPhase(tf);
        // A command that announces no data gets an empty buffer even if the caller passed a block.
        // That lets the overload below send a Block with non-data commands such as FREEZE LOCK
        // too.
        if (phase.bytes() == 0) data.clear();
        data.resize(std::max(data.size(), phase.bytes()));
        return d.execute(tf, data);
    }
    AtaOutcome run(uint8_t cmd, const Block& b = {}) { return run(*drive, Command(cmd), b.bytes()); }
    // ERASE PREPARE and then ERASE UNIT; the outcome of the latter.
    AtaOutcome erase(const Block& b) {
        // The result of ERASE PREPARE is not looked at, so on a frozen drive the verdict still
        // comes from ERASE UNIT.
        run(0xF3);
        return run(0xF4, b);
    }
    uint16_t state() { return drive->identify().word(128); }
};

TEST_F(Security, IdentifyShowsTheFeature) {
    const IdentifyBlock id = drive->identify();
    EXPECT_EQ(id.word(82) & 0x0002, 0x0002);
    EXPECT_EQ(id.word(85) & 0x0002, 0) << "enabled only with a user password";
    EXPECT_EQ(id.word(128), kSupported);
    // The third field asks for level maximum, which is why kMaximum joins the enabled bit below.
    ASSERT_TRUE(run(0xF1, {"pw", false, true}).ok());
    EXPECT_EQ(drive->identify().word(85) & 0x0002, 0x0002);
    EXPECT_EQ(state(), kSupported | kEnabled | kMaximum);

    // Without the feature every security command aborts, before any data.
    DriveProfile p = SecureProfile();
    p.features.security = false;
    auto plain = make(p);
    EXPECT_EQ(plain->identify().word(128), 0);
    for (uint8_t cmd : {0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6}) {
        EXPECT_EQ(plain->dataPhase(Command(cmd)).bytes(), 0u);
        EXPECT_FALSE(run(*plain, Command(cmd)).ok());
    }
}

// Each command from each state: whether it succeeds and where it leaves the
// drive (word 128 enabled/locked/frozen bits).
TEST_F(Security, StateTransitions) {
    // There is no sec3, so the trace message adds 1 up to sec2 and 2 from sec4 on: sec4 has the
    // value 2 and prints as SEC4.
    enum Start { sec1, sec2, sec4, sec5, sec6 };
    const Block right{"pw"};
    struct Case {
        Start from;
        uint8_t cmd;
        bool ok;
        uint16_t after;
    } cases[] = {
        {sec1, 0xF1, true, kEnabled},   {sec1, 0xF2, false, 0},          {sec1, 0xF6, false, 0},
        {sec1, 0xF4, false, 0},         {sec1, 0xF5, true, kFrozen},
        {sec2, 0xF1, false, kFrozen},   {sec2, 0xF2, false, kFrozen},    {sec2, 0xF6, false, kFrozen},
        {sec2, 0xF4, false, kFrozen},   {sec2, 0xF5, true, kFrozen},
        {sec4, 0xF1, false, kEnabled | kLocked}, {sec4, 0xF2, true, kEnabled},
        {sec4, 0xF6, false, kEnabled | kLocked}, {sec4, 0xF4, true, 0},
        {sec4, 0xF5, false, kEnabled | kLocked},
        {sec5, 0xF1, true, kEnabled},   {sec5, 0xF2, true, kEnabled},    {sec5, 0xF6, true, 0},
        {sec5, 0xF4, true, 0},          {sec5, 0xF5, true, kEnabled | kFrozen},
        {sec6, 0xF1, false, kEnabled | kFrozen}, {sec6, 0xF2, false, kEnabled | kFrozen},
        {sec6, 0xF6, false, kEnabled | kFrozen}, {sec6, 0xF4, false, kEnabled | kFrozen},
        {sec6, 0xF5, true, kEnabled | kFrozen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "SEC" << (c.from < sec4 ? c.from + 1 : c.from + 2) << " command "
                                        << std::hex << int(c.cmd));
        drive = make();
        // The start state is built from real commands: a user password gives sec5, a power cycle
        // after it sec4, and a freeze turns sec1 into sec2 or sec5 into sec6.
        if (c.from >= sec4) {
            ASSERT_TRUE(run(0xF1, right).ok());
        }
        if (c.from == sec4) drive->powerCycle();
        if (c.from == sec2 || c.from == sec6) {
            ASSERT_TRUE(run(0xF5).ok());
        }
        const AtaOutcome o = c.cmd == 0xF4 ? erase(right) : run(c.cmd, right);
        EXPECT_EQ(o.ok(), c.ok);
        if (!o.ok()) {
            EXPECT_EQ(o.error, ata::kErrAbrt);
        }
        // The mask leaves out the supported bit, so the table lists just the three bits a
        // transition can change here.
        EXPECT_EQ(state() & (kEnabled | kLocked | kFrozen), c.after);
    }
}

TEST_F(Security, LockedDriveRefusesMediaAccess) {
    ASSERT_TRUE(run(0xF1, {"pw"}).ok());
    drive->powerCycle();
    struct Case {
        uint8_t cmd;
        bool ok;
    } cases[] = {
        {0x20, false}, {0x24, false}, {0x22, false}, {0x30, false}, {0x34, false}, {0x32, false},
        {0x40, false}, {0x42, false}, {0xF9, false}, {0x70, true},  {0x10, true},  {0xEC, true},
        {0xF8, true},  {0xE5, true},  {0xB0, false},  // SMART with a bad signature still aborts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "command " << std::hex << int(c.cmd));
        TaskFile tf = Command(c.cmd);
        // These three are 48-bit commands and take their address through the HOB registers as
        // well.
        if (c.cmd == 0x24 || c.cmd == 0x34 || c.cmd == 0x42) tf.setLba48(0);
        // SMART is left out because its abort comes from the missing signature, not from the lock.
        if (!c.ok && c.cmd != 0xB0) {
            EXPECT_EQ(drive->dataPhase(tf).bytes(), 0u) << "no data phase";
        }
        EXPECT_EQ(run(*drive, tf).ok(), c.ok);
    }
    EXPECT_TRUE(run(0xF2, {"pw"}).ok());
    EXPECT_TRUE(run(*drive, Command(0x20)).ok());
}

TEST_F(Security, FiveWrongPasswordsExpireTheCountUntilPowerCycle) {
    ASSERT_TRUE(run(0xF1, {"pw"}).ok());
    drive->powerCycle();
    for (int i = 0; i < 5; ++i) {
        // Checked before each attempt, so the flag must still be clear after four failures and
        // appear with the fifth.
        EXPECT_EQ(state() & kExpired, 0) << "attempt " << i;
        EXPECT_FALSE(run(0xF2, {"wrong"}).ok());
    }
    EXPECT_EQ(state() & kExpired, kExpired);
    EXPECT_FALSE(run(0xF2, {"pw"}).ok()) << "even the right password";
    EXPECT_FALSE(erase({"pw"}).ok());
    EXPECT_EQ(drive->dataPhase(Command(0xF2)).bytes(), 0u);
    drive->powerCycle();
    // The power cycle clears the expired flag but keeps the password, so the drive comes up locked
    // and takes the right password again.
    EXPECT_EQ(state(), kSupported | kEnabled | kLocked);
    EXPECT_TRUE(run(0xF2, {"pw"}).ok());

    // Wrong passwords for DISABLE PASSWORD count as well.
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(run(0xF6, {"wrong"}).ok());
    // The drive was unlocked above, yet the used-up count blocks the right password too and
    // security stays enabled.
    EXPECT_FALSE(run(0xF6, {"pw"}).ok());
    EXPECT_EQ(state() & (kExpired | kEnabled), kExpired | kEnabled);
}

TEST_F(Security, MasterPasswordByLevel) {
    DriveProfile p = SecureProfile();
    p.masterPassword = "FACTORY";
    for (bool maximum : {false, true}) {
        SCOPED_TRACE(maximum ? "level maximum" : "level high");
        drive = make(p);
        ASSERT_TRUE(run(0xF1, {"pw", false, maximum}).ok());
        drive->powerCycle();
        EXPECT_EQ(run(0xF2, {"FACTORY", true}).ok(), !maximum) << "master unlock";
        // The refused unlock leaves the drive locked, so this shows that a master password can
        // still erase at level maximum. The erase drops the user password, and with it the lock
        // checked below.
        if (maximum) {
            EXPECT_TRUE(erase({"FACTORY", true}).ok()) << "master erase";
        }
        EXPECT_EQ(state() & kLocked, 0);
    }
    // A new master password replaces the default; its identifier shows in word 92.
    drive = make(p);
    EXPECT_EQ(drive->identify().word(92), 0xFFFE);
    ASSERT_TRUE(run(0xF1, {"NEWMASTER", true, false, false, 0x0042}).ok());
    EXPECT_EQ(drive->identify().word(92), 0x0042);
    EXPECT_EQ(state() & kEnabled, 0) << "a master password alone does not enable security";
    ASSERT_TRUE(run(0xF1, {"pw"}).ok());
    // The password was set at level high, so after this cycle the master password may unlock, and
    // the two attempts tell the old one from the new.
    drive->powerCycle();
    EXPECT_FALSE(run(0xF2, {"FACTORY", true}).ok());
    EXPECT_TRUE(run(0xF2, {"NEWMASTER", true}).ok());
}

TEST_F(Security, EraseClearsTheUserAreaAndTakesItsTime) {
    DriveProfile p = SecureProfile();
    p.securityEraseMs = 30'000;
    drive = make(p);
    drive->setLatencyScale(0.001);
    std::array<uint8_t, kSectorSize> data;
    data.fill(0x5A);
    drive->pokeSector(10, data);
    drive->pokeSector(99'999, data);
    // A host protected area beyond LBA 49999 keeps its data.
    run(*drive, Command(0xF8));
    // SET MAX ADDRESS has to follow READ NATIVE MAX ADDRESS directly. It moves the end of the user
    // area to 49,999, which leaves sector 10 inside and sector 99,999 outside.
    ASSERT_TRUE(run(*drive, Command(0xF9, 49'999, 0)).ok());
    ASSERT_TRUE(run(0xF1, {"pw"}).ok());

    EXPECT_FALSE(run(0xF4, {"pw"}).ok()) << "ERASE UNIT needs ERASE PREPARE right before it";
    run(0xF3);
    // Any command between the two halves cancels the preparation; IDENTIFY DEVICE, which changes
    // nothing else, is enough.
    run(*drive, Command(0xEC));
    EXPECT_FALSE(run(0xF4, {"pw"}).ok());
    EXPECT_FALSE(erase({"wrong"}).ok());
    EXPECT_FALSE(erase({"pw", false, false, true}).ok()) << "enhanced erase is not offered";
    EXPECT_EQ(drive->peekSector(10), data);

    const AtaOutcome o = erase({"pw"});
    ASSERT_TRUE(o.ok());
    // 30,000 ms times the latency scale of 0.001.
    EXPECT_EQ(o.latency, 30ms);
    EXPECT_EQ(drive->identify().word(89), 1) << "30 s in 2-minute units";
    EXPECT_EQ(drive->peekSector(10), (std::array<uint8_t, kSectorSize>{}));
    EXPECT_EQ(drive->peekSector(99'999), data);
    EXPECT_EQ(state(), kSupported) << "back to no password";
}

TEST_F(Security, EraseTimeFollowsIdentify) {
    DriveProfile p = SecureProfile();
    p.features.enhancedErase = true;
    p.sectors = 100'000'000;  // 51.2 GB at 77.5 MB/s: 11 min, 6 units
    p.latency.outerRate = 95;
    p.latency.innerRate = 60;
    drive = make(p);
    const IdentifyBlock id = drive->identify();
    // 51.2 GB at the mean of 95 and 60 MB/s takes about 661 s, a little over 11 minutes. Word 89
    // counts units of 2 minutes and rounds up, so it reads 6, and the drive's own erase time
    // follows that figure: 12 minutes.
    EXPECT_EQ(id.word(89), 6);
    EXPECT_EQ(id.word(90), 6);
    EXPECT_EQ(id.word(128) & kEnhanced, kEnhanced);
    EXPECT_EQ(drive->securityEraseTime(), 12min);
    drive->setLatencyScale(1e-6);
    ASSERT_TRUE(run(0xF1, {"pw"}).ok());
    const AtaOutcome o = erase({"pw", false, false, true});
    ASSERT_TRUE(o.ok());
    // 12 minutes are 720 s, which the scale of 1e-6 turns into 720 µs.
    EXPECT_EQ(o.latency, std::chrono::nanoseconds(std::chrono::minutes(12)) / 1'000'000);
}

TEST_F(Security, PowerCycleDuringEraseLeavesTheDriveAsBefore) {
    DriveProfile p = SecureProfile();
    p.securityEraseMs = 60'000;
    std::array<uint8_t, kSectorSize> data;
    data.fill(0xA5);
    for (bool cut : {true, false}) {
        SCOPED_TRACE(cut ? "power lost during the erase" : "power cycled after it");
        drive = make(p);
        drive->pokeSector(5, data);
        ASSERT_TRUE(run(0xF1, {"pw"}).ok());
        drive->powerCycle();
        ASSERT_TRUE(erase({"pw"}).ok());
        // execute() returns without moving this clock, so the erase is still under way until 60 s
        // have been added. At 59 s the old data and password survive; at exactly 60 s the erase
        // counts as complete.
        clock += cut ? 59s : 60s;
        drive->powerCycle();
        EXPECT_EQ(drive->peekSector(5) == data, cut);
        EXPECT_EQ(state(), cut ? kSupported | kEnabled | kLocked : kSupported);
    }
}

}  // namespace
}  // namespace tsn::lab
