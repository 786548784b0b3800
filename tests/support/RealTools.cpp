#include "support/RealTools.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "support/TempDir.h"

namespace kvt::test {

ToolRun RunTool(const std::string& commandLine)
{
    ToolRun run;
    const std::string command = "(" + commandLine + ") 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), &::pclose);
    if (!pipe) return run;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) run.output.append(buffer, got);
    const int status = ::pclose(pipe.release());
    if (status != -1 && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    return run;
}

std::string ShellQuote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

namespace {

// mtools refuses images whose geometry it finds odd unless told not to check; it is the image we want.
// Names are given in UTF-8.
const char* const kMtools = "LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 ";

// A tool that fails leaves no fixture to test: the test ends there with what the tool said.
void MustRun(const std::string& commandLine)
{
    const ToolRun run = RunTool(commandLine);
    if (run.status != 0)
        throw std::runtime_error("fixture tool failed (" + std::to_string(run.status) + "): " + commandLine + "\n" +
                                 run.output);
}

std::string OnCard(const std::string& cardPath)
{
    return ShellQuote("::/" + cardPath);
}

}  // namespace

FatCard::FatCard(std::string path, uint64_t sizeKiB, const std::string& mkfsOptions)
    : m_path(std::move(path)), m_nSizeKiB(sizeKiB), m_staging(m_path + ".files")
{
    ::mkdir(m_staging.c_str(), 0700);
    std::remove(m_path.c_str());
    MustRun("mkfs.fat -C " + mkfsOptions + " " + ShellQuote(m_path) + " " + std::to_string(sizeKiB));
}

void FatCard::MakeFolder(const std::string& cardPath)
{
    // mmd makes one level at a time: create each missing parent first.
    for (size_t slash = cardPath.find('/'); ; slash = cardPath.find('/', slash + 1)) {
        const std::string part = cardPath.substr(0, slash);
        const ToolRun exists = RunTool(std::string(kMtools) + "mdir -b -i " + ShellQuote(m_path) + " " + OnCard(part));
        if (exists.status != 0) MustRun(std::string(kMtools) + "mmd -i " + ShellQuote(m_path) + " " + OnCard(part));
        if (slash == std::string::npos) break;
    }
}

void FatCard::Put(const std::string& cardPath, const std::vector<uint8_t>& data, int64_t modified)
{
    const std::string staged = m_staging + "/" + std::to_string(++m_nStaged);
    WriteBytes(staged, data);
    if (modified != 0) {
        const struct timeval times[2] = {{static_cast<time_t>(modified), 0}, {static_cast<time_t>(modified), 0}};
        if (::utimes(staged.c_str(), times) != 0) throw std::runtime_error("cannot date " + staged);
    }
    MustRun(std::string(kMtools) + "mcopy -o " + (modified != 0 ? "-m " : "") + "-i " + ShellQuote(m_path) + " " +
            ShellQuote(staged) + " " + OnCard(cardPath));
    std::remove(staged.c_str());
}

void FatCard::Delete(const std::string& cardPath)
{
    MustRun(std::string(kMtools) + "mdel -i " + ShellQuote(m_path) + " " + OnCard(cardPath));
}

void FatCard::DeleteTree(const std::string& cardPath)
{
    MustRun(std::string(kMtools) + "mdeltree -i " + ShellQuote(m_path) + " " + OnCard(cardPath));
}

void FatCard::QuickFormat(const std::string& mkfsOptions)
{
    MustRun("mkfs.fat " + mkfsOptions + " " + ShellQuote(m_path) + " " + std::to_string(m_nSizeKiB));
}

ToolRun FatCard::Check() const
{
    return RunTool("fsck.fat -n " + ShellQuote(m_path));
}

}  // namespace kvt::test
