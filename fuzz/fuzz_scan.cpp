// A whole scan of a small image made of the input, followed by the recovery of everything it found: every
// recogniser, walker, volume analyser and the recovery writer see hostile data together, as on a real card.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "interface/QUARMApp.h"
#include "support/ScanRecorder.h"
#include "support/TempDir.h"

using namespace kvt;
using namespace kvt::test;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    static TempDir dir;
    const std::string image = dir.File("image.img");
    WriteBytes(image, std::vector<uint8_t>(data, data + size));

    CQUARMApp app;
    ScanRecorder recorder;
    TScanOptionsStruct options = DefaultScanOptions();
    // Every sector probed, or the fast sweep, which keeps to the cluster starts of the volumes it meets: the
    // input's last byte chooses, so that hostile boot sectors shape the fast sweep too.
    options.bFastScan = size != 0 && (data[size - 1] & 1) != 0 ? 1 : 0;
    RunScan(app, Wide(image), recorder, &options);

    std::vector<uint64_t> items;
    for (const FoundRecord& found : recorder.found)
        if (!(found.attributes & KVT_FILE_ATTRIBUTE_DIRECTORY)) items.push_back(found.offset);
    if (!items.empty()) {
        const std::string out = dir.File("out");
        ScanRecorder recoverRecorder;
        RunRecover(app, Wide(image), items, Wide(out), recoverRecorder);
        // Nothing may land outside the output folder: the temporary folder holds only the image and it.
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
            if (entry.path().filename() != "image.img" && entry.path().filename() != "out") std::abort();
        std::filesystem::remove_all(out);
    }
    return 0;
}
