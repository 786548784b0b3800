// The program's side of the engine interface: the scan and recover calls with their scrambled records,
// one scan call with the delivery of its events to the user-interface thread, and extracting one found
// file for a preview. The threads these run on belong to TWorkers.
#pragma once

#include <QObject>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>

#include "shared/EngineInterface.h"

class TFileItem;

// Message numbers the engine sends that the program neither forwards nor answers.
inline constexpr uint32_t kEngineIgnoredMessage = 1580;

uint64_t EngineScan(const char16_t* srcFile, uint32_t reserved1, const TScanOptionsStruct* options,
                    EngineCallback callback, void* userData, uint32_t reserved2);
uint64_t EngineRecover(const char16_t* srcFile, const uint64_t* offsets, uint32_t reserved1, uint64_t count,
                       const RecoverOptionsStruct* options, const char16_t* output, EngineCallback callback,
                       void* userData, uint32_t reserved2);

// Lives on the user-interface thread and receives every engine event of a scan there, in the order sent,
// while the payload (owned by the engine) is still valid: the scan thread waits until the handler returns.
class TEngineMessageWindow : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<bool(uint32_t message, void* param)>;
    explicit TEngineMessageWindow(Handler handler, QObject* parent = nullptr)
        : QObject(parent), FHandler(std::move(handler)) {}
    bool HandleEngineMessage(uint32_t message, void* param) { return FHandler ? FHandler(message, param) : false; }

private:
    Handler FHandler;
};

// How a scan ended, for the message that reports it.
// FoundWithErrors: the scan ran to its end and found items, but the engine reported errors on the way (areas
// of the medium that could not be read, a source shorter than its file system, a source lost while read):
// what was found is there and can be recovered, and the user is told what the scan met.
enum class TScanOutcome { Found, NothingFound, Failed, UserAborted, FoundWithErrors };

struct TScanResult {
    TScanOutcome Outcome = TScanOutcome::Failed;
    uint64_t FoundCount = 0;
    QStringList ErrorTexts;
};

// One scan call. Run() is called on the scan thread.
class TScanRun {
public:
    // `window` may be null: then nothing is forwarded. `stopFlag` is read on the scan thread to answer the
    // engine's stop query.
    TScanRun(TEngineMessageWindow* window, const QString& srcFile, const TScanOptionsStruct& options,
             const std::atomic<bool>& stopFlag);

    void Run();
    // Read once Run has returned.
    TScanResult Result() const;
    // The callback body, on the scan thread: the answer to the engine (non-zero = stop).
    bool DispatchScanMessage(uint32_t message, void* param);

private:
    TEngineMessageWindow* FMainForm;
    std::u16string FSrcFile;
    TScanOptionsStruct FScanOptionsStruct{};
    const std::atomic<bool>& FStopFlag;
    bool FStopAnswered = false;
    bool FSuccessful = false;
    uint64_t FFoundCount = 0;
    QStringList FErrorTexts;
};

// Writes one found file through the engine into `outputDir` at the path the engine chooses; returns the
// written file's path inside `outputDir`, or empty when the engine wrote nothing or the file is not a
// regular file inside `outputDir`.
QString RecoverFileItem(const TFileItem& item, const RecoverOptionsStruct* options, const QString& outputDir,
                        EngineCallback callback, void* userData);

// Extracts one found file for a preview into the private temporary folder `appTempDir`: the engine writes
// it into a fresh folder of its own there, the file is moved to a name made only of the item's offset and
// its sanitised extension, and that folder is removed without following links. Names from the medium never
// decide where anything is created, renamed or deleted. Returns the preview file's path or empty.
QString ExtractPreviewFile(const TFileItem& item, const QString& appTempDir);
// The same for a found file named by its source, its offset and its name: callers on other threads copy
// these out of the tree, which a new scan may free meanwhile.
QString ExtractPreviewFile(const QString& srcFile, uint64_t offset, const QString& name, const QString& appTempDir);
