#include <sys/stat.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QStatusBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QHeaderView>
#include <QComboBox>
#include <QPushButton>
#include "app/mainwindow/FileFilterBar.h"

#include "../AppTestSupport.h"
#include "MOLV/MOLVUtils.h"
#include "../FakeSys.h"
#include "../UDisksStandIn.h"
#include "app/dialogs/MsgFrm.h"
#include "app/dialogs/SelectSrcFrm.h"
#include "app/mainwindow/PreviewPane.h"
#include "app/mainwindow/WelcomePanel.h"
#include "app/mainwindow/MainFrm.h"
#include "app/settings/LangStrings.h"

using namespace apptest;

namespace {

// Closes every message window that opens and keeps its text.
class MessageCatcher {
public:
    MessageCatcher()
    {
        FTimer.setInterval(10);
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            if (auto* form = qobject_cast<TMsgForm*>(QApplication::activeModalWidget())) {
                Messages.append(form->Html());
                if (Answers.isEmpty())
                    form->accept();
                else if (Answers.takeFirst())
                    form->accept();
                else
                    form->reject();
            }
        });
        FTimer.start();
    }
    QStringList Messages;
    // Answers to the next windows (true: Yes, or Close); every other window is accepted.
    QList<bool> Answers;

private:
    QTimer FTimer;
};

// A FAT16 card by mkfs.fat with pictures made by ImageMagick, copied in by mcopy.
class MainFormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        RequireTool("/sbin/mkfs.fat");
        RequireTool("/usr/bin/mcopy");
        RequireTool("/usr/bin/convert");
        FCard = FDir.filePath(QStringLiteral("card.img"));
        const std::string d = FDir.path().toStdString();
        RunTool("/usr/bin/convert -size 320x240 gradient:red-blue -quality 90 " + d + "/a.jpg");
        RunTool("/usr/bin/convert -size 200x300 plasma:fractal -seed 7 -quality 85 " + d + "/b.jpg");
        RunTool("/usr/bin/convert -size 240x160 gradient:green-yellow -quality 80 " + d + "/c.jpg");
        RunTool("/sbin/mkfs.fat -C -F 16 -n CARD " + Q(FCard) + " 16384 >/dev/null");
        const std::string m = "MTOOLS_SKIP_CHECK=1 /usr/bin/";
        RunTool(m + "mmd -i " + Q(FCard) + " ::/DCIM ::/DCIM/100TEST");
        RunTool(m + "mcopy -i " + Q(FCard) + " " + d + "/a.jpg ::/DCIM/100TEST/IMG_0001.JPG");
        RunTool(m + "mcopy -i " + Q(FCard) + " " + d + "/b.jpg ::/DCIM/100TEST/IMG_0002.JPG");
        RunTool(m + "mcopy -i " + Q(FCard) + " " + d + "/c.jpg ::/DCIM/100TEST/IMG_0003.JPG");
        FForm = std::make_unique<TMainForm>(QStringLiteral("KVTAppWindowTest"));
        // The view this test starts from, whatever an earlier run left in the stored settings.
        FForm->tbZoomRate->setValue(8);
        FForm->SetViewDetails(false);
        FForm->SetPreviewPaneVisible(false);
        FTreeTester = std::make_unique<QAbstractItemModelTester>(FForm->TreeModel(),
                                                                 QAbstractItemModelTester::FailureReportingMode::Fatal);
        FFileTester = std::make_unique<QAbstractItemModelTester>(FForm->FileModel(),
                                                                 QAbstractItemModelTester::FailureReportingMode::Fatal);
    }
    void TearDown() override
    {
        FFileTester.reset();
        FTreeTester.reset();
        FForm.reset();
    }

    QModelIndex TreeIndex(const QString& path)
    {
        TDirItem* dir = FForm->Tree().Root();
        for (const QString& part : path.split(u'/', Qt::SkipEmptyParts)) {
            dir = dir ? dir->FindChildDir(part) : nullptr;
        }
        return dir ? FForm->TreeModel()->IndexOf(dir) : QModelIndex();
    }

    QTemporaryDir FDir;
    QString FCard;
    std::unique_ptr<TMainForm> FForm;
    std::unique_ptr<QAbstractItemModelTester> FTreeTester;
    std::unique_ptr<QAbstractItemModelTester> FFileTester;
};

}  // namespace

TEST_F(MainFormTest, ScanOfACardShowsTreeProgressThumbnailsOutcomeAndLog)
{
    MessageCatcher catcher;
    FForm->show();
    FForm->SetAutoSelectPath(QStringLiteral("DCIM/100TEST"));
    EXPECT_TRUE(FForm->ScanImageFileNamed(FCard));

    // Outcome: the success message with the tree's count of folders and files, escaped for rich text.
    const TFoundItemInfo& found = FForm->Tree().FoundItemInfo();
    EXPECT_GE(found.FFileCount, 3u);
    ASSERT_EQ(catcher.Messages.size(), 1);
    EXPECT_EQ(catcher.Messages[0],
              PlainToHtml(FormatStr(SScanSuccess, {QVariant::fromValue<qulonglong>(found.FDirCount + found.FFileCount), FCard})));
    EXPECT_EQ(FForm->LastResultMessage().count(QStringLiteral("found successfully")), 1);
    EXPECT_EQ(FForm->labStage->text(), FormatStr(SScanStage, {6}) + SScanStageName6);
    EXPECT_TRUE(FForm->labStage->text().startsWith(QStringLiteral("Stage 6 of 6")));
    EXPECT_EQ(FForm->pbProgress->value(), 100);
    EXPECT_EQ(FForm->btnScan->text(), SStartScan);
    EXPECT_FALSE(FForm->InScan());
    EXPECT_TRUE(FForm->spFoundItemInfo->text().contains(QStringLiteral("%1 file(s)").arg(found.FFileCount)));

    // The tree shows the root (named after the image file) and the folders; the list the selected folder.
    const QModelIndex root = FForm->TreeModel()->index(0, 0);
    EXPECT_EQ(root.data().toString(), QStringLiteral("card.img"));
    ASSERT_TRUE(TreeIndex(QStringLiteral("DCIM/100TEST")).isValid());
    EXPECT_EQ(FForm->tvItems->currentIndex(), TreeIndex(QStringLiteral("DCIM/100TEST")));
    EXPECT_EQ(TreeIndex(QStringLiteral("DCIM/100TEST")).data(TFoundItemModel::ChildCountRole).toInt(), 3);
    TFileListModel* files = FForm->FileModel();
    ASSERT_EQ(files->rowCount(), 3);

    // Real thumbnails arrive: each picture keeps its proportions (the placeholder is a 256 px square).
    const QSize expected[] = {QSize(256, 192), QSize(171, 256), QSize(240, 160)};  // never enlarged
    for (int row = 0; row < 3; ++row) {
        const QString name = files->index(row, 0).data().toString();
        const int n = name.mid(7, 1).toInt() - 1;  // IMG_000n.JPG
        ASSERT_TRUE(n >= 0 && n < 3) << name.toStdString();
        const auto thumbnailSize = [&] {
            return files->index(row, 0).data(Qt::DecorationRole).value<QIcon>().availableSizes().value(0);
        };
        KVT_ASSERT_EVENTUALLY(thumbnailSize() != QSize(256, 256), 20000);
        const QSize size = thumbnailSize();
        EXPECT_LE(qAbs(size.width() - expected[n].width()), 1) << name.toStdString();
        EXPECT_LE(qAbs(size.height() - expected[n].height()), 1) << name.toStdString();
        EXPECT_FALSE(files->PreviewFile(files->FileAt(row)->FOffset).isEmpty());
    }
    // Asking again does not extract again.
    const int requests = files->ExtractionRequests();
    for (int i = 0; i < 5; ++i)
        for (int row = 0; row < 3; ++row) files->index(row, 0).data(Qt::DecorationRole);
    EXPECT_EQ(files->ExtractionRequests(), requests);
    EXPECT_LE(requests, 3);

    // The log: UTF-16 little-endian entries, the outcome last.
    const QByteArray log = ReadFile(FForm->LogFileName());
    ASSERT_FALSE(log.isEmpty());
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(log.constData()), log.size() / 2);
    EXPECT_TRUE(text.startsWith(QStringLiteral("Start scan process ...---")));
    EXPECT_TRUE(text.contains(QStringLiteral("Scan process completes.")));
    EXPECT_TRUE(text.endsWith(FForm->LastResultMessage()));

    // A second scan replaces the log and the tree.
    const QString firstLog = FForm->LogFileName();
    EXPECT_TRUE(FForm->ScanImageFileNamed(FCard));
    EXPECT_NE(FForm->LogFileName(), firstLog);
    EXPECT_FALSE(QFile::exists(firstLog));
    QFile::remove(FForm->LogFileName());
}

TEST_F(MainFormTest, CheckingAFolderChecksEverythingBelowAndTheListStaysInStep)
{
    MessageCatcher catcher;
    FForm->SetAutoSelectPath(QStringLiteral("DCIM/100TEST"));
    ASSERT_TRUE(FForm->ScanImageFileNamed(FCard));
    QFile::remove(FForm->LogFileName());
    TFileListModel* files = FForm->FileModel();
    ASSERT_EQ(files->rowCount(), 3);
    const QString uncheckedText = FForm->spCheckedItemInfo->text();

    const QModelIndex dcim = TreeIndex(QStringLiteral("DCIM"));
    ASSERT_TRUE(FForm->TreeModel()->setData(dcim, Qt::Checked, Qt::CheckStateRole));
    for (int row = 0; row < 3; ++row) EXPECT_EQ(files->index(row, 0).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_EQ(TreeIndex(QStringLiteral("DCIM/100TEST")).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_NE(FForm->spCheckedItemInfo->text(), uncheckedText);
    EXPECT_TRUE(FForm->spCheckedItemInfo->text().contains(QStringLiteral("3 file(s)")))
        << FForm->spCheckedItemInfo->text().toStdString();

    // Unchecking one file in the list makes its folders mixed.
    ASSERT_TRUE(files->setData(files->index(1, 0), Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_EQ(TreeIndex(QStringLiteral("DCIM/100TEST")).data(Qt::CheckStateRole).toInt(), Qt::PartiallyChecked);
    EXPECT_EQ(dcim.data(Qt::CheckStateRole).toInt(), Qt::PartiallyChecked);
    EXPECT_TRUE(FForm->spCheckedItemInfo->text().contains(QStringLiteral("2 file(s)")));

    // Space checks every selected file, and unchecks them when all are checked.
    ASSERT_TRUE(FForm->TreeModel()->setData(dcim, Qt::Unchecked, Qt::CheckStateRole));
    FForm->SetViewDetails(true);
    QTreeView* details = FForm->lvFileDetails;
    details->selectionModel()->clearSelection();
    for (int row : {0, 2})
        details->selectionModel()->select(details->model()->index(row, 0),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QTest::keyClick(details, Qt::Key_Space);
    const auto checked = [&](int row) { return files->index(row, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked; };
    EXPECT_TRUE(checked(0) && checked(2));
    EXPECT_FALSE(checked(1));
    QTest::keyClick(details, Qt::Key_Space);
    EXPECT_FALSE(checked(0) || checked(1) || checked(2));
}

// A folder that holds no files shows its subfolders on the right: they can be checked there, and a
// double click or Enter opens one as the tree would.
TEST_F(MainFormTest, AFolderWithoutFilesListsItsSubfoldersWhichOpenFromTheList)
{
    MessageCatcher catcher;
    FForm->SetAutoSelectPath(QStringLiteral("DCIM"));
    ASSERT_TRUE(FForm->ScanImageFileNamed(FCard));
    QFile::remove(FForm->LogFileName());
    TFileListModel* files = FForm->FileModel();
    ASSERT_EQ(FForm->tvItems->currentIndex(), TreeIndex(QStringLiteral("DCIM")));
    ASSERT_TRUE(files->ShowsFolders());
    ASSERT_EQ(files->rowCount(), 1);
    ASSERT_NE(files->DirAt(0), nullptr);
    EXPECT_EQ(files->FileAt(0), nullptr);
    EXPECT_EQ(files->index(0, TFileListModel::colName).data().toString(), QStringLiteral("100TEST"));
    EXPECT_EQ(files->index(0, TFileListModel::colType).data().toString(), SFileTypeFolder);
    EXPECT_TRUE(files->index(0, TFileListModel::colName).data(Qt::ToolTipRole).toString().startsWith(QStringLiteral("/DCIM/100TEST\n")));
    // A type filter leaves the way to the files open.
    QComboBox* type = FForm->palFilter->cmbTypeFilter;
    type->setCurrentIndex(type->findData(int(tgPng)));
    EXPECT_EQ(FForm->lvFileItems->model()->rowCount(), 1);
    type->setCurrentIndex(0);

    // Checked from the list: the folder and its three files; the tree agrees.
    ASSERT_TRUE(files->setData(files->index(0, 0), Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(TreeIndex(QStringLiteral("DCIM/100TEST")).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_EQ(files->index(0, 0).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_TRUE(FForm->spCheckedItemInfo->text().contains(QStringLiteral("3 file(s)")));

    // Enter on the row opens the folder: the tree moves there and the list shows its files.
    QListView* icons = FForm->lvFileItems;
    icons->setFocus();
    icons->setCurrentIndex(icons->model()->index(0, 0));
    QTest::keyClick(icons, Qt::Key_Return);
    EXPECT_EQ(FForm->tvItems->currentIndex(), TreeIndex(QStringLiteral("DCIM/100TEST")));
    EXPECT_FALSE(files->ShowsFolders());
    EXPECT_EQ(files->rowCount(), 3);
    ASSERT_NE(files->FileAt(0), nullptr);
}

// A picture whose data the card no longer holds (its clusters all zeros): listed under its name, with the
// engine's verdict in its state and its tooltip, so that nobody takes it for a recovered photograph.
TEST_F(MainFormTest, AFileTheScanFoundIncompleteSaysSoInTheList)
{
    const std::string d = FDir.path().toStdString();
    WriteFile(FDir.filePath(QStringLiteral("zeros.jpg")), QByteArray(6000, '\0'));
    RunTool("MTOOLS_SKIP_CHECK=1 /usr/bin/mcopy -i " + Q(FCard) + " " + d + "/zeros.jpg ::/DCIM/100TEST/IMG_0009.JPG");
    MessageCatcher catcher;
    FForm->SetAutoSelectPath(QStringLiteral("DCIM/100TEST"));
    ASSERT_TRUE(FForm->ScanImageFileNamed(FCard));
    QFile::remove(FForm->LogFileName());
    TFileListModel* files = FForm->FileModel();
    int zeros = -1, whole = -1;
    for (int row = 0; row < files->rowCount(); ++row) {
        if (files->FileAt(row)->GetName() == QStringLiteral("IMG_0009.JPG")) zeros = row;
        if (files->FileAt(row)->GetName() == QStringLiteral("IMG_0001.JPG")) whole = row;
    }
    ASSERT_GE(zeros, 0);
    ASSERT_GE(whole, 0);
    EXPECT_EQ(files->index(zeros, TFileListModel::colState).data().toString(),
              SStatePresent + QStringLiteral(", ") + SStateIncomplete);
    EXPECT_TRUE(files->index(zeros, 0).data(Qt::ToolTipRole).toString().contains(QStringLiteral("empty: every byte of it is zero")));
    EXPECT_EQ(files->index(whole, TFileListModel::colState).data().toString(), SStatePresent);
    EXPECT_FALSE(files->index(whole, 0).data(Qt::ToolTipRole).toString().contains(SStateIncomplete));
    // The check column says how each was measured: the live file as its file system states it, the empty
    // one with its verdict; the empty one's icon carries the orange mark, the whole one's does not.
    EXPECT_EQ(files->index(whole, TFileListModel::colCheck).data().toString(),
              QStringLiteral("unchecked: taken from the file system as its entries state"));
    EXPECT_TRUE(files->index(zeros, TFileListModel::colCheck).data().toString().startsWith(QStringLiteral("empty: ")));
    const auto corner = [&](int row) {
        const QPixmap pixmap = files->index(row, 0).data(Qt::DecorationRole).value<QIcon>().pixmap(64, 64);
        const QImage image = pixmap.toImage();
        return image.pixelColor(image.width() * 78 / 100, image.height() * 86 / 100);
    };
    const QColor marked = corner(zeros);
    EXPECT_TRUE(marked.red() > 200 && marked.green() > 90 && marked.green() < 160 && marked.blue() < 60)
        << marked.name().toStdString();
    EXPECT_NE(corner(whole).name(), marked.name());
    // The details view gives the state room to be read whole.
    const QString state = files->index(zeros, TFileListModel::colState).data().toString();
    EXPECT_GE(FForm->lvFileDetails->header()->sectionSize(TFileListModel::colState),
              QFontMetrics(FForm->lvFileDetails->font()).horizontalAdvance(state));

    // The preview pane marks it and says what it lacks; a whole file gets neither.
    FForm->SetViewDetails(true);
    FForm->SetPreviewPaneVisible(true);
    FForm->show();
    TPreviewPane* pane = FForm->palPreview;
    TFileFilterModel* shown = FForm->FilterModel();
    FForm->lvFileDetails->setCurrentIndex(shown->mapFromSource(files->index(zeros, 0)));
    ASSERT_EQ(pane->ShownItem(), files->FileAt(zeros));
    EXPECT_TRUE(pane->labIncomplete->isVisible());
    EXPECT_TRUE(pane->labVerdict->text().startsWith(QStringLiteral("empty: "))) << pane->labVerdict->text().toStdString();
    FForm->lvFileDetails->setCurrentIndex(shown->mapFromSource(files->index(whole, 0)));
    EXPECT_FALSE(pane->labIncomplete->isVisible());
    EXPECT_FALSE(pane->labVerdict->isVisible());
}

// A folder of 40 landscape photos in the details view: rows shrink as their thumbnails replace the square
// placeholders, and the rows that this brings on screen get thumbnails too (they once stayed placeholders
// until the user scrolled).
TEST_F(MainFormTest, EveryRowOnScreenGetsItsThumbnailAfterRowsShrink)
{
    const std::string d = FDir.path().toStdString();
    std::string copies;
    for (int i = 10; i < 50; ++i)
        copies += " && MTOOLS_SKIP_CHECK=1 /usr/bin/mcopy -i " + Q(FCard) + " " + d + "/a.jpg ::/DCIM/100TEST/IMG_00" +
                  std::to_string(i) + ".JPG";
    RunTool("true" + copies);
    MessageCatcher catcher;
    FForm->resize(900, 600);
    FForm->SetViewDetails(true);
    FForm->show();
    FForm->SetAutoSelectPath(QStringLiteral("DCIM/100TEST"));
    ASSERT_TRUE(FForm->ScanImageFileNamed(FCard));
    QFile::remove(FForm->LogFileName());
    TFileListModel* files = FForm->FileModel();
    TFileFilterModel* shown = FForm->FilterModel();
    ASSERT_EQ(files->rowCount(), 43);
    QTreeView* view = FForm->lvFileDetails;
    const auto placeholders = [&] {
        int count = 0, onScreen = 0;
        for (int row = 0; row < shown->rowCount(); ++row) {
            if (!view->visualRect(shown->index(row, 0)).intersects(view->viewport()->rect())) continue;
            ++onScreen;
            const QSize size = shown->index(row, 0).data(Qt::DecorationRole).value<QIcon>().availableSizes().value(0);
            if (size == QSize(256, 256)) ++count;
        }
        return onScreen > 0 ? count : -1;
    };
    // The decoders' idea of the rows on screen follows the rows as they are now drawn (before, it stayed
    // with the taller placeholder rows, and the rows further down waited for a scroll or the idle preload).
    const auto rangeCoversScreen = [&] {
        const auto [first, last] = FForm->CacheManager()->VisibleRange();
        for (int row = 0; row < shown->rowCount(); ++row)
            if (view->visualRect(shown->index(row, 0)).intersects(view->viewport()->rect()) &&
                (shown->mapToSource(shown->index(row, 0)).row() < first || shown->mapToSource(shown->index(row, 0)).row() > last))
                return false;
        return true;
    };
    KVT_ASSERT_EVENTUALLY(placeholders() == 0, 10000);
    KVT_ASSERT_EVENTUALLY(rangeCoversScreen(), 5000);
}

TEST_F(MainFormTest, StopDuringAScanTellsTheUserAbortAndRestoresTheControls)
{
    MessageCatcher catcher;
    bool clicked = false;
    QObject::connect(FForm->TreeModel(), &QAbstractItemModel::rowsInserted, FForm.get(), [&] {
        if (clicked) return;
        clicked = true;
        EXPECT_EQ(FForm->btnScan->text(), SStopScan);
        EXPECT_FALSE(FForm->miScanImageFile->isVisible());
        FForm->btnScan->click();
    });
    EXPECT_FALSE(FForm->ScanImageFileNamed(FCard));
    ASSERT_TRUE(clicked);
    ASSERT_EQ(catcher.Messages.size(), 1);
    EXPECT_EQ(catcher.Messages[0], PlainToHtml(SScanUserAbort));
    EXPECT_EQ(FForm->btnScan->text(), SStartScan);
    EXPECT_EQ(FForm->miScanDriveDisk->text(), SScanDriveDiskCaption);
    EXPECT_TRUE(FForm->miScanImageFile->isVisible());
    EXPECT_FALSE(FForm->InScan());
    // What was found before the stop stays, and the bar stays where the scan stopped.
    EXPECT_GT(FForm->TreeModel()->rowCount(FForm->TreeModel()->index(0, 0)), 0);
    EXPECT_LT(FForm->pbProgress->value(), 100);
    EXPECT_TRUE(FForm->labStage->text().startsWith(SScanStoppedState)) << FForm->labStage->text().toStdString();
    QFile::remove(FForm->LogFileName());

    // While a recovery runs no scan can start.
    FForm->SetInRecovery(true);
    EXPECT_FALSE(FForm->btnScan->isEnabled());
    EXPECT_FALSE(FForm->miScanImageFile->isEnabled());
    FForm->SetInRecovery(false);
    EXPECT_TRUE(FForm->btnScan->isEnabled());
}

// A card image cut in the middle of a picture (a copy that stopped early): the scan finds what there is and
// says what it met; it is no failed scan, and what it found can be recovered.
TEST_F(MainFormTest, AScanThatMetErrorsKeepsWhatItFoundAndSaysWhatItMet)
{
    MessageCatcher catcher;
    FForm->SetAutoSelectPath(QStringLiteral("DCIM/100TEST"));
    ASSERT_TRUE(FForm->ScanImageFileNamed(FCard));
    QFile::remove(FForm->LogFileName());
    TFileListModel* files = FForm->FileModel();
    // Cut in the middle of the picture that lies last on the card.
    const TFileItem* last = nullptr;
    for (int row = 0; row < files->rowCount(); ++row)
        if (!last || files->FileAt(row)->FOffset > last->FOffset) last = files->FileAt(row);
    ASSERT_NE(last, nullptr);
    ASSERT_TRUE(QFile::resize(FCard, static_cast<qint64>(last->FOffset + last->FFileSize / 2)));

    catcher.Messages.clear();
    catcher.Answers = {true, true};  // the new scan over unrecovered results, then its outcome
    ASSERT_TRUE(FForm->ScanImageFileNamed(FCard));
    QFile::remove(FForm->LogFileName());
    ASSERT_FALSE(catcher.Messages.isEmpty());
    const QString told = catcher.Messages.last();
    EXPECT_TRUE(told.contains(QStringLiteral("have been found, but the scan met errors"))) << told.toStdString();
    EXPECT_TRUE(told.contains(QStringLiteral("Error 9: The source"))) << told.toStdString();
    EXPECT_TRUE(FForm->labStage->text().startsWith(SScanErrorsState)) << FForm->labStage->text().toStdString();
    EXPECT_TRUE(FForm->btnRecovery->isEnabled());
    int cut = 0;
    for (int row = 0; row < files->rowCount(); ++row) cut += files->FileAt(row)->FVerdict.startsWith(QStringLiteral("cut: "));
    EXPECT_EQ(cut, 1);
}

TEST_F(MainFormTest, AFailedScanLooksFailedAndANewScanOverUnrecoveredResultsAsksFirst)
{
    MessageCatcher catcher;
    ASSERT_TRUE(FForm->ScanImageFileNamed(FCard));
    QFile::remove(FForm->LogFileName());
    const int found = FForm->TreeModel()->rowCount(FForm->TreeModel()->index(0, 0));
    ASSERT_GT(found, 0);
    EXPECT_TRUE(FForm->btnRecovery->isEnabled());

    // No: nothing is scanned and the results stay.
    catcher.Messages.clear();
    catcher.Answers = {false};
    const QString missing = FDir.filePath(QStringLiteral("no-such.img"));
    EXPECT_FALSE(FForm->ScanImageFileNamed(missing));
    EXPECT_EQ(catcher.Messages, QStringList{PlainToHtml(SAskDiscardResults)});
    EXPECT_EQ(FForm->TreeModel()->rowCount(FForm->TreeModel()->index(0, 0)), found);

    // Yes: the scan runs and fails; the window says so and offers nothing to recover.
    catcher.Messages.clear();
    catcher.Answers = {true};
    EXPECT_FALSE(FForm->ScanImageFileNamed(missing));
    QFile::remove(FForm->LogFileName());
    ASSERT_EQ(catcher.Messages.size(), 2);
    EXPECT_TRUE(catcher.Messages[1].startsWith(PlainToHtml(FormatStr(SScanFail, {missing})))) << catcher.Messages[1].toStdString();
    EXPECT_TRUE(FForm->labStage->text().startsWith(SScanFailedState)) << FForm->labStage->text().toStdString();
    EXPECT_LT(FForm->pbProgress->value(), 100);
    EXPECT_FALSE(FForm->btnRecovery->isEnabled());

    // Nothing left to lose: the next scan does not ask.
    catcher.Messages.clear();
    EXPECT_TRUE(FForm->ScanImageFileNamed(FCard));
    QFile::remove(FForm->LogFileName());
    ASSERT_EQ(catcher.Messages.size(), 1) << "only the outcome";
}

TEST_F(MainFormTest, ClosingTheWindowDuringAScanStopsItAndEndsCleanly)
{
    MessageCatcher catcher;
    FForm->show();
    bool closedOnce = false;
    catcher.Answers = {false, true};
    QObject::connect(FForm->TreeModel(), &QAbstractItemModel::rowsInserted, FForm.get(), [&] {
        if (closedOnce) return;
        closedOnce = true;
        // Asked first: No goes on scanning, Yes stops it and closes once the scan thread has ended.
        EXPECT_FALSE(FForm->close());
        EXPECT_TRUE(FForm->InScan());
        EXPECT_FALSE(FForm->IsStoppingScan());
        EXPECT_FALSE(FForm->close()) << "the window stays until the scan thread has ended";
        EXPECT_TRUE(FForm->InScan());
        EXPECT_TRUE(FForm->IsStoppingScan());
    });
    EXPECT_FALSE(FForm->ScanImageFileNamed(FCard));
    ASSERT_TRUE(closedOnce);
    EXPECT_EQ(catcher.Messages, QStringList({PlainToHtml(SAskCloseDuringScan), PlainToHtml(SAskCloseDuringScan)}))
        << "the two questions, and no outcome message for a window being closed";
    KVT_ASSERT_EVENTUALLY(!FForm->isVisible(), 5000);
    QFile::remove(FForm->LogFileName());
    const QString tempDir = FForm->AppTempDir();
    FFileTester.reset();
    FTreeTester.reset();
    FForm.reset();
    EXPECT_FALSE(QFileInfo::exists(tempDir));
}

// A card with every kind of picture the list previews, a file that only claims to be a PSD, and a deleted
// JPEG: what the details view sorts and filters, what the preview pane tells, and previews through libIM.
TEST_F(MainFormTest, PsdAndTiffPreviewsSortingFiltersAndThePreviewPane)
{
    RequireTool("/usr/bin/mdel");
    const std::string d = FDir.path().toStdString();
    const std::string m = "MTOOLS_SKIP_CHECK=1 /usr/bin/";
    RunTool("/usr/bin/convert -size 150x100 gradient:orange-purple " + d + "/p.psd");
    RunTool("/usr/bin/convert -size 120x90 plasma:fractal -seed 5 -colorspace CMYK " + d + "/t.tif");
    WriteFile(FDir.filePath(QStringLiteral("bad.psd")), QByteArray("8BPS") + QByteArray(5000, '\x55'));
    RunTool(m + "mcopy -i " + Q(FCard) + " " + d + "/p.psd ::/DCIM/100TEST/LAYERS.PSD");
    RunTool(m + "mcopy -i " + Q(FCard) + " " + d + "/t.tif ::/DCIM/100TEST/SCAN.TIF");
    RunTool(m + "mcopy -i " + Q(FCard) + " " + d + "/bad.psd ::/DCIM/100TEST/BAD.PSD");
    RunTool(m + "mdel -i " + Q(FCard) + " ::/DCIM/100TEST/IMG_0002.JPG");

    MessageCatcher catcher;
    FForm->show();
    // Before the first scan: the welcome page with its two actions, no empty panes.
    EXPECT_TRUE(FForm->ShowsWelcome());
    EXPECT_TRUE(FForm->palWelcome->isVisible());
    EXPECT_EQ(FForm->palWelcome->btnWelcomeScanDisk->accessibleName(), SWelcomeScanDisk);
    EXPECT_EQ(FForm->palWelcome->btnWelcomeOpenImage->accessibleName(), SWelcomeOpenImage);
    EXPECT_FALSE(FForm->tvItems->isVisible());
    ASSERT_TRUE(FForm->MagickAvailable());

    FForm->SetAutoSelectPath(QStringLiteral("DCIM/100TEST"));
    FForm->SetViewDetails(true);
    FForm->SetPreviewPaneVisible(true);
    EXPECT_TRUE(FForm->ScanImageFileNamed(FCard));
    EXPECT_FALSE(FForm->ShowsWelcome());
    EXPECT_TRUE(FForm->tvItems->isVisible());
    TFileListModel* files = FForm->FileModel();
    TFileFilterModel* shown = FForm->FilterModel();
    auto rowOf = [&](const QString& name) {
        for (int row = 0; row < files->rowCount(); ++row)
            if (files->FileAt(row)->GetName() == name) return row;
        return -1;
    };
    const int psd = rowOf(QStringLiteral("LAYERS.PSD")), tif = rowOf(QStringLiteral("SCAN.TIF")),
              bad = rowOf(QStringLiteral("BAD.PSD"));
    ASSERT_GE(psd, 0);
    ASSERT_GE(tif, 0);
    ASSERT_GE(bad, 0);
    int deleted = -1;
    for (int row = 0; row < files->rowCount(); ++row)
        if (files->FileAt(row)->FIsDeleted) deleted = row;
    ASSERT_GE(deleted, 0) << "the deleted JPEG was not found";

    // PSD and TIFF previews are converted by the kvt-preview helper and decoded into real thumbnails; the file that only
    // claims to be a PSD fails once and is never extracted again.
    for (int row : {psd, tif, bad}) files->index(row, 0).data(Qt::DecorationRole);
    const auto converted = [&](int row) { return files->PreviewFile(files->FileAt(row)->FOffset); };
    KVT_ASSERT_EVENTUALLY(!converted(psd).isEmpty() && !converted(tif).isEmpty(), 30000);
    EXPECT_TRUE(converted(psd).endsWith(QStringLiteral("_c.png")));
    EXPECT_EQ(QImage(converted(psd)).size(), QSize(150, 100));
    EXPECT_EQ(QImage(converted(tif)).size(), QSize(120, 90));
    KVT_ASSERT_EVENTUALLY(files->PreviewFailed(files->FileAt(bad)->FOffset), 30000);
    const int requests = files->ExtractionRequests();
    for (int i = 0; i < 3; ++i) files->index(bad, 0).data(Qt::DecorationRole);
    EXPECT_EQ(files->ExtractionRequests(), requests);

    // Sorting by size (largest first) orders by bytes, not by the size text.
    FForm->lvFileDetails->sortByColumn(TFileListModel::colSize, Qt::DescendingOrder);
    ASSERT_EQ(shown->rowCount(), files->rowCount());
    for (int row = 1; row < shown->rowCount(); ++row)
        EXPECT_GE(files->FileAt(shown->mapToSource(shown->index(row - 1, 0)).row())->FFileSize,
                  files->FileAt(shown->mapToSource(shown->index(row, 0)).row())->FFileSize);
    FForm->lvFileDetails->sortByColumn(TFileListModel::colName, Qt::AscendingOrder);
    EXPECT_EQ(shown->index(0, 0).data().toString(), QStringLiteral("BAD.PSD"));
    EXPECT_EQ(shown->headerData(TFileListModel::colType, Qt::Horizontal).toString(), SColumnType);

    // Filters: the type group, then deleted only, then both.
    QComboBox* type = FForm->palFilter->cmbTypeFilter;
    QComboBox* state = FForm->palFilter->cmbStateFilter;
    type->setCurrentIndex(type->findData(int(tgPsd)));
    ASSERT_EQ(shown->rowCount(), 2);
    for (int row = 0; row < 2; ++row) EXPECT_TRUE(shown->index(row, 0).data().toString().endsWith(QStringLiteral(".PSD")));
    type->setCurrentIndex(0);
    state->setCurrentIndex(TFileFilterModel::sfDeleted);
    ASSERT_EQ(shown->rowCount(), 1);
    EXPECT_EQ(shown->mapToSource(shown->index(0, 0)).row(), deleted);
    EXPECT_EQ(shown->index(0, TFileListModel::colState).data().toString(), SStateDeleted);
    type->setCurrentIndex(type->findData(int(tgTiff)));
    EXPECT_EQ(shown->rowCount(), 0);
    type->setCurrentIndex(0);
    state->setCurrentIndex(TFileFilterModel::sfPresent);
    EXPECT_EQ(shown->rowCount(), files->rowCount() - 1);
    state->setCurrentIndex(TFileFilterModel::sfAll);

    // The preview pane tells the selected file's size, path and deleted mark.
    TPreviewPane* pane = FForm->palPreview;
    const QModelIndex del = shown->mapFromSource(files->index(deleted, 0));
    FForm->lvFileDetails->setCurrentIndex(del);
    EXPECT_EQ(pane->ShownItem(), files->FileAt(deleted));
    EXPECT_TRUE(pane->labDeleted->isVisible());
    EXPECT_EQ(pane->labPath->text().remove(QChar(0x200B)), QStringLiteral("/DCIM/100TEST/IMG_0002.JPG")) << "paths read as on Linux";
    EXPECT_TRUE(pane->labSize->text().contains(QLocale().toString(qulonglong(files->FileAt(deleted)->FFileSize))));
    FForm->lvFileDetails->setCurrentIndex(shown->mapFromSource(files->index(psd, 0)));
    EXPECT_FALSE(pane->labDeleted->isVisible());
    EXPECT_FALSE(pane->labPicture->pixmap().isNull());
    // A new scan empties the pane before the tree it points into goes; afterwards it shows the new tree's
    // current file (the first of the folder selected at the end).
    EXPECT_TRUE(FForm->ScanImageFileNamed(FCard));
    const QModelIndex now = FForm->lvFileDetails->currentIndex();
    ASSERT_TRUE(now.isValid());
    EXPECT_EQ(pane->ShownItem(), files->FileAt(shown->mapToSource(now).row()));
    EXPECT_EQ(pane->labName->text().remove(QChar(0x200B)), now.siblingAtColumn(0).data().toString());
}

// Scanning a disk or partition goes through the source dialog; the chosen source is the one scanned and
// its identity is kept. (The fake device cannot be read, so the scan tells that it failed.)
TEST_F(MainFormTest, TheSourceDialogChoosesWhatIsScannedAndItsIdentityIsKept)
{
    FakeSys sys;
    FForm->SetSourceRoots(sys.Root(), sys.Dev(), sys.Root() + QStringLiteral("/mounts"), sys.Udev());
    MessageCatcher catcher;
    FForm->show();
    bool chosen = false;
    QTimer::singleShot(0, [&] {
        KVT_ASSERT_EVENTUALLY(FForm->SelectSrcForm()->isVisible(), 5000);
        TSelectSrcForm* dialog = FForm->SelectSrcForm();
        EXPECT_EQ(dialog->tvSrc->topLevelItemCount(), 2);
        chosen = dialog->SelectSource(QStringLiteral("\\\\.\\PHYSICALDRIVE3"));  // sr0 of the fake /sys
        QTest::mouseClick(dialog->btnOK, Qt::LeftButton);
    });
    QTest::mouseClick(FForm->palWelcome->btnWelcomeScanDisk, Qt::LeftButton);
    EXPECT_TRUE(chosen);
    ASSERT_EQ(catcher.Messages.size(), 1);
    EXPECT_TRUE(catcher.Messages[0].contains(QStringLiteral("/dev/sr0"))) << catcher.Messages[0].toStdString();
    EXPECT_FALSE(catcher.Messages[0].contains(QStringLiteral("PHYSICALDRIVE"))) << "the device by its Linux name";
    EXPECT_TRUE(FForm->SourceIdentity().Known);
    EXPECT_EQ(FForm->SourceIdentity().Path, sys.Dev() + QStringLiteral("/sr0"));
    EXPECT_FALSE(FForm->ShowsWelcome());

    // Cancel scans nothing.
    QTimer::singleShot(0, [&] {
        KVT_ASSERT_EVENTUALLY(FForm->SelectSrcForm()->isVisible(), 5000);
        QTest::mouseClick(FForm->SelectSrcForm()->btnCancel, Qt::LeftButton);
    });
    FForm->miScanDriveDisk->trigger();
    EXPECT_EQ(catcher.Messages.size(), 1);
}

TEST(MsgForm, InsertedTextIsEscapedAndOnlyWebAndMailLinksOpen)
{
    TMsgForm form;
    form.SetPlainText(QStringLiteral("Fail to scan '/tmp/<b>a&b</b>.img'!\nsecond line"));
    EXPECT_EQ(form.Html(), QStringLiteral("Fail to scan '/tmp/&lt;b&gt;a&amp;b&lt;/b&gt;.img'!<br>second line"));
    const struct {
        const char* link;
        bool opens;
    } cases[] = {
        {"https://www.velmora-recovery.example/support/", true},
        {"http://example.org", true},
        {"mailto:support@example.org", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.org/x", false},
        {"https://", false},
        {"relative/path.html", false},
    };
    for (const auto& c : cases) EXPECT_EQ(TMsgForm::IsOpenableLink(QString::fromUtf8(c.link)), c.opens) << c.link;
}

// A partition this user may not read is opened through the UDisks2 service (here the stand-in on a private
// bus, which hands over the card image as the device): the engine scans the descriptor the service handed
// over, "/proc/self/fd/<n>", while every text on screen names the device. The results are read through the
// engine's own copy of it, and the program's descriptor goes with the results.
TEST_F(MainFormTest, AnUnreadablePartitionIsScannedThroughTheUDisksService)
{
    PrivateBus bus;
    ASSERT_FALSE(bus.Address().isEmpty()) << "dbus-daemon did not start: run scripts/install-deps";
    ASSERT_TRUE(bus.StartUDisks({QStringLiteral("sdb1=") + FCard}, {QStringLiteral("sda2")}));
    FakeSys sys;  // sdb1 and sda2 have no device node there: this user may not read them
    FForm->SetSourceRoots(sys.Root(), sys.Dev(), sys.Root() + QStringLiteral("/mounts"), sys.Udev());
    FForm->SetUDisksBusAddress(bus.Address());
    FForm->SetAutoSelectPath(QStringLiteral("DCIM/100TEST"));
    MessageCatcher catcher;
    FForm->show();
    QString listedAs;
    bool askable = false;
    QTimer::singleShot(0, [&] {
        KVT_ASSERT_EVENTUALLY(FForm->SelectSrcForm()->isVisible(), 5000);
        TSelectSrcForm* dialog = FForm->SelectSrcForm();
        askable = dialog->CanAskPermission();
        if (dialog->SelectSource(QStringLiteral("\\\\.\\sdb1"))) {
            listedAs = dialog->GetSelectedSrc()->DisplayName;
            QTest::mouseClick(dialog->btnOK, Qt::LeftButton);
        } else {
            QTest::mouseClick(dialog->btnCancel, Qt::LeftButton);
        }
    });
    QTest::mouseClick(FForm->palWelcome->btnWelcomeScanDisk, Qt::LeftButton);
    EXPECT_TRUE(askable);
    EXPECT_TRUE(listedAs.endsWith(QStringLiteral("(") + SAsksPermission + u')')) << listedAs.toStdString();

    // The engine scanned the handed descriptor, which is the card.
    const int fd = FForm->SourceDescriptor();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(FForm->ScannedSourcePath(), QStringLiteral("/proc/self/fd/%1").arg(fd));
    struct stat handed {}, card {};
    ASSERT_EQ(::fstat(fd, &handed), 0);
    ASSERT_EQ(::stat(QFile::encodeName(FCard).constData(), &card), 0);
    EXPECT_EQ(handed.st_ino, card.st_ino);
    EXPECT_EQ(handed.st_dev, card.st_dev);
    ASSERT_TRUE(TreeIndex(QStringLiteral("DCIM/100TEST")).isValid());
    TFileListModel* files = FForm->FileModel();
    ASSERT_EQ(files->rowCount(), 3);
    QStringList names;
    for (int row = 0; row < 3; ++row) {
        names << files->FileAt(row)->GetName();
        EXPECT_EQ(files->FileAt(row)->FSrcFile, FForm->ScannedSourcePath());
    }
    names.sort();
    EXPECT_EQ(names, QStringList({QStringLiteral("IMG_0001.JPG"), QStringLiteral("IMG_0002.JPG"), QStringLiteral("IMG_0003.JPG")}));

    // On screen: the device, now readable, never the descriptor.
    const QString root = FForm->TreeModel()->index(0, 0).data().toString();
    EXPECT_TRUE(root.startsWith(QStringLiteral("/dev/sdb1  \"MY CARD\" FAT32 on /media/user/MY CARD  ("))) << root.toStdString();
    EXPECT_FALSE(root.contains(SAsksPermission));
    ASSERT_EQ(catcher.Messages.size(), 1);
    EXPECT_TRUE(catcher.Messages[0].contains(QStringLiteral("/dev/sdb1"))) << catcher.Messages[0].toStdString();
    for (const QString& text : {catcher.Messages[0], FForm->LastResultMessage(), root, FForm->windowTitle(),
                                FForm->labStage->text(), FForm->statusBar()->currentMessage()})
        EXPECT_FALSE(text.contains(QStringLiteral("/proc/self"))) << text.toStdString();

    // Recovery reads through the engine's copy of the descriptor: the pictures as they were copied in.
    FForm->TreeModel()->setData(FForm->TreeModel()->index(0, 0), Qt::Checked, Qt::CheckStateRole);
    const QString out = FDir.filePath(QStringLiteral("out"));
    ASSERT_TRUE(FForm->RecoverChecked(out));
    EXPECT_EQ(ReadFile(out + QStringLiteral("/DCIM/100TEST/IMG_0001.JPG")), ReadFile(FDir.filePath(QStringLiteral("a.jpg"))));
    EXPECT_EQ(ReadFile(out + QStringLiteral("/DCIM/100TEST/IMG_0003.JPG")), ReadFile(FDir.filePath(QStringLiteral("c.jpg"))));

    // A new scan (of a copy, another file) drops the results, and the descriptor with them.
    const QString copy = FDir.filePath(QStringLiteral("copy.img"));
    ASSERT_TRUE(QFile::copy(FCard, copy));
    EXPECT_TRUE(FForm->ScanImageFileNamed(copy));
    EXPECT_EQ(FForm->SourceDescriptor(), -1);
    EXPECT_EQ(FForm->ScannedSourcePath(), copy);

    // Polkit refuses the other partition: the message says how else to get access, and nothing is scanned.
    QTimer::singleShot(0, [&] {
        KVT_ASSERT_EVENTUALLY(FForm->SelectSrcForm()->isVisible(), 5000);
        TSelectSrcForm* dialog = FForm->SelectSrcForm();
        if (dialog->SelectSource(QStringLiteral("\\\\.\\sda2")))
            QTest::mouseClick(dialog->btnOK, Qt::LeftButton);
        else
            QTest::mouseClick(dialog->btnCancel, Qt::LeftButton);
    });
    FForm->miScanDriveDisk->trigger();  // (first asked whether to drop the unrecovered results: yes)
    EXPECT_EQ(catcher.Messages.back().toStdString(),
              FormatStr(SDeviceAccessRefused, {QStringLiteral("/dev/sda2"), QStringLiteral("/dev/sda2")}).toHtmlEscaped().toStdString());
    EXPECT_EQ(FForm->ScannedSourcePath(), copy);
    struct stat after {};
    EXPECT_TRUE(::fstat(fd, &after) != 0 || after.st_ino != card.st_ino || after.st_dev != card.st_dev)
        << "the handed descriptor is still open";
}

// Where the service does not run, a device this user may not read is still listed and chosen, and
// choosing it says how to get access instead of scanning.
TEST_F(MainFormTest, WithoutTheUDisksServiceChoosingAnUnreadableDeviceSaysHowToGetAccess)
{
    PrivateBus bus;  // a bus without the service
    ASSERT_FALSE(bus.Address().isEmpty()) << "dbus-daemon did not start: run scripts/install-deps";
    FakeSys sys;
    FForm->SetSourceRoots(sys.Root(), sys.Dev(), sys.Root() + QStringLiteral("/mounts"), sys.Udev());
    FForm->SetUDisksBusAddress(bus.Address());
    MessageCatcher catcher;
    FForm->show();
    QString listedAs;
    bool askable = true, stayed = false;
    QTimer::singleShot(0, [&] {
        KVT_ASSERT_EVENTUALLY(FForm->SelectSrcForm()->isVisible(), 5000);
        TSelectSrcForm* dialog = FForm->SelectSrcForm();
        askable = dialog->CanAskPermission();
        if (dialog->SelectSource(QStringLiteral("\\\\.\\sdb1"))) {
            listedAs = dialog->GetSelectedSrc()->DisplayName;
            EXPECT_TRUE(dialog->btnOK->isEnabled());
            QTest::mouseClick(dialog->btnOK, Qt::LeftButton);
            stayed = dialog->isVisible();
        }
        QTest::mouseClick(dialog->btnCancel, Qt::LeftButton);
    });
    QTest::mouseClick(FForm->palWelcome->btnWelcomeScanDisk, Qt::LeftButton);
    EXPECT_FALSE(askable);
    EXPECT_TRUE(listedAs.endsWith(QStringLiteral("(") + SNoAccess + u')')) << listedAs.toStdString();
    EXPECT_TRUE(stayed);
    const QString howTo = PlainToHtml(FormatStr(SDeviceNeedsAccess, {QStringLiteral("/dev/sdb1"), QStringLiteral("/dev/sdb1")}));
    ASSERT_EQ(catcher.Messages.size(), 1);
    EXPECT_EQ(catcher.Messages[0], howTo);
    EXPECT_TRUE(catcher.Messages[0].contains(QStringLiteral("usermod -aG disk")));
    EXPECT_TRUE(catcher.Messages[0].contains(QStringLiteral("sudo kvt scan /dev/sdb1")));
    EXPECT_TRUE(FForm->ShowsWelcome());

    // A source that reaches the window another way is told the same, and nothing is scanned.
    TSrcInfo src;
    src.SrcType = stDrive;
    src.InternalName = QStringLiteral("\\\\.\\sdb1");
    src.DeviceNode = QStringLiteral("/dev/sdb1");
    src.DisplayName = src.DeviceNode;
    EXPECT_FALSE(FForm->Scan(src));
    ASSERT_EQ(catcher.Messages.size(), 2);
    EXPECT_EQ(catcher.Messages[1], howTo);
    EXPECT_TRUE(FForm->ShowsWelcome());
    EXPECT_EQ(FForm->SourceDescriptor(), -1);
}
