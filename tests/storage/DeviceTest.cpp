// The device layer: source-path kinds, the "\\.\" namespace, descriptors the host passes, volume and
// device sizes (a real loop device when the test may create one).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "StorageTestKit.h"
#include "platform/Device.h"
#include "platform/OsFile.h"
#include "storage/DeviceFile.h"
#include "storage/FileEx.h"
#include "storage/SourcePath.h"

namespace kvt::test {
namespace {

TEST(SourcePathTest, KindsByExactPrefix)
{
    const struct {
        std::u16string_view path;
        SourcePathKind kind;
    } cases[] = {
        {u"\\\\.\\PHYSICALDRIVE0", kPhysicalDrive},
        {u"\\\\.\\PHYSICALDRIVE12", kPhysicalDrive},
        {u"\\\\.\\PHYSICALDRIVE", kPhysicalDrive},
        {u"\\\\.\\physicaldrive0", kLogicalDrive},  // the comparison is exact: lower case is a logical drive
        {u"\\\\.\\PhysicalDrive0", kLogicalDrive},
        {u"\\\\.\\C:", kLogicalDrive},
        {u"\\\\.\\sdb1", kLogicalDrive},
        {u"\\\\.\\", kLogicalDrive},
        {u"\\\\.", kImageFile},
        {u"\\\\?\\C:\\disk.img", kImageFile},
        {u"/home/user/card.img", kImageFile},
        {u"", kImageFile},
    };
    for (const auto& c : cases) EXPECT_EQ(GetSourcePathKind(c.path), c.kind) << ToUtf8(c.path);
}

class DeviceNamespaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sysBlock = dir.File("block");
        ASSERT_EQ(::mkdir(sysBlock.c_str(), 0755), 0);
        for (const char* name : {"loop0", "sdb", "ram1", "zram0", "sda", "nvme0n1", "loop12", "cciss!c0d0"})
            ASSERT_EQ(::mkdir((sysBlock + "/" + name).c_str(), 0755), 0);
    }
    TempDir dir;
    std::string sysBlock;
};

TEST_F(DeviceNamespaceTest, WholeDisksAreSortedWithoutLoopRamAndZram)
{
    const std::vector<std::string> expected = {"cciss!c0d0", "nvme0n1", "sda", "sdb"};
    EXPECT_EQ(ListWholeDisks(sysBlock), expected);
    EXPECT_TRUE(ListWholeDisks(dir.File("absent")).empty());
}

TEST_F(DeviceNamespaceTest, EnginePathsResolveToDevicesOrStayAsGiven)
{
    const struct {
        std::u16string path;
        const char* expected;  // null: does not resolve
    } cases[] = {
        {u"\\\\.\\PHYSICALDRIVE0", "/dev/cciss/c0d0"},
        {u"\\\\.\\PHYSICALDRIVE2", "/dev/sda"},
        {u"\\\\.\\physicaldrive3", "/dev/sdb"},  // device names are case-insensitive when opened
        {u"\\\\.\\PHYSICALDRIVE4", nullptr},
        {u"\\\\.\\PHYSICALDRIVE", nullptr},
        {u"\\\\.\\PHYSICALDRIVE1x", nullptr},
        {u"\\\\.\\PHYSICALDRIVE-1", nullptr},
        {u"\\\\.\\PHYSICALDRIVE99999999999", nullptr},
        {u"\\\\.\\sdb1", "/dev/sdb1"},
        {u"\\\\.\\mapper\\vg-data", "/dev/mapper/vg-data"},
        {u"\\\\.\\", nullptr},
        {u"\\\\.\\..\\etc\\passwd", nullptr},
        {u"\\\\.\\disk\\.\\x", nullptr},
        {u"\\\\.\\sda\\", nullptr},
        {u"\\\\.\\a/../../etc", nullptr},
        {u"/data/card\\1.img", "/data/card\\1.img"},
        {u"relative/ümage.img", "relative/\xc3\xbcmage.img"},
        {std::u16string(u"/tmp/a\0b", 8), nullptr},
        {u"", nullptr},
    };
    for (const auto& c : cases) {
        std::string osPath = "unchanged";
        const bool ok = ResolveDevicePath(c.path, osPath, sysBlock);
        if (c.expected == nullptr) {
            EXPECT_FALSE(ok) << ToUtf8(c.path) << " -> " << osPath;
            EXPECT_EQ(errno, ENOENT);
            EXPECT_EQ(osPath, "unchanged");
        } else {
            EXPECT_TRUE(ok) << ToUtf8(c.path);
            EXPECT_EQ(osPath, c.expected) << ToUtf8(c.path);
        }
    }
}

// The total size df reports for a folder, in bytes.
bool DfTotalBytes(const std::string& folder, uint64_t& total)
{
    const std::string cmd = "df -B1 --output=size '" + folder + "' 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(cmd.c_str(), "r"), &::pclose);
    if (!pipe) return false;
    char header[64] = {};
    unsigned long long size = 0;
    if (std::fscanf(pipe.get(), "%63s %llu", header, &size) != 2) return false;
    total = size;
    return true;
}

TEST(VolumeSizeTest, FolderTotalsMatchDf)
{
    for (const char* folder : {"/", "/tmp"}) {
        uint64_t df = 0;
        if (!DfTotalBytes(folder, df)) GTEST_SKIP() << "df is not available";
        uint64_t size = 0;
        EXPECT_NE(GetVolumeSizeImpl(U16(folder).c_str(), &size), 0) << folder;
        EXPECT_EQ(size, df) << folder;
    }
    uint64_t size = 7;
    EXPECT_EQ(GetVolumeSizeImpl(nullptr, &size), 0);
    EXPECT_EQ(GetVolumeSizeImpl(u"/", nullptr), 0);
    EXPECT_EQ(GetVolumeSizeImpl(u"/no/such/folder/anywhere", &size), 0);
    EXPECT_EQ(GetVolumeSizeImpl(u"\\\\.\\no-such-device", &size), 0);
    EXPECT_EQ(GetVolumeSizeImpl(u"\\\\.\\null", &size), 0);  // a character device has no volume
    EXPECT_EQ(size, 7u);
}

TEST(DeviceLengthTest, NoDeviceNoLength)
{
    TempDir dir;
    const std::string path = dir.File("plain.bin");
    ASSERT_TRUE(WriteFile(path, Pattern(0, 4096)));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    uint64_t length = 9;
    EXPECT_EQ(GetDeviceLengthImpl(fd, &length), 0);  // a regular file is no device
    EXPECT_EQ(GetDeviceLengthImpl(fd, nullptr), 0);
    ::close(fd);
    EXPECT_EQ(GetDeviceLengthImpl(fd, &length), 0);  // closed
    EXPECT_EQ(GetDeviceLengthImpl(-1, &length), 0);
    EXPECT_EQ(GetDeviceLengthImpl(INTPTR_MAX, &length), 0);  // no descriptor is that large
    EXPECT_EQ(length, 9u);
}

TEST(PassedDescriptorTest, OnlyTheKernelsSpellingOfADescriptorLinkNamesOne)
{
    const struct {
        std::u16string_view path;
        int number;
    } cases[] = {
        {u"/proc/self/fd/0", 0},
        {u"/proc/self/fd/7", 7},
        {u"/proc/self/fd/123456789", 123456789},
        {u"/proc/self/fd/1234567890", -1},  // beyond any descriptor this process can hold
        {u"/proc/self/fd/", -1},
        {u"/proc/self/fd/07", -1},
        {u"/proc/self/fd/+7", -1},
        {u"/proc/self/fd/-1", -1},
        {u"/proc/self/fd/7/", -1},
        {u"/proc/self/fd/7x", -1},
        {u"/proc/self/fd/../fd/7", -1},
        {u"/proc/1/fd/7", -1},
        {u"/dev/fd/7", -1},
        {u"\\\\.\\sdb1", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(PassedDescriptorNumber(c.path), c.number) << ToUtf8(c.path);
}

// The host opened the source and passes "/proc/self/fd/<n>": the engine works on that very open file
// (a re-opening would ask the kernel for permission again, which a user without rights does not get), yet
// every reader keeps its own position, and the host's position is never moved.
TEST(PassedDescriptorTest, ADuplicateOfTheHostsDescriptorWithAPositionOfItsOwn)
{
    TempDir dir;
    const std::string path = dir.File("card.img");
    constexpr uint32_t kSize = 256 * 1024;
    ASSERT_TRUE(WriteFile(path, Pattern(0, kSize)));
    const int host = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(host, 0);
    const std::u16string passed = U16("/proc/self/fd/" + std::to_string(host));

    COsFile& os = RealOsFile();
    const int a = os.Open(passed, O_RDONLY | O_CLOEXEC, 0);
    const int b = os.Open(passed, O_RDONLY | O_CLOEXEC, 0);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_NE(a, host);
    // One open file: the kernel's position of the host's descriptor is the duplicates' too.
    ASSERT_EQ(::lseek(host, 1000, SEEK_SET), 1000);
    EXPECT_EQ(::lseek(a, 0, SEEK_CUR), 1000);

    std::vector<uint8_t> buf(512);
    EXPECT_EQ(os.Seek(a, 4096, SEEK_SET), 4096);
    EXPECT_EQ(os.Seek(b, 100000, SEEK_SET), 100000);
    ASSERT_EQ(os.Read(a, buf.data(), buf.size()), 512);
    EXPECT_EQ(buf, Pattern(4096, 512));
    ASSERT_EQ(os.Read(b, buf.data(), buf.size()), 512);
    EXPECT_EQ(buf, Pattern(100000, 512));
    ASSERT_EQ(os.Read(a, buf.data(), buf.size()), 512);  // a goes on where it stopped, whatever b did
    EXPECT_EQ(buf, Pattern(4608, 512));
    EXPECT_EQ(os.Seek(a, 0, SEEK_CUR), 5120);
    EXPECT_EQ(os.Seek(b, -100, SEEK_END), kSize - 100);
    EXPECT_EQ(os.Read(b, buf.data(), buf.size()), 100);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 100), Pattern(kSize - 100, 100));
    EXPECT_EQ(os.Read(b, buf.data(), buf.size()), 0);
    EXPECT_EQ(os.Seek(b, -1, SEEK_SET), -1);
    EXPECT_EQ(::lseek(host, 0, SEEK_CUR), 1000);

    // Closing a duplicate leaves the host's descriptor open; the engine's copy outlives the host's.
    EXPECT_EQ(CloseOsFile(b), 0);
    EXPECT_GE(::fcntl(host, F_GETFD), 0);
    ::close(host);
    EXPECT_EQ(os.Seek(a, 8192, SEEK_SET), 8192);
    ASSERT_EQ(os.Read(a, buf.data(), buf.size()), 512);
    EXPECT_EQ(buf, Pattern(8192, 512));
    EXPECT_EQ(CloseOsFile(a), 0);

    // A number that is no open descriptor is a path like any other, which names nothing.
    errno = 0;
    EXPECT_EQ(os.Open(passed, O_RDONLY | O_CLOEXEC, 0), -1);
    EXPECT_EQ(errno, ENOENT);

    // Asked for writing, the link is opened as a path: a separate open file, with a position of its own.
    const int again = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(again, 0);
    ASSERT_EQ(::lseek(again, 300, SEEK_SET), 300);
    const std::u16string againPath = U16("/proc/self/fd/" + std::to_string(again));
    const int writable = os.Open(againPath, O_RDWR | O_CLOEXEC, 0);
    if (writable >= 0) {
        EXPECT_EQ(::lseek(writable, 0, SEEK_CUR), 0);
        CloseOsFile(writable);
    }
    // The image readers take it as an image file whose length is the file's.
    CFileEx reader;
    CFileException error;
    ASSERT_TRUE(reader.Open(againPath, CFile::modeRead | CFile::shareDenyWrite | CFile::typeBinary, &error))
        << ToUtf8(DescribeException(error));
    EXPECT_EQ(reader.GetLength(), kSize);
    EXPECT_EQ(::lseek(again, 0, SEEK_CUR), 300);
    ::close(again);
}

// A loop device over a file of the test's own, detached at the end.
class LoopDevice {
public:
    explicit LoopDevice(const std::string& backing)
    {
        const std::string cmd = "losetup -f --show '" + backing + "' 2>/dev/null";
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(cmd.c_str(), "r"), &::pclose);
        if (!pipe) return;
        char line[256] = {};
        if (std::fgets(line, sizeof line, pipe.get()) == nullptr) return;
        std::string dev = line;
        while (!dev.empty() && (dev.back() == '\n' || dev.back() == ' ')) dev.pop_back();
        if (dev.rfind("/dev/", 0) == 0) m_device = dev;
    }
    ~LoopDevice()
    {
        if (!m_device.empty()) {
            const std::string cmd = "losetup -d '" + m_device + "' 2>/dev/null";
            [[maybe_unused]] const int rc = std::system(cmd.c_str());
        }
    }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
    const std::string& Path() const { return m_device; }

private:
    std::string m_device;
};

TEST(LoopDeviceTest, LengthsAndReadsOfARealBlockDevice)
{
    if (::geteuid() != 0) GTEST_SKIP() << "creating a loop device needs root";
    TempDir dir;
    const std::string backing = dir.File("loop.img");
    const uint64_t size = 5 * 1024 * 1024 + 512;
    ASSERT_TRUE(WriteFile(backing, Pattern(0, size)));
    LoopDevice loop(backing);
    if (loop.Path().empty()) GTEST_SKIP() << "losetup could not attach a loop device here";

    // Entry point 6: the length of the open device.
    const int fd = ::open(loop.Path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << loop.Path();
    uint64_t length = 0;
    EXPECT_NE(GetDeviceLengthImpl(fd, &length), 0);
    EXPECT_EQ(length, size);
    TDiskGeometry geometry;
    ASSERT_TRUE(QueryDeviceGeometry(fd, geometry));
    EXPECT_EQ(geometry.bytesPerSector, 512u);
    EXPECT_EQ(geometry.cylinders,
              size / (uint64_t{geometry.tracksPerCylinder} * geometry.sectorsPerTrack * geometry.bytesPerSector));
    ::close(fd);

    // Entry point 7 on the device's name: the device's length.
    const std::string name = loop.Path().substr(5);
    const std::u16string devicePath = u"\\\\.\\" + U16(name);
    uint64_t volume = 0;
    EXPECT_NE(GetVolumeSizeImpl(devicePath.c_str(), &volume), 0);
    EXPECT_EQ(volume, size);

    // As a logical drive through the device reader.
    CDeviceFile device;
    CFileException error;
    ASSERT_TRUE(device.Open(devicePath, CFile::modeRead | CFile::shareDenyNone | CFile::typeBinary, &error))
        << ToUtf8(DescribeException(error));
    EXPECT_FALSE(device.IsPhysicalDrive());
    EXPECT_EQ(device.GetLength(), size);
    EXPECT_EQ(device.GetSectorSize(), 512u);
    std::vector<uint8_t> buf(4096);
    device.Seek(static_cast<int64_t>(size - 1024), CFile::begin);
    EXPECT_EQ(device.Read(buf.data(), 4096), 1024u);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 1024), Pattern(size - 1024, 1024));

    // Passed as an open descriptor, the device is read the same way, its length again from the device.
    {
        const int host = ::open(loop.Path().c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(host, 0);
        CFileEx passed;
        ASSERT_TRUE(passed.Open(U16("/proc/self/fd/" + std::to_string(host)),
                                CFile::modeRead | CFile::shareDenyWrite | CFile::typeBinary, &error))
            << ToUtf8(DescribeException(error));
        ::close(host);
        EXPECT_EQ(passed.GetLength(), size);
        passed.Seek(static_cast<int64_t>(size - 1024), CFile::begin);
        EXPECT_EQ(passed.Read(buf.data(), 4096), 1024u);
        EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 1024), Pattern(size - 1024, 1024));
    }

    // Given by its /dev path, the device is read as an image file whose length comes from the device.
    CFileEx image;
    ASSERT_TRUE(image.Open(U16(loop.Path()), CFile::modeRead | CFile::shareDenyWrite | CFile::typeBinary, &error))
        << ToUtf8(DescribeException(error));
    EXPECT_EQ(image.GetLength(), size);
    image.Seek(3 * 1024 * 1024 + 7, CFile::begin);
    ASSERT_EQ(image.Read(buf.data(), 4096), 4096u);
    EXPECT_EQ(buf, Pattern(3 * 1024 * 1024 + 7, 4096));
}

}  // namespace
}  // namespace kvt::test
