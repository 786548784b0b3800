#include "storage/File.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/OsFile.h"

namespace kvt {

namespace {

[[noreturn]] void ThrowErrno(int error, const std::u16string& path)
{
    throw CFileException::FromErrno(error, path);
}

// Takes the lock that stands for the share mode. Another process's conflicting lock is the sharing
// violation (EWOULDBLOCK). A file system without locks shares everything.
bool ApplyShareMode(int fd, uint32_t shareMode)
{
    int operation = 0;
    bool keep = true;
    switch (shareMode) {
    case CFile::shareExclusive:
    case CFile::shareDenyRead: operation = LOCK_EX; break;
    case CFile::shareDenyWrite: operation = LOCK_SH; break;
    default:
        // Denying nothing still cannot coexist with someone who holds the file exclusively: probe with a
        // shared lock and let it go at once.
        operation = LOCK_SH;
        keep = false;
        break;
    }
    int rc;
    do {
        rc = ::flock(fd, operation | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return errno != EWOULDBLOCK;
    if (!keep) ::flock(fd, LOCK_UN);
    return true;
}

}  // namespace

CFile::~CFile()
{
    if (IsOpen() && m_bCloseOnDelete) CloseOsFile(m_hFile);
}

void CFile::DataAfter(uint64_t position, uint64_t& start, uint64_t& end) const
{
    start = position;
    end = UINT64_MAX;
    if (!IsOpen() || position > static_cast<uint64_t>(INT64_MAX)) return;
    int64_t first = 0, hole = 0;
    OsFile().DataAfter(m_hFile, static_cast<int64_t>(position), first, hole);
    if (first > static_cast<int64_t>(position)) start = static_cast<uint64_t>(first);
    if (hole != INT64_MAX && hole > first) end = static_cast<uint64_t>(hole);
}

COsFile& CFile::OsFile() const
{
    return m_pOsFile != nullptr ? *m_pOsFile : RealOsFile();
}

uint64_t CFile::GetPosition() const
{
    const int64_t pos = OsFile().Seek(m_hFile, 0, SEEK_CUR);
    if (pos < 0) ThrowErrno(errno, m_strFileName);
    return static_cast<uint64_t>(pos);
}

std::u16string CFile::GetFileName() const
{
    const size_t cut = m_strFileName.find_last_of(u"\\/:");
    return cut == std::u16string::npos ? m_strFileName : m_strFileName.substr(cut + 1);
}

std::u16string CFile::GetFileTitle() const
{
    std::u16string name = GetFileName();
    const size_t dot = name.rfind(u'.');
    if (dot != std::u16string::npos && dot > 0) name.resize(dot);
    return name;
}

namespace {

// Reads wait for their data again once the open no longer needs not to.
bool ClearNonBlocking(int fd)
{
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0) return false;
    return (status & O_NONBLOCK) == 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == 0;
}

}  // namespace

bool CFile::Open(const std::u16string& path, uint32_t openFlags, CFileException* error)
{
    if (IsOpen()) Abort();
    m_strFileName = path;
    m_nOpenFlags = openFlags;

    int flags = O_CLOEXEC;
    switch (openFlags & 0x3) {
    case modeRead: flags |= O_RDONLY; break;
    case modeWrite: flags |= O_WRONLY; break;
    case modeReadWrite: flags |= O_RDWR; break;
    default:
        if (error) *error = CFileException::FromErrno(EINVAL, path);
        return false;
    }
    // Truncation waits until the share lock is held, so that a file someone else holds is left intact.
    if (openFlags & modeCreate) flags |= O_CREAT;
    const bool truncate = (openFlags & modeCreate) && !(openFlags & modeNoTruncate);

    // A file read from is a disk, a partition or an image: a pipe (or a socket) and a character device have no
    // length to scan and would read as empty or endless. The open does not wait for a pipe's writer.
    const bool reading = (flags & O_ACCMODE) == O_RDONLY;
    int err = 0;
    const int fd = OsFile().Open(path, reading ? flags | O_NONBLOCK : flags, 0666);
    if (fd < 0) {
        err = errno;
    } else {
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            err = errno;
        else if (S_ISDIR(st.st_mode))
            err = EISDIR;  // a folder is no file
        else if (reading && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)))
            err = ESPIPE;
        else if (reading && S_ISCHR(st.st_mode))
            err = ENOTBLK;
        else if (reading && !ClearNonBlocking(fd))
            err = errno;
        else if (!ApplyShareMode(fd, openFlags & 0x70))
            err = EWOULDBLOCK;
        else if (truncate && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0)
            err = errno;
        if (err != 0) CloseOsFile(fd);
    }
    if (err != 0) {
        if (error) *error = CFileException::FromErrno(err, path);
        return false;
    }
    m_hFile = fd;
    m_bCloseOnDelete = true;
    return true;
}

CFile* CFile::Duplicate() const
{
    throw CNotSupportedException();
}

uint64_t CFile::Seek(int64_t offset, uint32_t from)
{
    int whence;
    switch (from) {
    case begin: whence = SEEK_SET; break;
    case current: whence = SEEK_CUR; break;
    case end: whence = SEEK_END; break;
    default: ThrowErrno(EINVAL, m_strFileName);
    }
    const int64_t pos = OsFile().Seek(m_hFile, offset, whence);
    if (pos < 0) ThrowErrno(errno, m_strFileName);
    return static_cast<uint64_t>(pos);
}

void CFile::SetLength(uint64_t newLength)
{
    if (newLength > static_cast<uint64_t>(INT64_MAX)) ThrowErrno(EINVAL, m_strFileName);
    if (::ftruncate(m_hFile, static_cast<off_t>(newLength)) != 0) ThrowErrno(errno, m_strFileName);
}

uint64_t CFile::GetLength() const
{
    struct stat st {};
    if (::fstat(m_hFile, &st) != 0) ThrowErrno(errno, m_strFileName);
    if (S_ISBLK(st.st_mode)) {
        // A block device reports no size through stat; the device knows its length.
        uint64_t length = 0;
        if (!OsFile().DeviceLength(m_hFile, length)) ThrowErrno(errno != 0 ? errno : EIO, m_strFileName);
        return length;
    }
    return static_cast<uint64_t>(st.st_size);
}

uint32_t CFile::Read(void* buffer, uint32_t count)
{
    if (count == 0) return 0;
    int64_t got;
    do {
        got = OsFile().Read(m_hFile, buffer, count);
    } while (got < 0 && errno == EINTR);
    if (got < 0) ThrowErrno(errno, m_strFileName);
    return static_cast<uint32_t>(got);
}

void CFile::Write(const void* buffer, uint32_t count)
{
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(m_hFile, bytes + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ThrowErrno(errno, m_strFileName);
        }
        if (n == 0) ThrowErrno(ENOSPC, m_strFileName);
        done += static_cast<uint32_t>(n);
    }
}

void CFile::LockRange(uint64_t, uint64_t)
{
    throw CNotSupportedException();
}

void CFile::UnlockRange(uint64_t, uint64_t)
{
    throw CNotSupportedException();
}

void CFile::Abort()
{
    if (IsOpen()) CloseOsFile(m_hFile);
    m_hFile = hFileNull;
    m_bCloseOnDelete = false;
    m_strFileName.clear();
}

void CFile::Flush()
{
    if (!IsOpen()) return;
    if (::fsync(m_hFile) != 0 && errno != EINVAL && errno != EROFS) ThrowErrno(errno, m_strFileName);
}

void CFile::Close()
{
    const int fd = m_hFile;
    const std::u16string name = m_strFileName;
    m_hFile = hFileNull;
    m_bCloseOnDelete = false;
    m_strFileName.clear();
    if (fd != hFileNull && CloseOsFile(fd) != 0 && errno != EINTR) ThrowErrno(errno, name);
}

}  // namespace kvt
