#include "filetypes/bmp/BMPFileType.h"

#include <algorithm>

#include "base/ByteOrder.h"
#include "base/EngineTexts.h"
#include "base/ResManager.h"
#include "filetypes/framework/AnalysisSource.h"
#include "filetypes/framework/EmbeddedFile.h"
#include "filetypes/framework/StartProbe.h"
#include "storage/File.h"
#include "storage/VirtualFile.h"

namespace kvt {

CBMPFileType1::CBMPFileType1(CFileTypeManager* manager, CResManager* texts)
    : CFileType(manager, texts, false, CResManager::OrEmpty(texts).m_strBMPName,
                CResManager::OrEmpty(texts).m_strBMPDescription, u"BMP;DIB;", u".BMP", kCategoryPictures, 0)
{
}

namespace {

// The fields of a Windows bitmap's file and information headers (40 bytes or more) that the rebuild of a
// split bitmap needs, from its first 34 bytes.
struct TBitmapHead {
    uint32_t bitsOffset = 0;
    int32_t width = 0, height = 0;
    uint32_t bitCount = 0, compression = 0;
};

bool ReadBitmapHead(const uint8_t* head, size_t size, TBitmapHead& out)
{
    if (size < 34 || head[0] != 'B' || head[1] != 'M' || Le32(head + 14) < 40) return false;
    out.bitsOffset = Le32(head + 10);
    out.width = static_cast<int32_t>(Le32(head + 18));
    out.height = static_cast<int32_t>(Le32(head + 22));
    out.bitCount = Le16(head + 28);
    out.compression = Le32(head + 30);
    return true;
}

}  // namespace

bool CBMPFileType1::GetPixelRows(const TFileRead& read, std::vector<TPixelRows>& planes) const
{
    // Its rows uncompressed (BI_RGB or BI_BITFIELDS). Rows of palette indices say nothing of how alike their
    // colours are: only 16 bits a pixel and more.
    uint8_t head[34];
    TBitmapHead bmp;
    if (!ReadBitmapHead(head, read(0, head, sizeof head), bmp) || bmp.width <= 0 || bmp.height == 0 ||
        bmp.bitCount < 16 || bmp.bitCount > 32 || (bmp.compression != 0 && bmp.compression != 3))
        return false;
    const uint64_t rows = static_cast<uint64_t>(bmp.height < 0 ? -static_cast<int64_t>(bmp.height) : bmp.height);
    TPixelRows plane;
    plane.start = bmp.bitsOffset;
    plane.stride = (static_cast<uint64_t>(bmp.width) * bmp.bitCount + 31) / 32 * 4;
    // The largest header values would overflow the end: no file holds that many rows.
    if (plane.stride > (UINT64_MAX - plane.start) / rows) return false;
    plane.end = plane.start + plane.stride * rows;
    planes.push_back(plane);
    return true;
}

bool CBMPFileType1::MayContinueWith(const uint8_t* head, size_t headSize, const uint8_t* data, size_t size) const
{
    // The break may fall inside a pair or an absolute run: the runs are followed from each of the first
    // offsets that such a run can span, each over its first kFollowed bytes (foreign data fails within a few
    // pairs; the bound keeps crafted data from costing the whole cluster at every offset).
    constexpr size_t kMostSkipped = 258;
    constexpr size_t kFollowed = 1024;
    TBitmapHead bmp;
    if (!ReadBitmapHead(head, headSize, bmp) || (bmp.compression != 1 && bmp.compression != 2) || bmp.width <= 0)
        return true;
    const bool four = bmp.compression == 2;
    // Writers that pad their rows pad them to 4 pixels.
    const uint64_t padded = (static_cast<uint64_t>(bmp.width) + 3) / 4 * 4;
    const auto follows = [&](size_t from) {
        uint64_t x = 0;  // pixels since the break's row position, or since the last end of line
        const size_t end = std::min(size, from + kFollowed);
        size_t i = from;
        while (i + 1 < end) {
            const uint8_t b0 = data[i], b1 = data[i + 1];
            i += 2;
            if (b0 != 0) {
                x += b0;
            } else if (b1 == 0) {
                x = 0;
                continue;
            } else if (b1 == 1) {
                return true;
            } else if (b1 == 2) {
                if (i + 1 >= end) return true;
                x += data[i];
                i += 2;
            } else {
                x += b1;
                i += four ? ((b1 + 1) / 2 + 1) / 2 * 2 : (b1 + 1) / 2 * 2;
            }
            if (x > padded) return false;
        }
        return true;
    };
    for (size_t from = 0; from < kMostSkipped && from + 1 < size; ++from)
        if (follows(from)) return true;
    return false;
}

int CBMPFileType1::CheckStart(CFile& source, uint64_t offset)
{
    uint8_t head[14 + 18];
    // Nearly every sector fails on its two signature bytes; the headers are read only after one.
    if (ProbeStartBytes(source, offset, head, 2) < 2)
        return 1;
    const uint8_t a = head[0], b = head[1];
    const bool signature = (a == 'B' && (b == 'M' || b == 'A')) || (a == 'I' && b == 'C') || (a == 'P' && b == 'T');
    if (!signature)
        return 1;
    const uint32_t got = 2 + source.Read(head + 2, sizeof(head) - 2);
    return CBMPWalker::JudgeStart(head, got) ? 0 : 1;
}

CBMPFileType2::CBMPFileType2(CFileTypeManager* manager, CResManager* texts) : CBMPFileType1(manager, texts)
{
    m_nVarOS2v1 = AddVariant(LoadEngineText(116));
    m_nVarOS2v2 = AddVariant(LoadEngineText(117));
    m_nVarWinV1 = AddVariant(LoadEngineText(118));
    m_nVarWinV2 = AddVariant(LoadEngineText(119));
    m_nVarWinV3 = AddVariant(LoadEngineText(120));
    m_nVarWinV4 = AddVariant(LoadEngineText(121));
    m_nVarWinV5 = AddVariant(LoadEngineText(122));
    m_nVarOS2ColorIcon = AddVariant(LoadEngineText(123));
    m_nVarBitmapArray = AddVariant(LoadEngineText(124));
    m_nDefaultVariant = m_nVarWinV1;
    m_variants = {m_nVarOS2v1, m_nVarOS2v2, m_nVarWinV1, m_nVarWinV2,       m_nVarWinV3,
                  m_nVarWinV4, m_nVarWinV5, m_nVarOS2ColorIcon, m_nVarBitmapArray};
}

int CBMPFileType2::AnalyseSource(CAnalysisSource& src) const
{
    // A bitmap of compression 4 or 5 holds a JPEG or PNG stream: the registered types of those formats
    // check it, as they check a file of their own.
    TBMPEmbeddedChecks checks;
    if (m_pManager) {
        if (CFileType* jpeg = m_pManager->FindByExtension(u"JPG"))
            checks.jpeg = [jpeg](CAnalysisSource& stream) { return AnalyseEmbedded(*jpeg, stream); };
        if (CFileType* png = m_pManager->FindByExtension(u"PNG"))
            checks.png = [png](CAnalysisSource& stream) { return AnalyseEmbedded(*png, stream); };
    }
    CBMPWalker walker(src, m_variants);
    walker.SetEmbeddedChecks(&checks);
    return walker.Analyse();
}

int CBMPFileType2::Analyse(CVirtualFile& file)
{
    return AnalyseFile(file, [this](CAnalysisSource& src) { return AnalyseSource(src); });
}

int CBMPFileType2::Identify(CVirtualFile& file)
{
    ResetAttributes(file);
    uint8_t head[6];
    const uint32_t got = file.Read(head, sizeof(head));
    file.ReportDeclaredSize(CBMPWalker::DeclaredSize(head, got));
    return 0;
}

}  // namespace kvt
