// Opening a source: its two readers and its analysed-sector map.
#include "scan/RecoveryEngine.h"

#include "base/EngineTexts.h"
#include "platform/Exceptions.h"
#include "storage/BitArray.h"
#include "storage/DeviceFile.h"
#include "storage/File.h"
#include "storage/FileEx.h"
#include "storage/SourcePath.h"

namespace kvt {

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
        // What one reader learns of unreadable sectors the other never asks the medium for again.
        m_pBadAreas = std::make_shared<CBadAreaMap>(m_nSectorSize);
        static_cast<CCachedReader*>(m_pScanReader.get())->SetBadAreaMap(m_pBadAreas);
        static_cast<CCachedReader*>(m_pDataReader.get())->SetBadAreaMap(m_pBadAreas);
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

}  // namespace kvt
