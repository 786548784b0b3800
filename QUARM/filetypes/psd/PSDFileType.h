// The PSD file type: the quick recogniser on the raw source (header and colour-mode data) and the walk of
// a document's five sections to its end. Large documents (PSB, version 2) are the same type.
#pragma once

#include <cstdint>

#include "filetypes/framework/FileType.h"
#include "filetypes/psd/PSDWalker.h"

namespace kvt {

class CAnalysisSource;

class CPSDFileType1 : public CFileType {
public:
    CPSDFileType1(CFileTypeManager* manager, CResManager* texts);

    // 0 when a document starts at `offset`, 1 when not. The signature is tested before anything else.
    int CheckStart(CFile& source, uint64_t offset) override;
    bool MayStartWith(const uint8_t* sector) const override
    {
        return CPSDUtils1::HasSignature(sector, 512);
    }

    virtual bool CheckSignature(CAnalysisSource& src) = 0;
    virtual bool CheckHeader(CAnalysisSource& src, uint8_t& characteristic) = 0;

protected:
    CPSDUtils1 m_utils1;
};

class CPSDFileType2 : public CPSDFileType1 {
public:
    CPSDFileType2(CFileTypeManager* manager, CResManager* texts);

    int Analyse(CVirtualFile& file) override;
    // The analysis over any source positioned at the candidate's first byte (no attribute reset).
    int AnalyseSource(CAnalysisSource& src) const;

    // The 26-byte header at the source's position.
    bool CheckSignature(CAnalysisSource& src) override;
    // The header and the colour-mode data from the candidate's first byte; `characteristic` receives the
    // colour mode.
    bool CheckHeader(CAnalysisSource& src, uint8_t& characteristic) override;

    // The channels stored raw (compression 0), of the layers and of the merged picture: each a plane of rows.
    bool GetPixelRows(const TFileRead& read, std::vector<TPixelRows>& planes) const override;

    const TPSDVariants& GetVariants() const { return m_variants; }

    int m_nVarPlain = -1;
    int m_nVarTagged = -1;
    int m_nVarLarge = -1;

protected:
    CPSDUtils2 m_utils2;

private:
    TPSDVariants m_variants;
};

}  // namespace kvt
