// Scan time of a 512 MiB exFAT card against its FAT32 twin holding the same files: the exFAT walk should
// cost no more than the FAT one (goal: within 1.5 times). The cards are made by mkfs.exfat (files written
// through exfat-fuse on a loop device) and by mkfs.fat with mtools. Usage: bench_exfat [size in MiB]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/ScanRecorder.h"
#include "support/TempDir.h"

namespace {

bool Shell(const std::string& command)
{
    return std::system(("{ " + command + "; } >/dev/null 2>&1").c_str()) == 0;
}

double ScanSeconds(const std::string& path, size_t& found)
{
    kvt::CQUARMApp app;
    kvt::test::ScanRecorder recorder;
    TScanOptionsStruct options = kvt::test::DefaultScanOptions();
    const auto start = std::chrono::steady_clock::now();
    kvt::test::RunScan(app, kvt::test::Wide(path), recorder, &options);
    found = recorder.found.size();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
    const unsigned mib = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 512;
    kvt::test::TempDir dir;
    const std::string files = dir.File("files"), exfat = dir.File("exfat.img"), fat = dir.File("fat32.img");
    const std::string mount = dir.File("mnt"), size = std::to_string(mib) + "M";
    // 200 pictures of about 100 KiB in 4 folders.
    if (!Shell("mkdir -p " + files + " " + mount + " && cd " + files + " && for d in 1 2 3 4; do mkdir -p DIR$d; "
               "for i in $(seq 1 50); do head -c 60000 /dev/urandom > DIR$d/F$i.BIN; done; done && "
               "/usr/bin/convert -size 640x480 plasma:fractal -quality 95 DIR1/PHOTO.JPG")) {
        std::fprintf(stderr, "bench_exfat: could not make the files\n");
        return 1;
    }
    const bool made =
        Shell("truncate -s " + size + " " + exfat + " && mkfs.exfat " + exfat) &&
        Shell("L=$(losetup -f --show " + exfat + ") && mount.exfat-fuse $L " + mount + " && cp -r " + files +
              "/. " + mount + "/; sync; umount " + mount + "; losetup -d $L") &&
        Shell("truncate -s " + size + " " + fat + " && mkfs.fat -F 32 " + fat + " && mcopy -s -i " + fat + " " +
              files + "/* ::/");
    if (!made) {
        std::fprintf(stderr, "bench_exfat: could not make the cards (mkfs.exfat, exfat-fuse, mkfs.fat, mtools)\n");
        return 1;
    }
    size_t foundExfat = 0, foundFat = 0;
    // One warm-up scan of each, then the measured ones.
    ScanSeconds(exfat, foundExfat);
    ScanSeconds(fat, foundFat);
    const double tExfat = ScanSeconds(exfat, foundExfat);
    const double tFat = ScanSeconds(fat, foundFat);
    std::printf("exFAT %u MiB: %.2f s (%zu items); FAT32 twin: %.2f s (%zu items); ratio %.2f (goal <= 1.5)\n", mib,
                tExfat, foundExfat, tFat, foundFat, tExfat / tFat);
    return tExfat <= 1.5 * tFat ? 0 : 2;
}
