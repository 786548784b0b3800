/*
 * Walks a PSD or PSB document from its first byte and checks each section in file order. Every
 * byte range it accepts is marked good in the analysis source, and the first faulty field is
 * marked bad. Analyse runs the header, colour-mode, image-resource, layer-and-mask and
 * merged-image checks in turn, and each check returns false at its first fault. CheckSignature
 * must run first: it fills m_header, whose depth and colour mode later checks read, and sets
 * m_large, which chooses 4- or 8-byte lengths and row counts from then on. Nested segment guards
 * bound each section, record, block and channel, and every stated length is weighed against
 * SegmentRoom.
 */
#include "filetypes/psd/PSDWalker.h"

#include <algorithm>
#include <cstring>

#include "base/ByteOrder.h"
#include "filetypes/framework/AnalysisSource.h"

namespace kvt {

namespace {

// Row counts of a PackBits channel read at once.
constexpr uint32_t kCountChunk = 4096;
// Zero filler is checked a piece at a time: a damaged file may state gigabytes of it.
constexpr uint32_t kZeroPiece = 65536;

// Compares exactly four bytes with no terminator, so p must have four readable bytes and keys such
// as "div " must keep their trailing space.
bool Is(const uint8_t* p, const char* text)
{
    return std::memcmp(p, text, 4) == 0;
}

}  // namespace

bool CPSDUtils1::HasSignature(const uint8_t* p, size_t available)
{
    // Six bytes are needed: the signature, then a big-endian version whose high byte is zero and
    // whose low byte is 1 or 2, so bytes 00 02 pass as version 2.
    return available >= 6 && Is(p, "8BPS") && p[4] == 0 && (p[5] == 1 || p[5] == 2);
}

bool CPSDUtils2::HasLongLength(const uint8_t key[4])
{
    // A linear scan of the listed keys; any other key, including an unknown one, keeps a 4-byte
    // length.
    static const char* const kKeys[] = {"LMsk", "Lr16", "Lr32", "Layr", "Mt16", "Mt32", "Mtrn",
                                        "Alph", "FMsk", "lnk2", "FEid", "FXid", "PxSD"};
    for (const char* k : kKeys)
        if (Is(key, k)) return true;
    return false;
}

bool CPSDUtils2::IsBlendKey(const uint8_t key[4], bool reversed)
{
    static const char* const kKeys[] = {"colr", "dark", "diff", "diss", "div ", "dkCl", "fdiv",
                                        "fsub", "hLit", "hMix", "hue ", "idiv", "lLit", "lbrn",
                                        "lddg", "lgCl", "lite", "lum ", "mul ", "norm", "over",
                                        "pLit", "pass", "sLit", "sat ", "scrn", "smud", "vLit"};
    // The key's bytes in reverse order: a stored "mron" matches "norm", but only when reversed is
    // set.
    const uint8_t backwards[4] = {key[3], key[2], key[1], key[0]};
    for (const char* k : kKeys)
        if (Is(key, k) || (reversed && Is(backwards, k))) return true;
    return false;
}

bool CPSDWalker::IsResourceSignature(const uint8_t* p) const
{
    if (Is(p, "8BIM")) return true;
    // Without this tolerance, every resource block must start with "8BIM".
    if (!m_tol.otherResourceSignatures) return false;
    return Is(p, "8B64") || Is(p, "MeSa") || Is(p, "AgHg") || Is(p, "PHUT") || Is(p, "DCSR");
}

uint64_t CPSDWalker::Pos() const
{
    return m_src.GetPosition();
}

void CPSDWalker::Good(uint64_t pos, uint64_t len)
{
    m_src.MarkGood(pos, len);
}

// Always returns false, so a check can write return Bad(...) to mark the faulty range and end the
// walk in one step.
bool CPSDWalker::Bad(uint64_t pos, uint64_t len)
{
    m_src.MarkBad(pos, len);
    return false;
}

bool CPSDWalker::Read(void* buffer, uint32_t count)
{
    return m_src.ReadChecked(buffer, count);
}

bool CPSDWalker::ReadU16(uint16_t& v)
{
    return m_src.ReadBe16(v);
}

bool CPSDWalker::ReadU32(uint32_t& v)
{
    return m_src.ReadBe32(v);
}

bool CPSDWalker::ReadU64(uint64_t& v)
{
    return m_src.ReadBe64(v);
}

bool CPSDWalker::ReadLength(uint64_t& v)
{
    // Version 2 (m_large, set by CheckSignature) states these lengths in 8 bytes; version 1 reads
    // 4 bytes and widens them.
    if (m_large) return ReadU64(v);
    uint32_t v32;
    if (!ReadU32(v32)) return false;
    v = v32;
    return true;
}

bool CPSDWalker::Skip(uint64_t count)
{
    return m_src.Skip(count, CAnalysisSource::TSkipMarks::all);
}

bool CPSDWalker::CheckZeros(uint64_t count, bool markPieces)
{
    // The buffer is sized once to at most kZeroPiece bytes, so a stated filler of gigabytes never
    // allocates more than 64 KiB; when count is zero the buffer is empty and the loop does not
    // run.
    std::vector<uint8_t> piece(static_cast<size_t>(std::min<uint64_t>(count, kZeroPiece)));
    for (uint64_t done = 0; done < count;) {  // each step reads a piece or ends the walk
        const uint64_t from = Pos();
        // Pieces are full until the last one: for example, a count of 150000 reads 65536, 65536
        // and 18928 bytes, and only the first nonzero byte is marked bad, at its own offset.
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count - done, piece.size()));
        if (!Read(piece.data(), n)) return false;
        for (uint32_t i = 0; i < n; ++i)
            if (piece[i] != 0) return Bad(from + i, 1);
        if (markPieces) Good(from, n);
        done += n;
    }
    return true;
}

bool CPSDWalker::SeekToEnd(uint64_t end, uint64_t fieldPos, uint32_t fieldLen)
{
    // A section whose contents ran past its stated length is broken at that length.
    if (Pos() > end) return Bad(fieldPos, fieldLen);
    // When Pos() equals end, nothing is skipped; otherwise the unread rest of the section is
    // skipped.
    return Skip(end - Pos());
}

uint32_t CPSDWalker::RowBytes(int64_t width) const
{
    // A negative width counts as zero. Depth 1 packs eight pixels per byte, so width 10 takes 2
    // bytes; depths 16 and 32 take 2 and 4 bytes per pixel, and every other depth takes one.
    const uint64_t w = static_cast<uint64_t>(std::max<int64_t>(width, 0));
    switch (m_header.depth) {
    case 1: return static_cast<uint32_t>((w + 7) / 8);
    case 16: return static_cast<uint32_t>(2 * w);
    case 32: return static_cast<uint32_t>(4 * w);
    default: return static_cast<uint32_t>(w);
    }
}

bool CPSDWalker::CheckSignature()
{
    const uint64_t at = Pos();
    uint8_t h[CPSDUtils1::kHeaderSize];
    // All 26 bytes are read before any check, so a short read fails before anything is marked; the
    // fields are then decoded from the buffer at fixed offsets.
    if (!Read(h, sizeof(h))) return false;
    auto u16 = [&](int o) { return Be16(h + o); };
    auto u32 = [&](int o) {
        return Be32(h + o);
    };
    m_header.version = u16(4);
    m_header.channels = u16(12);
    m_header.height = u32(14);
    m_header.width = u32(18);
    m_header.depth = u16(22);
    m_header.colourMode = u16(24);

    // Each field is checked in file order and marked good before the next is examined, so Bad
    // names the first faulty field: signature at 0, version at 4, six zero bytes at 6, channels at
    // 12, height at 14, width at 18, depth at 22 and colour mode at 24.
    if (!Is(h, "8BPS")) return Bad(at, 4);
    Good(at, 4);
    if (m_header.version != 1 && m_header.version != 2) return Bad(at + 4, 2);
    Good(at + 4, 2);
    // This is set before the later header fields are checked. Every length read after the header
    // depends on it, and the source is switched to the large variant here.
    m_large = m_header.version == 2;
    if (m_large) m_src.SetVariant(m_variants.nLarge);
    for (int i = 6; i < 12; ++i)
        if (h[i] != 0) return Bad(at + 6, 6);
    Good(at + 6, 6);
    if (m_header.channels < 1 || m_header.channels > m_tol.maxChannels) return Bad(at + 12, 2);
    Good(at + 12, 2);
    if (m_header.height < 1 || m_header.height > m_tol.maxDimension) return Bad(at + 14, 4);
    Good(at + 14, 4);
    if (m_header.width < 1 || m_header.width > m_tol.maxDimension) return Bad(at + 18, 4);
    Good(at + 18, 4);
    const uint16_t d = m_header.depth;
    if (d != 1 && d != 8 && d != 16 && d != 32) return Bad(at + 22, 2);
    Good(at + 22, 2);
    const uint16_t m = m_header.colourMode;
    // Colour modes 0 to 4, 7, 8 and 9 pass; 5, 6 and anything above 9 fail.
    if (!(m <= 4 || m == 7 || m == 8 || m == 9)) return Bad(at + 24, 2);
    Good(at + 24, 2);
    return true;
}

bool CPSDWalker::CheckHeader(bool readData)
{
    const uint64_t at = Pos();
    uint32_t length;
    if (!ReadU32(length)) return false;
    bool ok;
    // Indexed colour must state 768 bytes (256 three-byte colours), duotone may state any length,
    // and every other mode must state zero; the tolerance accepts any length in every mode.
    switch (m_header.colourMode) {
    case 2: ok = length == 768; break;  // indexed: the colour table
    case 8: ok = true; break;           // duotone: private data
    default: ok = length == 0; break;
    }
    ok = ok || m_tol.anyColourModeDataLength;
    if (!ok) return Bad(at, 4);
    Good(at, 4);
    // Without readData, the walk stops right after the length field and leaves the data unread.
    return !readData || Skip(length);
}

bool CPSDWalker::CheckImageResources()
{
    const uint64_t at = Pos();
    uint32_t size;
    if (!ReadU32(size)) return false;
    Good(at, 4);
    // The section's own length is not weighed against anything here; the guard bounds the blocks
    // read inside it.
    CSegmentLimit section(m_src, size);
    // Each block takes at least 12 bytes, so the loop ends.
    while (m_src.SegmentRoom() > 0) {
        const uint64_t block = Pos();
        uint8_t head[7];
        if (!Read(head, sizeof(head))) return false;
        if (!IsResourceSignature(head)) return Bad(block, 4);
        // Byte 6 of the head is the name's length byte; it follows the signature and two bytes
        // that are not checked.
        const uint8_t nameLength = head[6];
        if (!Skip(nameLength)) return false;
        if (nameLength % 2 == 0) {  // the name with its length byte fills an even count
            uint8_t pad;
            // For example, a name length of 0 takes one byte and needs this pad to reach 2, while
            // a length of 3 fills 4 bytes with no pad.
            if (!Read(&pad, 1)) return false;
            if (pad != 0) return Bad(Pos() - 1, 1);
        }
        const uint64_t sizeAt = Pos();
        uint32_t dataSize;
        if (!ReadU32(dataSize)) return false;
        // Data is padded to an even length, so a size of 5 takes 6 bytes, and the padded amount
        // must fit the room left in the section.
        const uint64_t padded = static_cast<uint64_t>(dataSize) + (dataSize & 1);
        if (padded > m_src.SegmentRoom()) return Bad(sizeAt, 4);
        // The head, name and size field are marked good here; the data is only skipped.
        Good(block, Pos() - block);
        if (!Skip(padded)) return false;
    }
    return true;
}

bool CPSDWalker::CheckLayerAndMask()
{
    const uint64_t at = Pos();
    uint64_t length;
    if (!ReadLength(length)) return false;
    const uint32_t fieldLen = m_large ? 8 : 4;
    Good(at, fieldLen);
    // A zero length means there is no layer or mask information, so nothing more is read.
    if (length == 0) return true;
    // A length that would wrap the position past 2^64 is refused before any guard is built on it.
    if (Pos() + length < Pos()) return Bad(at, fieldLen);
    CSegmentLimit section(m_src, length);
    if (!CheckLayerInfo()) return false;
    // When the layer information fills the whole section, no global mask or tagged blocks follow.
    if (Pos() == section.End()) return true;
    if (!CheckGlobalMask()) return false;
    if (!CheckTaggedBlocks()) return false;
    // Any bytes left after the tagged blocks are skipped up to the section's stated end;
    // overrunning that end fails on the length field.
    return SeekToEnd(section.End(), at, fieldLen);
}

bool CPSDWalker::CheckLayerInfo()
{
    const uint64_t at = Pos();
    uint64_t length;
    if (!ReadLength(length)) return false;
    const uint32_t fieldLen = m_large ? 8 : 4;
    if (length == 0) {
        Good(at, fieldLen);
        return true;
    }
    if (length > m_src.SegmentRoom()) return Bad(at, fieldLen);
    Good(at, fieldLen);
    // The enclosing section's end is read before the inner guard replaces it; only the
    // unwritten-pad tolerance below uses it.
    const uint64_t sectionEnd = m_src.GetSegmentEnd();
    CSegmentLimit info(m_src, length);
    const uint64_t end = info.End();

    uint16_t rawCount;
    if (!ReadU16(rawCount)) return false;
    // A negative count says that the first alpha channel holds the merged transparency.
    const int16_t signedCount = static_cast<int16_t>(rawCount);
    // For example, a stored 0xFFFD is -3 and gives 3 layers, and -32768 gives 32768, which the
    // 32-bit negation can hold.
    const uint32_t count = signedCount < 0 ? static_cast<uint32_t>(-static_cast<int32_t>(signedCount))
                                           : static_cast<uint32_t>(signedCount);
    Good(at + fieldLen, 2);

    // All records come first, followed by each layer's channel data in the same order, so the
    // records' rectangles and channel lengths are kept between the two passes.
    std::vector<CPSDLayerRecordInfo> layers(count);
    for (CPSDLayerRecordInfo& layer : layers)
        if (!CheckLayerRecord(layer)) return false;
    for (const CPSDLayerRecordInfo& layer : layers)
        if (!CheckChannelData(layer)) return false;

    // The rest of the layer information is padding: zeros up to its stated end.
    if (Pos() > end) return Bad(at, fieldLen);
    // For example: one byte is left before end, end falls one to three bytes short of the
    // section's end, and at least four bytes remain from here to it. The check is then accepted
    // with the position left before the unwritten byte, and the caller reads the global mask
    // length from there.
    if (m_tol.unwrittenLayerInfoPad && end - Pos() == 1 && end < sectionEnd && sectionEnd - end < 4 &&
        sectionEnd - Pos() >= 4) {
        // The stated length counts a pad byte to an even length that is not written: the global mask length
        // that must follow only fits the section when the pad byte is left out.
        return true;
    }
    // Otherwise the rest must all be zeros, and each piece is marked good.
    return CheckZeros(end - Pos(), true);
}

bool CPSDWalker::CheckLayerRecord(CPSDLayerRecordInfo& layer)
{
    const uint64_t at = Pos();
    uint8_t rect[18];
    if (!Read(rect, sizeof(rect))) return false;
    auto s32 = [&](int o) {
        return static_cast<int32_t>(Be32(rect + o));
    };
    // The four signed 32-bit bounds sit at offsets 0, 4, 8 and 12. Height is the third minus the
    // first and width is the fourth minus the second, taken in 64 bits, so 4 minus 10 gives -6
    // without overflow.
    layer.height = static_cast<int64_t>(s32(8)) - s32(0);
    layer.width = static_cast<int64_t>(s32(12)) - s32(4);
    // A rectangle turned inside out is broken, also when both sides are (their product is not an area).
    if (layer.height < 0 || layer.width < 0) return Bad(at, 16);
    Good(at, 16);
    layer.channels = Be16(rect + 16);
    if (layer.channels < 1 || layer.channels > m_tol.maxChannels) return Bad(at + 16, 2);
    Good(at + 16, 2);

    for (uint16_t c = 0; c < layer.channels; ++c) {
        const uint64_t channelAt = Pos();
        uint16_t id;
        uint64_t length;
        if (!ReadU16(id) || !ReadLength(length)) return false;
        // Ids are read as signed, and any id of -3 or above passes.
        if (static_cast<int16_t>(id) < -3) return Bad(channelAt, 2);
        // Each channel's length must fit the room left in the layer information, where its data
        // lies after all the records.
        if (length > m_src.SegmentRoom()) return Bad(channelAt + 2, m_large ? 8 : 4);
        Good(channelAt, Pos() - channelAt);
        layer.ids.push_back(static_cast<int16_t>(id));
        layer.lengths.push_back(length);
    }

    const uint64_t blendAt = Pos();
    uint8_t blend[12];
    if (!Read(blend, sizeof(blend))) return false;
    if (!Is(blend, "8BIM")) return Bad(blendAt, 4);
    if (!CPSDUtils2::IsBlendKey(blend + 4, m_tol.reversedBlendKeys)) return Bad(blendAt + 4, 4);
    // Byte 9 must be 0 or 1 and byte 11 must be zero; bytes 8 and 10 are not checked.
    if (blend[9] > 1) return Bad(blendAt + 9, 1);
    if (blend[11] != 0) return Bad(blendAt + 11, 1);
    Good(blendAt, 12);

    // The extra data holds the mask, the blending ranges, the name and the tagged blocks; it bounds them.
    const uint64_t extraAt = Pos();
    uint32_t extra;
    if (!ReadU32(extra)) return false;
    if (extra > m_src.SegmentRoom()) return Bad(extraAt, 4);
    Good(extraAt, 4);
    // This guard bounds the mask, blending ranges, name and tagged blocks below, and the record
    // ends at its end.
    CSegmentLimit extraData(m_src, extra);

    const uint64_t maskAt = Pos();
    uint32_t maskSize;
    if (!ReadU32(maskSize)) return false;
    // Only sizes 0, 20 and 36 pass; size 36 adds the real-mask fields after the first 20 bytes.
    if ((maskSize != 0 && maskSize != 20 && maskSize != 36) || maskSize > m_src.SegmentRoom()) return Bad(maskAt, 4);
    if (maskSize != 0) {
        uint8_t mask[36];
        if (!Read(mask, maskSize)) return false;
        auto m32 = [&](int o) {
            return static_cast<int32_t>(Be32(mask + o));
        };
        layer.maskHeight = static_cast<int64_t>(m32(8)) - m32(0);
        layer.maskWidth = static_cast<int64_t>(m32(12)) - m32(4);
        if (layer.maskHeight < 0 || layer.maskWidth < 0) return Bad(maskAt + 4, 16);
        // The byte after the mask rectangle must be 0 or 255; the offsets passed to Bad add 4 for
        // the size field.
        if (mask[16] != 0 && mask[16] != 255) return Bad(maskAt + 4 + 16, 1);
        if (maskSize == 36) {
            // Real flags, the real mask's background colour, then the real mask rectangle.
            if (mask[19] != 0 && mask[19] != 255) return Bad(maskAt + 4 + 19, 1);
            layer.realMaskHeight = static_cast<int64_t>(m32(28)) - m32(20);
            layer.realMaskWidth = static_cast<int64_t>(m32(32)) - m32(24);
            if (layer.realMaskHeight < 0 || layer.realMaskWidth < 0) return Bad(maskAt + 4 + 20, 16);
        }
    }
    Good(maskAt, 4 + maskSize);

    const uint64_t rangesAt = Pos();
    uint32_t ranges;
    if (!ReadU32(ranges)) return false;
    // Blending ranges come in 8-byte units: 0, 8 and 16 pass, but 12 fails.
    if ((ranges != 0 && (ranges < 8 || ranges % 8 != 0)) || ranges > m_src.SegmentRoom()) return Bad(rangesAt, 4);
    Good(rangesAt, 4);
    if (!Skip(ranges)) return false;

    const uint64_t nameAt = Pos();
    uint8_t nameLength;
    if (!Read(&nameLength, 1)) return false;
    // The name and its length byte are padded to a multiple of four: length 5 takes 6 bytes plus 2
    // of padding, length 3 needs none, and length 0 needs three.
    const uint32_t padding = (nameLength + 1) % 4 == 0 ? 0 : 4 - (nameLength + 1) % 4;
    if (nameLength + padding > m_src.SegmentRoom()) return Bad(nameAt, 1);
    if (!Skip(nameLength)) return false;
    uint8_t pad[3] = {};
    if (!Read(pad, padding)) return false;
    for (uint32_t i = 0; i < padding; ++i)
        if (pad[i] != 0) return Bad(Pos() - padding + i, 1);
    Good(nameAt, 1 + nameLength + padding);

    if (!CheckTaggedBlocks()) return false;
    // Anything after the tagged blocks, up to the extra data's end, is skipped; overrunning that
    // end fails on the extra-length field.
    return SeekToEnd(extraData.End(), extraAt, 4);
}

bool CPSDWalker::CheckTaggedBlocks()
{
    // Each block takes at least 12 bytes: the loop ends at the segment's end.
    while (m_src.SegmentRoom() >= 12) {
        // The loop leaves any rest shorter than 12 bytes to the caller's SeekToEnd.
        const uint64_t at = Pos();
        uint8_t head[8];
        if (!Read(head, sizeof(head))) return false;
        if (!Is(head, "8BIM") && !Is(head, "8B64")) {
            // Not a block: what follows belongs to the next structure.
            if (!m_src.SeekTo(at)) return false;
            return true;
        }
        // Large documents keep 4-byte lengths except for the keys that hold layer or channel data.
        const bool longLength = m_large && CPSDUtils2::HasLongLength(head + 4);
        uint64_t length;
        if (longLength) {
            if (!ReadU64(length)) return false;
        } else {
            uint32_t length32;
            if (!ReadU32(length32)) return false;
            length = length32;
        }
        const uint32_t fieldLen = longLength ? 8 : 4;
        // The stated length must fit the room left. Only the signature, key and length are marked
        // good here; the data is skipped.
        if (length > m_src.SegmentRoom()) return Bad(at + 8, fieldLen);
        Good(at, 8 + fieldLen);
        if (!Skip(length)) return false;
        // Data is padded to a multiple of four: length 5 needs 3 zero bytes and length 8 needs
        // none. The padding bytes are checked but not marked good.
        const uint32_t padding = length % 4 == 0 ? 0 : static_cast<uint32_t>(4 - length % 4);
        // The padding must be zeros; where the section's end cuts it, only up to that end.
        const uint32_t room = m_tol.paddingCutBySection
                                  ? static_cast<uint32_t>(std::min<uint64_t>(padding, m_src.SegmentRoom()))
                                  : padding;
        uint8_t pad[3] = {};
        if (!Read(pad, room)) return false;
        for (uint32_t i = 0; i < room; ++i)
            if (pad[i] != 0) return Bad(Pos() - room + i, 1);
    }
    return true;
}

bool CPSDWalker::ReadRowCounts(uint64_t rows, uint64_t rowBytes, uint64_t& total, std::vector<uint32_t>& counts)
{
    total = 0;
    counts.clear();
    // Row counts take 2 bytes in a PSD and 4 in a PSB.
    const uint32_t size = m_large ? 4 : 2;
    const uint64_t limit = m_tol.maxPackedRowFactor * rowBytes;
    // Counts are read in chunks of kCountChunk. For example, 10000 rows of 2-byte counts are read
    // as 8192, 8192 and 3616 bytes. Zero rows means no read, a zero total and an empty list.
    std::vector<uint8_t> raw(static_cast<size_t>(std::min<uint64_t>(rows, kCountChunk)) * size);
    for (uint64_t done = 0; done < rows;) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(rows - done, kCountChunk));
        const uint64_t at = Pos();
        if (!Read(raw.data(), n * size)) return false;
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t* p = raw.data() + static_cast<size_t>(i) * size;
            const uint64_t count = size == 2 ? static_cast<uint64_t>(p[0] << 8 | p[1])
                                             : static_cast<uint64_t>(p[0]) << 24 | static_cast<uint64_t>(p[1]) << 16 |
                                                   static_cast<uint64_t>(p[2]) << 8 | p[3];
            // A packed row never takes more than its bytes and one flag byte per 128.
            if (count > limit) return Bad(at + static_cast<uint64_t>(i) * size, size);
            total += count;
            counts.push_back(static_cast<uint32_t>(std::min<uint64_t>(count, UINT32_MAX)));
        }
        // A chunk is marked good only after all of its counts pass the limit.
        Good(at, static_cast<uint64_t>(n) * size);
        done += n;
    }
    return true;
}

bool CPSDWalker::CheckPackedRows(const std::vector<uint32_t>& counts, uint64_t rowBytes)
{
    std::vector<uint8_t> row;
    for (const uint32_t count : counts) {
        const uint64_t at = Pos();
        // Each row is read whole into a reused buffer; the bytes of a literal run are only
        // counted, never inspected.
        row.resize(count);
        if (count != 0 && !Read(row.data(), count)) return false;
        // A header byte h: 0..127 copies h + 1 bytes, -127..-1 repeats the next byte 1 - h times, -128 is
        // nothing.
        uint64_t in = 0, out = 0;
        // The walk stops once the input is used up or the output passes rowBytes, and both must
        // then match exactly. For example, with rowBytes 4, the bytes 01 a b FF c give in 3 and
        // out 2, then in 5 and out 4, and pass. A literal run that reaches past the count leaves
        // in above count and fails.
        while (in < count && out <= rowBytes) {
            const int8_t header = static_cast<int8_t>(row[in++]);
            if (header >= 0) {
                in += static_cast<uint64_t>(header) + 1;
                out += static_cast<uint64_t>(header) + 1;
            } else if (header != -128) {
                in += 1;
                out += static_cast<uint64_t>(1 - header);
            }
        }
        // An empty row is marked bad as one byte, so the mark is never empty; a zero count passes
        // only when rowBytes is zero too.
        if (in != count || out != rowBytes) return Bad(at, std::max<uint64_t>(1, count));
        Good(at, count);
    }
    return true;
}

bool CPSDWalker::CheckChannelData(const CPSDLayerRecordInfo& layer)
{
    // A product is zero when either side is zero. When all three products are zero, the layer is
    // treated as having no pixel data and each channel is only skipped.
    const bool empty = layer.height * layer.width == 0 && layer.maskHeight * layer.maskWidth == 0 &&
                       layer.realMaskHeight * layer.realMaskWidth == 0;
    for (size_t c = 0; c < layer.ids.size(); ++c) {
        const uint64_t start = Pos();
        const uint64_t length = layer.lengths[c];
        if (length > m_src.SegmentRoom()) return Bad(start, 1);
        // Each channel is read inside its own guard, so SeekToEnd below reaches the next channel's
        // start.
        CSegmentLimit channel(m_src, length);
        if (empty || length == 0) {
            if (!Skip(length)) return false;
            continue;
        }
        uint16_t compression;
        if (!ReadU16(compression)) return false;
        // Compression 0 is raw, 1 is PackBits, and 2 and 3 are ZIP; anything above 3 fails on this
        // field.
        if (compression > 3) return Bad(start, 2);
        Good(start, 2);
        int64_t height = layer.height, width = layer.width;
        // Channel -2 uses the user mask's rectangle, channel -3 uses the real mask's, and every
        // other channel uses the layer's.
        if (layer.ids[c] == -2) {
            height = layer.maskHeight;
            width = layer.maskWidth;
        } else if (layer.ids[c] == -3) {
            height = layer.realMaskHeight;
            width = layer.realMaskWidth;
        }
        uint64_t data = 0;
        if (compression == 0) {
            data = static_cast<uint64_t>(height) * RowBytes(width);
        } else if (compression == 1) {
            // The counts table must fit the channel after its compression field: in a PSB, a
            // length of 402 allows at most 100 rows of 4-byte counts, so height 101 fails.
            if (length < 2 || static_cast<uint64_t>(height) > (length - 2) / (m_large ? 4 : 2)) return Bad(start, 2);
            uint64_t total;
            std::vector<uint32_t> counts;
            if (!ReadRowCounts(static_cast<uint64_t>(height), RowBytes(width), total, counts)) return false;
            if (total > m_src.SegmentRoom()) return Bad(start, 2);
            if (!CheckPackedRows(counts, RowBytes(width))) return false;
            // The two calls above have already read the packed rows, so nothing is left to skip
            // before the channel's end.
            data = 0;
        } else {
            // ZIP data: its amount is the channel's recorded length.
            data = length - 2;
        }
        // Raw data larger than the channel's room fails; raw data shorter than the channel leaves
        // a rest that SeekToEnd skips.
        if (data > m_src.SegmentRoom()) return Bad(start, 2);
        if (!Skip(data)) return false;
        if (!SeekToEnd(channel.End(), start, 2)) return false;
    }
    return true;
}

bool CPSDWalker::CheckGlobalMask()
{
    const uint64_t at = Pos();
    uint32_t length;
    if (!ReadU32(length)) return false;
    // Zero means there is no mask; otherwise the length must cover at least the 13 fixed bytes and
    // fit the section.
    if ((length != 0 && length < 13) || length > m_src.SegmentRoom()) return Bad(at, 4);
    Good(at, 4);
    if (length == 0) return true;
    CSegmentLimit mask(m_src, length);
    uint8_t info[13];
    if (!Read(info, sizeof(info))) return false;
    // Bytes 10 and 11, read big-endian, must be at most 100; the other fixed bytes pass unchecked.
    const uint16_t opacity = static_cast<uint16_t>(info[10] << 8 | info[11]);
    if (opacity > 100) return Bad(at + 4 + 10, 2);
    Good(at + 4, 13);
    // The zero filler ends with the mask's segment, whatever the section around it states.
    const uint64_t fillerLength = length - 13;
    if (!CheckZeros(fillerLength, false)) return false;
    // The filler is marked good as one range only after all of it has proved zero; it starts after
    // the length field and the fixed bytes, at at + 17.
    Good(at + 17, fillerLength);
    return true;
}

bool CPSDWalker::CheckImageData()
{
    const uint64_t at = Pos();
    uint16_t compression;
    if (!ReadU16(compression)) return false;
    if (compression > 3) return Bad(at, 2);
    Good(at, 2);
    // Rows of all channels are stored together. For example, 3 channels of height 100 and width 10
    // at depth 8 give 300 rows and 3000 raw bytes, or 300 counts followed by the packed rows.
    const uint64_t rows = static_cast<uint64_t>(m_header.height) * m_header.channels;
    const uint64_t rowBytes = RowBytes(m_header.width);
    // Raw data is only skipped; its amount is computed from the header, not stated in the file.
    if (compression == 0) return Skip(rows * rowBytes);
    if (compression == 1) {
        uint64_t total;
        std::vector<uint32_t> counts;
        if (!ReadRowCounts(rows, rowBytes, total, counts)) return false;
        return CheckPackedRows(counts, rowBytes);
    }
    // ZIP-compressed merged data states no length: the document is accepted after its compression field.
    return m_tol.unmeasuredZipImage ? true : Bad(at, 2);
}

int CPSDWalker::Analyse()
{
    // CheckHeader runs with its default, so the colour-mode data is read and CheckImageResources
    // starts right after it.
    if (!CheckSignature() || !CheckHeader() || !CheckImageResources() || !CheckLayerAndMask() || !CheckImageData())
        return 0;
    return 1;
}

}  // namespace kvt
