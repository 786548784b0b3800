// Recovery of the checked items from the main window, on card images made by mkfs.fat and mtools.
#include <sys/stat.h>

#include <QApplication>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <functional>

#include "../AppTestSupport.h"
#include "MOLV/MOLVUtils.h"
#include "app/dialogs/MsgFrm.h"
#include "app/dialogs/RecoveryOptionsFrm.h"
#include "app/mainwindow/MainFrm.h"
#include "app/settings/LangStrings.h"

using namespace apptest;

namespace {

// Answers the modal windows that open: the recovery options dialog with a folder, message windows by
// keeping their text (and what their link would open) and closing them.
class ModalDriver {
public:
    ModalDriver()
    {
        FTimer.setInterval(10);
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* msg = qobject_cast<TMsgForm*>(modal)) {
                Messages.append(msg->Html());
                const QRegularExpressionMatch href = QRegularExpression(QStringLiteral("href=\"([^\"]*)\"")).match(msg->Html());
                LinkTargets.append(href.hasMatch() ? msg->LinkTarget(href.captured(1).replace(QStringLiteral("&amp;"), QStringLiteral("&"))) : QUrl());
                msg->accept();
            } else if (auto* options = qobject_cast<TRecoveryOptionsForm*>(modal); options && !FAnswering) {
                ++DialogsShown;
                // Answered outside this timer's handler: the answer may open a message window of its own,
                // which this timer must be free to close.
                FAnswering = true;
                QMetaObject::invokeMethod(
                    options,
                    [this, options] {
                        if (OnRecoveryOptions) OnRecoveryOptions(options);
                        FAnswering = false;
                    },
                    Qt::QueuedConnection);
            }
        });
        FTimer.start();
    }
    QStringList Messages;
    QList<QUrl> LinkTargets;
    int DialogsShown = 0;
    std::function<void(TRecoveryOptionsForm*)> OnRecoveryOptions;

private:
    QTimer FTimer;
    bool FAnswering = false;
};

QStringList FilesBelow(const QString& dir)
{
    QStringList files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) files.append(QDir(dir).relativeFilePath(it.next()));
    files.sort();
    return files;
}

int64_t ModifiedTime(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? static_cast<int64_t>(st.st_mtime) : -1;
}

class RecoveryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        RequireTool("/sbin/mkfs.fat");
        RequireTool("/usr/bin/mcopy");
        RequireTool("/usr/bin/convert");
        FCard = FDir.filePath(QStringLiteral("card.img"));
        FForm = std::make_unique<TMainForm>(QStringLiteral("KVTAppRecoveryTest"));
    }
    void TearDown() override
    {
        if (FForm) QFile::remove(FForm->LogFileName());
        FForm.reset();
    }

    // Writes `name` in the scratch folder with ImageMagick and the given modification time (even seconds:
    // FAT keeps two-second steps).
    QString Picture(const QString& name, const char* recipe, const char* when)
    {
        const QString path = FDir.filePath(name);
        RunTool("/usr/bin/convert " + std::string(recipe) + " " + Q(path));
        RunTool("touch -d '" + std::string(when) + "' " + Q(path));
        return path;
    }

    QModelIndex TreeIndex(const QString& path)
    {
        TDirItem* dir = FForm->Tree().Root();
        for (const QString& part : path.split(u'/', Qt::SkipEmptyParts)) dir = dir ? dir->FindChildDir(part) : nullptr;
        return dir ? FForm->TreeModel()->IndexOf(dir) : QModelIndex();
    }

    // Checks the file `name` in the folder `folder` through the file list, as a click would.
    void CheckFile(const QString& folder, const QString& name)
    {
        ASSERT_TRUE(FForm->SelectFolderPath(folder));
        TFileListModel* files = FForm->FileModel();
        for (int row = 0; row < files->rowCount(); ++row) {
            if (files->index(row, 0).data().toString() == name) {
                ASSERT_TRUE(files->setData(files->index(row, 0), Qt::Checked, Qt::CheckStateRole));
                return;
            }
        }
        FAIL() << "no file " << name.toStdString() << " in " << folder.toStdString();
    }

    QTemporaryDir FDir;
    QString FCard;
    std::unique_ptr<TMainForm> FForm;
};

}  // namespace

TEST_F(RecoveryTest, CheckedFolderAndSingleFilesAreRecoveredByteExactWithTheirTimes)
{
    const QString m = QStringLiteral("MTOOLS_SKIP_CHECK=1 /usr/bin/");
    const struct {
        const char* cardPath;
        const char* recipe;
        const char* when;
        bool checked;
    } files[] = {
        {"DCIM/100TEST/IMG_0001.JPG", "-size 320x240 gradient:red-blue -quality 90", "2021-06-15 13:45:30", true},
        {"DCIM/100TEST/IMG_0002.JPG", "-size 200x300 plasma:fractal -seed 7 -quality 85", "2020-01-02 03:04:06", true},
        {"DCIM/100TEST/NOTES.TXT", "-size 8x8 xc:white", "2019-12-31 23:59:58", true},
        {"DCIM/101TEST/IMG_0101.JPG", "-size 240x160 gradient:green-yellow", "2018-07-07 07:07:08", true},
        {"DCIM/101TEST/IMG_0102.JPG", "-size 240x160 gradient:blue-white", "2018-07-07 07:07:10", false},
        {"PRIVATE/SCAN.PNG", "-size 64x64 plasma:fractal -seed 3", "2022-02-22 22:22:22", true},
        {"PRIVATE/OTHER.PNG", "-size 64x64 gradient:white-black", "2022-02-22 22:22:24", false},
        {"ROOT.BMP", "-size 32x32 gradient:red-white", "2017-03-04 05:06:08", false},
    };
    RunTool("/sbin/mkfs.fat -C -F 16 -n CARD " + Q(FCard) + " 16384 >/dev/null");
    RunTool(m.toStdString() + "mmd -i " + Q(FCard) + " ::/DCIM ::/DCIM/100TEST ::/DCIM/101TEST ::/PRIVATE");
    QMap<QString, QString> originals;
    for (const auto& f : files) {
        const QString cardPath = QString::fromLatin1(f.cardPath);
        const QString local = Picture(QString(cardPath).replace(u'/', u'_'), f.recipe, f.when);
        // -m keeps the modification time on the card.
        RunTool(m.toStdString() + "mcopy -m -i " + Q(FCard) + " " + Q(local) + " ::/" + f.cardPath);
        if (f.checked) originals.insert(cardPath, local);
    }

    ModalDriver driver;
    ASSERT_TRUE(FForm->ScanImageFileNamed(FCard));
    ASSERT_EQ(driver.Messages.size(), 1);  // the scan's outcome

    // Nothing checked: said so, and no dialog.
    FForm->btnRecovery->click();
    ASSERT_EQ(driver.Messages.size(), 2);
    EXPECT_EQ(driver.Messages[1], PlainToHtml(SRecoveryNothingChecked));
    EXPECT_EQ(driver.DialogsShown, 0);

    // One folder in the tree, two single files in the list elsewhere.
    ASSERT_TRUE(FForm->TreeModel()->setData(TreeIndex(QStringLiteral("DCIM/100TEST")), Qt::Checked, Qt::CheckStateRole));
    CheckFile(QStringLiteral("DCIM/101TEST"), QStringLiteral("IMG_0101.JPG"));
    CheckFile(QStringLiteral("PRIVATE"), QStringLiteral("SCAN.PNG"));

    // The dialog refuses an empty folder first, then takes a good one.
    const QString out = FDir.filePath(QStringLiteral("out folder"));
    int attempts = 0;
    driver.OnRecoveryOptions = [&](TRecoveryOptionsForm* form) {
        ++attempts;
        if (attempts == 1) {
            EXPECT_TRUE(form->labSummary->text().startsWith(QStringLiteral("5 checked file(s)"))) << form->labSummary->text().toStdString();
            form->txtDir->clear();
            form->btnOK->click();  // refused with a message; the dialog stays
            return;
        }
        form->txtDir->setText(out);
        form->btnOK->click();
    };
    FForm->btnRecovery->click();
    KVT_ASSERT_EVENTUALLY(!FForm->InRecovery(), 5000);
    ASSERT_GE(attempts, 2);
    ASSERT_EQ(driver.Messages.size(), 4);
    EXPECT_EQ(driver.Messages[2], PlainToHtml(SOutputDirEmpty));

    // Exactly the checked files, byte for byte, at their paths, with the card's times.
    EXPECT_EQ(FilesBelow(out), QStringList(originals.keys()));
    for (auto it = originals.cbegin(); it != originals.cend(); ++it) {
        const QString recovered = out + u'/' + it.key();
        EXPECT_EQ(ReadFile(recovered), ReadFile(it.value())) << it.key().toStdString();
        EXPECT_EQ(ModifiedTime(recovered), ModifiedTime(it.value())) << it.key().toStdString();
    }

    // The count in the message and in the status bar agree; the message's link opens the output folder.
    EXPECT_EQ(FForm->RecoveredItemCount(), 5u);
    EXPECT_TRUE(driver.Messages[3].startsWith(PlainToHtml(FormatStr(SRecoverySuccess, {5}))))
        << driver.Messages[3].toStdString();
    EXPECT_TRUE(FForm->spRecoveredItemInfo->text().contains(QStringLiteral("Recovered: 5 item(s)")));
    EXPECT_EQ(driver.LinkTargets[3], QUrl::fromLocalFile(out));
    EXPECT_EQ(FForm->Setting().RecoveryDirectory, out);
    EXPECT_EQ(FForm->btnRecovery->text(), SStartRecovery);
    EXPECT_TRUE(FForm->btnScan->isEnabled());

    // A second recovery into the same folder keeps the first files and adds renamed copies.
    ASSERT_TRUE(FForm->RecoverChecked(out));
    EXPECT_EQ(FilesBelow(out).size(), 10);
    EXPECT_TRUE(QFile::exists(out + QStringLiteral("/PRIVATE/SCAN(1).PNG")));
}

TEST_F(RecoveryTest, StopDuringALargeRecoveryTellsTheUserAbortWithThePartialCount)
{
    // Many small pictures in one folder: thumbnails load while the recovery runs.
    const QString pics = FDir.filePath(QStringLiteral("pics"));
    QDir().mkpath(pics);
    const QString seed = Picture(QStringLiteral("seed.jpg"), "-size 48x48 plasma:fractal -seed 11 -quality 70", "2020-05-05 05:05:06");
    const int count = 1500;
    const QByteArray bytes = ReadFile(seed);
    for (int i = 0; i < count; ++i) WriteFile(pics + QStringLiteral("/P%1.JPG").arg(i, 4, 10, QLatin1Char('0')), bytes);
    RunTool("/sbin/mkfs.fat -C -F 16 -n CARD " + Q(FCard) + " 32768 >/dev/null");
    RunTool("MTOOLS_SKIP_CHECK=1 /usr/bin/mmd -i " + Q(FCard) + " ::/DCIM");
    RunTool("MTOOLS_SKIP_CHECK=1 /usr/bin/mcopy -i " + Q(FCard) + " " + Q(pics) + "/* ::/DCIM/");

    ModalDriver driver;
    FForm->show();
    FForm->SetAutoSelectPath(QStringLiteral("DCIM"));
    ASSERT_TRUE(FForm->ScanImageFileNamed(FCard));
    ASSERT_GE(FForm->FileModel()->rowCount(), count);
    ASSERT_TRUE(FForm->TreeModel()->setData(TreeIndex(QStringLiteral("DCIM")), Qt::Checked, Qt::CheckStateRole));

    // Stop at the first step of progress; meanwhile the list keeps asking for thumbnails.
    bool stopped = false;
    QObject::connect(FForm->pbProgress, &QProgressBar::valueChanged, FForm.get(), [&](int value) {
        if (stopped || value <= 0 || !FForm->InRecovery()) return;
        stopped = true;
        EXPECT_EQ(FForm->btnRecovery->text(), SStopRecovery);
        EXPECT_FALSE(FForm->btnScan->isEnabled());
        for (int row = 0; row < 40; ++row) FForm->FileModel()->index(row, 0).data(Qt::DecorationRole);
        FForm->btnRecovery->click();
    });
    const QString out = FDir.filePath(QStringLiteral("out"));
    EXPECT_FALSE(FForm->RecoverChecked(out));
    ASSERT_TRUE(stopped);

    const uint64_t recovered = FForm->RecoveredItemCount();
    EXPECT_GT(recovered, 0u);
    EXPECT_LT(recovered, static_cast<uint64_t>(count));
    EXPECT_EQ(static_cast<uint64_t>(FilesBelow(out).size()), recovered) << "no partial file is left behind";
    ASSERT_EQ(driver.Messages.size(), 2);
    EXPECT_EQ(driver.Messages[1], PlainToHtml(SRecoveryUserAbort) + QStringLiteral("<br>") +
                                      PlainToHtml(FormatStr(SRecoverySuccess, {QVariant::fromValue<qulonglong>(recovered)})));
    EXPECT_TRUE(FForm->spRecoveredItemInfo->text().contains(QStringLiteral("Recovered: %1 item(s)").arg(recovered)));
    EXPECT_EQ(FForm->btnRecovery->text(), SStartRecovery);

    // Previews asked for during the recovery are extracted once it is over.
    TFileListModel* files = FForm->FileModel();
    KVT_ASSERT_EVENTUALLY(!files->PreviewFile(files->FileAt(0)->FOffset).isEmpty(), 20000);
}

TEST_F(RecoveryTest, AFolderThatCannotBeWrittenEndsTheRecoveryWithTheEngineTexts)
{
    Picture(QStringLiteral("a.jpg"), "-size 64x64 gradient:red-blue", "2020-01-01 00:00:00");
    RunTool("/sbin/mkfs.fat -C -F 16 -n CARD " + Q(FCard) + " 16384 >/dev/null");
    RunTool("MTOOLS_SKIP_CHECK=1 /usr/bin/mcopy -i " + Q(FCard) + " " + Q(FDir.filePath(QStringLiteral("a.jpg"))) + " ::/A.JPG");
    ModalDriver driver;
    ASSERT_TRUE(FForm->ScanImageFileNamed(FCard));
    ASSERT_TRUE(FForm->TreeModel()->setData(FForm->TreeModel()->index(0, 0), Qt::Checked, Qt::CheckStateRole));
    // A plain file where the folder should be: the engine cannot make its output folder.
    const QString blocked = FDir.filePath(QStringLiteral("blocked"));
    WriteFile(blocked, "x");
    EXPECT_FALSE(FForm->RecoverChecked(blocked));
    ASSERT_EQ(driver.Messages.size(), 2);
    EXPECT_TRUE(driver.Messages[1].startsWith(PlainToHtml(SRecoveryFail) + QStringLiteral("<br>"))) << driver.Messages[1].toStdString();
    EXPECT_GT(driver.Messages[1].size(), (PlainToHtml(SRecoveryFail) + QStringLiteral("<br>")).size());
    EXPECT_EQ(FForm->RecoveredItemCount(), 0u);
}
