// The BMP file type: the quick recogniser (file header and info header size) and the walk of a candidate
// bitmap, bitmap array or colour icon.
#pragma once

#include <cstdint>

#include "filetypes/bmp/BMPWalker.h"
#include "filetypes/framework/FileType.h"

namespace kvt {

class CAnalysisSource;

class CBMPFileType1 : public CFileType {
public:
    CBMPFileType1(CFileTypeManager* manager, CResManager* texts);

    // 0 when a bitmap (or a bitmap array) starts at `offset`, 1 when not.
    int CheckStart(CFile& source, uint64_t offset) override;
    bool MayStartWith(const uint8_t* sector) const override
    {
        return (sector[0] == 'B' && (sector[1] == 'M' || sector[1] == 'A')) || (sector[0] == 'I' && sector[1] == 'C') ||
               (sector[0] == 'P' && sector[1] == 'T');
    }
    // Uncompressed pixels have no check: any bytes make a picture.
    bool ChecksItsData() const override { return false; }
    bool GetPixelRows(const TFileRead& read, std::vector<TPixelRows>& planes) const override;
    // Run-length rows (RLE8, RLE4): from some pair in the first bytes on, the runs never pass a row's end
    // and the escapes are the format's. Foreign data adds up past a row within a few pairs.
    bool MayContinueWith(const uint8_t* head, size_t headSize, const uint8_t* data, size_t size) const override;
};

class CBMPFileType2 : public CBMPFileType1 {
public:
    CBMPFileType2(CFileTypeManager* manager, CResManager* texts);

    int Analyse(CVirtualFile& file) override;
    // The declared file size from the header, without a walk.
    int Identify(CVirtualFile& file) override;
    // The analysis over any source positioned at the candidate's first byte (no attribute reset).
    int AnalyseSource(CAnalysisSource& src) const;

    const TBMPVariants& GetVariants() const { return m_variants; }

    int m_nVarOS2v1 = -1;
    int m_nVarOS2v2 = -1;
    int m_nVarWinV1 = -1;
    int m_nVarWinV2 = -1;
    int m_nVarWinV3 = -1;
    int m_nVarWinV4 = -1;
    int m_nVarWinV5 = -1;
    int m_nVarOS2ColorIcon = -1;
    int m_nVarBitmapArray = -1;

private:
    TBMPVariants m_variants;
};

}  // namespace kvt
