// Scan time of FAT32 cards that hold hostile folders, each at 1, 2 and 4 times a base size: entries naming
// their own folder (on a quick-formatted card, so that the folder-tree rebuild places them), a run of deleted
// long-name slots, files whose chains loop. The time should grow with the size, not with its square (goal: the
// 4x card within 6 times the 1x one). Every scan must also give back the cards' pictures by name.
// Usage: bench_hostile_fat [scale, 1 = the sizes below]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "platform/Text.h"
#include "support/HostileFat.h"
#include "support/ScanRecorder.h"
#include "support/TempDir.h"

namespace {

using kvt::test::HostileCard;

// Seconds for one scan; `named` counts the pictures found at their place with their name.
double ScanSeconds(const std::string& path, const HostileCard& card, size_t& named)
{
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(card.image.data()), static_cast<std::streamsize>(card.image.size()));
    }
    kvt::CQUARMApp app;
    kvt::test::ScanRecorder recorder;
    TScanOptionsStruct options = kvt::test::DefaultScanOptions();
    options.bFastScan = 0;
    const auto start = std::chrono::steady_clock::now();
    kvt::test::RunScan(app, kvt::test::Wide(path), recorder, &options);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    named = 0;
    for (const auto& picture : card.pictures)
        for (const auto& f : recorder.found)
            if (f.offset == picture.offset && f.size == picture.data.size() &&
                f.longName.size() >= picture.name.size() &&
                f.longName.compare(f.longName.size() - picture.name.size(), picture.name.size(), picture.name) == 0) {
                ++named;
                break;
            }
    return seconds;
}

}  // namespace

int main(int argc, char** argv)
{
    const uint32_t scale = argc > 1 ? static_cast<uint32_t>(std::max(1, std::atoi(argv[1]))) : 1;
    struct Case {
        const char* what;
        uint32_t base;
        std::function<HostileCard(uint32_t)> make;
    } cases[] = {
        {"entries naming their own folder", 4000 * scale, [](uint32_t n) { return kvt::test::MakeSelfNamingFolderCard(n); }},
        // A FAT folder holds at most 65,536 slots: 4x of 16,000 is near the largest.
        {"deleted long-name slots in a run", 16000, [](uint32_t n) { return kvt::test::MakeLongNameRunCard(n); }},
        {"files whose chains loop (each claims 32 MiB)", 1000 * scale,
         [](uint32_t n) { return kvt::test::MakeLoopingChainsCard(n, 65536); }},
    };
    kvt::test::TempDir dir;
    const std::string path = dir.File("card.img");
    bool ok = true;
    for (const Case& c : cases) {
        double seconds[3] = {};
        for (int k = 0; k < 3; ++k) {
            const uint32_t n = c.base << k;
            const HostileCard card = c.make(n);
            // The best of three: a scan of the smallest card takes only some hundredths of a second.
            size_t named = 0;
            seconds[k] = ScanSeconds(path, card, named);
            for (int again = 0; again < 2; ++again) seconds[k] = std::min(seconds[k], ScanSeconds(path, card, named));
            std::printf("%-46s %6u: %7.3f s, %zu of %zu pictures named\n", c.what, n, seconds[k], named,
                        card.pictures.size());
            ok = ok && named == card.pictures.size();
        }
        const double ratio = seconds[0] > 0 ? seconds[2] / seconds[0] : 0;
        std::printf("%-46s 4x / 1x: %.2f (goal <= 6; linear 4)\n", c.what, ratio);
        ok = ok && ratio <= 6;
    }
    return ok ? 0 : 2;
}
