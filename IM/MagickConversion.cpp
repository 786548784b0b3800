#include "IM/MagickConversion.h"

#include <Magick++.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace kvt::im {

namespace {

std::once_flag gStartOnce;
bool gStarted = false;

MagickCore::MagickSizeType Size(uint64_t value)
{
    return static_cast<MagickCore::MagickSizeType>(value);
}

void SetError(std::string* error, std::string_view text)
{
    // Exception texts can quote the picture's own bytes (names, comments): kept short.
    constexpr size_t kMaxErrorLength = 400;
    if (error) *error = std::string(text.substr(0, kMaxErrorLength));
}

}  // namespace

bool StartMagick(const TMagickLimits& limits)
{
    try {
        std::call_once(gStartOnce, [&limits] {
            Magick::InitializeMagick(nullptr);
            Magick::ResourceLimits::memory(Size(limits.MemoryBytes));
            Magick::ResourceLimits::map(Size(limits.MapBytes));
            Magick::ResourceLimits::disk(Size(limits.DiskBytes));
            Magick::ResourceLimits::width(Size(limits.MaxWidth));
            Magick::ResourceLimits::height(Size(limits.MaxHeight));
            Magick::ResourceLimits::area(Size(limits.MaxAreaPixels));
            Magick::ResourceLimits::thread(1);
            MagickCore::SetMagickResourceLimit(MagickCore::TimeResource, Size(limits.Seconds));
            gStarted = true;
        });
    } catch (...) {
        return false;
    }
    return gStarted;
}

std::string LowerExtension(std::string_view name)
{
    const size_t slash = name.find_last_of('/');
    const size_t dot = name.find_last_of('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
    std::string ext(name.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

const char* ReadCoderForType(std::string_view type)
{
    if (type == "psd") return "PSD";
    if (type == "tif" || type == "tiff") return "TIFF";
    if (type == "bmp") return "BMP";
    if (type == "gif") return "GIF";
    if (type == "png") return "PNG";
    if (type == "jpg" || type == "jpeg" || type == "jfif") return "JPEG";
    return nullptr;
}

const char* WriteCoderForType(std::string_view type)
{
    if (type == "bmp") return "BMP3";  // no alpha-bitmask header: every BMP reader takes it
    if (type == "png") return "PNG";
    return nullptr;
}

bool ConvertPicture(TMallocBuffer input, size_t size, const char* readCoder, const char* writeCoder, size_t maxSide,
                    std::string& output, std::string* error)
{
    output.clear();
    if (!input || size == 0 || !readCoder || !writeCoder) {
        SetError(error, "nothing to convert");
        return false;
    }
    try {
        // The bytes are handed over as a blob, never as a file name, so that no name is read as an
        // ImageMagick option (a "[...]" frame selection or a "format:" prefix).
        Magick::Blob source;
        source.updateNoCopy(input.release(), size, Magick::Blob::MallocAllocator);
        Magick::Image image;
        image.quiet(true);
        image.subImage(0);  // the merged picture of a PSD, the first page of a TIFF
        image.subRange(1);
        image.read(source, Magick::Geometry(), readCoder);
        source = Magick::Blob();  // the encoded bytes are not needed any more
        if (!image.isValid() || image.columns() == 0 || image.rows() == 0) {
            SetError(error, "no picture in the data");
            return false;
        }
        // Scaled by averaging row by row: the filtered resize of a thumbnail keeps an intermediate picture
        // as large as a third of the source, which pushes a camera-sized picture past the memory limit.
        if (maxSide > 0 && (image.columns() > maxSide || image.rows() > maxSide))
            image.scale(Magick::Geometry(maxSide, maxSide));
        // Colour profiles go: the conversion to sRGB below does not use them, and a CMYK profile left in
        // the written picture would misdescribe its RGB pixels.
        image.strip();
        image.colorSpace(Magick::sRGBColorspace);
        image.depth(8);
        Magick::Blob encoded;
        image.write(&encoded, writeCoder);
        if (encoded.length() == 0) {
            SetError(error, "nothing was written");
            return false;
        }
        output.assign(static_cast<const char*>(encoded.data()), encoded.length());
        return true;
    } catch (const std::exception& e) {
        // Magick::Warning included: a picture that decodes only with warnings is not shown half-read.
        SetError(error, e.what());
        return false;
    } catch (...) {
        SetError(error, "conversion failed");
        return false;
    }
}

}  // namespace kvt::im
