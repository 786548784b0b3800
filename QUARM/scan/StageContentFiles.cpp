// Stage 5: the files found by content measured, rebuilt where split, named from the entries that the options
// list, and reported.
#include "scan/RecoveryEngine.h"

#include <algorithm>

#include "base/Communicator.h"
#include "filesystems/FileSys.h"
#include "filesystems/VolumeKind.h"
#include "findings/Options.h"
#include "platform/DosTime.h"
#include "platform/Text.h"
#include "scan/ScanRules.h"
#include "storage/BitArray.h"
#include "storage/File.h"

namespace kvt {

namespace {

// The path without the extension of its last name: \DCIM\DSC00007 of \DCIM\DSC00007.JPG.
std::u16string PathWithoutExtension(const std::u16string& path)
{
    const size_t dot = path.rfind(u'.');
    const size_t folder = path.rfind(u'\\');
    if (dot == std::u16string::npos || (folder != std::u16string::npos && dot < folder)) return path;
    return path.substr(0, dot);
}

}  // namespace

bool CRecoverySource::NoneAnalysed(uint64_t position, uint64_t length) const
{
    const uint64_t first = position / m_nSectorSize;
    const uint64_t end = std::max(first + 1, (position + length + m_nSectorSize - 1) / m_nSectorSize);
    for (uint64_t sector = first; sector < end; ++sector)
        if (sector >= m_pAnalysed->GetBitCount() || m_pAnalysed->TestBit(sector)) return false;
    return true;
}

uint64_t CRecoverySource::StageContentFiles()
{
    const CCommunicator& comm = GetCommunicator();
    comm.SendProgress(0);
    const uint64_t n = m_registry.GetCount();
    uint64_t processed = 0;
    uint64_t reported = 0;

    // The files that the volume walks listed hold what lies in their clusters; the content files join them
    // as they are reported. The walk goes by position, so a holder is met before the pictures inside it.
    CHolderIndex holders;
    const uint64_t sourceSectors = m_pAnalysed->GetBitCount();
    {
        CFileInfoMap::Walk listed(m_registry);
        uint64_t position = 0;
        CFileInfo* info = nullptr;
        while (listed.GetNext(position, info))
            if (info->m_bFoundThroughFileSystem)
                holders.Add(*info, info->m_result.uLength, m_nSectorSize, sourceSectors);
    }

    // On an image that reads without failures, the other processors analyse the files ahead of this walk (a
    // device, or a failing image, is read by one reader, in order): each as it will be measured, bounded by the
    // size of the entry that names it. Files inside the listed files are measured inside them instead, and
    // files that the options leave unreported are left out.
    std::unique_ptr<CAnalysisAhead> ahead;
    if (m_bIsImageFile && m_pBadAreas->Empty() && GetUnknownType() != nullptr) {
        const unsigned workers = CAnalysisAhead::WorkerCount();
        std::vector<CAnalysisAhead::TJob> jobs;
        CFileInfoMap::Walk found(m_registry);
        uint64_t at = 0, offset = 0;
        CFileInfo* item = nullptr;
        while (workers > 0 && found.GetNext(at, item)) {
            if (item->m_bFoundThroughFileSystem || item->m_pType == nullptr || item->m_pType == GetUnknownType() ||
                holders.Find(at, offset) != nullptr)
                continue;
            CAnalysisAhead::TJob job{at, item->m_pType, 1, 0};
            CFileDirEntryInfo* entry = nullptr;
            if (!NameContentFile(at, *item->m_pType, entry, job.sectorsPerCluster)) continue;
            job.sizeLimit = entry ? entry->m_nSize : 0;
            jobs.push_back(job);
        }
        if (jobs.size() > 1)
            ahead = std::make_unique<CAnalysisAhead>(m_strPath, m_nSectorSize, std::move(jobs), workers);
    }
    struct TAheadInUse {
        CAnalysisAhead*& slot;
        ~TAheadInUse() { slot = nullptr; }
    } aheadInUse{m_pAhead};
    m_pAhead = ahead.get();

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
        const CAnalysisAhead::TAnalysis* analysed = ahead ? ahead->Take(position) : nullptr;
        // A file that is not reported sends no progress.
        uint64_t offset = 0;
        if (CHolderIndex::THolder* holder = holders.Find(position, offset)) {
            if (!ReportEmbeddedFile(*info, *holder, offset)) continue;
        } else if (!ReportContentFile(*info, holders, analysed)) {
            continue;
        }
        ++reported;
        ++processed;
        if (n > 0) comm.SendProgress(static_cast<uint8_t>(std::min<uint64_t>(100, processed * 100 / n)));
    }
    comm.SendProgress(100);
    return reported;
}

CFileDirEntryInfo* CRecoverySource::FindNamingEntry(uint64_t position, const CFileType& type,
                                                    uint32_t& sectorsPerCluster)
{
    sectorsPerCluster = GetOptions().dwSecPerCluster;
    for (size_t i = 0; i < m_fileSystems.size(); ++i) {
        CFileSys& fs = *m_fileSystems[i];
        if (!fs.ContainsOffset(position)) continue;
        sectorsPerCluster = fs.GetSectorsPerCluster();
        // A file begins at a cluster's start: what begins inside a cluster is not the file its entries name.
        uint64_t cluster = 0;
        const uint32_t bytesPerSector = fs.GetBytesPerSector();
        if (bytesPerSector == 0 || position % bytesPerSector != 0 ||
            !fs.SectorToCluster(position / bytesPerSector, cluster) || !fs.IsValidCluster(cluster) ||
            cluster > 0xFFFFFFFFULL || fs.ClusterToSector(cluster) != position / bytesPerSector)
            return nullptr;
        // The volume's own deleted entries first, then the entries of its kind found by content.
        if (CFileDirEntryInfo* entry = fs.FindEntryForOffset(position, type.m_strDefaultExt)) return entry;
        CFileDirEntryInfoArray* group = m_dirEntries.Lookup(static_cast<uint32_t>(cluster));
        return group ? FindUnusedEntry(*group, type.m_strDefaultExt, m_fileSystemKinds[i]) : nullptr;
    }
    // No boot sector describes the area: the clusters that its folder sectors give still name the file.
    for (const CVolumeKindSlot& slot : m_pEngine->GetVolumeKinds()) {
        CVolumeKind::TClusterGrid grid;
        if (!slot.kind || !slot.kind->GetInferredGrid(position, grid) || grid.step == 0) continue;
        sectorsPerCluster = static_cast<uint32_t>(std::max<uint64_t>(1, grid.step / m_nSectorSize));
        if ((position - grid.start) % grid.step != 0) return nullptr;
        const uint64_t cluster = (position - grid.start) / grid.step + 2;
        if (cluster > 0xFFFFFFFFULL) return nullptr;
        CFileDirEntryInfoArray* group = m_dirEntries.Lookup(static_cast<uint32_t>(cluster));
        return group ? FindUnusedEntry(*group, type.m_strDefaultExt, slot.kind) : nullptr;
    }
    return nullptr;
}

bool CRecoverySource::NameContentFile(uint64_t position, const CFileType& type, CFileDirEntryInfo*& entry,
                                      uint32_t& sectorsPerCluster)
{
    // An entry names the file only where the options list it; otherwise it claims nothing, and the file is a
    // lost file like any other found by content. A deleted entry's file is listed whether or not lost files
    // are.
    const CScanOptions& options = GetOptions();
    entry = FindNamingEntry(position, type, sectorsPerCluster);
    if (entry && !MayNameFile(*entry, options)) entry = nullptr;
    const bool deletedEntry = entry && (entry->m_bDeleted || entry->m_bInDeletedFolder);
    return deletedEntry || options.bCollectLostFoundFile;
}

bool CRecoverySource::ReportContentFile(CFileInfo& info, CHolderIndex& holders,
                                        const CAnalysisAhead::TAnalysis* ahead)
{
    const CScanOptions& options = GetOptions();
    CFileType& type = *info.m_pType;
    const uint64_t position = info.m_nPosition;
    uint32_t spc = 0;
    CFileDirEntryInfo* entry = nullptr;
    if (!NameContentFile(position, type, entry, spc)) return false;

    if (entry) info.m_result.uSizeLimit = entry->m_nSize;
    // The analysis made ahead is this one's when this one reads the same: the same size limit and clusters,
    // and none of the sectors it read taken since by a file reported before (this one skips those).
    if (ahead != nullptr && (info.m_result.uSizeLimit != ahead->result.uSizeLimit ||
                             ahead->sectorsPerCluster != spc || !NoneAnalysed(position, ahead->result.uExtendedTo)))
        ahead = nullptr;
    if (ahead != nullptr) CAnalysisAhead::CountTaken();
    bool whole = ReconstructRunMapWith(info, spc, ahead);
    if (!whole && entry) {
        // A picture that does not end within its entry's size, but does without it, is not that entry's file
        // (a stale entry naming a cluster that a later picture took): the entry's claim is given back.
        CFileInfo unbounded(&type, position);
        if (ReconstructRunMap(unbounded, spc)) {
            if (!options.bCollectLostFoundFile) return false;
            entry = nullptr;
            whole = true;
            info.m_result = unbounded.m_result;
            info.m_attributes = unbounded.m_attributes;
            info.m_runMap = std::move(unbounded.m_runMap);
        }
    }
    info.m_result.uLength = info.m_result.uExtendedTo;
    info.m_check = whole ? CFileInfo::ECheck::kVerified : CFileInfo::ECheck::kBroken;
    if (entry && whole)
        KeepEntrySize(info, entry->m_nSize, spc);
    if (!whole) EndBeforeOtherFiles(info);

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
        creation = access = write = kFileTime1980;
    }
    PublishFile(info, std::move(shortPath), std::move(longPath), creation, access, write,
                entry && (entry->m_bDeleted || entry->m_bInDeletedFolder), spc);
    // What it holds is known only as far as its structure was verified: a file cut where its data broke off
    // may have run on into the next file, which is no part of it.
    const uint64_t trusted = whole ? info.m_result.uLength : std::min(info.m_result.uLength, info.m_result.uGoodEnd);
    holders.Add(info, trusted, m_nSectorSize, m_pAnalysed->GetBitCount());
    return true;
}

bool CRecoverySource::ReportEmbeddedFile(CFileInfo& info, CHolderIndex::THolder& holder, uint64_t offset)
{
    const CScanOptions& options = GetOptions();
    if (!options.bCollectEmbeddedFile) return false;
    const CFileInfo& outer = *holder.info;
    if (offset >= outer.m_result.uLength) return false;

    // The picture lies in its holder's sectors, which the holder's walk or measuring marked analysed: it is
    // read as the holder is, by the holder's run map and without skipping, and never past the holder's end.
    // It is no lost file to be rebuilt from other sectors, so only a picture that ends inside its holder is
    // reported; a broken one stays a part of the holder's data.
    info.m_runMap = outer.m_runMap;
    info.m_result = TAnalysisResult();
    CVirtualFile file;
    if (!file.Open(m_pScanReader.get(), info.m_nPosition, &info.m_runMap, m_nSectorSize, 1, nullptr, false))
        return false;
    file.GetResult().uSizeLimit = outer.m_result.uLength - offset;
    const bool whole = info.m_pType->Analyse(file) != 0;
    info.m_result = file.GetResult();
    info.m_attributes = file.GetAttributes();
    if (!whole) return false;
    info.m_result.uLength = info.m_result.uExtendedTo;
    info.m_check = CFileInfo::ECheck::kVerified;

    // Named after its holder, in its holder's folder, with its own number among the pictures of that holder.
    ++holder.embedded;
    const std::u16string suffix = FormatText(u"_Embedded%I64u", {holder.embedded}) + info.m_pType->m_strDefaultExt;
    const uint64_t creation = outer.m_attributes.m_nValue1, access = outer.m_attributes.m_nValue2,
                   write = outer.m_attributes.m_nValue3;
    PublishFile(info, PathWithoutExtension(outer.m_attributes.m_strText1) + suffix,
                PathWithoutExtension(outer.m_attributes.m_strText2) + suffix, creation, access, write,
                outer.m_bDeleted, 1);
    return true;
}

void CRecoverySource::PublishFile(CFileInfo& info, std::u16string shortPath, std::u16string longPath,
                                  uint64_t creation, uint64_t access, uint64_t write, bool deleted,
                                  uint32_t sectorsPerCluster)
{
    const CScanOptions& options = GetOptions();
    const bool known = info.m_pType != GetUnknownType();
    if (known && options.bFixIncorrectFileExt) {
        info.m_pType->FixExtension(shortPath);
        info.m_pType->FixExtension(longPath);
    }
    info.m_attributes.m_strText1 = shortPath;
    info.m_attributes.m_strText2 = longPath;
    info.m_attributes.m_nValue1 = creation;
    info.m_attributes.m_nValue2 = access;
    info.m_attributes.m_nValue3 = write;
    info.m_bDeleted = deleted;
    ReportItem(shortPath, longPath, info.m_nPosition,
               MakeAttributeData(KVT_FILE_ATTRIBUTE_NORMAL, info.m_result.uLength, creation, access, write),
               deleted, 100);
    if (known && options.bSkipAnalyzedSectors) {
        CVirtualFile file;
        if (file.Open(m_pScanReader.get(), info.m_nPosition, &info.m_runMap, m_nSectorSize, sectorsPerCluster,
                      m_pAnalysed.get(), true))
            file.MarkSectorsAnalysed(info.m_result.uGoodEnd, *m_pAnalysed);
    }
}

}  // namespace kvt
