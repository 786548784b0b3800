// The command line of kvt: the command, the scan options, the output switches and the names that follow.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "shared/EngineInterface.h"

namespace kvt::host {

struct TArguments {
    std::string command;  // scan, recover, image, types
    TScanOptionsStruct options = KvtDefaultScanOptions();
    bool json = false;
    bool quiet = false;
    bool overwrite = false;
    std::string map;  // image: the mapfile (empty: the image's name + ".map")
    bool noScrape = false;  // image: no sector-by-sector pass
    std::vector<std::string> positional;  // the source, and for recover the output folder, for image the image
};

enum class EParsed {
    kRun,         // run `arguments`
    kHelp,        // the help was asked for
    kVersion,     // the version was asked for
    kUsageError,  // wrong arguments: `error` says which, or is empty for the usage alone
};

EParsed ParseArguments(int argc, char** argv, TArguments& arguments, std::string& error);
void Usage(FILE* out);

}  // namespace kvt::host
