#include "filetypes/png/PNGFileType.h"

#include <cstring>
#include <vector>

#include "base/EngineTexts.h"
#include "base/ResManager.h"
#include "filetypes/framework/AnalysisSource.h"
#include "filetypes/framework/StartProbe.h"
#include "storage/File.h"
#include "storage/VirtualFile.h"

namespace kvt {

CPNGFileType1::CPNGFileType1(CFileTypeManager* manager, CResManager* texts)
    : CFileType(manager, texts, false, CResManager::OrEmpty(texts).m_strPNGName,
                CResManager::OrEmpty(texts).m_strPNGDescription, u"PNG;", u".PNG", kCategoryPictures, 0)
{
    // Animated PNG files are PNG files with animation chunks, often named so.
    m_arrAliasExtensions = {u"APNG"};
}

uint64_t CPNGFileType1::NextHeaderAfter(const TFileRead& read, uint64_t at, uint64_t& from) const
{
    // Chunks are walked by their headers alone (from the first after the signature, or from one known).
    uint64_t position = from >= 8 && from < at ? from : 8;
    while (position < at) {
        uint8_t header[8];
        if (read(position, header, sizeof header) != sizeof header || !MayBeHeaderAt(header, sizeof header)) return 0;
        from = position;
        const uint64_t length = static_cast<uint64_t>(header[0]) << 24 | header[1] << 16 | header[2] << 8 | header[3];
        position += 12 + length;
    }
    return position;
}

bool CPNGFileType1::MayBeHeaderAt(const uint8_t* data, size_t size) const
{
    if (size < 8 || (data[0] & 0x80) != 0) return false;
    for (size_t i = 4; i < 8; ++i)
        if (!((data[i] >= 'A' && data[i] <= 'Z') || (data[i] >= 'a' && data[i] <= 'z'))) return false;
    return true;
}

int CPNGFileType1::CheckStart(CFile& source, uint64_t offset)
{
    // Nearly every sector fails on its first bytes; the IHDR is read only after a signature.
    uint8_t head[kStartBytes];
    if (ProbeStartBytes(source, offset, head, 4) < 4 || head[0] != 0x89 || head[1] != 'P' || head[2] != 'N' ||
        head[3] != 'G')
        return 1;
    if (source.Read(head + 4, kStartBytes - 4) < kStartBytes - 4)
        return 1;
    // The signature and header checks run over the bytes in memory, exactly as over an analysis file.
    CMemoryAnalysisSource src(std::vector<uint8_t>(head, head + kStartBytes));
    uint8_t colourType = 0;
    return CheckSignature(src) && CheckHeader(src, colourType) ? 0 : 1;
}

CPNGFileType2::CPNGFileType2(CFileTypeManager* manager, CResManager* texts) : CPNGFileType1(manager, texts)
{
    m_nVarPNG10 = AddVariant(LoadEngineText(25));
    m_nVarPNG11 = AddVariant(LoadEngineText(26));
    m_nVarPNG12 = AddVariant(LoadEngineText(27));
    m_nDefaultVariant = m_nVarPNG12;
    m_variants.nPNG10 = m_nVarPNG10;
    m_variants.nPNG11 = m_nVarPNG11;
    m_variants.nPNG12 = m_nVarPNG12;
}

bool CPNGFileType2::CheckSignature(CAnalysisSource& src)
{
    CPNGWalker walker(src, m_variants);
    return walker.CheckSignature();
}

bool CPNGFileType2::CheckHeader(CAnalysisSource& src, uint8_t& colourType)
{
    CPNGWalker walker(src, m_variants);
    return walker.CheckHeader(colourType);
}

int CPNGFileType2::AnalyseSource(CAnalysisSource& src) const
{
    CPNGWalker walker(src, m_variants);
    return walker.Analyse();
}

int CPNGFileType2::Analyse(CVirtualFile& file)
{
    return AnalyseFile(file, [this](CAnalysisSource& src) { return AnalyseSource(src); });
}

}  // namespace kvt
