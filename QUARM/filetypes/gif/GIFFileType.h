// The GIF file type: the quick recogniser (signature and logical screen) and the walk of a candidate's
// data stream with the LZW check of every image.
#pragma once

#include <cstdint>

#include "filetypes/framework/FileType.h"
#include "filetypes/gif/GIFWalker.h"

namespace kvt {

class CAnalysisSource;

class CGIFFileType1 : public CFileType {
public:
    CGIFFileType1(CFileTypeManager* manager, CResManager* texts);

    // 0 when "GIF87a" or "GIF89a" with a non-zero logical screen width and height starts at `offset`.
    int CheckStart(CFile& source, uint64_t offset) override;
    bool MayStartWith(const uint8_t* sector) const override
    {
        return sector[0] == 'G' && sector[1] == 'I' && sector[2] == 'F';
    }
    bool MayContinueWith(const uint8_t* head, size_t headSize, const uint8_t* data, size_t size) const override;
};

class CGIFFileType2 : public CGIFFileType1 {
public:
    CGIFFileType2(CFileTypeManager* manager, CResManager* texts);

    int Analyse(CVirtualFile& file) override;
    // The analysis over any source positioned at the candidate's first byte (no attribute reset).
    int AnalyseSource(CAnalysisSource& src) const;

    const TGIFVariants& GetVariants() const { return m_variants; }

    int m_nVarGIF87a = -1;
    int m_nVarGIF89a = -1;

private:
    TGIFVariants m_variants;
};

}  // namespace kvt
