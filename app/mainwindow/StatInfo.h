// Counts of found and of checked items for the status bar.
#pragma once

#include <QString>

#include <cstdint>

#include "MOLV/CommonItem.h"

class TStatInfo {
public:
    void Reset() { FDirCount = FFileCount = FTotalSize = 0; }
    // `format` takes the folder count, the file count and the formatted total size.
    QString GetInfoStr(const QString& format) const;

    uint64_t FDirCount = 0;
    uint64_t FFileCount = 0;
    uint64_t FTotalSize = 0;
};

// Counted as the tree holds them: every folder the tree has (reported or made to hold a reported path),
// every file, so that the found and checked counts agree.
class TFoundItemInfo : public TStatInfo {
public:
    void AddFile(uint64_t size)
    {
        ++FFileCount;
        FTotalSize += size;
    }
    void AddDir() { ++FDirCount; }
};

class TCheckedItemInfo : public TStatInfo {
public:
    // The root folder (no parent) is never counted; the mixed state counts as not checked.
    void ItemCheckStateUpdated(const TCommonItem& item, TCheckState oldState, TCheckState newState);
};
