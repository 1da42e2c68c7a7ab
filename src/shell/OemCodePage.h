#pragma once
// The DOS (OEM) code page 437, in which boot sectors, partition tables and
// FAT labels are written: one byte to one Unicode character and back.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tsn {

// The character of `byte`; bytes 00h-1Fh and 7Fh map to the control
// characters of the same value.
char32_t OemToUnicode(uint8_t byte);
// The byte whose character is `c`, if the code page has one.
std::optional<uint8_t> UnicodeToOem(char32_t c);

// Control bytes (00h-1Fh, 7Fh) show as '.' in a dump.
bool IsOemControl(uint8_t byte);
// `byte`'s character as UTF-8; a control byte gives ".".
std::string OemDisplayUtf8(uint8_t byte);
// A dump line's character column: each byte as OemDisplayUtf8 gives it.
std::string OemDisplayUtf8(std::span<const uint8_t> bytes);

// Appends the UTF-8 form of `c` to `out`.
void AppendUtf8(std::string& out, char32_t c);
// UTF-8 text to OEM bytes; nothing when the text is not valid UTF-8 or holds
// a character the code page has no byte for.
std::optional<std::string> Utf8ToOem(std::string_view text);

}  // namespace tsn
