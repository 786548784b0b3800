/*
 * Tests that build a found-item tree from engine reports and check how folders merge, how counts
 * are kept, how check states spread, and how sizes, times and paths are formatted. Report fills a
 * TFileAttributesStruct whose string pointers refer to its own members, Add passes one through
 * AddFoundItem, and Find walks a slash path through folders and then files. The models built over
 * a tree are wrapped in fatal QAbstractItemModelTesters, so each tree change is also checked as a
 * model change. A random sequence of inserts and clicks is compared with a recount made by Verify.
 */
#include <QAbstractItemModelTester>

#include <functional>
#include <map>
#include <random>

#include "AppTestSupport.h"
#include "MOLV/SourceUtils.h"
#include "app/mainwindow/FoundItemModel.h"
#include "app/mainwindow/FoundItemTree.h"
#include "app/settings/LangStrings.h"

namespace {

// An engine report whose texts live as long as the builder.
struct Report {
    // The record below points into these strings through c_str(), so a Report must not be copied
    // or moved once it is built: a copy's record would still point at the original's strings.
    std::u16string src = u"card.img", shortName, longName;
    TFileAttributesStruct record{};
    Report(const std::u16string& path, bool dir, uint64_t size = 0, uint64_t offset = 0)
    {
        longName = path;
        // When the path has no backslash, find_last_of returns npos, and npos + 1 wraps to 0, so
        // the whole path becomes the short name. "\\DCIM\\a.jpg" gives "a.jpg", and a path ending
        // in a separator gives an empty short name.
        shortName = path.substr(path.find_last_of(u'\\') + 1);
        record.lpszSrcFile = src.c_str();
        record.lpszShortFileName = shortName.c_str();
        record.lpszLongFileName = longName.c_str();
        record.uOffset = offset;
        record.AttributeData.dwFileAttributes = dir ? KVT_FILE_ATTRIBUTE_DIRECTORY : KVT_FILE_ATTRIBUTE_NORMAL;
        // The 64-bit size is split into 32-bit halves. For example, (5 << 32) + 7 gives a high
        // part of 5 and a low part of 7.
        record.AttributeData.nFileSizeHigh = static_cast<uint32_t>(size >> 32);
        record.AttributeData.nFileSizeLow = static_cast<uint32_t>(size);
    }
};

TCommonItem* Add(TFoundItemTree& tree, const std::u16string& path, bool dir = false, uint64_t size = 0)
{
    // r is destroyed when Add returns, so its strings are valid only while AddFoundItem runs.
    Report r(path, dir, size);
    return tree.AddFoundItem(r.record);
}

// Splits on '/' and skips empty parts, so "" returns dir itself, which is how the tests reach the
// root. At each step a child folder wins over a file of the same name. Only the last part of a
// path is expected to name a file.
TCommonItem* Find(TDirItem* dir, const QString& path)
{
    TCommonItem* item = dir;
    for (const QString& part : path.split(u'/', Qt::SkipEmptyParts)) {
        auto* d = static_cast<TDirItem*>(item);
        TCommonItem* next = d->FindChildDir(part);
        if (!next)
            for (const auto& f : d->FFileItemList)
                if (f->GetName() == part) next = f.get();
        if (!next) return nullptr;
        item = next;
    }
    return item;
}

char StateChar(TCheckState s)
{
    // Any state other than checked or mixed, including unchecked, prints as '.'.
    return s == csCheckedNormal ? 'X' : s == csMixedNormal ? '~' : '.';
}

}  // namespace

TEST(FoundTree, InsertionByPathMergesFoldersAndKeepsEveryFile)
{
    TFoundItemTree tree(QStringLiteral("card"));
    // The second argument decides whether files are rows. "all" shows both of canon's files and
    // its folder (3 rows), while "folders" shows only the folder (1 row).
    TFoundItemModel folders(&tree, false), all(&tree, true);
    QAbstractItemModelTester t1(&folders, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QAbstractItemModelTester t2(&all, QAbstractItemModelTester::FailureReportingMode::Fatal);

    Add(tree, u"\\DCIM\\100CANON\\IMG_0001.JPG", false, 1000);
    // Folder names merge regardless of A-Z case, so this lands in the same 100CANON folder. A file
    // with a name that is already there is added as a second entry, and entries keep their
    // insertion order, so sizes 1000 then 2000.
    Add(tree, u"\\dcim\\100canon\\img_0001.jpg", false, 2000);  // a second file with the same path: kept
    // Reporting a folder that already exists marks it FReported instead of adding another folder.
    Add(tree, u"\\DCIM", true);                                 // the engine reports the folder itself
    Add(tree, u"\\DCIM\\ÄRGER\\a.jpg");
    Add(tree, u"\\DCIM\\ärger\\b.jpg");                          // differs beyond A-Z: another folder
    Add(tree, u"\\DCIM\\100CANON\\IMG_0001.JPG\\inner.jpg");     // a component named like a file: a folder
    Add(tree, u"\\MoreRecoveredFiles\\JPEG\\", true);           // trailing separator: the folder
    Add(tree, u"\\\\x\\\\y.jpg");                                // empty components are skipped

    TDirItem* root = tree.Root();
    // The root holds DCIM, MoreRecoveredFiles and x.
    ASSERT_EQ(root->FSubDirItemList.size(), 3u);
    TDirItem* dcim = root->FindChildDir(QStringLiteral("dcim"));
    ASSERT_NE(dcim, nullptr);
    EXPECT_TRUE(dcim->FReported);
    // ÄRGER and ärger stay apart because the case folding covers only A-Z.
    EXPECT_EQ(dcim->FSubDirItemList.size(), 3u);  // 100CANON, ÄRGER, ärger
    TDirItem* canon = dcim->FindChildDir(QStringLiteral("100Canon"));
    ASSERT_NE(canon, nullptr);
    ASSERT_EQ(canon->FFileItemList.size(), 2u);
    EXPECT_EQ(canon->FFileItemList[0]->FFileSize, 1000u);
    EXPECT_EQ(canon->FFileItemList[1]->FFileSize, 2000u);
    ASSERT_EQ(canon->FSubDirItemList.size(), 1u);
    // IMG_0001.JPG, used as a path component, becomes a folder beside the two files of the same
    // name.
    EXPECT_EQ(canon->FSubDirItemList[0]->FFileItemList.at(0)->GetName(), QStringLiteral("inner.jpg"));
    EXPECT_NE(Find(root, QStringLiteral("MoreRecoveredFiles/JPEG")), nullptr);
    EXPECT_NE(Find(root, QStringLiteral("x/y.jpg")), nullptr);

    // The six files are the two IMG_0001.JPG entries, a.jpg, b.jpg, inner.jpg and y.jpg.
    EXPECT_EQ(tree.FoundItemInfo().FFileCount, 6u);
    // Folders as the tree holds them (the two reported ones and those made to hold reported paths), so
    // that the found count agrees with what can be checked; each folder counts the files below it.
    EXPECT_EQ(tree.FoundItemInfo().FDirCount, 8u);
    // The eight folders are DCIM, 100CANON, ÄRGER, ärger, IMG_0001.JPG, MoreRecoveredFiles, JPEG
    // and x. The root's FFilesBelow counts all six files.
    EXPECT_EQ(root->FFilesBelow, 6);
    EXPECT_EQ(dcim->FFilesBelow, 5);  // all but x/y.jpg
    // Only the two IMG_0001.JPG files were given sizes, so the total is 1000 + 2000.
    EXPECT_EQ(tree.FoundItemInfo().FTotalSize, 3000u);
    // The C locale fixes '.' as the decimal point: 3000 / 1024 = 2.93 KB. The default locale is
    // restored right after so later tests see the system locale.
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(tree.FoundItemInfo().GetInfoStr(SFoundItemInfo),
              QStringLiteral("  Found: 8 folder(s), 6 file(s), 2.93 KB.            "));
    QLocale::setDefault(QLocale::system());
    // index(0, 0) is the tree's root, and its three folders are its rows.
    EXPECT_EQ(all.rowCount(all.index(0, 0)), 3);
    EXPECT_EQ(all.rowCount(all.IndexOf(canon)), 3);       // one folder, two files
    EXPECT_EQ(folders.rowCount(folders.IndexOf(canon)), 1);
}

// Check propagation on the tree  A/{a1, a2, B/{b1}}  C/{c1}  (folders checked by the user's click).
TEST(FoundTree, CheckPropagationCases)
{
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, bool>> clicks;
        // For example, clicking the root and then unchecking b1 leaves B with nothing checked
        // ('.'). A keeps a1 and a2 checked but not B, so it becomes '~', the root becomes '~', and
        // C stays 'X'.
        const char* expected;  // states of root A a1 a2 B b1 C c1
    } cases[] = {
        {"nothing", {}, "........"},
        {"one file", {{"A/a1", true}}, "~~X....."},
        {"last unchecked file completes the folders", {{"A/a1", true}, {"A/B/b1", true}, {"A/a2", true}}, "~XXXXX.."},
        {"everything by files", {{"A/a1", true}, {"A/a2", true}, {"A/B/b1", true}, {"C/c1", true}}, "XXXXXXXX"},
        {"unchecking one file mixes the ancestors", {{"", true}, {"A/B/b1", false}}, "~~XX..XX"},
        {"root pushes down", {{"", true}}, "XXXXXXXX"},
        {"folder pushes down and up", {{"A", true}}, "~XXXXX.."},
        {"folder unchecked again", {{"A", true}, {"A", false}}, "........"},
        {"subfolder only", {{"A/B", true}}, "~~..XX.."},
        {"mixed folder checked by click", {{"A/a1", true}, {"A", true}}, "~XXXXX.."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFoundItemTree tree;
        TFoundItemModel model(&tree, true);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        // Each case starts from a fresh tree holding the same four files of size 10, so earlier
        // cases leave nothing behind.
        for (const char16_t* p : {u"\\A\\a1", u"\\A\\a2", u"\\A\\B\\b1", u"\\C\\c1"}) Add(tree, p, false, 10);
        for (const auto& [path, checked] : c.clicks) {
            // An empty path finds the root.
            TCommonItem* item = Find(tree.Root(), QString::fromLatin1(path));
            ASSERT_NE(item, nullptr);
            // Through the model, as a view's click arrives.
            ASSERT_TRUE(model.setData(model.IndexOf(item), checked ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole));
        }
        std::string states;
        // The order here matches the order of the characters in Case::expected.
        for (const char* p : {"", "A", "A/a1", "A/a2", "A/B", "A/B/b1", "C", "C/c1"})
            states += StateChar(Find(tree.Root(), QString::fromLatin1(p))->FCheckState);
        EXPECT_EQ(states, c.expected);
        // The model's check role must agree with the root's state, and a mixed state shows as
        // Qt::PartiallyChecked.
        const auto shown = model.data(model.IndexOf(tree.Root()), Qt::CheckStateRole).toInt();
        EXPECT_EQ(shown, states[0] == 'X' ? Qt::Checked : states[0] == '~' ? Qt::PartiallyChecked : Qt::Unchecked);
    }
}

TEST(FoundTree, NewFileUnderCheckedFolderMakesItMixed)
{
    TFoundItemTree tree;
    Add(tree, u"\\A\\a1", false, 5);
    tree.CheckItem(tree.Root(), true);
    Add(tree, u"\\A\\a2", false, 7);
    // A now holds one checked file out of two, so A and the root turn mixed. Only a1 is counted as
    // checked, and no folder is fully checked.
    EXPECT_EQ(Find(tree.Root(), QStringLiteral("A"))->FCheckState, csMixedNormal);
    EXPECT_EQ(tree.Root()->FCheckState, csMixedNormal);
    EXPECT_EQ(tree.CheckedItemInfo().FFileCount, 1u);
    EXPECT_EQ(tree.CheckedItemInfo().FDirCount, 0u);
}

namespace {

// Totals that Verify gathers for checked items, to compare with the tree's own statistics.
struct Recount {
    uint64_t dirs = 0, files = 0, size = 0;
};

// Walks the tree checking every folder's counts and state against its children; returns the checked totals.
void Verify(const TDirItem* dir, Recount& checked)
{
    // Verify recurses before it tests a folder, so it checks the deepest folders first. An ASSERT
    // failure leaves only the current call.
    int dirsChecked = 0, dirsMixed = 0, filesChecked = 0;
    for (const auto& d : dir->FSubDirItemList) {
        Verify(d.get(), checked);
        if (d->FCheckState == csCheckedNormal) {
            ++dirsChecked;
            ++checked.dirs;
        }
        if (d->FCheckState == csMixedNormal) ++dirsMixed;
    }
    for (const auto& f : dir->FFileItemList)
        if (f->FCheckState == csCheckedNormal) {
            ++filesChecked;
            ++checked.files;
            checked.size += f->FFileSize;
        }
    // The counters the tree keeps for each folder must equal this recount of its direct children.
    ASSERT_EQ(dir->FSubDirCheckedCount, dirsChecked) << dir->FName.toStdString();
    ASSERT_EQ(dir->FSubDirMixedCount, dirsMixed);
    ASSERT_EQ(dir->FFileCheckedCount, filesChecked);
    // An empty folder makes "all" true (0 == 0), which would derive checked; that is why the check
    // below skips folders with no children.
    const bool all = dirsChecked == int(dir->FSubDirItemList.size()) && filesChecked == int(dir->FFileItemList.size());
    // All children checked gives checked, any checked or mixed child gives mixed, and otherwise
    // unchecked. For example, one checked file out of two gives mixed.
    const TCheckState derived = all ? csCheckedNormal : (dirsChecked || dirsMixed || filesChecked) ? csMixedNormal : csUncheckedNormal;
    if (dir->GetChildCount() > 0) {  // an empty folder keeps the state it was given
        ASSERT_EQ(dir->FCheckState, derived) << dir->FName.toStdString();
    }
}

}  // namespace

TEST(FoundTree, RandomInsertsAndChecksKeepStatisticsEqualToARecount)
{
    // A fixed seed makes the 10000 steps the same on every run, so a failure can be repeated.
    std::mt19937 rng(20240611);
    TFoundItemTree tree(QStringLiteral("card"));
    TFoundItemModel model(&tree, true);
    // The model is checked through the first part of the sequence (the tester re-examines the model on
    // every change, which makes the whole sequence slow); the tree itself is checked to the end.
    auto tester = std::make_unique<QAbstractItemModelTester>(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Click targets include the root and every item Add returned, so earlier folders and files can
    // be clicked again later.
    std::vector<TCommonItem*> items{tree.Root()};
    uint64_t foundFiles = 0, foundDirs = 0, foundSize = 0;
    const char16_t* names[] = {u"a", u"B", u"c", u"D", u"e"};
    for (int step = 0; step < 10000; ++step) {
        if (step == 1000) tester.reset();
        // About half the steps insert and half click.
        if (rng() % 2) {
            std::u16string path;
            // Paths are one to four components deep, drawn from five names. The same name can be a
            // file in one report and a folder in another, as in the first test.
            const int depth = 1 + rng() % 4;
            for (int i = 0; i < depth; ++i) path += std::u16string(u"\\") + names[rng() % 5];
            const bool dir = rng() % 5 == 0;
            const uint64_t size = dir ? 0 : rng() % 100000;
            items.push_back(Add(tree, path, dir, size));
            (dir ? foundDirs : foundFiles) += 1;
            foundSize += size;
        } else {
            // rng() % 3 != 0 checks two times in three and unchecks otherwise.
            tree.CheckItem(items[rng() % items.size()], rng() % 3 != 0);
        }
    }
    Recount checked;
    Verify(tree.Root(), checked);
    if (tree.Root()->FCheckState == csCheckedNormal) --checked.dirs;  // the root is never counted
    EXPECT_EQ(tree.CheckedItemInfo().FDirCount, checked.dirs);
    EXPECT_EQ(tree.CheckedItemInfo().FFileCount, checked.files);
    EXPECT_EQ(tree.CheckedItemInfo().FTotalSize, checked.size);
    EXPECT_EQ(tree.FoundItemInfo().FFileCount, foundFiles);
    // Counts every folder below d, not d itself. The found folder count must equal the folders
    // that actually exist, not the number of folder reports.
    std::function<uint64_t(const TDirItem*)> dirsBelow = [&](const TDirItem* d) {
        uint64_t n = d->FSubDirItemList.size();
        for (const auto& sub : d->FSubDirItemList) n += dirsBelow(sub.get());
        return n;
    };
    EXPECT_EQ(tree.FoundItemInfo().FDirCount, dirsBelow(tree.Root()));
    EXPECT_LE(dirsBelow(tree.Root()), foundDirs + foundFiles * 4);
    EXPECT_EQ(static_cast<uint64_t>(tree.Root()->FFilesBelow), foundFiles);
    EXPECT_EQ(tree.FoundItemInfo().FTotalSize, foundSize);
    // Makes sure the random sequence left something checked, so the comparisons above were not all
    // zero.
    EXPECT_GT(checked.files, 0u);

    // Checking the root counts every file and every folder but the root.
    tree.CheckItem(tree.Root(), true);
    Recount all;
    Verify(tree.Root(), all);
    EXPECT_EQ(tree.CheckedItemInfo().FFileCount, foundFiles);
    EXPECT_EQ(tree.CheckedItemInfo().FDirCount, all.dirs);
    // Reset empties the tree and its checked totals, and the model's root row then has no
    // children.
    tree.Reset(QStringLiteral("next"));
    EXPECT_EQ(tree.CheckedItemInfo().FFileCount, 0u);
    EXPECT_EQ(model.rowCount(model.index(0, 0)), 0);
}

TEST(Formatting, SizesTimesAndPaths)
{
    const QLocale c(QLocale::C), de(QLocale::German);
    struct {
        uint64_t bytes;
        const char* text;
    } sizes[] = {{0, "0.00 Bytes"}, {1023, "1023.00 Bytes"}, {1536, "1.50 KB"}, {1048576, "1.00 MB"},
                 {5ull << 40, "5.00 TB"}, {UINT64_MAX, "16.00 EB"}};
    for (const auto& s : sizes) EXPECT_EQ(FormatSize(s.bytes, &c), QString::fromLatin1(s.text)) << s.bytes;
    // The German locale uses a comma as the decimal separator.
    EXPECT_EQ(FormatSize(1536, &de), QStringLiteral("1,50 KB"));

    // 26 hours and 3 minutes make 1563 minutes, which is 93780000 ms. Adding 4005 ms gives
    // 93784005 ms.
    const int64_t t = ((1 * 24 + 2) * 60 + 3) * 60000 + 4 * 1000 + 5;  // 1 day 2:03:04.005
    // This format stops at minutes, so the 4 s and 5 ms are not shown.
    EXPECT_EQ(FormatConsumedTime(SCurConsumedTime, t), QStringLiteral("1 day(s) 2 hour(s) 3 minute(s) "));
    EXPECT_EQ(FormatConsumedTime(SConsumedTime, t),
              QStringLiteral("Consumed time: 1 day(s) 2 hour(s) 3 minute(s) 4 second(s) 5 millisecond(s)."));
    // 3723004 ms is 1 h 2 min 3 s 4 ms, and "nn" stands for minutes.
    EXPECT_EQ(FormatConsumedTime(QStringLiteral("hh:nn:ss.zzz"), 3723004), QStringLiteral("01:02:03.004"));

    // JoinPath leaves exactly one separator between the parts, whether the base ends in none, one
    // or several separators and whether the relative part starts with one. It also keeps the
    // base's own kind of separator.
    EXPECT_EQ(JoinPath(QStringLiteral("C:\\T\\"), QStringLiteral("\\a\\b.jpg")), QStringLiteral("C:\\T\\a\\b.jpg"));
    EXPECT_EQ(JoinPath(QStringLiteral("/tmp/T"), QStringLiteral("b.jpg")), QStringLiteral("/tmp/T/b.jpg"));
    EXPECT_EQ(JoinPath(QStringLiteral("/tmp/T//"), QStringLiteral("/a/b.jpg")), QStringLiteral("/tmp/T/a/b.jpg"));
}
