#include <sys/stat.h>

#include "AppTestSupport.h"
#include "MOLV/SourceUtils.h"
#include "app/settings/LangStrings.h"
#include "shared/DiskList.h"

using namespace apptest;

namespace {

// A fake /sys as the kernel lays it out: block/<disk>/<partition> folders, class/block/<name> for every
// device with its size in 512-byte units and a "partition" file for partitions.
class FakeSys {
public:
    FakeSys()
    {
        Disk("sda", 2000000, false, {{"sda1", 1000000}, {"sda2", 999000}});
        Disk("sdb", 7744512, true, {{"sdb1", 7742464}});
        Disk("nvme0n1", 0, false, {});  // size unknown
        Disk("sr0", 1024000, true, {});
        Disk("loop0", 2048, false, {{"loop0p1", 2000}});  // not a disk of this machine
        Disk("zram0", 4096, false, {});
        QDir().mkpath(Dev());
        // Device nodes this user may read; sdb and sda2 have none (a normal user reads no disk at all).
        for (const char* node : {"sda", "sda1", "nvme0n1", "sr0"}) WriteFile(Dev() + u'/' + QString::fromLatin1(node), "");
        WriteFile(Root() + QStringLiteral("/mounts"),
                  "/dev/sda1 / ext4 rw 0 0\n/dev/sdb1 /media/user/MY\\040CARD vfat rw 0 0\n");
    }
    QString Root() const { return FDir.path(); }
    QString Dev() const { return FDir.filePath(QStringLiteral("dev")); }

private:
    void Disk(const char* name, uint64_t sectors, bool removable, std::vector<std::pair<const char*, uint64_t>> parts)
    {
        const QString n = QString::fromLatin1(name);
        const QString block = FDir.filePath(QStringLiteral("block/") + n);
        const QString cls = FDir.filePath(QStringLiteral("class/block/") + n);
        WriteFile(block + QStringLiteral("/size"), QByteArray::number(qulonglong(sectors)) + "\n");
        WriteFile(block + QStringLiteral("/removable"), removable ? "1\n" : "0\n");
        WriteFile(cls + QStringLiteral("/size"), QByteArray::number(qulonglong(sectors)) + "\n");
        for (const auto& [p, size] : parts) {
            const QString pn = QString::fromLatin1(p);
            QDir().mkpath(block + u'/' + pn);
            WriteFile(FDir.filePath(QStringLiteral("class/block/") + pn + QStringLiteral("/size")),
                      QByteArray::number(qulonglong(size)) + "\n");
            WriteFile(FDir.filePath(QStringLiteral("class/block/") + pn + QStringLiteral("/partition")), "1\n");
        }
    }
    QTemporaryDir FDir;
};

}  // namespace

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
        {stDisk, "\\\\.\\PHYSICALDRIVE0", 0, true, "Hard disk 1  (Unknown size)"},  // nvme0n1
        {stDisk, "\\\\.\\PHYSICALDRIVE1", 1024000000, true, "Hard disk 2  (976.56 MB)"},  // sda
        {stDisk, "\\\\.\\PHYSICALDRIVE2", 3965190144ull, false, "Hard disk 3  (3.69 GB)  (no permission to read)"},  // sdb
        {stDisk, "\\\\.\\PHYSICALDRIVE3", 524288000, true, "Hard disk 4  (500.00 MB)"},  // sr0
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
    GetSrcInfoList(list, sys.Root(), sys.Dev(), sys.Root() + QStringLiteral("/mounts"));
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(list[i]->DisplayName, QString::fromUtf8(expected[i].display)) << i;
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
