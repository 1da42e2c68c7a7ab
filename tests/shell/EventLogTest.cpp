/*
 * Sends lines through LogEvent and compares the two places they end up: the list on the form and
 * the mirror file on disk. The two differ on purpose in these tests: the list replaces a progress
 * line by its result and takes repeats, while the file keeps both progress and result and drops a
 * repeat. The fixture joins a test clock, scripted dialogs and a temporary folder to a bare App,
 * so no drive is needed. The menu commands then read the same list back for copying and saving,
 * and the file name filter is checked by itself.
 */
#include <gtest/gtest.h>

#include "shell/Shell.h"
#include "support/TestSupport.h"

namespace tsn {
namespace {

class EventLogTest : public ::testing::Test {
protected:
    // The clock, dialogs and paths must be in place before the first LogEvent. The lines of a test
    // share the time 12:34:56, which is what lets two equal texts count as a repeat.
    void SetUp() override {
        a.clock = &clock;
        a.dialogs = &dialogs;
        a.ctx.logDir = dir.path() + "/";
        a.ctx.logFilePath = dir.file("eventlog.txt");
    }
    std::string fileText() { return test::ReadText(a.ctx.logFilePath); }

    test::TempDir dir;
    test::NanoClock clock;
    ScriptedDialogs dialogs;
    App a;
};

TEST_F(EventLogTest, ReplaceOnEmptyListAddsALine) {
    // There is no last row to overwrite here, so replace has to behave like add.
    LogEvent(a, "first", LogLine::replace, LogInfo);
    ASSERT_EQ(a.fm.StringLog.items.size(), 1u);
    EXPECT_EQ(a.fm.StringLog.items[0].text, "first");
    EXPECT_EQ(a.fm.StringLog.items[0].time, "12:34:56");
}

// A failed step is told by its own alert, never by an older one; the log
// itself still gets every line.
TEST_F(EventLogTest, AStepsReasonIsItsOwnAlert) {
    LogEvent(a, "This drive locked by ATA password!", LogLine::add, LogAlert);
    {
        // The scope starts after the first alert, so that alert does not count and reason returns
        // the fallback text it is given.
        StepAlerts step(a);
        LogEvent(a, "Get native size...", LogLine::add, LogInfo);
        EXPECT_EQ(step.reason("the drive did not answer"), "the drive did not answer");
        {
            StepAlerts inner(a);
            LogEvent(a, "Get native size... command aborted", LogLine::replace, LogAlert);
            EXPECT_EQ(inner.reason("-"), "Get native size... command aborted");
        }
        // An alert logged inside the inner scope belongs to the outer step too, and is still known
        // there after the inner scope has ended.
        EXPECT_EQ(step.reason("-"), "Get native size... command aborted");
    }
    LogEvent(a, "after", LogLine::add, LogAlert);
    // Four calls after the first leave three rows or fewer only because of replace: the old alert,
    // the native size line overwritten by its result, and "after".
    ASSERT_EQ(a.fm.StringLog.items.size(), 3u);
    EXPECT_EQ(a.fm.StringLog.items[2].text, "after");
}

TEST_F(EventLogTest, FileHoldsProgressAndCompletionButNoRepeats) {
    LogEvent(a, "Get passport...", LogLine::add, LogInfo);
    LogEvent(a, "Get passport...", LogLine::add, LogInfo);  // same second, same text
    LogEvent(a, "Get passport... OK", LogLine::replace, LogOk);
    // Two adds make two rows and the replace overwrites the second. The file has two lines for
    // another reason: the repeat was dropped, and the result was appended below the progress line.
    EXPECT_EQ(a.fm.StringLog.items.size(), 2u);
    EXPECT_EQ(fileText(), "12:34:56 : Get passport...\n12:34:56 : Get passport... OK\n");
}

TEST_F(EventLogTest, MirrorOffWithoutWriteOrUntickedOrEmptyName) {
    struct Case {
        bool write, ticked;
        std::string name;
    };
    // The third name consists of forbidden characters alone, so sanitising leaves it empty and
    // there is no file to write to.
    for (const Case& c : {Case{false, true, "eventlog.txt"}, Case{true, false, "eventlog.txt"},
                          Case{true, true, "?*:"}}) {
        a.ctx.WriteAllowed = c.write;
        a.fm.LogSaveTofChk.checked = c.ticked;
        a.fm.LogFileEdit.text = c.name;
        // The first two cases log the same text. Forgetting the last line makes sure that an empty
        // file is not merely the effect of repeat suppression.
        a.ctx.lastFileLine.clear();
        LogEvent(a, "line " + c.name, LogLine::add, LogInfo);
        EXPECT_EQ(fileText(), "") << c.write << c.ticked << c.name;
    }
    EXPECT_EQ(a.fm.LogFileEdit.text, "");  // the name was sanitised in place
}

TEST_F(EventLogTest, RowColours) {
    LogEvent(a, "old", LogLine::add, LogInfo);
    LogEvent(a, "alert", LogLine::add, LogAlert);
    LogEvent(a, "new", LogLine::add, LogOk);
    const auto& log = a.fm.StringLog;
    EXPECT_EQ(LogRowColor(log, 0), kBlack);
    EXPECT_EQ(LogRowColor(log, 1), kRed);
    // The LogOk row is blue only while it is the newest: the next line turns it black. Alert rows
    // are red, newest or not.
    EXPECT_EQ(LogRowColor(log, 2), kBlue);
    LogEvent(a, "newest alert", LogLine::add, LogAlert);
    EXPECT_EQ(LogRowColor(log, 2), kBlack);
    EXPECT_EQ(LogRowColor(log, 3), kRed);
    // Row index 3 carries its number counted from one, and the row before it a blank.
    EXPECT_EQ(log.items[3].marker, "4");
    EXPECT_EQ(log.items[2].marker, " ");
}

TEST_F(EventLogTest, MenuCopyClearAndSave) {
    LogEvent(a, "one", LogLine::add, LogInfo);
    LogEvent(a, "two", LogLine::add, LogInfo);
    LogSelectAll(a);
    EXPECT_EQ(LogCopySelectedText(a), "12:34:56 : one\n12:34:56 : two\n");
    EXPECT_EQ(dialogs.clipboard, "12:34:56 : one\n12:34:56 : two\n");

    dialogs.saveAnswer = dir.file("tnlog.txt");
    LogSaveToFile(a);
    EXPECT_EQ(test::ReadText(dialogs.saveAnswer),
              a.fm.Caption + " log file. 15.12.2026\n12:34:56 : one\n12:34:56 : two\n");

    LogClear(a);
    // Clearing leaves one blank row in the list. Copying gives it as an empty line, but saving
    // leaves it out, so the saved file holds just the heading.
    ASSERT_EQ(a.fm.StringLog.items.size(), 1u);
    LogSelectAll(a);
    EXPECT_EQ(LogCopySelectedText(a), "\n");  // the empty row copies as an empty line
    dialogs.saveAnswer = dir.file("empty.txt");
    LogSaveToFile(a);
    EXPECT_EQ(test::ReadText(dialogs.saveAnswer), a.fm.Caption + " log file. 15.12.2026\n");

    // The dialog would still supply a path, but without write permission no file may be created,
    // not even an empty one.
    a.ctx.WriteAllowed = false;
    dialogs.saveAnswer = dir.file("never.txt");
    LogSaveToFile(a);
    EXPECT_FALSE(std::filesystem::exists(dialogs.saveAnswer));
}

TEST_F(EventLogTest, ClearFileEmptiesTheMirrorButKeepsTheLastLine) {
    LogEvent(a, "kept", LogLine::add, LogInfo);
    ClearLogFileClick(a);
    EXPECT_EQ(fileText(), "");
    LogEvent(a, "kept", LogLine::add, LogInfo);  // same line as before the clear: still suppressed
    EXPECT_EQ(fileText(), "");
}

TEST(SanitizeFileName, DropsForbiddenCharactersOnly) {
    struct Case {
        std::string in, out;
    };
    // The length 8 in the third case takes in the literal's closing NUL, which must go along with
    // 0x01, 0x1F and the tab. Bytes such as 0x80, 0xC0 and 0xFF stay, as they can be letters in an
    // 8-bit character set.
    const Case cases[] = {
        {"eventlog.txt", "eventlog.txt"},
        {"a\"b*c/d:e<f>g?h\\i^j`k|l", "abcdefghijkl"},
        {std::string("x\x01y\x1fz\tq", 8), "xyzq"},
        {"\xC0\xFF model \x80", "\xC0\xFF model \x80"},
        {"Passp_TESSLAB TL80_SN 1.bin", "Passp_TESSLAB TL80_SN 1.bin"},
    };
    for (const auto& c : cases) EXPECT_EQ(SanitizeFileName(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tsn
