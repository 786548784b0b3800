/*
 * Turns the kvt command line into a TArguments: the command word, the scan options, the output
 * flags and the positional operands. ParseArguments takes argv[1] as the command, then walks the
 * remaining words. Numeric options go through ParseNumber, each --no-* switch clears one field of
 * the options struct, and any word that does not start with a dash becomes a positional operand.
 * Only after every word is read does it check the command against its operands: scan takes one,
 * recover and image take two, types takes any number. Usage prints the help text the caller shows
 * on kHelp or kUsageError.
 */
#include "tools/kvt/Arguments.h"

#include <cstdlib>
#include <cstring>

namespace kvt::host {

namespace {

// Base-10 parse into a 32-bit value; `value` is written only on success. For example, "8" gives 8
// and true; "8x" gives false because `end` stops at 'x'; "4294967296" gives false as too large.
bool ParseNumber(const char* text, uint32_t& value)
{
    char* end = nullptr;
    unsigned long parsed = std::strtoul(text, &end, 10);
    // The text[0] test is needed because on an empty string strtoul leaves `end` at the
    // terminating NUL, so `*end` alone would accept "" as 0.
    if (!text[0] || *end || parsed > 0xFFFFFFFFUL) return false;
    value = static_cast<uint32_t>(parsed);
    return true;
}

}  // namespace

// Writes the whole help text to `out` in one call; the exit codes it lists are those the caller
// returns.
void Usage(FILE* out)
{
    std::fputs(
        "Usage:\n"
        "  kvt scan SOURCE [options]          scan and list what was found as a folder tree\n"
        "  kvt recover SOURCE OUTDIR [options] scan, then recover every found file into OUTDIR\n"
        "  kvt image SOURCE FILE [--map MAPFILE]\n"
        "                                     copy a failing card or disk to the image FILE first:\n"
        "                                     large reads that skip ahead after errors, then the\n"
        "                                     edges of what was skipped, then the rest sector by\n"
        "                                     sector; no sector is read twice. MAPFILE (default\n"
        "                                     FILE.map) is a GNU ddrescue mapfile: a run that finds it\n"
        "                                     goes on where it stopped, and ddrescue can go on from it\n"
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
        "  --no-fast-scan            inside file systems too, probe every sector, not only\n"
        "                            cluster starts (outside them every sector is probed)\n"
        "  --no-deleted-files        do not list deleted files under their names\n"
        "                            (pictures found in them still come as lost files)\n"
        "  --no-deleted-dirs         do not rebuild deleted folders (the same)\n"
        "  --no-lost-files           do not report files found by content only\n"
        "  --no-embedded             do not report pictures inside found files (such as the\n"
        "                            thumbnail in a camera JPEG)\n"
        "  --no-other-types          file systems report only recognised file types\n"
        "  --no-skip-analysed        do not mark the sectors of found files as analysed\n"
        "  --no-fix-ext              keep names whose extension does not match their type\n"
        "Output options:\n"
        "  --json                    scan: one JSON object per found item\n"
        "  --overwrite               recover: overwrite existing files instead of renaming\n"
        "  --map MAPFILE             image: the mapfile to write and go on from\n"
        "  --no-scrape               image: leave what lies between two failures untried (a\n"
        "                            dead area read sector by sector takes long); a later run\n"
        "                            without it, or ddrescue, reads it\n"
        "  --quiet                   no progress or information texts\n"
        "  --help                    this text\n"
        "  --version                 the program's version\n"
        "\n"
        "Sectors that cannot be read are read as zeros; a scan says where they are, and the files\n"
        "with data there are marked damaged and written incomplete.\n"
        "\n"
        "Exit codes: 0 done, 1 nothing found or failure (image: some bytes unreadable), 2 usage.\n",
        out);
}

EParsed ParseArguments(int argc, char** argv, TArguments& arguments, std::string& error)
{
    // With no command word at all this is a usage error, and `error` stays empty.
    if (argc < 2) return EParsed::kUsageError;
    arguments.command = argv[1];
    // Help and version given as the command return before any option is parsed.
    if (arguments.command == "--help" || arguments.command == "-h" || arguments.command == "help") return EParsed::kHelp;
    if (arguments.command == "--version") return EParsed::kVersion;
    TScanOptionsStruct& options = arguments.options;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        // On success the lambda consumes the following word as the number, so the loop skips it.
        // For "--reparse-count 30", dwReparseCount becomes 30 and `i` moves past "30". On failure
        // the field keeps its prior value and `error` names the option.
        auto number = [&](uint32_t& field) {
            if (i + 1 >= argc || !ParseNumber(argv[i + 1], field)) {
                error = arg + " needs a number";
                return false;
            }
            ++i;
            return true;
        };
        // --help or --version anywhere after the command ends parsing at once, so words after it
        // are never checked.
        if (arg == "--help" || arg == "-h") {
            return EParsed::kHelp;
        } else if (arg == "--version") {
            return EParsed::kVersion;
        } else if (arg == "--sectors-per-cluster") {
            if (!number(options.dwSecPerCluster)) return EParsed::kUsageError;
        } else if (arg == "--reparse-count") {
            if (!number(options.dwReparseCount)) return EParsed::kUsageError;
        } else if (arg == "--code-page") {
            if (!number(options.dwCodePage)) return EParsed::kUsageError;
        } else if (arg == "--no-fast-scan") {
            // Each switch only clears a field and none sets one, so the defaults are whatever the
            // caller put into `arguments.options` beforehand.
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
            arguments.json = true;
        } else if (arg == "--overwrite") {
            arguments.overwrite = true;
        } else if (arg == "--map") {
            if (i + 1 >= argc) {
                error = "--map needs a file name";
                return EParsed::kUsageError;
            }
            // The following word is taken as the map file name as it stands, even if it starts
            // with a dash.
            arguments.map = argv[++i];
        } else if (arg == "--no-scrape") {
            arguments.noScrape = true;
        } else if (arg == "--quiet") {
            arguments.quiet = true;
        } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
            error = "unknown option " + arg;
            return EParsed::kUsageError;
        } else {
            arguments.positional.push_back(arg);
        }
    }
    // types accepts any operands and skips the checks below, including the --map restriction.
    if (arguments.command == "types") return EParsed::kRun;
    const bool recover = arguments.command == "recover" || arguments.command == "image";
    // This runs after all words are read, so the order of --map and the command's operands does
    // not matter.
    if ((!arguments.map.empty() || arguments.noScrape) && arguments.command != "image") {
        error = "--map and --no-scrape are options of kvt image";
        return EParsed::kUsageError;
    }
    // An unknown command or a wrong operand count returns kUsageError with `error` left empty. For
    // example, "kvt recover disk.img" has one operand where two are needed.
    if ((arguments.command != "scan" && !recover) || arguments.positional.size() != (recover ? 2u : 1u))
        return EParsed::kUsageError;
    return EParsed::kRun;
}

}  // namespace kvt::host
