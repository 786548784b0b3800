#include "scan/RecoveryEngine.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/EngineTexts.h"
#include "base/QUARMException.h"
#include "filesystems/FileSys.h"
#include "filesystems/FolderWalk.h"
#include "filesystems/VolumeKind.h"
#include "platform/Text.h"
#include "scan/ReconstructRunMap.h"
#include "scan/Registration.h"
#include "scan/TypeManagers.h"
#include "storage/BitArray.h"
#include "storage/CachedReader.h"
#include "storage/DeviceFile.h"
#include "storage/FileEx.h"
#include "storage/SectorPeek.h"
#include "storage/SourcePath.h"

namespace kvt {

namespace {

// 1980-01-01 00:00:00 as a 64-bit file time: the times of files found by content only.
constexpr uint64_t kTime1980 = 0x01A8E79FE1D58000ULL;

// Whether the options list a file under this entry's name: a deleted entry only with deleted files, and an
// entry inside a deleted folder only with deleted folders.
bool MayNameFile(const CFileDirEntryInfo& entry, const CScanOptions& options)
{
    if (entry.m_bDeleted && !options.bCollectDeletedFile) return false;
    if (entry.m_bInDeletedFolder && !options.bCollectDeletedDirectory) return false;
    return true;
}

}  // namespace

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

uint64_t CRecoverySource::ReconstructRunMap(CFileType& type, CFile& reader, uint64_t position, CRunMap& runMap,
                                            TAnalysisResult& result, CFileAttributes& attributes,
                                            uint32_t sectorSize, uint32_t sectorsPerCluster, CBitArray* analysed,
                                            uint64_t limit)
{
    return kvt::ReconstructRunMap(GetCommunicator(), type, reader, position, runMap, result, attributes, sectorSize,
                                  sectorsPerCluster, analysed, limit);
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

bool CRecoverySource::Open(const std::u16string& path)
{
    const CCommunicator& comm = GetCommunicator();
    const SourcePathKind kind = GetSourcePathKind(path);
    m_bIsImageFile = kind == kImageFile;
    m_strPath = path;

    uint32_t flags = CFile::modeRead | CFile::typeBinary;
    if (m_bIsImageFile) {
        m_pScanReader = std::make_unique<CFileEx>(0x10000);
        m_pDataReader = std::make_unique<CFileEx>(0x10000);
        flags |= CFile::shareDenyWrite;
    } else {
        m_pScanReader = std::make_unique<CDeviceFile>();
        m_pDataReader = std::make_unique<CDeviceFile>();
        flags |= CFile::shareDenyNone;
    }

    CFileException error;
    bool opened = m_pScanReader->Open(path, flags, &error) && m_pDataReader->Open(path, flags, &error);
    if (opened) {
        m_nSectorSize = m_bIsImageFile ? 512 : static_cast<CDeviceFile*>(m_pScanReader.get())->GetSectorSize();
        const uint64_t length = m_pScanReader->GetLength();
        try {
            // One bit per sector, the last partial sector included.
            m_pAnalysed = std::make_unique<CBitArray>(m_nSectorSize ? (length + m_nSectorSize - 1) / m_nSectorSize : 0);
        } catch (const CFileException& e) {
            // The analysed-sector map of a very large source lives in a temporary file; without it the
            // source cannot be scanned.
            error = e;
            opened = false;
        }
    }
    if (!opened) {
        const std::u16string description = DescribeException(error);
        comm.SendText(EM_ERROR_TEXT, IDS_ERROR_OPEN_SOURCE, {std::u16string_view(description)});
        if (error.m_cause == CFileException::sharingViolation)
            comm.SendText(EM_ERROR_NOTICE, IDS_SHARE_VIOLATION, {std::u16string_view(error.m_strFileName)});
        else
            comm.SendText(EM_ERROR_NOTICE, IDS_ERROR_OPEN_SOURCE, {std::u16string_view(description)});
        return false;
    }
    return true;
}

void CRecoverySource::EmptyFindings()
{
    m_registry.RemoveAll();
    m_structures.clear();
    m_fileSystems.clear();
    m_fileSystemKinds.clear();
    m_dirSectors.assign(m_pEngine->m_volumeKinds.size(), {});
    m_dirEntries.RemoveAll();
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
    GetCommunicator().Send(EM_FILE_FOUND, &record);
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

void CRecoverySource::RunStages(uint64_t& count)
{
    const CCommunicator& comm = GetCommunicator();

    // Stage 0: preparation.
    comm.SendStage(0);
    comm.SendProgress(0);
    const std::u16string name = GetSourceName();
    comm.SendText(EM_INFO_TEXT, IDS_START_SCAN_SOURCE, {std::u16string_view(name)});
    EmptyFindings();

    comm.SendStage(1);
    comm.SendProgress(0);
    StageSweep();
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

void CRecoverySource::StageSweep()
{
    const CCommunicator& comm = GetCommunicator();
    const CScanOptions& options = GetOptions();
    CFile& reader = *m_pScanReader;
    const auto kinds = m_pEngine->GetVolumeKinds();

    const uint64_t size = reader.GetLength();
    reader.Seek(0, CFile::begin);
    uint64_t position = reader.GetPosition();
    CProgressUpdater progress(comm, 0, 100, size, position, size / 100);
    const uint64_t clusterBytes = static_cast<uint64_t>(m_nSectorSize) * options.dwSecPerCluster;
    // The fast sweep probes at the option's cluster size from the source's start, and also at the cluster
    // starts of every volume whose boot sector it has passed: a card formatted with small clusters, or with
    // a data area off the option's grid, keeps its files where its own clusters begin.
    std::vector<CVolumeKind::TClusterGrid>& grids = m_sweptGrids;
    grids.clear();
    constexpr size_t kMaxGrids = 64;
    auto onVolumeGrid = [&](uint64_t p) {
        for (const CVolumeKind::TClusterGrid& grid : grids)
            if (grid.start <= p && p < grid.end && (p - grid.start) % grid.step == 0) return true;
        return false;
    };

    uint8_t headBuffer[512];
    for (;;) {
        comm.CheckStop(EM_SCAN_QUERY_STOP);
        if (position >= size || reader.IsShortRead()) break;
        if (!m_pAnalysed->TestBit(position / m_nSectorSize) || options.bCollectEmbeddedFile) {
            const bool probeContent = !(options.bFastScan && clusterBytes != 0 && position % clusterBytes != 0) ||
                                      (options.bFastScan && onVolumeGrid(position));
            // The sector's first bytes, from the reader's cache where it holds them: each recogniser first
            // says from them whether its quick test can match at all (a short tail is probed in full).
            const uint8_t* head = PeekBytes(reader, position, headBuffer, sizeof headBuffer);
            auto mayStart = [&](const CFileType* type) { return head == nullptr || type->MayStartWith(head); };
            if (probeContent) {
                if (CFileType* type = ProbeContentAt(position, head, true); type && type->m_bSystemStructure) {
                    for (const CVolumeKindSlot& slot : kinds) {
                        CVolumeKind::TClusterGrid grid;
                        if (options.bFastScan && slot.kind && slot.bootSectorType == type->m_nIndex &&
                            grids.size() < kMaxGrids && slot.kind->GetClusterGrid(*this, reader, position, grid))
                            grids.push_back(grid);
                    }
                }
            }
            // Directory-entry sectors are judged on the bytes in memory: one read of the sector serves all kinds.
            for (size_t k = 0; k < kinds.size(); ++k) {
                CFileType* dirType = kinds[k].dirEntryType;
                if (!dirType || !mayStart(dirType)) continue;
                const int inMemory = head ? dirType->CheckSector(head) : -1;
                if ((inMemory >= 0 ? inMemory : dirType->CheckStart(reader, position)) == 0)
                    m_dirSectors[k].push_back(position);
            }
        }
        position += m_nSectorSize;
        // Working out a volume's grid reads its boot sector: the sweep goes on from where it was.
        reader.Seek(static_cast<int64_t>(position), CFile::begin);
        progress.Update(position);
    }
}

CFileType* CRecoverySource::ProbeContentAt(uint64_t position, const uint8_t* head, bool structures)
{
    const CCommunicator& comm = GetCommunicator();
    CFile& reader = *m_pScanReader;
    for (CFileType* type : *m_pTypes) {
        if (!structures && type->m_bSystemStructure) continue;
        // The host is asked before every quick test that is run; a type that the sector's first bytes already
        // rule out costs no query.
        if (head && !type->MayStartWith(head)) continue;
        comm.CheckStop(EM_SCAN_QUERY_STOP);
        if (type->CheckStart(reader, position) != 0) continue;
        auto info = std::make_unique<CFileInfo>(type, position);
        if (type->m_bSystemStructure)
            m_structures[type->m_nIndex].push_back(std::move(info));
        else
            m_registry.SetAt(position, std::move(info));
        return type;
    }
    return nullptr;
}

void CRecoverySource::ProbeInferredGrids()
{
    // The fast sweep probed at the option's grid and at the cluster starts of the volumes whose boot sectors
    // it met. A volume that lost its boot sector has its grid only now, from its folders: its cluster starts
    // off the option's grid are probed here, so that its pictures are found as on any other volume.
    const CScanOptions& options = GetOptions();
    if (!options.bFastScan) return;
    const CCommunicator& comm = GetCommunicator();
    CFile& reader = *m_pScanReader;
    const uint64_t optionGrid = static_cast<uint64_t>(m_nSectorSize) * options.dwSecPerCluster;
    const uint64_t size = reader.GetLength();
    uint8_t headBuffer[512];
    for (const CVolumeKindSlot& slot : m_pEngine->GetVolumeKinds()) {
        if (!slot.kind) continue;
        for (const CVolumeKind::TClusterGrid& grid : slot.kind->GetInferredGrids()) {
            if (grid.step == 0 || (optionGrid != 0 && grid.step % optionGrid == 0 && grid.start % optionGrid == 0))
                continue;
            // A volume whose boot sector the sweep met was probed at its own grid already.
            bool swept = false;
            for (const CVolumeKind::TClusterGrid& done : m_sweptGrids)
                swept = swept || (done.step == grid.step && done.start <= grid.start && grid.start < done.end &&
                                  (grid.start - done.start) % done.step == 0);
            if (swept) continue;
            for (uint64_t position = grid.start; position < grid.end && position < size; position += grid.step) {
                if (optionGrid != 0 && position % optionGrid == 0) continue;
                if (position % m_nSectorSize != 0 || m_registry.Lookup(position)) continue;
                comm.CheckStop(EM_SCAN_QUERY_STOP);
                const uint8_t* head = PeekBytes(reader, position, headBuffer, sizeof headBuffer);
                ProbeContentAt(position, head, false);
            }
        }
    }
}

void CRecoverySource::StageDirectorySectors()
{
    const CCommunicator& comm = GetCommunicator();
    const auto kinds = m_pEngine->GetVolumeKinds();
    for (size_t k = 0; k < kinds.size(); ++k) {
        CVolumeKind* kind = kinds[k].kind;
        if (!kind) continue;
        for (uint64_t position : m_dirSectors[k]) {
            comm.CheckStop(EM_SCAN_QUERY_STOP);
            kind->ParseDirectorySector(*this, *m_pScanReader, position);
        }
        auto& groups = m_dirEntries.GetGroups();
        for (auto& group : groups)
            for (auto& entry : group.second)
                if (!entry->m_pKind && entry->m_nLocation != 0) entry->m_pKind = kind;
        uint64_t done = 0;
        // Placeholder folders may be added to groups during the walk: walk by key and index, never by a
        // reference that an insertion could invalidate.
        std::vector<uint32_t> keys;
        keys.reserve(groups.size());
        for (const auto& group : groups) keys.push_back(group.first);
        std::vector<uint64_t> bootSectors;
        if (auto boots = m_structures.find(kinds[k].bootSectorType); boots != m_structures.end())
            for (const auto& candidate : boots->second) bootSectors.push_back(candidate->m_nPosition);
        if (kind->RebuildsFolderPaths()) kind->BeginPlacement(*this, *m_pScanReader, m_dirSectors[k], bootSectors);
        struct PlacementEnd {
            CVolumeKind* kind;
            ~PlacementEnd() { kind->EndPlacement(); }
        } placementEnd{kind};
        for (uint32_t key : keys) {
            comm.CheckStop(EM_SCAN_QUERY_STOP);
            for (size_t i = 0;; ++i) {
                CFileDirEntryInfoArray* group = m_dirEntries.Lookup(key);
                if (!group || i >= group->size()) break;
                comm.CheckStop(EM_SCAN_QUERY_STOP);
                CFileDirEntryInfo& entry = *(*group)[i];
                if (kind->RebuildsFolderPaths() && entry.m_pKind == kind && !entry.IsDotEntry() &&
                    !HasFolderPart(entry.m_strLongPath))
                    kind->PlaceEntry(*this, *m_pScanReader, entry);
            }
            ++done;
            const uint64_t total = keys.size();
            comm.SendProgress(static_cast<uint8_t>(std::min<uint64_t>(100, done * 100 / total)));
        }
    }
}

void CRecoverySource::StageBootSectors()
{
    const CCommunicator& comm = GetCommunicator();
    for (const CVolumeKindSlot& slot : m_pEngine->GetVolumeKinds()) {
        auto it = m_structures.find(slot.bootSectorType);
        if (it == m_structures.end() || !slot.kind) continue;
        CVolumeKind& kind = *slot.kind;
        CFileInfoArray& list = it->second;
        std::vector<size_t> remove;
        size_t i = 0;
        while (i < list.size()) {
            comm.CheckStop(EM_SCAN_QUERY_STOP);
            bool valid = false;
            if (auto fs = kind.CreateFileSys(*this, *m_pScanReader, list[i]->m_nPosition))
                valid = kind.ValidateAllocationTable(*fs);
            if (valid && i + 1 < list.size() &&
                kind.IsBackupBootSector(list[i]->m_nPosition, list[i + 1]->m_nPosition, *m_pScanReader,
                                             m_nSectorSize)) {
                remove.push_back(i + 1);
                i += 2;
            } else {
                i += 1;
            }
        }
        for (auto r = remove.rbegin(); r != remove.rend(); ++r) list.erase(list.begin() + static_cast<ptrdiff_t>(*r));
    }
}

uint64_t CRecoverySource::StageFileSystems()
{
    const CCommunicator& comm = GetCommunicator();
    uint64_t count = 0;
    for (const CVolumeKindSlot& slot : m_pEngine->GetVolumeKinds()) {
        auto it = m_structures.find(slot.bootSectorType);
        if (it == m_structures.end() || !slot.kind) continue;
        for (size_t i = 0; i < it->second.size(); ++i) {
            comm.CheckStop(EM_SCAN_QUERY_STOP);
            auto fs = slot.kind->CreateFileSys(*this, *m_pScanReader, it->second[i]->m_nPosition);
            if (!fs) continue;
            CFileSys* raw = fs.get();
            m_fileSystems.push_back(std::move(fs));
            m_fileSystemKinds.push_back(slot.kind);
            count += slot.kind->WalkVolume(*raw);
        }
    }
    return count;
}

uint64_t CRecoverySource::StageContentFiles()
{
    const CCommunicator& comm = GetCommunicator();
    const CScanOptions& options = GetOptions();
    comm.SendProgress(0);
    const uint64_t n = m_registry.GetCount();
    uint64_t processed = 0;
    uint64_t reported = 0;

    CFileInfoMap::Walk walk(m_registry);
    uint64_t position = 0;
    CFileInfo* info = nullptr;
    for (;;) {
        comm.CheckStop(EM_SCAN_QUERY_STOP);
        if (!walk.GetNext(position, info)) break;
        if (info->m_bFoundThroughFileSystem) {
            ++processed;
            continue;
        }
        CFileType& type = *info->m_pType;

        CFileSys* fs = nullptr;
        const CVolumeKind* fsKind = nullptr;
        for (size_t i = 0; i < m_fileSystems.size(); ++i)
            if (m_fileSystems[i]->ContainsOffset(position)) {
                fs = m_fileSystems[i].get();
                fsKind = m_fileSystemKinds[i];
                break;
            }
        CFileDirEntryInfo* entry = nullptr;
        uint32_t inferredSectorsPerCluster = 0;
        if (fs) {
            entry = fs->FindEntryForOffset(position, type.m_strDefaultExt);
            uint64_t cluster = 0;
            const uint32_t bytesPerSector = fs->GetBytesPerSector();
            if (!entry && bytesPerSector != 0 && fs->SectorToCluster(position / bytesPerSector, cluster) &&
                fs->IsValidCluster(cluster) && cluster <= 0xFFFFFFFFULL) {
                if (CFileDirEntryInfoArray* group = m_dirEntries.Lookup(static_cast<uint32_t>(cluster));
                    group && !group->empty())
                    entry = FindUnusedEntry(*group, type.m_strDefaultExt, fsKind);
            }
        } else {
            // No boot sector describes the area: the clusters that its folder sectors give still name the file.
            for (const CVolumeKindSlot& slot : m_pEngine->GetVolumeKinds()) {
                CVolumeKind::TClusterGrid grid;
                if (!slot.kind || !slot.kind->GetInferredGrid(position, grid) || grid.step == 0) continue;
                if ((position - grid.start) % grid.step != 0) break;
                const uint64_t cluster = (position - grid.start) / grid.step + 2;
                if (cluster <= 0xFFFFFFFFULL)
                    if (CFileDirEntryInfoArray* group = m_dirEntries.Lookup(static_cast<uint32_t>(cluster)))
                        entry = FindUnusedEntry(*group, type.m_strDefaultExt, slot.kind);
                inferredSectorsPerCluster = static_cast<uint32_t>(std::max<uint64_t>(1, grid.step / m_nSectorSize));
                break;
            }
        }

        // An entry names the file only where the options list it; otherwise it claims nothing, and the file
        // is a lost file like any other found by content. A deleted entry's file is listed whether or not
        // lost files are.
        if (entry && !MayNameFile(*entry, options)) entry = nullptr;
        const bool deletedEntry = entry && (entry->m_bDeleted || entry->m_bInDeletedFolder);
        if (!deletedEntry && !options.bCollectLostFoundFile) continue;

        const uint32_t spc = fs ? fs->GetSectorsPerCluster()
                             : inferredSectorsPerCluster ? inferredSectorsPerCluster : options.dwSecPerCluster;
        if (entry) info->m_result.uSizeLimit = entry->m_nSize;
        bool verified = false;
        kvt::ReconstructRunMap(GetCommunicator(), type, *m_pScanReader, position, info->m_runMap, info->m_result,
                               info->m_attributes, m_nSectorSize, spc, m_pAnalysed.get(), options.dwReparseCount,
                               &verified);
        if (entry && !verified) {
            // A picture that does not end within its entry's size, but does without it, is not that entry's
            // file (a stale entry naming a cluster that a later picture took): the entry's claim is given back.
            TAnalysisResult result;
            CFileAttributes attributes;
            CRunMap runMap;
            bool whole = false;
            kvt::ReconstructRunMap(GetCommunicator(), type, *m_pScanReader, position, runMap, result, attributes,
                                   m_nSectorSize, spc, m_pAnalysed.get(), options.dwReparseCount, &whole);
            if (whole) {
                if (!options.bCollectLostFoundFile) continue;
                entry = nullptr;
                info->m_result = result;
                info->m_attributes = attributes;
                info->m_runMap = std::move(runMap);
            }
        }
        const bool listedDeleted = entry && (entry->m_bDeleted || entry->m_bInDeletedFolder);
        info->m_result.uLength = info->m_result.uExtendedTo;

        std::u16string shortPath, longPath;
        uint64_t creation, access, write;
        if (entry) {
            shortPath = entry->m_strShortPath;
            longPath = entry->m_strLongPath;
            creation = entry->m_nCreationTime;
            access = entry->m_nAccessTime;
            write = entry->m_nWriteTime;
            entry->m_bUsed = true;
        } else {
            const std::u16string generated = NextGeneratedFileName();
            shortPath = u"\\MoreFile\\" + generated.substr(0, 8) + type.m_strDefaultExt;
            longPath = u"\\MoreRecoveredFiles\\" + generated + type.m_strDefaultExt;
            creation = access = write = kTime1980;
        }
        if (options.bFixIncorrectFileExt) {
            type.FixExtension(shortPath);
            type.FixExtension(longPath);
        }
        info->m_attributes.m_strText1 = shortPath;
        info->m_attributes.m_strText2 = longPath;
        info->m_attributes.m_nValue1 = creation;
        info->m_attributes.m_nValue2 = access;
        info->m_attributes.m_nValue3 = write;

        ReportItem(shortPath, longPath, position,
                   MakeAttributeData(KVT_FILE_ATTRIBUTE_NORMAL, info->m_result.uLength, creation, access, write),
                   listedDeleted, 100);

        if (options.bSkipAnalyzedSectors) {
            CVirtualFile file;
            if (file.Open(m_pScanReader.get(), position, &info->m_runMap, m_nSectorSize, spc, m_pAnalysed.get(),
                          true))
                file.MarkSectorsAnalysed(info->m_result.uGoodEnd, *m_pAnalysed);
        }
        ++reported;
        ++processed;
        if (n > 0) comm.SendProgress(static_cast<uint8_t>(std::min<uint64_t>(100, processed * 100 / n)));
    }
    comm.SendProgress(100);
    return reported;
}

uint64_t CRecoverySource::StageUnattachedEntries()
{
    const CCommunicator& comm = GetCommunicator();
    uint64_t count = 0;
    if (GetOptions().bCollectDeletedFile)
        for (auto& fs : m_fileSystems) {
            comm.CheckStop(EM_SCAN_QUERY_STOP);
            count += fs->ReportUnattachedEntries(m_registry);
        }
    return count + ReportOrphanedEntries();
}

uint64_t CRecoverySource::ReportOrphanedEntries()
{
    const CCommunicator& comm = GetCommunicator();
    const CScanOptions& options = GetOptions();
    uint64_t count = 0;
    for (auto& group : m_dirEntries.GetGroups()) {
        comm.CheckStop(EM_SCAN_QUERY_STOP);
        const uint64_t cluster = group.first;
        // Entries are added to no group while this runs: a listed file adds nothing to the map.
        for (auto& owned : group.second) {
            CFileDirEntryInfo& entry = *owned;
            if (entry.m_bUsed || entry.m_bFolder || !entry.m_pKind || entry.IsDotEntry()) continue;
            const bool deleted = entry.m_bDeleted || entry.m_bInDeletedFolder;
            if (deleted ? !MayNameFile(entry, options) : !options.bCollectLostFoundFile) continue;
            // The volume that holds the entry's own sector gives its cluster a place; a sector that the volume
            // gives to a live chain is a live folder (its walk listed what it holds) or a live file's data.
            // Without a volume, the clusters that the folder sectors themselves give.
            CFileSys* fs = nullptr;
            for (size_t i = 0; i < m_fileSystems.size() && !fs; ++i)
                if (m_fileSystemKinds[i] == entry.m_pKind && m_fileSystems[i]->ContainsOffset(entry.m_nLocation))
                    fs = m_fileSystems[i].get();
            uint64_t position = 0, clusterBytes = 0;
            if (fs) {
                const uint32_t bytesPerSector = fs->GetBytesPerSector();
                uint64_t own = 0;
                if (!fs->IsValidCluster(cluster) || bytesPerSector == 0 ||
                    (fs->SectorToCluster(entry.m_nLocation / bytesPerSector, own) && fs->IsClusterAllocated(own)))
                    continue;
                const uint64_t sector = fs->ClusterToSector(cluster);
                if (sector == kNoSector) continue;
                position = sector * bytesPerSector;
                if (!fs->ContainsOffset(position) || fs->IsClusterAllocated(cluster)) continue;
                clusterBytes = static_cast<uint64_t>(fs->GetSectorsPerCluster()) * bytesPerSector;
            } else {
                CVolumeKind::TClusterGrid grid;
                if (!entry.m_pKind->GetInferredGrid(entry.m_nLocation, grid) || cluster < 2) continue;
                if ((grid.end - grid.start) / grid.step < cluster - 2) continue;
                position = grid.start + (cluster - 2) * grid.step;
                if (position >= grid.end || position >= m_pScanReader->GetLength()) continue;
                clusterBytes = grid.step;
            }
            if (m_registry.Lookup(position)) continue;
            const uint64_t bit = position / m_nSectorSize;
            if (bit < m_pAnalysed->GetBitCount() && m_pAnalysed->TestBit(bit)) continue;
            const uint32_t spc = static_cast<uint32_t>(std::max<uint64_t>(1, clusterBytes / m_nSectorSize));
            if (ReportEntryFile(entry, position, spc, deleted)) ++count;
        }
    }
    return count;
}

CFileType* CRecoverySource::ContentTypeForExtension(const std::u16string& extension) const
{
    if (extension.size() < 2 || !m_pTypes) return nullptr;
    const std::u16string_view bare = std::u16string_view(extension).substr(1);
    for (CFileType* type : *m_pTypes) {
        if (!type || type->m_bSystemStructure) continue;
        for (const auto* list : {&type->m_arrExtensions, &type->m_arrAliasExtensions})
            for (const std::u16string& known : *list) {
                std::u16string_view k = known;
                if (!k.empty() && k.front() == u'.') k.remove_prefix(1);
                if (EqualNoCase(k, bare)) return type;
            }
    }
    return nullptr;
}

bool CRecoverySource::ReportEntryFile(CFileDirEntryInfo& entry, uint64_t position, uint32_t sectorsPerCluster,
                                      bool deleted)
{
    const CScanOptions& options = GetOptions();
    CFileType* type = ContentTypeForExtension(entry.GetExtension());
    CFileType* unknown = GetUnknownType();
    if (type) {
        // The picture must begin where its entry says; otherwise its clusters hold something else now, and
        // they are left to the carving.
        if (type->CheckStart(*m_pScanReader, position) != 0) return false;
    } else if (!options.bCollectAllOtherTypeFile) {
        return false;
    }
    CFileInfo* info = m_registry.SetAt(position, std::make_unique<CFileInfo>(type ? type : unknown, position));
    std::u16string shortPath = entry.m_strShortPath, longPath = entry.m_strLongPath;
    if (type) {
        info->m_result.uSizeLimit = entry.m_nSize;
        ReconstructRunMap(*type, *m_pScanReader, position, info->m_runMap, info->m_result, info->m_attributes,
                          m_nSectorSize, sectorsPerCluster, m_pAnalysed.get(), options.dwReparseCount);
        info->m_result.uLength = info->m_result.uExtendedTo;
        if (options.bFixIncorrectFileExt) {
            type->FixExtension(shortPath);
            type->FixExtension(longPath);
        }
    } else {
        info->m_result.uLength = entry.m_nSize;
    }
    info->m_attributes.m_strText1 = shortPath;
    info->m_attributes.m_strText2 = longPath;
    info->m_attributes.m_nValue1 = entry.m_nCreationTime;
    info->m_attributes.m_nValue2 = entry.m_nAccessTime;
    info->m_attributes.m_nValue3 = entry.m_nWriteTime;
    info->m_bFoundThroughFileSystem = true;
    ReportItem(shortPath, longPath, position,
               MakeAttributeData(KVT_FILE_ATTRIBUTE_NORMAL, info->m_result.uLength, entry.m_nCreationTime,
                                 entry.m_nAccessTime, entry.m_nWriteTime),
               deleted, 100);
    entry.m_bUsed = true;
    if (type && options.bSkipAnalyzedSectors) {
        CVirtualFile file;
        if (file.Open(m_pScanReader.get(), position, &info->m_runMap, m_nSectorSize, sectorsPerCluster,
                      m_pAnalysed.get(), true))
            file.MarkSectorsAnalysed(info->m_result.uGoodEnd, *m_pAnalysed);
    }
    return true;
}

}  // namespace kvt
