/*
 * Turns a stored password setting into usable text and back. Reading starts from the fallback and
 * replaces it only when the stored value unprotects or is an acceptable plain one; two flags tell
 * the caller where the text came from and whether to save it again. Storing gives the protected
 * text or nothing, and failures in both directions are logged.
 */
#include "shell/PasswordSetting.h"

#include "shell/Shell.h"

namespace tsn {

namespace {

// Blanks and line ends an editor may leave around the value.
std::string_view Trimmed(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

StoredPassword ReadStoredPassword(App& a, std::string_view stored, const std::string& fallback,
                                  const SecretKeyPlace& place) {
    StoredPassword r;
    r.text = fallback;
    UnprotectResult u = UnprotectSecret(Trimmed(stored), place);
    switch (u.kind) {
        case UnprotectKind::unprotected:
            // Swapping leaves no second copy of the password: u.text now holds the fallback, which
            // is wiped below.
            r.text.swap(u.text);
            r.fromFile = true;
            break;
        case UnprotectKind::plain:
            // A protected value whose marker was damaged reads as plain; no
            // box holds a password that long.
            if (u.text.size() > kMaxPasswordChars) {
                LogEvent(a, "The stored password is damaged; the default is used", LogLine::add, LogAlert);
                break;
            }
            r.text.swap(u.text);
            r.fromFile = r.rewrite = true;
            break;
        case UnprotectKind::rejected:
        case UnprotectKind::keyUnavailable:
            LogEvent(a,
                     "The stored password cannot be used (" +
                         (u.message.empty() ? std::string(UnprotectKindName(u.kind)) : u.message) +
                         "); the default is used",
                     LogLine::add, LogAlert);
            break;
    }
    // Every case must break rather than return, or this wipe is skipped; it also covers a plain
    // value refused for its length.
    WipeString(u.text);
    return r;
}

std::optional<std::string> PasswordToStore(App& a, std::string_view plain, const SecretKeyPlace& place) {
    std::string error;
    std::string stored = ProtectSecret(plain, place, &error);
    // An empty result is the failure signal, and only then is error used.
    if (stored.empty()) {
        LogEvent(a, "The password is not stored: " + error, LogLine::add, LogAlert);
        return std::nullopt;
    }
    return stored;
}

}  // namespace tsn
