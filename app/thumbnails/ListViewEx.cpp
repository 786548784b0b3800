/*
 * Decodes pictures into small thumbnails on worker threads and keeps them in a shared LRU cache
 * bounded by count and bytes. RequestImage returns a finished image from the cache at once.
 * Otherwise it queues a request and posts one ProcessOne job to the worker pool. Each job takes
 * the newest request and swaps in the cache's thumbnail for that key, so a key is decoded once,
 * then emits ImageReady. Stop sets the destroying flag, empties the queue and closes the guard so
 * no further work runs.
 */
#include "app/thumbnails/ListViewEx.h"

#include <QFileInfo>
#include <QImageReader>
#include <QMutexLocker>

#include <algorithm>
#include <cmath>

std::atomic<int> TImageThumbnail::DecodeCount{0};

// Shrinks to fit inside box keeping the aspect ratio, and enlarges only when upscale is set. For
// 4000×3000 into 200×200, scale = min(200/3000, 200/4000) = 0.05, giving 200×150. An empty source
// or box gives an empty size; otherwise each side is at least 1.
QSize FitSize(QSize source, QSize box, bool upscale)
{
    if (source.isEmpty() || box.isEmpty()) return {};
    double scale = 1;
    if (source.width() > box.width() || source.height() > box.height() || upscale)
        scale = std::min(double(box.height()) / source.height(), double(box.width()) / source.width());
    const int w = std::min<int>(box.width(), static_cast<int>(std::nearbyint(source.width() * scale)));
    const int h = std::min<int>(box.height(), static_cast<int>(std::nearbyint(source.height() * scale)));
    return QSize(std::max(1, w), std::max(1, h));
}

// An empty name starts as lrBadFileName rather than lrNotLoaded, so LoadFromFile never tries it.
TImageThumbnail::TImageThumbnail(const QString& fileName, bool highQuality, int height, int width)
    : FFileName(fileName)
    , FFileLoadResult(fileName.isEmpty() ? lrBadFileName : lrNotLoaded)
    , FHeight(height)
    , FHighQualityRendering(highQuality)
    , FWidth(width)
{
}

QImage TImageThumbnail::Image() const
{
    QMutexLocker lock(&FImageLock);
    return FImage;
}

qsizetype TImageThumbnail::ByteSize() const
{
    QMutexLocker lock(&FImageLock);
    return FImage.sizeInBytes();
}

TLoadResult TImageThumbnail::LoadFromFile(bool loadThumbnails, bool adjustOrientation)
{
    (void)loadThumbnails;  // the scaled decode below reads only what the thumbnail needs
    TLoadResult expected = lrNotLoaded;
    // Only the caller that moves the state from lrNotLoaded to lrLoading decodes. Any other caller
    // gets the current state back: lrLoading while another thread works, or the final result.
    if (!FFileLoadResult.compare_exchange_strong(expected, lrLoading)) return expected;
    ++DecodeCount;

    TLoadResult result = lrUnknownError;
    const QFileInfo info(FFileName);
    // A name containing a NUL character is refused before the file system is touched.
    if (FFileName.contains(QChar(0))) {
        result = lrBadFileName;
    } else if (!info.exists() || !info.isFile()) {
        result = lrFileNotExist;
    } else {
        QImageReader reader(FFileName);
        reader.setAutoTransform(adjustOrientation);
        reader.setDecideFormatFromContent(true);
        // reader.size() reads only the header. An invalid size fails the load as a bad format.
        const QSize source = reader.size();
        if (!reader.canRead() || !source.isValid()) {
            result = lrBadImageFormat;
        } else {
            // Decoders that can scale while decoding (JPEG) then never hold the full picture.
            const QSize target = FitSize(source, QSize(FWidth, FHeight), false);
            if (reader.supportsOption(QImageIOHandler::ScaledSize)) reader.setScaledSize(target);
            QImage image = reader.read();
            if (image.isNull()) {
                result = lrBadImageFormat;
            } else {
                // Fitted again after decoding, because a decoder without ScaledSize support
                // returns the full picture.
                const QSize fitted = FitSize(image.size(), QSize(FWidth, FHeight), false);
                if (image.size() != fitted)
                    image = image.scaled(fitted, Qt::IgnoreAspectRatio,
                                         FHighQualityRendering ? Qt::SmoothTransformation : Qt::FastTransformation);
                // Every thumbnail ends in the same pixel format; a failed conversion gives a null
                // image and lrUnknownError.
                image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
                if (image.isNull()) {
                    result = lrUnknownError;
                } else {
                    // FImage is written under the lock because Image and ByteSize may read it from
                    // another thread at the same time.
                    QMutexLocker lock(&FImageLock);
                    FImage = std::move(image);
                    result = lrSuccess;
                }
            }
        }
    }
    // The final state is stored only after FImage is set, so a reader that sees lrSuccess finds
    // the image.
    FFileLoadResult.store(result);
    return result;
}

// ---- cache ----

void TImageCache::Clear()
{
    QMutexLocker lock(&FLock);
    FCachedImages.clear();
    FItemOrder.clear();
}

void TImageCache::SetCapacity(int count)
{
    QMutexLocker lock(&FLock);
    FCapacity = count;
    EvictLocked();
}

void TImageCache::SetByteCapacity(qint64 bytes)
{
    QMutexLocker lock(&FLock);
    FByteCapacity = bytes;
    EvictLocked();
}

void TImageCache::Trim()
{
    QMutexLocker lock(&FLock);
    EvictLocked();
}

// The caller must hold FLock, and a negative bound means none. The count bound drops keys from the
// front of FItemOrder, the least recently used end. The byte bound then sums every entry's image
// size and drops further from the front.
void TImageCache::EvictLocked()
{
    if (FCapacity >= 0)
        while (!FItemOrder.empty() && static_cast<int>(FItemOrder.size()) > FCapacity) {
            FCachedImages.erase(FItemOrder.front());
            FItemOrder.pop_front();
        }
    if (FByteCapacity >= 0) {
        qint64 total = 0;
        for (const auto& [key, entry] : FCachedImages) total += entry.first->ByteSize();
        // The most recent entry stays even when it alone exceeds the bound: it is on screen.
        while (total > FByteCapacity && FItemOrder.size() > 1) {
            // Every key in FItemOrder has a map entry, because both containers are changed
            // together under FLock.
            const auto it = FCachedImages.find(FItemOrder.front());
            total -= it->second.first->ByteSize();
            FCachedImages.erase(it);
            FItemOrder.pop_front();
        }
    }
}

// On a hit, the key moves to the most recent end, and true is returned after either replacing the
// cached thumbnail or handing it back through thumbnail. On a miss, only upAddNew and
// upAddOrUpdate add a non-null thumbnail; otherwise false is returned and thumbnail is left
// unchanged.
bool TImageCache::SyncItem(const QString& key, TThumbnailPtr& thumbnail, TUpdatePolicy policy)
{
    QMutexLocker lock(&FLock);
    const auto it = FCachedImages.find(key);
    if (it != FCachedImages.end()) {
        // splice relinks the list node itself, so the iterator stored in the map stays valid.
        FItemOrder.splice(FItemOrder.end(), FItemOrder, it->second.second);
        TThumbnailPtr& cached = it->second.first;
        // Only a finished entry may be replaced by an update; one that is being decoded is kept, so that
        // every request for the key waits for that one decode.
        const bool replace = thumbnail && thumbnail != cached &&
                             (policy == upUpdateExisting || policy == upAddOrUpdate) &&
                             cached->GetLoadResult() != lrLoading && cached->GetLoadResult() != lrNotLoaded;
        if (replace)
            cached = thumbnail;
        else
            thumbnail = cached;
        return true;
    }
    if (!thumbnail || (policy != upAddNew && policy != upAddOrUpdate)) return false;
    // Least recently used entries go while more than the capacity remain; then the new one is added.
    EvictLocked();
    FItemOrder.push_back(key);
    FCachedImages.emplace(key, std::make_pair(thumbnail, std::prev(FItemOrder.end())));
    return true;
}

QStringList TImageCache::KeysLeastRecentFirst() const
{
    QMutexLocker lock(&FLock);
    return QStringList(FItemOrder.begin(), FItemOrder.end());
}

int TImageCache::Count() const
{
    QMutexLocker lock(&FLock);
    return static_cast<int>(FItemOrder.size());
}

// ---- queue ----

bool TPriorityQueue::Dequeue(TPendingImage& item)
{
    QMutexLocker lock(&FLock);
    if (FItems.empty()) return false;
    // The back of FItems is the highest priority: high-priority requests are pushed there and
    // low-priority ones inserted at the front.
    item = std::move(FItems.back());
    FItems.pop_back();
    return true;
}

void TPriorityQueue::EnqueueHighPriority(const TPendingImage& item)
{
    Q_ASSERT(!item.Key.isEmpty());
    QMutexLocker lock(&FLock);
    // A max count of 0, as set by Stop and ClearItems, rejects every request; a negative one means
    // unbounded.
    if (FMaxCount == 0) return;
    // A request for the same key and item is moved to the top instead of being queued twice.
    auto same = std::find_if(FItems.rbegin(), FItems.rend(),
                             [&](const TPendingImage& p) { return p.Key == item.Key && p.ItemIndex == item.ItemIndex; });
    if (same != FItems.rend()) {
        TPendingImage moved = std::move(*same);
        FItems.erase(std::next(same).base());
        FItems.push_back(std::move(moved));
    } else {
        FItems.push_back(item);
    }
    // A request of the same key that already carries the shared thumbnail goes on top too.
    auto withThumb = std::find_if(FItems.rbegin(), FItems.rend(),
                                  [&](const TPendingImage& p) { return p.Key == item.Key && p.Thumbnail; });
    // Moved only when it is not already on top; ProcessOne then dequeues the request that holds
    // the shared thumbnail next.
    if (withThumb != FItems.rend() && withThumb != FItems.rbegin()) {
        TPendingImage moved = std::move(*withThumb);
        FItems.erase(std::next(withThumb).base());
        FItems.push_back(std::move(moved));
    }
    // Overflow is cut from the front, the low-priority end: with max 3 and 4 items, the first one
    // is erased.
    if (FMaxCount > 0 && static_cast<int>(FItems.size()) > FMaxCount)
        FItems.erase(FItems.begin(), FItems.begin() + (FItems.size() - FMaxCount));
}

void TPriorityQueue::EnqueueLowPriority(const TPendingImage& item)
{
    Q_ASSERT(!item.Key.isEmpty());
    QMutexLocker lock(&FLock);
    if (FMaxCount == 0) return;
    FItems.insert(FItems.begin(), item);
    if (FMaxCount > 0 && static_cast<int>(FItems.size()) > FMaxCount) FItems.pop_back();
}

void TPriorityQueue::SetMaxCount(int n)
{
    QMutexLocker lock(&FLock);
    if (n == FMaxCount) return;
    FMaxCount = n;
    // Shrinking trims from the front; a negative n only records the value.
    if (n >= 0 && static_cast<int>(FItems.size()) > n) FItems.erase(FItems.begin(), FItems.begin() + (FItems.size() - n));
}

int TPriorityQueue::MaxCount() const
{
    QMutexLocker lock(&FLock);
    return FMaxCount;
}

int TPriorityQueue::Count() const
{
    QMutexLocker lock(&FLock);
    return static_cast<int>(FItems.size());
}

// ---- manager ----

TCacheManager::TCacheManager(TWorkerPool& decoders, QObject* parent) : QObject(parent), FDecoders(decoders)
{
    // Pictures from a damaged medium can claim any size: a decode that would need more than this fails
    // instead of exhausting memory (Qt's own default, stated here because the cache relies on it).
    if (QImageReader::allocationLimit() <= 0 || QImageReader::allocationLimit() > 256)
        QImageReader::setAllocationLimit(256);
}

TCacheManager::~TCacheManager()
{
    // Stop runs first, so a ProcessOne job that still runs sees FDestroying and returns at once.
    Stop();
}

void TCacheManager::Stop()
{
    FDestroying.store(true);
    // A max count of 0 empties the queue and refuses later requests.
    FPendingImages.SetMaxCount(0);
    FGuard.Close();
}

void TCacheManager::SetVisibleRange(int first, int last)
{
    FVisibleFirst.store(first);
    FVisibleLast.store(last);
}

void TCacheManager::SetCapacity(int n)
{
    FImageCache.SetCapacity(n);
    // The queue gets the same bound as the cache.
    FPendingImages.SetMaxCount(n);
}

void TCacheManager::SetImageSize(int width, int height)
{
    if (width == FImageWidth && height == FImageHeight) return;
    FImageWidth = width;
    FImageHeight = height;
    // Thumbnails decoded at the old size are dropped; requests from now on create thumbnails of
    // the new size.
    FImageCache.Clear();
}

void TCacheManager::ClearItems()
{
    // A max count of 0 empties the queue; the previous bound is then restored so requests are
    // accepted again.
    const int max = FPendingImages.MaxCount();
    FPendingImages.SetMaxCount(0);
    FImageCache.Clear();
    FPendingImages.SetMaxCount(max);
}

TLoadResult TCacheManager::RequestImage(int itemIndex, const QString& key, const QString& fileName, QImage* image)
{
    if (FDestroying.load()) return lrUnknownError;
    // Starts without a thumbnail. A read-only sync fills in the cached one if the key is present;
    // otherwise a fresh thumbnail is made but not yet cached.
    TPendingImage request{QDateTime::currentDateTimeUtc(), key, itemIndex, fileName, nullptr};
    if (!FImageCache.SyncItem(key, request.Thumbnail, TImageCache::upReadOnly))
        request.Thumbnail = std::make_shared<TImageThumbnail>(fileName, FHighQualityRendering, FImageHeight, FImageWidth);
    const TLoadResult state = request.Thumbnail->GetLoadResult();
    // Only a thumbnail not yet started is queued. lrLoading or a failure is returned as it is, and
    // the caller waits for ImageReady.
    if (state == lrNotLoaded) {
        FPendingImages.EnqueueHighPriority(request);
        // One job per request; each takes whatever request is newest when it runs.
        FDecoders.Post(FGuard.Wrap([this] { ProcessOne(); }));
    } else if (state == lrSuccess && image) {
        *image = request.Thumbnail->Image();
    }
    return state;
}

void TCacheManager::ProcessOne()
{
    if (FDestroying.load()) return;
    TPendingImage request;
    if (!FPendingImages.Dequeue(request)) return;
    // Requests for items outside the visible range are dropped unless preloading is on.
    const bool visible = request.ItemIndex >= FVisibleFirst.load() && request.ItemIndex <= FVisibleLast.load();
    if (!visible && !FPreload.load()) return;

    // All requests for a key share the cache's thumbnail: the first one added is the one decoded.
    FImageCache.SyncItem(request.Key, request.Thumbnail, TImageCache::upAddNew);
    TLoadResult result = request.Thumbnail->GetLoadResult();
    if (result == lrNotLoaded) {
        const qint64 age = request.CreationTime.msecsTo(QDateTime::currentDateTimeUtc());
        // Sleeps until the request is FQueueDelay ms old: with a delay of 200 and an age of 50, it
        // sleeps 150 ms.
        if (age < FQueueDelay.load()) QThread::msleep(static_cast<unsigned long>(FQueueDelay.load() - age));
        result = request.Thumbnail->LoadFromFile(FLoadThumbnails.load(), FAdjustOrientation.load());
        // Trimmed after success because the byte bound depends on image sizes known only after
        // decoding.
        if (result == lrSuccess) FImageCache.Trim();
    }
    // lrLoading means another job is decoding the shared thumbnail; during shutdown nothing is
    // emitted.
    if (result == lrLoading || FDestroying.load()) return;
    emit ImageReady(request.ItemIndex, request.Key);
}
