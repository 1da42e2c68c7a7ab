#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/Controls.h"

namespace tsn {

struct DriveSession;

// A typed LBA or size: "131072134", "100 Mb", "204G", "17%". Letters and
// punctuation are dropped; a number too large for a signed 64-bit value
// (or a product that overflows) gives nothing and sets `error`.
std::optional<int64_t> ParseLbaEntry(const DriveSession& a, const std::string& text, std::string* error = nullptr);
std::string DigitsOnly(const std::string& text);
uint32_t HexTextToInt(const std::string& text);
std::string SignedByteText(uint8_t value);
// A file name without the characters no file system takes.
std::string SanitizeFileName(std::string_view text);
std::string PadRight(int width, const std::string& text);
std::string PadLeft(int width, const std::string& text);
std::string FormatHms(int seconds);
std::string FormatPartitionSize(const DriveSession& a, uint8_t mode, int64_t sectors);
std::string FormatSizeShort(const DriveSession& a, int64_t sectors);
Rgb TintColor(Rgb colour, int8_t percent, uint8_t mode);
// The text as a JSON string, quotes included.
std::string JsonString(const std::string& s);

}  // namespace tsn
