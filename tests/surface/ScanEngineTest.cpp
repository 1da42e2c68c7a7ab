/*
 * Checks the surface scan in two layers. The first tests compare the helper functions, which turn
 * drive data, times and status codes into bounds, classes and marks, with tables of expected
 * values. The others run a ScanEngine on the lab drive: prepare() fills the ScanState and opens a
 * device for API mode, a test may then adjust the state or wrap the device, start() launches the
 * worker and join() waits for it. The worker reports to the RecordingSink, whose lists are read
 * after join() because the worker may append to them until then. Sink hooks run inside the worker,
 * so a test can raise BreakFlag or change the drive at an exact block.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include <algorithm>
#include <chrono>
#include <thread>

#include "device/Ata.h"
#include "device/Sat.h"
#include "lab/LabCatalog.h"
#include "support/ForwardingDevice.h"
#include "support/LabFixture.h"
#include "surface/RecordingSink.h"
#include "surface/ScanEngine.h"

namespace tsn {
namespace {

using namespace std::chrono_literals;

TEST(ScanClasses, BoundsByModeTimerAndTransferMode) {
    struct Case {
        bool pio, tsc;
        uint8_t udma;
        ScanDirection dir;
        uint16_t base;
        std::array<uint16_t, 5> bounds;
        uint16_t factor;
    };
    using D = ScanDirection;
    // The first three bounds are 1, 4 and 10 times the base, the fourth is 40 times it and the
    // fifth stays at 6000. Random and Butterfly double the base, and PIO with the TSC multiplies
    // by 10 because times then count in 100-us steps: base 5, Butterfly gives 5 * 2 * 10 = 100,
    // then 400, 1000 and 4000. PIO with UDMA mode 0 takes 20 times the base for the fourth bound,
    // so base 18 with the TSC gives 3600, not 7200.
    const Case cases[] = {
        {false, true, 5, D::Forward, 5, {5, 20, 50, 200, 6000}, 1},
        {false, false, 0, D::Random, 18, {36, 144, 360, 1440, 6000}, 1},
        {true, true, 0, D::Forward, 18, {180, 720, 1800, 3600, 6000}, 10},
        {true, true, 5, D::Butterfly, 5, {100, 400, 1000, 4000, 6000}, 10},
        {true, false, 0, D::Reverse, 7, {7, 28, 70, 140, 6000}, 1},
        {true, false, 6, D::Random, 4, {8, 32, 80, 320, 6000}, 1},
    };
    for (const Case& c : cases) {
        ScanState s;
        s.direction = c.dir;
        // Comes before ComputeClassBounds, which takes no direction argument and can see the
        // doubling for Random and Butterfly only through the state.
        SetDirectionFactor(s);
        ComputeClassBounds(s, c.base, c.pio, c.tsc, c.udma);
        const std::array<uint16_t, 5> got{s.classBounds[1], s.classBounds[2], s.classBounds[3],
                                          s.classBounds[4], s.classBounds[5]};
        EXPECT_EQ(got, c.bounds) << "pio " << c.pio << " tsc " << c.tsc << " base " << c.base;
        EXPECT_EQ(s.timeFactor, c.factor);
    }
}

TEST(ScanClasses, BlockTimeBaseAtScanStart) {
    struct Case {
        const char* what;
        bool nonAta;
        uint8_t udma;
        bool hpa;
        int64_t native;
        uint8_t family;
        bool removable;
        int64_t lbas;
        bool pio;
        ScanMode mode;
        bool byDrive;
        uint16_t base;
    };
    const auto V = ScanMode::Verify, R = ScanMode::Read;
    // Each special case is paired with a near miss. The base of 3 for a big HPA drive needs PIO
    // and a family other than 4; with either changed, UDMA mode 2 gives its usual 12. An unlisted
    // mode such as 9, a non-ATA drive and the switched-off option all end at 5. A removable drive
    // of 4095 sectors gets 18 in API mode, yet one of 100 sectors in PIO keeps 12.
    const Case cases[] = {
        {"udma 0", false, 0, false, 0, 0, false, 1000, true, V, true, 18},
        {"udma 4", false, 4, false, 0, 0, false, 1000, true, V, true, 7},
        {"udma 6", false, 6, false, 0, 0, false, 1000, true, V, true, 4},
        {"udma 9", false, 9, false, 0, 0, false, 1000, true, V, true, 5},
        {"non-ATA", true, 2, false, 0, 0, false, 1000, true, V, true, 5},
        {"big HPA drive", false, 2, true, 250000000, 0, false, 1000, true, V, true, 3},
        {"big HPA, family 4", false, 2, true, 250000000, 4, false, 1000, true, V, true, 12},
        {"big HPA in API mode", false, 2, true, 250000000, 0, false, 1000, false, V, true, 12},
        {"reading", false, 0, true, 250000000, 0, false, 1000, true, R, true, 5},
        {"option off", false, 0, false, 0, 0, false, 1000, true, V, false, 5},
        {"removable, small", false, 2, false, 0, 0, true, 4095, false, V, true, 18},
        {"removable, reading", false, 2, false, 0, 0, true, 4096, false, R, true, 12},
        {"removable in PIO", false, 2, false, 0, 0, true, 100, true, V, true, 12},
    };
    for (const Case& c : cases) {
        DriveIdentity id;
        id.nonAta = c.nonAta;
        id.udmaMode = c.udma;
        id.hpaSupported = c.hpa;
        id.nativeCount = c.native;
        id.driveFamily = c.family;
        id.removable = c.removable;
        id.lbaCount = c.lbas;
        EXPECT_EQ(ScanBlockTimeBase(id, c.pio, c.mode, c.byDrive), c.base) << c.what;
    }
}

TEST(ScanClasses, ClassOfATimeAtTheBounds) {
    ScanState s;  // 50, 200, 500, 2000, 6000
    // A bound belongs to the class above it: 49 is still class 1 and 50 is already class 2. Class
    // 6 has no upper limit, so 6000 and 60000 both land there.
    const std::pair<int32_t, int> cases[] = {{0, 1},    {49, 1},   {50, 2},   {199, 2},  {200, 3},
                                             {1999, 4}, {5999, 5}, {6000, 6}, {60000, 6}};
    for (auto [t, c] : cases) EXPECT_EQ(TimeClass(s, t), c) << t;
}

TEST(ScanClasses, MarksOfTheStatuses) {
    // The value is matched as a whole, not bit by bit: 0x48 has its own mark although it contains
    // 0x40, and 1117 (45Dh) gives 'T' although bits 01h, 04h, 10h and 40h are set in it. Status 0
    // also gives 'T', so a good block must get its mark from its time class instead.
    const std::pair<uint16_t, char> cases[] = {{0x01, 'A'}, {0x02, '0'}, {0x04, '!'}, {0x10, 'S'},
                                               {0x40, 'x'}, {0x48, '#'}, {0x80, '*'}, {0x81, 'D'},
                                               {0x00, 'T'}, {0x20, 'T'}, {1117, 'T'}};
    for (auto [status, mark] : cases) EXPECT_EQ(MarkForStatus(status), mark) << status;
}

using test::RecordingSink;

class ScanEngineTest : public test::LabFixture {
protected:
    void SetUp() override {
        build(test::FastProfile(8192));
        a.ctx.BreakFlag = false;
        // The fixture owns the catalog while a.catalog holds a bare pointer to it, so the object
        // must live as long as that pointer is used.
        catalog = std::make_unique<lab::LabCatalog>(*lab);
        a.catalog = catalog.get();
        a.ctx.ntFound = true;
        a.ctx.apiDrive = 1;
        // A read block that hits an error waits out the DRQ time-out per sector.
        a.ctx.drqTimeoutTicks = 2'000'000;
    }
    // Stalls the worker after block n so that a pause requested meanwhile
    // lands in mid-scan.
    void stallAfter(size_t n) {
        // The sleep runs inside the worker's own report of block n. That holds the scan at a known
        // point for 100 ms, time enough for the test thread to wake from waitForBlocks() and ask
        // for the pause.
        sink.onBlockHook = [n](size_t k) {
            if (k == n) std::this_thread::sleep_for(100ms);
        };
    }
    // Must run before each start(), also within a loop, since the engine closes the device handle
    // when a scan ends. Tests that need other settings, such as a time-out, class bounds or a
    // wrapped device, apply them after this call. The end address is inclusive: 0 to 4095 is 4096
    // sectors.
    void prepare(int64_t start, int64_t end, uint16_t size, ScanMode mode, bool pio,
                 ScanDirection dir = ScanDirection::Forward) {
        a.ctx.pioMode = pio;
        s.mode = mode;
        s.useTscTimer = true;
        StartWalk(s, start, end, size, dir);
        // PIO mode talks to the ports directly and needs no handle.
        if (!pio) s.deviceHandle = OpenPhysicalDrive(a, 1, "");
    }
    // Reads the status port past the engine. Both bits must be clear: BSY means that a command is
    // still being executed, DRQ that the drive is waiting to transfer data.
    bool driveIdle() {
        const uint8_t st = a.ports->inb(a.ctx.statusPort);
        return (st & (ata::kStatusBsy | ata::kStatusDrq)) == 0;
    }
    // Compares whole lines, so a missing or additional character in the expected text makes it
    // fail.
    bool hasLog(const std::string& text) {
        return std::any_of(sink.logs.begin(), sink.logs.end(),
                           [&](const auto& l) { return l.first == text; });
    }

    std::unique_ptr<lab::LabCatalog> catalog;
    // One state and one sink serve all rounds of a looping test. Such a test therefore resets the
    // counters and lists that it compares, or the results of an earlier round would be counted
    // again.
    ScanState s;
    RecordingSink sink;
};

TEST_F(ScanEngineTest, UnreadableSectorGivesItsBlockTheErrorStatus) {
    struct Case {
        bool pio;
        ScanMode mode;
    };
    for (const Case& c : {Case{true, ScanMode::Verify}, Case{false, ScanMode::Verify},
                          Case{true, ScanMode::Read}, Case{false, ScanMode::Read}}) {
        SCOPED_TRACE(testing::Message() << "pio " << c.pio << " mode " << int(c.mode));
        lab->drive().markUnreadable(1000, 1000);
        for (auto& n : s.classCount) n = 0;
        s.errorCount = 0;
        s.warningCount = 0;
        sink.blocks.clear();
        sink.logs.clear();
        sink.ends.clear();
        prepare(0, 4095, 256, c.mode, c.pio);

        ScanEngine engine(a, s, sink);
        ASSERT_TRUE(engine.start());
        engine.join();

        int64_t covered = 0;
        for (const BlockResult& r : sink.blocks) {
            covered += r.sectors;
            // LBA 1000 lies in the fourth block of 256, which starts at 3 * 256 = 768 and ends at
            // 1023. The whole block takes the sector's error.
            if (r.lba == 768) {
                EXPECT_EQ(r.status, 0x40);
                EXPECT_EQ(r.cellMark, 'x');
                // Class 0 stands for "not timed": a failed block counts as an error and enters
                // none of the time classes, which is why classCount[1] is one less than the number
                // of blocks.
                EXPECT_EQ(r.timeClass, 0);
            } else {
                EXPECT_EQ(r.status, 0) << r.lba;
                EXPECT_EQ(r.cellMark, '1') << r.lba;
            }
        }
        EXPECT_EQ(covered, 4096);
        EXPECT_EQ(s.errorCount, 1);
        EXPECT_EQ(s.classCount[1], int(sink.blocks.size()) - 1);
        EXPECT_TRUE(hasLog("Block 768" + ErrorRegisterText(0x40)));
        ASSERT_FALSE(sink.ends.empty());
        EXPECT_EQ(sink.ends.back().resultsText, "Warnings - 0, errors - 1");
        ASSERT_EQ(sink.ends.size(), 1u);
        EXPECT_FALSE(sink.ends[0].broken);
        EXPECT_FALSE(s.scanRunning);
        EXPECT_FALSE(s.deviceHandle);  // closed at the end
        EXPECT_FALSE(a.scanGate.running());
    }
}

TEST_F(ScanEngineTest, PioVerifyBeyond28BitAddressingIsRefused) {
    build(test::FastProfile(0x10000100));
    a.ctx.BreakFlag = false;
    // Two sectors with a block size of 2 might be expected to form one block, but two blocks come
    // out. The last valid address and the first one beyond it thus each get a status of their own.
    prepare(0x0FFFFFFF, 0x10000000, 2, ScanMode::Verify, true);
    ScanEngine engine(a, s, sink);
    ASSERT_TRUE(engine.start());
    engine.join();
    // 0FFFFFFFh is the last 28-bit address; the block at 10000000h is refused.
    ASSERT_EQ(sink.blocks.size(), 2u);
    EXPECT_EQ(sink.blocks[0].status, 0);
    EXPECT_EQ(sink.blocks[1].status, 0x48);
    EXPECT_EQ(sink.blocks[1].cellMark, '#');
}

TEST_F(ScanEngineTest, WriteScanOverwritesTheRange) {
    std::array<uint8_t, 512> pattern;
    pattern.fill(0xA5);
    for (bool pio : {true, false}) {
        // Sectors 0 and 511 are the two ends of the inclusive range and 300 lies inside a later
        // block. They are filled again in each round, since the round before left them zeroed.
        for (int64_t l : {0, 300, 511}) lab->drive().pokeSector(l, pattern);
        lab->drive().pokeSector(512, pattern);
        sink.blocks.clear();
        prepare(0, 511, 128, ScanMode::Write, pio);
        ScanEngine engine(a, s, sink);
        ASSERT_TRUE(engine.start());
        engine.join();
        for (int64_t l : {0, 300, 511}) EXPECT_EQ(lab->drive().peekSector(l)[7], 0) << pio << l;
        EXPECT_EQ(lab->drive().peekSector(512)[7], 0xA5);  // just past the range
        for (const BlockResult& r : sink.blocks) EXPECT_EQ(r.status, 0) << r.lba;
    }
}

TEST_F(ScanEngineTest, BlockSizeBeyondOneCommandIsRejected) {
    struct Case {
        bool pio, lba48;
        uint16_t size;
        bool ok;
        uint32_t sectorSize = 512;
    };
    // API blocks are bounded by the bytes of the 1 MiB block buffer.
    for (const Case& c :
         {Case{true, false, 256, true}, Case{true, false, 257, false}, Case{true, true, 4096, true},
          Case{false, false, 2048, true}, Case{false, false, 2049, false},
          Case{true, false, 0, false}, Case{false, false, 512, true, 2048},
          Case{false, false, 513, false, 2048}, Case{false, false, 256, true, 4096},
          Case{false, false, 257, false, 4096}}) {
        a.ctx.sectorSize = c.sectorSize;
        a.ctx.lba48 = c.lba48;
        sink.logs.clear();
        prepare(0, 8191, 1, ScanMode::Verify, c.pio);
        // The walk is set up with a valid size of 1 and the size under test is put in afterwards,
        // so the refusal has to come from start() itself.
        s.blockSizeSet = c.size;
        EXPECT_EQ(CheckBlockSize(a, c.size).empty(), c.ok) << c.size;
        if (c.ok) continue;
        ScanEngine engine(a, s, sink);
        EXPECT_FALSE(engine.start()) << c.size;
        // A refused start leaves one alert and nothing else: no worker holds the gate and no block
        // is reported.
        ASSERT_EQ(sink.logs.size(), 1u);
        EXPECT_EQ(sink.logs[0].second, LogAlert);
        EXPECT_FALSE(a.scanGate.running());
        EXPECT_TRUE(sink.blocks.empty());
    }
    // Relies on what the last case left behind, API mode with 4096-byte sectors. Moving or adding
    // a case at the end of the table changes the expected text.
    EXPECT_EQ(CheckBlockSize(a, 257),
              "Block size 257 is too large: API mode carries at most 256 sectors of 4096 bytes per "
              "block");
    a.ctx.sectorSize = 512;
}

// The lab device, with the VERIFY of one LBA failed by the host or driver
// (SCSI status 0, no sense), as a time-out or a lost link leaves it.
class HostFaultDevice : public test::ForwardingDevice {
public:
    HostFaultDevice(std::unique_ptr<BlockDevice> dev, uint32_t lba, uint16_t host, uint16_t driver)
        : ForwardingDevice(std::move(dev)), lba_(lba), host_(host), driver_(driver) {}
    SgResult sgIo(const SgRequest& r) override {
        // 2Fh is VERIFY(10), whose LBA is stored big-endian in bytes 2 to 5. Only a command that
        // starts exactly at lba_ fails; a block that merely contains that address passes through.
        if (r.cdb[0] != 0x2F || GetBe(&r.cdb[2], 4) != lba_) return inner().sgIo(r);
        SgResult res;
        // Marks the request as issued, so that the failure shows in the host and driver fields
        // alone and the SCSI status keeps its default.
        res.sent = true;
        res.hostStatus = host_;
        res.driverStatus = driver_;
        return res;
    }

private:
    uint32_t lba_;
    uint16_t host_, driver_;
};

TEST_F(ScanEngineTest, ApiBlockFailedInTheHostIsNeverGood) {
    struct Case {
        const char* what;
        uint16_t host, driver;
        bool timedOut;
        uint16_t status;
        char mark;
        std::string log;
    };
    // A time-out from either layer sets timedOut and leaves the status at 0, so status 0 by itself
    // doesn't prove a block good. Other host failures carry no sense data to translate and are
    // reported as 04h, ABRT.
    const Case cases[] = {
        {"host time-out", 0x03, 0, true, 0, 'T', "Block 256 Timeout"},
        {"driver time-out", 0, 0x06, true, 0, 'T', "Block 256 Timeout"},
        {"host error", 0x07, 0, false, 0x04, '!', "Block 256 Error: ABRT"},
        {"device gone", 0x01, 0, false, 0x04, '!', "Block 256 Error: ABRT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sink.blocks.clear();
        sink.logs.clear();
        s.errorCount = 0;
        prepare(0, 1023, 256, ScanMode::Verify, false);
        // The wrapper takes over the handle that prepare() opened and then replaces it in the
        // state, so the engine's commands pass through the wrapper.
        s.deviceHandle =
            std::make_unique<HostFaultDevice>(std::move(s.deviceHandle), 256, c.host, c.driver);
        ScanEngine engine(a, s, sink);
        ASSERT_TRUE(engine.start());
        engine.join();
        ASSERT_EQ(sink.blocks.size(), 5u);
        const BlockResult& bad = sink.blocks[1];
        EXPECT_EQ(bad.lba, 256);
        EXPECT_EQ(bad.timedOut, c.timedOut);
        EXPECT_EQ(bad.status, c.status);
        EXPECT_EQ(bad.timeClass, 0);
        EXPECT_EQ(bad.cellMark, c.mark);
        EXPECT_EQ(s.errorCount, 1);
        EXPECT_TRUE(hasLog(c.log));
        for (size_t i : {0u, 2u, 3u, 4u}) EXPECT_EQ(sink.blocks[i].status, 0) << i;
    }
}

// Break All inside an action leaves it where it is: no verify, no result
// line, nothing written beyond the sector it reached; the scan stops.
TEST_F(ScanEngineTest, BreakAllInsideAnEraseStopsIt) {
    lab->drive().markUnreadable(1003, 1003);
    const std::array<uint8_t, 512> data = [] {
        std::array<uint8_t, 512> d;
        d.fill(0xA5);
        return d;
    }();
    // Sector 1003 is left out, so it never holds the A5h pattern. The final comparison counts on
    // this and expects it to differ although the erase stops before reaching it.
    for (int64_t l = 960; l < 1024; ++l)
        if (l != 1003) lab->drive().pokeSector(l, data);
    a.ctx.EnableBreakLoops = true;
    prepare(0, 2047, 64, ScanMode::Verify, true);
    s.defectAction = DefectAction::erase;
    // The block 960..1023 contains the bad sector, so the erase starts at 960. Raising the flag at
    // position 10 leaves ten sectors written, 960 to 969, which is 10 * 512 = 5120 bytes in the
    // log.
    sink.onSectorHook = [this](int position, int64_t) {
        if (position == 10) a.ctx.BreakFlag = true;
    };
    ScanEngine engine(a, s, sink);
    ASSERT_TRUE(engine.start());
    engine.join();
    ASSERT_EQ(sink.ends.size(), 1u);
    EXPECT_TRUE(sink.ends[0].broken);
    EXPECT_TRUE(hasLog("Block 960 try Erase 64 sectors (960..1023)..."));
    EXPECT_TRUE(hasLog("Sectors 960..969 written (5120 bytes)"));  // what was written, up to the break
    // The missing space matters: the result line has "sectors(", while the opening line, which is
    // expected above, has "sectors (". Searching for the spaced form would hit the opening line
    // and fail.
    for (const auto& [text, kind] : sink.logs) EXPECT_EQ(text.find("sectors(960..1023)"), std::string::npos) << text;
    for (int64_t l = 960; l < 1024; ++l) {
        const bool erased = l < 970;
        EXPECT_EQ(lab->drive().peekSector(l) == data, !erased && l != 1003) << l;
    }
    EXPECT_EQ(sink.blocks.back().lba, 960);
}

// A device that goes away between the read that found the bad sector and
// the marker's write: the write fails and the log says so, never "complete".
class GoneForWritesDevice : public test::ForwardingDevice {
public:
    using ForwardingDevice::ForwardingDevice;
    int64_t writeAt(const void*, size_t, int64_t, int& err) override {
        err = ENODEV;
        return -1;
    }
};

TEST_F(ScanEngineTest, RemapOnADeviceThatIsGoneSaysError) {
    lab->drive().markUnreadable(300, 300);
    prepare(0, 1023, 256, ScanMode::Verify, false);
    s.deviceHandle = std::make_unique<GoneForWritesDevice>(std::move(s.deviceHandle));
    s.defectAction = DefectAction::remap;
    ScanEngine engine(a, s, sink);
    ASSERT_TRUE(engine.start());
    engine.join();
    EXPECT_TRUE(hasLog("LBA 300 try REMAP... Error"));
    EXPECT_FALSE(hasLog("LBA 300 try REMAP... complete"));
    EXPECT_TRUE(lab->drive().isUnreadable(300));
    ASSERT_GE(sink.blocks.size(), 3u);
    // The mark 'R' shows that a remap was tried, not that it worked; the outcome is in the log
    // line, and the sector is still unreadable.
    EXPECT_EQ(sink.blocks[1].cellMark, 'R');
    EXPECT_EQ(sink.blocks[2].lba, 301);  // the scan goes on after the sector
}

// A layer that corrupts data on its way to the disk by changing the
// writer's buffer in place (as device-mapper's flakey target does): the
// block written there is reported, and the blocks after it are written with
// the pattern again, not with what was left in the buffer.
class InPlaceCorruptingDevice : public test::ForwardingDevice {
public:
    using ForwardingDevice::ForwardingDevice;
    int64_t writeAt(const void* b, size_t n, int64_t off, int& err) override {
        // The offset is in bytes, so this is LBA 256, the second block of the scan. The buffer is
        // changed before the write is forwarded, so disk and buffer hold the same wrong byte.
        // Comparing the data read back with this buffer would find no difference; the check has to
        // compare with the pattern itself.
        if (off == 256 * 512) const_cast<uint8_t*>(static_cast<const uint8_t*>(b))[29] = 0x11;
        return ForwardingDevice::writeAt(b, n, off, err);
    }
};

TEST_F(ScanEngineTest, DistortionCheckWritesThePatternAfterAnInPlaceCorruption) {
    prepare(0, 1023, 256, ScanMode::Write, false);
    s.deviceHandle = std::make_unique<InPlaceCorruptingDevice>(std::move(s.deviceHandle));
    s.compareWrites = true;
    ScanEngine engine(a, s, sink);
    ASSERT_TRUE(engine.start());
    engine.join();
    std::string marks;
    for (const auto& r : sink.blocks) marks += r.cellMark;
    ASSERT_GE(marks.size(), 4u);
    EXPECT_EQ(marks[1], 'D') << marks;
    // A second 'D' would mean that the changed byte had stayed in the buffer and was written to
    // later blocks as well.
    EXPECT_EQ(std::count(marks.begin(), marks.end(), 'D'), 1) << marks;
    // Byte 29 is the second byte of word 7: AA 11 AA 55.
    EXPECT_TRUE(hasLog("Block 256 - data distortion! Writen 55AAh, read 11AAh"));
}

TEST_F(ScanEngineTest, SlowBlocksAreLoggedByTheirClassBoxes) {
    struct Case {
        bool class6Box, defectoscope;
        int lines;
    };
    // The range 0..511 in blocks of 256 gives three warnings, one more than 512 / 256, so it is
    // walked in three blocks. The box controls only the logging and the warning count: the block
    // is marked '6' in all three cases. Defectoscope mode silences the warnings even with the box
    // ticked.
    for (const Case& c : {Case{true, false, 3}, Case{false, false, 0}, Case{true, true, 0}}) {
        s.warningCount = 0;
        sink.logs.clear();
        sink.blocks.clear();
        prepare(0, 511, 256, ScanMode::Verify, true);
        // Bounds of 0 put even an instant block into class 6.
        s.classBounds = {0, 0, 0, 0, 0, 0};
        s.logOptions.class6 = c.class6Box;
        s.defectoscope = c.defectoscope;
        ScanEngine engine(a, s, sink);
        ASSERT_TRUE(engine.start());
        engine.join();
        ASSERT_FALSE(sink.blocks.empty());
        EXPECT_EQ(sink.blocks[0].cellMark, '6');
        EXPECT_EQ(s.warningCount, c.lines);
        EXPECT_EQ(hasLog("Warning! Block start at 256 = 0 ms"), c.lines > 0);
    }
}

TEST_F(ScanEngineTest, BlockThatStaysBusyTimesOut) {
    struct Case {
        bool tsc;
        int32_t timeoutMs, blockTime;  // 100-us steps with the TSC, else 1-ms ticks
    };
    // The 1-ms timer times out on the tick after timeoutMs ticks.
    for (const Case& c : {Case{true, 2, 21}, Case{false, 3, 4}, Case{false, 20, 21}}) {
        sink.blocks.clear();
        sink.logs.clear();
        prepare(100, 100, 256, ScanMode::Verify, true);
        s.useTscTimer = c.tsc;
        s.timeoutMs = c.timeoutMs;
        // Set before start(), so the drive is busy from the first block on. D0h includes the BSY
        // bit, and the status is released after join() so that the next round begins with a
        // responsive drive.
        lab->secondary().forceStatus(0xD0);  // busy for good
        ScanEngine engine(a, s, sink);
        ASSERT_TRUE(engine.start());
        engine.join();
        lab->secondary().forceStatus(std::nullopt);
        ASSERT_EQ(sink.blocks.size(), 1u);
        EXPECT_TRUE(sink.blocks[0].timedOut);
        EXPECT_EQ(sink.blocks[0].status, 0);
        EXPECT_EQ(sink.blocks[0].cellMark, 'T');
        EXPECT_EQ(sink.blocks[0].blockTime, c.blockTime) << c.tsc;
        // Counts fall due a whole step apart, so they never run ahead of the clock.
        const int64_t stepUs = c.tsc ? 100 : 1000;
        // The last count may have only just begun, so one step is taken off: 21 steps of 100 us
        // guarantee 2000 us, and 4 ticks guarantee 3000 us.
        EXPECT_GE(sink.blocks[0].timeUs, (c.blockTime - 1) * stepUs) << c.tsc;
        EXPECT_TRUE(hasLog("Block 100" + ErrorRegisterText(0)));
        EXPECT_FALSE(engine.timerRunning());
    }
}

TEST_F(ScanEngineTest, TimeOutAfterAnErrorBlockIsReportedAsTimeOut) {
    lab->drive().markUnreadable(5, 5);
    prepare(0, 47, 16, ScanMode::Verify, true);
    s.timeoutMs = 2;
    // The hook gets the number of blocks reported so far, counted from 1. Busy is forced after the
    // error block and lifted after the time-out, so just the second block is affected.
    sink.onBlockHook = [&](size_t n) {
        if (n == 1) lab->secondary().forceStatus(0xD0);  // the next block never gets ready
        if (n == 2) lab->secondary().forceStatus(std::nullopt);
    };
    ScanEngine engine(a, s, sink);
    ASSERT_TRUE(engine.start());
    engine.join();
    ASSERT_GE(sink.blocks.size(), 3u);
    EXPECT_EQ(sink.blocks[0].status, 0x40);
    // The 40h of the block before must not carry over: a time-out has no error register value of
    // its own, and a stale one would turn the mark into 'x'.
    EXPECT_EQ(sink.blocks[1].status, 0);
    EXPECT_TRUE(sink.blocks[1].timedOut);
    EXPECT_EQ(sink.blocks[1].cellMark, 'T');
    EXPECT_TRUE(hasLog("Block 16" + ErrorRegisterText(0)));
    EXPECT_EQ(sink.blocks[2].cellMark, '1');  // the reset drive carries on
    // The unreadable block and the timed-out block count alike as errors.
    EXPECT_EQ(s.errorCount, 2);
}

TEST_F(ScanEngineTest, RandomScanEndsByTimeInsideTheRange) {
    prepare(1000, 1600, 256, ScanMode::Verify, true, ScanDirection::Random);
    // A random walk has no last block, so this time is what ends it. Running out of time is a
    // normal end, hence broken stays false.
    s.randomEndTime = std::chrono::system_clock::now() + 30ms;
    ScanEngine engine(a, s, sink);
    ASSERT_TRUE(engine.start());
    engine.join();
    ASSERT_FALSE(sink.blocks.empty());
    for (const BlockResult& r : sink.blocks) {
        EXPECT_GE(r.lba, 1000);
        EXPECT_LE(r.lba + r.sectors - 1, 1600);
    }
    ASSERT_EQ(sink.ends.size(), 1u);
    EXPECT_FALSE(sink.ends[0].broken);
}

TEST_F(ScanEngineTest, PauseHoldsNoCommandInFlight) {
    prepare(0, 8191, 16, ScanMode::Read, true);
    stallAfter(20);
    ScanEngine engine(a, s, sink);
    ASSERT_TRUE(engine.start());
    ASSERT_TRUE(sink.waitForBlocks(20));
    a.scanGate.pause();
    // Assumes that pause() returns once the worker has stopped between two blocks; otherwise the
    // count could still grow, or a command could still be running when the port is read.
    const size_t held = sink.blockCount();
    EXPECT_TRUE(driveIdle());
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(sink.blockCount(), held);
    EXPECT_TRUE(driveIdle());
    a.scanGate.resume();
    engine.join();
    // Nothing was skipped or repeated across the pause.
    int64_t next = 0;
    for (const BlockResult& r : sink.blocks) {
        EXPECT_EQ(r.lba, next);
        next = r.lba + r.sectors;
    }
    EXPECT_EQ(next, 8192);
    ASSERT_EQ(sink.ends.size(), 1u);
}

TEST_F(ScanEngineTest, DirectionChangedDuringAPauseTurnsTheScan) {
    prepare(0, 8191, 16, ScanMode::Verify, true);
    stallAfter(10);
    ScanEngine engine(a, s, sink);
    ASSERT_TRUE(engine.start());
    ASSERT_TRUE(sink.waitForBlocks(10));
    a.scanGate.pause();
    const size_t turn = sink.blockCount();
    // The worker uses the same state, so the direction is changed only while the gate holds it.
    s.direction = ScanDirection::Reverse;
    a.scanGate.resume();
    engine.join();
    ASSERT_GT(sink.blocks.size(), turn + 1);
    // From the block the forward walk had reached, down to the start.
    int64_t expect = sink.blocks[turn - 1].lba + 16;
    for (size_t i = turn; i < sink.blocks.size(); ++i, expect -= 16)
        EXPECT_EQ(sink.blocks[i].lba, expect) << i;
    EXPECT_EQ(sink.blocks.back().lba, 0);
    ASSERT_EQ(sink.ends.size(), 1u);
    EXPECT_FALSE(sink.ends[0].broken);
}

TEST_F(ScanEngineTest, BreakAllEndsTheWorkerWithTheResultsLine) {
    struct Case {
        bool pio, tsc;
    };
    for (const Case& c : {Case{true, true}, Case{true, false}, Case{false, true}}) {
        const bool pio = c.pio;
        sink.blocks.clear();
        sink.ends.clear();
        sink.logs.clear();
        // The round before left the flag raised, which would stop this scan too early.
        a.ctx.BreakFlag = false;
        prepare(0, 8191, 16, ScanMode::Verify, pio);
        s.useTscTimer = c.tsc;
        sink.onBlockHook = [&](size_t n) {
            if (n == 5) a.ctx.BreakFlag = true;
        };
        ScanEngine engine(a, s, sink);
        ASSERT_TRUE(engine.start());
        engine.join();
        // The flag is raised while block 5 is being reported and no sixth block follows, so the
        // worker looks at it between blocks. The end is still reported, with broken set.
        EXPECT_EQ(sink.blocks.size(), 5u) << pio;
        ASSERT_EQ(sink.ends.size(), 1u);
        EXPECT_TRUE(sink.ends[0].broken);
        EXPECT_EQ(sink.ends[0].resultsText, "no warnings, no errors");
        EXPECT_FALSE(s.scanRunning);
        EXPECT_FALSE(a.scanGate.running());
        EXPECT_FALSE(engine.timerRunning());
        sink.onBlockHook = nullptr;
    }
}

TEST_F(ScanEngineTest, BreakAllWhilePausedDropsTheWorkerSilently) {
    for (bool tsc : {true, false}) {
        SCOPED_TRACE(tsc ? "RDTSC" : "1-ms timer");
        sink.clear();
        a.ctx.BreakFlag = false;
        prepare(0, 8191, 16, ScanMode::Verify, true);
        s.useTscTimer = tsc;
        stallAfter(3);
        ScanEngine engine(a, s, sink);
        ASSERT_TRUE(engine.start());
        // The separate timer runs just for the 1-ms clock; with the TSC there is none to stop.
        EXPECT_EQ(engine.timerRunning(), !tsc);
        ASSERT_TRUE(sink.waitForBlocks(3));
        a.scanGate.pause();
        const size_t held = sink.blockCount();
        a.ctx.BreakFlag = true;
        // The worker is held at the gate and can't notice BreakFlag there. The flag is raised
        // first, so that it is already set when requestStop() releases the worker. No end report
        // follows, unlike a break during a running scan.
        a.scanGate.requestStop();
        engine.join();
        EXPECT_EQ(sink.blockCount(), held);
        EXPECT_TRUE(sink.ends.empty());
        EXPECT_FALSE(s.scanRunning);
        EXPECT_FALSE(a.scanGate.running());
        EXPECT_FALSE(engine.timerRunning());
        // Takes back the pause of this round, so that the engine of the next one doesn't meet a
        // closed gate.
        a.scanGate.resume();
    }
}

}  // namespace
}  // namespace tsn
