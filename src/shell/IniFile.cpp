/*
 * Reads and writes INI text, and replaces files on disk in one step. Parse builds an ordered list
 * of sections that get and set search by exact name, and text turns the list back into lines; none
 * of these touch the disk. WriteFileAtomically first asks ReplaceableFileProblem whether the path
 * may be replaced, then clears old temporaries, writes a new one and renames it into place. File
 * errors come back as text, with an empty string for success.
 */
#include "shell/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

namespace tsn {

namespace {

// Counting '\r' as a blank lets files with CRLF line ends read the same. The result is a view into
// the argument and lives no longer than its text.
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

// Comments and passed-over lines are not stored, so writing the document back with text() drops
// them. Line numbers in the problems count blank and comment lines too.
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
        // The last line may lack a line end; then the rest of the text is removed and the loop
        // stops.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line.find('\0') != std::string_view::npos) {
            problem(lineNo, "not text");
            continue;
        }
        if (line.front() == '[') {
            if (line.back() != ']' || line.size() < 3) {
                problem(lineNo, "not a section name");
                // Without this, the keys under a bad heading would land in the section before it.
                // They are reported as outside any section instead.
                current = nullptr;
                continue;
            }
            const std::string_view name = Trim(line.substr(1, line.size() - 2));
            // A section named twice is continued, not replaced: later keys join the first one's
            // list.
            current = doc.find(name);
            if (!current) {
                doc.sections_.push_back({std::string(name), {}});
                // The push may move the vector's elements, so the pointer is taken afresh after
                // it.
                current = &doc.sections_.back();
            }
            continue;
        }
        // The first '=' splits the line, so "a=b=c" gives key "a" and value "b=c".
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

// An existing key is changed in place and so keeps its position in the file. Only the value is
// checked for line ends; the section and key names are stored as given.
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

namespace {

// Taken when the program is loaded: a temporary older than this (with a
// margin for a run that was writing as this one started) is no live run's.
const std::chrono::system_clock::time_point kProcessStart = std::chrono::system_clock::now();

}  // namespace

// Any lstat failure, not just a missing file, counts as no problem here; the write that follows
// meets the error itself. For a link, the second stat overwrites st, so the checks below judge the
// target. A link to nothing is refused, since realpath could not resolve it and the rename would
// replace the link itself.
std::string ReplaceableFileProblem(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "";
    const bool link = S_ISLNK(st.st_mode);
    if (link && ::stat(path.c_str(), &st) != 0)
        return errno == ENOENT ? "a symbolic link to nothing" : std::strerror(errno);
    if (S_ISREG(st.st_mode)) return "";
    const char* what = S_ISDIR(st.st_mode)    ? "a folder"
                       : S_ISCHR(st.st_mode) ? "a character device"
                       : S_ISBLK(st.st_mode) ? "a block device"
                       : S_ISFIFO(st.st_mode) ? "a FIFO"
                       : S_ISSOCK(st.st_mode) ? "a socket"
                                              : "not a regular file";
    return std::string(link ? "a symbolic link to " : "") + what + ", not a regular file";
}

void RemoveStaleTemporaries(const std::string& path, const std::string& prefix) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string head = prefix + (slash == std::string::npos ? path : path.substr(slash + 1)) + ".";
    // A path that is empty or ends in '/' has no file name, and the bare "." left over would match
    // names that have nothing to do with it.
    if (head.size() <= prefix.size() + 1) return;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    const auto limit = kProcessStart - std::chrono::seconds(10);
    // File times are compared in whole seconds, so the limit is converted once before the loop.
    const time_t before = std::chrono::system_clock::to_time_t(limit);
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        // The exact length leaves just six characters for the suffix check below.
        if (name.size() != head.size() + 6 || name.compare(0, head.size(), head) != 0) continue;
        // mkstemp's six letters and digits; a word of small letters alone
        // ("backup") is more likely a user's own file than one of ours.
        bool suffix = true, mixed = false;
        // "aB3xYz" passes; "backup" fails because mixed needs at least one character that is not a
        // small letter.
        for (size_t i = head.size(); i < name.size(); ++i) {
            const auto c = static_cast<unsigned char>(name[i]);
            suffix = suffix && std::isalnum(c);
            mixed = mixed || !std::islower(c);
        }
        if (!suffix || !mixed) continue;
        const std::string full = dir + "/" + name;
        struct stat st {};
        // lstat does not follow links, so a link with a matching name is left alone rather than
        // judged by its target.
        if (::lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
            st.st_mtime >= before)
            continue;
        ::unlink(full.c_str());
    }
    ::closedir(d);
}

std::string WriteFileAtomically(const std::string& path_, std::string_view bytes) {
    if (std::string why = ReplaceableFileProblem(path_); !why.empty()) return "cannot write " + path_ + ": " + why;
    // A link to a file keeps being a link: the file it names is replaced.
    std::string path = path_;
    struct stat lst {};
    if (::lstat(path_.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        if (char* real = ::realpath(path_.c_str(), nullptr)) {
            path = real;
            std::free(real);
        }
    }
    {
        // Each path is cleaned once per process. The lock is held during the cleaning, so another
        // thread's write waits here until it is done.
        static std::mutex m;
        static std::set<std::string> cleaned;
        std::lock_guard lk(m);
        if (cleaned.insert(path).second) RemoveStaleTemporaries(path);
    }
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    // The temporary goes beside the target because rename cannot cross file systems. Its name has
    // the form RemoveStaleTemporaries looks for; mkstemp fills in the X's in place.
    std::string tmp = path + ".XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0) return "cannot create a file in " + dir + ": " + std::strerror(errno);
    // The file keeps the mode an existing one had (a user may have made it private).
    struct stat st {};
    // mkstemp creates the file for its owner alone, so the mode must be set for a new file as
    // well; fchmod is not subject to the umask.
    if (::stat(path.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
    else ::fchmod(fd, 0644);
    size_t done = 0;
    int err = 0;
    // A write may take only part of the bytes, so the loop goes on from done. An interrupted call
    // is repeated, and a result of 0 becomes EIO so that the loop cannot spin forever.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            err = n < 0 ? errno : EIO;
            break;
        }
        done += size_t(n);
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the final name
    // on an incomplete file.
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    // The descriptor is closed even after a failure, but the first error is the one reported.
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(tmp.c_str());
        return "cannot write " + path + ": " + std::strerror(err);
    }
    // Flushing the folder makes the rename itself last through a crash. Failure here is ignored,
    // because the new file is already in place.
    if (const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
        ::fsync(d);
        ::close(d);
    }
    return "";
}

}  // namespace tsn
