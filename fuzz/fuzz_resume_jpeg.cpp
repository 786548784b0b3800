// A split file's rebuild: a JPEG analysed once, then with other bytes after a sector boundary, going on from the
// decoder states the first analysis saved before that boundary. The second analysis must give exactly what
// a fresh analysis of the same bytes gives, whatever the bytes.
//
// Input: the file, then two bytes that choose the boundary (a sector of the file) and the bytes after it (the
// same bytes a sector on, reversed, or changed).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "filetypes/framework/AnalysisSource.h"
#include "filetypes/jpeg/JPEGWalker.h"
#include "storage/File.h"
#include "storage/ResumePoints.h"
#include "storage/VirtualFile.h"

using namespace kvt;

namespace {

// The file in memory as the reader of a source.
class CMemoryReader final : public CFile {
public:
    explicit CMemoryReader(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes))
    {
        m_hFile = 1 << 30;  // open; no call reaches the operating system
    }
    uint64_t GetPosition() const override { return m_position; }
    uint64_t GetLength() const override { return m_bytes.size(); }
    uint64_t Seek(int64_t offset, uint32_t from) override
    {
        const int64_t base = from == begin ? 0 : from == current ? static_cast<int64_t>(m_position)
                                                                 : static_cast<int64_t>(m_bytes.size());
        if (offset < -base) return m_position;
        m_position = static_cast<uint64_t>(base + offset);
        return m_position;
    }
    uint32_t Read(void* buffer, uint32_t count) override
    {
        if (m_position >= m_bytes.size()) return 0;
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, m_bytes.size() - m_position));
        std::memcpy(buffer, m_bytes.data() + m_position, n);
        m_position += n;
        return n;
    }

private:
    std::vector<uint8_t> m_bytes;
    uint64_t m_position = 0;
};

struct Outcome {
    int result = -1;
    TAnalysisResult record;
    uint64_t firstBad = 0, firstBadEnd = 0, trusted = 0;
    int variant = 0;

    bool operator==(const Outcome& o) const
    {
        return result == o.result && std::memcmp(&record, &o.record, sizeof record) == 0 && firstBad == o.firstBad &&
               firstBadEnd == o.firstBadEnd && trusted == o.trusted && variant == o.variant;
    }
};

Outcome Analyse(const std::vector<uint8_t>& bytes, CResumePoints* points, uint64_t sharedBelow)
{
    CMemoryReader reader(bytes);
    CRunMap runMap;
    CVirtualFile file;
    Outcome out;
    if (!file.Open(&reader, 0, &runMap, 512, 8, nullptr, false)) std::abort();
    if (points != nullptr) points->Begin(sharedBelow);
    file.SetResumePoints(points);
    CFileAnalysisSource source(file);
    const TJPEGVariants variants;
    CJPEGWalker walker(source, variants);
    out.result = walker.Analyse();
    file.SetResumePoints(nullptr);
    out.record = file.GetResult();
    out.firstBad = file.GetFirstBad();
    out.firstBadEnd = file.GetFirstBadEnd();
    out.trusted = file.GetTrustedSectors();
    out.variant = file.GetAttributes().m_nVariant;
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3 || size > (1u << 18)) return 0;
    const std::vector<uint8_t> first(data, data + size - 2);
    const uint32_t choice = data[size - 2] | uint32_t{data[size - 1]} << 8;
    const uint64_t sectors = first.size() / 512;
    const uint64_t cut = (choice >> 2) % (sectors + 1) * 512;
    std::vector<uint8_t> second(first.begin(), first.begin() + static_cast<ptrdiff_t>(cut));
    std::vector<uint8_t> rest(first.begin() + static_cast<ptrdiff_t>(cut), first.end());
    switch (choice & 3) {
    case 0:  // the file a sector on: a later piece of it
        rest.erase(rest.begin(), rest.begin() + static_cast<ptrdiff_t>(std::min<size_t>(512, rest.size())));
        break;
    case 1:
        std::reverse(rest.begin(), rest.end());
        break;
    case 2:
        for (size_t i = 0; i < rest.size(); i += 7) rest[i] ^= 0x5A;
        break;
    default:  // the same bytes: the whole file again
        break;
    }
    second.insert(second.end(), rest.begin(), rest.end());

    CResumePoints points;
    Analyse(first, &points, 0);
    points.Adopt();
    const Outcome fresh = Analyse(second, nullptr, 0);
    const Outcome resumed = Analyse(second, &points, cut);
    if (!(resumed == fresh)) std::abort();
    return 0;
}
