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
};

void PrintTree(const std::vector<FoundItem>& items);
void PrintJson(const std::vector<FoundItem>& items);

}  // namespace kvt::host
