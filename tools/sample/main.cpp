// Writes a sample memory-card image: an MBR-partitioned card with a FAT32 volume holding camera folders of
// JPEG pictures, some of them deleted, one fragmented, a deleted folder, and a picture that only its content
// can reveal. Usage: kvt-sample-card IMAGE [ORIGINALS]
// With ORIGINALS, every picture put on the card is also written there, so that a recovery can be compared
// with what was lost byte for byte.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "support/Fat32Builder.h"
#include "support/JpegFixtures.h"
#include "support/TempDir.h"

using namespace kvt::test;

namespace {

std::vector<uint8_t> Photo(uint32_t seed, int width = 320, int height = 240)
{
    JpegOptions options;
    options.width = width;
    options.height = height;
    options.quality = 90;
    options.seed = seed;
    options.jfif = seed % 3 != 0;
    if (!options.jfif) options.app1.push_back(ExifPayload());  // camera style: Exif first
    options.progressive = seed % 5 == 0;
    return MakeJpeg(options);
}

// What the card holds, by the name a comparison shows.
std::map<std::string, std::vector<uint8_t>> g_originals;

std::vector<uint8_t> Keep(const std::string& name, std::vector<uint8_t> data)
{
    g_originals[name] = data;
    return data;
}

Fat32Times Taken(int month, int day, int hour)
{
    Fat32Times times;
    times.creation = {2026, month, day, hour, 15, 42};
    times.access = times.creation;
    times.write = times.creation;
    return times;
}

}  // namespace

namespace {

void Usage(FILE* out)
{
    std::fputs("Usage: kvt-sample-card IMAGE [ORIGINALS]\n"
               "Writes a sample memory-card image (about 70 MB, FAT32 in an MBR partition) to IMAGE; with\n"
               "ORIGINALS, every picture put on the card is also written into that folder.\n"
               "  --help       this text\n"
               "  --version    the program's version\n",
               out);
}

}  // namespace

int main(int argc, char** argv)
{
    // Options come first; "--" ends them, so that an image may be named "-x".
    int first = 1;
    if (argc > 1 && std::string(argv[1]) == "--") {
        first = 2;
    } else if (argc > 1 && argv[1][0] == '-' && argv[1][1] != '\0') {
        const std::string option = argv[1];
        if (option == "--help" || option == "-h") {
            Usage(stdout);
            return 0;
        }
        if (option == "--version") {
            std::printf("kvt-sample-card %s\n", KVT_PROGRAM_VERSION);
            return 0;
        }
        std::fprintf(stderr, "kvt-sample-card: unknown option %s\n", option.c_str());
        Usage(stderr);
        return 2;
    }
    argv += first - 1;
    argc -= first - 1;
    if (argc != 2 && argc != 3) {
        Usage(stderr);
        return 2;
    }
    Fat32Builder::Geometry geometry;
    geometry.totalSectors = 140000;  // about 68 MiB: FAT32 needs 65,525 clusters, so clusters of one sector
    geometry.sectorsPerCluster = 1;
    geometry.volumeOffset = 1 << 20;
    Fat32Builder card(geometry);

    const auto dcim = card.AddFolder(Fat32Builder::kRoot, u"DCIM", Taken(3, 1, 9));
    const auto camera = card.AddFolder(dcim, u"100CANON", Taken(3, 1, 9));
    for (uint32_t i = 1; i <= 6; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "IMG_%04u.JPG", i);
        card.AddFile(camera, std::u16string(name, name + std::string(name).size()), Keep(name, Photo(i)),
                     Taken(3, static_cast<int>(i), 10));
    }
    // A holiday folder with a long, non-ASCII name; one picture deleted, the folder's pictures spread out.
    const auto trip = card.AddFolder(Fat32Builder::kRoot, u"Sommerferien Åre 2026", Taken(7, 20, 18));
    const auto beach = card.AddFile(trip, u"Strand am Morgen.jpg", Keep("Strand am Morgen.jpg", Photo(11, 480, 320)),
                                     Taken(7, 21, 7));
    card.AddFile(trip, u"Gipfel.jpg", Keep("Gipfel.jpg", Photo(12, 400, 300)), Taken(7, 22, 13));
    card.Delete(beach);
    // A deleted folder with its pictures.
    const auto party = card.AddFolder(Fat32Builder::kRoot, u"Party", Taken(8, 2, 22));
    card.AddFile(party, u"Torte.jpg", Keep("Torte.jpg", Photo(21)), Taken(8, 2, 22));
    card.AddFile(party, u"Gäste.jpg", Keep("Gäste.jpg", Photo(22)), Taken(8, 2, 23));
    card.Delete(party);
    // A picture in two pieces with unused clusters between them.
    const std::vector<uint8_t> panorama = Keep("IMG_0007.JPG", Photo(31, 640, 480));
    const uint32_t clusters = static_cast<uint32_t>((panorama.size() + card.ClusterBytes() - 1) / card.ClusterBytes());
    std::vector<uint32_t> placement;
    for (uint32_t c = 0; c < clusters; ++c) placement.push_back(c < clusters / 2 ? 9000 + c : 9100 + c);
    card.AddFile(camera, u"IMG_0007.JPG", panorama, Taken(9, 1, 17), placement);
    card.Build();
    // A picture that no folder names any more: only its content can reveal it.
    const std::vector<uint8_t> lost = Keep("lost picture.jpg", Photo(41, 360, 240));
    uint32_t free = 30000;
    while (card.ClusterOffset(free) % 4096 != 0) ++free;  // where a content scan of 4 KiB steps looks
    std::copy(lost.begin(), lost.end(), card.Image().begin() + static_cast<ptrdiff_t>(card.ClusterOffset(free)));
    card.Write(argv[1]);
    std::printf("sample card written to %s (%zu pictures on it)\n", argv[1], g_originals.size());
    if (argc == 3) {
        std::filesystem::create_directories(argv[2]);
        for (const auto& [name, data] : g_originals) WriteBytes(std::string(argv[2]) + "/" + name, data);
    }
    return 0;
}
