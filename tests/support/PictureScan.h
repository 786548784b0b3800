// Helpers of the picture-type tests that use the real tools: running a tool, a memory card made with
// mkfs.fat and mtools, and a whole scan and recovery of pictures placed at known offsets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace kvt::test {

// Fails the current test when the program is missing (CI installs it through scripts/install-deps).
bool RequireTool(const std::string& path);
// Runs a shell command; fails the current test and returns false when it does not exit with 0.
bool RunShell(const std::string& command);
// Runs a shell command that writes a file and returns the file's bytes (empty after a failure).
std::vector<uint8_t> MakeWithTool(const TempDir& dir, const std::string& name, const std::string& command);

struct TPicture {
    std::string name;
    std::vector<uint8_t> bytes;
    int variant = -1;       // the variant the analysis must report
    uint64_t offset = 0;    // where it lies on the medium (filled by the builders)
};

// A FAT card image of `sizeMiB`: the pictures copied in with mcopy (each then found at its offset), then the
// card quick-formatted with mkfs.fat so that only their content is left to find them by.
bool MakeQuickFormattedCard(const TempDir& dir, const std::string& imageName, uint32_t sizeMiB,
                            std::vector<TPicture>& pictures);

// Scans the image with every type, then checks each picture: reported once at its offset with its size and
// variant, and recovered byte-exact.
void ExpectFoundAndRecovered(const std::string& imagePath, const std::vector<TPicture>& pictures);

}  // namespace kvt::test
