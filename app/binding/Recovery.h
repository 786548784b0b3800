// Recovering the checked files: what is recovered, and one engine call with its callback. The call runs on
// the engine lane (TWorkers); the engine's stop query is answered there from an atomic flag; progress, the
// recovered count and the error texts are copied there and handed to the user-interface thread as values,
// so that neither thread ever waits for the other while the engine runs.
#pragma once

#include <QStringList>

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

// One recovery call. Run() is called on the engine lane; `onProgress` and `onRecovered` are called there
// and must hand their values on to the user-interface thread.
class TRecoveryRun {
public:
    // `stopFlag` must outlive the run.
    TRecoveryRun(const QString& srcFile, std::vector<uint64_t> offsets, const QString& outputDir,
                 const std::atomic<bool>& stopFlag, std::function<void(int)> onProgress,
                 std::function<void(uint64_t)> onRecovered);

    void Run();
    // The callback body: the answer to the engine (true = stop).
    bool DispatchRecoveryMessage(uint32_t message, void* param);
    // Read once Run has returned.
    TRecoveryResult Result() const;

private:
    std::u16string FSrcFile;
    std::vector<uint64_t> FOffsets;
    std::u16string FOutputDir;
    const std::atomic<bool>& FStopFlag;
    std::function<void(int)> FOnProgress;
    std::function<void(uint64_t)> FOnRecovered;
    bool FStopAnswered = false;
    int FLastPercent = -1;
    uint64_t FReturned = 0;
    uint64_t FDone = 0;
    QStringList FErrorTexts;
};
