#include "support/PictureScan.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "findings/FileInfo.h"
#include "interface/QUARMApp.h"
#include "platform/Text.h"
#include "scan/RecoveryEngine.h"
#include "support/ScanRecorder.h"

namespace kvt::test {

bool RequireTool(const std::string& path)
{
    if (access(path.c_str(), X_OK) == 0)
        return true;
    ADD_FAILURE() << "the test tool " << path << " is missing (scripts/install-deps installs it)";
    return false;
}

bool RunShell(const std::string& command)
{
    const int status = std::system(command.c_str());
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << "command failed: " << command;
        return false;
    }
    return true;
}

std::vector<uint8_t> MakeWithTool(const TempDir& dir, const std::string& name, const std::string& command)
{
    if (!RunShell("cd '" + dir.Path() + "' && " + command))
        return {};
    std::vector<uint8_t> bytes = ReadBytes(dir.File(name));
    if (bytes.empty())
        ADD_FAILURE() << "no output " << name << " from: " << command;
    return bytes;
}

bool MakeQuickFormattedCard(const TempDir& dir, const std::string& imageName, uint32_t sizeMiB,
                            std::vector<TPicture>& pictures)
{
    if (!RequireTool("/usr/sbin/mkfs.fat") || !RequireTool("/usr/bin/mcopy"))
        return false;
    const std::string image = dir.File(imageName);
    std::filesystem::remove(image);
    if (!RunShell("/usr/sbin/mkfs.fat -C '" + image + "' " + std::to_string(sizeMiB * 1024) + " >/dev/null"))
        return false;
    for (const TPicture& p : pictures) {
        WriteBytes(dir.File(p.name), p.bytes);
        if (!RunShell("MTOOLS_SKIP_CHECK=1 /usr/bin/mcopy -i '" + image + "' '" + dir.File(p.name) + "' ::/"))
            return false;
    }
    // Each picture is contiguous on a fresh card: its offset is where its bytes are.
    const std::vector<uint8_t> bytes = ReadBytes(image);
    for (TPicture& p : pictures) {
        const auto at = std::search(bytes.begin(), bytes.end(), p.bytes.begin(), p.bytes.end());
        if (at == bytes.end()) {
            ADD_FAILURE() << p.name << " is not on the card";
            return false;
        }
        p.offset = static_cast<uint64_t>(at - bytes.begin());
    }
    // A quick format writes a new boot sector, FATs and root folder and leaves the data area alone.
    return RunShell("/usr/sbin/mkfs.fat '" + image + "' >/dev/null");
}

void ExpectFoundAndRecovered(const std::string& imagePath, const std::vector<TPicture>& pictures)
{
    CQUARMApp app;
    ScanRecorder recorder;
    TScanOptionsStruct options = DefaultScanOptions();
    options.bFastScan = 0;  // pictures lie on sector starts, not only on cluster starts
    const std::u16string path = Wide(imagePath);
    RunScan(app, path, recorder, &options);
    CRecoverySource* source = app.m_engine.m_sources.FindByPath(path);
    ASSERT_NE(source, nullptr);

    std::vector<uint64_t> offsets;
    for (const TPicture& p : pictures) {
        SCOPED_TRACE(p.name);
        size_t hits = 0;
        for (const FoundRecord& f : recorder.found)
            if (f.offset == p.offset) {
                ++hits;
                EXPECT_EQ(f.size, p.bytes.size());
            }
        EXPECT_EQ(hits, 1u) << "at offset " << p.offset;
        const CFileInfo* info = source->m_registry.Lookup(p.offset);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->m_attributes.m_nVariant, p.variant);
        offsets.push_back(p.offset);
    }
    TempDir out;
    ScanRecorder recoverRecorder;
    EXPECT_EQ(RunRecover(app, path, offsets, Wide(out.Path()), recoverRecorder), offsets.size());
    std::vector<std::vector<uint8_t>> recovered;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(out.Path()))
        if (entry.is_regular_file())
            recovered.push_back(ReadBytes(entry.path().string()));
    for (const TPicture& p : pictures)
        EXPECT_NE(std::find(recovered.begin(), recovered.end(), p.bytes), recovered.end())
            << p.name << " is not recovered byte-exact";
}

}  // namespace kvt::test
