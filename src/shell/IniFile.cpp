#include "shell/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tsn {

namespace {

std::string_view Trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// A name or value the file can hold on one line and read back as it was.
bool Writable(std::string_view s) {
    for (unsigned char c : s)
        if (c == '\n' || c == '\r' || c == 0) return false;
    return true;
}

}  // namespace

IniDocument IniDocument::Parse(std::string_view text, std::vector<std::string>* problems) {
    IniDocument doc;
    Section* current = nullptr;
    auto problem = [&](size_t line, const std::string& what) {
        if (problems) problems->push_back("line " + std::to_string(line) + ": " + what);
    };
    size_t lineNo = 0;
    while (!text.empty()) {
        ++lineNo;
        const size_t end = text.find('\n');
        std::string_view line = Trim(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line.find('\0') != std::string_view::npos) {
            problem(lineNo, "not text");
            continue;
        }
        if (line.front() == '[') {
            if (line.back() != ']' || line.size() < 3) {
                problem(lineNo, "not a section name");
                current = nullptr;
                continue;
            }
            const std::string_view name = Trim(line.substr(1, line.size() - 2));
            current = doc.find(name);
            if (!current) {
                doc.sections_.push_back({std::string(name), {}});
                current = &doc.sections_.back();
            }
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos || eq == 0) {
            problem(lineNo, "not a key");
            continue;
        }
        if (!current) {
            problem(lineNo, "a key outside any section");
            continue;
        }
        const std::string_view key = Trim(line.substr(0, eq));
        bool seen = false;
        for (const Key& k : current->keys) seen = seen || k.name == key;
        if (seen) {
            problem(lineNo, "key \"" + std::string(key) + "\" given again; the first one counts");
            continue;
        }
        current->keys.push_back({std::string(key), std::string(Trim(line.substr(eq + 1)))});
    }
    return doc;
}

IniDocument::Section* IniDocument::find(std::string_view section) {
    for (Section& s : sections_)
        if (s.name == section) return &s;
    return nullptr;
}

const IniDocument::Section* IniDocument::find(std::string_view section) const {
    for (const Section& s : sections_)
        if (s.name == section) return &s;
    return nullptr;
}

std::optional<std::string> IniDocument::get(std::string_view section, std::string_view key) const {
    if (const Section* s = find(section))
        for (const Key& k : s->keys)
            if (k.name == key) return k.value;
    return std::nullopt;
}

void IniDocument::set(std::string_view section, std::string_view key, std::string_view value) {
    // What one line cannot hold is cut at its first line end.
    if (!Writable(value)) value = value.substr(0, value.find_first_of(std::string_view("\r\n\0", 3)));
    Section* s = find(section);
    if (!s) {
        sections_.push_back({std::string(section), {}});
        s = &sections_.back();
    }
    for (Key& k : s->keys)
        if (k.name == key) {
            k.value = std::string(value);
            return;
        }
    s->keys.push_back({std::string(key), std::string(value)});
}

std::string IniDocument::text() const {
    std::string out;
    for (const Section& s : sections_) {
        if (!out.empty()) out += '\n';
        out += '[' + s.name + "]\n";
        for (const Key& k : s.keys) out += k.name + '=' + k.value + '\n';
    }
    return out;
}

std::string WriteFileAtomically(const std::string& path, std::string_view bytes) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string tmp = path + ".XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0) return "cannot create a file in " + dir + ": " + std::strerror(errno);
    // The file keeps the mode an existing one had (a user may have made it private).
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
    else ::fchmod(fd, 0644);
    size_t done = 0;
    int err = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            err = n < 0 ? errno : EIO;
            break;
        }
        done += size_t(n);
    }
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(tmp.c_str());
        return "cannot write " + path + ": " + std::strerror(err);
    }
    if (const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
        ::fsync(d);
        ::close(d);
    }
    return "";
}

}  // namespace tsn
