// Judging the folder a recovery writes to before anything is written: it must be a full path, exist or be
// creatable, take new files, not lie on the medium being recovered from (writing there overwrites the very
// data being recovered), and hold what is checked.
#pragma once

#include <QString>

#include <cstdint>

enum class TOutputDirProblem { None, Empty, Relative, NotCreatable, NotWritable, OnSource, NoSpace };

struct TOutputDirVerdict {
    TOutputDirProblem Problem = TOutputDirProblem::None;
    QString Folder;        // the folder as judged (cleaned, absolute)
    QString Reason;        // the operating system's reason, when it gave one
    uint64_t FreeBytes = 0;
    uint64_t NeededBytes = 0;
};

// Creates the folder (with its parents) when it is missing. `sourcePath` is the engine's source path of the
// scan ("\\.\sdb1", "\\.\PHYSICALDRIVE0", an image file); empty when unknown. `sysRoot` is where the kernel
// lists its devices (tests hand in a tree of their own).
TOutputDirVerdict CheckOutputDir(const QString& folder, const QString& sourcePath, uint64_t neededBytes,
                                 const QString& sysRoot = QStringLiteral("/sys"));

// The device number of a source's block device, or 0 when the source is not a block device (an image file).
uint64_t SourceBlockDevice(const QString& sourcePath, const QString& sysRoot = QStringLiteral("/sys"));

// True when a file system on block device `folderDevice` writes onto block device `sourceDevice`: the same
// device, a partition of it or the disk it is a partition of, or a device stacked on one of those (LVM,
// dm-crypt, RAID list their lower devices under "slaves").
bool DevicesOverlap(uint64_t folderDevice, uint64_t sourceDevice, const QString& sysRoot = QStringLiteral("/sys"));

// True when `folderDevice` is a loop device whose backing file is the image file `imagePath`: a folder on a
// mounted image writes into that image.
bool DeviceIsBackedBy(uint64_t folderDevice, const QString& imagePath, const QString& sysRoot = QStringLiteral("/sys"));
