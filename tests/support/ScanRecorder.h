// Drives the engine's entry-point bodies on an application object and records every message, as a host
// would see them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "interface/QUARMApp.h"
#include "shared/EngineInterface.h"

namespace kvt::test {

struct FoundRecord {
    std::u16string shortName;
    std::u16string longName;
    uint64_t offset = 0;
    uint64_t size = 0;
    uint32_t attributes = 0;
    uint64_t creationTime = 0, accessTime = 0, writeTime = 0;
    bool deleted = false;
    uint32_t recoverable = 0;
    std::u16string verdict;  // from the EM_FILE_VERDICT that follows the record, when one does
};

struct RecordedMessage {
    uint32_t number = 0;
    std::u16string text;
    uint64_t value = 0;
};

class ScanRecorder {
public:
    std::vector<RecordedMessage> messages;
    std::vector<FoundRecord> found;
    // Called for every stop query with the number of queries seen before it; non-zero = stop.
    std::function<int32_t(uint64_t)> stopAnswer;
    // Called for every found item (on the calling thread, during the call).
    std::function<void(const FoundRecord&)> onFound;
    bool recordQueries = false;

    static int32_t KVT_STDCALL Callback(uint32_t number, void* param, void* userData);

    // Found items by long name (the first one of that name), null when absent.
    const FoundRecord* Find(const std::u16string& longName) const;
    std::vector<RecordedMessage> OfNumber(uint32_t number) const;

private:
    uint64_t m_queries = 0;
};

// Runs a scan of `path` on `app` with the given options (null = defaults).
uint64_t RunScan(CQUARMApp& app, const std::u16string& path, ScanRecorder& recorder,
                 const TScanOptionsStruct* options = nullptr);
// Recovers the given items into `outputFolder`.
uint64_t RunRecover(CQUARMApp& app, const std::u16string& path, const std::vector<uint64_t>& offsets,
                    const std::u16string& outputFolder, ScanRecorder& recorder, bool renameIfExists = true,
                    bool reportProgress = true);
// Reads bytes of one item.
uint64_t RunRead(CQUARMApp& app, const std::u16string& path, uint64_t offset, uint64_t start, uint64_t length,
                 void* buffer, ScanRecorder& recorder);

TScanOptionsStruct DefaultScanOptions();
std::u16string Wide(const std::string& utf8);

}  // namespace kvt::test
