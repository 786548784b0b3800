// The engine object and the scan sources: opening a source and the six-stage scan.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/Communicator.h"
#include "filesystems/VolumeHost.h"
#include "filesystems/VolumeKind.h"
#include "filetypes/framework/FileType.h"
#include "findings/FileInfo.h"
#include "findings/HolderIndex.h"
#include "findings/Options.h"
#include "scan/AnalysisAhead.h"
#include "storage/BadAreaMap.h"

namespace kvt {

class CFile;
class CBitArray;
class CFileSys;
class CRecoveryEngine;
class CKVTFileTypeManager;
class CKVTFileTypeManager1;

class CRecoverySource : public CVolumeHost {
public:
    CRecoverySource(CRecoveryEngine* engine, CFileTypeArray* types);
    virtual ~CRecoverySource();
    CRecoverySource(const CRecoverySource&) = delete;
    CRecoverySource& operator=(const CRecoverySource&) = delete;

    // Opens both readers; on failure reports error 1 (and its notice) and returns false.
    bool Open(const std::u16string& path);
    // The six stages; returns the count of items reported.
    uint64_t Scan();
    // Sends EM_FILE_FOUND with this source's path.
    void ReportItem(const std::u16string& shortPath, const std::u16string& longPath, uint64_t position,
                    const KVT_FILE_ATTRIBUTE_DATA& data, bool deleted, uint32_t recoverableValue) override;
    CBitArray* GetAnalysed() override { return m_pAnalysed.get(); }
    CFileInfoMap& GetRegistry() override { return m_registry; }
    CFileDirEntryInfoMap& GetDirEntries() override { return m_dirEntries; }
    uint32_t GetSectorSize() const override { return m_nSectorSize; }
    CFileType* GetUnknownType() const override;
    bool ReconstructRunMap(CFileInfo& file, uint32_t sectorsPerCluster) override;
    bool MeasureEntryFile(CFileInfo& file, uint64_t entrySize, uint32_t sectorsPerCluster) override;
    bool ReportEntryFile(CFileDirEntryInfo& entry, uint64_t position, uint32_t sectorsPerCluster,
                         bool deleted) override;

    // What recovery and reading see of a source: a found item, and the data reader with the sector size for
    // as long as the access lives (one recovery or read at a time; the scan never touches that reader).
    class CDataAccess {
    public:
        explicit CDataAccess(CRecoverySource& source) : m_lock(source.m_dataReaderLock), m_source(source) {}
        CFile& Reader() const { return *m_source.m_pDataReader; }
        uint32_t SectorSize() const { return m_source.m_nSectorSize; }

    private:
        std::lock_guard<std::mutex> m_lock;
        CRecoverySource& m_source;
    };
    // The found item at `position` (an item's identity), or null.
    CFileInfo* FindItem(uint64_t position) const { return m_registry.Lookup(position); }

    // Deletes everything found (registry, candidates, file systems, directory data).
    void EmptyFindings();
    bool IsReady() const;
    const CCommunicator& GetCommunicator() const override;
    const CScanOptions& GetOptions() const override;
    // The part of the path after the last backslash or colon.
    std::u16string GetSourceName() const;

    CRecoveryEngine* m_pEngine;
    CFileTypeArray* m_pTypes;
    bool m_bIsImageFile = true;
    std::u16string m_strPath;
    std::unique_ptr<CFile> m_pScanReader;
    std::unique_ptr<CFile> m_pDataReader;
    // Recover and read calls share the data reader; the scan never touches it.
    std::mutex m_dataReaderLock;
    uint32_t m_nSectorSize = 512;
    // The areas of the source that could not be read, shared by both readers (in units of m_nSectorSize).
    std::shared_ptr<CBadAreaMap> m_pBadAreas = std::make_shared<CBadAreaMap>();
    // Bytes of a found file's data (along its run map, over `length` bytes) in unreadable areas, and the
    // source position of the first of them.
    uint64_t UnreadableBytesOf(const CFileInfo& info, uint64_t length, uint64_t* first = nullptr) const;
    std::unique_ptr<CBitArray> m_pAnalysed;
    CFileInfoMap m_registry;
    CStructureMap m_structures;
    std::vector<std::unique_ptr<CFileSys>> m_fileSystems;
    // The kind of each analyser of m_fileSystems, in the same order.
    std::vector<CVolumeKind*> m_fileSystemKinds;
    // Positions of the sectors that each volume kind's directory-entry type recognised, in kind order.
    std::vector<std::vector<uint64_t>> m_dirSectors;
    CFileDirEntryInfoMap m_dirEntries;
    // The volumes whose boot sectors the sweep met, from the boot sector to the volume's end, with the grid
    // of cluster starts at which the fast sweep probed for content inside them.
    struct TSweptVolume {
        uint64_t begin = 0;
        CVolumeKind::TClusterGrid grid;
    };
    std::vector<TSweptVolume> m_sweptVolumes;
    // Whether the sweep probed the content types at `position`: at every sector, except that the fast sweep
    // probes inside a volume it met only at that volume's cluster starts and on the option's cluster grid.
    bool SweepProbesContentAt(uint64_t position) const;
    // Whether a sector of zeros is turned away by the quick test of every type the sweep probes (and of the
    // folder kinds `dirTypes`) on its bytes alone: then the sweep may pass over zeros it knows of unread.
    bool ZeroSectorMatchesNothing(const std::vector<CFileType*>& dirTypes) const;

private:
    void RunStages(uint64_t& count);
    // Sends the error text of a source that was cut or removed during the scan, when it was.
    void ReportSourceLoss() const;
    // Sends the error text that sums up the source's unreadable areas, when it has any.
    void ReportBadAreas() const;
    void StageSweep();
    void StageDirectorySectors();
    // Probes `types` at `position` in their order; the first type that matches is filed (a found file, or a
    // boot-sector candidate) and returned. `head`: the sector's first 512 bytes when at hand, for the types'
    // pre-filter. `readerUsed` is set when a quick test read from the source.
    CFileType* ProbeTypesAt(const CFileTypeArray& types, uint64_t position, const uint8_t* head, bool& readerUsed);
    // The cluster starts of volumes known only from their folders, which the fast sweep could not know.
    void ProbeInferredGrids();
    void StageBootSectors();
    uint64_t StageFileSystems();
    uint64_t StageContentFiles();
    // The entry that names a content file at `position`: the volume's own deleted entries, then the entries
    // found by content, by the volume's clusters or by those its folders give; with the sectors per cluster
    // its continuations are sought at.
    CFileDirEntryInfo* FindNamingEntry(uint64_t position, const CFileType& type, uint32_t& sectorsPerCluster);
    // The entry that names the content file at `position` as the options allow (null: none), with the sectors
    // per cluster its continuations are sought at; false when the options leave the file unreported.
    bool NameContentFile(uint64_t position, const CFileType& type, CFileDirEntryInfo*& entry,
                         uint32_t& sectorsPerCluster);
    // Whether none of the sectors of `length` bytes from `position` (its first one at least) is analysed.
    bool NoneAnalysed(uint64_t position, uint64_t length) const;
    // ReconstructRunMap with a first analysis made beforehand (see TReconstruction), or none.
    bool ReconstructRunMapWith(CFileInfo& file, uint32_t sectorsPerCluster, const CAnalysisAhead::TAnalysis* first);
    // Measures, names and reports one content file; false when the options leave it unreported. A file
    // reported is recorded in `holders` as far as it was verified. `ahead`: its analysis made ahead on sectors
    // in a row (see CAnalysisAhead), or null.
    bool ReportContentFile(CFileInfo& info, CHolderIndex& holders, const CAnalysisAhead::TAnalysis* ahead);
    // Measures, names and reports a content file that begins `offset` bytes into `holder`: only with the
    // embedded-files option and only when it ends inside its holder.
    bool ReportEmbeddedFile(CFileInfo& info, CHolderIndex::THolder& holder, uint64_t offset);
    // Gives a measured file its names and times, reports it to the host and, where the options say, marks
    // its sectors analysed (files of a known type only: an unknown file's clusters are left to the carving).
    void PublishFile(CFileInfo& info, std::u16string shortPath, std::u16string longPath, uint64_t creation,
                     uint64_t access, uint64_t write, bool deleted, uint32_t sectorsPerCluster);
    uint64_t StageUnattachedEntries();
    // The entries of directory sectors found by content that nothing took: their files are listed where a
    // volume gives their clusters a place (a quick-formatted card's folders, a lost folder's files).
    uint64_t ReportOrphanedEntries();
    // The content type whose extensions hold `extension` (with its dot), or null.
    CFileType* ContentTypeForExtension(const std::u16string& extension) const;
    // What makes a found file less than whole (its data beyond the source's end, in unreadable areas, or all
    // zeros where its type cannot be), learnt just before it is reported; and after its record, its verdict
    // and how its extent was established sent to the host.
    void AssessDamage(CFileInfo& info, const std::u16string& longPath);
    void ReportVerdict(const CFileInfo& info);
    bool DataIsAllZeros(const CFileInfo& info, uint64_t length);
    // A file that an entry names, measured and verified to an end before the entry's size: its length grows
    // towards that size over the sectors that follow its end (by its run map), up to the first that is shown
    // to hold other data: a sector another file owns or was found to begin in, a directory sector, a cluster
    // that its volume gives to a live file, or the source's end.
    void KeepEntrySize(CFileInfo& file, uint64_t entrySize, uint32_t sectorsPerCluster);
    // A picture whose check broke off keeps what it read beyond its last verified byte only up to the start
    // of another found file: a length its structure claims but cannot show (a chunk of gigabytes) never takes
    // in the files after it.
    void EndBeforeOtherFiles(CFileInfo& file);
    // The length of the picture found by content at `position` when it verifies whole there on its own sectors
    // in a row (0 when it does not, or is no such picture), measured once: a split file's rebuild passes over
    // such a picture's clusters instead of taking them.
    uint64_t WholeLengthAt(uint64_t position, uint32_t sectorsPerCluster);
    std::unordered_map<uint64_t, uint64_t> m_wholeLengths;
    // The analyses made ahead while the content files are reported, or null.
    CAnalysisAhead* m_pAhead = nullptr;
    // Says that the source is shorter than a volume on it, when files were found beyond its end.
    void ReportCutSource() const;
    uint64_t m_nCutFiles = 0;  // files reported with bytes beyond the source's end
};

// The sources of the latest scan, guarded for lookups from a recovering thread.
// One volume kind as the stages drive it: the kind, the index of its boot-sector type in the picture-type
// manager and its directory-entry type. A missing kind is skipped by the stages that need it.
struct CVolumeKindSlot {
    CVolumeKind* kind;
    int bootSectorType;
    CFileType* dirEntryType;
};

class CRecoverySourceArray {
public:
    void Add(std::unique_ptr<CRecoverySource> source);
    CRecoverySource* FindByPath(std::u16string_view path) const;
    void RemoveAll();
    size_t GetSize() const;

private:
    mutable std::mutex m_lock;
    std::vector<std::unique_ptr<CRecoverySource>> m_sources;
};

class CRecoveryEngine {
public:
    CRecoveryEngine(CKVTFileTypeManager* types, CKVTFileTypeManager1* structureTypes);
    virtual ~CRecoveryEngine();

    // The body of ScanSource after its start text: loads options, rebuilds the type list, replaces the
    // sources, scans; sends the stop text and the total.
    uint64_t Scan(const std::u16string& path, uint32_t reserved, const TScanOptionsStruct* options);

    CScanOptions m_options;
    CCommunicator m_communicator;
    CFileTypeArray m_types;
    CRecoverySourceArray m_sources;
    CKVTFileTypeManager* m_pTypeManager;
    CKVTFileTypeManager1* m_pStructureTypeManager;
    // The kinds of volume the scan knows, one per row of the registration table, in its order.
    std::vector<std::unique_ptr<CVolumeKind>> m_volumeKinds;
    // Makes the kinds from the registration table (once the type managers are initialised).
    void CreateVolumeKinds();
    std::vector<CVolumeKindSlot> GetVolumeKinds() const;
};

}  // namespace kvt
