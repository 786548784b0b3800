// Helpers of the JPEG type tests: a manager that registers the JPEG type alone, an analysis through a real
// virtual file over an image file, and an analysis over a buffer in memory that records every mark.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <ostream>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/ResManager.h"
#include "filetypes/framework/AnalysisSource.h"
#include "filetypes/framework/FileType.h"
#include "filetypes/jpeg/JPEGFileType.h"
#include "filetypes/jpeg/JPEGUtils.h"
#include "filetypes/jpeg/JPEGWalker.h"
#include "platform/Text.h"
#include "storage/FileEx.h"
#include "storage/ResumePoints.h"
#include "storage/VirtualFile.h"
#include "support/JpegFixtures.h"
#include "support/TempDir.h"

namespace kvt::test {

class JpegTypes : public CFileTypeManager {
public:
    JpegTypes()
    {
        m_texts.LoadAll();
        Initialize(&m_texts);
    }
    void RegisterTypes(CResManager* texts) override
    {
        m_arrTypes.clear();
        jpeg = Create<CJPEGFileType2>(this, texts);
    }

    CJPEGFileType2* jpeg = nullptr;

private:
    CResManager m_texts;
};

// The outcome of one analysis through the analysis file of the scan.
struct FileOutcome {
    int result = -1;
    uint64_t goodEnd = 0;
    uint64_t extendedTo = 0;
    uint64_t trustedSectors = 0;
    uint64_t sourceSectors = 0;
    int variant = -2;
    int subtype = -2;
};

// Writes `image` to a temporary file and analyses the candidate at `offset` through a virtual file
// (512-byte sectors, 8 per cluster, empty run map), as the scan driver does.
inline FileOutcome AnalyseImage(CJPEGFileType2& type, const std::vector<uint8_t>& image, uint64_t offset = 0)
{
    TempDir dir;
    const std::string path = dir.File("image.bin");
    WriteBytes(path, image);
    CFileEx reader;
    FileOutcome out;
    if (!reader.Open(FromUtf8(path), CFile::modeRead | CFile::shareDenyWrite | CFile::typeBinary, nullptr)) {
        ADD_FAILURE() << "cannot open " << path;
        return out;
    }
    CRunMap runMap;
    CVirtualFile file;
    if (!file.Open(&reader, offset, &runMap, 512, 8, nullptr, false)) {
        ADD_FAILURE() << "virtual file does not open";
        return out;
    }
    out.result = type.Analyse(file);
    out.goodEnd = file.GetResult().uGoodEnd;
    out.extendedTo = file.GetResult().uExtendedTo;
    out.trustedSectors = file.GetTrustedSectors();
    out.sourceSectors = file.GetSourceSectors();
    out.variant = file.GetAttributes().m_nVariant;
    out.subtype = file.GetAttributes().m_nSubtype;
    return out;
}

// A candidate followed by unrelated bytes, so that reading past its end would show in the read end.
inline std::vector<uint8_t> WithTail(std::vector<uint8_t> jpeg, size_t tail = 20000, uint32_t seed = 99)
{
    const std::vector<uint8_t> more = RandomBytes(tail, seed);
    jpeg.insert(jpeg.end(), more.begin(), more.end());
    return jpeg;
}

// The outcome of one analysis over a buffer in memory, with every mark.
struct MemoryOutcome {
    int result = -1;
    uint64_t goodEnd = 0;
    uint64_t readEnd = 0;
    int variant = -1;
    bool hasBad = false;
    uint64_t badPos = 0;
    uint64_t badLen = 0;
    std::vector<CMemoryAnalysisSource::TMark> marks;

    // The first bad mark covers byte `at`.
    bool BadCovers(uint64_t at) const { return hasBad && badPos <= at && at < badPos + badLen; }
};

inline MemoryOutcome AnalyseMemory(const std::vector<uint8_t>& data)
{
    CMemoryAnalysisSource src(data);
    const TJPEGVariants variants;
    CJPEGWalker walker(src, variants);
    MemoryOutcome out;
    out.result = walker.Analyse();
    out.goodEnd = src.GetGoodEnd();
    out.readEnd = src.GetReadEnd();
    out.variant = src.GetVariant();
    out.marks = src.GetMarks();
    if (const auto* bad = src.FirstBad()) {
        out.hasBad = true;
        out.badPos = bad->position;
        out.badLen = bad->length;
    }
    return out;
}

inline std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace kvt::test
