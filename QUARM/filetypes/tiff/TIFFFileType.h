// The TIFF file type: the quick recogniser on the raw source (signature, then the first directory's entries
// that lie in the first 512 bytes) and the walk of the directory chain to the file's measured end.
#pragma once

#include <cstdint>

#include "filetypes/framework/FileType.h"
#include "filetypes/tiff/TIFFWalker.h"

namespace kvt {

class CAnalysisSource;

class CTIFFFileType1 : public CFileType {
public:
    CTIFFFileType1(CFileTypeManager* manager, CResManager* texts);

    // 0 when a TIFF starts at `offset`, 1 when not. The four signature bytes are tested before anything
    // else, so that the sweep over every sector stays cheap.
    int CheckStart(CFile& source, uint64_t offset) override;
    bool MayStartWith(const uint8_t* sector) const override
    {
        return CTIFFUtils1::HasSignature(sector, 512);
    }

    virtual bool CheckSignature(CAnalysisSource& src) = 0;
    virtual bool CheckHeader(CAnalysisSource& src, uint8_t& characteristic) = 0;

protected:
    CTIFFUtils1 m_utils1;
};

class CTIFFFileType2 : public CTIFFFileType1 {
public:
    CTIFFFileType2(CFileTypeManager* manager, CResManager* texts);

    int Analyse(CVirtualFile& file) override;
    // The analysis over any source positioned at the candidate's first byte (no attribute reset); `end`
    // receives the measured end (the declared size) of a file that passed, 0 otherwise.
    int AnalyseSource(CAnalysisSource& src, uint64_t& end) const;

    // The 8-byte header at the source's position.
    bool CheckSignature(CAnalysisSource& src) override;
    // The quick test from the candidate's first byte at the source's position: the header, then the first
    // directory's entries inside the first 512 bytes. `characteristic` is 1 for a big-endian file.
    bool CheckHeader(CAnalysisSource& src, uint8_t& characteristic) override;

    // Deflate data decodes for some kilobytes of foreign bytes before it fails (its codes are complete):
    // a continuation must verify further than a cluster.
    uint64_t ContinuationProof(uint64_t clusterBytes) const override
    {
        return clusterBytes > kProof ? clusterBytes : kProof;
    }
    // The first directory's offset from the header: writers put it after the pixel data.
    uint64_t TrailerOffset(const uint8_t* head, size_t size) const override;
    // A directory as writers lay one out: a plausible number of entries of known field types in ascending
    // tag order, naming the picture's width and its strips or tiles.
    bool MayBeTrailer(const uint8_t* head, size_t headSize, const uint8_t* data, size_t size) const override;

    // The strips of a baseline first directory stored uncompressed: each a plane of rows.
    bool GetPixelRows(const TFileRead& read, std::vector<TPixelRows>& planes) const override;

    const TTIFFVariants& GetVariants() const { return m_variants; }

    int m_nVarVersion4 = -1;
    int m_nVarVersion5 = -1;
    int m_nVarVersion6 = -1;

protected:
    CTIFFUtils2 m_utils2;

private:
    static constexpr uint64_t kProof = 32 * 1024;
    TTIFFVariants m_variants;
};

}  // namespace kvt
