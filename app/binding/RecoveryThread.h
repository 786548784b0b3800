// Recovering the checked files on a thread of their own, so that the window stays responsive. The engine's
// stop query is answered on that thread from an atomic flag; progress, the recovered count and the error
// texts are copied there and handed to the user-interface thread as values, so that neither thread ever
// waits for the other while the engine runs.
#pragma once

#include <QObject>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

class TDirItem;

// The checked files below `root`, in tree order (a folder's files, then its folders one by one): their
// source path and item identities. Files of another source than the first one's are left out.
struct TCheckedFiles {
    QString SrcFile;
    std::vector<uint64_t> Offsets;
    uint64_t TotalSize = 0;
};
TCheckedFiles CollectCheckedFiles(const TDirItem* root);

enum class TRecoveryOutcome {
    Success,      // every item written
    Partial,      // the run went to its end, some items could not be written
    UserAborted,  // the user stopped it
    Aborted,      // the engine ended the run early (output folder unusable, output medium full)
    Failed        // nothing was written
};

struct TRecoveryResult {
    TRecoveryOutcome Outcome = TRecoveryOutcome::Failed;
    uint64_t RecoveredCount = 0;  // the engine's recovered count
    uint64_t RequestedCount = 0;
    QStringList ErrorTexts;       // the engine's error texts, in order
};

class TRecoveryThread : public QThread {
    Q_OBJECT
public:
    // `stopFlag` must outlive the thread.
    TRecoveryThread(const QString& srcFile, std::vector<uint64_t> offsets, const QString& outputDir,
                    const std::atomic<bool>& stopFlag);

    // The callback body, on the recovery thread: the answer to the engine (true = stop).
    bool DispatchRecoveryMessage(uint32_t message, void* param);

    uint64_t ReturnedCount() const { return FReturned; }
    uint64_t DoneCount() const { return FDone; }
    bool StopAnswered() const { return FStopAnswered; }
    bool ReachedEnd() const { return FLastPercent == 100; }
    QStringList ErrorTexts() const { return FErrorTexts; }

signals:
    // Queued to the receiver's thread.
    void Progress(int percent);
    void Recovered(quint64 count);

protected:
    void run() override;

private:
    std::u16string FSrcFile;
    std::vector<uint64_t> FOffsets;
    std::u16string FOutputDir;
    const std::atomic<bool>& FStopFlag;
    bool FStopAnswered = false;
    int FLastPercent = -1;
    uint64_t FReturned = 0;
    uint64_t FDone = 0;
    QStringList FErrorTexts;
};

// Runs the recovery on its thread while this (user-interface) thread keeps handling events; `onProgress`
// and `onRecovered` run on this thread. Returns when the thread has ended.
TRecoveryResult RunRecoveryThread(const QString& srcFile, const std::vector<uint64_t>& offsets, const QString& outputDir,
                                  const std::atomic<bool>& stopFlag, const std::function<void(int)>& onProgress,
                                  const std::function<void(uint64_t)>& onRecovered);
