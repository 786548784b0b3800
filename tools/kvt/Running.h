// Running the engine from kvt: the scan and the recovery through the interface's call records, the callback
// that shows progress and texts and collects the found items, and Ctrl-C as the stop request.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shared/EngineInterface.h"
#include "tools/kvt/Printing.h"

namespace kvt::host {

// What the callback needs: the host's view of the engine's messages.
struct HostState {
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

struct TScanOutcome {
    uint64_t found = 0;       // what the engine counted
    bool stopped = false;     // the user pressed Ctrl-C
    bool incomplete = false;  // an error ended or cut the scan
};

// Lists the engine's file types; the exit status.
int RunTypes();
// Scans `source` (as given on the command line) with `options`; the items land in `state`.
TScanOutcome RunScan(const std::string& source, const TScanOptionsStruct& options, HostState& state);
// Recovers every found file into `output`; returns how many were written.
uint64_t RunRecover(const std::string& source, const std::string& output, bool overwrite, HostState& state,
                    size_t& files);

}  // namespace kvt::host
