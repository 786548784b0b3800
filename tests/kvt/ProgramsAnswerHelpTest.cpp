// Every program we ship answers --help and --version on standard output with status 0, and does nothing
// else: no image written under the option's name, no input read, no window opened.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/RealTools.h"
#include "support/TempDir.h"

namespace kvt::test {
namespace {

namespace fs = std::filesystem;

TEST(ShippedPrograms, AnswerHelpAndVersionAndDoNothingElse)
{
    struct Program {
        const char* name;
        const char* usage;  // what its help begins with or holds
    } programs[] = {
        {"kvt", "Usage:"},
        {"kvt-sample-card", "Usage: kvt-sample-card"},
#ifdef KVT_TEST_PREVIEW_HELPER
        {"kvt-preview", "Usage: kvt-preview"},
#endif
#ifdef KVT_TEST_DESKTOP_PROGRAM
        {"KVTApp", "Usage:"},
#endif
    };
    TempDir dir;
    // No display: the desktop program must answer without one.
    const std::string environment = "cd " + ShellQuote(dir.Path()) +
                                    " && /usr/bin/env -u DISPLAY -u WAYLAND_DISPLAY LD_LIBRARY_PATH=" +
                                    ShellQuote(KVT_LIBRARY_DIR) + " ";
    for (const Program& program : programs) {
        const std::string binary = ShellQuote(std::string(KVT_PROGRAM_DIR) + "/" + program.name);
        SCOPED_TRACE(program.name);
        // Standard input is a terminal-less empty pipe: a program that waits for input ends at once.
        const ToolRun help = RunTool(environment + binary + " --help 2>/dev/null </dev/null");
        EXPECT_EQ(help.status, 0) << help.output;
        EXPECT_NE(help.output.find(program.usage), std::string::npos) << help.output;
        EXPECT_NE(help.output.find("--version"), std::string::npos) << help.output;
        const ToolRun version = RunTool(environment + binary + " --version 2>/dev/null </dev/null");
        EXPECT_EQ(version.status, 0) << version.output;
        EXPECT_NE(version.output.find(std::string(program.name) + " " + KVT_TEST_VERSION), std::string::npos)
            << version.output;
        EXPECT_TRUE(fs::is_empty(dir.Path())) << "the program made files in its working folder";
    }
}

}  // namespace
}  // namespace kvt::test
