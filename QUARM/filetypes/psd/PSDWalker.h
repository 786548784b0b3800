// The structure check of a Photoshop document (PSD, version 1) or large document (PSB, version 2): header,
// colour-mode data, image resources, layer and mask information (layer records, channel image data, global
// layer mask, tagged blocks) and the merged image data. Every length read from the document is checked
// against the section that holds it before the walk moves by it.
#pragma once

#include <cstdint>
#include <vector>

#include "filetypes/framework/FileType.h"
#include "filetypes/psd/PSDTolerances.h"

namespace kvt {

class CAnalysisSource;

// The variant indices a walk reports (the type's registered variants).
struct TPSDVariants {
    int nPlain = 0;       // no tagged blocks after the layer and mask information
    int nTagged = 1;      // the default: a version-1 document
    int nLarge = 2;       // version 2 (PSB)
};

struct TPSDHeader {
    uint16_t version = 0;
    uint16_t channels = 0;
    uint32_t height = 0;
    uint32_t width = 0;
    uint16_t depth = 0;
    uint16_t colourMode = 0;
};

// What the walk keeps of one layer record for the layer's channel image data.
struct CPSDLayerRecordInfo {
    int64_t height = 0, width = 0;          // layer rectangle
    int64_t maskHeight = 0, maskWidth = 0;  // user mask (channel -2)
    int64_t realMaskHeight = 0, realMaskWidth = 0;  // real user mask (channel -3)
    uint16_t channels = 0;
    std::vector<int16_t> ids;
    std::vector<uint64_t> lengths;
};

class CPSDUtils1 : public CUtils {
public:
    static constexpr uint32_t kHeaderSize = 26;
    // "8BPS" and a version of 1 or 2.
    static bool HasSignature(const uint8_t* p, size_t available);
};

class CPSDUtils2 : public CPSDUtils1 {
public:
    // Keys of tagged blocks whose length is 8 bytes in a large document; every other key keeps 4 bytes.
    static bool HasLongLength(const uint8_t key[4]);
    // The blend modes of a layer record; with `reversed`, also stored byte-reversed.
    static bool IsBlendKey(const uint8_t key[4], bool reversed);
};

class CPSDWalker {
public:
    CPSDWalker(CAnalysisSource& src, const TPSDVariants& variants, const TPSDTolerances& tolerances = kPSDTolerances)
        : m_src(src), m_variants(variants), m_tol(tolerances)
    {
    }
    CPSDWalker(const CPSDWalker&) = delete;
    CPSDWalker& operator=(const CPSDWalker&) = delete;

    // From the candidate's first byte: 1 when every section passes, 0 at the first fault.
    int Analyse();

    // The 26-byte header at the position.
    bool CheckSignature();
    // The colour-mode data after the header: its length, and the data itself when `readData` is set (the
    // quick test looks at the length only).
    bool CheckHeader(bool readData = true);

    const TPSDHeader& GetHeader() const { return m_header; }

private:
    // Each section, record and block is read inside a segment guard of its stated length: a length that
    // does not fit the structure around it is marked, and no read passes the structure's end.
    bool CheckImageResources();
    bool CheckLayerAndMask();
    bool CheckLayerInfo();
    bool CheckLayerRecord(CPSDLayerRecordInfo& layer);
    bool CheckChannelData(const CPSDLayerRecordInfo& layer);
    bool CheckGlobalMask();
    // Tagged blocks from the position while a signature follows and the segment has room.
    bool CheckTaggedBlocks();
    bool CheckImageData();
    // The counts of PackBits rows at the position: `rows` counts, each at most the packed size of a row
    // of `rowBytes`, into `counts`; `total` receives their sum.
    bool ReadRowCounts(uint64_t rows, uint64_t rowBytes, uint64_t& total, std::vector<uint32_t>& counts);
    // The PackBits rows whose packed lengths are `counts`: each must unpack to exactly `rowBytes` bytes from
    // exactly its own, so that foreign data (a continuation that is not the file's) fails in its first rows.
    bool CheckPackedRows(const std::vector<uint32_t>& counts, uint64_t rowBytes);

    bool Read(void* buffer, uint32_t count) ;
    bool ReadU16(uint16_t& v);
    bool ReadU32(uint32_t& v);
    bool ReadU64(uint64_t& v);
    // A length of 4 bytes in a document, 8 in a large document.
    bool ReadLength(uint64_t& v);
    // Reads and drops `count` bytes, marking them good: present, which is all that this data can show.
    bool Skip(uint64_t count);
    // Reads `count` bytes that must be zeros (filler, padding); the first other byte is marked bad, and with
    // `markPieces` every piece of zeros read is marked good.
    bool CheckZeros(uint64_t count, bool markPieces);
    // Moves to `end` of a section: reading what is left, or failing when the walk is already past it.
    bool SeekToEnd(uint64_t end, uint64_t fieldPos, uint32_t fieldLen);
    void Good(uint64_t pos, uint64_t len);
    bool Bad(uint64_t pos, uint64_t len);
    uint64_t Pos() const;
    // The signature of an image resource block.
    bool IsResourceSignature(const uint8_t* p) const;
    uint32_t RowBytes(int64_t width) const;

    CAnalysisSource& m_src;
    const TPSDVariants& m_variants;
    const TPSDTolerances& m_tol;
    TPSDHeader m_header;
    bool m_large = false;
};

}  // namespace kvt
