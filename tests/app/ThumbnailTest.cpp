/*
 * Tests thumbnail decoding, caching and queueing: a fixture draws test pictures with ImageMagick
 * into a temporary folder, and the tests drive the cache manager over a worker pool, load single
 * thumbnails from many threads, and check the cache's count and byte bounds, the request queue,
 * orientation handling and bad files. Counts of decodes are read from the static
 * TImageThumbnail::DecodeCount as the difference from a reading taken at the start, since other
 * tests also add to it.
 */
#include <QCoreApplication>
#include <QElapsedTimer>

#include <thread>

#include "AppTestSupport.h"
#include "app/binding/Workers.h"
#include "app/thumbnails/ListViewEx.h"

using namespace apptest;

namespace {

// Each test gets its own temporary folder, removed with the fixture, so pictures from one test
// never reach another.
class ThumbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder must exist before Make writes into it; SetUp also requires convert, which
        // every fixture test uses.
        ASSERT_TRUE(FDir.isValid());
        RequireTool("/usr/bin/convert");
    }
    QString Make(const QString& name, const std::string& convertArgs)
    {
        // convert takes the output file as its last argument, so the quoted path goes after the
        // drawing arguments.
        const QString path = FDir.filePath(name);
        RunTool("/usr/bin/convert " + convertArgs + " " + Q(path));
        return path;
    }
    // Pumps events until `done` holds; false after 30 s.
    template <typename F>
    bool WaitFor(F done)
    {
        // The timer bounds the wait at 30000 ms; the predicate is checked again after every pump.
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > 30000) return false;
            // Pumping for up to 20 ms at a time delivers queued signals to objects on this thread
            // while the predicate is polled.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }
    QTemporaryDir FDir;
};

}  // namespace

TEST_F(ThumbTest, OneDecodePerKeyWithFourWorkers)
{
    std::vector<QString> files;
    for (int i = 0; i < 5; ++i)
        files.push_back(Make(QStringLiteral("p%1.jpg").arg(i), "-size 900x600 plasma:fractal -seed " + std::to_string(i)));

    // Same thread count and priority as the decoders the application sets up in TWorkers.
    TWorkerPool decoders(TWorkers::kDecoderCount, QThread::LowPriority);
    TCacheManager manager(decoders);
    // With no queue delay, requests reach the workers without the test waiting on a timer.
    manager.FQueueDelay = 0;
    // Workers emit on their own threads; the signals are counted on this thread, as the list view receives
    // them (a signal spy would record them from four threads at once).
    QObject receiver;
    int ready = 0;
    // A queued connection runs the lambda on the receiver's thread during processEvents, so
    // `ready` is only ever changed from this thread.
    QObject::connect(&manager, &TCacheManager::ImageReady, &receiver, [&ready] { ++ready; }, Qt::QueuedConnection);
    const int before = TImageThumbnail::DecodeCount.load();
    // Twenty list items show each picture; every item asks, some twice.
    for (int round = 0; round < 2; ++round)
        for (int item = 0; item < 100; ++item)
            manager.RequestImage(item, QStringLiteral("key%1").arg(item % 5), files[item % 5]);
    // All decoder threads are running while the 200 requests (40 for each of the five keys) are
    // still being worked off.
    EXPECT_EQ(decoders.RunningThreads(), TWorkers::kDecoderCount);
    // Polling also sends requests; once a key's picture is cached its request answers lrSuccess at
    // once.
    ASSERT_TRUE(WaitFor([&] {
        for (int k = 0; k < 5; ++k)
            if (manager.RequestImage(k, QStringLiteral("key%1").arg(k), files[k]) != lrSuccess) return false;
        return true;
    }));
    // Five keys decode five times in all, however many requests, polls and workers shared them.
    EXPECT_EQ(TImageThumbnail::DecodeCount.load() - before, 5);
    // A worker tells of a picture after storing it: the last signals may still be on their way.
    EXPECT_TRUE(WaitFor([&] { return ready >= 5; })) << ready;
    QImage image;
    ASSERT_EQ(manager.RequestImage(3, QStringLiteral("key3"), files[3], &image), lrSuccess);
    // The scale is 256/900, giving 256 by 600*256/900 = 170.67, which rounds to 171.
    EXPECT_EQ(image.size(), QSize(256, 171));  // 900x600 fitted into 256x256
    // After Stop no decoder thread is left running.
    decoders.Stop();
    EXPECT_EQ(decoders.RunningThreads(), 0);
}

TEST_F(ThumbTest, ConcurrentLoadsOfOneThumbnailDecodeOnce)
{
    const QString file = Make(QStringLiteral("one.png"), "-size 400x300 gradient:white-black");
    // 400x300 fitted into 128x128 gives 128x96.
    TImageThumbnail thumb(file, true, 128, 128);
    const int before = TImageThumbnail::DecodeCount.load();
    std::vector<std::thread> threads;
    std::atomic<int> successes{0};
    // Eight threads race for one thumbnail; one decodes, the others may see lrLoading or, if they
    // come later, lrSuccess.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            const TLoadResult r = thumb.LoadFromFile(false, true);
            EXPECT_TRUE(r == lrLoading || r == lrSuccess) << r;
            if (r == lrSuccess) ++successes;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(TImageThumbnail::DecodeCount.load() - before, 1);
    EXPECT_GE(successes.load(), 1);
    EXPECT_EQ(thumb.GetLoadResult(), lrSuccess);
    EXPECT_EQ(thumb.Image().size(), QSize(128, 96));
}

TEST(ThumbCache, LeastRecentlyUsedOrderAndBounds)
{
    // The file is never loaded here, so every entry stays unfinished; only keys and order are
    // checked.
    auto thumb = [] { return std::make_shared<TImageThumbnail>(QStringLiteral("/x.jpg"), true, 8, 8); };
    TImageCache cache;
    cache.SetCapacity(2);
    for (const char* k : {"A", "B", "C", "D"}) {
        TThumbnailPtr t = thumb();
        EXPECT_TRUE(cache.SyncItem(QString::fromLatin1(k), t, TImageCache::upAddNew));
    }
    // After four additions the oldest, A, has gone.
    EXPECT_EQ(cache.KeysLeastRecentFirst(), (QStringList{"B", "C", "D"}));

    TImageCache again;
    again.SetCapacity(2);
    for (const char* k : {"A", "B", "C"}) {
        TThumbnailPtr t = thumb();
        again.SyncItem(QString::fromLatin1(k), t, TImageCache::upAddNew);
    }
    TThumbnailPtr none;
    // A read-only hit marks B as recently used: the order A, B, C becomes A, C, B, and adding D
    // drops A, leaving C, B, D.
    EXPECT_TRUE(again.SyncItem(QStringLiteral("B"), none, TImageCache::upReadOnly));  // a look-up
    TThumbnailPtr d = thumb();
    again.SyncItem(QStringLiteral("D"), d, TImageCache::upAddNew);
    EXPECT_EQ(again.KeysLeastRecentFirst(), (QStringList{"C", "B", "D"}));

    // A cached entry that is not finished is never replaced: every request shares it.
    TThumbnailPtr first = thumb(), second = thumb();
    cache.SyncItem(QStringLiteral("E"), first, TImageCache::upAddNew);
    // E already holds the unfinished `first`, so the update hands `first` back through `second`
    // instead of storing the new one.
    cache.SyncItem(QStringLiteral("E"), second, TImageCache::upAddOrUpdate);
    EXPECT_EQ(second, first);
    TThumbnailPtr probe;
    // A miss in read-only mode returns false and leaves the pointer null.
    EXPECT_FALSE(cache.SyncItem(QStringLiteral("nope"), probe, TImageCache::upReadOnly));
    EXPECT_EQ(probe, nullptr);
}

TEST_F(ThumbTest, ByteBoundEvictsDecodedPictures)
{
    TImageCache cache;
    // Each decoded 64x64 picture at four bytes per pixel takes 16384 bytes, so the bound is 49152
    // bytes.
    cache.SetByteCapacity(3 * 64 * 64 * 4);  // room for three 64x64 pictures
    for (int i = 0; i < 6; ++i) {
        const QString f = Make(QStringLiteral("b%1.png").arg(i), "-size 64x64 xc:red");
        TThumbnailPtr t = std::make_shared<TImageThumbnail>(f, true, 64, 64);
        // The picture is decoded before it is cached, so its bytes count against the bound.
        ASSERT_EQ(t->LoadFromFile(false, false), lrSuccess);
        cache.SyncItem(QStringLiteral("k%1").arg(i), t, TImageCache::upAddNew);
        // Trimming after each addition drops the least recently used entries until the bytes fit;
        // six additions leave the last three.
        cache.Trim();
    }
    EXPECT_EQ(cache.KeysLeastRecentFirst(), (QStringList{"k3", "k4", "k5"}));
}

TEST(ThumbQueue, MaximumZeroRefusesAndNewestIsOnTop)
{
    TPriorityQueue q;
    auto req = [](const char* key, int index) {
        // Each request carries the current time, its key and its row index.
        return TPendingImage{QDateTime::currentDateTimeUtc(), QString::fromLatin1(key), index, {}, nullptr};
    };
    // A maximum of zero keeps nothing, so the enqueue is dropped.
    q.SetMaxCount(0);
    q.EnqueueHighPriority(req("a", 1));
    EXPECT_EQ(q.Count(), 0);
    // A negative maximum lifts the limit.
    q.SetMaxCount(-1);
    q.EnqueueHighPriority(req("a", 1));
    q.EnqueueHighPriority(req("b", 2));
    q.EnqueueHighPriority(req("a", 1));  // asked again: moves to the top, not duplicated
    EXPECT_EQ(q.Count(), 2);
    TPendingImage top;
    ASSERT_TRUE(q.Dequeue(top));
    EXPECT_EQ(top.Key, QStringLiteral("a"));
    // The queue now holds b, then the newer c; lowering the maximum to one drops b, the oldest.
    q.EnqueueHighPriority(req("c", 3));
    q.SetMaxCount(1);  // the oldest go
    ASSERT_TRUE(q.Dequeue(top));
    EXPECT_EQ(top.Key, QStringLiteral("c"));
    EXPECT_FALSE(q.Dequeue(top));
}

TEST_F(ThumbTest, OrientationIsAppliedWhenAsked)
{
    RequireTool("/usr/bin/exiftool");
    // Red on the left, blue on the right; tag 6 says the camera was turned: shown rotated 90 degrees clockwise.
    const QString file = Make(QStringLiteral("o6.jpg"), "-size 80x40 xc:red -size 80x40 xc:blue +append -resize 80x40! -quality 95");
    const QString plain = FDir.filePath(QStringLiteral("o1.jpg"));
    // The copy is taken before the tag is written and then gets tag 1, which means no turn.
    QFile::copy(file, plain);
    RunTool("/usr/bin/exiftool -q -overwrite_original -n -Orientation=6 " + Q(file));
    RunTool("/usr/bin/exiftool -q -overwrite_original -n -Orientation=1 " + Q(plain));

    struct {
        const QString* path;
        bool adjust;
        QSize size;
    } cases[] = {{&file, true, QSize(40, 80)}, {&file, false, QSize(80, 40)}, {&plain, true, QSize(80, 40)}};
    for (const auto& c : cases) {
        TImageThumbnail t(*c.path, true, 256, 256);
        ASSERT_EQ(t.LoadFromFile(false, c.adjust), lrSuccess);
        EXPECT_EQ(t.Image().size(), c.size) << c.path->toStdString() << " adjust " << c.adjust;
    }
    TImageThumbnail rotated(file, true, 256, 256);
    rotated.LoadFromFile(false, true);
    const QImage img = rotated.Image();
    // After a clockwise quarter turn the left (red) half is on top.
    EXPECT_GT(qRed(img.pixel(20, 5)), 200);
    EXPECT_GT(qBlue(img.pixel(20, 75)), 200);
}

TEST_F(ThumbTest, BadFilesFailCleanly)
{
    const QString good = Make(QStringLiteral("good.png"), "-size 300x200 plasma:fractal");
    const QByteArray bytes = ReadFile(good);
    // The first third of a valid PNG: the header parses but the pixel data stops short.
    WriteFile(FDir.filePath(QStringLiteral("truncated.png")), bytes.left(bytes.size() / 3));
    // Four header bytes and nothing after them.
    WriteFile(FDir.filePath(QStringLiteral("header-only.jpg")), QByteArray("\xFF\xD8\xFF\xE0", 4));
    WriteFile(FDir.filePath(QStringLiteral("text.jpg")), "this is not a picture");

    // A PNG that claims 60000 x 60000 pixels in a few bytes: beyond the allocation limit.
    QByteArray huge("\x89PNG\r\n\x1a\n", 8);
    // The width and height fields stated above, followed by the other header fields.
    const QByteArray ihdrData = QByteArray::fromHex("0000ea600000ea600806000000");
    QByteArray ihdr = QByteArray::fromHex("0000000d") + "IHDR" + ihdrData;
    // The standard CRC-32 over the chunk type and data, as PNG requires, so the file is refused
    // for its size and not for a bad checksum.
    const quint32 crc = [&] {
        quint32 c = 0xFFFFFFFF;
        for (char ch : QByteArray("IHDR") + ihdrData) {
            c ^= static_cast<quint8>(ch);
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320 & (0 - (c & 1)));
        }
        return ~c;
    }();
    // Padding to eight hex digits keeps leading zero bytes of the checksum.
    ihdr += QByteArray::fromHex(QByteArray::number(crc, 16).rightJustified(8, '0'));
    // An empty IEND chunk with its fixed checksum closes the file.
    huge += ihdr + QByteArray::fromHex("0000000049454e44ae426082");  // IEND
    WriteFile(FDir.filePath(QStringLiteral("huge.png")), huge);

    struct {
        QString name;
        TLoadResult expected;
    } cases[] = {{QString(), lrBadFileName},
                 {FDir.filePath(QStringLiteral("missing.jpg")), lrFileNotExist},
                 {FDir.path(), lrFileNotExist},  // a folder is no picture file
                 {FDir.filePath(QStringLiteral("truncated.png")), lrBadImageFormat},
                 {FDir.filePath(QStringLiteral("header-only.jpg")), lrBadImageFormat},
                 {FDir.filePath(QStringLiteral("text.jpg")), lrBadImageFormat},
                 {FDir.filePath(QStringLiteral("huge.png")), lrBadImageFormat}};
    for (const auto& c : cases) {
        // The second constructor argument and the 256x256 bound match the other tests; only the
        // file changes.
        TImageThumbnail t(c.name, true, 256, 256);
        const TLoadResult r = t.LoadFromFile(false, true);
        EXPECT_EQ(r, c.expected) << c.name.toStdString();
        EXPECT_TRUE(t.Image().isNull());
        // A finished thumbnail keeps its result: loading again returns the same code without
        // decoding.
        EXPECT_EQ(t.LoadFromFile(false, true), r) << "a finished thumbnail is not loaded again";
    }
    // The empty name fails at creation, before any worker.
    EXPECT_EQ(TImageThumbnail(QString(), true, 8, 8).GetLoadResult(), lrBadFileName);
}

TEST_F(ThumbTest, RequestsOutsideTheVisibleRowsAreDroppedUnlessPreloading)
{
    const QString file = Make(QStringLiteral("v.png"), "-size 50x50 xc:green");
    TWorkerPool decoders(TWorkers::kDecoderCount, QThread::LowPriority);
    TCacheManager manager(decoders);
    manager.FQueueDelay = 0;
    // Only rows 10 to 20 count as visible, so row 3 lies outside.
    manager.SetVisibleRange(10, 20);
    const int before = TImageThumbnail::DecodeCount.load();
    manager.RequestImage(3, QStringLiteral("far"), file);
    // The queue empties because the request is dropped rather than decoded.
    ASSERT_TRUE(WaitFor([&] { return manager.Queue().Count() == 0; }));
    decoders.WaitIdle();  // every decoder has finished what it took
    EXPECT_EQ(TImageThumbnail::DecodeCount.load(), before);

    // With preloading on, the same row outside the visible range is decoded.
    manager.FPreload = true;
    manager.RequestImage(3, QStringLiteral("far"), file);
    // Polling repeats the request until the cached picture answers lrSuccess; exactly one more
    // decode follows.
    ASSERT_TRUE(WaitFor([&] { return manager.RequestImage(3, QStringLiteral("far"), file) == lrSuccess; }));
    EXPECT_EQ(TImageThumbnail::DecodeCount.load(), before + 1);
}
