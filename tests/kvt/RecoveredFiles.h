// Helpers of the tests that run `kvt` on media made at test time: running the tools that make them, and
// reading back what a recovery wrote.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/RealTools.h"
#include "support/TempDir.h"

namespace kvt::test {

// Runs a tool that makes a fixture; a failure fails the test with what the tool printed.
inline void MustRun(const std::string& command)
{
    const ToolRun run = RunTool(command);
    ASSERT_EQ(run.status, 0) << command << "\n" << run.output;
}

// Every file below `folder` (none when it does not exist): its path relative to it (with "/") by its bytes.
inline std::multimap<std::vector<uint8_t>, std::string> FilesBelow(const std::string& folder)
{
    namespace fs = std::filesystem;
    std::multimap<std::vector<uint8_t>, std::string> files;
    if (!fs::exists(folder)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files.emplace(ReadBytes(entry.path().string()), fs::relative(entry.path(), folder).string());
    return files;
}

inline bool EndsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace kvt::test
