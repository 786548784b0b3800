// Thumbnails of found pictures, made on the program's decoder threads and kept in a bounded cache shared by
// every item that shows the same file. The user-interface thread asks (RequestImage) and is told when a
// thumbnail is ready (ImageReady); decoders never touch a widget.
#pragma once

#include <QDateTime>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

#include "app/binding/WorkerPool.h"

enum TLoadResult : int32_t {
    lrNotLoaded = 0,
    lrLoading = 1,
    lrBadFileName = 2,
    lrFileNotExist = 3,
    lrBadImageFormat = 4,
    lrUnknownError = 5,
    lrSuccess = 6
};

class TImageThumbnail {
public:
    TImageThumbnail(const QString& fileName, bool highQuality, int height, int width);

    // Decodes the file once, whatever the number of threads asking: the first caller decodes, the others
    // get lrLoading (while it runs) or the final result.
    TLoadResult LoadFromFile(bool loadThumbnails, bool adjustOrientation);
    TLoadResult GetLoadResult() const { return FFileLoadResult.load(); }
    // The decoded picture (valid once the result is lrSuccess; never changes afterwards).
    QImage Image() const;
    qsizetype ByteSize() const;
    QString FileName() const { return FFileName; }

    // Number of decodes started by all thumbnails, for tests and benchmarks.
    static std::atomic<int> DecodeCount;

private:
    QString FFileName;
    std::atomic<TLoadResult> FFileLoadResult;
    int FHeight;
    bool FHighQualityRendering;
    int FWidth;
    mutable QMutex FImageLock;
    QImage FImage;
};

using TThumbnailPtr = std::shared_ptr<TImageThumbnail>;

// The size that `source` takes in a box, keeping the aspect ratio; larger only when `upscale`.
QSize FitSize(QSize source, QSize box, bool upscale);

// Least-recently-used map from key to thumbnail, bounded by a count and by the bytes of decoded pictures.
class TImageCache {
public:
    enum TUpdatePolicy : uint8_t { upReadOnly = 0, upAddNew = 1, upUpdateExisting = 2, upAddOrUpdate = 3 };

    void Clear();
    void SetCapacity(int count);             // -1: unlimited
    void SetByteCapacity(qint64 bytes);      // -1: unlimited
    // Looks `key` up (marking it most recently used) and settles which thumbnail the caller uses: a cached
    // one always wins over `thumbnail`, so an entry that is being decoded is never replaced by a second
    // one; with upAddNew / upAddOrUpdate a missing key is added. True when the key is (now) cached.
    bool SyncItem(const QString& key, TThumbnailPtr& thumbnail, TUpdatePolicy policy);
    // Re-applies the byte bound after a thumbnail of the cache finished decoding.
    void Trim();
    QStringList KeysLeastRecentFirst() const;
    int Count() const;

private:
    void EvictLocked();

    mutable QMutex FLock;
    std::list<QString> FItemOrder;  // least recently used first
    std::unordered_map<QString, std::pair<TThumbnailPtr, std::list<QString>::iterator>> FCachedImages;
    int FCapacity = -1;
    qint64 FByteCapacity = -1;
};

struct TPendingImage {
    QDateTime CreationTime;
    QString Key;
    int ItemIndex = -1;
    QString FileName;
    TThumbnailPtr Thumbnail;
};

// Pending requests, the newest on top.
class TPriorityQueue {
public:
    bool Dequeue(TPendingImage& item);
    void EnqueueHighPriority(const TPendingImage& item);
    void EnqueueLowPriority(const TPendingImage& item);
    void SetMaxCount(int n);  // -1 unlimited, 0 refuses every request
    int MaxCount() const;
    int Count() const;

private:
    mutable QMutex FLock;
    std::vector<TPendingImage> FItems;  // the end is the top
    int FMaxCount = -1;
};

class TCacheManager : public QObject {
    Q_OBJECT
public:
    // Decodes on `decoders`, which must outlive this manager.
    explicit TCacheManager(TWorkerPool& decoders, QObject* parent = nullptr);
    ~TCacheManager() override;

    // User-interface thread. The item's state now: lrSuccess (the picture is in `image`), lrNotLoaded /
    // lrLoading (queued; ImageReady follows), or a failure. Requests for one key share one thumbnail.
    TLoadResult RequestImage(int itemIndex, const QString& key, const QString& fileName, QImage* image = nullptr);
    // The rows the list shows now; decoders drop requests outside it unless preloading. Set by the
    // user-interface thread, read by decoders as a snapshot.
    void SetVisibleRange(int first, int last);
    std::pair<int, int> VisibleRange() const { return {FVisibleFirst.load(), FVisibleLast.load()}; }
    void ClearItems();
    // Waits for the decodes of this manager that run; later requests are refused (the program closes).
    void Stop();
    void SetCapacity(int n);
    void SetImageSize(int width, int height);

    std::atomic<bool> FAdjustOrientation{true};
    std::atomic<bool> FLoadThumbnails{true};
    std::atomic<bool> FPreload{false};
    std::atomic<int> FQueueDelay{100};  // ms: requests younger than this wait, so passing ones can be dropped
    bool FHighQualityRendering = true;
    TImageCache& Cache() { return FImageCache; }
    TPriorityQueue& Queue() { return FPendingImages; }

signals:
    // Queued to the user-interface thread: ask for the item again.
    void ImageReady(int itemIndex, const QString& key);

private:
    // Takes the newest request off the queue and decodes it.
    void ProcessOne();

    TWorkerPool& FDecoders;
    std::atomic<bool> FDestroying{false};
    TImageCache FImageCache;
    TPriorityQueue FPendingImages;
    int FImageHeight = 256;
    int FImageWidth = 256;
    std::atomic<int> FVisibleFirst{0};
    std::atomic<int> FVisibleLast{INT32_MAX};
    // Jobs on the decoders call into this manager only while it lives.
    TJobGuard FGuard;
};
