// Opening devices through the UDisks2 service: the program's side of the calls, against the stand-in service
// on a private bus (the real service and polkit need the system's bus and its device manager).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>

#include "AppTestSupport.h"
#include "UDisksStandIn.h"
#include "app/binding/UDisks.h"

using namespace apptest;

// Characters other than letters, digits and '_' become '_' followed by their two hex digits: '-'
// (0x2d) becomes _2d and '!' (0x21) becomes _21. An underscore is kept as it is.
TEST(UDisks, ObjectPathsOfKernelNames)
{
    const struct {
        const char* name;
        const char* path;
    } cases[] = {
        {"sdb1", "/org/freedesktop/UDisks2/block_devices/sdb1"},
        {"mmcblk0p1", "/org/freedesktop/UDisks2/block_devices/mmcblk0p1"},
        {"dm-0", "/org/freedesktop/UDisks2/block_devices/dm_2d0"},
        {"md_home", "/org/freedesktop/UDisks2/block_devices/md_home"},
        {"cciss!c0d0", "/org/freedesktop/UDisks2/block_devices/cciss_21c0d0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TUDisks::BlockObjectPath(QString::fromLatin1(c.name)), QString::fromLatin1(c.path)) << c.name;
}

TEST(UDisks, TheServiceHandsOverAReadOnlyDescriptorOfTheDevice)
{
    QTemporaryDir dir;
    const QString card = dir.filePath(QStringLiteral("card.img"));
    // Each byte is i * 7 truncated to char, so the content changes with the offset and a read at
    // the wrong offset would not match.
    QByteArray bytes(64 * 1024, '\0');
    for (int i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    WriteFile(card, bytes);

    PrivateBus bus;
    ASSERT_FALSE(bus.Address().isEmpty()) << "dbus-daemon did not start: run scripts/install-deps";
    ASSERT_TRUE(bus.StartUDisks({QStringLiteral("sdb1=") + card}, {QStringLiteral("sdc")}));

    // The bus named in the environment is the default one.
    qputenv("KVT_UDISKS_BUS_ADDRESS", bus.Address().toUtf8());
    // The variable is removed right after construction, so the test relies on TUDisks reading the
    // address while it is being built.
    TUDisks udisks;
    qunsetenv("KVT_UDISKS_BUS_ADDRESS");
    EXPECT_TRUE(udisks.IsAvailable());

    TUDisksOpenResult opened = udisks.OpenForBackup(QStringLiteral("/dev/sdb1"));
    ASSERT_TRUE(opened.Fd.IsValid()) << opened.Error.toStdString();
    struct stat handed {}, image {};
    ASSERT_EQ(::fstat(opened.Fd.Get(), &handed), 0);
    ASSERT_EQ(::stat(QFile::encodeName(card).constData(), &image), 0);
    // The same inode and device show that the descriptor is the image file itself.
    EXPECT_EQ(handed.st_ino, image.st_ino);
    EXPECT_EQ(handed.st_dev, image.st_dev);
    // The descriptor must be read-only and close-on-exec.
    EXPECT_EQ(::fcntl(opened.Fd.Get(), F_GETFL) & O_ACCMODE, O_RDONLY);
    EXPECT_NE(::fcntl(opened.Fd.Get(), F_GETFD) & FD_CLOEXEC, 0);
    QByteArray head(4096, '\0');
    // Reads 4096 bytes at offset 1000 and compares them with the same slice of what was written.
    ASSERT_EQ(::pread(opened.Fd.Get(), head.data(), head.size(), 1000), head.size());
    EXPECT_EQ(head, bytes.mid(1000, 4096));
    // Other code is given /proc/self/fd/N, a path that opens this descriptor.
    EXPECT_EQ(DescriptorSourcePath(opened.Fd.Get()), QStringLiteral("/proc/self/fd/%1").arg(opened.Fd.Get()));

    // The descriptor is the owner's: it closes when the owner goes.
    const int fd = opened.Fd.Get();
    {
        // Moving the descriptor leaves the source invalid while the descriptor stays open. When
        // moved goes out of scope, fcntl on it fails with -1.
        TOwnedFd moved = std::move(opened.Fd);
        EXPECT_FALSE(opened.Fd.IsValid());
        EXPECT_GE(::fcntl(fd, F_GETFD), 0);
    }
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);

    // Polkit says no; a device the service does not know.
    const TUDisksOpenResult refused = udisks.OpenForBackup(QStringLiteral("/dev/sdc"));
    EXPECT_FALSE(refused.Fd.IsValid());
    EXPECT_EQ(refused.Error, QStringLiteral("Not authorized to perform operation"));
    EXPECT_TRUE(refused.Refused);
    const TUDisksOpenResult unknown = udisks.OpenForBackup(QStringLiteral("/dev/sdz"));
    EXPECT_FALSE(unknown.Fd.IsValid());
    EXPECT_FALSE(unknown.Refused);
    EXPECT_TRUE(unknown.Error.contains(QStringLiteral("/dev/sdz"))) << unknown.Error.toStdString();
}

TEST(UDisks, WithoutTheServiceOrTheBusNothingIsAvailable)
{
    PrivateBus bus;
    ASSERT_FALSE(bus.Address().isEmpty()) << "dbus-daemon did not start: run scripts/install-deps";
    for (const QString& address : {bus.Address(), QStringLiteral("unix:path=/nonexistent/kvt-test-bus")}) {
        SCOPED_TRACE(address.toStdString());
        const TUDisks udisks(address);
        EXPECT_FALSE(udisks.IsAvailable());
        const TUDisksOpenResult opened = udisks.OpenForBackup(QStringLiteral("/dev/sdb1"));
        EXPECT_FALSE(opened.Fd.IsValid());
        EXPECT_FALSE(opened.Error.isEmpty());
    }
}
