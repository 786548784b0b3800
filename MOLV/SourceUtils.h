// Utilities of the program around sources, sizes, times, paths and its private temporary folder.
#pragma once

#include <QLocale>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

#include "MOLV/SourceTypes.h"

class TFileItem;

// "%.2f %s" of the size in bytes, KB, MB, … (1024 each) with the locale's decimal separator; the unit
// below 1 KB is `bytesWord` (the program passes its localised "Bytes").
QString FormatByteSize(uint64_t bytes, const QString& bytesWord, const QLocale* locale = nullptr);

// A duration formatted by a date-time format (quoted text copied, h n s z giving hours, minutes, seconds
// and milliseconds without leading zeros), the result then used as a format whose "%d" takes the days.
QString FormatConsumedTime(const QString& format, int64_t milliseconds);

// The folder and the name with exactly one separator between them (either of '/' and '\' counts).
QString JoinPath(const QString& folder, const QString& name);

// One name from a medium made safe as a single file name: no separator, NUL or control character (each
// becomes '_'), never empty, "." or "..", at most 200 characters.
QString SanitizeFileName(const QString& name);

// Creates the private temporary folder below `tempRoot` (the user's temporary folder when empty):
// <root>/KVT<n> for the first n whose creation succeeds, mode 0700, created atomically so that nobody
// else's folder or link is taken over. Empty when none can be created.
QString CreateAppTempDir(const QString& tempRoot = {});

// Deletes a folder with everything in it without following symbolic links: a link inside is removed as a
// link, never what it points to. False when something could not be removed.
bool RemoveDirTree(const QString& path);

// Every disk and partition the kernel lists below `sysRoot` ("/sys": class/block and block), mounted or not.
// Partitions are drives ("\\.\sdb1"); whole disks are numbered as the engine numbers "\\.\PHYSICALDRIVE<n>".
// Loop devices that show an image file come after the disks as "\\.\loop<n>", their partitions among the
// drives. Devices this user may not read are listed with CanOpen false. `devRoot` holds the device nodes,
// `mountsFile` the mount table and `udevDataDir` the device manager's records (a partition's file system
// and label; read from the partition's first sectors when there is no record and the user may read it).
// Only the facts are filled in; DisplayName is left to the program.
int GetSrcInfoList(std::vector<std::unique_ptr<TSrcInfo>>& list, const QString& sysRoot = QStringLiteral("/sys"),
                   const QString& devRoot = QStringLiteral("/dev"),
                   const QString& mountsFile = QStringLiteral("/proc/self/mounts"),
                   const QString& udevDataDir = QStringLiteral("/run/udev/data"));
void ClearSrcInfoList(std::vector<std::unique_ptr<TSrcInfo>>& list);
