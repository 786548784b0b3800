#include "filetypes/psd/PSDFileType.h"

#include <vector>

#include "base/EngineTexts.h"
#include "base/ResManager.h"
#include "filetypes/framework/AnalysisSource.h"
#include "storage/File.h"
#include "storage/VirtualFile.h"

namespace kvt {

CPSDFileType1::CPSDFileType1(CFileTypeManager* manager, CResManager* texts)
    : CFileType(manager, texts, false, CResManager::OrEmpty(texts).m_strPSDName,
                CResManager::OrEmpty(texts).m_strPSDDescription, u"PSD;", u".PSD", kCategoryPictures, 0)
{
    // A large document found under its own name keeps it.
    m_arrAliasExtensions = {u"PSB"};
}

int CPSDFileType1::CheckStart(CFile& source, uint64_t offset)
{
    if (source.Seek(static_cast<int64_t>(offset), CFile::begin) != offset)
        return 1;
    // Nearly every sector fails on its signature, before anything is allocated.
    uint8_t head[CPSDUtils1::kHeaderSize + 4];
    uint32_t got = source.Read(head, 6);
    if (!CPSDUtils1::HasSignature(head, got))
        return 1;
    got += source.Read(head + 6, sizeof(head) - 6);
    CMemoryAnalysisSource src(std::vector<uint8_t>(head, head + got));
    uint8_t mode = 0;
    return CheckHeader(src, mode) ? 0 : 1;
}

CPSDFileType2::CPSDFileType2(CFileTypeManager* manager, CResManager* texts) : CPSDFileType1(manager, texts)
{
    m_nVarPlain = AddVariant(LoadEngineText(30));
    m_nVarTagged = AddVariant(LoadEngineText(31));
    m_nVarLarge = AddVariant(LoadEngineText(32));
    m_nDefaultVariant = m_nVarTagged;
    m_variants.nPlain = m_nVarPlain;
    m_variants.nTagged = m_nVarTagged;
    m_variants.nLarge = m_nVarLarge;
}

bool CPSDFileType2::CheckSignature(CAnalysisSource& src)
{
    CPSDWalker walker(src, m_variants);
    return walker.CheckSignature();
}

bool CPSDFileType2::CheckHeader(CAnalysisSource& src, uint8_t& characteristic)
{
    CPSDWalker walker(src, m_variants);
    const bool ok = walker.CheckSignature() && walker.CheckHeader(false);
    characteristic = static_cast<uint8_t>(walker.GetHeader().colourMode);
    return ok;
}

int CPSDFileType2::AnalyseSource(CAnalysisSource& src) const
{
    CPSDWalker walker(src, m_variants);
    return walker.Analyse();
}

int CPSDFileType2::Analyse(CVirtualFile& file)
{
    return AnalyseFile(file, [this](CAnalysisSource& src) { return AnalyseSource(src); });
}

}  // namespace kvt
