/*
 * Walks a candidate PNG from its first byte and marks each field it checks as good or bad on the
 * analysis source. Analyse runs CheckSignature and CheckHeader, then loops reading each chunk's
 * length and type and hands the chunk to CheckChunk until IEND ends the walk or any check fails.
 * CheckHeader records m_colourType, which later length and order rules depend on. m_seen holds one
 * bit per chunk kind so that order and repeat rules can be tested. m_level records the newest
 * chunk kinds met, and the IEND branch turns it into the reported variant. For every chunk,
 * ReadData has to run before CheckCrc, because it builds the running CRC and leaves the source at
 * the stored CRC field.
 */
#include "filetypes/png/PNGWalker.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/ByteOrder.h"
#include "filetypes/framework/AnalysisSource.h"

namespace kvt {

namespace {

// Builds the 256-entry table for byte-at-a-time CRC at compile time: entry i is i run through
// eight shift rounds, XOR-ing in the polynomial whenever the bit shifted out was set.
constexpr std::array<uint32_t, 256> MakeCrcTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

// Being constexpr, the table is complete before any code runs, so PNGCrcUpdate never sees it half
// built.
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

// Compares exactly four bytes, so `type` needs no terminating zero; `name` must hold at least four
// characters.
bool TypeIs(const uint8_t* type, const char* name)
{
    return std::memcmp(type, name, 4) == 0;
}

bool IsLetter(uint8_t c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsLower(uint8_t c)
{
    return c >= 'a' && c <= 'z';
}

bool KeywordByte(uint8_t c)
{
    // Bytes a keyword may hold: printable 32 to 126 and 161 to 255; controls and 127 to 160 are
    // refused.
    return (c >= 32 && c <= 126) || c >= 161;
}

// Chunks read in blocks of this size: the CRC is computed as the data streams by, so a chunk never has to
// be held whole in memory.
constexpr uint32_t kBlockSize = 64 * 1024;

// The registered extension chunks that carry no checks of their own.
constexpr const char* kRegisteredExtensions[] = {"fRAc", "gIFg", "gIFt", "gIFx", "oFFs", "pCAL", "sCAL", "sTER"};

}  // namespace

// Folds each byte into the CRC through the table, low byte first. It neither starts from
// kPNGCrcStart nor complements the result: callers do both. A zero length returns `crc` unchanged.
uint32_t PNGCrcUpdate(uint32_t crc, const uint8_t* data, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        crc = kCrcTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

// A short read returns false without marking anything; a mismatch marks all eight bytes bad.
bool CPNGWalker::CheckSignature()
{
    static constexpr uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    const uint64_t p = m_src.GetPosition();
    uint8_t sig[8];
    if (!m_src.ReadChecked(sig, 8))
        return false;
    if (std::memcmp(sig, kSignature, 8) != 0) {
        m_src.MarkBad(p, 8);
        return false;
    }
    m_src.MarkGood(p, 8);
    return true;
}

// IHDR is checked field by field in file order: length, type, width, height, the depth and colour
// type pair, then the three method bytes. `p` always holds the position of the next field to mark,
// so the first failing field is the one marked bad.
bool CPNGWalker::CheckHeader(uint8_t& colourType)
{
    uint64_t p = m_src.GetPosition();
    const uint64_t start = p;
    uint8_t len[4];
    if (!m_src.ReadChecked(len, 4))
        return false;
    if (Be32(len) != 13) {
        m_src.MarkBad(p, 4);
        return false;
    }
    m_src.MarkGood(p, 4);
    p += 4;
    // The type and the 13 data bytes are read together, because the CRC covers exactly these 17
    // bytes.
    uint8_t body[17];
    if (!m_src.ReadChecked(body, 17))
        return false;
    if (!TypeIs(body, "IHDR")) {
        m_src.MarkBad(p, 4);
        return false;
    }
    m_src.MarkGood(p, 4);
    p += 4;
    // Width and height sit at body+4 and body+8; a zero in either is refused.
    for (int i = 0; i < 2; ++i, p += 4) {  // width, height
        if (Be32(body + 4 + 4 * i) == 0) {
            m_src.MarkBad(p, 4);
            return false;
        }
        m_src.MarkGood(p, 4);
    }
    const uint8_t depth = body[12];
    colourType = body[13];
    m_colourType = colourType;
    const bool depthKnown = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    bool allowed = false;
    bool knownType = true;
    switch (colourType) {
    case 0: allowed = depthKnown; break;
    case 3: allowed = depthKnown && depth != 16; break;
    case 2:
    case 4:
    case 6: allowed = depth == 8 || depth == 16; break;
    default: knownType = false; break;
    }
    if (!allowed) {
        // Decides which byte is blamed. Depth 8 with colour type 5 marks the depth good and the
        // colour type bad. Depth 16 with colour type 3 marks the depth bad, since that type is
        // known and the depth is what fails its rule.
        if (!knownType && depthKnown) {
            m_src.MarkGood(p, 1);
            m_src.MarkBad(p + 1, 1);
        } else {
            m_src.MarkBad(p, 1);
        }
        return false;
    }
    m_src.MarkGood(p, 2);
    p += 2;
    // Compression and filter method 0, interlace method 0 or 1.
    const bool fields[3] = {body[14] == 0, body[15] == 0, body[16] <= 1};
    for (bool holds : fields) {
        if (!holds) {
            m_src.MarkBad(p, 1);
            return false;
        }
        m_src.MarkGood(p++, 1);
    }
    // A chunk built here lets CheckCrc run on IHDR: its start lets a mismatch mark the 13 data
    // bytes and the CRC, and the CRC covers the type and data but not the length.
    TChunk chunk;
    chunk.start = start;
    chunk.length = 13;
    chunk.crc = PNGCrcUpdate(kPNGCrcStart, body, 17);
    return CheckCrc(chunk);
}

// Needs chunk.type to be set first, since the CRC begins with the type bytes.
bool CPNGWalker::ReadData(TChunk& chunk, bool scanKeyword)
{
    chunk.crc = PNGCrcUpdate(kPNGCrcStart, chunk.type, 4);
    // The block buffer is grown once to 64 KiB and reused for every later chunk.
    if (m_block.size() < kBlockSize)
        m_block.resize(kBlockSize);
    uint64_t done = 0;
    CSegmentLimit data(m_src, chunk.length);
    // Bounded by the chunk's length, which is below 2^31.
    while (done < chunk.length) {
        // Each round reads at most one block. A length of 150000 is read as 65536, 65536 and 18928
        // bytes.
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kBlockSize, chunk.length - done));
        if (!m_src.ReadChecked(m_block.data(), n))
            return false;
        const uint8_t* data = m_block.data();
        chunk.crc = PNGCrcUpdate(chunk.crc, data, n);
        // Only the first block can feed `head`, because a block is larger than the 64 bytes it
        // holds.
        if (done < sizeof(chunk.head))
            std::memcpy(chunk.head + done, data, std::min<uint64_t>(n, sizeof(chunk.head) - done));
        // Keyword scan: before the first zero, the scan records where that zero lies and where the
        // first non-keyword byte is; after it, the next two bytes are kept, and then at most two
        // further zeros are counted. For iTXt data "Title\0", 0, 0, "en\0", "\0", firstZero is 5,
        // afterKeyword holds the two method bytes, and zerosLater reaches 2.
        if (scanKeyword) {
            for (uint32_t i = 0; i < n; ++i) {
                const uint64_t index = done + i;
                const uint8_t c = data[i];
                if (chunk.firstZero == UINT64_MAX) {
                    if (c == 0)
                        chunk.firstZero = index;
                    else if (chunk.firstBadByte == UINT64_MAX && !KeywordByte(c))
                        chunk.firstBadByte = index;
                } else if (chunk.afterKeywordCount < 2) {
                    chunk.afterKeyword[chunk.afterKeywordCount++] = c;
                } else if (c == 0 && chunk.zerosLater < 2) {
                    ++chunk.zerosLater;
                }
            }
        }
        done += n;
    }
    return true;
}

// Reads the four bytes at the current position, so it must directly follow the chunk's data.
bool CPNGWalker::CheckCrc(const TChunk& chunk)
{
    const uint64_t p = m_src.GetPosition();
    uint8_t stored[4];
    if (!m_src.ReadChecked(stored, 4))
        return false;
    // The running CRC is complemented here, completing the calculation PNGCrcUpdate leaves open.
    if (Be32(stored) != (chunk.crc ^ 0xFFFFFFFFu)) {
        // A mismatch says the data is not what was written, not only the CRC: the whole data is marked, so
        // that the trusted part of a file that breaks off inside a chunk ends where that chunk starts.
        m_src.MarkBad(chunk.DataStart(), uint64_t{chunk.length} + 4);
        return false;
    }
    m_src.MarkGood(p, 4);
    return true;
}

// Marks the chunk's four-byte length field. It returns `holds`, so callers can stop as soon as the
// rule fails.
bool CPNGWalker::LengthRule(const TChunk& chunk, bool holds)
{
    if (holds)
        m_src.MarkGood(chunk.start, 4);
    else
        m_src.MarkBad(chunk.start, 4);
    return holds;
}

// `index` counts from the first data byte. Returning `holds` lets calls be chained with `||`, so
// only the first failing field gets marked.
bool CPNGWalker::Field(const TChunk& chunk, uint64_t index, bool holds)
{
    if (holds)
        m_src.MarkGood(chunk.DataStart() + index, 1);
    else
        m_src.MarkBad(chunk.DataStart() + index, 1);
    return holds;
}

// For data "Author\0..." firstZero is 6, and the seven bytes of the keyword and its zero are
// marked good.
bool CPNGWalker::KeywordRule(const TChunk& chunk)
{
    const uint64_t data = chunk.DataStart();
    if (chunk.firstZero == UINT64_MAX) {
        // With no zero at all, the whole data is marked bad, or the type field when the chunk has
        // no data.
        m_src.MarkBad(chunk.length ? data : chunk.start + 4, chunk.length ? chunk.length : 4);
        return false;
    }
    if (chunk.firstZero == 0) {
        // A zero as the first byte means the keyword is empty.
        m_src.MarkBad(data, 1);
        return false;
    }
    if (chunk.firstBadByte != UINT64_MAX) {
        m_src.MarkBad(data, chunk.firstZero + 1);
        return false;
    }
    m_src.MarkGood(data, chunk.firstZero + 1);
    return true;
}

// Each known kind follows the same order: order and repeat rules against m_seen, then the length
// rule, then the type marked good, then data, fields and CRC, and last its flag in m_seen. Any
// false return ends the walk in Analyse.
bool CPNGWalker::CheckChunk(TChunk& chunk)
{
    const uint8_t* t = chunk.type;
    const uint32_t len = chunk.length;
    const uint8_t ct = m_colourType;
    const uint64_t typePos = chunk.start + 4;

    // Order rules and the chunk kind come first: the data is read only for a chunk that may stand here.
    auto orderFault = [&]() {
        m_src.MarkBad(typePos, 4);
        return false;
    };
    auto typeGood = [&]() { m_src.MarkGood(typePos, 4); };
    // The CRC field is read only if the data read succeeded.
    auto dataAndCrc = [&](bool scanKeyword) { return ReadData(chunk, scanKeyword) && CheckCrc(chunk); };

    if (TypeIs(t, "IDAT")) {
        // The flag is set once the first run of IDAT chunks ends, so an IDAT met after another
        // chunk kind is an order fault: all IDATs must be consecutive.
        if (Seen(TFlag::IDAT))
            return orderFault();
        if (!CheckIdatRun(chunk))
            return false;
        SetSeen(TFlag::IDAT);
        return true;
    }
    if (TypeIs(t, "PLTE")) {
        if (ct == 0 || ct == 4 || Seen(TFlag::PLTE) || Seen(TFlag::IDAT) || Seen(TFlag::bKGD))
            return orderFault();
        // A zero length passes this test, because 0 is a multiple of 3.
        if (len % 3 != 0) {
            m_src.MarkBad(chunk.start, 4);
            return false;
        }
        typeGood();
        if (!dataAndCrc(false))
            return false;
        SetSeen(TFlag::PLTE);
        return true;
    }
    if (TypeIs(t, "bKGD")) {
        if (Seen(TFlag::IDAT) || Seen(TFlag::bKGD))
            return orderFault();
        // bKGD length by colour type: 6 for types 2 and 6, 1 for type 3, 2 for types 0 and 4.
        const uint32_t want = (ct == 2 || ct == 6) ? 6 : ct == 3 ? 1 : (ct == 0 || ct == 4) ? 2 : 0;
        if (!LengthRule(chunk, want != 0 && len == want))
            return false;
        typeGood();
        if (!dataAndCrc(false))
            return false;
        SetSeen(TFlag::bKGD);
        return true;
    }
    if (TypeIs(t, "cHRM") || TypeIs(t, "gAMA")) {
        const bool chrm = TypeIs(t, "cHRM");
        const TFlag flag = chrm ? TFlag::cHRM : TFlag::gAMA;
        if (Seen(TFlag::IDAT) || Seen(TFlag::PLTE) || Seen(flag))
            return orderFault();
        if (!LengthRule(chunk, len == (chrm ? 32u : 4u)))
            return false;
        typeGood();
        if (!dataAndCrc(false))
            return false;
        SetSeen(flag);
        return true;
    }
    if (TypeIs(t, "hIST")) {
        // hIST may only follow a PLTE.
        if (Seen(TFlag::IDAT) || Seen(TFlag::hIST) || !Seen(TFlag::PLTE))
            return orderFault();
        if (len % 2 != 0) {
            m_src.MarkBad(chunk.start, 4);
            return false;
        }
        typeGood();
        if (!dataAndCrc(false))
            return false;
        SetSeen(TFlag::hIST);
        return true;
    }
    if (TypeIs(t, "pHYs")) {
        if (Seen(TFlag::IDAT) || Seen(TFlag::pHYs))
            return orderFault();
        if (!LengthRule(chunk, len == 9))
            return false;
        typeGood();
        // The unit byte at index 8 is checked after the data is read but before the CRC, so a bad
        // unit is blamed on that byte.
        if (!ReadData(chunk, false) || !Field(chunk, 8, chunk.head[8] <= 1) || !CheckCrc(chunk))
            return false;
        SetSeen(TFlag::pHYs);
        return true;
    }
    if (TypeIs(t, "sBIT")) {
        if (Seen(TFlag::IDAT) || Seen(TFlag::PLTE) || Seen(TFlag::sBIT))
            return orderFault();
        const uint32_t want = ct == 0 ? 1 : (ct == 2 || ct == 3) ? 3 : ct == 4 ? 2 : ct == 6 ? 4 : 0;
        if (!LengthRule(chunk, want != 0 && len == want))
            return false;
        typeGood();
        if (!dataAndCrc(false))
            return false;
        SetSeen(TFlag::sBIT);
        return true;
    }
    if (TypeIs(t, "tIME")) {
        if (Seen(TFlag::tIME))
            return orderFault();
        if (!LengthRule(chunk, len == 7))
            return false;
        typeGood();
        if (!ReadData(chunk, false))
            return false;
        const uint8_t* d = chunk.head;
        // Bytes 2 to 6 are month 1 to 12, day 1 to 31, hour up to 23, minute up to 59 and second
        // up to 60; the two year bytes take any value.
        if (!Field(chunk, 2, d[2] >= 1 && d[2] <= 12) || !Field(chunk, 3, d[3] >= 1 && d[3] <= 31) ||
            !Field(chunk, 4, d[4] <= 23) || !Field(chunk, 5, d[5] <= 59) || !Field(chunk, 6, d[6] <= 60))
            return false;
        if (!CheckCrc(chunk))
            return false;
        SetSeen(TFlag::tIME);
        return true;
    }
    if (TypeIs(t, "tRNS")) {
        if (Seen(TFlag::IDAT) || Seen(TFlag::tRNS) || (ct == 3 && !Seen(TFlag::PLTE)))
            return orderFault();
        // Only colour types 0 (length 2) and 2 (length 6) pass this rule. Types 4 and 6 always
        // fail it, and type 3 takes any length once a PLTE has been seen.
        if (ct != 3 && !LengthRule(chunk, (ct == 0 && len == 2) || (ct == 2 && len == 6)))
            return false;
        typeGood();
        if (!dataAndCrc(false))
            return false;
        SetSeen(TFlag::tRNS);
        return true;
    }
    if (TypeIs(t, "sRGB")) {
        if (Seen(TFlag::IDAT) || Seen(TFlag::PLTE) || Seen(TFlag::iCCP) || Seen(TFlag::sRGB))
            return orderFault();
        if (!LengthRule(chunk, len == 1))
            return false;
        typeGood();
        if (!ReadData(chunk, false) || !Field(chunk, 0, chunk.head[0] <= 3) || !CheckCrc(chunk))
            return false;
        SetSeen(TFlag::sRGB);
        m_level = std::max(m_level, 2);
        return true;
    }
    if (TypeIs(t, "iCCP")) {
        if (Seen(TFlag::IDAT) || Seen(TFlag::PLTE) || Seen(TFlag::iCCP))
            return orderFault();
        typeGood();
        if (!ReadData(chunk, true) || !KeywordRule(chunk))
            return false;
        const uint64_t k = chunk.firstZero;
        // The byte after the keyword's zero must be 0.
        if (!Field(chunk, k + 1, chunk.afterKeywordCount >= 1 && chunk.afterKeyword[0] == 0) || !CheckCrc(chunk))
            return false;
        SetSeen(TFlag::iCCP);
        m_level = std::max(m_level, 2);
        return true;
    }
    if (TypeIs(t, "sPLT")) {
        if (Seen(TFlag::IDAT))
            return orderFault();
        typeGood();
        if (!ReadData(chunk, true) || !KeywordRule(chunk))
            return false;
        const uint64_t k = chunk.firstZero;
        // `rest` is what follows the keyword, its zero and the depth byte. For keyword "pal" (k =
        // 3), depth 8 and two entries, the length is 17 and rest is 12, a multiple of 6.
        const uint64_t rest = len > k + 2 ? len - (k + 2) : 0;
        const uint8_t depth = chunk.afterKeyword[0];
        const bool holds = chunk.afterKeywordCount >= 1 &&
                           ((depth == 8 && rest % 6 == 0) || (depth == 16 && rest % 10 == 0));
        if (!Field(chunk, k + 1, holds) || !CheckCrc(chunk))
            return false;
        m_level = std::max(m_level, 2);
        return true;
    }
    if (TypeIs(t, "tEXt") || TypeIs(t, "zTXt")) {
        typeGood();
        if (!ReadData(chunk, true) || !KeywordRule(chunk))
            return false;
        // zTXt must have 0 as the byte after its keyword; tEXt only has the keyword rule.
        if (TypeIs(t, "zTXt") &&
            !Field(chunk, chunk.firstZero + 1, chunk.afterKeywordCount >= 1 && chunk.afterKeyword[0] == 0))
            return false;
        return CheckCrc(chunk);
    }
    if (TypeIs(t, "iTXt")) {
        typeGood();
        if (!ReadData(chunk, true) || !KeywordRule(chunk))
            return false;
        const uint64_t k = chunk.firstZero;
        // The compression flag after the keyword must be 0 or 1, and the byte after it must be 0.
        if (!Field(chunk, k + 1, chunk.afterKeywordCount >= 1 && chunk.afterKeyword[0] <= 1) ||
            !Field(chunk, k + 2, chunk.afterKeywordCount >= 2 && chunk.afterKeyword[1] == 0))
            return false;
        // The language tag and the translated keyword each end with a zero byte inside the chunk.
        if (chunk.zerosLater < 2) {
            const uint64_t fieldsStart = k + 3;
            // The marked range starts at the first byte after those two, clamped to the last data
            // byte. With length 10 and k 5, it marks data bytes 8 and 9; with length 8, it marks
            // only byte 7.
            m_src.MarkBad(chunk.DataStart() + std::min<uint64_t>(fieldsStart, len ? len - 1 : 0),
                          len > fieldsStart ? len - fieldsStart : 1);
            return false;
        }
        if (!CheckCrc(chunk))
            return false;
        // iTXt sets the highest level directly; the other chunks only raise it to 2.
        m_level = 3;
        return true;
    }
    // These chunk kinds are checked only by their type and CRC, with no order flag, so repeats are
    // accepted.
    for (const char* name : kRegisteredExtensions)
        if (TypeIs(t, name)) {
            typeGood();
            return dataAndCrc(false);
        }
    // Any other chunk: four letters. An ancillary (first letter lower case) or private (second letter lower
    // case) chunk is passed once its CRC checks when the tolerances allow it, so that files with newer chunks
    // are read to their end; an unknown critical public chunk, a second IHDR included, ends the file.
    const bool letters = IsLetter(t[0]) && IsLetter(t[1]) && IsLetter(t[2]) && IsLetter(t[3]);
    // Ancillary chunks are told by a lower-case first letter and private ones by a lower-case
    // second letter. Each kind passes only if its tolerance flag is set: "teST" needs
    // unknownAncillaryChunks.
    const bool passed = (IsLower(t[0]) && m_tol.unknownAncillaryChunks) || (IsLower(t[1]) && m_tol.unknownPrivateChunks);
    if (!letters || !passed)
        return orderFault();
    typeGood();
    return dataAndCrc(false);
}

// After each CRC check, the next eight bytes are read ahead. If they are not another IDAT, the
// source seeks back so that Analyse reads that header again.
bool CPNGWalker::CheckIdatRun(TChunk& chunk)
{
    // Consecutive IDAT chunks form one run; each has its CRC tested. Bounded by the source: every round
    // consumes at least the 12 bytes of a chunk.
    for (;;) {
        if (!ReadData(chunk, false) || !CheckCrc(chunk))
            return false;
        const uint64_t next = m_src.GetPosition();
        uint8_t head[8];
        if (!m_src.ReadChecked(head, 8))
            return false;
        if (!TypeIs(head + 4, "IDAT"))
            return m_src.SeekTo(next);
        // Each IDAT starts with a fresh TChunk, so that the head bytes and keyword fields of the
        // previous chunk do not carry over.
        chunk = TChunk();
        chunk.start = next;
        chunk.length = Be32(head);
        std::memcpy(chunk.type, head + 4, 4);
        // The same length limit as in Analyse, applied here because the IDAT headers read in this
        // loop never reach Analyse's own check.
        if (chunk.length > m_tol.maxChunkLength) {
            m_src.MarkBad(next, 4);
            return false;
        }
    }
}

int CPNGWalker::Analyse()
{
    uint8_t colourType = 0;
    // Any short read or failed rule returns 0; nothing is counted for part of a walk.
    if (!CheckSignature() || !CheckHeader(colourType))
        return 0;
    // Both are reset once the header is checked, so each walk starts with no chunks seen and the
    // lowest level.
    m_seen = 0;
    m_level = 1;
    // Every round consumes at least one whole chunk (12 bytes) or ends the walk, so the source's end
    // bounds the loop.
    for (;;) {
        TChunk chunk;
        chunk.start = m_src.GetPosition();
        uint8_t head[8];
        if (!m_src.ReadChecked(head, 8))
            return 0;
        chunk.length = Be32(head);
        std::memcpy(chunk.type, head + 4, 4);
        if (TypeIs(chunk.type, "IEND")) {
            // IEND is refused before any IDAT, and its type field is blamed.
            if (!Seen(TFlag::IDAT)) {
                m_src.MarkBad(chunk.start + 4, 4);
                return 0;
            }
            if (!LengthRule(chunk, chunk.length == 0))
                return 0;
            m_src.MarkGood(chunk.start + 4, 4);
            // IEND has no data, so its CRC covers the type alone.
            chunk.crc = PNGCrcUpdate(kPNGCrcStart, chunk.type, 4);
            if (!CheckCrc(chunk))
                return 0;
            // Level 3 gives nPNG12, level 2 gives nPNG11, and anything lower gives nPNG10.
            m_src.SetVariant(m_level >= 3 ? m_variants.nPNG12 : m_level == 2 ? m_variants.nPNG11 : m_variants.nPNG10);
            return 1;
        }
        // A length that no PNG may hold ends the file before any data is read: at a fragment break these
        // bytes are foreign data, and reading that many bytes would make the rest of the disk part of the file.
        if (chunk.length > m_tol.maxChunkLength) {
            m_src.MarkBad(chunk.start, 4);
            return 0;
        }
        // CheckChunk consumes the whole chunk, including its CRC, so the next round starts at the
        // next chunk's length field.
        if (!CheckChunk(chunk))
            return 0;
    }
}

}  // namespace kvt
