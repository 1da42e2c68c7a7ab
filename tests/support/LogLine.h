#pragma once
#include <ostream>
#include <string>

#include "shell/MainForm.h"

namespace tsn::test {

// One log line as a test expects it: its text and its kind.
struct Line {
    std::string text;
    LogKind kind;
    bool operator==(const Line&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Line& l) {
    return os << '"' << l.text << "\" (kind " << int(l.kind) << ')';
}

}  // namespace tsn::test
