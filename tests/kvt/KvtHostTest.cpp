// The command-line host as a user runs it: a recovery into a folder the user may not write, and a scan of a
// source too large for the memory the process may use. Each runs `kvt` in a child process made for it (as
// another user, or under an address-space limit).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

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

}  // namespace
}  // namespace kvt::test
