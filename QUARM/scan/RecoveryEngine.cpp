#include "scan/RecoveryEngine.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/EngineTexts.h"
#include "base/QUARMException.h"
#include "filesystems/FileSys.h"
#include "filesystems/VolumeKind.h"
#include "platform/Text.h"
#include "scan/ReconstructRunMap.h"
#include "scan/Registration.h"
#include "scan/TypeManagers.h"
#include "storage/BitArray.h"
#include "storage/CachedReader.h"

namespace kvt {

// ---------------------------------------------------------------------------------------------------------
// Source list

void CRecoverySourceArray::Add(std::unique_ptr<CRecoverySource> source)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_sources.push_back(std::move(source));
}

CRecoverySource* CRecoverySourceArray::FindByPath(std::u16string_view path) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (const auto& source : m_sources)
        if (EqualNoCase(source->m_strPath, path)) return source.get();
    return nullptr;
}

void CRecoverySourceArray::RemoveAll()
{
    std::vector<std::unique_ptr<CRecoverySource>> doomed;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        doomed.swap(m_sources);
    }
}

size_t CRecoverySourceArray::GetSize() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_sources.size();
}

// ---------------------------------------------------------------------------------------------------------
// Engine

CRecoveryEngine::CRecoveryEngine(CKVTFileTypeManager* types, CKVTFileTypeManager1* structureTypes)
    : m_pTypeManager(types), m_pStructureTypeManager(structureTypes)
{
}

void CRecoveryEngine::CreateVolumeKinds()
{
    m_volumeKinds.clear();
    const auto& rows = VolumeKindRows();
    for (size_t k = 0; k < rows.size(); ++k) {
        CFileType* dirEntryType = m_pStructureTypeManager && k < m_pStructureTypeManager->m_arrDirEntryTypes.size()
                                      ? m_pStructureTypeManager->m_arrDirEntryTypes[k]
                                      : nullptr;
        m_volumeKinds.push_back(rows[k].createKind(m_options, dirEntryType));
    }
}

std::vector<CVolumeKindSlot> CRecoveryEngine::GetVolumeKinds() const
{
    std::vector<CVolumeKindSlot> slots;
    for (size_t k = 0; k < m_volumeKinds.size(); ++k) {
        const int boot = m_pTypeManager && k < m_pTypeManager->m_arrBootSectorTypes.size()
                             ? m_pTypeManager->m_arrBootSectorTypes[k]
                             : -1;
        CFileType* dirEntryType = m_pStructureTypeManager && k < m_pStructureTypeManager->m_arrDirEntryTypes.size()
                                      ? m_pStructureTypeManager->m_arrDirEntryTypes[k]
                                      : nullptr;
        slots.push_back({m_volumeKinds[k].get(), boot, dirEntryType});
    }
    return slots;
}

CRecoveryEngine::~CRecoveryEngine()
{
    m_sources.RemoveAll();
}

uint64_t CRecoveryEngine::Scan(const std::u16string& path, uint32_t reserved, const TScanOptionsStruct* options)
{
    m_options.Load(reserved, options);
    m_types.clear();
    if (m_pTypeManager) m_types = m_pTypeManager->m_arrTypes;
    m_sources.RemoveAll();

    uint64_t total = 0;
    try {
        auto source = std::make_unique<CRecoverySource>(this, &m_types);
        if (source->Open(path)) {
            CRecoverySource* raw = source.get();
            m_sources.Add(std::move(source));
            total += raw->Scan();
        }
    } catch (const CQUARMException&) {
        // A stop ends the scan of the source; its count is not added.
    } catch (...) {
        // Opening the source failed in a way its own checks did not foresee (memory for its readers or its
        // analysed-sector map, most often): said as a failure to open it, and the scan still ends properly.
        std::u16string description = NoErrorMessageText();
        try {
            throw;
        } catch (const std::bad_alloc&) {
            description = DescribeException(CMemoryException());
        } catch (const CException& e) {
            description = DescribeException(e);
        } catch (...) {
        }
        m_communicator.SendText(EM_ERROR_TEXT, IDS_ERROR_OPEN_SOURCE, {std::u16string_view(description)});
        m_communicator.SendText(EM_ERROR_NOTICE, IDS_ERROR_OPEN_SOURCE, {std::u16string_view(description)});
    }
    m_communicator.SendText(EM_INFO_TEXT, IDS_STOP_SCAN);
    m_communicator.SendCount(EM_SCAN_DONE, total);
    return total;
}

// ---------------------------------------------------------------------------------------------------------
// Source

CRecoverySource::CRecoverySource(CRecoveryEngine* engine, CFileTypeArray* types) : m_pEngine(engine), m_pTypes(types)
{
}

CRecoverySource::~CRecoverySource()
{
    EmptyFindings();
}

const CCommunicator& CRecoverySource::GetCommunicator() const
{
    return m_pEngine->m_communicator;
}

const CScanOptions& CRecoverySource::GetOptions() const
{
    return m_pEngine->m_options;
}

CFileType* CRecoverySource::GetUnknownType() const
{
    CKVTFileTypeManager1* structures = m_pEngine->m_pStructureTypeManager;
    return structures ? structures->m_pUnknownType : nullptr;
}

bool CRecoverySource::ReconstructRunMap(CFileInfo& file, uint32_t sectorsPerCluster)
{
    return ReconstructRunMapWith(file, sectorsPerCluster, nullptr);
}

bool CRecoverySource::ReconstructRunMapWith(CFileInfo& file, uint32_t sectorsPerCluster,
                                            const CAnalysisAhead::TAnalysis* first)
{
    TReconstruction how{GetCommunicator(),
                        *m_pScanReader,
                        m_nSectorSize,
                        sectorsPerCluster,
                        m_pAnalysed.get(),
                        GetOptions().dwReparseCount,
                        &m_registry,
                        [this, sectorsPerCluster](uint64_t position) {
                            return WholeLengthAt(position, sectorsPerCluster);
                        }};
    how.first = first;
    return kvt::ReconstructRunMap(how, file);
}

uint64_t CRecoverySource::WholeLengthAt(uint64_t position, uint32_t sectorsPerCluster)
{
    const auto known = m_wholeLengths.find(position);
    if (known != m_wholeLengths.end()) return known->second;
    uint64_t length = 0;
    const CFileInfo* found = m_registry.Lookup(position);
    if (found && !found->m_bFoundThroughFileSystem && found->m_pType && found->m_pType != GetUnknownType()) {
        // An analysis made ahead of the file on its sectors in a row is this measure's when it reads the same
        // (see ReportContentFile).
        const CAnalysisAhead::TAnalysis* ahead = m_pAhead != nullptr ? m_pAhead->Peek(position) : nullptr;
        if (ahead != nullptr && ahead->result.uSizeLimit == 0 && ahead->sectorsPerCluster == sectorsPerCluster &&
            NoneAnalysed(position, ahead->result.uExtendedTo)) {
            length = ahead->result.uExtendedTo;
        } else {
            CFileInfo probe(found->m_pType, position);
            const TReconstruction measure{GetCommunicator(), *m_pScanReader, m_nSectorSize, sectorsPerCluster,
                                          m_pAnalysed.get(), 0, &m_registry, {}};
            if (kvt::ReconstructRunMap(measure, probe) && probe.m_runMap.empty())
                length = probe.m_result.uExtendedTo;
        }
    }
    m_wholeLengths[position] = length;
    return length;
}

bool CRecoverySource::MeasureEntryFile(CFileInfo& file, uint64_t entrySize, uint32_t sectorsPerCluster)
{
    file.m_result.uSizeLimit = entrySize;
    const bool whole = ReconstructRunMap(file, sectorsPerCluster);
    file.m_check = whole ? CFileInfo::ECheck::kVerified : CFileInfo::ECheck::kBroken;
    file.m_result.uLength = file.m_result.uExtendedTo;
    if (whole)
        KeepEntrySize(file, entrySize, sectorsPerCluster);
    return whole;
}

void CRecoverySource::KeepEntrySize(CFileInfo& file, uint64_t entrySize, uint32_t sectorsPerCluster)
{
    const uint64_t length = file.m_result.uLength;
    if (entrySize <= length || length == 0 || !m_pAnalysed)
        return;
    const uint64_t sectorSize = m_nSectorSize;
    const uint64_t sourceSectors = m_pAnalysed->GetBitCount();
    CVirtualFile chain;  // only to follow the file's run map; nothing is read
    if (!chain.Open(m_pScanReader.get(), file.m_nPosition, &file.m_runMap, m_nSectorSize, sectorsPerCluster, nullptr,
                    false))
        return;
    CFileSys* volume = nullptr;
    for (const auto& fs : m_fileSystems)
        if (!volume && fs->ContainsOffset(file.m_nPosition))
            volume = fs.get();
    const uint32_t volumeSectorSize = volume ? volume->GetBytesPerSector() : 0;
    const auto isDirectorySector = [&](uint64_t position) {
        for (const std::vector<uint64_t>& sectors : m_dirSectors)
            if (std::binary_search(sectors.begin(), sectors.end(), position))
                return true;
        return false;
    };

    uint64_t sector = chain.GetPhysicalSector((length - 1) / sectorSize);
    if (sector == kNoSector)
        return;
    uint64_t kept = length;
    uint64_t checkedCluster = UINT64_MAX;
    const uint64_t lastIndex = (entrySize - 1) / sectorSize;
    for (uint64_t index = (length - 1) / sectorSize + 1; index <= lastIndex; ++index) {
        if (index % 4096 == 0)
            GetCommunicator().CheckStop(EM_SCAN_QUERY_STOP);
        // After the structure's end the entry's bytes run on in the next sectors: a jump that a look past the
        // end recorded (around sectors it skipped) is no part of the file.
        file.m_runMap.erase(sector);
        const uint64_t next = chain.GetNextSector(sector);
        // The chain ends at the source's end; sector 0 (a jump back to it) is never a file's.
        if (next == kNoSector || next == 0)
            break;
        sector = next;
        const uint64_t position = sector * sectorSize;
        if (sector >= sourceSectors || m_pAnalysed->TestBit(sector) || m_registry.Lookup(position) ||
            isDirectorySector(position))
            break;
        if (volume) {
            uint64_t cluster = 0;
            if (!volume->ContainsOffset(position) || volumeSectorSize == 0 ||
                !volume->SectorToCluster(position / volumeSectorSize, cluster))
                break;
            if (cluster != checkedCluster) {
                if (volume->IsClusterAllocated(cluster))
                    break;
                checkedCluster = cluster;
            }
        }
        kept = std::min(entrySize, (index + 1) * sectorSize);
    }
    file.m_result.uLength = kept;
    // The bytes kept are the file's: later files are not rebuilt from them.
    file.m_result.uGoodEnd = std::max(file.m_result.uGoodEnd, kept);
}

void CRecoverySource::EndBeforeOtherFiles(CFileInfo& file)
{
    const uint64_t length = file.m_result.uLength;
    const uint64_t sectorSize = m_nSectorSize;
    if (length == 0 || sectorSize == 0) return;
    // From the sector after the last verified byte (after the file's own first sector at least).
    const uint64_t from = std::max<uint64_t>(1, (file.m_result.uGoodEnd + sectorSize - 1) / sectorSize) * sectorSize;
    ForEachStretch(file.m_runMap, file.m_nPosition, length, m_nSectorSize,
                   [&](uint64_t logical, uint64_t physical, uint64_t bytes) {
                       if (logical + bytes <= from) return true;
                       const uint64_t skip = from > logical ? from - logical : 0;
                       const uint64_t start = physical + skip;
                       const uint64_t other = m_registry.NextPosition(start == file.m_nPosition ? start + 1 : start);
                       if (other != UINT64_MAX && other - start < bytes - skip) {
                           file.m_result.uLength = logical + skip + (other - start);
                           return false;
                       }
                       return true;
                   });
}

std::u16string CRecoverySource::GetSourceName() const
{
    return std::u16string(PathNamePart(m_strPath));
}

bool CRecoverySource::IsReady() const
{
    return !m_strPath.empty() && m_pScanReader && m_pScanReader->IsOpen() && m_pDataReader &&
           m_pDataReader->IsOpen() && m_nSectorSize != 0 && m_pAnalysed;
}

void CRecoverySource::EmptyFindings()
{
    m_registry.RemoveAll();
    m_structures.clear();
    m_fileSystems.clear();
    m_fileSystemKinds.clear();
    m_dirSectors.assign(m_pEngine->m_volumeKinds.size(), {});
    m_dirEntries.RemoveAll();
    m_wholeLengths.clear();
}

void CRecoverySource::ReportItem(const std::u16string& shortPath, const std::u16string& longPath, uint64_t position,
                                 const KVT_FILE_ATTRIBUTE_DATA& data, bool deleted, uint32_t recoverableValue)
{
    TFileAttributesStruct record{};
    record.lpszSrcFile = m_strPath.c_str();
    record.lpszShortFileName = shortPath.c_str();
    record.lpszLongFileName = longPath.c_str();
    record.uOffset = position;
    record.AttributeData = data;
    record.bIsDeleted = deleted ? 1 : 0;
    record.dwRecoverableValue = recoverableValue;
    // A file's damage is known when its data is: just before the host learns of it.
    CFileInfo* info = (data.dwFileAttributes & KVT_FILE_ATTRIBUTE_DIRECTORY) ? nullptr : m_registry.Lookup(position);
    if (info) AssessDamage(*info, longPath);
    GetCommunicator().Send(EM_FILE_FOUND, &record);
    if (info) ReportVerdict(*info);
}

void CRecoverySource::AssessDamage(CFileInfo& info, const std::u16string& longPath)
{
    TFileDamage& damage = info.m_damage;
    damage = TFileDamage();
    const uint64_t length = info.m_result.uLength;
    if (info.m_nStatedSize > length) damage.statedBytes = info.m_nStatedSize;
    if (info.m_check == CFileInfo::ECheck::kBroken) {
        damage.broken = true;
        damage.verifiedBytes = std::min(info.m_result.uGoodEnd, length);
    }
    if (length == 0 || m_nSectorSize == 0) return;
    const uint64_t sourceLength = m_pScanReader->GetLength();
    bool cut = false;
    const uint64_t reachable =
        ReachableLength(info.m_runMap, info.m_nPosition, length, m_nSectorSize, sourceLength, &cut);
    if (cut) {
        damage.cutBytes = length - reachable;
        ++m_nCutFiles;
    }
    if (reachable == 0) return;
    damage.unreadableBytes = UnreadableBytesOf(info, reachable, &damage.firstUnreadable);
    // A picture never begins with a sector of zeros; when the whole of it is zeros, its data is gone. A file
    // whose start the sweep recognised has its signature there; only one named as a picture by its entry
    // but not recognised is read (one sector, for most). Zeros that stand for unreadable sectors say nothing
    // of what was written there.
    const bool namedPicture = info.m_pType == GetUnknownType() &&
                              ContentTypeForExtension(CFileDirEntryInfo::ExtensionOf(longPath));
    if (namedPicture && damage.unreadableBytes < reachable && DataIsAllZeros(info, reachable))
        damage.allZeros = true;
}

uint64_t CRecoverySource::UnreadableBytesOf(const CFileInfo& info, uint64_t length, uint64_t* first) const
{
    if (first) *first = 0;
    if (!m_pBadAreas || m_pBadAreas->Empty() || m_nSectorSize == 0 || length == 0) return 0;
    const uint64_t sectorSize = m_nSectorSize;
    uint64_t unreadable = 0, firstAt = 0;
    // Each contiguous stretch of the data is matched against the areas it meets.
    ForEachStretch(info.m_runMap, info.m_nPosition, length, m_nSectorSize, [&](uint64_t, uint64_t p, uint64_t n) {
        for (uint64_t sector = p / sectorSize; sector * sectorSize < p + n;) {
            CBadAreaMap::TArea area;
            if (!m_pBadAreas->Find(sector, area) || area.begin * sectorSize >= p + n) break;
            const uint64_t from = std::max(p, area.begin * sectorSize);
            const uint64_t to = std::min(p + n, area.end * sectorSize);
            if (from < to) {
                if (unreadable == 0) firstAt = from;
                unreadable += to - from;
            }
            sector = area.end;
        }
        return true;
    });
    if (first) *first = firstAt;
    return unreadable;
}

void CRecoverySource::ReportBadAreas() const
{
    // Unreadable sectors read as zeros; without this the host could not tell a failing medium from a sound one.
    if (!m_pBadAreas || m_pBadAreas->Empty()) return;
    const uint64_t sectorSize = m_nSectorSize;
    const uint64_t length = m_pScanReader->GetLength();
    // Bad and untried sectors side by side are one area for the user.
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (const CBadAreaMap::TArea& area : m_pBadAreas->Areas()) {
        const uint64_t from = area.begin * sectorSize, to = std::min(length, area.end * sectorSize);
        if (from >= to) continue;
        if (!ranges.empty() && ranges.back().second == from)
            ranges.back().second = to;
        else
            ranges.emplace_back(from, to);
    }
    if (ranges.empty()) return;
    uint64_t total = 0;
    for (const auto& range : ranges) total += range.second - range.first;
    constexpr size_t kListed = 8;
    std::u16string list;
    for (size_t i = 0; i < ranges.size() && i < kListed; ++i) {
        if (!list.empty()) list += u", ";
        list += FormatText(u"%I64u\u2013%I64u", {ranges[i].first, ranges[i].second - 1});
    }
    if (ranges.size() > kListed)
        list += FormatText(u" and %I64u more", {static_cast<uint64_t>(ranges.size() - kListed)});
    // The total with its thousands grouped, as people read sizes.
    const std::u16string plain = FormatText(u"%I64u", {total});
    std::u16string digits;
    for (size_t i = 0; i < plain.size(); ++i) {
        if (i != 0 && (plain.size() - i) % 3 == 0) digits.push_back(u',');
        digits.push_back(plain[i]);
    }
    const std::u16string description =
        FormatText(LoadEngineText(IDS_UNREADABLE_AREAS),
                   {static_cast<uint64_t>(ranges.size()), std::u16string_view(digits), std::u16string_view(list)});
    const std::u16string name = GetSourceName();
    GetCommunicator().SendText(EM_ERROR_TEXT, IDS_ERROR_SCAN_GENERAL,
                               {std::u16string_view(name), std::u16string_view(description)});
}

bool CRecoverySource::DataIsAllZeros(const CFileInfo& info, uint64_t length)
{
    CVirtualFile file;
    if (!file.Open(m_pScanReader.get(), info.m_nPosition, const_cast<CRunMap*>(&info.m_runMap), m_nSectorSize, 1,
                   nullptr, false))
        return false;
    file.GetResult().uSizeLimit = length;
    std::vector<uint8_t> buffer(64 * 1024);
    for (uint64_t done = 0; done < length;) {
        // The first sector alone decides for almost every file.
        const uint64_t block = done == 0 ? m_nSectorSize : buffer.size();
        const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(block, length - done));
        const uint32_t got = file.Read(buffer.data(), want);
        if (got == 0) break;
        for (uint32_t i = 0; i < got; ++i)
            if (buffer[i] != 0) return false;
        done += got;
        // A long run of zeros is a rare case, asked about stopping like every other long read.
        GetCommunicator().CheckStop(EM_SCAN_QUERY_STOP);
    }
    return true;
}

void CRecoverySource::ReportVerdict(const CFileInfo& info)
{
    const auto send = [&](uint32_t message, const std::u16string& text) {
        TFileVerdictStruct record{};
        record.lpszSrcFile = m_strPath.c_str();
        record.uOffset = info.m_nPosition;
        record.lpszVerdict = text.c_str();
        GetCommunicator().Send(message, &record);
    };
    // What it lacks, and then how its extent was established: its verdict again when it has one.
    if (info.m_damage.Any()) {
        const std::u16string verdict = DescribeDamage(info.m_damage, info.m_result.uLength);
        send(EM_FILE_VERDICT, verdict);
        send(EM_FILE_CHECK, verdict);
    } else if (info.m_check == CFileInfo::ECheck::kVerified) {
        uint64_t pieces = 0;
        ForEachStretch(info.m_runMap, info.m_nPosition, info.m_result.uLength, m_nSectorSize,
                       [&](uint64_t, uint64_t, uint64_t) { return ++pieces, true; });
        std::u16string check =
            pieces > 1 ? FormatText(LoadEngineText(info.m_nLikenessJoins != 0 ? IDS_CHECK_BY_LIKENESS : IDS_CHECK_REBUILT),
                                    {pieces})
                       : LoadEngineText(IDS_CHECK_VERIFIED);
        if (info.m_pType && !info.m_pType->ChecksItsData())
            check = FormatText(LoadEngineText(IDS_CHECK_DATA_UNCHECKED), {std::u16string_view(check)});
        send(EM_FILE_CHECK, check);
    } else if (info.m_check == CFileInfo::ECheck::kUnchecked) {
        send(EM_FILE_CHECK, LoadEngineText(IDS_CHECK_UNCHECKED));
    }
}

uint64_t CRecoverySource::Scan()
{
    if (!IsReady()) return 0;
    const CCommunicator& comm = GetCommunicator();
    uint64_t count = 0;
    try {
        RunStages(count);
    } catch (const CQUARMException&) {
        comm.SendStage(6);
        comm.SendProgress(100);
        throw;
    } catch (const std::bad_alloc&) {
        const std::u16string description = DescribeException(CMemoryException());
        const std::u16string name = GetSourceName();
        comm.SendText(EM_ERROR_TEXT, IDS_ERROR_SCAN_GENERAL, {std::u16string_view(name), std::u16string_view(description)});
        comm.SendText(EM_ERROR_NOTICE, IDS_ERROR_SCAN_GENERAL, {std::u16string_view(name), std::u16string_view(description)});
    } catch (const CException& e) {
        const std::u16string description = DescribeException(e);
        const std::u16string name = GetSourceName();
        comm.SendText(EM_ERROR_TEXT, IDS_ERROR_SCAN_GENERAL, {std::u16string_view(name), std::u16string_view(description)});
        comm.SendText(EM_ERROR_NOTICE, IDS_ERROR_SCAN_GENERAL, {std::u16string_view(name), std::u16string_view(description)});
    } catch (...) {
        const std::u16string name = GetSourceName();
        comm.SendText(EM_ERROR_TEXT, IDS_ERROR_SCAN_UNKNOWN, {std::u16string_view(name)});
        comm.SendText(EM_ERROR_NOTICE, IDS_ERROR_SCAN_UNKNOWN, {std::u16string_view(name)});
    }
    ReportSourceLoss();
    ReportCutSource();
    ReportBadAreas();
    const std::u16string readerName = m_pScanReader->GetFileName();
    comm.SendText(EM_INFO_TEXT, IDS_STOP_SCAN_SOURCE, {std::u16string_view(readerName)});
    comm.SendCount(EM_SCAN_DONE, count);
    comm.SendProgress(100);
    return count;
}

void CRecoverySource::ReportSourceLoss() const
{
    // Reads never fail, so a source cut or unplugged during the scan would otherwise pass for one that
    // holds nothing more: said once, after the stages, so that the host knows the scan is incomplete.
    const auto* reader = dynamic_cast<const CCachedReader*>(m_pScanReader.get());
    if (!reader || !reader->GetSourceLoss().lost) return;
    const CCachedReader::TSourceLoss& loss = reader->GetSourceLoss();
    const std::u16string description =
        DescribeException(CSourceLostException(reader->GetFilePath(), loss.removed, loss.position, loss.length)) +
        u" The scan is incomplete.";
    const std::u16string name = GetSourceName();
    const CCommunicator& comm = GetCommunicator();
    comm.SendText(EM_ERROR_TEXT, IDS_ERROR_SCAN_GENERAL, {std::u16string_view(name), std::u16string_view(description)});
    comm.SendText(EM_ERROR_NOTICE, IDS_ERROR_SCAN_GENERAL, {std::u16string_view(name), std::u16string_view(description)});
}

void CRecoverySource::ReportCutSource() const
{
    // Files that a volume places beyond the source's end: the image was cut (a copy that stopped early) or
    // the medium is smaller than its file system says. Said once, naming the first volume that overruns.
    if (m_nCutFiles == 0) return;
    const uint64_t sourceLength = m_pScanReader->GetLength();
    for (const auto& fs : m_fileSystems) {
        if (fs->m_nEndOffset <= sourceLength) continue;
        const std::u16string name = GetSourceName();
        GetCommunicator().SendText(EM_ERROR_TEXT, IDS_ERROR_SOURCE_SHORTER,
                                   {std::u16string_view(name), sourceLength, fs->m_nStartOffset,
                                    fs->m_nEndOffset - fs->m_nStartOffset, m_nCutFiles});
        return;
    }
}

void CRecoverySource::RunStages(uint64_t& count)
{
    const CCommunicator& comm = GetCommunicator();

    // Stage 0: preparation.
    comm.SendStage(0);
    comm.SendProgress(0);
    const std::u16string name = GetSourceName();
    comm.SendText(EM_INFO_TEXT, IDS_START_SCAN_SOURCE, {std::u16string_view(name)});
    EmptyFindings();
    m_nCutFiles = 0;

    comm.SendStage(1);
    comm.SendProgress(0);
    try {
        StageSweep();
    } catch (const CQUARMException&) {
        // Stopped during the sweep: the volumes it has found are still read, so that their files (quick to
        // list) are not lost with the rest of the scan; deleted folders and content are left out. The host
        // is not asked again meanwhile, and the scan then ends as stopped.
        comm.m_bStopHeld = true;
        try {
            StageBootSectors();
            count += StageFileSystems();
        } catch (...) {
            comm.m_bStopHeld = false;
            throw;
        }
        comm.m_bStopHeld = false;
        throw;
    }
    comm.SendProgress(100);

    comm.SendStage(2);
    comm.SendProgress(0);
    StageDirectorySectors();
    ProbeInferredGrids();
    comm.SendProgress(100);

    comm.SendStage(3);
    comm.SendProgress(0);
    StageBootSectors();
    comm.SendProgress(100);

    comm.SendStage(4);
    comm.SendProgress(0);
    count += StageFileSystems();
    comm.SendProgress(100);

    comm.SendStage(5);
    comm.SendProgress(0);
    count += StageContentFiles();
    comm.SendProgress(100);

    comm.SendStage(6);
    comm.SendProgress(0);
    count += StageUnattachedEntries();
    comm.SendProgress(100);
}

}  // namespace kvt
