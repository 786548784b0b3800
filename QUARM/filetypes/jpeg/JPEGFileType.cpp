#include "filetypes/jpeg/JPEGFileType.h"

#include "base/EngineTexts.h"
#include "base/ResManager.h"
#include "filetypes/framework/AnalysisSource.h"
#include "storage/File.h"
#include "storage/VirtualFile.h"

namespace kvt {

CJPEGFileType1::CJPEGFileType1(CFileTypeManager* manager, CResManager* texts)
    : CFileType(manager, texts, false, CResManager::OrEmpty(texts).m_strJPEGName,
                CResManager::OrEmpty(texts).m_strJPEGDescription, u"JPG;JPEG;JFIF;", u".JPG",
                kCategoryPictures, 0)
{
    // Multi-picture files (stereo and panorama cameras) are JPEG files with further images after the first.
    m_arrAliasExtensions = {u"MPO"};
}

int CJPEGFileType1::CheckStart(CFile& source, uint64_t offset)
{
    if (source.Seek(static_cast<int64_t>(offset), CFile::begin) != offset)
        return 1;
    uint8_t head[CJPEGUtils1::kQuickReadSize];
    // Most sectors fail on their first two bytes; read the rest only for an SOI.
    uint32_t got = source.Read(head, 4);
    if (got < 4 || head[0] != 0xFF || head[1] != 0xD8 || head[2] != 0xFF)
        return 1;
    got += source.Read(head + 4, sizeof(head) - 4);
    return CJPEGUtils1::JudgeStart(head, got);
}

CJPEGFileType2::CJPEGFileType2(CFileTypeManager* manager, CResManager* texts) : CJPEGFileType1(manager, texts)
{
    m_nVarStrictJFIF1 = AddVariant(LoadEngineText(129));
    m_nVarLooseJFIF1 = AddVariant(LoadEngineText(130));
    m_nVarStrictJFIF2 = AddVariant(LoadEngineText(131));
    m_nVarLooseJFIF2 = AddVariant(LoadEngineText(132));
    m_nVarExif = AddVariant(LoadEngineText(133));
    m_nVarSPIFF = AddVariant(LoadEngineText(134));
    m_nDefaultVariant = m_nVarStrictJFIF1;
    m_variants.nStrictJFIF1 = m_nVarStrictJFIF1;
    m_variants.nLooseJFIF1 = m_nVarLooseJFIF1;
    m_variants.nStrictJFIF2 = m_nVarStrictJFIF2;
    m_variants.nLooseJFIF2 = m_nVarLooseJFIF2;
    m_variants.nExif = m_nVarExif;
    m_variants.nSPIFF = m_nVarSPIFF;
}

int CJPEGFileType2::AnalyseSource(CAnalysisSource& src) const
{
    CJPEGWalker walker(src, m_variants);
    return walker.Analyse();
}

int CJPEGFileType2::Analyse(CVirtualFile& file)
{
    return AnalyseFile(file, [this](CAnalysisSource& src) { return AnalyseSource(src); });
}

}  // namespace kvt
