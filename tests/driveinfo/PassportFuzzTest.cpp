// Random and hostile IDENTIFY blocks through the decoder and the passport
// view. Real drives, bridges and saved files send whatever they send; the
// decode must never produce a negative size, an over-long text or a row
// that does not belong to the list.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>

#include "forms/PassportForm.h"
#include "forms/PassportView.h"
#include "support/LabFixture.h"

namespace tsn {
namespace {

using Block = std::array<uint16_t, 256>;

// "-5" or "x -5", but not "UDMA-5".
bool HasNegativeNumber(const std::string& s) {
    for (size_t p = s.find('-'); p != std::string::npos; p = s.find('-', p + 1)) {
        const bool digitAfter =
            p + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[p + 1]));
        const bool wordBefore = p > 0 && std::isalnum(static_cast<unsigned char>(s[p - 1]));
        if (digitAfter && !wordBefore) return true;
    }
    return false;
}

// The program's clock without the waits: a read waits 20 ms before it starts.
class NoWaitClock : public test::NanoClock {
public:
    void sleepMs(int) override {}
};

class PassportFuzz : public test::LabFixture {
protected:
    void SetUp() override {
        LabFixture::SetUp();
        a.clock = &fast;
        path = dir.file("fuzz.bin");
        std::ofstream(path, std::ios::binary) << std::string(512, '\0');
    }
    int64_t load(const Block& w) {
        {
            // Written over in place: a truncated file costs a flush on close.
            std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
            for (uint16_t v : w) {
                const char b[2] = {char(v & 0xFF), char(v >> 8)};
                f.write(b, 2);
            }
        }
        a.fm.StringLog.items.clear();
        return ReadPassport(a, true, path);
    }
    bool logged(const std::string& prefix) const {
        for (const auto& it : a.fm.StringLog.items)
            if (it.text.rfind(prefix, 0) == 0) return true;
        return false;
    }

    // Everything that must hold after any block; `w` is what was loaded.
    void checkInvariants(const Block& w, int64_t r, const std::string& what) {
        SCOPED_TRACE(what);
        const auto& id = a.id;
        const bool lba = (w[49] >> 9) & 1, lba48 = (w[83] >> 10) & 1;
        const uint64_t words = IdentifySectorCount(w.data(), lba48);
        const bool bad = lba && (words == 0 || words > MaxSectorCount(lba48));

        EXPECT_GE(id.lbaCount, 0);
        EXPECT_LE(uint64_t(id.lbaCount), MaxSectorCount(true));
        EXPECT_EQ(id.sizeInvalid, bad);
        if (bad) {
            EXPECT_EQ(r, -1);
            EXPECT_TRUE(logged("Error! Invalid drive size: " + std::to_string(words) + " LBAs"));
            EXPECT_EQ(a.fm.HDPn1, "Passport error!");
        } else if (lba) {
            EXPECT_EQ(uint64_t(id.lbaCount), words);
            EXPECT_EQ(r, id.lbaCount - 1);
            EXPECT_EQ(id.maxLba, r);
            EXPECT_FALSE(logged("Error! Invalid drive size"));
        } else {
            EXPECT_EQ(r, 0);
        }

        // Texts: capped, and only the bytes the decoder lets through.
        for (auto [text, cap] :
             {std::pair{&id.model, 40u}, std::pair{&id.serial, 20u}, std::pair{&id.firmware, 8u}}) {
            EXPECT_FALSE(text->empty());
            EXPECT_LE(text->size(), cap);
            for (char c : *text) EXPECT_TRUE(c >= 0x20 && c <= 0x7A) << int(c);
        }
        EXPECT_LE(id.udmaMode, 6);
        EXPECT_GE(id.eraseMinutes, 0);

        // The list: known labels, four cells, no negative number outside
        // the drive's own texts.
        static const std::set<std::string> kLabels = {
            "Model:",  "Firmware:", "Serial:",   "Disk size:", "**Real:",  "CHS:",
            "SMART:",  "CACHE:",    "Support:",  "AAM val:",   "APM val:", "Erase:",
            "Status:", "Spindle:",  "Security:", "ATA-8:",     "Sector:"};
        const auto& psp = a.fm.Psp;
        ASSERT_GE(psp.rows.size(), 9u);
        EXPECT_EQ(psp.rows[3].cells[1], "Disk size:");
        for (size_t i = 0; i < psp.rows.size(); ++i) {
            const auto& cells = psp.rows[i].cells;
            ASSERT_EQ(cells.size(), 4u);
            EXPECT_TRUE(kLabels.count(cells[1])) << cells[1];
            if (i >= 3) {
                for (size_t c = 2; c < 4; ++c)
                    EXPECT_FALSE(HasNegativeNumber(cells[c])) << cells[1] << " " << cells[c];
            }
            for (int c = 0; c < 4; ++c) (void)PspCellColor(psp, false, i, c);
        }
        EXPECT_EQ(PassportCopyLines(psp).size(), psp.rows.size());
        EXPECT_FALSE(HasNegativeNumber(a.fm.HdPn4)) << a.fm.HdPn4;
        const auto rows = PassportRows(id, a.ctx);
        EXPECT_EQ(rows.size(), psp.rows.size());
    }

    NoWaitClock fast;
    std::string path;
};

// A plausible 48-bit drive to mutate, so that flags and sizes meet in
// combinations a fully random block rarely reaches.
Block PlausibleBlock() {
    Block w{};
    w[1] = 16383;
    w[3] = 16;
    w[6] = 63;
    for (int i = 10; i <= 46; ++i) w[size_t(i)] = 0x4142;
    w[49] = (1 << 9) | (1 << 8);
    w[60] = 0xFFFF;
    w[61] = 0x0FFF;
    w[82] = 1 | (1 << 10);
    w[83] = (1 << 10) | (1 << 9) | (1 << 3);
    w[84] = 3;
    w[85] = 1 | (1 << 5) | (1 << 6);
    w[88] = 0x7F;
    w[100] = 0x6DB0;
    w[101] = 0x7470;  // 1 TB
    w[128] = 1;
    return w;
}

TEST_F(PassportFuzz, EdgeBlocks) {
    auto allOnes = [](std::initializer_list<int> words) {
        std::vector<std::pair<int, uint16_t>> out;
        for (int i : words) out.emplace_back(i, 0xFFFF);
        return out;
    };
    struct Case {
        const char* what;
        std::vector<std::pair<int, uint16_t>> words;  // over a plausible block
    };
    const Case cases[] = {
        {"plausible", {}},
        {"top bit of word 103", {{103, 0x8000}}},
        {"all of words 100..103", {{100, 0xFFFF}, {101, 0xFFFF}, {102, 0xFFFF}, {103, 0xFFFF}}},
        {"2^48 exactly", {{100, 0}, {101, 0}, {102, 0}, {103, 1}}},
        {"2^48 + 1", {{100, 1}, {101, 0}, {102, 0}, {103, 1}}},
        {"2^48 - 1", {{100, 0xFFFF}, {101, 0xFFFF}, {102, 0xFFFF}, {103, 0}}},
        {"no sectors", {{100, 0}, {101, 0}}},
        {"28-bit, all ones", {{83, 0}, {60, 0xFFFF}, {61, 0xFFFF}}},
        {"28-bit, 2^28", {{83, 0}, {60, 0}, {61, 0x1000}}},
        {"28-bit, 2^28 + 1", {{83, 0}, {60, 1}, {61, 0x1000}}},
        {"28-bit, no sectors", {{83, 0}, {60, 0}, {61, 0}}},
        {"big size, no LBA", {{49, 0}, {103, 0xFFFF}}},
        {"every flag word all ones", allOnes({49, 82, 83, 84, 85, 88, 89, 117, 119, 128, 206})},
    };
    for (const auto& c : cases) {
        Block w = PlausibleBlock();
        for (auto [i, v] : c.words) w[size_t(i)] = v;
        checkInvariants(w, load(w), c.what);
    }
    for (uint16_t fill : {uint16_t(0x0000), uint16_t(0xFFFF), uint16_t(0x8080), uint16_t(0x7F7F)}) {
        Block w;
        w.fill(fill);
        checkInvariants(w, load(w), "filled with " + std::to_string(fill));
    }
}

TEST_F(PassportFuzz, RandomBlocks) {
    // A fixed seed keeps the run repeatable; TESSARON_FUZZ_SEED tries others.
    const char* env = std::getenv("TESSARON_FUZZ_SEED");
    const uint64_t seed = env ? std::strtoull(env, nullptr, 10) : 20261215;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 rng(seed);
    auto word = [&] { return uint16_t(rng()); };
    // The words the decoder reads as numbers and flags.
    static constexpr int kHot[] = {1,  3,  6,  21, 49,  60,  61,  76,  82,  83,  84,  85,
                                   88, 89, 91, 94, 100, 101, 102, 103, 117, 119, 128, 206};
    for (int n = 0; n < 4000; ++n) {
        Block w;
        if (n % 3 == 0) {
            for (auto& v : w) v = word();
        } else {
            w = PlausibleBlock();
            const int changes = 1 + int(rng() % 6);
            for (int k = 0; k < changes; ++k) {
                const int i = kHot[rng() % std::size(kHot)];
                // Single bits, whole words and the extremes.
                switch (rng() % 3) {
                    case 0: w[size_t(i)] ^= uint16_t(1u << (rng() % 16)); break;
                    case 1: w[size_t(i)] = word(); break;
                    default: w[size_t(i)] = rng() % 2 ? 0xFFFF : 0; break;
                }
            }
        }
        const int64_t r = load(w);
        checkInvariants(w, r, "block " + std::to_string(n));
        if (HasFailure()) return;  // one block's report is enough
    }
}

}  // namespace
}  // namespace tsn
