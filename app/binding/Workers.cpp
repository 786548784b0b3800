#include "app/binding/Workers.h"

#include <QEventLoop>

TWorkers::TWorkers(QObject* parent) : QObject(parent)
{
}

TWorkers::~TWorkers()
{
    Stop();
}

void TWorkers::Stop()
{
    ++*FGeneration;
    FEngineLane.Stop();
    FDecoders.Stop();
}

TScanResult TWorkers::RunScan(TEngineMessageWindow* window, const QString& srcFile, const TScanOptionsStruct& options,
                              const std::atomic<bool>& stopFlag)
{
    TScanRun run(window, srcFile, options, stopFlag);
    FScanning = true;
    std::unique_ptr<QThread> thread(QThread::create([&run] { run.Run(); }));
    QEventLoop loop;
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    thread->start(QThread::TimeCriticalPriority);
    // The thread may already be done before the loop runs; the queued quit still arrives.
    loop.exec();
    thread->wait();
    FScanning = false;
    return run.Result();
}

TRecoveryResult TWorkers::RunRecovery(const QString& srcFile, const std::vector<uint64_t>& offsets,
                                      const QString& outputDir, const std::atomic<bool>& stopFlag,
                                      const std::function<void(int)>& onProgress,
                                      const std::function<void(uint64_t)>& onRecovered)
{
    QEventLoop loop;
    // Values are queued to this thread in the order sent, and the end after them; the loop object lives
    // until the end has arrived, so every queued call finds it.
    auto progress = [&loop, &onProgress](int percent) {
        QMetaObject::invokeMethod(&loop, [&onProgress, percent] { if (onProgress) onProgress(percent); },
                                  Qt::QueuedConnection);
    };
    auto recovered = [&loop, &onRecovered](uint64_t count) {
        QMetaObject::invokeMethod(&loop, [&onRecovered, count] { if (onRecovered) onRecovered(count); },
                                  Qt::QueuedConnection);
    };
    TRecoveryRun run(srcFile, offsets, outputDir, stopFlag, progress, recovered);
    FRecovering = true;
    bool posted = false;
    FEngineLane.Post(
        [&run, &loop, &posted] {
            run.Run();
            QMetaObject::invokeMethod(&loop, [&loop, &posted] { posted = true; loop.quit(); }, Qt::QueuedConnection);
        },
        true);
    while (!posted) loop.exec();
    FRecovering = false;
    return run.Result();
}

TPreviewState TWorkers::AskPreview(const QString& srcFile, uint64_t offset, const QString& name, QString* preview)
{
    if (FFailed.contains(offset)) return TPreviewState::Failed;
    const auto found = FPreviews.constFind(offset);
    if (found != FPreviews.constEnd()) {
        if (preview) *preview = *found;
        return TPreviewState::Ready;
    }
    if (FPending.contains(offset)) return TPreviewState::Pending;
    FPending.insert(offset);
    ++FPreviewRequests;
    const int generation = FGeneration->load();
    auto current = FGeneration;
    const QString tempDir = FTempDir;
    auto preparer = FPreparer;
    // Extracted on the engine lane, made showable on a decoder, told on this thread. The pools are stopped
    // before this object goes (so `this` outlives every job), and Qt drops a result queued to a gone object.
    FEngineLane.Post([this, current, generation, srcFile, offset, name, tempDir, preparer] {
        if (current->load() != generation) return;
        const QString extracted = ExtractPreviewFile(srcFile, offset, name, tempDir);
        FDecoders.Post([this, current, generation, offset, extracted, preparer] {
            const QString preview =
                extracted.isEmpty() || !preparer || current->load() != generation ? extracted : preparer(extracted);
            QMetaObject::invokeMethod(
                this, [this, generation, offset, preview] { OnPrepared(generation, offset, preview); },
                Qt::QueuedConnection);
        });
    });
    return TPreviewState::Pending;
}

void TWorkers::OnPrepared(int generation, uint64_t offset, const QString& preview)
{
    if (generation != FGeneration->load() || !FPending.remove(offset)) return;  // from before a reset
    if (preview.isEmpty())
        FFailed.insert(offset);
    else
        FPreviews.insert(offset, preview);
    emit PreviewChanged(offset);
}

void TWorkers::MarkPreviewFailed(uint64_t offset)
{
    FPreviews.remove(offset);
    FPending.remove(offset);
    FFailed.insert(offset);
}

void TWorkers::ClearPreviews()
{
    ++*FGeneration;
    // Queued extractions see the new generation and return at once; the running one is waited for, so that
    // nothing reads through the engine while the next scan drops its sources.
    FEngineLane.WaitIdle();
    FPreviews.clear();
    FFailed.clear();
    FPending.clear();
    FPreviewRequests = 0;
}
