// The security manager's stored passwords: protected on write; on read a
// damaged value, a refused key or an impossible text falls back to the
// default with one log line, and a plain value of an older file is used and
// marked for rewriting.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "shell/PasswordSetting.h"
#include "shell/Secret.h"
#include "support/TestSupport.h"

namespace tsn {
namespace {

class PasswordSetting : public ::testing::Test {
protected:
    SecretKeyPlace place() const { return SecretKeyPlace::InConfigDir(dir.path()); }
    std::string lastLog() const {
        return a.fm.StringLog.items.empty() ? "" : a.fm.StringLog.items.back().text;
    }
    size_t logs() const { return a.fm.StringLog.items.size(); }
    test::TempDir dir;
    App a;
};

TEST_F(PasswordSetting, ProtectedValueComesBack) {
    const auto stored = PasswordToStore(a, "gravimol", place());
    ASSERT_TRUE(stored);
    EXPECT_TRUE(IsProtectedSecret(*stored));
    EXPECT_EQ(stored->find("gravimol"), std::string::npos);
    // An editor's line end around it does no harm.
    const StoredPassword r = ReadStoredPassword(a, " " + *stored + "\r\n", "default", place());
    EXPECT_EQ(r.text, "gravimol");
    EXPECT_TRUE(r.fromFile);
    EXPECT_FALSE(r.rewrite);
    EXPECT_EQ(logs(), 0u);
}

TEST_F(PasswordSetting, UnusableValuesFallBackToTheDefault) {
    const std::string stored = *PasswordToStore(a, "s3cret", place());
    std::string flipped = stored;
    flipped[stored.size() - 3] = flipped[stored.size() - 3] == 'A' ? 'B' : 'A';
    std::string marker = stored;
    marker[0] = 'u';  // the marker itself damaged: reads as a plain text too long for the box
    struct Case {
        const char* name;
        std::string stored;
    };
    for (const Case& c : {Case{"one byte changed", flipped}, Case{"cut short", stored.substr(0, 20)},
                          Case{"marker damaged", marker}}) {
        SCOPED_TRACE(c.name);
        a.fm.StringLog.items.clear();
        const StoredPassword r = ReadStoredPassword(a, c.stored, "gravimol", place());
        EXPECT_EQ(r.text, "gravimol");
        EXPECT_FALSE(r.fromFile);
        ASSERT_EQ(logs(), 1u);
        EXPECT_EQ(a.fm.StringLog.items.back().kind, LogAlert);
        EXPECT_EQ(lastLog().find("s3cret"), std::string::npos);
    }
}

TEST_F(PasswordSetting, KeyReadableByOthersIsRefused) {
    const std::string stored = *PasswordToStore(a, "s3cret", place());
    ASSERT_EQ(::chmod(place().path.c_str(), 0644), 0);
    const StoredPassword r = ReadStoredPassword(a, stored, "gravimol", place());
    EXPECT_EQ(r.text, "gravimol");
    EXPECT_NE(lastLog().find("readable by others"), std::string::npos) << lastLog();
    // Nothing is stored under a key others can read.
    EXPECT_FALSE(PasswordToStore(a, "other", place()));
}

TEST_F(PasswordSetting, PlainValueOfAnOlderFileIsUsedAndRewritten) {
    const StoredPassword r = ReadStoredPassword(a, "oldpass", "gravimol", place());
    EXPECT_EQ(r.text, "oldpass");
    EXPECT_TRUE(r.fromFile);
    EXPECT_TRUE(r.rewrite);
    const auto again = PasswordToStore(a, r.text, place());
    ASSERT_TRUE(again);
    EXPECT_EQ(ReadStoredPassword(a, *again, "gravimol", place()).text, "oldpass");
}

}  // namespace
}  // namespace tsn
