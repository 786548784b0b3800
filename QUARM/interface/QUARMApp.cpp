#include "interface/QUARMApp.h"

#include <cstring>
#include <memory>
#include <new>

#include "base/EngineTexts.h"
#include "base/QUARMException.h"
#include "platform/Exceptions.h"
#include "platform/OutputTree.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "recovery/RecoveryWriter.h"

namespace kvt {

CQUARMApp::CQUARMApp() : m_engine(&m_types, &m_structureTypes)
{
    m_texts.LoadAll();
    m_types.Initialize(&m_texts);
    m_structureTypes.Initialize(&m_texts);
    m_engine.CreateVolumeKinds();
}

CQUARMApp::~CQUARMApp()
{
    // Sources refer to the types; they go first.
    m_engine.m_sources.RemoveAll();
    m_engine.m_types.clear();
    m_types.DeleteTypes();
    m_structureTypes.DeleteTypes();
}

namespace {

template <typename Record>
Record Unscramble(const Record* scrambled, uint8_t key)
{
    Record copy;
    std::memcpy(&copy, scrambled, sizeof(Record));
    KvtScrambleRecord(copy, key);
    return copy;
}

std::u16string TextOrEmpty(const char16_t* text)
{
    return text ? std::u16string(text) : std::u16string();
}

}  // namespace

const TTypeCatalog* AppGetTypeCatalog(CQUARMApp& app)
{
    return app.m_types.GetCatalog();
}

uint64_t AppScanSource(CQUARMApp& app, const ScanCallRecord* scrambled)
{
    if (!scrambled) return 0;
    try {
        ScanCallRecord record = Unscramble(scrambled, KVT_SCAN_KEY);
        CRecoveryEngine& engine = app.m_engine;
        engine.m_communicator.Set(record.lpfnCallback, record.lpUserData);
        engine.m_communicator.SendText(EM_INFO_TEXT, IDS_START_SCAN);
        return engine.Scan(TextOrEmpty(record.lpszSrcFile), record.dwReserved1, record.lpScanOptions);
    } catch (...) {
        // Nothing crosses the library boundary; the scan has reported what it could.
        return 0;
    }
}

namespace {

// The file name an item would be written under, for messages.
std::u16string ItemFileName(CRecoverySource& source, uint64_t position)
{
    const CFileInfo* item = source.FindItem(position);
    if (!item) return {};
    // Made safe as the writer makes it; only "\\" separates a medium's folders (a ":" is part of a name).
    const std::u16string relative = SanitizeRelativePath(item->m_attributes.m_strText2);
    return std::u16string(relative.empty() ? std::u16string_view(kUnnamedItem) : HostNamePart(relative));
}

}  // namespace

uint64_t AppRecoverItems(CQUARMApp& app, const RecoverCallRecord* scrambled)
{
    if (!scrambled) return 0;
    try {
        RecoverCallRecord record = Unscramble(scrambled, KVT_RECOVER_KEY);
        CRecoverOptions options(record.lpRecoverOptions);
        CRecoverySource* source = app.m_engine.m_sources.FindByPath(TextOrEmpty(record.lpszSrcFile));
        if (!source) return 0;
        CCommunicator communicator(record.lpfnCallback, record.lpUserData);
        const bool progress = options.bReportProgress != 0;
        const std::u16string output = TextOrEmpty(record.lpszOutput);
        uint64_t count = 0;
        bool stopped = false;
        if (progress) {
            uint8_t zero = 0;
            communicator.Send(EM_RECOVER_PROGRESS, &zero);
        }
        try {
            if (record.uItemCount != 0 && record.lpItemOffsets) {
                // One tree for the whole recovery: it keeps two items of one path from overwriting each other.
                std::unique_ptr<COutputTree> tree;
                try {
                    tree = std::make_unique<COutputTree>(output);
                } catch (const CFileException& error) {
                    // No file can be created when the output folder cannot: said once, for the first item,
                    // with the folder's cause.
                    const std::u16string description = DescribeException(error);
                    const std::u16string name = ItemFileName(*source, record.lpItemOffsets[0]);
                    communicator.SendText(EM_ERROR_TEXT, IDS_ERROR_CREATE_FILE,
                                          {std::u16string_view(name), std::u16string_view(description)});
                    stopped = true;
                }
                for (uint64_t i = 0; tree && i < record.uItemCount; ++i) {
                    if (progress && communicator.QueryStop(EM_RECOVER_QUERY_STOP)) {
                        stopped = true;
                        break;
                    }
                    const ERecoverResult result =
                        RecoverItem(*source, record.lpItemOffsets[i], false, u"", tree.get(), communicator, options);
                    if (result == ERecoverResult::kWritten) ++count;
                    if (result == ERecoverResult::kHalt) {
                        stopped = true;
                        break;
                    }
                    if (progress) {
                        double percent = static_cast<double>(i + 1) * 100.0 / static_cast<double>(record.uItemCount);
                        uint8_t value = static_cast<uint8_t>(static_cast<uint64_t>(percent) & 0xFF);
                        communicator.Send(EM_RECOVER_PROGRESS, &value);
                    }
                }
            }
        } catch (const CQUARMException&) {
            stopped = true;
        }
        if (progress) {
            if (!stopped) {
                uint8_t hundred = 100;
                communicator.Send(EM_RECOVER_PROGRESS, &hundred);
            }
            communicator.SendCount(EM_RECOVER_DONE, count);
        }
        return count;
    } catch (...) {
        return 0;
    }
}

uint64_t AppRecoverItemTo(CQUARMApp& app, const RecoverCallRecord* scrambled)
{
    if (!scrambled) return 0;
    try {
        RecoverCallRecord record = Unscramble(scrambled, KVT_RECOVER_KEY);
        if (record.uItemCount == 0) return 0;
        CRecoverOptions options(record.lpRecoverOptions);
        CRecoverySource* source = app.m_engine.m_sources.FindByPath(TextOrEmpty(record.lpszSrcFile));
        if (!source) return 0;
        CCommunicator communicator(record.lpfnCallback, record.lpUserData);
        uint64_t count = 0;
        if (record.lpItemOffsets) {
            try {
                if (RecoverItem(*source, record.lpItemOffsets[0], true, TextOrEmpty(record.lpszOutput), nullptr,
                                communicator, options) == ERecoverResult::kWritten)
                    count = 1;
            } catch (const CQUARMException&) {
                count = 0;
            }
        }
        communicator.SendCount(EM_RECOVER_DONE, count);
        return count;
    } catch (...) {
        return 0;
    }
}

uint64_t AppReadItemData(CQUARMApp& app, const ReadCallRecord* scrambled)
{
    if (!scrambled) return 0;
    try {
        ReadCallRecord record = Unscramble(scrambled, KVT_RECOVER_KEY);
        CRecoverOptions options(record.lpRecoverOptions);
        CRecoverySource* source = app.m_engine.m_sources.FindByPath(TextOrEmpty(record.lpszSrcFile));
        if (!source) return 0;
        CCommunicator communicator(record.lpfnCallback, record.lpUserData);
        uint64_t result = 0;
        try {
            uint64_t delivered = 0;
            if (record.lpBuffer)
                delivered = ReadItemBytes(*source, record.uOffset, record.uStart, record.uLength,
                                          static_cast<uint8_t*>(record.lpBuffer), communicator);
            result = delivered > 0 ? 1 : 0;
        } catch (const CQUARMException&) {
            result = 0;
        }
        communicator.SendCount(EM_RECOVER_DONE, result);
        return result;
    } catch (...) {
        return 0;
    }
}

}  // namespace kvt
