// The output folder of a recovery is judged before anything is written: missing, relative, uncreatable,
// unwritable, full, and on the medium being recovered from.
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "AppTestSupport.h"
#include "MOLV/MOLVUtils.h"
#include "MOLV/SourceUtils.h"
#include "app/binding/OutputDir.h"
#include "app/dialogs/RecoveryOptionsFrm.h"
#include "app/settings/LangStrings.h"

using namespace apptest;

namespace {

uint64_t Dev(unsigned maj, unsigned min)
{
    return static_cast<uint64_t>(makedev(maj, min));
}

// A sysfs of our own: a disk sda with partitions sda1 and sda2, a disk sdb, a device-mapper volume on sda2
// and a loop device backed by an image file.
class FakeSys {
public:
    explicit FakeSys(const QString& root, const QString& image) : FRoot(root)
    {
        Device("devices/pci0/block/sda", 8, 0);
        Device("devices/pci0/block/sda/sda1", 8, 1);
        Device("devices/pci0/block/sda/sda2", 8, 2);
        Device("devices/pci0/block/sdb", 8, 16);
        Device("devices/virtual/block/dm-0", 253, 0);
        QFile::link(FRoot + QStringLiteral("/devices/pci0/block/sda/sda2"),
                    FRoot + QStringLiteral("/devices/virtual/block/dm-0/slaves/sda2"));
        Device("devices/virtual/block/loop3", 7, 3);
        WriteFile(FRoot + QStringLiteral("/devices/virtual/block/loop3/loop/backing_file"), QFile::encodeName(image) + "\n");
    }

private:
    void Device(const char* path, unsigned maj, unsigned min)
    {
        const QString dir = FRoot + u'/' + QString::fromLatin1(path);
        QDir().mkpath(dir + QStringLiteral("/slaves"));
        QDir().mkpath(FRoot + QStringLiteral("/dev/block"));
        QFile::link(dir, FRoot + QStringLiteral("/dev/block/%1:%2").arg(maj).arg(min));
    }
    QString FRoot;
};

}  // namespace

TEST(OutputDir, FoldersThatCannotTakeTheRecoveryAreRefusedWithTheirReason)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    WriteFile(tmp.filePath(QStringLiteral("plain-file")), "x");
    // A folder no file can be made in: read-only for a normal user; /proc for root, who may write anywhere else.
    QString unwritable = tmp.filePath(QStringLiteral("locked"));
    QDir().mkpath(unwritable);
    ::chmod(QFile::encodeName(unwritable).constData(), 0500);
    if (::geteuid() == 0) unwritable = QStringLiteral("/proc/self");

    const struct Case {
        QString folder;
        TOutputDirProblem problem;
        QString text;
    } cases[] = {
        {QString(), TOutputDirProblem::Empty, SOutputDirEmpty},
        {QStringLiteral("   "), TOutputDirProblem::Empty, SOutputDirEmpty},
        {QStringLiteral("recovered"), TOutputDirProblem::Relative, FormatStr(SOutputDirRelative, {QStringLiteral("recovered")})},
        {QStringLiteral("~/recovered"), TOutputDirProblem::Relative, FormatStr(SOutputDirRelative, {QStringLiteral("~/recovered")})},
        {tmp.filePath(QStringLiteral("plain-file")), TOutputDirProblem::NotCreatable, {}},
        {tmp.filePath(QStringLiteral("plain-file/below")), TOutputDirProblem::NotCreatable, {}},
        {unwritable, TOutputDirProblem::NotWritable, {}},
    };
    for (const Case& c : cases) {
        const TOutputDirVerdict verdict = CheckOutputDir(c.folder, {}, 0);
        EXPECT_EQ(verdict.Problem, c.problem) << c.folder.toStdString();
        const QString text = OutputDirProblemText(verdict);
        if (!c.text.isEmpty()) {
            EXPECT_EQ(text, c.text);
        }
        if (c.problem == TOutputDirProblem::NotCreatable || c.problem == TOutputDirProblem::NotWritable) {
            // The message names the folder and the system's reason.
            EXPECT_TRUE(text.contains(QDir::cleanPath(c.folder))) << text.toStdString();
            EXPECT_FALSE(verdict.Reason.isEmpty()) << c.folder.toStdString();
            EXPECT_TRUE(text.endsWith(verdict.Reason)) << text.toStdString();
        }
    }

    // A missing folder is created with its parents; a good folder passes with its free space known.
    const QString fresh = tmp.filePath(QStringLiteral("new/deeper/out/"));
    const TOutputDirVerdict made = CheckOutputDir(fresh, QStringLiteral("/nonexistent.img"), 1024);
    EXPECT_EQ(made.Problem, TOutputDirProblem::None);
    EXPECT_EQ(made.Folder, QDir::cleanPath(fresh));
    EXPECT_TRUE(QFileInfo(fresh).isDir());
    EXPECT_GT(made.FreeBytes, 1024u);
    EXPECT_TRUE(QDir(fresh).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty())
        << "the write probe leaves nothing behind";

    // More checked than the drive holds: the shortfall is said with both sizes.
    const TOutputDirVerdict full = CheckOutputDir(fresh, {}, uint64_t{1} << 62);
    EXPECT_EQ(full.Problem, TOutputDirProblem::NoSpace);
    EXPECT_EQ(OutputDirProblemText(full),
              FormatStr(SOutputDirNoSpace, {full.Folder, FormatSize(uint64_t{1} << 62), FormatSize(full.FreeBytes)}));
    ::chmod(QFile::encodeName(tmp.filePath(QStringLiteral("locked"))).constData(), 0700);
}

TEST(OutputDir, DevicesOverlapThroughPartitionsAndStackedDevices)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString image = tmp.filePath(QStringLiteral("card.img"));
    WriteFile(image, QByteArray(4096, '\0'));
    const QString sys = tmp.filePath(QStringLiteral("sys"));
    FakeSys fake(sys, image);

    const struct {
        uint64_t folder, source;
        bool overlap;
        const char* what;
    } cases[] = {
        {Dev(8, 1), Dev(8, 1), true, "the partition being scanned"},
        {Dev(8, 1), Dev(8, 0), true, "a partition of the disk being scanned"},
        {Dev(8, 0), Dev(8, 2), true, "the disk of the partition being scanned"},
        {Dev(253, 0), Dev(8, 0), true, "a volume stacked on a partition of the disk"},
        {Dev(253, 0), Dev(8, 2), true, "a volume stacked on the partition"},
        {Dev(8, 1), Dev(8, 2), false, "another partition of the same disk"},
        {Dev(8, 16), Dev(8, 0), false, "another disk"},
        {Dev(253, 0), Dev(8, 1), false, "a volume on another partition"},
        {Dev(8, 1), 0, false, "a source that is not a device"},
    };
    for (const auto& c : cases) EXPECT_EQ(DevicesOverlap(c.folder, c.source, sys), c.overlap) << c.what;

    EXPECT_TRUE(DeviceIsBackedBy(Dev(7, 3), image, sys));
    EXPECT_FALSE(DeviceIsBackedBy(Dev(8, 1), image, sys));
    EXPECT_FALSE(DeviceIsBackedBy(Dev(7, 3), tmp.filePath(QStringLiteral("other.img")), sys));
}

// A card image made by mkfs.fat, attached to a loop device and mounted: a folder on it is refused both when
// the image file is the source and when its loop device is.
TEST(OutputDir, AFolderOnTheMountedSourceIsRefused)
{
    RequireTool("/sbin/mkfs.fat");
    RequireTool("/sbin/losetup");
    if (::geteuid() != 0) GTEST_SKIP() << "attaching and mounting a card image needs root";
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString image = tmp.filePath(QStringLiteral("card.img"));
    RunTool("/sbin/mkfs.fat -C -F 16 -n CARD " + Q(image) + " 16384 >/dev/null");
    QProcess losetup;
    losetup.start(QStringLiteral("/sbin/losetup"), {QStringLiteral("-f"), QStringLiteral("--show"), image});
    losetup.waitForFinished();
    const QString loop = QString::fromLocal8Bit(losetup.readAllStandardOutput()).trimmed();
    if (losetup.exitCode() != 0 || loop.isEmpty()) GTEST_SKIP() << "this machine gives a test no loop device";
    struct Detach {
        QString loop;
        ~Detach() { QProcess::execute(QStringLiteral("/sbin/losetup"), {QStringLiteral("-d"), loop}); }
    } detach{loop};
    const QString mountPoint = tmp.filePath(QStringLiteral("mnt"));
    QDir().mkpath(mountPoint);
    if (::mount(QFile::encodeName(loop).constData(), QFile::encodeName(mountPoint).constData(), "vfat", 0, nullptr) != 0)
        GTEST_SKIP() << "this machine does not let a test mount a file system";
    struct Unmount {
        QString at;
        ~Unmount() { ::umount(QFile::encodeName(at).constData()); }
    } unmount{mountPoint};

    const QString onCard = mountPoint + QStringLiteral("/recovered");
    for (const QString& source : {image, loop, QStringLiteral("\\\\.\\") + QFileInfo(loop).fileName()}) {
        const TOutputDirVerdict verdict = CheckOutputDir(onCard, source, 0);
        EXPECT_EQ(verdict.Problem, TOutputDirProblem::OnSource) << source.toStdString();
        EXPECT_EQ(OutputDirProblemText(verdict), FormatStr(SOutputDirOnSource, {onCard}));
    }
    // Beside the image file (not inside it) the folder is fine: writing there does not touch the image.
    EXPECT_EQ(CheckOutputDir(tmp.filePath(QStringLiteral("beside")), image, 0).Problem, TOutputDirProblem::None);
    EXPECT_EQ(SourceBlockDevice(image), 0u);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(loop).constData(), &st), 0);
    EXPECT_EQ(SourceBlockDevice(loop), static_cast<uint64_t>(st.st_rdev));
}

// The machine's own disk: a folder on the file system of the temporary folder is refused when that file
// system's block device (or its disk) is the source.
TEST(OutputDir, AFolderOnTheDeviceBeingScannedIsRefused)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(tmp.path()).constData(), &st), 0);
    QFile uevent(QStringLiteral("/sys/dev/block/%1:%2/uevent").arg(major(st.st_dev)).arg(minor(st.st_dev)));
    QString name;
    if (uevent.open(QIODevice::ReadOnly))
        for (const QByteArray& line : uevent.readAll().split('\n'))
            if (line.startsWith("DEVNAME=")) name = QString::fromLocal8Bit(line.mid(8));
    struct stat node {};
    if (name.isEmpty() || ::stat(QFile::encodeName(QStringLiteral("/dev/") + name).constData(), &node) != 0 ||
        !S_ISBLK(node.st_mode))
        GTEST_SKIP() << "the temporary folder is not on a block device of this machine";

    const QString out = tmp.filePath(QStringLiteral("out"));
    const TOutputDirVerdict verdict = CheckOutputDir(out, QStringLiteral("\\\\.\\") + QString(name).replace(u'/', u'\\'), 0);
    EXPECT_EQ(verdict.Problem, TOutputDirProblem::OnSource) << name.toStdString();
    EXPECT_FALSE(QFileInfo::exists(out)) << "nothing is created on the source";
    // The same folder for a scan of an image file is fine.
    EXPECT_EQ(CheckOutputDir(out, tmp.filePath(QStringLiteral("card.img")), 0).Problem, TOutputDirProblem::None);
}
