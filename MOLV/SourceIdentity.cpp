#include "MOLV/SourceIdentity.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "shared/DiskList.h"

namespace {

// "8:17" as the kernel writes device numbers in /sys.
QString DeviceText(dev_t device)
{
    return QStringLiteral("%1:%2").arg(major(device)).arg(minor(device));
}

dev_t ParseDeviceText(const QString& text)
{
    const QStringList parts = text.trimmed().split(u':');
    if (parts.size() != 2) return 0;
    bool ok1 = false, ok2 = false;
    const unsigned ma = parts[0].toUInt(&ok1), mi = parts[1].toUInt(&ok2);
    return ok1 && ok2 ? makedev(ma, mi) : 0;
}

QString ReadText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.read(64)) : QString();
}

// The whole disk a partition belongs to: /sys/dev/block/<maj:min> leads to the partition's folder, which
// lies inside its disk's folder. 0 when `device` is no partition.
dev_t WholeDiskOf(dev_t device, const QString& sysRoot)
{
    const QString link = sysRoot + QStringLiteral("/dev/block/") + DeviceText(device);
    if (!QFileInfo::exists(link + QStringLiteral("/partition"))) return 0;
    const QString folder = QFileInfo(link).canonicalFilePath();
    if (folder.isEmpty()) return 0;
    return ParseDeviceText(ReadText(QFileInfo(folder).absolutePath() + QStringLiteral("/dev")));
}

}  // namespace

TSourceIdentity IdentifySource(const TSrcInfo& src, const QString& sysRoot, const QString& devRoot)
{
    TSourceIdentity id;
    const QString prefix = QStringLiteral("\\\\.\\");
    const QString diskPrefix = prefix + QStringLiteral("PHYSICALDRIVE");
    QString node;
    if (src.InternalName.startsWith(diskPrefix, Qt::CaseInsensitive)) {
        bool ok = false;
        const unsigned n = src.InternalName.mid(diskPrefix.size()).toUInt(&ok);
        const std::vector<std::string> disks = kvt::ListWholeDiskNames(QFile::encodeName(sysRoot + QStringLiteral("/block")).toStdString());
        if (!ok || n >= disks.size()) return id;
        node = devRoot + u'/' + QString::fromStdString(disks[n]);
    } else if (src.InternalName.startsWith(prefix)) {
        const QString name = src.InternalName.mid(prefix.size());
        if (name.isEmpty() || name.contains(u'/') || name.contains(QStringLiteral(".."))) return id;
        node = devRoot + u'/' + QString(name).replace(u'\\', u'/');
    } else {
        node = src.InternalName;
    }
    struct stat st {};
    if (::stat(QFile::encodeName(node).constData(), &st) != 0) return id;
    id.Path = node;
    id.Known = true;
    if (S_ISBLK(st.st_mode)) {
        id.IsDevice = true;
        id.Device = st.st_rdev;
        id.WholeDisk = WholeDiskOf(st.st_rdev, sysRoot);
    } else {
        id.FileSystem = st.st_dev;
        id.Inode = st.st_ino;
    }
    return id;
}

bool IsPathOnSource(const TSourceIdentity& source, const QString& path, const QString& sysRoot)
{
    if (!source.Known) return false;
    // A folder that does not exist yet would be made inside its nearest existing ancestor.
    QString existing = QFileInfo(path).absoluteFilePath();
    struct stat st {};
    for (int depth = 0; depth < 4096; ++depth) {
        if (::stat(QFile::encodeName(existing).constData(), &st) == 0) break;
        const QString up = QFileInfo(existing).absolutePath();
        if (up == existing) return false;
        existing = up;
    }
    if (!source.IsDevice) return st.st_dev == source.FileSystem && st.st_ino == source.Inode;
    // On the scanned partition or disk itself, or on a partition of the scanned disk. (Another partition of
    // the disk that holds a scanned partition is not the source: writing there changes nothing scanned.)
    if (st.st_dev == source.Device) return true;
    const dev_t onDisk = WholeDiskOf(st.st_dev, sysRoot);
    return onDisk != 0 && onDisk == source.Device;
}
