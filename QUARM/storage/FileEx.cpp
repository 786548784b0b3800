#include "storage/FileEx.h"

#include <algorithm>
#include <cstring>

#include "platform/OsFile.h"

namespace kvt {

namespace {

uint32_t ChooseBlockSize(uint32_t requested)
{
    if (requested == 0) return CFileEx::kScratchBlockSize;
    return std::min(requested, CFileEx::kImageBlockSize);
}

}  // namespace

CFileEx::CFileEx(uint32_t blockSize) : CCachedReader(ChooseBlockSize(blockSize)) {}

bool CFileEx::Open(const std::u16string& path, uint32_t openFlags, CFileException* error)
{
    ResetStream();
    m_nSectorSize = 512;
    if (!CFile::Open(path, openFlags, error)) return false;

    uint32_t bytes = 0;
    const bool answered = OsFile().SectorSize(m_hFile, bytes);
    m_nSectorSize = UsableSectorSize(answered, bytes);
    try {
        m_nLength = CFile::GetLength();
    } catch (const CFileException&) {
        m_nLength = 0;
    }
    return true;
}

uint32_t CFileEx::Transfer(uint64_t position, uint32_t count, uint8_t* dest)
{
    // Large runs are asked for at once; only a call that fails is narrowed down to its sectors, which then
    // read as zeros (see ReadMapped).
    if (count == 0) return 0;
    return ReadMapped(position, count, dest);
}

}  // namespace kvt
