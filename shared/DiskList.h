// The numbering of whole disks shared by the engine and its hosts: "\\.\PHYSICALDRIVE<n>" is the n-th name
// of this list. Hosts that show disks to the user include this header so that the number they hand to the
// engine names the same disk the engine opens.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kvt {

// Loop, ram and zram devices are views of memory or files, not disks a card reader or drive presents.
inline bool IsExcludedFromDiskList(std::string_view name)
{
    for (std::string_view prefix : {"loop", "ram", "zram"})
        if (name.substr(0, prefix.size()) == prefix) return true;
    return false;
}

// The whole disks below `sysBlockDir` (the kernel's /sys/block), sorted by name, without the excluded kinds.
inline std::vector<std::string> ListWholeDiskNames(const std::string& sysBlockDir)
{
    std::vector<std::string> disks;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(sysBlockDir.c_str()), &::closedir);
    if (!dir) return disks;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name.empty() || name[0] == '.' || IsExcludedFromDiskList(name)) continue;
        disks.push_back(name);
    }
    std::sort(disks.begin(), disks.end());
    return disks;
}

}  // namespace kvt
