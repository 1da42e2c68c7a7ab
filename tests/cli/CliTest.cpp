/*
 * Runs the built command-line program through a shell, mostly on the lab drive, and checks its
 * exit status, standard output and standard error. Each test gets its own temporary directory,
 * given to the program as --dir, which also takes the captured standard error and the files a test
 * prepares. A test builds a line with cli(), runs it with test::RunShell and reads err() before
 * the next run overwrites it. Most tests walk a table of command lines, with SCOPED_TRACE naming
 * the one that failed. JSON output goes to python3, so a real parser judges it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include "lab/DriveProfile.h"
#include "support/TestSupport.h"

namespace tsn {
namespace {

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A log line as the CLI echoes it: "hh:mm:ss : text".
const std::regex kLogLine("(^|\n)[0-9]{2}:[0-9]{2}:[0-9]{2} : ");

class Cli : public ::testing::Test {
protected:
    // The arguments reach the shell as they are, so quotes in them are the shell's: --api '' gives
    // the program an empty argument. The redirection ends the line, so a caller can put a command
    // in front, such as "timeout 20 ", but nothing behind. --dir comes first, which leaves the
    // rest free to hold options, a command, or nothing.
    std::string cli(const std::string& args) {
        return std::string(TESSARON_CLI) + " --dir " + dir.path() + " " + args + " 2>" +
               dir.file("err.txt");
    }
    // Holds the last run only, because the redirection truncates the file each time. Check it
    // before the next RunShell of a cli() line.
    std::string err() { return test::ReadText(dir.file("err.txt")); }
    // Runs a python3 check over what a command printed on standard output:
    // `d` is the one JSON object it must be.
    void checkJsonObject(const std::string& out, const std::string& script,
                         const std::string& what) {
        // The skip returns from this helper alone. The calling test goes on with its other checks,
        // though it is reported as skipped unless one of them fails.
        if (!test::HavePython()) GTEST_SKIP() << "python3 not available";
        // The unnamed stream closes at the end of the statement, so the whole file is on disk
        // before python3 opens it. The same holds for the script below.
        std::ofstream(dir.file("out.json")) << out;
        std::ofstream(dir.file("check.py"))
            << "import json,sys\nd=json.loads(open(sys.argv[1]).read())\n"
               "assert isinstance(d, dict), d\n"
            << script;
        // Joining standard error to the output puts the traceback of a failed assert into the
        // failure message. json.loads also refuses text after the first object, so two objects in
        // a row fail here.
        test::CmdResult c = test::RunShell("python3 " + dir.file("check.py") + " " +
                                           dir.file("out.json") + " 2>&1");
        EXPECT_EQ(c.status, 0) << what << ": " << c.out << out.substr(0, 2000);
    }
    test::TempDir dir;
};

TEST_F(Cli, LabPassportTextAndJson) {
    // The expected values come from the profile itself, so the test follows a change of the
    // default drive.
    const auto p = lab::DefaultProfile();
    test::CmdResult r = test::RunShell(cli("--lab passport"));
    ASSERT_EQ(r.status, 0) << err();
    EXPECT_TRUE(Has(err(), " : Get passport... OK\n")) << err();
    EXPECT_TRUE(
        Has(err(), "Model: " + p.model + "; Capacity: " + std::to_string(p.sectors) + " LBAs"));
    // The passport list in the "Copy ALL" layout: label right-aligned in 10,
    // value padded to 27, note padded to 9.
    auto line = [](const std::string& label, const std::string& value, const std::string& note) {
        // "Model:" has 6 characters and gets 4 spaces before it. No text may be wider than its
        // column: the unsigned subtraction would wrap and std::string would throw.
        return "\n" + std::string(10 - label.size(), ' ') + label + " " + value +
               std::string(27 - value.size(), ' ') + note + std::string(9 - note.size(), ' ') + "\n";
    };
    // The list is all of standard output: it opens it.
    const std::string out = "\n" + r.out;
    // line() starts with a newline, and so does out since one was put in front, so a list that
    // opens the output is found at 0.
    EXPECT_EQ(out.find(line("Model:", p.model, "")), 0u) << r.out;
    // 2048 sectors of 512 bytes make one megabyte: 15728640 sectors give 7680.
    EXPECT_TRUE(Has(out, line("Disk size:", std::to_string(p.sectors) + " LBAs",
                              std::to_string(p.sectors / 2048) + " Mb")));
    EXPECT_TRUE(Has(out, line("Serial:", p.serial, "")));
    // The log lines echoed on standard error are also written to a file below --dir.
    EXPECT_TRUE(Has(test::ReadText(dir.path() + "/LOGS/eventlog.txt"), "Get passport... OK"));

    test::CmdResult j = test::RunShell(cli("--lab passport --json"));
    ASSERT_EQ(j.status, 0) << err();
    // rfind with position 0 can match only at the start, so this is a prefix test. It fixes the
    // order of the first two keys, which the parsed object would not show.
    EXPECT_EQ(j.out.rfind("{\"ok\": true, \"log\": [", 0), 0u) << j.out;
    // A row carries the same three parts as a text line: label, value and note, the last empty
    // here.
    const std::string check = "assert d['identity']['lbaCount'] == " + std::to_string(p.sectors) +
                              "\nassert d['identity']['model'] == '" + p.model +
                              "'\nassert d['rows'][0] == ['Model:', '" + p.model + "', '']\n";
    checkJsonObject(j.out, check, "passport --json");
}

// Data on standard output, log lines on standard error, and none with -q.
TEST_F(Cli, LogLinesGoToStandardErrorAndQuietSilencesThem) {
    // A scan's data is its JSON; as text, all it prints are log lines.
    const std::pair<const char*, bool> commands[] = {
        {"passport", true},         {"smart", true},           {"devices", true},
        {"scan --end 1023", false}, {"passport --json", true}, {"scan --json --end 1023", true}};
    for (const auto& [command, data] : commands) {
        SCOPED_TRACE(command);
        // The empty entry is the run without quiet; the two others must behave alike.
        for (const char* quiet : {"", "-q ", "--quiet "}) {
            test::CmdResult r = test::RunShell(cli(std::string("--lab ") + quiet + command));
            EXPECT_EQ(r.status, 0) << err();
            EXPECT_EQ(r.out.empty(), !data);
            EXPECT_FALSE(std::regex_search(r.out, kLogLine)) << r.out.substr(0, 500);
            // The empty entry's first character is its terminating zero, so only the quiet forms
            // take this branch. In the other one " : " must stand at offset 8, straight after the
            // eight characters of hh:mm:ss, which makes the banner the very first line.
            if (*quiet) {
                EXPECT_EQ(err(), "");
            } else {
                // The start-up banner is a log line like any other.
                EXPECT_EQ(err().find(" : Starting Tessaron "), 8u) << err();
                EXPECT_TRUE(std::regex_search(err(), kLogLine));
            }
        }
    }
}

// --trace: one line per ATA command on standard error, on the ports and
// through the kernel, with -q too; standard output stays as it was.
TEST_F(Cli, TraceLinesGoToStandardErrorAndLeaveTheDataAlone) {
    // Used with regex_match on one line at a time, so a trace line with log text before or after
    // it does not pass.
    const std::regex traceLine("^ata [0-9A-F]{2} .* -> .* [0-9]+\\.[0-9]{3} ms$");
    struct Case {
        std::string args;
        std::string command;  // a line the trace must hold, up to the arrow
        bool sameOutput;      // SMART shows a temperature that may move between runs
    };
    // Through the kernel drive 1 is named the slave (device register B0h).
    auto identify = [](const char* dev) {
        // EC is IDENTIFY DEVICE, which returns one 512-byte sector. Only the device register
        // differs between the two paths.
        return std::string("ata EC fea=00 cnt=01 lba=00:00:01 dev=") + dev + " pio-in 512 ->";
    };
    auto smartData = [](const char* dev) {
        // B0 with feature D0 is SMART READ DATA. C2 and 4F are the signature the ATA standard
        // wants in the cylinder registers for SMART commands.
        return std::string("ata B0 fea=D0 cnt=01 lba=C2:4F:01 dev=") + dev + " pio-in 512 ->";
    };
    const Case cases[] = {
        {"--lab passport", identify("A0"), true},
        {"--lab --api 1 passport", identify("B0"), true},
        {"--lab devices", identify("A0"), true},
        {"--lab smart", smartData("A0"), false},
        {"--lab --api 1 smart", smartData("B0"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        // The run without --trace is the reference: it must show no trace line, and its output is
        // what the traced runs are compared with.
        test::CmdResult plain = test::RunShell(cli(c.args));
        ASSERT_EQ(plain.status, 0) << err();
        EXPECT_FALSE(Has(err(), "\nata ")) << err();
        for (const std::string quiet : {"", "-q "}) {
            // Here --trace comes after the command, so it must be accepted there as well as in
            // front.
            test::CmdResult traced = test::RunShell(cli(quiet + c.args + " --trace"));
            EXPECT_EQ(traced.status, 0) << err();
            if (c.sameOutput) {
                EXPECT_EQ(traced.out, plain.out);
            }
            const std::string e = err();
            // With -q a trace line can be the first line of all. The newline put in front lets the
            // same search find it there.
            EXPECT_TRUE(Has("\n" + e, "\n" + c.command + " ")) << e;
            EXPECT_FALSE(std::regex_search(traced.out, std::regex("(^|\n)ata [0-9A-F]{2} ")))
                << traced.out;
            // Every line is a log line or a trace line; -q leaves only the trace.
            std::istringstream lines(e);
            int traces = 0;
            for (std::string line; std::getline(lines, line);) {
                const bool trace = std::regex_match(line, traceLine);
                traces += trace;
                // With -q the second half is always false, so any line that is not a trace fails.
                EXPECT_TRUE(trace || (quiet.empty() && std::regex_search(line, kLogLine))) << line;
            }
            EXPECT_GE(traces, 1);
        }
    }
}

// Each block of a scan is one command: one trace line a block, on both paths.
TEST_F(Cli, TraceShowsEveryBlockOfAScan) {
    // 40 is READ VERIFY SECTORS and 42 its 48-bit form; either counts as one block. A match takes
    // the newline before its line but not the one after, so neighbouring lines are both counted.
    const std::regex verify("(^|\n)ata 4[02] ");
    for (const char* access : {"--lab", "--lab --api 1"}) {
        SCOPED_TRACE(access);
        test::CmdResult r =
            test::RunShell(cli(std::string(access) + " -q scan --end 4095 --json --trace"));
        ASSERT_EQ(r.status, 0) << err();
        const std::string e = err();
        // The scan prints a line of JSON per block and a last one for the summary, hence one less
        // than the newlines.
        const auto blocks = std::count(r.out.begin(), r.out.end(), '\n') - 1;  // less the summary
        // Sectors 0 to 4095 are 4096 sectors, so 16 blocks mean 256 sectors each on average. The
        // bound also keeps the comparison below from passing with no blocks at all.
        EXPECT_GE(blocks, 16);
        EXPECT_EQ(std::distance(std::sregex_iterator(e.begin(), e.end(), verify),
                                std::sregex_iterator()),
                  blocks)
            << e;
    }
}

TEST_F(Cli, HelpVersionAndEveryOption) {
    struct Case {
        std::string args;
        std::string head;
        // Pieces of text that must occur somewhere in the page, in any order; not all are options.
        std::vector<std::string> options;
    };
    const std::vector<std::string> general = {
        "--lab",      "--profile", "--api",    "--pio",   "--base",      "--alt",
        "--primary",  "--slave",   "--lba48",  "--json",  "-q, --quiet", "--trace", "--dir",
        "-h, --help", "--version", "passport", "devices", "smart",       "scan",
        "--lab-state", "lab power-cycle"};
    const std::vector<std::string> scan = {
        "--start",       "--end",     "inclusive", "--block",      "--mode",  "--yes",  "--order",
        "--random-time", "--timeout", "--timer",   "--end-action", "--loops", "--json", "130"};
    // The spellings of one request share a head and a list, so all of them must lead to the same
    // page. In "--lab scan --end 5 --help" the help wins over a scan that is otherwise complete.
    const Case cases[] = {
        {"--help", "usage: tessaron-cli [options] COMMAND", general},
        {"-h", "usage: tessaron-cli [options] COMMAND", general},
        {"help", "usage: tessaron-cli [options] COMMAND", general},
        {"scan --help", "usage: tessaron-cli [options] scan", scan},
        {"--help scan", "usage: tessaron-cli [options] scan", scan},
        {"help scan", "usage: tessaron-cli [options] scan", scan},
        {"--lab scan --end 5 --help", "usage: tessaron-cli [options] scan", scan},
        {"passport --help", "usage: tessaron-cli [options] passport", {"--file", "--json"}},
        {"smart --help",
         "usage: tessaron-cli [options] smart",
         {"--file", "--test", "abort", "--json"}},
        {"devices --help", "usage: tessaron-cli [options] devices", {"--json", "bytes", "kind"}},
        {"lab --help",
         "usage: tessaron-cli [options] --lab-state FILE lab power-cycle",
         {"power-cycle", "--json", "owner only"}},
        {"--version", "tessaron-cli 4.3\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        test::CmdResult r = test::RunShell(cli(c.args));
        EXPECT_EQ(r.status, 0);
        // Help and version print no start-up banner, even without -q.
        EXPECT_EQ(err(), "");
        EXPECT_EQ(r.out.rfind(c.head, 0), 0u) << r.out;
        for (const auto& option : c.options) EXPECT_TRUE(Has(r.out, option)) << option;
        // Options, not the window's captions.
        EXPECT_FALSE(Has(r.out, "tick")) << r.out;
        EXPECT_FALSE(Has(r.out, " Tests ")) << r.out;
    }
}

TEST_F(Cli, UsageErrorsGiveOneLineAndAPointerToTheHelp) {
    struct Case {
        std::string args;
        std::string reason;
        std::string help;  // the command the pointer names
    };
    // A reason is compared as the beginning of the message, so it may stop early, as "--end takes
    // a sector number" does. The help text ends in a space when it names a command: "passport "
    // gives 'tessaron-cli passport --help', and the empty one gives 'tessaron-cli --help'.
    const Case cases[] = {
        {"", "no command given", ""},
        {"frobnicate", "unknown command: frobnicate", ""},
        {"--lab passport --bogus", "unknown option: --bogus", "passport "},
        {"--lab passport extra", "unexpected argument: extra", "passport "},
        {"--api '' passport", "--api needs a drive number or a device name", "passport "},
        {"--pio --base 1G0 --alt 376 passport", "--base and --alt take hexadecimal port numbers",
         "passport "},
        {"--lab scan --start -5",
         "--start takes a sector number, a size such as 100M or a share such as 50%: -5", "scan "},
        {"--lab scan --end abc", "--end takes a sector number", "scan "},
        {"--lab scan --end 1.5G", "--end takes a sector number", "scan "},
        {"--lab scan --end 12B", "--end takes a sector number", "scan "},
        {"--lab scan --start 5%%", "--start takes a sector number", "scan "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        test::CmdResult r = test::RunShell(cli(c.args));
        EXPECT_EQ(r.status, 2);
        // A usage error leaves standard output empty, so a reader of a pipe never takes the
        // message for data.
        EXPECT_EQ(r.out, "");
        const std::string e = err();
        EXPECT_EQ(e.rfind("tessaron-cli: " + c.reason, 0), 0u) << e;
        // Two lines: the reason and the pointer, not the whole help.
        EXPECT_NE(e.find("\nTry 'tessaron-cli " + c.help + "--help' for more information.\n"),
                  std::string::npos)
            << e;
        EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 2) << e;
    }
}

// In these cases status 2 goes with a profile or log folder the program cannot use, and 1 with a
// command that failed on its file or drive. Unlike usage errors, they give no pointer to the help.
TEST_F(Cli, FailuresGiveAOneLineReasonAndNonZeroStatus) {
    struct Case {
        std::string args;
        int status;
        std::string reason;
    };
    std::ofstream(dir.file("short.bin")) << std::string(100, 'x');
    // The sector count that is not a number stands on the second line, which the message must
    // name.
    std::ofstream(dir.file("bad.profile")) << "model = X\nsectors = lots\n";
    const std::string fifo = dir.file("pipe");
    // Opening a FIFO for reading normally blocks until a writer appears, so the program has to
    // look at the file type first.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(dir.file("file")) << "x";
    // IDENTIFY data of an LBA drive with no sectors.
    std::string noSize(512, '\0');
    // IDENTIFY data is 16-bit words, low byte first, so word 49 lies in bytes 98 and 99. Its bit
    // 9, LBA supported, is 0x02 in byte 99. The words for the size stay zero, which gives the "0
    // LBAs" of the message.
    noSize[2 * 49 + 1] = 0x02;
    std::ofstream(dir.file("nosize.bin"), std::ios::binary) << noSize;
    const Case cases[] = {
        {"--profile " + dir.file("bad.profile") + " passport", 2, "line 2"},
        {"--profile " + dir.file("none.profile") + " passport", 2,
         dir.file("none.profile") + ": no such file"},
        // A FIFO nobody writes to must not hang the program.
        {"--profile " + fifo + " passport", 2, fifo + ": not a regular file"},
        {"--lab passport --file " + dir.file("short.bin"), 1,
         "cannot load the passport file " + dir.file("short.bin") + ": shorter than 512 bytes"},
        {"--lab passport --file " + dir.file("nosize.bin"), 1,
         "cannot load the passport file " + dir.file("nosize.bin") +
             ": Invalid drive size: 0 LBAs\n"},
        {"--lab passport --file " + dir.file("none.bin"), 1,
         "cannot load the passport file " + dir.file("none.bin") + ": no such file"},
        {"--lab passport --file " + fifo, 1,
         "cannot load the passport file " + fifo + ": not a regular file"},
        {"--lab smart --file " + fifo, 1,
         "cannot load the SMART file " + fifo + ": not a regular file"},
        {"--lab smart --file " + dir.path(), 1,
         "cannot load the SMART file " + dir.path() + ": not a regular file"},
        {"--lab --api 7 passport", 1, "no physical drive #7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        // timeout ends a hanging program with status 124, which no case expects, so a hang becomes
        // a failure instead of stopping the test run.
        test::CmdResult r = test::RunShell("timeout 20 " + cli(c.args));
        EXPECT_EQ(r.status, c.status);
        // The reason is the last line, after the log lines.
        const std::string e = err();
        // Starting at size - 2 steps over the final newline: in "a\nb\n" the search from 2 finds
        // the newline at 1, and the last line starts at 2. With a single line rfind gives npos,
        // and adding 1 wraps it to 0, the start of the text.
        const size_t last = e.rfind('\n', e.size() - 2) + 1;
        EXPECT_EQ(e.substr(last).rfind("tessaron-cli: ", 0), 0u) << e;
        EXPECT_TRUE(Has(e.substr(last), c.reason)) << e;
        EXPECT_FALSE(Has(e, "Try 'tessaron-cli")) << e;
    }

    // A log folder that cannot be written (a file stands in the way).
    test::CmdResult r = test::RunShell(std::string(TESSARON_CLI) + " --dir " + dir.file("file") +
                                       "/sub --lab passport 2>" + dir.file("err.txt"));
    // This line was built by hand because cli() would have passed the test's own directory as
    // --dir. A folder below a regular file cannot be created, whatever rights the user has.
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(Has(
        err(), "\ntessaron-cli: --dir " + dir.file("file") + "/sub: cannot write the log folder "))
        << err();
    EXPECT_EQ(r.out, "");
}

// With --json, standard output holds one JSON object whatever went wrong.
TEST_F(Cli, JsonIsAlwaysOneObject) {
    struct Case {
        std::string args;
        int status;
        // Python statements on the parsed object `d`; checkJsonObject has already made sure that
        // it is a dict.
        std::string check;
    };
    const Case cases[] = {
        {"", 2, "assert d['ok'] is False and 'no command' in d['error'] and d['exitStatus'] == 2"},
        {"--lab passport --bogus", 2,
         "assert d['ok'] is False and d['error'] == 'unknown option: --bogus'"},
        {"--api '' scan", 2,
         "assert d['ok'] is False and d['started'] is False and '--api' in d['error']"},
        {"--lab scan --end x", 2, "assert d['started'] is False and '--end' in d['error']"},
        {"--profile /nonexistent.profile passport", 2,
         "assert d['error'] == '/nonexistent.profile: no such file'"},
        {"--lab --api 7 passport", 1,
         "assert d['ok'] is False and 'no physical drive #7' in d['error']\n"
         "assert any('API' in l['text'] or 'Starting' in l['text'] for l in d['log'])"},
        {"--lab --api 7 scan", 1,
         "assert d['started'] is False and 'no physical drive #7' in d['error']"},
        {"--lab passport --file /nonexistent.bin", 1,
         "assert d['ok'] is False and 'no such file' in d['error']"},
        {"--lab devices", 0,
         "devs = d['devices']\n"
         "assert d['ok'] is True and [x['kind'] for x in devs] == ['ata', 'ata', 'unusable', "
         "'other', 'logical'], devs\n"
         "lab = devs[1]\n"
         "assert lab['drive'] == '1' and lab['sectors'] == 15728640 and lab['sectorBytes'] == 512, "
         "lab\n"
         "assert lab['bytes'] == 15728640 * 512 and lab['sizeText'] == '7680 MB', lab\n"
         "assert all(x['bytes'] == x['sectors'] * x['sectorBytes'] for x in devs), devs\n"
         "assert devs[2]['bytes'] == 0 and devs[4]['drive'] == devs[4]['name'] == 'lab3p1', devs"},
        {"--lab smart", 0, "assert d['ok'] is True and len(d['attributes']) == 18"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        // --json comes last, behind the faulty argument, so the program must notice it even when
        // parsing has failed earlier on the line.
        test::CmdResult r = test::RunShell(cli(c.args + " --json"));
        EXPECT_EQ(r.status, c.status) << err();
        // One line, one object.
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
        // The status is checked above on the process; some scripts also compare the copy of it
        // inside the object.
        checkJsonObject(r.out, c.check + "\n", c.args);
    }
}

TEST_F(Cli, PassportFromSavedFile) {
    // This run is needed for its side effect: it saves the raw passport as a Passp_ file in LOGS,
    // which the second run loads.
    ASSERT_EQ(test::RunShell(cli("--lab passport")).status, 0) << err();
    std::string raw;
    for (const auto& e : std::filesystem::directory_iterator(dir.path() + "/LOGS"))
        if (e.path().filename().string().rfind("Passp_", 0) == 0) raw = e.path().string();
    // Without a saved file the next command would get an empty name and fail for a misleading
    // reason.
    ASSERT_FALSE(raw.empty());
    test::CmdResult r = test::RunShell(cli("--lab passport --json --file '" + raw + "'"));
    EXPECT_EQ(r.status, 0) << err();
    // The model must survive the way through the file: saved by the first run, decoded again by
    // the second.
    EXPECT_TRUE(Has(r.out, "\"model\": \"" + lab::DefaultProfile().model + "\""));
}

}  // namespace
}  // namespace tsn
