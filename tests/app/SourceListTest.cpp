#include <sys/stat.h>
#include <sys/sysmacros.h>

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
    const int n = GetSrcInfoList(list, sys.Root(), sys.Dev(), sys.Root() + QStringLiteral("/mounts"));
    ASSERT_EQ(n, 7);
    ASSERT_EQ(list.size(), 7u);

    struct Expect {
        TSrcType type;
        const char* internal;
        uint64_t size;
        bool canOpen;
        const char* display;
    } expected[] = {
        {stDrive, "\\\\.\\sda1", 512000000, true, "/dev/sda1 on /  (Fixed Drive)  (488.28 MB)"},
        {stDrive, "\\\\.\\sda2", 511488000, false, "/dev/sda2  (Fixed Drive)  (487.79 MB)  (no permission to read)"},
        {stDrive, "\\\\.\\sdb1", 3964141568ull, false,
         "/dev/sdb1 on /media/user/MY CARD  (Removable Drive)  (3.69 GB)  (no permission to read)"},
        {stDisk, "\\\\.\\PHYSICALDRIVE0", 0, true, "/dev/nvme0n1  (NVMe, Fixed Drive)  (Unknown size)"},
        {stDisk, "\\\\.\\PHYSICALDRIVE1", 1024000000, true, "/dev/sda  (Fixed Drive)  (976.56 MB)  (system disk)"},
        {stDisk, "\\\\.\\PHYSICALDRIVE2", 3965190144ull, false, "/dev/sdb  (Kingston DataTraveler 3.0, Removable Drive)  (3.69 GB)  (no permission to read)"},
        {stDisk, "\\\\.\\PHYSICALDRIVE3", 524288000, true, "/dev/sr0  (CDROM Drive)  (500.00 MB)"},
    };
    const QLocale previous;
    QLocale::setDefault(QLocale::c());
    for (size_t i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list[i]->SrcType, expected[i].type);
        EXPECT_EQ(list[i]->InternalName, QString::fromLatin1(expected[i].internal));
        EXPECT_EQ(list[i]->Size, expected[i].size);
        EXPECT_EQ(list[i]->CanOpen, expected[i].canOpen);
    }
    // The program names each from its facts.
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(SourceDisplayName(*list[i]), QString::fromUtf8(expected[i].display)) << i;
    QLocale::setDefault(previous);

    // The disk numbers are the engine's: the n-th name of the shared list.
    const std::vector<std::string> disks = kvt::ListWholeDiskNames((sys.Root() + QStringLiteral("/block")).toStdString());
    EXPECT_EQ(disks, (std::vector<std::string>{"nvme0n1", "sda", "sdb", "sr0"}));
}

TEST(SourceList, NothingListedWithoutSysAndTheRealMachineListsItsDisks)
{
    QTemporaryDir empty;
    std::vector<std::unique_ptr<TSrcInfo>> list;
    EXPECT_EQ(GetSrcInfoList(list, empty.path(), empty.path(), empty.path()), 0);

    // This machine: every whole disk of /sys/block but loop, ram and zram, in the engine's order.
    GetSrcInfoList(list);
    std::vector<QString> disks;
    for (const auto& info : list)
        if (info->SrcType == stDisk) disks.push_back(info->InternalName);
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
