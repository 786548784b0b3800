#include "storage/VirtualFile.h"

#include <algorithm>
#include <cstring>

#include "storage/BitArray.h"
#include "storage/File.h"

namespace kvt {

// ---------------------------------------------------------------------------------------------------------
// CVirtualFile

CVirtualFile::CVirtualFile() = default;

CVirtualFile::~CVirtualFile()
{
    if (m_bOpen) CVirtualFile::Reset();
}

void CVirtualFile::Close()
{
    Reset();
}

void CVirtualFile::Reset()
{
    m_result = TAnalysisResult{};
    m_bOpen = false;
    m_bShortRead = false;
    m_pReader = nullptr;
    m_attributes = CFileAttributes{};
    m_nSourceSectors = 0;
    m_pRunMap = nullptr;
    m_nSectorSize = 512;
    m_nSectorsPerCluster = 8;
    m_pAnalysed = nullptr;
    m_bSkipAnalysed = false;
    m_setUsed.clear();
    m_nStartOffset = 0;
    m_nPosition = 0;
    InitPositions();
}

void CVirtualFile::InitPositions()
{
    m_nFirstSector = m_nStartOffset / m_nSectorSize;
    m_nCacheIndex = 0;
    m_nCacheSector = m_nFirstSector;
    m_nLastIndex = kNoSector;
    m_nLastSector = kNoSector;
    // A last sector that the source holds only in part still counts: its bytes are read up to the source's end.
    m_nSourceSectors = m_result.uSourceLength / m_nSectorSize + (m_result.uSourceLength % m_nSectorSize != 0 ? 1 : 0);
    m_nTrustedSectors = m_nSourceSectors;
    m_nFirstBad = m_nFirstBadEnd = kNoSector;
    if (m_pAnalysed != nullptr) {
        const uint64_t bits = m_pAnalysed->GetBitCount(), set = m_pAnalysed->GetSetCount();
        m_nFreeSectors = bits > set ? bits - set : 0;
    } else {
        m_nFreeSectors = m_nSourceSectors;
    }
}

bool CVirtualFile::OpenDefault(CFile* reader, uint64_t startOffset, CRunMap* runMap)
{
    return Open(reader, startOffset, runMap, 512, 8, nullptr, false);
}

bool CVirtualFile::Open(CFile* reader, uint64_t startOffset, CRunMap* runMap, uint32_t sectorSize,
                        uint32_t sectorsPerCluster, CBitArray* analysed, bool skipAnalysed)
{
    Reset();
    if (reader == nullptr || !reader->IsOpen()) {
        Reset();
        return false;
    }
    m_bOpen = true;
    m_pReader = reader;
    m_nStartOffset = startOffset;
    m_nPosition = 0;
    m_pRunMap = runMap;
    m_pAnalysed = analysed;
    m_bSkipAnalysed = skipAnalysed;
    m_nSectorSize = sectorSize != 0 ? sectorSize : 512;
    // A cluster of no sectors cannot be: the smallest cluster is one sector.
    m_nSectorsPerCluster = sectorsPerCluster != 0 ? sectorsPerCluster : 1;
    m_result = TAnalysisResult{};
    m_result.uSourceLength = reader->GetLength();
    InitPositions();
    return true;
}

uint64_t CVirtualFile::Seek(int64_t offset, uint32_t origin)
{
    uint64_t target;
    if (origin == 0)
        target = static_cast<uint64_t>(offset);
    else if (origin == 1)
        target = m_nPosition + static_cast<uint64_t>(offset);
    else
        return m_nPosition;
    if (target != m_nPosition) {
        m_nPosition = target;
        m_bShortRead = false;
    }
    return m_nPosition;
}

void CVirtualFile::Write(const void*, uint32_t) {}

uint64_t CVirtualFile::GetSourceOffset()
{
    const uint64_t sector = GetPhysicalSector(m_nPosition / m_nSectorSize);
    if (sector == kNoSector) return kNoSector;
    return sector * m_nSectorSize + m_nPosition % m_nSectorSize;
}

uint32_t CVirtualFile::Read(void* buffer, uint32_t count)
{
    const uint32_t requested = count;
    uint32_t n = count;
    if (m_result.uSizeLimit != 0) {
        const uint64_t limit = m_result.uSizeLimit;
        n = m_nPosition >= limit ? 0 : static_cast<uint32_t>(std::min<uint64_t>(n, limit - m_nPosition));
    }

    uint32_t delivered = 0;
    const uint64_t sourceLength = m_result.uSourceLength;
    if (buffer != nullptr && m_pReader != nullptr && m_pReader->IsOpen() && n != 0 && m_nPosition < sourceLength) {
        n = static_cast<uint32_t>(std::min<uint64_t>(n, sourceLength - m_nPosition));
        ExtendTo(m_nPosition + n);
        auto* out = static_cast<uint8_t*>(buffer);
        const uint32_t sectorSize = m_nSectorSize;
        uint64_t sector = GetPhysicalSector(m_nPosition / sectorSize);
        uint32_t inSector = static_cast<uint32_t>(m_nPosition % sectorSize);
        // One piece per sector: the part up to the sector's end, whole sectors, the rest. The loop ends when
        // all bytes arrived, the chain ends or the reader cannot be placed.
        while (sector != kNoSector) {
            const uint64_t target = sector * sectorSize + inSector;
            if (sector > (UINT64_MAX - inSector) / sectorSize ||
                m_pReader->Seek(static_cast<int64_t>(target), CFile::begin) != target)
                break;
            const uint32_t piece = std::min(sectorSize - inSector, n - delivered);
            const uint32_t got = std::min(m_pReader->Read(out + delivered, piece), piece);
            if (got < piece) std::memset(out + delivered + got, 0, piece - got);  // missing bytes read as zeros
            delivered += piece;
            if (delivered == n) break;
            sector = GetNextSector(sector);
            inSector = 0;
        }
    }
    m_nPosition += delivered;
    m_bShortRead = delivered != requested;
    return delivered;
}

bool CVirtualFile::ReadChecked(void* buffer, uint32_t count, bool mark)
{
    const uint64_t before = m_nPosition;
    const uint32_t got = Read(buffer, count);
    if (got == count) return true;
    if (mark) MarkBad(before + got, count - got);
    return false;
}

void CVirtualFile::ReportDeclaredSize(uint64_t size)
{
    m_result.uDeclaredSize = std::max(m_result.uDeclaredSize, size);
}

void CVirtualFile::ReportDeclaredSize2(uint64_t size)
{
    m_result.uDeclaredSize2 = std::max(m_result.uDeclaredSize2, size);
}

void CVirtualFile::MarkGood(uint64_t position, uint64_t length)
{
    const uint64_t end = length > UINT64_MAX - position ? UINT64_MAX : position + length;
    m_result.uGoodEnd = std::max(m_result.uGoodEnd, end);
}

void CVirtualFile::MarkBad(uint64_t position, uint64_t length)
{
    if (length == 0) return;
    const uint64_t last = length - 1 > UINT64_MAX - position ? UINT64_MAX : position + (length - 1);
    if (position < m_nFirstBad) {
        m_nFirstBad = position;
        m_nFirstBadEnd = last == UINT64_MAX ? UINT64_MAX : last + 1;
    }
    const uint64_t sectorSize = m_nSectorSize;
    const uint64_t clusterSectors = m_nSectorsPerCluster;
    const uint64_t clusterSize = sectorSize * clusterSectors;
    const uint64_t clusterStart = position / clusterSize * clusterSectors;  // first sector of position's cluster

    uint64_t bound = clusterStart;
    const bool oneSector = position / sectorSize == last / sectorSize;
    const bool oneCluster = position / clusterSize == last / clusterSize;
    if (!oneSector && !oneCluster && m_result.uGoodEnd != 0) {
        const uint64_t lastGoodByte = m_result.uGoodEnd - 1;
        const uint64_t lastGoodSector = lastGoodByte / sectorSize;
        if (lastGoodSector < position / sectorSize || lastGoodSector < last / sectorSize) {
            // Good data ends before the bad range does: trust up to the end of its cluster.
            bound = (lastGoodByte / clusterSize + 1) * clusterSectors;
        } else {
            // What was called good reaches past the bad range: it was not; cut it back to the bad cluster.
            m_result.uGoodEnd = position / clusterSize * clusterSize;
            bound = clusterStart;
        }
    }
    m_nTrustedSectors = std::min(m_nTrustedSectors, bound);
}

void CVirtualFile::MarkRange(bool good, uint64_t position, uint64_t length)
{
    if (good)
        MarkGood(position, length);
    else
        MarkBad(position, length);
}

void CVirtualFile::SetAttributeText1(const std::u16string& text)
{
    m_attributes.m_strText2 = text;
}

void CVirtualFile::SetAttributeText2(const std::u16string& text)
{
    m_attributes.m_strText3 = text;
}

void CVirtualFile::SetAttributeText3(const std::u16string& text)
{
    m_attributes.m_strText4 = text;
}

void CVirtualFile::SetAttributeValue1(uint64_t value)
{
    m_attributes.m_nValue1 = value;
}

void CVirtualFile::SetAttributeValue2(uint64_t value)
{
    m_attributes.m_nValue2 = value;
}

void CVirtualFile::SetAttributeValue3(uint64_t value)
{
    m_attributes.m_nValue3 = value;
}

void CVirtualFile::SetSubtype(int subtype)
{
    m_attributes.m_nSubtype = subtype;
}

void CVirtualFile::SetVariant(int variant)
{
    m_attributes.m_nVariant = variant;
}

uint64_t CVirtualFile::GetNextSector(uint64_t sector)
{
    if (m_pRunMap != nullptr) {
        const auto it = m_pRunMap->find(sector);
        if (it != m_pRunMap->end()) return it->second;
    }
    // The source's last sector has no successor: nothing wraps to its start, which belongs to other data.
    return sector + 1 >= m_nSourceSectors ? kNoSector : sector + 1;
}

uint64_t CVirtualFile::GetPhysicalSector(uint64_t index)
{
    // A file has no more sectors than its source: an index beyond that (a position far past the end) has no
    // sector, and the walk below stays bounded by the source's size.
    if (index >= m_nSourceSectors) return kNoSector;
    if (index < m_nCacheIndex) {
        m_nCacheIndex = 0;
        m_nCacheSector = m_nFirstSector;
    }
    while (m_nCacheIndex < index) {
        const uint64_t next = GetNextSector(m_nCacheSector);
        if (next == kNoSector) return kNoSector;
        m_nCacheSector = next;
        ++m_nCacheIndex;
    }
    return m_nCacheSector;
}

bool CVirtualFile::SkippingActive() const
{
    return m_pAnalysed != nullptr && m_bSkipAnalysed && m_nFreeSectors > 0;
}

namespace {

// Records a sector as used by the file; a sector nobody had analysed leaves one free sector fewer.
void RecordUsed(uint64_t sector, CUINT64Map& used, const CBitArray* analysed, uint64_t& freeSectors)
{
    if (!used.insert(sector).second) return;
    const bool analysedBefore = analysed != nullptr && analysed->TestBit(sector);
    if (!analysedBefore && freeSectors > 0) --freeSectors;
}

}  // namespace

uint64_t CVirtualFile::MaterialiseNext(uint64_t sector)
{
    // A recorded jump wins unless its target is taken or off the source; such a jump is dropped.
    if (m_pRunMap != nullptr) {
        const auto it = m_pRunMap->find(sector);
        if (it != m_pRunMap->end()) {
            const uint64_t target = it->second;
            if (target < m_nSourceSectors && m_setUsed.count(target) == 0) {
                RecordUsed(target, m_setUsed, m_pAnalysed, m_nFreeSectors);
                return target;
            }
            m_pRunMap->erase(it);
        }
    }
    if (m_nSourceSectors == 0) return kNoSector;

    const bool skipping = SkippingActive();
    const uint64_t bitCount = m_pAnalysed != nullptr ? m_pAnalysed->GetBitCount() : 0;
    // The search for the next unclaimed sector runs forward to the source's end and never wraps to its start:
    // a file whose data reaches the end ends there. With every later sector taken, its chain ends.
    const uint64_t contiguous = sector + 1;
    uint64_t found = kNoSector;
    for (uint64_t candidate = contiguous; candidate < m_nSourceSectors; ++candidate) {
        if (m_setUsed.count(candidate) == 0 &&
            (!skipping || (candidate < bitCount && !m_pAnalysed->TestBit(candidate)))) {
            found = candidate;
            break;
        }
    }
    if (found == kNoSector) return kNoSector;
    if (found != contiguous && m_pRunMap != nullptr) (*m_pRunMap)[sector] = found;
    RecordUsed(found, m_setUsed, m_pAnalysed, m_nFreeSectors);
    return found;
}

bool CVirtualFile::ExtendTo(uint64_t end)
{
    if (end <= m_result.uExtendedTo) return true;
    const uint64_t sectorSize = m_nSectorSize;
    // Continue after the last materialised sector (the sector that holds the old end); with none yet,
    // start at logical sector 0.
    uint64_t index = m_nLastIndex == kNoSector ? 0 : m_nLastIndex + 1;
    const uint64_t lastIndex = (end - 1) / sectorSize;

    for (; index <= lastIndex; ++index) {
        uint64_t sector;
        if (index == 0) {
            sector = m_nFirstSector;
            RecordUsed(sector, m_setUsed, m_pAnalysed, m_nFreeSectors);
        } else {
            sector = MaterialiseNext(m_nLastSector);
            if (sector == kNoSector) {
                // No sector left to continue with: the materialised part ends here.
                m_result.uExtendedTo = std::max(m_result.uExtendedTo, (m_nLastIndex + 1) * sectorSize);
                return false;
            }
        }
        m_nLastIndex = index;
        m_nLastSector = sector;
    }
    m_result.uExtendedTo = end;
    return true;
}

uint64_t CVirtualFile::CollectCandidates(uint64_t maxCount, uint64_t trustedSectors, std::vector<uint64_t>& out)
{
    if (m_nSourceSectors == 0 || maxCount == 0) return 0;
    const uint64_t last = GetPhysicalSector(trustedSectors > 0 ? trustedSectors - 1 : 0);
    if (last == kNoSector) return 0;
    const uint64_t current = GetNextSector(last);  // the continuation that did not work out

    const uint64_t used = m_setUsed.size();
    if (used + 1 >= m_nSourceSectors) return 0;
    const uint64_t wanted = std::min(maxCount, m_nSourceSectors - used - 1);

    const bool skipping = SkippingActive();
    const uint64_t bitCount = m_pAnalysed != nullptr ? m_pAnalysed->GetBitCount() : 0;
    const uint64_t perCluster = m_nSectorsPerCluster;
    CUINT64Map proposed(out.begin(), out.end());

    // Only sectors that start a cluster qualify, so the walk steps from cluster start to cluster start,
    // beginning after the last trusted sector and ending at the source's end: a continuation never wraps to
    // the source's start (which would join the file to data read already or to unrelated files).
    uint64_t candidate = (last + 1 + perCluster - 1) / perCluster * perCluster;
    uint64_t count = 0;
    for (; candidate < m_nSourceSectors && count < wanted; candidate += perCluster) {
        const bool take = candidate != current && m_setUsed.count(candidate) == 0 &&
                          proposed.count(candidate) == 0 &&
                          (!skipping || (candidate < bitCount && !m_pAnalysed->TestBit(candidate)));
        if (take) {
            out.push_back(candidate);
            proposed.insert(candidate);
            ++count;
        }
    }
    return count;
}

void CVirtualFile::MarkSectorsAnalysed(uint64_t length, CBitArray& analysed)
{
    const uint64_t sectorSize = m_nSectorSize;
    // A file cannot occupy more sectors than the source has; a longer walk would only revisit sectors.
    const uint64_t sectors = std::min(length / sectorSize + (length % sectorSize != 0 ? 1 : 0), m_nSourceSectors);
    uint64_t sector = m_nFirstSector;
    for (uint64_t i = 0; i < sectors; ++i) {
        analysed.SetBit(sector);
        if (i + 1 == sectors) break;
        sector = GetNextSector(sector);
        if (sector == kNoSector) break;
    }
}

}  // namespace kvt
