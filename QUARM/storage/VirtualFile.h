// Virtual files: a read-only byte stream over a found file's sectors, which follow each other by a run map
// of jumps, by a file system's cluster chain, or by a search for the next sector not yet claimed. The same
// object is the analysis file through which file types report what they verified.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/FileAttributes.h"

namespace kvt {

class CFile;
class CBitArray;
class CResumePoints;

// Run map: key = physical sector after which the file does not continue with the next sector,
// value = the sector where it continues.
using CRunMap = std::unordered_map<uint64_t, uint64_t>;
// Physical sectors already used by one virtual file.
using CUINT64Map = std::unordered_set<uint64_t>;

constexpr uint64_t kNoSector = ~0ULL;  // "-1": no such sector, the chain ends

// The result record, copied as a whole into the found file's record.
struct TAnalysisResult {
    uint64_t uLength = 0;         // final length (filled by the scan driver in the found file's copy)
    uint64_t uSourceLength = 0;   // source length in bytes; reads never go past it
    uint64_t uExtendedTo = 0;     // end of the materialised part
    uint64_t uGoodEnd = 0;        // highest MarkGood end
    uint64_t uDeclaredSize = 0;   // highest ReportDeclaredSize
    uint64_t uDeclaredSize2 = 0;  // highest ReportDeclaredSize2
    uint64_t uSizeLimit = 0;      // 0 = none; Read never goes past it
};
static_assert(sizeof(TAnalysisResult) == 56);

class CVirtualFileBase {
public:
    virtual ~CVirtualFileBase() = default;
    virtual void Close() = 0;
    virtual uint32_t Read(void* buffer, uint32_t count) = 0;
    virtual void Write(const void* buffer, uint32_t count) = 0;
    // origin 0 sets the position, 1 adds to it; other origins leave it. A change clears the short-read flag.
    virtual uint64_t Seek(int64_t offset, uint32_t origin) = 0;
    virtual uint64_t GetPosition() const = 0;
    virtual uint64_t GetSourceOffset() = 0;
    virtual void Reserved1(uint64_t, uint64_t) {}
    virtual void Reserved2(uint64_t, uint64_t) {}
    virtual void Reserved3(uint64_t) {}
};

class CVirtualFile : public CVirtualFileBase {
public:
    CVirtualFile();
    ~CVirtualFile() override;
    CVirtualFile(const CVirtualFile&) = delete;
    CVirtualFile& operator=(const CVirtualFile&) = delete;

    void Close() override;
    uint32_t Read(void* buffer, uint32_t count) override;
    void Write(const void* buffer, uint32_t count) override;
    uint64_t Seek(int64_t offset, uint32_t origin) override;
    uint64_t GetPosition() const override { return m_nPosition; }
    uint64_t GetSourceOffset() override;

    virtual bool OpenDefault(CFile* reader, uint64_t startOffset, CRunMap* runMap);
    virtual bool Open(CFile* reader, uint64_t startOffset, CRunMap* runMap, uint32_t sectorSize,
                      uint32_t sectorsPerCluster, CBitArray* analysed, bool skipAnalysed);
    // Reads `count` bytes; true when all arrived. On a short read with `mark` set, marks the missing part bad.
    virtual bool ReadChecked(void* buffer, uint32_t count, bool mark);
    virtual void ReportDeclaredSize(uint64_t size);
    virtual void ReportDeclaredSize2(uint64_t size);
    virtual void MarkGood(uint64_t position, uint64_t length);
    virtual void MarkBad(uint64_t position, uint64_t length);
    virtual void MarkRange(bool good, uint64_t position, uint64_t length);
    virtual void SetAttributeText1(const std::u16string& text);
    virtual void SetAttributeText2(const std::u16string& text);
    virtual void SetAttributeText3(const std::u16string& text);
    virtual void SetAttributeValue1(uint64_t value);
    virtual void SetAttributeValue2(uint64_t value);
    virtual void SetAttributeValue3(uint64_t value);
    virtual void SetSubtype(int subtype);
    virtual void SetVariant(int variant);
    // The physical sector that follows `sector` (kNoSector when the chain ends).
    virtual uint64_t GetNextSector(uint64_t sector);
    // Materialises the sectors up to `end` (a byte position of the file).
    virtual bool ExtendTo(uint64_t end);
    virtual void Reset();

    // Physical sector of logical sector `index`, kNoSector when the chain ends.
    uint64_t GetPhysicalSector(uint64_t index);
    // Proposes up to `maxCount` other continuations after the last trusted sector; returns how many.
    uint64_t CollectCandidates(uint64_t maxCount, uint64_t trustedSectors, std::vector<uint64_t>& out);
    // Sets the bit of every physical sector that the file's first `length` bytes occupy.
    void MarkSectorsAnalysed(uint64_t length, CBitArray& analysed);

    bool IsOpen() const { return m_bOpen; }
    bool IsShortRead() const { return m_bShortRead; }
    const TAnalysisResult& GetResult() const { return m_result; }
    TAnalysisResult& GetResult() { return m_result; }
    const CFileAttributes& GetAttributes() const { return m_attributes; }
    uint64_t GetTrustedSectors() const { return m_nTrustedSectors; }
    // The first byte that the analysis called bad and the end of that bad range (kNoSector: none was).
    uint64_t GetFirstBad() const { return m_nFirstBad; }
    uint64_t GetFirstBadEnd() const { return m_nFirstBadEnd; }
    uint64_t GetSourceSectors() const { return m_nSourceSectors; }
    uint64_t GetStartOffset() const { return m_nStartOffset; }
    uint32_t GetSectorSize() const { return m_nSectorSize; }
    uint32_t GetSectorsPerCluster() const { return m_nSectorsPerCluster; }
    CFile* GetReader() const { return m_pReader; }
    CRunMap* GetRunMap() const { return m_pRunMap; }
    // States saved by earlier analyses of this file that an analysis may go on from, and where it saves its
    // own (null: none; kept across Open and Reset).
    void SetResumePoints(CResumePoints* points) { m_pResumePoints = points; }
    CResumePoints* GetResumePoints() const { return m_pResumePoints; }

protected:
    // Initialises the positions for the current start offset and source length.
    void InitPositions();
    // The next sector after `sector` while materialising (run map, then search).
    uint64_t MaterialiseNext(uint64_t sector);
    bool SkippingActive() const;

    bool m_bOpen = false;
    bool m_bShortRead = false;
    CFile* m_pReader = nullptr;
    uint64_t m_nStartOffset = 0;
    uint64_t m_nPosition = 0;
    uint64_t m_nSourceSectors = 0;
    CRunMap* m_pRunMap = nullptr;
    uint32_t m_nSectorSize = 512;
    uint32_t m_nSectorsPerCluster = 8;
    CBitArray* m_pAnalysed = nullptr;
    uint64_t m_nFreeSectors = 0;
    bool m_bSkipAnalysed = false;
    CUINT64Map m_setUsed;
    uint64_t m_nTrustedSectors = 0;
    uint64_t m_nFirstBad = kNoSector, m_nFirstBadEnd = kNoSector;
    uint64_t m_nCacheIndex = 0, m_nCacheSector = 0;
    uint64_t m_nLastIndex = kNoSector, m_nLastSector = kNoSector;
    uint64_t m_nFirstSector = 0;
    TAnalysisResult m_result;
    CFileAttributes m_attributes;
    CResumePoints* m_pResumePoints = nullptr;
};

}  // namespace kvt
