/*
 * Wraps the engine's scan and recover entry points, runs one scan while relaying its events, and
 * recovers single found files. EngineScan and EngineRecover pack their arguments into a record,
 * scramble it with a per-call key and hand it on. TScanRun::Run calls EngineScan with
 * ScanCallback, which routes each engine message to DispatchScanMessage on the scan thread; that
 * records stop answers, error texts and the found count and forwards the message to the window,
 * and afterwards Result classifies the outcome. RecoverOneItem recovers one offset and locates the
 * written file, which ExtractPreviewFile renames to a name built from the offset.
 */
#include "app/binding/QUARM.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "MOLV/CommonItem.h"
#include "MOLV/MOLVUtils.h"
#include "MOLV/SourceUtils.h"

// Bundles all six arguments into one record, scrambles it with the scan key and passes its address
// to ScanSource, whose return value is returned unchanged.
uint64_t EngineScan(const char16_t* srcFile, uint32_t reserved1, const TScanOptionsStruct* options,
                    EngineCallback callback, void* userData, uint32_t reserved2)
{
    ScanCallRecord record{srcFile, reserved1, options, callback, userData, reserved2};
    KvtScrambleRecord(record, KVT_SCAN_KEY);
    return ScanSource(&record);
}

uint64_t EngineRecover(const char16_t* srcFile, const uint64_t* offsets, uint32_t reserved1, uint64_t count,
                       const RecoverOptionsStruct* options, const char16_t* output, EngineCallback callback,
                       void* userData, uint32_t reserved2)
{
    // The record's field order differs from the parameter order: count comes before offsets.
    RecoverCallRecord record{srcFile, count, offsets, reserved1, options, output, callback, userData, reserved2};
    KvtScrambleRecord(record, KVT_RECOVER_KEY);
    return RecoverItems(&record);
}

namespace {

// userData is the TScanRun handed to EngineScan; a true answer from DispatchScanMessage becomes
// all bits set, which the engine takes as stop, and false becomes 0.
int32_t KVT_STDCALL ScanCallback(uint32_t message, void* param, void* userData)
{
    auto* run = static_cast<TScanRun*>(userData);
    return run->DispatchScanMessage(message, param) ? static_cast<int32_t>(0xFFFFFFFF) : 0;
}

// Recovery of a preview file: no stop, no forwarding.
int32_t KVT_STDCALL SilentCallback(uint32_t, void*, void*)
{
    return 0;
}

}  // namespace

// FSrcFile copies the QString's UTF-16 units, so the engine gets a zero-terminated buffer owned by
// the run rather than by the caller's string.
TScanRun::TScanRun(TEngineMessageWindow* window, const QString& srcFile, const TScanOptionsStruct& options,
                   const std::atomic<bool>& stopFlag)
    : FMainForm(window)
    , FSrcFile(reinterpret_cast<const char16_t*>(srcFile.utf16()), srcFile.size())
    , FScanOptionsStruct(options)
    , FStopFlag(stopFlag)
{
}

bool TScanRun::DispatchScanMessage(uint32_t message, void* param)
{
    // Returning first means this message is neither recorded nor forwarded to the window.
    if (message == kEngineIgnoredMessage) return false;
    // Stop queries are answered here from the flag and never forwarded; FStopAnswered remembers
    // that the engine was told to stop, which Result reports as a user abort.
    if (message == EM_SCAN_QUERY_STOP) {
        const bool stop = FStopFlag.load();
        if (stop) FStopAnswered = true;
        return stop;
    }
    // Error texts and the done count are recorded and then still forwarded below like every other
    // message.
    if (message == EM_ERROR_TEXT && param) FErrorTexts.append(FromEngineText(static_cast<const char16_t*>(param)));
    if (message == EM_SCAN_DONE && param) FFoundCount = *static_cast<const uint64_t*>(param);
    if (FMainForm) {
        // Blocks this thread until the user-interface thread has handled the message: the payload stays
        // valid for the whole of the handler.
        TEngineMessageWindow* window = FMainForm;
        QMetaObject::invokeMethod(
            window, [window, message, param] { window->HandleEngineMessage(message, param); },
            Qt::BlockingQueuedConnection);
    }
    // Every message other than a stop query is answered 0, so the engine carries on.
    return false;
}

void TScanRun::Run()
{
    const uint64_t result = EngineScan(FSrcFile.c_str(), 0, &FScanOptionsStruct, &ScanCallback, this, 0);
    FSuccessful = result != 0;
    // The larger of the done message's count and the return value is kept; for example, done
    // reporting 40 and EngineScan returning 42 gives 42.
    if (result > FFoundCount) FFoundCount = result;
}

TScanResult TScanRun::Result() const
{
    TScanResult result;
    result.FoundCount = FFoundCount;
    result.ErrorTexts = FErrorTexts;
    // A stop answer outranks everything. With error texts, only a successful scan with items is
    // FoundWithErrors, so a successful scan with zero items and errors is Failed; without errors,
    // any non-zero return is Found.
    if (FStopAnswered)
        result.Outcome = TScanOutcome::UserAborted;
    else if (!result.ErrorTexts.isEmpty())
        result.Outcome = FSuccessful && FFoundCount != 0 ? TScanOutcome::FoundWithErrors : TScanOutcome::Failed;
    else if (FSuccessful)
        result.Outcome = TScanOutcome::Found;
    else
        result.Outcome = TScanOutcome::NothingFound;
    return result;
}

namespace {

bool IsInside(const QString& path, const QString& folder)
{
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    const QString canonicalPath = QFileInfo(path).canonicalFilePath();
    // Canonical paths resolve links, so a file reached through a link leading outside fails, and a
    // vanished folder (empty canonical path) never matches; the added slash keeps "/tmp/ab" from
    // matching folder "/tmp/a".
    return !canonicalFolder.isEmpty() && canonicalPath.startsWith(canonicalFolder + u'/');
}

bool IsRegularNoFollow(const QString& path)
{
    struct stat st {};
    // lstat judges the entry itself, so a link to a regular file is not accepted.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// The one regular file the engine wrote below `folder`, found without following links.
QString FindWrittenFile(const QString& folder)
{
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Returns the first matching file the iterator yields.
        if (IsRegularNoFollow(path) && IsInside(path, folder)) return path;
    }
    return {};
}

}  // namespace

namespace {

QString RecoverOneItem(const QString& srcFile, uint64_t offset, const RecoverOptionsStruct* options,
                       const QString& outputDir, EngineCallback callback, void* userData)
{
    const uint64_t offsets[1] = {offset};
    const std::u16string src(reinterpret_cast<const char16_t*>(srcFile.utf16()), srcFile.size());
    const std::u16string output(reinterpret_cast<const char16_t*>(outputDir.utf16()), outputDir.size());
    // Only a return of exactly 1 counts; the folder is then searched, because the engine chooses
    // the path inside it.
    if (EngineRecover(src.c_str(), offsets, 0, 1, options, output.c_str(), callback, userData, 0) != 1) return {};
    return FindWrittenFile(outputDir);
}

}  // namespace

QString RecoverFileItem(const TFileItem& item, const RecoverOptionsStruct* options, const QString& outputDir,
                        EngineCallback callback, void* userData)
{
    return RecoverOneItem(item.FSrcFile, item.FOffset, options, outputDir, callback, userData);
}

QString ExtractPreviewFile(const TFileItem& item, const QString& appTempDir)
{
    return ExtractPreviewFile(item.FSrcFile, item.FOffset, item.GetName(), appTempDir);
}

QString ExtractPreviewFile(const QString& srcFile, uint64_t offset, const QString& name, const QString& appTempDir)
{
    // The temporary folder must already exist; nothing is created above it.
    if (appTempDir.isEmpty() || !QFileInfo(appTempDir).isDir()) return {};
    // A fresh, private folder for the engine to write into: whatever path the engine makes of the item's
    // name stays below it.
    QTemporaryDir work(appTempDir + QStringLiteral("/extract-XXXXXX"));
    // Cleanup is done by RemoveDirTree at the end, on every path once the folder is valid.
    work.setAutoRemove(false);
    if (!work.isValid()) return {};
    const RecoverOptionsStruct options{0, 0};
    const QString written = RecoverOneItem(srcFile, offset, &options, work.path(), &SilentCallback, nullptr);
    QString result;
    if (!written.isEmpty()) {
        // The extension is sanitised and cut to 16 characters; a bare "_" is dropped, so no "._"
        // suffix appears.
        QString extension = SanitizeFileName(QFileInfo(name).suffix()).left(16);
        if (extension == u"_") extension.clear();
        // For example, offset 0x1A2B with extension "jpg" gives "preview-0000000000001a2b.jpg" in
        // lower-case hex.
        const QString target = appTempDir + QStringLiteral("/preview-%1%2")
                                                .arg(offset, 16, 16, QLatin1Char('0'))
                                                .arg(extension.isEmpty() ? QString() : u'.' + extension);
        QFile::remove(target);  // an older preview of the same item (a file of ours, inside our folder)
        // When the rename fails the result stays empty and the written file goes with the work
        // folder.
        if (QFile::rename(written, target)) result = target;
    }
    RemoveDirTree(work.path());
    return result;
}
