#pragma once
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/TestSupport.h"

namespace tsn::test {

inline bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Runs the CLI binary with its log folder in a fresh temporary folder;
// standard error goes to a file of its own.
class CliFixture : public ::testing::Test {
protected:
    std::string cli(const std::string& args) {
        return std::string(TESSARON_CLI) + " --dir " + dir.path() + " " + args + " 2>" +
               dir.file("err.txt");
    }
    CmdResult run(const std::string& args) { return RunShell(cli(args)); }
    std::string err() { return ReadText(dir.file("err.txt")); }
    // A python3 check over the one JSON object `out` must be, as `d`, with
    // the texts of its log lines as `texts`.
    void checkJson(const std::string& out, const std::string& script) {
        if (!HavePython()) GTEST_SKIP() << "python3 not available";
        std::ofstream(dir.file("out.json")) << out;
        std::ofstream(dir.file("check.py"))
            << "import json,sys\nd=json.loads(open(sys.argv[1]).read())\n"
               "texts=[l['text'] for l in d.get('log', [])]\n"
            << script;
        CmdResult c =
            RunShell("python3 " + dir.file("check.py") + " " + dir.file("out.json") + " 2>&1");
        EXPECT_EQ(c.status, 0) << c.out << out.substr(0, 3000);
    }
    TempDir dir;
};

}  // namespace tsn::test
