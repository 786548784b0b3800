#include "filetypes/tiff/TIFFFileType.h"

#include <vector>

#include "base/ByteOrder.h"
#include "base/EngineTexts.h"
#include "base/ResManager.h"
#include "filetypes/framework/AnalysisSource.h"
#include "storage/File.h"
#include "storage/VirtualFile.h"

namespace kvt {

CTIFFFileType1::CTIFFFileType1(CFileTypeManager* manager, CResManager* texts)
    : CFileType(manager, texts, false, CResManager::OrEmpty(texts).m_strTIFFName,
                CResManager::OrEmpty(texts).m_strTIFFDescription, u"TIF;TIFF;", u".TIFF", kCategoryPictures, 0)
{
    // Camera raw files that are TIFF inside (Canon, Nikon, Adobe, Sony, Phase One, Hasselblad, Epson, Leaf,
    // Kodak, Mamiya, Samsung, Pentax, Panasonic-Leica): a raw file found under its own name keeps it.
    // Sigma's X3F is no TIFF and is not among them.
    m_arrAliasExtensions = {u"CR2", u"NEF", u"DNG", u"ARW", u"IIQ", u"3FR", u"ERF", u"MOS", u"KDC", u"DCR",
                            u"MEF", u"SRW", u"PEF", u"NRW", u"SR2", u"SRF", u"RWL"};
}

int CTIFFFileType1::CheckStart(CFile& source, uint64_t offset)
{
    if (source.Seek(static_cast<int64_t>(offset), CFile::begin) != offset)
        return 1;
    // Nearly every sector fails on its first four bytes, before anything is allocated.
    uint8_t head[CTIFFUtils1::kQuickReadSize];
    uint32_t got = source.Read(head, 4);
    if (!CTIFFUtils1::HasSignature(head, got))
        return 1;
    got += source.Read(head + 4, sizeof(head) - 4);
    // The first sector or so, held in memory: the bytes that the first directory's check may look at.
    CMemoryAnalysisSource src(std::vector<uint8_t>(head, head + got));
    uint8_t bigEndian = 0;
    return CheckHeader(src, bigEndian) ? 0 : 1;
}

CTIFFFileType2::CTIFFFileType2(CFileTypeManager* manager, CResManager* texts) : CTIFFFileType1(manager, texts)
{
    m_nVarVersion4 = AddVariant(LoadEngineText(33));
    m_nVarVersion5 = AddVariant(LoadEngineText(34));
    m_nVarVersion6 = AddVariant(LoadEngineText(35));
    m_nDefaultVariant = m_nVarVersion4;
    m_variants.nVersion4 = m_nVarVersion4;
    m_variants.nVersion5 = m_nVarVersion5;
    m_variants.nVersion6 = m_nVarVersion6;
}

bool CTIFFFileType2::CheckSignature(CAnalysisSource& src)
{
    CTIFFWalker walker(src, m_variants);
    return walker.CheckSignature();
}

bool CTIFFFileType2::CheckHeader(CAnalysisSource& src, uint8_t& characteristic)
{
    CTIFFWalker walker(src, m_variants);
    const bool ok = walker.QuickCheck();
    characteristic = walker.IsBigEndian() ? 1 : 0;
    return ok;
}

int CTIFFFileType2::AnalyseSource(CAnalysisSource& src, uint64_t& end) const
{
    CTIFFWalker walker(src, m_variants);
    const int result = walker.Analyse();
    end = result ? walker.GetEnd() : 0;
    return result;
}

uint64_t CTIFFFileType2::TrailerOffset(const uint8_t* head, size_t size) const
{
    if (!CTIFFUtils1::HasSignature(head, size) || size < 8) return 0;
    return head[0] == 'M' ? Be32(head + 4) : Le32(head + 4);
}

bool CTIFFFileType2::MayBeTrailer(const uint8_t* head, size_t headSize, const uint8_t* data, size_t size) const
{
    // Directories of real pictures hold a dozen to a few dozen entries.
    constexpr uint32_t kMostEntries = 200;
    if (!CTIFFUtils1::HasSignature(head, headSize) || size < 2) return false;
    const bool big = head[0] == 'M';
    const auto get16 = [&](const uint8_t* p) { return big ? Be16(p) : Le16(p); };
    const uint32_t entries = get16(data);
    if (entries == 0 || entries > kMostEntries || 2 + 12ULL * entries > size) return false;
    bool width = false, strips = false;
    uint32_t previous = 0;
    for (uint32_t i = 0; i < entries; ++i) {
        const uint8_t* e = data + 2 + 12 * i;
        const uint32_t tag = get16(e);
        if (tag <= previous || CTIFFUtils1::TypeSize(get16(e + 2)) == 0) return false;
        previous = tag;
        width = width || tag == 256;
        strips = strips || tag == 273 || tag == 324;
    }
    return width && strips;
}

int CTIFFFileType2::Analyse(CVirtualFile& file)
{
    uint64_t end = 0;
    const int result = AnalyseFile(file, [&](CAnalysisSource& src) { return AnalyseSource(src, end); });
    if (end != 0) file.ReportDeclaredSize(end);
    return result;
}

}  // namespace kvt
