#include "platform/OsFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/Device.h"

namespace kvt {

namespace {

constexpr std::u16string_view kPassedDescriptorPrefix = u"/proc/self/fd/";

// The positions of the duplicates of host descriptors that Open handed out, by descriptor. Entries are made
// by Open and removed by CloseOsFile (and by Open when the kernel reuses a number for an ordinary file).
class CPassedDescriptors {
public:
    void Add(int fd)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_positions[fd] = 0;
        m_nCount.store(m_positions.size(), std::memory_order_relaxed);
    }
    void Forget(int fd)
    {
        if (m_nCount.load(std::memory_order_relaxed) == 0) return;
        std::lock_guard<std::mutex> guard(m_lock);
        m_positions.erase(fd);
        m_nCount.store(m_positions.size(), std::memory_order_relaxed);
    }
    bool Find(int fd, int64_t& position) const
    {
        // Most runs never see a passed descriptor: their reads take no lock.
        if (m_nCount.load(std::memory_order_relaxed) == 0) return false;
        std::lock_guard<std::mutex> guard(m_lock);
        const auto it = m_positions.find(fd);
        if (it == m_positions.end()) return false;
        position = it->second;
        return true;
    }
    void Set(int fd, int64_t position)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const auto it = m_positions.find(fd);
        if (it != m_positions.end()) it->second = position;
    }

private:
    mutable std::mutex m_lock;
    std::unordered_map<int, int64_t> m_positions;
    std::atomic<size_t> m_nCount{0};
};

CPassedDescriptors& PassedDescriptors()
{
    static CPassedDescriptors table;
    return table;
}

// A duplicate of the host's descriptor `n` when the host passed a readable one and only reading is asked;
// -1 (errno untouched) when the path is to be opened as any other.
int DuplicatePassedDescriptor(std::u16string_view enginePath, int flags)
{
    const int n = PassedDescriptorNumber(enginePath);
    if (n < 0) return -1;
    if ((flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC)) != 0) return -1;
    const int saved = errno;
    const int status = ::fcntl(n, F_GETFL);
    if (status < 0 || ((status & O_ACCMODE) != O_RDONLY && (status & O_ACCMODE) != O_RDWR)) {
        errno = saved;
        return -1;
    }
    const int fd = ::fcntl(n, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        errno = saved;
        return -1;
    }
    PassedDescriptors().Add(fd);
    return fd;
}

// The length that SEEK_END counts from: a block device's own length, a file's size.
bool EndOfDescriptor(int fd, int64_t& end)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    if (S_ISBLK(st.st_mode)) {
        uint64_t length = 0;
        if (!GetDeviceLengthImpl(fd, &length) || length > static_cast<uint64_t>(INT64_MAX)) return false;
        end = static_cast<int64_t>(length);
        return true;
    }
    end = static_cast<int64_t>(st.st_size);
    return true;
}

}  // namespace

int PassedDescriptorNumber(std::u16string_view enginePath)
{
    if (enginePath.substr(0, kPassedDescriptorPrefix.size()) != kPassedDescriptorPrefix) return -1;
    const std::u16string_view digits = enginePath.substr(kPassedDescriptorPrefix.size());
    // Decimal digits only, as the kernel writes the links: no sign, no leading zero, nothing after.
    if (digits.empty() || digits.size() > 9 || (digits.size() > 1 && digits[0] == u'0')) return -1;
    int n = 0;
    for (char16_t c : digits) {
        if (c < u'0' || c > u'9') return -1;
        n = n * 10 + (c - u'0');
    }
    return n;
}

int COsFile::Open(std::u16string_view enginePath, int flags, unsigned mode)
{
    const int passed = DuplicatePassedDescriptor(enginePath, flags);
    if (passed >= 0) return passed;

    std::string osPath;
    if (!ResolveDevicePath(enginePath, osPath)) return -1;  // errno set by the resolver
    int fd;
    do {
        fd = ::open(osPath.c_str(), flags, static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    // A number once held by a duplicate that was closed by other means is an ordinary descriptor now.
    if (fd >= 0) PassedDescriptors().Forget(fd);
    return fd;
}

int64_t COsFile::Seek(int fd, int64_t offset, int whence)
{
    int64_t position = 0;
    if (!PassedDescriptors().Find(fd, position))
        return static_cast<int64_t>(::lseek(fd, static_cast<off_t>(offset), whence));

    int64_t base = 0;
    switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = position; break;
    case SEEK_END:
        if (!EndOfDescriptor(fd, base)) return -1;
        break;
    default: errno = EINVAL; return -1;
    }
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) {
        errno = EINVAL;
        return -1;
    }
    PassedDescriptors().Set(fd, base + offset);
    return base + offset;
}

void COsFile::DataAfter(int fd, int64_t offset, int64_t& start, int64_t& end)
{
    start = offset;
    end = INT64_MAX;
    int64_t passed = 0;
    // A passed descriptor shares its position with the host's: it is not moved.
    if (PassedDescriptors().Find(fd, passed)) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
    const off_t was = ::lseek(fd, 0, SEEK_CUR);
    if (was < 0) return;
    const off_t data = ::lseek(fd, static_cast<off_t>(offset), SEEK_DATA);
    if (data < 0) {
        // Only a hole follows; other errors: the system cannot tell.
        if (errno == ENXIO) start = static_cast<int64_t>(st.st_size);
    } else {
        start = static_cast<int64_t>(data);
        const off_t hole = ::lseek(fd, data, SEEK_HOLE);
        if (hole >= data) end = static_cast<int64_t>(hole);
    }
    ::lseek(fd, was, SEEK_SET);
}

int64_t COsFile::Read(int fd, void* buffer, size_t count)
{
    int64_t position = 0;
    if (!PassedDescriptors().Find(fd, position)) return static_cast<int64_t>(::read(fd, buffer, count));
    const ssize_t got = ::pread(fd, buffer, count, static_cast<off_t>(position));
    if (got > 0) PassedDescriptors().Set(fd, position + got);
    return static_cast<int64_t>(got);
}

bool COsFile::DeviceLength(int fd, uint64_t& length)
{
    return GetDeviceLengthImpl(fd, &length) != 0;
}

bool COsFile::SectorSize(int fd, uint32_t& bytes)
{
    return QuerySectorSize(fd, bytes);
}

bool COsFile::VolumeSize(std::u16string_view root, uint64_t& size)
{
    const std::u16string text(root);
    return GetVolumeSizeImpl(text.c_str(), &size) != 0;
}

COsFile& RealOsFile()
{
    static COsFile real;
    return real;
}

int CloseOsFile(int fd)
{
    PassedDescriptors().Forget(fd);
    return ::close(fd);
}

}  // namespace kvt
