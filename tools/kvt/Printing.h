// What kvt prints of a scan: the found items as a folder tree, or one JSON object each.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvt::host {

struct FoundItem {
    std::string shortName;
    std::string longName;
    uint64_t offset = 0;
    uint64_t size = 0;
    uint32_t attributes = 0;
    uint64_t writeTime = 0;
    bool deleted = false;
    // What the scan found the file lacks ("cut: ...", "damaged: ...", "empty: ..."); empty when it is whole.
    std::string verdict;
    std::string check;  // how its extent was established, from the engine
};

// `text` (UTF-8) made safe to show on a terminal: names come from the medium, and a control character in one
// (an escape sequence, a line break, a backspace, a C1 control, a bidirectional override) would move the cursor,
// recolour the screen or draw lines that are not there. Each becomes a visible escape: "\x1b", "\u009b",
// "\u202e". Everything else, other languages' letters included, passes unchanged.
std::string TerminalSafe(const std::string& text);

void PrintTree(const std::vector<FoundItem>& items);
void PrintJson(const std::vector<FoundItem>& items);

}  // namespace kvt::host
