#pragma once
#include <string>
#include <string_view>

#include "shell/App.h"
#include "shell/Format.h"

namespace tsn {

// Event log
Rgb LogRowColor(const StringLogModel& log, size_t row);
void LogSelectAll(App& a);
std::string LogCopySelectedText(App& a);  // also puts it on the clipboard
void LogClear(App& a);
void LogSaveToFile(App& a);  // "Save log to file"
void ClearLogFileClick(App& a);  // "Clear File"

// The transport options of the Setup and Advanced boxes go to the session.
void TransportOptionsFromForm(App& a);

// Run control
void BreakAll(App& a);

// Time-out track bars: recompute the tick limits and rewrite the labels.
void ApplyTimeouts(App& a);
void BSYTrackChange(App& a);
void DRQTrackChange(App& a);
void DRDYTrackChange(App& a);

}  // namespace tsn
