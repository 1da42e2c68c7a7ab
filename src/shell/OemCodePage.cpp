/*
 * Converts between code page 437 bytes, Unicode characters and UTF-8 text. One 256-entry table,
 * built at compile time, serves both directions: decoding indexes it, encoding searches its upper
 * half. The display functions send bytes through that table and the UTF-8 writer, with a dot for
 * control bytes. The opposite way decodes and checks one UTF-8 character at a time before looking
 * up its byte. No state is kept between calls.
 */
#include "shell/OemCodePage.h"

#include <array>

namespace tsn {

namespace {

// Upper half of code page 437; the lower half is ASCII.
constexpr char32_t kHigh[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

constexpr std::array<char32_t, 256> MakeTable() {
    std::array<char32_t, 256> t{};
    for (int b = 0; b < 128; ++b) t[b] = char32_t(b);
    for (int b = 0; b < 128; ++b) t[128 + b] = kHigh[b];
    return t;
}

constexpr std::array<char32_t, 256> kTable = MakeTable();

}  // namespace

char32_t OemToUnicode(uint8_t byte) { return kTable[byte]; }

// There is no reverse table: ASCII returns at once, and anything else costs a search of up to 128
// entries. U+00E9 is found at index 82h and gives 82h; U+20AC is in no entry and gives nothing.
std::optional<uint8_t> UnicodeToOem(char32_t c) {
    if (c < 0x80) return uint8_t(c);
    for (int b = 128; b < 256; ++b)
        if (kTable[b] == c) return uint8_t(b);
    return std::nullopt;
}

bool IsOemControl(uint8_t byte) { return byte < 0x20 || byte == 0x7F; }

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // U+2592, the character of byte B1h, comes here and becomes E2h 96h 92h.
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        // No table entry reaches 10000h, so the display functions do not get this far.
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

std::string OemDisplayUtf8(uint8_t byte) {
    if (IsOemControl(byte)) return ".";
    std::string s;
    AppendUtf8(s, OemToUnicode(byte));
    return s;
}

std::string OemDisplayUtf8(std::span<const uint8_t> bytes) {
    std::string s;
    for (uint8_t b : bytes) {
        // One character per byte keeps the column aligned, though the string may hold up to three
        // times as many bytes as the input.
        if (IsOemControl(b))
            s += '.';
        else
            AppendUtf8(s, OemToUnicode(b));
    }
    return s;
}

std::optional<std::string> Utf8ToOem(std::string_view text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = uint8_t(text[i]);
        int extra = 0;
        char32_t c = 0;
        if (lead < 0x80) {
            c = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1, c = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, c = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, c = lead & 0x07;
        } else {
            return std::nullopt;
        }
        // Refuses a sequence cut off by the end of the text before the loop below could read past
        // it.
        if (i + extra >= text.size()) return std::nullopt;
        for (int k = 1; k <= extra; ++k) {
            const auto cont = uint8_t(text[i + k]);
            if ((cont & 0xC0) != 0x80) return std::nullopt;
            c = (c << 6) | (cont & 0x3F);
        }
        // An overlong form is not valid UTF-8.
        static constexpr char32_t kLeast[4] = {0, 0x80, 0x800, 0x10000};
        // C0h 80h decodes to 0, below the 80h a two-byte form must reach, and is refused.
        // Surrogates and values above 10FFFFh pass here but are in no table entry, so the lookup
        // refuses them.
        if (c < kLeast[extra]) return std::nullopt;
        i += 1 + extra;
        const auto b = UnicodeToOem(c);
        if (!b) return std::nullopt;
        out += char(*b);
    }
    return out;
}

}  // namespace tsn
