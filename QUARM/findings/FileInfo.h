// The found-file registry of a source: found files keyed by the byte position of their first data byte, the
// per-type candidate lists, and the directory entries met on the source.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/FileAttributes.h"
#include "storage/VirtualFile.h"

namespace kvt {

class CFileType;
class CVolumeKind;

// What the scan learnt that makes a found file less than whole. A file with any of it is still listed and
// written (every byte that exists is the user's), but it is never counted as recovered, and the host is told
// why in the file's verdict.
struct TFileDamage {
    uint64_t cutBytes = 0;         // bytes of the file that lie beyond the end of the source
    uint64_t unreadableBytes = 0;  // bytes of the file in areas of the source that could not be read
    uint64_t firstUnreadable = 0;  // source position of the first of those bytes
    bool allZeros = false;         // every byte of its data is zero, which its type cannot be
    uint64_t statedBytes = 0;      // the size its entry states, when its cluster chain holds less
    bool broken = false;           // its structure broke off and no continuation verified: it is whole only
    uint64_t verifiedBytes = 0;    // as far as this many of its bytes

    bool Any() const { return cutBytes != 0 || unreadableBytes != 0 || allZeros || statedBytes != 0 || broken; }
};

// Walks the `length` bytes of a file that starts at `position` stretch by stretch along its run map: `visit`
// gets each stretch's logical offset in the file, its byte position on the source and its length, and
// returns false to stop.
void ForEachStretch(const CRunMap& runMap, uint64_t position, uint64_t length, uint32_t sectorSize,
                    const std::function<bool(uint64_t logical, uint64_t physical, uint64_t bytes)>& visit);

// How many of `length` bytes from `position` exist on a source of `sourceLength` bytes when read along the
// run map: the data ends where a stretch runs into the source's end. `sourceEndMet` (when given) tells
// whether it was the source's end that cut the data short (rather than a run map that loops).
uint64_t ReachableLength(const CRunMap& runMap, uint64_t position, uint64_t length, uint32_t sectorSize,
                         uint64_t sourceLength, bool* sourceEndMet = nullptr);

// The verdict on a file with damage, one line for the user ("cut: ...", "damaged: ...", "empty: ..."); empty
// text when the file has none.
std::u16string DescribeDamage(const TFileDamage& damage, uint64_t fileLength);

// One found file or folder.
class CFileInfo {
public:
    CFileInfo(CFileType* type, uint64_t position, const TAnalysisResult& result = TAnalysisResult())
        : m_pType(type), m_nPosition(position), m_result(result)
    {
    }
    virtual ~CFileInfo() = default;

    CFileType* m_pType;
    uint64_t m_nPosition;
    TAnalysisResult m_result;
    CFileAttributes m_attributes;
    CRunMap m_runMap;
    bool m_bFoundThroughFileSystem = false;
    // Reported as a deleted file (what a picture embedded in it is reported as too).
    bool m_bDeleted = false;
    TFileDamage m_damage;
    // The size its directory entry states, for a file reported through its file system's cluster chain
    // (0 otherwise).
    uint64_t m_nStatedSize = 0;
    // How its extent was established: by its type's check to its end; by its content, whose structure broke
    // off where no continuation could be verified; or as its file system states.
    enum class ECheck : uint8_t { kNone, kVerified, kBroken, kUnchecked };
    ECheck m_check = ECheck::kNone;
    // Joins of its pieces chosen by the likeness of its pixel rows (a type that checks no more than its
    // headers), not by its check.
    uint64_t m_nLikenessJoins = 0;
};

using CFileInfoArray = std::vector<std::unique_ptr<CFileInfo>>;

// The registry: position -> found file, shared between the scan thread and a recovering thread. Every
// operation takes the lock for its own duration only; found files are never removed while the source lives,
// so a pointer handed out stays valid.
class CFileInfoMap {
public:
    CFileInfoMap() = default;
    CFileInfoMap(const CFileInfoMap&) = delete;
    CFileInfoMap& operator=(const CFileInfoMap&) = delete;

    CFileInfo* Lookup(uint64_t position) const;
    // Inserts or replaces; the map owns the found file.
    CFileInfo* SetAt(uint64_t position, std::unique_ptr<CFileInfo> info);
    void RemoveAll();
    size_t GetCount() const;
    // The position of the first found file at or after `position`; UINT64_MAX when there is none.
    uint64_t NextPosition(uint64_t position) const;

    // A walk in position order, one locked step at a time: GetNext returns false at the end. Items inserted
    // during the walk are met when they lie beyond the walk's current position.
    class Walk {
    public:
        explicit Walk(const CFileInfoMap& map) : m_map(map) {}
        bool GetNext(uint64_t& position, CFileInfo*& info);

    private:
        const CFileInfoMap& m_map;
        bool m_started = false;
        uint64_t m_last = 0;
    };

private:
    mutable std::mutex m_lock;
    std::map<uint64_t, std::unique_ptr<CFileInfo>> m_items;
};

// Candidates of file-system structure types (boot sectors), keyed by the type's index.
using CStructureMap = std::map<int, CFileInfoArray>;

// One directory entry met on the source.
class CFileDirEntryInfo {
public:
    virtual ~CFileDirEntryInfo() = default;

    std::u16string m_strShortPath;
    std::u16string m_strLongPath;
    uint32_t m_nStartCluster = 0;
    uint64_t m_nSize = 0;
    uint64_t m_nCreationTime = 0;
    uint64_t m_nAccessTime = 0;
    uint64_t m_nWriteTime = 0;
    uint64_t m_nLocation = 0;  // byte position of the entry's 32-byte slot on the source
    bool m_bUsed = false;
    bool m_bDeleted = false;
    bool m_bFolder = false;
    // A folder above it is deleted (known once the folder-tree rebuild has placed it): its files are listed
    // under their names only when deleted folders are.
    bool m_bInDeletedFolder = false;
    // The volume kind whose directory-sector parser made it (null for entries of a volume walk and for
    // placeholders).
    const CVolumeKind* m_pKind = nullptr;

    // The text from the last "." of the long path (of the short path when the long one is empty).
    std::u16string GetExtension() const;
    // The text from the last "." of a path's last component; empty when that has none.
    static std::u16string ExtensionOf(std::u16string_view path);
    bool IsDotEntry() const;  // "." or ".."
};

using CFileDirEntryInfoArray = std::vector<std::unique_ptr<CFileDirEntryInfo>>;

// Entries grouped by start cluster. Groups keep their insertion order; the map iterates in cluster order.
class CFileDirEntryInfoMap {
public:
    void Add(uint32_t startCluster, std::unique_ptr<CFileDirEntryInfo> entry);
    CFileDirEntryInfoArray* Lookup(uint32_t startCluster);
    void RemoveAll() { m_groups.clear(); }
    size_t GetGroupCount() const { return m_groups.size(); }
    bool IsEmpty() const { return m_groups.empty(); }

    using Groups = std::map<uint32_t, CFileDirEntryInfoArray>;
    Groups& GetGroups() { return m_groups; }
    const Groups& GetGroups() const { return m_groups; }

private:
    Groups m_groups;
};

// In a group: the first file entry not yet used whose extension equals `extension` without regard to case;
// failing that the first file entry not yet used; else null. Folders and their "." and ".." entries name no
// file's data.
// With `kind`, only entries that kind's directory-sector parser made count.
CFileDirEntryInfo* FindUnusedEntry(CFileDirEntryInfoArray& group, std::u16string_view extension,
                                   const CVolumeKind* kind = nullptr);

// The generated names "File%I64u" and "Dir%I64u": counters start at 1 when the library loads and never reset.
std::u16string NextGeneratedFileName();
std::u16string NextGeneratedDirName();

}  // namespace kvt
