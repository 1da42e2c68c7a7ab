#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "device/Api.h"
#include "device/Ata.h"
#include "forms/Selection.h"
#include "forms/PassportForm.h"
#include "platform/linux/LinuxDeviceCatalog.h"
#include "support/LoopDevice.h"
#include "support/SpyCatalog.h"
#include "support/TestSupport.h"
#include "surface/RecordingSink.h"
#include "surface/ScanControl.h"
#include "surface/ScanEngine.h"

namespace tsn {
namespace {

class ApiOnLoopDevice : public ::testing::Test {
protected:
    void SetUp() override { attach(512); }
    void attach(uint32_t sectorSize) {
        if (geteuid() != 0) GTEST_SKIP() << "loop devices need root";
        image = dir.file("disk.img");
        std::ofstream(image).close();
        ASSERT_EQ(truncate(image.c_str(), 64 << 20), 0);
        std::string why = loop.attach(image, false, sectorSize);
        if (!why.empty()) GTEST_SKIP() << "cannot attach a loop device: " << why;
        catalog = std::make_unique<test::OnlyLoopCatalog>(loop.name);
        spy = std::make_unique<test::SpyCatalog>(*catalog);
        a.clock = &clock;
        a.dialogs = &dialogs;
        a.catalog = spy.get();
        a.ctx.ntFound = true;
        a.ctx.pioMode = false;
        a.ctx.WriteAllowed = false;
        a.ctx.apiDrive = 0;
        a.ctx.BreakFlag = false;
        test::UseNanoTiming(a);
    }
    // The " Tests " page on the loop device, its passport read as a user would.
    void useScanPage() {
        sc = std::make_unique<ScanControl>(a);
        sc->onBlockShown = [this](const BlockResult& r) { shown.push_back(r); };
        ASSERT_TRUE(GetDrivePassport(a, false, true));
    }
    bool scan(int mode, const std::string& start, const std::string& end,
              const std::string& block) {
        a.fm.ScanRWGrp.itemIndex = mode;
        a.fm.StartLbaEdit.text = start;
        a.fm.EndLbaEdit.text = end;
        a.fm.ScBlockSizeBox.text = block;
        shown.clear();
        sc->ScanBtnClick();
        return sc->waitIdle(60000);
    }
    bool logged(const std::string& text) const {
        for (const auto& i : a.fm.StringLog.items)
            if (i.text == text) return true;
        return false;
    }
    // One write block of the scan worker on an open device: the block
    // command of API mode, stamps included.
    BlockResult writeBlock(DeviceHandle h, int64_t lba, uint16_t sectors, bool stamp = false) {
        test::RecordingSink sink;
        ScanState s;
        s.mode = ScanMode::Write;
        s.writeLbaNumbers = stamp;  // "wr LBA num"
        s.useTscTimer = true;
        StartWalk(s, lba, lba + sectors - 1, sectors, ScanDirection::Forward);
        s.deviceHandle = std::move(h);
        ScanEngine engine(a, s, sink);
        BlockResult r;
        EXPECT_TRUE(engine.runBlock(r));
        return r;
    }
    test::DeviceTraffic& traffic() { return spy->traffic(loop.path); }
    std::string imageBytes(int64_t offset, size_t n) {
        std::ifstream f(image, std::ios::binary);
        f.seekg(offset);
        std::string s(n, '\0');
        f.read(s.data(), std::streamsize(n));
        return s;
    }

    test::TempDir dir;
    std::string image;
    test::LoopAttachment loop;
    std::unique_ptr<test::OnlyLoopCatalog> catalog;
    std::unique_ptr<test::SpyCatalog> spy;
    test::NanoClock clock;
    ScriptedDialogs dialogs;
    App a;
    std::unique_ptr<ScanControl> sc;
    std::vector<BlockResult> shown;
};

TEST_F(ApiOnLoopDevice, ListedReadAndWrittenThroughTheKernel) {
    EnumerateApiDevices(a);
    ASSERT_EQ(a.fm.ApiList.rows.size(), 1u);
    const auto& row = a.fm.ApiList.rows[0].cells;
    EXPECT_EQ(row[2], "64 MB");
    EXPECT_EQ(row[3], catalog->physicalDrives().at(0).name + ": Virtual drive");
    EXPECT_EQ(row[4], "0");

    a.ctx.apiDrive = 0;
    ASSERT_EQ(ReadPassport(a, false, {}), (64 << 11) - 1);
    EXPECT_TRUE(a.id.nonAta);
    EXPECT_EQ(a.id.model, "Unknown non ATA drive");  // no SCSI path to a loop device
    EXPECT_NE(a.id.nonAtaFeatures.find(", Virtual"), std::string::npos);

    auto* bytes = reinterpret_cast<uint8_t*>(a.buf->SectorBuffer.data());
    for (int i = 0; i < 512; ++i) bytes[i] = uint8_t(i * 3);
    ASSERT_TRUE(WriteSectorFromBuffer(a, 1000));
    ASSERT_TRUE(ReadSectorToSecondBuffer(a, 1000));
    EXPECT_EQ(std::memcmp(a.buf->SecondSectorBuffer.data(), bytes, 512), 0);
    EXPECT_EQ(imageBytes(1000 * 512, 512), std::string(reinterpret_cast<char*>(bytes), 512));

    // A stamped block write and its verify, through the block command.
    auto h = OpenPhysicalDrive(a, 0, "");
    ASSERT_NE(h, nullptr);
    std::memset(a.buf->ApiBlockBuffer.data(), 'p', 8 * 512);
    EXPECT_EQ(writeBlock(std::move(h), 2048, 8, true).status, 0);
    EXPECT_EQ(imageBytes(2049 * 512, 16), "LBA 2049        ");
    EXPECT_EQ(imageBytes(2049 * 512 + 48, 4), "pppp");
    h = OpenPhysicalDrive(a, 0, "");
    ASSERT_NE(h, nullptr);
    auto* block = a.buf->ApiBlockBuffer.data();
    const auto blockBytes = uint32_t(a.buf->ApiBlockBuffer.size());
    EXPECT_TRUE(RunAta(a, *h, LbaCommand(0x40, 0, 256, true)).ok());
    // A read that runs off the end of the device.
    const AtaResult r = RunAta(a, *h, LbaCommand(0x20, (64 << 11) - 4, 8, true, block, blockBytes));
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.code, 0x10);
}

// Remap and Erase through the kernel write the block they act on and no
// other byte of the device: the whole image is compared before and after.
TEST_F(ApiOnLoopDevice, ActionsWriteOnlyTheirBlock) {
    const int64_t sectors = 4096;
    std::string before(size_t(sectors) * 512, '\0');
    for (int64_t l = 0; l < sectors; ++l)
        std::memset(&before[size_t(l) * 512], int(l % 251) + 1, 512);
    {
        std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
        f.write(before.data(), std::streamsize(before.size()));
    }
    useScanPage();
    a.fm.NonDestrChk.checked = false;
    struct Case {
        int action;
        int64_t bad;
        int64_t first, last;  // the sectors expected to change
        std::string line;
    };
    const Case cases[] = {
        {1, 1003, 1003, 1003, "LBA 1003 try REMAP... complete"},
        {2, 2050, 2048, 2111, "Block 2048 try Erase 64 sectors(2048..2111)... complete"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        spy->badSectors = {c.bad};
        a.fm.ScRemapGroup.itemIndex = c.action;
        sc->ScRemapGroupClick();
        ASSERT_TRUE(scan(0, "0", std::to_string(sectors - 1), "64"));
        EXPECT_TRUE(logged(c.line));
        EXPECT_TRUE(spy->badSectors.empty());
        const std::string after = imageBytes(0, before.size());
        std::string want = before;
        std::string written(size_t(c.last - c.first + 1) * 512, '\0');
        if (c.action == 1) FillRemapPattern(reinterpret_cast<uint8_t*>(written.data()), written.size());
        want.replace(size_t(c.first) * 512, written.size(), written);
        EXPECT_TRUE(after == want);
        for (int64_t l = 0; l < sectors && after != want; ++l)
            if (after.compare(size_t(l) * 512, 512, want, size_t(l) * 512, 512) != 0)
                ADD_FAILURE() << "sector " << l << " differs";
        before = after;
    }
}

// A write scan of a device with a mounted filesystem is refused before any
// question, naming the mount, and nothing reaches the device for writing.
TEST_F(ApiOnLoopDevice, WriteScanOfAMountedDeviceIsRefused) {
    test::TempDir mnt;
    test::MountedFilesystem fs;
    std::string why = fs.mount(loop.path, mnt.path());
    if (!why.empty()) GTEST_SKIP() << why;
    useScanPage();
    // Every question answered Yes: only the device's state may stop the scan.
    dialogs.yesAnswer = dialogs.systemDiskAnswer = true;
    dialogs.writeWarnScript = [] { return true; };
    const int questions = dialogs.messages;
    ASSERT_TRUE(scan(2, "0", "4095", "256"));
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(logged("Device " + loop.path + " is in use (" + loop.name + " is mounted at " +
                       mnt.path() + "): unmount it first; nothing was written"))
        << a.fm.StringLog.items.back().text;
    EXPECT_EQ(dialogs.messages, questions);
    EXPECT_EQ(traffic().writes, 0);
    EXPECT_EQ(traffic().opens[int(OpenMode::exclusive)], 0);
    EXPECT_FALSE(sc->running());
    EXPECT_EQ(a.fm.ScanStartBtn.caption, "Start");

    // The one-sector write is refused alike.
    EXPECT_FALSE(WriteSectorFromBuffer(a, 100));
    EXPECT_EQ(traffic().writes, 0);
}

// Whoever else holds the device exclusively (here: the test) keeps the
// scan from writing; a scan that writes holds it exclusively itself.
TEST_F(ApiOnLoopDevice, WritesNeedTheDeviceToThemselves) {
    useScanPage();
    dialogs.yesAnswer = true;
    dialogs.writeWarnScript = [] { return true; };
    int other = open(loop.path.c_str(), O_RDWR | O_EXCL | O_CLOEXEC);
    ASSERT_GE(other, 0) << strerror(errno);
    ASSERT_TRUE(scan(2, "0", "1023", "256"));
    close(other);
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(logged("Device " + loop.path +
                       " is in use (it is held by another program or the "
                       "kernel): unmount it first; nothing was written"));
    EXPECT_EQ(traffic().writes, 0);

    // Free again: the write scan runs on an exclusive handle of its own, and
    // a read scan only ever opens for reading.
    const int tried = traffic().opens[int(OpenMode::exclusive)];
    ASSERT_TRUE(scan(2, "0", "1023", "256"));
    EXPECT_EQ(shown.size(), 5u);
    EXPECT_EQ(traffic().writes, 5);
    const int exclusive = traffic().opens[int(OpenMode::exclusive)];
    EXPECT_EQ(exclusive, tried + 1);
    const int readOnly = traffic().opens[int(OpenMode::readOnly)];
    ASSERT_TRUE(scan(1, "0", "1023", "256"));
    EXPECT_EQ(shown.size(), 5u);
    EXPECT_EQ(traffic().opens[int(OpenMode::exclusive)], exclusive);
    EXPECT_EQ(traffic().writes, 5);
    EXPECT_GT(traffic().opens[int(OpenMode::readOnly)], readOnly);
}

class ApiOn4KnLoopDevice : public ApiOnLoopDevice {
protected:
    void SetUp() override { attach(4096); }
    static constexpr int64_t kSectors = (64 << 20) / 4096;
};

// A device of 4096-byte sectors is scanned whole, in blocks that fit the
// 1 MiB buffer; a larger block is refused with the reason.
TEST_F(ApiOn4KnLoopDevice, ScannedWholeInBlocksThatFit) {
    useScanPage();
    EXPECT_EQ(a.ctx.sectorSize, 4096u);
    EXPECT_EQ(a.id.maxLba, kSectors - 1);
    ASSERT_TRUE(scan(1, "0", std::to_string(kSectors - 1), "512"));
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(
        logged("Block size 512 is too large: API mode carries at most 256 sectors of "
               "4096 bytes per block"));

    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(scan(mode, "0", std::to_string(kSectors - 1), "256"));
        int64_t covered = 0;
        for (const BlockResult& r : shown) {
            EXPECT_EQ(r.status, 0) << r.lba;
            EXPECT_LE(r.sectors, 256) << r.lba;
            covered += r.sectors;
        }
        EXPECT_EQ(covered, kSectors);
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.back().lba, kSectors - 1);
        EXPECT_EQ(a.fm.StringLog.items.back().text,
                  "***** Scan results: no warnings, no errors *****");
    }
}

TEST_F(ApiOn4KnLoopDevice, StampsAndSingleSectorsUseWholeSectors) {
    ASSERT_TRUE(GetDrivePassport(a, false, true));
    ASSERT_EQ(a.ctx.sectorSize, 4096u);
    {
        std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(200 * 4096);
        const std::string q(4096, 'q');
        f.write(q.data(), 4096);
    }
    // Stamped block writes: one stamp per 4096-byte sector.
    auto h = OpenPhysicalDrive(a, 0, "", OpenMode::exclusive);
    ASSERT_NE(h, nullptr);
    std::memset(a.buf->ApiBlockBuffer.data(), 'p', 8 * 4096);
    ASSERT_EQ(writeBlock(std::move(h), 100, 8, true).status, 0);
    EXPECT_EQ(imageBytes(101 * 4096, 16), "LBA 101         ");
    EXPECT_EQ(imageBytes(101 * 4096 + 512, 4), "pppp");

    // One sector into the 512-byte sector buffer: its first 512 bytes, and
    // nothing past the buffer.
    auto* first = reinterpret_cast<uint8_t*>(a.buf->SectorBuffer.data());
    std::memset(first, 0xEE, a.buf->SectorBuffer.size() * 2);
    ASSERT_TRUE(ReadSectorToBuffer(a, 101));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(first), 16), "LBA 101         ");
    EXPECT_EQ(first[512], 0xEE);
    EXPECT_EQ(first[519], 0xEE);

    // A one-sector write changes the first 512 bytes and keeps the rest.
    for (int i = 0; i < 512; ++i) first[i] = uint8_t(i * 7);
    ASSERT_TRUE(WriteSectorFromBuffer(a, 200));
    EXPECT_EQ(imageBytes(200 * 4096, 512), std::string(reinterpret_cast<char*>(first), 512));
    EXPECT_EQ(imageBytes(200 * 4096 + 512, 4096 - 512), std::string(4096 - 512, 'q'));
}

}  // namespace
}  // namespace tsn
