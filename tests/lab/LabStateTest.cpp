// The lab drive's state file: what comes back after a save and a load, and
// what is refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "LabTestUtil.h"
#include "lab/AtaDrive.h"
#include "lab/Lab.h"
#include "lab/LabState.h"
#include "support/TestSupport.h"

namespace tsn::lab {
namespace {

using namespace std::chrono_literals;

constexpr int64_t kSectors = 100'000;
constexpr uint16_t kEnabled = 0x0002, kLocked = 0x0004, kExpired = 0x0010;

DriveProfile StateProfile() {
    DriveProfile p = test::InstantProfile(kSectors);
    DriveFeatures& f = p.features;
    f.security = f.writeCache = f.lookAhead = f.aam = f.smartSelfTest = true;
    p.defects = {{DefectKind::unc, 500, 501}, {DefectKind::hard, 700, 700}, {DefectKind::idnf, 900, 900}};
    p.smart.attributes = {{5, 0x33, 100, 100, 36, 3},
                          {9, 0x32, 99, 99, 0, 1000},
                          {12, 0x32, 99, 99, 0, 40},
                          {187, 0x32, 100, 100, 0, 0},
                          {197, 0x32, 100, 100, 0, 0}};
    p.securityEraseMs = 3'600'000;
    return p;
}

TaskFile Command(uint8_t cmd, uint32_t lba = 0, uint8_t count = 1, uint8_t features = 0) {
    TaskFile tf;
    tf.command = cmd;
    tf.device = 0xE0;
    tf.features = features;
    tf.count = count;
    tf.setLba28(lba);
    return tf;
}

TaskFile Smart(uint8_t feature, uint8_t lbaLow = 0, uint8_t count = 0) {
    TaskFile tf = Command(0xB0, 0xC24F00 | lbaLow, count, feature);
    tf.device = 0xA0;
    return tf;
}

AtaOutcome Exec(AtaDrive& d, const TaskFile& tf, std::vector<uint8_t> data = {}) {
    data.resize(std::max(data.size(), d.dataPhase(tf).bytes()));
    return d.execute(tf, data);
}

// Sectors whose first byte is the seed and second the sector's index.
std::vector<uint8_t> Sectors(uint8_t seed, size_t count, bool distinct = false) {
    std::vector<uint8_t> b(count * kSectorSize, seed);
    for (size_t i = 0; distinct && i < count; ++i) b[i * kSectorSize + 1] = static_cast<uint8_t>(i);
    return b;
}

// The security block: word 0 bit 0 master, word 1.. the password, word 17 the master identifier.
std::vector<uint8_t> Password(const std::string& text, bool master = false, uint16_t masterId = 0) {
    std::vector<uint8_t> b(kSectorSize);
    b[0] = master ? 1 : 0;
    std::memcpy(b.data() + 2, text.data(), text.size());
    b[34] = static_cast<uint8_t>(masterId);
    b[35] = static_cast<uint8_t>(masterId >> 8);
    return b;
}

uint64_t Raw(AtaDrive& d, uint8_t id) {
    for (const SmartAttributeEntry& e : d.smartData().attributes)
        if (e.id == id) return e.raw.get();
    return ~uint64_t{0};
}

class LabState : public ::testing::Test {
protected:
    tsn::test::TempDir dir;
    std::string file = dir.file("drive.state");

    static std::unique_ptr<Lab> make(const DriveProfile& p = StateProfile()) { return Lab::create(p); }
    std::unique_ptr<Lab> reload(Lab& from) {
        EXPECT_EQ(SaveLabState(from, file), "");
        auto to = make();
        EXPECT_EQ(LoadLabState(*to, file), "");
        return to;
    }
    // READ NATIVE MAX ADDRESS, then SET MAX ADDRESS.
    static AtaOutcome setMax(AtaDrive& d, uint32_t maxLba, bool permanent) {
        EXPECT_TRUE(Exec(d, Command(0xF8)).ok());
        return Exec(d, Command(0xF9, maxLba, permanent ? 1 : 0));
    }
    static AtaOutcome erase(AtaDrive& d, const std::string& password) {
        Exec(d, Command(0xF3));
        return Exec(d, Command(0xF4), Password(password));
    }
};

TEST_F(LabState, MediaDefectsAndSmartComeBack) {
    auto a = make();
    AtaDrive& d = a->drive();
    ASSERT_TRUE(Exec(d, Command(0x30, 0, 0), Sectors(0x11, 256)).ok());
    // Over the unreadable pair: both are reallocated.
    ASSERT_TRUE(Exec(d, Command(0x30, 490, 20), Sectors(0x22, 20, true)).ok());
    // WRITE LONG with ECC that does not fit leaves the sector unreadable.
    std::vector<uint8_t> longSector = Sectors(0x33, 1);
    longSector.resize(kLongSectorSize, 0xEE);
    ASSERT_TRUE(Exec(d, Command(0x32, 600), longSector).ok());
    d.markUnreadable(800, 800);
    EXPECT_FALSE(Exec(d, Command(0x20, 800)).ok());  // now pending, and one UNC reported
    a->powerCycle();
    const uint64_t reallocated = Raw(d, 5);
    EXPECT_EQ(reallocated, 5u);

    auto b = reload(*a);
    AtaDrive& e = b->drive();
    for (int64_t lba : {0, 255, 256, 490, 500, 509, 600, 800, 5000})
        EXPECT_EQ(e.peekSector(lba), d.peekSector(lba)) << "LBA " << lba;
    EXPECT_EQ(e.storedSectors(), d.storedSectors());
    EXPECT_EQ(e.mediaExtents(), d.mediaExtents());
    for (int64_t lba : {499, 500, 501, 600, 700, 800})
        EXPECT_EQ(e.isUnreadable(lba), d.isUnreadable(lba)) << "LBA " << lba;
    const SmartDataBlock before = d.smartData(), after = e.smartData();
    EXPECT_EQ(std::memcmp(&before.attributes, &after.attributes, sizeof before.attributes), 0);
    EXPECT_EQ(Raw(e, 12), 41u);
    EXPECT_EQ(Raw(e, 187), 1u);
    EXPECT_EQ(Raw(e, 197), 1u);

    // The defects act as before: READ LONG gives the host's ECC back, an
    // IDNF sector is not found, a hard one cannot be written, and a long
    // sector rewritten is not a reallocation.
    std::vector<uint8_t> back(kLongSectorSize);
    ASSERT_TRUE(e.execute(Command(0x22, 600), back).ok());
    EXPECT_EQ(back, longSector);
    EXPECT_EQ(Exec(e, Command(0x20, 900)).error, ata::kErrIdnf);
    EXPECT_EQ(Exec(e, Command(0x30, 700), Sectors(1, 1)).error, ata::kErrAbrt);
    ASSERT_TRUE(Exec(e, Command(0x30, 600), Sectors(0x44, 1)).ok());
    EXPECT_FALSE(e.isUnreadable(600));
    EXPECT_EQ(Raw(e, 5), reallocated);
}

// Runs of one content share it in the file: a drive filled with one pattern,
// with an erase running that would give it back, costs one sector of data.
TEST_F(LabState, OnePatternCostsOneSector) {
    DriveProfile p = StateProfile();
    p.defects.clear();  // the hard sector would stop the fill
    auto a = make(p);
    AtaDrive& d = a->drive();
    const std::vector<uint8_t> chunk = Sectors(0x5A, 10'000);
    for (int64_t lba = 0; lba < kSectors; lba += 10'000) {
        TaskFile tf = Command(0x34, 0, 0);
        tf.setLba48(static_cast<uint64_t>(lba));
        tf.count = static_cast<uint8_t>(10'000 & 0xFF);
        tf.countHob = static_cast<uint8_t>(10'000 >> 8);
        ASSERT_TRUE(Exec(d, tf, chunk).ok());
    }
    ASSERT_EQ(d.mediaExtents(), 1u);
    ASSERT_TRUE(Exec(d, Command(0xF1), Password("pw")).ok());
    ASSERT_TRUE(erase(d, "pw").ok());
    ASSERT_EQ(d.storedSectors(), 0);

    ASSERT_EQ(SaveLabState(*a, file), "");
    EXPECT_LT(std::filesystem::file_size(file), 2 * kSectorSize + 1024);
    auto b = make(p);
    ASSERT_EQ(LoadLabState(*b, file), "");
    EXPECT_EQ(b->drive().storedSectors(), 0);
    // Switched off before the hour is up: the erase did not happen.
    b->powerCycle();
    EXPECT_EQ(b->drive().storedSectors(), kSectors);
    EXPECT_EQ(b->drive().mediaExtents(), 1u);
    EXPECT_EQ(b->drive().peekSector(kSectors - 1)[0], 0x5A);
    EXPECT_EQ(b->drive().identify().word(128) & (kEnabled | kLocked), kEnabled | kLocked);
}

// Between runs the drive counts as switched on: an erase whose time is up
// while no run has the drive is through.
TEST_F(LabState, AnEraseGoesOnBetweenRuns) {
    struct Case {
        double eraseMs;
        std::chrono::milliseconds away;
        bool undone;  // by a power cycle after the load
    } cases[] = {{3'600'000, 0ms, true}, {50, 150ms, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.eraseMs);
        DriveProfile p = StateProfile();
        p.securityEraseMs = c.eraseMs;
        auto a = make(p);
        AtaDrive& d = a->drive();
        ASSERT_TRUE(Exec(d, Command(0x30, 10), Sectors(0x77, 1)).ok());
        ASSERT_TRUE(Exec(d, Command(0xF1), Password("pw")).ok());
        ASSERT_TRUE(erase(d, "pw").ok());
        ASSERT_EQ(SaveLabState(*a, file), "");
        std::this_thread::sleep_for(c.away);
        auto b = make(p);
        ASSERT_EQ(LoadLabState(*b, file), "");
        b->powerCycle();
        EXPECT_EQ(b->drive().peekSector(10)[0], c.undone ? 0x77 : 0x00);
        EXPECT_EQ(b->drive().identify().word(128) & kLocked, c.undone ? kLocked : 0);
    }
}

// What a power cycle resets stays as the last run left it until one comes.
TEST_F(LabState, VolatileStateLastsUntilAPowerCycle) {
    auto a = make();
    AtaDrive& d = a->drive();
    ASSERT_TRUE(setMax(d, 79'999, true).ok());
    a->powerCycle();
    ASSERT_TRUE(setMax(d, 49'999, false).ok());
    ASSERT_TRUE(Exec(d, Command(0xEF, 0, 0, 0x82)).ok());     // write cache off
    ASSERT_TRUE(Exec(d, Command(0xEF, 0, 0, 0x55)).ok());     // look-ahead off
    ASSERT_TRUE(Exec(d, Command(0xEF, 0, 0x80, 0x42)).ok());  // quietest acoustic level
    ASSERT_TRUE(Exec(d, Command(0xEF, 0, 0x42, 0x03)).ok());  // Ultra DMA 2
    ASSERT_TRUE(Exec(d, Command(0xE0)).ok());                 // spin down
    const uint64_t cycles = Raw(d, 12);

    auto b = reload(*a);
    AtaDrive& e = b->drive();
    IdentifyBlock id = e.identify();
    EXPECT_EQ(e.capacity(), 50'000);
    EXPECT_EQ(id.word(85) & 0x0060, 0);
    EXPECT_EQ(id.word(94) & 0xFF, 0x80);
    EXPECT_EQ(id.word(88) >> 8, 0x04);
    EXPECT_TRUE(e.spindleStopped());
    EXPECT_EQ(Raw(e, 12), cycles);

    b->powerCycle();
    id = e.identify();
    EXPECT_EQ(e.capacity(), 80'000);
    EXPECT_EQ(id.word(85) & 0x0060, 0x0060);
    EXPECT_EQ(id.word(94) & 0xFF, 0xFE);
    EXPECT_EQ(id.word(88) >> 8, 0x20);
    EXPECT_FALSE(e.spindleStopped());
    EXPECT_EQ(Raw(e, 12), cycles + 1);

    // A permanent SET MAX locks the max until the power cycle, also in the next run.
    auto c = make();
    ASSERT_TRUE(setMax(c->drive(), 89'999, true).ok());
    auto f = reload(*c);
    EXPECT_EQ(setMax(f->drive(), 69'999, false).error, ata::kErrAbrt);
    f->powerCycle();
    EXPECT_TRUE(setMax(f->drive(), 69'999, false).ok());
}

TEST_F(LabState, PasswordsAndAttemptsComeBack) {
    auto a = make();
    ASSERT_TRUE(Exec(a->drive(), Command(0xF1), Password("pw")).ok());
    ASSERT_TRUE(Exec(a->drive(), Command(0xF1), Password("boss", true, 0x1234)).ok());

    // Still switched on: unlocked until the power cycle.
    auto b = reload(*a);
    EXPECT_EQ(b->drive().identify().word(128) & (kEnabled | kLocked), kEnabled);
    EXPECT_EQ(b->drive().identify().word(92), 0x1234);
    b->powerCycle();
    EXPECT_EQ(b->drive().identify().word(128) & kLocked, kLocked);
    for (int i = 0; i < 2; ++i) EXPECT_FALSE(Exec(b->drive(), Command(0xF2), Password("wrong")).ok());

    // Three attempts are left in the next run.
    auto c = reload(*b);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(c->drive().identify().word(128) & kExpired, 0) << "attempt " << i;
        EXPECT_FALSE(Exec(c->drive(), Command(0xF2), Password("wrong")).ok());
    }
    EXPECT_EQ(c->drive().identify().word(128) & kExpired, kExpired);
    EXPECT_FALSE(Exec(c->drive(), Command(0xF2), Password("pw")).ok());
    c->powerCycle();
    EXPECT_TRUE(Exec(c->drive(), Command(0xF2), Password("pw")).ok());
    EXPECT_TRUE(Exec(c->drive(), Command(0x20)).ok());

    // The master password set in the first run unlocks the saved state too.
    auto m = make();
    ASSERT_EQ(LoadLabState(*m, file), "");
    EXPECT_TRUE(Exec(m->drive(), Command(0xF2), Password("boss", true)).ok());
}

TEST_F(LabState, ARunningSelfTestGoesOn) {
    auto a = make();
    ASSERT_TRUE(Exec(a->drive(), Smart(0xD4, 0x01)).ok());  // short self-test, a minute
    auto b = reload(*a);
    EXPECT_EQ(b->drive().smartData().selfTestStatus >> 4, 0xF);
    // At a faster SMART clock it reaches the unreadable sector at 500.
    b->drive().setSmartTimeScale(1e-6);
    std::this_thread::sleep_for(1ms);
    EXPECT_EQ(b->drive().smartData().selfTestStatus >> 4, 0x7);
    std::vector<uint8_t> log(kSectorSize);
    ASSERT_TRUE(b->drive().execute(Smart(0xD5, 0x06, 1), log).ok());
    SelfTestLog l;
    std::memcpy(&l, log.data(), sizeof l);
    ASSERT_EQ(l.newest, 1);
    EXPECT_EQ(l.entries[0].failingLba.get(), 500u);
}

TEST_F(LabState, AnotherDrivesFileIsRefused) {
    auto a = make();
    ASSERT_TRUE(Exec(a->drive(), Command(0x30, 1), Sectors(0x66, 1)).ok());
    ASSERT_EQ(SaveLabState(*a, file), "");
    struct Case {
        const char* what;
        void (*change)(DriveProfile&);
        const char* detail;
    } cases[] = {
        {"serial", [](DriveProfile& p) { p.serial = "OTHER"; },
         "TESSLAB TEST UNIT, serial SN-TEST-0001, 100000 sectors; this lab has TESSLAB TEST UNIT, serial OTHER, "
         "100000 sectors)"},
        {"size", [](DriveProfile& p) { p.sectors = 200'000; }, "this lab has TESSLAB TEST UNIT, serial SN-TEST-0001, 200000"},
        {"defects", [](DriveProfile& p) { p.defects.pop_back(); }, "made with other profile settings)"},
        {"SMART", [](DriveProfile& p) { p.smart.attributes[0].raw = 4; }, "made with other profile settings)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DriveProfile p = StateProfile();
        c.change(p);
        auto b = make(p);
        ASSERT_TRUE(setMax(b->drive(), 9'999, false).ok());
        const std::string why = LoadLabState(*b, file);
        EXPECT_EQ(why.rfind("the lab state " + file + " belongs to another drive (", 0), 0u) << why;
        EXPECT_NE(why.find(c.detail), std::string::npos) << why;
        EXPECT_EQ(b->drive().capacity(), 10'000);
        EXPECT_EQ(b->drive().storedSectors(), 0);
    }
}

// The format's seal: FNV-1a over everything before the last eight bytes.
void Reseal(std::string& bytes) {
    const size_t body = bytes.size() - 8;
    uint64_t h = 0xCBF29CE484222325ull;
    for (size_t i = 0; i < body; ++i) h = (h ^ static_cast<uint8_t>(bytes[i])) * 0x100000001B3ull;
    for (size_t i = 0; i < 8; ++i) bytes[body + i] = static_cast<char>(h >> (8 * i));
}

// A damaged file is refused with a reason and leaves the drive alone: cut
// anywhere, any byte changed, any field made huge (sealed again, so that the
// decoder itself must catch it), or not a state file at all.
TEST_F(LabState, DamagedFilesAreRefusedAndChangeNothing) {
    {
        auto a = make();
        AtaDrive& d = a->drive();
        ASSERT_TRUE(Exec(d, Command(0x30, 10, 3), Sectors(0x21, 3, true)).ok());
        std::vector<uint8_t> longSector = Sectors(0x33, 1);
        longSector.resize(kLongSectorSize, 0xEE);
        ASSERT_TRUE(Exec(d, Command(0x32, 600), longSector).ok());
        ASSERT_TRUE(Exec(d, Smart(0xD4, 0x01)).ok());
        ASSERT_TRUE(Exec(d, Command(0xF1), Password("pw")).ok());
        ASSERT_TRUE(erase(d, "pw").ok());
        ASSERT_EQ(SaveLabState(*a, file), "");
    }
    const std::string good = tsn::test::ReadText(file);
    const std::string bad = dir.file("bad.state");
    auto target = make();
    std::array<uint8_t, kSectorSize> marker;
    marker.fill(0x99);
    target->drive().pokeSector(3, marker);
    auto load = [&](const std::string& bytes) {
        std::ofstream(bad, std::ios::binary | std::ios::trunc) << bytes;
        return LoadLabState(*target, bad);
    };
    auto unchanged = [&] {
        return target->drive().peekSector(3) == marker && target->drive().storedSectors() == 1 &&
               !target->drive().isUnreadable(600);
    };
    const std::string name = "the lab state " + bad;

    for (size_t n = 0; n < good.size(); ++n) {
        const std::string why = load(good.substr(0, n));
        ASSERT_EQ(why.rfind(name + " is damaged (", 0), 0u) << "cut at " << n << ": " << why;
        ASSERT_TRUE(unchanged()) << "cut at " << n;
    }
    for (size_t i = 0; i < good.size(); ++i) {
        std::string bytes = good;
        bytes[i] = static_cast<char>(bytes[i] ^ 0x10);
        const std::string why = load(bytes);
        ASSERT_EQ(why.rfind(name + " ", 0), 0u) << "byte " << i << ": " << why;
        ASSERT_TRUE(unchanged()) << "byte " << i;
    }
    for (size_t i = 23; i + 8 <= good.size() - 8; ++i) {
        std::string bytes = good;
        std::memset(bytes.data() + i, 0xFF, 8);
        Reseal(bytes);
        const std::string why = load(bytes);
        if (why.empty()) {
            // Taken as a valid state: the drive must still work.
            std::vector<uint8_t> buf(kSectorSize);
            target->drive().execute(Command(0x20, 3), buf);
            target->drive().execute(Command(0xEC), buf);
            target->drive().smartData();
            target->powerCycle();
            target = make();
            target->drive().pokeSector(3, marker);
        } else {
            ASSERT_TRUE(unchanged()) << "bytes " << i << ": " << why;
        }
    }

    std::string otherFormat = good;
    otherFormat[19] = 2;
    Reseal(otherFormat);
    std::string trailing = good.substr(0, good.size() - 8) + "extra" + good.substr(good.size() - 8);
    Reseal(trailing);
    const struct {
        std::string bytes;
        std::string why;
    } cases[] = {
        {"TESSARON LAB STATX\n" + good.substr(19), name + " is not a lab state file"},
        {"model = X\nsectors = 1000\n", name + " is not a lab state file"},
        {otherFormat, name + " was written by another version of the program (format 2; this one reads format 1)"},
        {trailing, name + " is damaged (data after the end)"},
        {good.substr(0, good.size() - 1), name + " is damaged (truncated or changed: checksum mismatch)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(load(c.bytes), c.why);
        EXPECT_TRUE(unchanged());
    }
    EXPECT_EQ(load(good), "");
}

TEST_F(LabState, TheFileIsOwnerOnlyAndReplacedWhole) {
    auto a = make();
    std::ofstream(file) << "an older file";
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    ASSERT_EQ(SaveLabState(*a, file), "");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Nothing left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

    const std::string missing = dir.file("no/such/folder/drive.state");
    EXPECT_EQ(SaveLabState(*a, missing).rfind("cannot save the lab state " + missing + ": ", 0), 0u);
    EXPECT_EQ(SaveLabState(*a, dir.path()), "cannot save the lab state " + dir.path() + ": not a regular file");
    EXPECT_EQ(LoadLabState(*a, file), "");
}

// One run at a time on a file; a new file needs a folder that takes it.
TEST_F(LabState, AStateFileServesOneRunAtATime) {
    auto a = make();
    {
        LabStateFile first;
        ASSERT_EQ(first.open(*a, file), "");
        ASSERT_EQ(first.save(*a), "");
        ASSERT_TRUE(std::filesystem::exists(file));
    }
    LabStateFile first, second;
    ASSERT_EQ(first.open(*a, file), "");
    EXPECT_EQ(second.open(*a, file), "the lab state " + file + " is in use by another run of the program");
    EXPECT_FALSE(second.isOpen());
    EXPECT_EQ(second.save(*a), "");

    LabStateFile other;
    const std::string missing = dir.file("nowhere/drive.state");
    EXPECT_EQ(other.open(*a, missing).rfind("cannot create the lab state " + missing + ": ", 0), 0u);
    EXPECT_EQ(other.open(*a, dir.path()), "the lab state " + dir.path() + " is not a regular file");
    EXPECT_FALSE(other.isOpen());
}

// A state file that does not exist yet is held by its first run from the
// start, as one that exists is: a second run is refused instead of one run's
// save losing the other's changes. The name is let go again when the run
// ends without a save.
TEST_F(LabState, ANewStateFileIsHeldFromTheStart) {
    auto a = make();
    ASSERT_FALSE(std::filesystem::exists(file));
    {
        LabStateFile first, second;
        ASSERT_EQ(first.open(*a, file), "");
        EXPECT_EQ(second.open(*a, file), "the lab state " + file + " is in use by another run of the program");
        EXPECT_FALSE(second.isOpen());
    }
    EXPECT_FALSE(std::filesystem::exists(file)) << "nothing saved, nothing left";
    {
        LabStateFile first, second;
        ASSERT_EQ(first.open(*a, file), "");
        ASSERT_EQ(first.save(*a), "");
        EXPECT_EQ(second.open(*a, file), "the lab state " + file + " is in use by another run of the program");
    }
    EXPECT_EQ(LoadLabState(*a, file), "");
    LabStateFile later;
    EXPECT_EQ(later.open(*a, file), "");
}

// A run killed while it saved left its temporary beside the file; the next
// run removes it. A temporary younger than this run may be another run's.
TEST_F(LabState, TemporariesOfAKilledSaveAreRemoved) {
    namespace fs = std::filesystem;
    auto a = make();
    const std::string name = fs::path(file).filename().string();
    const std::string stale = dir.file("." + name + ".Ab12Cd"), young = dir.file("." + name + ".Zz99Yy"),
                      other = dir.file("." + name + ".notes"), unrelated = dir.file(".other.state.Qq11Ww");
    for (const std::string& p : {stale, young, other, unrelated}) std::ofstream(p) << "state";
    const auto hourAgo = fs::file_time_type::clock::now() - 1h;
    for (const std::string& p : {stale, other, unrelated}) fs::last_write_time(p, hourAgo);
    LabStateFile run;
    ASSERT_EQ(run.open(*a, file), "");
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(young));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_TRUE(fs::exists(unrelated));
}

}  // namespace
}  // namespace tsn::lab
