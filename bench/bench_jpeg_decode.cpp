// JPEG analysis in memory: how fast the structure walk and the entropy-coded data check run over whole
// pictures of every coding kind, without a device or a scan around them. Prints MB/s per kind (1 MB = 10^6
// bytes of picture analysed) and MB/s of the entropy-coded data in them (the scans' bytes, headers and
// embedded previews left out). Beside the generated pictures it measures the real photographs this machine
// has under the wallpaper folders (camera pictures of several megapixels; scripts/install-deps --bench
// installs them), baseline and progressive ones apart.
//
// With --digest it prints instead one line per analysis of a large set of damaged candidates (bit flips,
// stray bytes and markers, cuts, wrong continuations after a cluster boundary), made from the generated
// pictures and from the real photographs of up to 4 MB, at several sector sizes:
// result, variant, read end, good end, position and a hash of every mark in call order. Two builds of the
// engine that print the same digest behave the same on all of them; that is how a change to the decoders
// is checked to keep every result.
// Usage: bench_jpeg_decode [seconds per kind, default 0.5] [part of a kind's name] | bench_jpeg_decode --digest
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "filetypes/framework/AnalysisSource.h"
#include "filetypes/jpeg/JPEGWalker.h"
#include "support/JpegFixtures.h"
#include "support/TempDir.h"

namespace {

using kvt::test::JpegOptions;

struct Kind {
    std::string name;
    std::vector<uint8_t> bytes;
};

// The bytes of entropy-coded data in a picture: from each top-level scan header to the marker that ends the
// scan (restart markers are part of the data). Segments before a scan, embedded previews among them, are
// passed by their lengths.
size_t EntropyBytes(const std::vector<uint8_t>& b)
{
    size_t total = 0, p = 2;
    while (p + 4 <= b.size()) {
        if (b[p] != 0xFF)
            return total;
        const uint8_t code = b[p + 1];
        if (code == 0xFF) {
            ++p;
            continue;
        }
        if (code == 0xD9)
            return total;
        const size_t length = (size_t{b[p + 2]} << 8) | b[p + 3];
        p += 2 + length;
        if (code != 0xDA)
            continue;
        const size_t start = p;
        while (p + 1 < b.size() && !(b[p] == 0xFF && b[p + 1] != 0 && (b[p + 1] < 0xD0 || b[p + 1] > 0xD7)))
            ++p;
        total += p - start;
    }
    return total;
}

// The coding process of a picture by its frame header: 'b' baseline or extended sequential, 'p' progressive,
// anything else '?'.
char Process(const std::vector<uint8_t>& b)
{
    for (size_t p = 2; p + 4 <= b.size() && b[p] == 0xFF;) {
        const uint8_t code = b[p + 1];
        if (code == 0xC0 || code == 0xC1)
            return 'b';
        if (code == 0xC2)
            return 'p';
        if ((code >= 0xC3 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC) || code == 0xDA)
            return '?';
        p += 2 + ((size_t{b[p + 2]} << 8) | b[p + 3]);
    }
    return '?';
}

// The real photographs of at least 1 MB under the wallpaper folders, each once by content, in path order:
// baseline ones first, then progressive ones.
std::vector<Kind> RealPhotos()
{
    std::map<std::string, std::vector<uint8_t>> byPath;
    std::map<std::pair<size_t, uint64_t>, bool> seen;
    for (const char* root : {"/usr/share/wallpapers", "/usr/share/backgrounds"}) {
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            std::error_code sizeError;
            if (!it->is_regular_file(sizeError) || it->file_size(sizeError) < 1000000 || sizeError)
                continue;
            std::ifstream in(it->path(), std::ios::binary);
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8 || Process(bytes) == '?')
                continue;
            uint64_t h = 1469598103934665603ULL;
            for (const uint8_t v : bytes)
                h = (h ^ v) * 1099511628211ULL;
            if (!seen.emplace(std::make_pair(bytes.size(), h), true).second)
                continue;
            byPath[it->path().string()] = std::move(bytes);
        }
    }
    std::vector<Kind> photos;
    for (const char wanted : {'b', 'p'})
        for (auto& [path, bytes] : byPath)
            if (Process(bytes) == wanted)
                photos.push_back({path, bytes});
    return photos;
}

std::vector<Kind> MakeKinds(bool large)
{
    std::vector<Kind> kinds;
    const int w = large ? 1024 : 200, h = large ? 768 : 120;
    const auto lib = [&](const std::string& name, JpegOptions o) {
        o.width = o.width == 64 ? w : o.width;
        o.height = o.height == 48 ? h : o.height;
        kinds.push_back({name, kvt::test::MakeJpeg(o)});
    };
    JpegOptions o;
    lib("baseline 4:2:0", o);
    o.optimize = true;
    lib("baseline optimised", o);
    o = {};
    o.components = 1;
    lib("baseline greyscale", o);
    o = {};
    o.quality = 98;
    o.lumaH = o.lumaV = 1;
    lib("baseline 4:4:4 q98", o);
    o = {};
    o.restartInterval = 4;
    lib("baseline restart 4", o);
    o = {};
    o.jfif = false;
    o.app1 = {kvt::test::ExifPayload()};
    lib("camera (Exif)", o);
    o = {};
    o.progressive = true;
    lib("progressive 4:2:0", o);
    o.restartInterval = 3;
    lib("progressive restart 3", o);
    o = {};
    o.arithmetic = true;
    lib("arithmetic sequential", o);
    o.progressive = true;
    lib("arithmetic progressive", o);

    kvt::test::HandSequential seq;
    seq.sof = 0xC1;
    seq.precision = 12;
    seq.maxDC = 15;
    seq.maxAC = 14;
    seq.width = static_cast<uint16_t>(w);
    seq.height = static_cast<uint16_t>(h / 2);
    seq.components = {{1, 2, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}};
    kinds.push_back({"12-bit sequential (hand)", kvt::test::MakeHandSequential(seq)});
    seq = {};
    seq.dnl = true;
    seq.width = static_cast<uint16_t>(w / 2);
    seq.height = 64;
    seq.restartInterval = 5;
    kinds.push_back({"0 lines and DNL (hand)", kvt::test::MakeHandSequential(seq)});
    kvt::test::HandLossless lossless;
    lossless.width = static_cast<uint16_t>(w / 2);
    lossless.height = static_cast<uint16_t>(h / 4);
    lossless.components = {{1, 2, 2, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}};
    kinds.push_back({"lossless Huffman (hand)", kvt::test::MakeHandLossless(lossless)});
    kvt::test::HandArithLossless arith;
    arith.width = static_cast<uint16_t>(w / 2);
    arith.height = static_cast<uint16_t>(h / 4);
    arith.components = {{1, 2, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}};
    arith.restartInterval = static_cast<uint16_t>(w / 4);
    kinds.push_back({"lossless arithmetic (hand)", kvt::test::MakeHandArithLossless(arith)});
    kinds.push_back({"arithmetic all-zero, DNL (hand)", kvt::test::MakeHandArithSequential({256, 40, true, 4})});
    return kinds;
}

struct Outcome {
    int result = 0;
    int variant = 0;
    uint64_t readEnd = 0;
    uint64_t goodEnd = 0;
    uint64_t position = 0;
    size_t marks = 0;
    uint64_t hash = 0;
};

Outcome Analyse(const std::vector<uint8_t>& bytes, uint32_t sectorSize)
{
    kvt::CMemoryAnalysisSource src(bytes, sectorSize);
    const kvt::TJPEGVariants variants;
    kvt::CJPEGWalker walker(src, variants);
    Outcome out;
    out.result = walker.Analyse();
    out.variant = src.GetVariant();
    out.readEnd = src.GetReadEnd();
    out.goodEnd = src.GetGoodEnd();
    out.position = src.GetPosition();
    out.marks = src.GetMarks().size();
    uint64_t h = 1469598103934665603ULL;
    const auto mix = [&h](uint64_t v) {
        for (int b = 0; b < 8; ++b)
            h = (h ^ ((v >> (8 * b)) & 0xFF)) * 1099511628211ULL;
    };
    for (const auto& m : src.GetMarks()) {
        mix(m.good ? 1 : 2);
        mix(m.position);
        mix(m.length);
    }
    out.hash = h;
    return out;
}

// The fastest of the analyses of one picture repeated for `seconds` (the machine may be shared), at least
// two of them; a negative time when two analyses differ.
double Fastest(const std::vector<uint8_t>& bytes, double seconds, Outcome& first)
{
    first = Analyse(bytes, 512);
    const auto start = std::chrono::steady_clock::now();
    double best = 1e9;
    for (int round = 0;; ++round) {
        const auto roundStart = std::chrono::steady_clock::now();
        const Outcome again = Analyse(bytes, 512);
        const auto now = std::chrono::steady_clock::now();
        if (again.hash != first.hash)
            return -1;
        best = std::min(best, std::chrono::duration<double>(now - roundStart).count());
        if (round >= 1 && std::chrono::duration<double>(now - start).count() >= seconds)
            return best;
    }
}

void PrintRate(const std::string& name, const std::string& size, const std::string& result, double bytes,
               double entropy, double time)
{
    std::printf("%-34s %12s  %-9s %8.1f MB/s  %8.1f MB/s entropy-coded\n", name.c_str(), size.c_str(),
                result.c_str(), bytes / 1e6 / time, entropy / 1e6 / time);
}

int Speed(double seconds, const char* only)
{
    double totalBytes = 0, totalEntropy = 0, totalTime = 0;
    for (const Kind& kind : MakeKinds(true)) {
        if (only != nullptr && kind.name.find(only) == std::string::npos)
            continue;
        Outcome first;
        const double best = Fastest(kind.bytes, seconds, first);
        if (best < 0) {
            std::printf("%s: analyses differ\n", kind.name.c_str());
            return 1;
        }
        const double bytes = static_cast<double>(kind.bytes.size());
        const double entropy = static_cast<double>(EntropyBytes(kind.bytes));
        totalBytes += bytes;
        totalEntropy += entropy;
        totalTime += best;
        PrintRate(kind.name, std::to_string(kind.bytes.size()) + " B", "result " + std::to_string(first.result),
                  bytes, entropy, best);
    }
    if (totalTime > 0)
        PrintRate("all kinds (one of each)", "", "", totalBytes, totalEntropy, totalTime);

    // Real photographs: each measured alone, the rate of each process over all of its photographs.
    const std::vector<Kind> photos = RealPhotos();
    if (photos.empty()) {
        std::printf("no real photographs of 1 MB or more under /usr/share/wallpapers or /usr/share/backgrounds\n");
        return 0;
    }
    for (const char process : {'b', 'p'}) {
        const std::string name = process == 'b' ? "real photos, baseline" : "real photos, progressive";
        if (only != nullptr && name.find(only) == std::string::npos)
            continue;
        double bytes = 0, entropy = 0, time = 0;
        int count = 0, healthy = 0;
        for (const Kind& photo : photos) {
            if (Process(photo.bytes) != process)
                continue;
            Outcome first;
            const double best = Fastest(photo.bytes, seconds / 4, first);
            if (best < 0) {
                std::printf("%s: analyses differ\n", photo.name.c_str());
                return 1;
            }
            ++count;
            healthy += first.result == 1 ? 1 : 0;
            bytes += static_cast<double>(photo.bytes.size());
            entropy += static_cast<double>(EntropyBytes(photo.bytes));
            time += best;
        }
        if (count > 0)
            PrintRate(name + " (" + std::to_string(count) + ")", std::to_string(static_cast<long long>(bytes)) + " B",
                      std::to_string(healthy) + " whole", bytes, entropy, time);
    }
    return 0;
}

// Damaged candidates: every change lands in or after the first scan header, where the decoders work.
int Digest()
{
    uint32_t state = 0x1234567;
    const auto next = [&state]() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    // The generated pictures, then the real photographs of at most 4 MB (their tables and statistics are
    // those of cameras and editors), fewer candidates and sector sizes of them.
    std::vector<Kind> kinds = MakeKinds(false);
    const size_t generated = kinds.size();
    for (Kind& photo : RealPhotos())
        if (photo.bytes.size() <= 4000000)
            kinds.push_back(std::move(photo));
    for (size_t k = 0; k < kinds.size(); ++k) {
        const std::vector<uint32_t> sectorSizes =
            k < generated ? std::vector<uint32_t>{512, 1, 13, 4096} : std::vector<uint32_t>{512, 4096};
        const std::vector<uint8_t>& original = kinds[k].bytes;
        const size_t sos = std::max<size_t>(2, kvt::test::FindMarker(original, 0xDA));
        const size_t span = original.size() - sos;
        const int candidates = k < generated ? 400 : 48;
        for (int c = 0; c < candidates; ++c) {
            std::vector<uint8_t> bytes = original;
            const int what = c == 0 ? -1 : c % 8;
            const auto at = [&]() { return sos + next() % span; };
            switch (what) {
            case 0:  // bit flips
                for (int f = 1 + static_cast<int>(next() % 3); f > 0; --f) {
                    const size_t p = at();
                    bytes[p] = static_cast<uint8_t>(bytes[p] ^ (1u << (next() % 8)));
                }
                break;
            case 1:  // random bytes
                for (int f = 1 + static_cast<int>(next() % 3); f > 0; --f)
                    bytes[at()] = static_cast<uint8_t>(next());
                break;
            case 2:  // a stuffed FF or a lone FF
                bytes.insert(bytes.begin() + static_cast<ptrdiff_t>(at()), {0xFF, 0x00});
                bytes[at()] = 0xFF;
                break;
            case 3: {  // a marker inside the data (restart, EOI, DNL, SOS, fill bytes)
                static const uint8_t codes[] = {0xD0, 0xD1, 0xD7, 0xD9, 0xDC, 0xDA, 0xFF, 0xC4};
                const size_t p = at();
                bytes.insert(bytes.begin() + static_cast<ptrdiff_t>(p), {0xFF, codes[next() % 8]});
                break;
            }
            case 4:  // cut
                bytes.resize(at());
                break;
            case 5: {  // a wrong continuation after a 512-byte boundary: random data
                const size_t cut = std::min(bytes.size(), (at() + 511) / 512 * 512);
                bytes.resize(cut);
                const std::vector<uint8_t> more = kvt::test::RandomBytes(3000 + next() % 5000, next());
                bytes.insert(bytes.end(), more.begin(), more.end());
                break;
            }
            case 6: {  // a wrong continuation: another picture's data
                const std::vector<uint8_t>& other = kinds[next() % kinds.size()].bytes;
                const size_t cut = std::min(bytes.size(), (at() + 511) / 512 * 512);
                const size_t from = next() % other.size();
                bytes.resize(cut);
                bytes.insert(bytes.end(), other.begin() + static_cast<ptrdiff_t>(from), other.end());
                break;
            }
            case 7:  // a run of zeros or FF (erased or unwritten sectors) in the data
            {
                const size_t p = at();
                const size_t n = std::min<size_t>(bytes.size() - p, 1 + next() % 700);
                std::memset(bytes.data() + p, (next() & 1) ? 0xFF : 0x00, n);
                break;
            }
            default:
                break;
            }
            for (const uint32_t sector : sectorSizes) {
                const Outcome o = Analyse(bytes, sector);
                std::printf("%zu %d %u: r%d v%d re%llu ge%llu p%llu n%zu h%016llx\n", k, c, sector, o.result,
                            o.variant, static_cast<unsigned long long>(o.readEnd),
                            static_cast<unsigned long long>(o.goodEnd), static_cast<unsigned long long>(o.position),
                            o.marks, static_cast<unsigned long long>(o.hash));
            }
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--digest") == 0)
        return Digest();
    return Speed(argc > 1 ? std::strtod(argv[1], nullptr) : 0.5, argc > 2 ? argv[2] : nullptr);
}
