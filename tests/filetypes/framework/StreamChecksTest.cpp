// The checks of compressed streams: zlib streams that zlib itself writes (through Python, at every level and
// with stored, fixed and dynamic blocks) decode to their end with their Adler-32; a stream cut short, one with
// a changed byte and one that runs on into foreign bytes are caught; LZW and PackBits data break where they
// stop making sense.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "filetypes/framework/StreamChecks.h"
#include "support/RealTools.h"
#include "support/TempDir.h"

namespace kvt::test {
namespace {

TStreamPull PullFrom(const std::vector<uint8_t>& bytes)
{
    auto at = std::make_shared<size_t>(0);
    return [&bytes, at](uint8_t* buffer, uint32_t count) {
        const size_t n = std::min<size_t>(count, bytes.size() - *at);
        std::copy(bytes.begin() + static_cast<ptrdiff_t>(*at), bytes.begin() + static_cast<ptrdiff_t>(*at + n), buffer);
        *at += n;
        return static_cast<uint32_t>(n);
    };
}

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> out(n);
    for (uint8_t& b : out) b = static_cast<uint8_t>(random());
    return out;
}

TEST(StreamChecks, ZlibStreamsOfZlibItselfDecodeToTheirEnd)
{
    TempDir dir;
    // A picture-like source: smooth rows with some noise, and a stretch of random bytes that only stored
    // blocks can hold.
    const std::string source = dir.File("source.bin");
    const std::string script =
        "import random, sys, zlib\n"
        "r = random.Random(5)\n"
        "rows = bytes((x // 3 + y + r.randint(0, 3)) % 256 for y in range(300) for x in range(900))\n"
        "data = rows + r.randbytes(40000) + rows[:5000]\n"
        "open(sys.argv[1], 'wb').write(data)\n"
        "for level in (0, 1, 6, 9):\n"
        "    open(sys.argv[1] + '.%d' % level, 'wb').write(zlib.compress(data, level))\n"
        "c = zlib.compressobj(6, zlib.DEFLATED, 15, 9, zlib.Z_FIXED)\n"
        "open(sys.argv[1] + '.fixed', 'wb').write(c.compress(data) + c.flush())\n";
    const ToolRun made = RunTool("/usr/bin/python3 -c " + ShellQuote(script) + " " + ShellQuote(source));
    ASSERT_EQ(made.status, 0) << made.output;
    const std::vector<uint8_t> plain = ReadBytes(source);

    for (const std::string suffix : {".0", ".1", ".6", ".9", ".fixed"}) {
        std::vector<uint8_t> stream = ReadBytes(source + suffix);
        const size_t length = stream.size();
        // A strip is often followed by more bytes than its stream: the check stops at the stream's end.
        stream.resize(length + 100, 0xAB);
        TStreamCheck whole = CheckZlibStream(PullFrom(stream), plain.size());
        EXPECT_EQ(whole.status, TStreamCheck::kEnd) << suffix;
        EXPECT_EQ(whole.consumed, length) << suffix;
        EXPECT_EQ(whole.produced, plain.size()) << suffix;

        // It decodes to more than the strip may hold.
        EXPECT_EQ(CheckZlibStream(PullFrom(stream), plain.size() - 1).status, TStreamCheck::kFault) << suffix;

        // Cut short.
        const std::vector<uint8_t> cut(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(length / 2));
        EXPECT_EQ(CheckZlibStream(PullFrom(cut), plain.size()).status, TStreamCheck::kShort) << suffix;

        // Broken off at a cluster boundary and continued with foreign bytes: caught after the break (by the
        // codes, or at the latest by the Adler-32), never before it.
        std::vector<uint8_t> broken(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(length / 2 / 4096 * 4096));
        const size_t breakAt = broken.size();
        const std::vector<uint8_t> foreign = RandomBytes(length, 9);
        broken.insert(broken.end(), foreign.begin(), foreign.end());
        const TStreamCheck check = CheckZlibStream(PullFrom(broken), plain.size());
        EXPECT_EQ(check.status, TStreamCheck::kFault) << suffix;
        EXPECT_GE(check.faultAt, breakAt) << suffix;

        // One changed byte inside: its stream fails.
        std::vector<uint8_t> changed = stream;
        changed[length / 3] ^= 0x10;
        EXPECT_NE(CheckZlibStream(PullFrom(changed), plain.size()).status, TStreamCheck::kEnd) << suffix;
    }
    // Not a zlib stream at all.
    EXPECT_EQ(CheckZlibStream(PullFrom(RandomBytes(1000, 3)), 1 << 20).status, TStreamCheck::kFault);
}

// LZW codes of TIFF, written here: Clear, the literals 'a' 'b', the string "ab" just added (258), the string
// being added (KwKwK, 260), End; nine bits each, most significant first.
std::vector<uint8_t> PackCodes(const std::vector<uint32_t>& codes)
{
    std::vector<uint8_t> out;
    uint64_t bits = 0;
    unsigned held = 0;
    for (const uint32_t code : codes) {
        bits = bits << 9 | code;
        held += 9;
        while (held >= 8) {
            out.push_back(static_cast<uint8_t>(bits >> (held - 8)));
            held -= 8;
        }
    }
    if (held != 0) out.push_back(static_cast<uint8_t>(bits << (8 - held)));
    return out;
}

TEST(StreamChecks, LzwAndPackBitsBreakWhereTheyStopMakingSense)
{
    // a, b, ab, ab+a (KwKwK): 1 + 1 + 2 + 3 bytes.
    const TStreamCheck good = CheckTiffLzwStream(PullFrom(PackCodes({256, 'a', 'b', 258, 260, 257})), 100);
    EXPECT_EQ(good.status, TStreamCheck::kEnd);
    EXPECT_EQ(good.produced, 7U);
    // A code beyond the one being added names no string.
    EXPECT_EQ(CheckTiffLzwStream(PullFrom(PackCodes({256, 'a', 'b', 261, 257})), 100).status, TStreamCheck::kFault);
    // More than the strip holds.
    EXPECT_EQ(CheckTiffLzwStream(PullFrom(PackCodes({256, 'a', 'b', 258, 260, 257})), 6).status, TStreamCheck::kFault);
    // Random bytes behind a Clear code fail within a few hundred bytes.
    std::vector<uint8_t> noise = PackCodes({256});
    const std::vector<uint8_t> random = RandomBytes(100000, 4);
    noise.insert(noise.end(), random.begin(), random.end());
    const TStreamCheck lost = CheckTiffLzwStream(PullFrom(noise), 1 << 30);
    EXPECT_EQ(lost.status, TStreamCheck::kFault);
    EXPECT_LT(lost.faultAt, 1000U);

    // PackBits rows of 8 bytes: a literal run of 3 and a repeat of 5; then a row whose run passes its end.
    const std::vector<uint8_t> rows = {2, 1, 2, 3, 0xFC, 9, 0xF9, 7};
    const TStreamCheck packed = CheckPackBitsRows(PullFrom(rows), 2, 8);
    EXPECT_EQ(packed.status, TStreamCheck::kEnd);
    EXPECT_EQ(packed.consumed, rows.size());
    const std::vector<uint8_t> crossing = {2, 1, 2, 3, 0xFC, 9, 0xF8, 7};
    const TStreamCheck crossed = CheckPackBitsRows(PullFrom(crossing), 2, 8);
    EXPECT_EQ(crossed.status, TStreamCheck::kFault);
    EXPECT_EQ(crossed.faultAt, 6U);  // the row it lies in
    EXPECT_EQ(crossed.faultEnd, 7U);
    EXPECT_EQ(CheckPackBitsRows(PullFrom(rows), 3, 8).status, TStreamCheck::kShort);
}

}  // namespace
}  // namespace kvt::test
