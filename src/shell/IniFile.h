#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tsn {

// A small INI document as the settings file uses it: "[Section]" lines,
// then "Key=Value" lines. Names are kept exactly as written, blanks inside
// included (only the blanks around a name or value are dropped), and are
// compared exactly. The text is written back in the order of the sections
// and keys as they were set.
//
// Reading never fails: a line that is none of the above, a key before any
// section, or a key given twice (the first counts, as the platform's own
// reader does) is passed over and named in `problems`.
class IniDocument {
public:
    struct Key {
        std::string name;
        std::string value;
    };
    struct Section {
        std::string name;
        std::vector<Key> keys;
    };

    static IniDocument Parse(std::string_view text, std::vector<std::string>* problems = nullptr);

    std::optional<std::string> get(std::string_view section, std::string_view key) const;
    // Sets a key, adding the section and the key at the end when new.
    void set(std::string_view section, std::string_view key, std::string_view value);
    const std::vector<Section>& sections() const { return sections_; }
    // "[Section]\n", "Key=Value\n" lines, a blank line between sections.
    std::string text() const;

private:
    Section* find(std::string_view section);
    const Section* find(std::string_view section) const;
    std::vector<Section> sections_;
};

// Replaces `path` with `bytes` so that a crash or a full disk never leaves a
// cut file: a temporary file in the same folder, written, flushed, then
// renamed over it. Empty on success, else why (the old file stays).
// A path that exists must be a regular file (a link to one is followed and
// the file it names replaced): a device node, FIFO or folder is refused.
// Temporaries of `path` that a killed run left are removed at the first write.
std::string WriteFileAtomically(const std::string& path, std::string_view bytes);
// Empty when `path` does not exist or is a regular file (or a link to one),
// else why it cannot be replaced by a file.
std::string ReplaceableFileProblem(const std::string& path);
// Removes the temporaries of `path` that killed runs left: files in its
// folder named `prefix` + its name + "." + six letters or digits, of this
// user, older than this process.
void RemoveStaleTemporaries(const std::string& path, const std::string& prefix = "");

}  // namespace tsn
