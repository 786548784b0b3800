// kvt: the command-line host of the recovery engine. It talks to libKVT.so exactly as the desktop program
// does: scrambled call records and a callback that receives every message.
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shared/EngineInterface.h"
#include "shared/Utf.h"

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

std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

struct FoundItem {
    std::string shortName;
    std::string longName;
    uint64_t offset = 0;
    uint64_t size = 0;
    uint32_t attributes = 0;
    uint64_t writeTime = 0;
    bool deleted = false;
};

// Ctrl-C asks the engine to stop at its next stop query; a second Ctrl-C ends the program at once.
volatile std::sig_atomic_t g_stopRequested = 0;

extern "C" void OnInterrupt(int)
{
    g_stopRequested = 1;
    std::signal(SIGINT, SIG_DFL);
}

const char* const kStageNames[] = {"Preparing",          "Sweeping sectors", "Directory sectors", "Boot sectors",
                                   "Walking file systems", "Checking found files", "Deleted entries"};

// What the callback needs: the host's view of the engine's messages.
struct HostState {
    bool json = false;
    bool terminal = false;
    bool quiet = false;
    uint32_t stage = 0;
    int lastPercent = -1;
    bool barShown = false;
    std::vector<FoundItem> items;
    std::string phase = "scan";
    std::string lastError;
    uint32_t scanErrors = 0;  // error texts sent during the scan: what it found may not be all there is
};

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
            std::fprintf(stderr, "%s\n", Utf8(static_cast<const char16_t*>(param)).c_str());
        }
        break;
    case EM_ERROR_TEXT:
        EndBar(state);
        state.lastError = Utf8(static_cast<const char16_t*>(param));
        if (state.phase == "scan") ++state.scanErrors;
        std::fprintf(stderr, "%s\n", state.lastError.c_str());
        break;
    case EM_ERROR_NOTICE: {
        // Usually the error text again; when it is advice (a source held by another program), show it, with
        // its backslash-n pairs as line breaks.
        std::string notice = Utf8(static_cast<const char16_t*>(param));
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
    case EM_SCAN_QUERY_STOP:
    case EM_RECOVER_QUERY_STOP:
        return g_stopRequested ? 1 : 0;
    default:
        break;
    }
    return 0;
}

void Usage(FILE* out)
{
    std::fputs(
        "Usage:\n"
        "  kvt scan SOURCE [options]          scan and list what was found as a folder tree\n"
        "  kvt recover SOURCE OUTDIR [options] scan, then recover every found file into OUTDIR\n"
        "  kvt types                          list the file types the engine recognises\n"
        "                                     (TIFF includes CR2, NEF, DNG and ARW camera raw files, PSD\n"
        "                                     includes PSB large documents; BigTIFF is not recognised)\n"
        "\n"
        "SOURCE is a disk image file, a block device such as /dev/sdb, \\\\.\\sdb1 for /dev/sdb1,\n"
        "or \\\\.\\PHYSICALDRIVE<n> for the n-th whole disk.\n"
        "\n"
        "Scan options:\n"
        "  --sectors-per-cluster N   cluster size assumed outside file systems (default 8)\n"
        "  --reparse-count N         continuations tried when a file breaks off (default 20)\n"
        "  --code-page N             code page of FAT short names (0 ANSI, 1 OEM, or a number)\n"
        "  --no-fast-scan            probe every sector, not only cluster starts\n"
        "  --no-deleted-files        do not list deleted files under their names\n"
        "                            (pictures found in them still come as lost files)\n"
        "  --no-deleted-dirs         do not rebuild deleted folders (the same)\n"
        "  --no-lost-files           do not report files found by content only\n"
        "  --no-embedded             skip sectors already claimed by a found file\n"
        "  --no-other-types          file systems report only recognised file types\n"
        "  --no-skip-analysed        do not mark the sectors of found files as analysed\n"
        "  --no-fix-ext              keep names whose extension does not match their type\n"
        "Output options:\n"
        "  --json                    scan: one JSON object per found item\n"
        "  --overwrite               recover: overwrite existing files instead of renaming\n"
        "  --quiet                   no progress or information texts\n"
        "  --help                    this text\n"
        "\n"
        "Exit codes: 0 done, 1 nothing found or failure, 2 usage.\n",
        out);
}

bool ParseNumber(const char* text, uint32_t& value)
{
    char* end = nullptr;
    unsigned long parsed = std::strtoul(text, &end, 10);
    if (!text[0] || *end || parsed > 0xFFFFFFFFUL) return false;
    value = static_cast<uint32_t>(parsed);
    return true;
}

// A deleted name whose first letter the engine guessed from a camera's naming rule: the short name keeps the
// "~" that the deletion left, and the long name differs from it only in that letter.
bool FirstLetterGuessed(const FoundItem& item)
{
    const size_t s = item.shortName.rfind('\\'), l = item.longName.rfind('\\');
    const std::string shortPart = item.shortName.substr(s == std::string::npos ? 0 : s + 1);
    const std::string longPart = item.longName.substr(l == std::string::npos ? 0 : l + 1);
    return shortPart.size() > 1 && shortPart[0] == '~' && longPart.size() == shortPart.size() && longPart[0] != '~' &&
           longPart.compare(1, std::string::npos, shortPart, 1, std::string::npos) == 0;
}

void PrintTree(const std::vector<FoundItem>& items)
{
    // Index every item by its long path; folders that only appear in paths are shown too.
    struct Node {
        std::map<std::string, std::unique_ptr<Node>> children;
        // Usually one; two found files may share a path (a live and a deleted file of one name), and each
        // keeps its own line.
        std::vector<const FoundItem*> items;
    };
    Node root;
    for (const FoundItem& item : items) {
        Node* node = &root;
        size_t start = 0;
        const std::string& path = item.longName;
        while (start < path.size()) {
            size_t cut = path.find('\\', start);
            if (cut == std::string::npos) cut = path.size();
            if (cut > start) {
                auto& child = node->children[path.substr(start, cut - start)];
                if (!child) child = std::make_unique<Node>();
                node = child.get();
            }
            start = cut + 1;
        }
        if (node != &root) node->items.push_back(&item);
    }
    struct Printer {
        static void Print(const Node& node, int depth)
        {
            for (const auto& [name, child] : node.children) {
                const size_t lines = std::max<size_t>(1, child->items.size());
                for (size_t i = 0; i < lines; ++i) {
                    const FoundItem* item = i < child->items.size() ? child->items[i] : nullptr;
                    const bool folder =
                        !item || (item->attributes & KVT_FILE_ATTRIBUTE_DIRECTORY) || !child->children.empty();
                    std::printf("%*s%s%s", depth * 2, "", name.c_str(), folder ? "\\" : "");
                    if (item && !(item->attributes & KVT_FILE_ATTRIBUTE_DIRECTORY))
                        std::printf("  %llu bytes at %llu", static_cast<unsigned long long>(item->size),
                                    static_cast<unsigned long long>(item->offset));
                    if (item && item->deleted)
                        std::printf(FirstLetterGuessed(*item) ? "  (deleted; first letter guessed)" : "  (deleted)");
                    std::printf("\n");
                }
                Print(*child, depth + 1);
            }
        }
    };
    Printer::Print(root, 0);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        Usage(stderr);
        return 2;
    }
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        Usage(stdout);
        return 0;
    }

    TScanOptionsStruct options = KvtDefaultScanOptions();
    HostState state;
    state.terminal = isatty(STDERR_FILENO);
    bool overwrite = false;
    std::vector<std::string> positional;

    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        auto number = [&](uint32_t& field) {
            if (i + 1 >= argc || !ParseNumber(argv[i + 1], field)) {
                std::fprintf(stderr, "kvt: %s needs a number\n", arg.c_str());
                std::exit(2);
            }
            ++i;
        };
        if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            return 0;
        } else if (arg == "--sectors-per-cluster") {
            number(options.dwSecPerCluster);
        } else if (arg == "--reparse-count") {
            number(options.dwReparseCount);
        } else if (arg == "--code-page") {
            number(options.dwCodePage);
        } else if (arg == "--no-fast-scan") {
            options.bFastScan = 0;
        } else if (arg == "--no-deleted-files") {
            options.bCollectDeletedFile = 0;
        } else if (arg == "--no-deleted-dirs") {
            options.bCollectDeletedDirectory = 0;
        } else if (arg == "--no-lost-files") {
            options.bCollectLostFoundFile = 0;
        } else if (arg == "--no-embedded") {
            options.bCollectEmbeddedFile = 0;
        } else if (arg == "--no-other-types") {
            options.bCollectAllOtherTypeFile = 0;
        } else if (arg == "--no-skip-analysed") {
            options.bSkipAnalyzedSectors = 0;
        } else if (arg == "--no-fix-ext") {
            options.bFixIncorrectFileExt = 0;
        } else if (arg == "--json") {
            state.json = true;
        } else if (arg == "--overwrite") {
            overwrite = true;
        } else if (arg == "--quiet") {
            state.quiet = true;
        } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
            std::fprintf(stderr, "kvt: unknown option %s\n", arg.c_str());
            return 2;
        } else {
            positional.push_back(arg);
        }
    }

    if (command == "types") {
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

    const bool recover = command == "recover";
    if ((command != "scan" && !recover) || positional.size() != (recover ? 2u : 1u)) {
        Usage(stderr);
        return 2;
    }

    const std::u16string source = Utf16(positional[0]);
    ScanCallRecord scan{};
    scan.lpszSrcFile = source.c_str();
    scan.lpScanOptions = &options;
    scan.lpfnCallback = &OnEngineMessage;
    scan.lpUserData = &state;
    KvtScrambleRecord(scan, KVT_SCAN_KEY);
    std::signal(SIGINT, OnInterrupt);
    const uint64_t found = ScanSource(&scan);
    EndBar(state);
    // A stopped scan returns 0 although items were reported: list them, but recover nothing.
    const bool stopped = g_stopRequested != 0;
    if (stopped) std::fprintf(stderr, "kvt: scan stopped; %zu item(s) had been found\n", state.items.size());
    if (stopped && recover) return 1;
    // A scan that ended on an error (a source that could not be opened, or was cut or removed while it was
    // read) may have missed what it did not reach: it never passes for a complete one.
    const bool incomplete = !stopped && state.scanErrors != 0;
    if (incomplete)
        std::fprintf(stderr, "kvt: the scan is incomplete (see the error above); %zu item(s) had been found\n",
                     state.items.size());

    if (!recover) {
        if (state.json) {
            for (const FoundItem& item : state.items)
                std::printf("{\"path\":%s,\"shortPath\":%s,\"offset\":%llu,\"size\":%llu,\"folder\":%s,"
                            "\"deleted\":%s,\"writeTime\":%llu,\"firstLetterGuessed\":%s}\n",
                            JsonString(item.longName).c_str(), JsonString(item.shortName).c_str(),
                            static_cast<unsigned long long>(item.offset), static_cast<unsigned long long>(item.size),
                            (item.attributes & KVT_FILE_ATTRIBUTE_DIRECTORY) ? "true" : "false",
                            item.deleted ? "true" : "false", static_cast<unsigned long long>(item.writeTime),
                            FirstLetterGuessed(item) ? "true" : "false");
        } else {
            PrintTree(state.items);
            if (!stopped) std::printf("%llu item(s) found.\n", static_cast<unsigned long long>(found));
        }
        return found && !stopped && !incomplete ? 0 : 1;
    }

    std::vector<uint64_t> offsets;
    for (const FoundItem& item : state.items)
        if (!(item.attributes & KVT_FILE_ATTRIBUTE_DIRECTORY)) offsets.push_back(item.offset);
    const std::u16string output = Utf16(positional[1]);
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
    if (g_stopRequested)
        std::fprintf(stderr, "kvt: recovery stopped; the file being written was removed\n");
    std::printf("%llu item(s) found, %llu of %zu file(s) written to %s\n", static_cast<unsigned long long>(found),
                static_cast<unsigned long long>(written), offsets.size(), positional[1].c_str());
    return (found && written == offsets.size() && !incomplete) ? 0 : 1;
}
