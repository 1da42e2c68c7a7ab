/*
 * Checks that a password can be kept in a settings file as marked text that opens only with the
 * user's 32-byte key file. ProtectSecret makes that key on first use and reuses it afterwards;
 * UnprotectSecret makes none and answers with a kind, the text, and a message on failure. A value
 * without the marker comes back as it is, a damaged one is rejected, and an unfit key file is
 * refused and left unchanged. The last tests cover how the key's path follows from the environment
 * and how secret buffers are emptied.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "shell/Secret.h"
#include "support/TestSupport.h"

namespace tsn {
namespace {

namespace fs = std::filesystem;

// Every test keeps its key under a temporary folder, never in the user's own.
class SecretTest : public ::testing::Test {
protected:
    // The folder does not exist until the first ProtectSecret creates it, so a test starts without
    // a key.
    std::string configDir() const { return dir.file("cfg"); }
    SecretKeyPlace place() const { return SecretKeyPlace::InConfigDir(configDir()); }
    std::string protect(std::string_view plain) {
        std::string error;
        std::string stored = ProtectSecret(plain, place(), &error);
        EXPECT_EQ(error, "");
        EXPECT_FALSE(stored.empty());
        return stored;
    }
    static mode_t Mode(const std::string& path) {
        // lstat reports a symbolic link as a link, where stat would describe its target and hide
        // the swap made in the refusal cases.
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        return st.st_mode;
    }
    static void WriteFile(const std::string& path, const std::string& bytes, mode_t mode) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        // The umask limits the mode of a newly created file and an existing file keeps its own, so
        // the mode is set explicitly.
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    }

    test::TempDir dir;
};

TEST_F(SecretTest, RoundTripOfPasswords) {
    // The empty text must still give a marked, non-empty value. The last one has its length of 9
    // spelt out because a plain literal would end at the NUL.
    const std::string values[] = {
        "", "gravimol",
        "0123456789abcdef0123456789ABCDEF",                    // the longest a password box holds
        std::string("\xcf\xe0\xf0\xee\xeb\xfc\0\xff\x01", 9),  // 8-bit text with a NUL
    };
    for (const auto& plain : values) {
        std::string stored = protect(plain);
        EXPECT_TRUE(IsProtectedSecret(stored));
        EXPECT_EQ(stored.rfind(kProtectedSecretPrefix, 0), 0u);
        // Safe in a settings file: one line, no padding or characters a reader might split on.
        EXPECT_EQ(stored.find_first_of("=+/ \r\n", kProtectedSecretPrefix.size()),
                  std::string::npos)
            << stored;
        UnprotectResult r = UnprotectSecret(stored, place());
        EXPECT_EQ(r.kind, UnprotectKind::unprotected) << r.message;
        EXPECT_EQ(r.text, plain);
    }
}

TEST_F(SecretTest, NewKeyIsPrivateAndMadeOnce) {
    mode_t old = ::umask(0);  // the modes must not depend on the umask
    std::string first = protect("gravimol");
    ::umask(old);
    const std::string key = place().path;
    EXPECT_EQ(key, configDir() + "/tessaron/secret.key");
    EXPECT_TRUE(S_ISREG(Mode(key)));
    EXPECT_EQ(Mode(key) & 07777, 0600u);
    EXPECT_EQ(fs::file_size(key), 32u);
    for (const auto& folder : {configDir(), configDir() + "/tessaron"}) {
        EXPECT_TRUE(S_ISDIR(Mode(folder))) << folder;
        EXPECT_EQ(Mode(folder) & 07777, 0700u) << folder;
    }

    // A second protect uses the same key and a new nonce.
    const std::string keyBytes = test::ReadText(key);
    std::string second = protect("gravimol");
    EXPECT_EQ(test::ReadText(key), keyBytes);
    EXPECT_NE(first, second);
    for (const auto& stored : {first, second}) {
        UnprotectResult r = UnprotectSecret(stored, place());
        EXPECT_EQ(r.kind, UnprotectKind::unprotected);
        EXPECT_EQ(r.text, "gravimol");
    }
}

TEST_F(SecretTest, ProcessesRacingForTheFirstKeyShareOne) {
    constexpr int kWriters = 8;
    std::vector<std::string> stored(kWriters), errors(kWriters);
    std::vector<std::thread> threads;
    for (int i = 0; i < kWriters; ++i)
        threads.emplace_back(
            [&, i] { stored[i] = ProtectSecret("pw" + std::to_string(i), place(), &errors[i]); });
    for (auto& t : threads) t.join();
    for (int i = 0; i < kWriters; ++i) {
        EXPECT_EQ(errors[i], "") << i;
        // A thread that replaced the key after another had used it would leave that other value
        // unopenable, so opening all eight with the key now on disk shows that a single key won.
        UnprotectResult r = UnprotectSecret(stored[i], place());
        EXPECT_EQ(r.kind, UnprotectKind::unprotected) << i << ": " << r.message;
        EXPECT_EQ(r.text, "pw" + std::to_string(i));
    }
}

TEST_F(SecretTest, DamagedValuesAreRejectedAndGiveNoText) {
    const std::string password = "gravimol";
    const std::string stored = protect(password);
    const size_t start = kProtectedSecretPrefix.size();
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

    std::vector<std::string> damaged;
    for (size_t i = start; i < stored.size(); ++i) {
        // Another valid character reaches the authentication; a flipped bit may not even
        // be base64.
        std::string s = stored;
        s[i] = alphabet[(alphabet.find(s[i]) + 1) % alphabet.size()];
        damaged.push_back(s);
        s = stored;
        // Turns A into @ and z into {, for example, which are not in the alphabet, while B becomes
        // C and goes on to the authentication.
        s[i] = static_cast<char>(s[i] ^ 0x01);
        damaged.push_back(s);
    }
    for (size_t cut :
         {size_t{1}, size_t{2}, size_t{4}, stored.size() - start - 10, stored.size() - start})
        damaged.push_back(stored.substr(0, stored.size() - cut));
    damaged.push_back(stored + "A");
    damaged.push_back(stored + "==");
    damaged.push_back(stored + " ");
    damaged.push_back(stored + "\n");
    damaged.push_back(std::string(kProtectedSecretPrefix) + "!!!!not base64!!!!");
    damaged.push_back(std::string(kProtectedSecretPrefix) + std::string(stored.size(), 'A'));

    for (const auto& s : damaged) {
        // The marker is whole in every case, which matters: with it broken the value would count
        // as plain and come back as text instead of being rejected.
        ASSERT_TRUE(IsProtectedSecret(s)) << s;
        UnprotectResult r = UnprotectSecret(s, place());
        EXPECT_EQ(r.kind, UnprotectKind::rejected) << s;
        EXPECT_EQ(r.text, "") << s;
        EXPECT_FALSE(r.message.empty()) << s;
        EXPECT_EQ(r.message.find(password), std::string::npos) << r.message;
    }
}

TEST_F(SecretTest, AnotherUsersKeyDoesNotOpenTheValue) {
    const std::string stored = protect("gravimol");
    SecretKeyPlace other = SecretKeyPlace::InConfigDir(dir.file("other"));
    std::string error;
    // Makes the second key; without a key file there the answer would be keyUnavailable, not
    // rejected.
    ASSERT_FALSE(ProtectSecret("x", other, &error).empty()) << error;
    UnprotectResult r = UnprotectSecret(stored, other);
    EXPECT_EQ(r.kind, UnprotectKind::rejected);
    EXPECT_EQ(r.text, "");
    EXPECT_NE(r.message.find("another key"), std::string::npos) << r.message;
}

TEST_F(SecretTest, UnmarkedValuesAreTakenAsPlain) {
    const std::string marked = protect("gravimol");
    const std::string values[] = {
        "gravimol",
        "",
        "tsn-sb1",  // the marker cut short
        "tsn-sb2:" + marked.substr(kProtectedSecretPrefix.size()),
    };
    // A short or different marker does not count as a damaged secret: the value passes through
    // whole, even when a genuine payload follows tsn-sb2.
    for (const auto& v : values) {
        EXPECT_FALSE(IsProtectedSecret(v)) << v;
        UnprotectResult r = UnprotectSecret(v, place());
        EXPECT_EQ(r.kind, UnprotectKind::plain) << v;
        EXPECT_EQ(r.text, v);
    }
    // No key is needed, and none is made, for a plain value.
    SecretKeyPlace none = SecretKeyPlace::InConfigDir(dir.file("none"));
    EXPECT_EQ(UnprotectSecret("gravimol", none).kind, UnprotectKind::plain);
    EXPECT_FALSE(fs::exists(dir.file("none")));
}

TEST_F(SecretTest, MissingKeyIsNotCreatedByUnprotect) {
    const std::string stored = protect("gravimol");
    // Same value, but a folder with no key: a newly made one could not open it, and would only
    // hide that the old key is gone.
    SecretKeyPlace lost = SecretKeyPlace::InConfigDir(dir.file("lost"));
    UnprotectResult r = UnprotectSecret(stored, lost);
    EXPECT_EQ(r.kind, UnprotectKind::keyUnavailable);
    EXPECT_EQ(r.text, "");
    EXPECT_EQ(r.message, "the key file " + lost.path + " does not exist");
    EXPECT_FALSE(fs::exists(dir.file("lost")));

    std::string error;
    EXPECT_EQ(ProtectSecret("gravimol", SecretKeyPlace{}, &error), "");
    EXPECT_NE(error.find("HOME"), std::string::npos) << error;
    EXPECT_EQ(UnprotectSecret(stored, SecretKeyPlace{}).kind, UnprotectKind::keyUnavailable);
}

// A key file that is not private to the user, not a plain file, or not a key is never
// used, read into a key, or replaced.
TEST_F(SecretTest, UnsafeKeyFilesAreRefusedAndLeftAlone) {
    // make spoils a good key file; it gets the path and the key's original bytes, and whatever it
    // leaves must be the same after both calls.
    struct Case {
        const char* name;
        std::function<void(const std::string& key, const std::string& bytes)> make;
        std::string message;  // with KEY for the key file's path
    };
    const std::string elsewhere = dir.file("elsewhere.key");
    const Case cases[] = {
        {"readable by others",
         [](const std::string& key, const std::string&) { ::chmod(key.c_str(), 0644); },
         "the key file KEY is readable by others (mode 0644); run chmod 600 KEY"},
        {"writable by the group",
         [](const std::string& key, const std::string&) { ::chmod(key.c_str(), 0620); },
         "the key file KEY is writable by others (mode 0620); run chmod 600 KEY"},
        {"symbolic link to a good key",
         [&](const std::string& key, const std::string& bytes) {
             WriteFile(elsewhere, bytes, 0600);
             fs::remove(key);
             fs::create_symlink(elsewhere, key);
         },
         "the key file KEY is a symbolic link; it is not used"},
        {"one byte short",
         [](const std::string& key, const std::string& bytes) {
             WriteFile(key, bytes.substr(1), 0600);
         },
         "the key file KEY is 31 bytes long instead of 32; it is not used"},
        {"one byte long",
         [](const std::string& key, const std::string& bytes) {
             WriteFile(key, bytes + "x", 0600);
         },
         "the key file KEY is 33 bytes long instead of 32; it is not used"},
        {"a pipe",
         [](const std::string& key, const std::string&) {
             fs::remove(key);
             // Opening a pipe for reading normally blocks until a writer comes, so an ordinary
             // open before the type check would hang here.
             ASSERT_EQ(::mkfifo(key.c_str(), 0600), 0);
         },
         "the key file KEY is not a regular file; it is not used"},
        {"a folder",
         [](const std::string& key, const std::string&) {
             fs::remove(key);
             fs::create_directory(key);
             ::chmod(key.c_str(), 0700);
         },
         "the key file KEY is not a regular file; it is not used"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a new key, and stored is made with it while it is still good, so
        // the later failure is due to the spoilt file and not to the value.
        fs::remove_all(configDir());
        fs::remove(elsewhere);
        const std::string stored = protect("gravimol");
        const std::string key = place().path;
        c.make(key, test::ReadText(key));
        const mode_t mode = Mode(key);
        // Read only from a regular file, as reading the pipe would block. is_regular_file follows
        // links, so in the link case the target's bytes are compared.
        const std::string content = fs::is_regular_file(key) ? test::ReadText(key) : "";
        std::string message = c.message;
        for (size_t at; (at = message.find("KEY")) != std::string::npos;)
            message.replace(at, 3, key);

        std::string error;
        // A refusal must not lead to a new key, which would make the values stored under the old
        // one unreadable.
        EXPECT_EQ(ProtectSecret("new", place(), &error), "");
        EXPECT_EQ(error, message);
        UnprotectResult r = UnprotectSecret(stored, place());
        EXPECT_EQ(r.kind, UnprotectKind::keyUnavailable);
        EXPECT_EQ(r.text, "");
        EXPECT_EQ(r.message, message);

        EXPECT_EQ(Mode(key), mode);
        if (fs::is_regular_file(key)) {
            EXPECT_EQ(test::ReadText(key), content);
        }
    }
}

TEST(SecretKeyPlace, FromEnvironment) {
    struct Saved {
        const char* name;
        // An empty optional means unset, which has to be restored with unsetenv and not as an
        // empty string.
        std::optional<std::string> value;
    };
    Saved saved[] = {{"XDG_CONFIG_HOME", {}}, {"HOME", {}}};
    for (auto& s : saved)
        if (const char* v = std::getenv(s.name)) s.value = v;

    struct Case {
        const char* xdg;   // nullptr: unset
        const char* home;  // nullptr: unset
        std::string path;
    };
    // XDG_CONFIG_HOME counts only when absolute, and a trailing slash is not doubled; unset, empty
    // or relative, it gives way to .config under HOME. With HOME unset or empty too, the path is
    // empty.
    const Case cases[] = {
        {"/x/cfg", "/h/me", "/x/cfg/tessaron/secret.key"},
        {"/x/cfg/", "/h/me", "/x/cfg/tessaron/secret.key"},
        {nullptr, "/h/me", "/h/me/.config/tessaron/secret.key"},
        {"", "/h/me", "/h/me/.config/tessaron/secret.key"},
        {"relative/cfg", "/h/me", "/h/me/.config/tessaron/secret.key"},
        {nullptr, nullptr, ""},
        {nullptr, "", ""},
    };
    for (const auto& c : cases) {
        const std::pair<const char*, const char*> vars[] = {{"XDG_CONFIG_HOME", c.xdg},
                                                            {"HOME", c.home}};
        for (const auto& [name, value] : vars) {
            if (value)
                ::setenv(name, value, 1);
            else
                ::unsetenv(name);
        }
        EXPECT_EQ(SecretKeyPlace::FromEnvironment().path, c.path)
            << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
    }
    // The environment belongs to the whole process, so later tests would see the last case's
    // values. The checks above are EXPECTs, so a failed one still gets here.
    for (const auto& s : saved) {
        if (s.value)
            ::setenv(s.name, s.value->c_str(), 1);
        else
            ::unsetenv(s.name);
    }
}

TEST(SecretBytes, ZeroedMovedAndCleared) {
    SecretBytes a(16);
    ASSERT_EQ(a.size(), 16u);
    EXPECT_EQ(a.view(), std::string(16, '\0'));
    for (size_t i = 0; i < a.size(); ++i) a.data()[i] = static_cast<uint8_t>(i + 1);

    SecretBytes b(std::move(a));
    // The move empties its source, so one buffer does not get two owners and the old object no
    // longer leads to the secret.
    EXPECT_EQ(a.size(), 0u);
    EXPECT_EQ(a.data(), nullptr);
    ASSERT_EQ(b.size(), 16u);
    EXPECT_EQ(b.data()[15], 16);

    SecretBytes c(4);
    c = std::move(b);  // c's own buffer is freed here
    EXPECT_EQ(b.data(), nullptr);
    ASSERT_EQ(c.size(), 16u);
    c.clear();
    // clear zeroes the bytes but keeps the size, unlike clear on a standard container.
    EXPECT_EQ(c.size(), 16u);
    EXPECT_EQ(c.view(), std::string(16, '\0'));

    SecretBytes none(0);
    EXPECT_TRUE(none.empty());

    std::string s = "gravimol";
    // Taken before the wipe, because s is empty afterwards; eight characters fit in the string
    // object itself, so the storage is still there to look at.
    const char* chars = s.data();
    WipeString(s);
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(std::string(chars, 8), std::string(8, '\0'));  // the short text's own buffer
}

}  // namespace
}  // namespace tsn
