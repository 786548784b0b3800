#include "platform/Device.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>

#include "platform/Text.h"
#include "shared/DiskList.h"

namespace kvt {

namespace {

constexpr std::u16string_view kDevicePrefix = u"\\\\.\\";
constexpr std::u16string_view kPhysicalDrive = u"PHYSICALDRIVE";

// Device object names are case-insensitive, as on the system these paths come from.
bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix)
{
    return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

bool Fail(int error)
{
    errno = error;
    return false;
}

// Reads one unsigned number from a sysfs attribute.
bool ReadSysNumber(const std::string& path, uint64_t& value)
{
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "re"), &std::fclose);
    if (!f) return false;
    unsigned long long v = 0;
    if (std::fscanf(f.get(), "%llu", &v) != 1) return false;
    value = v;
    return true;
}

// "\\.\PHYSICALDRIVE<n>": the n-th whole disk. The number is decimal digits only.
bool ResolvePhysicalDrive(std::u16string_view digits, std::string& osPath, const std::string& sysBlockDir)
{
    if (digits.empty() || digits.size() > 9) return Fail(ENOENT);
    uint32_t n = 0;
    for (char16_t c : digits) {
        if (c < u'0' || c > u'9') return Fail(ENOENT);
        n = n * 10 + static_cast<uint32_t>(c - u'0');
    }
    const std::vector<std::string> disks = ListWholeDisks(sysBlockDir);
    if (n >= disks.size()) return Fail(ENOENT);
    std::string name = disks[n];
    std::replace(name.begin(), name.end(), '!', '/');  // sysfs writes nested device names with '!'
    osPath = "/dev/" + name;
    return true;
}

// "\\.\<name>": /dev/<name>, backslashes separating deeper components. Nothing may leave /dev.
bool ResolveDeviceName(std::u16string_view name, std::string& osPath)
{
    std::string result = "/dev";
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find(u'\\', start);
        if (end == std::u16string_view::npos) end = name.size();
        const std::u16string_view part = name.substr(start, end - start);
        if (part.empty() || part == u"." || part == u"..") return Fail(ENOENT);
        if (part.find(u'/') != std::u16string_view::npos) return Fail(ENOENT);
        result += '/';
        result += ToHostBytes(part);
        start = end + 1;
    }
    osPath = std::move(result);
    return true;
}

}  // namespace

std::vector<std::string> ListWholeDisks(const std::string& sysBlockDir)
{
    return ListWholeDiskNames(sysBlockDir);
}

bool ResolveDevicePath(std::u16string_view enginePath, std::string& osPath, const std::string& sysBlockDir)
{
    if (enginePath.empty() || enginePath.find(u'\0') != std::u16string_view::npos) return Fail(ENOENT);
    if (enginePath.substr(0, kDevicePrefix.size()) != kDevicePrefix) {
        osPath = ToHostBytes(enginePath);
        return true;
    }
    const std::u16string_view rest = enginePath.substr(kDevicePrefix.size());
    if (StartsWithNoCase(rest, kPhysicalDrive))
        return ResolvePhysicalDrive(rest.substr(kPhysicalDrive.size()), osPath, sysBlockDir);
    return ResolveDeviceName(rest, osPath);
}

bool QueryDeviceGeometry(int fd, TDiskGeometry& geometry)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode)) return false;

    uint64_t totalBytes = 0;
    if (::ioctl(fd, BLKGETSIZE64, &totalBytes) != 0) {
        unsigned long sectors512 = 0;  // BLKGETSIZE counts 512-byte units whatever the sector size
        if (::ioctl(fd, BLKGETSIZE, &sectors512) != 0) return false;
        totalBytes = static_cast<uint64_t>(sectors512) * 512;
    }
    int bytesPerSector = 0;
    if (::ioctl(fd, BLKSSZGET, &bytesPerSector) != 0 || bytesPerSector <= 0) bytesPerSector = 512;
    hd_geometry hd {};
    uint32_t heads = 255, sectorsPerTrack = 63;
    if (::ioctl(fd, HDIO_GETGEO, &hd) == 0 && hd.heads != 0 && hd.sectors != 0) {
        heads = hd.heads;
        sectorsPerTrack = hd.sectors;
    }
    geometry.bytesPerSector = static_cast<uint32_t>(bytesPerSector);
    geometry.tracksPerCylinder = heads;
    geometry.sectorsPerTrack = sectorsPerTrack;
    geometry.cylinders = totalBytes / (static_cast<uint64_t>(heads) * sectorsPerTrack * geometry.bytesPerSector);
    return true;
}

bool QuerySectorSize(int fd, uint32_t& bytes)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    if (S_ISBLK(st.st_mode)) {
        int size = 0;
        if (::ioctl(fd, BLKSSZGET, &size) != 0 || size <= 0) return false;
        bytes = static_cast<uint32_t>(size);
        return true;
    }
    // A file: the logical block size of the device its file system lives on (for a partition the queue
    // belongs to the whole disk, one level up).
    const std::string base = "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" +
                             std::to_string(minor(st.st_dev));
    uint64_t value = 0;
    if (!ReadSysNumber(base + "/queue/logical_block_size", value) &&
        !ReadSysNumber(base + "/../queue/logical_block_size", value))
        return false;
    if (value == 0 || value > UINT32_MAX) return false;
    bytes = static_cast<uint32_t>(value);
    return true;
}

int32_t GetDeviceLengthImpl(intptr_t fd, uint64_t* length)
{
    if (length == nullptr || fd < 0 || fd > INT_MAX) return 0;
    const int handle = static_cast<int>(fd);
    struct stat st {};
    if (::fstat(handle, &st) != 0) return 0;
    uint64_t bytes = 0;
    if (::ioctl(handle, BLKGETSIZE64, &bytes) == 0) {
        *length = bytes;
        return 1;
    }
    TDiskGeometry g;
    if (!QueryDeviceGeometry(handle, g)) return 0;
    *length = g.cylinders * g.tracksPerCylinder * g.sectorsPerTrack * g.bytesPerSector;
    return 1;
}

int32_t GetVolumeSizeImpl(const char16_t* rootPath, uint64_t* size)
{
    if (rootPath == nullptr || size == nullptr) return 0;
    const std::u16string_view root(rootPath);
    std::string osPath;
    if (!ResolveDevicePath(root, osPath)) return 0;

    if (root.substr(0, kDevicePrefix.size()) == kDevicePrefix) {
        // A device name: the volume is the whole device.
        const int fd = ::open(osPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return 0;
        struct stat st {};
        int32_t ok = 0;
        uint64_t length = 0;
        if (::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode)) ok = GetDeviceLengthImpl(fd, &length);
        ::close(fd);
        if (ok) *size = length;
        return ok;
    }

    struct statvfs vfs {};
    if (::statvfs(osPath.c_str(), &vfs) != 0) return 0;
    const uint64_t unit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
    *size = static_cast<uint64_t>(vfs.f_blocks) * unit;
    return 1;
}

}  // namespace kvt
