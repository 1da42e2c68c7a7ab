/*
 * Checks the profile parser and then the drive that the default profile describes. Text goes
 * through ParseProfile, or a path through LoadProfile, and the tests compare the filled fields or
 * the whole error string, so a change of wording in the parser has to be matched here. The later
 * tests build an AtaDrive from DefaultProfile and hand it task files directly, adding up the
 * latency it reports instead of waiting for it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <fstream>
#include <string>

#include "lab/AtaDrive.h"
#include "lab/DriveProfile.h"
#include "support/TestSupport.h"

namespace tsn::lab {
namespace {

// One text mixes the syntax variants: comment lines with and without indent, a CRLF ending, and
// feature names split by commas or blanks. In the model line the '#' of '#7' stays in the value,
// while the '#' followed by a blank starts a comment and the blanks before it are dropped.
TEST(DriveProfile, ParsesEveryKeyAndDefectKind) {
    const std::string text =
        "# comment line\n"
        "   # indented comment\n"
        "model = LAB #7 DISK   # a trailing comment\n"
        "serial = ABC123\r\n"
        "firmware = FW01\n"
        "sectors = 2000000\n"
        "lba48 = no\n"
        "features = smart, hpa apm\n"
        "aam = 200\n"
        "udma = 4\n"
        "buffer = 512\n"
        "rpm = 5400\n"
        "overhead = 200us\n"
        "seek_track = 2ms\n"
        "seek_full = 0.02s\n"
        "rate_outer = 80 MB/s\n"
        "rate_inner = 40\n"
        "zones = 0\n"
        "retry = 1s\n"
        "reset = 5ms\n"
        "defect = unc 10\n"
        "defect = idnf 20-29\n"
        "defect = slow 30-31 250ms\n"
        "defect = dip 1000-1999 2.5%\n"
        "defect = hard 40-41\n"
        "defect = distort 50-59\n"
        "defect = distort 60 0x00FF\n"
        "defect = busy 70-72 2s\n"
        "temperature = 41\n";
    DriveProfile p;
    std::string err;
    ASSERT_TRUE(ParseProfile(text, p, err)) << err;
    EXPECT_EQ(p.model, "LAB #7 DISK");
    EXPECT_EQ(p.serial, "ABC123");
    EXPECT_EQ(p.firmware, "FW01");
    EXPECT_EQ(p.sectors, 2000000);
    EXPECT_FALSE(p.lba48);
    EXPECT_TRUE(p.features.smart && p.features.hpa && p.features.apm);
    EXPECT_FALSE(p.features.security || p.features.aam);
    EXPECT_EQ(p.aamLevel, 200);
    EXPECT_EQ(p.udmaMode, 4);
    EXPECT_EQ(p.bufferKb, 512u);
    EXPECT_EQ(p.rpm, 5400);
    // Times are stored in milliseconds whatever unit the text used: 200us becomes 0.2, 0.02s
    // becomes 20 and 1s becomes 1000.
    EXPECT_DOUBLE_EQ(p.latency.overheadMs, 0.2);
    EXPECT_DOUBLE_EQ(p.latency.trackSeekMs, 2);
    EXPECT_DOUBLE_EQ(p.latency.fullSeekMs, 20);
    EXPECT_DOUBLE_EQ(p.latency.outerRate, 80);
    EXPECT_DOUBLE_EQ(p.latency.innerRate, 40);
    EXPECT_EQ(p.latency.zones, 0);
    EXPECT_DOUBLE_EQ(p.latency.retryMs, 1000);
    EXPECT_DOUBLE_EQ(p.latency.resetMs, 5);
    ASSERT_EQ(p.defects.size(), 8u);
    EXPECT_EQ(p.defects[0].kind, DefectKind::unc);
    EXPECT_EQ(p.defects[0].first, 10);
    EXPECT_EQ(p.defects[0].last, 10);
    EXPECT_EQ(p.defects[1].kind, DefectKind::idnf);
    EXPECT_EQ(p.defects[1].last, 29);
    EXPECT_EQ(p.defects[2].kind, DefectKind::slow);
    EXPECT_DOUBLE_EQ(p.defects[2].value, 250);
    EXPECT_EQ(p.defects[3].kind, DefectKind::dip);
    // The meaning of value depends on the kind: milliseconds for slow and busy, a percentage for
    // dip (2.5, not 0.025) and a bit mask for distort.
    EXPECT_DOUBLE_EQ(p.defects[3].value, 2.5);
    EXPECT_EQ(p.defects[4].kind, DefectKind::hard);
    EXPECT_EQ(p.defects[4].last, 41);
    EXPECT_EQ(p.defects[5].kind, DefectKind::distort);
    EXPECT_EQ(p.defects[5].value, 0x5500) << "the default mask";
    EXPECT_EQ(p.defects[6].value, 0x00FF);
    EXPECT_EQ(p.defects[7].kind, DefectKind::busy);
    EXPECT_EQ(p.defects[7].first, 70);
    EXPECT_EQ(p.defects[7].last, 72);
    EXPECT_DOUBLE_EQ(p.defects[7].value, 2000);
    // The temperature becomes attribute 194, as a smart line would give it.
    ASSERT_EQ(p.smart.attributes.size(), 1u);
    const SmartAttributeSetting& t = p.smart.attributes[0];
    EXPECT_EQ(t.id, 194);
    EXPECT_EQ(t.flags, 0x0002);
    // The current and worst values are 100 minus the temperature, here 100 - 41 = 59.
    EXPECT_EQ(t.current, 59);
    EXPECT_EQ(t.worst, 59);
    EXPECT_EQ(t.threshold, 0);
    EXPECT_EQ(t.raw, 41u);
}

TEST(DriveProfile, ErrorsNameTheLine) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"sectors = 100\nmodle = X\n", "line 2: unknown key 'modle'"},
        {"sectors = 100\n\njust words\n", "line 3: expected 'key = value'"},
        {"sectors = 100\nsectors = 200\n", "line 2: 'sectors' given again (first on line 1)"},
        {"sectors = -5\n", "line 1: sectors: expected a whole number from 1 to 281474976710655, got '-5'"},
        {"sectors = 100\nretry = 400\n", "line 2: retry: expected a time such as 250ms, 800us or 1.5s, got '400'"},
        {"sectors = 100\nserial = 123456789012345678901\n", "line 2: serial: text longer than 20 characters"},
        {"sectors = 100\nfeatures = smart, turbo\n", "line 2: features: unknown feature 'turbo'"},
        {"sectors = 100\nudma = 7\n", "line 2: udma: expected a whole number from 0 to 6, got '7'"},
        {"sectors = 100\nlba48 = maybe\n", "line 2: lba48: expected yes or no, got 'maybe'"},
        {"sectors = 100\ndefect = bad 5\n",
         "line 2: unknown defect kind 'bad' (use unc, hard, idnf, slow, busy, dip or distort)"},
        {"sectors = 100\ndefect = hard 5 7\n", "line 2: unexpected '7' after the range"},
        {"sectors = 100\ndefect = distort 5 0\n",
         "line 2: distort mask must be 1 to 0xFFFF, e.g. 'distort 1000-2000 0x5500', got '0'"},
        {"sectors = 100\ndefect = distort 5 0x10000\n",
         "line 2: distort mask must be 1 to 0xFFFF, e.g. 'distort 1000-2000 0x5500', got '0x10000'"},
        {"sectors = 100\ndefect = distort 5 5%\n",
         "line 2: distort mask must be 1 to 0xFFFF, e.g. 'distort 1000-2000 0x5500', got '5%'"},
        {"sectors = 100\ndefect = unc 9-3\n", "line 2: bad LBA range '9-3' (use N or FIRST-LAST)"},
        {"sectors = 100\ndefect = unc 5 7\n", "line 2: unexpected '7' after the range"},
        {"sectors = 100\ndefect = slow 5\n", "line 2: slow defect needs a time per sector, e.g. 'slow 100-120 250ms'"},
        {"sectors = 100\ndefect = dip 5-9 3\n", "line 2: dip defect needs a percentage below 100, e.g. 'dip 1000-2000 3%'"},
        {"sectors = 100\ndefect = busy 5\n", "line 2: busy defect needs a time per command, e.g. 'busy 5000000 2s'"},
        {"sectors = 100\ndefect = busy 5 2\n", "line 2: expected a time such as 250ms, 800us or 1.5s, got '2'"},
        {"sectors = 100\ndefect = busy 5 2s 3s\n", "line 2: unexpected '3s' after the defect"},
        {"sectors = 100\ndefect = busy 90-100 2s\n", "line 2: defect range ends past the last LBA 99"},
        {"sectors = 100\ntemperature = 0\n", "line 2: temperature: expected a whole number from 1 to 127, got '0'"},
        {"sectors = 100\ntemperature = 128\n",
         "line 2: temperature: expected a whole number from 1 to 127, got '128'"},
        {"sectors = 100\ntemperature = 40\ntemperature = 41\n", "line 3: 'temperature' given again (first on line 2)"},
        {"sectors = 100\ntemperature = 40\nrpm = 5400\nsmart = 194 old 60 60 0 40\n",
         "line 4: the start temperature is given twice, by 'temperature' (line 2) and by 'smart = 194' (line 4); "
         "keep one of them"},
        {"smart = 194 old 60 60 0 40\nsectors = 100\ntemperature = 40\n",
         "line 3: the start temperature is given twice, by 'temperature' (line 3) and by 'smart = 194' (line 1); "
         "keep one of them"},
        {"defect = unc 99-100\nsectors = 100\n", "line 1: defect range ends past the last LBA 99"},
        {"lba48 = no\nsectors = 268435456\n", "line 2: more than 268435455 sectors needs lba48 = yes"},
        {"model = X\n", "'sectors' is missing"},
    };
    for (const Case& c : cases) {
        DriveProfile p;
        // A marker to show that the caller's profile is written only after the whole text was
        // accepted. The last row tests this best, since its model line is valid and the parse
        // fails only afterwards.
        p.model = "untouched";
        std::string err;
        EXPECT_FALSE(ParseProfile(c.text, p, err)) << c.text;
        EXPECT_EQ(err, c.error) << c.text;
        EXPECT_EQ(p.model, "untouched") << "a failed parse must leave the profile alone";
    }
}

TEST(DriveProfile, LoadReportsThePathAndRefusesWhatIsNotASmallRegularFile) {
    test::TempDir tmp;
    const std::string dir = tmp.path();
    const std::string bad = tmp.file("bad.profile"), fifo = tmp.file("lab.fifo"),
                      big = tmp.file("big.profile");
    std::ofstream(bad) << "sectors = 100\nrpm = fast\n";
    // A FIFO with no writer would block a reader for ever.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Valid lines, but far more than a profile: refused before it is parsed.
    {
        std::ofstream f(big);
        // Each line is 32 bytes with its newline, so 60000 of them make 1,920,000 bytes, well past
        // 1 MiB (1,048,576). The enclosing braces close the stream, and so flush it, before the
        // file is loaded.
        for (int i = 0; i < 60000; ++i) f << "# a comment line of some length\n";
    }
    struct Case {
        std::string path;
        std::string error;
    };
    const Case cases[] = {
        {"/nonexistent/lab.profile", "/nonexistent/lab.profile: no such file"},
        {fifo, fifo + ": not a regular file"},
        {dir, dir + ": not a regular file"},
        {big, big + ": larger than 1 MiB, not a drive profile"},
        {bad, bad + ": line 2: rpm: expected a whole number from 0 to 20000, got 'fast'"},
    };
    for (const auto& c : cases) {
        DriveProfile p;
        std::string err;
        EXPECT_FALSE(LoadProfile(c.path, p, err)) << c.path;
        EXPECT_EQ(err, c.error);
    }
}

#ifdef TESSARON_SOURCE_DIR
// The resource file and the built-in text must match byte for byte, comments included, so an edit
// to one has to be repeated in the other. Loading first shows that the file exists and parses.
TEST(DriveProfile, ShippedFileIsTheBuiltInDefault) {
    DriveProfile fromFile;
    std::string err;
    ASSERT_TRUE(LoadProfile(std::string(TESSARON_SOURCE_DIR) + "/resources/default-drive.profile", fromFile, err))
        << err;
    std::ifstream f(std::string(TESSARON_SOURCE_DIR) + "/resources/default-drive.profile");
    const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, DefaultProfileText());
}
#endif

TEST(DriveProfile, DefaultDriveLooksReal) {
    const DriveProfile p = DefaultProfile();
    // ATA IDENTIFY data has room for 40 characters of model, 20 of serial number and 8 of firmware
    // revision. The model may be shorter; the other two must fill their fields.
    EXPECT_LE(p.model.size(), 40u);
    EXPECT_EQ(p.serial.size(), 20u);
    EXPECT_EQ(p.firmware.size(), 8u);
    EXPECT_TRUE(p.lba48);
    EXPECT_EQ(p.udmaMode, 5);
    int unc = 0, slow = 0, dip = 0, hard = 0, distort = 0, busy = 0;
    for (const DefectRange& d : p.defects) {
        unc += d.kind == DefectKind::unc;
        if (d.kind == DefectKind::busy) {
            ++busy;
            // Alone, so that a seek test over a narrow range around it sees
            // nothing but the time-out.
            for (const DefectRange& other : p.defects) {
                // Compared by address, because both loops walk the same vector and a range would
                // otherwise count as too close to itself.
                if (&other != &d) {
                    // At least 1000 sectors must lie between the two. Around a busy range at
                    // 5000-5000, another range may end at 3999 or start at 6001, but not end at
                    // 4000 or start at 6000.
                    EXPECT_TRUE(other.last < d.first - 1000 || other.first > d.last + 1000) << other.first;
                }
            }
            EXPECT_GE(d.value, 1000) << "far past the seek test's usual limit";
        }
        slow += d.kind == DefectKind::slow;
        hard += d.kind == DefectKind::hard;
        distort += d.kind == DefectKind::distort;
        if (d.kind == DefectKind::dip) {
            ++dip;
            EXPECT_GE(d.value, 2);
            EXPECT_LE(d.value, 3);
        }
    }
    EXPECT_GE(unc, 2);
    EXPECT_GE(slow, 3);
    EXPECT_EQ(dip, 1);
    EXPECT_GE(hard, 1) << "something an erase cannot fix";
    EXPECT_GE(distort, 1) << "something for the distortion check to find";
    EXPECT_EQ(busy, 1) << "something for the seek test to time out on";
}

// A verify pass over the whole default drive in 256-sector blocks, as a
// surface scan issues it, must take one to two minutes of modelled time.
TEST(DriveProfile, DefaultDriveFullVerifyTakesOneToTwoMinutes) {
    AtaDrive drive(DefaultProfile());
    const int64_t sectors = drive.capacity();
    std::chrono::nanoseconds total{0};
    int errors = 0, overASecond = 0;
    // The last block also asks for 256 sectors, so the capacity has to be a multiple of 256.
    // Otherwise the last verify would run past the end of the drive, fail, and be counted among
    // the errors.
    for (int64_t lba = 0; lba < sectors; lba += 256) {
        TaskFile tf;
        tf.command = 0x42;
        tf.device = 0xE0;
        tf.count = 0;
        // High byte 1 and low byte 0 make the 48-bit count 0x0100, that is 256 sectors.
        tf.countHob = 1;
        tf.setLba48(static_cast<uint64_t>(lba));
        // A verify moves no data to the host, so an empty buffer is enough.
        const AtaOutcome r = drive.execute(tf, {});
        total += r.latency;
        errors += !r.ok();
        overASecond += r.latency > std::chrono::seconds(1);
    }
    const double seconds = std::chrono::duration<double>(total).count();
    EXPECT_GT(seconds, 60);
    EXPECT_LT(seconds, 120);
    EXPECT_EQ(errors, 3) << "one failing block per unreadable spot";
    // Both counts follow from the defects in the default profile. One more unreadable range, or
    // one that straddles a block boundary, would change them.
    EXPECT_EQ(overASecond, 1) << "the block over the busy sector, and no other";
}

// Determine RPM switches the look-ahead off, recalibrates and counts
// one-sector reads of LBA 1, 2, ... for 3.739 s: the count starts at 1 and
// takes in the read that begins after the window closed, and count × 16 is
// the figure. On the shipped drive it must come out within 16 of the rpm
// whatever the host spends between reads (under a turn).
TEST(DriveProfile, DefaultDriveMeasuresItsRpm) {
    using namespace std::chrono_literals;
    using Clock = std::chrono::steady_clock;
    // The gap is the time the host spends between two reads. While it stays under one turn, the
    // next sector still comes round once per read, so the count must not depend on it.
    for (const std::chrono::microseconds gap : {0us, 50us, 500us, 5000us, 8000us}) {
        SCOPED_TRACE(gap.count());
        AtaDrive drive(DefaultProfile());
        Clock::time_point now{1h};
        drive.setClock([&] { return now; });
        const auto run = [&](uint8_t command, uint8_t features, uint32_t lba) {
            TaskFile tf;
            tf.command = command;
            tf.features = features;
            tf.device = 0xE0;
            tf.count = 1;
            tf.setLba28(lba);
            std::array<uint8_t, kSectorSize> buf{};
            const AtaOutcome r = drive.execute(tf, buf);
            now += r.latency;
            return r.ok();
        };
        ASSERT_TRUE(run(0xEF, 0x55, 0));  // look-ahead off
        ASSERT_TRUE(run(0x10, 0, 0));     // recalibrate
        now += 10ms;
        const Clock::time_point deadline = now + 3739ms;
        int count = 1;
        // Only the break ends the loop, so time has to move: with a gap of 0 it is the latency of
        // the reads alone that brings the deadline nearer. A failing read ends the test.
        for (uint32_t lba = 1;; ++lba) {
            const Clock::time_point started = now;
            ASSERT_TRUE(run(0x20, 0, lba));
            now += gap;
            ++count;
            if (started > deadline) break;
        }
        // One count is worth about 16 rpm, because 60 s / 3.739 s is roughly 16.05. The tolerance
        // of 16 therefore lets the count be off by one.
        EXPECT_NEAR(count * 16, drive.profile().rpm, 16);
    }
}

TEST(DriveProfile, SecurityKeys) {
    DriveProfile p;
    std::string err;
    // The blank inside the password belongs to its value, whereas on the features line a blank
    // separates two names.
    ASSERT_TRUE(ParseProfile("sectors = 100\nfeatures = security enhanced-erase\n"
                             "master_password = OPEN SESAME\nsecurity_erase = 30s\n",
                             p, err))
        << err;
    EXPECT_TRUE(p.features.security && p.features.enhancedErase);
    EXPECT_EQ(p.masterPassword, "OPEN SESAME");
    EXPECT_EQ(p.securityEraseMs, 30'000);
    EXPECT_FALSE(ParseProfile("sectors = 100\nmaster_password = " + std::string(33, 'x') + "\n", p, err));
    EXPECT_EQ(err, "line 2: master_password: text longer than 32 characters");
}

}  // namespace
}  // namespace tsn::lab
