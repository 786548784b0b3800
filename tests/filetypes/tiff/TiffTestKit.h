// Helpers of the TIFF tests: a small writer of TIFF files with chosen directories (any byte order, entries
// as given, out-of-line values and strips where asked), and the walk of a candidate held in memory.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "filetypes/framework/AnalysisSource.h"
#include "filetypes/tiff/TIFFWalker.h"
#include "support/TempDir.h"

namespace kvt::test {

struct TiffEntry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    std::vector<uint32_t> values;  // one per value (two per RATIONAL); ASCII as bytes
    bool rawField = false;         // values[0] is the value field itself (an offset chosen by the test)
};

inline TiffEntry Short(uint16_t tag, std::vector<uint32_t> v)
{
    const uint32_t n = static_cast<uint32_t>(v.size());
    return {tag, 3, n, std::move(v)};
}
inline TiffEntry Long(uint16_t tag, std::vector<uint32_t> v)
{
    const uint32_t n = static_cast<uint32_t>(v.size());
    return {tag, 4, n, std::move(v)};
}
inline TiffEntry Rational(uint16_t tag, std::vector<uint32_t> pairs)
{
    const uint32_t n = static_cast<uint32_t>(pairs.size() / 2);
    return {tag, 5, n, std::move(pairs)};
}
inline TiffEntry Ascii(uint16_t tag, const std::string& text)
{
    std::vector<uint32_t> v(text.begin(), text.end());
    v.push_back(0);
    const uint32_t n = static_cast<uint32_t>(v.size());
    return {tag, 2, n, std::move(v)};
}
// An entry whose value field is written as given (type, count and field chosen freely).
inline TiffEntry Field(uint16_t tag, uint16_t type, uint32_t count, uint32_t field)
{
    return {tag, type, count, {field}, true};
}

class TiffWriter {
public:
    explicit TiffWriter(bool bigEndian, uint32_t firstOffset = 8) : m_be(bigEndian)
    {
        m_bytes = {static_cast<uint8_t>(bigEndian ? 'M' : 'I'), static_cast<uint8_t>(bigEndian ? 'M' : 'I')};
        Put16(42);
        Put32(firstOffset);
    }

    // Appends bytes at an even offset; returns their offset.
    uint32_t Append(const std::vector<uint8_t>& data)
    {
        if (m_bytes.size() % 2) m_bytes.push_back(0);
        const uint32_t at = static_cast<uint32_t>(m_bytes.size());
        m_bytes.insert(m_bytes.end(), data.begin(), data.end());
        return at;
    }

    // Appends a directory (entries in the given order) and then the out-of-line values; returns its offset.
    uint32_t AddDirectory(const std::vector<TiffEntry>& entries, uint32_t next = 0)
    {
        if (m_bytes.size() % 2) m_bytes.push_back(0);
        const uint32_t at = static_cast<uint32_t>(m_bytes.size());
        Put16(static_cast<uint16_t>(entries.size()));
        std::vector<size_t> fieldPos;
        for (const TiffEntry& e : entries) {
            Put16(e.tag);
            Put16(e.type);
            Put32(e.count);
            fieldPos.push_back(m_bytes.size());
            Put32(0);
        }
        Put32(next);
        for (size_t i = 0; i < entries.size(); ++i) {
            const TiffEntry& e = entries[i];
            if (e.rawField) {
                Set32(fieldPos[i], e.values.empty() ? 0 : e.values[0]);
                continue;
            }
            std::vector<uint8_t> data = Encode(e);
            if (data.size() <= 4) {
                std::copy(data.begin(), data.end(), m_bytes.begin() + static_cast<ptrdiff_t>(fieldPos[i]));
            } else {
                Set32(fieldPos[i], Append(data));
            }
        }
        return at;
    }

    void SetNext(uint32_t directory, uint32_t next)
    {
        const uint16_t n = Get16(directory);
        Set32(directory + 2 + 12ULL * n, next);
    }
    void SetFirst(uint32_t offset) { Set32(4, offset); }

    std::vector<uint8_t>& Bytes() { return m_bytes; }
    size_t Size() const { return m_bytes.size(); }

    void Put16(uint16_t v)
    {
        m_bytes.resize(m_bytes.size() + 2);
        Set16(m_bytes.size() - 2, v);
    }
    void Put32(uint32_t v)
    {
        m_bytes.resize(m_bytes.size() + 4);
        Set32(m_bytes.size() - 4, v);
    }
    void Set16(size_t at, uint16_t v)
    {
        m_bytes[at + (m_be ? 0 : 1)] = static_cast<uint8_t>(v >> 8);
        m_bytes[at + (m_be ? 1 : 0)] = static_cast<uint8_t>(v);
    }
    void Set32(size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i) m_bytes[at + (m_be ? i : 3 - i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
    }
    uint16_t Get16(size_t at) const
    {
        return m_be ? static_cast<uint16_t>(m_bytes[at] << 8 | m_bytes[at + 1])
                    : static_cast<uint16_t>(m_bytes[at + 1] << 8 | m_bytes[at]);
    }

private:
    std::vector<uint8_t> Encode(const TiffEntry& e) const
    {
        std::vector<uint8_t> out;
        const uint32_t size = e.type == 3 ? 2 : (e.type == 4 || e.type == 5 || e.type == 13) ? 4 : 1;
        for (uint32_t v : e.values)
            for (uint32_t i = 0; i < size; ++i)
                out.push_back(static_cast<uint8_t>(v >> (8 * (m_be ? size - 1 - i : i))));
        return out;
    }

    bool m_be;
    std::vector<uint8_t> m_bytes;
};

// A grey 16 × 8 picture's directory whose single strip lies at `strip` (128 bytes).
inline std::vector<TiffEntry> GreyDirectory(uint32_t strip)
{
    return {Long(256, {16}),  Long(257, {8}),     Short(258, {8}),          Short(259, {1}),
            Short(262, {1}),  Long(273, {strip}), Short(277, {1}),          Long(278, {8}),
            Long(279, {128}), Rational(282, {72, 1}), Rational(283, {72, 1}), Short(296, {2})};
}

// A DNG-like file: IFD0 is a small preview whose SubIFD holds the raw picture (colour filter array,
// photometric 32803) in one large strip at the end of the file.
inline std::vector<uint8_t> MakeDngLike(uint32_t rawBytes, uint32_t seed = 4)
{
    TiffWriter w(false);
    const std::vector<TiffEntry> rawDir = {Long(254, {0}), Long(256, {400}), Long(257, {250}), Short(258, {16}),
                                           Short(259, {1}), Short(262, {32803}), Long(273, {0}), Short(277, {1}),
                                           Long(279, {rawBytes})};
    const uint32_t sub = w.AddDirectory(rawDir);
    const uint32_t ifd0 = w.AddDirectory({Long(254, {1}), Long(256, {16}), Long(257, {8}), Short(258, {8}),
                                          Short(259, {1}), Short(262, {1}), Long(273, {0}), Short(277, {1}),
                                          Long(279, {128}), Field(330, 4, 1, sub), {50706, 1, 4, {1, 4, 0, 0}}});
    w.SetFirst(ifd0);
    const uint32_t preview = w.Append(RandomBytes(128, seed));
    const uint32_t strip = w.Append(RandomBytes(rawBytes, seed + 1));
    w.Set32(ifd0 + 2 + 12 * 6 + 8, preview);  // entry 6 is StripOffsets in both directories
    w.Set32(sub + 2 + 12 * 6 + 8, strip);
    return w.Bytes();
}

struct TiffWalk {
    int result = -1;
    uint64_t end = 0;
    uint64_t readEnd = 0;
    uint64_t goodEnd = 0;
    int variant = -1;
    CMemoryAnalysisSource::TMark firstBad{};
    bool hasBad = false;
};

inline TiffWalk WalkTiff(const std::vector<uint8_t>& data, const TTIFFTolerances& tolerances = kTIFFTolerances)
{
    CMemoryAnalysisSource src(data);
    const TTIFFVariants variants;
    CTIFFWalker walker(src, variants, tolerances);
    TiffWalk out;
    out.result = walker.Analyse();
    out.end = walker.GetEnd();
    out.readEnd = src.GetReadEnd();
    out.goodEnd = src.GetGoodEnd();
    out.variant = src.GetVariant();
    if (const auto* bad = src.FirstBad()) {
        out.hasBad = true;
        out.firstBad = *bad;
    }
    return out;
}

// The tag table as TIFF 6.0 states it: none of the tolerances for odd entries of known tags.
inline TTIFFTolerances StrictTagTable()
{
    TTIFFTolerances t = kTIFFTolerances;
    t.anyCompression = t.enumerationsOutOfRange = t.asciiAnyLength = t.valuesGivenOnce = false;
    t.oddEntries = t.tagZeroEntries = t.revisitedDirectories = false;
    return t;
}

inline bool QuickTiff(const std::vector<uint8_t>& data, const TTIFFTolerances& tolerances = kTIFFTolerances)
{
    std::vector<uint8_t> head(data.begin(), data.begin() + std::min<size_t>(data.size(), CTIFFUtils1::kQuickReadSize));
    CMemoryAnalysisSource src(head);
    const TTIFFVariants variants;
    CTIFFWalker walker(src, variants, tolerances);
    return walker.QuickCheck();
}

}  // namespace kvt::test
