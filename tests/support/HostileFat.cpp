#include "support/HostileFat.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "support/JpegFixtures.h"
#include "support/TempDir.h"

namespace kvt::test {

namespace {

constexpr uint32_t kSlot = 32;
constexpr uint32_t kSlotsPerCluster = 512 / kSlot;  // the builder's clusters are one sector here

std::vector<uint8_t> Photo(uint32_t seed)
{
    JpegOptions options;
    options.width = 96;
    options.height = 64;
    options.seed = seed;
    return MakeJpeg(options);
}

Fat32Times Stamp()
{
    Fat32Times t;
    t.creation = t.access = t.write = DosStamp{2024, 5, 17, 9, 41, 12};
    return t;
}

void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The first slot after a folder's entries (its first end marker); the folder's clusters are contiguous.
uint64_t FirstFreeSlot(const Fat32Builder& builder, uint32_t firstCluster)
{
    uint64_t at = builder.ClusterOffset(firstCluster);
    while (builder.Image()[at] != 0) at += kSlot;
    return at;
}

HostileCard::Picture Placed(const Fat32Builder& builder, Fat32Builder::Node node, std::u16string name,
                            std::vector<uint8_t> data)
{
    return {std::move(name), builder.DataOffset(node), std::move(data)};
}

}  // namespace

HostileCard MakeSelfNamingFolderCard(uint32_t entries)
{
    Fat32Builder::Geometry g;
    g.folderClusters = (entries + 64) / kSlotsPerCluster + 1;
    g.totalSectors = 70000 + 2 * g.folderClusters;
    Fat32Builder builder(g);
    const auto host = builder.AddFolder(Fat32Builder::kRoot, u"Host", Stamp(), 0, "HOST");
    const std::u16string names[] = {u"Picture one.jpg", u"Picture two.jpg", u"Picture three.jpg"};
    std::vector<Fat32Builder::Node> nodes;
    std::vector<std::vector<uint8_t>> data;
    for (uint32_t i = 0; i < 3; ++i) {
        data.push_back(Photo(1 + i));
        nodes.push_back(builder.AddFile(host, names[i], data.back(), Stamp()));
    }
    builder.Build();
    const uint32_t cluster = builder.FirstCluster(host);
    // Copies of the folder's own "." entry under other names: folders whose first cluster is the folder.
    const uint8_t* dot = builder.Image().data() + builder.ClusterOffset(cluster);
    uint64_t at = FirstFreeSlot(builder, cluster);
    for (uint32_t i = 0; i < entries; ++i, at += kSlot) {
        uint8_t* e = builder.Image().data() + at;
        std::memcpy(e, dot, kSlot);
        char name[16];
        std::snprintf(name, sizeof name, "S%07u   ", i % 10000000);
        std::memcpy(e, name, 11);
    }
    builder.QuickFormat();
    HostileCard card;
    for (uint32_t i = 0; i < 3; ++i) card.pictures.push_back(Placed(builder, nodes[i], names[i], data[i]));
    card.image = std::move(builder.Image());
    return card;
}

HostileCard MakeLongNameRunCard(uint32_t slots)
{
    Fat32Builder::Geometry g;
    g.folderClusters = (slots + 64) / kSlotsPerCluster + 1;
    g.totalSectors = 70000 + 2 * g.folderClusters;
    Fat32Builder builder(g);
    const auto host = builder.AddFolder(Fat32Builder::kRoot, u"Host", Stamp(), 0, "HOST");
    const std::u16string names[] = {u"First picture.jpg", u"Second picture, its long name after the run.jpg",
                                    u"Third picture.jpg"};
    std::vector<Fat32Builder::Node> nodes;
    std::vector<std::vector<uint8_t>> data;
    for (uint32_t i = 0; i < 3; ++i) {
        data.push_back(Photo(10 + i));
        nodes.push_back(builder.AddFile(host, names[i], data.back(), Stamp()));
    }
    builder.Build();
    // The second picture's slots and everything after them move on by `slots`; the gap becomes deleted
    // long-name slots (their sequence numbers lost with the deletion, so nothing ends the run).
    const uint64_t shortEntry = builder.EntryOffset(nodes[1]);
    const uint64_t from = shortEntry - kSlot * ((names[1].size() + 12) / 13);
    const uint64_t end = FirstFreeSlot(builder, builder.FirstCluster(host));
    uint8_t* image = builder.Image().data();
    std::memmove(image + from + uint64_t{slots} * kSlot, image + from, end - from);
    for (uint32_t i = 0; i < slots; ++i) {
        uint8_t* e = image + from + uint64_t{i} * kSlot;
        std::memset(e, 0, kSlot);
        e[0] = 0xE5;
        e[11] = 0x0F;
        e[13] = 0x5A;
        for (const int o : {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30}) e[o] = 'x';
    }
    HostileCard card;
    for (uint32_t i = 0; i < 3; ++i) card.pictures.push_back(Placed(builder, nodes[i], u"\\Host\\" + names[i], data[i]));
    card.image = std::move(builder.Image());
    return card;
}

HostileCard MakeLoopingChainsCard(uint32_t files, uint32_t claimedClusters)
{
    Fat32Builder::Geometry g;
    g.folderClusters = (files + 64) / kSlotsPerCluster + 1;
    g.totalSectors = 70000 + 2 * files + 2 * g.folderClusters;
    Fat32Builder builder(g);
    std::vector<Fat32Builder::Node> loops;
    for (uint32_t i = 0; i < files; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "L%07u.BIN", i % 10000000);
        loops.push_back(builder.AddFile(Fat32Builder::kRoot, std::u16string(name, name + 12),
                                        RandomBytes(2 * 512, i + 1), Stamp(), {}, name));
    }
    const std::u16string names[] = {u"Loops are no end.jpg", u"IMG_0001.JPG", u"After the loops.jpg"};
    std::vector<Fat32Builder::Node> nodes;
    std::vector<std::vector<uint8_t>> data;
    for (uint32_t i = 0; i < 3; ++i) {
        data.push_back(Photo(20 + i));
        nodes.push_back(builder.AddFile(Fat32Builder::kRoot, names[i], data.back(), Stamp()));
    }
    builder.Build();
    for (const auto node : loops) {
        // The second cluster leads back to the first, in every table; the entry claims more clusters.
        const uint32_t first = builder.FirstCluster(node);
        for (uint32_t copy = 0; copy < g.numFATs; ++copy) {
            const uint64_t table = g.volumeOffset + (uint64_t{g.reservedSectors} + copy * builder.FatSectors()) * 512;
            Put32(builder.Image().data() + table + 4ull * (first + 1), first);
        }
        uint8_t size[4];
        Put32(size, claimedClusters * 512);
        builder.PatchEntry(node, 28, {size[0], size[1], size[2], size[3]});
    }
    HostileCard card;
    for (uint32_t i = 0; i < 3; ++i) card.pictures.push_back(Placed(builder, nodes[i], u"\\" + names[i], data[i]));
    card.image = std::move(builder.Image());
    return card;
}

}  // namespace kvt::test
