#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <map>

#include "AppTestSupport.h"
#include "FakeSys.h"
#include "MOLV/SourceIdentity.h"
#include "MOLV/SourceUtils.h"
#include "app/dialogs/SelectSrcFrm.h"
#include "app/settings/LangStrings.h"
#include "shared/DiskList.h"

using namespace apptest;

TEST(SourceList, PartitionsAndDisksNamedSizedAndNumberedLikeTheEngine)
{
    FakeSys sys;
    std::vector<std::unique_ptr<TSrcInfo>> list;
    list.push_back(std::make_unique<TSrcInfo>());  // an old entry is dropped on refresh
    const int n = GetSrcInfoList(list, sys.Root(), sys.Dev(), sys.Root() + QStringLiteral("/mounts"), sys.Udev());
    ASSERT_EQ(n, 9);
    ASSERT_EQ(list.size(), 9u);

    struct Expect {
        TSrcType type;
        const char* internal;
        uint64_t size;
        bool canOpen;
        const char* display;
    } expected[] = {
        {stDrive, "\\\\.\\loop0p1", 1024000, false, "/dev/loop0p1  (Loop Device)  (1000.00 KB)  (no permission to read)"},
        {stDrive, "\\\\.\\sda1", 512000000, true, "/dev/sda1 on /  (Fixed Drive)  (488.28 MB)"},
        {stDrive, "\\\\.\\sda2", 511488000, false, "/dev/sda2  (Fixed Drive)  (487.79 MB)  (no permission to read)"},
        {stDrive, "\\\\.\\sdb1", 3964141568ull, false,
         "/dev/sdb1  \"MY CARD\" FAT32 on /media/user/MY CARD  (Removable Drive)  (3.69 GB)  (no permission to read)"},
        {stDisk, "\\\\.\\PHYSICALDRIVE0", 0, true, "/dev/nvme0n1  (NVMe, Fixed Drive)  (Unknown size)"},
        {stDisk, "\\\\.\\PHYSICALDRIVE1", 1024000000, true, "/dev/sda  (Fixed Drive)  (976.56 MB)  (system disk)"},
        {stDisk, "\\\\.\\PHYSICALDRIVE2", 3965190144ull, false, "/dev/sdb  (Kingston DataTraveler 3.0, Removable Drive)  (3.69 GB)  (no permission to read)"},
        {stDisk, "\\\\.\\PHYSICALDRIVE3", 524288000, true, "/dev/sr0  (CDROM Drive)  (500.00 MB)"},
        // A loop device by its own name after the numbered disks, with the image it shows.
        {stDisk, "\\\\.\\loop0", 1048576, false, "/dev/loop0  (holiday card.img, Loop Device)  (1.00 MB)  (no permission to read)"},
    };
    const QLocale previous;
    QLocale::setDefault(QLocale::c());
    for (size_t i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list[i]->SrcType, expected[i].type);
        EXPECT_EQ(list[i]->InternalName, QString::fromLatin1(expected[i].internal));
        EXPECT_EQ(list[i]->Size, expected[i].size);
        EXPECT_EQ(list[i]->CanOpen, expected[i].canOpen);
    }
    // The program names each from its facts.
    for (size_t i = 0; i < 9; ++i) EXPECT_EQ(SourceDisplayName(*list[i]), QString::fromUtf8(expected[i].display)) << i;
    QLocale::setDefault(previous);

    // The disk numbers are the engine's: the n-th name of the shared list.
    const std::vector<std::string> disks = kvt::ListWholeDiskNames((sys.Root() + QStringLiteral("/block")).toStdString());
    EXPECT_EQ(disks, (std::vector<std::string>{"nvme0n1", "sda", "sdb", "sr0"}));
}

// Where the device manager keeps no record, a partition or disk the user may read is told by its first
// sectors: file systems made by the real tools, with their labels.
TEST(SourceList, FileSystemsAndLabelsReadFromDevicesTheUserMayRead)
{
    RequireTool("/usr/sbin/mkfs.fat");
    RequireTool("/usr/sbin/mkfs.exfat");
    RequireTool("/usr/sbin/mkfs.ext4");
    FakeSys sys;
    RunTool("/usr/sbin/mkfs.fat -C -F 16 -n HOLIDAY " + Q(sys.Dev() + QStringLiteral("/loop0p1")) + " 16384 >/dev/null");
    RunTool("truncate -s 8M " + Q(sys.Dev() + QStringLiteral("/loop0")) + " && /usr/sbin/mkfs.exfat -L Cam " +
            Q(sys.Dev() + QStringLiteral("/loop0")) + " >/dev/null");
    QFile::remove(sys.Dev() + QStringLiteral("/sda1"));
    RunTool("/usr/sbin/mkfs.ext4 -q -F -L 'Old photos' " + Q(sys.Dev() + QStringLiteral("/sda1")) + " 2M");
    std::vector<std::unique_ptr<TSrcInfo>> list;
    GetSrcInfoList(list, sys.Root(), sys.Dev(), sys.Root() + QStringLiteral("/mounts"), sys.Udev());
    std::map<QString, std::pair<QString, QString>> seen;
    for (const auto& info : list) seen[info->DeviceNode] = {info->FileSystem, info->Label};
    EXPECT_EQ(seen[QStringLiteral("/dev/loop0p1")], std::make_pair(QStringLiteral("FAT16"), QStringLiteral("HOLIDAY")));
    // exFAT keeps its label in the root folder: the file system alone.
    EXPECT_EQ(seen[QStringLiteral("/dev/loop0")], std::make_pair(QStringLiteral("exFAT"), QString()));
    EXPECT_EQ(seen[QStringLiteral("/dev/sda1")], std::make_pair(QStringLiteral("ext4"), QStringLiteral("Old photos")));
    // The device manager's record holds where there is one; a device that cannot be read stays unknown.
    EXPECT_EQ(seen[QStringLiteral("/dev/sdb1")], std::make_pair(QStringLiteral("FAT32"), QStringLiteral("MY CARD")));
    EXPECT_EQ(seen[QStringLiteral("/dev/sda2")], std::make_pair(QString(), QString()));
    const QLocale previous;
    QLocale::setDefault(QLocale::c());
    for (const auto& info : list) {
        if (info->DeviceNode == u"/dev/loop0p1") {
            EXPECT_EQ(SourceDisplayName(*info), QStringLiteral("/dev/loop0p1  \"HOLIDAY\" FAT16  (Loop Device)  (1000.00 KB)"));
        }
    }
    QLocale::setDefault(previous);
}

TEST(SourceList, NothingListedWithoutSysAndTheRealMachineListsItsDisks)
{
    QTemporaryDir empty;
    std::vector<std::unique_ptr<TSrcInfo>> list;
    EXPECT_EQ(GetSrcInfoList(list, empty.path(), empty.path(), empty.path(), empty.path()), 0);

    // This machine: every whole disk of /sys/block but loop, ram and zram, in the engine's order.
    GetSrcInfoList(list);
    std::vector<QString> disks;
    for (const auto& info : list)
        if (info->SrcType == stDisk && info->Kind != TDeviceKind::Loop) disks.push_back(info->InternalName);
    const std::vector<std::string> names = kvt::ListWholeDiskNames("/sys/block");
    ASSERT_EQ(disks.size(), names.size());
    for (size_t i = 0; i < disks.size(); ++i) EXPECT_EQ(disks[i], QStringLiteral("\\\\.\\PHYSICALDRIVE%1").arg(i));
    for (const std::string& n : names) EXPECT_FALSE(kvt::IsExcludedFromDiskList(n)) << n;
}

TEST(SourceIdentity, DisksPartitionsAndImagesAreFoundByTheEngineNames)
{
    FakeSys sys;
    struct Case {
        const char* internal;
        const char* node;  // below the fake /dev; empty: not known
    } cases[] = {
        {"\\\\.\\PHYSICALDRIVE1", "sda"},  // the engine's second whole disk
        {"\\\\.\\PHYSICALDRIVE3", "sr0"},
        {"\\\\.\\PHYSICALDRIVE4", ""},     // beyond the list
        {"\\\\.\\PHYSICALDRIVEx", ""},
        {"\\\\.\\sda1", "sda1"},
        {"\\\\.\\sdb1", ""},               // no node
        {"\\\\.\\..\\mounts", ""},        // never outside the device folder
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.internal);
        TSrcInfo src;
        src.InternalName = QString::fromLatin1(c.internal);
        const TSourceIdentity id = IdentifySource(src, sys.Root(), sys.Dev());
        EXPECT_EQ(id.Known, *c.node != 0);
        if (*c.node) {
            EXPECT_EQ(id.Path, sys.Dev() + u'/' + QString::fromLatin1(c.node));
        }
        EXPECT_FALSE(id.IsDevice);  // the fake nodes are plain files
    }

    // An image file: only the file itself is the source; folders beside it are not.
    QTemporaryDir dir;
    WriteFile(dir.filePath(QStringLiteral("card.img")), QByteArray(4096, 0));
    TSrcInfo image;
    image.SrcType = stFile;
    image.InternalName = dir.filePath(QStringLiteral("card.img"));
    const TSourceIdentity file = IdentifySource(image, sys.Root(), sys.Dev());
    ASSERT_TRUE(file.Known);
    EXPECT_TRUE(IsPathOnSource(file, image.InternalName, sys.Root()));
    EXPECT_FALSE(IsPathOnSource(file, dir.filePath(QStringLiteral("out")), sys.Root()));
}

TEST(SourceIdentity, FoldersOnTheScannedDeviceOrOnAPartitionOfTheScannedDiskAreOnTheSource)
{
    // The folder below lies on the file system of device `here`; a fake /sys says that device is the first
    // partition of a disk numbered 250:0, as /sys/dev/block/<maj:min> leads into the disk's folder.
    QTemporaryDir dir, sys;
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(dir.path()).constData(), &st), 0);
    const dev_t here = st.st_dev;
    const QString hereText = QStringLiteral("%1:%2").arg(major(here)).arg(minor(here));
    WriteFile(sys.filePath(QStringLiteral("devices/block/sdz/dev")), "250:0\n");
    WriteFile(sys.filePath(QStringLiteral("devices/block/sdz/sdz1/partition")), "1\n");
    QDir().mkpath(sys.filePath(QStringLiteral("dev/block")));
    ASSERT_TRUE(QFile::link(QStringLiteral("../../devices/block/sdz/sdz1"), sys.filePath(QStringLiteral("dev/block/") + hereText)));

    const QString output = dir.filePath(QStringLiteral("recovered/not/made/yet"));
    TSourceIdentity partition;
    partition.Known = partition.IsDevice = true;
    partition.Device = here;
    TSourceIdentity disk = partition;
    disk.Device = makedev(250, 0);
    TSourceIdentity other = partition;
    other.Device = makedev(250, 16);
    EXPECT_TRUE(IsPathOnSource(partition, output, sys.path()));
    EXPECT_TRUE(IsPathOnSource(disk, output, sys.path()));
    EXPECT_FALSE(IsPathOnSource(other, output, sys.path()));
    EXPECT_FALSE(IsPathOnSource(TSourceIdentity{}, output, sys.path()));
}
