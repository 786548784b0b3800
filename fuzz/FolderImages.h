// Small volume images made around fuzzed folder contents, shared by the folder fuzz targets and by fuzz_seeds
// (which writes their starting inputs in the same layout):
//   - an exFAT volume whose root folder and first clusters hold the input bytes (fuzz_exfat_entries);
//   - FAT12 and exFAT images whose folders are written from a compact list of directory entries decoded from
//     the input (fuzz_folder_placement).
// Both are scanned whole, so that the bytes reach the volume walk, the directory-sector parsers and the
// folder-tree rebuild through the entry points a scan uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "interface/QUARMApp.h"
#include "support/ExFATBuilder.h"
#include "support/JpegFixtures.h"
#include "support/ScanRecorder.h"
#include "support/TempDir.h"

namespace kvt::fuzz {

using test::ExFATBuilder;

inline void Put16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void Put64(uint8_t* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// ---------------------------------------------------------------------------------------------------------
// exFAT volume with fuzzed folder clusters
//
// 256 sectors of 512 bytes, one sector per cluster: clusters 2..222, the allocation bitmap, the up-case
// table and the root folder at the end of the heap (where ExFATBuilder puts them). The input:
//   byte 0      flags: bit 0 fast scan; bit 1 the root folder's chain runs on through clusters 2, 3, ...
//               (one per chunk after the first); bit 2 the main boot region is wiped (the volume is found
//               through its backup); bit 3 deleted files and folders are not collected
//   bytes 1..8  allocation-bitmap bits of clusters 2..65
//   then        512-byte chunks: the first is the root folder's cluster, the next ones clusters 2, 3, ...

struct ExFATEntriesLayout {
    static constexpr uint64_t kSectors = 256;
    static constexpr uint8_t kClusterShift = 0;
    static constexpr size_t kHeader = 9;
    static constexpr size_t kMaxChunks = 64;

    static ExFATBuilder::Geometry Geometry()
    {
        ExFATBuilder::Geometry g;
        g.totalSectors = kSectors;
        g.sectorsPerClusterShift = kClusterShift;
        return g;
    }
};

// The allocation bitmap's first cluster, from the root folder the builder wrote: its first slots are the
// volume label, then the bitmap entry with its first cluster at offset 20.
inline uint32_t BitmapCluster(ExFATBuilder& built)
{
    const uint8_t* entry = built.Image().data() + built.ClusterOffset(built.RootCluster()) + 32;
    return entry[20] | entry[21] << 8 | entry[22] << 16 | static_cast<uint32_t>(entry[23]) << 24;
}

inline std::vector<uint8_t> MakeExFATEntriesImage(const uint8_t* data, size_t size)
{
    ExFATBuilder builder(ExFATEntriesLayout::Geometry());
    builder.Build();
    std::vector<uint8_t>& image = builder.Image();
    const uint8_t flags = size > 0 ? data[0] : 0;
    const size_t bodySize = size > ExFATEntriesLayout::kHeader ? size - ExFATEntriesLayout::kHeader : 0;
    const uint8_t* body = data + (size - bodySize);
    const size_t chunks = std::min((bodySize + 511) / 512, ExFATEntriesLayout::kMaxChunks);
    const uint32_t bytes = builder.ClusterBytes();
    const uint64_t rootOffset = builder.ClusterOffset(builder.RootCluster());
    uint8_t* bitmap = image.data() + builder.ClusterOffset(BitmapCluster(builder));
    for (size_t i = 0; i < 8 && i + 1 < size; ++i) bitmap[i] = data[1 + i];
    std::memset(image.data() + rootOffset, 0, bytes);
    for (size_t k = 0; k < chunks; ++k) {
        const uint32_t cluster = k == 0 ? builder.RootCluster() : static_cast<uint32_t>(1 + k);
        const size_t from = k * 512, count = std::min<size_t>(512, bodySize - from);
        std::memcpy(image.data() + builder.ClusterOffset(cluster), body + from, count);
    }
    if ((flags & 2) != 0 && chunks > 1) {
        builder.SetFat(builder.RootCluster(), 2);
        for (uint32_t c = 2; c < chunks; ++c) builder.SetFat(c, c + 1);
        builder.SetFat(static_cast<uint32_t>(chunks), 0xFFFFFFFF);
    }
    if ((flags & 4) != 0) std::memset(image.data(), 0, 12 * 512);
    return image;
}

// The input that gives back the folders of a volume that ExFATBuilder made with ExFATEntriesLayout's
// geometry: its root folder, the allocation bits and the clusters 2..(2 + clusters - 1) as they are.
inline std::vector<uint8_t> ExFATEntriesInput(ExFATBuilder& built, uint8_t flags, uint32_t clusters)
{
    std::vector<uint8_t> input(ExFATEntriesLayout::kHeader, 0);
    input[0] = flags;
    const std::vector<uint8_t>& image = built.Image();
    for (size_t i = 0; i < 8; ++i) input[1 + i] = image[built.ClusterOffset(BitmapCluster(built)) + i];
    auto append = [&](uint32_t cluster) {
        const auto at = image.begin() + static_cast<std::ptrdiff_t>(built.ClusterOffset(cluster));
        input.insert(input.end(), at, at + 512);
    };
    append(built.RootCluster());
    for (uint32_t c = 2; c < 2 + clusters; ++c) append(c);
    return input;
}

// ---------------------------------------------------------------------------------------------------------
// Folders written from decoded directory entries
//
// byte 0: bit 0 exFAT (else FAT12); bit 1 no boot sector (the folders are found by content only); bit 2 the
// folders' clusters are live (FAT: ended chains in the table; exFAT: set in the allocation bitmap); bit 3
// fast scan. Then entries of 6 bytes:
//   [0] bits 0-4: the folder that holds it (0: the root, d: the folder of cluster 1 + d); bit 5 folder;
//       bit 6 deleted; bit 7 long name
//   [1] its first cluster (low 6 bits: 2..64, 63 gives 0)
//   [2] its size (files below 128: the picture's length plus [2] * 7 bytes, else ([2] - 128) * 97 bytes;
//       folders: [2] % 4 + 1 clusters in exFAT)
//   [3] [4] [5] its name: letters and digits; [3] >> 5 more characters for a long name
// A folder of cluster c opens with "." and ".." (FAT) when some folder entry names c; its ".." names the
// cluster of the folder holding the first such entry. Entries that do not fit their folder's cluster are
// left out. A file whose first cluster lies past the folders' clusters (34 and up) holds a small picture
// there, so that the scan finds content for the entries to name. FAT12: 128 sectors, one per cluster, root of 32 entries; exFAT: ExFATEntriesLayout's volume.

struct PlacementEntry {
    uint32_t folder = 0;  // 0: root, else a data cluster
    bool isFolder = false, deleted = false, longName = false;
    uint32_t cluster = 0;
    uint32_t sizeByte = 0;
    std::string name;     // up to 8 characters, upper case and digits
    std::string longText; // the long form, mixed case, with an extension for files
};

inline std::vector<PlacementEntry> DecodePlacementEntries(const uint8_t* data, size_t size)
{
    std::vector<PlacementEntry> entries;
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (size_t at = 1; at + 6 <= size && entries.size() < 96; at += 6) {
        const uint8_t* r = data + at;
        PlacementEntry e;
        const uint32_t holder = r[0] & 0x1F;
        e.folder = holder == 0 ? 0 : 1 + holder;
        e.isFolder = (r[0] & 0x20) != 0;
        e.deleted = (r[0] & 0x40) != 0;
        e.longName = (r[0] & 0x80) != 0;
        const uint32_t c = r[1] & 0x3F;
        e.cluster = c == 63 ? 0 : 2 + c;
        e.sizeByte = r[2];
        for (int i = 0; i < 3; ++i) e.name += kChars[r[3 + i] % 36];
        e.name += kChars[(r[3] >> 2) % 36];
        e.longText = e.name;
        for (uint32_t i = 0; i < (r[3] >> 5); ++i) e.longText += static_cast<char>('a' + (r[4] + i * 7) % 26);
        if (e.longName) e.longText += " folder entry";
        if (!e.isFolder) e.name.resize(4), e.longText += ".jpg";
        entries.push_back(e);
    }
    return entries;
}

// The picture every file past the folders' clusters holds (two clusters).
inline const std::vector<uint8_t>& PlacementPicture()
{
    static const std::vector<uint8_t> picture = [] {
        test::JpegOptions options;
        options.width = 16, options.height = 16, options.quality = 50;
        return test::MakeJpeg(options);
    }();
    return picture;
}

inline uint32_t PlacementFileSize(const PlacementEntry& e)
{
    return e.sizeByte < 128 ? static_cast<uint32_t>(PlacementPicture().size()) + e.sizeByte * 7u : (e.sizeByte - 128) * 97u;
}

// Writes the picture at the first cluster of every file past the folders' clusters (at `clusterOffset`).
template <class ClusterOffset>
void PlacePictures(std::vector<uint8_t>& image, const std::vector<PlacementEntry>& entries, ClusterOffset clusterOffset)
{
    const std::vector<uint8_t>& picture = PlacementPicture();
    for (const PlacementEntry& e : entries) {
        if (e.isFolder || e.cluster < 34) continue;
        const uint64_t at = clusterOffset(e.cluster);
        if (at + picture.size() <= image.size()) std::memcpy(image.data() + at, picture.data(), picture.size());
    }
}

inline uint8_t ShortNameChecksum(const uint8_t* name)
{
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) ? 0x80 : 0) + (sum >> 1) + name[i]);
    return sum;
}

inline std::vector<uint8_t> MakeFat12PlacementImage(const std::vector<PlacementEntry>& entries, uint8_t flags)
{
    constexpr uint32_t kSectors = 128, kDataStart = 5;
    std::vector<uint8_t> b(kSectors * 512, 0);
    auto clusterOffset = [](uint32_t c) { return (kDataStart + (c - 2)) * 512ULL; };
    auto setFat = [&](uint32_t cluster, uint32_t value) {
        for (size_t copy = 0; copy < 2; ++copy) {
            uint8_t* p = b.data() + 512 + copy * 512 + cluster * 3 / 2;
            if (cluster % 2 == 0) {
                p[0] = static_cast<uint8_t>(value);
                p[1] = static_cast<uint8_t>((p[1] & 0xF0) | ((value >> 8) & 0x0F));
            } else {
                p[0] = static_cast<uint8_t>((p[0] & 0x0F) | ((value << 4) & 0xF0));
                p[1] = static_cast<uint8_t>(value >> 4);
            }
        }
    };
    if ((flags & 2) == 0) {
        uint8_t* s = b.data();
        s[0] = 0xEB, s[1] = 0x3C, s[2] = 0x90;
        std::memcpy(s + 3, "MSDOS5.0", 8);
        Put16(s + 11, 512);
        s[13] = 1;
        Put16(s + 14, 1);
        s[16] = 2;
        Put16(s + 17, 32);
        Put16(s + 19, kSectors);
        s[21] = 0xF8;
        Put16(s + 22, 1);
        Put16(s + 24, 63);
        s[510] = 0x55, s[511] = 0xAA;
        setFat(0, 0xFF8), setFat(1, 0xFFF);
    }
    PlacePictures(b, entries, clusterOffset);
    // Where each folder's next slot goes, and its end.
    std::vector<uint64_t> next(40, 0), end(40, 0);
    auto slotOf = [&](uint32_t folder) -> size_t { return folder == 0 ? 0 : folder - 1; };
    next[0] = 3 * 512, end[0] = kDataStart * 512;
    for (uint32_t f = 2; f <= 32; ++f) next[f - 1] = clusterOffset(f), end[f - 1] = clusterOffset(f) + 512;
    const uint16_t date = (40 << 9) | (6 << 5) | 15, time = (12 << 11) | (30 << 5);
    auto shortEntry = [&](uint8_t* p, const uint8_t* name11, uint8_t attr, uint32_t cluster, uint32_t size) {
        std::memcpy(p, name11, 11);
        p[11] = attr;
        Put16(p + 14, time), Put16(p + 16, date), Put16(p + 18, date);
        Put16(p + 22, time), Put16(p + 24, date), Put16(p + 26, cluster), Put32(p + 28, size);
    };
    // Dot entries of every folder cluster that a folder entry names.
    for (const PlacementEntry& e : entries) {
        if (!e.isFolder || e.cluster < 2 || e.cluster > 32 || next[e.cluster - 1] != clusterOffset(e.cluster)) continue;
        uint8_t* p = b.data() + clusterOffset(e.cluster);
        uint8_t dot[11], dotdot[11];
        std::memset(dot, ' ', 11), std::memset(dotdot, ' ', 11);
        dot[0] = '.', dotdot[0] = '.', dotdot[1] = '.';
        shortEntry(p, dot, 0x10, e.cluster, 0);
        shortEntry(p + 32, dotdot, 0x10, e.folder, 0);
        next[e.cluster - 1] += 64;
        if ((flags & 4) != 0) setFat(e.cluster, 0xFFF);
    }
    for (const PlacementEntry& e : entries) {
        const size_t slot = slotOf(e.folder);
        uint8_t name11[11];
        std::memset(name11, ' ', 11);
        std::memcpy(name11, e.name.data(), e.name.size());
        if (!e.isFolder) std::memcpy(name11 + 8, "JPG", 3);
        const size_t pieces = e.longName ? (e.longText.size() + 12) / 13 : 0;
        if (next[slot] + (pieces + 1) * 32 > end[slot]) continue;
        const uint8_t sum = ShortNameChecksum(name11);
        for (size_t k = pieces; k-- > 0;) {
            uint8_t* p = b.data() + next[slot];
            p[0] = static_cast<uint8_t>((k + 1) | (k + 1 == pieces ? 0x40 : 0));
            p[11] = 0x0F, p[13] = sum;
            static const int kAt[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
            for (size_t i = 0; i < 13; ++i) {
                const size_t ci = k * 13 + i;
                const uint32_t ch = ci < e.longText.size() ? static_cast<uint8_t>(e.longText[ci]) : ci == e.longText.size() ? 0 : 0xFFFF;
                Put16(p + kAt[i], ch);
            }
            if (e.deleted) p[0] = 0xE5;
            next[slot] += 32;
        }
        uint8_t* p = b.data() + next[slot];
        shortEntry(p, name11, e.isFolder ? 0x10 : 0x20, e.cluster, e.isFolder ? 0 : PlacementFileSize(e));
        if (e.deleted) p[0] = 0xE5;
        next[slot] += 32;
    }
    return b;
}

inline std::vector<uint8_t> MakeExFATPlacementImage(const std::vector<PlacementEntry>& entries, uint8_t flags)
{
    ExFATBuilder builder(ExFATEntriesLayout::Geometry());
    builder.Build();
    std::vector<uint8_t>& image = builder.Image();
    const uint64_t rootOffset = builder.ClusterOffset(builder.RootCluster());
    PlacePictures(image, entries, [&builder](uint32_t c) { return builder.ClusterOffset(c); });
    // The root keeps the label, bitmap and up-case entries the builder wrote.
    std::vector<uint64_t> next(40, 0);
    next[0] = rootOffset + 96;
    for (uint32_t f = 2; f <= 32; ++f) next[f - 1] = builder.ClusterOffset(f);
    uint8_t* bitmap = image.data() + builder.ClusterOffset(BitmapCluster(builder));
    for (const PlacementEntry& e : entries) {
        const size_t slot = e.folder == 0 ? 0 : e.folder - 1;
        const uint64_t clusterStart = e.folder == 0 ? rootOffset : builder.ClusterOffset(e.folder);
        std::u16string name(e.longText.begin(), e.longText.end());
        const size_t nameEntries = (name.size() + 14) / 15;
        std::vector<uint8_t> set((2 + nameEntries) * 32, 0);
        if (next[slot] + set.size() > clusterStart + 512) continue;
        uint8_t* f = set.data();
        f[0] = 0x85;
        f[1] = static_cast<uint8_t>(1 + nameEntries);
        Put16(f + 4, e.isFolder ? 0x10 : 0x20);
        for (int t = 8; t <= 16; t += 4) Put16(f + t, (12 << 11) | (30 << 5)), Put16(f + t + 2, (40 << 9) | (6 << 5) | 15);
        uint8_t* x = f + 32;
        x[0] = 0xC0;
        x[1] = 0x03;
        x[3] = static_cast<uint8_t>(name.size());
        const uint64_t length = e.isFolder ? (e.sizeByte % 4 + 1) * 512ULL : PlacementFileSize(e);
        Put64(x + 8, length);
        Put32(x + 20, e.cluster);
        Put64(x + 24, length);
        for (size_t i = 0; i < name.size(); ++i) {
            uint8_t* n = f + 64 + (i / 15) * 32;
            n[0] = 0xC1;
            Put16(n + 2 + (i % 15) * 2, name[i]);
        }
        uint16_t check = 0;
        for (size_t i = 0; i < set.size(); ++i)
            if (i != 2 && i != 3) check = static_cast<uint16_t>(((check & 1) ? 0x8000 : 0) + (check >> 1) + set[i]);
        Put16(f + 2, check);
        if (e.deleted)
            for (size_t k = 0; k < set.size(); k += 32) set[k] &= 0x7F;
        std::memcpy(image.data() + next[slot], set.data(), set.size());
        next[slot] += set.size();
        if ((flags & 4) != 0 && e.folder >= 2) bitmap[(e.folder - 2) / 8] |= static_cast<uint8_t>(1u << ((e.folder - 2) % 8));
    }
    if ((flags & 2) != 0) std::memset(image.data(), 0, 24 * 512);
    return image;
}

inline std::vector<uint8_t> MakePlacementImage(const uint8_t* data, size_t size)
{
    const uint8_t flags = size > 0 ? data[0] : 0;
    const std::vector<PlacementEntry> entries = DecodePlacementEntries(data, size);
    return (flags & 1) != 0 ? MakeExFATPlacementImage(entries, flags) : MakeFat12PlacementImage(entries, flags);
}

// ---------------------------------------------------------------------------------------------------------

// Scans `image` whole (and recovers what it lists when `recover`). Every item found must have a path that
// begins at the root and holds no empty component, and nothing may be written outside the output folder.
inline void ScanFolderImage(const std::vector<uint8_t>& image, bool fastScan, bool collectDeleted, bool recover)
{
    static test::TempDir dir;
    const std::string path = dir.File("image.img");
    test::WriteBytes(path, image);
    CQUARMApp app;
    test::ScanRecorder recorder;
    TScanOptionsStruct options = test::DefaultScanOptions();
    options.bFastScan = fastScan ? 1 : 0;
    if (!collectDeleted) options.bCollectDeletedFile = options.bCollectDeletedDirectory = 0;
    test::RunScan(app, test::Wide(path), recorder, &options);
    std::vector<uint64_t> items;
    for (const test::FoundRecord& found : recorder.found) {
        for (const std::u16string* name : {&found.shortName, &found.longName})
            if (name->empty() || name->front() != u'\\' || name->find(u"\\\\") != std::u16string::npos) std::abort();
        if (!(found.attributes & KVT_FILE_ATTRIBUTE_DIRECTORY)) items.push_back(found.offset);
    }
    if (!recover || items.empty()) return;
    const std::string out = dir.File("out");
    test::ScanRecorder recoverRecorder;
    test::RunRecover(app, test::Wide(path), items, test::Wide(out), recoverRecorder);
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        if (entry.path().filename() != "image.img" && entry.path().filename() != "out") std::abort();
    std::filesystem::remove_all(out);
}

}  // namespace kvt::fuzz
