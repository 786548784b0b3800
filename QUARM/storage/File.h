// The reader base: a file with a handle (a file descriptor here), a path and open flags, in the manner of an
// application framework's file class. The source readers derive from it and replace position, seek, length
// and read with their own cached, sector-granular logic.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Exceptions.h"

namespace kvt {

class COsFile;

class CFile {
public:
    // Open flags (the framework's values).
    enum OpenFlags : uint32_t {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareExclusive = 0x0010,
        shareDenyWrite = 0x0020,
        shareDenyRead = 0x0030,
        shareDenyNone = 0x0040,
        modeNoTruncate = 0x2000,
        modeCreate = 0x1000,
        typeBinary = 0x8000,
    };
    enum SeekPosition : uint32_t { begin = 0, current = 1, end = 2 };
    static constexpr int hFileNull = -1;

    CFile() = default;
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;
    virtual ~CFile();

    virtual uint64_t GetPosition() const;
    std::u16string GetFileName() const;  // the part of the path after the last '\', '/' or ':'
    std::u16string GetFileTitle() const;
    std::u16string GetFilePath() const { return m_strFileName; }
    void SetFilePath(const std::u16string& path) { m_strFileName = path; }

    // Opens `path` (engine path; converted to the operating system's form). On failure returns false and
    // fills `error` when given.
    virtual bool Open(const std::u16string& path, uint32_t openFlags, CFileException* error = nullptr);
    virtual CFile* Duplicate() const;
    virtual uint64_t Seek(int64_t offset, uint32_t from);
    virtual void SetLength(uint64_t newLength);
    virtual uint64_t GetLength() const;
    virtual uint32_t Read(void* buffer, uint32_t count);
    virtual void Write(const void* buffer, uint32_t count);
    virtual void LockRange(uint64_t position, uint64_t count);
    virtual void UnlockRange(uint64_t position, uint64_t count);
    virtual void Abort();
    virtual void Flush();
    virtual void Close();
    // The reader's end-of-medium test: the last Read delivered fewer bytes than asked.
    virtual bool IsShortRead() const { return false; }
    // The stretch of data at or after `position`, for an image with holes: its first byte `start` (what lies
    // before it reads as zeros) and where the next hole begins `end`. Where nothing is known, [position, end
    // of the address space). Leaves the position.
    void DataAfter(uint64_t position, uint64_t& start, uint64_t& end) const;

    bool IsOpen() const { return m_hFile != hFileNull; }
    int GetHandle() const { return m_hFile; }

    int m_hFile = hFileNull;
    bool m_bCloseOnDelete = false;
    std::u16string m_strFileName;
    uint32_t m_nOpenFlags = 0;

protected:
    // The operating-system calls under this file: the real ones unless a test installed others.
    COsFile& OsFile() const;
    COsFile* m_pOsFile = nullptr;
};

}  // namespace kvt
