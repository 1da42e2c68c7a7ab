#pragma once
// The passport as rows of label, value and note: what the window's list
// shows and what the CLI prints.
#include <cstdint>
#include <string>
#include <vector>

#include "session/DriveSession.h"

namespace tsn {

struct PassportRow {
    std::string label;
    std::string value;
    std::string note;
};

// The rows of a passport, in display order.
std::vector<PassportRow> PassportRows(const DriveIdentity& id, const DriveContext& ctx);

// Size of a sector count as the list shows it: kb below 20480 sectors, else Mb.
std::string PassportSizeText(const DriveContext& ctx, int64_t sectors);
// "Minimum", "Maximum", "Enabled" or "Disabled" for an AAM or APM level.
const char* AcousticLevelText(uint8_t value);
// Text of AAMLed after a read.
std::string AamLedText(const DriveIdentity& id);

// One row as "Copy ALL" writes it.
std::string CopyLine(const std::string& label, const std::string& value, const std::string& note);
// The text of passport rows, one line each.
std::string PassportCopyText(const std::vector<PassportRow>& rows);

}  // namespace tsn
