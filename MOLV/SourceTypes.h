// Sources the user can scan.
#pragma once

#include <QString>

#include <cstdint>

enum TSrcType : uint8_t { stDrive = 0, stDisk = 1, stFile = 2 };
// What kind of device a drive or disk is, as the kernel tells it.
enum class TDeviceKind : uint8_t { Fixed, Removable, Optical, Ram, Loop };

struct TSrcInfo {
    TSrcType SrcType = stDrive;
    QString DisplayName;   // shown to the user; the program composes it from the facts below
    QString InternalName;  // the source path handed to the engine
    uint64_t Size = 0;     // bytes; 0 when unknown
    bool CanOpen = false;  // this user may read it (without rights the scan would fail at once)
    TDeviceKind Kind = TDeviceKind::Fixed;  // of the device, or of the disk a partition is on
    QString DeviceNode;    // "/dev/sdb1"; empty for an image file
    QString MountPoint;    // where a partition is mounted, empty when it is not
    int DiskNumber = -1;   // a whole disk's number as the engine counts them
    QString Model;         // a whole disk's vendor and model as the kernel reports them, when it does
    QString Bus;           // how a whole disk is attached: "USB", "SD/MMC", "NVMe", "SATA"; empty when unknown
    bool SystemDisk = false;  // a whole disk holding the running system's root file system
    QString FileSystem;    // a partition's file system as the user knows it ("FAT32", "exFAT", "ext4"), when known
    QString Label;         // a partition's volume label, when it has one
    QString BackingFile;   // the image file a loop device shows, when it is one
};
