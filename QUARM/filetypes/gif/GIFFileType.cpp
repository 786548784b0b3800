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

bool CGIFFileType1::MayContinueWith(const uint8_t* /*head*/, size_t /*headSize*/, const uint8_t* data,
                                   size_t size) const
{
    // An image's data is a chain of sub-blocks, each a length byte and that many bytes; an encoder writes
    // blocks of one length (255 for giflib, 254 for ImageMagick) but the last of each image, which a
    // zero-length block ends, followed by the next extension, image or the trailer. Data in the middle of an
    // image therefore holds, at one of its first 256 offsets, the same length byte at that length's stride
    // up to its end or up to such an ending; random or foreign data almost never does.
    const auto introducer = [&](size_t at) {
        return at >= size || data[at] == 0x21 || data[at] == 0x2C || data[at] == 0x3B;
    };
    for (size_t offset = 0; offset < 256 && offset < size; ++offset) {
        const uint8_t length = data[offset];
        size_t at = offset;
        if (length != 0)
            while (at < size && data[at] == length) at += size_t{length} + 1;
        if (at >= size) return true;
        // A last, shorter block (or none) and the zero-length block that ends the image.
        const size_t end = data[at] == 0 ? at : at + 1 + data[at];
        if (end >= size || (data[end] == 0 && introducer(end + 1))) return true;
    }
    return false;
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
