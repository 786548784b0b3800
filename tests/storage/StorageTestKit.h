// Helpers of the storage tests: temporary files with recognisable contents, and an operating-system layer
// that can make chosen sectors fail or end early, make seeks miss, log what the readers ask for, and let a
// regular file pose as a disk.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/OsFile.h"
#include "platform/Text.h"
#include "support/TempDir.h"

namespace kvt::test {

// Byte `offset` of a pattern file: every 4-byte word holds its own offset / 4 (little-endian), so a byte
// delivered from the wrong place shows.
inline uint8_t PatternByte(uint64_t offset)
{
    const uint64_t word = offset / 4;
    return static_cast<uint8_t>(word >> (8 * (offset % 4)));
}

inline std::vector<uint8_t> Pattern(uint64_t offset, size_t count)
{
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = PatternByte(offset + i);
    return bytes;
}

// Writes `bytes` as a file; true on success.
inline bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return done == bytes.size();
}

inline std::u16string U16(const std::string& path)
{
    return FromUtf8(path);
}

// The fake operating system. Everything not configured behaves as the real one.
class FakeOsFile : public COsFile {
public:
    struct Call {
        char op;  // 'S' seek (absolute target), 'R' read (position, bytes returned)
        int64_t position;
        int64_t bytes;
    };

    // Engine paths opened as another (real) path: a regular file posing as a disk.
    std::map<std::u16string, std::string> aliases;
    // Sectors (of `sectorBytes`) whose bytes cannot be read.
    std::set<uint64_t> failingSectors;
    uint32_t sectorBytes = 512;
    // A read that meets a failing sector after some good bytes returns those first (as Linux does);
    // otherwise the whole call fails.
    bool partialBeforeFailure = false;
    // The file seems to end here: reads stop short at this offset.
    std::optional<uint64_t> endsAt;
    // Absolute seeks to these positions land one byte further.
    std::set<int64_t> missedSeeks;
    std::optional<int> openError;
    // Every read fails with this error (a device that went away: ENODEV).
    std::optional<int> readError;
    std::optional<uint64_t> deviceLength;  // answer of the device-length query
    bool deviceLengthFails = false;
    std::optional<uint64_t> volumeSize;  // answer of the volume-size query
    bool volumeSizeFails = false;
    std::optional<uint32_t> sectorSize;
    std::vector<Call> calls;

    int Open(std::u16string_view enginePath, int flags, unsigned mode) override
    {
        if (openError) {
            errno = *openError;
            return -1;
        }
        const auto it = aliases.find(std::u16string(enginePath));
        if (it != aliases.end()) return ::open(it->second.c_str(), flags, mode);
        return COsFile::Open(enginePath, flags, mode);
    }

    int64_t Seek(int fd, int64_t offset, int whence) override
    {
        if (whence == SEEK_SET) {
            calls.push_back({'S', offset, 0});
            if (missedSeeks.count(offset)) return COsFile::Seek(fd, offset + 1, SEEK_SET);
        }
        return COsFile::Seek(fd, offset, whence);
    }

    int64_t Read(int fd, void* buffer, size_t count) override
    {
        const int64_t pos = ::lseek(fd, 0, SEEK_CUR);
        if (pos < 0) return -1;
        if (readError) {
            calls.push_back({'R', pos, -1});
            errno = *readError;
            return -1;
        }
        uint64_t allowed = count;
        if (endsAt) allowed = static_cast<uint64_t>(pos) >= *endsAt ? 0 : std::min<uint64_t>(allowed, *endsAt - pos);
        if (allowed > 0) {
            const uint64_t first = static_cast<uint64_t>(pos) / sectorBytes;
            const uint64_t last = (static_cast<uint64_t>(pos) + allowed - 1) / sectorBytes;
            const auto bad = failingSectors.lower_bound(first);
            if (bad != failingSectors.end() && *bad <= last) {
                const uint64_t good = *bad * sectorBytes > static_cast<uint64_t>(pos) ? *bad * sectorBytes - pos : 0;
                if (!partialBeforeFailure || good == 0) {
                    calls.push_back({'R', pos, -1});
                    errno = EIO;
                    return -1;
                }
                allowed = good;
            }
        }
        const int64_t got = allowed == 0 ? 0 : COsFile::Read(fd, buffer, static_cast<size_t>(allowed));
        calls.push_back({'R', pos, got});
        return got;
    }

    bool DeviceLength(int fd, uint64_t& length) override
    {
        if (deviceLengthFails) return false;
        if (deviceLength) {
            length = *deviceLength;
            return true;
        }
        return COsFile::DeviceLength(fd, length);
    }

    bool SectorSize(int fd, uint32_t& bytes) override
    {
        if (sectorSize) {
            bytes = *sectorSize;
            return true;
        }
        return COsFile::SectorSize(fd, bytes);
    }

    bool VolumeSize(std::u16string_view root, uint64_t& size) override
    {
        if (volumeSizeFails) return false;
        if (volumeSize) {
            size = *volumeSize;
            return true;
        }
        return COsFile::VolumeSize(root, size);
    }

    // Bytes returned by the reads logged from call `from` up to the next absolute seek.
    int64_t BytesReadAfter(size_t from, size_t* next = nullptr) const
    {
        int64_t total = 0;
        size_t i = from;
        for (; i < calls.size() && calls[i].op == 'R'; ++i)
            if (calls[i].bytes > 0) total += calls[i].bytes;
        if (next) *next = i;
        return total;
    }
};

}  // namespace kvt::test
