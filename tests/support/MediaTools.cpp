/*
 * Runs shell commands for the tests and drives a full scan-then-recover pass over a disk image.
 * ScanAndRecoverAll scans once, passes the offsets of non-directory finds to a recovery run into a
 * temporary directory, then reads each recovered file back.
 */
#include "support/MediaTools.h"

#include <algorithm>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>

#include "interface/QUARMApp.h"
#include "platform/Text.h"
#include "support/RealTools.h"
#include "support/TempDir.h"

namespace kvt::test {

std::string Quote(const std::string& path)
{
    return ShellQuote(path);
}

bool HaveTool(const std::string& name)
{
    // A name containing a slash is tested as a path with stat; anything else is looked up by the
    // shell's command -v.
    if (name.find('/') != std::string::npos) {
        struct stat st {};
        return stat(name.c_str(), &st) == 0;
    }
    return RunCommand("command -v " + Quote(name) + " >/dev/null 2>&1") == 0;
}

int RunCommand(const std::string& command)
{
    const int status = std::system(command.c_str());
    if (status == -1) return -1;
    // -1 means the shell could not be started; 128 stands for any abnormal end, such as a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

std::vector<RecoveredItem> ScanAndRecoverAll(const std::string& imagePath, const TScanOptionsStruct* options)
{
    CQUARMApp app;
    ScanRecorder recorder;
    const std::u16string path = Wide(imagePath);
    RunScan(app, path, recorder, options);
    std::vector<uint64_t> offsets;
    for (const FoundRecord& f : recorder.found)
        if ((f.attributes & KVT_FILE_ATTRIBUTE_DIRECTORY) == 0) offsets.push_back(f.offset);
    TempDir out;
    ScanRecorder recoverRecorder;
    RunRecover(app, path, offsets, Wide(out.Path()), recoverRecorder);
    std::vector<RecoveredItem> items;
    // Items follow the order of recorder.found, and directories are kept without any bytes read.
    for (const FoundRecord& f : recorder.found) {
        RecoveredItem item;
        item.found = f;
        if ((f.attributes & KVT_FILE_ATTRIBUTE_DIRECTORY) == 0) {
            // Leading backslashes are stripped and the rest become slashes, so "\\a\\b.jpg" is
            // read from "a/b.jpg" under the output directory.
            std::string relative = ToUtf8(f.longName);
            while (!relative.empty() && relative.front() == '\\') relative.erase(0, 1);
            std::replace(relative.begin(), relative.end(), '\\', '/');
            item.bytes = ReadBytes(out.File(relative));
        }
        items.push_back(std::move(item));
    }
    return items;
}

}  // namespace kvt::test
