// Syntax check of the entropy-coded data of one scan: Huffman (sequential, the four progressive procedures,
// lossless) and arithmetic (sequential, progressive, lossless). The data is decoded exactly far enough to
// prove it: valid codes and decisions, categories and runs in range, the restart marker sequence, and the
// number of MCUs. No coefficient or sample value is reconstructed.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "base/ByteOrder.h"
#include "filetypes/framework/AnalysisSource.h"
#include "filetypes/jpeg/JPEGArithTable.h"
#include "filetypes/jpeg/JPEGBlockInput.h"
#include "filetypes/jpeg/JPEGUtils.h"
#include "storage/ResumePoints.h"

namespace kvt {

namespace {

constexpr uint8_t kFixedState = kJpegFixedQeState;
constexpr const TJPEGQeState* kQeStates = kJpegQeStates;
using TQeState = TJPEGQeState;

// The arithmetic decoder's registers and statistics bins (bit 7 of a bin: the more probable symbol; bits
// 0-6: the state).
struct JPEG_ARITH_DECODER {
    int64_t nC = 0;
    int64_t nA = 0;
    int32_t nCT = 0;
    int32_t anDCContext[kJpegMaxComponents] = {};
    uint8_t abyDCStats[4][64] = {};
    uint8_t abyACStats[4][256] = {};
    uint8_t abyLosslessStats[4][158] = {};
    uint8_t byFixedBin = kFixedState;
    uint8_t byUnreadMarker = 0;
};

// Set bits of a coefficient mask. The target does not promise a population-count instruction, and the
// library call that std::popcount becomes without one costs more than this.
inline int CountBits(uint64_t x)
{
    x -= (x >> 1) & 0x5555555555555555ULL;
    x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    return static_cast<int>((x * 0x0101010101010101ULL) >> 56);
}

// The same with the processor's instruction, in code built for processors that have it (see
// RefineBandWithPopcount).
template <bool kInstruction>
[[gnu::always_inline]] inline int CountSetBits(uint64_t x)
{
    if constexpr (kInstruction)
        return __builtin_popcountll(x);
    else
        return CountBits(x);
}

#if defined(__x86_64__) || defined(__i386__)
// Whether this processor counts bits in one instruction (nearly every x86 processor since 2008).
bool HavePopcount()
{
    static const bool have = __builtin_cpu_supports("popcnt");
    return have;
}
#endif

class CScanDecoder {
public:
    CScanDecoder(CAnalysisSource& src, JPEG_DECODE_CONTEXT& ctx)
        : m_in(src), m_ctx(ctx), m_frameBlocks(CJPEGUtils2::CountFrameBlocks(ctx)), m_points(src.GetResumePoints())
    {
    }

    bool RunHuffman(uint16_t& endMarker);
    bool RunArith(uint16_t& endMarker);

private:
    // The block procedures of a Huffman scan.
    enum EBlockKind { kBlockNone, kBlockSequential, kBlockLossless, kBlockDCFirst, kBlockDCRefine, kBlockACFirst,
                      kBlockACRefine };

    // ----- shared
    bool Fail();
    bool Deliver(uint64_t markerPos, uint16_t code, uint32_t mcus, uint16_t& endMarker);
    // The marker met after `n` MCUs of `total` (0: the height comes in a DNL): it ends the scan, is the due
    // restart marker, or is wrong (then marked bad). A restart marker's 2 bytes are marked either way.
    enum MarkerVerdict { kMarkerEnds, kMarkerRestarts, kMarkerFails };
    MarkerVerdict JudgeMarker(uint64_t p, uint16_t code, uint32_t n, uint32_t total, uint32_t interval);
    // Reads the marker that stands at the position after the data: its code, and `p` at the FF right before
    // the code. Fill bytes (FF) before it are the data's own, as before any marker (T.81 B.1.1.2): encoders
    // write one to give the stream an even length (DICOM encapsulation).
    bool ReadMarkerAfterData(uint64_t& p, uint16_t& code);
    bool TakeBlock(int comp, uint64_t*& block);
    bool AppendBlock(int comp);
    void ResetProgressive();
    uint32_t ExpectedMCUs() const { return uint32_t{m_ctx.nMCUsPerLine} * m_ctx.nMCULines; }
    // For a frame whose height is still open: true when the bytes at the position are a DNL marker.
    bool DNLFollows(uint64_t& markerPos);

    // ----- Huffman
    class CBits;
    void FillBytes();
    uint64_t ConsumedEnd() const;
    void Sync();
    void EmptyBits();
    bool NextDataByte();
    bool ReadBit(uint32_t& bit);
    [[gnu::noinline]] bool DecodeLong(const JPEG_HUFFMAN_TABLE& table, int& symbol);
    [[gnu::noinline]] bool ReceiveBitsSlow(int count, uint32_t& value);
    void PrepareHuffman();
    // Sequential scans save the decoder's state after every row of MCUs (see CResumePoints), and go on from
    // the furthest state saved for the same data and tables instead of decoding again what lies before it.
    uint64_t SequentialDigest() const;
    bool ResumeSequential(uint64_t check, uint32_t& n);
    void SaveSequential(uint64_t check, uint32_t n);
    template <EBlockKind kKind>
    bool HuffmanMCUs(uint32_t count);
    template <EBlockKind kKind>
    bool HuffmanBlock(int comp);
    bool HuffmanSequentialMCUs(uint32_t count);
    [[gnu::always_inline]] bool HuffmanSequential(CBits& bits, const JPEG_HUFFMAN_TABLE& dc,
                                                  const JPEG_HUFFMAN_TABLE& ac);
    bool HuffmanDC(int comp, int maxCategory);
    [[gnu::always_inline]] bool HuffmanACFirst(CBits& bits, const JPEG_HUFFMAN_TABLE& ac, uint64_t* block);
    template <bool kPopcount>
    [[gnu::always_inline]] bool HuffmanACRefine(CBits& bits, const JPEG_HUFFMAN_TABLE& ac, uint64_t* block);
    // The blocks of one component's band: first scans, or refinement scans (which count bits on every
    // symbol, so they come in a second build for processors with a bit-count instruction).
    template <EBlockKind kKind, bool kPopcount = false>
    [[gnu::always_inline]] bool HuffmanBand(int comp, uint32_t count);
#if defined(__x86_64__) || defined(__i386__)
    [[gnu::target("popcnt")]] bool RefineBandWithPopcount(int comp, uint32_t count);
#endif

    // ----- arithmetic
    class CArith;
    void InitArith();
    [[gnu::noinline]] bool ArithRenormalise();
    int ArithByteAfterFF();
    bool ArithDC(int comp, bool appendBlock);
    bool ArithAC(int comp, uint8_t first, uint8_t last, uint64_t* block);
    bool ArithACRefine(int comp);
    bool ArithMCU();
    bool ArithLosslessSample(int table, int& left, int& above);
    bool ArithLosslessMCU();
    void ResetLosslessCategories();
    uint32_t MagnitudeLimit() const { return m_ctx.frame.nPrecision == 8 ? 2048 : 32768; }
    // The marker that follows an MCU: the one the decoder has met, or the next two bytes.
    bool ArithMarker(uint16_t& code, uint64_t& pos);

    CJPEGBlockInput m_in;
    JPEG_DECODE_CONTEXT& m_ctx;
    const uint64_t m_frameBlocks;  // the frame's own block count (0 while its height is open)
    // Huffman bit reader: bits taken ahead, most significant first (below them the accumulator is 0), and
    // where the scan's data starts.
    bool m_huffman = false;
    uint64_t m_acc = 0;
    int m_accBits = 0;
    uint64_t m_dataStart = 0;
    // What the Huffman scan decodes, settled once per scan: the block procedure, the tables of each frame
    // component and the largest value categories of the precision.
    EBlockKind m_blockKind = kBlockNone;
    const JPEG_HUFFMAN_TABLE* m_dcTable[kJpegMaxComponents] = {};
    const JPEG_HUFFMAN_TABLE* m_acTable[kJpegMaxComponents] = {};
    int m_maxDC = 11;
    int m_maxAC = 10;
    CResumePoints* const m_points;
    JPEG_ARITH_DECODER m_ar;
    // Lossless arithmetic scans: categories of the left neighbours (per scan component and sample row) and
    // of the upper neighbours (per sample column of an MCU line), and the MCU column.
    int m_left[kJpegMaxComponents][4] = {};
    std::vector<int> m_above[kJpegMaxComponents];
    uint32_t m_column = 0;
};

// -----------------------------------------------------------------------------------------------------------
// Shared

bool CScanDecoder::Fail()
{
    Sync();
    const uint64_t pos = m_in.Position();
    m_in.MarkBad(pos >= 3 ? pos - 3 : 0, 5);
    m_in.Finish();
    return false;
}

bool CScanDecoder::Deliver(uint64_t markerPos, uint16_t code, uint32_t mcus, uint16_t& endMarker)
{
    if (!m_in.SeekTo(markerPos)) {
        m_in.Finish();
        return false;
    }
    endMarker = code;
    m_ctx.nMCUsDecoded = mcus;
    return m_in.Finish();
}

CScanDecoder::MarkerVerdict CScanDecoder::JudgeMarker(uint64_t p, uint16_t code, uint32_t n, uint32_t total,
                                                      uint32_t interval)
{
    if (n == total || (total == 0 && code == kJpegDNL)) {
        if (CJPEGUtils2::IsEndingMarker(code)) return kMarkerEnds;
        m_in.MarkBad(p, 2);
        return kMarkerFails;
    }
    const bool due = code == kJpegRST0 + ((n / interval - 1) % 8);
    m_in.MarkRange(due, p, 2);
    return due ? kMarkerRestarts : kMarkerFails;
}

bool CScanDecoder::ReadMarkerAfterData(uint64_t& p, uint16_t& code)
{
    const uint64_t start = m_in.Position();
    uint8_t b[2];
    if (!m_in.ReadChecked(b, 2))
        return false;
    p = start;
    for (uint32_t fill = 0; b[0] == 0xFF && b[1] == 0xFF && fill < kJPEGTolerances.maxFillBytes; ++fill) {
        if (!m_in.ReadChecked(b + 1, 1))
            return false;
        ++p;
    }
    if (p != start)
        m_in.MarkGood(start, p - start);
    code = Be16(b);
    return true;
}

bool CScanDecoder::AppendBlock(int comp)
{
    // Huffman data spends at least a bit on every block a first DC scan covers, so the data read so far
    // bounds the blocks a sound frame can have. Arithmetic coding spends far less than a bit on a block that
    // repeats its neighbours (an all-black picture codes a whole frame in a few bytes): there the frame's
    // own block count is the bound. Both stay below the hard cap.
    uint64_t limit = kJPEGTolerances.maxBlocks;
    if (!m_huffman && m_frameBlocks != 0)
        limit = std::min(limit, m_frameBlocks);
    else
        limit = std::min<uint64_t>(limit, 8 * m_in.Position() + kJPEGTolerances.blockAllowance);
    if (m_ctx.nBlocksHeld >= limit)
        return false;
    m_ctx.arrBlocks[comp].push_back({});
    ++m_ctx.nBlocksHeld;
    return true;
}

bool CScanDecoder::TakeBlock(int comp, uint64_t*& block)
{
    auto& blocks = m_ctx.arrBlocks[comp];
    int32_t& cursor = m_ctx.anBlockCursor[comp];
    if (static_cast<size_t>(cursor) >= blocks.size() && !AppendBlock(comp))
        return false;
    block = &blocks[static_cast<size_t>(cursor)].nNonZero;
    ++cursor;
    return true;
}

void CScanDecoder::ResetProgressive()
{
    for (int32_t& cursor : m_ctx.anBlockCursor)
        cursor = 0;
    if (m_ctx.scan.nBandKind >= kJpegBandACFirst)
        m_ctx.nEOBRun = 0;
}

bool CScanDecoder::DNLFollows(uint64_t& markerPos)
{
    Sync();
    markerPos = m_in.Position();
    uint8_t b[2];
    const bool dnl = m_in.ReadByte(b[0]) && m_in.ReadByte(b[1]) && Be16(b) == kJpegDNL;
    m_in.SeekTo(markerPos);
    return dnl;
}

// -----------------------------------------------------------------------------------------------------------
// Huffman bit reader. Data bytes are taken from the sector in memory into a 64-bit accumulator ahead of
// need, eight at a time where no FF is among them, and codes are looked up there. The reader still behaves
// as one that reads a byte only when it needs that byte's first bit: the position it reports (and the
// extent of the good mark) is the end of the last byte a consumed bit came from, and Sync gives back every
// byte taken ahead. That position is worked out only when it is asked for: the accumulator holds what is
// left of the front byte and then whole bytes not yet touched, each of which stands for one byte of the
// file, or two when it is a stuffed FF. Where the accumulator cannot settle a code (a sector end, a marker,
// a fault) the bit-by-bit path reads exactly as far as that reader would.
//
// The accumulator is filled at fixed moments (before a code when fewer than 16 bits are held, before value
// bits when fewer are held than needed; never for single bits) and always up to 57-64 bits, whether the
// bytes are moved eight at a time or one by one: the position of the buffered input, which bounds the block
// records of progressive frames (AppendBlock), is the same either way.
//
// The block decoders work on a copy of the accumulator in local variables (CBits), which the compiler keeps
// in registers; it is written back before any path that works on the members and when the block ends.

void CScanDecoder::FillBytes()
{
    while (m_accBits <= 56) {
        const uint32_t available = m_in.Buffered();
        if (available == 0)
            return;
        const uint8_t* p = m_in.Cursor();
        uint32_t used = 1;
        if (p[0] == 0xFF) {
            if (available < 2 || p[1] != 0)
                return;  // a marker, or a stuffed byte the sector does not show whole
            used = 2;
        }
        m_in.Skip(used);
        m_acc |= uint64_t{p[0]} << (56 - m_accBits);
        m_accBits += 8;
    }
}

uint64_t CScanDecoder::ConsumedEnd() const
{
    // The input stands after the last byte taken into the accumulator. Below the rest of the front byte
    // (accBits % 8 bits) lie accBits / 8 whole bytes that no consumed bit came from; each FF among them
    // came with its stuffed zero.
    const int whole = m_accBits >> 3;
    uint64_t end = m_in.Position() - static_cast<uint64_t>(whole);
    const uint64_t bytes = m_acc << (m_accBits & 7);
    for (int i = 0; i < whole; ++i)
        if (((bytes >> (56 - 8 * i)) & 0xFF) == 0xFF)
            --end;
    return end;
}

void CScanDecoder::Sync()
{
    if (!m_huffman)
        return;
    // Keep the partly used front byte (its remaining bits are the reader's current byte); give back the rest.
    const uint64_t end = ConsumedEnd();
    m_accBits &= 7;
    m_acc &= m_accBits == 0 ? 0 : ~uint64_t{0} << (64 - m_accBits);
    m_in.SeekTo(end);
    m_in.Consumed(m_dataStart, end);
}

void CScanDecoder::EmptyBits()
{
    // Whatever is left of the current byte is padding; the reader goes on at the file's position.
    m_acc = 0;
    m_accBits = 0;
}

bool CScanDecoder::NextDataByte()
{
    // Exactly one byte further than what the accumulator holds (it is empty): the position is the end of the
    // last byte read, also when the read fails after an FF (a marker inside the data, or the file's end).
    uint8_t byte = 0;
    if (!m_in.ReadByte(byte))
        return false;
    if (byte == 0xFF) {
        uint8_t stuffed = 0;
        if (!m_in.ReadByte(stuffed) || stuffed != 0)
            return false;
    }
    m_acc |= uint64_t{byte} << (56 - m_accBits);
    m_accBits += 8;
    return true;
}

bool CScanDecoder::ReadBit(uint32_t& bit)
{
    if (m_accBits == 0) {
        Sync();
        if (!NextDataByte())
            return false;
    }
    bit = static_cast<uint32_t>(m_acc >> 63);
    m_acc <<= 1;
    --m_accBits;
    return true;
}

bool CScanDecoder::DecodeLong(const JPEG_HUFFMAN_TABLE& t, int& symbol)
{
    if (m_accBits >= 16) {
        // Every bit the walk can want is held: walk the leading 16 bits.
        const uint32_t top = static_cast<uint32_t>(m_acc >> 48);
        for (int l = 0; l < 16; ++l) {
            const uint32_t code = top >> (15 - l);
            if (t.anCount[l] != 0 && code <= t.anMaxCode[l]) {
                const int index = t.anFirstIndex[l] + static_cast<int>(code) - t.anMinCode[l];
                m_acc <<= l + 1;
                m_accBits -= l + 1;
                if (index < 0 || index > 255)
                    return false;
                symbol = t.abySymbols[index];
                return true;
            }
        }
        m_acc <<= 16;
        m_accBits -= 16;
        return false;
    }
    // Bit by bit, one code length after the other, at most 16 bits.
    uint32_t bit = 0;
    if (!ReadBit(bit))
        return false;
    uint32_t code = bit;
    int l = 0;
    while (t.anCount[l] == 0 || code > t.anMaxCode[l]) {
        if (++l >= 16)
            return false;
        if (!ReadBit(bit))
            return false;
        code = (code << 1) | bit;
    }
    const int index = t.anFirstIndex[l] + static_cast<int>(code) - t.anMinCode[l];
    if (index < 0 || index > 255)
        return false;
    symbol = t.abySymbols[index];
    return true;
}

bool CScanDecoder::ReceiveBitsSlow(int count, uint32_t& value)
{
    value = 0;
    for (int i = 0; i < count; ++i) {
        uint32_t bit = 0;
        if (!ReadBit(bit))
            return false;
        value = (value << 1) | bit;
    }
    return true;
}

// The accumulator in local variables for the length of a block. Everything here is inlined into the block
// decoders, so that the object never has an address and its two members live in machine registers.
class CScanDecoder::CBits {
public:
    explicit CBits(CScanDecoder& d) : m_d(d), m_acc(d.m_acc), m_held(d.m_accBits) {}
    CBits(const CBits&) = delete;
    CBits& operator=(const CBits&) = delete;
    ~CBits() { Store(); }

    // One Huffman symbol.
    [[gnu::always_inline]] bool Decode(const JPEG_HUFFMAN_TABLE& t, int& symbol)
    {
        if (m_held < 16)
            Fill();
        const uint32_t entry = t.anLook[m_acc >> (64 - kJpegLookBits)];
        const uint32_t length = entry >> 8;
        // A code of up to kJpegLookBits bits, all of them held: one look-up.
        if (length - 1 < static_cast<uint32_t>(m_held)) {
            symbol = static_cast<int>(entry & 0xFF);
            Take(static_cast<int>(length));
            return true;
        }
        Store();
        const bool ok = m_d.DecodeLong(t, symbol);
        Load();
        return ok;
    }

    // The second look-up's entry for what follows (see anGroup) when every bit of it is held, else 0.
    [[gnu::always_inline]] uint32_t PeekGroup(const JPEG_HUFFMAN_TABLE& t)
    {
        if (m_held < 16)
            Fill();
        const uint32_t entry = t.anGroup[m_acc >> (64 - kJpegGroupBits)];
        return (entry & 0x0F) - 1 < static_cast<uint32_t>(m_held) ? entry : 0;
    }

    // Bits known to be held (after PeekGroup).
    [[gnu::always_inline]] void Drop(int count) { Take(count); }

    // `count` bits (at most 16) whose value is not needed.
    [[gnu::always_inline]] bool Skip(int count)
    {
        if (m_held < count) {
            Fill();
            if (m_held < count) {
                Store();
                uint32_t value = 0;
                const bool ok = m_d.ReceiveBitsSlow(count, value);
                Load();
                return ok;
            }
        }
        Take(count);
        return true;
    }

    // `count` bits (at most 16) as an unsigned value, most significant first.
    [[gnu::always_inline]] bool Receive(int count, uint32_t& value)
    {
        value = 0;
        if (count == 0)
            return true;
        if (m_held < count)
            Fill();
        if (m_held < count) {
            Store();
            const bool ok = m_d.ReceiveBitsSlow(count, value);
            Load();
            return ok;
        }
        value = static_cast<uint32_t>(m_acc >> (64 - count));
        Take(count);
        return true;
    }

    // `count` single bits (correction bits, signs): never a fill, as ReadBit.
    [[gnu::always_inline]] bool SkipSingle(int count)
    {
        if (count <= m_held) {
            Take(count);
            return true;
        }
        Store();
        bool ok = true;
        uint32_t bit = 0;
        for (int i = 0; i < count && ok; ++i)
            ok = m_d.ReadBit(bit);
        Load();
        return ok;
    }

private:
    [[gnu::always_inline]] void Take(int count)
    {
        m_acc <<= count;
        m_held -= count;
    }
    void Store()
    {
        m_d.m_acc = m_acc;
        m_d.m_accBits = m_held;
    }
    void Load()
    {
        m_acc = m_d.m_acc;
        m_held = m_d.m_accBits;
    }

    // Up to 57-64 bits: the next whole bytes in one go when the sector in memory shows eight more bytes and
    // no FF is among those wanted; anything else byte by byte.
    [[gnu::always_inline]] void Fill()
    {
        if (m_held > 56)
            return;
        CJPEGBlockInput& in = m_d.m_in;
        const uint32_t want = static_cast<uint32_t>(64 - m_held) >> 3;
        if (in.Buffered() >= 8) {
            uint64_t word = 0;
            std::memcpy(&word, in.Cursor(), 8);
            if constexpr (std::endian::native == std::endian::little)
                word = __builtin_bswap64(word);
            const int drop = static_cast<int>(64 - 8 * want);
            const uint64_t inverted = ~word >> drop;
            const uint64_t lows = 0x0101010101010101ULL >> drop;
            if (((inverted - lows) & ~inverted & (lows << 7)) == 0) {
                m_acc |= (word >> drop << drop) >> m_held;
                m_held += static_cast<int>(8 * want);
                in.Skip(want);
                return;
            }
        }
        Store();
        m_d.FillBytes();
        Load();
    }

    CScanDecoder& m_d;
    uint64_t m_acc;
    int m_held;
};

// -----------------------------------------------------------------------------------------------------------
// Huffman blocks

void CScanDecoder::PrepareHuffman()
{
    const JPEG_SCAN_INFO& s = m_ctx.scan;
    const bool p8 = m_ctx.frame.nPrecision == 8;
    m_maxDC = p8 ? 11 : 15;
    m_maxAC = p8 ? 10 : 14;
    for (int c = 0; c < kJpegMaxComponents; ++c) {
        m_dcTable[c] = &m_ctx.aHuffman[s.aDCTable[c] & 7];
        m_acTable[c] = &m_ctx.aHuffman[4 + (s.aACTable[c] & 3)];
    }
    m_blockKind = kBlockNone;
    switch (m_ctx.frame.nMode) {
    case kJpegModeBaseline:
    case kJpegModeExtended:
        m_blockKind = kBlockSequential;
        break;
    case kJpegModeLossless:
        m_blockKind = kBlockLossless;
        break;
    default:
        switch (s.nBandKind) {
        case kJpegBandDCFirst:
            m_blockKind = kBlockDCFirst;
            break;
        case kJpegBandDCRefine:
            m_blockKind = kBlockDCRefine;
            break;
        case kJpegBandACFirst:
            m_blockKind = kBlockACFirst;
            break;
        case kJpegBandACRefine:
            m_blockKind = kBlockACRefine;
            break;
        default:
            break;
        }
        break;
    }
    // The second look-up of the scan's AC tables, of the kind its blocks use (a table serves only scans of
    // one kind in a sound file, so this builds each once).
    const uint8_t kind = m_blockKind == kBlockSequential ? kJpegGroupSeries
                         : m_blockKind == kBlockACFirst  ? kJpegGroupCoefficient
                                                         : kJpegGroupDifference;
    if (kind == kJpegGroupDifference)
        return;
    for (int j = 0; j < s.nScanComponents && j < kJpegMaxComponents; ++j) {
        JPEG_HUFFMAN_TABLE& table = m_ctx.aHuffman[4 + (s.aACTable[s.aScanComponent[j]] & 3)];
        if (table.nGroupKind != kind)
            CJPEGUtils2::BuildGroupTable(table, kind);
    }
}

inline bool CScanDecoder::HuffmanSequential(CBits& bits, const JPEG_HUFFMAN_TABLE& dc, const JPEG_HUFFMAN_TABLE& ac)
{
    int sym = 0;
    if (const uint32_t difference = bits.PeekGroup(dc); difference != 0)
        bits.Drop(static_cast<int>(difference));
    else if (!bits.Decode(dc, sym) || sym > m_maxDC || !bits.Skip(sym))
        return false;
    const int maxS = m_maxAC;
    int k = 1;
    while (k <= 63) {
        // Most symbols: several in one look-up, taken when the whole series lies inside the block. The
        // outcome is the one of the symbol walk below, which takes the rest one by one (longer codes and
        // values, and a series that would pass the block's end, where the walk decides how it fails).
        if (const uint32_t group = bits.PeekGroup(ac); group != 0) {
            const int next = k + static_cast<int>((group >> 4) & 0x7F);
            if (next <= 64) {
                bits.Drop(static_cast<int>(group & 0x0F));
                if ((group & 0x800) != 0)
                    break;  // end of block
                k = next;
                continue;
            }
        }
        if (!bits.Decode(ac, sym))
            return false;
        const int r = sym >> 4;
        const int size = sym & 0x0F;
        if (size == 0) {
            if (r == 0)
                break;  // end of block
            if (r != 15 || k + 15 > 63)
                return false;
            k += 16;
            continue;
        }
        if (size > maxS || k + r > 63 || !bits.Skip(size))
            return false;
        k += r + 1;
    }
    return true;
}

bool CScanDecoder::HuffmanSequentialMCUs(uint32_t count)
{
    // The blocks of one MCU in order, with their tables; the accumulator stays in registers from the first
    // block to the last.
    const JPEG_SCAN_INFO& s = m_ctx.scan;
    struct TBlock {
        const JPEG_HUFFMAN_TABLE* dc;
        const JPEG_HUFFMAN_TABLE* ac;
        uint8_t comp;
    };
    std::array<TBlock, 4 * kJpegMaxComponents> blocks{};
    size_t perMCU = 0;
    if (s.nScanComponents == 1) {
        const int comp = s.aScanComponent[0];
        blocks[perMCU++] = {m_dcTable[comp], m_acTable[comp], static_cast<uint8_t>(comp)};
    } else {
        for (int j = 0; j < s.nScanComponents && j < kJpegMaxComponents; ++j) {
            const int comp = s.aScanComponent[j];
            const int count = m_ctx.frame.aHSampling[comp] * m_ctx.frame.aVSampling[comp];
            for (int b = 0; b < count && perMCU < blocks.size(); ++b)
                blocks[perMCU++] = {m_dcTable[comp], m_acTable[comp], static_cast<uint8_t>(comp)};
        }
    }
    CBits bits(*this);
    for (uint32_t n = 0; n < count; ++n) {
        for (size_t b = 0; b < perMCU; ++b) {
            if (!HuffmanSequential(bits, *blocks[b].dc, *blocks[b].ac)) {
                m_ctx.nCurComponent = blocks[b].comp;
                return false;
            }
        }
    }
    if (perMCU != 0)
        m_ctx.nCurComponent = blocks[perMCU - 1].comp;
    return true;
}

bool CScanDecoder::HuffmanDC(int comp, int maxCategory)
{
    CBits bits(*this);
    int sym = 0;
    return bits.Decode(*m_dcTable[comp], sym) && sym <= maxCategory && (sym == 16 || bits.Skip(sym));
}

inline bool CScanDecoder::HuffmanACFirst(CBits& bits, const JPEG_HUFFMAN_TABLE& ac, uint64_t* block)
{
    if (m_ctx.nEOBRun > 0) {
        --m_ctx.nEOBRun;
        return true;
    }
    const int last = m_ctx.scan.nSe;
    int k = m_ctx.scan.nSs;
    while (k <= last) {
        // Most coefficients: code and value in one look-up, taken when the coefficient lies in the band; the
        // symbol walk below decides everything else.
        if (const uint32_t coefficient = bits.PeekGroup(ac); coefficient != 0) {
            const int r = static_cast<int>((coefficient >> 4) & 0x0F);
            if (k + r <= last) {
                bits.Drop(static_cast<int>(coefficient & 0x0F));
                k += r;
                *block |= uint64_t{1} << k;
                ++k;
                continue;
            }
        }
        int sym = 0;
        if (!bits.Decode(ac, sym))
            return false;
        const int r = sym >> 4;
        const int size = sym & 0x0F;
        if (size != 0) {
            // R zero coefficients, then the coded one.
            if (k + r > last || size > m_maxAC || !bits.Skip(size))
                return false;
            k += r;
            *block |= uint64_t{1} << k;
            ++k;
        } else if (r == 15) {
            if (k + 15 > last)
                return false;
            k += 16;
        } else {
            uint32_t run = 0;
            if (!bits.Receive(r, run))
                return false;
            m_ctx.nEOBRun = static_cast<int32_t>((1u << r) + run - 1);
            break;
        }
    }
    return true;
}

template <bool kPopcount>
inline bool CScanDecoder::HuffmanACRefine(CBits& bits, const JPEG_HUFFMAN_TABLE& ac, uint64_t* block)
{
    const int last = m_ctx.scan.nSe;
    // The coefficients from k to the band's end.
    const auto from = [last](int k) -> uint64_t {
        return k > last ? 0 : (~uint64_t{0} >> (63 - last)) & (~uint64_t{0} << k);
    };
    int k = m_ctx.scan.nSs;
    if (m_ctx.nEOBRun == 0) {
        while (k <= last) {
            int sym = 0;
            if (!bits.Decode(ac, sym))
                return false;
            int r = sym >> 4;
            const int size = sym & 0x0F;
            if (size != 0) {
                if (size != 1 || !bits.SkipSingle(1))  // the sign of the new coefficient
                    return false;
            } else if (r < 15) {
                uint32_t run = 0;
                if (!bits.Receive(r, run))
                    return false;
                m_ctx.nEOBRun = static_cast<int32_t>((1u << r) + run);
                break;
            }
            // Pass coefficients with history (each takes a correction bit) and R zero ones; stop at the
            // next zero one. Where the walk stops follows from the history alone, so its correction bits
            // are taken together.
            const uint64_t ahead = from(k);
            const uint64_t history = *block & ahead;
            if (history == 0) {
                // Nothing ahead has history: the walk stops R coefficients on, when the band goes so far.
                if (k + r > last)
                    return false;
                k += r;
            } else {
                uint64_t zeros = ~*block & ahead;
                for (; r > 0 && zeros != 0; --r)
                    zeros &= zeros - 1;
                if (zeros == 0) {
                    // The walk passes the band's end: it reads every correction bit up to there, then fails.
                    bits.SkipSingle(CountSetBits<kPopcount>(history));
                    return false;
                }
                const uint64_t stop = zeros & (~zeros + 1);
                if (!bits.SkipSingle(CountSetBits<kPopcount>(history & (stop - 1))))
                    return false;
                k = std::countr_zero(stop);
            }
            if (size != 0)
                *block |= uint64_t{1} << k;  // the walk stopped at a coefficient without history
            ++k;
        }
    }
    if (m_ctx.nEOBRun > 0) {
        const uint64_t history = *block & from(k);
        if (history != 0 && !bits.SkipSingle(CountSetBits<kPopcount>(history)))
            return false;
        --m_ctx.nEOBRun;
    }
    return true;
}

template <CScanDecoder::EBlockKind kKind>
inline bool CScanDecoder::HuffmanBlock(int comp)
{
    if constexpr (kKind == kBlockLossless) {
        return HuffmanDC(comp, 16);  // 16 reads no further bits
    } else if constexpr (kKind == kBlockDCFirst) {
        return HuffmanDC(comp, m_maxDC) && AppendBlock(comp);
    } else if constexpr (kKind == kBlockDCRefine) {
        uint64_t* block = nullptr;
        uint32_t bit = 0;
        return TakeBlock(comp, block) && ReadBit(bit);
    } else if constexpr (kKind == kBlockACFirst || kKind == kBlockACRefine) {
        uint64_t* block = nullptr;
        if (!TakeBlock(comp, block))
            return false;
        CBits bits(*this);
        if constexpr (kKind == kBlockACFirst)
            return HuffmanACFirst(bits, *m_acTable[comp], block);
        else
            return HuffmanACRefine<false>(bits, *m_acTable[comp], block);
    } else {
        return false;
    }
}

template <CScanDecoder::EBlockKind kKind, bool kPopcount>
inline bool CScanDecoder::HuffmanBand(int comp, uint32_t count)
{
    // The accumulator stays in registers from the band's first block to its last.
    CBits bits(*this);
    const JPEG_HUFFMAN_TABLE& ac = *m_acTable[comp];
    auto& blocks = m_ctx.arrBlocks[comp];
    int32_t& cursor = m_ctx.anBlockCursor[comp];
    for (uint32_t n = 0; n < count; ++n) {
        if (static_cast<size_t>(cursor) >= blocks.size() && !AppendBlock(comp))
            return false;
        uint64_t* block = &blocks[static_cast<size_t>(cursor++)].nNonZero;
        if constexpr (kKind == kBlockACFirst) {
            if (!HuffmanACFirst(bits, ac, block))
                return false;
        } else if (!HuffmanACRefine<kPopcount>(bits, ac, block)) {
            return false;
        }
    }
    return true;
}

#if defined(__x86_64__) || defined(__i386__)
bool CScanDecoder::RefineBandWithPopcount(int comp, uint32_t count)
{
    return HuffmanBand<kBlockACRefine, true>(comp, count);
}
#endif

// `count` MCUs of one block procedure, chosen once per scan so that no block pays for the choice.
template <CScanDecoder::EBlockKind kKind>
bool CScanDecoder::HuffmanMCUs(uint32_t count)
{
    if constexpr (kKind == kBlockSequential)
        return HuffmanSequentialMCUs(count);
    const JPEG_SCAN_INFO& s = m_ctx.scan;
    if (s.nScanComponents == 1) {
        const int comp = s.aScanComponent[0];
        m_ctx.nCurComponent = static_cast<uint8_t>(comp);
        if constexpr (kKind == kBlockACRefine) {
#if defined(__x86_64__) || defined(__i386__)
            if (HavePopcount())
                return RefineBandWithPopcount(comp, count);
#endif
            return HuffmanBand<kKind>(comp, count);
        } else if constexpr (kKind == kBlockACFirst) {
            return HuffmanBand<kKind>(comp, count);
        }
        for (uint32_t n = 0; n < count; ++n)
            if (!HuffmanBlock<kKind>(comp))
                return false;
        return true;
    }
    for (uint32_t n = 0; n < count; ++n) {
        for (int j = 0; j < s.nScanComponents && j < kJpegMaxComponents; ++j) {
            const int comp = s.aScanComponent[j];
            const int blocks = m_ctx.frame.aHSampling[comp] * m_ctx.frame.aVSampling[comp];
            m_ctx.nCurComponent = static_cast<uint8_t>(comp);
            for (int b = 0; b < blocks; ++b)
                if (!HuffmanBlock<kKind>(comp))
                    return false;
        }
    }
    return true;
}

uint64_t CScanDecoder::SequentialDigest() const
{
    // What a sequential scan's decoding depends on besides its bytes.
    CStateDigest digest;
    const JPEG_FRAME_INFO& f = m_ctx.frame;
    const JPEG_SCAN_INFO& s = m_ctx.scan;
    digest.Add(&f.nPrecision, 1);
    digest.Add(&f.nMode, 1);
    digest.Add(f.aHSampling, sizeof f.aHSampling);
    digest.Add(f.aVSampling, sizeof f.aVSampling);
    digest.Add(&s.nScanComponents, 1);
    digest.Add(s.aScanComponent, sizeof s.aScanComponent);
    digest.Add(m_ctx.nRestartInterval);
    digest.Add(m_ctx.nMCUsPerLine);
    digest.Add(m_ctx.nMCULines);
    for (int j = 0; j < s.nScanComponents && j < kJpegMaxComponents; ++j) {
        for (const JPEG_HUFFMAN_TABLE* t : {m_dcTable[s.aScanComponent[j]], m_acTable[s.aScanComponent[j]]}) {
            digest.Add(t->anCount, sizeof t->anCount);
            digest.Add(t->abySymbols, sizeof t->abySymbols);
        }
    }
    return digest.Value();
}

bool CScanDecoder::ResumeSequential(uint64_t check, uint32_t& n)
{
    const TResumePoint* point = m_points->Find(m_dataStart, check);
    if (point == nullptr || point->state[2] == 0 || point->state[2] >= ExpectedMCUs() || point->state[1] > 64)
        return false;
    if (!m_in.ResumeAt(point->position, point->state[3])) {
        m_in.SeekTo(m_dataStart);
        return false;
    }
    m_acc = point->state[0];
    m_accBits = static_cast<int>(point->state[1]);
    n = static_cast<uint32_t>(point->state[2]);
    m_points->CountResume();
    return true;
}

void CScanDecoder::SaveSequential(uint64_t check, uint32_t n)
{
    TResumePoint point;
    point.key = m_dataStart;
    point.check = check;
    point.position = m_in.Position();
    point.state[0] = m_acc;
    point.state[1] = static_cast<uint64_t>(m_accBits);
    point.state[2] = n;
    point.state[3] = m_in.ReadEnd();
    m_points->Save(point);
}

bool CScanDecoder::RunHuffman(uint16_t& endMarker)
{
    m_huffman = true;
    m_dataStart = m_in.Position();
    PrepareHuffman();
    if (m_ctx.frame.nMode == kJpegModeProgressive)
        ResetProgressive();
    bool (CScanDecoder::*decodeMCUs)(uint32_t) = &CScanDecoder::HuffmanMCUs<kBlockNone>;
    switch (m_blockKind) {
    case kBlockSequential:
        decodeMCUs = &CScanDecoder::HuffmanMCUs<kBlockSequential>;
        break;
    case kBlockLossless:
        decodeMCUs = &CScanDecoder::HuffmanMCUs<kBlockLossless>;
        break;
    case kBlockDCFirst:
        decodeMCUs = &CScanDecoder::HuffmanMCUs<kBlockDCFirst>;
        break;
    case kBlockDCRefine:
        decodeMCUs = &CScanDecoder::HuffmanMCUs<kBlockDCRefine>;
        break;
    case kBlockACFirst:
        decodeMCUs = &CScanDecoder::HuffmanMCUs<kBlockACFirst>;
        break;
    case kBlockACRefine:
        decodeMCUs = &CScanDecoder::HuffmanMCUs<kBlockACRefine>;
        break;
    case kBlockNone:
        break;
    }
    const uint32_t total = ExpectedMCUs();
    const uint32_t interval = m_ctx.nRestartInterval;
    uint32_t n = 0;
    // States are saved where a row of MCUs ends (a frame whose height is still open has none).
    const bool resumable = m_points != nullptr && m_blockKind == kBlockSequential && total != 0;
    const uint32_t row = std::max<uint32_t>(1, m_ctx.nMCUsPerLine);
    const uint64_t check = resumable ? SequentialDigest() : 0;
    if (resumable)
        ResumeSequential(check, n);
    for (;;) {
        if (resumable && n != 0 && n % row == 0)
            SaveSequential(check, n);
        // The MCUs up to the next point where something besides data is due: a restart marker, the scan's
        // end, or (height left to a DNL marker) a look for the DNL marker after every MCU; with states to
        // save, the end of the row.
        uint64_t stop = total == 0 ? uint64_t{n} + 1 : total;
        if (interval != 0)
            stop = std::min<uint64_t>(stop, (uint64_t{n} / interval + 1) * interval);
        if (resumable)
            stop = std::min<uint64_t>(stop, (uint64_t{n} / row + 1) * row);
        if (!(this->*decodeMCUs)(static_cast<uint32_t>(stop - n)))
            return Fail();
        n = static_cast<uint32_t>(stop);
        const bool restartDue = interval != 0 && n % interval == 0;
        if (n != total && !restartDue) {
            // A frame that leaves its height to a DNL marker ends its first scan there.
            uint64_t dnlPos = 0;
            if (total == 0 && DNLFollows(dnlPos))
                return Deliver(dnlPos, kJpegDNL, n, endMarker);
            continue;
        }
        Sync();
        uint64_t p = 0;
        uint16_t code = 0;
        if (!ReadMarkerAfterData(p, code)) {
            m_in.Finish();
            return false;
        }
        const MarkerVerdict verdict = JudgeMarker(p, code, n, total, interval);
        if (verdict == kMarkerEnds) return Deliver(p, code, n, endMarker);
        if (verdict == kMarkerFails) {
            m_in.Finish();
            return false;
        }
        // After a restart marker the reader starts afresh: padding bits before the marker are dropped.
        EmptyBits();
    }
}

// -----------------------------------------------------------------------------------------------------------
// Arithmetic decoding (ITU-T T.81 Annex D, with the statistical models of Annexes F, G and H)

void CScanDecoder::InitArith()
{
    m_ar = JPEG_ARITH_DECODER{};
    m_ar.nCT = -16;  // the first decision loads two bytes
    m_ar.byFixedBin = kFixedState;
}

// Every value a bin byte can hold, with what a decision on it needs: Qe of its state and the byte after a
// more and after a less probable symbol (next state, the more probable symbol flipped where the state says
// so). A state byte beyond the table counts as the fixed state, as it always has.
struct TBinStep {
    uint16_t qe;
    uint8_t afterMps;
    uint8_t afterLps;
};

constexpr std::array<TBinStep, 256> MakeBinSteps()
{
    std::array<TBinStep, 256> steps{};
    for (int bin = 0; bin < 256; ++bin) {
        const int state = bin & 0x7F;
        const TQeState& q = kQeStates[state < 114 ? state : kFixedState];
        const int mps = bin >> 7;
        steps[static_cast<size_t>(bin)] = {q.qe, static_cast<uint8_t>((mps << 7) | q.nextMps),
                                           static_cast<uint8_t>(((q.flip ? 1 - mps : mps) << 7) | q.nextLps)};
    }
    return steps;
}

constexpr std::array<TBinStep, 256> kBinSteps = MakeBinSteps();

bool CScanDecoder::ArithRenormalise()
{
    // Doubling A one step at a time, with a data byte into C whenever the bit count runs out.
    while (m_ar.nA < 0x8000) {
        if (--m_ar.nCT < 0) {
            int data = 0;
            if (m_ar.byUnreadMarker == 0) {
                uint8_t b = 0;
                if (!m_in.ReadEntropyByte(b))
                    return false;
                data = b == 0xFF ? ArithByteAfterFF() : b;
                if (data < 0)
                    return false;
            }
            m_ar.nC = m_ar.nC * 256 + data;
            m_ar.nCT += 8;
            if (m_ar.nCT < 0 && ++m_ar.nCT == 0)
                m_ar.nA = 0x8000;  // the two initial bytes are in
        }
        m_ar.nA <<= 1;
    }
    return true;
}

int CScanDecoder::ArithByteAfterFF()
{
    // FF read: further FF bytes are fill; a zero makes the data byte FF, anything else is a marker, which
    // the decoder keeps and answers with zero bytes from here on.
    uint32_t fill = 0;
    uint8_t b = 0xFF;
    do {
        if (!m_in.ReadEntropyByte(b))
            return -1;
    } while (b == 0xFF && ++fill <= kJPEGTolerances.maxFillBytes);
    if (b == 0xFF)
        return -1;
    if (b == 0)
        return 0xFF;
    m_ar.byUnreadMarker = b;
    return 0;
}

// The code, interval and bit count registers in local variables for the length of a block, so that they
// stay in machine registers; written back when the block ends.
class CScanDecoder::CArith {
public:
    explicit CArith(CScanDecoder& d) : m_d(d), m_c(d.m_ar.nC), m_a(d.m_ar.nA), m_ct(d.m_ar.nCT) {}
    CArith(const CArith&) = delete;
    CArith& operator=(const CArith&) = delete;
    ~CArith() { Store(); }

    [[gnu::always_inline]] bool Decide(uint8_t& bin, int& decision)
    {
        if (m_a < 0x8000 && !Renormalise())
            return false;
        const TBinStep& q = kBinSteps[bin];
        const int mps = bin >> 7;
        m_a -= q.qe;
        const int64_t scaled = m_a << m_ct;
        if (m_c >= scaled) {
            m_c -= scaled;
            if (m_a < q.qe) {
                decision = mps;
                bin = q.afterMps;
            } else {
                decision = 1 - mps;
                bin = q.afterLps;
            }
            m_a = q.qe;
        } else if (m_a < 0x8000) {
            if (m_a < q.qe) {
                decision = 1 - mps;
                bin = q.afterLps;
            } else {
                decision = mps;
                bin = q.afterMps;
            }
        } else {
            decision = mps;
        }
        return true;
    }

private:
    // Doubles A until it reaches 8000 hexadecimal, with a data byte into C whenever the bit count runs out:
    // all doublings at once, and ordinary data bytes read here. Doublings and bytes touch different
    // registers, so their order does not matter. The start of the decoder (two bytes before the first
    // decision), a marker met and FF bytes go the byte-by-byte way.
    [[gnu::always_inline]] bool Renormalise()
    {
        int shifts = std::countl_zero(static_cast<uint16_t>(m_a));
        if (m_a > 0 && m_ct >= 0) {
            CJPEGBlockInput& in = m_d.m_in;
            while (shifts > m_ct) {
                uint8_t byte = 0;
                if (m_d.m_ar.byUnreadMarker != 0 || in.Buffered() == 0 || *in.Cursor() == 0xFF)
                    return Slow();
                in.ReadEntropyByte(byte);
                m_a <<= m_ct + 1;
                shifts -= m_ct + 1;
                m_c = m_c * 256 + byte;
                m_ct = 7;
            }
            m_ct -= shifts;
            m_a <<= shifts;
            return true;
        }
        return Slow();
    }

    bool Slow()
    {
        Store();
        const bool ok = m_d.ArithRenormalise();
        Load();
        return ok;
    }

    void Store()
    {
        m_d.m_ar.nC = m_c;
        m_d.m_ar.nA = m_a;
        m_d.m_ar.nCT = m_ct;
    }
    void Load()
    {
        m_c = m_d.m_ar.nC;
        m_a = m_d.m_ar.nA;
        m_ct = m_d.m_ar.nCT;
    }

    CScanDecoder& m_d;
    int64_t m_c;
    int64_t m_a;
    int32_t m_ct;
};

bool CScanDecoder::ArithDC(int comp, bool appendBlock)
{
    CArith ar(*this);
    const int table = m_ctx.scan.aDCTable[comp] & 3;
    uint8_t* stats = m_ar.abyDCStats[table];
    int32_t& context = m_ar.anDCContext[comp];
    int d = 0;
    if (!ar.Decide(stats[context], d))
        return false;
    if (d == 0) {
        context = 0;
    } else {
        int sign = 0, bit = 0;
        if (!ar.Decide(stats[context + 1], sign))
            return false;
        int st = context + 2 + sign;
        if (!ar.Decide(stats[st], bit))
            return false;
        uint32_t m = static_cast<uint32_t>(bit);
        if (m != 0) {
            st = 20;
            const uint32_t limit = MagnitudeLimit();
            for (;;) {
                if (!ar.Decide(stats[st], bit))
                    return false;
                if (!bit)
                    break;
                m <<= 1;
                if (m >= limit)
                    return false;
                ++st;
            }
        }
        const uint32_t low = (1u << m_ctx.abyDCL[table]) >> 1;
        const uint32_t high = (1u << m_ctx.abyDCU[table]) >> 1;
        context = m < low ? 0 : (m > high ? 12 + 4 * sign : 4 + 4 * sign);
        st += 14;
        for (uint32_t b = m >> 1; b != 0; b >>= 1)
            if (!ar.Decide(stats[st], bit))
                return false;
    }
    return !appendBlock || AppendBlock(comp);
}

bool CScanDecoder::ArithAC(int comp, uint8_t first, uint8_t last, uint64_t* block)
{
    CArith ar(*this);
    const int table = m_ctx.scan.aACTable[comp] & 3;
    uint8_t* stats = m_ar.abyACStats[table];
    const uint32_t kx = m_ctx.abyACK[table];
    const uint32_t limit = MagnitudeLimit();
    int k = first;
    while (k <= last) {
        int st = 3 * (k - 1);
        int d = 0;
        if (!ar.Decide(stats[st], d))
            return false;
        if (d)
            break;  // end of block
        for (;;) {
            if (!ar.Decide(stats[st + 1], d))
                return false;
            if (d)
                break;
            st += 3;
            if (++k > last)
                return false;
        }
        int sign = 0, bit = 0;
        if (!ar.Decide(m_ar.byFixedBin, sign))
            return false;
        st += 2;
        if (!ar.Decide(stats[st], bit))
            return false;
        uint32_t m = static_cast<uint32_t>(bit);
        if (m != 0) {
            if (!ar.Decide(stats[st], bit))
                return false;
            if (bit) {
                m <<= 1;
                st = static_cast<uint32_t>(k) <= kx ? 189 : 217;
                for (;;) {
                    if (!ar.Decide(stats[st], bit))
                        return false;
                    if (!bit)
                        break;
                    m <<= 1;
                    if (m >= limit)
                        return false;
                    ++st;
                }
            }
        }
        st += 14;
        for (uint32_t b = m >> 1; b != 0; b >>= 1)
            if (!ar.Decide(stats[st], bit))
                return false;
        if (block)
            *block |= uint64_t{1} << k;
        ++k;
    }
    return true;
}

bool CScanDecoder::ArithACRefine(int comp)
{
    uint64_t* block = nullptr;
    if (!TakeBlock(comp, block))
        return false;
    CArith ar(*this);
    const JPEG_SCAN_INFO& s = m_ctx.scan;
    uint8_t* stats = m_ar.abyACStats[s.aACTable[comp] & 3];
    int end = 0;  // last coefficient an earlier scan made non-zero
    for (int k = s.nSe; k >= 1; --k)
        if (*block & (uint64_t{1} << k)) {
            end = k;
            break;
        }
    int k = s.nSs;
    while (k <= s.nSe) {
        int st = 3 * (k - 1);
        int d = 0;
        if (k > end) {
            if (!ar.Decide(stats[st], d))
                return false;
            if (d)
                break;
        }
        for (;;) {
            if (*block & (uint64_t{1} << k)) {
                if (!ar.Decide(stats[st + 2], d))  // correction bit
                    return false;
                break;
            }
            if (!ar.Decide(stats[st + 1], d))
                return false;
            if (d) {
                if (!ar.Decide(m_ar.byFixedBin, d))  // sign of a newly non-zero coefficient
                    return false;
                *block |= uint64_t{1} << k;
                break;
            }
            st += 3;
            if (++k > s.nSe)
                return false;
        }
        ++k;
    }
    return true;
}

bool CScanDecoder::ArithMCU()
{
    const JPEG_SCAN_INFO& s = m_ctx.scan;
    const bool progressive = m_ctx.frame.nMode == kJpegModeProgressive;
    const auto block = [&](int comp) -> bool {
        m_ctx.nCurComponent = static_cast<uint8_t>(comp);
        if (!progressive)
            return ArithDC(comp, false) && ArithAC(comp, 1, 63, nullptr);
        switch (s.nBandKind) {
        case kJpegBandDCFirst:
            return ArithDC(comp, true);
        case kJpegBandDCRefine: {
            uint64_t* taken = nullptr;
            int d = 0;
            return TakeBlock(comp, taken) && CArith(*this).Decide(m_ar.byFixedBin, d);
        }
        case kJpegBandACFirst: {
            uint64_t* taken = nullptr;
            return TakeBlock(comp, taken) && ArithAC(comp, s.nSs, s.nSe, taken);
        }
        case kJpegBandACRefine:
            return ArithACRefine(comp);
        default:
            return false;
        }
    };
    if (s.nScanComponents == 1)
        return block(s.aScanComponent[0]);
    for (int j = 0; j < s.nScanComponents && j < kJpegMaxComponents; ++j) {
        const int comp = s.aScanComponent[j];
        const int count = m_ctx.frame.aHSampling[comp] * m_ctx.frame.aVSampling[comp];
        for (int b = 0; b < count; ++b)
            if (!block(comp))
                return false;
    }
    return true;
}

bool CScanDecoder::ArithMarker(uint16_t& code, uint64_t& pos)
{
    if (m_ar.byUnreadMarker != 0) {
        code = static_cast<uint16_t>(0xFF00 | m_ar.byUnreadMarker);
        pos = m_in.Position() - 2;
        return true;
    }
    return ReadMarkerAfterData(pos, code);
}

bool CScanDecoder::RunArith(uint16_t& endMarker)
{
    // Lossless scans keep the categories of the left and upper neighbours: one per sample row of an MCU
    // and one per sample column of an MCU line.
    const bool lossless = m_ctx.frame.nMode == kJpegModeLossless;
    if (lossless) {
        const JPEG_SCAN_INFO& s = m_ctx.scan;
        const bool single = s.nScanComponents == 1;
        for (int j = 0; j < s.nScanComponents && j < kJpegMaxComponents; ++j) {
            const int h = single ? 1 : m_ctx.frame.aHSampling[s.aScanComponent[j]];
            m_above[j].assign(std::max<size_t>(1, size_t{m_ctx.nMCUsPerLine} * h), 0);
        }
        ResetLosslessCategories();
    }
    InitArith();
    if (m_ctx.frame.nMode == kJpegModeProgressive)
        ResetProgressive();
    const uint32_t total = ExpectedMCUs();
    const uint32_t interval = m_ctx.nRestartInterval;
    uint32_t n = 0;
    for (;;) {
        if (!(lossless ? ArithLosslessMCU() : ArithMCU()))
            return Fail();
        ++n;
        const bool restartDue = interval != 0 && n % interval == 0;
        if (n != total && !restartDue) {
            if (total == 0) {
                // The height is left to a DNL marker after this scan. Once the decoder has met a marker it
                // is fed zeros: that marker must be the DNL, or a restart marker still to come due.
                const uint8_t met = m_ar.byUnreadMarker;
                uint64_t dnlPos = 0;
                if (met == 0xDC)
                    return Deliver(m_in.Position() - 2, kJpegDNL, n, endMarker);
                if (met != 0 && !(interval != 0 && met >= 0xD0 && met <= 0xD7))
                    return Fail();
                if (met == 0 && DNLFollows(dnlPos))
                    return Deliver(dnlPos, kJpegDNL, n, endMarker);
            }
            continue;
        }
        uint16_t code = 0;
        uint64_t p = 0;
        if (!ArithMarker(code, p)) {
            m_in.Finish();
            return false;
        }
        const MarkerVerdict verdict = JudgeMarker(p, code, n, total, interval);
        if (verdict == kMarkerEnds) return Deliver(p, code, n, endMarker);
        if (verdict == kMarkerFails) {
            m_in.Finish();
            return false;
        }
        InitArith();
        if (lossless)
            ResetLosslessCategories();
    }
}

bool CScanDecoder::ArithLosslessSample(int table, int& left, int& above)
{
    CArith ar(*this);
    uint8_t* stats = m_ar.abyLosslessStats[table & 3];
    const int st0 = 20 * left + 4 * above;
    int d = 0;
    if (!ar.Decide(stats[st0], d))
        return false;
    int category = 0;
    if (d) {
        int sign = 0, bit = 0;
        if (!ar.Decide(stats[st0 + 1], sign))
            return false;
        int st = st0 + 2 + sign;
        if (!ar.Decide(stats[st], bit))
            return false;
        uint32_t m = static_cast<uint32_t>(bit);
        if (m != 0) {
            st = above < 3 ? 100 : 129;
            for (;;) {
                if (!ar.Decide(stats[st], bit))
                    return false;
                if (!bit)
                    break;
                m <<= 1;
                if (m >= 32768)
                    return false;
                ++st;
            }
        }
        const uint32_t low = (1u << m_ctx.abyDCL[table & 3]) >> 1;
        const uint32_t high = (1u << m_ctx.abyDCU[table & 3]) >> 1;
        category = m < low ? 0 : (m > high ? 3 + sign : 1 + sign);
        st += 14;
        for (uint32_t b = m >> 1; b != 0; b >>= 1)
            if (!ar.Decide(stats[st], bit))
                return false;
    }
    left = above = category;
    return true;
}

void CScanDecoder::ResetLosslessCategories()
{
    std::memset(m_left, 0, sizeof(m_left));
    for (auto& row : m_above)
        std::fill(row.begin(), row.end(), 0);
    m_column = 0;
}

bool CScanDecoder::ArithLosslessMCU()
{
    const JPEG_SCAN_INFO& s = m_ctx.scan;
    const JPEG_FRAME_INFO& f = m_ctx.frame;
    const bool single = s.nScanComponents == 1;
    for (int j = 0; j < s.nScanComponents && j < kJpegMaxComponents; ++j) {
        const int comp = s.aScanComponent[j];
        const int h = single ? 1 : f.aHSampling[comp];
        const int v = single ? 1 : f.aVSampling[comp];
        m_ctx.nCurComponent = static_cast<uint8_t>(comp);
        for (int r = 0; r < v; ++r)
            for (int c = 0; c < h; ++c) {
                const size_t col = (static_cast<size_t>(m_column) * h + c) % m_above[j].size();
                if (!ArithLosslessSample(s.aDCTable[comp], m_left[j][r], m_above[j][col]))
                    return false;
            }
    }
    if (++m_column >= m_ctx.nMCUsPerLine) {
        m_column = 0;
        std::memset(m_left, 0, sizeof(m_left));
    }
    return true;
}

}  // namespace

bool CJPEGUtils2::DecodeScanHuffman(CAnalysisSource& src, JPEG_DECODE_CONTEXT& ctx, uint16_t& endMarker)
{
    CScanDecoder decoder(src, ctx);
    return decoder.RunHuffman(endMarker);
}

bool CJPEGUtils2::DecodeScanArith(CAnalysisSource& src, JPEG_DECODE_CONTEXT& ctx, uint16_t& endMarker)
{
    CScanDecoder decoder(src, ctx);
    return decoder.RunArith(endMarker);
}

}  // namespace kvt
