// Helpers of the PSD tests: a writer of small documents (version 1 or 2, layers with chosen rectangles,
// channel data and tagged blocks) and the walk of a candidate held in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "filetypes/framework/AnalysisSource.h"
#include "filetypes/psd/PSDWalker.h"
#include "support/TempDir.h"

namespace kvt::test {

class Be {
public:
    explicit Be(bool large = false) : m_large(large) {}
    Be& U8(uint8_t v) { b.push_back(v); return *this; }
    Be& U16(uint16_t v) { return U8(static_cast<uint8_t>(v >> 8)).U8(static_cast<uint8_t>(v)); }
    Be& U32(uint32_t v) { return U16(static_cast<uint16_t>(v >> 16)).U16(static_cast<uint16_t>(v)); }
    Be& U64(uint64_t v) { return U32(static_cast<uint32_t>(v >> 32)).U32(static_cast<uint32_t>(v)); }
    Be& Len(uint64_t v) { return m_large ? U64(v) : U32(static_cast<uint32_t>(v)); }
    Be& Text(const std::string& s) { b.insert(b.end(), s.begin(), s.end()); return *this; }
    Be& Bytes(const std::vector<uint8_t>& d) { b.insert(b.end(), d.begin(), d.end()); return *this; }
    std::vector<uint8_t> b;

private:
    bool m_large;
};

// A tagged block: signature, key, length (8 bytes when `longLength`), data padded to a multiple of 4.
inline std::vector<uint8_t> TaggedBlock(const std::string& signature, const std::string& key,
                                        std::vector<uint8_t> data, bool longLength = false)
{
    while (data.size() % 4) data.push_back(0);
    Be out;
    out.Text(signature).Text(key);
    if (longLength)
        out.U64(data.size());
    else
        out.U32(static_cast<uint32_t>(data.size()));
    return out.Bytes(data).b;
}

// An image resource block: signature, identifier, an empty name (its length byte and a pad byte), the data
// size and the data padded to an even length.
inline std::vector<uint8_t> Resource(const std::string& signature, uint16_t id, std::vector<uint8_t> data)
{
    Be out;
    out.Text(signature).U16(id).U8(0).U8(0).U32(static_cast<uint32_t>(data.size()));
    if (data.size() % 2) data.push_back(0);
    return out.Bytes(data).b;
}

struct PsdChannel {
    int16_t id = 0;
    std::vector<uint8_t> data;  // compression field and data, as stored
};

struct PsdLayer {
    int32_t top = 0, left = 0, bottom = 4, right = 4;
    std::vector<PsdChannel> channels;
    std::string name = "L1";
    std::vector<uint8_t> blocks;  // tagged blocks of the record
    std::string blend = "norm";
};

// Raw channel data of a rows × rowBytes layer channel (compression 0).
inline std::vector<uint8_t> RawChannel(uint32_t rows, uint32_t rowBytes, uint8_t fill = 0x55)
{
    std::vector<uint8_t> d = {0, 0};
    d.insert(d.end(), static_cast<size_t>(rows) * rowBytes, fill);
    return d;
}

struct PsdDoc {
    uint16_t version = 1;
    uint16_t channels = 3;
    uint32_t height = 4, width = 4;
    uint16_t depth = 8, mode = 3;
    std::vector<uint8_t> colourData;
    std::vector<uint8_t> resources;       // resource blocks
    std::vector<PsdLayer> layers;
    std::vector<uint8_t> globalBlocks;   // tagged blocks after the global layer mask
    bool writeLayerSection = true;
};

inline std::vector<uint8_t> LayerRecord(const PsdLayer& layer, bool large)
{
    Be r(large);
    r.U32(static_cast<uint32_t>(layer.top)).U32(static_cast<uint32_t>(layer.left));
    r.U32(static_cast<uint32_t>(layer.bottom)).U32(static_cast<uint32_t>(layer.right));
    r.U16(static_cast<uint16_t>(layer.channels.size()));
    for (const PsdChannel& c : layer.channels) r.U16(static_cast<uint16_t>(c.id)).Len(c.data.size());
    r.Text("8BIM").Text(layer.blend).U8(255).U8(0).U8(8).U8(0);
    Be extra;
    extra.U32(0).U32(0);  // no mask, no blending ranges
    extra.U8(static_cast<uint8_t>(layer.name.size())).Text(layer.name);
    for (size_t n = 1 + layer.name.size(); n % 4; ++n) extra.U8(0);  // name padded to a multiple of 4
    extra.Bytes(layer.blocks);
    r.U32(static_cast<uint32_t>(extra.b.size())).Bytes(extra.b);
    return r.b;
}

inline std::vector<uint8_t> MakePsd(const PsdDoc& doc)
{
    const bool large = doc.version == 2;
    Be f(large);
    f.Text("8BPS").U16(doc.version).U32(0).U16(0).U16(doc.channels).U32(doc.height).U32(doc.width);
    f.U16(doc.depth).U16(doc.mode);
    f.U32(static_cast<uint32_t>(doc.colourData.size())).Bytes(doc.colourData);
    f.U32(static_cast<uint32_t>(doc.resources.size())).Bytes(doc.resources);
    if (doc.writeLayerSection) {
        Be info(large);
        if (!doc.layers.empty()) {
            Be layers(large);
            layers.U16(static_cast<uint16_t>(doc.layers.size()));
            for (const PsdLayer& l : doc.layers) layers.Bytes(LayerRecord(l, large));
            for (const PsdLayer& l : doc.layers)
                for (const PsdChannel& c : l.channels) layers.Bytes(c.data);
            if (layers.b.size() % 2) layers.U8(0);
            info.Len(layers.b.size()).Bytes(layers.b);
        } else {
            info.Len(0);
        }
        info.U32(0);  // global layer mask
        info.Bytes(doc.globalBlocks);
        f.Len(info.b.size()).Bytes(info.b);
    } else {
        f.Len(0);
    }
    f.U16(0);  // raw image data
    f.b.insert(f.b.end(), static_cast<size_t>(doc.height) * doc.width * doc.channels * (doc.depth / 8), 0x33);
    return f.b;
}

struct PsdWalk {
    int result = -1;
    uint64_t readEnd = 0;
    uint64_t goodEnd = 0;
    int variant = -1;
    bool hasBad = false;
    CMemoryAnalysisSource::TMark firstBad{};
};

inline PsdWalk WalkPsd(const std::vector<uint8_t>& data)
{
    CMemoryAnalysisSource src(data);
    const TPSDVariants variants;
    CPSDWalker walker(src, variants);
    PsdWalk out;
    out.result = walker.Analyse();
    out.readEnd = src.GetReadEnd();
    out.goodEnd = src.GetGoodEnd();
    out.variant = src.GetVariant();
    if (const auto* bad = src.FirstBad()) {
        out.hasBad = true;
        out.firstBad = *bad;
    }
    return out;
}

}  // namespace kvt::test
