#include "tools/kvt/Running.h"

#include <csignal>
#include <cstdio>

#include "shared/Utf.h"

namespace kvt::host {

namespace {

std::string Utf8(const char16_t* text)
{
    return kvt::utf::ToUtf8(text);
}

// Command-line arguments are the host's bytes, not always UTF-8: a byte that is not part of valid UTF-8 is
// carried as the lone surrogate U+DC00 + byte, which the engine turns back into that byte when it opens or
// creates files, so every path the shell can name works.
std::u16string Utf16(const std::string& text)
{
    return kvt::utf::FromUtf8(text, kvt::utf::EInvalidBytes::kKeep);
}

// Ctrl-C asks the engine to stop at its next stop query; a second Ctrl-C ends the program at once.
volatile std::sig_atomic_t g_stopRequested = 0;

extern "C" void OnInterrupt(int)
{
    g_stopRequested = 1;
    std::signal(SIGINT, SIG_DFL);
}

const char* const kStageNames[] = {"Preparing",          "Sweeping sectors", "Directory sectors", "Boot sectors",
                                   "Walking file systems", "Checking found files", "Deleted entries"};

void EndBar(HostState& state)
{
    if (state.barShown) {
        std::fputc('\n', stderr);
        state.barShown = false;
    }
}

void ShowProgress(HostState& state, int percent)
{
    if (state.quiet || percent == state.lastPercent) return;
    state.lastPercent = percent;
    const char* label = state.phase == "scan" ? (state.stage < 7 ? kStageNames[state.stage] : "Scanning") : "Recovering";
    if (state.terminal) {
        const int width = 30;
        const int filled = percent * width / 100;
        std::fprintf(stderr, "\r%-21s [%.*s%*s] %3d%%", label, filled, "##############################",
                     width - filled, "", percent);
        state.barShown = true;
    } else if (percent == 0 || percent == 100 || percent % 10 == 0) {
        std::fprintf(stderr, "%s: %d%%\n", label, percent);
    }
    std::fflush(stderr);
}

int32_t KVT_STDCALL OnEngineMessage(uint32_t message, void* param, void* userData)
{
    HostState& state = *static_cast<HostState*>(userData);
    switch (message) {
    case EM_INFO_TEXT:
        if (!state.quiet) {
            EndBar(state);
            std::fprintf(stderr, "%s\n", TerminalSafe(Utf8(static_cast<const char16_t*>(param))).c_str());
        }
        break;
    case EM_ERROR_TEXT:
        EndBar(state);
        // Engine texts carry names from the medium: shown with their control characters made visible.
        state.lastError = TerminalSafe(Utf8(static_cast<const char16_t*>(param)));
        if (state.phase == "scan") ++state.scanErrors;
        std::fprintf(stderr, "%s\n", state.lastError.c_str());
        break;
    case EM_ERROR_NOTICE: {
        // Usually the error text again; when it is advice (a source held by another program), show it, with
        // its backslash-n pairs as line breaks.
        std::string notice = TerminalSafe(Utf8(static_cast<const char16_t*>(param)));
        if (notice == state.lastError) break;
        for (size_t at = notice.find("\\n"); at != std::string::npos; at = notice.find("\\n", at + 1))
            notice.replace(at, 2, "\n");
        EndBar(state);
        std::fprintf(stderr, "%s\n", notice.c_str());
        break;
    }
    case EM_SCAN_STAGE:
        state.stage = *static_cast<const uint32_t*>(param);
        state.lastPercent = -1;
        break;
    case EM_SCAN_PROGRESS:
    case EM_RECOVER_PROGRESS:
        ShowProgress(state, *static_cast<const uint8_t*>(param));
        break;
    case EM_FILE_FOUND: {
        const auto* record = static_cast<const TFileAttributesStruct*>(param);
        FoundItem item;
        item.shortName = Utf8(record->lpszShortFileName);
        item.longName = Utf8(record->lpszLongFileName);
        item.offset = record->uOffset;
        item.size = (static_cast<uint64_t>(record->AttributeData.nFileSizeHigh) << 32) |
                    record->AttributeData.nFileSizeLow;
        item.attributes = record->AttributeData.dwFileAttributes;
        item.writeTime = (static_cast<uint64_t>(record->AttributeData.ftLastWriteTime.dwHighDateTime) << 32) |
                         record->AttributeData.ftLastWriteTime.dwLowDateTime;
        item.deleted = record->bIsDeleted != 0;
        state.items.push_back(std::move(item));
        break;
    }
    case EM_FILE_VERDICT:
    case EM_FILE_CHECK: {
        // Sent right after the file's own record: what it lacks, how its extent was established.
        const auto* record = static_cast<const TFileVerdictStruct*>(param);
        if (!state.items.empty() && state.items.back().offset == record->uOffset && record->lpszVerdict)
            (message == EM_FILE_VERDICT ? state.items.back().verdict : state.items.back().check) =
                Utf8(record->lpszVerdict);
        break;
    }
    case EM_SCAN_QUERY_STOP:
    case EM_RECOVER_QUERY_STOP:
        return g_stopRequested ? 1 : 0;
    default:
        break;
    }
    return 0;
}

}  // namespace

int RunTypes()
{
    const TTypeCatalog* catalog = GetTypeCatalog();
    if (!catalog) return 1;
    for (uint32_t i = 0; i < catalog->nSubtypes; ++i) {
        const TFileSubtypeRecord& record = catalog->pSubtypes[i];
        const std::string category =
            record.category < catalog->nCategories ? Utf8(catalog->pCategories[record.category]) : "";
        std::printf("%-6s %-40s %-16s %s\n", Utf8(record.name).c_str(), Utf8(record.description).c_str(),
                    Utf8(record.extensions).c_str(), category.c_str());
    }
    return catalog->nSubtypes ? 0 : 1;
}

TScanOutcome RunScan(const std::string& sourceArgument, const TScanOptionsStruct& options, HostState& state)
{
    const std::u16string source = Utf16(sourceArgument);
    ScanCallRecord scan{};
    scan.lpszSrcFile = source.c_str();
    scan.lpScanOptions = &options;
    scan.lpfnCallback = &OnEngineMessage;
    scan.lpUserData = &state;
    KvtScrambleRecord(scan, KVT_SCAN_KEY);
    std::signal(SIGINT, OnInterrupt);
    TScanOutcome outcome;
    outcome.found = ScanSource(&scan);
    EndBar(state);
    // A stopped scan returns 0 although items were reported: they are listed, but nothing is recovered.
    outcome.stopped = g_stopRequested != 0;
    if (outcome.stopped) std::fprintf(stderr, "kvt: scan stopped; %zu item(s) had been found\n", state.items.size());
    // A scan that ended on an error (a source that could not be opened, or was cut or removed while it was
    // read) may have missed what it did not reach: it never passes for a complete one.
    outcome.incomplete = !outcome.stopped && state.scanErrors != 0;
    if (outcome.incomplete)
        std::fprintf(stderr, "kvt: the scan is incomplete (see the error above); %zu item(s) had been found\n",
                     state.items.size());
    return outcome;
}

uint64_t RunRecover(const std::string& sourceArgument, const std::string& outputArgument, bool overwrite,
                    HostState& state, size_t& files)
{
    std::vector<uint64_t> offsets;
    for (const FoundItem& item : state.items)
        if (!(item.attributes & KVT_FILE_ATTRIBUTE_DIRECTORY)) offsets.push_back(item.offset);
    files = offsets.size();
    const std::u16string source = Utf16(sourceArgument);
    const std::u16string output = Utf16(outputArgument);
    RecoverOptionsStruct recoverOptions{};
    recoverOptions.bRenameIfExists = overwrite ? 0 : 0xFFFFFFFF;
    recoverOptions.bReportProgress = 0xFFFFFFFF;
    RecoverCallRecord record{};
    record.lpszSrcFile = source.c_str();
    record.uItemCount = offsets.size();
    record.lpItemOffsets = offsets.data();
    record.lpRecoverOptions = &recoverOptions;
    record.lpszOutput = output.c_str();
    record.lpfnCallback = &OnEngineMessage;
    record.lpUserData = &state;
    KvtScrambleRecord(record, KVT_RECOVER_KEY);
    state.phase = "recover";
    state.lastPercent = -1;
    const uint64_t written = offsets.empty() ? 0 : RecoverItems(&record);
    EndBar(state);
    if (g_stopRequested) std::fprintf(stderr, "kvt: recovery stopped; the file being written was removed\n");
    return written;
}

}  // namespace kvt::host
