// On-disk layout of exFAT volumes: the main boot sector's fields and the 32-byte directory entries the engine
// reads. Field names are those of Microsoft's published exFAT layout; everything is little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/ByteOrder.h"

namespace kvt::exfat {

// The byte-order readers of all layouts.
using ::kvt::Le16;
using ::kvt::Le32;
using ::kvt::Le64;

constexpr size_t kBootSectorSize = 512;
constexpr size_t FileSystemName = 3;  // "EXFAT   "
constexpr size_t MustBeZero = 11;      // 53 bytes where FAT keeps its parameter block
constexpr size_t kMustBeZeroLength = 53;
constexpr size_t VolumeLength = 72;
constexpr size_t FatOffset = 80;
constexpr size_t FatLength = 84;
constexpr size_t ClusterHeapOffset = 88;
constexpr size_t ClusterCount = 92;
constexpr size_t FirstClusterOfRootDirectory = 96;
constexpr size_t VolumeFlags = 106;  // 2 bytes; changes while a volume is mounted
constexpr size_t BytesPerSectorShift = 108;
constexpr size_t SectorsPerClusterShift = 109;
constexpr size_t NumberOfFats = 110;
constexpr size_t PercentInUse = 112;  // changes with every write
constexpr size_t BootSignature = 510;
// The backup boot region follows the main one: its boot sector lies this many sectors into the volume.
constexpr uint64_t kBackupBootSector = 12;

constexpr size_t kEntrySize = 32;

// Entry types (byte 0).
constexpr uint8_t kTypeEnd = 0x00;
constexpr uint8_t kTypeFile = 0x85;
constexpr uint8_t kTypeDeletedFile = 0x05;
constexpr uint8_t kTypeStream = 0xC0;
constexpr uint8_t kTypeDeletedStream = 0x40;
constexpr uint8_t kTypeName = 0xC1;
constexpr uint8_t kTypeDeletedName = 0x41;
constexpr uint8_t kTypeBitmap = 0x81;
constexpr uint8_t kTypeUpcase = 0x82;
constexpr uint8_t kTypeLabel = 0x83;
constexpr uint8_t kTypeUnusedBit = 0x80;  // the type of an unused slot with its in-use bit cleared: 0x80 alone

// File entry fields.
constexpr size_t SecondaryCount = 1;
constexpr size_t FileAttributes = 4;
constexpr size_t CreateTime = 8;
constexpr size_t CreateDate = 10;
constexpr size_t ModifiedTime = 12;
constexpr size_t ModifiedDate = 14;
constexpr size_t AccessedTime = 16;
constexpr size_t AccessedDate = 18;
constexpr uint16_t kAttrFolder = 0x10;
constexpr uint16_t kAttrVolumeBit = 0x08;  // never set on an exFAT file entry

// Stream extension fields.
constexpr size_t GeneralSecondaryFlags = 1;
constexpr size_t NameLength = 3;
constexpr size_t FirstCluster = 20;
constexpr size_t DataLength = 24;
constexpr uint8_t kFlagAllocationPossible = 0x01;
constexpr uint8_t kFlagNoFatChain = 0x02;

// Allocation bitmap, up-case table and label fields.
constexpr size_t CharacterCount = 1;
constexpr uint64_t kUpcaseTableLength = 5836;

// File name entry: 15 UTF-16 characters from byte 2.
constexpr size_t FileName = 2;
constexpr size_t kNameCharsPerEntry = 15;

inline bool IsFileEntryType(uint8_t type)
{
    return type == kTypeFile || type == kTypeDeletedFile;
}

inline bool IsStreamEntryType(uint8_t type)
{
    return type == kTypeStream || type == kTypeDeletedStream;
}

// A cluster number that may name data: at least 2, below 0x0FFFFFF8 and not the bad-cluster mark.
inline bool IsValidClusterNumber(uint64_t cluster)
{
    return cluster >= 2 && cluster < 0x0FFFFFF8 && cluster != 0x0FFFFFF7;
}

}  // namespace kvt::exfat
