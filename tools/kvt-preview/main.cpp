// kvt-preview: turns one picture read from standard input into a PNG on standard output.
//
//   kvt-preview --type psd|tif|tiff|bmp|gif|png|jpg|NAME.EXT [--max-side N] < picture | ... > picture.png
//
// The desktop program runs it once per picture it previews, so that a decoder that runs out of memory or
// time, or crashes on a hostile file, ends this process and never the program. Before it decodes anything it
// limits itself (memory, processor time, no files written, few descriptors, no core dump) and sets
// ImageMagick's own limits to match, with its disk cache off. The type comes from the arguments only: the
// bytes are never sniffed, and no path from outside is ever opened.
//
// Standard output and standard error must be pipes (or a terminal): with the file-size limit at 0, writing
// to a regular file fails. Exit status: 0 with the PNG written; 2 wrong arguments; 3 input refused (empty,
// too large, read error) or the limits could not be set; 4 the picture did not convert; 5 the PNG could
// not be written; any other status or a signal: a limit ended it (ImageMagick ends the process with status 1
// when its time runs out, the kernel with SIGXCPU or SIGKILL at the processor-time limit). One short line on
// standard error says why.
#include "IM/MagickConversion.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// The largest picture taken: larger camera PSDs and TIFFs get no preview.
constexpr size_t kMaxInputBytes = size_t(512) << 20;
// The whole address space: the input, ImageMagick's pixel memory, the decoders' own buffers, the output
// and the mapped libraries, with room to spare.
constexpr rlim_t kAddressSpaceBytes = rlim_t(1536) << 20;
constexpr rlim_t kCpuSeconds = 15;
// ImageMagick opens its configuration files and coder modules; nothing needs more at once.
constexpr rlim_t kMaxDescriptors = 32;
constexpr kvt::im::TMagickLimits kMagickLimits{
    .MemoryBytes = 256ull << 20,
    .MapBytes = 256ull << 20,
    .DiskBytes = 0,  // no disk pixel cache: this process may not write files
    .MaxWidth = 30000,
    .MaxHeight = 30000,
    .MaxAreaPixels = 128ull << 20,
    .Seconds = kCpuSeconds,
};
constexpr size_t kMaxSideLimit = 65535;

enum ExitCode { kOk = 0, kUsage = 2, kInputRefused = 3, kNotConverted = 4, kNotWritten = 5 };

int Fail(int code, std::string_view why)
{
    // One line, bounded: `why` may quote an ImageMagick message that quotes the picture's bytes.
    constexpr size_t kMaxMessage = 400;
    // ImageMagick's own messages already start with the program's name.
    constexpr std::string_view kName = "kvt-preview: ";
    std::string line = why.starts_with(kName) ? std::string() : std::string(kName);
    for (char c : why.substr(0, kMaxMessage)) line += (c >= 0x20 && c != 0x7f) ? c : ' ';
    line += '\n';
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    return code;
}

struct TArguments {
    const char* ReadCoder = nullptr;
    size_t MaxSide = 0;
};

bool ParseArguments(int argc, char** argv, TArguments& args, std::string& error)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view name = argv[i];
        if (i + 1 >= argc) {
            error = "missing value after " + std::string(name.substr(0, 40));
            return false;
        }
        const std::string_view value = argv[++i];
        if (name == "--type") {
            // A bare type ("psd") or a file name whose extension names it; the name is never opened.
            const bool bare = value.find('.') == std::string_view::npos;
            const std::string type = kvt::im::LowerExtension(bare ? "." + std::string(value) : std::string(value));
            args.ReadCoder = kvt::im::ReadCoderForType(type);
            if (!args.ReadCoder) {
                error = "unknown picture type";
                return false;
            }
        } else if (name == "--max-side") {
            size_t side = 0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), side);
            if (ec != std::errc() || end != value.data() + value.size() || side == 0 || side > kMaxSideLimit) {
                error = "--max-side takes a number from 1 to 65535";
                return false;
            }
            args.MaxSide = side;
        } else {
            error = "unknown argument " + std::string(name.substr(0, 40));
            return false;
        }
    }
    if (!args.ReadCoder) {
        error = "--type is required";
        return false;
    }
    return true;
}

bool SetLimit(int resource, rlim_t value)
{
    // Soft and hard alike: a decoder that is made to run other code cannot raise them again.
    const rlimit limit{value, value};
    return ::setrlimit(resource, &limit) == 0;
}

bool LimitThisProcess()
{
    // A write beyond the file-size limit fails with EFBIG instead of ending the process with SIGXFSZ.
    std::signal(SIGXFSZ, SIG_IGN);
    return SetLimit(RLIMIT_CORE, 0) && SetLimit(RLIMIT_FSIZE, 0) && SetLimit(RLIMIT_NOFILE, kMaxDescriptors) &&
           SetLimit(RLIMIT_AS, kAddressSpaceBytes) &&
           // SIGXCPU at the soft limit (ImageMagick's handler ends the process), SIGKILL a second later.
           [] {
               const rlimit cpu{kCpuSeconds, kCpuSeconds + 1};
               return ::setrlimit(RLIMIT_CPU, &cpu) == 0;
           }();
}

// All of standard input, at most kMaxInputBytes; false when there is more, nothing, or a read error.
bool ReadInput(kvt::im::TMallocBuffer& buffer, size_t& size, std::string& error)
{
    size = 0;
    size_t capacity = 0;
    // Each pass reads more or ends: the bound is the input limit.
    for (;;) {
        if (size == capacity) {
            if (capacity > kMaxInputBytes) {
                error = "input larger than 512 MiB";
                return false;
            }
            const size_t grown = capacity == 0 ? size_t(1) << 20 : capacity * 2;
            const size_t next = grown > kMaxInputBytes + 1 ? kMaxInputBytes + 1 : grown;
            // realloc moves large blocks by remapping them, without a second copy of the bytes.
            char* moved = static_cast<char*>(std::realloc(buffer.get(), next));
            if (!moved) {
                error = "out of memory reading the input";
                return false;
            }
            (void)buffer.release();
            buffer.reset(moved);
            capacity = next;
        }
        const ssize_t n = ::read(STDIN_FILENO, buffer.get() + size, capacity - size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::string("reading the input: ") + std::strerror(errno);
            return false;
        }
        if (n == 0) break;
        size += size_t(n);
        if (size > kMaxInputBytes) {
            error = "input larger than 512 MiB";
            return false;
        }
    }
    if (size == 0) {
        error = "empty input";
        return false;
    }
    return true;
}

bool WriteOutput(const std::string& bytes)
{
    // Each pass writes something or ends: the bound is the output's length.
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    // Asked alone, before any limit is set or any input read.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs("Usage: kvt-preview --type psd|tif|tiff|bmp|gif|png|jpg|NAME.EXT [--max-side N] < picture > "
                   "picture.png\n"
                   "Turns one picture read from standard input into a PNG on standard output, under limits of\n"
                   "memory, time and files. Exit status: 0 written, 2 wrong arguments, 3 input refused, 4 not\n"
                   "converted, 5 not written.\n"
                   "  --help       this text\n"
                   "  --version    the program's version\n",
                   stdout);
        return kOk;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("kvt-preview %s\n", KVT_PROGRAM_VERSION);
        return kOk;
    }
    TArguments args;
    std::string error;
    if (!ParseArguments(argc, argv, args, error)) return Fail(kUsage, error);
    if (!LimitThisProcess())
        return Fail(kInputRefused, std::string("cannot limit this process: ") + std::strerror(errno));

    kvt::im::TMallocBuffer input;
    size_t size = 0;
    if (!ReadInput(input, size, error)) return Fail(kInputRefused, error);
    if (!kvt::im::StartMagick(kMagickLimits)) return Fail(kNotConverted, "ImageMagick did not start");
    std::string png;
    if (!kvt::im::ConvertPicture(std::move(input), size, args.ReadCoder, "PNG", args.MaxSide, png, &error))
        return Fail(kNotConverted, error);
    if (!WriteOutput(png)) return Fail(kNotWritten, std::string("writing the PNG: ") + std::strerror(errno));
    return kOk;
}
