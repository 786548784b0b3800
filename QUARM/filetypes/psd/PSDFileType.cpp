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

bool CPSDFileType2::GetPixelRows(const TFileRead& read, std::vector<TPixelRows>& planes) const
{
    // Documents hold a few dozen layers; more records than this are not looked through.
    constexpr int kMostLayers = 1000;
    uint64_t at = 0;
    bool fine = true;
    const auto number = [&](unsigned bytes) {
        uint8_t b[8] = {};
        fine = fine && read(at, b, bytes) == bytes;
        at += bytes;
        uint64_t v = 0;
        for (unsigned i = 0; i < bytes; ++i) v = v << 8 | b[i];
        return v;
    };
    const auto skip = [&](uint64_t bytes) {
        fine = fine && bytes <= UINT64_MAX - at;
        at += bytes;
    };
    if (number(4) != 0x38425053) return false;  // "8BPS"
    const uint64_t version = number(2);
    if (version != 1 && version != 2) return false;
    const unsigned wide = version == 2 ? 8 : 4;  // lengths of a large document are 64-bit
    skip(6);
    const uint64_t channels = number(2), height = number(4), width = number(4), depth = number(2);
    // Large documents are at most 300,000 pixels wide and high.
    constexpr uint64_t kMostPixels = 300000;
    // Samples of 8 and 16 bits are compared (by their high byte, which comes first).
    if (!fine || (depth != 8 && depth != 16) || width == 0 || height == 0 || width > kMostPixels ||
        height > kMostPixels)
        return false;
    const auto rowBytes = [&](uint64_t w) { return (w * depth + 7) / 8; };
    // Sizes that no file can hold (the products would overflow) make no plane.
    const auto plane = [&](uint64_t start, uint64_t rows, uint64_t w) {
        const uint64_t stride = rowBytes(w);
        if (rows >= 2 && w != 0 && rows <= (UINT64_MAX - start) / stride)
            planes.push_back({start, stride, start + rows * stride, static_cast<uint32_t>(depth / 8), 0});
    };
    skip(2);          // colour mode
    skip(number(4));  // colour-mode data
    skip(number(4));  // image resources
    const uint64_t layerAndMask = number(wide);
    if (!fine || layerAndMask > UINT64_MAX - at) return false;
    const uint64_t imageData = at + layerAndMask;
    if (layerAndMask != 0) {
        const uint64_t layerInfo = number(wide);
        if (!fine || layerInfo > UINT64_MAX - at) return false;
        const uint64_t layerEnd = at + layerInfo;
        if (layerInfo != 0) {
            const int64_t count = static_cast<int16_t>(number(2));
            const int64_t layers = count < 0 ? -count : count;
            if (layers > kMostLayers) return false;
            struct TChannel {
                int16_t id;
                uint64_t length;
            };
            std::vector<std::vector<TChannel>> layerChannels;
            std::vector<std::pair<uint64_t, uint64_t>> sizes;  // rows, columns of each layer
            for (int64_t l = 0; l < layers && fine; ++l) {
                const int64_t top = static_cast<int32_t>(number(4)), left = static_cast<int32_t>(number(4));
                const int64_t bottom = static_cast<int32_t>(number(4)), right = static_cast<int32_t>(number(4));
                const uint64_t n = number(2);
                if (n > 56) return false;
                std::vector<TChannel> list;
                for (uint64_t c = 0; c < n; ++c) {
                    const int16_t id = static_cast<int16_t>(number(2));
                    list.push_back({id, number(wide)});
                }
                skip(12);  // blend signature and mode, opacity, clipping, flags, filler
                skip(number(4));  // mask, blending ranges, name and tagged blocks
                layerChannels.push_back(list);
                sizes.emplace_back(bottom > top ? static_cast<uint64_t>(bottom - top) : 0,
                                   right > left ? static_cast<uint64_t>(right - left) : 0);
            }
            // The channels' data follow the records, layer by layer: a compression field, then the rows.
            for (size_t l = 0; l < layerChannels.size() && fine; ++l) {
                for (const TChannel& channel : layerChannels[l]) {
                    const uint64_t start = at;
                    // Raw rows that the channel's stated length holds (a mask channel has its own size).
                    const uint64_t rows = sizes[l].first, stride = rowBytes(sizes[l].second);
                    if (channel.length >= 2 && number(2) == 0 && channel.id >= -1 && rows != 0 &&
                        stride <= (channel.length - 2) / rows)
                        plane(start + 2, rows, sizes[l].second);
                    at = start;
                    skip(channel.length);
                }
            }
            if (!fine || at > layerEnd) return false;
        }
    }
    // The merged picture: every channel's rows one after the other when stored raw.
    at = imageData;
    const uint64_t channelBytes = height * rowBytes(width);
    if (number(2) == 0 && fine && channels <= 56 && channelBytes <= (UINT64_MAX - at) / 57)
        for (uint64_t c = 0; c < channels; ++c) plane(at + c * channelBytes, height, width);
    return fine && !planes.empty();
}

int CPSDFileType2::Analyse(CVirtualFile& file)
{
    return AnalyseFile(file, [this](CAnalysisSource& src) { return AnalyseSource(src); });
}

}  // namespace kvt
