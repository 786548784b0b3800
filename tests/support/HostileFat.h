// FAT32 cards (made by Fat32Builder) that hold what a damaged or hostile medium may hold, at a chosen size:
// a folder full of entries that name the folder itself, a run of long-name slots that never ends, files whose
// chains loop. Each card also holds pictures whose names the scan must give back; the tests check that, the
// benchmarks time the scan at growing sizes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/Fat32Builder.h"

namespace kvt::test {

struct HostileCard {
    std::vector<uint8_t> image;
    // Each picture: its full path as the scan should name it (for a folder found by content, the path
    // below the lost folder the scan names), its first byte on the image and its bytes.
    struct Picture {
        std::u16string name;
        uint64_t offset = 0;
        std::vector<uint8_t> data;
    };
    std::vector<Picture> pictures;
};

// Folder "Host" holds three pictures and then `entries` folder entries that all name Host's first cluster.
// The card is quick-formatted, so the folder is found by content only and its entries are placed by the
// folder-tree rebuild. The pictures' names are those below the lost folder ("\Host" is gone with the root).
HostileCard MakeSelfNamingFolderCard(uint32_t entries);

// Folder "Host" on a live card: a picture, then `slots` deleted long-name slots, then a picture with a long
// name of its own, then a third picture.
HostileCard MakeLongNameRunCard(uint32_t slots);

// A live card whose root holds `files` files whose chains loop (two clusters that point at each other; the
// entry claims `claimedClusters` clusters) and three pictures.
HostileCard MakeLoopingChainsCard(uint32_t files, uint32_t claimedClusters);

}  // namespace kvt::test
