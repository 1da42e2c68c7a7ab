/*
 * Checks the conversions between text and numbers with tables of inputs and exact results: typed
 * sector positions, hex and signed bytes, times, sizes, and colour tints. ParseLbaEntry and the
 * size formatters take an App because the meaning of an entry can depend on the drive's sector
 * count and sector size. Many cases sit right at a limit, where a change in rounding or overflow
 * handling would show.
 */
#include <gtest/gtest.h>

#include "shell/App.h"
#include "shell/Format.h"

namespace tsn {
namespace {

TEST(ParseLbaEntry, FormsOfEntry) {
    App a;
    // Percent entries are taken from this count: 17% of 1000 sectors is 170.
    a.id.lbaCount = 1000;
    struct Case {
        const char* text;
        int64_t value;
    };
    // Units are binary and count 512-byte sectors: "100 Mb" is 100 * 2048 = 204800, and "2k" is 4.
    // A lone B does not scale. Points and commas are dropped, not read as decimals, so "1.5G"
    // means 15G.
    const Case cases[] = {
        {"131072134", 131072134},
        {"100 Mb", 204800},
        {"204G", 204LL * 1024 * 2048},
        {"2k", 4},
        {"2KB", 4},
        {"3t", 3LL * 1048576 * 2048},
        {"17%", 170},
        {"   ", 0},
        {"", 0},
        {"12B", 12},
        {"b", 0},
        {"1.5G", 15LL * 1024 * 2048},
        {"1,000", 1000},
        {" 42 ", 42},
        {"9223372036854775807", INT64_MAX},
    };
    for (const auto& c : cases) {
        auto v = ParseLbaEntry(a, c.text);
        ASSERT_TRUE(v.has_value()) << c.text;
        EXPECT_EQ(*v, c.value) << c.text;
    }
    // Both fields are set together to describe one drive: 1 MiB / 4096 bytes = 256 sectors.
    a.ctx.sectorSize = 4096;
    a.ctx.sectorsPerMiB = 256;
    EXPECT_EQ(ParseLbaEntry(a, "1M"), 256);
}

TEST(ParseLbaEntry, TooLargeIsRejectedNotWrapped) {
    App a;
    a.id.lbaCount = INT64_MAX / 2;
    // The first entry is one above INT64_MAX. "9000000000000T" and the G entry fit as plain
    // numbers and overflow only when multiplied by their unit.
    for (const char* text : {"9223372036854775808", "99999999999999999999999", "9000000000000T",
                             "9223372036854775807G", "1000000000000000000000%"}) {
        std::string error;
        auto v = ParseLbaEntry(a, text, &error);
        EXPECT_FALSE(v.has_value()) << text;
        EXPECT_NE(error.find("too large"), std::string::npos) << text;
    }
}

TEST(FormatHelpers, TextsAndNumbers) {
    EXPECT_EQ(DigitsOnly("12 34"), "01234");
    EXPECT_EQ(HexTextToInt("1F0"), 0x1F0u);
    EXPECT_EQ(HexTextToInt("1f0"), 0x1F0u);
    EXPECT_EQ(HexTextToInt("1G0"), 0x100u);
    EXPECT_EQ(HexTextToInt(" Base"), 0x0BA0Eu);  // the blank and "s" count as 0 digits
    EXPECT_EQ(SignedByteText(128), "-128");
    EXPECT_EQ(SignedByteText(255), "-1");
    EXPECT_EQ(SignedByteText(127), "127");
    EXPECT_EQ(PadRight(5, "ab"), "ab   ");
    EXPECT_EQ(PadLeft(5, "ab"), "   ab");
    EXPECT_EQ(PadLeft(1, "abc"), "abc");
    EXPECT_EQ(FormatHms(3725), "01:02:05");
    // Hours are not wrapped into days: 360000 / 3600 = 100.
    EXPECT_EQ(FormatHms(360000), "100:00:00");
    EXPECT_EQ(FormatHms(0), "00:00:00");
}

TEST(FormatHelpers, SizeTexts) {
    App a;
    struct Case {
        uint8_t mode;
        int64_t sectors;
        const char* text;
    };
    // Sizes are cut, not rounded: 20479 sectors / 2048 = 9.9995 shows as 9 MB, while one sector
    // less is still given in kB. At 20479999 sectors mode 0 changes to GB, mode 1 drops the unit,
    // and mode 2 gives the MB count. A negative size is cut towards zero, -5 to -2 kB.
    const Case partition[] = {
        {0, 20478, "10239 kB"}, {0, 20479, "9 MB"},    {0, 20479998, "9999 MB"},
        {0, 20479999, "~9 GB"}, {1, 20479999, "~9"},   {2, 20479999, "9999"},
        {0, -5, "-2 kB"},       {0, 3907029168, "~1863 GB"},
    };
    for (const auto& c : partition)
        EXPECT_EQ(FormatPartitionSize(a, c.mode, c.sectors), c.text) << c.sectors;
    EXPECT_EQ(FormatSizeShort(a, 0), "0");
    EXPECT_EQ(FormatSizeShort(a, 20478), "10239k");
    EXPECT_EQ(FormatSizeShort(a, 20479), "9M");
    EXPECT_EQ(FormatSizeShort(a, 20479999), "9G");
}

TEST(FormatHelpers, TintColor) {
    // Zero strength must return the colour unchanged in both modes.
    for (Rgb c : {0x000000u, 0x808080u, 0xF0FFF0u, 0x123456u}) {
        EXPECT_EQ(TintColor(c, 0, 0), c);
        EXPECT_EQ(TintColor(c, 0, 1), c);
    }
    // Darken by 60 %: R 200 - 55*0.6 = 167, G 100 - 155*0.6 = 7, B 50 - 195*0.6 = -67 -> low byte.
    EXPECT_EQ(TintColor(0xC86432, 60, 0), (167u << 16) | (7u << 8) | uint32_t(uint8_t(-67)));
    // Lighten by 20 % in mode 1: R 100 + 155*20/80 = 138.75 -> 139.
    EXPECT_EQ(TintColor(0x646464, -20, 1) >> 16, 139u);
}

}  // namespace
}  // namespace tsn
