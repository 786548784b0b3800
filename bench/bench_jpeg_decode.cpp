// JPEG analysis in memory: how fast the structure walk and the entropy-coded data check run over whole
// pictures of every coding kind, without a device or a scan around them. Prints MB/s per kind (1 MB = 10^6
// bytes of picture analysed).
//
// With --digest it prints instead one line per analysis of a large set of damaged candidates (bit flips,
// stray bytes and markers, cuts, wrong continuations after a cluster boundary) at several sector sizes:
// result, variant, read end, good end, position and a hash of every mark in call order. Two builds of the
// engine that print the same digest behave the same on all of them; that is how a change to the decoders
// is checked to keep every result.
// Usage: bench_jpeg_decode [seconds per kind, default 0.5] [part of a kind's name] | bench_jpeg_decode --digest
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// The machine may be shared: each kind runs for `seconds` and its fastest round counts.
int Speed(double seconds, const char* only)
{
    double totalBytes = 0, totalTime = 0;
    for (const Kind& kind : MakeKinds(true)) {
        if (only != nullptr && kind.name.find(only) == std::string::npos)
            continue;
        const Outcome first = Analyse(kind.bytes, 512);
        const auto start = std::chrono::steady_clock::now();
        double best = 1e9;
        for (;;) {
            const auto roundStart = std::chrono::steady_clock::now();
            const Outcome again = Analyse(kind.bytes, 512);
            const auto now = std::chrono::steady_clock::now();
            if (again.hash != first.hash) {
                std::printf("%s: analyses differ\n", kind.name.c_str());
                return 1;
            }
            best = std::min(best, std::chrono::duration<double>(now - roundStart).count());
            if (std::chrono::duration<double>(now - start).count() >= seconds)
                break;
        }
        const double bytes = static_cast<double>(kind.bytes.size());
        totalBytes += bytes;
        totalTime += best;
        std::printf("%-34s %8zu bytes  result %d  %8.1f MB/s\n", kind.name.c_str(), kind.bytes.size(), first.result,
                    bytes / 1e6 / best);
    }
    std::printf("%-34s %8s        %9s  %8.1f MB/s\n", "all kinds (one of each)", "", "", totalBytes / 1e6 / totalTime);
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
    const std::vector<Kind> kinds = MakeKinds(false);
    const uint32_t sectorSizes[] = {512, 1, 13, 4096};
    for (size_t k = 0; k < kinds.size(); ++k) {
        const std::vector<uint8_t>& original = kinds[k].bytes;
        const size_t sos = std::max<size_t>(2, kvt::test::FindMarker(original, 0xDA));
        const size_t span = original.size() - sos;
        for (int c = 0; c < 400; ++c) {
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
