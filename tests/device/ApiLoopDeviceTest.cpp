#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "device/Api.h"
#include "device/Ata.h"
#include "device/Selection.h"
#include "driveinfo/Passport.h"
#include "platform/linux/LinuxDeviceCatalog.h"
#include "support/LoopDevice.h"
#include "support/TestSupport.h"

namespace tsn {
namespace {

class ApiOnLoopDevice : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "loop devices need root";
        image = dir.file("disk.img");
        std::ofstream(image).close();
        ASSERT_EQ(truncate(image.c_str(), 64 << 20), 0);
        std::string why = loop.attach(image, false);
        if (!why.empty()) GTEST_SKIP() << "cannot attach a loop device: " << why;
        catalog = std::make_unique<test::OnlyLoopCatalog>(loop.name);
        a.clock = &clock;
        a.dialogs = &dialogs;
        a.catalog = catalog.get();
        a.ctx.ntFound = true;
        a.ctx.pioMode = false;
        a.ctx.WriteAllowed = false;
        test::UseNanoTiming(a);
    }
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
    test::NanoClock clock;
    ScriptedDialogs dialogs;
    App a;
};

TEST_F(ApiOnLoopDevice, ListedReadAndWrittenThroughTheKernel) {
    EnumerateApiDevices(a);
    ASSERT_EQ(a.fm.ApiList.rows.size(), 1u);
    const auto& row = a.fm.ApiList.rows[0].cells;
    EXPECT_EQ(row[2], "64 MB");
    EXPECT_EQ(row[3], "Virtual drive");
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
    a.ctx.writeLbaNumbers = true;
    ASSERT_TRUE(AtaSendLbaCommand(a, h.get(), 8, 0x30, 2048));
    EXPECT_EQ(imageBytes(2049 * 512, 16), "LBA 2049        ");
    EXPECT_EQ(imageBytes(2049 * 512 + 48, 4), "pppp");
    EXPECT_TRUE(AtaSendLbaCommand(a, h.get(), 256, 0x40, 0));
    EXPECT_FALSE(AtaSendLbaCommand(a, h.get(), 8, 0x20, (64 << 11) - 4));  // runs off the end
    EXPECT_EQ(a.api.lastStatus, 0x10);
}

}  // namespace
}  // namespace tsn
