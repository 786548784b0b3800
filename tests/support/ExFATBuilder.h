// Builder of exFAT images for tests: a volume with its main and backup boot regions (checksum sector
// included), allocation table, allocation bitmap, an up-case table and a root folder; folders and files with
// chosen names, clusters stored contiguously (NoFatChain) or as chains, deletions as a system leaves them
// (entry types with the in-use bit cleared, bitmap bits and chains freed, data kept), and raw patches.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvt::test {

class ExFATBuilder {
public:
    struct Geometry {
        uint64_t totalSectors = 65536;  // 32 MiB at 512 bytes
        uint8_t sectorsPerClusterShift = 3;  // 4 KiB clusters
        uint64_t volumeOffset = 0;  // byte offset of the volume on the image
    };
    using Node = size_t;  // 0 is the root
    static constexpr Node kRoot = 0;

    ExFATBuilder();
    explicit ExFATBuilder(const Geometry& geometry);

    // A folder of one cluster, stored contiguously.
    Node AddFolder(Node parent, const std::u16string& name);
    // A file; `clusters` empty: contiguous from the next free cluster with NoFatChain set; otherwise these
    // clusters in this order, linked through the allocation table.
    Node AddFile(Node parent, const std::u16string& name, const std::vector<uint8_t>& data,
                 const std::vector<uint32_t>& clusters = {});
    // Deletes a node and everything below it the way a system does.
    void Delete(Node node);

    void Build();
    // Sets an allocation-table entry after Build (loops, stale chains).
    void SetFat(uint32_t cluster, uint32_t value);
    std::vector<uint8_t>& Image() { return m_image; }
    void Write(const std::string& path) const;

    uint64_t ClusterOffset(uint32_t cluster) const;
    uint32_t FirstCluster(Node node) const { return m_items[node].clusters.empty() ? 0 : m_items[node].clusters[0]; }
    uint64_t EntryOffset(Node node) const { return m_items[node].entryOffset; }  // the node's file entry
    uint32_t ClusterBytes() const { return 512u << m_geometry.sectorsPerClusterShift; }
    uint32_t RootCluster() const { return m_rootCluster; }

private:
    struct Item {
        Node parent = 0;
        bool folder = false;
        bool deleted = false;
        bool contiguous = true;
        std::u16string name;
        std::vector<uint8_t> data;
        std::vector<uint32_t> clusters;
        std::vector<Node> children;
        uint64_t entryOffset = 0;
    };
    std::vector<uint32_t> Allocate(uint32_t count);
    void WriteBootRegion(uint64_t at);
    void WriteFolder(Node node);

    Geometry m_geometry;
    uint32_t m_fatOffset = 32, m_fatLength = 0, m_heapOffset = 0, m_clusterCount = 0;
    uint32_t m_bitmapCluster = 2, m_upcaseCluster = 0, m_rootCluster = 0;
    uint32_t m_nextFree = 2;
    std::vector<bool> m_used;
    std::vector<Item> m_items;
    std::vector<uint8_t> m_image;
};

}  // namespace kvt::test
