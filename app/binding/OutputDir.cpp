#include "app/binding/OutputDir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <cstring>

#include "MOLV/MOLVUtils.h"
#include "MOLV/SourceUtils.h"
#include "shared/DiskList.h"

namespace {

QString ErrnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The kernel's folder of a block device: /sys/dev/block/<major>:<minor> resolved, empty when unknown.
QString SysDeviceDir(uint64_t device, const QString& sysRoot)
{
    const QString link = sysRoot + QStringLiteral("/dev/block/%1:%2").arg(major(device)).arg(minor(device));
    return QFileInfo(link).canonicalFilePath();
}

bool SameOrNested(const QString& a, const QString& b)
{
    return a == b || a.startsWith(b + u'/') || b.startsWith(a + u'/');
}

// The device's folder with the folders of every device below it (its "slaves", a few levels deep).
QStringList LowerDeviceDirs(const QString& top)
{
    QStringList found;
    QStringList pending{top};
    // Stacks of devices are shallow (crypt on LVM on RAID on partitions); the bound keeps a looping sysfs
    // tree from running away.
    for (int round = 0; round < 64 && !pending.isEmpty(); ++round) {
        const QString dir = pending.takeFirst();
        if (dir.isEmpty() || found.contains(dir)) continue;
        found.append(dir);
        const QStringList slaves = QDir(dir + QStringLiteral("/slaves")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        for (const QString& slave : slaves) pending.append(QFileInfo(dir + QStringLiteral("/slaves/") + slave).canonicalFilePath());
    }
    return found;
}

}  // namespace

uint64_t SourceBlockDevice(const QString& sourcePath, const QString& sysRoot)
{
    if (sourcePath.isEmpty()) return 0;
    QString path = sourcePath;
    const QString devicePrefix = QStringLiteral("\\\\.\\");
    const QString physical = devicePrefix + QStringLiteral("PHYSICALDRIVE");
    if (sourcePath.startsWith(physical, Qt::CaseInsensitive)) {
        bool ok = false;
        const qulonglong n = sourcePath.mid(physical.size()).toULongLong(&ok);
        const std::vector<std::string> disks = kvt::ListWholeDiskNames(QFile::encodeName(sysRoot + QStringLiteral("/block")).toStdString());
        if (!ok || n >= disks.size()) return 0;
        path = QStringLiteral("/dev/") + QString::fromStdString(disks[n]).replace(u'!', u'/');
    } else if (sourcePath.startsWith(devicePrefix)) {
        path = QStringLiteral("/dev/") + sourcePath.mid(devicePrefix.size()).replace(u'\\', u'/');
    }
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISBLK(st.st_mode)) return 0;
    return static_cast<uint64_t>(st.st_rdev);
}

bool DevicesOverlap(uint64_t folderDevice, uint64_t sourceDevice, const QString& sysRoot)
{
    if (sourceDevice == 0) return false;
    if (folderDevice == sourceDevice) return true;
    const QString source = SysDeviceDir(sourceDevice, sysRoot);
    const QString folder = SysDeviceDir(folderDevice, sysRoot);
    if (source.isEmpty() || folder.isEmpty()) return false;
    for (const QString& lower : LowerDeviceDirs(folder))
        if (SameOrNested(lower, source)) return true;
    return false;
}

bool DeviceIsBackedBy(uint64_t folderDevice, const QString& imagePath, const QString& sysRoot)
{
    const QString image = QFileInfo(imagePath).canonicalFilePath();
    const QString folder = SysDeviceDir(folderDevice, sysRoot);
    if (image.isEmpty() || folder.isEmpty()) return false;
    for (const QString& lower : LowerDeviceDirs(folder)) {
        QFile f(lower + QStringLiteral("/loop/backing_file"));
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QString backing = QString::fromLocal8Bit(f.read(4096)).trimmed();
        if (!backing.isEmpty() && QFileInfo(backing).canonicalFilePath() == image) return true;
    }
    return false;
}

TOutputDirVerdict CheckOutputDir(const QString& folder, const QString& sourcePath, uint64_t neededBytes,
                                 const QString& sysRoot)
{
    TOutputDirVerdict verdict;
    verdict.NeededBytes = neededBytes;
    const QString trimmed = folder.trimmed();
    verdict.Folder = trimmed;
    if (trimmed.isEmpty()) {
        verdict.Problem = TOutputDirProblem::Empty;
        return verdict;
    }
    // A relative folder would land wherever the program happens to run from.
    if (!QDir::isAbsolutePath(trimmed) || trimmed.startsWith(u'~')) {
        verdict.Problem = TOutputDirProblem::Relative;
        return verdict;
    }
    verdict.Folder = QDir::cleanPath(trimmed);
    const QByteArray native = QFile::encodeName(verdict.Folder);

    // The file system a missing folder would be made on is that of its nearest existing ancestor: the medium
    // is judged before anything, even a folder, is created on it.
    QString existing = verdict.Folder;
    for (int depth = 0; depth < 4096 && !QFileInfo::exists(existing); ++depth) existing = QFileInfo(existing).absolutePath();
    struct stat st {};
    if (::stat(QFile::encodeName(existing).constData(), &st) == 0) {
        // The medium being recovered from: its own block device, or the image file behind a mounted loop device.
        const uint64_t sourceDevice = SourceBlockDevice(sourcePath, sysRoot);
        const uint64_t folderDevice = static_cast<uint64_t>(st.st_dev);
        const bool onSource = sourceDevice != 0 ? DevicesOverlap(folderDevice, sourceDevice, sysRoot)
                                                : (!sourcePath.isEmpty() && DeviceIsBackedBy(folderDevice, sourcePath, sysRoot));
        if (onSource) {
            verdict.Problem = TOutputDirProblem::OnSource;
            return verdict;
        }
    }

    if (::stat(native.constData(), &st) != 0) {
        if (!QDir().mkpath(verdict.Folder) || ::stat(native.constData(), &st) != 0) {
            verdict.Problem = TOutputDirProblem::NotCreatable;
            // mkpath does not say why: making the first missing folder again tells.
            const QString child = verdict.Folder.mid(existing.size()).section(u'/', 0, 0, QString::SectionSkipEmpty);
            const QByteArray first = QFile::encodeName(existing + u'/' + child);
            if (::mkdir(first.constData(), 0755) != 0)
                verdict.Reason = ErrnoText(errno);
            else
                ::rmdir(first.constData());
            if (verdict.Reason.isEmpty()) verdict.Reason = ErrnoText(EACCES);
            return verdict;
        }
    }
    if (!S_ISDIR(st.st_mode)) {
        verdict.Problem = TOutputDirProblem::NotCreatable;
        verdict.Reason = ErrnoText(ENOTDIR);
        return verdict;
    }

    // Writable means a file can really be made there (root passes access() on read-only mounts' folders too).
    QByteArray probe = native + "/.kvt-write-test-XXXXXX";
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) {
        verdict.Problem = TOutputDirProblem::NotWritable;
        verdict.Reason = ErrnoText(errno);
        return verdict;
    }
    ::close(fd);
    ::unlink(probe.constData());

    struct statvfs vfs {};
    if (::statvfs(native.constData(), &vfs) == 0) {
        verdict.FreeBytes = static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
        if (verdict.FreeBytes < neededBytes) verdict.Problem = TOutputDirProblem::NoSpace;
    }
    return verdict;
}
