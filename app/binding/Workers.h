// The one owner of the program's worker threads. The user-interface thread asks, the workers do:
// - the scan runs on a thread of its own, its events handed to the window while the payload is valid;
// - the engine lane, one thread, runs every call that reads a found file through the engine (recoveries
//   and preview extractions): the engine's second reader of a source serves one call at a time, and this
//   lane is the one place that knows it; a recovery goes before queued extractions;
// - the decoders, a few low-priority threads, make thumbnails and convert previews.
// Results come back to the user-interface thread as values (signals, or the return of a Run call, which
// keeps handling events while it waits).
#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/binding/QUARM.h"
#include "app/binding/Recovery.h"
#include "app/binding/WorkerPool.h"

enum class TPreviewState { Pending, Ready, Failed };

class TWorkers : public QObject {
    Q_OBJECT
public:
    static constexpr int kDecoderCount = 4;

    explicit TWorkers(QObject* parent = nullptr);
    ~TWorkers() override;

    // Runs a scan on the scan thread; returns when it has ended. Setting `stopFlag` ends it at the engine's
    // next stop query. A scan that reported errors is a failure even when it found something before them.
    TScanResult RunScan(TEngineMessageWindow* window, const QString& srcFile, const TScanOptionsStruct& options,
                        const std::atomic<bool>& stopFlag);
    // Recovers `offsets` on the engine lane, before any queued extraction; `onProgress` and `onRecovered`
    // run on this thread. Returns when the recovery has ended.
    TRecoveryResult RunRecovery(const QString& srcFile, const std::vector<uint64_t>& offsets, const QString& outputDir,
                                const std::atomic<bool>& stopFlag, const std::function<void(int)>& onProgress,
                                const std::function<void(uint64_t)>& onRecovered);
    bool Scanning() const { return FScanning; }
    bool Recovering() const { return FRecovering; }

    // Previews: a found file is extracted on the engine lane into `SetPreviewTempDir`'s folder, then made
    // showable on a decoder by the preparer (which converts what cannot be shown as extracted; the
    // identity when unset). Items are known by their offset until ClearPreviews.
    void SetPreviewTempDir(const QString& dir) { FTempDir = dir; }
    void SetPreviewPreparer(std::function<QString(const QString& extracted)> preparer) { FPreparer = std::move(preparer); }
    // The preview's state; an unknown item is queued for extraction once (PreviewChanged follows).
    TPreviewState AskPreview(const QString& srcFile, uint64_t offset, const QString& name, QString* preview = nullptr);
    // A preview that turned out unusable (it does not decode): failed from now on.
    void MarkPreviewFailed(uint64_t offset);
    QString PreviewFile(uint64_t offset) const { return FPreviews.value(offset); }
    bool PreviewFailed(uint64_t offset) const { return FFailed.contains(offset); }
    bool PreviewPending(uint64_t offset) const { return FPending.contains(offset); }
    int PreviewRequests() const { return FPreviewRequests; }
    // Forgets every preview (a new scan): queued extractions are dropped and the running one waited for.
    void ClearPreviews();

    // The decoders' pool, for thumbnails.
    TWorkerPool& Decoders() { return FDecoders; }
    // Stops every worker (the program closes); a running scan or recovery must have ended.
    void Stop();

signals:
    // The preview of `offset` is ready or failed.
    void PreviewChanged(quint64 offset);

private:
    void OnPrepared(int generation, uint64_t offset, const QString& preview);

    TWorkerPool FEngineLane{1, QThread::NormalPriority};
    TWorkerPool FDecoders{kDecoderCount, QThread::LowPriority};
    bool FScanning = false;
    bool FRecovering = false;

    QString FTempDir;
    std::function<QString(const QString&)> FPreparer;
    // Extractions of an older generation (before ClearPreviews) are dropped.
    std::shared_ptr<std::atomic<int>> FGeneration = std::make_shared<std::atomic<int>>(0);
    QHash<uint64_t, QString> FPreviews;
    QSet<uint64_t> FFailed;
    QSet<uint64_t> FPending;
    int FPreviewRequests = 0;
};
