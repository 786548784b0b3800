// The folders that the sectors of FAT directory entries found by content make up. A folder's first cluster
// opens with its "." and ".." entries; its later clusters hold nothing that names their folder, and once the
// folder is deleted (or the volume formatted) no table links them any more. An allocator gives a folder its
// next cluster when the one before is full, after the files written until then, so the next cluster of a
// folder is the nearest full one before it whose entries it continues: the names of a long name go on, and
// files are written one after the other (their first clusters rise). These chains let the folder-tree
// rebuild and the rebuild of deleted folders read a folder whole.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace kvt {

class CFile;

class CFATFolderChains {
public:
    static constexpr size_t kNone = static_cast<size_t>(-1);

    // A run of consecutive directory sectors that one folder holds.
    struct TFragment {
        uint64_t start = 0, end = 0;  // bytes on the source, [start, end)
        bool head = false;            // opens with a folder's "." entry
        uint32_t folderCluster = 0;   // the cluster that "." names, when head
        uint32_t parentCluster = 0;   // the cluster that ".." names, when head (0: the root)
        bool ended = false;           // the folder ends in it (an end marker, or zeros after it in its cluster)
        bool live = false;            // a live volume's table gives its cluster to a chain
        uint32_t firstStart = 0;      // first cluster of its first file or folder entry (0: none)
        uint32_t lastStart = 0;       // the same of its last one
        int openChecksum = -1;        // checksum of a long name it leaves unfinished at its end
        int leadChecksum = -1;        // checksum of the name its first slots belong to (-1: unknown)
        bool leadDeleted = false;     // its first slot is a deleted short entry, whose first byte is lost
        std::array<uint8_t, 11> leadName{};  // the name bytes of that short entry
        size_t first = 0;             // the first fragment of its folder
        size_t next = kNone;          // the fragment that continues the folder
        size_t previous = kNone;      // the fragment it continues
    };

    // Where the clusters of the volume holding a position begin: the data area's start and the cluster size
    // in bytes; false when no volume is known there.
    using GridFunction = std::function<bool(uint64_t position, uint64_t& dataStart, uint64_t& clusterBytes)>;
    // True when a live volume's allocation table gives the cluster at a position to a file or folder.
    using LiveFunction = std::function<bool(uint64_t position)>;
    // For a live fragment: the position where the table says its folder goes on after the cluster at
    // `position`, or false.
    using NextFunction = std::function<bool(uint64_t position, uint64_t& next)>;

    // Builds the fragments from the sorted positions of directory sectors (each `sectorSize` bytes) and
    // joins them into folders. `codePage` judges short names as the sector recogniser does.
    void Build(CFile& reader, uint32_t sectorSize, const std::vector<uint64_t>& positions, uint32_t codePage,
               const GridFunction& grid, const LiveFunction& live, const NextFunction& next);

    const std::vector<TFragment>& Fragments() const { return m_fragments; }

    // The clusters of a volume whose boot sector is lost, worked out from its folders' first sectors: each
    // "." names the cluster its sector lies in, and two such pairs fix the cluster size and the data area's
    // start (cluster 2). Areas from `start` up to `end`, sorted.
    struct TGrid {
        uint64_t start = 0, clusterBytes = 0, end = 0;
    };
    const std::vector<TGrid>& InferredGrids() const { return m_grids; }
    // The inferred grid that holds `position`, or null.
    const TGrid* InferredGridAt(uint64_t position) const;
    // The fragment that holds the byte at `position`, or kNone.
    size_t FragmentAt(uint64_t position) const;
    // The fragments of the folder whose first fragment is `first`, in order (at most the largest folder).
    std::vector<size_t> FolderOf(size_t first) const;

private:
    void Join(const NextFunction& next);
    bool Continues(const TFragment& tail, const TFragment& next) const;
    void InferGrids(uint64_t sourceLength);

    std::vector<TFragment> m_fragments;
    std::vector<TGrid> m_grids;
};

}  // namespace kvt
