/*
 * Gathers the checked found files of a scan tree into one recovery request and runs that request
 * through the engine. CollectCheckedFiles walks the folder tree and keeps the offsets and total
 * size of checked files sharing the first one's source. TRecoveryRun copies the source, offsets
 * and output folder; Run calls EngineRecover with RecoveryCallback, which sends each message to
 * DispatchRecoveryMessage. That answers stop queries from the shared flag, tracks progress and
 * recovered counts, collects error texts and calls the optional hooks, and Result, read after Run,
 * turns these into an outcome.
 */
#include "app/binding/Recovery.h"

#include "MOLV/CommonItem.h"
#include "app/binding/QUARM.h"

TCheckedFiles CollectCheckedFiles(const TDirItem* root)
{
    TCheckedFiles result;
    if (!root) return result;
    // Depth-first with an explicit stack: a deep tree from a damaged medium cannot exhaust the call stack.
    std::vector<const TDirItem*> pending{root};
    while (!pending.empty()) {
        const TDirItem* dir = pending.back();
        pending.pop_back();
        for (const auto& file : dir->FFileItemList) {
            if (file->FCheckState != csCheckedNormal) continue;
            // The first checked file fixes the source, since one engine call takes one source; for
            // example, checked a (source X), b (Y), c (X) gives the offsets of a and c.
            if (result.Offsets.empty()) result.SrcFile = file->FSrcFile;
            if (file->FSrcFile != result.SrcFile) continue;
            result.Offsets.push_back(file->FOffset);
            result.TotalSize += file->FFileSize;
        }
        // Pushed in reverse so that the first folder is taken first.
        for (auto it = dir->FSubDirItemList.rbegin(); it != dir->FSubDirItemList.rend(); ++it) pending.push_back(it->get());
    }
    return result;
}

namespace {

int32_t KVT_STDCALL RecoveryCallback(uint32_t message, void* param, void* userData)
{
    auto* run = static_cast<TRecoveryRun*>(userData);
    return run->DispatchRecoveryMessage(message, param) ? static_cast<int32_t>(0xFFFFFFFF) : 0;
}

}  // namespace

TRecoveryRun::TRecoveryRun(const QString& srcFile, std::vector<uint64_t> offsets, const QString& outputDir,
                           const std::atomic<bool>& stopFlag, std::function<void(int)> onProgress,
                           std::function<void(uint64_t)> onRecovered)
    : FSrcFile(reinterpret_cast<const char16_t*>(srcFile.utf16()), srcFile.size())
    , FOffsets(std::move(offsets))
    , FOutputDir(reinterpret_cast<const char16_t*>(outputDir.utf16()), outputDir.size())
    , FStopFlag(stopFlag)
    , FOnProgress(std::move(onProgress))
    , FOnRecovered(std::move(onRecovered))
{
}

bool TRecoveryRun::DispatchRecoveryMessage(uint32_t message, void* param)
{
    switch (message) {
    case EM_RECOVER_QUERY_STOP:
        if (FStopFlag.load()) {
            FStopAnswered = true;
            return true;
        }
        return false;
    case EM_RECOVER_PROGRESS:
        if (param) {
            // The percentage arrives as a single byte and the last one is kept for Result.
            FLastPercent = *static_cast<const uint8_t*>(param);
            if (FOnProgress) FOnProgress(FLastPercent);
        }
        return false;
    case EM_RECOVER_DONE:
        if (param) {
            // Done messages add up; each increment is also passed to the hook.
            FDone += *static_cast<const uint64_t*>(param);
            if (FOnRecovered) FOnRecovered(*static_cast<const uint64_t*>(param));
        }
        return false;
    case EM_ERROR_TEXT:
        if (param) FErrorTexts.append(FromEngineText(static_cast<const char16_t*>(param)));
        return false;
    default:
        return false;
    }
}

void TRecoveryRun::Run()
{
    // Rename-if-exists keeps whatever the output folder holds; progress brings the stop queries and the count.
    const RecoverOptionsStruct options{0xFFFFFFFFu, 0xFFFFFFFFu};
    FReturned = EngineRecover(FSrcFile.c_str(), FOffsets.data(), 0, FOffsets.size(), &options, FOutputDir.c_str(),
                              &RecoveryCallback, this, 0);
}

TRecoveryResult TRecoveryRun::Result() const
{
    TRecoveryResult result;
    result.RequestedCount = FOffsets.size();
    // The larger of the summed done increments and the engine's return wins; for example, done 3
    // and return 2 gives 3.
    result.RecoveredCount = FDone > FReturned ? FDone : FReturned;
    result.ErrorTexts = FErrorTexts;
    // The flag is read again because a stop set after the last query still counts as a user abort.
    // Then nothing recovered is Failed, progress short of 100 is Aborted, and fewer than requested
    // is Partial: 5 of 7 at 100 percent is Partial.
    if (FStopAnswered || FStopFlag.load())
        result.Outcome = TRecoveryOutcome::UserAborted;
    else if (result.RecoveredCount == 0)
        result.Outcome = TRecoveryOutcome::Failed;
    else if (FLastPercent != 100)
        result.Outcome = TRecoveryOutcome::Aborted;
    else if (result.RecoveredCount < result.RequestedCount)
        result.Outcome = TRecoveryOutcome::Partial;
    else
        result.Outcome = TRecoveryOutcome::Success;
    return result;
}
