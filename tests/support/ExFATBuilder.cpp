#include "support/ExFATBuilder.h"

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace kvt::test {

namespace {

void Put16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void Put64(uint8_t* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

char16_t UpCase(char16_t c)
{
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
}

// An uncompressed up-case table of 2,918 characters (5,836 bytes, the length every exFAT driver writes):
// a-z map to A-Z, the rest to themselves; characters beyond it map to themselves.
std::vector<uint8_t> UpCaseTable()
{
    std::vector<uint8_t> table(5836);
    for (size_t c = 0; c < table.size() / 2; ++c) Put16(table.data() + 2 * c, UpCase(static_cast<char16_t>(c)));
    return table;
}

constexpr uint32_t kEnd = 0xFFFFFFFF;
constexpr uint16_t kDate = (40 << 9) | (6 << 5) | 15;  // 2020-06-15
constexpr uint16_t kTime = (12 << 11) | (30 << 5) | 10;

}  // namespace

ExFATBuilder::ExFATBuilder() : ExFATBuilder(Geometry{}) {}

ExFATBuilder::ExFATBuilder(const Geometry& geometry) : m_geometry(geometry)
{
    const uint32_t spc = 1u << geometry.sectorsPerClusterShift;
    const uint64_t clustersGuess = geometry.totalSectors / spc;
    m_fatLength = static_cast<uint32_t>(((clustersGuess + 2) * 4 + 511) / 512);
    m_heapOffset = (m_fatOffset + m_fatLength + spc - 1) / spc * spc;
    m_clusterCount = static_cast<uint32_t>((geometry.totalSectors - m_heapOffset) / spc);
    m_used.assign(m_clusterCount + 2, false);
    m_items.push_back(Item{});
    m_items[0].folder = true;
}

uint64_t ExFATBuilder::ClusterOffset(uint32_t cluster) const
{
    return m_geometry.volumeOffset +
           (static_cast<uint64_t>(m_heapOffset) + static_cast<uint64_t>(cluster - 2) * (1u << m_geometry.sectorsPerClusterShift)) * 512;
}

std::vector<uint32_t> ExFATBuilder::Allocate(uint32_t count)
{
    std::vector<uint32_t> out;
    while (out.size() < count) {
        if (m_nextFree >= m_clusterCount + 2) throw std::runtime_error("exFAT image full");
        if (!m_used[m_nextFree]) {
            m_used[m_nextFree] = true;
            out.push_back(m_nextFree);
        }
        ++m_nextFree;
    }
    return out;
}

ExFATBuilder::Node ExFATBuilder::AddFolder(Node parent, const std::u16string& name)
{
    Item item;
    item.parent = parent;
    item.folder = true;
    item.name = name;
    item.clusters = Allocate(1);
    m_items.push_back(item);
    m_items[parent].children.push_back(m_items.size() - 1);
    return m_items.size() - 1;
}

ExFATBuilder::Node ExFATBuilder::AddFile(Node parent, const std::u16string& name, const std::vector<uint8_t>& data,
                                         const std::vector<uint32_t>& clusters)
{
    Item item;
    item.parent = parent;
    item.name = name;
    item.data = data;
    const uint32_t needed = static_cast<uint32_t>((data.size() + ClusterBytes() - 1) / ClusterBytes());
    if (clusters.empty()) {
        item.clusters = Allocate(needed);
    } else {
        item.contiguous = false;
        item.clusters = clusters;
        for (uint32_t c : clusters) m_used.at(c) = true;
    }
    m_items.push_back(item);
    m_items[parent].children.push_back(m_items.size() - 1);
    return m_items.size() - 1;
}

void ExFATBuilder::Delete(Node node)
{
    m_items[node].deleted = true;
    for (Node child : m_items[node].children) Delete(child);
}

void ExFATBuilder::SetFat(uint32_t cluster, uint32_t value)
{
    Put32(m_image.data() + m_geometry.volumeOffset + m_fatOffset * 512ULL + cluster * 4ULL, value);
}

void ExFATBuilder::WriteBootRegion(uint64_t at)
{
    uint8_t* region = m_image.data() + at;
    uint8_t* s = region;
    s[0] = 0xEB, s[1] = 0x76, s[2] = 0x90;
    std::memcpy(s + 3, "EXFAT   ", 8);
    Put64(s + 64, m_geometry.volumeOffset / 512);
    Put64(s + 72, m_geometry.totalSectors);
    Put32(s + 80, m_fatOffset);
    Put32(s + 84, m_fatLength);
    Put32(s + 88, m_heapOffset);
    Put32(s + 92, m_clusterCount);
    Put32(s + 96, m_rootCluster);
    Put32(s + 100, 0x5EC7A1);
    Put16(s + 104, 0x0100);
    s[108] = 9;
    s[109] = m_geometry.sectorsPerClusterShift;
    s[110] = 1;
    s[111] = 0x80;
    for (int i = 0; i < 11; ++i) Put16(region + i * 512 + 510, 0xAA55);
    uint32_t sum = 0;
    for (size_t i = 0; i < 11 * 512; ++i) {
        if (i == 106 || i == 107 || i == 112) continue;
        sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + region[i];
    }
    for (int i = 0; i < 128; ++i) Put32(region + 11 * 512 + i * 4, sum);
}

void ExFATBuilder::WriteFolder(Node node)
{
    const Item& folder = m_items[node];
    std::vector<uint8_t> slots;
    auto add = [&](const uint8_t* e) { slots.insert(slots.end(), e, e + 32); };
    if (node == kRoot) {
        uint8_t label[32] = {0x83};
        add(label);
        uint8_t bitmap[32] = {0x81};
        Put32(bitmap + 20, m_bitmapCluster);
        Put64(bitmap + 24, (m_clusterCount + 7) / 8);
        add(bitmap);
        const std::vector<uint8_t> table = UpCaseTable();
        uint32_t sum = 0;
        for (uint8_t b : table) sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + b;
        uint8_t upcase[32] = {0x82};
        Put32(upcase + 4, sum);
        Put32(upcase + 20, m_upcaseCluster);
        Put64(upcase + 24, table.size());
        add(upcase);
    }
    for (Node child : folder.children) {
        Item& item = m_items[child];
        const size_t nameEntries = (item.name.size() + 14) / 15;
        std::vector<uint8_t> set((2 + nameEntries) * 32, 0);
        uint8_t* f = set.data();
        f[0] = 0x85;
        f[1] = static_cast<uint8_t>(1 + nameEntries);
        Put16(f + 4, item.folder ? 0x10 : 0x20);
        for (int t = 8; t <= 16; t += 4) {
            Put16(f + t, kTime);
            Put16(f + t + 2, kDate);
        }
        uint8_t* x = set.data() + 32;
        x[0] = 0xC0;
        x[1] = static_cast<uint8_t>(0x01 | (item.contiguous ? 0x02 : 0));
        x[3] = static_cast<uint8_t>(item.name.size());
        uint16_t hash = 0;
        for (char16_t c : item.name) {
            const uint16_t u = UpCase(c);
            for (uint8_t b : {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8)})
                hash = static_cast<uint16_t>(((hash & 1) ? 0x8000 : 0) + (hash >> 1) + b);
        }
        Put16(x + 4, hash);
        const uint64_t length = item.folder ? ClusterBytes() : item.data.size();
        Put64(x + 8, length);
        Put32(x + 20, item.clusters.empty() ? 0 : item.clusters[0]);
        Put64(x + 24, length);
        for (size_t i = 0; i < item.name.size(); ++i) {
            uint8_t* n = set.data() + 64 + (i / 15) * 32;
            n[0] = 0xC1;
            Put16(n + 2 + (i % 15) * 2, item.name[i]);
        }
        for (size_t k = 2; k < 2 + nameEntries; ++k) set[k * 32] = 0xC1;
        uint16_t check = 0;
        for (size_t i = 0; i < set.size(); ++i) {
            if (i == 2 || i == 3) continue;
            check = static_cast<uint16_t>(((check & 1) ? 0x8000 : 0) + (check >> 1) + set[i]);
        }
        Put16(f + 2, check);
        if (item.deleted)
            for (size_t k = 0; k < set.size(); k += 32) set[k] &= 0x7F;
        item.entryOffset = ClusterOffset(folder.clusters[0]) + slots.size();
        slots.insert(slots.end(), set.begin(), set.end());
    }
    if (slots.size() > ClusterBytes()) throw std::runtime_error("folder overflows its cluster");
    if (!slots.empty()) std::memcpy(m_image.data() + ClusterOffset(folder.clusters[0]), slots.data(), slots.size());
}

void ExFATBuilder::Build()
{
    const uint64_t bitmapBytes = (m_clusterCount + 7) / 8;
    // System clusters come first: bitmap, up-case table, root. They were not allocated by Add* (which
    // started at cluster 2), so the layout is fixed here and user clusters shifted past them when needed.
    const uint32_t cb = ClusterBytes();
    const uint32_t bitmapClusters = static_cast<uint32_t>((bitmapBytes + cb - 1) / cb);
    const uint32_t upcaseClusters = (5836 + cb - 1) / cb;
    m_bitmapCluster = m_clusterCount + 2 - bitmapClusters - upcaseClusters - 1;
    m_upcaseCluster = m_bitmapCluster + bitmapClusters;
    m_rootCluster = m_upcaseCluster + upcaseClusters;
    for (uint32_t c = m_bitmapCluster; c <= m_rootCluster; ++c)
        if (m_used[c]) throw std::runtime_error("system clusters taken");
    m_items[0].clusters = {m_rootCluster};

    m_image.assign(m_geometry.volumeOffset + m_geometry.totalSectors * 512, 0);
    WriteBootRegion(m_geometry.volumeOffset);
    WriteBootRegion(m_geometry.volumeOffset + 12 * 512);
    SetFat(0, 0xFFFFFFF8);
    SetFat(1, 0xFFFFFFFF);
    auto chain = [&](uint32_t first, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) SetFat(first + i, i + 1 < count ? first + i + 1 : kEnd);
    };
    chain(m_bitmapCluster, bitmapClusters);
    chain(m_upcaseCluster, upcaseClusters);
    SetFat(m_rootCluster, kEnd);
    const std::vector<uint8_t> table = UpCaseTable();
    std::memcpy(m_image.data() + ClusterOffset(m_upcaseCluster), table.data(), table.size());

    std::vector<bool> inUse(m_clusterCount + 2, false);
    for (uint32_t c = m_bitmapCluster; c <= m_rootCluster; ++c) inUse[c] = true;
    for (Node n = 1; n < m_items.size(); ++n) {
        const Item& item = m_items[n];
        for (size_t i = 0; i < item.clusters.size(); ++i) {
            const uint64_t at = ClusterOffset(item.clusters[i]);
            const size_t from = i * cb;
            if (!item.folder && from < item.data.size())
                std::memcpy(m_image.data() + at, item.data.data() + from, std::min<size_t>(cb, item.data.size() - from));
            if (item.deleted) continue;
            inUse[item.clusters[i]] = true;
            if (!item.contiguous) SetFat(item.clusters[i], i + 1 < item.clusters.size() ? item.clusters[i + 1] : kEnd);
        }
    }
    uint8_t* bitmap = m_image.data() + ClusterOffset(m_bitmapCluster);
    for (uint32_t c = 2; c < m_clusterCount + 2; ++c)
        if (inUse[c]) bitmap[(c - 2) / 8] |= static_cast<uint8_t>(1u << ((c - 2) % 8));
    for (Node n = 0; n < m_items.size(); ++n)
        if (m_items[n].folder) WriteFolder(n);
    if (m_geometry.volumeOffset >= 512) {
        // A master boot record with one exFAT partition (type 0x07) where the volume lies.
        uint8_t* mbr = m_image.data();
        uint8_t* p = mbr + 446;
        p[4] = 0x07;
        Put32(p + 8, static_cast<uint32_t>(m_geometry.volumeOffset / 512));
        Put32(p + 12, static_cast<uint32_t>(m_geometry.totalSectors));
        Put16(mbr + 510, 0xAA55);
    }
}

void ExFATBuilder::Write(const std::string& path) const
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(m_image.data()), static_cast<std::streamsize>(m_image.size()));
}

}  // namespace kvt::test
