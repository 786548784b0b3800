// Sources the user can scan.
#pragma once

#include <QString>

#include <cstdint>

enum TSrcType : uint8_t { stDrive = 0, stDisk = 1, stFile = 2 };

struct TSrcInfo {
    TSrcType SrcType = stDrive;
    QString DisplayName;   // shown to the user
    QString InternalName;  // the source path handed to the engine
    uint64_t Size = 0;     // bytes; 0 when unknown
    bool CanOpen = false;  // this user may read it (without rights the scan would fail at once)
};
