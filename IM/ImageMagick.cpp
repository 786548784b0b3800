#include "IM/ImageMagick.h"

#include "IM/MagickConversion.h"
#include "shared/Utf.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Limits for pictures that come from a damaged medium: a header may claim any size. Anything beyond these
// fails the conversion instead of taking the machine's memory or time.
constexpr kvt::im::TMagickLimits kLimits{
    .MemoryBytes = 256ull << 20,
    .MapBytes = 512ull << 20,
    .DiskBytes = 1ull << 30,
    .MaxWidth = 30000,
    .MaxHeight = 30000,
    .MaxAreaPixels = 128ull << 20,
    .Seconds = 30,
};
constexpr off_t kMaxSourceBytes = off_t(1) << 30;
// Previews never need more: larger pictures are scaled down before they are written.
constexpr size_t kMaxPreviewSide = 2048;

struct TMagickHandle {
    std::mutex Lock;
};

// Reads all of `path` into a buffer that the conversion takes over.
bool ReadWholeFile(const std::string& path, kvt::im::TMallocBuffer& bytes, size_t& size)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= kMaxSourceBytes;
    if (ok) {
        size = size_t(st.st_size);
        bytes.reset(static_cast<char*>(std::malloc(size)));
        ok = bytes != nullptr;
    }
    // A file that shrinks while it is read is refused; one that grows is read to its first length.
    for (size_t done = 0; ok && done < size;) {
        const ssize_t n = ::read(fd, bytes.get() + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += size_t(n);
    }
    ::close(fd);
    return ok;
}

bool WriteWholeFile(const std::string& path, const std::string& data)
{
    FILE* out = std::fopen(path.c_str(), "wbe");
    if (!out) return false;
    const bool written = std::fwrite(data.data(), 1, data.size(), out) == data.size();
    const bool closed = std::fclose(out) == 0;
    if (written && closed) return true;
    std::remove(path.c_str());
    return false;
}

}  // namespace

extern "C" void* InitMagick(void)
{
    try {
        if (!kvt::im::StartMagick(kLimits)) return nullptr;
        return new TMagickHandle;
    } catch (...) {
        return nullptr;
    }
}

extern "C" int32_t MagickConvert(void* handle, const char16_t* srcPath, const char16_t* dstPath)
{
    if (!handle || !srcPath || !dstPath) return 0;
    auto* magick = static_cast<TMagickHandle*>(handle);
    try {
        const std::string src = kvt::utf::ToUtf8(srcPath);
        const std::string dst = kvt::utf::ToUtf8(dstPath);
        const char* readCoder = kvt::im::ReadCoderForType(kvt::im::LowerExtension(src));
        const char* writeCoder = kvt::im::WriteCoderForType(kvt::im::LowerExtension(dst));
        if (src.empty() || dst.empty() || !readCoder || !writeCoder) return 0;
        std::lock_guard<std::mutex> lock(magick->Lock);
        kvt::im::TMallocBuffer bytes;
        size_t size = 0;
        if (!ReadWholeFile(src, bytes, size)) return 0;
        std::string output;
        if (!kvt::im::ConvertPicture(std::move(bytes), size, readCoder, writeCoder, kMaxPreviewSide, output)) return 0;
        return WriteWholeFile(dst, output) ? 1 : 0;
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
