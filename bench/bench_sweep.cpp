// The scan over a large image of random data with every type registered: sweep throughput in MB/s, the
// processor time (user + system) the scan took, and the peak memory of the process. On a machine shared with
// other work the processor time is the steadier figure. Usage: bench_sweep [size in MiB, default 1024]
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/ScanRecorder.h"

namespace {

// Fills the file with 64-bit xorshift words, 4 MiB per write, so its length is `bytes` rounded up
// to whole chunks. An existing file of exactly `bytes` is kept, and the fixed seed gives the same
// data each time.
void MakeRandomImage(const std::string& path, uint64_t bytes)
{
    std::ifstream existing(path, std::ios::binary | std::ios::ate);
    if (existing && static_cast<uint64_t>(existing.tellg()) == bytes) return;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<uint64_t> chunk(1 << 19);  // 4 MiB
    // The state must not be zero, since xorshift keeps a zero state at zero.
    uint64_t state = 0x9E3779B97F4A7C15ULL;
    for (uint64_t done = 0; done < bytes; done += chunk.size() * 8) {
        for (uint64_t& word : chunk) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size() * 8));
    }
}

// Adds user and system time. Seconds and microseconds are summed separately, so a microsecond
// total above one million still converts correctly.
double ProcessorSeconds()
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Reads the whole image once so that both timed passes read it from the page cache rather than the
// disk.
void WarmPageCache(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(1 << 22);
    // A final partial read fails but leaves gcount above zero, so the loop runs once more and
    // stops on the next empty read.
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // A non-numeric argument parses as 0.
    const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const char* tmp = std::getenv("TMPDIR");
    const std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/kvt-bench-random-" + std::to_string(mib) + ".img";
    MakeRandomImage(path, mib << 20);
    WarmPageCache(path);

    // Runs fast scan on first, then off. Each pass gets a fresh app and recorder.
    for (int fast = 1; fast >= 0; --fast) {
        kvt::CQUARMApp app;
        kvt::test::ScanRecorder recorder;
        TScanOptionsStruct options = kvt::test::DefaultScanOptions();
        options.bFastScan = fast ? 0xFFFFFFFF : 0;
        const double cpuStart = ProcessorSeconds();
        const auto start = std::chrono::steady_clock::now();
        const uint64_t found = kvt::test::RunScan(app, kvt::test::Wide(path), recorder, &options);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = ProcessorSeconds() - cpuStart;
        // ru_maxrss is the peak over the whole process, so the second pass's figure includes the
        // first pass. It is divided by 1024 as kilobytes.
        struct rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        // Throughput is in decimal MB. For example, 1024 MiB scanned in 2 s gives 1073741824 / 1e6
        // / 2 ≈ 537 MB/s.
        std::printf("sweep of %llu MiB of random data, fast scan %s: %.2f s, processor %.2f s, %.0f MB/s, %llu item(s), "
                    "peak memory %.1f MiB\n",
                    static_cast<unsigned long long>(mib), fast ? "on " : "off", seconds, cpu,
                    static_cast<double>(mib << 20) / 1e6 / seconds, static_cast<unsigned long long>(found),
                    static_cast<double>(usage.ru_maxrss) / 1024.0);
    }
    return 0;
}
