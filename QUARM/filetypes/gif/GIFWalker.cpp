/*
 * Walks a candidate GIF through the CAnalysisSource, marking each judged field good or bad, and
 * returns 1 only when the stream reaches its trailer without a fault. Analyse checks the header
 * and logical screen and reads past the global colour table, then hands over to Walk89a, or to
 * Walk87a when the stream is 87a and extensions in it are not tolerated. The walkers seek back to
 * each block's first byte before calling its Check method, which re-reads the introducer as part
 * of its fixed fields. A graphic control block leaves a pending transparent index that the next
 * image, plain text block or trailer judges. CheckImageData decodes every image's LZW codes into
 * per-entry length and byte summaries instead of pixels, counting pixels and bounding colour
 * indices.
 */
#include "filetypes/gif/GIFWalker.h"

#include <algorithm>
#include <cstring>

#include "base/ByteOrder.h"
#include "filetypes/framework/AnalysisSource.h"

namespace kvt {

namespace {

// The largest table a 12-bit code can address; CheckImageData stops adding entries once `next`
// reaches it.
constexpr uint32_t kTableEntries = 4096;

}  // namespace

// The three tables are sized once here; each image rewrites the root entries, and entries above
// the end code are read only below `next`, which each image and each clear code resets, so values
// from earlier images are never used.
CGIFWalker::CGIFWalker(CAnalysisSource& src, const TGIFVariants& variants, const TGIFTolerances& tolerances)
    : m_src(src), m_variants(variants), m_tol(tolerances), m_length(kTableEntries), m_first(kTableEntries), m_largest(kTableEntries)
{
}

// The first 10 bytes hold the 6-byte signature and the little-endian logical screen width at 6 and
// height at 8; "GIF89a" with width 0 fails.
bool CGIFWalker::JudgeStart(const uint8_t* head, uint32_t length)
{
    if (length < 10 || std::memcmp(head, "GIF", 3) != 0)
        return false;
    if (std::memcmp(head + 3, "87a", 3) != 0 && std::memcmp(head + 3, "89a", 3) != 0)
        return false;
    return Le16(head + 6) != 0 && Le16(head + 8) != 0;
}

void CGIFWalker::Good(uint64_t position, uint64_t length)
{
    m_src.MarkGood(position, length);
}

void CGIFWalker::Bad(uint64_t position, uint64_t length)
{
    m_src.MarkBad(position, length);
}

int CGIFWalker::Analyse()
{
    const uint64_t start = m_src.GetPosition();
    uint8_t head[6];
    // A short read returns 0 without marks; the signature and version are then marked as separate
    // 3-byte pieces.
    if (!m_src.ReadChecked(head, 6))
        return 0;
    if (std::memcmp(head, "GIF", 3) != 0) {
        Bad(start, 3);
        return 0;
    }
    Good(start, 3);
    if (std::memcmp(head + 3, "87a", 3) == 0) {
        m_is89a = false;
        m_src.SetVariant(m_variants.nGIF87a);
    } else if (std::memcmp(head + 3, "89a", 3) == 0) {
        m_is89a = true;
        m_src.SetVariant(m_variants.nGIF89a);
    } else {
        Bad(start + 3, 3);
        return 0;
    }
    Good(start + 3, 3);

    // The logical screen descriptor is width, height, packed flags, background index and aspect
    // ratio; only width and height are judged.
    const uint64_t screen = m_src.GetPosition();
    uint8_t lsd[7];
    if (!m_src.ReadChecked(lsd, 7))
        return 0;
    for (int i = 0; i < 2; ++i) {
        if (Le16(lsd + 2 * i) == 0) {
            Bad(screen + 2 * i, 2);
            return 0;
        }
        Good(screen + 2 * i, 2);
    }
    m_globalSize = 0;
    if (lsd[4] & 0x80) {
        // The low three bits n give 2 << n entries: n = 0 gives 2, n = 7 gives 256, whose 768
        // bytes fill `table`. The table is read only to move past it.
        m_globalSize = 2u << (lsd[4] & 7);
        uint8_t table[3 * 256];
        if (!m_src.ReadChecked(table, 3 * m_globalSize))
            return 0;
    }
    // With the default tolerances 87a streams are walked like 89a ones, so Walk87a runs only when
    // extensionsInGIF87a is off.
    return (m_is89a || m_tol.extensionsInGIF87a ? Walk89a() : Walk87a()) ? 1 : 0;
}

// Both walkers consume at least one byte per round and end on a failed read, so the source's end bounds them.
bool CGIFWalker::Walk87a()
{
    for (;;) {
        const uint64_t p = m_src.GetPosition();
        uint8_t b;
        if (!m_src.ReadChecked(&b, 1))
            return false;
        if (b == 0x2C) {
            // Seeking back to `p` lets CheckImage read the separator within its 10-byte
            // descriptor.
            if (!m_src.SeekTo(p) || !CheckImage())
                return false;
        } else if (b == 0x3B) {
            Good(p, 1);
            return true;
        } else {
            Bad(p, 1);
            return false;
        }
    }
}

bool CGIFWalker::Walk89a()
{
    // Two graphic control blocks with no image or plain text block between them are refused;
    // comments and application blocks do not reset this.
    bool graphicControlSeen = false;
    for (;;) {
        const uint64_t p = m_src.GetPosition();
        uint8_t b;
        if (!m_src.ReadChecked(&b, 1))
            return false;
        if (b == 0x2C) {
            Good(p, 1);
            if (!m_src.SeekTo(p) || !CheckImage())
                return false;
            graphicControlSeen = false;
        } else if (b == 0x21) {
            uint8_t label;
            if (!m_src.ReadChecked(&label, 1))
                return false;
            bool ok;
            switch (label) {
            case 0x01:
                ok = m_src.SeekTo(p) && CheckPlainText();
                graphicControlSeen = false;
                break;
            case 0xF9:
                if (graphicControlSeen) {
                    // The second graphic control block's label byte is what gets marked.
                    Bad(p + 1, 1);
                    return false;
                }
                ok = m_src.SeekTo(p) && CheckGraphicControl();
                graphicControlSeen = true;
                break;
            case 0xFE: ok = m_src.SeekTo(p) && CheckComment(); break;
            case 0xFF: ok = m_src.SeekTo(p) && CheckApplication(); break;
            // Unknown labels are marked bad at the label, one byte past the introducer.
            default: Bad(p + 1, 1); return false;
            }
            if (!ok)
                return false;
        } else if (b == 0x3B) {
            // A graphic control block right before the trailer refers to the global table.
            if (!CheckPendingTransparency(m_globalSize))
                return false;
            Good(p, 1);
            return true;
        } else {
            Bad(p, 1);
            return false;
        }
    }
}

bool CGIFWalker::IndexFits(uint32_t index, uint32_t tableSize) const
{
    // With no table and the tolerance on, any index passes; otherwise the index must be below the
    // size, so index 4 fails against a 4-entry table.
    return (tableSize == 0 && m_tol.indicesWithoutTable) || index < tableSize;
}

bool CGIFWalker::CheckPendingTransparency(uint32_t tableSize)
{
    if (!m_transparencyPending)
        return true;
    // The pending index is cleared before it is judged, so each graphic control block is judged
    // exactly once, pass or fail.
    m_transparencyPending = false;
    if (!IndexFits(m_transparentIndex, tableSize)) {
        Bad(m_transparentPosition, 1);
        return false;
    }
    return true;
}

bool CGIFWalker::CheckImage()
{
    // The descriptor is the separator, left and top (unjudged), width at 5, height at 7 and packed
    // flags at 9.
    const uint64_t p = m_src.GetPosition();
    uint8_t d[10];
    if (!m_src.ReadChecked(d, 10))
        return false;
    if (d[0] != 0x2C) {
        Bad(p, 1);
        return false;
    }
    Good(p, 1);
    const uint16_t width = Le16(d + 5);
    const uint16_t height = Le16(d + 7);
    if (width == 0) {
        Bad(p + 5, 2);
        return false;
    }
    Good(p + 5, 2);
    if (height == 0) {
        Bad(p + 7, 2);
        return false;
    }
    Good(p + 7, 2);
    // In 89a bit 5 is the sort flag, leaving bits 3 and 4 reserved (0x18); in 87a all three are
    // reserved (0x38).
    const uint8_t reserved = m_is89a ? 0x18 : 0x38;
    if (d[9] & reserved) {
        Bad(p + 9, 1);
        return false;
    }
    Good(p + 9, 1);
    uint32_t tableSize = m_globalSize;
    if (d[9] & 0x80) {
        // A local table replaces the global size for this image's index checks.
        tableSize = 2u << (d[9] & 7);
        uint8_t table[3 * 256];
        if (!m_src.ReadChecked(table, 3 * tableSize))
            return false;
    }
    // The transparent index of a graphic control block refers to the table this image uses.
    if (!CheckPendingTransparency(tableSize))
        return false;
    // The product is taken in 64 bits: 65535 × 65535 does not fit 32.
    return CheckImageData(uint64_t{width} * height, tableSize);
}

bool CGIFWalker::CheckImageData(uint64_t expectedPixels, uint32_t tableSize)
{
    const uint64_t mPos = m_src.GetPosition();
    uint8_t m;
    if (!m_src.ReadChecked(&m, 1))
        return false;
    // Sizes above 8 are always refused; 0 and 1 only when smallMinimumCodeSizes is off.
    if (m > 8 || (m < 2 && !m_tol.smallMinimumCodeSizes)) {
        Bad(mPos, 1);
        return false;
    }
    Good(mPos, 1);

    // The current sub-block, decoded as it is read: data over erased or foreign space fails at its first
    // impossible code instead of being read to the end of the source.
    uint8_t block[255];
    uint32_t blockLength = 0;
    uint32_t blockIndex = 0;
    uint64_t blockPosition = 0;
    enum class TFetch { ok, ended, failed };
    // Hands out bytes one at a time with their source positions; at a sub-block boundary it marks
    // the finished block good and reads the next count, and a zero count reports the end of the
    // data.
    auto fetch = [&](uint8_t& byte, uint64_t& position) {
        if (blockIndex == blockLength) {
            if (blockLength != 0)
                Good(blockPosition, blockLength);
            blockLength = blockIndex = 0;
            uint8_t count;
            if (!m_src.ReadChecked(&count, 1))
                return TFetch::failed;
            if (count == 0)
                return TFetch::ended;
            blockPosition = m_src.GetPosition();
            if (!m_src.ReadChecked(block, count))
                return TFetch::failed;
            blockLength = count;
        }
        position = blockPosition + blockIndex;
        byte = block[blockIndex++];
        return TFetch::ok;
    };

    // With m = 2: clear is 4, end is 5, the first free entry is 6 and codes start 3 bits wide.
    const uint32_t clear = 1u << m;
    const uint32_t end = clear + 1;
    // Only the roots are set; the clear and end codes are handled before any table lookup.
    for (uint32_t i = 0; i < clear; ++i) {
        m_length[i] = 1;
        m_first[i] = static_cast<uint8_t>(i);
        m_largest[i] = static_cast<uint8_t>(i);
    }
    uint32_t width = m + 1u;
    uint32_t next = clear + 2;
    int32_t prev = -1;
    uint64_t pixels = 0;
    // Codes are packed from the least significant bit; `bits` stays below 20, so the 32-bit
    // accumulator does not overflow.
    uint32_t accumulator = 0;
    uint32_t bits = 0;
    uint64_t lastBytePosition = 0;

    // Every code consumes at least one bit of a sub-block; the zero count or a failed read ends the loop.
    for (;;) {
        // A code that begins in bits left over from the previous byte is located at that byte.
        uint64_t codePosition = lastBytePosition;
        bool codeStarted = bits > 0;
        while (bits < width) {
            uint8_t byte;
            uint64_t position;
            const TFetch got = fetch(byte, position);
            if (got == TFetch::failed)
                return false;
            if (got == TFetch::ended) {
                // The data ran out without an end code: passes without a pixel count where tolerated.
                if (!m_tol.dataWithoutEndCode)
                    Bad(m_src.GetPosition() - 1, 1);
                return m_tol.dataWithoutEndCode;
            }
            accumulator |= uint32_t{byte} << bits;
            bits += 8;
            lastBytePosition = position;
            if (!codeStarted) {
                codePosition = position;
                codeStarted = true;
            }
        }
        const uint32_t code = accumulator & ((1u << width) - 1);
        accumulator >>= width;
        bits -= width;

        // The clear code resets width and next entry but not the table contents, which are
        // unreachable until redefined.
        if (code == clear) {
            width = m + 1u;
            next = clear + 2;
            prev = -1;
            continue;
        }
        if (code == end) {
            // The decoded pixels must match width × height exactly.
            if (pixels != expectedPixels) {
                Bad(codePosition, 4);
                return false;
            }
            // The partly consumed sub-block is marked good here; any sub-blocks after the end code
            // are skipped unmarked.
            if (blockLength != 0)
                Good(blockPosition, blockLength);
            return SkipSubBlocks();
        }
        uint32_t length;
        uint8_t largest;
        // A defined code adds the entry previous string + this code's first byte, so with prev "1
        // 3" (largest 3) and code first byte 5 the new entry has length 3, first 1, largest 5.
        if (code < clear || (code > end && code < next)) {
            length = m_length[code];
            largest = m_largest[code];
            // The first code after a clear has no previous string and adds nothing.
            if (prev >= 0 && next < kTableEntries) {
                // A full table takes no more entries until the encoder clears it (a deferred clear).
                m_length[next] = m_length[prev] + 1;
                m_first[next] = m_first[prev];
                m_largest[next] = std::max(m_largest[prev], m_first[code]);
                ++next;
            }
        } else if (code == next && prev >= 0) {
            // The string of the previous code followed by its own first byte (the entry being defined).
            length = m_length[prev] + 1;
            largest = std::max(m_largest[prev], m_first[prev]);
            m_length[next] = length;
            m_first[next] = m_first[prev];
            m_largest[next] = largest;
            ++next;
        } else {
            // Beyond the next free entry, or an undefined code where a new sequence starts.
            Bad(codePosition, 4);
            return false;
        }
        // A string's largest byte bounds all of its bytes, so one comparison checks every pixel
        // index it yields.
        if (!IndexFits(largest, tableSize)) {
            Bad(codePosition, 4);
            return false;
        }
        pixels += length;
        prev = static_cast<int32_t>(code);
        // Width grows when the next entry needs another bit: with m = 2, width goes from 3 to 4
        // when next becomes 8, and stops at 12.
        if (next == (1u << width) && width < 12)
            ++width;
    }
}

bool CGIFWalker::SkipSubBlocks()
{
    // Each round consumes at least its count byte; a failed read ends the loop.
    for (;;) {
        uint8_t count;
        if (!m_src.ReadChecked(&count, 1))
            return false;
        if (count == 0)
            return true;
        if (!m_src.Skip(count))
            return false;
    }
}

// The block is introducer, label, size 4, packed flags, delay (bytes 4 and 5, unjudged),
// transparent index and the zero terminator.
bool CGIFWalker::CheckGraphicControl()
{
    const uint64_t p = m_src.GetPosition();
    uint8_t d[8];
    if (!m_src.ReadChecked(d, 8))
        return false;
    // Packed flags below 0x10 keep the three reserved bits zero and the disposal method at 3 or
    // below.
    const bool fields[4] = {d[0] == 0x21, d[1] == 0xF9, d[2] == 4, d[3] < 0x10};
    for (int i = 0; i < 4; ++i) {
        if (!fields[i]) {
            Bad(p + i, 1);
            return false;
        }
        Good(p + i, 1);
    }
    // The transparent index is judged against the colour table of the image it applies to.
    if (d[3] & 1) {
        // Bit 0 is the transparency flag; without it an earlier pending index is dropped.
        m_transparencyPending = true;
        m_transparentIndex = d[6];
        m_transparentPosition = p + 6;
    } else {
        m_transparencyPending = false;
    }
    // The index byte is marked good now, though its value is judged later against the next table.
    Good(p + 6, 1);
    if (d[7] != 0) {
        Bad(p + 7, 1);
        return false;
    }
    Good(p + 7, 1);
    return true;
}

bool CGIFWalker::CheckPlainText()
{
    const uint64_t p = m_src.GetPosition();
    // The 15 bytes are introducer, label, size 12, the text grid (3 to 10, unjudged), cell width,
    // cell height, foreground and background indices.
    uint8_t d[15];
    if (!m_src.ReadChecked(d, 15))
        return false;
    // A plain text block is drawn with the global table; a graphic control block before it applies to it.
    if (!CheckPendingTransparency(m_globalSize))
        return false;
    const uint32_t table = m_globalSize;
    const struct {
        int index;
        bool holds;
    } fields[] = {
        {0, d[0] == 0x21},
        {1, d[1] == 0x01},
        {2, d[2] == 12},
        {11, d[11] != 0},
        {12, d[12] != 0},
        {13, IndexFits(d[13], table)},
        {14, IndexFits(d[14], table)},
    };
    for (const auto& field : fields) {
        if (!field.holds) {
            Bad(p + field.index, 1);
            return false;
        }
        Good(p + field.index, 1);
    }
    // The text itself follows as sub-blocks.
    return SkipSubBlocks();
}

bool CGIFWalker::CheckComment()
{
    const uint64_t p = m_src.GetPosition();
    uint8_t d[2];
    if (!m_src.ReadChecked(d, 2))
        return false;
    if (d[0] != 0x21) {
        Bad(p, 1);
        return false;
    }
    Good(p, 1);
    if (d[1] != 0xFE) {
        Bad(p + 1, 1);
        return false;
    }
    Good(p + 1, 1);
    return SkipSubBlocks();
}

bool CGIFWalker::CheckApplication()
{
    const uint64_t p = m_src.GetPosition();
    // Introducer, label, size 11, the 8-byte identifier at 3 to 10 and a 3-byte authentication
    // code that is not judged.
    uint8_t d[14];
    if (!m_src.ReadChecked(d, 14))
        return false;
    const bool fields[3] = {d[0] == 0x21, d[1] == 0xFF, d[2] == 11};
    for (int i = 0; i < 3; ++i) {
        if (!fields[i]) {
            Bad(p + i, 1);
            return false;
        }
        Good(p + i, 1);
    }
    for (int i = 3; i < 11; ++i) {
        const uint8_t c = d[i];
        // Printable ASCII passes always; backspace, tab and line feed only with
        // identifierControlBytes on.
        if (!((m_tol.identifierControlBytes && c >= 8 && c <= 10) || (c >= 32 && c <= 126))) {
            Bad(p + i, 1);
            return false;
        }
        Good(p + i, 1);
    }
    return SkipSubBlocks();
}

}  // namespace kvt
