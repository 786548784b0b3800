// kvt: the command-line host of the recovery engine. It talks to libKVT.so exactly as the desktop program
// does: scrambled call records and a callback that receives every message.
#include <unistd.h>

#include <cstdio>

#include "tools/kvt/Arguments.h"
#include "tools/kvt/Imaging.h"
#include "tools/kvt/Printing.h"
#include "tools/kvt/Running.h"

using namespace kvt::host;

int main(int argc, char** argv)
{
    TArguments arguments;
    std::string error;
    // Help and version exit with 0; any usage error exits with 2.
    switch (ParseArguments(argc, argv, arguments, error)) {
    case EParsed::kHelp:
        Usage(stdout);
        return 0;
    case EParsed::kVersion:
        std::printf("kvt %s\n", KVT_PROGRAM_VERSION);
        return 0;
    case EParsed::kUsageError:
        // An empty error stands for no specific fault, so the whole usage text is shown instead of
        // one line.
        if (error.empty())
            Usage(stderr);
        else
            std::fprintf(stderr, "kvt: %s\n", error.c_str());
        return 2;
    case EParsed::kRun:
        break;
    }
    if (arguments.command == "types") return RunTypes();
    if (arguments.command == "image") {
        TImageArguments image;
        image.source = arguments.positional[0];
        image.image = arguments.positional[1];
        image.map = arguments.map;
        image.quiet = arguments.quiet;
        image.scrape = !arguments.noScrape;
        // The command line kept for the image copies the arguments joined by single spaces, with
        // argv[0] replaced by "kvt": "/usr/bin/kvt image a b" becomes "kvt image a b".
        for (int i = 0; i < argc; ++i) image.commandLine += (i ? " " : "") + std::string(i ? argv[i] : "kvt");
        return RunImage(image);
    }

    HostState state;
    // The redrawn progress bar is used only when stderr is a terminal; otherwise progress goes out
    // as plain lines.
    state.terminal = isatty(STDERR_FILENO);
    state.quiet = arguments.quiet;
    // Every command other than types and image scans first; all but scan then go on to recover
    // into positional[1].
    const TScanOutcome scan = RunScan(arguments.positional[0], arguments.options, state);
    if (arguments.command == "scan") {
        if (arguments.json) {
            PrintJson(state.items);
        } else {
            PrintTree(state.items);
            if (!scan.stopped) std::printf("%llu item(s) found.\n", static_cast<unsigned long long>(scan.found));
        }
        // Exit 1 when nothing was found, or the scan was stopped or ended on an error.
        return scan.found && !scan.stopped && !scan.incomplete ? 0 : 1;
    }
    // A stopped scan never leads to recovery.
    if (scan.stopped) return 1;
    size_t files = 0;
    const uint64_t written = RunRecover(arguments.positional[0], arguments.positional[1], arguments.overwrite, state,
                                        files);
    // Files that the scan found less than whole are written with what there is, but are not recovered ones.
    size_t incomplete = 0;
    // Directories are skipped here as RunRecover skips them, so this count stays within `files`.
    for (const FoundItem& item : state.items)
        if (!(item.attributes & KVT_FILE_ATTRIBUTE_DIRECTORY) && !item.verdict.empty()) ++incomplete;
    std::printf("%llu item(s) found, %llu of %zu file(s) written to %s\n", static_cast<unsigned long long>(scan.found),
                static_cast<unsigned long long>(written), files, arguments.positional[1].c_str());
    if (incomplete)
        std::printf("%zu file(s) incomplete: what there is of them is written (see the errors above)\n", incomplete);
    // Exit 0 needs every file written: with 5 files and 4 written the status is 1. Incomplete
    // files alone do not change it.
    return (scan.found && written == files && !scan.incomplete) ? 0 : 1;
}
