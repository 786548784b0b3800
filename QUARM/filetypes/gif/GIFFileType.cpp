#include "filetypes/gif/GIFFileType.h"

#include "base/EngineTexts.h"
#include "base/ResManager.h"
#include "filetypes/framework/AnalysisSource.h"
#include "filetypes/framework/StartProbe.h"
#include "storage/File.h"
#include "storage/VirtualFile.h"

namespace kvt {

CGIFFileType1::CGIFFileType1(CFileTypeManager* manager, CResManager* texts)
    : CFileType(manager, texts, false, CResManager::OrEmpty(texts).m_strGIFName,
                CResManager::OrEmpty(texts).m_strGIFDescription, u"GIF;", u".GIF", kCategoryPictures, 0)
{
}

int CGIFFileType1::CheckStart(CFile& source, uint64_t offset)
{
    uint8_t head[10];
    // Nearly every sector fails on its first bytes; the rest is read only after "GIF".
    if (ProbeStartBytes(source, offset, head, 4) < 4 || head[0] != 'G' || head[1] != 'I' || head[2] != 'F')
        return 1;
    if (source.Read(head + 4, sizeof(head) - 4) < sizeof(head) - 4)
        return 1;
    return CGIFWalker::JudgeStart(head, sizeof(head)) ? 0 : 1;
}

CGIFFileType2::CGIFFileType2(CFileTypeManager* manager, CResManager* texts) : CGIFFileType1(manager, texts)
{
    m_nVarGIF87a = AddVariant(LoadEngineText(125));
    m_nVarGIF89a = AddVariant(LoadEngineText(126));
    m_nDefaultVariant = m_nVarGIF89a;
    m_variants.nGIF87a = m_nVarGIF87a;
    m_variants.nGIF89a = m_nVarGIF89a;
}

int CGIFFileType2::AnalyseSource(CAnalysisSource& src) const
{
    CGIFWalker walker(src, m_variants);
    return walker.Analyse();
}

int CGIFFileType2::Analyse(CVirtualFile& file)
{
    return AnalyseFile(file, [this](CAnalysisSource& src) { return AnalyseSource(src); });
}

}  // namespace kvt
