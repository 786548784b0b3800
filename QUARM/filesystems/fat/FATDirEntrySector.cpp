/*
 * Turns each 32-byte slot of a directory sector found by content into a record of a file or
 * folder: its short name, first cluster, size, times, location and deleted and folder flags.
 * Long-name slots and the end marker are reported as such and give no record. The long name is
 * then sought backwards on the source from the slots before the entry. For a deleted entry, the
 * first byte is recovered from the long-name slot just before it, or else from the names of the
 * sector's other entries, which are gathered once per object.
 */
#include "filesystems/fat/FATDirEntrySector.h"

#include "filesystems/fat/FATDirEntry.h"
#include "filesystems/fat/FATLayout.h"
#include "findings/FileInfo.h"
#include "storage/File.h"

namespace kvt {

using namespace fat;

namespace {

// A long name has at most 255 characters, 20 slots of 13; the backward search looks no further.
constexpr int kMaxLongNameSlots = 20;

// False when the seek lands elsewhere or fewer than 32 bytes come back, so a source that ends
// early stops a walk instead of giving a partial slot.
bool ReadSlot(CFile& reader, uint64_t position, uint8_t* slot)
{
    if (reader.Seek(static_cast<int64_t>(position), CFile::begin) != position) return false;
    return reader.Read(slot, kDirEntrySize) == kDirEntrySize;
}

}  // namespace

std::u16string FindLongNameBackwards(CFile& reader, uint64_t entryOffset)
{
    if (entryOffset < kDirEntrySize) return {};
    uint8_t slot[kDirEntrySize];
    uint64_t start = entryOffset;  // the earliest long-name slot reached; entryOffset = none
    uint64_t position = entryOffset - kDirEntrySize;
    for (int walked = 0; walked < kMaxLongNameSlots; ++walked) {
        if (!ReadSlot(reader, position, slot) || IsEndMarker(slot) || !IsLongNameEntry(slot)) break;
        start = position;
        // A live slot with kLastLongEntry set is the physically first slot of its name. A deleted
        // slot has lost that bit under 0xE5, so the walk goes on, up to 20 slots.
        if (!IsDeletedEntry(slot) && (slot[0] & kLastLongEntry) != 0) break;
        // Stops before the position would wrap below offset 0.
        if (position < kDirEntrySize) break;
        position -= kDirEntrySize;
    }
    if (start == entryOffset) return {};
    std::u16string name;
    // Read from the earliest slot on, each piece goes in front. With parts 2 at 64 and 1 at 96
    // before an entry at 128, the name is part 1 then part 2.
    for (uint64_t p = start; p < entryOffset; p += kDirEntrySize) {
        if (!ReadSlot(reader, p, slot)) break;
        name = GetLongNamePiece(slot) + name;
    }
    return LongNameAsComponent(std::move(name));
}

uint8_t CFATDirEntrySector::RecoverFirstByte(uint64_t entryOffset, const uint8_t* entry)
{
    uint8_t before[kDirEntrySize];
    const bool hasBefore = entryOffset >= kDirEntrySize && ReadSlot(m_reader, entryOffset - kDirEntrySize, before);
    if (hasBefore && IsLongNameEntry(before) && IsDeletedEntry(before)) {
        // The checksum byte of the deleted long-name slot decides the first byte when exactly one
        // byte fits.
        const uint8_t first = FirstByteFromChecksum(entry, before[DIR_CrtTimeTenth]);
        if (first != 0) return first;
    }
    // The siblings are gathered once, from the buffered slots up to the first end marker, and
    // reused for every later deleted entry.
    if (!m_bSiblingsRead) {
        m_bSiblingsRead = true;
        const size_t count = m_buffer.size() / kDirEntrySize;
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* slot = m_buffer.data() + i * kDirEntrySize;
            if (IsEndMarker(slot)) break;
            CollectSiblingName(i > 0 ? slot - kDirEntrySize : nullptr, slot, m_siblings);
        }
    }
    return RecoverDeletedFirstByte(entry, nullptr, m_siblings);
}

int CFATDirEntrySector::ParseEntry(uint64_t entryOffset, const uint8_t* entry, uint32_t entrySize,
                                   uint32_t& firstCluster, std::unique_ptr<CFileDirEntryInfo>& record)
{
    // A slot shorter than 32 bytes ends parsing, as the end marker does.
    if (entrySize < kDirEntrySize) return kParseEnd;
    if (IsEndMarker(entry)) return kParseEnd;
    const TFATEntry e = DecodeFATEntry(entry);
    if (e.longName) return kParseLongName;
    // When no first byte is recovered, RecoverFirstByte returns 0, so the deleted name shows "~".
    const std::u16string shortName = GetShortName(entry, e.deleted ? RecoverFirstByte(entryOffset, entry) : 0);
    firstCluster = e.firstCluster;
    record = std::make_unique<CFileDirEntryInfo>();
    record->m_strShortPath = shortName;
    record->m_strLongPath = shortName;
    record->m_nStartCluster = e.firstCluster;
    record->m_nSize = e.size;
    record->m_nWriteTime = e.write;
    record->m_nAccessTime = e.access;
    record->m_nCreationTime = e.creation;
    record->m_nLocation = entryOffset;
    record->m_bDeleted = e.deleted;
    record->m_bFolder = e.folder;
    if (shortName != u"." && shortName != u"..") {
        const std::u16string longName = FindLongNameBackwards(m_reader, entryOffset);
        // An empty result leaves the short name as the long path.
        if (!longName.empty()) record->m_strLongPath = longName;
    }
    return kParseEntry;
}

}  // namespace kvt
