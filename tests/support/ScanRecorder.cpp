#include "support/ScanRecorder.h"

#include "platform/Text.h"

namespace kvt::test {

int32_t KVT_STDCALL ScanRecorder::Callback(uint32_t number, void* param, void* userData)
{
    auto& self = *static_cast<ScanRecorder*>(userData);
    RecordedMessage m;
    m.number = number;
    switch (number) {
    case EM_INFO_TEXT:
    case EM_ERROR_TEXT:
    case EM_ERROR_NOTICE:
        m.text = static_cast<const char16_t*>(param);
        break;
    case EM_SCAN_PROGRESS:
    case EM_RECOVER_PROGRESS:
        m.value = *static_cast<const uint8_t*>(param);
        break;
    case EM_SCAN_STAGE:
        m.value = *static_cast<const uint32_t*>(param);
        break;
    case EM_SCAN_DONE:
    case EM_RECOVER_DONE:
        m.value = *static_cast<const uint64_t*>(param);
        break;
    case EM_FILE_FOUND: {
        const auto* r = static_cast<const TFileAttributesStruct*>(param);
        FoundRecord f;
        f.shortName = r->lpszShortFileName;
        f.longName = r->lpszLongFileName;
        f.offset = r->uOffset;
        const auto& d = r->AttributeData;
        f.size = (static_cast<uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
        f.attributes = d.dwFileAttributes;
        f.creationTime = (static_cast<uint64_t>(d.ftCreationTime.dwHighDateTime) << 32) | d.ftCreationTime.dwLowDateTime;
        f.accessTime = (static_cast<uint64_t>(d.ftLastAccessTime.dwHighDateTime) << 32) | d.ftLastAccessTime.dwLowDateTime;
        f.writeTime = (static_cast<uint64_t>(d.ftLastWriteTime.dwHighDateTime) << 32) | d.ftLastWriteTime.dwLowDateTime;
        f.deleted = r->bIsDeleted != 0;
        f.recoverable = r->dwRecoverableValue;
        self.found.push_back(f);
        if (self.onFound) self.onFound(f);
        break;
    }
    case EM_FILE_VERDICT: {
        const auto* r = static_cast<const TFileVerdictStruct*>(param);
        if (!self.found.empty() && self.found.back().offset == r->uOffset && r->lpszVerdict)
            self.found.back().verdict = r->lpszVerdict;
        break;
    }
    case EM_SCAN_QUERY_STOP:
    case EM_RECOVER_QUERY_STOP: {
        const uint64_t seen = self.m_queries++;
        if (self.recordQueries) self.messages.push_back(m);
        return self.stopAnswer ? self.stopAnswer(seen) : 0;
    }
    default:
        break;
    }
    self.messages.push_back(m);
    return 0;
}

const FoundRecord* ScanRecorder::Find(const std::u16string& longName) const
{
    for (const FoundRecord& f : found)
        if (f.longName == longName) return &f;
    return nullptr;
}

std::vector<RecordedMessage> ScanRecorder::OfNumber(uint32_t number) const
{
    std::vector<RecordedMessage> out;
    for (const RecordedMessage& m : messages)
        if (m.number == number) out.push_back(m);
    return out;
}

uint64_t RunScan(CQUARMApp& app, const std::u16string& path, ScanRecorder& recorder, const TScanOptionsStruct* options)
{
    ScanCallRecord record{};
    record.lpszSrcFile = path.c_str();
    record.lpScanOptions = options;
    record.lpfnCallback = &ScanRecorder::Callback;
    record.lpUserData = &recorder;
    KvtScrambleRecord(record, KVT_SCAN_KEY);
    return AppScanSource(app, &record);
}

uint64_t RunRecover(CQUARMApp& app, const std::u16string& path, const std::vector<uint64_t>& offsets,
                    const std::u16string& outputFolder, ScanRecorder& recorder, bool renameIfExists, bool reportProgress)
{
    RecoverOptionsStruct options{renameIfExists ? 0xFFFFFFFFu : 0u, reportProgress ? 0xFFFFFFFFu : 0u};
    RecoverCallRecord record{};
    record.lpszSrcFile = path.c_str();
    record.uItemCount = offsets.size();
    record.lpItemOffsets = offsets.data();
    record.lpRecoverOptions = &options;
    record.lpszOutput = outputFolder.c_str();
    record.lpfnCallback = &ScanRecorder::Callback;
    record.lpUserData = &recorder;
    KvtScrambleRecord(record, KVT_RECOVER_KEY);
    return AppRecoverItems(app, &record);
}

uint64_t RunRead(CQUARMApp& app, const std::u16string& path, uint64_t offset, uint64_t start, uint64_t length,
                 void* buffer, ScanRecorder& recorder)
{
    ReadCallRecord record{};
    record.lpszSrcFile = path.c_str();
    record.uOffset = offset;
    record.uStart = start;
    record.uLength = length;
    record.lpBuffer = buffer;
    record.lpfnCallback = &ScanRecorder::Callback;
    record.lpUserData = &recorder;
    KvtScrambleRecord(record, KVT_RECOVER_KEY);
    return AppReadItemData(app, &record);
}

TScanOptionsStruct DefaultScanOptions()
{
    return KvtDefaultScanOptions();
}

std::u16string Wide(const std::string& utf8)
{
    return FromUtf8(utf8);
}

}  // namespace kvt::test
