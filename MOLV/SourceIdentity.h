// What a scanned source is on this machine, kept from the scan's start so that nothing is ever written
// onto it: recovering to the card being read would overwrite the very pictures being recovered.
#pragma once

#include <QString>

#include <sys/types.h>

#include "MOLV/SourceTypes.h"

struct TSourceIdentity {
    bool Known = false;
    // A disk or partition: its device number; for a partition also its whole disk's, for a whole disk 0.
    bool IsDevice = false;
    dev_t Device = 0;
    dev_t WholeDisk = 0;
    // An image file: the file system it lies on and its inode.
    dev_t FileSystem = 0;
    ino_t Inode = 0;
    QString Path;  // the device node or the image file
};

// Finds the device or file `src` names: "\\.\PHYSICALDRIVE<n>" is the n-th whole disk of `sysRoot`/block
// (the engine's numbering), "\\.\<name>" is `devRoot`/<name>, anything else an image file.
TSourceIdentity IdentifySource(const TSrcInfo& src, const QString& sysRoot = QStringLiteral("/sys"),
                               const QString& devRoot = QStringLiteral("/dev"));

// True when writing into `path` (a folder, or where it would be created) would write onto the source: a
// folder on the scanned partition or disk, on any partition of the scanned disk, or the image file itself.
bool IsPathOnSource(const TSourceIdentity& source, const QString& path, const QString& sysRoot = QStringLiteral("/sys"));
