// A fake /sys and /dev for the source list and the source dialog: two disks with partitions, a disk of
// unknown size, a CD, a loop device showing a card image and one unused, and a zram device; the device
// manager's record of the card's file system.
#pragma once

#include <QDir>
#include <QTemporaryDir>

#include <utility>
#include <vector>

#include "AppTestSupport.h"

namespace apptest {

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
        Disk("loop0", 2048, false, {{"loop0p1", 2000}});  // a card image attached to a loop device
        WriteFile(Root() + QStringLiteral("/block/loop0/loop/backing_file"), "/home/user/cards/holiday card.img\n");
        Disk("loop1", 0, false, {});  // unused
        Disk("zram0", 4096, false, {});  // memory, not a disk
        // The device manager's record of the card's partition (device 8:17), its label with a blank escaped.
        WriteFile(Root() + QStringLiteral("/class/block/sdb1/dev"), "8:17\n");
        WriteFile(Udev() + QStringLiteral("/b8:17"),
                  "S:disk/by-label/MY\\x20CARD\nE:ID_FS_TYPE=vfat\nE:ID_FS_VERSION=FAT32\nE:ID_FS_LABEL=MY_CARD\n"
                  "E:ID_FS_LABEL_ENC=MY\\x20CARD\n");
        // The kernel pads vendor and model with blanks.
        WriteFile(Root() + QStringLiteral("/block/sdb/device/vendor"), "Kingston\n");
        WriteFile(Root() + QStringLiteral("/block/sdb/device/model"), "DataTraveler 3.0 \n");
        QDir().mkpath(Dev());
        // Device nodes this user may read; sdb and sda2 have none (a normal user reads no disk at all).
        for (const char* node : {"sda", "sda1", "nvme0n1", "sr0"}) WriteFile(Dev() + u'/' + QString::fromLatin1(node), "");
        WriteFile(Root() + QStringLiteral("/mounts"),
                  "/dev/sda1 / ext4 rw 0 0\n/dev/sdb1 /media/user/MY\\040CARD vfat rw 0 0\n");
    }
    QString Root() const { return FDir.path(); }
    QString Dev() const { return FDir.filePath(QStringLiteral("dev")); }
    QString Udev() const { return FDir.filePath(QStringLiteral("udev")); }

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


}  // namespace apptest
