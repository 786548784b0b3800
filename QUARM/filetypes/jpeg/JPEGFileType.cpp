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

bool CJPEGFileType1::MayContinueWith(const uint8_t* /*head*/, size_t /*headSize*/, const uint8_t* data,
                                   size_t size) const
{
    // In entropy-coded data a 0xFF is followed by a stuffed 0x00, a fill byte or a marker: restarts, and
    // between the scans of a progressive picture or after its end the markers 0xC0..0xFE. Anything else
    // (three bytes in four after a 0xFF in random or foreign data) cannot continue it. An image's end ends
    // the test: what follows it may be a further picture's headers. A run of zeros codes no real picture.
    bool zeros = true;
    for (size_t i = 0; i + 1 < size; ++i) {
        zeros = zeros && data[i] == 0;
        if (data[i] != 0xFF) continue;
        const uint8_t next = data[i + 1];
        if (next == 0xD9) return true;
        if (next != 0x00 && next < 0xC0) return false;
    }
    return !zeros || size == 0 || data[size - 1] != 0;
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
