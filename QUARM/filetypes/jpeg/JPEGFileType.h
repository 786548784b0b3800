// The JPEG file type: the quick recogniser on the raw source and the deep structure analysis of a
// candidate (variant, every segment, every scan's entropy-coded data).
#pragma once

#include <cstdint>

#include "filetypes/framework/FileType.h"
#include "filetypes/jpeg/JPEGUtils.h"
#include "filetypes/jpeg/JPEGWalker.h"

namespace kvt {

class CAnalysisSource;

class CJPEGFileType1 : public CFileType {
public:
    CJPEGFileType1(CFileTypeManager* manager, CResManager* texts);

    // 0 when a JPEG starts at `offset` (JFIF, Exif or another APP1, SPIFF, or comments then JFIF inside the
    // first 512 bytes), 1 when not.
    int CheckStart(CFile& source, uint64_t offset) override;
    bool MayStartWith(const uint8_t* sector) const override
    {
        return sector[0] == 0xFF && sector[1] == 0xD8 && sector[2] == 0xFF;
    }
    bool MayContinueWith(const uint8_t* head, size_t headSize, const uint8_t* data, size_t size) const override;

protected:
    CJPEGUtils1 m_utils1;
};

class CJPEGFileType2 : public CJPEGFileType1 {
public:
    CJPEGFileType2(CFileTypeManager* manager, CResManager* texts);

    int Analyse(CVirtualFile& file) override;
    // The analysis over any source positioned at the candidate's first byte (no attribute reset).
    int AnalyseSource(CAnalysisSource& src) const;

    const TJPEGVariants& GetVariants() const { return m_variants; }

    int m_nVarStrictJFIF1 = -1;
    int m_nVarLooseJFIF1 = -1;
    int m_nVarStrictJFIF2 = -1;
    int m_nVarLooseJFIF2 = -1;
    int m_nVarExif = -1;
    int m_nVarSPIFF = -1;

protected:
    CJPEGUtils2 m_utils2;

private:
    TJPEGVariants m_variants;
};

}  // namespace kvt
