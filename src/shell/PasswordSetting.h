#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "shell/App.h"
#include "shell/Secret.h"

namespace tsn {

// The ATA password field holds 32 bytes.
inline constexpr size_t kMaxPasswordChars = 32;

// The stored form of the security manager's passwords in the settings file
// (the box's last text, the erase button's temporary password): protected
// with the per-user key, never plain.

struct StoredPassword {
    std::string text;     // the password, or the fallback; the caller wipes it
    bool fromFile = false;  // the stored value was used
    bool rewrite = false;   // a plain value of an older file: store it protected
};

// Reads a stored value. A protected value that does not authenticate, a
// missing or refused key, or a value no password box could hold is treated
// as absent: the fallback is used and one log line says why (never what).
StoredPassword ReadStoredPassword(App& a, std::string_view stored, const std::string& fallback,
                                  const SecretKeyPlace& place);

// The text to store for a password; none when it cannot be protected (the
// reason logged): the caller then leaves the old value as it is.
std::optional<std::string> PasswordToStore(App& a, std::string_view plain, const SecretKeyPlace& place);

}  // namespace tsn
