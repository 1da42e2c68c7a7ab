/*
 * Turns typed text into numbers, and numbers, sizes, colours and strings into what the window and
 * its files show. The functions keep no state between calls. Those that take a session only read
 * its sector size, sectors per MiB and sector count, so their results follow the drive in use. Bad
 * characters are skipped or counted as zero rather than refused; only the LBA parser reports an
 * error, when a number grows too large.
 */
#include "shell/Format.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "session/DriveSession.h"

namespace tsn {

namespace {

bool MulOverflows(int64_t a, int64_t b, int64_t& out) { return __builtin_mul_overflow(a, b, &out); }

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

}  // namespace

std::string DigitsOnly(const std::string& text) {
    std::string out = "0";
    for (char c : text)
        if (c >= '0' && c <= '9') out += c;
    return out;
}

// The unit is the last letter, or the one before a final B, so "100 Mb" is read by its M: 100 *
// 2048 = 204800 sectors at 2048 sectors per MiB. Text without digits gives 0. A minus sign is
// dropped like other punctuation.
std::optional<int64_t> ParseLbaEntry(const DriveSession& a, const std::string& text, std::string* error) {
    std::string t = Trim(text);
    if (t.empty()) return 0;
    char u = t.back();
    if (u == 'B' || u == 'b') {
        if (t.size() == 1) return 0;
        u = t[t.size() - 2];
    }
    std::string digits = DigitsOnly(t);
    int64_t n = 0;
    // Starts at 1 to pass the "0" that DigitsOnly puts in front.
    for (size_t i = 1; i < digits.size(); ++i) {
        if (MulOverflows(n, 10, n) || __builtin_add_overflow(n, digits[i] - '0', &n)) {
            if (error) *error = "The number \"" + t + "\" is too large";
            return std::nullopt;
        }
    }
    const int64_t perMiB = a.ctx.sectorsPerMiB;
    int64_t factor = 1;
    switch (u) {
        case 'K': case 'k': factor = 2; break;
        case 'M': case 'm': factor = perMiB; break;
        case 'G': case 'g': factor = 1024 * perMiB; break;
        case 'T': case 't': factor = 1048576 * perMiB; break;
        case '%': {
            double v = static_cast<double>(a.id.lbaCount) * (static_cast<double>(n) / 100.0);
            // The bound lies just under 2^63, so the cast below stays in range. Written as a
            // negation, the test refuses NaN too.
            if (!(v < 9.2e18)) {
                if (error) *error = "The share \"" + t + "\" is too large";
                return std::nullopt;
            }
            return static_cast<int64_t>(v);
        }
        default: break;
    }
    int64_t r = 0;
    if (MulOverflows(n, factor, r)) {
        if (error) *error = "The size \"" + t + "\" is too large";
        return std::nullopt;
    }
    return r;
}

// A character that is no hex digit still takes a place as 0: "1x2" gives 0x102. Beyond eight
// digits only the low 32 bits remain.
uint32_t HexTextToInt(const std::string& text) {
    uint32_t r = 0;
    for (char c : text) {
        uint32_t d = (c >= '0' && c <= '9')   ? uint32_t(c - '0')
                     : (c >= 'A' && c <= 'F') ? uint32_t(c - 'A' + 10)
                     : (c >= 'a' && c <= 'f') ? uint32_t(c - 'a' + 10)
                                              : 0;
        r = r * 16 + d;
    }
    return r;
}

// Reads the byte as two's complement: 200 has low bits 72, and 128 - 72 gives "-56"; 128 gives
// "-128".
std::string SignedByteText(uint8_t v) {
    if (v < 128) return std::to_string(v);
    return "-" + std::to_string(128 - (v & 0x7F));
}

// Text already as wide as the column is returned whole, never cut.
std::string PadRight(int width, const std::string& text) {
    std::string s = text;
    if (static_cast<int>(s.size()) < width) s.append(size_t(width) - s.size(), ' ');
    return s;
}

std::string PadLeft(int width, const std::string& text) {
    if (static_cast<int>(text.size()) >= width) return text;
    return std::string(size_t(width) - text.size(), ' ') + text;
}

// Hours do not wrap at 24. For 3725 s, m is 62 and h is 1, giving "01:02:05".
std::string FormatHms(int s) {
    int m = s / 60, h = m / 60;
    auto two = [](int v) { return v < 10 ? "0" + std::to_string(v) : std::to_string(v); };
    return two(h) + ":" + two(m - 60 * h) + ":" + two(s - 60 * m);
}

// Only mode 0 shows the unit. With 2048 sectors per MiB, 41943040 sectors give "~20 GB" in mode 0,
// "~20" in mode 1 and the MiB count "20480" in higher modes. The limits are sector counts,
// whatever the sector size, and divisions round down.
std::string FormatPartitionSize(const DriveSession& a, uint8_t mode, int64_t sectors) {
    const int64_t s = a.ctx.sectorSize, perMiB = a.ctx.sectorsPerMiB;
    std::string number, unit;
    if (sectors < 20479) {
        number = std::to_string(sectors * s / 1024);
        unit = "kB";
    } else if (sectors <= 20479998) {
        number = std::to_string(sectors / perMiB);
        unit = "MB";
    } else if (mode <= 1) {
        number = "~" + std::to_string(sectors / perMiB / 1024);
        unit = "GB";
    } else {
        number = std::to_string(sectors / perMiB);
        unit = "GB";
    }
    return mode == 0 ? number + " " + unit : number;
}

std::string FormatSizeShort(const DriveSession& a, int64_t sectors) {
    const int64_t s = a.ctx.sectorSize, perMiB = a.ctx.sectorsPerMiB;
    if (sectors == 0) return "0";
    if (sectors <= 20478) return std::to_string(sectors * s / 1024) + "k";
    if (sectors <= 20479998) return std::to_string(sectors / perMiB) + "M";
    return std::to_string(sectors / perMiB / 1024) + "G";
}

// A negative p moves each component towards its top value, and 0 leaves the colour as it is.
// Outside mode 1, p = -50 takes a red of 128 to 128 + 127 * 0.5 = 191.5, rounded to 192.
Rgb TintColor(Rgb colour, int8_t p, uint8_t mode) {
    double r = (colour >> 16) & 0xFF, g = (colour >> 8) & 0xFF, b = colour & 0xFF;
    double rd = mode == 1 ? 80.0 : 100.0;
    double bTop = mode == 1 ? 235.0 : 245.0;
    auto comp = [](double v) {
        return static_cast<uint32_t>(static_cast<int64_t>(std::nearbyint(v)) & 0xFF);
    };
    uint32_t R = comp(r - (255 - r) * p / rd);
    uint32_t G = comp(g - (255 - g) * p / 100.0);
    uint32_t B = comp(b - (bTop - b) * p / 100.0);
    return R << 16 | G << 8 | B;
}

std::string JsonString(const std::string& s) {
    std::string o = "\"";
    // The bytes must be unsigned: as negative chars, UTF-8 bytes would pass the test for control
    // characters and be escaped one by one.
    for (unsigned char c : s) {
        switch (c) {
            case '"': o += "\\\""; break;
            case '\\': o += "\\\\"; break;
            case '\n': o += "\\n"; break;
            case '\r': o += "\\r"; break;
            case '\t': o += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    o += buf;
                } else {
                    o += static_cast<char>(c);
                }
        }
    }
    return o + "\"";
}

// "a:b?.bin" becomes "ab.bin". The result is empty when no character is left, so a caller needing
// a name must check.
std::string SanitizeFileName(std::string_view text) {
    static constexpr std::string_view kBad = "\"*/:<>?\\^`|";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (u < 32 || kBad.find(c) != std::string_view::npos) continue;
        out += c;
    }
    return out;
}

}  // namespace tsn
