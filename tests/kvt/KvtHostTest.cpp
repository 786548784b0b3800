// The command-line host as a user runs it: a recovery into a folder the user may not write, and a scan of a
// source too large for the memory the process may use. Each runs `kvt` in a child process made for it (as
// another user, or under an address-space limit).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "support/ExFATBuilder.h"
#include "support/JpegFixtures.h"
#include "support/RawImage.h"
#include "support/RealTools.h"
#include "support/TempDir.h"

namespace kvt::test {
namespace {

namespace fs = std::filesystem;

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// A folder every user may enter, with the host and its engine copied in: the build folder may lie where
// another user cannot reach it (a checkout below root's home).
class HostCopy {
public:
    HostCopy()
    {
        ::chmod(dir.Path().c_str(), 0755);
        fs::copy_file(std::string(KVT_PROGRAM_DIR) + "/kvt", dir.File("kvt"));
        fs::copy_file(std::string(KVT_LIBRARY_DIR) + "/libKVT.so", dir.File("libKVT.so"));
    }
    // The command line that runs the copied host with `arguments`.
    std::string Command(const std::string& arguments) const
    {
        return "/usr/bin/env LD_LIBRARY_PATH=" + ShellQuote(dir.Path()) + " " + ShellQuote(dir.File("kvt")) + " " + arguments;
    }

    TempDir dir;
};

TEST(KvtHost, RecoveryIntoAFolderTheUserMayNotWriteSaysPermissionDenied)
{
    HostCopy host;
    // Running as root, folder modes deny nothing: the host runs as the unprivileged user "nobody" then.
    std::string asUser;
    if (::geteuid() == 0) {
        ASSERT_EQ(::access("/usr/bin/setpriv", X_OK), 0) << "setpriv (util-linux) is needed to run as another user";
        asUser = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups ";
    }
    JpegOptions options;
    options.width = 64;
    options.height = 48;
    RawImageBuilder image(256 * 1024);
    image.Place(64 * 1024, MakeJpeg(options));
    const std::string path = host.dir.File("card.img");
    image.Write(path);
    ::chmod(path.c_str(), 0644);
    const std::string locked = host.dir.File("locked");
    fs::create_directory(locked);
    ::chmod(locked.c_str(), 0755);  // the owner (root, or the user running the tests as nobody) writes; others not
    if (::geteuid() != 0) ::chmod(locked.c_str(), 0555);

    // The output folder to be made inside it, and the output folder itself (its item folder is made there).
    for (const std::string& output : {locked + "/recovered", locked}) {
        SCOPED_TRACE(output);
        const ToolRun run = RunTool(asUser + host.Command("recover " + ShellQuote(path) + " " + ShellQuote(output)));
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_TRUE(Contains(run.output, "Error 6: Cannot create file")) << run.output;
        EXPECT_TRUE(Contains(run.output, "(permission denied).")) << run.output;
        EXPECT_FALSE(Contains(run.output, "was not found")) << run.output;
        EXPECT_TRUE(Contains(run.output, "1 item(s) found, 0 of 1 file(s) written")) << run.output;
        EXPECT_TRUE(fs::is_empty(locked));
    }
    ::chmod(locked.c_str(), 0755);
}

TEST(KvtHost, ASourceTooLargeForTheMemoryLimitIsAnErrorAndTheScanEnds)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit cannot be set under AddressSanitizer (its shadow memory needs terabytes)";
#endif
    ASSERT_EQ(::access("/usr/bin/prlimit", X_OK), 0) << "prlimit (util-linux) is needed";
    HostCopy host;
    // 500 GiB, sparse: the analysed-sector map alone would take more than the limit allows.
    const std::string path = host.dir.File("huge.img");
    {
        const ToolRun made = RunTool("truncate -s 500G " + ShellQuote(path));
        ASSERT_EQ(made.status, 0) << made.output;
    }
    const ToolRun run = RunTool("/usr/bin/prlimit --as=133120000 " + host.Command("scan " + ShellQuote(path)));
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(Contains(run.output, "Error 1: Cannot open the source drive, disk or image file. Out of memory."))
        << run.output;
    EXPECT_TRUE(Contains(run.output, "Stop scan operation.")) << run.output;
    EXPECT_TRUE(Contains(run.output, "kvt: the scan is incomplete")) << run.output;
    EXPECT_TRUE(Contains(run.output, "0 item(s) found.")) << run.output;
}

// Two deleted pictures whose names differ only in the letter the deletion overwrote: the engine reports both
// under one path, and the listing shows each on its own line.
TEST(KvtHost, TheListingShowsEveryItemOfAPathThatTwoShare)
{
    HostCopy host;
    const std::string path = host.dir.File("card.img");
    FatCard card(path, 16384, "-F 16");
    for (const char* name : {"a.jpg", "b.jpg"}) {
        JpegOptions options;
        options.seed = static_cast<uint32_t>(name[0]);
        card.Put(name, MakeJpeg(options));
    }
    card.Delete("a.jpg");
    card.Delete("b.jpg");
    const ToolRun run = RunTool(host.Command("scan " + ShellQuote(path) + " 2>/dev/null"));
    EXPECT_EQ(run.status, 0) << run.output;
    size_t lines = 0;
    for (size_t at = run.output.find(".jpg  "); at != std::string::npos; at = run.output.find(".jpg  ", at + 1))
        ++lines;
    EXPECT_EQ(lines, 2u) << run.output;
    EXPECT_TRUE(Contains(run.output, "2 item(s) found.")) << run.output;
}

// Names from the medium reach the terminal with their control characters made visible: an escape sequence
// or a line break in a name neither drives the terminal nor draws a listing line of its own. The JSON output
// keeps the names exactly (escaped as JSON does). No real tool writes such names: the builder's exFAT
// volume carries them.
TEST(KvtHost, ControlCharactersInNamesNeverReachTheTerminal)
{
    HostCopy host;
    ExFATBuilder card;
    card.AddFile(ExFATBuilder::kRoot, u"a\x1b[2J\nfake.jpg  999 bytes at 0.jpg", MakeJpeg(JpegOptions{}));
    card.AddFile(ExFATBuilder::kRoot, u"b\u009b31m\u202egpj.exe", MakeJpeg(JpegOptions{}));
    card.Build();
    const std::string path = host.dir.File("card.img");
    card.Write(path);

    const ToolRun run = RunTool(host.Command("scan " + ShellQuote(path) + " --quiet 2>&1"));
    EXPECT_EQ(run.status, 0) << run.output;
    const bool controlsLeft = std::any_of(run.output.begin(), run.output.end(),
                                          [](char c) { return c != '\n' && static_cast<unsigned char>(c) < 0x20; });
    EXPECT_FALSE(controlsLeft) << run.output;
    EXPECT_FALSE(Contains(run.output, "\xc2\x9b")) << run.output;
    EXPECT_FALSE(Contains(run.output, "\xe2\x80\xae")) << run.output;
    EXPECT_FALSE(Contains(run.output, "\nfake.jpg")) << run.output;
    EXPECT_TRUE(Contains(run.output, "a\\x1b[2J\\x0afake.jpg  999 bytes at 0.jpg  ")) << run.output;
    EXPECT_TRUE(Contains(run.output, "b\\u009b31m\\u202egpj")) << run.output;

    const ToolRun json = RunTool(host.Command("scan " + ShellQuote(path) + " --quiet --json"));
    EXPECT_TRUE(Contains(json.output, "\"path\":\"\\\\a\\u001b[2J\\nfake.jpg")) << json.output;
    EXPECT_TRUE(Contains(json.output, "b\xc2\x9b" "31m\xe2\x80\xaegpj")) << json.output;
}

}  // namespace
}  // namespace kvt::test
