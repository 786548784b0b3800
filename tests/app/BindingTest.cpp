/*
 * Tests the scan binding end to end against a real FAT16 card image, then the private temporary
 * folder and the name cleaning that protect preview extraction. CardTest builds the image again
 * for each test in SetUp. The scan tests pass it to TWorkers::RunScan with a TEngineMessageWindow
 * whose callback records every event. They compare that message sequence with DirectScanMessages,
 * which calls EngineScan directly with a plain callback. Found items go to ExtractPreviewFile, and
 * ScanOutcomeText is checked for a failed scan, an empty one and a successful one. The TempFolder
 * tests use their own QTemporaryDir roots, with symlinks planted beside or inside the folder.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QThread>

#include "AppTestSupport.h"
#include "MOLV/SourceUtils.h"
#include "app/binding/QUARM.h"
#include "app/binding/Workers.h"
#include "app/mainwindow/FoundItemModel.h"
#include "app/mainwindow/FoundItemTree.h"
#include "app/mainwindow/Outcomes.h"
#include "app/settings/LangStrings.h"
#include "app/settings/Setting.h"

using namespace apptest;

namespace {

// A FAT16 card made by mkfs.fat and filled by mcopy, with a picture deleted and another one written under
// the same name afterwards (a reused card), so that two found files share one path.
class CardTest : public ::testing::Test {
protected:
    // The order of steps matters: the three pictures must exist before mcopy copies them, and the
    // reuse script runs only after all three copies, because it looks up both directory entries.
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        RequireTool("/sbin/mkfs.fat");
        RequireTool("/usr/bin/mcopy");
        RequireTool("/usr/bin/convert");
        FCard = FDir.filePath(QStringLiteral("card.img"));
        const std::string d = FDir.path().toStdString();
        // The three generated pictures differ in content, so each extracted preview can later be
        // matched byte for byte to exactly one source file.
        RunTool("/usr/bin/convert -size 320x240 gradient:red-blue -quality 90 " + d + "/a.jpg");
        RunTool("/usr/bin/convert -size 200x300 plasma:fractal -seed 7 -quality 85 " + d + "/b.jpg");
        RunTool("/usr/bin/convert -size 240x160 gradient:green-yellow -quality 80 " + d + "/c.jpg");
        // -C makes mkfs.fat create the image file itself, with the given block count. -F 16 forces
        // FAT16, which the script below depends on, since it reads 16-bit FAT entries.
        RunTool("/sbin/mkfs.fat -C -F 16 -n CARD " + Q(FCard) + " 16384 >/dev/null");
        // MTOOLS_SKIP_CHECK=1 stops mtools from refusing the image over its own consistency
        // checks.
        const std::string m = "MTOOLS_SKIP_CHECK=1 /usr/bin/";
        RunTool(m + "mmd -i " + Q(FCard) + " ::/DCIM ::/DCIM/100TEST");
        RunTool(m + "mcopy -i " + Q(FCard) + " " + d + "/a.jpg ::/DCIM/100TEST/IMG_0001.JPG");
        RunTool(m + "mcopy -i " + Q(FCard) + " " + d + "/c.jpg ::/DCIM/100TEST/IMG_0002.JPG");
        // b.jpg goes in under a placeholder name that the script renames later. This gives two
        // entries with one name without mtools ever writing a duplicate itself.
        RunTool(m + "mcopy -i " + Q(FCard) + " " + d + "/b.jpg ::/DCIM/100TEST/TMP_0001.JPG");
        // The camera deletes IMG_0001.JPG and saves a new picture under the same name: the old entry is
        // marked deleted with its clusters freed (data intact), the new one is named IMG_0001.JPG.
        WriteFile(FDir.filePath(QStringLiteral("reuse.py")), QByteArrayLiteral(R"(
import struct, sys
path = sys.argv[1]
img = bytearray(open(path, 'rb').read())
bps, = struct.unpack_from('<H', img, 11); reserved, = struct.unpack_from('<H', img, 14)
nfats = img[16]; fatsecs, = struct.unpack_from('<H', img, 22)
old = img.find(b'IMG_0001JPG ')
new = img.find(b'TMP_0001JPG ')
assert old > 0 and new > 0
cluster, = struct.unpack_from('<H', img, old + 26)
img[old] = 0xE5
for f in range(nfats):
    fat = (reserved + f * fatsecs) * bps
    c = cluster
    for _ in range(65536):
        nxt, = struct.unpack_from('<H', img, fat + 2 * c)
        struct.pack_into('<H', img, fat + 2 * c, 0)
        if nxt < 2 or nxt >= 0xFFF8: break
        c = nxt
img[new:new + 11] = b'IMG_0001JPG'
open(path, 'wb').write(img)
)"));
        // The script reads the boot-sector fields it needs and marks the old entry deleted with
        // 0xE5. It then zeroes the old entry's cluster chain in every FAT copy, stopping at a free
        // or end marker or after 65536 links, and renames the placeholder entry in place.
        RunTool("/usr/bin/python3 " + Q(FDir.filePath(QStringLiteral("reuse.py"))) + " " + Q(FCard));
        // With -n, fsck.fat only checks and writes nothing. A nonzero exit fails the test, so the
        // edited image must still be a consistent file system.
        RunTool("/sbin/fsck.fat -n " + Q(FCard) + " >/dev/null");
        // The preview folder is created inside FDir, so removing the QTemporaryDir also removes
        // it. An empty result means creation failed.
        FTempDir = CreateAppTempDir(FDir.path());
        ASSERT_FALSE(FTempDir.isEmpty());
    }
    // Restores the language strings after each test, because the outcome texts compared below are
    // built from them.
    void TearDown() override { ResetLangStrings(); }

    // The struct is zero-initialised before GetScanOptionsStruct fills it from the settings stored
    // under the test's own name, so any field that call leaves alone stays zero.
    TScanOptionsStruct DefaultOptions()
    {
        TSetting setting(QStringLiteral("KVTAppTest"));
        TScanOptionsStruct o{};
        setting.GetScanOptionsStruct(o);
        return o;
    }

    QTemporaryDir FDir;
    QString FCard;
    QString FTempDir;
};

// One window callback: the message number and whether it ran on the thread that runs the test.
struct Event {
    uint32_t message;
    bool onUiThread;
    std::u16string text;
};

// The messages of a scan the way a plain host sees them (the engine is deterministic for one image).
std::vector<uint32_t> DirectScanMessages(const QString& path, const TScanOptionsStruct& options)
{
    // Drops EM_SCAN_QUERY_STOP and kEngineIgnoredMessage, so that this list can be compared with
    // what the window hands on, which the test expects never to include EM_SCAN_QUERY_STOP.
    struct Sink {
        std::vector<uint32_t> messages;
        static int32_t KVT_STDCALL Callback(uint32_t m, void*, void* user)
        {
            if (m != EM_SCAN_QUERY_STOP && m != kEngineIgnoredMessage) static_cast<Sink*>(user)->messages.push_back(m);
            return 0;
        }
    } sink;
    // Copies exactly size() UTF-16 units from the QString, so that c_str() gives EngineScan a
    // NUL-terminated text.
    const std::u16string src(reinterpret_cast<const char16_t*>(path.utf16()), path.size());
    // &sink is the user pointer that Callback casts back to reach the vector.
    EngineScan(src.c_str(), 0, &options, &Sink::Callback, &sink, 0);
    return sink.messages;
}

}  // namespace

// Three checks in one test. Every event must arrive on the test's own thread, in the same order a
// direct engine scan produces. The tree must hold both IMG_0001.JPG entries. Extracting every file
// must give back the original bytes of a.jpg and b.jpg.
TEST_F(CardTest, RealEngineScanDeliversEveryEventOnTheUiThreadInOrderAndFillsTheTree)
{
    const TScanOptionsStruct options = DefaultOptions();
    TFoundItemTree tree(QStringLiteral("card.img"));
    TFoundItemModel model(&tree, true);
    // In Fatal mode, the tester aborts on any inconsistent model signal while AddFoundItem grows
    // the tree under the model.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    std::vector<Event> events;
    std::vector<QString> foundPaths;
    // Recorded before the scan; each event compares its own thread against this one.
    QThread* ui = QThread::currentThread();
    TEngineMessageWindow window([&](uint32_t message, void* param) {
        Event e{message, QThread::currentThread() == ui, {}};
        if (message == EM_FILE_FOUND) {
            const auto* record = static_cast<const TFileAttributesStruct*>(param);
            tree.AddFoundItem(*record);  // the payload is valid: the scan thread waits for us
            if (!(record->AttributeData.dwFileAttributes & KVT_FILE_ATTRIBUTE_DIRECTORY))
                foundPaths.push_back(FromEngineText(record->lpszLongFileName));
        }
        events.push_back(e);
        return true;
    });
    std::atomic<bool> stop{false};
    // The test requires every callback to run on this thread, so RunScan has to hand the scan
    // thread's messages over to its caller's thread.
    const TScanResult result = TWorkers().RunScan(&window, FCard, options, stop);

    // The engine's error texts, joined by new lines, are printed if the outcome differs.
    EXPECT_EQ(result.Outcome, TScanOutcome::Found) << result.ErrorTexts.join(u'\n').toStdString();
    ASSERT_FALSE(events.empty());
    std::vector<uint32_t> numbers;
    for (const Event& e : events) {
        EXPECT_TRUE(e.onUiThread) << e.message;
        EXPECT_NE(e.message, uint32_t(EM_SCAN_QUERY_STOP));
        numbers.push_back(e.message);
    }
    // Holds only if the window neither drops, reorders nor adds a message, since the engine gives
    // the same sequence for one image.
    EXPECT_EQ(numbers, DirectScanMessages(FCard, options));
    EXPECT_EQ(numbers.back(), uint32_t(EM_SCAN_DONE));

    // Every found file is in the tree, the two files named IMG_0001.JPG both.
    EXPECT_EQ(tree.FoundItemInfo().FFileCount, foundPaths.size());
    // FindChildDir returns null for a missing folder, which the assertion catches before the next
    // lookup.
    TDirItem* dir = tree.Root()->FindChildDir(QStringLiteral("DCIM"));
    ASSERT_NE(dir, nullptr);
    dir = dir->FindChildDir(QStringLiteral("100TEST"));
    ASSERT_NE(dir, nullptr);
    int img1 = 0;
    std::vector<TFileItem*> files;
    for (const auto& f : dir->FFileItemList) {
        files.push_back(f.get());
        // The comparison ignores letter case, so the count does not depend on how the item spells
        // its name.
        if (f->GetName().compare(QStringLiteral("IMG_0001.JPG"), Qt::CaseInsensitive) == 0) ++img1;
    }
    EXPECT_EQ(img1, 2) << "both found files of one path are kept";
    // FoundCount must equal the number of EM_FILE_FOUND messages the window saw, folders included.
    EXPECT_EQ(result.FoundCount, uint64_t(events.size() ? std::count(numbers.begin(), numbers.end(), uint32_t(EM_FILE_FOUND)) : 0));

    // Previews: each file extracted into the private folder; the live IMG_0001.JPG is picture b.
    const QByteArray a = ReadFile(FDir.filePath(QStringLiteral("a.jpg")));
    const QByteArray b = ReadFile(FDir.filePath(QStringLiteral("b.jpg")));
    // The deleted entry holds a.jpg's clusters and the renamed live entry holds b.jpg.
    // IMG_0002.JPG (c.jpg) matches neither.
    bool sawA = false, sawB = false;
    for (TFileItem* f : files) {
        const QString preview = ExtractPreviewFile(*f, FTempDir);
        ASSERT_FALSE(preview.isEmpty()) << f->FLongFileName.toStdString();
        // Each preview sits directly in FTempDir, not in a subfolder.
        EXPECT_EQ(QFileInfo(preview).absolutePath(), QFileInfo(FTempDir).absoluteFilePath());
        if (ReadFile(preview) == a) sawA = true;
        if (ReadFile(preview) == b) sawB = true;
    }
    EXPECT_TRUE(sawA) << "the deleted IMG_0001.JPG";
    EXPECT_TRUE(sawB) << "the live IMG_0001.JPG";
    // Nothing but the previews is left in the folder.
    EXPECT_EQ(QDir(FTempDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(), int(files.size()));
}

// The callback sets the stop flag at the first found item, just as the Stop button would. RunScan
// must then report UserAborted, and the text must be SScanUserAbort.
TEST_F(CardTest, StopFlagEndsTheScanAndTheOutcomeSaysSo)
{
    const TScanOptionsStruct options = DefaultOptions();
    std::atomic<bool> stop{false};
    int found = 0;
    TEngineMessageWindow window([&](uint32_t message, void*) {
        if (message == EM_FILE_FOUND && ++found == 1) stop.store(true);  // the user presses Stop
        return true;
    });
    const TScanResult result = TWorkers().RunScan(&window, FCard, options, stop);
    EXPECT_EQ(result.Outcome, TScanOutcome::UserAborted);
    EXPECT_EQ(ScanOutcomeText(result, QStringLiteral("card")), SScanUserAbort);
    const std::vector<uint32_t> full = DirectScanMessages(FCard, options);
    // Finding fewer items than a full direct scan shows that the scan really ended early. The card
    // holds more than one found item, so the comparison can fail.
    EXPECT_LT(found, std::count(full.begin(), full.end(), uint32_t(EM_FILE_FOUND)));
}

TEST_F(CardTest, OutcomesOfFailureAndOfNothingFoundAreTold)
{
    const TScanOptionsStruct options = DefaultOptions();
    std::atomic<bool> stop{false};

    // A source that cannot be opened: the engine's error text is kept for the message.
    const TScanResult missing = TWorkers().RunScan(nullptr, FDir.filePath(QStringLiteral("no-such.img")), options, stop);
    EXPECT_EQ(missing.Outcome, TScanOutcome::Failed);
    ASSERT_FALSE(missing.ErrorTexts.isEmpty());
    EXPECT_TRUE(missing.ErrorTexts.first().startsWith(QStringLiteral("Error 1"))) << missing.ErrorTexts.first().toStdString();
    const QString failText = ScanOutcomeText(missing, QStringLiteral("no-such.img"));
    // The outcome text is the quoted source name, a new line, then the engine's kept error text.
    EXPECT_TRUE(failText.startsWith(QStringLiteral("Fail to scan 'no-such.img'!\nError 1"))) << failText.toStdString();

    // A clean card with nothing on it: not a failure.
    const QString blank = FDir.filePath(QStringLiteral("blank.img"));
    // One MiB of zeros carries no file system. The engine reports nothing found, not a failure,
    // and keeps no error text.
    WriteFile(blank, QByteArray(1 << 20, '\0'));
    const TScanResult empty = TWorkers().RunScan(nullptr, blank, options, stop);
    EXPECT_EQ(empty.Outcome, TScanOutcome::NothingFound);
    EXPECT_TRUE(empty.ErrorTexts.isEmpty());
    EXPECT_EQ(ScanOutcomeText(empty, QStringLiteral("blank")), QStringLiteral("No items were found in 'blank'."));

    // Found: the combined success text with the count.
    TScanResult found;
    found.Outcome = TScanOutcome::Found;
    found.FoundCount = 4;
    EXPECT_EQ(ScanOutcomeText(found, QStringLiteral("card")),
              QStringLiteral("4 item(s) in 'card' have been found successfully!\nPlease check and recover the wanted items."));
}

// ---- the private temporary folder and names from the medium ----

TEST(TempFolder, CreatedAtomicallyWithTheNextFreeNumberAndPrivate)
{
    // KVT0 already exists and KVT1 is a link, so the first free number is 2. A trailing slash on
    // the parent is accepted, the folder gets mode 0700, and a parent that does not exist gives an
    // empty result instead of being created.
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    QTemporaryDir outside;
    ASSERT_TRUE(QDir().mkdir(root.filePath(QStringLiteral("KVT0"))));
    // Somebody else's link in the place of KVT1 is neither taken over nor followed.
    ASSERT_EQ(::symlink(outside.path().toUtf8().constData(), root.filePath(QStringLiteral("KVT1")).toUtf8().constData()), 0);
    const QString dir = CreateAppTempDir(root.path() + u'/');
    EXPECT_EQ(dir, root.filePath(QStringLiteral("KVT2")));
    struct stat st {};
    // lstat, unlike stat, would report a link at this path as a link, so S_ISDIR proves a real
    // folder was made.
    ASSERT_EQ(::lstat(dir.toUtf8().constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(CreateAppTempDir(root.filePath(QStringLiteral("missing/deeper"))), QString());
}

// RemoveDirTree removes a nested folder link and a file link as links, and keep.txt survives. When
// the folder path is itself a link, only the link goes.
TEST(TempFolder, DeletingNeverFollowsLinks)
{
    QTemporaryDir root, outside;
    ASSERT_TRUE(root.isValid() && outside.isValid());
    WriteFile(outside.filePath(QStringLiteral("keep.txt")), "precious");
    const QString tmp = CreateAppTempDir(root.path());
    WriteFile(tmp + QStringLiteral("/a/b/c.jpg"), "x");
    ASSERT_EQ(::symlink(outside.path().toUtf8().constData(), (tmp + QStringLiteral("/a/link")).toUtf8().constData()), 0);
    ASSERT_EQ(::symlink(outside.filePath(QStringLiteral("keep.txt")).toUtf8().constData(),
                        (tmp + QStringLiteral("/file-link")).toUtf8().constData()), 0);
    EXPECT_TRUE(RemoveDirTree(tmp));
    EXPECT_FALSE(QFileInfo::exists(tmp));
    EXPECT_EQ(ReadFile(outside.filePath(QStringLiteral("keep.txt"))), QByteArray("precious"));

    // The temporary folder itself replaced by a link: the link goes, its target stays.
    const QString linked = root.filePath(QStringLiteral("KVT9"));
    ASSERT_EQ(::symlink(outside.path().toUtf8().constData(), linked.toUtf8().constData()), 0);
    EXPECT_TRUE(RemoveDirTree(linked));
    EXPECT_EQ(ReadFile(outside.filePath(QStringLiteral("keep.txt"))), QByteArray("precious"));
}

// ".", "..", and empty names become "_". Each slash, backslash or control character becomes one
// "_", so "\x07\x1f" gives "__", while the dots of "../../etc/passwd" stay.
TEST(TempFolder, HostileNamesFromTheMediumStayInsideTheFolder)
{
    struct {
        const char* name;
        const char* safe;
    } cases[] = {{"..", "_"}, {".", "_"}, {"", "_"}, {"../../etc/passwd", ".._.._etc_passwd"},
                 {"a\\b", "a_b"}, {"bell\x07\x1f.jpg", "bell__.jpg"}, {"ok.jpg", "ok.jpg"}};
    for (const auto& c : cases) EXPECT_EQ(SanitizeFileName(QString::fromUtf8(c.name)), QString::fromUtf8(c.safe)) << c.name;

    // A found file whose name climbs out: extraction (here the engine knows no such item and writes
    // nothing) touches nothing outside, and leaves no work folder behind.
    QTemporaryDir root;
    const QString tmp = CreateAppTempDir(root.path());
    WriteFile(root.filePath(QStringLiteral("victim.jpg")), "victim");
    // The long name mixes backslashes, "..", a control character and a slash. The source image
    // does not exist, so the engine writes nothing for it.
    std::u16string src = u"/nonexistent.img", name = u"\\..\\..\\victim.jpg\\..\x01/.jpg";
    TFileAttributesStruct record{};
    record.lpszSrcFile = src.c_str();
    record.lpszLongFileName = name.c_str();
    record.lpszShortFileName = name.c_str();
    // The item is built straight from the record, with a null parent.
    TFileItem item(record, nullptr);
    EXPECT_EQ(ExtractPreviewFile(item, tmp), QString());
    EXPECT_EQ(ReadFile(root.filePath(QStringLiteral("victim.jpg"))), QByteArray("victim"));
    EXPECT_TRUE(QDir(tmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    // The root holds only KVT0, the folder CreateAppTempDir made with the first free number, and
    // victim.jpg.
    EXPECT_EQ(QDir(root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 2);  // KVT0, victim
}
