#include "MOLV/SourceUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMap>

#include <cerrno>
#include <cstring>

#include "MOLV/MOLVUtils.h"
#include "shared/DiskList.h"

QString FormatByteSize(uint64_t bytes, const QString& bytesWord, const QLocale* locale)
{
    static const char* const kUnits[] = {"", "KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
    double value = static_cast<double>(bytes);
    int n = 0;
    while (value >= 1024 && n < 8) {
        value /= 1024;
        ++n;
    }
    const QLocale loc = locale ? *locale : QLocale();
    const QString unit = n == 0 ? bytesWord : QString::fromLatin1(kUnits[n]);
    return loc.toString(value, 'f', 2) + u' ' + unit;
}

QString FormatConsumedTime(const QString& format, int64_t milliseconds)
{
    if (milliseconds < 0) milliseconds = 0;
    const int64_t days = milliseconds / 86400000;
    const int64_t inDay = milliseconds % 86400000;
    const int64_t fields[] = {inDay / 3600000, inDay / 60000 % 60, inDay / 1000 % 60, inDay % 1000};
    QString out;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c == u'"' || c == u'\'') {
            const qsizetype close = format.indexOf(c, i + 1);
            const qsizetype end = close < 0 ? format.size() : close;
            out += format.mid(i + 1, end - i - 1);
            i = end;
            continue;
        }
        const int field = QStringLiteral("hnsz").indexOf(c.toLower());
        if (field >= 0) {
            // "hh", "nn", "ss", "zzz" ask for leading zeros.
            qsizetype run = 1;
            while (i + run < format.size() && format[i + run].toLower() == c.toLower()) ++run;
            const int width = run == 1 ? 0 : (field == 3 ? 3 : 2);
            out += QStringLiteral("%1").arg(fields[field], width, 10, QLatin1Char('0'));
            i += run - 1;
            continue;
        }
        out += c;
    }
    return FormatStr(out, {QVariant::fromValue<qlonglong>(days)});
}

QString JoinPath(const QString& folder, const QString& name)
{
    auto isDelimiter = [](QChar c) { return c == u'/' || c == u'\\'; };
    QString base = folder;
    if (!name.isEmpty() && isDelimiter(name[0])) {
        while (!base.isEmpty() && isDelimiter(base.back())) base.chop(1);
        return base + name;
    }
    if (base.isEmpty() || !isDelimiter(base.back())) base += u'/';
    return base + name;
}

QString SanitizeFileName(const QString& name)
{
    QString out;
    for (QChar c : name) out += (c.unicode() < 0x20 || c == u'/' || c == u'\\' || c.unicode() == 0x7F) ? u'_' : c;
    if (out.size() > 200) out.truncate(200);
    if (out.isEmpty() || out == u"." || out == u"..") out = QStringLiteral("_");
    return out;
}

QString CreateAppTempDir(const QString& tempRoot)
{
    QString root = tempRoot.isEmpty() ? QDir::tempPath() : tempRoot;
    while (root.size() > 1 && root.endsWith(u'/')) root.chop(1);
    // Bounded: a temporary folder full of our old folders still ends.
    for (unsigned n = 0; n < 100000; ++n) {
        const QString path = root + QStringLiteral("/KVT%1").arg(n);
        if (::mkdir(QFile::encodeName(path).constData(), 0700) == 0) return path;
        if (errno != EEXIST) return {};
    }
    return {};
}

namespace {

// Removes the contents of the open folder `dirFd`; never follows a link, never leaves the folder.
bool RemoveContents(int dirFd, int depth)
{
    if (depth > 256) return false;
    const int listFd = ::dup(dirFd);
    if (listFd < 0) return false;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listFd), &::closedir);
    if (!dir) {
        ::close(listFd);
        return false;
    }
    bool ok = true;
    while (const dirent* entry = ::readdir(dir.get())) {
        const char* name = entry->d_name;
        if (!std::strcmp(name, ".") || !std::strcmp(name, "..")) continue;
        struct stat st {};
        if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = false;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            const int child = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) {
                ok = false;
                continue;
            }
            ok = RemoveContents(child, depth + 1) && ok;
            ::close(child);
            if (::unlinkat(dirFd, name, AT_REMOVEDIR) != 0) ok = false;
        } else if (::unlinkat(dirFd, name, 0) != 0) {
            ok = false;
        }
    }
    return ok;
}

}  // namespace

bool RemoveDirTree(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // A link in the folder's place is removed as a link.
        struct stat st {};
        if (::lstat(native.constData(), &st) == 0 && S_ISLNK(st.st_mode)) return ::unlink(native.constData()) == 0;
        return errno == ENOENT;
    }
    const bool ok = RemoveContents(fd, 0);
    ::close(fd);
    return ::rmdir(native.constData()) == 0 && ok;
}

namespace {

QString ReadSysText(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.read(4096)).trimmed();
}

uint64_t ReadSysNumber(const QString& path)
{
    return ReadSysText(path).toULongLong();
}

// Octal escapes of the mount table (\040 for a blank).
QString UnescapeMountField(const QByteArray& field)
{
    QByteArray out;
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int v = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok && v > 0 && v < 256) {
                out += static_cast<char>(v);
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return QString::fromUtf8(out);
}

QMap<QString, QString> ReadMounts(const QString& mountsFile)
{
    QMap<QString, QString> mounts;
    QFile f(mountsFile);
    if (!f.open(QIODevice::ReadOnly)) return mounts;
    for (int lines = 0; lines < 100000 && !f.atEnd(); ++lines) {
        const QList<QByteArray> fields = f.readLine().simplified().split(' ');
        if (fields.size() < 2) continue;
        const QString device = UnescapeMountField(fields[0]);
        if (!mounts.contains(device)) mounts.insert(device, UnescapeMountField(fields[1]));
    }
    return mounts;
}


// "\x20" escapes as the device manager writes labels that hold blanks or other bytes.
QString DecodeUdevEscapes(const QString& text)
{
    QByteArray out;
    const QByteArray in = text.toUtf8();
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] == '\\' && i + 3 < in.size() && in[i + 1] == 'x') {
            bool ok = false;
            const int v = in.mid(i + 2, 2).toInt(&ok, 16);
            if (ok && v > 0) {
                out += static_cast<char>(v);
                i += 3;
                continue;
            }
        }
        out += in[i];
    }
    return QString::fromUtf8(out);
}

// A file system by the name users know it by.
QString FileSystemName(const QString& type, const QString& version)
{
    if (type == u"vfat") return version.startsWith(QStringLiteral("FAT")) ? version : QStringLiteral("FAT");
    if (type == u"exfat") return QStringLiteral("exFAT");
    if (type == u"ntfs") return QStringLiteral("NTFS");
    if (type == u"iso9660") return QStringLiteral("ISO 9660");
    return type;
}

// The file system and label the device manager recorded for the device numbered `devNumber` ("8:17"):
// "E:ID_FS_TYPE=vfat" lines in <udevDataDir>/b8:17. False when there is no record of a file system.
bool ReadUdevFileSystem(const QString& udevDataDir, const QString& devNumber, QString& fs, QString& label)
{
    if (devNumber.isEmpty() || devNumber.contains(u'/')) return false;
    QFile f(udevDataDir + QStringLiteral("/b") + devNumber);
    if (!f.open(QIODevice::ReadOnly)) return false;
    QString type, version, plainLabel, encodedLabel;
    for (int lines = 0; lines < 1000 && !f.atEnd(); ++lines) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        if (!line.startsWith(QStringLiteral("E:"))) continue;
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0) continue;
        const QString key = line.mid(2, eq - 2), value = line.mid(eq + 1);
        if (key == u"ID_FS_TYPE") type = value;
        else if (key == u"ID_FS_VERSION") version = value;
        else if (key == u"ID_FS_LABEL") plainLabel = value;
        else if (key == u"ID_FS_LABEL_ENC") encodedLabel = DecodeUdevEscapes(value);
    }
    if (type.isEmpty()) return false;
    fs = FileSystemName(type, version);
    label = encodedLabel.isEmpty() ? plainLabel : encodedLabel;
    return true;
}

// Blank-padded text of a boot sector or superblock, without the padding and up to its first NUL.
QString FieldText(const unsigned char* bytes, size_t size, bool utf8)
{
    const size_t n = ::strnlen(reinterpret_cast<const char*>(bytes), size);
    const QByteArray raw(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(n));
    return (utf8 ? QString::fromUtf8(raw) : QString::fromLatin1(raw)).trimmed();
}

// Where the device manager keeps no record: the file system told from the first sectors of a device the
// user may read (FAT and its label, exFAT, NTFS, ext2/3/4 and its label). Nothing is written.
void ProbeFileSystem(const QString& node, QString& fs, QString& label)
{
    const int fd = ::open(QFile::encodeName(node).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    unsigned char b[2048] = {};
    const ssize_t got = ::pread(fd, b, sizeof b, 0);
    ::close(fd);
    if (got < 512) return;
    if (b[510] == 0x55 && b[511] == 0xAA) {
        if (std::memcmp(b + 3, "EXFAT   ", 8) == 0) {
            fs = QStringLiteral("exFAT");  // its label lies in the root folder, not in the boot sector
        } else if (std::memcmp(b + 3, "NTFS    ", 8) == 0) {
            fs = QStringLiteral("NTFS");
        } else if (std::memcmp(b + 82, "FAT32   ", 8) == 0) {
            fs = QStringLiteral("FAT32");
            label = FieldText(b + 71, 11, false);
        } else if (std::memcmp(b + 54, "FAT1", 4) == 0) {
            fs = FieldText(b + 54, 8, false);
            label = FieldText(b + 43, 11, false);
        }
        if (label == u"NO NAME") label.clear();
        if (!fs.isEmpty()) return;
    }
    if (got >= 1160 && b[1080] == 0x53 && b[1081] == 0xEF) {
        const unsigned compat = b[1116] | b[1117] << 8, incompat = b[1120] | b[1121] << 8;
        fs = (incompat & 0x40) ? QStringLiteral("ext4") : (compat & 0x4) ? QStringLiteral("ext3") : QStringLiteral("ext2");
        label = FieldText(b + 1144, 16, true);
    }
}

}  // namespace

void ClearSrcInfoList(std::vector<std::unique_ptr<TSrcInfo>>& list)
{
    list.clear();
}

int GetSrcInfoList(std::vector<std::unique_ptr<TSrcInfo>>& list, const QString& sysRoot, const QString& devRoot,
                   const QString& mountsFile, const QString& udevDataDir)
{
    ClearSrcInfoList(list);
    const QString blockDir = sysRoot + QStringLiteral("/block");
    const QString classDir = sysRoot + QStringLiteral("/class/block");
    const std::vector<std::string> disks = kvt::ListWholeDiskNames(QFile::encodeName(blockDir).toStdString());
    const QMap<QString, QString> mounts = ReadMounts(mountsFile);
    auto canRead = [&](const QString& name) {
        return ::access(QFile::encodeName(devRoot + u'/' + name).constData(), R_OK) == 0;
    };
    auto kindOf = [&](const QString& disk) {
        if (disk.startsWith(QStringLiteral("loop"))) return TDeviceKind::Loop;
        if (disk.startsWith(QStringLiteral("sr")) || disk.startsWith(QStringLiteral("scd"))) return TDeviceKind::Optical;
        if (disk.startsWith(QStringLiteral("ram")) || disk.startsWith(QStringLiteral("zram"))) return TDeviceKind::Ram;
        if (ReadSysNumber(blockDir + u'/' + disk + QStringLiteral("/removable"))) return TDeviceKind::Removable;
        return TDeviceKind::Fixed;
    };

    // Loop devices that show an image file (an unused one has size 0): people attach card images this way.
    QStringList loops;
    for (const QString& name : QDir(blockDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name))
        if (name.startsWith(QStringLiteral("loop")) && ReadSysNumber(blockDir + u'/' + name + QStringLiteral("/size")) > 0)
            loops << name;
    QStringList holders = loops;
    for (const std::string& d : disks) holders << QString::fromStdString(d);
    // The file system and label of a device: the device manager's record, else its first sectors when
    // this user may read them (an empty optical drive is left alone).
    auto fileSystemOf = [&](TSrcInfo& info, const QString& name) {
        const QString number = ReadSysText(classDir + u'/' + name + QStringLiteral("/dev"));
        if (ReadUdevFileSystem(udevDataDir, number, info.FileSystem, info.Label)) return;
        if (info.CanOpen && info.Size > 0 && info.Kind != TDeviceKind::Optical)
            ProbeFileSystem(devRoot + u'/' + QString(name).replace(u'!', u'/'), info.FileSystem, info.Label);
    };

    // Drives: the partitions of the listed disks and loop devices, in the order of their names.
    QStringList partitions = QDir(classDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : partitions) {
        if (!QFileInfo::exists(classDir + u'/' + name + QStringLiteral("/partition"))) continue;
        QString disk;
        for (const QString& d : holders)
            if (QFileInfo::exists(blockDir + u'/' + d + u'/' + name)) disk = d;
        if (disk.isEmpty()) continue;  // a partition of a ram device or an unused loop: nothing to scan
        auto info = std::make_unique<TSrcInfo>();
        info->SrcType = stDrive;
        info->Size = ReadSysNumber(classDir + u'/' + name + QStringLiteral("/size")) * 512;  // sysfs counts 512-byte units
        // Shown and looked up in the mount table by its name in /dev, whatever folder `devRoot` is.
        const QString node = QStringLiteral("/dev/") + QString(name).replace(u'!', u'/');
        info->DeviceNode = node;
        info->MountPoint = mounts.value(node);
        info->Kind = kindOf(disk);
        info->CanOpen = canRead(QString(name).replace(u'!', u'/'));
        info->InternalName = QStringLiteral("\\\\.\\") + QString(name).replace(u'!', u'\\');
        fileSystemOf(*info, name);
        list.push_back(std::move(info));
    }

    // Physical media: every whole disk, numbered as the engine numbers them.
    for (size_t n = 0; n < disks.size(); ++n) {
        const QString name = QString::fromStdString(disks[n]);
        auto info = std::make_unique<TSrcInfo>();
        info->SrcType = stDisk;
        info->Size = ReadSysNumber(blockDir + u'/' + name + QStringLiteral("/size")) * 512;
        info->CanOpen = canRead(QString(name).replace(u'!', u'/'));
        info->DeviceNode = QStringLiteral("/dev/") + QString(name).replace(u'!', u'/');
        info->Kind = kindOf(name);
        info->DiskNumber = static_cast<int>(n);
        const QString device = blockDir + u'/' + name + QStringLiteral("/device/");
        // Virtual disks give a bus's vendor number ("0x1af4") in place of a name: no help to anyone.
        QString vendor = ReadSysText(device + QStringLiteral("vendor")).trimmed();
        if (vendor.startsWith(QStringLiteral("0x"))) vendor.clear();
        info->Model = (vendor + u' ' + ReadSysText(device + QStringLiteral("model")).trimmed()).simplified();
        // The bus from where the kernel placed the device (block/<disk> links into its device tree).
        const QString place = QFileInfo(blockDir + u'/' + name).canonicalFilePath();
        if (place.contains(QStringLiteral("/usb")))
            info->Bus = QStringLiteral("USB");
        else if (place.contains(QStringLiteral("/mmc")))
            info->Bus = QStringLiteral("SD/MMC");
        else if (place.contains(QStringLiteral("/nvme")) || name.startsWith(QStringLiteral("nvme")))
            info->Bus = QStringLiteral("NVMe");
        else if (place.contains(QStringLiteral("/ata")))
            info->Bus = QStringLiteral("SATA");
        // The disk that holds the root file system, itself or through one of its partitions.
        for (auto it = mounts.cbegin(); it != mounts.cend(); ++it) {
            if (it.value() != u"/") continue;
            const QString mounted = it.key().mid(5);  // without "/dev/"
            if (it.key().startsWith(QStringLiteral("/dev/")) &&
                (mounted == name || QFileInfo::exists(blockDir + u'/' + name + u'/' + mounted)))
                info->SystemDisk = true;
        }
        info->InternalName = QStringLiteral("\\\\.\\PHYSICALDRIVE%1").arg(n);
        fileSystemOf(*info, name);  // a card formatted without a partition table holds its file system itself
        list.push_back(std::move(info));
    }

    // Loop devices after the disks, by their own names (the engine opens "\\.\loop0" as /dev/loop0).
    for (const QString& name : loops) {
        auto info = std::make_unique<TSrcInfo>();
        info->SrcType = stDisk;
        info->Size = ReadSysNumber(blockDir + u'/' + name + QStringLiteral("/size")) * 512;
        info->CanOpen = canRead(name);
        info->DeviceNode = QStringLiteral("/dev/") + name;
        info->Kind = TDeviceKind::Loop;
        info->BackingFile = ReadSysText(blockDir + u'/' + name + QStringLiteral("/loop/backing_file"));
        info->InternalName = QStringLiteral("\\\\.\\") + name;
        fileSystemOf(*info, name);
        list.push_back(std::move(info));
    }
    return static_cast<int>(list.size());
}
