#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/LinuxSystemFacts.h"

namespace tsn {
namespace {

// The launcher behind the power-off request, tried on harmless programs.
TEST(RunProgram, ResultAndReason) {
    struct Case {
        std::vector<std::string> argv;
        bool ok;
        std::string reason;
    };
    const Case cases[] = {
        {{"true"}, true, ""},
        {{"false"}, false, "false exited with status 1"},
        {{"sh", "-c", "echo '  Access denied  ' >&2; echo more >&2; exit 3"}, false,
         "sh exited with status 3: Access denied"},
        {{"/nonexistent/tessaron-helper"}, false,
         "cannot run /nonexistent/tessaron-helper: No such file or directory"},
        {{"sh", "-c", "kill -9 $$"}, false, "sh was killed by signal 9"},
        // Far more than a pipe holds: the child must not block on it.
        {{"sh", "-c", "yes first | head -n 100000 >&2; exit 2"}, false,
         "sh exited with status 2: first"},
        {{}, false, "no program given"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv.empty() ? std::string("(empty)") : c.argv.back());
        std::string reason;
        EXPECT_EQ(RunProgram(c.argv, reason), c.ok);
        EXPECT_EQ(reason, c.reason);
    }
}

TEST(RunProgram, TheChildGetsNoShell) {
    // A shell would expand the star and run the second command.
    std::string reason;
    EXPECT_FALSE(RunProgram({"ls", "/nonexistent-dir-*; true"}, reason));
    EXPECT_NE(reason.find("ls exited with status"), std::string::npos) << reason;
}

}  // namespace
}  // namespace tsn
