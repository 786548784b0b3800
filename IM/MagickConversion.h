// The one picture conversion on Magick++, used by the image-conversion library (libIM) and by the preview
// helper program (kvt-preview): bytes in, bytes out, with ImageMagick's resource limits set once per process.
// This header needs no Magick++ headers of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace kvt::im {

// ImageMagick's own limits for one process. A limit of 0 for `DiskBytes` turns the disk pixel cache off:
// a picture that does not fit in `MemoryBytes` then fails instead of spilling to a temporary file. The
// system's policy.xml may lower any of them further, never raise them.
struct TMagickLimits {
    uint64_t MemoryBytes = 0;
    uint64_t MapBytes = 0;
    uint64_t DiskBytes = 0;
    uint64_t MaxWidth = 0;
    uint64_t MaxHeight = 0;
    uint64_t MaxAreaPixels = 0;
    uint64_t Seconds = 0;  // counted from the process's first pixel cache, not per picture
};

// Starts ImageMagick once per process with `limits`, one thread. Later calls keep the first limits.
// False when ImageMagick cannot start.
bool StartMagick(const TMagickLimits& limits);

// A buffer from malloc, so that ImageMagick can take it over without a copy (large pictures are read
// whole, and a second copy would double the peak).
struct TFreeDeleter {
    void operator()(char* p) const { std::free(p); }
};
using TMallocBuffer = std::unique_ptr<char, TFreeDeleter>;

// The lower-cased extension of `name` (after its last dot, in its last path component); empty without one.
std::string LowerExtension(std::string_view name);

// The ImageMagick coder that reads a picture of type `type` (an extension such as "psd", "tif", "jpg"),
// or null for any other type. The coder is chosen by us, never by the bytes: a found file is untrusted,
// and ImageMagick's content sniffing would also pick coders that run scripts or read other files (MVG,
// SVG, MSL, text).
const char* ReadCoderForType(std::string_view type);

// The coder that writes type `type` ("bmp" or "png"), or null.
const char* WriteCoderForType(std::string_view type);

// Decodes the first picture (the merged picture of a PSD, the first page of a TIFF) of the `size` bytes
// in `input` with `readCoder`, scales it down to fit `maxSide` on its longer side (0: any size), makes it
// 8-bit sRGB without colour profiles and encodes it with `writeCoder` into `output`. `input` is handed
// over and freed here. False on any failure, with a short reason in `error` when it is not null.
// StartMagick must have succeeded.
bool ConvertPicture(TMallocBuffer input, size_t size, const char* readCoder, const char* writeCoder, size_t maxSide,
                    std::string& output, std::string* error = nullptr);

}  // namespace kvt::im
