// The PNG file type: the quick recogniser (signature and a sound IHDR) and the chunk walk of a candidate.
#pragma once

#include <cstdint>

#include "filetypes/framework/FileType.h"
#include "filetypes/png/PNGWalker.h"

namespace kvt {

class CAnalysisSource;

class CPNGFileType1 : public CFileType {
public:
    CPNGFileType1(CFileTypeManager* manager, CResManager* texts);

    // 0 when the signature and a well-formed IHDR with a correct CRC start at `offset`, 1 when not.
    int CheckStart(CFile& source, uint64_t offset) override;
    bool MayStartWith(const uint8_t* sector) const override
    {
        return sector[0] == 0x89 && sector[1] == 'P' && sector[2] == 'N' && sector[3] == 'G';
    }
    // A chunk's data is good only when its CRC verified; foreign bytes pass at most as a next chunk's length
    // and type (8 bytes) before its CRC fails.
    uint64_t ContinuationProof(uint64_t) const override { return 13; }
    // The chunk headers from the signature on: the next one after the chunk that holds the break; it holds a
    // length below 2^31 and a type of four letters.
    uint64_t NextHeaderAfter(const TFileRead& read, uint64_t at, uint64_t& from) const override;
    bool MayBeHeaderAt(const uint8_t* data, size_t size) const override;
    // The signature and the IHDR chunk at the source's position, marked good or bad.
    virtual bool CheckSignature(CAnalysisSource& src) = 0;
    virtual bool CheckHeader(CAnalysisSource& src, uint8_t& colourType) = 0;

    // Signature and IHDR chunk: the bytes the quick recogniser judges.
    static constexpr uint32_t kStartBytes = 8 + 25;
};

class CPNGFileType2 : public CPNGFileType1 {
public:
    CPNGFileType2(CFileTypeManager* manager, CResManager* texts);

    bool CheckSignature(CAnalysisSource& src) override;
    bool CheckHeader(CAnalysisSource& src, uint8_t& colourType) override;
    int Analyse(CVirtualFile& file) override;
    // The analysis over any source positioned at the candidate's first byte (no attribute reset).
    int AnalyseSource(CAnalysisSource& src) const;

    const TPNGVariants& GetVariants() const { return m_variants; }

    int m_nVarPNG10 = -1;
    int m_nVarPNG11 = -1;
    int m_nVarPNG12 = -1;

private:
    TPNGVariants m_variants;
};

}  // namespace kvt
