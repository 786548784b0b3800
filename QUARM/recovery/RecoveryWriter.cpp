#include "recovery/RecoveryWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "base/EngineTexts.h"
#include "base/QUARMException.h"
#include "platform/DosTime.h"
#include "platform/OutputTree.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "scan/RecoveryEngine.h"
#include "storage/BitArray.h"
#include "storage/CachedReader.h"
#include "storage/File.h"

namespace kvt {

namespace {

// Output buffered in large pieces; a large piece that finds the buffer empty goes straight to the file.
class COutputFile {
public:
    static constexpr size_t kFlushSize = 1 << 20;
    // Pieces of this size or more are not worth copying into the buffer first.
    static constexpr size_t kDirectSize = 1 << 16;

    explicit COutputFile(int fd) : m_fd(fd) {}
    ~COutputFile()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    void Write(const uint8_t* data, size_t n, const std::u16string& name)
    {
        if (m_buffer.empty() && n >= kDirectSize) {
            WriteAll(data, n, name);
            return;
        }
        if (m_buffer.capacity() < kFlushSize) m_buffer.reserve(kFlushSize);
        m_buffer.insert(m_buffer.end(), data, data + n);
        if (m_buffer.size() >= kFlushSize) Flush(name);
    }
    void Flush(const std::u16string& name)
    {
        try {
            WriteAll(m_buffer.data(), m_buffer.size(), name);
        } catch (...) {
            m_buffer.clear();
            throw;
        }
        m_buffer.clear();
    }
    // `modified` is a local wall-clock file time; 0 leaves the time of writing.
    void Close(const std::u16string& name, uint64_t modified)
    {
        Flush(name);
        SetModificationTime(modified);
        const int fd = m_fd;
        m_fd = -1;
        if (::close(fd) != 0) throw CFileException::FromErrno(errno, name);
    }

private:
    // The medium's time is a wall-clock time without a zone: it becomes the same wall-clock time here. A time
    // this host cannot hold (before 1970, or past 2038 where time_t has 32 bits) leaves the time of writing;
    // a file whose time cannot be set is still a recovered file.
    void SetModificationTime(uint64_t fileTime)
    {
        constexpr uint64_t kUnixEpochSeconds = 11644473600ULL;  // 1601-01-01 to 1970-01-01
        if (fileTime == 0) return;
        const uint64_t seconds = fileTime / 10000000ULL;
        if (seconds < kUnixEpochSeconds) return;
        const uint64_t wall = seconds - kUnixEpochSeconds;
        if (wall > static_cast<uint64_t>(std::numeric_limits<time_t>::max())) return;
        const time_t asUtc = static_cast<time_t>(wall);
        std::tm fields{};
        if (!::gmtime_r(&asUtc, &fields)) return;
        fields.tm_isdst = -1;
        const time_t local = std::mktime(&fields);
        if (local == static_cast<time_t>(-1)) return;
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = local;
        times[1].tv_nsec = static_cast<long>((fileTime % 10000000ULL) * 100);
        ::futimens(m_fd, times);
    }

    void WriteAll(const uint8_t* data, size_t size, const std::u16string& name)
    {
        size_t done = 0;
        while (done < size) {
            ssize_t n = ::write(m_fd, data + done, size - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                throw CFileException::FromErrno(errno, name);
            }
            done += static_cast<size_t>(n);
        }
    }

    int m_fd;
    std::vector<uint8_t> m_buffer;
};

void ReportRecoveryFailure(const CCommunicator& communicator, const std::u16string* description)
{
    if (description) {
        communicator.SendText(EM_ERROR_TEXT, IDS_ERROR_RECOVER_GENERAL, {std::u16string_view(*description)});
        communicator.SendText(EM_ERROR_NOTICE, IDS_ERROR_RECOVER_GENERAL, {std::u16string_view(*description)});
    } else {
        communicator.SendText(EM_ERROR_TEXT, IDS_ERROR_RECOVER_UNKNOWN);
        communicator.SendText(EM_ERROR_NOTICE, IDS_ERROR_RECOVER_UNKNOWN);
    }
}

// Runs `body` inside the guarded block of the recovery operations: a stop passes through, a framework
// failure is error 4, anything else error 5.
template <typename Result, typename Body>
Result Guarded(const CCommunicator& communicator, Result failure, Body body)
{
    try {
        return body();
    } catch (const CQUARMException&) {
        throw;
    } catch (const std::bad_alloc&) {
        const std::u16string description = DescribeException(CMemoryException());
        ReportRecoveryFailure(communicator, &description);
    } catch (const CException& e) {
        const std::u16string description = DescribeException(e);
        ReportRecoveryFailure(communicator, &description);
    } catch (...) {
        ReportRecoveryFailure(communicator, nullptr);
    }
    return failure;
}

// A failure of the output medium that no further file escapes.
bool IsOutputMediumGone(int os)
{
    return os == ENOSPC || os == EDQUOT || os == EROFS || os == EIO || os == EFBIG;
}

// The next physical position after the sector holding `p`, following the run map.
uint64_t NextSectorPosition(const CRunMap& runMap, uint64_t p, uint32_t sectorSize)
{
    const uint64_t k = p / sectorSize;
    auto jump = runMap.find(k);
    return (jump != runMap.end() ? jump->second : k + 1) * sectorSize;
}

}  // namespace

ERecoverResult RecoverItem(CRecoverySource& source, uint64_t position, bool explicitTarget,
                           const std::u16string& targetPath, COutputTree* tree, const CCommunicator& communicator,
                           const CRecoverOptions& options)
{
    if (!source.IsReady()) return ERecoverResult::kFailed;
    CFileInfo* item = source.FindItem(position);
    if (!item) return ERecoverResult::kFailed;

    // A file the scan found wholly beyond the end of the source has nothing to write: said, and no empty file
    // poses as it.
    if (item->m_damage.cutBytes != 0 && item->m_damage.cutBytes >= item->m_result.uLength && !explicitTarget) {
        const std::u16string verdict = DescribeDamage(item->m_damage, item->m_result.uLength);
        const std::u16string name(HostNamePart(SanitizeRelativePath(item->m_attributes.m_strText2)));
        communicator.SendText(EM_ERROR_TEXT, IDS_ERROR_FILE_NOT_WRITTEN,
                              {std::u16string_view(name), std::u16string_view(verdict)});
        return ERecoverResult::kIncomplete;
    }

    COutputTree::TCreated created;
    // The message names the file that was to be written; the description says what failed (the file, or a
    // folder on its way, by its whole path).
    auto reportCreateFailure = [&](const CFileException& error, std::u16string_view fileName) {
        const std::u16string description = DescribeException(error);
        communicator.SendText(EM_ERROR_TEXT, IDS_ERROR_CREATE_FILE,
                              {fileName, std::u16string_view(description)});
    };
    std::u16string fileName;
    try {
        if (explicitTarget) {
            // The host named the file itself (a preview in its own folder). A file there that shares its
            // data with another name (a hard link) loses this name first, rather than be written through.
            struct stat st;
            if (::lstat(ToNativePath(targetPath).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1)
                ::unlink(ToNativePath(targetPath).c_str());
            created.fd = ::open(ToNativePath(targetPath).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (created.fd < 0) {
                reportCreateFailure(
                    CFileException::FromErrno(errno, targetPath, CFileException::EAction::kCreateFile),
                    HostNamePart(targetPath));
                return ERecoverResult::kFailed;
            }
            created.enginePath = targetPath;
        } else {
            if (!tree) return ERecoverResult::kFailed;
            const std::u16string& name = item->m_attributes.m_strText2;
            if (!name.empty() && name.back() == u'\\') return ERecoverResult::kFailed;  // folders are never written
            // The name comes from the medium: every component is made safe, and the tree creates nothing
            // outside the output folder. A name with nothing left still lands, under a generated name.
            std::u16string relative = SanitizeRelativePath(name);
            if (relative.empty()) relative = kUnnamedItem;
            fileName = HostNamePart(relative);
            created = tree->Create(relative, options.bRenameIfExists != 0);
        }
    } catch (const CFileException& error) {
        reportCreateFailure(error, fileName.empty() ? HostNamePart(error.m_strFileName) : fileName);
        // An output medium that is full (of data or of inodes), read-only or failing takes no further file
        // either: said once, and the recovery ends.
        return IsOutputMediumGone(error.m_lOsError) ? ERecoverResult::kHalt : ERecoverResult::kFailed;
    }

    // From here on a file exists under the item's name: whatever stops the copy removes it again, so that a
    // partial file never poses as a recovered one.
    const std::u16string target = created.enginePath;
    auto removePartial = [&]() {
        if (explicitTarget)
            ::unlink(ToNativePath(targetPath).c_str());
        else
            COutputTree::Remove(created);
    };
    struct FolderCloser {
        int fd;
        ~FolderCloser()
        {
            if (fd >= 0) ::close(fd);
        }
    } folderCloser{created.folderFd};
    COutputFile output(created.fd);

    // A stop passes through Guarded with the partial file already removed.
    return Guarded(communicator, ERecoverResult::kFailed, [&]() -> ERecoverResult {
        try {
            const CRecoverySource::CDataAccess data(source);
            CFile& reader = data.Reader();
            const uint32_t sectorSize = data.SectorSize();
            const uint64_t sourceLength = reader.GetLength();
            // Bytes beyond the source's end do not exist: the file ends where the data it can reach ends.
            uint64_t remaining =
                ReachableLength(item->m_runMap, position, item->m_result.uLength, sectorSize, sourceLength);
            // The file is copied stretch by stretch: between two jumps of the run map its sectors lie one
            // after the other on the source and move in blocks of up to a megabyte.
            std::vector<uint64_t> jumps;
            jumps.reserve(item->m_runMap.size());
            for (const auto& jump : item->m_runMap) jumps.push_back(jump.first);
            std::sort(jumps.begin(), jumps.end());
            // The block buffer is no larger than the file (rounded up to whole sectors) and is not cleared:
            // every byte written from it was read or set first.
            const uint64_t fileSectors = remaining / sectorSize + 1;
            const uint64_t blockSize = std::min<uint64_t>(std::max<uint64_t>(1, COutputFile::kFlushSize / sectorSize),
                                                          fileSectors) * sectorSize;
            const std::unique_ptr<uint8_t[]> block(new uint8_t[blockSize]);
            uint8_t* const buffer = block.get();
            // A source cut or unplugged since the scan delivers nothing or zeros: never written as the file.
            const auto* cached = dynamic_cast<const CCachedReader*>(&reader);
            // One sector at `p` (the host is asked for a stop first), then the position of the next one by
            // the run map.
            auto copySectorData = [&](uint64_t& p) {
                const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(remaining, sectorSize));
                uint32_t got = 0;
                if (reader.Seek(static_cast<int64_t>(p), CFile::begin) == p) got = reader.Read(buffer, n);
                if (cached) cached->ThrowIfSourceLost();
                // An unreadable part inside the source reads as zeros, as the readers deliver it.
                if (got < n) std::memset(buffer + got, 0, n - got);
                output.Write(buffer, n, target);
                remaining -= n;
                p = NextSectorPosition(item->m_runMap, p, sectorSize);
            };
            auto copySector = [&](uint64_t& p) {
                communicator.CheckStop(EM_RECOVER_QUERY_STOP);
                copySectorData(p);
            };
            uint64_t p = position;
            for (;;) {
                if (remaining == 0) {
                    communicator.CheckStop(EM_RECOVER_QUERY_STOP);
                    break;
                }
                if (p % sectorSize != 0) {
                    copySector(p);  // a start inside a sector: its first piece as the sector walk reads it
                    continue;
                }
                // Sectors from p's up to the next jump's (included) are contiguous.
                const uint64_t sector = p / sectorSize;
                const auto next = std::lower_bound(jumps.begin(), jumps.end(), sector);
                const uint64_t stretch =
                    next == jumps.end() ? UINT64_MAX : (*next - sector + 1) * uint64_t{sectorSize};
                const uint64_t n = std::min({remaining, stretch, blockSize});
                // The host is still asked once for every sector copied, before any of the block is read.
                for (uint64_t asked = 0; asked < n; asked += sectorSize) communicator.CheckStop(EM_RECOVER_QUERY_STOP);
                uint64_t got = 0;
                if (reader.Seek(static_cast<int64_t>(p), CFile::begin) == p)
                    got = reader.Read(buffer, static_cast<uint32_t>(n));
                if (cached) cached->ThrowIfSourceLost();
                if (got < n) {
                    // A short block: its sectors one by one, each read on its own (their stop queries are
                    // asked above already).
                    const uint64_t end = remaining - n;
                    while (remaining > end) copySectorData(p);
                    continue;
                }
                output.Write(buffer, static_cast<size_t>(n), target);
                remaining -= n;
                p = n == stretch ? item->m_runMap.at(*next) * sectorSize : p + n;
            }
            // Content-found files carry 1980-01-01, the floor that stands for "no time on the medium".
            const uint64_t modified = item->m_attributes.m_nValue3;
            output.Close(target, modified == kFileTime1980 ? 0 : modified);
            // A file the scan found less than whole is kept (every byte there is, is the user's) but is no
            // recovered file: the recovery says what it lacks. A named target (a preview) shows what there is.
            // Sectors that failed only now (the scan read past them, or they were never read) leave their
            // zeros in the file just as those the scan knew of.
            TFileDamage damage = item->m_damage;
            const uint64_t length = item->m_result.uLength;
            uint64_t firstUnreadable = 0;
            const uint64_t unreadable =
                source.UnreadableBytesOf(*item, length - std::min(length, damage.cutBytes), &firstUnreadable);
            if (unreadable > damage.unreadableBytes) {
                damage.unreadableBytes = unreadable;
                damage.firstUnreadable = firstUnreadable;
            }
            if (damage.Any() && !explicitTarget) {
                const std::u16string verdict = DescribeDamage(damage, item->m_result.uLength);
                communicator.SendText(EM_ERROR_TEXT, IDS_ERROR_FILE_INCOMPLETE,
                                      {std::u16string_view(fileName), std::u16string_view(verdict)});
                return ERecoverResult::kIncomplete;
            }
            return ERecoverResult::kWritten;
        } catch (const CSourceLostException& error) {
            // Every further item would meet the same: said once, and the recovery ends.
            removePartial();
            const std::u16string description = DescribeException(error);
            ReportRecoveryFailure(communicator, &description);
            return ERecoverResult::kHalt;
        } catch (const CFileException& error) {
            removePartial();
            // A full, read-only or failing output medium takes no further file either: the recovery
            // ends here rather than leave a trail of empty files.
            if (IsOutputMediumGone(error.m_lOsError)) {
                const std::u16string description = DescribeException(error);
                ReportRecoveryFailure(communicator, &description);
                return ERecoverResult::kHalt;
            }
            throw;
        } catch (...) {
            removePartial();
            throw;
        }
    });
}

uint64_t ReadItemBytes(CRecoverySource& source, uint64_t position, uint64_t start, uint64_t length, uint8_t* buffer,
                       const CCommunicator& communicator)
{
    if (!source.IsReady()) return 0;
    CFileInfo* item = source.FindItem(position);
    if (!item) return 0;

    return Guarded(communicator, uint64_t{0}, [&]() -> uint64_t {
        const uint64_t itemLength = item->m_result.uLength;
        // A start at or beyond the item's end delivers nothing.
        uint64_t n = start >= itemLength ? 0 : std::min(length, itemLength - start);
        const CRecoverySource::CDataAccess data(source);
        CFile& reader = data.Reader();
        const uint32_t sectorSize = data.SectorSize();
        uint64_t p = position;
        uint64_t q = 0;
        uint64_t delivered = 0;
        for (;;) {
            communicator.CheckStop(EM_RECOVER_QUERY_STOP);
            if (n == 0) return delivered;
            if (q <= start && start < q + sectorSize) {
                const uint32_t m = static_cast<uint32_t>(std::min<uint64_t>(n, q + sectorSize - start));
                uint8_t* out = buffer + delivered;
                uint32_t got = 0;
                const uint64_t from = p + (start - q);
                if (reader.Seek(static_cast<int64_t>(from), CFile::begin) == from) got = reader.Read(out, m);
                if (got < m) std::memset(out + got, 0, m - got);
                start += m;
                n -= m;
                delivered += m;
            }
            q += sectorSize;
            p = NextSectorPosition(item->m_runMap, p, sectorSize);
        }
    });
}

}  // namespace kvt
