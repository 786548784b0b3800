#include "filetypes/tiff/TIFFWalker.h"

#include <algorithm>

#include "base/ByteOrder.h"
#include "filetypes/framework/AnalysisSource.h"
#include "filetypes/framework/StreamChecks.h"

namespace kvt {

namespace {

// Field types of TIFF 6.0, and the IFD type of the later technical notes (SubIFDs, Exif pointers).
enum : uint16_t {
    kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kSByte = 6, kUndefined = 7, kSShort = 8,
    kSLong = 9, kSRational = 10, kFloat = 11, kDouble = 12, kIfd = 13
};

// Tags whose value is the offset of another directory that holds part of the file.
constexpr uint16_t kTagSubIFDs = 330;
constexpr uint16_t kTagExifIFD = 34665;
constexpr uint16_t kTagGpsIFD = 34853;
constexpr uint16_t kTagInteropIFD = 40965;

// Elements of a strip or tile array read at once.
constexpr uint32_t kArrayChunk = 4096;

// The codings whose strips and tiles are decoded: LZW, Deflate (as registered and as Adobe numbered it), PackBits.
constexpr uint32_t kLzw = 5, kDeflate = 8, kAdobeDeflate = 32946, kPackBits = 32773;
// YCbCr pixels may be subsampled: their rows are not width × samples.
constexpr uint32_t kPhotometricYCbCr = 6;
// A decoded strip or tile larger than this is not measured (its size is taken as unknown).
constexpr uint64_t kMaxDecodedBytes = uint64_t{1} << 40;
// Strips and tiles of one file whose coding is checked; directories that share their arrays could list far
// more than the file holds, and those past this many are measured only.
constexpr size_t kMaxCheckedStreams = size_t{1} << 20;

// Later comparisons keep the heap's smallest offset on top.
struct LaterOffset {
    bool operator()(const TIFF_SORT_OFFSET_STRUCT& a, const TIFF_SORT_OFFSET_STRUCT& b) const
    {
        return a.sortKey > b.sortKey;
    }
};

bool IsSubDirectoryTag(uint16_t tag)
{
    return tag == kTagSubIFDs || tag == kTagExifIFD || tag == kTagGpsIFD || tag == kTagInteropIFD;
}

bool KnownType(uint16_t type)
{
    return type >= kByte && type <= kIfd;
}

// The table's ASCII tags (their counts are the texts' lengths).
bool IsAsciiTag(uint16_t tag)
{
    switch (tag) {
    case 269: case 270: case 271: case 272: case 285: case 305: case 306: case 315: case 316: case 333: case 337:
    case 33432:
        return true;
    default:
        return false;
    }
}

// Tags of one value per sample.
bool IsPerSampleTag(uint16_t tag)
{
    switch (tag) {
    case 280: case 281: case 339: case 340: case 341: case 519: case 520: case 521:
        return true;
    default:
        return false;
    }
}

// Tags whose values name one of a set of meanings (or flags).
bool IsEnumeratedTag(uint16_t tag)
{
    switch (tag) {
    case 254: case 255: case 262: case 263: case 266: case 274: case 284: case 290: case 292: case 293: case 296:
    case 300: case 317: case 332: case 338: case 339: case 512:
        return true;
    default:
        return false;
    }
}

}  // namespace

bool CTIFFUtils1::HasSignature(const uint8_t* p, size_t available)
{
    if (available < 4) return false;
    return (p[0] == 'I' && p[1] == 'I' && p[2] == 42 && p[3] == 0) ||
           (p[0] == 'M' && p[1] == 'M' && p[2] == 0 && p[3] == 42);
}

uint32_t CTIFFUtils1::TypeSize(uint16_t type)
{
    switch (type) {
    case kByte: case kAscii: case kSByte: case kUndefined: return 1;
    case kShort: case kSShort: return 2;
    case kLong: case kSLong: case kFloat: case kIfd: return 4;
    case kRational: case kSRational: case kDouble: return 8;
    default: return 0;
    }
}

// The entries of one directory that the measure of the file's end needs.
struct CTIFFWalker::TDirectoryRefs {
    TTIFFEntry stripOffsets, stripCounts, tileOffsets, tileCounts, jpegOffset, jpegLength;
    bool hasStripOffsets = false, hasStripCounts = false, hasTileOffsets = false, hasTileCounts = false;
    bool hasJpegOffset = false, hasJpegLength = false;
    std::vector<TTIFFEntry> subDirectories;
    // What the coding of the strips or tiles needs (TIFF's defaults where an entry is absent).
    TTIFFEntry bitsPerSample;
    bool hasBitsPerSample = false;
    uint32_t width = 0, height = 0, rowsPerStrip = UINT32_MAX, tileWidth = 0, tileLength = 0;
    uint32_t compression = 1, photometric = UINT32_MAX, planar = 1, samples = 1;
};

uint16_t CTIFFWalker::Get16(const uint8_t* p) const
{
    return m_bigEndian ? Be16(p) : Le16(p);
}

uint32_t CTIFFWalker::Get32(const uint8_t* p) const
{
    return m_bigEndian ? Be32(p) : Le32(p);
}

void CTIFFWalker::Extend(uint64_t end)
{
    m_end = std::max(m_end, end);
}

bool CTIFFWalker::CheckSignature()
{
    m_base = m_src.GetPosition();
    uint8_t h[8];
    if (!m_src.ReadChecked(h, sizeof(h))) return false;
    if (!((h[0] == 'I' && h[1] == 'I') || (h[0] == 'M' && h[1] == 'M'))) {
        m_src.MarkBad(m_base, 2);
        return false;
    }
    m_bigEndian = h[0] == 'M';
    m_src.MarkGood(m_base, 2);
    if (Get16(h + 2) != 42) {
        m_src.MarkBad(m_base + 2, 2);
        return false;
    }
    m_src.MarkGood(m_base + 2, 2);
    const uint32_t first = Get32(h + 4);
    if (first % 2 != 0 || first < 8) {
        m_src.MarkBad(m_base + 4, 4);
        return false;
    }
    m_src.MarkGood(m_base + 4, 4);
    Extend(8);
    return m_src.SeekTo(m_base + first);
}

bool CTIFFWalker::ReadEntry(TTIFFEntry& entry)
{
    entry.position = m_src.GetPosition() - m_base;
    uint8_t e[12];
    if (!m_src.ReadChecked(e, sizeof(e))) return false;
    entry.tag = Get16(e);
    entry.type = Get16(e + 2);
    entry.count = Get32(e + 4);
    std::copy(e + 8, e + 12, entry.value);
    entry.valueOffset = Get32(e + 8);
    return true;
}

bool CTIFFWalker::CheckHeader(std::vector<TIFF_SORT_OFFSET_STRUCT>& dataList, uint32_t& samples)
{
    TTIFFEntry entry;
    if (!ReadEntry(entry)) return false;
    return CheckEntry(entry, dataList, samples);
}

// The tag table of baseline and extended TIFF 6.0. Each family states its field types, its count and the
// values it accepts; a value is out of line when count × type size exceeds the 4-byte value field, and then
// its offset must be even (TIFF 6.0 word alignment). Known tags outside the table pass with any field type.
bool CTIFFWalker::CheckEntry(const TTIFFEntry& entry, std::vector<TIFF_SORT_OFFSET_STRUCT>& dataList,
                             uint32_t& samples)
{
    const uint64_t at = m_base + entry.position;
    const uint16_t tag = entry.tag;
    if (tag == 0 && m_tol.tagZeroEntries) {
        // An empty slot: nothing in it refers to anything.
        m_src.MarkGood(at, 12);
        return true;
    }
    if (tag <= 253 && !m_tol.oddEntries) {
        m_src.MarkBad(at, 2);
        return false;
    }
    m_src.MarkGood(at, 2);

    const uint16_t type = entry.type;
    const uint32_t count = entry.count;
    const uint32_t size = CTIFFUtils1::TypeSize(type);
    const uint64_t bytes = static_cast<uint64_t>(count) * size;
    const bool outOfLine = bytes > 4;
    const uint16_t first = Get16(entry.value);  // a SHORT held inline is left-justified in the value field
    const uint16_t second = Get16(entry.value + 2);
    const uint32_t longValue = entry.valueOffset;

    auto failType = [&] { m_src.MarkBad(at + 2, 2); return false; };
    auto failCount = [&] { m_src.MarkBad(at + 4, 4); return false; };
    auto failValue = [&] { m_src.MarkBad(at + 8, 4); return false; };
    const bool isShort = type == kShort;
    const bool isLong = type == kLong;
    const bool isShortOrLong = isShort || isLong;

    int version = 4;
    bool known = true;
    bool typeOk = true, countOk = true, valueOk = true;
    bool rationalData = false;  // denominators to check
    bool rangeData = false;  // out-of-line SHORTs to check by the data check of their tag
    auto inRange = [](uint32_t v, uint32_t lo, uint32_t hi) { return v >= lo && v <= hi; };

    switch (tag) {
    case 255: case 263: case 296:
        typeOk = isShort; countOk = count == 1; valueOk = inRange(first, 1, 3); break;
    case 259:  // 1 to 6 of TIFF 6.0, 7 JPEG and 8 Deflate of the technical notes, 32773 PackBits
        typeOk = isShort; countOk = count == 1; valueOk = inRange(first, 1, 8) || first == 32773; break;
    case 262:  // white/black is zero, RGB, palette, mask, separated (CMYK), YCbCr, CIELab
        typeOk = isShort; countOk = count == 1; valueOk = inRange(first, 0, 6) || first == 8; break;
    case 264: case 265:
        typeOk = isShort; countOk = count == 1; break;
    case 266: case 284:
        typeOk = isShort; countOk = count == 1; valueOk = inRange(first, 1, 2); break;
    case 274:
        typeOk = isShort; countOk = count == 1; valueOk = inRange(first, 1, 8); break;
    case 290: case 300:
        typeOk = isShort; countOk = count == 1; valueOk = inRange(first, 1, 5); break;
    case 317:
        typeOk = isShort; countOk = count == 1; valueOk = inRange(first, 1, 2); version = 5; break;
    case 332:
        typeOk = isShort; countOk = count == 1; valueOk = inRange(first, 1, 2); version = 6; break;
    case 334: case 515: case 531:
        typeOk = isShort; countOk = count == 1; version = 6; break;
    case 338:  // ExtraSamples: unspecified, associated alpha or unassociated alpha for each extra sample
        typeOk = isShort; countOk = count >= 1 && count <= samples; version = 6;
        if (!outOfLine) {
            valueOk = first <= 2 && (count < 2 || second <= 2);
        } else {
            rangeData = true;
        }
        break;
    case 512:
        typeOk = isShort; countOk = count == 1; valueOk = first == 1 || first == 14; version = 6; break;
    case 254:
        typeOk = isLong; countOk = count == 1; valueOk = longValue < 8; version = 5; break;
    case 292:
        typeOk = isLong; countOk = count == 1; valueOk = longValue < 8; break;
    case 293:
        typeOk = isLong; countOk = count == 1; valueOk = longValue < 4; break;
    case 513: case 514:
        typeOk = isLong; countOk = count == 1; version = 6; break;
    case 256: case 257: case 278:
        typeOk = isShortOrLong; countOk = count == 1; break;
    case 322: case 323: {
        typeOk = isShortOrLong; countOk = count == 1;
        const uint32_t v = isShort ? first : longValue;
        valueOk = v != 0 && v % 16 == 0; version = 6; break;
    }
    case 282: case 283: case 286: case 287:
        typeOk = type == kRational; countOk = count == 1; rationalData = true; break;
    case 318:
        typeOk = type == kRational; countOk = count == 2; rationalData = true; version = 5; break;
    case 319:
        typeOk = type == kRational; countOk = count == 6; rationalData = true; version = 5; break;
    case 529:
        typeOk = type == kRational; countOk = count == 3; rationalData = true; version = 5; break;
    case 532:  // ReferenceBlackWhite: a low/high pair per component, six for the usual three
        typeOk = type == kRational; countOk = count == 6 || (samples != 0 && count == 2 * samples);
        rationalData = true; break;
    case 297:
        typeOk = isShort; countOk = count == 2; break;
    case 321:
        typeOk = isShort; countOk = count == 2; version = 6; break;
    case 258:  // BitsPerSample: one value per sample; its count does not wait for SamplesPerPixel
        typeOk = isShort; countOk = count >= 1; break;
    case 277:
        typeOk = isShort; countOk = count == 1; valueOk = first >= 1;
        if (typeOk && countOk && valueOk) samples = first;
        break;
    case 280: case 281:
        typeOk = isShort; countOk = count == samples && samples != 0; break;
    case 339:  // SampleFormat: unsigned, signed, IEEE float, undefined
        typeOk = isShort; countOk = count == samples && samples != 0; version = 6;
        if (!outOfLine) {
            valueOk = inRange(first, 1, 4) && (count < 2 || inRange(second, 1, 4));
        } else {
            rangeData = true;
        }
        break;
    case 336:
        typeOk = type == kByte || isShort; countOk = count == 2 || (samples != 0 && count == 2 * samples);
        version = 6; break;
    case 340: case 341:
        countOk = count == samples && samples != 0; version = 6; break;
    case 519: case 520: case 521:
        typeOk = isLong; countOk = count == samples && samples != 0; break;
    case 291: case 301: case 320:
        typeOk = isShort; break;
    case 342:
        typeOk = isShort; countOk = count == 6; version = 6; break;
    case 288: case 289: case 324:
        typeOk = isLong; break;
    case 273: case 279: case 325:
        typeOk = isShortOrLong; break;
    case 269: case 270: case 271: case 272: case 285: case 305: case 315: case 316: case 333: case 337: case 33432:
        typeOk = type == kAscii; break;
    case 306:
        typeOk = type == kAscii; countOk = count == 20; break;
    default:
        known = false;
        // Tags below 254 lie outside the table as well; they are odd entries, not unknown tags.
        typeOk = (tag > 253 ? m_tol.unknownTags : m_tol.oddEntries) && KnownType(type);
        break;
    }

    // Which tolerance lets a broken rule of a known tag through (see TTIFFTolerances); a tolerated entry
    // passes as an unknown tag's would, so its field type must still be one of the format's.
    const bool needed = tag == 273 || tag == 279 || tag == 324 || tag == 325 || tag == 513 || tag == 514;
    const bool odd = m_tol.oddEntries && !needed && KnownType(type);
    bool tolerated = false;
    if (known && !typeOk && odd) typeOk = tolerated = true;
    if (known && !countOk) {
        const bool ascii = type == kAscii && IsAsciiTag(tag);
        const bool perSample = IsPerSampleTag(tag) && count == 1;
        countOk = ascii ? m_tol.asciiAnyLength : perSample ? m_tol.valuesGivenOnce : odd;
        tolerated = tolerated || countOk;
    }
    if (known && !valueOk) {
        valueOk = tag == 259 ? m_tol.anyCompression : IsEnumeratedTag(tag) ? m_tol.enumerationsOutOfRange : odd;
        tolerated = tolerated || valueOk;
    }
    bool aligned = !outOfLine || longValue % 2 == 0;
    if (!aligned && (known ? m_tol.oddEntries : m_tol.oddOffsetsOfUnknownTags)) {
        tolerated = tolerated || known;
        aligned = true;
    }

    if (!typeOk) return failType();
    m_src.MarkGood(at + 2, 2);
    if (!countOk) return failCount();
    m_src.MarkGood(at + 4, 4);
    if (!valueOk || !aligned) return failValue();
    if (outOfLine && longValue < 8) return failValue();
    m_src.MarkGood(at + 8, 4);
    if (tolerated) {
        // Its value is not what the table expects: it is not checked further and says nothing of the
        // version, but it lies in the file.
        if (outOfLine) Extend(static_cast<uint64_t>(longValue) + bytes);
        return true;
    }

    if (outOfLine) Extend(static_cast<uint64_t>(longValue) + bytes);
    if (outOfLine && (rationalData || rangeData)) {
        TIFF_SORT_OFFSET_STRUCT item;
        item.kind = TIFF_SORT_OFFSET_STRUCT::kData;
        item.tag = tag;
        item.type = type;
        item.count = count;
        item.offset = longValue;
        item.sortKey = longValue;
        dataList.push_back(item);
    }
    if (version == 5) m_src.SetVariant(m_variants.nVersion5);
    if (version == 6) m_src.SetVariant(m_variants.nVersion6);
    return true;
}

bool CTIFFWalker::ReadArray(const TTIFFEntry& entry, uint32_t first, uint32_t n, std::vector<uint32_t>& out)
{
    out.clear();
    const uint32_t size = CTIFFUtils1::TypeSize(entry.type);
    if (size != 2 && size != 4) return false;
    if (static_cast<uint64_t>(entry.count) * size <= 4) {
        for (uint32_t i = first; i < first + n && i < entry.count; ++i)
            out.push_back(size == 2 ? Get16(entry.value + 2 * i) : entry.valueOffset);
        return true;
    }
    if (!m_src.SeekTo(m_base + entry.valueOffset + static_cast<uint64_t>(first) * size)) return false;
    std::vector<uint8_t> raw(static_cast<size_t>(n) * size);
    if (!m_src.ReadChecked(raw.data(), static_cast<uint32_t>(raw.size()))) return false;
    for (uint32_t i = 0; i < n; ++i)
        out.push_back(size == 2 ? Get16(raw.data() + 2 * i) : Get32(raw.data() + 4 * i));
    return true;
}

uint32_t CTIFFWalker::Scalar(const TTIFFEntry& entry) const
{
    return entry.type == kShort ? Get16(entry.value) : entry.valueOffset;
}

bool CTIFFWalker::DescribeCoding(const TDirectoryRefs& refs, bool tiled, TCoding& coding)
{
    coding.compression = refs.compression;
    if (coding.compression != kLzw && coding.compression != kDeflate && coding.compression != kAdobeDeflate &&
        coding.compression != kPackBits)
        return false;
    // Bits of a pixel in one plane: every sample's when they are interleaved, the first sample's when each
    // has its own plane.
    uint64_t bits = 0;
    if (refs.hasBitsPerSample && refs.samples >= 1 && refs.samples <= 64) {
        std::vector<uint32_t> values;
        if (!ReadArray(refs.bitsPerSample, 0, std::min(refs.bitsPerSample.count, refs.samples), values) ||
            values.empty())
            return false;
        if (refs.planar == 2)
            bits = values[0];
        else if (values.size() == 1)
            bits = static_cast<uint64_t>(values[0]) * refs.samples;
        else
            for (const uint32_t v : values) bits += v;
    } else if (!refs.hasBitsPerSample) {
        bits = refs.planar == 2 ? 1 : refs.samples;  // one bit per sample by default
    }
    const uint64_t columns = tiled ? refs.tileWidth : refs.width;
    const bool sized = bits != 0 && columns != 0 && refs.height != 0 && refs.photometric != kPhotometricYCbCr;
    coding.rowBytes = sized ? (columns * bits + 7) / 8 : 0;
    if (tiled) {
        coding.rows = coding.lastRows = refs.tileLength;
        coding.perPlane = 0;
    } else {
        const uint64_t perStrip = std::min<uint64_t>(std::max<uint32_t>(refs.rowsPerStrip, 1), refs.height);
        coding.rows = perStrip;
        coding.perPlane = perStrip != 0 ? (refs.height + perStrip - 1) / perStrip : 0;
        coding.lastRows = perStrip != 0 ? refs.height - (coding.perPlane - 1) * perStrip : 0;
    }
    if (coding.rows == 0 || coding.rowBytes > kMaxDecodedBytes / coding.rows) coding.rowBytes = 0;
    // PackBits has no end of its own: without the rows' size it cannot be followed.
    return coding.rowBytes != 0 || coding.compression != kPackBits;
}

bool CTIFFWalker::MeasurePairs(const TTIFFEntry& offsets, const TTIFFEntry& counts, const TCoding* coding)
{
    const uint32_t n = std::min(offsets.count, counts.count);
    if (n > m_tol.maxArrayCount) {
        m_src.MarkBad(m_base + offsets.position + 4, 4);
        return false;
    }
    std::vector<uint32_t> starts, lengths;
    for (uint32_t done = 0; done < n;) {
        const uint32_t chunk = std::min(kArrayChunk, n - done);
        if (!ReadArray(offsets, done, chunk, starts) || !ReadArray(counts, done, chunk, lengths)) return false;
        for (uint32_t i = 0; i < chunk && i < starts.size() && i < lengths.size(); ++i) {
            if (lengths[i] == 0) continue;
            Extend(static_cast<uint64_t>(starts[i]) + lengths[i]);
            if (coding == nullptr || m_streams.size() >= kMaxCheckedStreams) continue;
            TStream stream;
            stream.offset = starts[i];
            stream.count = lengths[i];
            stream.compression = coding->compression;
            stream.rowBytes = coding->rowBytes;
            const uint64_t index = done + i;
            const bool last = coding->perPlane != 0 && index % coding->perPlane == coding->perPlane - 1;
            stream.rows = last ? coding->lastRows : coding->rows;
            stream.fullRows = coding->rows;
            m_streams.push_back(stream);
        }
        done += chunk;
    }
    return true;
}

bool CTIFFWalker::WalkDirectory(uint32_t offset, bool baseline, std::vector<TIFF_SORT_OFFSET_STRUCT>& pending)
{
    // A directory below the header or one beyond the bound of directories is a fault. One already walked
    // is not walked again (a fault only without the tolerance): the walk never loops.
    if (offset >= 8 && m_visited.count(offset) != 0 && m_tol.revisitedDirectories)
        return true;
    if (offset < 8 || !m_visited.insert(offset).second || m_visited.size() > m_tol.maxDirectories) {
        m_src.MarkBad(m_base + offset, 2);
        return false;
    }
    if (!m_src.SeekTo(m_base + offset)) {
        m_src.MarkBad(m_base + offset, 2);
        return false;
    }
    uint8_t two[2];
    if (!m_src.ReadChecked(two, 2)) return false;
    const uint16_t entries = Get16(two);
    if (entries == 0) {
        m_src.MarkBad(m_base + offset, 2);
        return false;
    }
    m_src.MarkGood(m_base + offset, 2);

    TDirectoryRefs refs;
    uint32_t samples = 0;
    uint32_t next = 0;
    {
        // The entries and the next directory's offset: the directory's segment.
        CSegmentLimit directory(m_src, 12ULL * entries + 4);
        for (uint32_t i = 0; i < entries; ++i) {
            TTIFFEntry entry;
            if (!ReadEntry(entry)) return false;
            if (baseline) {
                if (!CheckEntry(entry, pending, samples)) return false;
            } else {
                // A sub-directory: every field type is judged only by its size, for the extent.
                const uint64_t bytes = static_cast<uint64_t>(entry.count) * CTIFFUtils1::TypeSize(entry.type);
                if (bytes > 4) Extend(static_cast<uint64_t>(entry.valueOffset) + bytes);
                m_src.MarkGood(m_base + entry.position, 12);
            }
            switch (entry.tag) {
            case 273: refs.stripOffsets = entry; refs.hasStripOffsets = true; break;
            case 279: refs.stripCounts = entry; refs.hasStripCounts = true; break;
            case 324: refs.tileOffsets = entry; refs.hasTileOffsets = true; break;
            case 325: refs.tileCounts = entry; refs.hasTileCounts = true; break;
            case 513: refs.jpegOffset = entry; refs.hasJpegOffset = true; break;
            case 514: refs.jpegLength = entry; refs.hasJpegLength = true; break;
            case 258: refs.bitsPerSample = entry; refs.hasBitsPerSample = true; break;
            case 256: refs.width = Scalar(entry); break;
            case 257: refs.height = Scalar(entry); break;
            case 278: refs.rowsPerStrip = Scalar(entry); break;
            case 322: refs.tileWidth = Scalar(entry); break;
            case 323: refs.tileLength = Scalar(entry); break;
            case 259: refs.compression = Scalar(entry); break;
            case 262: refs.photometric = Scalar(entry); break;
            case 277: refs.samples = Scalar(entry); break;
            case 284: refs.planar = Scalar(entry); break;
            default:
                if (IsSubDirectoryTag(entry.tag)) refs.subDirectories.push_back(entry);
                break;
            }
        }
        const uint64_t nextAt = m_src.GetPosition();
        uint8_t four[4];
        if (!m_src.ReadChecked(four, 4)) return false;
        m_src.MarkGood(nextAt, 4);
        next = Get32(four);
    }
    Extend(static_cast<uint64_t>(offset) + 2 + 12ULL * entries + 4);

    // Where the picture's data lies: strips, tiles and an embedded JPEG interchange stream.
    TCoding strips, tiles;
    const bool stripsCoded = baseline && DescribeCoding(refs, false, strips);
    const bool tilesCoded = baseline && DescribeCoding(refs, true, tiles);
    if (refs.hasStripOffsets && refs.hasStripCounts &&
        !MeasurePairs(refs.stripOffsets, refs.stripCounts, stripsCoded ? &strips : nullptr))
        return false;
    if (refs.hasTileOffsets && refs.hasTileCounts &&
        !MeasurePairs(refs.tileOffsets, refs.tileCounts, tilesCoded ? &tiles : nullptr))
        return false;
    if (refs.hasJpegOffset && refs.hasJpegLength && CTIFFUtils1::TypeSize(refs.jpegOffset.type) == 4 &&
        CTIFFUtils1::TypeSize(refs.jpegLength.type) == 4 && refs.jpegOffset.count == 1 && refs.jpegLength.count == 1)
        Extend(static_cast<uint64_t>(refs.jpegOffset.valueOffset) + refs.jpegLength.valueOffset);

    for (const TTIFFEntry& sub : refs.subDirectories) {
        const uint32_t size = CTIFFUtils1::TypeSize(sub.type);
        if (size != 4 || sub.count == 0) continue;  // not a directory pointer this walk can follow
        if (sub.count > m_tol.maxSubDirectories) {
            m_src.MarkBad(m_base + sub.position + 4, 4);
            return false;
        }
        std::vector<uint32_t> offsets;
        if (!ReadArray(sub, 0, sub.count, offsets)) return false;
        for (uint32_t target : offsets) {
            TIFF_SORT_OFFSET_STRUCT item;
            item.kind = TIFF_SORT_OFFSET_STRUCT::kSubDirectory;
            item.tag = sub.tag;
            item.type = sub.type;
            item.count = 1;
            item.offset = target;
            item.sortKey = target;
            pending.push_back(item);
        }
    }
    if (next != 0) {
        TIFF_SORT_OFFSET_STRUCT item;
        // The chain of a sub-directory is part of the same sub-file and is walked the same way.
        item.kind = baseline ? TIFF_SORT_OFFSET_STRUCT::kNextDirectory : TIFF_SORT_OFFSET_STRUCT::kSubDirectory;
        item.offset = next;
        item.sortKey = next;
        pending.push_back(item);
    }
    return true;
}

bool CTIFFWalker::CheckData(const TIFF_SORT_OFFSET_STRUCT& item)
{
    const uint64_t at = m_base + item.offset;
    if (!m_src.SeekTo(at)) return false;
    if (item.type == kRational) {
        // Numerator and denominator per value; only a zero denominator is wrong (ReferenceBlackWhite
        // starts 0/1). Counts in the table are small (at most 2 × samples of 16 bits).
        const uint64_t bytes = static_cast<uint64_t>(item.count) * 8;
        if (bytes > m_tol.maxCheckedValueBytes) return false;
        std::vector<uint8_t> raw(static_cast<size_t>(bytes));
        if (!m_src.ReadChecked(raw.data(), static_cast<uint32_t>(raw.size()))) return false;
        for (uint32_t i = 0; i < item.count; ++i) {
            if (Get32(raw.data() + 8 * i + 4) == 0 && !m_tol.oddEntries) {
                m_src.MarkBad(at + 8 * i + 4, 4);
                return false;
            }
        }
        m_src.MarkGood(at, bytes);
        return true;
    }
    if (item.type == kShort) {
        const uint16_t low = item.tag == 338 ? 0 : 1;
        const uint16_t high = item.tag == 338 ? 2 : 4;
        const uint64_t bytes = static_cast<uint64_t>(item.count) * 2;
        if (bytes > m_tol.maxCheckedValueBytes) return false;
        std::vector<uint8_t> raw(static_cast<size_t>(bytes));
        if (!m_src.ReadChecked(raw.data(), static_cast<uint32_t>(raw.size()))) return false;
        for (uint32_t i = 0; i < item.count; ++i) {
            const uint16_t v = Get16(raw.data() + 2 * i);
            if ((v < low || v > high) && !m_tol.enumerationsOutOfRange) {
                m_src.MarkBad(at + 2 * i, 2);
                return false;
            }
        }
        m_src.MarkGood(at, bytes);
    }
    return true;
}

bool CTIFFWalker::CheckStreams()
{
    std::sort(m_streams.begin(), m_streams.end(), [](const TStream& a, const TStream& b) { return a.offset < b.offset; });
    // Writers give every strip its own bytes. A strip that lies over one checked before (directories that share
    // their arrays, a damaged offset) is measured only, so that no byte of the file is decoded twice.
    uint64_t checkedTo = 0;
    for (const TStream& stream : m_streams) {
        if (stream.offset < checkedTo) continue;
        checkedTo = static_cast<uint64_t>(stream.offset) + stream.count;
        const uint64_t at = m_base + stream.offset;
        if (!m_src.SeekTo(at)) {
            m_src.MarkBad(at, 1);
            return false;
        }
        CSegmentLimit limit(m_src, stream.count);
        const TStreamPull pull = [&](uint8_t* buffer, uint32_t count) { return m_src.Read(buffer, count); };
        // A strip of the picture's last rows may be coded as a whole one (some writers pad it).
        const uint64_t most = stream.rowBytes != 0 ? stream.rowBytes * stream.fullRows : UINT64_MAX;
        TStreamCheck check;
        if (stream.compression == kLzw)
            check = CheckTiffLzwStream(pull, most);
        else if (stream.compression == kPackBits)
            check = CheckPackBitsRows(pull, stream.rows, stream.rowBytes);
        else
            check = CheckZlibStream(pull, most);
        // An LZW strip may stop without its end code where the strip's bytes end.
        const bool endless = stream.compression == kLzw && check.status == TStreamCheck::kShort &&
                             check.faultAt >= stream.count;
        if (check.status == TStreamCheck::kEnd || check.status == TStreamCheck::kUnchecked || endless) {
            // What the stream took is verified (an unchecked coding only is where it lies).
            const uint64_t verified = check.status == TStreamCheck::kEnd ? check.consumed : endless ? check.faultAt : 0;
            if (verified != 0) m_src.MarkGood(at, std::min<uint64_t>(verified, stream.count));
            continue;
        }
        // The stream breaks (or runs past its strip): what came before the fault is the file's own.
        const uint64_t fault = std::min<uint64_t>(check.faultAt, stream.count - 1);
        const uint64_t faultEnd = std::min<uint64_t>(std::max(check.faultEnd, fault + 1), stream.count);
        if (fault != 0) m_src.MarkGood(at, fault);
        m_src.MarkBad(at + fault, faultEnd - fault);
        return false;
    }
    return true;
}

bool CTIFFWalker::QuickCheck()
{
    if (!CheckSignature()) return false;
    const uint64_t first = m_src.GetPosition() - m_base;
    if (first >= CTIFFUtils1::kQuickWindow) return true;  // the header alone decides
    uint8_t two[2];
    if (!m_src.ReadChecked(two, 2) || Get16(two) == 0) return false;
    const uint16_t entries = Get16(two);
    std::vector<TIFF_SORT_OFFSET_STRUCT> ignored;
    uint32_t samples = 0;
    for (uint32_t i = 0; i < entries; ++i) {
        if (m_src.GetPosition() - m_base >= CTIFFUtils1::kQuickWindow) break;
        if (!CheckHeader(ignored, samples)) return false;
    }
    return true;
}

int CTIFFWalker::Analyse()
{
    m_end = 0;
    m_visited.clear();
    m_streams.clear();
    if (!CheckSignature()) return 0;
    const uint32_t first = static_cast<uint32_t>(m_src.GetPosition() - m_base);

    // Every place still to visit, smallest offset first: directories of the chain, sub-directories and
    // out-of-line values. Each directory is visited once, so the list drains.
    std::vector<TIFF_SORT_OFFSET_STRUCT> pending;
    if (!WalkDirectory(first, true, pending)) return 0;
    std::make_heap(pending.begin(), pending.end(), LaterOffset());
    while (!pending.empty()) {
        std::pop_heap(pending.begin(), pending.end(), LaterOffset());
        const TIFF_SORT_OFFSET_STRUCT item = pending.back();
        pending.pop_back();
        const size_t before = pending.size();
        bool ok;
        if (item.kind == TIFF_SORT_OFFSET_STRUCT::kData)
            ok = CheckData(item);
        else
            ok = WalkDirectory(item.offset,
                               item.kind == TIFF_SORT_OFFSET_STRUCT::kNextDirectory || !m_tol.subDirectoriesByExtent,
                               pending);
        if (!ok) return 0;
        for (size_t i = before; i < pending.size(); ++i)
            std::push_heap(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(i) + 1, LaterOffset());
    }
    if (!CheckStreams()) return 0;

    // The file reaches its furthest referenced byte: it must be there.
    if (m_end > 0) {
        const uint64_t last = m_base + m_end - 1;
        uint8_t byte;
        if (!m_src.SeekTo(last) || !m_src.ReadChecked(&byte, 1)) return 0;
        m_src.MarkGood(last, 1);
    }
    return 1;
}

}  // namespace kvt
