#pragma once
#include <fstream>
#include <sstream>
#include <string>

namespace tsn {

// Whole small text files of /proc and /sys; empty when unreadable.
inline std::string ReadTextFile(const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline std::string TrimText(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    size_t e = s.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

}  // namespace tsn
