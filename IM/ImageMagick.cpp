#include "IM/ImageMagick.h"

#include "shared/Utf.h"

#include <Magick++.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Limits for pictures that come from a damaged medium: a header may claim any size. Anything beyond these
// fails the conversion instead of taking the machine's memory or time.
constexpr MagickCore::MagickSizeType kMemoryLimit = 256ull << 20;
constexpr MagickCore::MagickSizeType kMapLimit = 512ull << 20;
constexpr MagickCore::MagickSizeType kDiskLimit = 1ull << 30;
constexpr MagickCore::MagickSizeType kDimensionLimit = 30000;
constexpr MagickCore::MagickSizeType kAreaLimit = 128ull << 20;  // pixels
constexpr MagickCore::MagickSizeType kSecondsLimit = 30;
constexpr std::streamoff kMaxSourceBytes = 1ll << 30;
// Previews never need more: larger pictures are scaled down before they are written.
constexpr size_t kMaxPreviewSide = 2048;

struct TMagickHandle {
    std::mutex Lock;
};

std::once_flag gInitOnce;

std::string ToUtf8(const char16_t* text)
{
    return kvt::utf::ToUtf8(text);
}

std::string LowerExtension(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

// The coder that reads a source, chosen by our own extension and never by the file's content: a found file
// is untrusted, and ImageMagick's content sniffing would also pick coders that run scripts or read other
// files (MVG, SVG, MSL, text).
const char* ReadCoder(const std::string& ext)
{
    if (ext == "psd") return "PSD";
    if (ext == "tif" || ext == "tiff") return "TIFF";
    if (ext == "bmp") return "BMP";
    if (ext == "gif") return "GIF";
    if (ext == "png") return "PNG";
    if (ext == "jpg" || ext == "jpeg" || ext == "jfif") return "JPEG";
    return nullptr;
}

const char* WriteCoder(const std::string& ext)
{
    if (ext == "bmp") return "BMP3";  // no alpha-bitmask header: every BMP reader takes it
    if (ext == "png") return "PNG";
    return nullptr;
}

bool ReadWholeFile(const std::string& path, std::vector<char>& bytes)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    const std::streamoff size = in.tellg();
    if (size <= 0 || size > kMaxSourceBytes) return false;
    bytes.resize(static_cast<size_t>(size));
    in.seekg(0);
    return static_cast<bool>(in.read(bytes.data(), size));
}

bool WriteWholeFile(const std::string& path, const void* data, size_t length)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(length));
    out.close();
    if (out) return true;
    std::remove(path.c_str());
    return false;
}

}  // namespace

extern "C" void* InitMagick(void)
{
    try {
        std::call_once(gInitOnce, [] {
            Magick::InitializeMagick(nullptr);
            Magick::ResourceLimits::memory(kMemoryLimit);
            Magick::ResourceLimits::map(kMapLimit);
            Magick::ResourceLimits::disk(kDiskLimit);
            Magick::ResourceLimits::width(kDimensionLimit);
            Magick::ResourceLimits::height(kDimensionLimit);
            Magick::ResourceLimits::area(kAreaLimit);
            Magick::ResourceLimits::thread(1);
            MagickCore::SetMagickResourceLimit(MagickCore::TimeResource, kSecondsLimit);
        });
        return new TMagickHandle;
    } catch (...) {
        return nullptr;
    }
}

extern "C" int32_t MagickConvert(void* handle, const char16_t* srcPath, const char16_t* dstPath)
{
    if (!handle || !srcPath || !dstPath) return 0;
    auto* magick = static_cast<TMagickHandle*>(handle);
    const std::string src = ToUtf8(srcPath);
    const std::string dst = ToUtf8(dstPath);
    const char* readCoder = ReadCoder(LowerExtension(src));
    const char* writeCoder = WriteCoder(LowerExtension(dst));
    if (src.empty() || dst.empty() || !readCoder || !writeCoder) return 0;
    std::lock_guard<std::mutex> lock(magick->Lock);
    try {
        // The file is read by us and handed over as bytes, so that no part of its name is read as an
        // ImageMagick option (a "[...]" frame selection or a "format:" prefix).
        std::vector<char> bytes;
        if (!ReadWholeFile(src, bytes)) return 0;
        Magick::Blob input(bytes.data(), bytes.size());
        bytes.clear();
        bytes.shrink_to_fit();
        Magick::Image image;
        image.quiet(true);
        image.subImage(0);  // the merged picture of a PSD, the first page of a TIFF
        image.subRange(1);
        image.read(input, Magick::Geometry(), readCoder);
        if (!image.isValid() || image.columns() == 0 || image.rows() == 0) return 0;
        if (image.columns() > kMaxPreviewSide || image.rows() > kMaxPreviewSide) {
            Magick::Geometry fit(kMaxPreviewSide, kMaxPreviewSide);
            image.thumbnail(fit);
        }
        image.colorSpace(Magick::sRGBColorspace);
        image.depth(8);
        Magick::Blob output;
        image.write(&output, writeCoder);
        if (output.length() == 0) return 0;
        return WriteWholeFile(dst, output.data(), output.length()) ? 1 : 0;
    } catch (const Magick::Warning&) {
        return 0;
    } catch (...) {
        return 0;
    }
}

extern "C" void FinalizeMagick(void* handle)
{
    // ImageMagick itself stays initialised: a later InitMagick in the same process must still work, and
    // terminating it while another handle converts would free what that one uses.
    delete static_cast<TMagickHandle*>(handle);
}
