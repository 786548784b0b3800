// Running the real tools that make test media (ImageMagick, libtiff, PIL, mtools, mkfs.fat), and a whole
// scan-and-recover round trip of an image file, for the tests that show formats on media made by others.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/ScanRecorder.h"

namespace kvt::test {

// True when `name` is a program on the PATH or an existing path.
bool HaveTool(const std::string& name);
// Runs a shell command; its exit status (non-zero when it could not run). Output goes to the test log.
int RunCommand(const std::string& command);
// A path quoted for the shell.
std::string Quote(const std::string& path);

// One item of a round trip: what the scan reported and the bytes its recovery wrote (empty for folders).
struct RecoveredItem {
    FoundRecord found;
    std::vector<uint8_t> bytes;
};

// Scans `imagePath` with the given options (null = defaults), recovers every reported file into a
// temporary folder and returns each item with the bytes recovered at its path.
std::vector<RecoveredItem> ScanAndRecoverAll(const std::string& imagePath, const TScanOptionsStruct* options = nullptr);

}  // namespace kvt::test
