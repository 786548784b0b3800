/*
 * Registers the TIFF picture type, with camera raw extensions as aliases, and answers the
 * framework's questions about it: whether a sector may start a TIFF, the header check, the full
 * analysis, and helpers for trailers and pixel rows. The signature, header and full checks each
 * build a fresh CTIFFWalker over the given source, with the variant indices set by the
 * constructor, so no walk state outlives a call. The trailer helpers and GetPixelRows read the
 * byte order and the first directory themselves, without a walker.
 */
#include "filetypes/tiff/TIFFFileType.h"

#include <algorithm>
#include <vector>

#include "base/ByteOrder.h"
#include "base/EngineTexts.h"
#include "base/ResManager.h"
#include "filetypes/framework/AnalysisSource.h"
#include "storage/File.h"
#include "storage/VirtualFile.h"

namespace kvt {

CTIFFFileType1::CTIFFFileType1(CFileTypeManager* manager, CResManager* texts)
    : CFileType(manager, texts, false, CResManager::OrEmpty(texts).m_strTIFFName,
                CResManager::OrEmpty(texts).m_strTIFFDescription, u"TIF;TIFF;", u".TIFF", kCategoryPictures, 0)
{
    // Camera raw files that are TIFF inside (Canon, Nikon, Adobe, Sony, Phase One, Hasselblad, Epson, Leaf,
    // Kodak, Mamiya, Samsung, Pentax, Panasonic-Leica): a raw file found under its own name keeps it.
    // Sigma's X3F is no TIFF and is not among them.
    m_arrAliasExtensions = {u"CR2", u"NEF", u"DNG", u"ARW", u"IIQ", u"3FR", u"ERF", u"MOS", u"KDC", u"DCR",
                            u"MEF", u"SRW", u"PEF", u"NRW", u"SR2", u"SRF", u"RWL"};
}

int CTIFFFileType1::CheckStart(CFile& source, uint64_t offset)
{
    // Returns 0 for a possible start and 1 otherwise, including when the seek does not reach
    // offset.
    if (source.Seek(static_cast<int64_t>(offset), CFile::begin) != offset)
        return 1;
    // Nearly every sector fails on its first four bytes, before anything is allocated.
    uint8_t head[CTIFFUtils1::kQuickReadSize];
    // got counts the bytes actually read, so near the end of the file the head is shorter, and
    // HasSignature and the memory source see it as it is.
    uint32_t got = source.Read(head, 4);
    if (!CTIFFUtils1::HasSignature(head, got))
        return 1;
    got += source.Read(head + 4, sizeof(head) - 4);
    // The first sector or so, held in memory: the bytes that the first directory's check may look at.
    CMemoryAnalysisSource src(std::vector<uint8_t>(head, head + got));
    uint8_t bigEndian = 0;
    // The byte order found by the header check is not used here.
    return CheckHeader(src, bigEndian) ? 0 : 1;
}

CTIFFFileType2::CTIFFFileType2(CFileTypeManager* manager, CResManager* texts) : CTIFFFileType1(manager, texts)
{
    m_nVarVersion4 = AddVariant(LoadEngineText(33));
    m_nVarVersion5 = AddVariant(LoadEngineText(34));
    m_nVarVersion6 = AddVariant(LoadEngineText(35));
    // Version 4 is the default variant; the indices are copied into m_variants, which every walker
    // of this type receives.
    m_nDefaultVariant = m_nVarVersion4;
    m_variants.nVersion4 = m_nVarVersion4;
    m_variants.nVersion5 = m_nVarVersion5;
    m_variants.nVersion6 = m_nVarVersion6;
}

bool CTIFFFileType2::CheckSignature(CAnalysisSource& src)
{
    CTIFFWalker walker(src, m_variants);
    return walker.CheckSignature();
}

bool CTIFFFileType2::CheckHeader(CAnalysisSource& src, uint8_t& characteristic)
{
    CTIFFWalker walker(src, m_variants);
    const bool ok = walker.QuickCheck();
    // characteristic is 1 for big-endian and 0 otherwise, and it is set even when the check fails.
    characteristic = walker.IsBigEndian() ? 1 : 0;
    return ok;
}

int CTIFFFileType2::AnalyseSource(CAnalysisSource& src, uint64_t& end) const
{
    CTIFFWalker walker(src, m_variants);
    const int result = walker.Analyse();
    // end takes the walker's end only on success and is 0 on failure, so Analyse reports no size
    // then.
    end = result ? walker.GetEnd() : 0;
    return result;
}

uint64_t CTIFFFileType2::TrailerOffset(const uint8_t* head, size_t size) const
{
    if (!CTIFFUtils1::HasSignature(head, size) || size < 8) return 0;
    // The first directory's offset sits at byte 4, in the byte order named by the first byte: 'M'
    // means big-endian, anything else little-endian.
    return head[0] == 'M' ? Be32(head + 4) : Le32(head + 4);
}

bool CTIFFFileType2::MayBeTrailer(const uint8_t* head, size_t headSize, const uint8_t* data, size_t size) const
{
    // Directories of real pictures hold a dozen to a few dozen entries.
    constexpr uint32_t kMostEntries = 200;
    if (!CTIFFUtils1::HasSignature(head, headSize) || size < 2) return false;
    const bool big = head[0] == 'M';
    const auto get16 = [&](const uint8_t* p) { return big ? Be16(p) : Le16(p); };
    const uint32_t entries = get16(data);
    // data must hold the count and every 12-byte entry, so 15 entries need 182 bytes.
    if (entries == 0 || entries > kMostEntries || 2 + 12ULL * entries > size) return false;
    bool width = false, strips = false;
    uint32_t previous = 0;
    for (uint32_t i = 0; i < entries; ++i) {
        const uint8_t* e = data + 2 + 12 * i;
        const uint32_t tag = get16(e);
        // Tags must rise strictly and each type must have a known size; the directory must also
        // hold ImageWidth (256) and either StripOffsets (273) or TileOffsets (324).
        if (tag <= previous || CTIFFUtils1::TypeSize(get16(e + 2)) == 0) return false;
        previous = tag;
        width = width || tag == 256;
        strips = strips || tag == 273 || tag == 324;
    }
    return width && strips;
}

bool CTIFFFileType2::GetPixelRows(const TFileRead& read, std::vector<TPixelRows>& planes) const
{
    constexpr uint32_t kMostEntries = 200, kMostStrips = 1U << 16;
    uint8_t head[8];
    if (read(0, head, sizeof head) != sizeof head || !CTIFFUtils1::HasSignature(head, sizeof head)) return false;
    const bool big = head[0] == 'M';
    const auto get16 = [&](const uint8_t* p) -> uint32_t { return big ? Be16(p) : Le16(p); };
    const auto get32 = [&](const uint8_t* p) -> uint32_t { return big ? Be32(p) : Le32(p); };
    const uint32_t directory = get32(head + 4);
    uint8_t two[2];
    if (read(directory, two, 2) != 2) return false;
    const uint32_t count = get16(two);
    if (count == 0 || count > kMostEntries) return false;
    std::vector<uint8_t> entries(12 * count);
    if (read(directory + 2ULL, entries.data(), 12 * count) != 12 * count) return false;
    // The values of a SHORT or LONG entry, read where they are (in the entry or out of line).
    const auto values = [&](const uint8_t* e, std::vector<uint32_t>& out) {
        const uint32_t type = get16(e + 2), n = get32(e + 4);
        // Only SHORT (3) and LONG (4) values are read. Up to four bytes sit inside the entry
        // itself, as two SHORTs do, while three SHORTs lie at the offset stored in the entry.
        const uint32_t size = type == 3 ? 2 : type == 4 ? 4 : 0;
        if (size == 0 || n == 0 || n > kMostStrips) return false;
        std::vector<uint8_t> raw(static_cast<size_t>(n) * size);
        if (raw.size() <= 4)
            std::copy(e + 8, e + 8 + raw.size(), raw.begin());
        else if (read(get32(e + 8), raw.data(), static_cast<uint32_t>(raw.size())) != raw.size())
            return false;
        out.resize(n);
        for (uint32_t i = 0; i < n; ++i) out[i] = size == 2 ? get16(&raw[2 * i]) : get32(&raw[4 * i]);
        return true;
    };
    // These defaults apply when a tag is absent: every row in one strip, one sample, chunky layout
    // and no compression.
    uint64_t width = 0, height = 0, rowsPerStrip = UINT32_MAX, samples = 1, planar = 1, compression = 1;
    uint64_t photometric = 0;
    std::vector<uint32_t> bits, offsets, counts, one;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = &entries[12 * i];
        const uint32_t tag = get16(e);
        // Strip offsets (273), strip byte counts (279) and bits per sample (258) keep all their
        // values; each single-valued tag keeps only its first.
        if (tag == 273 || tag == 279 || tag == 258) {
            if (!values(e, tag == 273 ? offsets : tag == 279 ? counts : bits)) return false;
        } else if (tag == 256 || tag == 257 || tag == 259 || tag == 262 || tag == 277 || tag == 278 || tag == 284) {
            if (!values(e, one)) return false;
            (tag == 256   ? width
             : tag == 257 ? height
             : tag == 259 ? compression
             : tag == 262 ? photometric
             : tag == 277 ? samples
             : tag == 278 ? rowsPerStrip
                          : planar) = one[0];
        } else if (tag == 322) {
            return false;  // tiles are not rows of the picture's width
        }
    }
    // Palette indices say nothing of how alike two colours are, and bits packed into bytes little: only
    // samples of a byte or more are compared.
    constexpr uint64_t kPalette = 3;
    // Only uncompressed, non-palette pictures with nonzero size, 1 to 64 samples, matching offsets
    // and counts, and a first bits value of 8 or 16 go on.
    if (compression != 1 || photometric == kPalette || width == 0 || height == 0 || samples == 0 || samples > 64 ||
        offsets.empty() || offsets.size() != counts.size() || bits.empty() || (bits[0] != 8 && bits[0] != 16))
        return false;
    uint64_t pixelBits = 0;
    // In planar layout 2, each plane holds one sample. Chunky pixels take bits[0] times samples
    // when one value is given, or the sum otherwise, so 8, 8, 8 gives 24.
    if (planar == 2)
        pixelBits = bits[0];
    else if (bits.size() == 1)
        pixelBits = uint64_t{bits[0]} * samples;
    else
        for (const uint32_t b : bits) pixelBits += b;
    // Rows are padded to whole bytes: width 100 at 24 bits gives 300 bytes.
    const uint64_t stride = (width * pixelBits + 7) / 8;
    const uint64_t perStrip = std::min<uint64_t>(std::max<uint64_t>(rowsPerStrip, 1), height);
    // rowsPerStrip is clamped to 1..height, so the default means a single strip; height 100 at 16
    // rows per strip gives 7 strips, the last one holding 4 rows.
    const uint64_t stripsPerPlane = (height + perStrip - 1) / perStrip;
    for (size_t i = 0; i < offsets.size(); ++i) {
        // The strip index wraps per plane, so in planar layout 2 each plane's strips start again
        // at row 0.
        const uint64_t first = (i % stripsPerPlane) * perStrip;
        const uint64_t rows = std::min(perStrip, height - first);
        // A strip is kept only when its byte count holds all its rows, tested by division so the
        // product cannot overflow; the last value passed is 1 only for 16-bit little-endian
        // samples.
        if (stride != 0 && rows != 0 && stride <= counts[i] / rows)
            planes.push_back({offsets[i], stride, offsets[i] + rows * stride, bits[0] / 8, bits[0] == 16 && !big ? 1U : 0U});
    }
    return !planes.empty();
}

int CTIFFFileType2::Analyse(CVirtualFile& file)
{
    uint64_t end = 0;
    const int result = AnalyseFile(file, [&](CAnalysisSource& src) { return AnalyseSource(src, end); });
    // A nonzero end is reported to the file as its declared size.
    if (end != 0) file.ReportDeclaredSize(end);
    return result;
}

}  // namespace kvt
