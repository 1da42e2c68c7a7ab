#include "shell/Secret.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace tsn {

void ExcludeFromCoreDumps() {
    static const bool done = [] { return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0; }();
    (void)done;
}

bool SodiumReady() {
    // sodium_init is itself safe to call twice; the static keeps it to one call.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

SecretBytes::SecretBytes(size_t size) {
    // The guarded allocator needs the page size that sodium_init finds.
    if (!SodiumReady()) throw std::bad_alloc();
    data_ = static_cast<uint8_t*>(sodium_malloc(size));
    if (!data_) throw std::bad_alloc();
    size_ = size;
    sodium_memzero(data_, size_);
}

SecretBytes::~SecretBytes() { release(); }

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        release();
        data_ = other.data_;
        size_ = other.size_;
        other.data_ = nullptr;
        other.size_ = 0;
    }
    return *this;
}

void SecretBytes::clear() {
    if (data_) sodium_memzero(data_, size_);
}

void SecretBytes::release() {
    // sodium_free zeroes the bytes before it gives the pages back.
    if (data_) sodium_free(data_);
    data_ = nullptr;
    size_ = 0;
}

void WipeString(std::string& s) {
    if (!s.empty()) sodium_memzero(s.data(), s.size());
    s.clear();
}

SecretKeyPlace SecretKeyPlace::FromEnvironment() {
    // A relative XDG_CONFIG_HOME is invalid and is ignored, as the base-directory rules say.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
        return InConfigDir(xdg);
    if (const char* home = std::getenv("HOME"); home && home[0] != '\0')
        return InConfigDir(std::string(home) + "/.config");
    return {};
}

SecretKeyPlace SecretKeyPlace::InConfigDir(const std::string& configDir) {
    std::string dir = configDir;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return {dir + "/tessaron/secret.key"};
}

bool IsProtectedSecret(std::string_view stored) {
    return stored.substr(0, kProtectedSecretPrefix.size()) == kProtectedSecretPrefix;
}

const char* UnprotectKindName(UnprotectKind kind) {
    switch (kind) {
        case UnprotectKind::plain: return "plain";
        case UnprotectKind::unprotected: return "unprotected";
        case UnprotectKind::rejected: return "rejected";
        case UnprotectKind::keyUnavailable: return "key unavailable";
    }
    return "?";
}

namespace {

constexpr size_t kKeyBytes = crypto_secretbox_KEYBYTES;
constexpr size_t kNonceBytes = crypto_secretbox_NONCEBYTES;
constexpr size_t kMacBytes = crypto_secretbox_MACBYTES;
// URL-safe and unpadded: no '=', '+' or '/' for a settings-file reader to trip over.
constexpr int kBase64 = sodium_base64_VARIANT_URLSAFE_NO_PADDING;

std::string ErrText(int e) { return std::error_code(e, std::generic_category()).message(); }

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now and reports the close's own error (a write may only fail here).
    int close() {
        int r = ::close(fd_);
        fd_ = -1;
        return r;
    }

private:
    int fd_;
};

enum class KeyState { ok, missing, unusable };

struct KeyLoad {
    KeyState state = KeyState::unusable;
    SecretBytes key;
    std::string message;
    // A private regular file shorter than a key: another process may still be writing it.
    bool shortFile = false;
};

KeyLoad Unusable(std::string message, bool shortFile = false) {
    KeyLoad r;
    r.message = std::move(message);
    r.shortFile = shortFile;
    return r;
}

KeyLoad ReadKeyFile(const std::string& path) {
    const std::string name = "the key file " + path;
    // O_NOFOLLOW: a link put in its place is refused, not followed to someone else's file.
    // O_NONBLOCK: opening a FIFO put there must not hang.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        if (e == ENOENT) {
            KeyLoad r;
            r.state = KeyState::missing;
            r.message = name + " does not exist";
            return r;
        }
        if (e == ELOOP) return Unusable(name + " is a symbolic link; it is not used");
        return Unusable("cannot open " + name + ": " + ErrText(e));
    }
    Fd file(fd);
    struct stat st {};
    if (fstat(fd, &st) != 0) return Unusable("cannot examine " + name + ": " + ErrText(errno));
    if (!S_ISREG(st.st_mode)) return Unusable(name + " is not a regular file; it is not used");
    if (st.st_uid != geteuid())
        return Unusable(name + " belongs to another user (uid " + std::to_string(st.st_uid) +
                        "); it is not used");
    if (st.st_mode & 077) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        const char* what = (st.st_mode & 044) ? "readable" : "writable";
        return Unusable(name + " is " + what + " by others (mode " + mode + "); run chmod 600 " +
                        path);
    }
    if (st.st_size != static_cast<off_t>(kKeyBytes))
        return Unusable(name + " is " + std::to_string(st.st_size) + " bytes long instead of " +
                            std::to_string(kKeyBytes) + "; it is not used",
                        st.st_size < static_cast<off_t>(kKeyBytes));
    KeyLoad r;
    r.key = SecretBytes(kKeyBytes);
    size_t got = 0;
    while (got < kKeyBytes) {
        ssize_t n = ::pread(fd, r.key.data() + got, kKeyBytes - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Unusable("cannot read " + name + ": " + ErrText(errno));
        if (n == 0) return Unusable(name + " became shorter while it was read", true);
        got += static_cast<size_t>(n);
    }
    r.state = KeyState::ok;
    return r;
}

// Creates the missing folders on the way to dir, each private to the user.
bool MakePrivateFolders(const std::string& dir, std::string& error) {
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos < dir.size() && dir[pos] != '/') continue;
        std::string part = dir.substr(0, pos);
        if (::mkdir(part.c_str(), 0700) == 0) {
            // The umask may have taken bits the owner needs.
            ::chmod(part.c_str(), 0700);
            continue;
        }
        int e = errno;
        struct stat st {};
        if (e == EEXIST || (::stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) continue;
        error = "cannot create the folder " + part + ": " + ErrText(e);
        return false;
    }
    return true;
}

bool WriteAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w == 0) errno = EIO;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Another process that won the race to create the key may not have written
// it yet: a short private file is read again for a moment before it counts
// as damaged.
KeyLoad ReadOthersKey(const std::string& path) {
    KeyLoad r = ReadKeyFile(path);
    for (int i = 0; i < 50 && r.state == KeyState::unusable && r.shortFile; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        r = ReadKeyFile(path);
    }
    return r;
}

KeyLoad CreateKeyFile(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "."
                            : slash == 0               ? "/"
                                                       : path.substr(0, slash);
    std::string error;
    if (!MakePrivateFolders(dir, error)) return Unusable(error);
    int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) {
        int e = errno;
        if (e == EEXIST) return ReadOthersKey(path);
        return Unusable("cannot create the key file " + path + ": " + ErrText(e));
    }
    Fd file(fd);
    KeyLoad r;
    r.key = SecretBytes(kKeyBytes);
    crypto_secretbox_keygen(r.key.data());
    // Exactly 0600 whatever the umask, so that the file passes its own check.
    bool ok = ::fchmod(fd, 0600) == 0 && WriteAll(fd, r.key.data(), kKeyBytes) && ::fsync(fd) == 0;
    int e = errno;
    if (file.close() != 0 && ok) {
        ok = false;
        e = errno;
    }
    if (!ok) {
        // A half-written key would be refused for its size on every later run.
        ::unlink(path.c_str());
        return Unusable("cannot write the key file " + path + ": " + ErrText(e));
    }
    // The new name survives a crash too.
    if (int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
        ::fsync(d);
        ::close(d);
    }
    r.state = KeyState::ok;
    return r;
}

}  // namespace

std::string ProtectSecret(std::string_view plain, const SecretKeyPlace& place, std::string* error) {
    auto fail = [&](std::string message) {
        if (error) *error = std::move(message);
        return std::string();
    };
    if (!SodiumReady()) return fail("the cryptography library could not be started");
    if (place.path.empty())
        return fail("no folder for the key file: neither XDG_CONFIG_HOME nor HOME is set");
    KeyLoad k = ReadOthersKey(place.path);
    if (k.state == KeyState::missing) k = CreateKeyFile(place.path);
    if (k.state != KeyState::ok) return fail(k.message);

    std::vector<uint8_t> box(kNonceBytes + kMacBytes + plain.size());
    randombytes_buf(box.data(), kNonceBytes);
    if (crypto_secretbox_easy(box.data() + kNonceBytes,
                              reinterpret_cast<const uint8_t*>(plain.data()), plain.size(),
                              box.data(), k.key.data()) != 0)
        return fail("the value is too long to protect");
    const size_t len = sodium_base64_encoded_len(box.size(), kBase64);  // with its NUL
    std::string out(kProtectedSecretPrefix);
    const size_t at = out.size();
    out.resize(at + len);
    sodium_bin2base64(out.data() + at, len, box.data(), box.size(), kBase64);
    out.pop_back();
    return out;
}

UnprotectResult UnprotectSecret(std::string_view stored, const SecretKeyPlace& place) {
    // Every path returns r itself, so that the text is built in the caller's object and no
    // copy of it is left behind.
    UnprotectResult r;
    if (!IsProtectedSecret(stored)) {
        r.kind = UnprotectKind::plain;
        r.text.assign(stored);
        r.message = "the stored value is not protected; it is taken as it stands";
        return r;
    }
    r.kind = UnprotectKind::keyUnavailable;
    if (!SodiumReady()) {
        r.message = "the cryptography library could not be started";
        return r;
    }

    r.kind = UnprotectKind::rejected;
    std::string_view payload = stored.substr(kProtectedSecretPrefix.size());
    // Damaged before any decoding: the decoder is never handed an empty buffer.
    if (payload.empty()) {
        r.message = "the protected value is empty";
        return r;
    }
    std::vector<uint8_t> box(payload.size());  // base64 never decodes to more bytes
    size_t len = 0;
    const char* end = nullptr;
    if (sodium_base642bin(box.data(), box.size(), payload.data(), payload.size(), nullptr, &len,
                          &end, kBase64) != 0 ||
        end != payload.data() + payload.size()) {
        r.message = "the protected value is not valid base64";
        return r;
    }
    if (len < kNonceBytes + kMacBytes) {
        r.message = "the protected value is too short";
        return r;
    }

    r.kind = UnprotectKind::keyUnavailable;
    if (place.path.empty()) {
        r.message = "no folder for the key file: neither XDG_CONFIG_HOME nor HOME is set";
        return r;
    }
    KeyLoad k = ReadOthersKey(place.path);
    if (k.state != KeyState::ok) {
        r.message = std::move(k.message);
        return r;
    }

    SecretBytes plain(len - kNonceBytes - kMacBytes);
    if (crypto_secretbox_open_easy(plain.data(), box.data() + kNonceBytes, len - kNonceBytes,
                                   box.data(), k.key.data()) != 0) {
        r.kind = UnprotectKind::rejected;
        r.message =
            "the protected value does not authenticate: it was changed or protected with "
            "another key";
        return r;
    }
    r.kind = UnprotectKind::unprotected;
    r.text.assign(plain.view());
    return r;
}

}  // namespace tsn
