#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tsn {

// From the first secret typed or read on, the process writes no core dump
// and no other process of the user may attach to it: the text of a password
// box cannot be kept out of memory otherwise.
void ExcludeFromCoreDumps();

// Starts libsodium once for the whole process (safe from any thread); false when it
// cannot be started, and then nothing below can protect or unprotect.
bool SodiumReady();

// A fixed-size buffer for secret bytes: guard pages around it, kept out of core dumps
// and swap where the system allows, zeroed when cleared and when freed. Move-only, so
// that the bytes live in exactly one place.
class SecretBytes {
public:
    SecretBytes() = default;
    // Zero-filled. Throws std::bad_alloc when the guarded memory cannot be had.
    explicit SecretBytes(size_t size);
    ~SecretBytes();
    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::string_view view() const { return {reinterpret_cast<const char*>(data_), size_}; }
    // Zeroes the bytes; the size stays.
    void clear();

private:
    void release();
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// Zeroes the characters of s and empties it. Only size() characters are reachable: a
// longer text once held in the same string may leave bytes beyond them.
void WipeString(std::string& s);

// Where the per-user key of protected values lives.
struct SecretKeyPlace {
    std::string path;  // the key file; empty when no place could be found

    // $XDG_CONFIG_HOME/tessaron/secret.key (only an absolute XDG_CONFIG_HOME counts),
    // else $HOME/.config/tessaron/secret.key.
    static SecretKeyPlace FromEnvironment();
    // <configDir>/tessaron/secret.key.
    static SecretKeyPlace InConfigDir(const std::string& configDir);
};

// The marker that opens every protected value.
inline constexpr std::string_view kProtectedSecretPrefix = "tsn-sb1:";

// Whether a stored text is in the protected form (carries the marker).
bool IsProtectedSecret(std::string_view stored);

// The stored form of a secret: the marker, then URL-safe base64 without padding of a
// random nonce followed by the authenticated ciphertext. Creates the key file on first
// use. Empty string plus *error (never naming the secret) on failure.
std::string ProtectSecret(std::string_view plain, const SecretKeyPlace& place, std::string* error);

enum class UnprotectKind {
    plain,           // no marker: a value written before protection, taken as it stands
    unprotected,     // marker present and the value decrypted and authenticated
    rejected,        // marker present but damaged, cut short or not made with this key
    keyUnavailable,  // no usable key file (missing or refused); none is created
};

struct UnprotectResult {
    UnprotectKind kind = UnprotectKind::rejected;
    // The secret, only for plain and unprotected. The caller wipes it (WipeString) when
    // done with it.
    std::string text;
    // For the log; never holds the secret. Empty when there is nothing to report.
    std::string message;
};

UnprotectResult UnprotectSecret(std::string_view stored, const SecretKeyPlace& place);

// "plain", "unprotected", "rejected", "key unavailable".
const char* UnprotectKindName(UnprotectKind kind);

}  // namespace tsn
